// The main window's side of the notification area: the tray icon's mouse
// messages and menu, the show request of the notification pop-up, the
// About box, the help page, the minimised window's icon and the restart
// prompt.

#include <windows.h>
#include <commctrl.h>

#include "../../res/resource.h"
#include "frame/VostrelUIDlg.h"
#include "tray/AboutDlg.h"
#include "tray/Tray.h"

LRESULT CVostrelUIDlg::OnTrayNotify(UINT iconId, UINT mouseMessage) {
    if (iconId != kTrayIconId) return 0;
    switch (TrayActionOf(iconId, mouseMessage)) {
    case TrayAction::ShowMenu:
        ShowTrayMenu();
        break;
    case TrayAction::ShowWindow:
        Show();
        break;
    case TrayAction::None:
        break;
    }
    return 1;
}

void CVostrelUIDlg::ShowTrayMenu() {
    HMENU menu = LoadMenuW(Module(), MAKEINTRESOURCEW(IDR_TRAY_MENU));
    if (!menu) return;
    HWND window = Handle();
    // Without the foreground the menu would not close when the user clicks
    // elsewhere.
    SetForegroundWindow(window);
    POINT at{};
    GetCursorPos(&at);
    TrackPopupMenu(GetSubMenu(menu, 0), TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, window, nullptr);
    // The task switch the shell expects after a tray menu.
    PostMessageW(window, WM_NULL, 0, 0);
    DestroyMenu(menu);
}

void CVostrelUIDlg::OnShowHome() {
    Show();
    // The tab strip's focus selects Home with its own change notification,
    // which the pages follow as after a click.
    SendMessageW(Item(IDC_MAIN_TABS), TCM_SETCURFOCUS, 0, 0);
}

void CVostrelUIDlg::ShowAboutBox() {
    CAboutDlg about(options_.seams.urls, Module());
    about.RunModal(Handle());
}

void CVostrelUIDlg::OpenHelp() {
    if (options_.seams.urls) options_.seams.urls->OpenUrl(HelpPageAddress());
}

void CVostrelUIDlg::PaintMinimised() {
    HWND window = Handle();
    PAINTSTRUCT ps{};
    HDC dc = BeginPaint(window, &ps);
    SendMessageW(window, WM_ICONERASEBKGND, reinterpret_cast<WPARAM>(dc), 0);
    RECT client{};
    GetClientRect(window, &client);
    const int x = (client.right - client.left - GetSystemMetrics(SM_CXICON) + 1) / 2;
    const int y = (client.bottom - client.top - GetSystemMetrics(SM_CYICON) + 1) / 2;
    if (largeIcon_) DrawIcon(dc, x, y, largeIcon_);
    EndPaint(window, &ps);
}

void CVostrelUIDlg::ShowRestartPrompt() {
    // Once per run: the refresh sets the mark before it asks.
    restartPrompt_ = std::make_unique<RestartAlertDlg>(kRestartCountdownSeconds, options_.seams.programs,
                                                       *options_.seams.timers, Module());
    restartPrompt_->Open();
}
