#pragma once
// Load points that one registry value lists several of (security providers,
// LSA packages, remote-desktop startup programs, BootExecute, Userinit,
// AppInit_DLLs), image debuggers and Active Setup components; and the
// bookkeeping of list-like families (added, seen and vanished rows) that the
// network-provider order shares.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <string>

#include "engine/Engine.h"
#include "VostrelDatabase/VostrelDatabase.h"

// The separator characters of a list value of the type: "," for every list,
// and also " " for AppInit_DLLs.
std::wstring ListSeparatorsOf(int type);
// The items of a text value: split at every separator, untrimmed, empty
// pieces included.
std::list<std::wstring> SplitListText(const std::wstring& text, int type);
// The strings of a REG_MULTI_SZ image of size bytes: each ends at a NUL, a
// NUL right after another ends the list, a tail without NUL is ignored.
std::list<std::wstring> MultiStringItems(const BYTE* data, DWORD size);
// The items of a value's data by registry type: 1 for a text or
// multi-string, 0 (no items) for any other type.
int ListItemsOfValue(DWORD valueType, const BYTE* data, DWORD size, int type,
                     std::list<std::wstring>& items);

// Notes what StoreLoadPoint did to a row of a list: 1 when added or changed.
int NoteStoredItem(std::uint32_t status, int key, std::list<int>* addedKeys,
                   std::set<int>* seenKeys);
// Appends one change with its details; fill sets the values of the details.
void AppendChange(LoadPointChangeList& changes, int key, std::uint32_t status,
                  const std::function<void(LoadPointExtEventData&)>& fill);
// One "added" change per key, with the stored row's command line and
// display name (withDisplayName 0: an empty display name).
void ReportAddedRows(LoadPointEngine& engine, const std::list<int>& added, int type,
                     int withDisplayName, LoadPointChangeList& changes);
// Removes the rows of before whose KEY is not in seen (all of them with a
// null seen) and whose USER_ID is scope; one "deleted" change each.
void RemoveRowsOfScope(LoadPointEngine& engine, const LoadPointResultTable& before,
                       const std::set<int>* seen, const std::wstring& scope, int type,
                       int withDisplayName, LoadPointChangeList& changes);

// The start of every handler of these families: a deleted key goes to the
// engine's key deletion; null then, and without a database.
VostrelDatabase* DatabaseForValueEvent(LoadPointEngine& engine, const VostrelRegistryEvent& event,
                                       LoadPointChangeList& changes);
// A value event of one entry: its type, scope and entry name, and the
// stored row of (type, rowUser, entry) when there is one.
struct EntryEvent {
    int type = 0;
    std::wstring scope;
    std::wstring entry;
    LoadPointResultTable row;
    bool found = false;
    int key = 0;
};
void LookUpEntry(VostrelDatabase& db, const VostrelRegistryEvent& event,
                 const std::wstring& rowUser, EntryEvent& out);
// Appends a change of the entry: fill, then the entry's type, name and scope.
void ReportEntryChange(LoadPointChangeList& changes, const EntryEvent& e, int key,
                       std::uint32_t status,
                       const std::function<void(LoadPointExtEventData&)>& fill);

int ScanListValue(LoadPointEngine& engine, HKEY root, const std::wstring& subkeyPath,
                  const std::wstring& valueName, int type, const std::wstring& userId);
int StoreListEntries(LoadPointEngine& engine, const std::list<std::wstring>& items, int type,
                     const std::wstring& userId, std::list<int>* addedKeys,
                     std::set<int>* seenKeys);
int ScanControlSetLists(LoadPointEngine& engine);
void HandleListValueChange(LoadPointEngine& engine, const VostrelRegistryEvent& event,
                           LoadPointChangeList& changes);
int ScanImageDebuggers(LoadPointEngine& engine, int wow64);
int ScanActiveSetup(LoadPointEngine& engine, int wow64);
void HandleActiveSetupChange(LoadPointEngine& engine, const VostrelRegistryEvent& event,
                             LoadPointChangeList& changes);

// Handlers by watch kind and the full-scan steps of these families.
void RegisterListFamilies(EngineFamilies& families);
