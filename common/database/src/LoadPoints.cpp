// Load points and their indirections: the LoadPoints and Indirection tables.
//
// A load point owns its notification list (keyed like the load point) and at
// most one Indirection row; adding and removing a load point keeps the three
// together, so a reader never sees a load point without its list or a list
// whose owner is gone.

#include <string>

#include "NameKey.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace {

constexpr const char* kSelectAll = "SELECT * FROM LoadPoints";
constexpr const char* kSelectKeys =
    "SELECT KEY, CHANGE_EVENT_KEY, INDIRECTION_KEY, USER_ID, LP_TYPE FROM LoadPoints";

}  // namespace

// ---- LoadPoints -------------------------------------------------------------------

int VostrelDatabase::AddLoadPointEntry(int type, const std::wstring& userId,
                                       const std::wstring& entryName,
                                       const std::wstring& commandLine,
                                       const std::wstring& displayName) {
    AtomicUnit unit(*this, "AddLoadPointEntry");
    if (!unit.Begun()) return -1;
    const int key = Insert("AddLoadPointEntry",
                           "INSERT INTO LoadPoints (KEY, LP_TYPE, USER_ID, ENTRY_NAME, "
                           "COMMAND_LINE, CHANGE_EVENT_KEY, CREATION_TIME, INDIRECTION_KEY, "
                           "DISPLAY_NAME) VALUES (NULL, ?, ?, ?, ?, 0, "
                           "DATETIME('NOW', 'LOCALTIME'), 0, ?)",
                           {type, userId, entryName, commandLine, displayName});
    if (key == -1) return -1;
    if (AddNotifyListEntry(key) == -1) return -1;
    return unit.Commit() ? key : -1;
}

int VostrelDatabase::UpdateLoadPointEntry(int key, int changeEventKey) {
    return Execute("UpdateLoadPointEntry",
                   "UPDATE LoadPoints SET CHANGE_EVENT_KEY = ? WHERE KEY = ?",
                   {changeEventKey, key});
}

int VostrelDatabase::UpdateLoadPointEntry(int key, const std::wstring& commandLine) {
    return Execute("UpdateLoadPointEntry", "UPDATE LoadPoints SET COMMAND_LINE = ? WHERE KEY = ?",
                   {commandLine, key});
}

int VostrelDatabase::UpdateLoadPointDisplayName(int key, const std::wstring& displayName) {
    return Execute("UpdateLoadPointDisplayName",
                   "UPDATE LoadPoints SET DISPLAY_NAME = ? WHERE KEY = ?", {displayName, key});
}

int VostrelDatabase::UpdateLoadPointEntryIndirectionKey(int key, int indirectionKey) {
    return Execute("UpdateLoadPointEntryIndirectionKey",
                   "UPDATE LoadPoints SET INDIRECTION_KEY = ? WHERE KEY = ?",
                   {indirectionKey, key});
}

int VostrelDatabase::RemoveLoadPointEntry(int key) {
    return Execute("RemoveLoadPointEntry", "DELETE FROM LoadPoints WHERE KEY = ?", {key});
}

int VostrelDatabase::RemoveLoadPoint(int key) {
    AtomicUnit unit(*this, "RemoveLoadPoint");
    if (!unit.Begun()) return 0;
    if (!RemoveLoadPointEntry(key)) return 0;
    if (!RemoveLoadPointsIndirectionEntry(key)) return 0;
    // A load point without a list (an older file, a failed add) is no failure.
    if (RemoveNotifyList(key) == ListOutcome::Failed) return 0;
    return unit.Commit();
}

int VostrelDatabase::FindLoadPointEntry(int key, LoadPointResultTable& table) {
    return QueryRow("FindLoadPointEntry", "SELECT * FROM LoadPoints WHERE LoadPoints.KEY = ?", {key},
                 table);
}

int VostrelDatabase::FindLoadPointEntry(int type, const std::wstring& userId,
                                        const std::wstring& entryName,
                                        LoadPointResultTable& table) {
    // The scanners run this for every entry they see, nearly always named
    // as stored: the index on (LP_TYPE, USER_ID, ENTRY_NAME) finds those.
    if (Query("FindLoadPointEntry",
              "SELECT * FROM LoadPoints WHERE LoadPoints.LP_TYPE = ? AND "
              "LoadPoints.USER_ID = ? AND LoadPoints.ENTRY_NAME = ?",
              {type, userId, entryName}, table))
        return 1;
    // Else user and name compare as the platform compares names: a program
    // that names a stored value in another case names that value.
    for (const auto form : VostrelDatabaseDetail::FormsOf(entryName)) {
        const auto byKey = VostrelDatabaseDetail::NameKeyFind(
            "LoadPoints", "LP_TYPE = ?1", "ENTRY_NAME", VOSTREL_NAME_KEY("ENTRY_NAME"), type,
            userId, entryName, "", {}, form);
        if (Query("FindLoadPointEntry", byKey.sql, byKey.params, table)) return 1;
    }
    return 0;
}

int VostrelDatabase::FindServiceEntry(const std::wstring& userId, const std::wstring& entryName,
                                      LoadPointResultTable& table) {
    // 12 service, 13 service DLL, 29 driver.
    for (const auto form : VostrelDatabaseDetail::FormsOf(entryName)) {
        const auto byKey = VostrelDatabaseDetail::NameKeyFind(
            "LoadPoints", "LP_TYPE IN (12, 13, 29)", "ENTRY_NAME", VOSTREL_NAME_KEY("ENTRY_NAME"),
            SqlValue::Null(), userId, entryName, "", {}, form);
        if (Query("FindServiceEntry", byKey.sql, byKey.params, table)) return 1;
    }
    return 0;
}

int VostrelDatabase::FindLoadPointEntries(std::list<int> keys, LoadPointResultTable& table) {
    if (keys.empty()) return 0;
    // The keys travel as one JSON array, so any number of them makes one
    // statement of one text (no limit on bound parameters, one cached plan).
    std::string list = "[";
    for (int key : keys) {
        if (list.size() > 1) list += ',';
        list += TRVUtilities::NumberToTextA(key);
    }
    list += ']';
    return Query("FindLoadPointEntries",
                 "SELECT * FROM LoadPoints WHERE LoadPoints.KEY IN "
                 "(SELECT value FROM json_each(?))",
                 {SqlValue::Utf8(std::move(list))}, table);
}

int VostrelDatabase::RequestLoadPointEntries(int type, LoadPointResultTable& table, int keysOnly) {
    if (keysOnly) {
        return Query("RequestLoadPointEntries",
                     "SELECT KEY, CHANGE_EVENT_KEY, INDIRECTION_KEY, USER_ID, LP_TYPE FROM "
                     "LoadPoints WHERE LP_TYPE = ? ORDER BY KEY",
                     {type}, table);
    }
    return Query("RequestLoadPointEntries",
                 "SELECT * FROM LoadPoints WHERE LP_TYPE = ? ORDER BY KEY", {type}, table);
}

int VostrelDatabase::RequestLoadPointEntries(LoadPointResultTable& table, int keysOnly,
                                             int firstKey) {
    const std::string selection = keysOnly ? kSelectKeys : kSelectAll;
    if (firstKey > 0) {
        return Query("RequestLoadPointEntries", selection + " WHERE KEY >= ? ORDER BY KEY",
                     {firstKey}, table);
    }
    return Query("RequestLoadPointEntries", selection + " ORDER BY KEY", {}, table);
}

int VostrelDatabase::RequestLoadPointEntriesWithIdentity(LoadPointResultTable& table) {
    return Query("RequestLoadPointEntries",
                 "SELECT *, (typeof(LP_TYPE) = 'integer' AND LP_TYPE BETWEEN -2147483648 AND "
                 "2147483647 AND typeof(USER_ID) = 'text' AND typeof(ENTRY_NAME) = 'text') "
                 "AS EXACT_IDENTITY FROM LoadPoints ORDER BY KEY",
                 {}, table);
}

// ---- Indirection ------------------------------------------------------------------

int VostrelDatabase::AddIndirectionEntry(int loadPointKey, const std::wstring& entryName,
                                         const std::wstring& commandLine) {
    AtomicUnit unit(*this, "AddIndirectionEntry");
    if (!unit.Begun()) return -1;
    // LP_KEY is unique: a second indirection of one load point fails here.
    const int key = Insert("AddIndirectionEntry",
                           "INSERT INTO Indirection (KEY, LP_KEY, ENTRY_NAME, COMMAND_LINE) "
                           "VALUES (NULL, ?, ?, ?)",
                           {loadPointKey, entryName, commandLine});
    if (key == -1) return -1;
    // A load-point key that names no row updates nothing, which is no failure.
    if (!UpdateLoadPointEntryIndirectionKey(loadPointKey, key)) return -1;
    return unit.Commit() ? key : -1;
}

int VostrelDatabase::UpdateIndirectionEntry(int key, const std::wstring& entryName,
                                            const std::wstring& commandLine) {
    return Execute("UpdateIndirectionEntry",
                   "UPDATE Indirection SET ENTRY_NAME = ?, COMMAND_LINE = ? WHERE KEY = ?",
                   {entryName, commandLine, key});
}

int VostrelDatabase::UpdateIndirectionEntryName(int key, const std::wstring& entryName) {
    return Execute("UpdateIndirectionEntryName",
                   "UPDATE Indirection SET ENTRY_NAME = ? WHERE KEY = ?", {entryName, key});
}

int VostrelDatabase::UpdateIndirectionEntryCommandLine(int key, const std::wstring& commandLine) {
    return Execute("UpdateIndirectionEntryCommandLine",
                   "UPDATE Indirection SET COMMAND_LINE = ? WHERE KEY = ?", {commandLine, key});
}

int VostrelDatabase::RemoveIndirectionEntry(int key) {
    return Execute("RemoveIndirectionEntry", "DELETE FROM Indirection WHERE KEY = ?", {key});
}

int VostrelDatabase::RemoveLoadPointsIndirectionEntry(int loadPointKey) {
    return Execute("RemoveLoadPointsIndirectionEntry", "DELETE FROM Indirection WHERE LP_KEY = ?",
                   {loadPointKey});
}

int VostrelDatabase::FindIndirectionEntry(int key, IndirectionResultTable& table) {
    return QueryRow("FindIndirectionEntry", "SELECT * FROM Indirection WHERE KEY = ?", {key}, table);
}

int VostrelDatabase::FindIndirectionEntryByLoadPoint(int loadPointKey,
                                                     IndirectionResultTable& table) {
    return Query("FindIndirectionEntry", "SELECT * FROM Indirection WHERE LP_KEY = ?",
                 {loadPointKey}, table);
}
