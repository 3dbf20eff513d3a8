#pragma once
// The notification pop-up of a new detection: no caption, fades in above
// the task bar, fades out and closes. A click tells the main window, which
// shows itself on its home tab; the pop-up goes on fading.

#include <windows.h>

#include "VostrelWindow/FadingPopup.h"

// Posted to the owner on a click: wParam 0, lParam the pop-up's value.
constexpr UINT WM_NOTIFY_POPUP_CLICKED = WM_USER + 2;

class ChangeNotifyDlg : public VostrelWindow::FadingPopup {
public:
    ChangeNotifyDlg(LPARAM value, HWND owner, VostrelWindow::ITaskBar& taskBar,
                    VostrelWindow::ITimerService& timers);

protected:
    void OnClicked() override;

private:
    LPARAM value_;
    HWND owner_;
};
