#include "tray/RestartAlertDlg.h"

#include <commctrl.h>

#include "../../res/resource.h"

namespace {
// Posted to itself: the window goes once the button's handler has returned.
constexpr UINT WM_CLOSE_PROMPT = WM_APP + 1;
}  // namespace

std::wstring FormatCountdown(unsigned seconds) {
    const unsigned minutes = seconds / 60;
    const unsigned rest = seconds % 60;
    std::wstring text;
    if (minutes < 10) text += L"0";
    text += std::to_wstring(minutes) + L":";
    if (rest < 10) text += L"0";
    text += std::to_wstring(rest);
    return text;
}

std::wstring ShutdownProgramPath() {
    wchar_t folder[MAX_PATH] = {};
    UINT length = GetSystemDirectoryW(folder, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return L"C:\\Windows\\System32\\shutdown.exe";
    return std::wstring(folder, length) + L"\\shutdown.exe";
}

RestartAlertDlg::RestartAlertDlg(unsigned countdownSeconds, VostrelWindow::IProgramStarter* programs,
                                 VostrelWindow::ITimerService& timers, HINSTANCE module)
    : Dialog(IDD_RESTART_ALERT, module), countdownSeconds_(countdownSeconds), programs_(programs) {
    Timers().SetService(timers);
}

bool RestartAlertDlg::Open() {
    if (!Create(nullptr)) return false;
    ShowWindow(Handle(), SW_SHOWNORMAL);
    return true;
}

BOOL RestartAlertDlg::OnInitDialog() {
    // The template asks to be system-modal; not every system makes that
    // "in front of every other window" by itself.
    SetWindowPos(Handle(), HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    icons_.Set(Handle(), Module(), IDR_MAINFRAME);
    SetDlgItemTextW(Handle(), IDC_RESTART_MESSAGE,
                    VostrelWindow::LoadText(IDS_RESTART_RECOMMENDED, Module()).c_str());
    StartCountdown(countdownSeconds_);
    return TRUE;
}

void RestartAlertDlg::StartCountdown(unsigned seconds) {
    HWND bar = Item(IDC_RESTART_PROGRESS);
    SendMessageW(bar, PBM_SETRANGE, 0, MAKELPARAM(0, seconds));
    SendMessageW(bar, PBM_SETPOS, seconds, 0);
    SendMessageW(bar, PBM_SETSTEP, static_cast<WPARAM>(-1), 0);
    ShowTime(seconds);
    Timers().Arm(TIMER_RESTART_COUNTDOWN, 1000);
}

void RestartAlertDlg::ShowTime(unsigned seconds) {
    SetDlgItemTextW(Handle(), IDC_RESTART_TIME, FormatCountdown(seconds).c_str());
}

void RestartAlertDlg::OnTimer(UINT_PTR id) {
    if (!Timers().BeginTick(id) || id != TIMER_RESTART_COUNTDOWN) return;
    HWND bar = Item(IDC_RESTART_PROGRESS);
    SendMessageW(bar, PBM_STEPIT, 0, 0);
    const int position = static_cast<int>(SendMessageW(bar, PBM_GETPOS, 0, 0));
    ShowTime(position > 0 ? static_cast<unsigned>(position) : 0);
    if (position < 1) {
        // The prompt stays at 00:00 if the restart does not come.
        RunRestart();
        return;
    }
    Timers().Arm(TIMER_RESTART_COUNTDOWN, 1000);
}

void RestartAlertDlg::RunRestart() {
    if (programs_) programs_->Open(ShutdownProgramPath(), L"/r /t 0", 0);
}

bool RestartAlertDlg::OnCommand(int id, int code, HWND) {
    if (code != BN_CLICKED) return false;
    if (id == IDC_RESTART_NOW) {
        RunRestart();
        Close();
        return true;
    }
    if (id == IDC_RESTART_LATER) {
        Timers().Kill(TIMER_RESTART_COUNTDOWN);
        Close();
        return true;
    }
    return false;
}

void RestartAlertDlg::Close() {
    closed_ = true;
    End(IDOK);
    PostMessageW(Handle(), WM_CLOSE_PROMPT, 0, 0);
}

bool RestartAlertDlg::OnMessage(UINT message, WPARAM, LPARAM, LRESULT& result) {
    if (message != WM_CLOSE_PROMPT) return false;
    Destroy();
    result = 0;
    return true;
}
