// Load points that are entries of a list of COM classes (shell and browser
// extensions, protocols): their scanners, the resolution of an entry's class
// into its Indirection row with a watch on the class's server, and the
// handlers of browser extensions and of a watched class registration.

#include "Families.h"
#include "FamilyKit.h"
#include "engine/Engine.h"
#include "engine/LoadPointTypesLogger.h"
#include "engine/ScanAccess.h"
#include "port/RecordCollector.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

using TRVUtilities::IsEqualNoCase;
using TRVUtilities::UniqueRegKey;

namespace {

constexpr const wchar_t* kWowPrefix = L"SOFTWARE\\Wow6432Node\\";
constexpr const wchar_t* kShellServiceObjects =
    L"Microsoft\\Windows\\CurrentVersion\\ShellServiceObjectDelayLoad";
constexpr const wchar_t* kSharedTaskScheduler =
    L"Microsoft\\Windows\\CurrentVersion\\Explorer\\SharedTaskScheduler";
constexpr const wchar_t* kShellExecuteHooks =
    L"Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellExecuteHooks";
constexpr const wchar_t* kIconOverlays =
    L"Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers";
constexpr const wchar_t* kToolbars = L"Microsoft\\Internet Explorer\\Toolbar";
constexpr const wchar_t* kHelperObjects =
    L"Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects";
constexpr const wchar_t* kProtocolHandlers = L"Classes\\PROTOCOLS\\Handler";
constexpr const wchar_t* kProtocolFilters = L"Classes\\PROTOCOLS\\Filter";
constexpr const wchar_t* kExtensions = L"Microsoft\\Internet Explorer\\Extensions";
constexpr const wchar_t* kSearchHooks = L"SOFTWARE\\Microsoft\\Internet Explorer\\URLSearchHooks";

// The family key below HKEY_LOCAL_MACHINE (or a user hive) in one view.
std::wstring FamilyKey(const wchar_t* rest, int wow64) {
    return std::wstring(wow64 ? kWowPrefix : L"SOFTWARE\\") + rest;
}

// The class key of a class id below HKEY_LOCAL_MACHINE, as records and
// class watches name it.
std::wstring MachineClassKey(const std::wstring& clsid, int wow64) {
    return (wow64 ? L"SOFTWARE\\Classes\\Wow6432Node\\CLSID\\" : L"SOFTWARE\\Classes\\CLSID\\") +
           clsid;
}

// The two values of an extension whose text names a class (letter case
// counts: another spelling is not resolved).
bool IsClassValueName(const std::wstring& name) {
    return name == L"ClsidExtension" || name == L"BandCLSID";
}

enum class ClsidColumn { CommandLine, EntryName };

// Every full scan reads each entry's class as the registry holds it: an
// entry switched to another class while the scan ran must not keep the
// name and server of the class it named before. Outside a full scan (a
// helper objects rescan) resolve decides.
bool ReadsClasses(const LoadPointEngine& engine, int resolve) {
    return resolve || engine.IsFullScanActive();
}

}  // namespace

void RegisterClsidListFamilies(EngineFamilies& families) {
    families.handlers[WK_IE_EXTENSION] = families.handlers[WK_IE_EXTENSION_WOW64] =
        families.handlers[WK_USER_IE_EXTENSION] =
            [](LoadPointEngine& e, const VostrelRegistryEvent& ev, LoadPointChangeList& c) {
                e.HandleIEExtensionChange(ev, c);
            };
    families.indirectionHandler = [](LoadPointEngine& e, const VostrelRegistryEvent& ev,
                                      LoadPointChangeList& c) { e.HandleIndirectionChange(ev, c); };
    families.reResolveClsid = [](LoadPointEngine& e, const VostrelRegistryEvent& ev,
                                  LoadPointExtEventData* details, int key,
                                  const std::wstring& classBefore) {
        e.ReResolveClsid(ev, details, key, classBefore);
    };
    families.bhoRescan = [](LoadPointEngine& e, int) { e.ScanBrowserHelperObjects(1, 1); };
    families.userHiveScan = [](LoadPointEngine& e, HKEY hive, const std::wstring& userId,
                                int resolve) {
        e.ScanURLSearchHooks(hive, userId, resolve);
        e.ScanIEExtensions(hive, userId, resolve, 0);
    };
    auto& steps = families.scanSteps;
    steps[15] = [](LoadPointEngine& e, int r) { e.ScanShellExecuteHooks(r, 1); };
    steps[16] = [](LoadPointEngine& e, int r) { e.ScanShellIconOverlays(r, 1); };
    steps[21] = [](LoadPointEngine& e, int r) { e.ScanMachineIEExtensions(r, 1); };
    steps[22] = [](LoadPointEngine& e, int r) { e.ScanProtocolFilters(r, 1); };
    steps[23] = [](LoadPointEngine& e, int r) { e.ScanProtocolHandlers(r, 1); };
    steps[25] = [](LoadPointEngine& e, int r) { e.ScanShellServiceObjectDelayLoad(r); };
    steps[26] = [](LoadPointEngine& e, int r) { e.ScanSharedTaskScheduler(r); };
    steps[27] = [](LoadPointEngine& e, int r) { e.ScanBrowserHelperObjects(r, 0); };
    steps[28] = [](LoadPointEngine& e, int r) { e.ScanIEToolbars(r); };
    steps[29] = [](LoadPointEngine& e, int r) { e.ScanMachineIEExtensions(r, 0); };
    steps[30] = [](LoadPointEngine& e, int r) { e.ScanProtocolFilters(r, 0); };
    steps[31] = [](LoadPointEngine& e, int r) { e.ScanProtocolHandlers(r, 0); };
    steps[32] = [](LoadPointEngine& e, int r) { e.ScanShellExecuteHooks(r, 0); };
    steps[33] = [](LoadPointEngine& e, int r) { e.ScanShellIconOverlays(r, 0); };
}

namespace {

// Resolves every stored row of a type, the class taken from one column.
// Outside a full scan (the helper objects' rescan between records), a
// stored class whose records still wait is left to them: they report its
// change, and what it was.
void ResolveRowsOfType(LoadPointEngine& engine, int type, ClsidColumn column,
                       std::uint32_t watchKind, int wow64) {
    VostrelDatabase* db = engine.GetDatabase();
    if (!db) return;
    LoadPointResultTable rows;
    if (!db->RequestLoadPointEntries(type, rows)) return;
    for (std::size_t i = 0; i < rows.GetRowCount(); ++i) {
        const int row = static_cast<int>(i);
        const std::wstring clsid =
            column == ClsidColumn::EntryName ? rows.GetEntryName(row) : rows.GetCommandLine(row);
        if (!engine.IsFullScanActive() && rows.GetIndirectionKey(row) > 0 &&
            engine.ClassRecordsWait(clsid, wow64))
            continue;
        engine.ResolveClsid(clsid, rows.GetKey(row), rows.GetIndirectionKey(row), watchKind, wow64);
    }
}

// A family whose entries are the values of one key.
void ScanValueFamily(LoadPointEngine& engine, const wchar_t* rest, int wow64, int type,
                     std::uint32_t watchKind, ClsidColumn column, int resolve) {
    engine.ScanKeyValues(HKEY_LOCAL_MACHINE, FamilyKey(rest, wow64), 0, type, L"", L"");
    if (ReadsClasses(engine, resolve)) ResolveRowsOfType(engine, type, column, watchKind, wow64);
}

// A family whose entries are subkeys holding the class in one value.
void ScanSubkeyValueFamily(LoadPointEngine& engine, const wchar_t* rest, int wow64, int type,
                           std::uint32_t watchKind, const wchar_t* valueName, int resolve) {
    ForEachScannedSubkey(engine, HKEY_LOCAL_MACHINE, FamilyKey(rest, wow64), 0, {type}, L"",
                         [&](const std::wstring& name, HKEY entry) {
                             std::wstring text;
                             if (TRVUtilities::RegReadString(entry, valueName, text))
                                 engine.StoreLoadPoint(type, L"", name, text, nullptr);
                         });
    if (ReadsClasses(engine, resolve))
        ResolveRowsOfType(engine, type, ClsidColumn::CommandLine, watchKind, wow64);
}

}  // namespace

int LoadPointEngine::ScanShellServiceObjectDelayLoad(int resolve) {
    ScanValueFamily(*this, kShellServiceObjects, 0, LP_SHELL_DELAY_LOAD, WK_SHELL_DELAY_LOAD,
                    ClsidColumn::CommandLine, resolve);
    ScanValueFamily(*this, kShellServiceObjects, 1, LP_SHELL_DELAY_LOAD_WOW64,
                    WK_SHELL_DELAY_LOAD_WOW64, ClsidColumn::CommandLine, resolve);
    return 1;
}

int LoadPointEngine::ScanSharedTaskScheduler(int resolve) {
    ScanValueFamily(*this, kSharedTaskScheduler, 0, LP_SHARED_TASK_SCHEDULER,
                    WK_SHARED_TASK_SCHEDULER, ClsidColumn::EntryName, resolve);
    ScanValueFamily(*this, kSharedTaskScheduler, 1, LP_SHARED_TASK_SCHEDULER_WOW64,
                    WK_SHARED_TASK_SCHEDULER_WOW64, ClsidColumn::EntryName, resolve);
    return 1;
}

int LoadPointEngine::ScanIEToolbars(int resolve) {
    ScanValueFamily(*this, kToolbars, 0, LP_IE_TOOLBAR, WK_IE_TOOLBAR, ClsidColumn::EntryName,
                    resolve);
    ScanValueFamily(*this, kToolbars, 1, LP_IE_TOOLBAR_WOW64, WK_IE_TOOLBAR_WOW64,
                    ClsidColumn::EntryName, resolve);
    return 1;
}

int LoadPointEngine::ScanShellExecuteHooks(int resolve, int wow64) {
    ScanValueFamily(*this, kShellExecuteHooks, wow64,
                    wow64 ? LP_SHELL_EXECUTE_HOOK_WOW64 : LP_SHELL_EXECUTE_HOOK,
                    wow64 ? WK_SHELL_EXECUTE_HOOK_WOW64 : WK_SHELL_EXECUTE_HOOK,
                    ClsidColumn::EntryName, resolve);
    return 1;
}

int LoadPointEngine::ScanShellIconOverlays(int resolve, int wow64) {
    ScanSubkeyValueFamily(*this, kIconOverlays, wow64,
                          wow64 ? LP_ICON_OVERLAY_WOW64 : LP_ICON_OVERLAY,
                          wow64 ? WK_ICON_OVERLAY_WOW64 : WK_ICON_OVERLAY, L"", resolve);
    return 1;
}

int LoadPointEngine::ScanProtocolHandlers(int resolve, int wow64) {
    ScanSubkeyValueFamily(
        *this, kProtocolHandlers, wow64, wow64 ? LP_PROTOCOL_HANDLER_WOW64 : LP_PROTOCOL_HANDLER,
        wow64 ? WK_PROTOCOL_HANDLER_WOW64 : WK_PROTOCOL_HANDLER, L"CLSID", resolve);
    return 1;
}

int LoadPointEngine::ScanProtocolFilters(int resolve, int wow64) {
    ScanSubkeyValueFamily(*this, kProtocolFilters, wow64,
                          wow64 ? LP_PROTOCOL_FILTER_WOW64 : LP_PROTOCOL_FILTER,
                          wow64 ? WK_PROTOCOL_FILTER_WOW64 : WK_PROTOCOL_FILTER, L"CLSID", resolve);
    return 1;
}

int LoadPointEngine::ScanBrowserHelperObjects(int resolve, int reportNew) {
    for (int wow64 = 0; wow64 <= 1; ++wow64) {
        const int type = wow64 ? LP_BHO_WOW64 : LP_BHO;
        std::list<int> added;
        ScanKeySubkeys(HKEY_LOCAL_MACHINE, FamilyKey(kHelperObjects, wow64), 0, type, L"", &added);
        if (ReadsClasses(*this, resolve))
            ResolveRowsOfType(*this, type, ClsidColumn::EntryName, wow64 ? WK_BHO_WOW64 : WK_BHO,
                              wow64);
        if (reportNew) {
            for (int k : added) RecordChangeEvent(L"", k, 0, EVENT_LP_CHANGED, nullptr);
        }
    }
    return 1;
}

int LoadPointEngine::ScanIEExtensions(HKEY root, const std::wstring& userId, int resolve,
                                      int wow64) {
    int type = LP_IE_EXTENSION;
    std::uint32_t watchKind = WK_IE_EXTENSION;
    int view = 0;
    if (!userId.empty()) {
        type = LP_USER_IE_EXTENSION;
        watchKind = WK_USER_IE_EXTENSION;
    } else if (wow64) {
        type = LP_IE_EXTENSION_WOW64;
        watchKind = WK_IE_EXTENSION_WOW64;
        view = 1;
    }
    bool classEntries = false;
    ForEachScannedSubkey(
        *this, root, FamilyKey(kExtensions, view), 0, {type}, userId,
        [&](const std::wstring& name, HKEY extension) {
            for (const wchar_t* valueName : {L"Exec", L"Script", L"ClsidExtension", L"BandCLSID"}) {
                std::wstring text;
                if (!TRVUtilities::RegReadString(extension, valueName, text)) continue;
                StoreLoadPoint(type, userId, name, text, valueName, nullptr);
                if (IsClassValueName(valueName)) classEntries = true;
                break;
            }
        });
    if (ReadsClasses(*this, resolve) && classEntries && database_) {
        LoadPointResultTable rows;
        if (database_->RequestLoadPointEntries(type, rows)) {
            for (std::size_t i = 0; i < rows.GetRowCount(); ++i) {
                const int row = static_cast<int>(i);
                if (!IsClassValueName(rows.GetDisplayName(row))) continue;
                ResolveClsid(rows.GetCommandLine(row), rows.GetKey(row),
                             rows.GetIndirectionKey(row), watchKind, view);
            }
        }
    }
    return 1;
}

int LoadPointEngine::ScanMachineIEExtensions(int resolve, int wow64) {
    return ScanIEExtensions(HKEY_LOCAL_MACHINE, L"", resolve, wow64);
}

int LoadPointEngine::ScanURLSearchHooks(HKEY userHive, const std::wstring& userId, int resolve) {
    ScanKeyValues(userHive, kSearchHooks, 0, LP_USER_URL_SEARCH_HOOK, L"", userId);
    if (ReadsClasses(*this, resolve))
        ResolveRowsOfType(*this, LP_USER_URL_SEARCH_HOOK, ClsidColumn::EntryName,
                          WK_USER_URL_SEARCH_HOOK, 0);
    return 1;
}

int LoadPointEngine::LookupClsid(const std::wstring& clsid, std::wstring& name,
                                 std::wstring& serverPath, int wow64) const {
    // "CLSID\" alone opens the class root, whose own default value is no
    // class's name: an empty class id names no class.
    if (clsid.empty()) return 0;
    const std::wstring classKey = (wow64 ? L"Wow6432Node\\CLSID\\" : L"CLSID\\") + clsid;
    // A class registered without a name (no default value, as a hostile
    // installer may leave it) still loads its server: the server is read
    // whether or not the name is, so that the DLL is never shown as none.
    std::wstring readName;
    if (TRVUtilities::RegReadString(HKEY_CLASSES_ROOT, classKey, L"", readName)) name = readName;
    std::wstring readPath;
    if (!TRVUtilities::RegReadString(HKEY_CLASSES_ROOT, classKey + L"\\InProcServer32", L"",
                                     readPath))
        return 0;
    serverPath = readPath;
    return 1;
}

int LoadPointEngine::AddClsidWatch(const std::wstring& clsid, std::uint32_t watchKind,
                                   int loadPointKey, int wow64) {
    if (clsid.empty()) return 0;
    // The rows a held scan wrote are rolled back, and their keys go to the
    // next rows added: a watch bound to one would follow the wrong row. The
    // watch is bound when the scan writes the row.
    if (holdingScan_) {
        heldWatches_[loadPointKey].push_back(HeldClassWatch{
            clsid, watchKind, wow64, L"\\REGISTRY\\MACHINE\\" + MachineClassKey(clsid, wow64)});
        return 0;
    }
    const std::wstring classKey = MachineClassKey(clsid, wow64);
    // The server, and the class's name: an installer may write the name
    // after the server or after the entry that names the class.
    for (const std::wstring& path : {classKey + L"\\InProcServer32", classKey})
        watchedKeys_.AddWatch(HKEY_LOCAL_MACHINE, path, L"", watchKind,
                              static_cast<std::uint32_t>(loadPointKey));
    return 1;
}

bool LoadPointEngine::ClassRecordsWait(const std::wstring& clsid, int wow64) const {
    if (!source_ || clsid.empty()) return false;
    return source_->WaitingChangesUnderKey(L"\\REGISTRY\\MACHINE\\" +
                                           MachineClassKey(clsid, wow64)) > 0;
}

int LoadPointEngine::UpdateIndirection(int indirectionKey, const std::wstring& name,
                                       const std::wstring& serverPath, std::wstring* oldName,
                                       std::wstring* oldServerPath) {
    if (!database_) return 0;
    IndirectionResultTable row;
    if (!database_->FindIndirectionEntry(indirectionKey, row) || !row.HasRows()) return 0;
    if (IsEqualNoCase(name, row.GetEntryName(0)) == 0 &&
        IsEqualNoCase(serverPath, row.GetCommandLine(0)) == 0)
        return 0;
    database_->UpdateIndirectionEntry(indirectionKey, name, serverPath);
    if (oldName) *oldName = row.GetEntryName(0);
    if (oldServerPath) *oldServerPath = row.GetCommandLine(0);
    return 1;
}

int LoadPointEngine::ResolveClsid(const std::wstring& clsid, int loadPointKey, int indirectionKey,
                                  std::uint32_t watchKind, int wow64) {
    AddClsidWatch(clsid, watchKind, loadPointKey, wow64);
    std::wstring name;
    std::wstring path;
    LookupClsid(clsid, name, path, wow64);
    return StoreIndirection(loadPointKey, indirectionKey, name, path);
}

int LoadPointEngine::ResolveClsidAtRecord(const std::wstring& clsid, int loadPointKey,
                                          int indirectionKey, std::uint32_t watchKind, int wow64,
                                          bool storedIsThisClass) {
    // Watched from now on, so that a record of the class still waiting is
    // handled as its change.
    AddClsidWatch(clsid, watchKind, loadPointKey, wow64);
    std::wstring name;
    std::wstring path;
    const bool complete = LookupClsid(clsid, name, path, wow64) != 0;
    if (clsid.empty()) return StoreIndirection(loadPointKey, indirectionKey, name, path);
    // The class as it stood at the record: a value whose change still waits
    // keeps what is stored until that record brings it.
    IndirectionResultTable stored;
    const bool hasStored = storedIsThisClass && indirectionKey > 0 && database_ &&
                           database_->FindIndirectionEntry(indirectionKey, stored) &&
                           stored.HasRows();
    const std::wstring classKey = std::wstring(L"\\REGISTRY\\MACHINE\\SOFTWARE\\Classes\\") +
                                  (wow64 ? L"Wow6432Node\\CLSID\\" : L"CLSID\\") + clsid;
    auto known = [](bool read, const std::wstring& text) {
        return read ? ValueState::Present(REG_SZ, text, true) : ValueState::Absent();
    };
    const ValueState atName =
        ValueAtRecord(classKey, L"", [&] { return known(!name.empty(), name); });
    const ValueState atPath =
        ValueAtRecord(classKey + L"\\InProcServer32", L"", [&] { return known(complete, path); });
    name = atName.state == ValueState::UNKNOWN ? (hasStored ? stored.GetEntryName(0) : L"")
                                               : atName.text;
    path = atPath.state == ValueState::UNKNOWN ? (hasStored ? stored.GetCommandLine(0) : L"")
                                               : atPath.text;
    return StoreIndirection(loadPointKey, indirectionKey, name, path);
}

int LoadPointEngine::StoreIndirection(int loadPointKey, int indirectionKey,
                                      const std::wstring& name, const std::wstring& path) {
    if (!database_) return 0;
    // A class a full scan writes counts in its summary.
    if (indirectionKey < 1) {
        if (database_->AddIndirectionEntry(loadPointKey, name, path) >= 1 && fullScanActive_)
            scanChanged_ = 1;
        return 0;
    }
    if (UpdateIndirection(indirectionKey, name, path) && fullScanActive_) scanChanged_ = 1;
    return 0;
}

int LoadPointEngine::ReResolveClsid(const VostrelRegistryEvent& event,
                                    LoadPointExtEventData* details, int loadPointKey,
                                    const std::wstring& classBefore) {
    std::wstring clsid;
    int wow64 = 0;
    // Where the entry's name is the class, a change of its data keeps the
    // class; where the data is the class, the entry may now name another.
    bool classFromData = true;
    switch (event.GetWatchKind()) {
        case WK_SHELL_DELAY_LOAD:
        case WK_PROTOCOL_FILTER:
        case WK_PROTOCOL_HANDLER:
        case WK_ICON_OVERLAY:
        case WK_IE_EXTENSION:
        case WK_USER_IE_EXTENSION:
            clsid = event.GetDataText(0);
            break;
        case WK_SHELL_DELAY_LOAD_WOW64:
        case WK_PROTOCOL_FILTER_WOW64:
        case WK_PROTOCOL_HANDLER_WOW64:
        case WK_ICON_OVERLAY_WOW64:
        case WK_IE_EXTENSION_WOW64:
            clsid = event.GetDataText(0);
            wow64 = 1;
            break;
        case WK_SHARED_TASK_SCHEDULER:
        case WK_BHO:
        case WK_IE_TOOLBAR:
        case WK_SHELL_EXECUTE_HOOK:
        case WK_USER_URL_SEARCH_HOOK:
            clsid = event.GetEntryName();
            classFromData = false;
            break;
        case WK_SHARED_TASK_SCHEDULER_WOW64:
        case WK_BHO_WOW64:
        case WK_IE_TOOLBAR_WOW64:
        case WK_SHELL_EXECUTE_HOOK_WOW64:
            clsid = event.GetEntryName();
            wow64 = 1;
            classFromData = false;
            break;
        default:
            return 0;
    }
    int indirectionKey = 0;
    if (database_) {
        LoadPointResultTable row;
        if (database_->FindLoadPointEntry(loadPointKey, row) && row.HasRows())
            indirectionKey = row.GetIndirectionKey(0);
    }
    const bool sameClass = !classFromData || TRVUtilities::CompareNames(classBefore, clsid) == 0;
    ResolveClsidAtRecord(clsid, loadPointKey, indirectionKey, event.GetWatchKind(), wow64,
                         sameClass);
    if (details && database_) {
        IndirectionResultTable indirection;
        if (database_->FindIndirectionEntryByLoadPoint(loadPointKey, indirection) &&
            indirection.HasRows()) {
            details->SetParam1(indirection.GetEntryName(0));
            details->SetParam4(indirection.GetCommandLine(0));
        }
    }
    return 1;
}

void LoadPointEngine::HandleIEExtensionChange(const VostrelRegistryEvent& event,
                                              LoadPointChangeList& changes) {
    if (event.GetOperation() == REG_EVENT_DELETE_KEY) {
        HandleKeyDeletion(event, changes);
        return;
    }
    VostrelDatabase* db = database_.get();
    if (!db) return;
    std::unique_ptr<LoadPointChange> change = NewChange();
    if (!change) return;
    LoadPointExtEventData& details = *change->details;
    const std::wstring userId = event.GetKey().GetUserId();
    const int type = MapWatchKindToLoadPointType(event);
    const std::wstring& value = event.GetValueName();
    const std::wstring data = event.GetDataText(0);
    EntryEvent e;
    LookUpEntry(*db, event, userId, e);
    const LoadPointResultTable& row = e.row;
    const bool found = e.found;
    const std::wstring& entry = e.entry;
    IndirectionResultTable indirection;
    const bool hasIndirection = found && row.GetIndirectionKey(0) > 0 &&
                                db->FindIndirectionEntry(row.GetIndirectionKey(0), indirection) &&
                                indirection.HasRows();
    int k = found ? row.GetKey(0) : 0;
    std::uint32_t status = LP_CHANGE_NONE;
    if (event.GetOperation() == REG_EVENT_DELETE_VALUE) {
        if (found && IsEqualNoCase(value, row.GetDisplayName(0)) == 0 && db->RemoveLoadPoint(k)) {
            status = LP_CHANGE_DELETED;
            details.SetDeletedValues(row.GetCommandLine(0), hasIndirection
                                                                ? indirection.GetEntryName(0)
                                                                : row.GetDisplayName(0));
        }
    } else if (event.GetOperation() == REG_EVENT_SET_VALUE) {
        if (!found) {
            k = db->AddLoadPointEntry(type, userId, entry, data, value);
            if (k >= 1) {
                status = LP_CHANGE_ADDED;
                details.SetCreatedValues(data, value);
            }
        } else if (IsEqualNoCase(value, row.GetDisplayName(0)) != 0) {
            // The entry follows the value set last; both columns or neither.
            db->BeginTransaction();
            db->UpdateLoadPointEntry(k, data);
            db->UpdateLoadPointDisplayName(k, value);
            db->EndTransaction();
            status = LP_CHANGE_CHANGED;
            details.SetChangedValues(data, row.GetCommandLine(0), value);
        } else if (IsEqualNoCase(data, row.GetCommandLine(0)) != 0) {
            db->UpdateLoadPointEntry(k, data);
            status = LP_CHANGE_CHANGED;
            details.SetChangedValues(
                data, hasIndirection ? indirection.GetCommandLine(0) : row.GetCommandLine(0),
                row.GetDisplayName(0));
        }
        if (status != LP_CHANGE_NONE && IsClassValueName(value))
            ReResolveClsid(event, &details, k,
                           found && IsClassValueName(row.GetDisplayName(0)) ? row.GetCommandLine(0)
                                                                            : std::wstring());
    }
    if (status == LP_CHANGE_NONE || k < 1) return;
    details.SetLoadPointValues(type, entry, event.GetScope());
    AppendChange(changes, std::move(change), k, status);
}

std::wstring LoadPointEngine::ClassNameAtRecord(const VostrelRegistryEvent& event,
                                                const std::wstring& storedName) const {
    // The class key is the key of the record's server key: records name it
    // as they named the server, so what they noted of it is found there.
    const KeyPath& key = event.GetKey();
    if (key.GetSegmentCount() < 2) return event.GetEntryName();
    const std::wstring classKey =
        L"\\REGISTRY\\MACHINE\\" + key.SubPath(0, key.GetSegmentCount() - 2).ToString(0);
    const ValueState name = ValueAtRecord(classKey, L"");
    // A change of the name still waiting: the name stays as recorded.
    if (name.state == ValueState::UNKNOWN) return storedName;
    return name.IsText() ? name.text : std::wstring();
}

void LoadPointEngine::HandleIndirectionChange(const VostrelRegistryEvent& event,
                                              LoadPointChangeList& changes) {
    VostrelDatabase* db = database_.get();
    if (!db) return;
    std::unique_ptr<LoadPointChange> change = NewChange();
    if (!change) return;
    const int key = static_cast<int>(event.GetIndirectionLevel());
    LoadPointExtEventData& details = *change->details;
    details.SetParam0(MapWatchKindToLoadPointType(event));
    details.SetParam2(event.GetScope());
    LoadPointResultTable row;
    const bool found = db->FindLoadPointEntry(key, row) && row.HasRows();
    if (!found) return;
    const int indirectionKey = row.GetIndirectionKey(0);
    IndirectionResultTable indirection;
    const bool hasIndirection = indirectionKey > 0 &&
                                db->FindIndirectionEntry(indirectionKey, indirection) &&
                                indirection.HasRows();
    const std::wstring oldName = hasIndirection ? indirection.GetEntryName(0) : L"";
    const std::wstring oldPath = hasIndirection ? indirection.GetCommandLine(0) : L"";
    // A value of the class key itself is the class's name (set, or deleted
    // to none); the server stays as stored. Of the server key, the record
    // brings the server and the class key names the class.
    const bool className = event.GetOperation() != REG_EVENT_DELETE_KEY &&
                           IsEqualNoCase(event.GetKey().GetLastSegment(), L"InprocServer32") != 0;
    const std::wstring name = !className ? ClassNameAtRecord(event, oldName)
                              : event.GetOperation() == REG_EVENT_SET_VALUE ? event.GetDataText(0)
                                                                             : std::wstring();
    const std::wstring path = className ? oldPath : event.GetDataText(0);
    std::uint32_t status = LP_CHANGE_NONE;
    switch (className ? REG_EVENT_SET_VALUE : event.GetOperation()) {
        case REG_EVENT_SET_VALUE:
            if (!hasIndirection) {
                if (db->AddIndirectionEntry(key, name, path) >= 1) {
                    status = LP_CHANGE_ADDED;
                    details.SetChangedValues(path, L"", name);
                }
            } else {
                const bool nameChanged = IsEqualNoCase(name, oldName) != 0;
                const bool pathChanged = IsEqualNoCase(path, oldPath) != 0;
                if (nameChanged || pathChanged) {
                    db->UpdateIndirectionEntry(indirectionKey, name, path);
                    status = LP_CHANGE_CHANGED;
                    if (pathChanged)
                        details.SetChangedValues(path, oldPath, oldName);
                    else
                        details.SetDisplayNameChangedValues(name, oldName);
                }
            }
            break;
        case REG_EVENT_DELETE_VALUE:
            if (hasIndirection) {
                db->UpdateIndirectionEntryCommandLine(indirectionKey, L"");
                status = LP_CHANGE_CHANGED;
                details.SetChangedValues(L"", oldPath, oldName);
            }
            break;
        case REG_EVENT_DELETE_KEY:
            if (IsEqualNoCase(event.GetKey().GetLastSegment(), L"InprocServer32") == 0) {
                if (!hasIndirection) break;
                db->UpdateIndirectionEntryCommandLine(indirectionKey, L"");
                status = LP_CHANGE_CHANGED;
                details.SetChangedValues(L"", oldPath, oldName);
            } else if (indirectionKey > 0) {
                // Reported once: a class already gone has nothing left to lose.
                db->RemoveIndirectionEntry(indirectionKey);
                db->UpdateLoadPointEntryIndirectionKey(key, 0);
                status = LP_CHANGE_DELETED;
                details.SetDeletedValues(oldPath, oldName);
            }
            break;
        default:
            break;
    }
    AppendChange(changes, std::move(change), key, status);
}
