#pragma once
// The Winsock catalogs behind one small interface. The library's form makes
// the service-provider calls of ws2_32 (the 32-bit catalog's through the
// "32" functions, looked up at run time: a program that imports one of them
// does not load where they are missing); tests put in a form that keeps its
// catalogs in keys of their own, laid out as Windows keeps them in the
// registry, since the platform's catalog functions do nothing.
//
// Every call returns 0 when done, else a Winsock error code.

#include <winsock2.h>
#include <windows.h>
#include <ws2spi.h>

#include <string>
#include <vector>

namespace Pellam::detail {

// What installing a name-space provider takes.
struct NameSpaceProvider {
    std::wstring displayString;
    std::wstring libraryPath;
    DWORD nameSpace = 0;
    DWORD version = 0;
    GUID id = {};
};

// What installing a layered (protocol) provider takes: its entry's library
// path and protocol description, decoded from "PackedCatalogItem".
struct LayeredProvider {
    std::wstring libraryPath;
    WSAPROTOCOL_INFOW info = {};
};

class WinsockCatalog {
public:
    virtual ~WinsockCatalog() = default;
    // catalog32 picks the 32-bit catalog ("Catalog_Entries"), else the native
    // one ("Catalog_Entries64").
    virtual int Startup();
    virtual void Cleanup();
    virtual int UnInstallNameSpace(bool catalog32, const GUID& id);
    virtual int InstallNameSpace(bool catalog32, const NameSpaceProvider& provider);
    // The providers' ids in catalog order.
    virtual int EnumNameSpaceProviders(bool catalog32, std::vector<GUID>& ids);
    virtual int WriteNameSpaceOrder(bool catalog32, const std::vector<GUID>& ids);
    // Removes the protocol entries of the provider id.
    virtual int DeinstallProvider(bool catalog32, const GUID& id);
    // Installs the entry at position (1 = first), the later entries moving up.
    virtual int InstallProvider(bool catalog32, const LayeredProvider& provider, DWORD position);
};

WinsockCatalog& Winsock();
// Puts another form in place (null: the ws2_32 form again); returns the one
// in use before. For tests only.
WinsockCatalog* SetWinsockCatalog(WinsockCatalog* catalog);

// "PackedCatalogItem" of a protocol-catalog entry: the provider library's
// path (MAX_PATH ANSI characters) followed by its WSAPROTOCOL_INFOW. 1 with
// the provider decoded; 0 for an image too short to hold both.
int DecodePackedCatalogItem(const std::vector<BYTE>& image, LayeredProvider& provider);
std::vector<BYTE> EncodePackedCatalogItem(const LayeredProvider& provider);

}  // namespace Pellam::detail
