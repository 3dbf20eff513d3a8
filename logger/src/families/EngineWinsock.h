#pragma once
// The Winsock catalogs of every control set: name-space providers (a
// "LibraryPath" per entry) and protocol providers, layered ones included,
// whose DLL and protocol name sit in the binary "PackedCatalogItem".
// "Catalog_Entries" is the 32-bit view, "Catalog_Entries64" the native one.

#include <cstdint>
#include <string>

#include "engine/Engine.h"

// The bytes of a packed catalog item this system reads: the ANSI DLL path
// in the first 260 bytes, then a WSAPROTOCOL_INFOW whose szProtocol (UTF-16,
// at most 256 units) begins at byte 376.
constexpr std::uint32_t kPackedCatalogPathBytes = 260;
constexpr std::uint32_t kPackedCatalogProtocolOffset = 376;
constexpr std::uint32_t kPackedCatalogProtocolUnits = 256;
constexpr std::uint32_t kPackedCatalogItemMinBytes = 260 + 628;

// 1 with the provider path and protocol name, 0 for null data or an item
// below the minimum size (outputs untouched).
int ParsePackedCatalogItem(const std::uint8_t* data, std::uint32_t size, std::wstring& path,
                           std::wstring& protocolName);

int ScanNameSpaceProviders(LoadPointEngine& engine, int catalog64);
int ScanLayeredProviders(LoadPointEngine& engine, int catalog64);
void HandleNameSpaceProviderChange(LoadPointEngine& engine, const VostrelRegistryEvent& event,
                                   LoadPointChangeList& changes);
void HandleLayeredProviderChange(LoadPointEngine& engine, const VostrelRegistryEvent& event,
                                 LoadPointChangeList& changes);

void RegisterWinsockFamilies(EngineFamilies& families);
