#include "commands/RegeditLauncher.h"

const wchar_t kRegeditWindowClass[] = L"RegEdit_RegEdit";

RegeditLauncher::RegeditLauncher(VostrelWindow::IProgramStarter& programs)
    : programs_(programs), stop_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}

RegeditLauncher::~RegeditLauncher() {
    Stop();
}

void RegeditLauncher::Start(HWND window, const std::wstring& program) {
    window_ = window;
    program_ = program;
    if (thread_.joinable()) {
        pendingJump_ = true;
        return;
    }
    StartThread();
}

void RegeditLauncher::StartThread() {
    if (!stop_) return;
    ResetEvent(stop_.get());
    thread_ = std::thread([this, window = window_, program = program_, stop = stop_.get()] {
        VostrelWindow::IProgramStarter::Started started =
            programs_.Start(L"runas", program, L"", 1, window);
        if (started.process) {
            HANDLE handles[2] = {started.process.get(), stop};
            WaitForMultipleObjects(2, handles, FALSE, INFINITE);
        }
        PostMessageW(window, WM_REGEDIT_LAUNCHER_ENDED, 0, 1);
    });
}

void RegeditLauncher::OnThreadEnded() {
    // The thread posts as its last act: the join returns at once.
    if (thread_.joinable()) thread_.join();
    if (!pendingJump_) return;
    pendingJump_ = false;
    StartThread();
}

void RegeditLauncher::Stop() {
    pendingJump_ = false;
    if (!thread_.joinable()) return;
    SetEvent(stop_.get());
    thread_.join();
}
