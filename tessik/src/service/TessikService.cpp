#include "TessikService.h"

#include <objbase.h>

#include <system_error>

#include "TRVUtilities/CommandLineResolver.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/ServiceBase.h"
#include "ConsoleSecrets/ConsoleSecrets.h"
#include "TarvoNet/TarvoNet.h"
#include "VostrelUtil/FileSignatures.h"

using TRVUtilities::UniqueHandle;
using TRVUtilities::UniqueServiceHandle;

TessikService::TessikService(VostrelTessik& work, VostrelTessikSettings& settings,
                             TRVUtilities::TRVLog& log)
    : work_(work), settings_(settings), log_(log) {
    status_.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
}

TessikService::~TessikService() {
    // A run always joins the thread; this covers an object destroyed in one.
    work_.Stop();
    if (workThread_.joinable()) workThread_.join();
}

SERVICE_STATUS TessikService::GetStatus() const {
    std::lock_guard<std::mutex> hold(statusLock_);
    return status_;
}

int TessikService::ReportStatus(DWORD state, DWORD checkPoint, DWORD waitHint) {
    std::lock_guard<std::mutex> hold(statusLock_);
    DWORD code = serviceExitCode_.load();
    status_.dwCurrentState = state;
    status_.dwWin32ExitCode = state == SERVICE_STOPPED && code ? ERROR_SERVICE_SPECIFIC_ERROR : 0;
    status_.dwServiceSpecificExitCode = status_.dwWin32ExitCode ? code : 0;
    status_.dwCheckPoint = checkPoint;
    status_.dwWaitHint = waitHint;
    status_.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP : 0;
    return sink_ ? sink_->Report(status_) : 0;
}

void TessikService::Run(TessikStatusSink& status) {
    sink_ = &status;
    if (!ReportStatus(SERVICE_START_PENDING, 1, 3000)) {
        StopSequence();
        return;
    }
    stopEvent_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    workDone_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (stopEvent_ && workDone_ && ReportStatus(SERVICE_RUNNING, 0, 0)) {
        try {
            workThread_ = std::thread(&TessikService::StartTessik, this);
        } catch (const std::system_error&) {
            log_.Write(L"ERROR: the work thread could not be started.", 1, 1, 1);
            serviceExitCode_ = TESSIK_EXIT_START_FAILED;
            ::SetEvent(stopEvent_.get());
        }
        ::WaitForSingleObject(stopEvent_.get(), INFINITE);
    }
    StopSequence();
}

void TessikService::Control(DWORD control) {
    switch (control) {
        case SERVICE_CONTROL_STOP: {
            if (GetStatus().dwCurrentState != SERVICE_RUNNING) break;
            ReportStatus(SERVICE_STOP_PENDING, 1, 3000);
            if (stopEvent_) ::SetEvent(stopEvent_.get());
            break;
        }
        case SERVICE_CONTROL_PAUSE:
        case SERVICE_CONTROL_CONTINUE:
            break;
        default: {
            SERVICE_STATUS now = GetStatus();
            ReportStatus(now.dwCurrentState, now.dwCheckPoint, now.dwWaitHint);
            break;
        }
    }
}

void TessikService::StartTessik() {
    HRESULT com = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    // Ready before evaluation begins; both are released by the stop sequence.
    TRVUtilities::TRVCommandLineResolver::Instance();
    VostrelUtil::GetSignatureCheckerInstance();
    {
        std::lock_guard<std::mutex> hold(stopSignalLock_);
        stopSignal_.reset(::CreateEventW(nullptr, FALSE, FALSE, kTessikStopSignalName));
    }
    int started = work_.Start(&settings_);
    if (started == VostrelTessik::kStartReady) {
        work_.Run();
    } else if (started == VostrelTessik::kStartFailed) {
        log_.Write(L"ERROR (StartTessik): Unable to initialize VostrelTessik.", 1, 1, 0);
        // Stopping is better than a service that looks running and protects
        // nothing.
        serviceExitCode_ = TESSIK_EXIT_START_FAILED;
        ReportStatus(SERVICE_STOP_PENDING, 1, 3000);
        if (stopEvent_) ::SetEvent(stopEvent_.get());
    }
    if (SUCCEEDED(com)) ::CoUninitialize();
    ::SetEvent(workDone_.get());
}

void TessikService::StopSequence() {
    work_.Stop();
    {
        std::lock_guard<std::mutex> hold(stopSignalLock_);
        if (stopSignal_) {
            ::SetEvent(stopSignal_.get());
            stopSignal_.reset();
        }
    }
    if (workThread_.joinable()) {
        // The loop and the first-load-point wait see the stop within a second;
        // a long survey or re-evaluation may take longer, so the manager is
        // told the stop is still progressing.
        DWORD checkPoint = 2;
        while (workDone_ && ::WaitForSingleObject(workDone_.get(), 1000) == WAIT_TIMEOUT)
            ReportStatus(SERVICE_STOP_PENDING, checkPoint++, 3000);
        workThread_.join();
    }
    {
        // The thread may have created the signal after the first look.
        std::lock_guard<std::mutex> hold(stopSignalLock_);
        if (stopSignal_) {
            ::SetEvent(stopSignal_.get());
            stopSignal_.reset();
        }
    }
    TRVUtilities::TRVCommandLineResolver::ReleaseInstances();
    VostrelUtil::ReleaseSignatureCheckerInstance();
    // The stop event stays open until the object goes: the control handler
    // may still touch it from the dispatcher thread.
    if (sink_) ReportStatus(SERVICE_STOPPED, 0, 0);
}

// ---- The manager's side ---------------------------------------------------

namespace {

TessikService* g_service = nullptr;
VostrelTessikSettings* g_settings = nullptr;
TRVUtilities::TRVLog* g_log = nullptr;
SERVICE_STATUS_HANDLE g_statusHandle = nullptr;

class ManagerStatusSink : public TessikStatusSink {
public:
    int Report(const SERVICE_STATUS& status) override {
        SERVICE_STATUS copy = status;
        return g_statusHandle && ::SetServiceStatus(g_statusHandle, &copy) ? 1 : 0;
    }
};

void WINAPI TessikControlHandler(DWORD control) {
    if (g_service) g_service->Control(control);
}

void WINAPI TessikServiceMain(DWORD, LPWSTR*) {
    g_log->Open(g_settings->GetLogFolder() + L"\\VostrelTessik_Log.txt", 1);
    g_statusHandle = ::RegisterServiceCtrlHandlerW(kTessikServiceName, TessikControlHandler);
    if (!g_statusHandle) return;
    ManagerStatusSink sink;
    g_service->Run(sink);
}

}  // namespace

int RunTessikServiceDispatcher(TessikService& service, VostrelTessikSettings& settings,
                               TRVUtilities::TRVLog& log) {
    g_service = &service;
    g_settings = &settings;
    g_log = &log;
    wchar_t name[] = L"VostrelTessik";
    SERVICE_TABLE_ENTRYW table[] = {{name, TessikServiceMain}, {nullptr, nullptr}};
    return ::StartServiceCtrlDispatcherW(table) ? 1 : 0;
}

int InstallTessikService(const std::wstring& modulePath) {
    if (modulePath.empty()) return 0;
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return 0;
    // Quoted: a path with blanks must not be read as a shorter program.
    std::wstring binaryPath = L"\"" + modulePath + L"\"";
    UniqueServiceHandle service(::CreateServiceW(
        manager.get(), kTessikServiceName, kTessikServiceName, SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, binaryPath.c_str(),
        L"Event Log", nullptr, nullptr, nullptr, nullptr));
    return service ? 1 : 0;
}

int DeleteTessikService() {
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return 0;
    UniqueServiceHandle service(::OpenServiceW(manager.get(), kTessikServiceName, DELETE));
    if (!service) return 0;
    return ::DeleteService(service.get()) ? 1 : 0;
}

void SendDropSystem(const VostrelTessikSettings& settings) {
    std::wstring clientUid, accountUid;
    if (ReadStoredConsoleIdentity(settings.GetKeyPath(), clientUid, accountUid)) {
        TarvoNet::TarvoNetControl control(kTessikUserAgent, settings.GetTarvoHost(),
                                          settings.GetTarvoPath());
        if (!accountUid.empty())
            control.SendDropSystemCommand(accountUid, clientUid);
        else
            control.SendDropSystemCommand(clientUid);
    }
    // The credentials go with the product, whether the drop went or not.
    ConsoleSecrets(settings.GetKeyPath()).EraseAll();
}

int TessikProgramMain(int argc, wchar_t** argv) {
    TRVUtilities::TRVDeviceMap::Init();
    VostrelTessikSettings settings;
    settings.InitProduct();
    settings.Load(0);
    std::wstring command = argc > 1 ? argv[1] : L"";
    if (argc < 2) {
        TRVUtilities::TRVLog log;
        VostrelTessik work(log);
        TessikService service(work, settings, log);
        RunTessikServiceDispatcher(service, settings, log);
        // Nothing is saved here: the profile in memory may be older than one
        // the control panel or the console wrote while the service ran.
    } else if (command == L"-i") {
        TRVUtilities::TRVLog installLog;
        installLog.Open(settings.GetLogFolder() + L"\\VostrelTessik_Install_Log.txt", 1);
        // The program's own folder, never the installer's working directory:
        // the service later starts programs from it as SYSTEM.
        std::wstring modulePath = TRVUtilities::GetModulePath(0);
        settings.SetProgramPath(TRVUtilities::GetModulePath(1));
        installLog.Write(L"Working Directory: " + settings.GetProgramPath(), 1, 0);
        installLog.Write(InstallTessikService(modulePath) ? L"Service Install: SUCCESS"
                                                          : L"Service Install: FAILED",
                         1, 0);
        settings.Save(0);
    } else if (command == L"-r") {
        SendDropSystem(settings);
        DeleteTessikService();
        settings.DeleteKey(0);
    }
    TRVUtilities::CloseHandleIfValid();
    return 0;
}
