// List values, image debuggers and Active Setup components: their scanners
// and live-change handlers.

#include "EngineLists.h"

#include <cstring>
#include <new>
#include <vector>

#include "engine/LoadPointTypesLogger.h"
#include "engine/ScanAccess.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

using TRVUtilities::IsEqualNoCase;
using TRVUtilities::UniqueRegKey;

namespace {

constexpr const wchar_t* kWinlogon = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr const wchar_t* kWinlogonWow =
    L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr const wchar_t* kWindows = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
constexpr const wchar_t* kWindowsWow =
    L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
constexpr const wchar_t* kDebuggers =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";
constexpr const wchar_t* kDebuggersWow =
    L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";
constexpr const wchar_t* kActiveSetup = L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components";
constexpr const wchar_t* kActiveSetupWow =
    L"SOFTWARE\\Wow6432Node\\Microsoft\\Active Setup\\Installed Components";

struct ControlSetListValue {
    const wchar_t* path;
    const wchar_t* value;
    int type;
};
// In the order the scan reads them.
const ControlSetListValue kControlSetLists[] = {
    {L"Control\\SecurityProviders", L"SecurityProviders", LP_SECURITY_PROVIDERS},
    {L"Control\\Lsa", L"Authentication Packages", LP_AUTHENTICATION_PACKAGES},
    {L"Control\\Lsa", L"Notification Packages", LP_NOTIFICATION_PACKAGES},
    {L"Control\\Lsa", L"Verozaru Packages", LP_SECURITY_PACKAGES},
    {L"Control\\Terminal Server\\Wds\\rdpwd", L"StartupPrograms", LP_RDP_STARTUP_PROGRAMS},
    {L"Control\\Session Manager", L"BootExecute", LP_BOOT_EXECUTE},
};

}  // namespace

std::wstring ListSeparatorsOf(int type) {
    if (type == LP_APPINIT_DLLS || type == LP_APPINIT_DLLS_WOW64) return L", ";
    return L",";
}

std::list<std::wstring> SplitListText(const std::wstring& text, int type) {
    std::list<std::wstring> items;
    TRVUtilities::SplitText(text, ListSeparatorsOf(type), items);
    return items;
}

std::list<std::wstring> MultiStringItems(const BYTE* data, DWORD size) {
    std::list<std::wstring> items;
    if (!data) return items;
    const DWORD units = size / 2;
    std::wstring current;
    bool afterNul = false;
    for (DWORD i = 0; i < units; ++i) {
        wchar_t unit;
        std::memcpy(&unit, data + i * 2, sizeof(unit));
        if (unit == L'\0') {
            if (afterNul) break;
            items.push_back(current);
            current.clear();
            afterNul = true;
        } else {
            current.push_back(unit);
            afterNul = false;
        }
    }
    return items;
}

int ListItemsOfValue(DWORD valueType, const BYTE* data, DWORD size, int type,
                     std::list<std::wstring>& items) {
    if (valueType == REG_SZ || valueType == REG_EXPAND_SZ) {
        std::wstring text;
        const DWORD units = data ? size / 2 : 0;
        for (DWORD i = 0; i < units; ++i) {
            wchar_t unit;
            std::memcpy(&unit, data + i * 2, sizeof(unit));
            if (unit == L'\0') break;
            text.push_back(unit);
        }
        items = SplitListText(text, type);
        return 1;
    }
    if (valueType == REG_MULTI_SZ) {
        items = MultiStringItems(data, size);
        return 1;
    }
    items.clear();
    return 0;
}

int StoreListEntries(LoadPointEngine& engine, const std::list<std::wstring>& items, int type,
                     const std::wstring& userId, std::list<int>* addedKeys,
                     std::set<int>* seenKeys) {
    int result = 0;
    for (const std::wstring& raw : items) {
        const std::wstring item = TRVUtilities::TrimW(raw);
        if (item.empty()) continue;
        int key = 0;
        const std::uint32_t status = engine.StoreLoadPoint(type, userId, item, item, &key);
        if (NoteStoredItem(status, key, addedKeys, seenKeys)) result = 1;
    }
    return result;
}

int ScanListValue(LoadPointEngine& engine, HKEY root, const std::wstring& subkeyPath,
                  const std::wstring& valueName, int type, const std::wstring& userId) {
    UniqueRegKey key;
    const int opened = OpenForScan(root, subkeyPath, 0, key);
    if (opened <= 0) {
        if (opened < 0) engine.KeepPendingRows(type, userId);
        return 0;
    }
    DWORD valueType = 0;
    std::vector<BYTE> data;
    if (!ReadValueBytes(key.get(), valueName, valueType, data)) return 0;
    std::list<std::wstring> items;
    const int result =
        ListItemsOfValue(valueType, data.data(), static_cast<DWORD>(data.size()), type, items);
    StoreListEntries(engine, items, type, userId, nullptr, nullptr);
    return result;
}

int ScanControlSetLists(LoadPointEngine& engine) {
    for (const std::wstring& controlSet : engine.GetControlSets()) {
        UniqueRegKey key;
        const int opened = OpenForScan(HKEY_LOCAL_MACHINE, TRVUtilities::ControlSetKeyPath(controlSet), 0, key);
        if (opened <= 0) {
            if (opened < 0) {
                for (const ControlSetListValue& list : kControlSetLists)
                    engine.KeepPendingRows(list.type, controlSet);
            }
            continue;
        }
        for (const ControlSetListValue& list : kControlSetLists)
            ScanListValue(engine, key.get(), list.path, list.value, list.type, controlSet);
    }
    return 1;
}

void HandleListValueChange(LoadPointEngine& engine, const VostrelRegistryEvent& event,
                           LoadPointChangeList& changes) {
    VostrelDatabase* db = DatabaseForValueEvent(engine, event, changes);
    if (!db) return;
    const int type = MapWatchKindToLoadPointType(event);
    const std::wstring scope = event.GetScope();
    LoadPointResultTable before;
    const bool listed = db->RequestLoadPointEntries(type, before) != 0;
    if (event.GetOperation() == REG_EVENT_DELETE_VALUE) {
        // The value of one control set is gone: its rows only.
        if (listed) RemoveRowsOfScope(engine, before, nullptr, scope, type, 0, changes);
        return;
    }
    if (event.GetOperation() != REG_EVENT_SET_VALUE) return;
    std::list<std::wstring> items;
    const DWORD valueType = event.GetValueType();
    if (valueType == REG_SZ || valueType == REG_EXPAND_SZ) {
        items = SplitListText(event.GetDataText(0), type);
    } else if (valueType == REG_MULTI_SZ) {
        for (std::uint32_t i = 0; i < event.GetDataCount(); ++i)
            items.push_back(event.GetDataText(i));
    }
    std::list<int> added;
    std::set<int> seen;
    if (StoreListEntries(engine, items, type, scope, &added, &seen))
        ReportAddedRows(engine, added, type, 0, changes);
    if (listed) RemoveRowsOfScope(engine, before, &seen, scope, type, 0, changes);
}

int ScanImageDebuggers(LoadPointEngine& engine, int wow64) {
    const std::wstring path = wow64 ? kDebuggersWow : kDebuggers;
    const int type = wow64 ? LP_IMAGE_DEBUGGER_WOW64 : LP_IMAGE_DEBUGGER;
    // Where the 32-bit key is a link to the native one (as on Windows), its
    // debuggers are the native key's: one row each, of the native type, as
    // the live changes record them. Rows of the 32-bit type stored there
    // before go with this scan.
    if (wow64 && IsLinkedKey(HKEY_LOCAL_MACHINE, path)) return 1;
    ForEachScannedSubkey(engine, HKEY_LOCAL_MACHINE, path, 0, {type}, L"",
                         [&](const std::wstring& name, HKEY image) {
                             std::wstring debugger;
                             if (TRVUtilities::RegReadString(image, L"Debugger", debugger))
                                 engine.StoreLoadPoint(type, L"", name, debugger, nullptr);
                         });
    return 1;
}

int ScanActiveSetup(LoadPointEngine& engine, int wow64) {
    const std::wstring path = wow64 ? kActiveSetupWow : kActiveSetup;
    const int type = wow64 ? LP_ACTIVE_SETUP_WOW64 : LP_ACTIVE_SETUP;
    ForEachScannedSubkey(
        engine, HKEY_LOCAL_MACHINE, path, 0, {type}, L"",
        [&](const std::wstring& name, HKEY component) {
            std::wstring stubPath;
            if (!TRVUtilities::RegReadString(component, L"StubPath", stubPath) || stubPath.empty())
                return;
            std::wstring displayName;
            TRVUtilities::RegReadString(component, L"", displayName);
            engine.StoreLoadPoint(type, L"", name, stubPath, displayName, nullptr);
        });
    return 1;
}

void HandleActiveSetupChange(LoadPointEngine& engine, const VostrelRegistryEvent& event,
                             LoadPointChangeList& changes) {
    VostrelDatabase* db = DatabaseForValueEvent(engine, event, changes);
    if (!db) return;
    EntryEvent e;
    LookUpEntry(*db, event, L"", e);
    const std::uint32_t kind = event.GetWatchKind();
    const bool stubPath =
        kind == WK_ACTIVE_SETUP_STUB_PATH || kind == WK_ACTIVE_SETUP_STUB_PATH_WOW64;
    const std::wstring text = event.GetDataText(0);
    const std::wstring oldCommand = e.found ? e.row.GetCommandLine(0) : std::wstring();
    const std::wstring oldName = e.found ? e.row.GetDisplayName(0) : std::wstring();
    auto deleted = [&] {
        db->RemoveLoadPoint(e.key);
        ReportEntryChange(changes, e, e.key, LP_CHANGE_DELETED, [&](LoadPointExtEventData& d) {
            d.SetDeletedValues(oldCommand, oldName);
        });
    };
    auto renamed = [&](const std::wstring& name) {
        if (db->UpdateLoadPointDisplayName(e.key, name))
            ReportEntryChange(changes, e, e.key, LP_CHANGE_CHANGED, [&](LoadPointExtEventData& d) {
                d.SetDisplayNameChangedValues(name, oldName);
            });
    };
    if (event.GetOperation() == REG_EVENT_DELETE_VALUE) {
        if (!e.found) return;
        if (stubPath) {
            deleted();
        } else {
            renamed(std::wstring());
        }
        return;
    }
    if (event.GetOperation() != REG_EVENT_SET_VALUE) return;
    if (!stubPath) {
        if (e.found && IsEqualNoCase(text, oldName) != 0) renamed(text);
        return;
    }
    if (!e.found) {
        // An empty command starts nothing: no load point.
        if (text.empty()) return;
        // The component's name as it stood at this record; while a change
        // of it still waits, that record brings it.
        const ValueState name = ValueOfRecordKey(engine, event, L"");
        const std::wstring displayName = name.IsText() ? name.text : std::wstring();
        int added = 0;
        if (engine.StoreLoadPoint(e.type, L"", e.entry, text, displayName, &added) ==
                LP_CHANGE_ADDED &&
            added > 0)
            ReportEntryChange(changes, e, added, LP_CHANGE_ADDED, [&](LoadPointExtEventData& d) {
                d.SetCreatedValues(text, displayName);
            });
        return;
    }
    if (text.empty()) {
        deleted();
    } else if (IsEqualNoCase(text, oldCommand) != 0 && db->UpdateLoadPointEntry(e.key, text)) {
        ReportEntryChange(changes, e, e.key, LP_CHANGE_CHANGED, [&](LoadPointExtEventData& d) {
            d.SetChangedValues(text, oldCommand, oldName);
        });
    }
}

void RegisterListFamilies(EngineFamilies& families) {
    auto lists = [](LoadPointEngine& e, const VostrelRegistryEvent& ev, LoadPointChangeList& c) {
        HandleListValueChange(e, ev, c);
    };
    for (std::uint32_t kind :
         {WK_USERINIT, WK_USERINIT_WOW64, WK_APPINIT_DLLS, WK_APPINIT_DLLS_WOW64,
          WK_SECURITY_PROVIDERS, WK_AUTHENTICATION_PACKAGES, WK_NOTIFICATION_PACKAGES,
          WK_SECURITY_PACKAGES, WK_RDP_STARTUP_PROGRAMS, WK_BOOT_EXECUTE}) {
        families.handlers[kind] = lists;
        families.listKinds.insert(kind);
    }
    auto activeSetup = [](LoadPointEngine& e, const VostrelRegistryEvent& ev,
                          LoadPointChangeList& c) { HandleActiveSetupChange(e, ev, c); };
    for (std::uint32_t kind : {WK_ACTIVE_SETUP_STUB_PATH, WK_ACTIVE_SETUP_STUB_PATH_WOW64,
                               WK_ACTIVE_SETUP_NAME, WK_ACTIVE_SETUP_NAME_WOW64})
        families.handlers[kind] = activeSetup;

    auto listValue = [](const wchar_t* path, const wchar_t* value, int type) {
        return [path, value, type](LoadPointEngine& e, int) {
            ScanListValue(e, HKEY_LOCAL_MACHINE, path, value, type, L"");
        };
    };
    auto& steps = families.scanSteps;
    steps[4] = listValue(kWinlogon, L"Userinit", LP_USERINIT);
    steps[5] = listValue(kWindows, L"AppInit_DLLs", LP_APPINIT_DLLS);
    steps[9] = [](LoadPointEngine& e, int) { ScanControlSetLists(e); };
    steps[11] = listValue(kWinlogonWow, L"Userinit", LP_USERINIT_WOW64);
    steps[12] = listValue(kWindowsWow, L"AppInit_DLLs", LP_APPINIT_DLLS_WOW64);
    steps[17] = [](LoadPointEngine& e, int) { ScanImageDebuggers(e, 1); };
    steps[18] = [](LoadPointEngine& e, int) { ScanActiveSetup(e, 1); };
    steps[34] = [](LoadPointEngine& e, int) { ScanImageDebuggers(e, 0); };
    steps[36] = [](LoadPointEngine& e, int) { ScanActiveSetup(e, 0); };
}
