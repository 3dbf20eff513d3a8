// FileExtension: the watched file-extension settings (handlers and verbs) of
// each user, with the value last seen.

#include <string>
#include <vector>

#include <sqlite3.h>

#include "VostrelDatabase/VostrelDatabase.h"

#include "NameKey.h"

// The value comes before the verb in the arguments; the row keeps the
// table's order, verb first.
int VostrelDatabase::AddFileExtenstionEntry(int type, const std::wstring& userId,
                                            const std::wstring& entryId,
                                            const std::wstring& entryValue,
                                            const std::wstring& verb) {
    return Insert("AddFileExtenstionEntry",
                  "INSERT INTO FileExtension (KEY, TYPE, USER_ID, ENTRY_ID, VERB, ENTRY_VALUE, "
                  "CHANGE_EVENT_KEY) VALUES (NULL, ?, ?, ?, ?, ?, 0)",
                  {type, userId, entryId, verb, entryValue});
}

int VostrelDatabase::UpdateFileExtensionEntry(int key, int changeEventKey,
                                              const std::wstring* entryValue) {
    return UpdateChangeKeyAndValue("UpdateFileExtensionEntry", "FileExtension", "ENTRY_VALUE", key,
                                   changeEventKey, entryValue);
}

int VostrelDatabase::UpdateFileExtensionValue(int key, const std::wstring& entryValue) {
    return UpdateFileExtensionEntry(key, -1, &entryValue);
}

int VostrelDatabase::RemoveFileExtensionEntry(int key) {
    return Execute("RemoveFileExtensionEntry", "DELETE FROM FileExtension WHERE KEY = ?", {key});
}

int VostrelDatabase::RemoveFileExtentsionEntriesOfID(const std::wstring& entryId) {
    return Execute("RemoveFileExtentsionEntriesOfID",
                   "DELETE FROM FileExtension WHERE ENTRY_ID = ? COLLATE WINNAME", {entryId});
}

int VostrelDatabase::RequestFileExtensionEntries(FileExtensionResultTable& table) {
    return Query("RequestFileExtensionEntries", "SELECT * FROM FileExtension", {}, table);
}

int VostrelDatabase::FindFileExtensionEntry(int type, const std::wstring& userId,
                                            const std::wstring& entryId, const std::wstring& verb,
                                            FileExtensionResultTable& table) {
    for (const auto form : VostrelDatabaseDetail::FormsOf(entryId)) {
        const auto byKey = VostrelDatabaseDetail::NameKeyFind(
            "FileExtension", "TYPE = ?1", "ENTRY_ID", VOSTREL_NAME_KEY("ENTRY_ID"), type, userId,
            entryId, " AND VERB = ?6 COLLATE WINNAME", {verb}, form);
        if (Query("FindFileExtensionEntry", byKey.sql, byKey.params, table)) return 1;
    }
    return 0;
}

int VostrelDatabase::FindFileExtensionEntry(int key, FileExtensionResultTable& table) {
    return Query("FindFileExtensionEntry",
                 "SELECT * FROM FileExtension WHERE FileExtension.KEY = ?", {key}, table);
}

int VostrelDatabase::RequestFileExtensions(std::set<std::wstring>& entryIds) {
    FileExtensionResultTable found;
    if (Run("RequestFileExtensions", "SELECT DISTINCT ENTRY_ID FROM FileExtension", {}, &found,
            Echo::Yes) != SQLITE_OK) {
        return 0;
    }
    const int rows = static_cast<int>(found.GetRowCount());
    for (int row = 0; row < rows; ++row) entryIds.insert(found.GetEntryID(row));
    return 1;
}
