#pragma once
// The logging service "Vostrel": the status reports to the service control
// manager, the logger thread that connects to the driver port and polls it,
// and the database worker that drives the load-point engine.
//
// When the port cannot be opened, or an exchange fails, the logger thread
// logs, retries with a growing pause and meanwhile the worker keeps
// rescanning; if the port stays away the service stops itself with a
// service-specific exit code instead of running on without recording.

#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "port/RecordCollector.h"
#include "ServiceEngine.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"

// Named event that exists while the logger thread runs.
inline constexpr const wchar_t* kLoggerEventName =
    L"Global\\{E5AB9899-A93A-418f-B769-2D86975B21C8}";

// Service-specific exit codes (with ERROR_SERVICE_SPECIFIC_ERROR).
enum LoggerServiceExitCode : DWORD {
    LOGGER_EXIT_OK = 0,
    // The driver port could not be opened at start.
    LOGGER_EXIT_PORT_UNAVAILABLE = 1,
    // The port failed while running and could not be opened again.
    LOGGER_EXIT_PORT_LOST = 2,
};

struct LoggerServiceOptions {
    // Pause after the first failed connection; doubled after each further
    // failure up to maxRetryMs. The service gives up after maxConnectAttempts.
    DWORD firstRetryMs = 1000;
    DWORD maxRetryMs = 60000;
    int maxConnectAttempts = 10;
    double rescanSeconds = 300.0;
    // While a stop waits for the worker (a scan or a backlog to finish),
    // the stop-pending report is renewed this often with a checkpoint one
    // higher and a wait hint of stopWaitHintMs, so the manager sees a stop
    // that goes on rather than one that hangs.
    DWORD stopProgressMs = 1000;
    DWORD stopWaitHintMs = 3000;
    // Pause between driver polls: idleSleepMs after a batch with records,
    // doubled after each empty poll up to idleSleepMaxMs, so a quiet system
    // costs little and the first record after quiet waits at most the cap.
    // The database worker sleeps on the queue, woken by each record, and
    // looks at its watchers and the rescan clock every idleSleepMaxMs.
    DWORD idleSleepMs = 10;
    DWORD idleSleepMaxMs = 100;
    // Start the driver service at start and stop it at the end.
    bool controlDriver = true;
};

// Where status reports go: the manager, or a test.
// The pause after an empty poll that followed a pause of `current`
// milliseconds (0: the first empty poll).
DWORD NextIdlePause(DWORD current, DWORD first, DWORD max);

class ServiceStatusSink {
public:
    virtual ~ServiceStatusSink() = default;
    virtual int Report(const SERVICE_STATUS& status) = 0;
};

class LoggerService {
public:
    LoggerService(DataCollector& collector, ILoggerEngine& engine,
                  TRVUtilities::TRVAppSettings& settings, TRVUtilities::TRVLog& log,
                  LoggerServiceOptions options = {});
    ~LoggerService();
    LoggerService(const LoggerService&) = delete;
    LoggerService& operator=(const LoggerService&) = delete;

    // The service's life once its control handler is registered: start
    // pending, running, driver start, logger thread; then waits for a stop
    // and cleans up, ending with the stopped report. Returns then.
    void Run(ServiceStatusSink& status);
    // A control from the manager (stop, interrogate, ...).
    void Control(DWORD control);
    // Cleanup without a run (a failed registration): stops the driver.
    void CleanupWithoutRun();

    DWORD GetServiceExitCode() const { return serviceExitCode_.load(); }
    SERVICE_STATUS GetStatus() const;

private:
    int SetServiceState(DWORD state, DWORD win32ExitCode, DWORD checkPoint, DWORD waitHint);
    void StartLogger();
    void DatabaseWorker();
    // Connects, retrying with back-off; false when it gave up or the service stops.
    bool ConnectWithRetry();
    void GiveUp(LoggerServiceExitCode code, const std::wstring& why);
    void StopLogger();
    void StopDatabaseWorker();
    void Cleanup();
    void WriteLine(const std::wstring& text);

    DataCollector& collector_;
    ILoggerEngine& engine_;
    TRVUtilities::TRVAppSettings& settings_;
    TRVUtilities::TRVLog& log_;
    LoggerServiceOptions options_;

    mutable std::mutex statusLock_;
    SERVICE_STATUS status_{};
    ServiceStatusSink* sink_ = nullptr;

    TRVUtilities::UniqueHandle stopEvent_;
    // Ends the logger thread's waits between connection attempts.
    TRVUtilities::UniqueHandle wakeEvent_;
    TRVUtilities::UniqueHandle loggerEvent_;
    // Set when the logger thread has ended its worker and closed the port:
    // a stop reports its progress to the manager until then.
    TRVUtilities::UniqueHandle loggerDone_;
    std::mutex loggerEventLock_;
    std::thread loggerThread_;
    std::thread workerThread_;
    std::atomic<int> loggerRunning_{0};
    std::atomic<int> workerRunning_{0};
    std::atomic<DWORD> serviceExitCode_{LOGGER_EXIT_OK};
};

// The manager's side: runs the dispatcher with the one service "Vostrel",
// whose main function opens the service log (in the settings' log folder),
// registers the control handler and runs `service`. Returns when the
// service has stopped, or at once when the program was not started by the
// manager (0 then).
int RunLoggerServiceDispatcher(LoggerService& service, TRVUtilities::TRVAppSettings& settings,
                               TRVUtilities::TRVLog& log);

// The program: "-i" installs, "-r" removes, no argument runs the service;
// anything else does nothing. Always 0.
int LoggerProgramMain(int argc, wchar_t** argv);
