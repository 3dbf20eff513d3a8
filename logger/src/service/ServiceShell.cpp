#include "ServiceShell.h"

#include <cstdio>
#include <system_error>

#include "DriverInstall.h"
#include "port/DriverPort.h"
#include "engine/Engine.h"
#include "ServiceSettings.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Time.h"

using TRVUtilities::UniqueHandle;

DWORD NextIdlePause(DWORD current, DWORD first, DWORD max) {
    if (max < first) max = first;
    if (current < first) return first;
    return current > max / 2 ? max : current * 2;
}

LoggerService::LoggerService(DataCollector& collector, ILoggerEngine& engine,
                             TRVUtilities::TRVAppSettings& settings, TRVUtilities::TRVLog& log,
                             LoggerServiceOptions options)
    : collector_(collector), engine_(engine), settings_(settings), log_(log), options_(options) {
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
}

LoggerService::~LoggerService() {
    // A run always joins its threads; this only covers an object destroyed
    // in the middle of one.
    StopLogger();
}

void LoggerService::WriteLine(const std::wstring& text) {
    log_.Write(text, 1, 0);
}

SERVICE_STATUS LoggerService::GetStatus() const {
    std::lock_guard<std::mutex> hold(statusLock_);
    return status_;
}

int LoggerService::SetServiceState(DWORD state, DWORD win32ExitCode, DWORD checkPoint,
                                   DWORD waitHint) {
    std::lock_guard<std::mutex> hold(statusLock_);
    status_.dwCurrentState = state;
    status_.dwWin32ExitCode = win32ExitCode;
    status_.dwServiceSpecificExitCode =
        win32ExitCode == ERROR_SERVICE_SPECIFIC_ERROR ? serviceExitCode_.load() : 0;
    status_.dwCheckPoint = checkPoint;
    status_.dwWaitHint = waitHint;
    status_.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
    return sink_ ? sink_->Report(status_) : 0;
}

void LoggerService::Run(ServiceStatusSink& status) {
    sink_ = &status;
    serviceExitCode_ = LOGGER_EXIT_OK;
    if (!SetServiceState(SERVICE_START_PENDING, 0, 1, 3000)) {
        Cleanup();
        return;
    }
    stopEvent_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    wakeEvent_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    loggerDone_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!stopEvent_ || !wakeEvent_ || !loggerDone_ || !SetServiceState(SERVICE_RUNNING, 0, 0, 0)) {
        Cleanup();
        return;
    }
    if (options_.controlDriver) StartLogDriver(log_);

    DriverPort* port = collector_.GetPort();
    WriteLine(L"Driver port: " +
              (port ? port->GetName() : std::wstring(L"(none: invalid setting)")));
    loggerRunning_ = 1;
    try {
        loggerThread_ = std::thread(&LoggerService::StartLogger, this);
    } catch (const std::system_error&) {
        loggerRunning_ = 0;
        WriteLine(L"ERROR: the logger thread could not be started.");
        serviceExitCode_ = LOGGER_EXIT_PORT_UNAVAILABLE;
        Cleanup();
        return;
    }
    ::WaitForSingleObject(stopEvent_.get(), INFINITE);
    Cleanup();
}

void LoggerService::Control(DWORD control) {
    switch (control) {
        case SERVICE_CONTROL_STOP:
            SetServiceState(SERVICE_STOP_PENDING, 0, 1, options_.stopWaitHintMs);
            if (stopEvent_) ::SetEvent(stopEvent_.get());
            break;
        case SERVICE_CONTROL_PAUSE:
            break;
        default: {
            DWORD state = GetStatus().dwCurrentState;
            SetServiceState(state, 0, 0, 0);
            break;
        }
    }
}

void LoggerService::CleanupWithoutRun() {
    Cleanup();
}

void LoggerService::GiveUp(LoggerServiceExitCode code, const std::wstring& why) {
    WriteLine(why);
    serviceExitCode_ = code;
    SetServiceState(SERVICE_STOP_PENDING, 0, 1, options_.stopWaitHintMs);
    if (stopEvent_) ::SetEvent(stopEvent_.get());
}

bool LoggerService::ConnectWithRetry() {
    DWORD pause = options_.firstRetryMs;
    for (int attempt = 1;; ++attempt) {
        if (collector_.Connect()) {
            if (attempt > 1) WriteLine(L"StartLogger: driver connection opened.");
            return true;
        }
        std::printf("StartLogger: Failed to initialize driver connection.\n");
        std::fflush(stdout);
        WriteLine(L"StartLogger: Failed to initialize driver connection.");
        collector_.Disconnect();
        if (attempt >= options_.maxConnectAttempts || !loggerRunning_) return false;
        WriteLine(L"StartLogger: next attempt in " + std::to_wstring(pause) + L" ms (attempt " +
                  std::to_wstring(attempt) + L" of " +
                  std::to_wstring(options_.maxConnectAttempts) + L").");
        if (::WaitForSingleObject(wakeEvent_.get(), pause) == WAIT_OBJECT_0) return false;
        pause = pause > options_.maxRetryMs / 2 ? options_.maxRetryMs : pause * 2;
    }
}

void LoggerService::StartLogger() {
    // Whichever way the thread ends, a waiting stop learns of it.
    struct DoneOnExit {
        HANDLE done;
        ~DoneOnExit() {
            if (done) ::SetEvent(done);
        }
    } doneOnExit{loggerDone_.get()};
    log_.WriteHeader(L"StartLogger");
    {
        // Used even when the name existed already.
        std::lock_guard<std::mutex> hold(loggerEventLock_);
        loggerEvent_.reset(::CreateEventW(nullptr, FALSE, FALSE, kLoggerEventName));
    }
    if (!ConnectWithRetry()) {
        if (loggerRunning_) {
            GiveUp(LOGGER_EXIT_PORT_UNAVAILABLE,
                   L"StartLogger: the driver port stayed closed; the service stops.");
        }
        return;
    }
    engine_.Initialize(collector_, settings_);

    workerRunning_ = 1;
    bool workerStarted = true;
    try {
        workerThread_ = std::thread(&LoggerService::DatabaseWorker, this);
    } catch (const std::system_error&) {
        workerRunning_ = 0;
        workerStarted = false;
        WriteLine(L"ERROR: the database worker could not be started.");
    }
    if (workerStarted) {
        DWORD pause = 0;
        do {
            int result = collector_.Poll();
            if (result < 0) {
                if (!loggerRunning_) break;
                WriteLine(L"StartLogger: the driver exchange failed; reconnecting.");
                collector_.Disconnect();
                if (!ConnectWithRetry()) {
                    if (loggerRunning_) {
                        GiveUp(LOGGER_EXIT_PORT_LOST,
                               L"StartLogger: the driver port could not be opened again; the "
                               L"service stops.");
                    }
                    break;
                }
            } else if (result == 0) {
                pause = NextIdlePause(pause, options_.idleSleepMs, options_.idleSleepMaxMs);
                // The wake event ends the pause when the service stops.
                if (::WaitForSingleObject(wakeEvent_.get(), pause) == WAIT_OBJECT_0) break;
            } else {
                pause = 0;
            }
        } while (loggerRunning_);
    }
    StopDatabaseWorker();
    collector_.Disconnect();
}

void LoggerService::DatabaseWorker() {
    __time64_t lastRescan = TRVUtilities::CurrentTime();
    do {
        int result = engine_.ProcessQueue();
        if (result < 0) {
            WriteLine(L"DatabaseWorker: the engine takes no more entries; the worker ends.");
            break;
        }
        // Each queued record wakes the worker; the time-out keeps the
        // watchers' flags and the rescan clock looked at while quiet.
        if (result == 0) collector_.WaitForEntries(options_.idleSleepMaxMs);
        if (TRVUtilities::SecondsSince(lastRescan) >= options_.rescanSeconds) {
            engine_.Rescan(0);
            lastRescan = TRVUtilities::CurrentTime();
        }
    } while (workerRunning_);
    // The logger thread polls no more once it stops the worker: what it
    // queued while the last scan ran is handled before the worker ends, so
    // a stop that comes during a scan drops no record it was given.
    while (engine_.ProcessQueue() > 0) {
    }
    engine_.Finish();
}

void LoggerService::StopDatabaseWorker() {
    workerRunning_ = 0;
    collector_.WakeConsumer();
    if (workerThread_.joinable()) workerThread_.join();
}

void LoggerService::StopLogger() {
    {
        std::lock_guard<std::mutex> hold(loggerEventLock_);
        if (loggerEvent_) {
            ::SetEvent(loggerEvent_.get());
            loggerEvent_.reset();
        }
    }
    loggerRunning_ = 0;
    if (wakeEvent_) ::SetEvent(wakeEvent_.get());
    if (loggerThread_.joinable()) {
        // The worker ends a scan or a backlog it is in before it stops: the
        // records taken are stored whole. Meanwhile the manager is told the
        // stop goes on, each report within the wait hint of the last.
        if (sink_ && loggerDone_) {
            DWORD checkPoint = 1;
            while (::WaitForSingleObject(loggerDone_.get(), options_.stopProgressMs) ==
                   WAIT_TIMEOUT) {
                SetServiceState(SERVICE_STOP_PENDING, 0, ++checkPoint, options_.stopWaitHintMs);
            }
        }
        loggerThread_.join();
    }
    // The logger thread may have created the event after the first look.
    std::lock_guard<std::mutex> hold(loggerEventLock_);
    if (loggerEvent_) {
        ::SetEvent(loggerEvent_.get());
        loggerEvent_.reset();
    }
}

void LoggerService::Cleanup() {
    if (options_.controlDriver) StopLogDriver();
    StopLogger();
    // The stop event stays open until the object goes: the control handler
    // may still touch it from the dispatcher thread.
    DWORD code = serviceExitCode_.load();
    if (sink_) SetServiceState(SERVICE_STOPPED, code ? ERROR_SERVICE_SPECIFIC_ERROR : 0, 0, 0);
}

// ---- The manager's side -----------------------------------------------------

namespace {

LoggerService* g_service = nullptr;
TRVUtilities::TRVAppSettings* g_settings = nullptr;
TRVUtilities::TRVLog* g_log = nullptr;
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;

class ManagerStatusSink : public ServiceStatusSink {
public:
    int Report(const SERVICE_STATUS& status) override {
        SERVICE_STATUS copy = status;
        return g_statusHandle && ::SetServiceStatus(g_statusHandle, &copy) ? 1 : 0;
    }
};

void WINAPI LoggerControlHandler(DWORD control) {
    if (g_service) g_service->Control(control);
}

void WINAPI LoggerServiceMain(DWORD, LPWSTR*) {
    g_log->Open(g_settings->GetLogFolder() + L"\\VostrelLogger_Log.txt", 1);
    g_statusHandle = ::RegisterServiceCtrlHandlerW(kLoggerServiceName, LoggerControlHandler);
    if (!g_statusHandle) {
        g_service->CleanupWithoutRun();
        return;
    }
    ManagerStatusSink sink;
    g_service->Run(sink);
}

}  // namespace

int RunLoggerServiceDispatcher(LoggerService& service, TRVUtilities::TRVAppSettings& settings,
                               TRVUtilities::TRVLog& log) {
    g_service = &service;
    g_settings = &settings;
    g_log = &log;
    wchar_t name[] = L"Vostrel";
    SERVICE_TABLE_ENTRYW table[] = {{name, LoggerServiceMain}, {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherW(table) ? 1 : 0;
}

int LoggerProgramMain(int argc, wchar_t** argv) {
    TRVUtilities::TRVDeviceMap::Init();
    VostrelSettings settings;
    settings.InitProduct();
    settings.Load(0);
    std::wstring command = argc > 1 ? argv[1] : L"";
    if (argc < 2) {
        TRVUtilities::TRVLog log;
        DataCollector collector;
        collector.SetLog(&log);
        // No fallback: an invalid stand-in name leaves the service without a
        // port, and it stops with its exit code after the retries.
        collector.SetPort(CreateDriverPort(settings.GetStandInPipe()));
        LoadPointEngine loadPoints;
        LoadPointServiceEngine engine(loadPoints, &log);
        LoggerService service(collector, engine, settings, log);
        RunLoggerServiceDispatcher(service, settings, log);
        settings.Save(0);
    } else if (command == L"-i") {
        TRVUtilities::TRVLog installLog;
        InstallLoggerAndDriver(settings, installLog);
        settings.Save(0);
    } else if (command == L"-r") {
        RemoveLoggerAndDriver();
    }
    TRVUtilities::CloseHandleIfValid();
    return 0;
}
