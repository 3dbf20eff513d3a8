// Network providers and print monitors: the control-set scanners and the
// live changes of the provider order, path and name.

#include "EngineProviders.h"

#include "EngineLists.h"
#include "LoadPointTypesLogger.h"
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
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, (L"SYSTEM\\" + controlSet).c_str(), 0, KEY_READ,
                        &opened) != ERROR_SUCCESS)
        return 0;
    key.reset(opened);
    return 1;
}

}  // namespace

int ScanPrintMonitors(LoadPointEngine& engine) {
    for (const std::wstring& controlSet : engine.GetControlSets()) {
        const std::wstring path = L"SYSTEM\\" + controlSet + L"\\Control\\Print\\Monitors";
        HKEY opened = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &opened) !=
            ERROR_SUCCESS)
            continue;
        UniqueRegKey monitors(opened);
        TRVUtilities::StringList names;
        TRVUtilities::RegEnumSubKeys(monitors.get(), names);
        for (const std::wstring& name : names) {
            std::wstring driver;
            if (TRVUtilities::RegReadString(monitors.get(), name, L"Driver", driver))
                engine.StoreLoadPoint(LP_PRINT_MONITOR, controlSet, name, driver, nullptr);
        }
    }
    return 1;
}

int ScanNetworkProviders(LoadPointEngine& engine) {
    for (const std::wstring& controlSet : engine.GetControlSets()) {
        UniqueRegKey key;
        if (!OpenControlSet(controlSet, key)) continue;
        std::wstring order;
        if (TRVUtilities::RegReadString(key.get(), kOrderKey, kOrderValue, order))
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
        // A provider without its description is listed all the same.
        std::wstring path;
        std::wstring name;
        TRVUtilities::RegReadString(controlSetKey, ProviderKeyOf(provider), L"ProviderPath", path);
        TRVUtilities::RegReadString(controlSetKey, ProviderKeyOf(provider), L"Name", name);
        int key = 0;
        const std::uint32_t status =
            engine.StoreLoadPoint(LP_NETWORK_PROVIDER, controlSet, provider, path, name, &key);
        if (NoteStoredItem(status, key, addedKeys, seenKeys)) result = 1;
    }
    return result;
}

void HandleNetworkProviderChange(LoadPointEngine& engine, const VostrelRegistryEvent& event,
                                 LoadPointChangeList& changes) {
    if (event.GetOperation() == REG_EVENT_DELETE_KEY) {
        engine.HandleKeyDeletion(event, changes);
        return;
    }
    VostrelDatabase* db = engine.GetDatabase();
    if (!db) return;
    const int type = LP_NETWORK_PROVIDER;
    const std::uint32_t kind = event.GetWatchKind();
    const std::wstring controlSet = event.GetScope();
    const std::wstring entry = event.GetEntryName();
    const std::wstring text = event.GetDataText(0);

    if (kind == WK_NETWORK_PROVIDER_ORDER) {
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

    const bool pathKind = kind == WK_NETWORK_PROVIDER_PATH;
    LoadPointResultTable row;
    const bool found = db->FindLoadPointEntry(type, controlSet, entry, row) && row.HasRows();
    auto report = [&](int key, std::uint32_t status,
                      const std::function<void(LoadPointExtEventData&)>& fill) {
        AppendChange(changes, key, status, [&](LoadPointExtEventData& details) {
            fill(details);
            details.SetLoadPointValues(type, entry, found ? row.GetUserID(0) : controlSet);
        });
    };
    if (event.GetOperation() == REG_EVENT_DELETE_VALUE) {
        if (!found) return;
        const int key = row.GetKey(0);
        if (pathKind) {
            if (row.GetCommandLine(0).empty()) return;
            db->UpdateLoadPointEntry(key, std::wstring());
            report(key, LP_CHANGE_CHANGED, [&](LoadPointExtEventData& d) {
                d.SetChangedValues(std::wstring(), row.GetCommandLine(0), row.GetDisplayName(0));
            });
        } else if (!row.GetDisplayName(0).empty() &&
                   db->UpdateLoadPointDisplayName(key, std::wstring())) {
            report(key, LP_CHANGE_CHANGED, [&](LoadPointExtEventData& d) {
                d.SetDisplayNameChangedValues(std::wstring(), row.GetDisplayName(0));
            });
        }
        return;
    }
    if (event.GetOperation() != REG_EVENT_SET_VALUE) return;
    if (found) {
        const int key = row.GetKey(0);
        if (pathKind) {
            if (IsEqualNoCase(text, row.GetCommandLine(0)) != 0 &&
                db->UpdateLoadPointEntry(key, text))
                report(key, LP_CHANGE_CHANGED, [&](LoadPointExtEventData& d) {
                    d.SetChangedValues(text, row.GetCommandLine(0), row.GetDisplayName(0));
                });
        } else if (IsEqualNoCase(text, row.GetDisplayName(0)) != 0 &&
                   db->UpdateLoadPointDisplayName(key, text)) {
            report(key, LP_CHANGE_CHANGED, [&](LoadPointExtEventData& d) {
                d.SetDisplayNameChangedValues(text, row.GetDisplayName(0));
            });
        }
        return;
    }
    // A provider enters the list through its path only when the order
    // names it.
    if (!pathKind) return;
    std::wstring order;
    if (!TRVUtilities::RegReadString(
            HKEY_LOCAL_MACHINE, L"SYSTEM\\" + controlSet + L"\\" + kOrderKey, kOrderValue, order))
        return;
    std::list<std::wstring> items;
    TRVUtilities::SplitText(order, L",", items);
    for (const std::wstring& item : items) {
        if (IsEqualNoCase(item, entry) != 0) continue;
        std::wstring name;
        TRVUtilities::RegReadString(HKEY_LOCAL_MACHINE,
                                    L"SYSTEM\\" + controlSet + L"\\" + ProviderKeyOf(item), L"Name",
                                    name);
        const int key = db->AddLoadPointEntry(type, controlSet, item, text, name);
        if (key > 0)
            report(key, LP_CHANGE_ADDED,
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
