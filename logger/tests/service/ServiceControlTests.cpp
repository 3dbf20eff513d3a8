// VostrelLogger.exe against the service control manager: "-i" and "-r",
// arguments that do nothing, and the service started by the manager over
// the stand-in driver's pipe.

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "service/DriverInstall.h"
#include "LoggerTestUtil.h"
#include "service/ServiceSettings.h"
#include "service/ServiceShell.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Services.h"

namespace {

const wchar_t kProductKey[] = L"SOFTWARE\\Kelmar Verozaru\\Vostrel";

std::wstring LoggerExe() {
    return testsupport::ProgramDir() + L"\\VostrelLogger.exe";
}

// Runs VostrelLogger.exe with the arguments in `folder` as its working
// directory; the exit code, or -1.
int RunLogger(const std::wstring& arguments, const std::wstring& folder) {
    return testsupport::RunProgramIn(L"\"" + LoggerExe() + L"\" " + arguments, folder);
}

using testsupport::ServiceConfig;

ServiceConfig QueryConfig(const wchar_t* name) {
    return testsupport::QueryServiceConfig(name);
}

std::wstring ReadString(HKEY root, const std::wstring& key, const wchar_t* value) {
    wchar_t text[1024] = {};
    DWORD size = sizeof(text) - sizeof(wchar_t);
    if (::RegGetValueW(root, key.c_str(), value, RRF_RT_REG_SZ, nullptr, text, &size) !=
        ERROR_SUCCESS) {
        return L"(missing)";
    }
    return text;
}

DWORD ReadDword(HKEY root, const std::wstring& key, const wchar_t* value) {
    DWORD data = 0xDEAD;
    DWORD size = sizeof(data);
    ::RegGetValueW(root, key.c_str(), value, RRF_RT_REG_DWORD, nullptr, &data, &size);
    return data;
}

std::wstring ReadUtf16File(const std::wstring& path) {
    std::string bytes = testsupport::ReadFileBytes(path);
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
    return text;
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(::towlower(c));
    return text;
}

std::wstring LogFolder() {
    VostrelSettings settings;
    settings.InitProduct();
    return settings.GetLogFolder();
}

bool WaitState(const std::wstring& name, int state, int ms = 30000) {
    for (int waited = 0; waited < ms; waited += 100) {
        if (TRVUtilities::QueryServiceState(name) == state) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return TRVUtilities::QueryServiceState(name) == state;
}

// Stops and removes both services and the stand-in choice. Also before each
// test: an installation left by a broken run is an automatic service, which
// the prefix starts again on its next start.
void Uninstall() {
    int state = TRVUtilities::QueryServiceState(kLoggerServiceName);
    if (state != 0 && state != SERVICE_STOPPED) {
        TRVUtilities::StopServiceByName(kLoggerServiceName);
        WaitState(kLoggerServiceName, SERVICE_STOPPED);
    }
    RemoveLoggerAndDriver();
    ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kProductKey, VostrelSettings::kStandInPipeValue);
}

class ServiceControl : public ::testing::Test {
protected:
    void SetUp() override { Uninstall(); }
    void TearDown() override { Uninstall(); }
};

}  // namespace

TEST_F(ServiceControl, InstallCreatesBothServicesAndTheMinifilterValuesRemoveDeletesThem) {
    // Started from another folder: the program's own folder still counts.
    testsupport::TempDir elsewhere;
    ASSERT_EQ(RunLogger(L"-i", elsewhere.Path()), 0);

    ServiceConfig logger = QueryConfig(kLoggerServiceName);
    ASSERT_TRUE(logger.found);
    EXPECT_EQ(logger.type, static_cast<DWORD>(SERVICE_WIN32_OWN_PROCESS));
    EXPECT_EQ(logger.start, static_cast<DWORD>(SERVICE_AUTO_START));
    EXPECT_EQ(logger.errorControl, static_cast<DWORD>(SERVICE_ERROR_NORMAL));
    EXPECT_EQ(Lower(logger.binaryPath), Lower(L"\"" + LoggerExe() + L"\""));
    EXPECT_EQ(logger.group, L"Event Log");
    EXPECT_EQ(logger.displayName, L"Vostrel");
    EXPECT_EQ(logger.dependencies, L"");
    EXPECT_EQ(Lower(logger.account), L"localsystem");

    ServiceConfig driver = QueryConfig(kDriverServiceName);
    ASSERT_TRUE(driver.found);
    EXPECT_EQ(driver.type, static_cast<DWORD>(SERVICE_FILE_SYSTEM_DRIVER));
    EXPECT_EQ(driver.start, static_cast<DWORD>(SERVICE_DEMAND_START));
    EXPECT_EQ(driver.errorControl, static_cast<DWORD>(SERVICE_ERROR_IGNORE));
    EXPECT_EQ(Lower(driver.binaryPath), Lower(testsupport::ProgramDir() + L"\\VostrelLookout.sys"));
    EXPECT_EQ(driver.displayName, L"Vostrel Driver");

    const std::wstring key = kDriverServiceKey;
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, key, L"Group"), L"FSFilter Activity Monitor");
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, key + L"\\Instances", L"DefaultInstance"),
              L"AltitudeAndFlags");
    EXPECT_EQ(ReadString(HKEY_LOCAL_MACHINE, key + L"\\Instances\\AltitudeAndFlags", L"Altitude"),
              L"373495");
    EXPECT_EQ(ReadDword(HKEY_LOCAL_MACHINE, key + L"\\Instances\\AltitudeAndFlags", L"Flags"), 0u);

    EXPECT_EQ(Lower(ReadString(HKEY_LOCAL_MACHINE, kProductKey, L"ProgramPath")),
              Lower(testsupport::ProgramDir()));
    std::wstring installLog = ReadUtf16File(LogFolder() + L"\\VostrelLogger_Install_Log.txt");
    EXPECT_EQ(Lower(installLog),
              Lower(L"Working Directory: " + testsupport::ProgramDir() +
                    L"\r\nService Install: SUCCESS\r\nDriver Install: SUCCESS\r\n"));

    // Installing again over the running installation changes no service.
    ASSERT_EQ(RunLogger(L"-i", elsewhere.Path()), 0);
    installLog = ReadUtf16File(LogFolder() + L"\\VostrelLogger_Install_Log.txt");
    EXPECT_NE(installLog.find(L"Service Install: FAILED"), std::wstring::npos);
    EXPECT_EQ(installLog.find(L"Driver Install"), std::wstring::npos);

    ASSERT_EQ(RunLogger(L"-r", elsewhere.Path()), 0);
    EXPECT_FALSE(QueryConfig(kLoggerServiceName).found);
    EXPECT_FALSE(QueryConfig(kDriverServiceName).found);
}

TEST_F(ServiceControl, OtherArgumentsDoNothingAndExitZero) {
    testsupport::TempDir elsewhere;
    for (const wchar_t* argument : {L"-d", L"-x", L"-I", L"install", L"-i-"}) {
        EXPECT_EQ(RunLogger(argument, elsewhere.Path()), 0) << argument;
        EXPECT_FALSE(QueryConfig(kLoggerServiceName).found) << argument;
        EXPECT_FALSE(QueryConfig(kDriverServiceName).found) << argument;
    }
    // Without arguments, outside the manager: the dispatcher fails at once.
    EXPECT_EQ(RunLogger(L"", elsewhere.Path()), 0);
}

TEST_F(ServiceControl, ManagerStartedServicePollsTheStandInAndStopsCleanly) {
    testsupport::TempDir dir;
    ASSERT_EQ(RunLogger(L"-i", dir.Path()), 0);
    std::vector<ReplayBatch> batches = fixtures::MainRoadBatches();
    loggertest::StandIn standIn(dir, batches);
    ASSERT_TRUE(standIn.Started());
    ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kProductKey, VostrelSettings::kStandInPipeValue,
                                REG_SZ, standIn.pipe.c_str(),
                                static_cast<DWORD>((standIn.pipe.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);

    ASSERT_NE(TRVUtilities::StartServiceByName(kLoggerServiceName), 0);
    ASSERT_TRUE(WaitState(kLoggerServiceName, SERVICE_RUNNING));
    ASSERT_TRUE(standIn.WaitServed(30000));
    TRVUtilities::UniqueHandle loggerEvent(::OpenEventW(SYNCHRONIZE, FALSE, kLoggerEventName));
    ASSERT_TRUE(loggerEvent.valid());

    std::string output;
    ASSERT_EQ(
        testsupport::RunProgram(L"C:\\windows\\system32\\sc.exe stop Vostrel", 30000, &output), 0)
        << output;
    ASSERT_TRUE(WaitState(kLoggerServiceName, SERVICE_STOPPED));
    EXPECT_EQ(::WaitForSingleObject(loggerEvent.get(), 10000), static_cast<DWORD>(WAIT_OBJECT_0));
    SERVICE_STATUS_PROCESS status{};
    ASSERT_NE(TRVUtilities::GetServiceStatus(kLoggerServiceName, status), 0);
    EXPECT_EQ(status.dwWin32ExitCode, 0u);

    // The service closed its end: the stand-in reports and ends.
    ASSERT_EQ(standIn.WaitExit(30000), 0);
    std::string report = standIn.Report();
    int exchanges = 0;
    size_t served = 0;
    ASSERT_EQ(std::sscanf(report.c_str(), "exchanges=%d batches=%zu", &exchanges, &served), 2)
        << report;
    EXPECT_EQ(served, batches.size());
    EXPECT_GT(exchanges, static_cast<int>(batches.size()));

    std::wstring log = ReadUtf16File(LogFolder() + L"\\VostrelLogger_Log.txt");
    EXPECT_NE(log.find(L"*** StartLogDriver ***"), std::wstring::npos);
    EXPECT_NE(log.find(L"*** StartLogger ***"), std::wstring::npos);
    EXPECT_NE(log.find(L"Driver port: \\\\.\\pipe\\" + standIn.pipe), std::wstring::npos) << log;
    EXPECT_EQ(log.find(L"Failed to initialize"), std::wstring::npos) << log;
}
