// The quarantine tab inside the main window: built and filled at start-up,
// its targets checked by the signature worker, its rows following the
// refresh tick's change events, its widths kept in VostrelUI.ini, and how it
// looks.

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "../../res/resource.h"
#include "../MainWindowTestSupport.h"
#include "../RecordingPrograms.h"
#include "QuarantineTestSupport.h"
#include "TRVUtilities/Handles.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "frame/VostrelUIDlg.h"
#include "quarantine/QuarantineDlg.h"
#include "views/LoadPointLabels.h"
#include "VostrelWindow/Dialog.h"

using namespace std::chrono_literals;
using TRVUtilities::UniqueHandle;
using VostrelWindow::MessagePump;

namespace {

using quarantinetest::Entry;

// The worker's trust decision: the system's, noting the thread it runs on.
class ThreadNotingTrust final : public VostrelUtil::ITrustVerifier {
public:
    LONG Verify(GUID* action, WINTRUST_DATA* data) override {
        LONG result = VostrelUtil::SystemTrustVerifier().Verify(action, data);
        if (data->dwStateAction == WTD_STATEACTION_VERIFY) {
            thread = GetCurrentThreadId();
            ++verified;
        }
        return result;
    }
    std::atomic<DWORD> thread{0};
    std::atomic<int> verified{0};
};

class QuarantineWindow : public quarantinetest::QuarantineFixture {
protected:
    void SetUp() override {
        QuarantineFixture::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(PrepareMainWindowTests());
        mutexName = L"Local\\" + testsupport::UniqueName(L"VostrelQuarantine");
        mutex.reset(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    }
    void TearDown() override {
        window.reset();
        QuarantineFixture::TearDown();
    }

    MainWindowOptions Options() {
        MainWindowOptions options = LocalWindowOptions(mutexName, data.Path());
        options.seams.timers = &timers;
        options.seams.urls = &urls;
        options.seams.messageBoxes = &boxes;
        options.trustVerifier = &trust;
        options.processWindows = &windows;
        options.seams.programs = &programs;
        options.refreshBudgetMs = 0;
        return options;
    }
    void Start(VostrelUISettings* windowSettings = nullptr) {
        window = std::make_unique<CVostrelUIDlg>(windowSettings ? windowSettings : &settings, false, Options());
        ASSERT_TRUE(window->Create());
        ASSERT_TRUE(MessagePump::RunUntil(
            [&] { return window->GetState() == CVostrelUIDlg::State::Running; }, 60s));
        ASSERT_NE(Page(), nullptr);
    }
    // The window over settings read from the file, as the program reads them.
    void StartFromFile(VostrelUISettings& loaded) {
        loaded.Init(L"Kelmar Verozaru Tests", L"", L"VostrelUI");
        loaded.File().Init(L"VostrelUI", data.Path(), L"VostrelUI.ini");
        loaded.LoadSettings(nullptr);
        Start(&loaded);
    }
    // The same, showing the quarantine tab.
    void StartFromFileOnTheTab(VostrelUISettings& loaded) {
        StartFromFile(loaded);
        if (HasFatalFailure()) return;
        SelectMainTab(*window, 2);
        PumpFor(100ms);
    }
    QuarantineDlg* Page() { return window->GetQuarantinePage(); }
    ReportRecord* Row(int key) { return Page()->FindRecordByKey(key); }
    int Image(int key) {
        ReportRecord* record = Row(key);
        return record ? record->Cell(kQuarantineColumnCommandLine)->icon : -100;
    }
    void Tick() {
        ASSERT_EQ(timers.armed.count(TIMER_REFRESH), 1u);
        SendMessageW(window->Handle(), WM_TIMER, TIMER_REFRESH, 0);
    }
    int Quarantined() {
        int all, quarantined, safe, undetermined, suspicious, malicious;
        window->CountEntries(all, quarantined, safe, undetermined, suspicious, malicious);
        return quarantined;
    }
    static void PumpFor(std::chrono::milliseconds time) {
        MessagePump::RunUntil([] { return false; }, time);
    }

    std::wstring mutexName;
    UniqueHandle mutex;
    VostrelWindow::ScriptedTimerService timers;
    RecordingUrls urls;
    quarantinetest::RecordingWindows windows;
    VostrelWindow::ScriptedMessageBoxes boxes;
    ThreadNotingTrust trust;
    RecordingPrograms programs;
    std::unique_ptr<CVostrelUIDlg> window;
};

std::vector<int> StoredQuarantineWidths(const std::wstring& folder) {
    VostrelUISettings stored;
    stored.File().Init(L"VostrelUI", folder, L"VostrelUI.ini");
    stored.LoadSettings(nullptr);
    std::vector<int> widths;
    for (int i = 0; i < VostrelUIFileSettings::kQuarantineColumnCount; ++i)
        widths.push_back(stored.GetQuarantineColumnWidth(i));
    return widths;
}

}  // namespace

TEST_F(QuarantineWindow, TheWorkerAnswersForTheTargetsOfRowsLoadedAndAdded) {
    const std::wstring kelmar = quarantinetest::SigningFixture(L"kelmar.exe");
    int valid = Quarantine({L"Valid", L"", Quoted(kelmar), 1, L"A:B", 2});
    int unsignedRow = Quarantine({L"Unsigned", L"", Quoted(quarantinetest::SigningFixture(L"unsigned.exe")), -1,
                                  L"", 3});
    int missing = Quarantine({L"Missing", L"", L"C:\\nowhere\\gone.exe", -1, L"", 3});
    Start();
    // The start-up pass's answers are shown before the first refresh.
    EXPECT_EQ(Page()->CountRows(), 3);
    EXPECT_EQ(Image(valid), kQuarantineImageValidSignature);
    EXPECT_EQ(Image(unsignedRow), kQuarantineImageNotSigned);
    EXPECT_EQ(Image(missing), kQuarantineImageFileMissing);
    EXPECT_TRUE(quarantinetest::SamePath(QuarantineDlg::GetRowData(Row(valid))->targetPath, kelmar));
    EXPECT_NE(trust.thread.load(), GetCurrentThreadId());
    EXPECT_EQ(Quarantined(), 3);

    // A row added at a tick shows no image until the worker's answer arrives.
    int later = Quarantine({L"Later", L"", Quoted(quarantinetest::SigningFixture(L"tampered.exe")), -1, L"", 1});
    Event(OldKeyOf(later), EVENT_LP_QUARANTINED);
    Tick();
    ASSERT_NE(Row(later), nullptr);
    ASSERT_TRUE(MessagePump::RunUntil([&] { return Image(later) != -1; }, 30s));
    EXPECT_EQ(Image(later), kQuarantineImageInvalidSignature);
}

TEST_F(QuarantineWindow, TicksAddAndRemoveRowsAndTheQuarantinedCountFollows) {
    int first = Quarantine({L"First", L"", L"a.exe", -1, L"", 3});
    Start();
    ASSERT_EQ(Quarantined(), 1);
    struct Case {
        const char* name;
        std::function<void()> write;
        int rows;
    };
    int second = 0;
    int third = 0;
    std::vector<Case> cases = {
        {"3 with a Quarantine row: added",
         [&] {
             second = Quarantine({L"Second", L"", L"b.exe", -1, L"", 2});
             Event(OldKeyOf(second), EVENT_LP_QUARANTINED);
         },
         2},
        {"3 without one: nothing", [&] { Event(writer->AddLoadPointEntry(LP_RUN, L"", L"X", L"x.exe", L""), 3); }, 2},
        {"11: added",
         [&] {
             third = Quarantine({L"Third", L"", L"c.exe", -1, L"", 3});
             Event(OldKeyOf(third), EVENT_LP_QUARANTINED_BY_USER);
         },
         3},
        {"12: removed", [&] { Event(first, EVENT_LP_RESTORED); }, 2},
        {"15: removed", [&] { Event(second, EVENT_QUARANTINE_DELETED); }, 1},
        {"an unknown key: ignored", [&] { Event(777, EVENT_QUARANTINE_DELETED); }, 1},
    };
    for (const Case& c : cases) {
        c.write();
        Tick();
        EXPECT_EQ(Page()->CountRows(), c.rows) << c.name;
        EXPECT_EQ(Quarantined(), c.rows) << c.name;
    }
    EXPECT_NE(Row(third), nullptr);
}

TEST_F(QuarantineWindow, TheTabShowsThePageAndItsCommandsFollowTheSelectedRow) {
    int first = Quarantine({L"First", L"", L"a.exe", -1, L"", 3});
    Start();
    SelectMainTab(*window, 2);
    EXPECT_TRUE(IsWindowVisible(Page()->Handle()));
    EXPECT_FALSE(IsWindowVisible(window->GetCategoryTabs().Handle()));
    EXPECT_FALSE(window->CommandStates().IsEnabled(ID_TESSIK_UNDO_QUARANTINE));
    Page()->View().SetFocusedRow(Page()->View().RowOf(Row(first)));
    EXPECT_TRUE(window->CommandStates().IsEnabled(ID_TESSIK_UNDO_QUARANTINE));
    EXPECT_TRUE(window->CommandStates().IsEnabled(ID_TESSIK_DELETE));
    // The autorun bar carries both buttons, so it is shown on this page.
    EXPECT_TRUE(IsWindowVisible(window->AutorunToolBar().Handle()));
    SelectMainTab(*window, 3);
    EXPECT_FALSE(IsWindowVisible(Page()->Handle()));
    EXPECT_FALSE(window->CommandStates().IsEnabled(ID_TESSIK_UNDO_QUARANTINE));
    EXPECT_FALSE(window->CommandStates().IsEnabled(ID_TESSIK_DELETE));
    SelectMainTab(*window, 2);
    EXPECT_TRUE(window->CommandStates().IsEnabled(ID_TESSIK_UNDO_QUARANTINE));
}

TEST_F(QuarantineWindow, TheWidthsRoundTripWheneverTheWindowSavesItsSettings) {
    const std::vector<int> stored = {22, 130, 170, 150, 350, 250};
    settings.SetSize(1000, 700);
    settings.SetFirstRun(0);
    for (int i = 0; i < 6; ++i) settings.SetQuarantineColumnWidth(i, stored[i]);
    settings.Save();
    struct Case {
        const char* name;
        bool maximise;
        bool exit;
    } cases[] = {{"tray exit", false, true}, {"tray exit while maximised", true, true}, {"close box", false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VostrelUISettings loaded;
        StartFromFile(loaded);
        ASSERT_FALSE(HasFatalFailure());
        SelectMainTab(*window, 2);
        if (c.maximise) ShowWindow(window->Handle(), SW_MAXIMIZE);
        PumpFor(100ms);
        // What the page holds is written, not what the settings have now.
        for (int i = 0; i < 6; ++i) loaded.SetQuarantineColumnWidth(i, 1);
        const std::wstring ini = data / L"VostrelUI.ini";
        if (!c.exit) {
            ASSERT_TRUE(DeleteFileW(ini.c_str()));
        }
        SendMessageW(window->Handle(), c.exit ? WM_COMMAND : WM_CLOSE, c.exit ? ID_TRAY_EXIT : 0, 0);
        EXPECT_EQ(window->IsEnded(), c.exit);
        if (c.exit) {
            EXPECT_EQ(StoredQuarantineWidths(data.Path()), stored);
        } else {
            // The close box only hides the window: nothing is written.
            EXPECT_EQ(GetFileAttributesW(ini.c_str()), INVALID_FILE_ATTRIBUTES);
            settings.Save();
        }
        window.reset();
    }

    // The user sizes a column: the widths shown are written from then on.
    VostrelUISettings loaded;
    StartFromFileOnTheTab(loaded);
    ASSERT_FALSE(HasFatalFailure());
    ReportView& view = Page()->View();
    HWND header = ListView_GetHeader(view.Handle());
    RECT item{};
    ASSERT_TRUE(Header_GetItemRect(header, 2, &item));
    const int y = (item.top + item.bottom) / 2;
    SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(item.right - 1, y));
    SendMessageW(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(item.right + 14, y));
    SendMessageW(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(item.right + 29, y));
    SendMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(item.right + 29, y));
    ASSERT_TRUE(view.ColumnsSizedByUser());
    std::vector<int> shown;
    for (int i = 0; i < 6; ++i) shown.push_back(view.ColumnWidth(i));
    SendMessageW(window->Handle(), WM_COMMAND, ID_TRAY_EXIT, 0);
    EXPECT_EQ(StoredQuarantineWidths(data.Path()), shown);
    EXPECT_NE(shown, stored);
}

TEST_F(QuarantineWindow, ScreenshotOfTheTabWithIconsReasonsAndASelectedRow) {
    const std::wstring kelmar = Quoted(quarantinetest::SigningFixture(L"kelmar.exe"));
    const std::wstring plain = Quoted(quarantinetest::SigningFixture(L"unsigned.exe"));
    Quarantine({L"Updater", L"ケルマー アップデーター", kelmar, 1, L"Trojan.Agent:Win32", 2});
    int selected = Quarantine({L"Helper", L"", plain, 3, L"", 1});
    Quarantine({L"Gone", L"", L"C:\\Program Files\\Gone\\gone.exe /background", 5, L"", 3});
    Entry shell{L"Shell", L"", L"explorer.exe", 7, L"", 5};
    shell.indirectionName = L"ShellExtension";
    shell.indirectionCommand = L"C:\\Windows\\System32\\shellext.dll,Start";
    Quarantine(shell);
    Quarantine({L"Console", L"", plain, -1, L"", 4});
    Start();
    SelectMainTab(*window, 2);
    Page()->View().SetFocusedRow(Page()->View().RowOf(Row(selected)));
    ASSERT_EQ(Page()->SelectedRecord(), Row(selected));
    // Off the list, so that the row shows the page's own highlight.
    SetFocus(window->Item(IDC_MAIN_TABS));
    PumpFor(300ms);
    EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(window->Handle(),
                                                    testsupport::ScreenshotPath(L"ui_quarantine_tab.png")));
    SetWindowPos(window->Handle(), nullptr, 0, 0, 900, 600, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    PumpFor(300ms);
    EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(
        window->Handle(), testsupport::ScreenshotPath(L"ui_quarantine_tab_minimum.png")));
}

TEST_F(QuarantineWindow, RestoreAndDeleteStartTheControlPanelForTheSelectedRow) {
    int shown = Quarantine({L"Entry", L"表示名", L"a.exe", -1, L"", 3});
    int plain = Quarantine({L"NoDisplay", L"", L"b.exe", -1, L"", 3});
    StandInControlPanel control(0);
    control.Release();
    programs.Answer([&control](const RecordingPrograms::Call&) { return control.Start(); });
    Start();
    SelectMainTab(*window, 2);
    auto select = [&](int key) {
        Page()->View().SetFocusedRow(Page()->View().RowOf(Row(key)));
        ASSERT_EQ(Page()->SelectedRecord(), Row(key));
    };
    auto idle = [&] {
        ASSERT_TRUE(MessagePump::RunUntil([&] { return !window->EntryCommands().IsRunning(); }, 60s));
    };
    const std::wstring question = VostrelWindow::LoadText(IDS_DELETE_QUESTION);

    // Restore: the open verb with the row's key, the window not held.
    select(shown);
    SendMessageW(window->Handle(), WM_COMMAND, ID_TESSIK_UNDO_QUARANTINE, 0);
    idle();
    std::vector<RecordingPrograms::Call> calls = programs.Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].verb, L"open");
    EXPECT_EQ(calls[0].parameters, L"-restore " + std::to_wstring(shown));
    EXPECT_TRUE(boxes.asked.empty());

    // Delete asks with the display name; No starts nothing.
    boxes.answers = {IDNO, IDYES, IDYES};
    SendMessageW(window->Handle(), WM_COMMAND, ID_TESSIK_DELETE, 0);
    idle();
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, FillText(question, {L"表示名"}));
    EXPECT_EQ(programs.CallCount(), 1u);
    // Yes: "-removeq" and the key.
    SendMessageW(window->Handle(), WM_COMMAND, ID_TESSIK_DELETE, 0);
    idle();
    calls = programs.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].parameters, L"-removeq " + std::to_wstring(shown));
    // Without a display name the question names the entry.
    select(plain);
    SendMessageW(window->Handle(), WM_COMMAND, ID_TESSIK_DELETE, 0);
    idle();
    ASSERT_EQ(boxes.asked.size(), 3u);
    EXPECT_EQ(boxes.asked[2].text, FillText(question, {L"NoDisplay"}));
    calls = programs.Calls();
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[2].parameters, L"-removeq " + std::to_wstring(plain));
    // The rows stay until their change events arrive.
    EXPECT_EQ(Page()->CountRows(), 2);

    // On another tab neither command acts on the quarantine row.
    SelectMainTab(*window, 3);
    SendMessageW(window->Handle(), WM_COMMAND, ID_TESSIK_UNDO_QUARANTINE, 0);
    idle();
    EXPECT_EQ(programs.CallCount(), 3u);
}

// Ten quarantined entries of one program differ only at the end of their
// names: at the default size and at the smallest every name shows what tells
// it apart and every time keeps its seconds, while the short reason gives up
// the room it does not need.
TEST_F(QuarantineWindow, NamesAndWholeTimesTellTheRowsApartAtTheDefaultAndTheSmallestSize) {
    std::vector<int> keys;
    for (int i = 0; i < 10; ++i)
        keys.push_back(Quarantine({L"VostrelProbe20261215052" + std::to_wstring(i), L"",
                                   L"C:\\users\\root\\Temp\\VostrelProbe20261215052" + std::to_wstring(i) + L".exe",
                                   -1, L"", 1 + i % 5}));
    Start();
    SelectMainTab(*window, 2);
    ReportView& view = Page()->View();
    for (SIZE size : {SIZE{1024, 768}, SIZE{900, 600}}) {
        SCOPED_TRACE(testing::Message() << size.cx << "x" << size.cy);
        SetWindowPos(window->Handle(), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        PumpFor(100ms);
        std::vector<std::wstring> names;
        for (int key : keys) {
            const int row = view.RowOf(Row(key));
            ASSERT_GE(row, 0);
            names.push_back(view.VisibleText(row, kQuarantineColumnName));
            EXPECT_EQ(names.back(), Row(key)->Cell(kQuarantineColumnName)->value);
            EXPECT_EQ(view.VisibleText(row, kQuarantineColumnTime), Row(key)->Cell(kQuarantineColumnTime)->value);
            EXPECT_EQ(view.VisibleText(row, kQuarantineColumnReason), Row(key)->Cell(kQuarantineColumnReason)->value);
        }
        // The reason column is no wider than its longest text needs.
        int reason = 0;
        for (int r = 1; r <= kQuarantineReasonCount; ++r)
            reason = std::max(reason, view.CellWidthFor(GetQuarantineReasonText(r)));
        EXPECT_EQ(view.ColumnWidth(kQuarantineColumnReason), reason);
        EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(
            window->Handle(), testsupport::ScreenshotPath(L"ui_quarantine_" + std::to_wstring(size.cx) + L"x" +
                                                          std::to_wstring(size.cy) + L".png")));
    }
}

// Widths the user chose stand as they are, even a time column too narrow for
// its text.
TEST_F(QuarantineWindow, WidthsTheUserChoseStandOverTheListsOwn) {
    Quarantine({L"Entry", L"", L"a.exe", -1, L"", 1});
    const std::vector<int> stored = {22, 50, 185, 160, 400, 400};
    settings.SetFirstRun(0);
    for (int i = 0; i < 6; ++i) settings.SetQuarantineColumnWidth(i, stored[i]);
    settings.Save();
    VostrelUISettings loaded;
    StartFromFileOnTheTab(loaded);
    ASSERT_FALSE(HasFatalFailure());
    ReportView& view = Page()->View();
    // The user's proportions: the time keeps its share, below what its text needs.
    EXPECT_LT(view.ColumnWidth(kQuarantineColumnTime), view.Model().Column(kQuarantineColumnTime)->minWidth);
    EXPECT_NEAR(view.ColumnWidth(kQuarantineColumnReason) * 1.0 / view.ColumnWidth(kQuarantineColumnCommandLine), 1.0,
                0.02);
    EXPECT_NEAR(view.ColumnWidth(kQuarantineColumnName) * 400.0 / view.ColumnWidth(kQuarantineColumnCommandLine), 160,
                4);
}
