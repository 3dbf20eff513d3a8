#pragma once
// An adapter list as GetAdaptersAddresses hands it out, made of fixtures in
// memory: the loopback and a tunnel (both up), an adapter that is down, one
// without an address, then two real ones. Tests of every reader of the
// adapter list walk this one table.

#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

namespace testsupport {

// One adapter with its own address.
struct FakeAdapter {
    IP_ADAPTER_ADDRESSES adapter{};
    IP_ADAPTER_UNICAST_ADDRESS unicast{};
    sockaddr_in address{};
};

inline void FillFakeAdapter(FakeAdapter& fake, IFTYPE type, IF_OPER_STATUS status, const char* ip,
                            const std::vector<BYTE>& mac) {
    fake.adapter.IfType = type;
    fake.adapter.OperStatus = status;
    fake.adapter.PhysicalAddressLength = static_cast<ULONG>(mac.size());
    for (size_t i = 0; i < mac.size(); ++i) fake.adapter.PhysicalAddress[i] = mac[i];
    if (ip) {
        fake.address.sin_family = AF_INET;
        fake.address.sin_addr.s_addr = inet_addr(ip);
        fake.unicast.Address.lpSockaddr = reinterpret_cast<sockaddr*>(&fake.address);
        fake.unicast.Address.iSockaddrLength = sizeof(fake.address);
        fake.adapter.FirstUnicastAddress = &fake.unicast;
    }
}

// The table: loopback, tunnel, down, no address, real (192.168.1.20,
// 00-1A-2B-3C-4D-5E), second (10.0.0.5), chained in that order.
struct FakeAdapterTable {
    FakeAdapter loopback, tunnel, down, noAddress, real, second;
    FakeAdapterTable() {
        const std::vector<BYTE> mac1 = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
        const std::vector<BYTE> mac2 = {0xA0, 0x0B, 0xC0, 0x0D, 0xE0, 0x0F};
        FillFakeAdapter(loopback, IF_TYPE_SOFTWARE_LOOPBACK, IfOperStatusUp, "127.0.0.1", {});
        FillFakeAdapter(tunnel, IF_TYPE_TUNNEL, IfOperStatusUp, "10.8.0.2", {});
        FillFakeAdapter(down, IF_TYPE_ETHERNET_CSMACD, IfOperStatusDown, "192.168.9.9", mac2);
        FillFakeAdapter(noAddress, IF_TYPE_ETHERNET_CSMACD, IfOperStatusUp, nullptr, mac2);
        FillFakeAdapter(real, IF_TYPE_IEEE80211, IfOperStatusUp, "192.168.1.20", mac1);
        FillFakeAdapter(second, IF_TYPE_ETHERNET_CSMACD, IfOperStatusUp, "10.0.0.5", mac2);
        loopback.adapter.Next = &tunnel.adapter;
        tunnel.adapter.Next = &down.adapter;
        down.adapter.Next = &noAddress.adapter;
        noAddress.adapter.Next = &real.adapter;
        real.adapter.Next = &second.adapter;
    }
    FakeAdapterTable(const FakeAdapterTable&) = delete;
    FakeAdapterTable& operator=(const FakeAdapterTable&) = delete;
    const IP_ADAPTER_ADDRESSES* First() const { return &loopback.adapter; }
};

// Winsock started for the length of a test.
struct WinsockForTest {
    WinsockForTest() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~WinsockForTest() { WSACleanup(); }
};

}  // namespace testsupport
