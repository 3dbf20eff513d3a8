// The machine side of the client: the reported adapter, event times in a
// zone.

#include <gtest/gtest.h>

#include <windows.h>
#include <sddl.h>

#include <algorithm>
#include <string>
#include <vector>

#include "TarvoSystem.h"
#include "testsupport/FakeAdapters.h"
#include "testsupport/TestSupport.h"

using namespace TarvoNet;

namespace {

}  // namespace

TEST(TarvoSystem, ChooseAdapterSkipsLoopbackTunnelsAndDownAdapters) {
    testsupport::WinsockForTest winsock;
    testsupport::FakeAdapterTable table;
    std::wstring ip, mac;
    ASSERT_TRUE(ChooseAdapter(table.First(), ip, mac));
    EXPECT_EQ(L"192.168.1.20", ip);
    EXPECT_EQ(L"001A2B3C4D5E", mac);

    // Only the loopback and a tunnel: nothing is reported, nothing is touched.
    table.tunnel.adapter.Next = nullptr;
    std::wstring keptIp = L"kept", keptMac = L"kept";
    EXPECT_FALSE(ChooseAdapter(table.First(), keptIp, keptMac));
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

