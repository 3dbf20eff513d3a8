#pragma once
// The stored row a value record is about, and the name its entry takes in
// the rows and events the record writes: every handler of a load-point
// family names its entries through here.

#include <functional>
#include <string>

#include "ChangeEvents.h"
#include "VostrelDatabase/VostrelDatabase.h"

// A value record of one entry: its type, scope and entry name, and the
// stored row of its entry when there is one.
struct EntryEvent {
    int type = 0;
    std::wstring scope;
    std::wstring entry;
    LoadPointResultTable row;
    bool found = false;
    int key = 0;
};

// Finds the entry's stored row with `find` (given the entry as the record
// names it). The entry is then named as the stored row names it (a record
// may name a stored entry in another case), else as the registry holds it
// where the entry is a key (GetEntryNameAsHeld: a row the record adds keeps
// the key's own spelling, or the record's once the key no longer opens).
void LookUpEntry(const VostrelRegistryEvent& event,
                 const std::function<bool(const std::wstring& entry, LoadPointResultTable& row)>&
                     find,
                 EntryEvent& out);
// The same, the row of (type, rowUser, entry).
void LookUpEntry(VostrelDatabase& db, const VostrelRegistryEvent& event,
                 const std::wstring& rowUser, EntryEvent& out);
