#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "../../res/resource.h"
#include "../MainWindowTestSupport.h"
#include "../TrayTestSupport.h"
#include "TRVUtilities/Handles.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "frame/VostrelUIDlg.h"
#include "testsupport/TestSupport.h"
#include "tray/AboutDlg.h"
#include "tray/Tray.h"

using namespace std::chrono_literals;
using TRVUtilities::UniqueHandle;
using VostrelWindow::MessagePump;

namespace {

class CountingQuarantine final : public IQuarantinePage {
public:
    void SetActive(bool) override {}
    int CountRows() override { return 0; }
    void SaveColumnWidths() override { ++saves; }
    int saves = 0;
};

class TrayWindow : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        VostrelDatabase db(&settings, L"VostrelUI_Tray_DB_Log.txt");
        ASSERT_EQ(db.OpenDatabase(data / L"Vostrel.data", 0), 1);
        ASSERT_GT(db.AddLoadPointEntry(1, L"", L"Tool", L"C:\\tool.exe", L""), 0);
        // A stored size: the start itself writes nothing.
        settings.SetSize(1000, 700);
        settings.Save();
    }

    std::unique_ptr<CVostrelUIDlg> Start(bool hidden, bool withMutex = true) {
        if (withMutex && !mutex) mutex.reset(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
        MainWindowOptions options = LocalWindowOptions(mutexName, data.Path());
        options.seams.tray = &tray;
        options.seams.urls = &urls;
        auto window = std::make_unique<CVostrelUIDlg>(&settings, hidden, std::move(options));
        EXPECT_TRUE(window->Create());
        if (withMutex) {
            EXPECT_TRUE(MessagePump::RunUntil(
                [&] { return window->GetState() == CVostrelUIDlg::State::Running; }, 10s));
        }
        return window;
    }
    static LRESULT Tray(CVostrelUIDlg& window, UINT message, UINT icon = kTrayIconId) {
        return SendMessageW(window.Handle(), WM_TRAY_NOTIFY, icon, message);
    }
    std::string IniBytes() { return testsupport::ReadFileBytes(data / L"VostrelUI.ini"); }
    static bool Visible(CVostrelUIDlg& window) { return IsWindowVisible(window.Handle()) != FALSE; }

    UniqueHandle mutex;
    VostrelWindow::ScriptedTrayIcons tray;
    RecordingUrls urls;
};

}  // namespace

TEST(TrayAction, OnlyReleasesOfTheProgramsOwnIconAct) {
    struct Case {
        UINT icon, message;
        TrayAction action;
    } const cases[] = {
        {101, WM_LBUTTONUP, TrayAction::ShowWindow},   {101, WM_RBUTTONUP, TrayAction::ShowMenu},
        {101, WM_LBUTTONDOWN, TrayAction::None},       {101, WM_LBUTTONDBLCLK, TrayAction::None},
        {101, WM_RBUTTONDOWN, TrayAction::None},       {101, WM_MOUSEMOVE, TrayAction::None},
        {102, WM_LBUTTONUP, TrayAction::None},         {0, WM_RBUTTONUP, TrayAction::None},
    };
    for (const Case& c : cases)
        EXPECT_EQ(TrayActionOf(c.icon, c.message), c.action) << "icon " << c.icon << " message " << c.message;
}

// With -hide the window stays hidden through everything but the four show
// requests; each of them shows it.
TEST_F(TrayWindow, AHiddenStartShowsOnlyForTheShowRequests) {
    struct Case {
        const char* name;
        std::function<void(CVostrelUIDlg&)> request;
        bool home;
    } const cases[] = {
        {"left-button release", [](CVostrelUIDlg& w) { Tray(w, WM_LBUTTONUP); }, false},
        {"double click (its second release)",
         [](CVostrelUIDlg& w) {
             Tray(w, WM_LBUTTONDBLCLK);
             EXPECT_FALSE(Visible(w));
             Tray(w, WM_LBUTTONUP);
         },
         false},
        {"tray menu 参照", [](CVostrelUIDlg& w) { SendMessageW(w.Handle(), WM_COMMAND, ID_TRAY_OPEN, 0); }, false},
        {"second instance's 32772",
         [](CVostrelUIDlg& w) { SendMessageW(w.Handle(), WM_COMMAND, ID_TRAY_SHOW, 0); }, false},
        {"notification pop-up",
         [](CVostrelUIDlg& w) { EXPECT_EQ(SendMessageW(w.Handle(), WM_SHOW_HOME, 0, 0), 1); }, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        tray.calls.clear();
        auto window = Start(true);
        ASSERT_TRUE(tray.Shows(window->Handle(), kTrayIconId));
        EXPECT_EQ(tray.calls[0].callbackMessage, WM_TRAY_NOTIFY);
        EXPECT_EQ(tray.calls[0].tooltip, L"ヴォストレル");
        EXPECT_NE(tray.calls[0].icon, nullptr);
        // The autorun tab is chosen while hidden: the pop-up's request goes home.
        SelectMainTab(*window, 1);
        ASSERT_TRUE(window->IsAutorunPageActive());
        MessagePump::RunUntil([] { return false; }, 100ms);
        EXPECT_FALSE(Visible(*window));
        // Neither another icon nor the other mouse messages show it.
        EXPECT_EQ(Tray(*window, WM_LBUTTONUP, 102), 0);
        for (UINT other : {WM_MOUSEMOVE, WM_LBUTTONDOWN, WM_RBUTTONDOWN}) EXPECT_EQ(Tray(*window, other), 1);
        EXPECT_FALSE(Visible(*window));

        c.request(*window);
        EXPECT_TRUE(Visible(*window));
        const int tab = static_cast<int>(SendMessageW(window->Item(IDC_MAIN_TABS), TCM_GETCURSEL, 0, 0));
        EXPECT_EQ(tab, c.home ? 0 : 1);
        // The pages followed the change as after a click.
        EXPECT_EQ(window->IsAutorunPageActive(), !c.home);
        SendMessageW(window->Handle(), WM_COMMAND, ID_TRAY_EXIT, 0);
        EXPECT_TRUE(window->IsEnded());
    }
}

TEST_F(TrayWindow, TheRightButtonReleaseTracksTheTrayMenuAtTheCursor) {
    auto window = Start(false);
    // The display is shared with the other test programs running beside this
    // one, and a program starting there can move the cursor, also between the
    // window's look at it and ours: a round in which the cursor did not stay
    // where it was put, or the menu stands elsewhere, is repeated. A window
    // that ignores the cursor puts its menu elsewhere in every round.
    const POINT placed{300, 200};
    POINT cursor{};
    std::vector<UINT> items;
    RECT shown{};
    bool found = false;
    for (int round = 0; round < 5; ++round) {
        SetCursorPos(placed.x, placed.y);
        MessagePump::RunUntil([] { return false; }, 100ms);
        items.clear();
        found = InspectModal(
            L"#32768", [&] { EXPECT_EQ(Tray(*window, WM_RBUTTONUP), 1); },
            [&](HWND menuWindow) {
                HMENU menu = reinterpret_cast<HMENU>(SendMessageW(menuWindow, MN_GETHMENU, 0, 0));
                for (int i = 0; menu && i < GetMenuItemCount(menu); ++i) items.push_back(GetMenuItemID(menu, i));
                GetWindowRect(menuWindow, &shown);
                GetCursorPos(&cursor);
                VostrelWindow::SaveWindowScreenshot(menuWindow, testsupport::ScreenshotPath(L"ui_tray_menu.png"));
                EndMenu();
            });
        if (!found || (cursor.x == placed.x && cursor.y == placed.y && shown.left == cursor.x &&
                       shown.top == cursor.y))
            break;
    }
    ASSERT_TRUE(found) << "no menu came up";
    // "参照", a separator, "終了".
    EXPECT_EQ(items, (std::vector<UINT>{ID_TRAY_OPEN, 0, ID_TRAY_EXIT}));
    EXPECT_EQ(cursor.x, placed.x);
    EXPECT_EQ(cursor.y, placed.y);
    EXPECT_EQ(shown.left, cursor.x);
    EXPECT_EQ(shown.top, cursor.y);
    EXPECT_FALSE(window->IsEnded());
    SendMessageW(window->Handle(), WM_COMMAND, ID_TRAY_EXIT, 0);
}

// Closing and "ファイル" > "終了" only hide: the icon stays and nothing is written.
TEST_F(TrayWindow, TheCloseBoxAndTheFileMenusExitOnlyHide) {
    auto window = Start(false);
    const std::string before = IniBytes();
    ASSERT_FALSE(before.empty());
    for (UINT command : {0u, static_cast<UINT>(ID_FILE_EXIT)}) {
        SCOPED_TRACE(command ? "32836" : "close box");
        ASSERT_TRUE(Visible(*window));
        if (command)
            SendMessageW(window->Handle(), WM_COMMAND, command, 0);
        else
            SendMessageW(window->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
        MessagePump::RunUntil([] { return false; }, 100ms);
        EXPECT_FALSE(Visible(*window));
        EXPECT_FALSE(window->IsEnded());
        EXPECT_TRUE(tray.Shows(window->Handle(), kTrayIconId));
        EXPECT_EQ(tray.CountOf(NIM_DELETE), 0);
        EXPECT_EQ(IniBytes(), before);
        Tray(*window, WM_LBUTTONUP);
    }
    SendMessageW(window->Handle(), WM_COMMAND, ID_TRAY_EXIT, 0);
}

// The tray's exit: the normal rectangle's size, the columns unless
// maximised, both flags and the quarantine's widths are written; the icon
// goes and the window ends.
TEST_F(TrayWindow, TheTraysExitWritesTheSettingsRemovesTheIconAndEnds) {
    for (bool maximised : {false, true}) {
        SCOPED_TRACE(maximised ? "maximised" : "restored");
        tray.calls.clear();
        settings.SetSize(1000, 700);
        settings.SetFlag(UI_FLAG_SHOW_OTHER_CONTROL_SETS, false);
        settings.SetFlag(UI_FLAG_LOCK_SORT_BY_TYPE, false);
        for (int i = 0; i < VostrelUIFileSettings::kColumnCount; ++i) settings.SetColumnWidth(i, 100 + i);
        settings.Save();
        auto window = Start(false);
        CountingQuarantine quarantine;
        window->SetPages(nullptr, nullptr, &quarantine);
        SetWindowPos(window->Handle(), nullptr, 0, 0, 1040, 720, SWP_NOMOVE | SWP_NOZORDER);
        SendMessageW(window->Handle(), WM_COMMAND, ID_VIEW_OTHER_CONTROL_SETS, 0);
        SendMessageW(window->Handle(), WM_COMMAND, ID_VIEW_LOCK_SORT_BY_TYPE, 0);
        // The user widens the entry-name column.
        ReportView& view = window->GetAutorunList()->View();
        HWND header = ListView_GetHeader(view.Handle());
        RECT item{};
        ASSERT_TRUE(Header_GetItemRect(header, 1, &item));
        const int y = (item.top + item.bottom) / 2;
        SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(item.right - 1, y));
        SendMessageW(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(item.right + 29, y));
        SendMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(item.right + 29, y));
        ASSERT_TRUE(view.ColumnsSizedByUser());
        std::vector<int> shown;
        for (int i = 0; i < VostrelUIFileSettings::kColumnCount; ++i) shown.push_back(view.ColumnWidth(i));
        if (maximised) ShowWindow(window->Handle(), SW_MAXIMIZE);

        SendMessageW(window->Handle(), WM_COMMAND, ID_TRAY_EXIT, 0);
        EXPECT_TRUE(window->IsEnded());
        EXPECT_EQ(quarantine.saves, 1);
        EXPECT_FALSE(tray.Shows(window->Handle(), kTrayIconId));
        EXPECT_EQ(tray.CountOf(NIM_DELETE), 1);

        VostrelUISettings stored;
        stored.File().Init(L"VostrelUI", data.Path(), L"VostrelUI.ini");
        stored.LoadSettings(nullptr);
        EXPECT_EQ(stored.GetWidth(), 1040);
        EXPECT_EQ(stored.GetHeight(), 720);
        EXPECT_TRUE(stored.HasFlag(UI_FLAG_SHOW_OTHER_CONTROL_SETS));
        EXPECT_TRUE(stored.HasFlag(UI_FLAG_LOCK_SORT_BY_TYPE));
        for (int i = 0; i < VostrelUIFileSettings::kColumnCount; ++i)
            EXPECT_EQ(stored.GetColumnWidth(i), maximised ? 100 + i : shown[static_cast<size_t>(i)]) << i;
        window.reset();
    }
}

// While the logging service has not finished its first scan: a tray click
// shows the waiting window, the tray's exit ends at once and writes nothing.
TEST_F(TrayWindow, DuringTheLoggerWaitATrayClickShowsTheWaitingLabelAndTheExitWritesNothing) {
    const std::string before = IniBytes();
    auto window = Start(true, false);
    MessagePump::RunUntil([] { return false; }, 200ms);
    ASSERT_EQ(window->GetState(), CVostrelUIDlg::State::WaitingForLogger);
    EXPECT_FALSE(Visible(*window));
    ASSERT_FALSE(tray.calls.empty());
    // The tooltip tells that the program waits.
    EXPECT_EQ(tray.calls.back().message, static_cast<DWORD>(NIM_MODIFY));
    EXPECT_EQ(tray.calls.back().tooltip, L"ヴォストレル - サービスを待っています");

    Tray(*window, WM_LBUTTONUP);
    EXPECT_TRUE(Visible(*window));
    EXPECT_TRUE(IsWindowVisible(window->Item(IDC_STARTUP_STATE)));
    SendMessageW(window->Handle(), WM_COMMAND, ID_TRAY_EXIT, 0);
    EXPECT_TRUE(window->IsEnded());
    EXPECT_FALSE(tray.Shows(window->Handle(), kTrayIconId));
    EXPECT_EQ(IniBytes(), before);
}

TEST_F(TrayWindow, TheAboutBoxOpensFromTheMenuAndTheSystemMenuAndItsLinksOpenTheirAddresses) {
    auto window = Start(false);
    const std::wstring site = VostrelWindow::LoadText(IDS_SITE_ADDRESS);
    const std::wstring mail = VostrelWindow::LoadText(IDS_SUPPORT_MAIL);
    ASSERT_FALSE(site.empty());
    ASSERT_FALSE(mail.empty());

    struct Case {
        const char* name;
        UINT message;
        WPARAM wParam;
    } const cases[] = {{"menu 32778", WM_COMMAND, ID_HELP_ABOUT}, {"system menu", WM_SYSCOMMAND, IDM_ABOUTBOX}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        urls.opened.clear();
        std::wstring title, siteText, mailText;
        bool found = InspectModal(
            L"#32770", [&] { SendMessageW(window->Handle(), c.message, c.wParam, 0); },
            [&](HWND about) {
                title = VostrelWindow::WindowText(about);
                siteText = VostrelWindow::WindowText(GetDlgItem(about, IDC_ABOUT_SITE));
                mailText = VostrelWindow::WindowText(GetDlgItem(about, IDC_ABOUT_MAIL));
                SendMessageW(GetDlgItem(about, IDC_ABOUT_SITE), WM_LBUTTONUP, 0, 0);
                SendMessageW(GetDlgItem(about, IDC_ABOUT_MAIL), WM_LBUTTONUP, 0, 0);
                if (c.message == WM_COMMAND)
                    VostrelWindow::SaveWindowScreenshot(about, testsupport::ScreenshotPath(L"ui_about_box.png"));
                SendMessageW(about, WM_COMMAND, IDOK, 0);
            });
        ASSERT_TRUE(found) << "no About box came up";
        EXPECT_EQ(title, L"ヴォストレルについて");
        EXPECT_EQ(siteText, site);
        EXPECT_EQ(mailText, mail);
        EXPECT_EQ(urls.opened, (std::vector<std::wstring>{site, L"mailto:" + mail}));
        EXPECT_TRUE(IsWindowEnabled(window->Handle()));
    }
    // Any other system command keeps its default handling.
    SendMessageW(window->Handle(), WM_SYSCOMMAND, SC_MINIMIZE, 0);
    EXPECT_TRUE(IsIconic(window->Handle()));
    EXPECT_EQ(reinterpret_cast<HICON>(SendMessageW(window->Handle(), WM_QUERYDRAGICON, 0, 0)) != nullptr, true);
    SendMessageW(window->Handle(), WM_SYSCOMMAND, SC_RESTORE, 0);

    urls.opened.clear();
    SendMessageW(window->Handle(), WM_COMMAND, ID_HELP_HELP, 0);
    EXPECT_EQ(urls.opened, (std::vector<std::wstring>{site + L"/help"}));
    SendMessageW(window->Handle(), WM_COMMAND, ID_TRAY_EXIT, 0);
}

// Under a desktop with a task bar (wine explorer /desktop=...): the real
// notification area, the icon and its menu as a review picture of the
// whole desktop. Plain displays have no notification area to show.
TEST_F(TrayWindow, OnADesktopWithATaskBarTheIconAndItsMenuShow) {
    if (!FindWindowW(L"Shell_TrayWnd", nullptr)) GTEST_SKIP() << "no task bar (run under wine explorer /desktop)";
    mutex.reset(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    MainWindowOptions options = LocalWindowOptions(mutexName, data.Path());
    CVostrelUIDlg window(&settings, false, std::move(options));
    ASSERT_TRUE(window.Create());
    ASSERT_TRUE(MessagePump::RunUntil([&] { return window.GetState() == CVostrelUIDlg::State::Running; }, 10s));
    MessagePump::RunUntil([] { return false; }, 500ms);
    RECT desktop{};
    GetWindowRect(GetDesktopWindow(), &desktop);
    SetCursorPos(desktop.right - 200, desktop.bottom - 80);
    MessagePump::RunUntil([] { return false; }, 200ms);
    bool found = InspectModal(
        L"#32768", [&] { SendMessageW(window.Handle(), WM_TRAY_NOTIFY, kTrayIconId, WM_RBUTTONUP); },
        [&](HWND) {
            MessagePump::PumpPending();
            VostrelWindow::SaveWindowScreenshot(GetDesktopWindow(),
                                                testsupport::ScreenshotPath(L"ui_tray_menu_desktop.png"));
            EndMenu();
        });
    EXPECT_TRUE(found);
    SendMessageW(window.Handle(), WM_COMMAND, ID_TRAY_EXIT, 0);
    EXPECT_TRUE(window.IsEnded());
}
