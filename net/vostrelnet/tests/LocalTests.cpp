// Adapter and workgroup under the prefix: Wine's first active adapter is the
// loopback without a physical address, which is never the one reported, and
// it reports workgroup "Workgroup".

#include <gtest/gtest.h>

#include "NetKit.h"
#include "VostrelNet/VostrelNet.h"
#include "testsupport/FakeAdapters.h"

TEST(LocalFacts, AdapterAddressReplacesAndPhysicalAddressAppends) {
    std::wstring* address = VostrelNet::AllocString();
    std::wstring* physical = VostrelNet::AllocString();
    ASSERT_TRUE(address && physical);
    *address = L"old";
    *physical = L"kept:";
    if (!VostrelNet::GetAdapterInfo(address, physical)) {
        // A machine with no connection but the loopback: nothing is touched.
        EXPECT_EQ(L"old", *address);
        EXPECT_EQ(L"kept:", *physical);
        VostrelNet::DeallocString(address);
        VostrelNet::DeallocString(physical);
        return;
    }
    EXPECT_NE(0u, address->find(L"127.")) << *address;
    // A dotted IPv4 address, not the old text.
    int a = -1, b = -1, c = -1, d = -1;
    EXPECT_EQ(4, swscanf(address->c_str(), L"%d.%d.%d.%d", &a, &b, &c, &d)) << *address;
    for (int part : {a, b, c, d}) EXPECT_TRUE(part >= 0 && part <= 255) << *address;
    ASSERT_EQ(0u, physical->find(L"kept:"));
    const std::wstring mac = physical->substr(5);
    // Pairs of upper-case hex digits joined by '-'.
    for (size_t i = 0; i < mac.size(); ++i) {
        if (i % 3 == 2)
            EXPECT_EQ(L'-', mac[i]) << mac;
        else
            EXPECT_TRUE(iswxdigit(mac[i]) && !iswlower(mac[i])) << mac;
    }
    EXPECT_TRUE(mac.empty() || mac.size() % 3 == 2) << mac;
    EXPECT_EQ(0, VostrelNet::GetAdapterInfo(nullptr, physical));
    VostrelNet::DeallocString(address);
    VostrelNet::DeallocString(physical);
}

TEST(LocalFacts, WorkgroupNameAndFlag) {
    std::wstring name = L"old";
    int isWorkgroup = 7;
    ASSERT_EQ(1, VostrelNet::GetWorkgroupInfo(&name, &isWorkgroup));
    EXPECT_EQ(1, isWorkgroup);
    EXPECT_EQ(L"Workgroup", name);
    EXPECT_EQ(0, VostrelNet::GetWorkgroupInfo(&name, nullptr));
}

TEST(LocalFacts, AdapterIsTheOneTheConsoleClientReports) {
    // The console client's table: loopback and tunnel first, an adapter that
    // is down, one without an address, then the real one.
    testsupport::WinsockForTest winsock;
    testsupport::FakeAdapterTable table;
    std::wstring address = L"old", physical = L"kept:";
    ASSERT_EQ(1, VostrelNetKit::ChooseAdapterInfo(table.First(), address, physical));
    EXPECT_EQ(L"192.168.1.20", address);
    EXPECT_EQ(L"kept:00-1A-2B-3C-4D-5E", physical);

    // Nothing but the loopback and a tunnel: 0, both untouched.
    table.tunnel.adapter.Next = nullptr;
    address = L"old";
    physical = L"kept:";
    EXPECT_EQ(0, VostrelNetKit::ChooseAdapterInfo(table.First(), address, physical));
    EXPECT_EQ(L"old", address);
    EXPECT_EQ(L"kept:", physical);
    EXPECT_EQ(0, VostrelNetKit::ChooseAdapterInfo(nullptr, address, physical));
}
