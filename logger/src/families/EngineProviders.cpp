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

// The native paths of a control set's order key and of a provider's
// description, as records name them.
std::wstring OrderKeyAtRecord(const std::wstring& controlSet) {
    return L"\\REGISTRY\\MACHINE\\SYSTEM\\" + controlSet + L"\\" + kOrderKey;
}

std::wstring ProviderKeyAtRecord(const std::wstring& controlSet, const std::wstring& provider) {
    return L"\\REGISTRY\\MACHINE\\SYSTEM\\" + controlSet + L"\\" + ProviderKeyOf(provider);
}

// The scan's providers: as the open control set holds them. A provider
// without its description is listed all the same; one whose description
// exists but does not open keeps its row as stored.
ProviderDescription ProvidersOfKey(LoadPointEngine& engine, HKEY controlSetKey,
                                   const std::wstring& controlSet) {
    return [&engine, controlSetKey, controlSet](const std::wstring& provider, std::wstring& path,
                                                std::wstring& name) {
        UniqueRegKey providerKey;
        const int opened = OpenForScan(controlSetKey, ProviderKeyOf(provider), 0, providerKey);
        if (opened < 0 && engine.IsFullScanActive()) {
            engine.KeepPendingEntry(LP_NETWORK_PROVIDER, controlSet, provider);
            return 0;
        }
        if (opened > 0) {
            TRVUtilities::RegReadString(providerKey.get(), L"ProviderPath", path);
            TRVUtilities::RegReadString(providerKey.get(), L"Name", name);
        }
        return 1;
    };
}

// A live order's providers: as they stood at its record. While a change of
// a provider's path waits, its stored row stays as it is (or it waits to be
// listed by that record); a name whose change waits is the stored one until
// that record brings it.
ProviderDescription ProvidersAtRecord(LoadPointEngine& engine, VostrelDatabase& db,
                                      const std::wstring& controlSet) {
    return [&engine, &db, controlSet](const std::wstring& provider, std::wstring& path,
                                      std::wstring& name) {
        const std::wstring key = ProviderKeyAtRecord(controlSet, provider);
        const ValueState atPath = engine.ValueAtRecord(key, L"ProviderPath");
        if (atPath.state == ValueState::UNKNOWN) return 0;
        path = atPath.IsText() ? atPath.text : std::wstring();
        const ValueState atName = engine.ValueAtRecord(key, L"Name");
        if (atName.state != ValueState::UNKNOWN) {
            name = atName.IsText() ? atName.text : std::wstring();
            return 1;
        }
        LoadPointResultTable row;
        name =
            db.FindLoadPointEntry(LP_NETWORK_PROVIDER, controlSet, provider, row) && row.HasRows()
                ? row.GetDisplayName(0)
                : std::wstring();
        return 1;
    };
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
            StoreNetworkProviderOrder(engine, controlSet, order,
                                      ProvidersOfKey(engine, key.get(), controlSet), nullptr,
                                      nullptr);
    }
    return 1;
}

int StoreNetworkProviderOrder(LoadPointEngine& engine, const std::wstring& controlSet,
                              const std::wstring& orderText, const ProviderDescription& describe,
                              std::list<int>* addedKeys, std::set<int>* seenKeys) {
    std::list<std::wstring> items;
    TRVUtilities::SplitText(orderText, L",", items);
    int result = 0;
    for (const std::wstring& raw : items) {
        const std::wstring provider = TRVUtilities::TrimW(raw);
        if (provider.empty()) continue;
        std::wstring path;
        std::wstring name;
        int key = 0;
        if (!describe(provider, path, name)) {
            LoadPointResultTable row;
            VostrelDatabase* db = engine.GetDatabase();
            if (seenKeys && db &&
                db->FindLoadPointEntry(LP_NETWORK_PROVIDER, controlSet, provider, row) &&
                row.HasRows())
                seenKeys->insert(row.GetKey(0));
            continue;
        }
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
    // Each record by its own data; the values it does not carry are taken
    // as they stood at this record.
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
        std::list<int> added;
        std::set<int> seen;
        if (StoreNetworkProviderOrder(engine, controlSet, text,
                                      ProvidersAtRecord(engine, *db, controlSet), &added, &seen))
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
    // names it at this record (while a change of the order waits, that
    // record lists it).
    if (!pathKind) return;
    const ValueState order = engine.ValueAtRecord(OrderKeyAtRecord(controlSet), kOrderValue);
    if (!order.IsText()) return;
    std::list<std::wstring> items;
    TRVUtilities::SplitText(order.text, L",", items);
    for (const std::wstring& item : items) {
        if (TRVUtilities::CompareNames(item, e.entry) != 0) continue;
        const ValueState named =
            engine.ValueAtRecord(ProviderKeyAtRecord(controlSet, item), L"Name");
        const std::wstring name = named.IsText() ? named.text : std::wstring();
        // The order names the provider's row (as the scan names it), and so
        // its event.
        e.entry = item;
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
