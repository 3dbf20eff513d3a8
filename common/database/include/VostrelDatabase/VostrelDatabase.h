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

namespace TRVUtilities {
class TRVFileInfo;
}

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

    // Rows that are one row by the finds' comparison of names, stored apart
    // by an earlier version that compared names letter for letter: in
    // LoadPoints, SystemSetting and FileExtension the earliest row (lowest
    // KEY) of each such identity stays as it is and the later ones are
    // removed (a load point with its list and indirection); change events
    // stay. All or nothing; the number of rows removed, or -1.
    int MergeRowsDifferingInCase();

    // ---- Load points and indirections (LoadPoints.cpp) ------------------------
    // Texts are stored as given. The finds by user and name compare them as
    // the platform compares names (the collation WINNAME: ordinal, letter case
    // aside, letters beyond ASCII too), and give the earliest row first.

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
    // Every row in KEY order, as RequestLoadPointEntries(table), with one
    // more column, EXACT_IDENTITY: 1 when LP_TYPE is stored as a 32-bit
    // integer and USER_ID and ENTRY_NAME as text, so that the row answers a
    // FindLoadPointEntry by those three columns exactly as read (a NULL reads
    // as an empty text, yet matches no text).
    int RequestLoadPointEntriesWithIdentity(LoadPointResultTable& table);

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
    // The same, at most maxRows of them (the first ones): a reader that must
    // return soon takes a long history in parts.
    int RequestChangeEvents(ChangeEventResultTable& table, int firstKey, int maxRows);
    int RequestLastChangeEvent(ChangeEventResultTable& table);
    int FindChangeEventEntry(int key, ChangeEventResultTable& table);
    // Leaves the event's ExtendedEvent row.
    int RemoveChangeEventEntry(int key);
    // Names the process that made a change already recorded without one:
    // PROCESS_ENTRY_KEY of the event and PARAM_3 of its ExtendedEvent row.
    // 1, or 0 when the event is not there or an update failed.
    int UpdateChangeEventProcess(int key, int processEntryKey);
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
    // A signature key below 1 stands for "no signer row" throughout.

    // A Processes row from the file's record: path, name, size and time texts,
    // the ten version strings, BROWSER_PROCESS "Y" for a non-zero browser
    // flag (else "N"), the signer's key, DOWNLOAD_DATA empty. New KEY or -1.
    int AddProcessEntry(const TRVUtilities::TRVFileInfo& fileInfo, int signatureKey,
                        int browserFlag);
    // Sets DOWNLOAD_DATA; 1 also when no row has that key.
    int AddDownloadDataToProcessFile(int processKey, const std::wstring& downloadData);
    // The row with that KEY; with brief non-zero only KEY, the path, the name,
    // the size and the three times (the other columns read as missing).
    int FindProcessEntry(int processKey, ProcessResultTable& table, int brief);
    // The process row and, when it names one, its signer row. 1 when the
    // process row was found; whether a signer came back shows in signatures.
    int FindProcessEntryWithSignature(int processKey, ProcessResultTable& processes,
                                      DigitalSignatureResultTable& signatures);
    // Removes the process row, its signer row and the signer's chain of
    // counter-signers, all or nothing. 0 when no row has that key or a
    // statement failed (the first failure is logged; nothing is removed).
    int RemoveProcessEntry(int processKey);

    // A DigitalSignatures row with VALID "Y" for a non-zero flag (else "N")
    // and COUNTER_SIGNER_KEY 0. New KEY or -1.
    int AddDigitalSignatureEntry(const std::wstring& signerName, const std::wstring& signerEmail,
                                 const std::wstring& signedTime, int valid);
    // Links a signer row to its counter-signer row; 1 also when no row matched.
    int UpdateDigitalSignatureEntry(int signerKey, int counterSignerKey);
    int FindDigitalSignatureEntry(int signerKey, DigitalSignatureResultTable& table);
    // Removes the row and its chain of counter-signers, all or nothing; a chain
    // that leads back to one of its rows or to a missing row ends there. 0 when
    // no row has that key or a statement failed.
    int RemoveDigitalSignatureEntry(int signerKey);

    // ---- System settings (SystemSettings.cpp) ---------------------------------
    // type is a SystemWatchType.

    // New KEY (CHANGE_EVENT_KEY 0) or -1.
    int AddSystemSetting(int type, const std::wstring& userId, const std::wstring& path,
                         const std::wstring& currentValue);
    // Sets CHANGE_EVENT_KEY when changeEventKey >= 0 and CURRENT_VALUE when
    // value is not null (an empty text is a value), in one statement. 1 when it
    // ran (also when no row matched); 0 on failure, and 0 without a statement
    // or a log line when there is nothing to set.
    int UpdateSystemSettingEntry(int key, int changeEventKey, const std::wstring* value);
    // UpdateSystemSettingEntry(key, -1, value).
    int UpdateSystemSettingValue(int key, const std::wstring* value);
    int RemoveSystemSettingEntry(int key);
    // The rows of that TYPE and USER_ID (exact, case-sensitive match).
    int FindSystemSetting(int type, const std::wstring& userId, SystemSettingResultTable& table);
    int FindSystemSetting(int key, SystemSettingResultTable& table);
    int RequestSystemSettings(SystemSettingResultTable& table);

    // ---- File extensions (FileExtensions.cpp) ---------------------------------
    // type is a FileExtenstionType. The misspelt names are those the callers use.

    // Takes the value before the verb; new KEY (CHANGE_EVENT_KEY 0) or -1.
    int AddFileExtenstionEntry(int type, const std::wstring& userId, const std::wstring& entryId,
                               const std::wstring& entryValue, const std::wstring& verb);
    // As UpdateSystemSettingEntry, for CHANGE_EVENT_KEY and ENTRY_VALUE.
    int UpdateFileExtensionEntry(int key, int changeEventKey, const std::wstring* entryValue);
    // UpdateFileExtensionEntry(key, -1, &entryValue).
    int UpdateFileExtensionValue(int key, const std::wstring& entryValue);
    int RemoveFileExtensionEntry(int key);
    // Every row with that ENTRY_ID, whatever its type, user and verb.
    int RemoveFileExtentsionEntriesOfID(const std::wstring& entryId);
    int RequestFileExtensionEntries(FileExtensionResultTable& table);
    // The rows matching all four exactly (case-sensitive; an empty verb only
    // matches an empty VERB).
    int FindFileExtensionEntry(int type, const std::wstring& userId, const std::wstring& entryId,
                               const std::wstring& verb, FileExtensionResultTable& table);
    int FindFileExtensionEntry(int key, FileExtensionResultTable& table);
    // Adds each distinct ENTRY_ID to entryIds (texts held before stay); 1, also
    // when there are none; 0 on failure with entryIds unchanged.
    int RequestFileExtensions(std::set<std::wstring>& entryIds);

    // ---- Alerts and the state row (Alerts.cpp) --------------------------------
    // alertType is an AlertType, stateType a VRStateType.

    // An Alert row stamped with SQLite's local time ("YYYY-MM-DD HH:MM:SS").
    // 1 or 0; the new key is not reported.
    int AddAlertEntry(int alertType, const std::wstring& str1, const std::wstring& str2,
                      const std::wstring& str3, int int1, int int2, int int3);
    // Every alert in KEY order, from firstKey on when firstKey > 0.
    int RequestAlertEntries(AlertResultTable& table, int firstKey);
    int FindAlertEntry(int key, AlertResultTable& table);
    // The row (key, 0, "", "", ""); 0 with a log line when the key exists.
    int AddVRStateEntry(int key);
    // Rewrites the whole row in one statement (readers in other processes see
    // the old or the new row); 1 also when no row has that key.
    int UpdateVRStateEntry(int key, int stateType, const std::wstring& value1,
                           const std::wstring& value2, const std::wstring& value3);
    int FindVRStateEntry(int key, VRStateResultTable& table);

    // ---- Evaluation reports (EvalReports.cpp) ---------------------------------

    // A report with VRESULT NULL; new KEY or -1. Nothing keeps LP_KEY unique.
    int AddEvalReportEntry(int loadPointKey, int changeEventKey, int evalResult, int zprRating,
                           const std::wstring& tags);
    // Both update every report of the load point, not only the newest; 1 also
    // when none matched. UpdateEvalReportEntry leaves VRESULT alone.
    int UpdateEvalReportEntry(int loadPointKey, int changeEventKey, int evalResult, int zprRating,
                              const std::wstring& tags);
    int UpdateEvalReportVResult(int loadPointKey, const std::wstring& verdict);
    int RequestEvalReportEntries(EvalReportResultTable& table);
    int FindEvalReportEntry(int key, EvalReportResultTable& table);
    // The reports of the load point in no defined order; with newest non-zero
    // only the one with the highest KEY.
    int FindEvalReportEntryWithLoadPointKey(int loadPointKey, EvalReportResultTable& table,
                                            int newest);

private:
    // Processes.cpp: removes a signer row and the counter-signers it leads to,
    // inside the caller's unit.
    enum class ChainRemoval { Removed, NotFound, Failed };
    ChainRemoval RemoveSignatureChain(int signerKey);

    // SystemSettings.cpp: the update rule shared by the system-setting and
    // file-extension rows (change-event key and value column by row key).
    int UpdateChangeKeyAndValue(const char* operation, const char* table, const char* valueColumn,
                                int key, int changeEventKey, const std::wstring* value);

    // The canonical name of one of the fourteen tables (ASCII case ignored),
    // or null.
    static const char* SchemaTableName(const std::wstring& table);
};
