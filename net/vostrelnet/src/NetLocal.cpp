// Local network facts: the first active IPv4 adapter and the workgroup or
// domain the computer belongs to.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <lm.h>

#include <memory>
#include <new>

#include "NetKit.h"

namespace VostrelNetKit {

namespace {

// The adapter list is asked for with this much room first, as the platform
// recommends; only a list that does not fit is asked for again.
constexpr ULONG kAdapterBuffer = 15000;

class WinsockUse {
public:
    WinsockUse() { started_ = WSAStartup(MAKEWORD(2, 2), &data_) == 0; }
    ~WinsockUse() {
        if (started_) WSACleanup();
    }
    bool Started() const { return started_; }

private:
    WSADATA data_{};
    bool started_ = false;
};

struct NetApiBufferFreeFn {
    void operator()(wchar_t* buffer) const noexcept { NetApiBufferFree(buffer); }
};

}  // namespace

int ReadAdapterInfo(std::wstring& address, std::wstring& physicalAddress) {
    WinsockUse winsock;
    if (!winsock.Started()) return 0;
    ULONG size = kAdapterBuffer;
    std::unique_ptr<BYTE[]> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    for (int attempt = 0; attempt < 2 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.reset(new (std::nothrow) BYTE[size]);
        if (!buffer) return 0;
        result = GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_PREFIX, nullptr,
                                      reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()), &size);
    }
    if (result != ERROR_SUCCESS) return 0;
    for (auto* adapter = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.get()); adapter;
         adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) continue;
        for (auto* unicast = adapter->FirstUnicastAddress; unicast; unicast = unicast->Next) {
            wchar_t text[24] = {};
            DWORD length = 24;
            if (WSAAddressToStringW(unicast->Address.lpSockaddr,
                                    static_cast<DWORD>(unicast->Address.iSockaddrLength), nullptr,
                                    text, &length) != 0)
                continue;
            try {
                std::wstring newAddress = text;
                physicalAddress +=
                    FormatPhysicalAddress(adapter->PhysicalAddress, adapter->PhysicalAddressLength);
                address.swap(newAddress);
            } catch (const std::bad_alloc&) {
                return 0;
            }
            return 1;
        }
        // The first adapter that is up decides, with or without an address.
        return 0;
    }
    return 0;
}

int ReadWorkgroupInfo(std::wstring& name, int& isWorkgroup) {
    wchar_t* joined = nullptr;
    NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
    if (NetGetJoinInformation(nullptr, &joined, &status) != NERR_Success) return 0;
    std::unique_ptr<wchar_t, NetApiBufferFreeFn> owned(joined);
    try {
        ApplyJoinStatus(status, owned.get(), name, isWorkgroup);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

}  // namespace VostrelNetKit
