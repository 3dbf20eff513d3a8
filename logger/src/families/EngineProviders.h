#pragma once
// Network providers (named in each control set's provider order, described
// under the provider's service key) and print monitors (one subkey with its
// "Driver" DLL per monitor), in every control set.

#include <windows.h>

#include <functional>
#include <list>
#include <set>
#include <string>

#include "engine/Engine.h"

int ScanPrintMonitors(LoadPointEngine& engine);
int ScanNetworkProviders(LoadPointEngine& engine);
// A provider's path and name as the order stores them: 1 when told, 0 to
// leave the provider's stored row as it is.
using ProviderDescription =
    std::function<int(const std::wstring& provider, std::wstring& path, std::wstring& name)>;
// 1 when a provider was added or changed.
int StoreNetworkProviderOrder(LoadPointEngine& engine, const std::wstring& controlSet,
                              const std::wstring& orderText, const ProviderDescription& describe,
                              std::list<int>* addedKeys, std::set<int>* seenKeys);
void HandleNetworkProviderChange(LoadPointEngine& engine, const VostrelRegistryEvent& event,
                                 LoadPointChangeList& changes);

void RegisterProviderFamilies(EngineFamilies& families);
