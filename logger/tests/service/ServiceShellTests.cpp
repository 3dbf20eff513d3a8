// The service shell in-process over the in-memory port: status reports,
// polling, the named logger event, and what happens when the port does not
// open or goes away.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <thread>

#include "LoggerTestUtil.h"
#include "service/ServiceSettings.h"
#include "engine/Engine.h"
#include "port/RecordParser.h"
#include "service/ServiceShell.h"

namespace {

class RecordingStatus : public ServiceStatusSink {
public:
    int Report(const SERVICE_STATUS& status) override {
        std::lock_guard<std::mutex> hold(lock);
        reports.push_back(status);
        return 1;
    }
    std::vector<SERVICE_STATUS> Reports() {
        std::lock_guard<std::mutex> hold(lock);
        return reports;
    }
    std::mutex lock;
    std::vector<SERVICE_STATUS> reports;
};

bool WaitFor(const std::function<bool()>& done, int ms = 15000) {
    for (int waited = 0; waited < ms; waited += 10) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

std::wstring ReadLog(const std::wstring& path) {
    std::string bytes = testsupport::ReadFileBytes(path);
    return std::wstring(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
}

size_t CountOf(const std::wstring& text, const std::wstring& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::wstring::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

class ServiceShell : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(log.Open(dir / L"service.txt", 1), 1);
        auto memory = std::make_unique<MemoryDriverPort>();
        port = memory.get();
        collector.SetPort(std::move(memory));
        collector.SetLog(&log);
        options.controlDriver = false;
        options.firstRetryMs = 10;
        options.maxRetryMs = 40;
        options.maxConnectAttempts = 3;
        options.idleSleepMs = 1;
    }
    void TearDown() override {
        if (runner.joinable()) {
            service->Control(SERVICE_CONTROL_STOP);
            runner.join();
        }
    }
    void Start() {
        service = std::make_unique<LoggerService>(collector, engine, settings, log, options);
        runner = std::thread([this] { service->Run(status); });
    }
    // Stops through the control handler and waits for the run to end.
    void Stop() {
        service->Control(SERVICE_CONTROL_STOP);
        runner.join();
    }
    uint64_t Entries() {
        uint64_t n = 0;
        for (uint32_t t = 1; t <= 4; ++t) n += engine.GetEntryCount(t);
        return n;
    }
    std::wstring LogText() {
        log.Close();
        return ReadLog(dir / L"service.txt");
    }

    testsupport::TempDir dir;
    TRVUtilities::TRVLog log;
    VostrelSettings settings;
    fixtures::FixedPathTranslator paths;
    DataCollector collector{&paths};
    MemoryDriverPort* port = nullptr;
    EntryDrainEngine engine;
    LoggerServiceOptions options;
    RecordingStatus status;
    std::unique_ptr<LoggerService> service;
    std::thread runner;
};

}  // namespace

TEST_F(ServiceShell, RunsPollsAndStopsCleanlySignallingTheLoggerEvent) {
    for (const ReplayBatch& b : fixtures::MainRoadBatches()) port->AddBatch(b.count, b.bytes);
    Start();
    ASSERT_TRUE(WaitFor([&] { return Entries() == fixtures::MainRoadExpected().size(); }));
    EXPECT_EQ(engine.GetEntryCount(SYSTEM_LOG_PROCESS), 3u);
    EXPECT_EQ(engine.GetEntryCount(SYSTEM_LOG_REGISTRY), 8u);
    EXPECT_EQ(engine.GetEntryCount(SYSTEM_LOG_FILE), 8u);
    TRVUtilities::UniqueHandle loggerEvent(::OpenEventW(SYNCHRONIZE, FALSE, kLoggerEventName));
    ASSERT_TRUE(loggerEvent.valid());
    EXPECT_EQ(::WaitForSingleObject(loggerEvent.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    // Polling goes on while nothing comes.
    int exchanges = port->GetExchangeCount();
    ASSERT_TRUE(WaitFor([&] { return port->GetExchangeCount() > exchanges + 5; }));
    service->Control(SERVICE_CONTROL_INTERROGATE);

    Stop();
    EXPECT_EQ(::WaitForSingleObject(loggerEvent.get(), 0), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_FALSE(port->IsConnected());
    std::vector<SERVICE_STATUS> reports = status.Reports();
    ASSERT_GE(reports.size(), 5u);
    EXPECT_EQ(reports[0].dwCurrentState, static_cast<DWORD>(SERVICE_START_PENDING));
    EXPECT_EQ(reports[0].dwControlsAccepted, 0u);
    EXPECT_EQ(reports[0].dwCheckPoint, 1u);
    EXPECT_EQ(reports[0].dwWaitHint, 3000u);
    EXPECT_EQ(reports[1].dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));
    EXPECT_EQ(reports[1].dwControlsAccepted, static_cast<DWORD>(SERVICE_ACCEPT_STOP));
    EXPECT_EQ(reports[2].dwCurrentState, static_cast<DWORD>(SERVICE_RUNNING));  // interrogate
    EXPECT_EQ(reports[3].dwCurrentState, static_cast<DWORD>(SERVICE_STOP_PENDING));
    EXPECT_EQ(reports[3].dwWaitHint, 3000u);
    EXPECT_EQ(reports.back().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(reports.back().dwWin32ExitCode, 0u);
    EXPECT_EQ(service->GetServiceExitCode(), static_cast<DWORD>(LOGGER_EXIT_OK));
    std::wstring text = LogText();
    EXPECT_NE(text.find(L"*** StartLogger ***"), std::wstring::npos);
    EXPECT_NE(text.find(L"Driver port: memory"), std::wstring::npos);
}

TEST_F(ServiceShell, PortThatNeverOpensEndsTheServiceWithItsExitCode) {
    port->SetConnectResult(E_NOTIMPL);
    Start();
    runner.join();  // the service stops by itself
    EXPECT_EQ(port->GetConnectCount(), 3);
    EXPECT_EQ(port->GetExchangeCount(), 0);
    std::vector<SERVICE_STATUS> reports = status.Reports();
    ASSERT_FALSE(reports.empty());
    EXPECT_EQ(reports.back().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(reports.back().dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(reports.back().dwServiceSpecificExitCode,
              static_cast<DWORD>(LOGGER_EXIT_PORT_UNAVAILABLE));
    std::wstring text = LogText();
    EXPECT_EQ(CountOf(text, L"StartLogger: Failed to initialize driver connection."), 3u);
    EXPECT_EQ(CountOf(text, L"ERROR: Cannot open VostrelLookoutPort"), 3u);
    EXPECT_NE(text.find(L"the driver port stayed closed"), std::wstring::npos);
}

TEST_F(ServiceShell, FailedExchangeReconnectsWhileTheWorkerGoesOn) {
    options.rescanSeconds = 0.0;  // a rescan after every queue pass
    std::vector<ReplayBatch> batches = fixtures::MainRoadBatches();
    for (const ReplayBatch& b : batches) port->AddBatch(b.count, b.bytes);
    port->FailExchangeAfter(1);
    Start();
    ASSERT_TRUE(WaitFor([&] { return Entries() == fixtures::MainRoadExpected().size(); }));
    EXPECT_EQ(port->GetConnectCount(), 2);
    EXPECT_GT(engine.GetRescanCount(), 0u);
    Stop();
    EXPECT_EQ(status.Reports().back().dwWin32ExitCode, 0u);
    EXPECT_NE(LogText().find(L"StartLogger: the driver exchange failed; reconnecting."),
              std::wstring::npos);
}

TEST_F(ServiceShell, PortLostForGoodStopsWithItsOwnExitCode) {
    options.rescanSeconds = 0.0;
    port->AddBatch(1, fixtures::Record(0x800, 0, 1, 2, 3));
    port->FailExchangeAfter(1);
    port->FailConnectsFrom(2);
    Start();
    runner.join();
    EXPECT_EQ(port->GetConnectCount(), 4);  // the first, then three retries
    EXPECT_EQ(engine.GetEntryCount(SYSTEM_LOG_THREAD), 1u);
    EXPECT_GT(engine.GetRescanCount(), 0u);
    SERVICE_STATUS last = status.Reports().back();
    EXPECT_EQ(last.dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED));
    EXPECT_EQ(last.dwWin32ExitCode, static_cast<DWORD>(ERROR_SERVICE_SPECIFIC_ERROR));
    EXPECT_EQ(last.dwServiceSpecificExitCode, static_cast<DWORD>(LOGGER_EXIT_PORT_LOST));
}

TEST_F(ServiceShell, StopDuringTheRetryPauseEndsPromptly) {
    options.firstRetryMs = 60000;
    options.maxRetryMs = 60000;
    port->SetConnectResult(E_NOTIMPL);
    Start();
    ASSERT_TRUE(WaitFor([&] { return port->GetConnectCount() == 1; }));
    auto begin = std::chrono::steady_clock::now();
    Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begin, std::chrono::seconds(20));
    EXPECT_EQ(port->GetConnectCount(), 1);
    EXPECT_EQ(status.Reports().back().dwWin32ExitCode, 0u);
}

// A driver that hands over one batch every 10 ms at most, as records come
// while the worker scans.
class TricklingPort : public MemoryDriverPort {
public:
    HRESULT Exchange(uint32_t& count, uint8_t* output, uint32_t outputSize,
                     uint32_t& validBytes) override {
        const ULONGLONG now = ::GetTickCount64();
        if (now - last_ < 10 && IsConnected()) {
            count = 0;
            validBytes = 0;
            return S_OK;
        }
        last_ = now;
        return MemoryDriverPort::Exchange(count, output, outputSize, validBytes);
    }

private:
    ULONGLONG last_ = 0;
};

// The stop as the manager gives it to the real engine: its worker scans
// again and again (a periodic scan every pass) with a backlog of records
// behind it, and the stop comes at a random moment of a scan or of the
// backlog, while other threads of the process keep taking and giving back
// memory. Every round ends stopped, with every record the driver gave
// handled, and the stop's progress reported with a rising checkpoint.
// Ending the worker and logger threads must leave the process whole: a
// fault at a thread's end fails the program, and so this entry.
TEST(ServiceShellStop, StopsDuringScansAndBacklogsOfTheEngineAndHandlesEveryRecord) {
    testsupport::TempDir dir;
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"Kelmar Verozaru Tests", L"", testsupport::UniqueName(L"ServiceStop"));
    const std::wstring runKey =
        L"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    auto utf16z = [](const std::wstring& text) {
        return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
    };
    // One batch of 10 records of Run values that no registry holds.
    std::string batch;
    for (int i = 0; i < 10; ++i) {
        const std::string bytes = utf16z(runKey) + utf16z(L"VostrelStopTest" + std::to_wstring(i)) +
                                  utf16z(L"C:\\stop\\test.exe");
        LookoutRecord header;
        header.dataLength = static_cast<uint32_t>(bytes.size());
        header.processId = 4;
        header.eventCode = Lookout::kRegistrySetValue;
        header.subCode = REG_SZ;
        AppendLookoutRecord(batch, header, bytes.data(), bytes.size());
    }
    std::atomic<bool> churning{true};
    std::thread churn([&churning] {
        std::vector<std::unique_ptr<std::string>> held;
        while (churning.load()) {
            for (int n = 0; n < 500; ++n) held.push_back(std::make_unique<std::string>(40, 'x'));
            held.clear();
        }
    });
    std::mt19937 random(20261218);
    const int kRounds = 6;
    int longStops = 0;
    for (int round = 0; round < kRounds; ++round) {
        TRVUtilities::TRVLog log;
        ASSERT_EQ(log.Open(dir / (L"service" + std::to_wstring(round) + L".txt"), 1), 1);
        fixtures::FixedPathTranslator paths;
        DataCollector collector{&paths};
        auto memory = std::make_unique<TricklingPort>();
        MemoryDriverPort* port = memory.get();
        for (int b = 0; b < 600; ++b) port->AddBatch(10, batch);
        collector.SetPort(std::move(memory));
        collector.SetLog(&log);
        LoadPointEngine loadPoints;
        // Every scan lasts 400 ms at least (in place of the Winlogon UIHost
        // step, which nothing here reads), so a stop comes inside one.
        loadPoints.Families().scanSteps[7] = [](LoadPointEngine&, int) { ::Sleep(400); };
        LoadPointServiceEngine engine(loadPoints, &log);
        LoggerServiceOptions options;
        options.controlDriver = false;
        options.idleSleepMs = 1;
        options.idleSleepMaxMs = 5;
        options.rescanSeconds = 0.0;  // a periodic scan on every pass of the worker
        options.stopProgressMs = 20;
        RecordingStatus status;
        std::chrono::steady_clock::duration stopTook{};
        {
            LoggerService service(collector, engine, settings, log, options);
            std::thread runner([&] { service.Run(status); });
            // The first scan done and the records coming: the worker scans
            // again and again, and what comes meanwhile waits behind it.
            const bool busy = WaitFor([&] { return port->GetPendingBatchCount() < 600; }, 60000);
            std::this_thread::sleep_for(std::chrono::milliseconds(random() % 2000));
            const auto stopped = std::chrono::steady_clock::now();
            service.Control(SERVICE_CONTROL_STOP);
            runner.join();
            stopTook = std::chrono::steady_clock::now() - stopped;
            ASSERT_TRUE(busy) << round;
        }
        EXPECT_EQ(collector.GetQueueLength(), 0u) << round;
        const std::vector<SERVICE_STATUS> reports = status.Reports();
        ASSERT_FALSE(reports.empty());
        EXPECT_EQ(reports.back().dwCurrentState, static_cast<DWORD>(SERVICE_STOPPED)) << round;
        EXPECT_EQ(reports.back().dwWin32ExitCode, 0u) << round;
        DWORD checkPoint = 0;
        for (const SERVICE_STATUS& report : reports) {
            if (report.dwCurrentState != SERVICE_STOP_PENDING) continue;
            EXPECT_GT(report.dwCheckPoint, checkPoint) << round;
            EXPECT_EQ(report.dwWaitHint, options.stopWaitHintMs) << round;
            checkPoint = report.dwCheckPoint;
        }
        EXPECT_GE(checkPoint, 1u) << round;
        // A stop that waited several report periods told the manager so.
        if (stopTook > 10 * std::chrono::milliseconds(options.stopProgressMs)) {
            ++longStops;
            EXPECT_GE(checkPoint, 3u) << round;
        }
    }
    churning = false;
    churn.join();
    // The stops came inside scans: at least one had to wait for one.
    EXPECT_GT(longStops, 0);
    testsupport::RemoveTree(settings.GetDataFolder());
}

TEST(VostrelSettings, StandInPipeComesOnlyFromAStringValue) {
    testsupport::TempRegKey key;
    VostrelSettings settings;
    ::RegSetValueExW(key.Key(), VostrelSettings::kStandInPipeValue, 0, REG_SZ,
                     reinterpret_cast<const BYTE*>(L"pipe1"), 12);
    EXPECT_EQ(settings.LoadSettings(key.Key()), 1);
    EXPECT_EQ(settings.GetStandInPipe(), L"pipe1");
    DWORD number = 5;
    ::RegSetValueExW(key.Key(), VostrelSettings::kStandInPipeValue, 0, REG_DWORD,
                     reinterpret_cast<const BYTE*>(&number), 4);
    settings.LoadSettings(key.Key());
    EXPECT_TRUE(settings.GetStandInPipe().empty());
}
