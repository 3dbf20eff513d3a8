#include "TRVUtilities/ServiceBase.h"

#include "TRVUtilities/Handles.h"

#include <atomic>

namespace TRVUtilities {

namespace {

// The one service object of the process, reached by the manager's callbacks.
std::atomic<TRVService*> g_instance{nullptr};
// A process hosts one service in its life, also after that object is reset.
std::atomic<bool> g_everInitialised{false};

constexpr DWORD kPendingWaitHint = 3000;
// Exit code of a service whose Initialize failed.
constexpr DWORD kInitializeFailedCode = 1;

}  // namespace

TRVService::TRVService() = default;

TRVService::~TRVService() {
    Reset();
    // Callbacks arriving after the object is gone must find nothing.
    TRVService* self = this;
    g_instance.compare_exchange_strong(self, nullptr);
}

int TRVService::Initialize() {
    return 1;
}
int TRVService::Pause() {
    return 1;
}
int TRVService::Stop() {
    return 1;
}
int TRVService::Cleanup() {
    return 1;
}
void TRVService::Execute() {}

int TRVService::Init(const std::wstring& name) {
    if (name.empty() || initialised_) return 0;
    bool expected = false;
    if (!g_everInitialised.compare_exchange_strong(expected, true)) return 0;
    name_ = name;
    nameCopy_.reset(new wchar_t[name.size() + 1]);
    name.copy(nameCopy_.get(), name.size());
    nameCopy_[name.size()] = L'\0';
    g_instance = this;
    initialised_ = 1;
    return 1;
}

void TRVService::Reset() {
    nameCopy_.reset();
    name_.clear();
    initialised_ = 0;
}

int TRVService::Run() {
    if (!initialised_) return 0;
    SERVICE_TABLE_ENTRYW table[] = {{nameCopy_.get(), &TRVService::ServiceMain},
                                    {nullptr, nullptr}};
    return StartServiceCtrlDispatcherW(table);
}

int TRVService::SendStatus(DWORD state, DWORD waitHint, DWORD win32ExitCode,
                           DWORD serviceExitCode) {
    if (!statusHandle_) return 0;
    SERVICE_STATUS status{};
    status.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    status.dwCurrentState = state;
    status.dwControlsAccepted = state == SERVICE_START_PENDING ? 0 : SERVICE_ACCEPT_STOP;
    status.dwWin32ExitCode = win32ExitCode;
    status.dwServiceSpecificExitCode = serviceExitCode;
    status.dwCheckPoint = 0;
    status.dwWaitHint = waitHint;
    return SetServiceStatus(statusHandle_, &status);
}

int TRVService::ReportStatus(DWORD state, DWORD waitHint) {
    return SendStatus(state, waitHint, NO_ERROR, 0);
}

int TRVService::Install(DWORD startType) {
    if (!initialised_) return 0;
    const std::wstring path = GetModulePath(0);
    if (path.empty()) return 0;
    // Quoted: unquoted, a path with spaces lets a planted C:\Program.exe run instead.
    const std::wstring binaryPath = L"\"" + path + L"\"";
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return 0;
    UniqueServiceHandle service(CreateServiceW(manager.get(), name_.c_str(), name_.c_str(),
                                               SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                               startType, SERVICE_ERROR_NORMAL, binaryPath.c_str(),
                                               nullptr, nullptr, nullptr, nullptr, nullptr));
    return service ? 1 : 0;
}

int TRVService::SetDescription(const std::wstring& text) {
    if (!initialised_) return 0;
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return 0;
    UniqueServiceHandle service(OpenServiceW(manager.get(), name_.c_str(), SERVICE_CHANGE_CONFIG));
    if (!service) return 0;
    std::vector<wchar_t> copy(text.begin(), text.end());
    copy.push_back(L'\0');
    SERVICE_DESCRIPTIONW description{copy.data()};
    return ChangeServiceConfig2W(service.get(), SERVICE_CONFIG_DESCRIPTION, &description);
}

int TRVService::Uninstall() {
    if (!initialised_) return 0;
    UniqueServiceHandle manager(OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return 0;
    UniqueServiceHandle service(OpenServiceW(manager.get(), name_.c_str(), DELETE));
    if (!service) return 0;
    return DeleteService(service.get());
}

const wchar_t* TRVService::GetArg(int index) const {
    if (index < 0 || index >= GetArgCount()) return nullptr;
    return arguments_[static_cast<size_t>(index)].c_str();
}

void WINAPI TRVService::ServiceMain(DWORD argc, LPWSTR* argv) {
    TRVService* service = g_instance;
    if (!service) return;
    SERVICE_STATUS_HANDLE handle =
        RegisterServiceCtrlHandlerW(service->name_.c_str(), &TRVService::ControlHandler);
    if (!handle) return;
    service->SetStatusHandle(handle);
    for (DWORD i = 0; i < argc; ++i) service->arguments_.emplace_back(argv[i] ? argv[i] : L"");

    service->ReportStatus(SERVICE_START_PENDING, kPendingWaitHint);
    if (!service->Initialize()) {
        // Not running: what Initialize set up is released and the manager is told
        // that the start failed.
        service->ReportStatus(SERVICE_STOP_PENDING, kPendingWaitHint);
        service->Cleanup();
        service->Reset();
        service->SendStatus(SERVICE_STOPPED, 0, ERROR_SERVICE_SPECIFIC_ERROR,
                            kInitializeFailedCode);
        return;
    }
    service->ReportStatus(SERVICE_RUNNING, 0);
    service->Execute();
    service->ReportStatus(SERVICE_STOP_PENDING, kPendingWaitHint);
    service->Cleanup();
    service->Reset();
    service->ReportStatus(SERVICE_STOPPED, 0);
}

void WINAPI TRVService::ControlHandler(DWORD control) {
    TRVService* service = g_instance;
    if (!service || !service->initialised_) return;
    switch (control) {
        case SERVICE_CONTROL_STOP:
            service->Stop();
            break;
        case SERVICE_CONTROL_PAUSE:
            service->Pause();
            break;
        default:
            break;
    }
}

std::wstring GetModulePath(int folderOnly) {
    HMODULE module = GetModuleHandleW(nullptr);
    if (!module) return L"";
    // Start at the classic limit and grow, so a long path is never cut short.
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        DWORD length = GetModuleFileNameW(module, path.data(), static_cast<DWORD>(path.size()));
        if (length == 0) return L"";
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        if (path.size() >= 32768) return L"";
        path.resize(path.size() * 2);
    }
    if (folderOnly) {
        size_t slash = path.rfind(L'\\');
        if (slash != std::wstring::npos) path.resize(slash);
    }
    return path;
}

}  // namespace TRVUtilities
