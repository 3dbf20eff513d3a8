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
        if (TRVUtilities::CompareNames(before.GetUserID(r), scope) != 0) continue;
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

void ReportEntryChange(LoadPointChangeList& changes, const EntryEvent& e, int key,
                       std::uint32_t status,
                       const std::function<void(LoadPointExtEventData&)>& fill) {
    AppendChange(changes, key, status, [&](LoadPointExtEventData& details) {
        fill(details);
        details.SetLoadPointValues(e.type, e.entry, e.scope);
    });
}

ValueState ValueOfRecordKey(const LoadPointEngine& engine, const VostrelRegistryEvent& event,
                            const std::wstring& name, const std::wstring& relative) {
    std::wstring path = event.GetKey().ToNativePath();
    if (path.empty()) return {};
    if (relative == L"..") {
        path = path.substr(0, path.rfind(L'\\'));
    } else if (!relative.empty()) {
        path += L"\\" + relative;
    }
    return engine.ValueAtRecord(path, name);
}
