#include "commands/EntryCommandRunner.h"

#include "../../res/resource.h"
#include "TRVUtilities/Services.h"
#include "VostrelControl/ExitCodes.h"
#include "VostrelWindow/Dialog.h"

const wchar_t kControlPanelFileName[] = L"VostrelTessikControl.exe";

namespace {

const wchar_t kMessageWindowClass[] = L"VostrelEntryCommandRunner";
constexpr UINT WM_CONTROL_PANEL_ENDED = WM_APP + 1;

enum class StartMethod { ByVersion, ShellOpen };

struct SwitchRow {
    const wchar_t* commandSwitch;
    const wchar_t* logPrefix;
    StartMethod method;
};

// Restore goes through the shell whatever the version; its log line carries
// the shell's result, written at the start.
constexpr SwitchRow kSwitches[] = {
    {L"-quarantine", L"Quarantine", StartMethod::ByVersion},
    {L"-default", L"Reset", StartMethod::ByVersion},
    {L"-remove", L"Remove", StartMethod::ByVersion},
    {L"-removeq", L"Remove", StartMethod::ByVersion},
    {L"-restore", L"Restore", StartMethod::ShellOpen},
};

const SwitchRow* FindSwitch(const std::wstring& commandSwitch) {
    for (const SwitchRow& row : kSwitches)
        if (commandSwitch == row.commandSwitch) return &row;
    return nullptr;
}

bool RegisterMessageWindowClass(WNDPROC procedure) {
    WNDCLASSEXW wc{};
    wc.cbSize = sizeof(wc);
    if (GetClassInfoExW(GetModuleHandleW(nullptr), kMessageWindowClass, &wc)) return true;
    wc.lpfnWndProc = procedure;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kMessageWindowClass;
    return RegisterClassExW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

}  // namespace

EntryCommandRunner::EntryCommandRunner(VostrelWindow::IProgramStarter& programs,
                                       VostrelWindow::IMessageBoxes& messageBoxes,
                                       TRVUtilities::TRVLog& log)
    : programs_(programs),
      messageBoxes_(messageBoxes),
      log_(log),
      osVersionCode_(TRVUtilities::GetOSVersionCode()),
      stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

EntryCommandRunner::~EntryCommandRunner() {
    Stop();
    if (messageWindow_) DestroyWindow(messageWindow_);
}

bool EntryCommandRunner::Attach(HWND owner, std::wstring controlPanelPath,
                                std::function<void(bool running)> runningChanged) {
    owner_ = owner;
    path_ = std::move(controlPanelPath);
    runningChanged_ = std::move(runningChanged);
    if (messageWindow_) return true;
    if (!RegisterMessageWindowClass(&EntryCommandRunner::MessageWindowProc)) return false;
    messageWindow_ = CreateWindowExW(0, kMessageWindowClass, L"", 0, 0, 0, 0, 0, HWND_MESSAGE,
                                     nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!messageWindow_) return false;
    SetWindowLongPtrW(messageWindow_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    return true;
}

bool EntryCommandRunner::Run(const std::wstring& commandSwitch, int key, EntryCommandDone done) {
    if (running_) return false;
    const SwitchRow* row = FindSwitch(commandSwitch);
    if (!row) {
        Log(L"Unknown control switch: " + commandSwitch);
        return false;
    }
    if (!messageWindow_ || !stop_) {
        Log(std::wstring(row->logPrefix) + L" unable to start control: no window to report to");
        return false;
    }
    std::wstring arguments = commandSwitch + L" " + std::to_wstring(key);
    // From Windows Vista on the shell starts it, so that its manifest raises
    // the elevation prompt.
    const wchar_t* verb =
        row->method == StartMethod::ByVersion && osVersionCode_ < TRVUtilities::OSCodeVista
            ? L""
            : L"open";
    VostrelWindow::IProgramStarter::Started started =
        programs_.Start(verb, path_, arguments, 1, owner_);

    const bool logsExitCode = row->method == StartMethod::ByVersion;
    if (!logsExitCode)
        Log(std::wstring(row->logPrefix) + L" (" +
            std::to_wstring(static_cast<long long>(started.shellResult)) + L"): " + path_ + L" | " +
            arguments);
    if (!started.started) {
        if (logsExitCode)
            Log(std::wstring(row->logPrefix) + L" unable to start control: " + path_ + L" | " +
                arguments);
        // Declining the elevation prompt is the user's own answer.
        if (started.error != ERROR_CANCELLED) ShowFailure(IDS_CONTROL_NOT_STARTED, MB_ICONERROR);
        return false;
    }

    prefix_ = row->logPrefix;
    arguments_ = std::move(arguments);
    logsExitCode_ = logsExitCode;
    done_ = std::move(done);
    running_ = true;
    if (runningChanged_) runningChanged_(true);
    if (!started.process) {
        // The shell started it without a process to wait for: no exit code
        // to read, and none to tell the user about.
        PostMessageW(messageWindow_, WM_CONTROL_PANEL_ENDED, 1, 1);
        return true;
    }
    ResetEvent(stop_.get());
    waiter_ = std::thread(
        [process = std::move(started.process), stop = stop_.get(), target = messageWindow_] {
            HANDLE handles[2] = {process.get(), stop};
            if (WaitForMultipleObjects(2, handles, FALSE, INFINITE) != WAIT_OBJECT_0) return;
            DWORD code = 1;
            if (!GetExitCodeProcess(process.get(), &code)) code = 1;
            PostMessageW(target, WM_CONTROL_PANEL_ENDED, code, 0);
        });
    return true;
}

void EntryCommandRunner::Stop() {
    if (waiter_.joinable()) {
        SetEvent(stop_.get());
        waiter_.join();
    }
}

LRESULT CALLBACK EntryCommandRunner::MessageWindowProc(HWND window, UINT message, WPARAM wParam,
                                                       LPARAM lParam) {
    if (message == WM_CONTROL_PANEL_ENDED) {
        auto* runner =
            reinterpret_cast<EntryCommandRunner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (runner) runner->Finish(static_cast<DWORD>(wParam), lParam == 0);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

void EntryCommandRunner::Finish(DWORD exitCode, bool exitCodeRead) {
    if (!running_) return;
    // The thread posted as its last act.
    if (waiter_.joinable()) waiter_.join();
    running_ = false;
    if (logsExitCode_)
        Log(prefix_ + L" (" + std::to_wstring(static_cast<long>(exitCode)) + L"): " + path_ +
            L" | " + arguments_);
    EntryCommandDone done = std::move(done_);
    done_ = nullptr;
    if (runningChanged_) runningChanged_(false);
    switch (exitCodeRead ? static_cast<int>(exitCode) : VostrelControl::kExitDone) {
        case VostrelControl::kExitLibraryFailed:
            ShowFailure(IDS_CONTROL_LIBRARY_FAILED, MB_ICONERROR);
            break;
        case VostrelControl::kExitRefused:
            ShowFailure(IDS_CONTROL_REFUSED, MB_ICONWARNING);
            break;
        case VostrelControl::kExitNotRun:
            ShowFailure(IDS_CONTROL_NOT_RUN, MB_ICONWARNING);
            break;
        default:
            break;
    }
    if (done) done(EntryCommandOutcome{exitCode});
}

void EntryCommandRunner::ShowFailure(UINT textId, UINT icon) {
    messageBoxes_.Show(owner_, VostrelWindow::LoadText(textId), L"Vostrel", MB_OK | icon);
}

void EntryCommandRunner::Log(const std::wstring& text) {
    log_.Write(text, 1, 1, 1);
}
