// The service shell in-process: the states it reports for a normal run, a
// stop while the work object still waits for the first load point, refused
// pause, and a work object that cannot start.

#include <mutex>
#include <thread>

#include "service/TessikService.h"
#include "TessikWorkTesting.h"

using namespace tessiktest;

namespace {

class RecordingSink : public TessikStatusSink {
public:
    int Report(const SERVICE_STATUS& status) override {
        std::lock_guard<std::mutex> hold(lock_);
        reports_.push_back(status);
        return 1;
    }
    std::vector<SERVICE_STATUS> Reports() {
        std::lock_guard<std::mutex> hold(lock_);
        return reports_;
    }
    bool WaitFor(DWORD state, int ms = 10000) {
        for (int waited = 0; waited < ms; waited += 20) {
            for (const SERVICE_STATUS& s : Reports())
                if (s.dwCurrentState == state) return true;
            ::Sleep(20);
        }
        return false;
    }

private:
    std::mutex lock_;
    std::vector<SERVICE_STATUS> reports_;
};

enum class ServiceSetup { LoadPoint, EmptyLoadPoints, ProtectionFails, DatabaseUnopenable };

}  // namespace

TEST_F(WorkFixture, ServiceStatesUnderOneTable) {
    struct Case {
        const char* name;
        ServiceSetup setup;
        bool stopByControl;
        DWORD win32ExitCode;
        DWORD specificExitCode;
        const wchar_t* logLine;
    } cases[] = {
        {"running", ServiceSetup::LoadPoint, true, 0, 0, nullptr},
        {"stop while no load point", ServiceSetup::EmptyLoadPoints, true, 0, 0, nullptr},
        {"protection library failing", ServiceSetup::ProtectionFails, false, ERROR_SERVICE_SPECIFIC_ERROR,
         TESSIK_EXIT_START_FAILED, L"Unable to initialize the protection library: no privilege"},
        {"database unopenable", ServiceSetup::DatabaseUnopenable, false, ERROR_SERVICE_SPECIFIC_ERROR,
         TESSIK_EXIT_START_FAILED, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ::DeleteFileW(DataFile(L"Vostrel.data").c_str());
        ::RemoveDirectoryW(DataFile(L"Vostrel.data").c_str());
        if (c.setup == ServiceSetup::LoadPoint) AddLoadPoint(*OpenHistory());
        if (c.setup == ServiceSetup::EmptyLoadPoints) OpenHistory();
        if (c.setup == ServiceSetup::DatabaseUnopenable) {
            ASSERT_TRUE(::CreateDirectoryW(DataFile(L"Vostrel.data").c_str(), nullptr));
        }

        TessikWorkParts parts;
        parts.clock = std::make_unique<FakeClock>(&now_);
        parts.idleSleepMs = 100;
        parts.protectedSettings = std::make_unique<UnstoredProtectedSettings>();
        bool fails = c.setup == ServiceSetup::ProtectionFails;
        parts.initProtection = [fails](VostrelDatabase*, const std::wstring&, std::wstring& error) {
            if (fails) error = L"no privilege";
            return fails ? 0 : 1;
        };
        VostrelTessik work(log_, std::move(parts));
        TessikService service(work, settings_, log_);
        RecordingSink sink;
        std::thread runner([&] { service.Run(sink); });
        ASSERT_TRUE(sink.WaitFor(SERVICE_RUNNING));
        if (c.stopByControl) {
            ::Sleep(300);
            SERVICE_STATUS running = service.GetStatus();
            EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), running.dwCurrentState);
            EXPECT_EQ(static_cast<DWORD>(SERVICE_ACCEPT_STOP), running.dwControlsAccepted);
            service.Control(SERVICE_CONTROL_PAUSE);
            EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), service.GetStatus().dwCurrentState);
            service.Control(SERVICE_CONTROL_STOP);
        }
        EXPECT_TRUE(sink.WaitFor(SERVICE_STOPPED));
        runner.join();
        std::vector<SERVICE_STATUS> reports = sink.Reports();
        ASSERT_GE(reports.size(), 3u);
        EXPECT_EQ(static_cast<DWORD>(SERVICE_START_PENDING), reports.front().dwCurrentState);
        EXPECT_EQ(static_cast<DWORD>(SERVICE_RUNNING), reports[1].dwCurrentState);
        const SERVICE_STATUS& last = reports.back();
        EXPECT_EQ(static_cast<DWORD>(SERVICE_STOPPED), last.dwCurrentState);
        EXPECT_EQ(c.win32ExitCode, last.dwWin32ExitCode);
        EXPECT_EQ(c.specificExitCode, last.dwServiceSpecificExitCode);
        for (size_t i = 2; i + 1 < reports.size(); ++i) {
            EXPECT_EQ(static_cast<DWORD>(SERVICE_STOP_PENDING), reports[i].dwCurrentState);
            EXPECT_EQ(0u, reports[i].dwControlsAccepted);
        }
        // The stop pending reports while waiting for the work thread rise.
        for (size_t i = 3; i + 1 < reports.size(); ++i)
            EXPECT_GT(reports[i].dwCheckPoint, reports[i - 1].dwCheckPoint);
        int failures = CountLines(L"ERROR (StartTessik): Unable to initialize VostrelTessik.");
        EXPECT_EQ(c.specificExitCode ? 1 : 0, failures);
        if (c.logLine) {
            EXPECT_EQ(1, CountLines(c.logLine));
        }
        log_.Close();
        ASSERT_EQ(1, log_.Open(programDir_ / L"Tessik_Log.txt", 1));
    }
    ::RemoveDirectoryW(DataFile(L"Vostrel.data").c_str());
}
