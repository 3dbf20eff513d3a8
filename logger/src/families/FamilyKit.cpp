// The family kit: the bookkeeping and change records the families share.

#include "FamilyKit.h"

#include <cstdint>
#include <new>

#include "engine/LoadPointTypesLogger.h"
#include "engine/ScanAccess.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"

using TRVUtilities::IsEqualNoCase;

int NoteStoredItem(std::uint32_t status, int key, std::list<int>* addedKeys,
                   std::set<int>* seenKeys) {
    if (status == LP_CHANGE_ADDED && addedKeys) addedKeys->push_back(key);
    if (seenKeys) seenKeys->insert(key);
    return status == LP_CHANGE_ADDED || status == LP_CHANGE_CHANGED ? 1 : 0;
}

void AppendChange(LoadPointChangeList& changes, int key, std::uint32_t status,
                  const std::function<void(LoadPointExtEventData&)>& fill) {
    std::unique_ptr<LoadPointChange> change(new (std::nothrow) LoadPointChange());
    if (!change) return;
    change->loadPointKey = key;
    change->status = status;
    if (change->details) fill(*change->details);
    changes.push_back(std::move(change));
}

void ReportAddedRows(LoadPointEngine& engine, const std::list<int>& added, int type,
                     int withDisplayName, LoadPointChangeList& changes) {
    VostrelDatabase* db = engine.GetDatabase();
    if (!db) return;
    for (int key : added) {
        LoadPointResultTable row;
        const bool found = db->FindLoadPointEntry(key, row) && row.HasRows();
        AppendChange(changes, key, LP_CHANGE_ADDED, [&](LoadPointExtEventData& details) {
            if (!found) return;
            details.SetCreatedValues(row.GetCommandLine(0),
                                     withDisplayName ? row.GetDisplayName(0) : std::wstring());
            details.SetLoadPointValues(type, row.GetEntryName(0), row.GetUserID(0));
        });
    }
}

void RemoveRowsOfScope(LoadPointEngine& engine, const LoadPointResultTable& before,
                       const std::set<int>* seen, const std::wstring& scope, int type,
                       int withDisplayName, LoadPointChangeList& changes) {
    VostrelDatabase* db = engine.GetDatabase();
    if (!db) return;
    for (unsigned i = 0; i < before.GetRowCount(); ++i) {
        const int r = static_cast<int>(i);
        const int key = before.GetKey(r);
        if (seen && seen->count(key)) continue;
        if (IsEqualNoCase(before.GetUserID(r), scope) != 0) continue;
        if (!db->RemoveLoadPoint(key)) continue;
        AppendChange(changes, key, LP_CHANGE_DELETED, [&](LoadPointExtEventData& details) {
            details.SetDeletedValues(before.GetCommandLine(r),
                                     withDisplayName ? before.GetDisplayName(r) : std::wstring());
            details.SetLoadPointValues(type, before.GetEntryName(r), before.GetUserID(r));
        });
    }
}

VostrelDatabase* DatabaseForValueEvent(LoadPointEngine& engine, const VostrelRegistryEvent& event,
                                       LoadPointChangeList& changes) {
    if (event.GetOperation() == REG_EVENT_DELETE_KEY) {
        engine.HandleKeyDeletion(event, changes);
        return nullptr;
    }
    return engine.GetDatabase();
}

void LookUpEntry(VostrelDatabase& db, const VostrelRegistryEvent& event,
                 const std::wstring& rowUser, EntryEvent& out) {
    out.type = MapWatchKindToLoadPointType(event);
    out.scope = event.GetScope();
    out.entry = event.GetEntryName();
    out.found = db.FindLoadPointEntry(out.type, rowUser, out.entry, out.row) && out.row.HasRows();
    out.key = out.found ? out.row.GetKey(0) : 0;
}

void ReportEntryChange(LoadPointChangeList& changes, const EntryEvent& e, int key,
                       std::uint32_t status,
                       const std::function<void(LoadPointExtEventData&)>& fill) {
    AppendChange(changes, key, status, [&](LoadPointExtEventData& details) {
        fill(details);
        details.SetLoadPointValues(e.type, e.entry, e.scope);
    });
}

LiveValue ReadLiveValue(const VostrelRegistryEvent& event) {
    const KeyPath& path = event.GetKey();
    HKEY root = nullptr;
    std::wstring subkey;
    switch (path.GetRoot()) {
        case KEY_ROOT_MACHINE:
            root = HKEY_LOCAL_MACHINE;
            subkey = TRVUtilities::ControlSetReadPath(path.ToString(0));
            break;
        case KEY_ROOT_USER:
            root = HKEY_USERS;
            subkey = path.GetUserId() + L"\\" + path.ToString(0);
            break;
        case KEY_ROOT_USER_CLASSES:
            root = HKEY_USERS;
            subkey = path.GetUserId() + L"_Classes\\" + path.ToString(0);
            break;
        default:
            return {};
    }
    return ReadLiveValue(root, subkey, event.GetValueName());
}

LiveValue ReadLiveValue(HKEY root, const std::wstring& keyPath, const std::wstring& name) {
    LiveValue live;
    HKEY opened = nullptr;
    const LONG open = ::RegOpenKeyExW(root, keyPath.c_str(), 0,
                                      TRVUtilities::WithRegistryView(KEY_QUERY_VALUE), &opened);
    if (IsAbsenceError(static_cast<DWORD>(open))) live.state = LiveValue::ABSENT;
    if (open != ERROR_SUCCESS) return live;
    TRVUtilities::UniqueRegKey key(opened);
    DWORD type = 0;
    DWORD size = 0;
    const LONG query = ::RegQueryValueExW(key.get(), name.c_str(), nullptr, &type, nullptr, &size);
    if (IsAbsenceError(static_cast<DWORD>(query))) live.state = LiveValue::ABSENT;
    if (query != ERROR_SUCCESS) return live;
    live.state = LiveValue::PRESENT;
    live.type = type;
    if (type == REG_SZ || type == REG_EXPAND_SZ) {
        std::wstring text;
        if (!TRVUtilities::RegReadString(key.get(), name, text)) {
            live.state = LiveValue::UNKNOWN;
            return live;
        }
        live.text = text.substr(0, text.find(L'\0'));
        live.hasText = true;
    } else if (type == REG_DWORD) {
        DWORD value = 0;
        if (!TRVUtilities::RegReadDWORD(key.get(), name, value)) {
            live.state = LiveValue::UNKNOWN;
            return live;
        }
        live.text = std::to_wstring(static_cast<std::int32_t>(value));
        live.hasText = true;
    }
    return live;
}

int RecordIsBehindKey(const VostrelRegistryEvent& event, const LiveValue& live) {
    if (live.state == LiveValue::UNKNOWN) return 0;
    switch (event.GetOperation()) {
        case REG_EVENT_DELETE_VALUE:
            return live.state == LiveValue::PRESENT ? 1 : 0;
        case REG_EVENT_SET_VALUE: {
            if (live.state == LiveValue::ABSENT) return 1;
            // The rows follow the text, never the type alone.
            if (!live.hasText) return 0;
            const std::wstring& text = event.GetDataText(0);
            return text.substr(0, text.find(L'\0')) != live.text ? 1 : 0;
        }
        default:
            return 0;
    }
}

int RecordIsBehindLiveKey(const VostrelRegistryEvent& event) {
    // A key deletion is never judged: no need to read anything for it.
    const std::uint32_t operation = event.GetOperation();
    if (operation != REG_EVENT_SET_VALUE && operation != REG_EVENT_DELETE_VALUE) return 0;
    return RecordIsBehindKey(event, ReadLiveValue(event));
}
