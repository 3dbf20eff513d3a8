// The machine side of the client: the reported adapter, event times in a
// zone, the client-update file name and the patch folder's access.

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

TEST(TarvoSystem, UpdateFileNameTable) {
    struct Case {
        std::wstring name;
        bool plain;
    } cases[] = {
        {L"VostrelPatch-2.1.exe", true},
        {L"setup_x64.msi", true},
        {L"a", true},
        {std::wstring(kMaxUpdateFileName, L'a'), true},
        {std::wstring(kMaxUpdateFileName + 1, L'a'), false},
        {L"", false},
        {L"..\\evil.exe", false},
        {L"..", false},
        {L"a..b.exe", false},
        {L"dir/evil.exe", false},
        {L"dir\\evil.exe", false},
        {L"C:evil.exe", false},
        {L"evil.exe:stream", false},
        {L"e vil.exe", false},
        {L"evil\u00e9.exe", false},
        {L"%TEMP%.exe", false},
        {std::wstring(L"a\0b", 3), false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.plain, IsPlainUpdateFileName(c.name))
            << std::string(c.name.begin(), c.name.end());
}

namespace {

struct Sid {
    PSID sid = nullptr;
    explicit Sid(const wchar_t* text) { ConvertStringSidToSidW(text, &sid); }
    ~Sid() { LocalFree(sid); }
};

}  // namespace

TEST(TarvoPatchFolder, OwnerTable) {
    Sid system(L"S-1-5-18"), admins(L"S-1-5-32-544"), users(L"S-1-5-32-545"),
        self(L"S-1-5-21-1-2-3-1001"), other(L"S-1-5-21-1-2-3-1002"), everyone(L"S-1-1-0");
    struct Case {
        PSID owner;
        PSID self;
        bool trusted;
    } cases[] = {
        {system.sid, self.sid, true}, {admins.sid, self.sid, true}, {self.sid, self.sid, true},
        {other.sid, self.sid, false}, {users.sid, self.sid, false}, {everyone.sid, self.sid, false},
        {other.sid, nullptr, false},  {system.sid, nullptr, true},  {nullptr, self.sid, false},
    };
    int n = 0;
    for (const auto& c : cases)
        EXPECT_EQ(c.trusted, IsTrustedPatchFolderOwner(c.owner, c.self)) << n++;
}

TEST(TarvoPatchFolder, MadeOnlyAsAPlainFolderBelowAnExistingOne) {
    testsupport::TempDir temp;
    const std::wstring folder = temp / L"patch";
    ASSERT_TRUE(PreparePatchFolder(folder));
    EXPECT_NE(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(folder.c_str()));
    // An existing folder of ours is taken again, its access set anew.
    EXPECT_TRUE(PreparePatchFolder(folder));

    const std::wstring target = temp / L"elsewhere";
    const std::wstring link = temp / L"linked";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    ASSERT_TRUE(testsupport::MakeDirectoryLink(link, target));
    EXPECT_FALSE(PreparePatchFolder(link));
    testsupport::RemoveDirectoryLink(link);

    const std::wstring file = temp / L"patchfile";
    ASSERT_TRUE(testsupport::WriteFileBytes(file, "x"));
    EXPECT_FALSE(PreparePatchFolder(file));
    // Only the last level is made.
    EXPECT_FALSE(PreparePatchFolder(temp / L"missing\\patch"));
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW((temp / L"missing").c_str()));
}
