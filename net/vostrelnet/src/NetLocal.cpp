// Local network facts: the adapter of the machine's own connection and the workgroup or
// domain the computer belongs to.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>
#include <lm.h>

#include <memory>
#include <new>

#include "NetKit.h"
#include "TRVUtilities/Adapters.h"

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

int ChooseAdapterInfo(const IP_ADAPTER_ADDRESSES* first, std::wstring& address, std::wstring& physicalAddress) {
    // The console client's rule: the loopback, which Wine lists first and
    // up, would show 127.0.0.1 without a hardware address.
    std::wstring text;
    const IP_ADAPTER_ADDRESSES* adapter = TRVUtilities::FindConnectionAdapter(first, text);
    if (!adapter) return 0;
    try {
        physicalAddress += FormatPhysicalAddress(adapter->PhysicalAddress, adapter->PhysicalAddressLength);
        address.swap(text);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return 1;
}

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
    return ChooseAdapterInfo(reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.get()), address,
                             physicalAddress);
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
