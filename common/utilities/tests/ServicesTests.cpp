// Service manager queries and system information, against the Wine prefix's own
// services and a fresh process per Windows version setting.
#include "TRVUtilities/Services.h"

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Text.h"
#include "testsupport/TestSupport.h"
#include "ServiceTestUtil.h"

#include <gtest/gtest.h>
#include <gmock/gmock.h>

#include <algorithm>
#include <memory>
#include <regex>
#include <string>
#include <vector>

using namespace TRVUtilities;

namespace {

std::wstring SystemFolder() {
    wchar_t buf[MAX_PATH];
    UINT n = GetSystemDirectoryW(buf, MAX_PATH);
    return std::wstring(buf, n);
}

std::wstring EnvironmentValue(const wchar_t* name) {
    wchar_t buf[512];
    DWORD n = GetEnvironmentVariableW(name, buf, 512);
    return n && n < 512 ? std::wstring(buf, n) : L"";
}

using servicetest::ScQueryState;

}  // namespace

TEST(OSVersion, CodeAndNameFollowTheVersionTable) {
    constexpr WORD amd64 = PROCESSOR_ARCHITECTURE_AMD64;
    constexpr WORD x86 = PROCESSOR_ARCHITECTURE_INTEL;
    constexpr BYTE ws = VER_NT_WORKSTATION;
    constexpr BYTE server = VER_NT_SERVER;
    constexpr BYTE dc = VER_NT_DOMAIN_CONTROLLER;
    struct Row {
        DWORD platform, major, minor, build;
        BYTE product;
        WORD arch;
        const wchar_t* servicePack;
        int code;
        const wchar_t* name;
    } rows[] = {
        {1, 4, 0, 950, 0, x86, L"", 2, L"Windows 95 (4.0.950)"},
        // Platform 1 never shows its service-pack text.
        {1, 4, 10, 2222, 0, x86, L" A ", 3, L"Windows 98 (4.10.2222)"},
        {1, 4, 90, 3000, 0, x86, L"", 4, L"Windows Me (4.90.3000)"},
        {1, 4, 5, 1, 0, x86, L"", 0, L"Windows (4.5.1)"},
        {2, 4, 0, 1381, ws, x86, L"Service Pack 6", 0, L"Windows Service Pack 6 (4.0.1381)"},
        {2, 5, 0, 2195, ws, x86, L"", 5, L"Windows 2000 (5.0.2195)"},
        {2, 5, 1, 2600, ws, x86, L"Service Pack 3", 6, L"Windows XP Service Pack 3 (5.1.2600)"},
        {2, 5, 2, 3790, ws, amd64, L"Service Pack 2", 7, L"Windows XP Service Pack 2 (5.2.3790)"},
        {2, 5, 2, 3790, ws, x86, L"", 8, L"Windows Server 2003 (5.2.3790)"},
        {2, 5, 2, 3790, server, amd64, L"", 8, L"Windows Server 2003 (5.2.3790)"},
        {2, 5, 3, 1, ws, x86, L"", 0, L"Windows (5.3.1)"},
        {2, 6, 0, 6000, ws, amd64, L"", 9, L"Windows Vista (6.0.6000)"},
        {2, 6, 0, 6001, server, amd64, L"", 10, L"Windows Server 2008 (6.0.6001)"},
        {2, 6, 0, 6001, dc, amd64, L"", 10, L"Windows Server 2008 (6.0.6001)"},
        {2, 6, 1, 7601, ws, amd64, L"Service Pack 1", 11, L"Windows 7 Service Pack 1 (6.1.7601)"},
        {2, 6, 1, 7601, server, amd64, L"", 16, L"Windows Server 2008 R2 (6.1.7601)"},
        {2, 6, 2, 9200, ws, amd64, L"", 12, L"Windows 8 (6.2.9200)"},
        {2, 6, 2, 9200, server, amd64, L"", 17, L"Windows Server 2012 (6.2.9200)"},
        {2, 6, 3, 9600, ws, amd64, L"", 15, L"Windows 8.1 (6.3.9600)"},
        {2, 6, 3, 9600, dc, amd64, L"", 18, L"Windows Server 2012 R2 (6.3.9600)"},
        {2, 6, 4, 9841, ws, amd64, L"", 0, L"Windows (6.4.9841)"},
        {2, 10, 0, 19045, ws, amd64, L"", 14, L"Windows 10 (10.0.19045)"},
        {2, 10, 7, 1, ws, x86, L"", 14, L"Windows 10 (10.7.1)"},
        {2, 10, 0, 14393, server, amd64, L"", 19, L"Windows Server 2016 (10.0.14393)"},
        {2, 11, 0, 1, ws, amd64, L"", 0, L"Windows (11.0.1)"},
        {0, 6, 1, 7601, ws, amd64, L"", 0, L"Windows (6.1.7601)"},
    };
    for (const Row& r : rows) {
        OSVERSIONINFOEXW info{};
        info.dwOSVersionInfoSize = sizeof(info);
        info.dwPlatformId = r.platform;
        info.dwMajorVersion = r.major;
        info.dwMinorVersion = r.minor;
        info.dwBuildNumber = r.build;
        info.wProductType = r.product;
        wcsncpy(info.szCSDVersion, r.servicePack, 127);
        SCOPED_TRACE(WideToUtf8(r.name));
        EXPECT_EQ(r.code, OSVersionCodeFromInfo(info, r.arch));
        EXPECT_EQ(std::wstring(r.name), OSNameFromInfo(info, r.arch));
    }
}

// The running system, in a fresh process, with Wine's default version and with
// Windows 10 chosen for that program (the helper embeds the Windows 10 manifest).
TEST(OSVersion, RunningSystemInTheDefaultPrefixAndAsWindows10) {
    const std::wstring helperName = L"utilities_helper_OsVersion.exe";
    const std::wstring helper = testsupport::ProgramDir() + L"\\" + helperName;
    const std::wstring appKey = L"Software\\Wine\\AppDefaults\\" + helperName;
    RegDeleteTreeW(HKEY_CURRENT_USER, appKey.c_str());

    std::string out;
    ASSERT_EQ(0, testsupport::RunProgram(L"\"" + helper + L"\"", 60000, &out));
    EXPECT_EQ("11|Windows 7 Service Pack 1 (6.1.7601)", out);

    // This program carries the same manifest and runs in the same prefix.
    EXPECT_EQ(11, GetOSVersionCode());
    EXPECT_EQ(L"Windows 7 Service Pack 1 (6.1.7601)", GetOSName());

    UniqueRegKey key;
    ASSERT_EQ(ERROR_SUCCESS, RegCreateKeyExW(HKEY_CURRENT_USER, appKey.c_str(), 0, nullptr, 0,
                                             KEY_ALL_ACCESS, nullptr, key.put(), nullptr));
    const wchar_t value[] = L"win10";
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), L"Version", 0, REG_SZ,
                                            reinterpret_cast<const BYTE*>(value), sizeof(value)));
    key.reset();
    out.clear();
    int rc = testsupport::RunProgram(L"\"" + helper + L"\"", 60000, &out);
    RegDeleteTreeW(HKEY_CURRENT_USER, appKey.c_str());
    ASSERT_EQ(0, rc);
    EXPECT_TRUE(std::regex_match(out, std::regex(R"(14\|Windows 10 \(10\.0\.\d+\))"))) << out;
}

TEST(ServiceQueries, ProgramPartOfABinaryPath) {
    testsupport::TempDir dir;
    const std::wstring spaced = dir / L"my svc.exe";
    ASSERT_TRUE(testsupport::WriteFileBytes(spaced, "MZ"));
    struct Row {
        std::wstring binaryPath, program;
    } rows[] = {
        {L"\"C:\\Program Files\\x\\svc.exe\" -k", L"C:\\Program Files\\x\\svc.exe"},
        {L"C:\\Windows\\System32\\svchost.exe -k netsvcs", L"C:\\Windows\\System32\\svchost.exe"},
        {L"C:\\Program Files\\x\\svc.exe -k", L"C:\\Program"},
        {L"\"C:\\Program Files\\x\\svc.exe -k", L"C:\\Program Files\\x\\svc.exe -k"},
        {L"\"\" -k", L""},
        {spaced, spaced},
        {L"svc.exe", L"svc.exe"},
        {L"", L""},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(WideToUtf8(r.binaryPath));
        EXPECT_EQ(r.program, ServiceProgramFromBinaryPath(r.binaryPath));
    }
}

// Wine's own services run in svchost with "-k group" arguments.
TEST(ServiceQueries, SvchostServicesGiveTheSvchostProgram) {
    std::vector<std::wstring> names;
    ASSERT_GT(EnumerateServices(names), 0);
    const std::wstring svchost = SystemFolder() + L"\\svchost.exe";
    int checked = 0;
    for (const std::wstring& name : names) {
        std::wstring raw, program = L"old text";
        ASSERT_EQ(1, GetServiceBinaryPath(name, raw, 0)) << WideToUtf8(name);
        if (ToLowerW(raw).find(L"svchost.exe -k") == std::wstring::npos) continue;
        SCOPED_TRACE(WideToUtf8(name + L": " + raw));
        ASSERT_EQ(1, GetServiceBinaryPath(name, program, 1));
        EXPECT_EQ(0, CompareNoCaseW(svchost, program)) << WideToUtf8(program);
        ++checked;
    }
    EXPECT_GT(checked, 0) << "no svchost-based service in the prefix";
}

TEST(ServiceQueries, MissingServiceFailsAndLeavesOutputsAlone) {
    const std::wstring name = testsupport::UniqueName(L"VostrelNoSuchService");
    EXPECT_EQ(0, QueryServiceState(name));
    SERVICE_STATUS_PROCESS status{};
    status.dwCurrentState = 99;
    EXPECT_EQ(0, GetServiceStatus(name, status));
    EXPECT_EQ(99u, status.dwCurrentState);
    std::wstring path = L"untouched";
    EXPECT_EQ(0, GetServiceBinaryPath(name, path, 0));
    EXPECT_EQ(0, GetServiceBinaryPath(name, path, 1));
    EXPECT_EQ(L"untouched", path);
    std::vector<std::wstring> args{L"a"};
    EXPECT_EQ(0, StartServiceByName(name, &args));
    EXPECT_EQ(0, StartServiceByName(name));
    EXPECT_EQ(0, StopServiceByName(name));
}

// The states we read agree with what sc.exe prints for the prefix's services.
TEST(ServiceQueries, StatesAgreeWithScQuery) {
    std::vector<std::wstring> names{L"kept first"};
    int count = EnumerateServices(names);
    ASSERT_EQ(static_cast<int>(names.size()), count);
    ASSERT_GT(count, 2);
    EXPECT_EQ(L"kept first", names.front());
    EXPECT_THAT(names, ::testing::Contains(std::wstring(L"PlugPlay")));
    for (size_t i = 1; i < names.size() && i <= 6; ++i) {
        SCOPED_TRACE(WideToUtf8(names[i]));
        int state = QueryServiceState(names[i]);
        EXPECT_EQ(ScQueryState(names[i]), state);
        SERVICE_STATUS_PROCESS status{};
        ASSERT_EQ(1, GetServiceStatus(names[i], status));
        EXPECT_EQ(static_cast<DWORD>(state), status.dwCurrentState);
    }
    EXPECT_EQ(SERVICE_RUNNING, QueryServiceState(L"PlugPlay"));
    EXPECT_EQ(SERVICE_RUNNING, ScQueryState(L"PlugPlay"));
}

TEST(SystemInformation, AgreesWithIndependentSources) {
    EXPECT_EQ(EnvironmentValue(L"NUMBER_OF_PROCESSORS"), NumberToTextW(GetProcessorCount()));
    EXPECT_EQ(EnvironmentValue(L"COMPUTERNAME"), GetComputerNameText());
    EXPECT_FALSE(GetComputerNameText().empty());
    // A 64-bit program runs only on 64-bit Windows.
    EXPECT_EQ(1, Is64BitWindows());
}

TEST(SystemInformation, WorkingSetGrowsWithTouchedMemory) {
    const SIZE_T before = GetWorkingSetSize();
    ASSERT_GT(before, 0u);
    const size_t size = 64 << 20;
    std::unique_ptr<char[]> block(new char[size]);
    for (size_t i = 0; i < size; i += 4096) block[i] = static_cast<char>(i / 4096 % 100 + 1);
    const SIZE_T after = GetWorkingSetSize();
    EXPECT_GE(after, before + size / 2);
    EXPECT_NE(0, block[4096]);
}
