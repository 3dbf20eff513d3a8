// The main window's frame at rest and its progress poll, each against its
// bare minimum, side by side in one run:
//
//   4. idle: the process's CPU time while the main window holds 20,000 rows,
//      both services run (two stub services under the service control
//      manager) and no new events come, against a bare dialog that runs the
//      same two timers (1 s and 100 ms, one-shot, re-armed) and nothing else;
//   5. progress poll: one poll of the state row (read, status, bar) against
//      the same statement run raw through a prepared SQLite statement.
//
// The idle span is 60 s per side (bench_ui --idle-seconds N shortens it).

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <memory>
#include <string>

#include <sqlite3.h>

#include "../../ui/res/resource.h"
#include "BenchShared.h"
#include "frame/Application.h"
#include "frame/VostrelUIDlg.h"
#include "TRVUtilities/Text.h"
#include "VostrelUtil/VostrelProgress.h"
#include "VostrelWindow/MessagePump.h"

using BenchClock = std::chrono::steady_clock;

namespace {

double ProcessCpuSeconds() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto value = [](const FILETIME& t) {
        return static_cast<double>((static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime) /
               1e7;
    };
    return value(kernel) + value(user);
}

void Pump(std::chrono::milliseconds span) {
    VostrelWindow::MessagePump::RunUntil([] { return false; }, span);
}

// CPU seconds the process spends over `seconds` of wall time after a short
// settling time, while its windows run.
double IdleCpu(int seconds) {
    Pump(std::chrono::milliseconds(3000));
    double before = ProcessCpuSeconds();
    Pump(std::chrono::milliseconds(seconds * 1000));
    return ProcessCpuSeconds() - before;
}

class BareDialog final : public VostrelWindow::Dialog {
public:
    BareDialog() : Dialog(IDD_SEARCH) {}
    ~BareDialog() override { Destroy(); }

protected:
    BOOL OnInitDialog() override {
        Timers().Arm(TIMER_REFRESH, kRefreshMs);
        Timers().Arm(TIMER_PROGRESS, kProgressMs);
        return TRUE;
    }
    void OnTimer(UINT_PTR id) override {
        if (!Timers().BeginTick(id)) return;
        Timers().Arm(id, id == TIMER_REFRESH ? kRefreshMs : kProgressMs);
    }
};

class BenchWindow final : public CVostrelUIDlg {
public:
    using CVostrelUIDlg::CVostrelUIDlg;
    ~BenchWindow() override { Destroy(); }
    using CVostrelUIDlg::PollProgressState;
};

// A running service of the stub program under a name of its own; removed
// again by the destructor.
class StubService {
public:
    explicit StubService(const std::wstring& name) : name_(name) {
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        if (!manager_) return;
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        std::wstring folder(self);
        folder.resize(folder.rfind(L'\\'));
        std::wstring binary = L"\"" + folder + L"\\ui_helper_stub_service.exe\"";
        service_ = CreateServiceW(manager_, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                  SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                  binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
        if (!service_ || !StartServiceW(service_, 0, nullptr)) return;
        for (int i = 0; i < 300 && !running_; ++i) {
            SERVICE_STATUS status{};
            running_ = QueryServiceStatus(service_, &status) && status.dwCurrentState == SERVICE_RUNNING;
            if (!running_) Sleep(100);
        }
    }
    ~StubService() {
        if (service_) {
            SERVICE_STATUS status{};
            ControlService(service_, SERVICE_CONTROL_STOP, &status);
            for (int i = 0; i < 100; ++i) {
                if (!QueryServiceStatus(service_, &status) || status.dwCurrentState == SERVICE_STOPPED) break;
                Sleep(100);
            }
            DeleteService(service_);
            CloseServiceHandle(service_);
        }
        if (manager_) CloseServiceHandle(manager_);
    }
    bool Running() const { return running_; }
    const std::wstring& Name() const { return name_; }

private:
    std::wstring name_;
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
    bool running_ = false;
};

class RunningStates final : public IServiceStates {
public:
    int Query(const std::wstring&) override { return SERVICE_RUNNING; }
};

}  // namespace

void RunFrameBench(const std::wstring& databasePath, int idleSeconds) {
    std::wstring folder = databasePath.substr(0, databasePath.rfind(L'\\'));
    {
        VostrelDatabase db(nullptr);
        if (!db.OpenDatabase(databasePath, 0)) return;
        db.AddVRStateEntry(1);
        db.UpdateVRStateEntry(1, VostrelUtil::VRStateEvaluationRunning, L"5", L"0", L"20000");
    }
    if (!RegisterMainWindowClass(GetModuleHandleW(nullptr))) {
        std::printf("4./5. skipped: the main window's class cannot be registered\n");
        return;
    }
    VostrelUISettings settings;
    settings.Init(L"Kelmar Verozaru Bench", L"", L"VostrelUI");
    settings.File().Init(L"VostrelUI", folder, L"VostrelUI.ini");
    settings.SetSize(1100, 700);
    std::wstring suffix = std::to_wstring(GetCurrentProcessId());
    std::wstring mutexName = L"Local\\VostrelBenchLogger" + suffix;
    HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());

    StubService logger(L"VostrelBenchLogger" + suffix);
    StubService tessik(L"VostrelBenchTessik" + suffix);
    RunningStates alwaysRunning;
    MainWindowOptions options = LocalWindowOptions(mutexName, folder);
    bool realServices = logger.Running() && tessik.Running();
    if (realServices) {
        options.loggerServiceName = logger.Name();
        options.tessikServiceName = tessik.Name();
    } else {
        options.services = &alwaysRunning;
    }

    double windowCpu = 0, bareCpu = 0, pollSeconds = 0, rawSeconds = 0;
    constexpr int kPolls = 20000;
    {
        BenchWindow window(&settings, false, std::move(options));
        if (!window.Create()) {
            std::printf("4./5. skipped: the main window was not created\n");
            return;
        }
        VostrelWindow::MessagePump::RunUntil(
            [&] { return window.GetState() == CVostrelUIDlg::State::Running; }, std::chrono::seconds(120));
        size_t rows = window.GetAutorunList() ? window.GetAutorunList()->View().Model().RecordCount() : 0;
        windowCpu = IdleCpu(idleSeconds);
        std::printf("4. idle %d s: main window (%zu rows, services %s) %.3f s CPU\n", idleSeconds, rows,
                    realServices ? "running under the service manager" : "reported running", windowCpu);

        // Where the window's idle time goes: the CPU of one refresh tick's
        // status reading and of one poll.
        constexpr int kCalls = 200;
        double cpu = ProcessCpuSeconds();
        for (int i = 0; i < kCalls; ++i) window.UpdateServiceStatus();
        double statusCpu = (ProcessCpuSeconds() - cpu) / kCalls;
        cpu = ProcessCpuSeconds();
        for (int i = 0; i < kCalls; ++i) window.PollProgressState();
        double pollCpu = (ProcessCpuSeconds() - cpu) / kCalls;
        std::printf("   per call: service states and panes %.2f ms CPU (each second), progress poll %.2f ms CPU "
                    "(ten times a second)\n",
                    statusCpu * 1000, pollCpu * 1000);

        // 5. The poll, with the service reported running by the last refresh.
        window.PollProgressState();
        auto start = BenchClock::now();
        for (int i = 0; i < kPolls; ++i) window.PollProgressState();
        pollSeconds = std::chrono::duration<double>(BenchClock::now() - start).count();
        if (window.GetProgressStatus() != 6) std::printf("   (the poll saw status %d, not 6)\n", window.GetProgressStatus());
    }
    {
        sqlite3* db = nullptr;
        sqlite3_open_v2(TRVUtilities::WideToUtf8(databasePath).c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
        sqlite3_stmt* statement = nullptr;
        sqlite3_prepare_v2(db, "SELECT * FROM vr_state WHERE KEY = ?", -1, &statement, nullptr);
        long long sink = 0;
        auto start = BenchClock::now();
        for (int i = 0; i < kPolls; ++i) {
            sqlite3_bind_int(statement, 1, 1);
            if (sqlite3_step(statement) == SQLITE_ROW) {
                sink += sqlite3_column_int(statement, 1);
                for (int c = 2; c <= 4; ++c) {
                    const void* text = sqlite3_column_text16(statement, c);
                    if (text) sink += std::wcstol(static_cast<const wchar_t*>(text), nullptr, 10);
                }
            }
            sqlite3_reset(statement);
        }
        rawSeconds = std::chrono::duration<double>(BenchClock::now() - start).count();
        sqlite3_finalize(statement);
        sqlite3_close(db);
        if (sink == 42) std::printf(" ");
    }
    {
        BareDialog bare;
        bare.Create();
        ShowWindow(bare.Handle(), SW_SHOW);
        bareCpu = IdleCpu(idleSeconds);
    }
    std::printf("4. idle %d s: main window %.3f s CPU, bare dialog with the same two timers %.3f s CPU, "
                "ratio %.2f (target <= 1.5: %s)\n",
                idleSeconds, windowCpu, bareCpu, bareCpu > 0 ? windowCpu / bareCpu : 0.0,
                bench::Verdict(bareCpu > 0 && windowCpu / bareCpu <= 1.5));
    std::printf("5. progress poll: %.2f us per poll, the statement raw %.2f us, ratio %.2f (target <= 1.5: %s)\n",
                pollSeconds / kPolls * 1e6, rawSeconds / kPolls * 1e6, pollSeconds / rawSeconds,
                bench::Verdict(pollSeconds / rawSeconds <= 1.5));
    if (mutex) CloseHandle(mutex);
}
