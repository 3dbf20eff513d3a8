#pragma once
// The load-point engine object: one per program, built before the entry point
// runs and torn down at exit. It holds the process monitor, the user-profile
// map and the control-set list, owns the database connection that the
// engine's start-up creates, and the handles of the two registry watchers.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "ActingFileCache.h"
#include "ChangeEvents.h"
#include "ControlSets.h"
#include "HeldScan.h"
#include "MonitoredKeys.h"
#include "ProcessMonitor.h"
#include "RecordedValues.h"
#include "StoredRows.h"
#include "UserProfiles.h"
#include "VostrelDatabase/ExtendedEventData.h"

namespace TRVUtilities {
class TRVAppSettings;
class TRVLog;
}  // namespace TRVUtilities
class VostrelDatabase;
class FileExtensionResultTable;
class LoadPointResultTable;
class DataConsumer;
class DownloadTracker;
class FileEntry;
class FolderWatchList;
class RegistryEntry;
class ThreadEntry;

// What a change did to a stored row.
enum LoadPointChangeStatus : std::uint32_t {
    LP_CHANGE_NONE = 0,
    LP_CHANGE_NOTHING = 1,  // no database, no entry name, or a scan found the row as stored
    LP_CHANGE_CHANGED = 2,
    LP_CHANGE_ADDED = 5,
    LP_CHANGE_UNCHANGED = 6,  // a live event found the row as stored
    LP_CHANGE_DELETED = 7,
};

// One load point a family handler changed: its row key, what happened and
// the details of the ExtendedEvent row (null when they could not be made).
struct LoadPointChange {
    LoadPointChange();
    int loadPointKey = 0;
    std::uint32_t status = LP_CHANGE_NONE;
    std::unique_ptr<LoadPointExtEventData> details;
};
using LoadPointChangeList = std::vector<std::unique_ptr<LoadPointChange>>;

class LoadPointEngine;

// The places where the families of load points plug into the engine. Each
// family that has its own handler or scanner registers it here; routing
// finds nothing for a family not yet registered and handles nothing for it.
struct EngineFamilies {
    using RegistryHandler =
        std::function<void(LoadPointEngine&, const VostrelRegistryEvent&, LoadPointChangeList&)>;
    using SettingHandler =
        std::function<void(LoadPointEngine&, const VostrelRegistryEvent&, std::uint64_t processId)>;
    using ScanStep = std::function<void(LoadPointEngine&, int firstRun)>;

    // By watch kind: the family handler of a load-point event.
    std::map<std::uint32_t, RegistryHandler> handlers;
    // After the value handler added or changed a row of a class list: the
    // class's name into the details and the row's indirection brought up
    // to date.
    // classBefore: the class the row named before this change (empty for a
    // new row); what is stored of another class is not this class's.
    std::function<void(LoadPointEngine&, const VostrelRegistryEvent&, LoadPointExtEventData*,
                       int loadPointKey, const std::wstring& classBefore)>
        reResolveClsid;
    // Events that follow a stored load point's class registration.
    RegistryHandler indirectionHandler;
    // The watch kinds whose value holds a list of entries: a record of the
    // value concerns every entry of its type and scope.
    std::set<std::uint32_t> listKinds;
    SettingHandler systemSettingHandler;
    SettingHandler fileExtensionHandler;
    // The browser download tracker: its key, thread and file steps.
    SettingHandler downloadKeyStep;
    std::function<void(LoadPointEngine&, const ThreadEntry&)> downloadThreadStep;
    std::function<void(LoadPointEngine&, const FileEntry&)> downloadFileStep;
    // The folder watch list: the event of a file in a watched folder, or null.
    std::function<std::unique_ptr<VostrelFileEvent>(LoadPointEngine&, const std::wstring& path,
                                                    const FileEntry&)>
        folderEventOf;
    // A file event with the acting process and the file entry's operation.
    std::function<void(LoadPointEngine&, const VostrelFileEvent&, std::uint64_t processId,
                       std::uint32_t operation)>
        folderHandler;
    // Full-scan steps 1 to 43 by number (index 0 unused).
    ScanStep scanSteps[44];
    // Run after the full scan by every rescan.
    ScanStep systemSettingScan;
    ScanStep fileExtensionScan;
    // The Browser Helper Objects rescan a watcher thread asks for.
    ScanStep bhoRescan;
    // What a user's hive holds beyond its values: URL search hooks and
    // Internet Explorer extensions.
    std::function<void(LoadPointEngine&, HKEY userHive, const std::wstring& userId, int resolve)>
        userHiveScan;
    // Registers the watched folders; starts the two registry watchers.
    std::function<void(LoadPointEngine&)> registerFolders;
    std::function<void(LoadPointEngine&)> startWatchers;
    // Read before the full scan commits, for the scans that follow it in
    // the same rescan: the stored system settings and file extensions.
    std::function<void(LoadPointEngine&)> readSystemSettingRows;
    std::function<void(LoadPointEngine&)> readFileExtensionRows;
};

// Every family's registration, listed in one place outside the engine
// (families/Families.cpp); the engine's start runs it after its own.
void RegisterLoadPointFamilies(EngineFamilies& families);

class LoadPointEngine {
public:
    // Bit 0 of a watcher's control word: keep running.
    static constexpr uint32_t kWatcherRun = 1;
    // Bit 1: the watcher saw a change; bit 2: it watches the 32-bit view.
    static constexpr uint32_t kWatcherChanged = 2;
    static constexpr uint32_t kWatcherWow64 = 4;
    static constexpr const wchar_t* kEngineMutexName =
        L"Global\\{9099B682-1E88-4e03-B5DD-A0BE31B4EADD}";
    // Full access for SYSTEM and Administrators (also the owner); for
    // authenticated users only the wait and the release.
    static const wchar_t* const kEngineMutexSddl;
    static constexpr const wchar_t* kDatabaseLogName = L"VostrelLogger_DB_Log.txt";
    enum Watcher { WATCHER_NATIVE = 0, WATCHER_WOW64 = 1 };

    LoadPointEngine();
    // Tells each started watcher to stop (without waiting for it), closes its
    // handle and deletes the database; the engine mutex is left to the
    // process's end.
    ~LoadPointEngine();
    LoadPointEngine(const LoadPointEngine&) = delete;
    LoadPointEngine& operator=(const LoadPointEngine&) = delete;

    // Appends the control sets of HKLM\SYSTEM to the list. Always 1.
    int LoadControlSets();
    // 1 for the load-point types that exist once per user.
    static int IsPerUserLoadPointType(int type);

    ProcessMonitor& GetProcessMonitor() { return processMonitor_; }
    IProcessMonitor* GetProcessMonitorInterface() { return &processMonitor_; }
    UserProfileMap& GetUserProfiles() { return userProfiles_; }
    const ControlSetList& GetControlSets() const { return controlSets_; }

    void SetSettings(const TRVUtilities::TRVAppSettings* settings) { settings_ = settings; }
    const TRVUtilities::TRVAppSettings* GetSettings() const { return settings_; }
    // Takes ownership of the connection (any held one is deleted).
    void SetDatabase(std::unique_ptr<VostrelDatabase> database);
    VostrelDatabase* GetDatabase() const { return database_.get(); }

    // A started watcher thread (owned) and the word it polls.
    void SetWatcherThread(Watcher which, HANDLE thread) { watcherThreads_[which] = thread; }
    // The event that ends a watcher at once (owned; signalled and closed by
    // the destructor, which then waits for the thread).
    void SetWatcherStop(Watcher which, HANDLE stop) { watcherStops_[which] = stop; }
    // Made by their families on first use.
    FolderWatchList& GetWatchedFolders();
    DownloadTracker& GetDownloadTracker();
    std::atomic<uint32_t>& WatcherControl(Watcher which) { return watcherControl_[which]; }
    HANDLE GetEngineMutex() const { return engineMutex_; }
    void SetEngineMutex(HANDLE mutex) { engineMutex_ = mutex; }

    int IsFullScanActive() const { return fullScanActive_; }
    int HasScanChanged() const { return scanChanged_; }

    // ---- Lifecycle and routing ------------------------------------------
    // Keeps source and settings, opens Vostrel.data in the data folder,
    // creates and holds the engine mutex, builds the tables, runs the first
    // full scan, starts the watchers and releases the mutex. Returns 1.
    int Initialize(DataConsumer* source, const TRVUtilities::TRVAppSettings* settings);
    // The full scan, then the system-setting and file-extension scans. 1.
    int Rescan(int firstRun);
    // Drains the queue: the number of entries handled, -1 without a source.
    int ProcessQueue();
    // The queue the engine drains and looks ahead in (Initialize sets it).
    void SetRecordSource(DataConsumer* source) { source_ = source; }
    // Runs the family handler of a load-point event and records what it
    // changed, with the acting process, in one transaction. 1.
    int DispatchLoadPointEvent(const VostrelRegistryEvent& event, std::uint64_t processId);
    // Runs a handler and records the changes it reports, with the acting
    // process, in one transaction with the handler's own row updates (a
    // change is stored whole or not at all). 1 when every change was
    // recorded.
    int RecordChanges(const std::wstring& eventTime, std::uint64_t processId,
                      const std::function<void(LoadPointChangeList&)>& handler);
    // The family handler of the Browser Helper Objects subkeys: deletions only.
    void HandleDeletedKeyOnly(const VostrelRegistryEvent& event, LoadPointChangeList& changes);
    // Routes one registry entry of the driver (operations 1 to 3).
    void OnRegistryEntry(const RegistryEntry& entry);
    void OnFileEntry(const FileEntry& entry);

    // A value of a native key path as it stood at the record being handled:
    // as the records handled so far say, else UNKNOWN while a record of it
    // still waits in the queue, else as the registry holds it now. Outside
    // a record (a scan) the records say nothing and nothing waits.
    ValueState ValueAtRecord(const std::wstring& nativeKeyPath,
                             const std::wstring& valueName) const;
    // The same with the registry read by the caller.
    ValueState ValueAtRecord(const std::wstring& nativeKeyPath, const std::wstring& valueName,
                             const std::function<ValueState()>& readNow) const;
    // How many keys the handled records' notes still name (they must not
    // outlive the records that wait).
    std::size_t NotedRecordKeys() const { return recordedValues_.KeyCount(); }

    EngineFamilies& Families() { return families_; }
    WatchedKeyTable& GetWatchedKeys() { return watchedKeys_; }
    // Where the engine's own messages go (may be null).
    void SetLog(TRVUtilities::TRVLog* log) { log_ = log; }
    TRVUtilities::TRVLog* GetLog() const { return log_; }
    void WriteLog(const std::wstring& text);

    // ---- Recording a change -----------------------------------------------
    std::uint32_t StoreLoadPoint(int type, const std::wstring& userId,
                                 const std::wstring& entryName, const std::wstring& commandLine,
                                 const std::wstring& displayName, int* key);
    std::uint32_t StoreLoadPoint(int type, const std::wstring& userId,
                                 const std::wstring& entryName, const std::wstring& commandLine,
                                 int* key);
    void HandleKeyDeletion(const VostrelRegistryEvent& event, LoadPointChangeList& changes);
    // The same for the rows of one type, where one watch stands for several
    // (a service key holds a service or a driver).
    void HandleKeyDeletion(const VostrelRegistryEvent& event, LoadPointChangeList& changes,
                           int type);
    int RemoveFileLoadPoint(int type, const std::wstring& userId, const std::wstring& entryName,
                            int recordEvent);
    int RecordActingProcess(std::uint64_t processId);
    int RecordSignature(const std::wstring& filePath);
    // The signer rows of a signature already checked; 0 when unsigned.
    int RecordSignature(const ActingFileRecord& file);
    // The acting program's file: from the cache while the file is unchanged,
    // else read and signature-checked again.
    const ActingFileRecord& DescribeActingFile(const std::wstring& path);
    size_t GetActingFileCacheCount() const { return actingFiles_.GetCount(); }
    // Inside a dispatch the caller's transaction holds it; alone it opens
    // its own. 0 or less on failure.
    int RecordChangeEvent(const std::wstring& eventTime, int key, int processKey, int type,
                          LoadPointExtEventData* details);
    // The number of the path segment that names one entry for a watch kind
    // (1-based), 0 for kinds whose entries are values of a fixed key, -1 for
    // kinds whose key deletions another watch reports.
    static int EntryLevelOfWatchKind(std::uint32_t watchKind);

    // ---- Full scan -----------------------------------------------------------
    // The worker that scans also handles the records, so the record of a
    // change made while a periodic scan ran waits behind the scan. Such a
    // scan therefore goes ahead of no record: it reads in its transaction as
    // every scan does, keeps each row it found different as it read it
    // (added, changed, gone; settings and file extensions too) and rolls back
    // what it wrote. The records behind it are handled against the rows as
    // they stood, each with its own event and program, and what a record is
    // about (the row, or the fields of it its value feeds) is the record's
    // from then on, whether or not its write changed anything. Once the
    // records have had time to come (the grace after the scan), the scan
    // writes what it read that no record handled, field by field, silently
    // and counted in its summary (a row gone with its own event), and reads
    // nothing again: a write made after the scan is its record's to tell. A
    // scan that found nothing different commits its transaction, which then
    // holds only the settings scan's summary.
    // How many parts of the last periodic scan wait for that (its rows, and
    // the settings scan's summary).
    std::size_t HeldScanParts() const;
    // Writes what the last periodic scan held back, now (the end of its
    // grace, or the worker's end).
    void SettleScan();
    // Settles the last periodic scan before a record received after its
    // grace: such a record, and every one after it, did not wait behind it.
    // True when it wrote the held scan.
    bool SettleScanBefore(const std::wstring& receiptTime);
    int FullScan(int firstRun);
    void BeginFullScan();
    void EndFullScan();
    // Keeps the stored rows of a type and scope that a scan could not read
    // (a key that exists but did not open): they are not deleted.
    void KeepPendingRows(int type, const std::wstring& userId);
    // The same for every pending row whose type and scope keep() accepts.
    void KeepPendingRowsWhere(
        const std::function<bool(int type, const std::wstring& userId)>& keep);
    // Keeps the stored rows of one entry whose key or file exists but could
    // not be read. Both do nothing outside a full scan.
    void KeepPendingEntry(int type, const std::wstring& userId, const std::wstring& entryName);
    const std::set<int64_t>& GetPendingDeletions() const { return pendingDeletions_; }

    // ---- Value and subkey scanners ---------------------------------------------
    void ScanValues(HKEY key, int type, const std::wstring& valueName, const std::wstring& userId,
                    std::list<int>* keys);
    void ScanSubkeys(HKEY key, int type, const std::wstring& valueName, std::list<int>* addedKeys);
    // Opens root\path for reading (view flags in sam) and scans it; a key
    // that is absent is skipped, one that exists but does not open keeps its
    // rows of that type and scope.
    void ScanKeyValues(HKEY root, const std::wstring& path, REGSAM viewFlags, int type,
                       const std::wstring& valueName, const std::wstring& userId);
    // Several values of one key, each scanned as above, through one open.
    struct KeyValueScan {
        int type;
        const wchar_t* valueName;
    };
    void ScanKeyValues(HKEY root, const std::wstring& path, REGSAM viewFlags,
                       std::initializer_list<KeyValueScan> values, const std::wstring& userId);
    void ScanKeySubkeys(HKEY root, const std::wstring& path, REGSAM viewFlags, int type,
                        const std::wstring& valueName, std::list<int>* addedKeys = nullptr);
    void HandleValueChange(const VostrelRegistryEvent& event, LoadPointChangeList& changes);
    // The text stored for a registry value's data: REG_MULTI_SZ joined with
    // "\\0", REG_BINARY as upper-case hexadecimal when enumerated, anything
    // else read as a NUL-terminated string.
    static std::wstring ValueDataText(DWORD valueType, const BYTE* data, DWORD size,
                                      int enumerated);
    int ScanUserHive(HKEY userHive, const std::wstring& userId, int resolve);
    int ScanUserHives(int resolve);
    const std::list<std::wstring>& GetUserHives() const { return userHives_; }
    const std::list<std::wstring>& GetUserClassesHives() const { return userClassesHives_; }

    // ---- Watched system settings (families/WatchedSettings.cpp) ----------------------
    // Find-or-add of one SystemSetting row: its KEY when it was added or its
    // value changed (letter case aside), else 0. The stored PATH stays. With
    // stored rows read for the scan, the row is looked up there.
    int StoreSystemSetting(int type, const std::wstring& path, const std::wstring& value,
                           const std::wstring& userId, StoredSettings* stored = nullptr);
    // Every SystemSetting row in one query; 0 (stored untouched) when none
    // came back, for an empty table and a failed read alike.
    int ReadStoredSettings(StoredSettings& stored);
    // The per-user settings of every user hive the last full scan listed.
    void ScanUserSystemSettings(StoredSettings* stored = nullptr);
    // Every scanned setting, stored silently, then one summary event. 1.
    int ScanSystemSettings();
    // A live change of a watched setting, recorded with its acting process
    // when the stored value changed.
    void HandleSystemSettingEvent(const VostrelRegistryEvent& event, std::uint64_t processId);
    // Reads the stored settings the rescan's system-setting scan compares
    // with (inside the full scan's read, see ReadRowsOfLaterScans).
    void ReadSettingRowsForRescan();

    // ---- File-extension handlers (families/FileExtensions.cpp) -------------------------
    // ".exe" and "exefile" in the machine and every user classes hive; rows
    // no longer there are removed (a logged-off user's stay). 1.
    int ScanFileExtensions();
    // Every FileExtension row in one query, with their keys; 0 (both
    // untouched) when none came back, for an empty table and a failed read
    // alike.
    int ReadStoredFileExtensions(StoredFileExtensions& stored, std::set<int>& keys);
    int ScanFileExtension(const std::wstring& name, std::set<int>& seenKeys,
                          StoredFileExtensions* stored = nullptr);
    // 0 for HKEY_USERS without a hive name, else 1.
    int ScanFileExtensionKey(HKEY root, const std::wstring& userId, const std::wstring& name,
                             std::set<int>& seenKeys, StoredFileExtensions* stored = nullptr);
    // The row's KEY (also when unchanged), or 0; oldValue receives the value
    // a change replaced. With stored rows read for the scan, the row is
    // looked up there.
    int StoreFileExtension(int type, const std::wstring& userId, const std::wstring& entryId,
                           const std::wstring& verb, const std::wstring& value,
                           std::wstring* oldValue, StoredFileExtensions* stored = nullptr);
    // The name (and, for a verb command, the verb) an event's key names; 0
    // for a key outside the classes keys or one too short for its kind. A
    // set value's names are spelled as the registry holds their keys.
    static int ParseFileExtensionEvent(const VostrelRegistryEvent& event, std::wstring& entryId,
                                       std::wstring& verb);
    void HandleFileExtensionEvent(const VostrelRegistryEvent& event, std::uint64_t processId);
    // Removes row 0 of `row` and, when it went, records its deletion (change
    // event 14) with the removed value in the details: with the acting
    // process of a live change, or (processId null, empty time) with process
    // key 0 for a deletion a scan found. 1 when recorded.
    int RemoveFileExtensionRow(const FileExtensionResultTable& row, const std::wstring& eventTime,
                               const std::uint64_t* processId);
    // The same for the rescan's file-extension scan.
    void ReadFileExtensionRowsForRescan();

    // A new change record with its details for a family handler; null, with
    // "[Critical] Out of memory." in the log, when it cannot be made.
    std::unique_ptr<LoadPointChange> NewChange();
    // Hands a change with a status and key on to the list; a change without
    // either is dropped.
    static void AppendChange(LoadPointChangeList& changes, std::unique_ptr<LoadPointChange> change,
                             int key, std::uint32_t status);

    // ---- Services and drivers (families/EngineServices.cpp) ----------------------------
    int ScanServices();
    int ScanControlSetServices(const std::wstring& controlSet);
    // 1 when the service qualified and was stored (key, when given, gets the
    // row's KEY); 0 when it is no load point or its key does not open; -1
    // when its "Parameters" key or the svchost group lists exist but do not
    // open (nothing stored).
    int ScanServiceKey(const std::wstring& controlSet, const std::wstring& serviceName, int* key);
    int ReadServiceEntry(HKEY serviceKey, const std::wstring& controlSet,
                         const std::wstring& serviceName, int* key);
    // 1 when the image path runs svchost with "-k group" and the group lists
    // the service; -1 when the group lists exist but cannot be read; else 0.
    int IsSvchostGroupService(const std::wstring& serviceName, const std::wstring& imagePath,
                              int wow64) const;
    void HandleServiceChange(const VostrelRegistryEvent& event, LoadPointChangeList& changes);
    // A record of a service's "Parameters" key or its DLL value (not the
    // service key's deletion that reaches the DLL's watch too).
    static bool IsServiceParametersRecord(const VostrelRegistryEvent& event);
    // The service's row moved to the kind its type holds at the record: the
    // row deleted and, where the key makes one of that kind, one added.
    void MoveServiceRow(const VostrelRegistryEvent& event, const LoadPointResultTable& row,
                        LoadPointChangeList& changes);
    // The service a record's key makes, by its values as they stood at the
    // record: 1 a load point (its type, command line and display name), 0
    // none, -1 not known until a record still waiting comes.
    int ServiceAtRecord(const VostrelRegistryEvent& event, int& type, std::wstring& command,
                        std::wstring& displayName);
    // The native path of the service key a record of a service value names.
    static std::wstring ServiceKeyOfRecord(const VostrelRegistryEvent& event);
    void SetSvchostPaths(const std::wstring& native, const std::wstring& wow64) {
        svchostPath_ = native;
        svchostPathWow64_ = wow64;
    }

    // ---- Class lists (families/EngineClsidLists.cpp) -------------------------------------
    int ScanShellServiceObjectDelayLoad(int resolve);
    int ScanSharedTaskScheduler(int resolve);
    int ScanIEToolbars(int resolve);
    int ScanShellExecuteHooks(int resolve, int wow64);
    int ScanShellIconOverlays(int resolve, int wow64);
    int ScanProtocolHandlers(int resolve, int wow64);
    int ScanProtocolFilters(int resolve, int wow64);
    int ScanBrowserHelperObjects(int resolve, int reportNew);
    int ScanIEExtensions(HKEY root, const std::wstring& userId, int resolve, int wow64);
    int ScanMachineIEExtensions(int resolve, int wow64);
    int ScanURLSearchHooks(HKEY userHive, const std::wstring& userId, int resolve);
    // Class name (when it has one) and in-process server of a class; 1 when
    // the server was read.
    int LookupClsid(const std::wstring& clsid, std::wstring& name, std::wstring& serverPath,
                    int wow64) const;
    int AddClsidWatch(const std::wstring& clsid, std::uint32_t watchKind, int loadPointKey,
                      int wow64);
    // Whether records of the class's registration (its key or a key below
    // it) still wait in the queue.
    bool ClassRecordsWait(const std::wstring& clsid, int wow64) const;
    // 1 when the stored class differed and was written; what it held then
    // goes to the old outputs where given.
    int UpdateIndirection(int indirectionKey, const std::wstring& name,
                          const std::wstring& serverPath, std::wstring* oldName = nullptr,
                          std::wstring* oldServerPath = nullptr);
    int ResolveClsid(const std::wstring& clsid, int loadPointKey, int indirectionKey,
                     std::uint32_t watchKind, int wow64);
    // The same for a live record: the class as it stood at the record. A
    // value of it whose change still waits keeps what is stored when the
    // stored row is of this class, and is not known (empty) when the row
    // was of the class the entry named before.
    int ResolveClsidAtRecord(const std::wstring& clsid, int loadPointKey, int indirectionKey,
                             std::uint32_t watchKind, int wow64, bool storedIsThisClass = true);
    // Adds the row's Indirection row, or brings it to name and path.
    int StoreIndirection(int loadPointKey, int indirectionKey, const std::wstring& name,
                         const std::wstring& path);
    int ReResolveClsid(const VostrelRegistryEvent& event, LoadPointExtEventData* details,
                       int loadPointKey, const std::wstring& classBefore = std::wstring());
    void HandleIEExtensionChange(const VostrelRegistryEvent& event, LoadPointChangeList& changes);
    void HandleIndirectionChange(const VostrelRegistryEvent& event, LoadPointChangeList& changes);
    // The name of the class a class-watch record's server key belongs to,
    // as it stood at the record (storedName while a change of it waits).
    std::wstring ClassNameAtRecord(const VostrelRegistryEvent& event,
                                   const std::wstring& storedName) const;

private:
    // One listing of a key's values by index, each stored as ScanValues
    // does; false when it broke off before its end.
    bool ListValuesForScan(HKEY key, int type, const std::wstring& userId, std::list<int>* keys);
    // A LoadPoints row as StoreLoadPoint compares with it.
    struct ScanRow {
        int key = 0;
        std::wstring commandLine;
        std::wstring displayName;
    };
    // LP_TYPE, and USER_ID and ENTRY_NAME as stored (through their UTF-8
    // form): the names compared as the database's find compares them.
    using ScanRowIdentity = std::tuple<int, std::wstring, std::wstring>;
    // The rows of the full scan's own read, while they still answer a find
    // exactly: inside the scan's transaction, and with nothing written on the
    // connection since but StoreLoadPoint's own changes, which it keeps here
    // too. Anything else written (a scanner's own add, update or removal)
    // drops them, and the per-item query answers for the rest of the scan.
    ScanRow* FindScanRow(const std::wstring& userId, const std::wstring& entryName, int type,
                         ScanRowIdentity& identity, bool& usable);
    void NoteScanRowWrites();
    void DropScanRows();
    // Name and data buffers of the value and subkey scanners.
    struct ScanBuffers {
        std::vector<BYTE> data;
        std::vector<wchar_t> name;
    };
    ScanBuffers& GetScanBuffers();
    void RegisterOwnFamilies();
    // What a handled record says of its value or key, kept while records
    // of the key wait; dropped once none does.
    void NoteRecord(const RegistryEntry& entry);
    // A registry record's notes and handlers (OnRegistryEntry then forgets
    // what no longer waits).
    void HandleRegistryEntry(const RegistryEntry& entry);
    // 1 when the rows already show the set record read with its name going
    // `tail` units on past its NUL (0: as read), as the record says it.
    int RowsShowReading(const RegistryEntry& entry, std::size_t tail);
    void ForgetSettledRecords(const std::wstring& nativeKeyPath);
    int CreateEngineMutex();
    void RefreshHiveLists();
    // Fills the rescan's stored rows of the system-setting and file-extension
    // scans (read in one transaction, or the one open).
    void ReadRowsOfLaterScans();
    // A periodic scan's frame: its own transaction around the full scan and
    // the scans after it, rolled back at its end with what it found
    // different held (settled at once without a queue: nothing can wait).
    void BeginHeldScan();
    void EndHeldScan();
    // Settles the held scan once its grace is over.
    void SettleDueScan();
    // The rows the held scan wrote before its roll-back, as they stood then.
    void HoldWrittenRows();
    // What a record handles of the held scan's rows is the record's, from
    // the moment it is handled and whether or not its write changed
    // anything. The HeldField bits a registry record decides of the row it
    // is about: a display name's own value only that name, a service's
    // type or start only whether it is one, a class's values only the
    // class; a deleted key the whole row.
    static unsigned HeldFieldsOfRecord(const VostrelRegistryEvent& event);
    // The rows the record is about, as its key and value name them (every
    // row of its type and scope for a list, an order or a key above the
    // entries).
    void ClaimHeldRowsOfRecord(const VostrelRegistryEvent& event, unsigned fields);
    void ClaimHeldLoadPoint(const HeldLoadPointId& id, unsigned fields);
    // A record of an entry's name, or of the class an entry names, where
    // the held scan found the entry added: its row is written with the
    // record's name or class.
    void TakeHeldName(const HeldLoadPointId& id, const VostrelRegistryEvent& event);
    void TakeHeldClassRecord(const RegistryEntry& entry);
    void ClaimHeldLoadPointKey(long long key, unsigned fields);
    void ClaimHeldRowsOfScope(int type, const std::wstring& scope);
    // The rows written since the last look (by a record, or by the helper
    // objects' rescan): an added or removed row whole, an updated one for
    // `fieldsOfUpdates`.
    void ClaimHeldRowsWritten(unsigned fieldsOfUpdates);
    // One held row written: true when it added or changed the row.
    bool WriteHeldLoadPoint(const HeldLoadPointId& id, const HeldLoadPoint& found);
    // A row a scan found gone, deleted with its own event (no process).
    void DeleteGoneRow(const LoadPointResultTable& row);

    DataConsumer* source_ = nullptr;
    ProcessMonitor processMonitor_;
    ActingFileCache actingFiles_;
    ScanBuffers scanBuffers_;
    // The last file described without an identity to cache it under.
    ActingFileRecord uncachedFile_;
    WatchedKeyTable watchedKeys_;
    RecordedValues recordedValues_;
    EngineFamilies families_;
    TRVUtilities::TRVLog* log_ = nullptr;
    // Open transactions of this engine (a dispatch holds one around the
    // change it records).
    int transactionDepth_ = 0;
    // The stored rows the system-setting and file-extension scans compare
    // with, read by a rescan under the full scan's lock before it commits;
    // each scan takes its own and reads them itself when none were read.
    bool readRowsOfLaterScans_ = false;
    std::unique_ptr<StoredSettings> rescanSettings_;
    std::unique_ptr<StoredFileExtensions> rescanFileExtensions_;
    std::set<int> rescanFileExtensionKeys_;
    std::map<ScanRowIdentity, ScanRow, RowIdentityLess> scanRows_;
    bool scanRowsUsable_ = false;
    long long scanRowsWritten_ = 0;
    // Type and scope of each row a full scan has not yet confirmed.
    std::map<int64_t, std::pair<int, std::wstring>> pendingInfo_;
    UserProfileMap userProfiles_;
    const TRVUtilities::TRVAppSettings* settings_ = nullptr;
    std::unique_ptr<VostrelDatabase> database_;
    ControlSetList controlSets_;
    std::list<std::wstring> userHives_;
    std::list<std::wstring> userClassesHives_;
    std::wstring svchostPath_;
    std::wstring svchostPathWow64_;
    // The svchost group lists as one full scan read them, by view and group
    // name in lower case: a large group hosts dozens of services, and the
    // scan reads its list once instead of once per service.
    struct SvchostGroup {
        int state = 0;  // 1 read, 0 no such list, -1 the lists not readable
        std::vector<std::wstring> members;
    };
    mutable std::map<std::pair<int, std::wstring>, SvchostGroup> scanSvchostGroups_;
    HANDLE engineMutex_ = nullptr;
    HANDLE watcherThreads_[2] = {nullptr, nullptr};
    HANDLE watcherStops_[2] = {nullptr, nullptr};
    std::shared_ptr<FolderWatchList> watchedFolders_;
    std::shared_ptr<DownloadTracker> downloadTracker_;
    std::atomic<uint32_t> watcherControl_[2] = {1, 5};
    std::set<int64_t> pendingDeletions_;
    // What the last periodic scan found different and holds back for the
    // records behind it.
    HeldScan heldScan_;
    // From the periodic scan's start to its roll-back.
    bool holdingScan_ = false;
    // The connection's count of written rows when the held scan began.
    long long heldScanWritten_ = 0;
    // The classes the held scan resolved, by the key of the row they were
    // resolved for (a key of its own transaction): watched once the row is
    // written.
    std::map<int, std::vector<HeldClassWatch>> heldWatches_;
    // What the record being handled decides of the rows it writes through
    // StoreLoadPoint (everything, outside a registry record).
    unsigned recordFields_ = kHeldWhole;
    // The settings scan's summary, which a held scan writes at its end (see
    // ScanSystemSettings).
    bool settingsSummaryDue_ = false;
    uint32_t fullScanActive_ = 0;
    uint32_t scanChanged_ = 0;
};
