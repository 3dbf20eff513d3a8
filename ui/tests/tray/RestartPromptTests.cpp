#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <memory>
#include <string>

#include "../../res/resource.h"
#include "../MainWindowTestSupport.h"
#include "../TrayTestSupport.h"
#include "TRVUtilities/Handles.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "frame/VostrelUIDlg.h"
#include "testsupport/TestSupport.h"
#include "tray/RestartAlertDlg.h"

using namespace std::chrono_literals;
using VostrelWindow::MessagePump;

TEST(RestartCountdown, FormatsMinutesAndSecondsWithTwoDigitsEach) {
    struct Case {
        unsigned seconds;
        const wchar_t* text;
    } const cases[] = {{600, L"10:00"}, {599, L"09:59"}, {61, L"01:01"}, {59, L"00:59"},
                       {0, L"00:00"},   {6000, L"100:00"}};
    for (const Case& c : cases) EXPECT_EQ(FormatCountdown(c.seconds), c.text) << c.seconds;
}

TEST(RestartCountdown, TheRestartIsTheSystemFoldersShutdownByItsFullPath) {
    wchar_t folder[MAX_PATH] = {};
    ASSERT_GT(GetSystemDirectoryW(folder, MAX_PATH), 0u);
    EXPECT_EQ(ShutdownProgramPath(), std::wstring(folder) + L"\\shutdown.exe");
}

namespace {

class RestartPrompt : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)";
        ASSERT_TRUE(PrepareMainWindowTests());
        prompt = std::make_unique<RestartAlertDlg>(kRestartCountdownSeconds, &programs, timers);
        ASSERT_TRUE(prompt->Open());
    }
    void TearDown() override { prompt.reset(); }

    std::wstring Time() { return VostrelWindow::WindowText(prompt->Item(IDC_RESTART_TIME)); }
    int Position() { return static_cast<int>(SendMessageW(prompt->Item(IDC_RESTART_PROGRESS), PBM_GETPOS, 0, 0)); }
    void Tick() { SendMessageW(prompt->Handle(), WM_TIMER, TIMER_RESTART_COUNTDOWN, 0); }
    bool Gone() {
        MessagePump::RunUntil([] { return false; }, 50ms);
        return prompt->Handle() == nullptr;
    }

    RecordingPrograms programs;
    VostrelWindow::ScriptedTimerService timers;
    std::unique_ptr<RestartAlertDlg> prompt;
};

}  // namespace

TEST_F(RestartPrompt, CountsTenMinutesDownAndThenRestartsHiddenAndStaysAtZero) {
    HWND window = prompt->Handle();
    EXPECT_TRUE(IsWindowVisible(window));
    EXPECT_EQ(VostrelWindow::WindowText(window), L"Vostrel Tessik");
    EXPECT_EQ(VostrelWindow::WindowText(prompt->Item(IDC_RESTART_MESSAGE)),
              L"自動実行エントリーは検疫されました。システムの再起動をご推奨します。");
    // Stays in front of other windows.
    EXPECT_TRUE(GetWindowLongPtrW(window, GWL_EXSTYLE) & WS_EX_TOPMOST);
    EXPECT_EQ(Time(), L"10:00");
    EXPECT_EQ(Position(), 600);
    EXPECT_EQ(timers.ArmsOf(TIMER_RESTART_COUNTDOWN, 1000), 1);

    Tick();
    EXPECT_EQ(Time(), L"09:59");
    EXPECT_EQ(Position(), 599);
    MessagePump::RunUntil([] { return false; }, 200ms);
    VostrelWindow::SaveWindowScreenshot(window, testsupport::ScreenshotPath(L"ui_restart_prompt.png"));

    for (int i = 1; i < 599; ++i) Tick();
    EXPECT_EQ(Time(), L"00:01");
    EXPECT_TRUE(programs.Calls().empty());
    Tick();
    EXPECT_EQ(Time(), L"00:00");
    ASSERT_EQ(programs.CallCount(), 1u);
    EXPECT_EQ(programs.Calls()[0].file, ShutdownProgramPath());
    EXPECT_EQ(programs.Calls()[0].parameters, L"/r /t 0");
    EXPECT_EQ(programs.Calls()[0].show, 0);
    // Not armed again: the prompt waits at 00:00 for a button.
    EXPECT_EQ(timers.armed.count(TIMER_RESTART_COUNTDOWN), 0u);
    EXPECT_EQ(timers.ArmsOf(TIMER_RESTART_COUNTDOWN, 1000), 600);
    Tick();
    EXPECT_EQ(programs.CallCount(), 1u);
    EXPECT_FALSE(Gone());
    EXPECT_TRUE(IsWindowVisible(window));
}

TEST_F(RestartPrompt, EnterEscapeAndTheCloseBoxChangeNothing) {
    Tick();
    for (UINT id : {IDOK, IDCANCEL}) SendMessageW(prompt->Handle(), WM_COMMAND, id, 0);
    SendMessageW(prompt->Handle(), WM_SYSCOMMAND, SC_CLOSE, 0);
    SendMessageW(prompt->Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(Gone());
    EXPECT_FALSE(prompt->IsClosed());
    EXPECT_TRUE(IsWindowVisible(prompt->Handle()));
    EXPECT_EQ(timers.armed.count(TIMER_RESTART_COUNTDOWN), 1u);
    Tick();
    EXPECT_EQ(Time(), L"09:58");
    EXPECT_TRUE(programs.Calls().empty());
}

TEST_F(RestartPrompt, RestartStartsAtOnceAndLaterStartsNothingBothClose) {
    struct Case {
        int button;
        size_t starts;
    } const cases[] = {{IDC_RESTART_NOW, 1}, {IDC_RESTART_LATER, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.button);
        if (!prompt) {
            prompt = std::make_unique<RestartAlertDlg>(kRestartCountdownSeconds, &programs, timers);
            ASSERT_TRUE(prompt->Open());
        }
        programs.Clear();
        Tick();
        SendMessageW(prompt->Item(c.button), BM_CLICK, 0, 0);
        EXPECT_TRUE(prompt->IsClosed());
        EXPECT_TRUE(Gone());
        ASSERT_EQ(programs.CallCount(), c.starts);
        if (c.starts) {
            EXPECT_EQ(programs.Calls()[0].file, ShutdownProgramPath());
            EXPECT_EQ(programs.Calls()[0].parameters, L"/r /t 0");
            EXPECT_EQ(programs.Calls()[0].show, 0);
        } else {
            EXPECT_EQ(timers.armed.count(TIMER_RESTART_COUNTDOWN), 0u);
        }
        prompt.reset();
    }
}

namespace {

class RestartFromEvents : public MainWindowTest {};

int CountPrompts() {
    int count = 0;
    EnumWindows(
        [](HWND window, LPARAM param) -> BOOL {
            DWORD process = 0;
            GetWindowThreadProcessId(window, &process);
            if (process == GetCurrentProcessId() && IsWindowVisible(window) &&
                VostrelWindow::WindowText(window) == L"Vostrel Tessik")
                ++*reinterpret_cast<int*>(param);
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&count));
    return count;
}

}  // namespace

// Removed load points open one prompt in a run, and none once it was put away.
TEST_F(RestartFromEvents, OnePromptPerRunAndNoneAfterLater) {
    VostrelDatabase db(&settings, L"VostrelUI_Restart_DB_Log.txt");
    ASSERT_EQ(db.OpenDatabase(data / L"Vostrel.data", 0), 1);
    TRVUtilities::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    VostrelWindow::ScriptedTimerService timers;
    RecordingPrograms programs;
    MainWindowOptions options = LocalWindowOptions(mutexName, data.Path());
    options.seams.timers = &timers;
    options.seams.programs = &programs;
    CVostrelUIDlg window(&settings, true, std::move(options));
    ASSERT_TRUE(window.Create());
    ASSERT_TRUE(MessagePump::RunUntil([&] { return window.GetState() == CVostrelUIDlg::State::Running; }, 10s));
    auto refresh = [&] { SendMessageW(window.Handle(), WM_TIMER, TIMER_REFRESH, 0); };

    refresh();
    EXPECT_EQ(window.GetRestartPrompt(), nullptr);
    // Two in one refresh.
    ASSERT_GT(db.AddChangeEventEntry(5, 0, EVENT_LP_REMOVED), 0);
    ASSERT_GT(db.AddChangeEventEntry(6, 0, EVENT_LP_REMOVED), 0);
    refresh();
    RestartAlertDlg* prompt = window.GetRestartPrompt();
    ASSERT_NE(prompt, nullptr);
    EXPECT_TRUE(window.IsRestartPromptShown());
    EXPECT_EQ(CountPrompts(), 1);
    EXPECT_EQ(VostrelWindow::WindowText(prompt->Item(IDC_RESTART_TIME)), L"10:00");
    // Without an owner: it stands on its own, also while the window is hidden.
    EXPECT_EQ(GetWindow(prompt->Handle(), GW_OWNER), nullptr);

    // A later refresh.
    ASSERT_GT(db.AddChangeEventEntry(7, 0, EVENT_LP_REMOVED), 0);
    refresh();
    EXPECT_EQ(window.GetRestartPrompt(), prompt);
    EXPECT_EQ(CountPrompts(), 1);

    SendMessageW(prompt->Item(IDC_RESTART_LATER), BM_CLICK, 0, 0);
    MessagePump::RunUntil([] { return false; }, 50ms);
    EXPECT_EQ(CountPrompts(), 0);
    ASSERT_GT(db.AddChangeEventEntry(8, 0, EVENT_LP_REMOVED), 0);
    refresh();
    EXPECT_EQ(CountPrompts(), 0);
    EXPECT_EQ(window.GetRestartPrompt(), prompt);
    EXPECT_TRUE(prompt->IsClosed());
    EXPECT_TRUE(programs.Calls().empty());
    SendMessageW(window.Handle(), WM_COMMAND, ID_TRAY_EXIT, 0);
}
