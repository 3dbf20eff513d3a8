// Adapter and workgroup under the prefix: Wine's first active adapter is the
// loopback without a physical address, and it reports workgroup "Workgroup".

#include <gtest/gtest.h>

#include "VostrelNet/VostrelNet.h"

TEST(LocalFacts, AdapterAddressReplacesAndPhysicalAddressAppends) {
    std::wstring* address = VostrelNet::AllocString();
    std::wstring* physical = VostrelNet::AllocString();
    ASSERT_TRUE(address && physical);
    *address = L"old";
    *physical = L"kept:";
    ASSERT_EQ(1, VostrelNet::GetAdapterInfo(address, physical));
    // A dotted IPv4 address, not the old text.
    int a = -1, b = -1, c = -1, d = -1;
    EXPECT_EQ(4, swscanf(address->c_str(), L"%d.%d.%d.%d", &a, &b, &c, &d)) << *address;
    for (int part : {a, b, c, d}) EXPECT_TRUE(part >= 0 && part <= 255) << *address;
    ASSERT_EQ(0u, physical->find(L"kept:"));
    const std::wstring mac = physical->substr(5);
    // Pairs of upper-case hex digits joined by '-' (none for the loopback).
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
