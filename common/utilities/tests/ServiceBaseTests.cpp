// The service base: its object rules in this process, and a whole service life
// through the control manager with a small service built on it.
#include "TRVUtilities/ServiceBase.h"

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Process.h"
#include "TRVUtilities/Services.h"
#include "TRVUtilities/Text.h"
#include "testsupport/TestSupport.h"
#include "ServiceTestUtil.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

using namespace TRVUtilities;
using ::testing::Contains;
using ::testing::Not;

namespace {

using servicetest::ScQueryState;

// Waits for a state change the manager makes on its own time; generous bound.
bool WaitForState(const std::wstring& name, int state) {
    for (int i = 0; i < 600; ++i) {
        if (QueryServiceState(name) == state) return true;
        Sleep(100);
    }
    return false;
}

std::vector<std::string> ReadLines(const std::wstring& path) {
    std::istringstream in(testsupport::ReadFileBytes(path));
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

bool Installed(const std::wstring& name) {
    std::vector<std::wstring> names;
    EnumerateServices(names);
    return std::find(names.begin(), names.end(), name) != names.end();
}

// A copy of the test service, named after the service, in a folder whose name
// holds a space; removed from the manager again even when a check fails.
class TestServiceCopy {
public:
    TestServiceCopy() {
        name_ = testsupport::UniqueName(L"VostrelTestSvc");
        folder_ = dir_ / L"Vostrel Test Services";
        CreateDirectoryW(folder_.c_str(), nullptr);
        exe_ = folder_ + L"\\" + name_ + L".exe";
        copied_ =
            CopyFileW((testsupport::ProgramDir() + L"\\utilities_helper_TestService.exe").c_str(),
                      exe_.c_str(), TRUE);
        journal_ = dir_ / L"journal.txt";
    }
    ~TestServiceCopy() {
        UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        UniqueServiceHandle service(OpenServiceW(manager.get(), name_.c_str(), SERVICE_ALL_ACCESS));
        if (service) {
            SERVICE_STATUS status{};
            ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
            DeleteService(service.get());
        }
        service.reset();
        WaitForState(name_, 0);
        WaitForProcessEnd();
    }

    // Runs the copy with a switch and returns its exit code.
    DWORD RunWith(const std::wstring& option) {
        DWORD code = 99;
        if (!RunProcessAndWait(exe_, L"\"" + exe_ + L"\" " + option, 0, &code)) return 98;
        return code;
    }
    // Remembers the service process so its file can be removed after it ends.
    void NoteProcess() {
        SERVICE_STATUS_PROCESS status{};
        if (GetServiceStatus(name_, status) && status.dwProcessId)
            process_.reset(OpenProcess(SYNCHRONIZE, FALSE, status.dwProcessId));
    }
    void WaitForProcessEnd() {
        if (process_) WaitForSingleObject(process_.get(), 60000);
        process_.reset();
    }

    bool copied_ = false;
    std::wstring name_, folder_, exe_, journal_;

private:
    testsupport::TempDir dir_;
    UniqueHandle process_;
};

}  // namespace

TEST(ServiceBase, UninitialisedObjectRefusesEverything) {
    TRVService service;
    EXPECT_EQ(0, service.Init(L""));
    EXPECT_EQ(0, service.Run());
    EXPECT_EQ(0, service.Install(SERVICE_DEMAND_START));
    EXPECT_EQ(0, service.SetDescription(L"text"));
    EXPECT_EQ(0, service.Uninstall());
    EXPECT_EQ(0, service.ReportStatus(SERVICE_RUNNING, 0));
    EXPECT_EQ(0, service.GetArgCount());
    EXPECT_EQ(nullptr, service.GetArg(0));
    EXPECT_EQ(nullptr, service.GetArg(-1));
    EXPECT_TRUE(service.GetName().empty());
}

// The only test of this program that initialises a service object: that works
// once in the life of a process.
TEST(ServiceBase, OneServiceObjectPerProcess) {
    TRVService first, second;
    EXPECT_EQ(1, first.Init(L"VostrelFirst"));
    EXPECT_EQ(L"VostrelFirst", first.GetName());
    EXPECT_EQ(0, first.Init(L"VostrelFirstAgain"));
    EXPECT_EQ(0, second.Init(L"VostrelSecond"));
    first.Reset();
    EXPECT_TRUE(first.GetName().empty());
    EXPECT_EQ(0, first.Init(L"VostrelFirst"));
    EXPECT_EQ(0, first.Uninstall());
}

TEST(ServiceBase, ModulePathNamesThisProgram) {
    const std::wstring full = GetModulePath(0);
    const std::wstring folder = GetModulePath(1);
    EXPECT_EQ(testsupport::ProgramDir(), folder);
    EXPECT_EQ(folder + L"\\utilities_tests.exe", full);
}

TEST(ServiceBase, LifeOfAServiceThroughTheManager) {
    TestServiceCopy svc;
    ASSERT_TRUE(svc.copied_);
    const std::wstring& name = svc.name_;

    ASSERT_EQ(0u, svc.RunWith(L"-i"));
    EXPECT_EQ(SERVICE_STOPPED, QueryServiceState(name));
    EXPECT_EQ(SERVICE_STOPPED, ScQueryState(name));
    EXPECT_TRUE(Installed(name));
    std::wstring path;
    ASSERT_EQ(1, GetServiceBinaryPath(name, path, 0));
    EXPECT_EQ(L"\"" + svc.exe_ + L"\"", path);
    ASSERT_EQ(1, GetServiceBinaryPath(name, path, 1));
    EXPECT_EQ(svc.exe_, path);

    std::vector<std::wstring> args{svc.journal_};
    ASSERT_NE(0, StartServiceByName(name, &args));
    ASSERT_TRUE(WaitForState(name, SERVICE_RUNNING));
    EXPECT_EQ(SERVICE_RUNNING, ScQueryState(name));
    svc.NoteProcess();

    EXPECT_EQ(1, StopServiceByName(name));
    ASSERT_TRUE(WaitForState(name, SERVICE_STOPPED));
    EXPECT_EQ(SERVICE_STOPPED, ScQueryState(name));
    SERVICE_STATUS_PROCESS status{};
    ASSERT_EQ(1, GetServiceStatus(name, status));
    EXPECT_EQ(0u, status.dwWin32ExitCode);
    svc.WaitForProcessEnd();
    // A stopped service refuses the stop request.
    EXPECT_EQ(0, StopServiceByName(name));

    const std::string journal = WideToUtf8(svc.journal_);
    const std::string utf8Name = WideToUtf8(name);
    EXPECT_THAT(
        ReadLines(svc.journal_),
        ::testing::ElementsAre("initialize state=2 args=2 [" + utf8Name + "] [" + journal + "]",
                               "execute state=4", "stop", "cleanup state=3"));

    ASSERT_EQ(0u, svc.RunWith(L"-u"));
    EXPECT_TRUE(WaitForState(name, 0));
    EXPECT_EQ(-1, ScQueryState(name));
    EXPECT_FALSE(Installed(name));
}

TEST(ServiceBase, FailedInitializeStopsWithoutExecuting) {
    TestServiceCopy svc;
    ASSERT_TRUE(svc.copied_);
    const std::wstring& name = svc.name_;
    ASSERT_EQ(0u, svc.RunWith(L"-i"));

    std::vector<std::wstring> args{svc.journal_, L"fail-init"};
    ASSERT_NE(0, StartServiceByName(name, &args));
    // The start fails: the service never runs and ends stopped with an exit code.
    std::vector<std::string> lines;
    for (int i = 0; i < 600 && (lines = ReadLines(svc.journal_)).size() < 2; ++i) Sleep(100);
    ASSERT_TRUE(WaitForState(name, SERVICE_STOPPED));
    EXPECT_EQ(SERVICE_STOPPED, ScQueryState(name));
    SERVICE_STATUS_PROCESS status{};
    ASSERT_EQ(1, GetServiceStatus(name, status));
    EXPECT_NE(0u, status.dwWin32ExitCode);
    EXPECT_THAT(lines, Not(Contains(::testing::StartsWith("execute"))));
    EXPECT_THAT(lines, Contains("cleanup state=3"));

    ASSERT_EQ(0u, svc.RunWith(L"-u"));
    EXPECT_TRUE(WaitForState(name, 0));
}
