// The system settings and load-point event times as the console receives them.

#include <windows.h>
#include <lm.h>

#include "ConsoleFixture.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Services.h"
#include "TRVUtilities/Text.h"
#include "TarvoSystem.h"

using namespace TarvoNet;

namespace {

std::string Narrow(const std::wstring& text) {
    return TRVUtilities::WideToUtf8(text);
}

}  // namespace

TEST_F(ConsoleTest, SystemSettingsCarryTheMachine) {
    const size_t before = RecordCount();
    ASSERT_EQ(0, Control().SendSystemSettings(L"acct-s", L"uid-sys", L"2.3.4", 1, 2));
    auto records = RecordsSince(before);
    ASSERT_EQ(1u, records.size());
    const auto& record = records[0];
    EXPECT_EQ("2", record.action);

    // Every field in name order, none empty.
    auto names = record.FieldNames();
    EXPECT_TRUE(std::is_sorted(names.begin(), names.end()));
    for (const auto& [name, value] : record.fields) EXPECT_FALSE(value.empty()) << name;

    EXPECT_EQ("acct-s", record.Field("account_uid"));
    EXPECT_EQ("uid-sys", record.Field("uid"));
    EXPECT_EQ("2.3.4", record.Field("client_version"));
    EXPECT_EQ("1", record.Field("remote_access"));
    EXPECT_EQ("2", record.Field("profile_type"));
    EXPECT_EQ("9", record.Field("proc_arch"));  // x64 under this build
    EXPECT_EQ(Narrow(TRVUtilities::GetOSName()), record.Field("os"));
    EXPECT_EQ(0u, record.Field("os").rfind("Windows ", 0));
    EXPECT_EQ(Narrow(TRVUtilities::GetCurrentControlSet()), record.Field("current_control_set"));

    std::wstring processor;
    if (TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE,
                                         L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                         L"ProcessorNameString", processor) &&
        !TRVUtilities::TrimW(processor).empty()) {
        EXPECT_EQ(Narrow(TRVUtilities::TrimW(processor)), record.Field("processor"));
        EXPECT_EQ(record.Field("processor"), TRVUtilities::TrimA(record.Field("processor")));
    } else {
        EXPECT_FALSE(record.Has("processor"));
    }

    MEMORYSTATUSEX memory{};
    memory.dwLength = sizeof(memory);
    ASSERT_TRUE(GlobalMemoryStatusEx(&memory));
    EXPECT_EQ(Narrow(TRVUtilities::FormatByteSize(memory.ullTotalPhys)), record.Field("memory"));

    wchar_t computer[16] = {};
    DWORD size = 16;
    ASSERT_TRUE(GetComputerNameW(computer, &size));
    EXPECT_EQ(Narrow(computer), record.Field("name"));

    // The prefix is in the workgroup "Workgroup" and in no domain.
    EXPECT_FALSE(record.Has("domain"));
    LPWSTR join = nullptr;
    NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
    ASSERT_EQ(static_cast<NET_API_STATUS>(NERR_Success),
              NetGetJoinInformation(nullptr, &join, &status));
    EXPECT_EQ(NetSetupWorkgroupName, status);
    EXPECT_EQ(Narrow(join), record.Field("workgroup"));
    NetApiBufferFree(join);

    // Address and MAC of the first real adapter, or neither; never the loopback.
    std::wstring ip, mac;
    if (FindReportedAdapter(ip, mac)) {
        EXPECT_EQ(Narrow(ip), record.Field("ip_addr"));
        EXPECT_NE("127.0.0.1", record.Field("ip_addr"));
        EXPECT_EQ(Narrow(mac), record.Field("mac_addr"));
    } else {
        EXPECT_FALSE(record.Has("ip_addr"));
        EXPECT_FALSE(record.Has("mac_addr"));
    }
}

TEST_F(ConsoleTest, EventTimeOfInstantZeroIsLocalAndUtc) {
    const size_t before = RecordCount();
    ASSERT_EQ(0, Control().SendRestoreEvent(L"uid-t", 3, 0));
    auto records = RecordsSince(before);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("0", records[0].Field("event_time_utc"));
    const std::string local = records[0].Field("event_time");
    EXPECT_EQ(Narrow(FormatEventTime(0, nullptr)), local);
    // Without daylight rules the local instant is UTC minus the zone's bias.
    TIME_ZONE_INFORMATION zone{};
    const DWORD kind = GetTimeZoneInformation(&zone);
    if (kind != TIME_ZONE_ID_INVALID && zone.DaylightDate.wMonth == 0) {
        const long long seconds = -60LL * zone.Bias;
        const long long day = seconds >= 0 ? 0 : -1;
        const long long inDay = seconds - day * 86400;
        char expected[32];
        snprintf(expected, sizeof(expected), "%s %02lld:%02lld:%02lld",
                 day == 0 ? "1970-01-01" : "1969-12-31", inDay / 3600, inDay / 60 % 60, inDay % 60);
        EXPECT_EQ(expected, local);
    }
}
