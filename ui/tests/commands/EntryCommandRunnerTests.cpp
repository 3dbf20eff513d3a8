#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "../../res/resource.h"
#include "../RecordingPrograms.h"
#include "commands/EntryCommandRunner.h"
#include "TRVUtilities/Log.h"
#include "VostrelControl/ExitCodes.h"
#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "testsupport/TestSupport.h"

using namespace std::chrono_literals;
using VostrelWindow::LoadText;
using VostrelWindow::MessagePump;

namespace {

const wchar_t kPath[] = L"C:\\Program Files\\Vostrel\\VostrelTessikControl.exe";

class EntryCommandRunnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(log.Open(folder / L"VostrelUI_Log.txt", 1), 1);
        ASSERT_TRUE(runner.Attach(nullptr, kPath,
                                  [this](bool running) { runningSeen.push_back(running); }));
        runner.SetOsVersionCode(10);
    }

    // Runs the command and pumps until its completion ran; the outcome.
    std::optional<EntryCommandOutcome> RunToEnd(const wchar_t* commandSwitch, int key) {
        std::optional<EntryCommandOutcome> outcome;
        if (!runner.Run(commandSwitch, key, [&](const EntryCommandOutcome& o) { outcome = o; }))
            return outcome;
        MessagePump::RunUntil([&] { return outcome.has_value(); }, 60s);
        return outcome;
    }

    std::vector<std::wstring> LogLines() {
        return testsupport::ReadLogLines(folder / L"VostrelUI_Log.txt");
    }

    testsupport::TempDir folder;
    TRVUtilities::TRVLog log;
    RecordingPrograms programs;
    VostrelWindow::ScriptedMessageBoxes boxes;
    EntryCommandRunner runner{programs, boxes, log};
    std::vector<bool> runningSeen;
};

TEST_F(EntryCommandRunnerTest, ExitCodesAreLoggedAndEveryFailureCodeHasItsOwnMessage) {
    struct Case {
        DWORD exitCode;
        UINT message;  // 0: none
    } cases[] = {
        {VostrelControl::kExitDone, 0},
        {VostrelControl::kExitLibraryFailed, IDS_CONTROL_LIBRARY_FAILED},
        {VostrelControl::kExitRefused, IDS_CONTROL_REFUSED},
        {VostrelControl::kExitNotRun, IDS_CONTROL_NOT_RUN},
        {7, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "exit code " << c.exitCode);
        StandInControlPanel control(c.exitCode);
        control.Release();
        programs.Answer([&](const RecordingPrograms::Call&) { return control.Start(); });
        programs.Clear();
        boxes.asked.clear();
        runningSeen.clear();
        size_t linesBefore = LogLines().size();

        std::optional<EntryCommandOutcome> outcome = RunToEnd(L"-quarantine", 42);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_EQ(outcome->exitCode, c.exitCode);
        EXPECT_FALSE(runner.IsRunning());
        ASSERT_EQ(programs.CallCount(), 1u);
        RecordingPrograms::Call call = programs.Calls()[0];
        EXPECT_EQ(call.how, L"start");
        EXPECT_EQ(call.verb, L"open");
        EXPECT_EQ(call.file, kPath);
        EXPECT_EQ(call.parameters, L"-quarantine 42");
        EXPECT_NE(call.show, 0);
        EXPECT_EQ(runningSeen, (std::vector<bool>{true, false}));

        std::vector<std::wstring> lines = LogLines();
        ASSERT_EQ(lines.size(), linesBefore + 1);
        EXPECT_EQ(lines.back(), L"Quarantine (" + std::to_wstring(c.exitCode) + L"): " + kPath +
                                    L" | -quarantine 42");
        if (c.message == 0) {
            EXPECT_TRUE(boxes.asked.empty());
        } else {
            ASSERT_EQ(boxes.asked.size(), 1u);
            EXPECT_EQ(boxes.asked[0].text, LoadText(c.message));
            EXPECT_FALSE(boxes.asked[0].text.empty());
            EXPECT_EQ(boxes.asked[0].caption, L"Vostrel");
            EXPECT_EQ(boxes.asked[0].flags & MB_TYPEMASK, static_cast<UINT>(MB_OK));
        }
    }
}

TEST_F(EntryCommandRunnerTest, EachSwitchHasItsLogPrefixAndStartMethod) {
    StandInControlPanel control(0);
    control.Release();
    programs.Answer([&](const RecordingPrograms::Call&) { return control.Start(); });
    struct Case {
        const wchar_t* commandSwitch;
        int osVersionCode;
        const wchar_t* verb;
        const wchar_t* line;  // the one line of the command
    } cases[] = {
        {L"-quarantine", 10, L"open", L"Quarantine (0): "},
        {L"-default", 10, L"open", L"Reset (0): "},
        {L"-remove", 10, L"open", L"Remove (0): "},
        {L"-removeq", 10, L"open", L"Remove (0): "},
        // Restore logs the shell's result at its start.
        {L"-restore", 10, L"open", L"Restore (42): "},
        // Before Windows Vista the process is created directly, except for restore.
        {L"-quarantine", 8, L"", L"Quarantine (0): "},
        {L"-removeq", 5, L"", L"Remove (0): "},
        {L"-restore", 8, L"open", L"Restore (42): "},
    };
    for (const Case& c : cases) {
        std::wstring parameters = std::wstring(c.commandSwitch) + L" 7";
        SCOPED_TRACE(testing::Message() << std::string(parameters.begin(), parameters.end())
                                        << " version " << c.osVersionCode);
        runner.SetOsVersionCode(c.osVersionCode);
        programs.Clear();
        size_t linesBefore = LogLines().size();
        ASSERT_TRUE(RunToEnd(c.commandSwitch, 7).has_value());
        ASSERT_EQ(programs.CallCount(), 1u);
        EXPECT_EQ(programs.Calls()[0].verb, c.verb);
        EXPECT_EQ(programs.Calls()[0].parameters, parameters);
        std::vector<std::wstring> lines = LogLines();
        ASSERT_EQ(lines.size(), linesBefore + 1);
        EXPECT_EQ(lines.back(), c.line + std::wstring(kPath) + L" | " + parameters);
    }
    EXPECT_TRUE(boxes.asked.empty());
}

TEST_F(EntryCommandRunnerTest, AFailedStartIsLoggedAndToldUnlessTheUserDeclinedTheElevation) {
    struct Case {
        const wchar_t* commandSwitch;
        DWORD error;
        INT_PTR shellResult;
        const wchar_t* line;
        bool told;
    } cases[] = {
        {L"-quarantine", ERROR_FILE_NOT_FOUND, SE_ERR_FNF, L"Quarantine unable to start control: ",
         true},
        {L"-default", ERROR_CANCELLED, SE_ERR_ACCESSDENIED, L"Reset unable to start control: ",
         false},
        {L"-remove", ERROR_ACCESS_DENIED, SE_ERR_ACCESSDENIED, L"Remove unable to start control: ",
         true},
        {L"-restore", ERROR_FILE_NOT_FOUND, SE_ERR_FNF, L"Restore (2): ", true},
        {L"-restore", ERROR_CANCELLED, SE_ERR_ACCESSDENIED, L"Restore (5): ", false},
    };
    for (const Case& c : cases) {
        std::wstring parameters = std::wstring(c.commandSwitch) + L" 9";
        SCOPED_TRACE(testing::Message()
                     << std::string(parameters.begin(), parameters.end()) << " error " << c.error);
        programs.Answer([&](const RecordingPrograms::Call&) {
            VostrelWindow::IProgramStarter::Started failed;
            failed.error = c.error;
            failed.shellResult = c.shellResult;
            return failed;
        });
        boxes.asked.clear();
        runningSeen.clear();
        size_t linesBefore = LogLines().size();
        bool called = false;
        EXPECT_FALSE(
            runner.Run(c.commandSwitch, 9, [&](const EntryCommandOutcome&) { called = true; }));
        EXPECT_FALSE(runner.IsRunning());
        EXPECT_TRUE(runningSeen.empty());
        std::vector<std::wstring> lines = LogLines();
        ASSERT_EQ(lines.size(), linesBefore + 1);
        EXPECT_EQ(lines.back(), c.line + std::wstring(kPath) + L" | " + parameters);
        if (c.told) {
            ASSERT_EQ(boxes.asked.size(), 1u);
            EXPECT_EQ(boxes.asked[0].text, LoadText(IDS_CONTROL_NOT_STARTED));
        } else {
            EXPECT_TRUE(boxes.asked.empty());
        }
        EXPECT_FALSE(called);
    }
}

// The shell may start the control panel without handing back its process (as
// the restore's start through the shell can): there is no exit code to judge,
// so the command completes as done, with no message to the user.
TEST_F(EntryCommandRunnerTest, AStartWithoutAProcessCompletesWithNoMessage) {
    programs.Answer([](const RecordingPrograms::Call&) {
        VostrelWindow::IProgramStarter::Started started;
        started.started = true;
        started.shellResult = 42;
        return started;
    });
    for (const wchar_t* commandSwitch : {L"-restore", L"-quarantine", L"-default", L"-remove", L"-removeq"}) {
        std::wstring name(commandSwitch);
        SCOPED_TRACE(std::string(name.begin(), name.end()));
        boxes.asked.clear();
        runningSeen.clear();
        std::optional<EntryCommandOutcome> outcome = RunToEnd(commandSwitch, 8);
        ASSERT_TRUE(outcome.has_value());
        EXPECT_FALSE(runner.IsRunning());
        EXPECT_EQ(runningSeen, (std::vector<bool>{true, false}));
        EXPECT_TRUE(boxes.asked.empty());
    }
}

TEST_F(EntryCommandRunnerTest, OneCommandAtATimeAndAnUnknownSwitchStartsNothing) {
    StandInControlPanel control(0);
    programs.Answer([&](const RecordingPrograms::Call&) { return control.Start(); });
    EXPECT_FALSE(runner.Run(L"-format", 1));
    EXPECT_FALSE(runner.Run(L"-quarantine2", 1));
    EXPECT_EQ(programs.CallCount(), 0u);
    std::vector<std::wstring> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], L"Unknown control switch: -format");

    int done = 0;
    ASSERT_TRUE(runner.Run(L"-default", 3, [&](const EntryCommandOutcome&) { ++done; }));
    EXPECT_TRUE(runner.IsRunning());
    EXPECT_FALSE(runner.Run(L"-remove", 4));
    EXPECT_EQ(programs.CallCount(), 1u);
    control.Release();
    ASSERT_TRUE(MessagePump::RunUntil([&] { return done == 1; }, 60s));
    EXPECT_FALSE(runner.IsRunning());
}

TEST_F(EntryCommandRunnerTest, StopWakesTheWaitingThreadWhileTheControlPanelRunsOn) {
    StandInControlPanel control(0);
    programs.Answer([&](const RecordingPrograms::Call&) { return control.Start(); });
    bool called = false;
    ASSERT_TRUE(runner.Run(L"-quarantine", 5, [&](const EntryCommandOutcome&) { called = true; }));
    // Returns without the control panel ending: the thread is joined.
    runner.Stop();
    control.Release();
    MessagePump::RunUntil([] { return false; }, 200ms);
    EXPECT_FALSE(called);
}

TEST_F(EntryCommandRunnerTest, AMissingControlPanelIsLoggedAndTold) {
    EntryCommandRunner system(*VostrelWindow::SystemSeams().programs, boxes, log);
    const std::wstring missing = folder / L"VostrelTessikControl.exe";
    ASSERT_TRUE(system.Attach(nullptr, missing, {}));
    system.SetOsVersionCode(10);
    EXPECT_FALSE(system.Run(L"-quarantine", 12));
    std::vector<std::wstring> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], L"Quarantine unable to start control: " + missing + L" | -quarantine 12");
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, LoadText(IDS_CONTROL_NOT_STARTED));
}

// The system's message box as the user sees it, closed by a second thread
// once its picture is taken.
TEST_F(EntryCommandRunnerTest, TheFailureMessageAsTheUserSeesIt) {
    if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)";
    EntryCommandRunner system(programs, *VostrelWindow::SystemSeams().messageBoxes, log);
    ASSERT_TRUE(system.Attach(nullptr, kPath, {}));
    StandInControlPanel control(VostrelControl::kExitNotRun);
    control.Release();
    programs.Answer([&](const RecordingPrograms::Call&) { return control.Start(); });
    std::atomic<bool> shot{false};
    std::atomic<bool> stop{false};
    std::thread closer([&] {
        const DWORD self = GetCurrentProcessId();
        for (int i = 0; i < 600 && !stop; ++i) {
            HWND box = testsupport::FindProgramWindow(self, L"Vostrel");
            if (box && IsWindowVisible(box)) {
                shot = VostrelWindow::SaveWindowScreenshot(
                    box, testsupport::ScreenshotPath(L"ui_control_panel_failure_message.png"));
                PostMessageW(box, WM_COMMAND, IDOK, 0);
                return;
            }
            Sleep(100);
        }
    });
    std::optional<EntryCommandOutcome> outcome;
    ASSERT_TRUE(system.Run(L"-quarantine", 3, [&](const EntryCommandOutcome& o) { outcome = o; }));
    MessagePump::RunUntil([&] { return outcome.has_value(); }, 90s);
    stop = true;
    closer.join();
    ASSERT_TRUE(outcome.has_value());
    EXPECT_EQ(outcome->exitCode, static_cast<DWORD>(VostrelControl::kExitNotRun));
    EXPECT_TRUE(shot);
}

}  // namespace
