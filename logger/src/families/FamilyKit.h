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
#include "engine/RecordEntry.h"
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
// Appends a change of the entry: fill, then the entry's type, name and scope.
void ReportEntryChange(LoadPointChangeList& changes, const EntryEvent& e, int key,
                       std::uint32_t status,
                       const std::function<void(LoadPointExtEventData&)>& fill);

// The value `name` of the record's key, or of `relative` below it ("..":
// the key one segment up), as it stood at the record being handled (see
// LoadPointEngine::ValueAtRecord).
ValueState ValueOfRecordKey(const LoadPointEngine& engine, const VostrelRegistryEvent& event,
                            const std::wstring& name, const std::wstring& relative = {});
