#pragma once
// The network adapter of the machine's own connection, as every program
// reports it: the first adapter in list order that is up, is neither the
// loopback (always up, no hardware address; under Wine the first adapter
// that is up) nor a tunnel, and has an IPv4 address that converts to text.
// Header only: its callers link Winsock and the IP helper themselves.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <string>

namespace TRVUtilities {

// The adapter, with its first convertible address in `address`; null (and
// `address` untouched) when there is none. Winsock must be started.
inline const IP_ADAPTER_ADDRESSES* FindConnectionAdapter(const IP_ADAPTER_ADDRESSES* first,
                                                         std::wstring& address) {
    for (const IP_ADAPTER_ADDRESSES* adapter = first; adapter; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) continue;
        if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK || adapter->IfType == IF_TYPE_TUNNEL) continue;
        for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter->FirstUnicastAddress; unicast;
             unicast = unicast->Next) {
            if (!unicast->Address.lpSockaddr) continue;
            wchar_t text[24] = {};
            DWORD length = 24;
            if (WSAAddressToStringW(unicast->Address.lpSockaddr,
                                    static_cast<DWORD>(unicast->Address.iSockaddrLength), nullptr, text,
                                    &length) != 0)
                continue;
            address = text;
            return adapter;
        }
    }
    return nullptr;
}

}  // namespace TRVUtilities
