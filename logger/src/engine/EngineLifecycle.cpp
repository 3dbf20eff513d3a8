// The engine's start, its queue processing with the routing of each driver
// entry, and the dispatch of a load-point event to its family handler.

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include "port/DriverEntries.h"
#include "Engine.h"
#include "LoadPointTypesLogger.h"
#include "port/RecordCollector.h"
#include "ValueNames.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace {

// CSIDL_SYSTEM and CSIDL_SYSTEMX86 (the shell header's names clash with the
// driver entries').
constexpr int kSystemFolderId = 37;
constexpr int kSystemFolder32Id = 41;

constexpr const wchar_t* kMachineRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion";
constexpr const wchar_t* kMachineNt = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
constexpr const wchar_t* kWowRun = L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion";
constexpr const wchar_t* kWowNt = L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion";

std::wstring Below(const wchar_t* base, const wchar_t* rest) {
    return std::wstring(base) + L"\\" + rest;
}

template <typename Fn>
void KeepGiven(Fn& slot, const Fn& given) {
    if (given) slot = given;
}

// What a caller put in place before the start (a test's own step) stays in
// place of the engine's own.
void KeepGivenFamilies(EngineFamilies& families, const EngineFamilies& given) {
    for (const auto& [kind, handler] : given.handlers) KeepGiven(families.handlers[kind], handler);
    KeepGiven(families.reResolveClsid, given.reResolveClsid);
    KeepGiven(families.indirectionHandler, given.indirectionHandler);
    KeepGiven(families.systemSettingHandler, given.systemSettingHandler);
    KeepGiven(families.fileExtensionHandler, given.fileExtensionHandler);
    KeepGiven(families.downloadKeyStep, given.downloadKeyStep);
    KeepGiven(families.downloadThreadStep, given.downloadThreadStep);
    KeepGiven(families.downloadFileStep, given.downloadFileStep);
    KeepGiven(families.folderEventOf, given.folderEventOf);
    KeepGiven(families.folderHandler, given.folderHandler);
    for (int step = 0; step < 44; ++step) KeepGiven(families.scanSteps[step], given.scanSteps[step]);
    KeepGiven(families.systemSettingScan, given.systemSettingScan);
    KeepGiven(families.fileExtensionScan, given.fileExtensionScan);
    KeepGiven(families.bhoRescan, given.bhoRescan);
    KeepGiven(families.userHiveScan, given.userHiveScan);
    KeepGiven(families.registerFolders, given.registerFolders);
    KeepGiven(families.startWatchers, given.startWatchers);
    KeepGiven(families.readSystemSettingRows, given.readSystemSettingRows);
    KeepGiven(families.readFileExtensionRows, given.readFileExtensionRows);
}

}  // namespace

const wchar_t* const LoadPointEngine::kEngineMutexSddl =
    L"O:BAD:P(A;;0x001F0001;;;SY)(A;;0x001F0001;;;BA)(A;;0x00100001;;;AU)";

void LoadPointEngine::WriteLog(const std::wstring& text) {
    if (log_) log_->Write(text, 1, 1, 1);
}

void LoadPointEngine::RegisterOwnFamilies() {
    auto valueChange = [](LoadPointEngine& e, const VostrelRegistryEvent& ev,
                          LoadPointChangeList& c) { e.HandleValueChange(ev, c); };
    for (std::uint32_t kind = 1; kind <= 54; ++kind) {
        const bool own = (kind <= 9) || (kind >= 14 && kind <= 19) || kind == 22 || kind == 25 ||
                         kind == 26 || kind == 36 || kind == 37 || kind >= 39;
        if (own) families_.handlers[kind] = valueChange;
    }
    families_.handlers[WK_BHO] = families_.handlers[WK_BHO_WOW64] =
        [](LoadPointEngine& e, const VostrelRegistryEvent& ev, LoadPointChangeList& c) {
            e.HandleDeletedKeyOnly(ev, c);
        };

    auto values = [](const std::wstring& path, int type, const wchar_t* value) {
        return [path, type, value](LoadPointEngine& e, int) {
            e.ScanKeyValues(HKEY_LOCAL_MACHINE, path, 0, type, value, L"");
        };
    };
    auto subkeys = [](const std::wstring& path, int type, const wchar_t* value) {
        return [path, type, value](LoadPointEngine& e, int) {
            e.ScanKeySubkeys(HKEY_LOCAL_MACHINE, path, 0, type, value);
        };
    };
    auto& steps = families_.scanSteps;
    steps[1] = values(Below(kMachineRun, L"Run"), LP_RUN, L"");
    steps[2] = values(Below(kMachineRun, L"RunOnce"), LP_RUN_ONCE, L"");
    steps[3] = values(Below(kMachineRun, L"Policies\\Explorer\\Run"), LP_POLICY_RUN, L"");
    steps[6] = subkeys(Below(kMachineNt, L"Winlogon\\Notify"), LP_WINLOGON_NOTIFY, L"DLLName");
    steps[7] = values(Below(kMachineNt, L"Winlogon"), LP_UIHOST, L"UIHost");
    steps[8] = values(Below(kMachineNt, L"Winlogon"), LP_WINLOGON_SHELL, L"Shell");
    steps[10] = [](LoadPointEngine& e, int) {
        e.ScanKeyValues(HKEY_LOCAL_MACHINE, Below(kWowRun, L"Run"), 0, LP_RUN_WOW64, L"", L"");
        e.ScanKeyValues(HKEY_LOCAL_MACHINE, Below(kWowRun, L"RunOnce"), 0, LP_RUN_ONCE_WOW64, L"",
                        L"");
        e.ScanKeyValues(HKEY_LOCAL_MACHINE, Below(kWowRun, L"Policies\\Explorer\\Run"), 0,
                        LP_POLICY_RUN_WOW64, L"", L"");
    };
    steps[13] = subkeys(Below(kWowNt, L"Winlogon\\Notify"), LP_WINLOGON_NOTIFY_WOW64, L"DLLName");
    steps[14] = [](LoadPointEngine& e, int) {
        e.ScanKeyValues(HKEY_LOCAL_MACHINE, Below(kWowNt, L"Winlogon"), 0,
                        {{LP_UIHOST_WOW64, L"UIHost"}, {LP_WINLOGON_SHELL_WOW64, L"Shell"}}, L"");
    };
    steps[41] = [](LoadPointEngine& e, int firstRun) { e.ScanUserHives(firstRun); };
    RegisterLoadPointFamilies(families_);
}

int LoadPointEngine::CreateEngineMutex() {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(kEngineMutexSddl, SDDL_REVISION_1,
                                                                &descriptor, nullptr)) {
        WriteLog(L"ERROR: Unable to initialize logger mutex.");
        return 0;
    }
    TRVUtilities::UniqueLocalMem descriptorMemory(descriptor);
    SECURITY_ATTRIBUTES security{sizeof(security), descriptor, FALSE};
    HANDLE mutex = ::CreateMutexW(&security, TRUE, kEngineMutexName);
    if (!mutex && ::GetLastError() == ERROR_INVALID_OWNER) {
        // A token that may not name the Administrators group as owner keeps
        // its default owner; the access list is the same.
        PSECURITY_DESCRIPTOR plain = nullptr;
        if (::ConvertStringSecurityDescriptorToSecurityDescriptorW(
                kEngineMutexSddl + 4, SDDL_REVISION_1, &plain, nullptr)) {
            TRVUtilities::UniqueLocalMem plainMemory(plain);
            SECURITY_ATTRIBUTES plainSecurity{sizeof(plainSecurity), plain, FALSE};
            mutex = ::CreateMutexW(&plainSecurity, TRUE, kEngineMutexName);
        }
    }
    if (!mutex) {
        WriteLog(L"ERROR: Unable to initialize logger mutex.");
        return 0;
    }
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        // Someone made the name first: whoever owns it can rewrite its
        // access list and lock every user interface out.
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR existing = nullptr;
        if (::GetSecurityInfo(mutex, SE_KERNEL_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                              nullptr, nullptr, &existing) == ERROR_SUCCESS) {
            TRVUtilities::UniqueLocalMem existingMemory(existing);
            if (!owner || !(::IsWellKnownSid(owner, WinLocalSystemSid) ||
                            ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid))) {
                WriteLog(
                    L"SECURITY ERROR: the logger mutex existed already and its owner is "
                    L"neither SYSTEM nor Administrators.");
            }
        } else {
            WriteLog(L"SECURITY ERROR: the owner of the existing logger mutex cannot be read.");
        }
        // Take it as the creator would have, so that its release still
        // means "the first scan is written".
        ::WaitForSingleObject(mutex, 0);
    }
    engineMutex_ = mutex;
    return 1;
}

int LoadPointEngine::Initialize(DataConsumer* source,
                                const TRVUtilities::TRVAppSettings* settings) {
    source_ = source;
    settings_ = settings;
    if (settings) {
        database_.reset(new (std::nothrow) VostrelDatabase(settings, kDatabaseLogName));
        if (database_ &&
            database_->OpenDatabase(settings->GetDataFolder() + L"\\Vostrel.data", 0)) {
            // A file of an earlier version may hold one row twice, its names
            // spelled in two cases: the earliest stays, the first scan brings
            // it to what the registry holds.
            if (database_->MergeRowsDifferingInCase() < 0)
                WriteLog(L"[Error] Rows differing only in the case of their names stay apart.");
        }
    }
    CreateEngineMutex();
    LoadControlSets();
    svchostPath_ = TRVUtilities::GetSpecialFolder(kSystemFolderId) + L"\\svchost.exe";
    svchostPathWow64_ = TRVUtilities::GetSpecialFolder(kSystemFolder32Id) + L"\\svchost.exe";
    processMonitor_.Init(settings);
    watchedKeys_.Build();
    const EngineFamilies given = families_;
    RegisterOwnFamilies();
    KeepGivenFamilies(families_, given);
    if (families_.registerFolders) families_.registerFolders(*this);
    Rescan(1);
    if (families_.startWatchers) families_.startWatchers(*this);
    if (engineMutex_) ::ReleaseMutex(engineMutex_);
    return 1;
}

int LoadPointEngine::Rescan(int firstRun) {
    // The first scan takes every row in before any record is handled; a
    // periodic one holds what it finds different for the records behind it.
    if (!firstRun) BeginHeldScan();
    // The rows both scans after the full scan compare with are read under
    // the full scan's lock rather than under one more of their own: only
    // this service writes those tables, the full scan does not touch them,
    // and both scans run next on this thread.
    readRowsOfLaterScans_ = true;
    FullScan(firstRun);
    readRowsOfLaterScans_ = false;
    if (families_.systemSettingScan) families_.systemSettingScan(*this, firstRun);
    if (families_.fileExtensionScan) families_.fileExtensionScan(*this, firstRun);
    rescanSettings_.reset();
    rescanFileExtensions_.reset();
    rescanFileExtensionKeys_.clear();
    EndHeldScan();
    return 1;
}

void LoadPointEngine::ReadRowsOfLaterScans() {
    if (!database_) return;
    VostrelDatabase::ReadTransaction reads(*database_);
    if (families_.readSystemSettingRows) families_.readSystemSettingRows(*this);
    if (families_.readFileExtensionRows) families_.readFileExtensionRows(*this);
}

int LoadPointEngine::ProcessQueue() {
    bool rescanned = false;
    for (auto& word : watcherControl_) {
        if (!(word.load() & kWatcherChanged)) continue;
        if (!rescanned && families_.bhoRescan) families_.bhoRescan(*this, 0);
        rescanned = true;
        word.fetch_and(~kWatcherChanged);
    }
    // What the watchers' rescan wrote is newer than a held scan's read.
    ClaimHeldRowsWritten(kHeldWhole);
    if (!source_) return -1;
    int count = 0;
    while (SystemLogEntry* entry = source_->Pop()) {
        ++count;
        SettleScanBefore(entry->GetTimeText());
        switch (entry->GetType()) {
            case SYSTEM_LOG_PROCESS:
                if (auto* process = dynamic_cast<ProcessEntry*>(entry))
                    processMonitor_.OnProcessEntry(*process);
                break;
            case SYSTEM_LOG_THREAD:
                if (auto* thread = dynamic_cast<ThreadEntry*>(entry)) {
                    if (families_.downloadThreadStep) families_.downloadThreadStep(*this, *thread);
                }
                break;
            case SYSTEM_LOG_REGISTRY:
                if (auto* registry = dynamic_cast<RegistryEntry*>(entry)) OnRegistryEntry(*registry);
                break;
            case SYSTEM_LOG_FILE:
                if (auto* file = dynamic_cast<FileEntry*>(entry)) OnFileEntry(*file);
                break;
            default:
                break;
        }
        // A row the record wrote outside a load point's handler (a setting,
        // a file) is its own whole: the held scan leaves it.
        ClaimHeldRowsWritten(kHeldWhole);
    }
    SettleDueScan();
    return count;
}

void LoadPointEngine::OnRegistryEntry(const RegistryEntry& entry) {
    if (!heldScan_.loadPoints.Empty()) TakeHeldClassRecord(entry);
    HandleRegistryEntry(entry);
    // Whatever came of the record (a load point, or nothing watched), it
    // no longer waits: the notes of its key and of the keys above it go once
    // nothing else of theirs waits. Were this left to watched records, a
    // key's notes would stay for as long as no watched record of it came
    // (a deleted key with an unwatched record below it).
    ForgetSettledRecords(entry.GetKeyPath());
}

void LoadPointEngine::HandleRegistryEntry(const RegistryEntry& entry) {
    const uint32_t operation = entry.GetOperation();
    if (operation != REG_OP_SET_VALUE && operation != REG_OP_DELETE_VALUE &&
        operation != REG_OP_DELETE_KEY)
        return;
    RegistryEventList events;
    if (!watchedKeys_.MatchRegistryEntry(entry, events)) return;
    // A set value's name may go on past the NUL its record ends it with:
    // the key's values say where it ends, or that it cannot be told.
    std::unique_ptr<RegistryEntry> whole;
    if (operation == REG_OP_SET_VALUE && entry.HasData()) {
        const int tail = NameTailOfSetRecordInRegistry(
            entry.GetKeyPath(), entry.GetValueName(), entry.GetValueType(), entry.GetDataBytes(),
            [&](std::size_t units) { return RowsShowReading(entry, units); });
        if (tail < 0) {
            WriteLog(L"[Warning] A change of a value named \"" +
                     TRVUtilities::StoredValueName(entry.GetValueName()) +
                     L"\" or a longer name in " + entry.GetKeyPath() +
                     L" fits more than one value of the key; it is skipped for the next scan to "
                     L"settle.");
            return;
        }
        if (tail > 0) {
            whole = std::make_unique<RegistryEntry>(entry);
            if (whole->TakeNameTail(static_cast<size_t>(tail))) {
                events.clear();
                if (!watchedKeys_.MatchRegistryEntry(*whole, events)) return;
            } else {
                whole.reset();
            }
        }
    }
    const RegistryEntry& handled = whole ? *whole : entry;
    NoteRecord(handled);
    const uint64_t processId = entry.GetProcessId();
    for (auto& event : events) {
        if (!event) continue;
        if (MapWatchKindToLoadPointType(*event) > 0) {
            DispatchLoadPointEvent(*event, processId);
        } else if (MapWatchKindToSystemWatchType(*event) > 0) {
            if (families_.systemSettingHandler)
                families_.systemSettingHandler(*this, *event, processId);
        } else if (MapWatchKindToFileExtensionType(*event) > 0) {
            if (families_.fileExtensionHandler)
                families_.fileExtensionHandler(*this, *event, processId);
        } else if (event->GetWatchKind() == WK_URL_TRACKER) {
            if (families_.downloadKeyStep) families_.downloadKeyStep(*this, *event, processId);
        }
        event.reset();
    }
}

int LoadPointEngine::RowsShowReading(const RegistryEntry& entry, std::size_t tail) {
    if (!database_) return 0;
    RegistryEntry reading(entry);
    if (tail > 0 && !reading.TakeNameTail(tail)) return 0;
    RegistryEventList events;
    if (!watchedKeys_.MatchRegistryEntry(reading, events)) return 0;
    int shown = 0;
    for (const auto& event : events) {
        if (!event || event->GetIndirectionLevel() != 0) continue;
        const int type = MapWatchKindToLoadPointType(*event);
        LoadPointResultTable row;
        if (type <= 0 ||
            !database_->FindLoadPointEntry(type, event->GetScope(), event->GetEntryName(), row) ||
            !row.HasRows() ||
            TRVUtilities::IsEqualNoCase(row.GetCommandLine(0), event->GetDataText(0)) != 0)
            return 0;
        shown = 1;
    }
    return shown;
}

void LoadPointEngine::NoteRecord(const RegistryEntry& entry) {
    const std::wstring& key = entry.GetKeyPath();
    switch (entry.GetOperation()) {
        case REG_OP_SET_VALUE: {
            const DWORD type = entry.GetValueType();
            std::wstring text;
            bool hasText = false;
            if (type == REG_SZ || type == REG_EXPAND_SZ) {
                hasText = entry.GetDataText(text, 0) != 0 || !entry.HasData();
            } else if (type == REG_DWORD) {
                const std::vector<uint8_t>& bytes = entry.GetDataBytes();
                if (bytes.size() >= 4) {
                    const uint32_t number = static_cast<uint32_t>(bytes[0]) |
                                            (static_cast<uint32_t>(bytes[1]) << 8) |
                                            (static_cast<uint32_t>(bytes[2]) << 16) |
                                            (static_cast<uint32_t>(bytes[3]) << 24);
                    text = std::to_wstring(static_cast<int32_t>(number));
                    hasText = true;
                }
            }
            recordedValues_.NoteSet(key, entry.GetValueName(),
                                    ValueState::Present(type, text, hasText));
            break;
        }
        case REG_OP_DELETE_VALUE:
            recordedValues_.NoteDeletedValue(key, entry.GetValueName());
            break;
        case REG_OP_DELETE_KEY:
            recordedValues_.NoteDeletedKey(key);
            break;
        default:
            break;
    }
}

void LoadPointEngine::ForgetSettledRecords(const std::wstring& nativeKeyPath) {
    for (const std::wstring& key : recordedValues_.NotedKeysAtOrAbove(nativeKeyPath)) {
        if (!source_ || source_->WaitingChangesUnderKey(key) == 0) recordedValues_.Forget(key);
    }
}

ValueState LoadPointEngine::ValueAtRecord(const std::wstring& nativeKeyPath,
                                          const std::wstring& valueName) const {
    return ValueAtRecord(nativeKeyPath, valueName, [&] {
        HKEY root = nullptr;
        std::wstring path;
        if (!NativeKeyReadPath(nativeKeyPath, root, path)) return ValueState();
        return ReadValueState(root, path, valueName);
    });
}

ValueState LoadPointEngine::ValueAtRecord(const std::wstring& nativeKeyPath,
                                          const std::wstring& valueName,
                                          const std::function<ValueState()>& readNow) const {
    const size_t waiting = source_ ? source_->WaitingChangesOfValue(nativeKeyPath, valueName) : 0;
    return ::ValueAtRecord(recordedValues_.Find(nativeKeyPath, valueName), waiting, readNow);
}

void LoadPointEngine::OnFileEntry(const FileEntry& entry) {
    if (families_.folderEventOf) {
        const bool renamed = entry.GetOperation() == FILE_OP_RENAMED;
        const std::wstring& path = renamed ? entry.GetNewPath() : entry.GetPath();
        auto event = families_.folderEventOf(*this, path, entry);
        // A file's record is about its row whole, whether the file is now
        // as stored or its row was never stored.
        if (event && !heldScan_.loadPoints.Empty())
            ClaimHeldLoadPoint(HeldLoadPointId{MapWatchKindToLoadPointType(*event),
                                               event->GetUserId(), event->GetFileName()},
                               kHeldWhole);
        if (renamed) {
            auto old = families_.folderEventOf(*this, entry.GetPath(), entry);
            // The old name goes silently where the new name, in a watched
            // folder, gets its own event; a file moved out of every watched
            // folder is gone from them as a deleted file is.
            if (old) {
                if (!heldScan_.loadPoints.Empty())
                    ClaimHeldLoadPoint(HeldLoadPointId{MapWatchKindToLoadPointType(*old),
                                                       old->GetUserId(), old->GetFileName()},
                                       kHeldWhole);
                RemoveFileLoadPoint(MapWatchKindToLoadPointType(*old), old->GetUserId(),
                                    old->GetFileName(), event ? 0 : 1);
            }
        }
        if (event) {
            if (entry.GetOperation() == FILE_OP_DELETED) {
                RemoveFileLoadPoint(MapWatchKindToLoadPointType(*event), event->GetUserId(),
                                    event->GetFileName(), 1);
            } else if (families_.folderHandler) {
                families_.folderHandler(*this, *event, entry.GetProcessId(), entry.GetOperation());
            }
        }
    }
    if (families_.downloadFileStep) families_.downloadFileStep(*this, entry);
}

void LoadPointEngine::HandleDeletedKeyOnly(const VostrelRegistryEvent& event,
                                           LoadPointChangeList& changes) {
    if (event.GetOperation() == REG_EVENT_DELETE_KEY) HandleKeyDeletion(event, changes);
}

int LoadPointEngine::RecordChanges(const std::wstring& eventTime, std::uint64_t processId,
                                   const std::function<void(LoadPointChangeList&)>& handler) {
    // The handler's row updates, the acting process and the change events
    // are one transaction: a change is stored whole or not at all.
    VostrelDatabase* db = database_.get();
    if (db) {
        db->BeginTransaction();
        ++transactionDepth_;
    }
    LoadPointChangeList changes;
    handler(changes);
    bool ok = true;
    if (!changes.empty()) {
        // Only a recorded change keeps its acting process.
        const int processKey = RecordActingProcess(processId);
        for (auto& change : changes) {
            int type = -1;
            if (change->status == LP_CHANGE_CHANGED) type = EVENT_LP_CHANGED;
            if (change->status == LP_CHANGE_ADDED) type = EVENT_LP_ADDED;
            if (change->status == LP_CHANGE_DELETED) type = EVENT_LP_DELETED;
            if (type < 0) continue;
            if (RecordChangeEvent(eventTime, change->loadPointKey, processKey, type,
                                  change->details.get()) < 1)
                ok = false;
        }
        if (processKey < 1) ok = false;
    }
    if (db) {
        --transactionDepth_;
        if (ok) {
            db->EndTransaction();
        } else {
            db->RollbackTransaction();
            WriteLog(
                L"ERROR: a change could not be recorded whole; the next full scan records it.");
        }
    }
    return ok ? 1 : 0;
}

int LoadPointEngine::DispatchLoadPointEvent(const VostrelRegistryEvent& event,
                                            std::uint64_t processId) {
    const EngineFamilies::RegistryHandler* handler = nullptr;
    if (event.GetIndirectionLevel() != 0) {
        if (families_.indirectionHandler) handler = &families_.indirectionHandler;
    } else {
        // Where the entries are the values, the key's unnamed default value
        // is no load point: the scan never stores one, and a row made here
        // would be "deleted" by the next scan. A kind whose entries are not
        // named by the record at all (the provider order) goes on to its
        // handler.
        if (event.GetOperation() != REG_EVENT_DELETE_KEY &&
            EntryNameSourceOf(event.GetWatchKind(), 0) == EntryNameSource::ValueName &&
            event.GetValueName().empty())
            return 1;
        auto found = families_.handlers.find(event.GetWatchKind());
        if (found != families_.handlers.end() && found->second) handler = &found->second;
    }
    if (!handler) return 1;
    // What the record is about is its own from now on, whatever its handler
    // finds to write: a value put back as stored, or a row removed that was
    // never stored, leaves nothing of it to a scan held before it.
    const unsigned fields = HeldFieldsOfRecord(event);
    ClaimHeldRowsOfRecord(event, fields);
    recordFields_ = fields;
    RecordChanges(event.GetTimeText(), processId,
                  [&](LoadPointChangeList& changes) { (*handler)(*this, event, changes); });
    recordFields_ = kHeldWhole;
    ClaimHeldRowsWritten(fields);
    return 1;
}
