#pragma once
// The family kit: what the handlers and scanners of the load-point families
// share (the bookkeeping of added, seen and vanished rows, the stored row of
// a value event's entry, the change records they hand back). Families build
// on the kit and on the engine; the engine knows none of them.

#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <string>

#include "engine/Engine.h"
#include "VostrelDatabase/VostrelDatabase.h"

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

// What a read of the live key found of a record's value: its type and, for
// REG_SZ and REG_EXPAND_SZ up to the first NUL and REG_DWORD as a signed
// decimal, its text in the record's own form.
struct LiveValue {
    enum State { UNKNOWN, ABSENT, PRESENT };
    State state = UNKNOWN;
    DWORD type = 0;
    std::wstring text;
    bool hasText = false;
};
// The record's value as the registry holds it now (its key as the event
// names it, a control set read where it is kept); UNKNOWN when the key or
// value exists but cannot be read.
LiveValue ReadLiveValue(const VostrelRegistryEvent& event);
// The same for a value of root\keyPath as the caller found the path.
LiveValue ReadLiveValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName);
// 1 when the live key already holds a later state of the record's value: a
// set value now missing or with another text, or a deleted value that is
// back. Records of one value come in order, so a later record
// follows that brings the row to what the key shows; a handler that read the
// live key for the row must not undo that with this older record. 0 when
// the key shows the record's state or it cannot tell (other value types, an
// unreadable key, a key deletion).
int RecordIsBehindKey(const VostrelRegistryEvent& event, const LiveValue& live);
// RecordIsBehindKey of the record against its value as the registry holds it
// now: the check every handler that reads the live key for a row makes
// before handling a record.
int RecordIsBehindLiveKey(const VostrelRegistryEvent& event);
