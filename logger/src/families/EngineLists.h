#pragma once
// Load points that one registry value lists several of (security providers,
// LSA packages, remote-desktop startup programs, BootExecute, Userinit,
// AppInit_DLLs), image debuggers and Active Setup components.

#include <windows.h>

#include <cstdint>
#include <functional>
#include <list>
#include <set>
#include <string>

#include "engine/Engine.h"
#include "FamilyKit.h"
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
