// Network providers and print monitors: the control-set scanners and the
// live changes of the provider order, path and name.

#include "EngineProviders.h"

#include "FamilyKit.h"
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

constexpr const wchar_t* kOrderKey = L"Control\\NetworkProvider\\Order";
constexpr const wchar_t* kOrderValue = L"ProviderOrder";

std::wstring ProviderKeyOf(const std::wstring& provider) {
    return L"Services\\" + provider + L"\\NetworkProvider";
}

int OpenControlSet(const std::wstring& controlSet, UniqueRegKey& key) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, TRVUtilities::ControlSetKeyPath(controlSet).c_str(), 0,
                        KEY_READ,
                        &opened) != ERROR_SUCCESS)
        return 0;
    key.reset(opened);
    return 1;
}

}  // namespace

int ScanPrintMonitors(LoadPointEngine& engine) {
    for (const std::wstring& controlSet : engine.GetControlSets()) {
        const std::wstring path =
            TRVUtilities::ControlSetKeyPath(controlSet, L"Control\\Print\\Monitors");
        ForEachScannedSubkey(engine, HKEY_LOCAL_MACHINE, path, 0, {LP_PRINT_MONITOR}, controlSet,
                             [&](const std::wstring& name, HKEY monitor) {
                                 std::wstring driver;
                                 if (TRVUtilities::RegReadString(monitor, L"Driver", driver))
                                     engine.StoreLoadPoint(LP_PRINT_MONITOR, controlSet, name,
                                                           driver, nullptr);
                             });
    }
    return 1;
}

int ScanNetworkProviders(LoadPointEngine& engine) {
    for (const std::wstring& controlSet : engine.GetControlSets()) {
        UniqueRegKey key;
        UniqueRegKey orderKey;
        int opened =
            OpenForScan(HKEY_LOCAL_MACHINE, TRVUtilities::ControlSetKeyPath(controlSet), 0, key);
        if (opened > 0) opened = OpenForScan(key.get(), kOrderKey, 0, orderKey);
        if (opened < 0) engine.KeepPendingRows(LP_NETWORK_PROVIDER, controlSet);
        std::wstring order;
        if (opened > 0 && TRVUtilities::RegReadString(orderKey.get(), kOrderValue, order))
            StoreNetworkProviderOrder(engine, key.get(), controlSet, order, nullptr, nullptr);
    }
    return 1;
}

int StoreNetworkProviderOrder(LoadPointEngine& engine, HKEY controlSetKey,
                              const std::wstring& controlSet, const std::wstring& orderText,
                              std::list<int>* addedKeys, std::set<int>* seenKeys) {
    std::list<std::wstring> items;
    TRVUtilities::SplitText(orderText, L",", items);
    int result = 0;
    for (const std::wstring& raw : items) {
        const std::wstring provider = TRVUtilities::TrimW(raw);
        if (provider.empty()) continue;
        // A provider without its description is listed all the same; for a
        // full scan, one whose description exists but does not open keeps
        // its row as stored.
        UniqueRegKey providerKey;
        const int opened = OpenForScan(controlSetKey, ProviderKeyOf(provider), 0, providerKey);
        if (opened < 0 && engine.IsFullScanActive()) {
            engine.KeepPendingEntry(LP_NETWORK_PROVIDER, controlSet, provider);
            continue;
        }
        std::wstring path;
        std::wstring name;
        if (opened > 0) {
            TRVUtilities::RegReadString(providerKey.get(), L"ProviderPath", path);
            TRVUtilities::RegReadString(providerKey.get(), L"Name", name);
        }
        int key = 0;
        const std::uint32_t status =
            engine.StoreLoadPoint(LP_NETWORK_PROVIDER, controlSet, provider, path, name, &key);
        if (NoteStoredItem(status, key, addedKeys, seenKeys)) result = 1;
    }
    return result;
}

void HandleNetworkProviderChange(LoadPointEngine& engine, const VostrelRegistryEvent& event,
                                 LoadPointChangeList& changes) {
    VostrelDatabase* db = DatabaseForValueEvent(engine, event, changes);
    if (!db) return;
    // A provider is added with its path and name as the keys hold them now;
    // an older record of a value the key shows in a later state must not
    // undo that (nor an older order list drop and add providers back).
    if (RecordIsBehindLiveKey(event)) return;
    const int type = LP_NETWORK_PROVIDER;
    const std::wstring controlSet = event.GetScope();
    const std::wstring text = event.GetDataText(0);

    if (event.GetWatchKind() == WK_NETWORK_PROVIDER_ORDER) {
        LoadPointResultTable before;
        const bool listed = db->RequestLoadPointEntries(type, before) != 0;
        if (event.GetOperation() == REG_EVENT_DELETE_VALUE) {
            // The order of one control set is gone: its providers only.
            if (listed) RemoveRowsOfScope(engine, before, nullptr, controlSet, type, 1, changes);
            return;
        }
        if (event.GetOperation() != REG_EVENT_SET_VALUE) return;
        UniqueRegKey key;
        if (!OpenControlSet(controlSet, key)) return;
        std::list<int> added;
        std::set<int> seen;
        if (StoreNetworkProviderOrder(engine, key.get(), controlSet, text, &added, &seen))
            ReportAddedRows(engine, added, type, 1, changes);
        if (listed) RemoveRowsOfScope(engine, before, &seen, controlSet, type, 1, changes);
        return;
    }

    const bool pathKind = event.GetWatchKind() == WK_NETWORK_PROVIDER_PATH;
    EntryEvent e;
    LookUpEntry(*db, event, controlSet, e);
    const std::wstring oldCommand = e.found ? e.row.GetCommandLine(0) : std::wstring();
    const std::wstring oldName = e.found ? e.row.GetDisplayName(0) : std::wstring();
    if (event.GetOperation() == REG_EVENT_DELETE_VALUE) {
        if (!e.found) return;
        if (pathKind) {
            if (oldCommand.empty()) return;
            db->UpdateLoadPointEntry(e.key, std::wstring());
            ReportEntryChange(changes, e, e.key, LP_CHANGE_CHANGED, [&](LoadPointExtEventData& d) {
                d.SetChangedValues(std::wstring(), oldCommand, oldName);
            });
        } else if (!oldName.empty() && db->UpdateLoadPointDisplayName(e.key, std::wstring())) {
            ReportEntryChange(changes, e, e.key, LP_CHANGE_CHANGED, [&](LoadPointExtEventData& d) {
                d.SetDisplayNameChangedValues(std::wstring(), oldName);
            });
        }
        return;
    }
    if (event.GetOperation() != REG_EVENT_SET_VALUE) return;
    if (e.found) {
        if (pathKind) {
            if (IsEqualNoCase(text, oldCommand) != 0 && db->UpdateLoadPointEntry(e.key, text))
                ReportEntryChange(changes, e, e.key, LP_CHANGE_CHANGED,
                                  [&](LoadPointExtEventData& d) {
                                      d.SetChangedValues(text, oldCommand, oldName);
                                  });
        } else if (IsEqualNoCase(text, oldName) != 0 &&
                   db->UpdateLoadPointDisplayName(e.key, text)) {
            ReportEntryChange(changes, e, e.key, LP_CHANGE_CHANGED, [&](LoadPointExtEventData& d) {
                d.SetDisplayNameChangedValues(text, oldName);
            });
        }
        return;
    }
    // A provider enters the list through its path only when the order
    // names it.
    if (!pathKind) return;
    std::wstring order;
    if (!TRVUtilities::RegReadString(
            HKEY_LOCAL_MACHINE, TRVUtilities::ControlSetKeyPath(controlSet, kOrderKey), kOrderValue,
            order))
        return;
    std::list<std::wstring> items;
    TRVUtilities::SplitText(order, L",", items);
    for (const std::wstring& item : items) {
        if (IsEqualNoCase(item, e.entry) != 0) continue;
        std::wstring name;
        TRVUtilities::RegReadString(HKEY_LOCAL_MACHINE,
                                    TRVUtilities::ControlSetKeyPath(controlSet, ProviderKeyOf(item)),
                                    L"Name",
                                    name);
        const int key = db->AddLoadPointEntry(type, controlSet, item, text, name);
        if (key > 0)
            ReportEntryChange(changes, e, key, LP_CHANGE_ADDED,
                              [&](LoadPointExtEventData& d) { d.SetCreatedValues(text, name); });
        return;
    }
}

void RegisterProviderFamilies(EngineFamilies& families) {
    auto providers = [](LoadPointEngine& e, const VostrelRegistryEvent& ev,
                        LoadPointChangeList& c) { HandleNetworkProviderChange(e, ev, c); };
    for (std::uint32_t kind :
         {WK_NETWORK_PROVIDER_PATH, WK_NETWORK_PROVIDER_NAME, WK_NETWORK_PROVIDER_ORDER})
        families.handlers[kind] = providers;
    families.scanSteps[35] = [](LoadPointEngine& e, int) { ScanPrintMonitors(e); };
    families.scanSteps[39] = [](LoadPointEngine& e, int) { ScanNetworkProviders(e); };
}
