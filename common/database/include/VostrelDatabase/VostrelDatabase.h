#pragma once
// The connection to the main database Vostrel.data (fourteen tables, see
// VostrelSchema.cpp). The logging service writes it, the protection service,
// the user interface and the control panel read it, each through a
// connection of its own.
//
// Operations are grouped by table below, one section per group, each group
// implemented in its own source file. Every operation is a few lines over the
// statement runner of DatabaseConnection (Execute, Insert, Query, AtomicUnit).

#include <list>
#include <set>
#include <string>

#include "VostrelDatabase/DatabaseConnection.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/ResultTables.h"

class VostrelDatabase : public DatabaseConnection {
public:
    // ---- Connection (VostrelDatabase.cpp) -----------------------------------
    // The log file is logName in the settings' log folder ("Database_Log.txt"
    // when empty), emptied at construction. The settings object must outlive
    // the construction only.
    explicit VostrelDatabase(const TRVUtilities::TRVAppSettings* settings,
                             const std::wstring& logName = std::wstring());
    // Closes the connection.
    ~VostrelDatabase();

    // Opens the file read-write (creating it and creating or upgrading its
    // tables) or read-only (nothing is created; a missing file fails). 1 when
    // open and ready; 0 otherwise: after a failed CreateTables the connection
    // stays open for the owner to close.
    int OpenDatabase(const std::wstring& path, int readOnly);
    // Creates the fourteen tables, their indexes and upgrade columns where
    // missing; 1, or 0 when a table or an upgrade fails for another reason
    // than finding its column or index in place.
    int CreateTables();

    // "BEGIN EXCLUSIVE TRANSACTION": other connections can neither read nor
    // write until it ends.
    int BeginTransaction();
    int EndTransaction();       // "COMMIT TRANSACTION"
    int RollbackTransaction();  // "ROLLBACK TRANSACTION"

    // SQLite's message of the most recent failed statement, empty before any.
    using DatabaseConnection::GetErrorMessage;

    // The highest KEY of a table of this database: 1 with key set, 0 with key
    // untouched when the table is empty, is not one of the fourteen tables or
    // the query fails.
    int RequestLastKeyFromTable(int& key, const std::wstring& table);
    // Adds every KEY of the table to keys (keys held before stay); 1, also for
    // an empty table; 0 for a name that is not one of the fourteen tables or
    // a failed query, keys unchanged.
    int RequestKeysFromTable(std::set<int>& keys, const std::wstring& table);

    // ---- Load points and indirections (LoadPoints.cpp) ------------------------
    // Texts are stored as given and compared exactly (case-sensitive).

    // Adds the load point (CHANGE_EVENT_KEY and INDIRECTION_KEY 0,
    // CREATION_TIME now) together with its empty notification list; the new
    // KEY, or -1 with neither row added.
    int AddLoadPointEntry(int type, const std::wstring& userId, const std::wstring& entryName,
                          const std::wstring& commandLine, const std::wstring& displayName);
    int UpdateLoadPointEntry(int key, int changeEventKey);
    int UpdateLoadPointEntry(int key, const std::wstring& commandLine);
    int UpdateLoadPointDisplayName(int key, const std::wstring& displayName);
    int UpdateLoadPointEntryIndirectionKey(int key, int indirectionKey);
    // The LoadPoints row only.
    int RemoveLoadPointEntry(int key);
    // The LoadPoints row, its Indirection row, its notification list and the
    // Notify rows the list names, all or none; change events, extended events
    // and evaluation reports stay. 1 when removed (also when no row matched),
    // 0 when a delete failed and nothing was removed.
    int RemoveLoadPoint(int key);
    int FindLoadPointEntry(int key, LoadPointResultTable& table);
    int FindLoadPointEntry(int type, const std::wstring& userId, const std::wstring& entryName,
                           LoadPointResultTable& table);
    // The rows of type 12, 13 or 29 (service, service DLL, driver).
    int FindServiceEntry(const std::wstring& userId, const std::wstring& entryName,
                         LoadPointResultTable& table);
    // The rows whose KEY is in keys, each once; 0 without a query for none.
    int FindLoadPointEntries(std::list<int> keys, LoadPointResultTable& table);
    // In KEY order. keysOnly selects KEY, CHANGE_EVENT_KEY, INDIRECTION_KEY,
    // USER_ID and LP_TYPE only; firstKey > 0 starts at that key.
    int RequestLoadPointEntries(int type, LoadPointResultTable& table, int keysOnly = 0);
    int RequestLoadPointEntries(LoadPointResultTable& table, int keysOnly = 0, int firstKey = 0);

    // Adds the indirection and points the load point's INDIRECTION_KEY at it,
    // both or neither; the new KEY or -1 (also for a second indirection of
    // one load point).
    int AddIndirectionEntry(int loadPointKey, const std::wstring& entryName,
                            const std::wstring& commandLine);
    int UpdateIndirectionEntry(int key, const std::wstring& entryName,
                               const std::wstring& commandLine);
    int UpdateIndirectionEntryName(int key, const std::wstring& entryName);
    int UpdateIndirectionEntryCommandLine(int key, const std::wstring& commandLine);
    // Neither resets the load point's INDIRECTION_KEY.
    int RemoveIndirectionEntry(int key);
    int RemoveLoadPointsIndirectionEntry(int loadPointKey);
    int FindIndirectionEntry(int key, IndirectionResultTable& table);
    // By LP_KEY; reported as "FindIndirectionEntry".
    int FindIndirectionEntryByLoadPoint(int loadPointKey, IndirectionResultTable& table);

    // ---- Notification lists (NotifyLists.cpp) ---------------------------------
    // A load point's list is the NotifyList row keyed like it; NOTIFY_KEYS
    // holds its Notify keys in decimal, joined by ",".

    // The new row's key (equal to key) or -1.
    int AddNotifyListEntry(int key);
    int FindNotifyListEntry(int key, NotifyListResultTable& table);
    // Appends notifyKey to the list; 0 without a report when there is no list.
    int AddNotifyKeyToNotifyList(int listKey, int notifyKey);
    // Deletes the Notify rows the list names, then the list, all or none; 0
    // without a report when there is no list.
    int RemoveLoadPointsNotifyListEntry(int loadPointKey);
    // Adds the notice (NOTIFY_TIME now) and names it in its list; the new
    // KEY, or -1 with nothing added. A notice whose list is missing is added.
    int AddNotifyEntry(int listKey, int notifyType, const std::wstring& info);
    int FindNotifyEntry(int key, NotifyResultTable& table);
    // Leaves the key in its list.
    int RemoveNotifyEntry(int key);

    // ---- Change events and extended events (ChangeEvents.cpp) ----------------

    // EVENT_TIME is eventTime as given, or the local time of the insert when
    // it is empty. The new KEY or -1.
    int AddChangeEventEntry(const std::wstring& eventTime, int loadPointKey, int processEntryKey,
                            int eventType);
    int AddChangeEventEntry(int loadPointKey, int processEntryKey, int eventType);
    // In ascending KEY order; only KEY >= firstKey when firstKey > 0.
    int RequestChangeEvents(ChangeEventResultTable& table, int firstKey = 0);
    int RequestLastChangeEvent(ChangeEventResultTable& table);
    int FindChangeEventEntry(int key, ChangeEventResultTable& table);
    // Leaves the event's ExtendedEvent row.
    int RemoveChangeEventEntry(int key);
    // The record's change-event key, kind and parameters under a new KEY; 1,
    // or 0 (also for a second record of one change event).
    int AddExtendedEventEntry(const ExtendedEventData& record);
    int FindExtendedEventEntryWithChangeKey(int changeEventKey, ExtendedEventResultTable& table);

    // ---- Quarantine records (Quarantine.cpp) ----------------------------------

    // A record copied from row 0 of the load-point table (and of the
    // indirection table), stamped now, REASON 0; the new KEY, or -1 when the
    // load-point table holds no row or the load point has a record already.
    int AddQuarantineEntry(const LoadPointResultTable& loadPoints,
                           const IndirectionResultTable& indirection,
                           const std::wstring& restoreGuid);
    int AddQuarantineEntry(const LoadPointResultTable& loadPoints, const std::wstring& restoreGuid);
    // By the record's KEY, or by its OLD_LP_KEY when byOldKey is non-zero.
    int AddQuarantineReason(int key, int reason, int byOldKey);
    int AddQuarantineRestoreTargetPath(int key, const std::wstring& path);
    int RemoveQuarantineEntry(int key);
    int RequestQuarantinedEntries(int type, QuarantineResultTable& table);
    int RequestQuarantinedEntries(QuarantineResultTable& table);
    int FindQuarantineEntryWithOldLoadPointKey(int oldLoadPointKey, QuarantineResultTable& table);
    int FindQuarantineEntry(int type, const std::wstring& userId, const std::wstring& entryName,
                            QuarantineResultTable& table);
    int FindQuarantineEntry(int key, QuarantineResultTable& table);

private:
    // Steps of the list and quarantine operations. A list step did its work,
    // found no list (which is no failure), or failed.
    enum class ListOutcome { Done, Missing, Failed };
    ListOutcome ReadNotifyList(int key, NotifyListResultTable& list);
    ListOutcome AppendNotifyKey(int listKey, int notifyKey);
    ListOutcome RemoveNotifyList(int loadPointKey);
    int InsertQuarantineRecord(const LoadPointResultTable& loadPoints,
                               const std::wstring& indirectionName,
                               const std::wstring& indirectionCommandLine,
                               const std::wstring& restoreGuid);

public:
    // ---- Processes and digital signatures (Processes.cpp) --------------------

    // ---- System settings (SystemSettings.cpp) ---------------------------------

    // ---- File extensions (FileExtensions.cpp) ---------------------------------

    // ---- Alerts and the state row (Alerts.cpp) --------------------------------

    // ---- Evaluation reports (EvalReports.cpp) ---------------------------------

private:
    // The canonical name of one of the fourteen tables (ASCII case ignored),
    // or null.
    static const char* SchemaTableName(const std::wstring& table);
};
