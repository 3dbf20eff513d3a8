#pragma once
// The prompt after the protection service removed a load point: it
// recommends a restart, counts ten minutes down and then restarts Windows
// by itself, unless the user restarts at once or puts it away. Enter,
// Escape and the close box leave it as it is.

#include <windows.h>

#include <string>

#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/Seams.h"

constexpr UINT_PTR TIMER_RESTART_COUNTDOWN = 1224;
constexpr unsigned kRestartCountdownSeconds = 600;

// "mm:ss" of a number of seconds: 600 gives 10:00, 599 09:59, 0 00:00.
std::wstring FormatCountdown(unsigned seconds);

// The system folder's shutdown.exe: a bare name would be looked up in the
// working folder first.
std::wstring ShutdownProgramPath();

class RestartAlertDlg : public VostrelWindow::Dialog {
public:
    // `programs` starts the restart; the timers count the seconds.
    RestartAlertDlg(unsigned countdownSeconds, VostrelWindow::IProgramStarter* programs,
                    VostrelWindow::ITimerService& timers, HINSTANCE module = nullptr);
    ~RestartAlertDlg() override { Destroy(); }

    // Created and shown, with no owner window. false when it could not be made.
    bool Open();
    // Whether the window is gone (a button was pressed).
    bool IsClosed() const { return closed_; }

protected:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnTimer(UINT_PTR id) override;
    void OnOK() override {}
    void OnCancel() override {}

private:
    void StartCountdown(unsigned seconds);
    void ShowTime(unsigned seconds);
    void RunRestart();
    void Close();

    unsigned countdownSeconds_;
    VostrelWindow::IProgramStarter* programs_;
    VostrelWindow::WindowIcons icons_;
    bool closed_ = false;
};
