#include "dashboard/ChangeNotifyDlg.h"

#include "../../res/resource.h"

ChangeNotifyDlg::ChangeNotifyDlg(LPARAM value, HWND owner, VostrelWindow::ITaskBar& taskBar,
                                 VostrelWindow::ITimerService& timers)
    : FadingPopup(IDD_CHANGE_NOTIFY, nullptr, taskBar, timers), value_(value), owner_(owner) {}

void ChangeNotifyDlg::OnClicked() {
    if (owner_) PostMessageW(owner_, WM_NOTIFY_POPUP_CLICKED, 0, value_);
}
