// The ws2_32 form of the Winsock catalog interface.

#include "WinsockCatalog.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

namespace Pellam::detail {

namespace {

WinsockCatalog* g_catalog = nullptr;

WinsockCatalog& SystemCatalog() {
    static WinsockCatalog instance;
    return instance;
}

// A ws2_32 function by name, or null where this Windows lacks it.
template <typename Fn>
Fn Function(const char* name) {
    HMODULE ws2 = GetModuleHandleW(L"ws2_32.dll");
    if (!ws2) ws2 = LoadLibraryW(L"ws2_32.dll");
    return ws2 ? reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(ws2, name))) : nullptr;
}

constexpr size_t kPathBytes = MAX_PATH;

using UnInstallNameSpaceFn = INT(WSAAPI*)(LPGUID);
using InstallNameSpaceFn = INT(WSAAPI*)(LPWSTR, LPWSTR, DWORD, DWORD, LPGUID);
using EnumNameSpaceFn = INT(WSAAPI*)(LPDWORD, LPWSANAMESPACE_INFOW);
using WriteNameSpaceOrderFn = INT(WSAAPI*)(LPGUID, DWORD);
using DeinstallProviderFn = INT(WSAAPI*)(LPGUID, LPINT);
using InstallProviderFn = INT(WSAAPI*)(LPGUID, const WCHAR*, const WSAPROTOCOL_INFOW*, DWORD,
                                       LPINT);
using EnumProtocolsFn = INT(WSAAPI*)(LPINT, LPWSAPROTOCOL_INFOW, LPDWORD, LPINT);
using WriteProviderOrderFn = INT(WSAAPI*)(LPDWORD, DWORD);

// The result of a call that reports failure as SOCKET_ERROR and the reason
// through WSAGetLastError.
int Outcome(INT result) {
    if (result != SOCKET_ERROR) return 0;
    const int error = WSAGetLastError();
    return error ? error : WSASYSCALLFAILURE;
}

// Moves the protocol entries of the provider to the position (1 = first) of
// the catalog order, the others keeping theirs. 0 when done or nothing moved.
int MoveProviderTo(bool catalog32, const GUID& id, DWORD position) {
    const auto enumerate =
        Function<EnumProtocolsFn>(catalog32 ? "WSCEnumProtocols32" : "WSCEnumProtocols");
    const auto write = Function<WriteProviderOrderFn>(catalog32 ? "WSCWriteProviderOrder32"
                                                                : "WSCWriteProviderOrder");
    if (!enumerate || !write) return WSAEOPNOTSUPP;
    DWORD length = 0;
    INT error = 0;
    if (enumerate(nullptr, nullptr, &length, &error) != SOCKET_ERROR) return 0;
    if (error != WSAENOBUFS) return error;
    std::vector<BYTE> buffer(length);
    auto* entries = reinterpret_cast<LPWSAPROTOCOL_INFOW>(buffer.data());
    const INT count = enumerate(nullptr, entries, &length, &error);
    if (count == SOCKET_ERROR) return error ? error : WSASYSCALLFAILURE;
    std::vector<DWORD> order, moved;
    for (INT i = 0; i < count; ++i) {
        (IsEqualGUID(entries[i].ProviderId, id) ? moved : order)
            .push_back(entries[i].dwCatalogEntryId);
    }
    if (moved.empty()) return 0;
    const size_t at = position == 0 ? order.size() : std::min<size_t>(position - 1, order.size());
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(at), moved.begin(), moved.end());
    return write(order.data(), static_cast<DWORD>(order.size()));
}

}  // namespace

int WinsockCatalog::Startup() {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data);
}

void WinsockCatalog::Cleanup() {
    WSACleanup();
}

int WinsockCatalog::UnInstallNameSpace(bool catalog32, const GUID& id) {
    const auto fn = Function<UnInstallNameSpaceFn>(catalog32 ? "WSCUnInstallNameSpace32"
                                                             : "WSCUnInstallNameSpace");
    if (!fn) return WSAEOPNOTSUPP;
    GUID copy = id;
    return Outcome(fn(&copy));
}

int WinsockCatalog::InstallNameSpace(bool catalog32, const NameSpaceProvider& provider) {
    const auto fn =
        Function<InstallNameSpaceFn>(catalog32 ? "WSCInstallNameSpace32" : "WSCInstallNameSpace");
    if (!fn) return WSAEOPNOTSUPP;
    std::wstring display = provider.displayString;
    std::wstring path = provider.libraryPath;
    GUID id = provider.id;
    return Outcome(fn(display.data(), path.data(), provider.nameSpace, provider.version, &id));
}

int WinsockCatalog::EnumNameSpaceProviders(bool catalog32, std::vector<GUID>& ids) {
    const auto fn = Function<EnumNameSpaceFn>(catalog32 ? "WSCEnumNameSpaceProviders32"
                                                        : "WSAEnumNameSpaceProvidersW");
    if (!fn) return WSAEOPNOTSUPP;
    DWORD length = 0;
    if (fn(&length, nullptr) != SOCKET_ERROR) {
        ids.clear();  // no provider installed
        return 0;
    }
    if (WSAGetLastError() != WSAEFAULT) return Outcome(SOCKET_ERROR);
    // The list may grow between the calls: a few tries.
    for (int attempt = 0; attempt < 4; ++attempt) {
        std::vector<BYTE> buffer(length);
        auto* records = reinterpret_cast<LPWSANAMESPACE_INFOW>(buffer.data());
        const INT count = fn(&length, records);
        if (count != SOCKET_ERROR) {
            std::vector<GUID> found;
            for (INT i = 0; i < count; ++i) found.push_back(records[i].NSProviderId);
            ids = std::move(found);
            return 0;
        }
        if (WSAGetLastError() != WSAEFAULT) break;
    }
    return Outcome(SOCKET_ERROR);
}

int WinsockCatalog::WriteNameSpaceOrder(bool catalog32, const std::vector<GUID>& ids) {
    const auto fn = Function<WriteNameSpaceOrderFn>(catalog32 ? "WSCWriteNameSpaceOrder32"
                                                              : "WSCWriteNameSpaceOrder");
    if (!fn) return WSAEOPNOTSUPP;
    std::vector<GUID> order = ids;
    const INT result = fn(order.data(), static_cast<DWORD>(order.size()));
    return result == 0 ? 0 : result;
}

int WinsockCatalog::DeinstallProvider(bool catalog32, const GUID& id) {
    const auto fn = Function<DeinstallProviderFn>(catalog32 ? "WSCDeinstallProvider32"
                                                            : "WSCDeinstallProvider");
    if (!fn) return WSAEOPNOTSUPP;
    GUID copy = id;
    INT error = 0;
    return fn(&copy, &error) == SOCKET_ERROR ? (error ? error : WSASYSCALLFAILURE) : 0;
}

int WinsockCatalog::InstallProvider(bool catalog32, const LayeredProvider& provider,
                                    DWORD position) {
    // A 64-bit program reaches the 32-bit catalog only through the call that
    // installs into both catalogs.
    const auto fn =
        Function<InstallProviderFn>(catalog32 ? "WSCInstallProvider64_32" : "WSCInstallProvider");
    if (!fn) return WSAEOPNOTSUPP;
    GUID id = provider.info.ProviderId;
    INT error = 0;
    if (fn(&id, provider.libraryPath.c_str(), &provider.info, 1, &error) == SOCKET_ERROR) {
        return error ? error : WSASYSCALLFAILURE;
    }
    // Winsock appends the entry; it goes back to its old place where the
    // order can be written (a failure leaves it installed at the end).
    MoveProviderTo(catalog32, id, position);
    return 0;
}

WinsockCatalog& Winsock() {
    return g_catalog ? *g_catalog : SystemCatalog();
}

WinsockCatalog* SetWinsockCatalog(WinsockCatalog* catalog) {
    WinsockCatalog* previous = g_catalog ? g_catalog : &SystemCatalog();
    g_catalog = catalog;
    return previous;
}

int DecodePackedCatalogItem(const std::vector<BYTE>& image, LayeredProvider& provider) {
    // Later Windows versions append fields; the leading part is the same.
    if (image.size() < kPathBytes + sizeof(WSAPROTOCOL_INFOW)) return 0;
    const char* path = reinterpret_cast<const char*>(image.data());
    const size_t length = strnlen(path, kPathBytes);
    LayeredProvider decoded;
    if (length) {
        const int units =
            MultiByteToWideChar(CP_ACP, 0, path, static_cast<int>(length), nullptr, 0);
        decoded.libraryPath.resize(static_cast<size_t>(units));
        MultiByteToWideChar(CP_ACP, 0, path, static_cast<int>(length), decoded.libraryPath.data(),
                            units);
    }
    memcpy(&decoded.info, image.data() + kPathBytes, sizeof(WSAPROTOCOL_INFOW));
    decoded.info.szProtocol[WSAPROTOCOL_LEN] = L'\0';
    provider = std::move(decoded);
    return 1;
}

std::vector<BYTE> EncodePackedCatalogItem(const LayeredProvider& provider) {
    std::vector<BYTE> image(kPathBytes + sizeof(WSAPROTOCOL_INFOW), 0);
    WideCharToMultiByte(
        CP_ACP, 0, provider.libraryPath.c_str(), static_cast<int>(provider.libraryPath.size()),
        reinterpret_cast<char*>(image.data()), static_cast<int>(kPathBytes - 1), nullptr, nullptr);
    memcpy(image.data() + kPathBytes, &provider.info, sizeof(WSAPROTOCOL_INFOW));
    return image;
}

}  // namespace Pellam::detail
