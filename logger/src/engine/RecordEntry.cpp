#include "RecordEntry.h"

#include "LoadPointTypesLogger.h"

void LookUpEntry(const VostrelRegistryEvent& event,
                 const std::function<bool(const std::wstring& entry, LoadPointResultTable& row)>&
                     find,
                 EntryEvent& out) {
    out.type = MapWatchKindToLoadPointType(event);
    out.scope = event.GetScope();
    const std::wstring named = event.GetEntryName();
    out.found = find(named, out.row) && out.row.HasRows();
    out.key = out.found ? out.row.GetKey(0) : 0;
    out.entry = out.found ? out.row.GetEntryName(0) : event.GetEntryNameAsHeld();
}

void LookUpEntry(VostrelDatabase& db, const VostrelRegistryEvent& event,
                 const std::wstring& rowUser, EntryEvent& out) {
    LookUpEntry(
        event,
        [&](const std::wstring& entry, LoadPointResultTable& row) {
            return db.FindLoadPointEntry(MapWatchKindToLoadPointType(event), rowUser, entry, row) !=
                   0;
        },
        out);
}
