// Notification lists: the NotifyList row of each load point and its Notify rows.
//
// NOTIFY_KEYS is read, extended and written back in two statements; both run
// in one unit so that two writers of one list cannot lose each other's key.

#include <list>
#include <string>

#include <sqlite3.h>

#include "TRVUtilities/Text.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace {
constexpr const char* kFindList = "SELECT * FROM NotifyList WHERE KEY = ?";
}

int VostrelDatabase::AddNotifyListEntry(int key) {
    return Insert("AddNotifyListEntry", "INSERT INTO NotifyList (KEY, NOTIFY_KEYS) VALUES (?, '')",
                  {key});
}

int VostrelDatabase::FindNotifyListEntry(int key, NotifyListResultTable& table) {
    return Query("FindNotifyListEntry", kFindList, {key}, table);
}

// A missing list and a failed read both leave the table empty; the result
// code tells them apart.
VostrelDatabase::ListOutcome VostrelDatabase::ReadNotifyList(int key, NotifyListResultTable& list) {
    const SqlValue params[] = {key};
    if (Run("FindNotifyListEntry", kFindList, params, &list, Echo::Yes) != SQLITE_OK) {
        return ListOutcome::Failed;
    }
    return list.IsEmpty() ? ListOutcome::Missing : ListOutcome::Done;
}

VostrelDatabase::ListOutcome VostrelDatabase::AppendNotifyKey(int listKey, int notifyKey) {
    AtomicUnit unit(*this, "AddNotifyKeyToNotifyList");
    if (!unit.Begun()) return ListOutcome::Failed;
    NotifyListResultTable list;
    const ListOutcome found = ReadNotifyList(listKey, list);
    if (found != ListOutcome::Done) return found;
    std::wstring keys = list.GetNotifyKeys(0);
    if (!keys.empty()) keys += L',';
    keys += TRVUtilities::NumberToTextW(notifyKey);
    if (!Execute("AddNotifyKeyToNotifyList", "UPDATE NotifyList SET NOTIFY_KEYS = ? WHERE KEY = ?",
                 {keys, listKey})) {
        return ListOutcome::Failed;
    }
    return unit.Commit() ? ListOutcome::Done : ListOutcome::Failed;
}

int VostrelDatabase::AddNotifyKeyToNotifyList(int listKey, int notifyKey) {
    return AppendNotifyKey(listKey, notifyKey) == ListOutcome::Done ? 1 : 0;
}

VostrelDatabase::ListOutcome VostrelDatabase::RemoveNotifyList(int loadPointKey) {
    AtomicUnit unit(*this, "RemoveLoadPointsNotifyListEntry");
    if (!unit.Begun()) return ListOutcome::Failed;
    NotifyListResultTable list;
    const ListOutcome found = ReadNotifyList(loadPointKey, list);
    if (found != ListOutcome::Done) return found;
    std::list<int> keys;
    list.GetNotifyKeyList(keys, 0);
    // A key listed twice is deleted twice; the second delete matches nothing.
    for (int key : keys) {
        if (!RemoveNotifyEntry(key)) return ListOutcome::Failed;
    }
    if (!Execute("RemoveLoadPointsNotifyListEntry", "DELETE FROM NotifyList WHERE KEY = ?",
                 {loadPointKey})) {
        return ListOutcome::Failed;
    }
    return unit.Commit() ? ListOutcome::Done : ListOutcome::Failed;
}

int VostrelDatabase::RemoveLoadPointsNotifyListEntry(int loadPointKey) {
    return RemoveNotifyList(loadPointKey) == ListOutcome::Done ? 1 : 0;
}

int VostrelDatabase::AddNotifyEntry(int listKey, int notifyType, const std::wstring& info) {
    AtomicUnit unit(*this, "AddNotifyEntry");
    if (!unit.Begun()) return -1;
    const int key = Insert("AddNotifyEntry",
                           "INSERT INTO Notify (KEY, LIST_KEY, NOTIFY_TYPE, NOTIFY_TIME, INFO) "
                           "VALUES (NULL, ?, ?, DATETIME('NOW', 'LOCALTIME'), ?)",
                           {listKey, notifyType, info});
    if (key == -1) return -1;
    // A notice whose list is missing is kept (it is then named in no list);
    // a list that cannot be updated undoes the notice.
    if (AppendNotifyKey(listKey, key) == ListOutcome::Failed) return -1;
    return unit.Commit() ? key : -1;
}

int VostrelDatabase::FindNotifyEntry(int key, NotifyResultTable& table) {
    return QueryRow("FindNotifyEntry", "SELECT * FROM Notify WHERE KEY = ?", {key}, table);
}

int VostrelDatabase::RemoveNotifyEntry(int key) {
    return Execute("RemoveNotifyEntry", "DELETE FROM Notify WHERE KEY = ?", {key});
}
