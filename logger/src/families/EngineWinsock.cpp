// Winsock name-space and protocol catalogs: scanners, the packed catalog
// item decoder and the live changes of catalog entries.

#include "EngineWinsock.h"

#include <cstdlib>
#include <cstring>
#include <memory>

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

std::wstring CatalogPath(const std::wstring& controlSet, const wchar_t* catalog, int catalog64) {
    return TRVUtilities::ControlSetKeyPath(controlSet,
                                           std::wstring(L"Services\\WinSock2\\Parameters\\") +
                                               catalog + L"\\Catalog_Entries" +
                                               (catalog64 ? L"64" : L""));
}

struct FreeDeleter {
    void operator()(BYTE* p) const { std::free(p); }
};

// Lists the entry subkeys of a catalog (rows of type) and hands each open
// entry key on.
template <typename Fn>
void ForEachCatalogEntry(LoadPointEngine& engine, const wchar_t* catalog, int catalog64, int type,
                         Fn fn) {
    for (const std::wstring& controlSet : engine.GetControlSets()) {
        ForEachScannedSubkey(
            engine, HKEY_LOCAL_MACHINE, CatalogPath(controlSet, catalog, catalog64), 0, {type},
            controlSet, [&](const std::wstring& name, HKEY entry) { fn(controlSet, name, entry); });
    }
}

}  // namespace

int ParsePackedCatalogItem(const std::uint8_t* data, std::uint32_t size, std::wstring& path,
                           std::wstring& protocolName) {
    if (!data || size < kPackedCatalogItemMinBytes) return 0;
    std::string ansi;
    for (std::uint32_t i = 0; i < size && data[i] != 0; ++i)
        ansi.push_back(static_cast<char>(data[i]));
    std::wstring name;
    for (std::uint32_t i = 0; i < kPackedCatalogProtocolUnits; ++i) {
        wchar_t unit;
        std::memcpy(&unit, data + kPackedCatalogProtocolOffset + i * 2, sizeof(unit));
        if (unit == L'\0') break;
        name.push_back(unit);
    }
    path = TRVUtilities::AnsiToWide(ansi);
    protocolName = name;
    return 1;
}

int ScanNameSpaceProviders(LoadPointEngine& engine, int catalog64) {
    const int type = catalog64 ? LP_NAMESPACE_PROVIDER : LP_NAMESPACE_PROVIDER_WOW64;
    ForEachCatalogEntry(engine, L"NameSpace_Catalog5", catalog64, type,
                        [&](const std::wstring& controlSet, const std::wstring& name, HKEY entry) {
                            std::wstring library;
                            if (!TRVUtilities::RegReadString(entry, L"LibraryPath", library))
                                return;
                            std::wstring display;
                            TRVUtilities::RegReadString(entry, L"DisplayString", display);
                            engine.StoreLoadPoint(type, controlSet, name, library, display,
                                                  nullptr);
                        });
    return 1;
}

int ScanLayeredProviders(LoadPointEngine& engine, int catalog64) {
    const int type = catalog64 ? LP_LAYERED_PROVIDER : LP_LAYERED_PROVIDER_WOW64;
    ForEachCatalogEntry(
        engine, L"Protocol_Catalog9", catalog64, type,
        [&](const std::wstring& controlSet, const std::wstring& name, HKEY entry) {
            BYTE* raw = nullptr;
            DWORD size = 0;
            if (!TRVUtilities::RegReadBinary(entry, L"PackedCatalogItem", raw, size)) return;
            std::unique_ptr<BYTE, FreeDeleter> buffer(raw);
            std::wstring path;
            std::wstring protocol;
            if (ParsePackedCatalogItem(buffer.get(), size, path, protocol))
                engine.StoreLoadPoint(type, controlSet, name, path, protocol, nullptr);
        });
    return 1;
}

void HandleNameSpaceProviderChange(LoadPointEngine& engine, const VostrelRegistryEvent& event,
                                   LoadPointChangeList& changes) {
    VostrelDatabase* db = DatabaseForValueEvent(engine, event, changes);
    if (!db) return;
    EntryEvent e;
    LookUpEntry(*db, event, event.GetScope(), e);
    const std::uint32_t kind = event.GetWatchKind();
    const bool libraryKind =
        kind == WK_NAMESPACE_LIBRARY_PATH || kind == WK_NAMESPACE_LIBRARY_PATH_WOW64;
    const std::wstring text = event.GetDataText(0);
    const std::wstring oldCommand = e.found ? e.row.GetCommandLine(0) : std::wstring();
    const std::wstring oldName = e.found ? e.row.GetDisplayName(0) : std::wstring();
    if (event.GetOperation() == REG_EVENT_DELETE_VALUE) {
        if (!e.found) return;
        if (libraryKind) {
            db->RemoveLoadPoint(e.key);
            ReportEntryChange(changes, e, e.key, LP_CHANGE_DELETED, [&](LoadPointExtEventData& d) {
                d.SetDeletedValues(oldCommand, oldName);
            });
        } else {
            db->UpdateLoadPointDisplayName(e.key, std::wstring());
            ReportEntryChange(changes, e, e.key, LP_CHANGE_CHANGED, [&](LoadPointExtEventData& d) {
                d.SetDisplayNameChangedValues(std::wstring(), oldName);
            });
        }
        return;
    }
    if (event.GetOperation() != REG_EVENT_SET_VALUE) return;
    if (!libraryKind) {
        // An entry enters the list through its library path only.
        if (e.found && IsEqualNoCase(text, oldName) != 0 &&
            db->UpdateLoadPointDisplayName(e.key, text))
            ReportEntryChange(changes, e, e.key, LP_CHANGE_CHANGED, [&](LoadPointExtEventData& d) {
                d.SetDisplayNameChangedValues(text, oldName);
            });
        return;
    }
    if (!e.found) {
        // The display string as it stood at this record; while a change of
        // it still waits, that record brings it.
        const ValueState shown = ValueOfRecordKey(engine, event, L"DisplayString");
        const std::wstring display = shown.IsText() ? shown.text : std::wstring();
        int added = 0;
        if (engine.StoreLoadPoint(e.type, e.scope, e.entry, text, display, &added) ==
            LP_CHANGE_ADDED)
            ReportEntryChange(changes, e, added, LP_CHANGE_ADDED,
                              [&](LoadPointExtEventData& d) { d.SetCreatedValues(text, display); });
    } else if (IsEqualNoCase(text, oldCommand) != 0 && db->UpdateLoadPointEntry(e.key, text)) {
        ReportEntryChange(changes, e, e.key, LP_CHANGE_CHANGED, [&](LoadPointExtEventData& d) {
            d.SetChangedValues(text, oldCommand, oldName);
        });
    }
}

void HandleLayeredProviderChange(LoadPointEngine& engine, const VostrelRegistryEvent& event,
                                 LoadPointChangeList& changes) {
    VostrelDatabase* db = DatabaseForValueEvent(engine, event, changes);
    if (!db) return;
    EntryEvent e;
    LookUpEntry(*db, event, event.GetScope(), e);
    const std::wstring oldCommand = e.found ? e.row.GetCommandLine(0) : std::wstring();
    const std::wstring oldName = e.found ? e.row.GetDisplayName(0) : std::wstring();
    if (event.GetOperation() == REG_EVENT_DELETE_VALUE) {
        if (!e.found) return;
        db->RemoveLoadPoint(e.key);
        ReportEntryChange(changes, e, e.key, LP_CHANGE_DELETED, [&](LoadPointExtEventData& d) {
            d.SetDeletedValues(oldCommand, std::wstring());
        });
        return;
    }
    if (event.GetOperation() != REG_EVENT_SET_VALUE) return;
    // The raw bytes are there for a REG_BINARY value only.
    std::wstring path;
    std::wstring protocol;
    if (event.GetValueType() != REG_BINARY ||
        !ParsePackedCatalogItem(event.GetRawData(), event.GetRawDataSize(), path, protocol))
        return;
    if (!e.found) {
        int added = 0;
        if (engine.StoreLoadPoint(e.type, e.scope, e.entry, path, protocol, &added) ==
            LP_CHANGE_ADDED)
            ReportEntryChange(changes, e, added, LP_CHANGE_ADDED, [&](LoadPointExtEventData& d) {
                d.SetCreatedValues(path, std::wstring());
            });
    } else if (IsEqualNoCase(path, oldCommand) != 0) {
        if (!db->UpdateLoadPointEntry(e.key, path)) return;
        db->UpdateLoadPointDisplayName(e.key, protocol);
        ReportEntryChange(changes, e, e.key, LP_CHANGE_CHANGED, [&](LoadPointExtEventData& d) {
            d.SetChangedValues(path, oldCommand, protocol);
        });
    } else if (IsEqualNoCase(protocol, oldName) != 0) {
        db->UpdateLoadPointDisplayName(e.key, protocol);
        ReportEntryChange(changes, e, e.key, LP_CHANGE_CHANGED, [&](LoadPointExtEventData& d) {
            d.SetDisplayNameChangedValues(protocol, oldName);
        });
    }
}

void RegisterWinsockFamilies(EngineFamilies& families) {
    auto nameSpace = [](LoadPointEngine& e, const VostrelRegistryEvent& ev,
                        LoadPointChangeList& c) { HandleNameSpaceProviderChange(e, ev, c); };
    for (std::uint32_t kind : {WK_NAMESPACE_LIBRARY_PATH_WOW64, WK_NAMESPACE_LIBRARY_PATH,
                               WK_NAMESPACE_DISPLAY_STRING_WOW64, WK_NAMESPACE_DISPLAY_STRING})
        families.handlers[kind] = nameSpace;
    auto layered = [](LoadPointEngine& e, const VostrelRegistryEvent& ev, LoadPointChangeList& c) {
        HandleLayeredProviderChange(e, ev, c);
    };
    families.handlers[WK_LAYERED_PROVIDER_WOW64] = families.handlers[WK_LAYERED_PROVIDER] = layered;
    auto& steps = families.scanSteps;
    steps[19] = [](LoadPointEngine& e, int) { ScanLayeredProviders(e, 1); };
    steps[20] = [](LoadPointEngine& e, int) { ScanNameSpaceProviders(e, 1); };
    steps[37] = [](LoadPointEngine& e, int) { ScanNameSpaceProviders(e, 0); };
    steps[38] = [](LoadPointEngine& e, int) { ScanLayeredProviders(e, 0); };
}
