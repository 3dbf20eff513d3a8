// The change-event journal (ChangeEvents) and the details of an event (ExtendedEvent).

#include <string>

#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/VostrelDatabase.h"

int VostrelDatabase::AddChangeEventEntry(const std::wstring& eventTime, int loadPointKey,
                                         int processEntryKey, int eventType) {
    // The process key comes before the load-point key, as the columns stand.
    if (eventTime.empty()) {
        return Insert("AddChangeEventEntry",
                      "INSERT INTO ChangeEvents (KEY, EVENT_TIME, PROCESS_ENTRY_KEY, "
                      "LOAD_POINT_KEY, EVENT_TYPE) VALUES (NULL, DATETIME('NOW', 'LOCALTIME'), "
                      "?, ?, ?)",
                      {processEntryKey, loadPointKey, eventType});
    }
    return Insert("AddChangeEventEntry",
                  "INSERT INTO ChangeEvents (KEY, EVENT_TIME, PROCESS_ENTRY_KEY, LOAD_POINT_KEY, "
                  "EVENT_TYPE) VALUES (NULL, ?, ?, ?, ?)",
                  {eventTime, processEntryKey, loadPointKey, eventType});
}

int VostrelDatabase::AddChangeEventEntry(int loadPointKey, int processEntryKey, int eventType) {
    return AddChangeEventEntry(std::wstring(), loadPointKey, processEntryKey, eventType);
}

int VostrelDatabase::RequestChangeEvents(ChangeEventResultTable& table, int firstKey) {
    // Ascending key order: the pollers remember the last key they handled.
    if (firstKey > 0) {
        return Query("RequestChangeEvents",
                     "SELECT * FROM ChangeEvents WHERE KEY >= ? ORDER BY KEY", {firstKey}, table);
    }
    return Query("RequestChangeEvents", "SELECT * FROM ChangeEvents ORDER BY KEY", {}, table);
}

int VostrelDatabase::RequestChangeEvents(ChangeEventResultTable& table, int firstKey, int maxRows) {
    return Query("RequestChangeEvents", "SELECT * FROM ChangeEvents WHERE KEY >= ? ORDER BY KEY LIMIT ?",
                 {firstKey, maxRows}, table);
}

int VostrelDatabase::RequestLastChangeEvent(ChangeEventResultTable& table) {
    return Query("RequestLastChangeEvent", "SELECT * FROM ChangeEvents ORDER BY KEY DESC LIMIT 1",
                 {}, table);
}

int VostrelDatabase::FindChangeEventEntry(int key, ChangeEventResultTable& table) {
    return QueryRow("FindChangeEventEntry", "SELECT * FROM ChangeEvents WHERE KEY = ?", {key}, table);
}

int VostrelDatabase::RemoveChangeEventEntry(int key) {
    return Execute("RemoveChangeEventEntry", "DELETE FROM ChangeEvents WHERE KEY = ?", {key});
}

int VostrelDatabase::UpdateChangeEventProcess(int key, int processEntryKey) {
    ChangeEventResultTable event;
    if (!FindChangeEventEntry(key, event) || !event.HasRows()) return 0;
    if (!Execute("UpdateChangeEventProcess",
                 "UPDATE ChangeEvents SET PROCESS_ENTRY_KEY = ? WHERE KEY = ?",
                 {processEntryKey, key}))
        return 0;
    // PARAM_3 holds the key as text, as the details' setter writes it.
    return Execute("UpdateChangeEventProcess",
                   "UPDATE ExtendedEvent SET PARAM_3 = ? WHERE CHANGE_EVENT_KEY = ?",
                   {std::to_wstring(processEntryKey), key});
}

int VostrelDatabase::AddExtendedEventEntry(const ExtendedEventData& record) {
    // The key is always the database's; CHANGE_EVENT_KEY is unique, so a
    // second record for one change event fails.
    return Execute("AddExtendedEventEntry",
                   "INSERT INTO ExtendedEvent (KEY, CHANGE_EVENT_KEY, EX_EVENT_TYPE, PARAM_0, "
                   "PARAM_1, PARAM_2, PARAM_3, PARAM_4, PARAM_5) VALUES (NULL, ?, ?, ?, ?, ?, ?, "
                   "?, ?)",
                   {record.GetChangeEventKey(), record.GetExEventType(), record.GetParam(0),
                    record.GetParam(1), record.GetParam(2), record.GetParam(3), record.GetParam(4),
                    record.GetParam(5)});
}

int VostrelDatabase::FindExtendedEventEntryWithChangeKey(int changeEventKey,
                                                         ExtendedEventResultTable& table) {
    return Query("FindExtendedEventEntryWithChangeKey",
                 "SELECT * FROM ExtendedEvent WHERE CHANGE_EVENT_KEY = ?", {changeEventKey}, table);
}
