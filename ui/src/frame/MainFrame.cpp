// The frame of the main window: the main tab strip, the menu bar, the three
// tool bars and the status bar with its progress display, the parent
// interface the pages reach the window through, and the routing of menu,
// tool-bar and accelerator commands.

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cwchar>
#include <initializer_list>

#include "../../res/resource.h"
#include "events/EventDlg.h"
#include "frame/ProgressStatus.h"
#include "frame/VostrelUIDlg.h"
#include "quarantine/QuarantineDlg.h"
#include "TRVUtilities/Registry.h"
#include "VostrelWindow/ImageLists.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "views/LoadPointLabels.h"

using VostrelWindow::LoadText;

namespace {

constexpr wchar_t kLoggerPaneText[] = L"Vostrel Service";
constexpr wchar_t kTessikPaneText[] = L"Tessik Service";

// Images of the status bar.
constexpr int kImageServiceNotInstalled = 0;
constexpr int kImageServiceRunning = 1;
constexpr int kImageServiceOther = 2;
constexpr int kImageLocation = 3;
constexpr int kImageConsoleLink = 16;

constexpr UINT kSwitchButtons[] = {ID_DISPLAY_SAFE, ID_DISPLAY_UNDETERMINED, ID_DISPLAY_SUSPICIOUS,
                                     ID_DISPLAY_MALICIOUS};

struct ServiceLook {
    int image;
    std::wstring tooltip;
};

ServiceLook LookOfService(int state, const wchar_t* name) {
    if (state == 0) return {kImageServiceNotInstalled, FillText(LoadText(IDS_SERVICE_DISABLED), {name})};
    if (state == SERVICE_RUNNING) return {kImageServiceRunning, FillText(LoadText(IDS_SERVICE_RUNNING), {name})};
    return {kImageServiceOther, FillText(LoadText(IDS_SERVICE_OFF), {name})};
}

void Tell(IMainPage* page, bool active) {
    if (page) page->SetActive(active);
}

}  // namespace

// ---- Creation -----------------------------------------------------------------

bool CVostrelUIDlg::CreateStatusBar() {
    HIMAGELIST images = MakeIconImageList(
        Module(), {IDI_SERVICE_NOT_INSTALLED, IDI_SERVICE_RUNNING, IDI_SERVICE_OTHER, IDI_LOCATION, IDI_UPLOADING_1,
                   IDI_UPLOADING_2, IDI_DOWNLOADING_1, IDI_DOWNLOADING_2, IDI_SURVEY_DONE, IDI_SURVEY_UNREACHABLE,
                   IDI_GENERATING_1, IDI_GENERATING_2, IDI_PROGRESS_IDLE, IDI_EVALUATING_1, IDI_EVALUATING_2,
                   IDI_EVALUATING_3, IDI_CONSOLE_LINK});
    std::vector<VostrelWindow::StatusPane> panes = {
        {ID_PANE_LOCATION_ICON, 20, false, false}, {ID_PANE_LOCATION, 0, true, true},
        {ID_PANE_PROGRESS_STATUS, 20, false, false}, {ID_PANE_PROGRESS, 95, false, false},
        {ID_PANE_CONSOLE, 20, false, false},       {ID_PANE_LOGGER_SERVICE, 125, false, false},
        {ID_PANE_TESSIK_SERVICE, 100, false, false}};
    if (!statusBar_.Create(Handle(), IDC_STATUS_BAR, images, panes)) return false;
    HWND bar = statusBar_.Handle();
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(Handle(), WM_GETFONT, 0, 0));
    locationEdit_ = CreateWindowExW(0, WC_EDITW, L"", WS_CHILD | WS_VISIBLE | ES_READONLY | ES_AUTOHSCROLL, 0,
                                    0, 0, 0, bar, reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_LOCATION_EDIT)),
                                    Module(), nullptr);
    if (locationEdit_ && font) SendMessageW(locationEdit_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    progressBar_ = CreateWindowExW(0, PROGRESS_CLASSW, L"", WS_CHILD | PBS_SMOOTH, 0, 0, 0, 0, bar,
                                   reinterpret_cast<HMENU>(static_cast<INT_PTR>(IDC_STATUS_PROGRESS)), Module(),
                                   nullptr);
    statusBar_.Host(ID_PANE_LOCATION, locationEdit_);
    statusBar_.Host(ID_PANE_PROGRESS, progressBar_);
    statusBar_.SetImage(ID_PANE_LOCATION_ICON, kImageLocation);
    statusBar_.SetImage(ID_PANE_CONSOLE, kImageConsoleLink);
    statusBar_.SetEnabled(ID_PANE_CONSOLE, false);
    UpdateServiceStatus();
    return true;
}

bool CVostrelUIDlg::CreateCommandBars() {
    HWND window = Handle();
    menu_ = LoadMenuW(Module(), MAKEINTRESOURCEW(IDR_MAIN_MENU));
    if (menu_) SetMenu(window, menu_);
    contextMenu_ = LoadMenuW(Module(), MAKEINTRESOURCEW(IDR_MAIN_MENU));

    commandStates_.SetObserver([this](UINT id, const VostrelWindow::CommandStateTable::State& state) {
        SyncCommandButtons(id, state);
    });

    auto button = [](UINT id, int image, bool group = false) {
        VostrelWindow::ToolBarButton b;
        b.id = id;
        b.image = image;
        b.text = LoadText(id);
        b.startsGroup = group;
        return b;
    };
    bool created = mainBar_.Create(
        window, IDC_TOOLBAR_MAIN, L"Toolbar Main",
        MakeIconImageList(Module(), {IDI_TOOL_SAVE_SNAPSHOT, IDI_TOOL_UPLOAD_SNAPSHOT, IDI_TOOL_FIND,
                                     IDI_TOOL_FIND_NEXT, IDI_TOOL_OPTIONS, IDI_TOOL_HELP}),
        {button(ID_FILE_SAVE_SNAPSHOT, 0), button(ID_FILE_UPLOAD_SNAPSHOT, 1), button(ID_EDIT_FIND, 2, true),
         button(ID_EDIT_FIND_NEXT, 3), button(ID_TESSIK_OPTIONS, 4, true), button(ID_HELP_HELP, 5)});
    created = autorunBar_.Create(window, IDC_TOOLBAR_AUTORUNS, L"Toolbar Autoruns",
                                 MakeIconImageList(Module(), {IDI_TOOL_JUMP, IDI_TOOL_QUARANTINE,
                                                              IDI_TOOL_RESTORE_DEFAULT, IDI_TOOL_UNDO_QUARANTINE,
                                                              IDI_TOOL_DELETE}),
                                 {button(ID_TESSIK_JUMP, 0), button(ID_TESSIK_QUARANTINE, 1),
                                  button(ID_TESSIK_RESTORE_DEFAULT, 2), button(ID_TESSIK_UNDO_QUARANTINE, 3),
                                  button(ID_TESSIK_DELETE, 4)}) &&
              created;
    // The display switches carry the ratings' own icons and no text.
    std::vector<VostrelWindow::ToolBarButton> switches;
    int image = 0;
    for (UINT id : kSwitchButtons) {
        VostrelWindow::ToolBarButton b;
        b.id = id;
        b.image = image++;
        b.check = true;
        switches.push_back(b);
    }
    created = switchBar_.Create(window, IDC_TOOLBAR_SWITCHES, L"Toolbar Autoruns Display Switches",
                                MakeIconImageList(Module(), {IDI_RATING_SAFE, IDI_RATING_UNDETERMINED,
                                                             IDI_RATING_SUSPICIOUS, IDI_RATING_MALICIOUS}),
                                switches) &&
              created;
    // The autorun page writes the start states of its commands and switches
    // when it is made; the buttons follow through the observer.
    mainBar_.Show(true);
    return created && menu_ && contextMenu_;
}

void CVostrelUIDlg::CreateMainTabs() {
    HWND tabs = Item(IDC_MAIN_TABS);
    // Image 0 is the program's small icon, then the pages' icons.
    mainTabImages_ = MakeIconImageList(Module(), {IDR_MAINFRAME, IDI_PAGE_AUTORUNS, IDI_PAGE_EVENTS,
                                                  IDI_PAGE_QUARANTINE});
    if (mainTabImages_) TabCtrl_SetImageList(tabs, mainTabImages_);
    struct Tab {
        UINT label;
        int image;
    } const pages[] = {{IDS_TAB_HOME, 0}, {IDS_TAB_AUTORUNS, 1}, {IDS_TAB_QUARANTINE, 3}, {IDS_TAB_EVENTS, 2}};
    int index = 0;
    for (const Tab& page : pages) {
        std::wstring text = LoadText(page.label);
        TCITEMW item{};
        item.mask = TCIF_TEXT | TCIF_IMAGE;
        item.pszText = text.data();
        item.iImage = page.image;
        SendMessageW(tabs, TCM_INSERTITEMW, index++, reinterpret_cast<LPARAM>(&item));
    }
    // Selecting sends no change notification.
    SendMessageW(tabs, TCM_SETCURSEL, 0, 0);
}

void CVostrelUIDlg::DestroyFrame() {
    commandStates_.SetObserver(nullptr);
    statusBar_.Destroy();
    locationEdit_ = nullptr;
    progressBar_ = nullptr;
    mainBar_.Destroy();
    autorunBar_.Destroy();
    switchBar_.Destroy();
    if (HWND tabs = Item(IDC_MAIN_TABS)) TabCtrl_SetImageList(tabs, nullptr);
    if (mainTabImages_) ImageList_Destroy(mainTabImages_);
    mainTabImages_ = nullptr;
    if (Handle() && menu_ && GetMenu(Handle()) == menu_) SetMenu(Handle(), nullptr);
    if (menu_) DestroyMenu(menu_);
    menu_ = nullptr;
    if (contextMenu_) DestroyMenu(contextMenu_);
    contextMenu_ = nullptr;
}

void CVostrelUIDlg::SetPages(IDashboardPage* dashboard, IMainPage* events, IQuarantinePage* quarantine) {
    dashboard_ = dashboard;
    events_ = events;
    quarantine_ = quarantine;
}

HWND CVostrelUIDlg::QuarantinePageWindow() const { return quarantinePage_ ? quarantinePage_->Handle() : nullptr; }

// ---- Layout -------------------------------------------------------------------

void CVostrelUIDlg::LayoutFrame() {
    HWND window = Handle();
    if (!window || inLayout_ || IsIconic(window)) return;
    RECT client{};
    GetClientRect(window, &client);
    if (client.right <= client.left || client.bottom <= client.top) return;
    inLayout_ = true;
    int barsHeight = VostrelWindow::DockToolBars({&mainBar_, &autorunBar_, &switchBar_}, client);
    int statusHeight = statusBar_.Layout();

    // The tab strips take what the bars leave, with the template's margin.
    RECT margin{4, 4, 4, 4};
    MapDialogRect(window, &margin);
    RECT tabs{client.left + margin.left, client.top + barsHeight + margin.top, client.right - margin.right,
              client.bottom - statusHeight - margin.bottom};
    tabs.right = std::max(tabs.right, tabs.left);
    tabs.bottom = std::max(tabs.bottom, tabs.top);
    HWND mainTabs = Item(IDC_MAIN_TABS);
    SetWindowPos(mainTabs, nullptr, tabs.left, tabs.top, tabs.right - tabs.left, tabs.bottom - tabs.top,
                 SWP_NOZORDER | SWP_NOACTIVATE);
    RECT page = tabs;
    TabCtrl_AdjustRect(mainTabs, FALSE, &page);
    for (HWND over : {categoryTabs_.Handle(), dashboardPage_ ? dashboardPage_->Handle() : nullptr,
                      eventDlg_ ? eventDlg_->Handle() : nullptr, QuarantinePageWindow()})
        if (over)
            SetWindowPos(over, nullptr, page.left, page.top, page.right - page.left, page.bottom - page.top,
                         SWP_NOZORDER | SWP_NOACTIVATE);
    if (HWND label = Item(IDC_STARTUP_STATE)) {
        RECT rc{};
        GetWindowRect(label, &rc);
        RECT inset{8, 8, 8, 8};
        MapDialogRect(window, &inset);
        SetWindowPos(label, nullptr, page.left + inset.left, page.top + inset.top,
                     std::max<LONG>(0, page.right - page.left - inset.left - inset.right), rc.bottom - rc.top,
                     SWP_NOZORDER | SWP_NOACTIVATE);
    }
    // The anchors are taken again from where the bars left the strips.
    Layout().Add(IDC_MAIN_TABS, VostrelWindow::kAnchorFill);
    if (categoryTabs_.Handle()) Layout().Add(categoryTabs_.Handle(), VostrelWindow::kAnchorFill);
    if (dashboardPage_ && dashboardPage_->Handle()) Layout().Add(dashboardPage_->Handle(), VostrelWindow::kAnchorFill);
    if (HWND quarantine = QuarantinePageWindow()) Layout().Add(quarantine, VostrelWindow::kAnchorFill);
    Layout().Add(IDC_STARTUP_STATE, VostrelWindow::kAnchorTopStretch);
    inLayout_ = false;
}

// ---- Parent interface -----------------------------------------------------------

void CVostrelUIDlg::SetCommandState(int commandId, int enabled) {
    UINT id = static_cast<UINT>(commandId);
    if (!mainBar_.HasCommand(id) && !autorunBar_.HasCommand(id)) return;
    commandStates_.SetEnabled(id, enabled != 0);
}

void CVostrelUIDlg::SyncCommandButtons(UINT id, const VostrelWindow::CommandStateTable::State& state) {
    for (VostrelWindow::ToolBar* bar : {&mainBar_, &autorunBar_, &switchBar_}) {
        if (!bar->HasCommand(id)) continue;
        bar->SetEnabled(id, state.enabled);
        bar->SetChecked(id, state.checked);
    }
}

void CVostrelUIDlg::ShowAutorunToolbar(int show) {
    autorunBar_.Show(show != 0);
    if (sized_) LayoutFrame();
}

int CVostrelUIDlg::GetTessikProfile() {
    if (!database_) return 0;
    SystemSettingResultTable rows;
    if (!database_->FindSystemSetting(SWT_TESSIK_PROFILE, L"", rows) || rows.GetRowCount() == 0) return 0;
    return static_cast<int>(std::wcstol(rows.GetCurrentValue(0).c_str(), nullptr, 10));
}

void CVostrelUIDlg::ShowTessikMenu() {
    HMENU popup = ContextMenu();
    if (!popup) return;
    POINT at{};
    GetCursorPos(&at);
    // The menu's states are applied on WM_INITMENUPOPUP like the bar's.
    TrackPopupMenu(popup, TPM_LEFTALIGN | TPM_RIGHTBUTTON, at.x, at.y, 0, Handle(), nullptr);
}

// ---- Main tabs ------------------------------------------------------------------

void CVostrelUIDlg::OnMainTabChanged(int index) {
    if (categoryTabs_.Handle()) ShowWindow(categoryTabs_.Handle(), index == 1 ? SW_SHOW : SW_HIDE);
    if (eventDlg_ && eventDlg_->Handle()) ShowWindow(eventDlg_->Handle(), index == 3 ? SW_SHOW : SW_HIDE);
    if (HWND quarantine = QuarantinePageWindow()) ShowWindow(quarantine, index == 2 ? SW_SHOW : SW_HIDE);
    // Pages are told they are left before the new one is told it is shown.
    switch (index) {
    case 0:
        SetAutorunMode(false);
        Tell(quarantine_, false);
        Tell(events_, false);
        Tell(dashboard_, true);
        break;
    case 1:
        Tell(dashboard_, false);
        Tell(quarantine_, false);
        Tell(events_, false);
        SetAutorunMode(true);
        break;
    case 2:
        Tell(dashboard_, false);
        SetAutorunMode(false);
        Tell(events_, false);
        Tell(quarantine_, true);
        break;
    case 3:
        Tell(dashboard_, false);
        SetAutorunMode(false);
        Tell(quarantine_, false);
        Tell(events_, true);
        break;
    default:
        break;
    }
}

void CVostrelUIDlg::SetAutorunMode(bool on) {
    if (on == autorunPageActive_) return;
    autorunPageActive_ = on;
    // Focus changes of the list reach its commands only while it is shown.
    if (autorunList_) autorunList_->SetAutorunPageActive(on);
    if (on) {
        RefreshAutorunRowCommands(true);
        commandStates_.SetEnabled(ID_EDIT_FIND, true);
        commandStates_.SetEnabled(ID_EDIT_FIND_NEXT, true);
    } else {
        commandStates_.SetEnabled(ID_EDIT_FIND, false);
        commandStates_.SetEnabled(ID_EDIT_FIND_NEXT, false);
        RefreshAutorunRowCommands(false);
    }
    autorunBar_.Show(on);
    switchBar_.Show(on);
    if (sized_) LayoutFrame();
}

void CVostrelUIDlg::RefreshAutorunRowCommands(bool active) {
    if (!autorunList_) return;
    // Shown: the focused row's commands; left: none.
    ReportView& view = autorunList_->View();
    if (!active) {
        autorunList_->OnRowSelected(nullptr);
    } else if (int row = view.FocusedRow(); row >= 0) {
        autorunList_->OnRowSelected(view.RecordAt(row));
    }
}

// ---- Commands -------------------------------------------------------------------

void CVostrelUIDlg::DispatchCommand(int id) {
    if (id != ID_EDIT_FIND && id != ID_EDIT_FIND_NEXT && targets_) targets_->EndFindMark();
    struct Route {
        int id;
        void (ICommandTargets::*operation)();
    };
    static const Route routes[] = {
        {ID_TESSIK_UNDO_QUARANTINE, &ICommandTargets::RestoreEntry},
        {ID_TESSIK_DELETE, &ICommandTargets::DeleteEntry},
        {ID_TESSIK_QUARANTINE, &ICommandTargets::QuarantineEntry},
        {ID_TESSIK_RESTORE_DEFAULT, &ICommandTargets::ResetEntry},
        {ID_TESSIK_OPTIONS, &ICommandTargets::StartControlPanel},
        {ID_FILE_SAVE_SNAPSHOT, &ICommandTargets::SaveSnapshot},
        {ID_FILE_UPLOAD_SNAPSHOT, &ICommandTargets::UploadSnapshot},
    };
    for (const Route& route : routes) {
        if (route.id != id) continue;
        if (targets_) (targets_->*route.operation)();
        return;
    }
    switch (id) {
    case ID_EDIT_FIND:
        if (searchDialog_ && searchDialog_->Handle()) ShowWindow(searchDialog_->Handle(), SW_SHOWNORMAL);
        return;
    case ID_EDIT_FIND_NEXT:
        FindNextCommand();
        return;
    case ID_FILE_EXIT:
        // The program goes on in the tray; only the tray's exit ends it.
        ShowWindow(Handle(), SW_HIDE);
        return;
    case ID_DISPLAY_SAFE:
    case ID_DISPLAY_SUSPICIOUS:
    case ID_DISPLAY_MALICIOUS:
    case ID_DISPLAY_UNDETERMINED:
        // The list keeps the switch and writes it to the command states,
        // which press or release the button.
        if (autorunList_) autorunList_->ToggleDisplaySwitch(static_cast<UINT>(id));
        return;
    default:
        return;
    }
}

void CVostrelUIDlg::FindNextCommand() {
    HWND search = searchDialog_ ? searchDialog_->Handle() : nullptr;
    std::wstring text = search ? VostrelWindow::WindowText(GetDlgItem(search, IDC_SEARCH_TEXT)) : std::wstring();
    if (text.empty()) {
        if (search) ShowWindow(search, SW_SHOWNORMAL);
        return;
    }
    if (targets_) targets_->FindNext(text);
}

void CVostrelUIDlg::OnLockSortByType() {
    // The list writes the mark to the command states.
    if (!autorunList_) return;
    autorunList_->OnLockSortByType();
    lockSortByType_ = autorunList_->IsLockSortByType();
}

// ---- Status bar ------------------------------------------------------------------

void CVostrelUIDlg::RefreshStatus() {
    UpdateServiceStatus();
    UpdateStatusPane();
}

int CVostrelUIDlg::UpdateServiceStatus() {
    int loggerBefore = loggerState_;
    int tessikBefore = tessikState_;
    loggerState_ = options_.services->Query(options_.loggerServiceName);
    tessikState_ = options_.services->Query(options_.tessikServiceName);
    if ((loggerState_ != loggerBefore || tessikState_ != tessikBefore) && dashboard_)
        dashboard_->RefreshServiceStatus();

    ServiceLook logger = LookOfService(loggerState_, kLoggerPaneText);
    ServiceLook tessik = LookOfService(tessikState_, kTessikPaneText);
    statusBar_.SetText(ID_PANE_LOGGER_SERVICE, kLoggerPaneText);
    statusBar_.SetTooltip(ID_PANE_LOGGER_SERVICE, logger.tooltip);
    statusBar_.SetImage(ID_PANE_LOGGER_SERVICE, logger.image);
    statusBar_.SetText(ID_PANE_TESSIK_SERVICE, kTessikPaneText);
    statusBar_.SetTooltip(ID_PANE_TESSIK_SERVICE, tessik.tooltip);
    statusBar_.SetImage(ID_PANE_TESSIK_SERVICE, tessik.image);
    UpdateConsolePane();
    return 1;
}

void CVostrelUIDlg::UpdateConsolePane() {
    // Only the link's marker, the account name and the last contact are
    // read; the console's identity itself stays in the protection service's
    // own key.
    std::wstring marker, name, lastUpdate;
    TRVUtilities::ReadRegistryString(options_.consoleRoot, options_.consoleKey, L"tarvo_uid", marker);
    TRVUtilities::ReadRegistryString(options_.consoleRoot, options_.consoleKey, L"tarvo_name", name);
    TRVUtilities::ReadRegistryString(options_.consoleRoot, options_.consoleKey, L"tarvo_last_update_time",
                                     lastUpdate);
    bool linked = !name.empty() && !marker.empty();
    statusBar_.SetTooltip(ID_PANE_CONSOLE, linked ? FillText(LoadText(IDS_CONSOLE_LINKED), {name, lastUpdate})
                                                  : LoadText(IDS_CONSOLE_NOT_LINKED));
    statusBar_.SetEnabled(ID_PANE_CONSOLE, linked);
}

void CVostrelUIDlg::PollProgressState() {
    int status = kProgressNothing;
    if (Handle() && tessikState_ == SERVICE_RUNNING && database_) {
        VRStateResultTable row;
        if (database_->FindVRStateEntry(1, row) && row.GetRowCount() > 0) {
            ProgressReading reading =
                ReadProgressRow(row.GetStateType(0), row.GetValue1(0), row.GetValue2(0), row.GetValue3(0));
            if (reading.setsBar && progressBar_) {
                SendMessageW(progressBar_, PBM_SETRANGE32, static_cast<WPARAM>(reading.lower),
                             static_cast<LPARAM>(reading.upper));
                SendMessageW(progressBar_, PBM_SETPOS, static_cast<WPARAM>(reading.position), 0);
            }
            status = reading.status;
        }
    }
    SetProgressStatus(status);
}

void CVostrelUIDlg::SetProgressStatus(int status) {
    if (status == progressStatus_) return;
    progressStatus_ = status;
    statusBar_.SetVisible(ID_PANE_PROGRESS, ProgressBarShown(status));
    UpdateStatusPane();
}

void CVostrelUIDlg::UpdateStatusPane() {
    int image = NextProgressImage(progressStatus_, progressImage_, evaluatingRising_);
    if (image >= 0) {
        progressImage_ = image;
        statusBar_.SetImage(ID_PANE_PROGRESS_STATUS, image);
    }
    if (UINT tooltip = ProgressTooltip(progressStatus_))
        statusBar_.SetTooltip(ID_PANE_PROGRESS_STATUS, LoadText(tooltip));
}

void CVostrelUIDlg::ResetProgress() {
    progressStatus_ = kProgressNothing;
    if (progressBar_) {
        SendMessageW(progressBar_, PBM_SETRANGE32, 0, 1);
        SendMessageW(progressBar_, PBM_SETPOS, 0, 0);
    }
    statusBar_.SetVisible(ID_PANE_PROGRESS, false);
    UpdateStatusPane();
}
