#pragma once
// Network providers (named in each control set's provider order, described
// under the provider's service key) and print monitors (one subkey with its
// "Driver" DLL per monitor), in every control set.

#include <windows.h>

#include <list>
#include <set>
#include <string>

#include "engine/Engine.h"

int ScanPrintMonitors(LoadPointEngine& engine);
int ScanNetworkProviders(LoadPointEngine& engine);
// controlSetKey is the open HKLM\SYSTEM\<control set>. 1 when a provider was
// added or changed.
int StoreNetworkProviderOrder(LoadPointEngine& engine, HKEY controlSetKey,
                              const std::wstring& controlSet, const std::wstring& orderText,
                              std::list<int>* addedKeys, std::set<int>* seenKeys);
void HandleNetworkProviderChange(LoadPointEngine& engine, const VostrelRegistryEvent& event,
                                 LoadPointChangeList& changes);

void RegisterProviderFamilies(EngineFamilies& families);
