// The machine side of the client: the reported adapter, event times in a
// zone.

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TarvoSystem.h"
#include "testsupport/TestSupport.h"

using namespace TarvoNet;

namespace {

// Adapter fixtures chained in list order; each holds its own address.
struct FakeAdapter {
    IP_ADAPTER_ADDRESSES adapter{};
    IP_ADAPTER_UNICAST_ADDRESS unicast{};
    sockaddr_in address{};
};

void Fill(FakeAdapter& fake, IFTYPE type, IF_OPER_STATUS status, const char* ip,
          std::vector<BYTE> mac) {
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

struct Winsock {
    Winsock() {
        WSADATA data;
        WSAStartup(MAKEWORD(2, 2), &data);
    }
    ~Winsock() { WSACleanup(); }
};

}  // namespace

TEST(TarvoSystem, ChooseAdapterSkipsLoopbackTunnelsAndDownAdapters) {
    Winsock winsock;
    const std::vector<BYTE> mac1 = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    const std::vector<BYTE> mac2 = {0xA0, 0x0B, 0xC0, 0x0D, 0xE0, 0x0F};
    FakeAdapter loopback, tunnel, down, noAddress, real, second;
    Fill(loopback, IF_TYPE_SOFTWARE_LOOPBACK, IfOperStatusUp, "127.0.0.1", {});
    Fill(tunnel, IF_TYPE_TUNNEL, IfOperStatusUp, "10.8.0.2", {});
    Fill(down, IF_TYPE_ETHERNET_CSMACD, IfOperStatusDown, "192.168.9.9", mac2);
    Fill(noAddress, IF_TYPE_ETHERNET_CSMACD, IfOperStatusUp, nullptr, mac2);
    Fill(real, IF_TYPE_IEEE80211, IfOperStatusUp, "192.168.1.20", mac1);
    Fill(second, IF_TYPE_ETHERNET_CSMACD, IfOperStatusUp, "10.0.0.5", mac2);
    loopback.adapter.Next = &tunnel.adapter;
    tunnel.adapter.Next = &down.adapter;
    down.adapter.Next = &noAddress.adapter;
    noAddress.adapter.Next = &real.adapter;
    real.adapter.Next = &second.adapter;

    std::wstring ip, mac;
    ASSERT_TRUE(ChooseAdapter(&loopback.adapter, ip, mac));
    EXPECT_EQ(L"192.168.1.20", ip);
    EXPECT_EQ(L"001A2B3C4D5E", mac);

    // Only the loopback and a tunnel: nothing is reported, nothing is touched.
    loopback.adapter.Next = &tunnel.adapter;
    tunnel.adapter.Next = nullptr;
    std::wstring keptIp = L"kept", keptMac = L"kept";
    EXPECT_FALSE(ChooseAdapter(&loopback.adapter, keptIp, keptMac));
    EXPECT_EQ(L"kept", keptIp);
    EXPECT_EQ(L"kept", keptMac);
    EXPECT_FALSE(ChooseAdapter(nullptr, keptIp, keptMac));
}

TEST(TarvoSystem, ReportedAdapterOfThisMachineIsNeverTheLoopback) {
    std::wstring ip, mac;
    if (!FindReportedAdapter(ip, mac)) {
        EXPECT_TRUE(ip.empty());
        EXPECT_TRUE(mac.empty());
        return;
    }
    EXPECT_NE(0u, ip.rfind(L"127.", 0)) << ip;
    EXPECT_NE(INADDR_NONE, inet_addr(std::string(ip.begin(), ip.end()).c_str())) << ip;
    EXPECT_EQ(0u, mac.size() % 2);
    EXPECT_EQ(std::wstring::npos, mac.find_first_not_of(L"0123456789ABCDEF")) << mac;
}

TEST(TarvoSystem, EventTimeInTwoZones) {
    TIME_ZONE_INFORMATION tokyo{};
    tokyo.Bias = -540;
    TIME_ZONE_INFORMATION newYork{};
    newYork.Bias = 300;
    newYork.DaylightBias = -60;
    newYork.StandardDate = {0, 11, 0, 1, 2, 0, 0, 0};  // first Sunday of November, 02:00
    newYork.DaylightDate = {0, 3, 0, 2, 2, 0, 0, 0};   // second Sunday of March, 02:00
    struct Case {
        long long time;
        const TIME_ZONE_INFORMATION* zone;
        const wchar_t* text;
    } cases[] = {
        {0, &tokyo, L"1970-01-01 09:00:00"},
        {0, &newYork, L"1969-12-31 19:00:00"},
        {15652800, &newYork, L"1970-07-01 00:00:00"},  // 1970-07-01 04:00 UTC, daylight time
        {1700000000, &tokyo, L"2023-11-15 07:13:20"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.text, FormatEventTime(c.time, c.zone)) << c.time;
}

