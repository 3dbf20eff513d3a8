#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "../../res/resource.h"
#include "../MainWindowTestSupport.h"
#include "frame/VostrelUIDlg.h"
#include "TRVUtilities/Handles.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelNet/VostrelNet.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "testsupport/TestSupport.h"

using namespace std::chrono_literals;
using TRVUtilities::UniqueHandle;
using VostrelWindow::MessagePump;

namespace {

// Every call a page or target receives, in order.
using CallLog = std::vector<std::string>;

class FakeDashboard final : public IDashboardPage {
public:
    explicit FakeDashboard(CallLog& log) : log_(log) {}
    void SetActive(bool active) override { log_.push_back(active ? "dashboard on" : "dashboard off"); }
    void RefreshServiceStatus() override { ++serviceRefreshes; }
    void RefreshEntryCounts() override { ++countRefreshes; }
    int serviceRefreshes = 0;
    int countRefreshes = 0;

private:
    CallLog& log_;
};

class FakePage final : public IQuarantinePage {
public:
    FakePage(CallLog& log, const char* name) : log_(log), name_(name) {}
    void SetActive(bool active) override { log_.push_back(name_ + (active ? " on" : " off")); }
    int CountRows() override { return rows; }
    int rows = 0;

private:
    CallLog& log_;
    std::string name_;
};

class FakeTargets final : public ICommandTargets {
public:
    void EndFindMark() override { log.push_back("end find mark"); }
    void RestoreEntry() override { log.push_back("restore"); }
    void DeleteEntry() override { log.push_back("delete"); }
    void QuarantineEntry() override { log.push_back("quarantine"); }
    void ResetEntry() override { log.push_back("reset"); }
    void StartControlPanel() override { log.push_back("control panel"); }
    void FindNext(const std::wstring& text) override {
        log.push_back("find next");
        findText = text;
    }
    void SaveSnapshot() override { log.push_back("save snapshot"); }
    void UploadSnapshot() override { log.push_back("upload snapshot"); }
    CallLog log;
    std::wstring findText;
};

// The save dialog's answer: a chosen path, or cancel when empty.
class FakeSaveDialogs final : public VostrelWindow::IFileDialogs {
public:
    bool AskSavePath(HWND, const std::wstring&, const std::wstring&, const std::wstring&,
                     std::wstring& path) override {
        ++asked;
        if (answer.empty()) return false;
        path = answer;
        return true;
    }
    bool AskOpenPath(HWND, const std::wstring&, const std::wstring&, std::wstring&) override { return false; }
    std::wstring answer;
    int asked = 0;
};

class FakeServices final : public IServiceStates {
public:
    int Query(const std::wstring& name) override { return states[name]; }
    std::map<std::wstring, int> states{{L"Vostrel", 4}, {L"VostrelTessik", 4}};
};

// The main window with the autorun page's half of the tab change recorded.
class FrameWindow : public CVostrelUIDlg {
public:
    FrameWindow(VostrelUISettings* settings, MainWindowOptions options, CallLog& log)
        : CVostrelUIDlg(settings, false, std::move(options)), log_(log) {}
    ~FrameWindow() override { Destroy(); }

protected:
    void RefreshAutorunRowCommands(bool active) override {
        log_.push_back(active ? "autorun on" : "autorun off");
        CVostrelUIDlg::RefreshAutorunRowCommands(active);
    }

public:
    void ShowTessikMenu() override {
        ++menusShown;
        CVostrelUIDlg::ShowTessikMenu();
    }
    int menusShown = 0;

private:
    CallLog& log_;
};

RECT RectIn(HWND parent, HWND child) {
    RECT rc{};
    GetWindowRect(child, &rc);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

class MainFrame : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        mutex.reset(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
        VostrelDatabase db(&settings, L"VostrelUI_Test_DB_Log.txt");
        ASSERT_EQ(db.OpenDatabase(data / L"Vostrel.data", 0), 1);
        // Unrated rows: no evaluation report.
        for (int i = 0; i < 3; ++i)
            ASSERT_GT(db.AddLoadPointEntry(LP_RUN, L"", L"Entry" + std::to_wstring(i), L"C:\\e.exe", L""), 0);
        ASSERT_GT(db.AddChangeEventEntry(10, 1, 1), 0);
        ASSERT_EQ(db.AddVRStateEntry(1), 1);
    }

    MainWindowOptions Options() {
        MainWindowOptions options = LocalWindowOptions(mutexName, data.Path());
        options.seams.timers = &timers;
        options.services = &services;
        options.consoleRoot = HKEY_CURRENT_USER;
        options.consoleKey = consoleKey.SubPath();
        return options;
    }

    std::unique_ptr<FrameWindow> Start() {
        auto window = std::make_unique<FrameWindow>(&settings, Options(), log);
        window->SetPages(&dashboard, &events, &quarantine);
        window->SetCommandTargets(&targets);
        EXPECT_TRUE(window->Create());
        EXPECT_TRUE(MessagePump::RunUntil(
            [&] { return window->GetState() == CVostrelUIDlg::State::Running; }, 10s));
        return window;
    }

    static void Tick(CVostrelUIDlg& window, UINT_PTR timer) { SendMessageW(window.Handle(), WM_TIMER, timer, 0); }

    static void PumpFor(std::chrono::milliseconds time) {
        MessagePump::RunUntil([] { return false; }, time);
    }

    testsupport::TempRegKey consoleKey;
    UniqueHandle mutex;
    VostrelWindow::ScriptedTimerService timers;
    FakeServices services;
    CallLog log;
    FakeDashboard dashboard{log};
    FakePage events{log, "events"};
    FakePage quarantine{log, "quarantine"};
    FakeTargets targets;
};

// The progress writer in a second process: each group of four numbers
// (state, position, lower, upper) is written, then held until Next.
class ProgressWriter {
public:
    ProgressWriter(const std::wstring& database, const std::vector<int>& groups) {
        std::wstring stem = testsupport::UniqueName(L"VostrelUIProgress");
        published_.reset(CreateEventW(nullptr, FALSE, FALSE, (stem + L"_published").c_str()));
        next_.reset(CreateEventW(nullptr, FALSE, FALSE, (stem + L"_next").c_str()));
        std::wstring command = L"\"" + testsupport::ProgramDir() + L"\\ui_helper_progress_writer.exe\" \"" +
                               database + L"\" " + stem + L"_published " + stem + L"_next";
        for (int value : groups) command += L" " + std::to_wstring(value);
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr,
                           &startup, &info)) {
            process_.reset(info.hProcess);
            CloseHandle(info.hThread);
        }
    }
    ~ProgressWriter() {
        if (!process_) return;
        if (WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) SetEvent(next_.get());
        if (WaitForSingleObject(process_.get(), 10000) == WAIT_TIMEOUT) TerminateProcess(process_.get(), 9);
    }
    // The next group is in the row.
    bool WaitWritten() { return process_ && WaitForSingleObject(published_.get(), 30000) == WAIT_OBJECT_0; }
    void Next() { SetEvent(next_.get()); }
    // The exit code once every group was read.
    DWORD Finish() {
        Next();
        DWORD code = 99;
        if (WaitForSingleObject(process_.get(), 30000) == WAIT_OBJECT_0) GetExitCodeProcess(process_.get(), &code);
        process_.reset();
        return code;
    }

private:
    UniqueHandle published_, next_, process_;
};

const UINT kAutorunCommands[] = {ID_TESSIK_JUMP, ID_TESSIK_QUARANTINE, ID_TESSIK_RESTORE_DEFAULT,
                                 ID_TESSIK_UNDO_QUARANTINE, ID_TESSIK_DELETE};

}  // namespace

TEST_F(MainFrame, TabsTellThePagesInTheirOrderAndShowTheAutorunBarsOnlyOnTheAutorunTab) {
    auto window = Start();
    HWND tabs = window->Item(IDC_MAIN_TABS);
    // The strip's images: the program's icon for Home, then each page's own.
    ASSERT_NE(TabCtrl_GetImageList(tabs), nullptr);
    EXPECT_EQ(ImageList_GetImageCount(TabCtrl_GetImageList(tabs)), 4);
    const int images[] = {0, 1, 3, 2};
    for (int i = 0; i < 4; ++i) {
        TCITEMW item{};
        item.mask = TCIF_IMAGE;
        TabCtrl_GetItem(tabs, i, &item);
        EXPECT_EQ(item.iImage, images[i]) << i;
    }
    EXPECT_EQ(TabCtrl_GetCurSel(tabs), 0);
    EXPECT_TRUE(log.empty());  // Home selected at creation without a notification
    // A row focused while the autorun page is not shown.
    ReportView& view = window->GetAutorunList()->View();
    int row = view.RowOf(view.Model().Record(0));
    ASSERT_GE(row, 0);
    view.SetFocusedRow(row);
    ASSERT_EQ(view.FocusedRow(), row);
    for (UINT id : kAutorunCommands) EXPECT_FALSE(window->AutorunToolBar().IsEnabled(id)) << id;

    struct Step {
        int tab;
        CallLog calls;
    } steps[] = {
        {0, {"quarantine off", "events off", "dashboard on"}},
        {1, {"dashboard off", "quarantine off", "events off", "autorun on"}},
        {3, {"dashboard off", "autorun off", "quarantine off", "events on"}},
        {1, {"dashboard off", "quarantine off", "events off", "autorun on"}},
        {2, {"dashboard off", "autorun off", "events off", "quarantine on"}},
        {0, {"quarantine off", "events off", "dashboard on"}},
    };
    // Leaving a tab other than the autorun tab does not tell the autorun page.
    for (const Step& step : steps) {
        log.clear();
        SelectMainTab(*window, step.tab);
        EXPECT_EQ(log, step.calls) << "tab " << step.tab;
        bool autorun = step.tab == 1;
        EXPECT_EQ(window->IsAutorunPageActive(), autorun) << step.tab;
        EXPECT_TRUE(IsWindowVisible(window->MainToolBar().Handle())) << step.tab;
        EXPECT_EQ(IsWindowVisible(window->AutorunToolBar().Handle()) != FALSE, autorun) << step.tab;
        EXPECT_EQ(IsWindowVisible(window->SwitchToolBar().Handle()) != FALSE, autorun) << step.tab;
        EXPECT_EQ(IsWindowVisible(window->GetCategoryTabs().Handle()) != FALSE, autorun) << step.tab;
        for (UINT id : {ID_EDIT_FIND, ID_EDIT_FIND_NEXT}) {
            EXPECT_EQ(window->MainToolBar().IsEnabled(id), autorun) << step.tab << " " << id;
            EXPECT_EQ(window->CommandStates().IsEnabled(id), autorun) << step.tab << " " << id;
        }
        // The focused row (a Run entry) allows jump, quarantine and delete on
        // the autorun tab; nothing is allowed elsewhere.
        for (UINT id : kAutorunCommands) {
            bool allowed = autorun && (id == ID_TESSIK_JUMP || id == ID_TESSIK_QUARANTINE || id == ID_TESSIK_DELETE);
            EXPECT_EQ(window->AutorunToolBar().IsEnabled(id), allowed) << step.tab << " " << id;
            EXPECT_EQ(window->CommandStates().IsEnabled(id), allowed) << step.tab << " " << id;
        }
    }
}

TEST_F(MainFrame, BarsHoldTheirButtonsInOrderWithTheirTextsAndStartStates) {
    auto window = Start();
    EXPECT_EQ(window->MainToolBar().Name(), L"Toolbar Main");
    EXPECT_EQ(window->AutorunToolBar().Name(), L"Toolbar Autoruns");
    EXPECT_EQ(window->SwitchToolBar().Name(), L"Toolbar Autoruns Display Switches");
    EXPECT_EQ(window->MainToolBar().Commands(),
              (std::vector<UINT>{32834, 32835, 32830, 32831, 32792, 32779}));
    EXPECT_EQ(window->AutorunToolBar().Commands(), (std::vector<UINT>{32846, 32784, 32785, 32782, 32783}));
    EXPECT_EQ(window->SwitchToolBar().Commands(), (std::vector<UINT>{2000, 2003, 2001, 2002}));
    // Groups start at find and at the options: two separators.
    EXPECT_EQ(SendMessageW(window->MainToolBar().Handle(), TB_BUTTONCOUNT, 0, 0), 8);
    struct Text {
        UINT id;
        const wchar_t* text;
    } texts[] = {{32834, L"スナップショット保存"},
                 {32835, L"スナップショット アップロード"},
                 {32830, L"自動実行エントリーを検索"},
                 {32831, L"次の自動実行エントリーを検索"},
                 {32792, L"ヴォストレル テシック オプション"},
                 {32779, L"ヘルプ"},
                 {32846, L"Jump to Autorun Setting"},
                 {32784, L"自動実行セッティング検疫"},
                 {32785, L"自動実行セッティングをデフォルトへリストア"},
                 {32782, L"自動実行セッティングの検疫をアンドゥ"},
                 {32783, L"自動実行セッティング削除"},
                 {2000, L""}};
    for (const Text& t : texts) {
        VostrelWindow::ToolBar& bar = window->MainToolBar().HasCommand(t.id)     ? window->MainToolBar()
                                      : window->AutorunToolBar().HasCommand(t.id) ? window->AutorunToolBar()
                                                                                  : window->SwitchToolBar();
        EXPECT_EQ(bar.ButtonText(t.id), t.text) << t.id;
    }
    for (UINT id : window->SwitchToolBar().Commands()) EXPECT_TRUE(window->SwitchToolBar().IsChecked(id)) << id;
    for (UINT id : kAutorunCommands) EXPECT_FALSE(window->AutorunToolBar().IsEnabled(id)) << id;
    // The autorun tool bar alone, shown and hidden as a whole.
    EXPECT_FALSE(IsWindowVisible(window->AutorunToolBar().Handle()));
    window->ShowAutorunToolbar(1);
    EXPECT_TRUE(IsWindowVisible(window->AutorunToolBar().Handle()));
    EXPECT_FALSE(IsWindowVisible(window->SwitchToolBar().Handle()));
    window->ShowAutorunToolbar(0);
    EXPECT_FALSE(IsWindowVisible(window->AutorunToolBar().Handle()));
    EXPECT_FALSE(window->MainToolBar().IsEnabled(32830));
    EXPECT_FALSE(window->MainToolBar().IsEnabled(32831));
    EXPECT_TRUE(window->MainToolBar().IsEnabled(32834));

    // The menu bar's pop-ups in order.
    HMENU menu = window->MenuBar();
    ASSERT_NE(menu, nullptr);
    EXPECT_EQ(GetMenu(window->Handle()), menu);
    std::vector<std::wstring> popups;
    for (int i = 0; i < GetMenuItemCount(menu); ++i) {
        wchar_t text[64] = {};
        GetMenuStringW(menu, i, text, 64, MF_BYPOSITION);
        popups.push_back(text);
    }
    EXPECT_EQ(popups, (std::vector<std::wstring>{L"ファイル", L"参照", L"テシック", L"ヘルプ"}));
    HMENU context = window->ContextMenu();
    ASSERT_NE(context, nullptr);
    std::vector<UINT> ids;
    for (int i = 0; i < GetMenuItemCount(context); ++i) ids.push_back(GetMenuItemID(context, i));
    EXPECT_EQ(ids, (std::vector<UINT>{32846, 0, 32784, 32785, 32782, 32783, 0, 32792}));
}

TEST_F(MainFrame, MenusFollowTheToolBarsWhenTheyOpenAndTheLockToggles) {
    auto window = Start();
    SelectMainTab(*window, 1);
    window->SetCommandState(ID_TESSIK_QUARANTINE, 1);
    window->SetCommandState(ID_TESSIK_JUMP, 1);
    window->SetCommandState(ID_TESSIK_OPTIONS, 0);
    // Neither tool bar has 32777 or 32836: nothing changes.
    window->SetCommandState(ID_VIEW_OTHER_CONTROL_SETS, 0);
    window->SetCommandState(ID_FILE_EXIT, 0);
    EXPECT_TRUE(window->CommandStates().IsEnabled(ID_VIEW_OTHER_CONTROL_SETS));
    EXPECT_TRUE(window->CommandStates().IsEnabled(ID_FILE_EXIT));

    const UINT followed[] = {32782, 32783, 32784, 32785, 32792, 32830, 32831, 32846};
    auto check = [&](HMENU popup, const char* which) {
        SendMessageW(window->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(popup), 0);
        for (int i = 0; i < GetMenuItemCount(popup); ++i) {
            UINT id = GetMenuItemID(popup, i);
            if (id == 0) continue;
            if (id == static_cast<UINT>(-1)) {
                HMENU sub = GetSubMenu(popup, i);
                SendMessageW(window->Handle(), WM_INITMENUPOPUP, reinterpret_cast<WPARAM>(sub), 0);
                UINT state = GetMenuState(sub, ID_VIEW_LOCK_SORT_BY_TYPE, MF_BYCOMMAND);
                EXPECT_EQ((state & MF_CHECKED) != 0, window->GetAutorunList()->IsLockSortByType()) << which;
                continue;
            }
            UINT state = GetMenuState(popup, id, MF_BYCOMMAND);
            bool greyed = (state & MF_GRAYED) != 0;
            bool isFollowed = std::find(std::begin(followed), std::end(followed), id) != std::end(followed);
            if (isFollowed) {
                bool buttonEnabled = window->MainToolBar().HasCommand(id) ? window->MainToolBar().IsEnabled(id)
                                                                          : window->AutorunToolBar().IsEnabled(id);
                EXPECT_EQ(greyed, !buttonEnabled) << which << " " << id;
            } else {
                EXPECT_FALSE(greyed) << which << " " << id;
            }
            if (id == ID_VIEW_OTHER_CONTROL_SETS) {
                EXPECT_FALSE(state & MF_CHECKED) << which;
            }
        }
    };
    HMENU menu = window->MenuBar();
    for (int i = 0; i < GetMenuItemCount(menu); ++i) check(GetSubMenu(menu, i), "menu bar");
    check(window->ContextMenu(), "context menu");
    // What the pop-up showed: quarantine and jump enabled, options greyed.
    EXPECT_FALSE(GetMenuState(window->ContextMenu(), ID_TESSIK_QUARANTINE, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_TRUE(GetMenuState(window->ContextMenu(), ID_TESSIK_OPTIONS, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_TRUE(GetMenuState(window->ContextMenu(), ID_TESSIK_DELETE, MF_BYCOMMAND) & MF_GRAYED);

    // A right click on the list opens the context menu; it shows the same
    // states and closes on its own here.
    static bool menuOpen;
    menuOpen = false;
    UINT_PTR closer = SetTimer(nullptr, 0, 300, [](HWND, UINT, UINT_PTR, DWORD) {
        HWND popup = FindWindowW(L"#32768", nullptr);
        menuOpen = menuOpen || (popup && IsWindowVisible(popup));
        EndMenu();
    });
    POINT at{200, 200};
    window->GetAutorunList()->View().On().rightClick(nullptr, 2, at);
    KillTimer(nullptr, closer);
    EXPECT_EQ(window->menusShown, 1);
    EXPECT_TRUE(menuOpen);
    EXPECT_FALSE(GetMenuState(window->ContextMenu(), ID_TESSIK_QUARANTINE, MF_BYCOMMAND) & MF_GRAYED);
    EXPECT_TRUE(GetMenuState(window->ContextMenu(), ID_TESSIK_OPTIONS, MF_BYCOMMAND) & MF_GRAYED);

    // 32839 toggles the lock and its mark, both ways.
    for (int round = 0; round < 2; ++round) {
        bool before = window->GetAutorunList()->IsLockSortByType();
        SendMessageW(window->Handle(), WM_COMMAND, ID_VIEW_LOCK_SORT_BY_TYPE, 0);
        EXPECT_NE(window->GetAutorunList()->IsLockSortByType(), before);
        check(GetSubMenu(menu, 1), "after the lock toggled");
    }
}

TEST_F(MainFrame, EveryRoutedCommandReachesItsTargetOnceAfterTheFindMarkEnds) {
    int safeKey = 0;
    {
        VostrelDatabase db(&settings, L"VostrelUI_Test_DB_Log.txt");
        ASSERT_EQ(db.OpenDatabase(data / L"Vostrel.data", 0), 1);
        safeKey = db.AddLoadPointEntry(LP_RUN, L"", L"Rated", L"C:\\rated.exe", L"");
        ASSERT_GT(db.AddEvalReportEntry(safeKey, 0, 8, 0, L""), 0);
    }
    auto window = Start();
    struct Case {
        UINT id;
        CallLog calls;
    } cases[] = {
        {32782, {"end find mark", "restore"}},
        {32783, {"end find mark", "delete"}},
        {32784, {"end find mark", "quarantine"}},
        {32785, {"end find mark", "reset"}},
        {32792, {"end find mark", "control panel"}},
        {32834, {"end find mark", "save snapshot"}},
        {32835, {"end find mark", "upload snapshot"}},
        {32786, {"end find mark"}},
        {32791, {"end find mark"}},
        {32830, {}},
        {32831, {}},  // an empty search text: the search dialog instead
    };
    HWND search = window->GetSearchDialog()->Handle();
    for (const Case& c : cases) {
        targets.log.clear();
        ShowWindow(search, SW_HIDE);
        SendMessageW(window->Handle(), WM_COMMAND, c.id, 0);
        EXPECT_EQ(targets.log, c.calls) << c.id;
        EXPECT_EQ(IsWindowVisible(search) != FALSE, c.id == 32830 || c.id == 32831) << c.id;
    }
    // With a search text F3 searches.
    ShowWindow(search, SW_HIDE);
    SetDlgItemTextW(search, IDC_SEARCH_TEXT, L"agent");
    targets.log.clear();
    SendMessageW(window->Handle(), WM_COMMAND, ID_EDIT_FIND_NEXT, 0);
    EXPECT_EQ(targets.log, (CallLog{"find next"}));
    EXPECT_EQ(targets.findText, L"agent");
    EXPECT_FALSE(IsWindowVisible(search));

    // The display switches toggle their buttons and filter again: the safe
    // row hides while its switch is released.
    AutorunList& list = *window->GetAutorunList();
    ReportRecord* safeRow = list.FindRecordByKey(safeKey);
    ASSERT_NE(safeRow, nullptr);
    ASSERT_TRUE(safeRow->IsVisible());
    for (UINT id : {2000u, 2003u, 2001u, 2002u}) {
        targets.log.clear();
        SendMessageW(window->Handle(), WM_COMMAND, id, 0);
        EXPECT_FALSE(window->SwitchToolBar().IsChecked(id)) << id;
        EXPECT_FALSE(list.IsDisplaySwitchPressed(id)) << id;
        EXPECT_EQ(safeRow->IsVisible(), id != 2000u) << id;
        EXPECT_EQ(targets.log, (CallLog{"end find mark"})) << id;
        SendMessageW(window->Handle(), WM_COMMAND, id, 0);
        EXPECT_TRUE(window->SwitchToolBar().IsChecked(id)) << id;
        EXPECT_TRUE(list.IsDisplaySwitchPressed(id)) << id;
        EXPECT_TRUE(safeRow->IsVisible()) << id;
    }

    // "終了" of the File menu hides the window; it does not end.
    ASSERT_TRUE(IsWindowVisible(window->Handle()));
    SendMessageW(window->Handle(), WM_COMMAND, ID_FILE_EXIT, 0);
    EXPECT_FALSE(IsWindowVisible(window->Handle()));
    EXPECT_FALSE(window->IsEnded());
}

TEST_F(MainFrame, TheProfileIsReadFromItsSystemSettingRowEachTime) {
    auto window = Start();
    EXPECT_EQ(window->GetTessikProfile(), 0);  // no row
    VostrelDatabase writer(&settings, L"VostrelUI_Test_DB_Log.txt");
    ASSERT_EQ(writer.OpenDatabase(data / L"Vostrel.data", 0), 1);
    // Another user's row is not the machine's profile.
    ASSERT_GT(writer.AddSystemSetting(SWT_TESSIK_PROFILE, L"S-1-5-18", L"TessikProfile", L"2"), 0);
    EXPECT_EQ(window->GetTessikProfile(), 0);
    int key = writer.AddSystemSetting(SWT_TESSIK_PROFILE, L"", L"TessikProfile", L"3");
    ASSERT_GT(key, 0);
    EXPECT_EQ(window->GetTessikProfile(), 3);
    std::wstring notNumber = L"x";
    ASSERT_EQ(writer.UpdateSystemSettingValue(key, &notNumber), 1);
    EXPECT_EQ(window->GetTessikProfile(), 0);
}

TEST_F(MainFrame, UnratedRowsCountOnlyTheQuarantinedInTheTotal) {
    quarantine.rows = 4;
    auto window = Start();
    ASSERT_EQ(window->GetAutorunList()->View().Model().RecordCount(), 3u);
    int total = -1, quarantined = -1, safe = -1, undetermined = -1, suspicious = -1, malicious = -1;
    window->CountEntries(total, quarantined, safe, undetermined, suspicious, malicious);
    EXPECT_EQ(quarantined, 4);
    EXPECT_EQ(total, 4);
    EXPECT_EQ(safe + undetermined + suspicious + malicious, 0);
}

TEST_F(MainFrame, ServicePanesShowTheStatesThroughTheSeamAndAskTheDashboardOnChange) {
    auto window = Start();
    VostrelWindow::StatusBar& bar = window->GetStatusBar();
    struct Case {
        int state;
        int image;
        const wchar_t* tooltip;
        int running;
    } cases[] = {
        {0, 0, L"Tessik Service は無効", 0},
        {1, 2, L"Tessik Service はオフ", 0},
        {4, 1, L"Tessik Service は実行中", 1},
        {-1, 2, L"Tessik Service はオフ", 0},
        {7, 2, L"Tessik Service はオフ", 0},
    };
    for (const Case& c : cases) {
        services.states[L"VostrelTessik"] = c.state;
        int before = dashboard.serviceRefreshes;
        Tick(*window, TIMER_REFRESH);
        EXPECT_EQ(dashboard.serviceRefreshes, before + 1) << c.state;
        Tick(*window, TIMER_REFRESH);  // no change: not asked again
        EXPECT_EQ(dashboard.serviceRefreshes, before + 1) << c.state;
        EXPECT_EQ(bar.Text(ID_PANE_TESSIK_SERVICE), L"Tessik Service") << c.state;
        EXPECT_EQ(bar.Image(ID_PANE_TESSIK_SERVICE), c.image) << c.state;
        EXPECT_EQ(bar.Tooltip(ID_PANE_TESSIK_SERVICE), c.tooltip) << c.state;
        EXPECT_EQ(window->IsTessikServiceRunning(), c.running) << c.state;
    }
    services.states[L"Vostrel"] = 0;
    Tick(*window, TIMER_REFRESH);
    EXPECT_EQ(bar.Text(ID_PANE_LOGGER_SERVICE), L"Vostrel Service");
    EXPECT_EQ(bar.Image(ID_PANE_LOGGER_SERVICE), 0);
    EXPECT_EQ(bar.Tooltip(ID_PANE_LOGGER_SERVICE), L"Vostrel Service は無効");
    EXPECT_EQ(window->IsLoggerServiceRunning(), 0);
}

TEST_F(MainFrame, ServicePanesReadAStubServiceRegisteredInThePrefix) {
    std::wstring name = testsupport::UniqueName(L"VostrelUIStub");
    MainWindowOptions options = Options();
    options.services = &SystemServiceStates();
    options.tessikServiceName = name;
    FrameWindow window(&settings, std::move(options), log);
    ASSERT_TRUE(window.Create());
    VostrelWindow::StatusBar& bar = window.GetStatusBar();
    EXPECT_EQ(window.GetTessikState(), 0);
    EXPECT_EQ(bar.Image(ID_PANE_TESSIK_SERVICE), 0);
    EXPECT_EQ(bar.Tooltip(ID_PANE_TESSIK_SERVICE), L"Tessik Service は無効");

    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    ASSERT_NE(manager, nullptr);
    std::wstring binary = L"\"" + testsupport::ProgramDir() + L"\\ui_helper_stub_service.exe\"";
    SC_HANDLE service = CreateServiceW(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                       SERVICE_WIN32_OWN_PROCESS, SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL,
                                       binary.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
    ASSERT_NE(service, nullptr);
    window.UpdateServiceStatus();
    EXPECT_EQ(window.GetTessikState(), SERVICE_STOPPED);
    EXPECT_EQ(bar.Image(ID_PANE_TESSIK_SERVICE), 2);
    EXPECT_EQ(bar.Tooltip(ID_PANE_TESSIK_SERVICE), L"Tessik Service はオフ");

    EXPECT_TRUE(StartServiceW(service, 0, nullptr));
    EXPECT_TRUE(testsupport::WaitServiceState(name, SERVICE_RUNNING));
    window.UpdateServiceStatus();
    EXPECT_EQ(bar.Image(ID_PANE_TESSIK_SERVICE), 1);
    EXPECT_EQ(bar.Tooltip(ID_PANE_TESSIK_SERVICE), L"Tessik Service は実行中");
    EXPECT_EQ(window.IsTessikServiceRunning(), 1);
    CloseServiceHandle(service);
    CloseServiceHandle(manager);
    EXPECT_TRUE(testsupport::StopAndDeleteService(name));
}

TEST_F(MainFrame, TheConsolePaneNeedsTheMarkerAndTheName) {
    auto window = Start();
    VostrelWindow::StatusBar& bar = window->GetStatusBar();
    EXPECT_EQ(bar.Image(ID_PANE_CONSOLE), 16);
    EXPECT_EQ(bar.Text(ID_PANE_CONSOLE), L"");
    EXPECT_FALSE(bar.IsEnabled(ID_PANE_CONSOLE));
    EXPECT_EQ(bar.Tooltip(ID_PANE_CONSOLE), L"Tarvoアカウントに接続していません。");

    auto set = [&](const wchar_t* value, const std::wstring& text) {
        RegSetValueExW(consoleKey.Key(), value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                       static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    };
    set(L"tarvo_uid", L"attached");
    set(L"tarvo_name", L"山田商事");
    set(L"tarvo_last_update_time", L"2026-12-14 09:30:00");
    Tick(*window, TIMER_REFRESH);
    EXPECT_TRUE(bar.IsEnabled(ID_PANE_CONSOLE));
    EXPECT_EQ(bar.Tooltip(ID_PANE_CONSOLE),
              L"接続済\r\nTarvoアカウント名:山田商事\r\n前回の接続時間: 2026-12-14 09:30:00");

    // A name alone, or a name that reads like a format, is not a link.
    RegDeleteValueW(consoleKey.Key(), L"tarvo_uid");
    set(L"tarvo_name", L"%s%s%n");
    Tick(*window, TIMER_REFRESH);
    EXPECT_FALSE(bar.IsEnabled(ID_PANE_CONSOLE));
    EXPECT_EQ(bar.Tooltip(ID_PANE_CONSOLE), L"Tarvoアカウントに接続していません。");
    set(L"tarvo_uid", L"attached");
    Tick(*window, TIMER_REFRESH);
    EXPECT_EQ(bar.Tooltip(ID_PANE_CONSOLE),
              L"接続済\r\nTarvoアカウント名:%s%s%n\r\n前回の接続時間: 2026-12-14 09:30:00");
}

TEST_F(MainFrame, TheProgressRowWrittenByASecondProcessDrivesTheBarWhileTheServiceRuns) {
    auto window = Start();
    HWND bar = window->ProgressBar();
    VostrelWindow::StatusBar& panes = window->GetStatusBar();
    EXPECT_EQ(window->GetProgressStatus(), 0);
    EXPECT_FALSE(panes.IsVisible(ID_PANE_PROGRESS));
    EXPECT_EQ(panes.Image(ID_PANE_PROGRESS_STATUS), 12);
    struct Case {
        int state;
        int status;
        bool setsBar;
        int lower, upper, position;
    } cases[] = {
        {0, 2, false, 0, 0, 0},         {1001, 3, true, 0, 1, 1},       {1002, 3, true, 0, 1, 1},
        {1003, 3, true, 0, 20, 5},      {1004, 4, true, 0, 20, 5},      {1005, 2, false, 0, 0, 0},
        {1006, 1, false, 0, 0, 0},      {2001, 2, false, 0, 0, 0},      {2002, 5, true, 0, 20, 5},
        {3001, 2, false, 0, 0, 0},      {3002, 6, true, 0, 20, 5},      {7777, 2, false, 0, 0, 0},
    };
    std::vector<int> groups;
    for (const Case& c : cases) groups.insert(groups.end(), {c.state, 5, 0, 20});
    // Last: evaluating, then the service stops.
    groups.insert(groups.end(), {3002, 5, 0, 20});
    ProgressWriter writer(data / L"Vostrel.data", groups);
    for (const Case& c : cases) {
        ASSERT_TRUE(writer.WaitWritten()) << c.state;
        for (bool running : {true, false}) {
            services.states[L"VostrelTessik"] = running ? 4 : 1;
            Tick(*window, TIMER_REFRESH);
            // A bar left at a marker position shows whether the poll moved it.
            SendMessageW(bar, PBM_SETRANGE32, 0, 1000);
            SendMessageW(bar, PBM_SETPOS, 777, 0);
            Tick(*window, TIMER_PROGRESS);
            int status = running ? c.status : 0;
            EXPECT_EQ(window->GetProgressStatus(), status) << c.state << " running " << running;
            EXPECT_EQ(panes.IsVisible(ID_PANE_PROGRESS), status >= 3 && status <= 6) << c.state << " " << running;
            EXPECT_EQ(IsWindowVisible(bar) != FALSE, status >= 3 && status <= 6) << c.state << " " << running;
            bool moved = running && c.setsBar;
            EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, 0), moved ? c.lower : 0) << c.state << " " << running;
            EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), moved ? c.upper : 1000) << c.state;
            EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), moved ? c.position : 777) << c.state;
            if (status != 0) {
                EXPECT_NE(panes.Tooltip(ID_PANE_PROGRESS_STATUS), L"") << c.state;
            }
        }
        writer.Next();
    }

    // Evaluating 5 of 0-20; then the service stops: the next poll hides the bar.
    ASSERT_TRUE(writer.WaitWritten());
    services.states[L"VostrelTessik"] = 4;
    Tick(*window, TIMER_REFRESH);
    Tick(*window, TIMER_PROGRESS);
    EXPECT_EQ(window->GetProgressStatus(), 6);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 5);
    EXPECT_EQ(panes.Tooltip(ID_PANE_PROGRESS_STATUS), L"自動実行エントリーを評価");
    EXPECT_TRUE(IsWindowVisible(bar));
    services.states[L"VostrelTessik"] = 1;
    Tick(*window, TIMER_REFRESH);
    Tick(*window, TIMER_PROGRESS);
    EXPECT_EQ(window->GetProgressStatus(), 0);
    EXPECT_FALSE(IsWindowVisible(bar));
    // The pane keeps its last text.
    EXPECT_EQ(panes.Tooltip(ID_PANE_PROGRESS_STATUS), L"自動実行エントリーを評価");
    EXPECT_EQ(writer.Finish(), 0u);
}

TEST_F(MainFrame, TheProgressIconAnimatesOnRefreshTicks) {
    auto window = Start();
    VostrelWindow::StatusBar& status = window->GetStatusBar();
    struct Case {
        int status;
        std::vector<int> images;
    } cases[] = {{6, {13, 14, 15, 14, 13, 14}}, {3, {4, 5, 4}}, {0, {12, 12}}};
    for (const Case& c : cases) {
        window->SetProgressStatus(c.status);
        std::vector<int> seen{status.Image(ID_PANE_PROGRESS_STATUS)};
        while (seen.size() < c.images.size()) {
            Tick(*window, TIMER_REFRESH);
            seen.push_back(status.Image(ID_PANE_PROGRESS_STATUS));
        }
        EXPECT_EQ(seen, c.images) << c.status;
    }
    // 7 changes neither icon nor tooltip, and hides the bar.
    window->SetProgressStatus(3);
    int image = status.Image(ID_PANE_PROGRESS_STATUS);
    std::wstring tooltip = status.Tooltip(ID_PANE_PROGRESS_STATUS);
    window->SetProgressStatus(7);
    Tick(*window, TIMER_REFRESH);
    EXPECT_EQ(status.Image(ID_PANE_PROGRESS_STATUS), image);
    EXPECT_EQ(status.Tooltip(ID_PANE_PROGRESS_STATUS), tooltip);
    EXPECT_FALSE(status.IsVisible(ID_PANE_PROGRESS));
}

TEST_F(MainFrame, ProgressMessagesFromTheNetworkLibrarysThreadMoveTheBar) {
    auto window = Start();
    HWND bar = window->ProgressBar();
    std::atomic<bool> done{false};
    std::thread sender([&] {
        VostrelNet::VostrelProgressNet progress(window->Handle(), WM_PROGRESS_SET_POS, WM_PROGRESS_SET_RANGE,
                                                WM_PROGRESS_SET_STEP, WM_PROGRESS_STEP_IT, WM_USER + 534);
        progress.SetRange(10, 60);
        progress.SetPos(20);
        progress.SetStep(7);
        progress.StepIt();
        progress.StepIt();
        done = true;
    });
    // The sends are answered while this thread pumps.
    EXPECT_TRUE(MessagePump::RunUntil([&] { return done.load(); }, 10s));
    sender.join();
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, TRUE, 0), 10);
    EXPECT_EQ(SendMessageW(bar, PBM_GETRANGE, FALSE, 0), 60);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 34);
    EXPECT_EQ(SendMessageW(window->Handle(), WM_PROGRESS_SET_POS, 40, 0), 1);
    EXPECT_EQ(SendMessageW(bar, PBM_GETPOS, 0, 0), 40);
}

TEST_F(MainFrame, ResizingKeepsTheBarsHeightsAndTheTabStripsFillTheRest) {
    auto window = std::make_unique<FrameWindow>(&settings, Options(), log);
    window->SetPages(&dashboard, &events, &quarantine);
    ASSERT_TRUE(window->Create());
    HWND handle = window->Handle();
    HWND tabs = window->Item(IDC_MAIN_TABS);
    // Before the deferred start a size change lays nothing out.
    RECT templateTabs = RectIn(handle, tabs);
    SetWindowPos(handle, nullptr, 0, 0, 1000, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    RECT unchanged = RectIn(handle, tabs);
    EXPECT_TRUE(EqualRect(&templateTabs, &unchanged));
    EXPECT_TRUE(MessagePump::RunUntil([&] { return window->GetState() == CVostrelUIDlg::State::Running; }, 10s));
    SelectMainTab(*window, 1);

    HWND status = window->GetStatusBar().Handle();
    HWND mainBar = window->MainToolBar().Handle();
    int statusHeight = -1;
    for (SIZE size : {SIZE{900, 600}, SIZE{1400, 900}, SIZE{1000, 640}, SIZE{900, 600}}) {
        SetWindowPos(handle, nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        RECT client{};
        GetClientRect(handle, &client);
        RECT s = RectIn(handle, status), m = RectIn(handle, mainBar), t = RectIn(handle, tabs),
             c = RectIn(handle, window->GetCategoryTabs().Handle());
        if (statusHeight < 0) statusHeight = s.bottom - s.top;
        EXPECT_EQ(s.bottom - s.top, statusHeight) << size.cx;
        EXPECT_EQ(s.bottom, client.bottom) << size.cx;
        EXPECT_EQ(s.right, client.right) << size.cx;
        EXPECT_EQ(m.top, 0) << size.cx;
        // Below every shown bar, above the status bar, as wide as the window
        // less the margins.
        int barsBottom = 0;
        for (VostrelWindow::ToolBar* b :
             {&window->MainToolBar(), &window->AutorunToolBar(), &window->SwitchToolBar()}) {
            ASSERT_TRUE(b->IsShown());
            RECT r = RectIn(handle, b->Handle());
            EXPECT_LE(r.right, client.right) << size.cx;
            // Every bar keeps one row: in one narrower than its buttons the
            // last texts give way to tooltips, and every button is whole
            // inside the window (the smallest window too).
            SIZE ideal = b->IdealSize();
            EXPECT_EQ(r.bottom - r.top, ideal.cy) << size.cx;
            const int count = static_cast<int>(SendMessageW(b->Handle(), TB_BUTTONCOUNT, 0, 0));
            for (int i = 0; i < count; ++i) {
                RECT item{};
                ASSERT_TRUE(SendMessageW(b->Handle(), TB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&item)));
                MapWindowPoints(b->Handle(), handle, reinterpret_cast<POINT*>(&item), 2);
                EXPECT_LE(item.right, client.right) << size.cx << " " << b->Name() << " " << i;
                EXPECT_LE(item.right, r.right) << size.cx << " " << b->Name() << " " << i;
                RECT first{};
                SendMessageW(b->Handle(), TB_GETITEMRECT, 0, reinterpret_cast<LPARAM>(&first));
                MapWindowPoints(b->Handle(), handle, reinterpret_cast<POINT*>(&first), 2);
                EXPECT_EQ(item.top, first.top) << size.cx << " " << b->Name() << " " << i << ": one row";
            }
            barsBottom = std::max<int>(barsBottom, r.bottom);
        }
        EXPECT_GT(t.top, barsBottom) << size.cx;
        EXPECT_LT(t.top - barsBottom, 12) << size.cx;
        EXPECT_LT(t.bottom, s.top) << size.cx;
        EXPECT_LT(s.top - t.bottom, 12) << size.cx;
        EXPECT_LT(t.left, 12) << size.cx;
        EXPECT_GT(t.right, client.right - 12) << size.cx;
        // The category strip fills the main strip's page.
        EXPECT_GE(c.left, t.left);
        EXPECT_LE(c.right, t.right);
        EXPECT_GT(c.top, t.top);
        EXPECT_LE(c.bottom, t.bottom);
        EXPECT_GT(c.bottom - c.top, (t.bottom - t.top) * 3 / 4);
    }
    // Leaving the autorun tab hides its bars: the strips move up.
    RECT before = RectIn(handle, tabs);
    SelectMainTab(*window, 0);
    RECT after = RectIn(handle, tabs);
    EXPECT_LE(after.top, before.top);
    EXPECT_EQ(after.bottom, before.bottom);
}

TEST_F(MainFrame, ScreenshotOfTheBarsAndTheStatusBarWhileEvaluating) {
    RegSetValueExW(consoleKey.Key(), L"tarvo_uid", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"attached"), 18);
    RegSetValueExW(consoleKey.Key(), L"tarvo_name", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"山田"), 6);
    services.states[L"Vostrel"] = 1;
    auto window = Start();
    SelectMainTab(*window, 1);
    Tick(*window, TIMER_REFRESH);
    ProgressWriter writer(data / L"Vostrel.data", {3002, 12, 0, 20});
    ASSERT_TRUE(writer.WaitWritten());
    Tick(*window, TIMER_PROGRESS);
    ASSERT_EQ(window->GetProgressStatus(), 6);
    SetWindowTextW(window->LocationEdit(), L"[HKLM] 実行 - Software\\Microsoft\\Windows\\CurrentVersion\\Run");
    SendMessageW(window->Handle(), WM_COMMAND, ID_DISPLAY_SUSPICIOUS, 0);
    PumpFor(300ms);
    VostrelWindow::SaveWindowScreenshot(window->Handle(), testsupport::ScreenshotPath(L"ui_frame_evaluating.png"));
    // The minimum size.
    SetWindowPos(window->Handle(), nullptr, 0, 0, 900, 600, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    SelectMainTab(*window, 0);
    PumpFor(300ms);
    VostrelWindow::SaveWindowScreenshot(window->Handle(), testsupport::ScreenshotPath(L"ui_frame_home.png"));
    EXPECT_EQ(writer.Finish(), 0u);
}

TEST_F(MainFrame, WithoutTargetsOfItsOwnTheWindowWritesTheSnapshotForItsCommand) {
    FakeSaveDialogs dialogs;
    MainWindowOptions options = Options();
    options.seams.fileDialogs = &dialogs;
    auto window = std::make_unique<FrameWindow>(&settings, std::move(options), log);
    ASSERT_TRUE(window->Create());
    ASSERT_TRUE(MessagePump::RunUntil([&] { return window->GetState() == CVostrelUIDlg::State::Running; }, 10s));
    std::wstring snapshot = data / L"VostrelLog.txt";

    // Cancel: asked once, nothing written.
    SendMessageW(window->Handle(), WM_COMMAND, ID_FILE_SAVE_SNAPSHOT, 0);
    EXPECT_EQ(dialogs.asked, 1);
    EXPECT_EQ(GetFileAttributesW(snapshot.c_str()), INVALID_FILE_ATTRIBUTES);

    dialogs.answer = snapshot;
    SendMessageW(window->Handle(), WM_COMMAND, ID_FILE_SAVE_SNAPSHOT, 0);
    EXPECT_EQ(dialogs.asked, 2);
    std::string bytes = testsupport::ReadFileBytes(snapshot);
    ASSERT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), "\xFF\xFE");
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data() + 2), (bytes.size() - 2) / sizeof(wchar_t));
    for (int i = 0; i < 3; ++i) EXPECT_NE(text.find(L"Entry" + std::to_wstring(i)), std::wstring::npos) << i;
}
