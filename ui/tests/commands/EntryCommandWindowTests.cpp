#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <shlobj.h>

#include <atomic>
#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "../../res/resource.h"
#include "../MainWindowTestSupport.h"
#include "../RecordingPrograms.h"
#include "EntryCommandTesting.h"
#include "autorun/LocationText.h"
#include "frame/VostrelUIDlg.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Services.h"
#include "views/LoadPointLabels.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelControl/ExitCodes.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "testsupport/TestSupport.h"

using namespace std::chrono_literals;
using TRVUtilities::UniqueHandle;
using VostrelWindow::LoadText;
using VostrelWindow::MessagePump;

namespace {

using namespace entrycommandtest;

const UINT kEntryCommands[] = {ID_TESSIK_UNDO_QUARANTINE, ID_TESSIK_DELETE, ID_TESSIK_QUARANTINE,
                               ID_TESSIK_RESTORE_DEFAULT, ID_TESSIK_OPTIONS};

class EntryCommandWindow : public MainWindowTest, protected WindowSurroundings {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        mutex.reset(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
        settings.SetProgramPath(L"C:\\Program Files\\Vostrel");
        controlPath = L"C:\\Program Files\\Vostrel\\VostrelTessikControl.exe";
        ASSERT_TRUE(CreateDirectoryW((data / L"Startup").c_str(), nullptr));
        ASSERT_TRUE(testsupport::WriteFileBytes(data / L"evil.exe", "MZ"));
        VostrelDatabase db(&settings, L"VostrelUI_Test_DB_Log.txt");
        ASSERT_EQ(db.OpenDatabase(data / L"Vostrel.data", 0), 1);
        keys[L"run"] = db.AddLoadPointEntry(LP_RUN, L"", L"Foo", L"C:\\foo.exe", L"");
        keys[L"service"] =
            db.AddLoadPointEntry(LP_SERVICE, L"ControlSet001", L"Svc", L"C:\\svc.exe", L"");
        keys[L"debugger"] =
            db.AddLoadPointEntry(LP_IMAGE_DEBUGGER, L"", L"app.exe", L"C:\\dbg.exe", L"");
        keys[L"uihost32"] =
            db.AddLoadPointEntry(LP_UIHOST_WOW64, L"", L"UIHost", L"C:\\ui.exe", L"");
        keys[L"startup"] = db.AddLoadPointEntry(LP_COMMON_STARTUP_FOLDER, L"", L"tool.exe",
                                                data / L"Startup\\tool.exe", L"");
        // Its folder text names a file, which the shell would run.
        keys[L"crafted"] = db.AddLoadPointEntry(LP_USER_STARTUP_FOLDER, L"S-1-5-21-0-0-0-1000",
                                                L"x", data / L"evil.exe\\x", L"");
        for (const auto& [name, key] : keys)
            ASSERT_GT(key, 0) << std::string(name.begin(), name.end());
        ASSERT_GT(db.AddChangeEventEntry(10, 1, 1), 0);
        ASSERT_EQ(db.AddVRStateEntry(1), 1);
        ASSERT_EQ(log.Open(data / L"VostrelUI_Log.txt", 1), 1);
    }

    MainWindowOptions Options() {
        MainWindowOptions options = WindowSurroundings::Options(mutexName, data.Path());
        options.seams.programs = &programs;
        options.regeditSettingsRoot = HKEY_CURRENT_USER;
        options.regeditSettingsKey = RegeditKey();
        return options;
    }

    std::wstring RegeditKey() const { return registry.SubPath() + L"\\Applets\\Regedit"; }

    std::unique_ptr<CVostrelUIDlg> Start(MainWindowOptions options) {
        return StartWindow(settings, std::move(options));
    }
    std::unique_ptr<CVostrelUIDlg> Start() { return Start(Options()); }

    std::vector<std::wstring> LogLines() {
        return testsupport::ReadLogLines(data / L"VostrelUI_Log.txt");
    }

    std::wstring Lastkey() {
        std::wstring value;
        if (!TRVUtilities::ReadRegistryString(HKEY_CURRENT_USER, RegeditKey(), L"Lastkey", value))
            return L"<none>";
        return value;
    }

    // Every start by verb answered by the stand-in.
    void AnswerWith(StandInControlPanel& control) {
        programs.Answer([&control](const RecordingPrograms::Call&) { return control.Start(); });
    }

    UniqueHandle mutex;
    std::wstring controlPath;
    std::map<std::wstring, int> keys;
    RecordingPrograms programs;
};

TEST_F(EntryCommandWindow, TheAutorunTabsCommandsStartTheControlPanelWithTheFocusedEntrysKey) {
    StandInControlPanel control(0);
    control.Release();
    AnswerWith(control);
    auto window = Start();
    const int key = keys[L"run"];
    const std::wstring k = std::to_wstring(key);
    Focus(*window, key);
    const std::wstring name =
        window->GetAutorunList()->FindRecordByKey(key)->Cell(kColumnEntryName)->value;
    EXPECT_EQ(name, L"Foo");
    const std::wstring question = FillText(LoadText(IDS_DELETE_QUESTION), {name});
    EXPECT_NE(question.find(L"'Foo'"), std::wstring::npos);

    struct Case {
        UINT id;
        int answer;                 // to the delete question
        const wchar_t* parameters;  // of the started control panel; null: none started
        const wchar_t* line;        // its log line before the path
    } cases[] = {
        {ID_TESSIK_QUARANTINE, 0, L"-quarantine ", L"Quarantine (0): "},
        {ID_TESSIK_RESTORE_DEFAULT, 0, L"-default ", L"Reset (0): "},
        {ID_TESSIK_DELETE, IDNO, nullptr, nullptr},
        {ID_TESSIK_DELETE, IDYES, L"-remove ", L"Remove (0): "},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "command " << c.id << " answer " << c.answer);
        programs.Clear();
        boxes.asked.clear();
        boxes.answers = {c.answer};
        size_t linesBefore = LogLines().size();
        Command(*window, c.id, false);
        WaitUntilIdle(*window);
        if (c.id == ID_TESSIK_DELETE) {
            ASSERT_EQ(boxes.asked.size(), 1u);
            EXPECT_EQ(boxes.asked[0].text, question);
            EXPECT_EQ(boxes.asked[0].caption, L"Vostrel");
            EXPECT_EQ(boxes.asked[0].owner, window->Handle());
            EXPECT_EQ(boxes.asked[0].flags, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
        } else {
            EXPECT_TRUE(boxes.asked.empty());
        }
        std::vector<std::wstring> lines = LogLines();
        if (!c.parameters) {
            EXPECT_EQ(programs.CallCount(), 0u);
            EXPECT_EQ(lines.size(), linesBefore);
            continue;
        }
        ASSERT_EQ(programs.CallCount(), 1u);
        RecordingPrograms::Call call = programs.Calls()[0];
        EXPECT_EQ(call.how, L"start");
        EXPECT_EQ(call.verb, L"open");
        EXPECT_EQ(call.file, controlPath);
        EXPECT_EQ(call.parameters, c.parameters + k);
        EXPECT_EQ(call.owner, window->Handle());
        ASSERT_EQ(lines.size(), linesBefore + 1);
        EXPECT_EQ(lines.back(), c.line + controlPath + L" | " + c.parameters + k);
    }

    // The options: the control panel alone, not waited on, not logged.
    programs.Clear();
    size_t linesBefore = LogLines().size();
    Command(*window, ID_TESSIK_OPTIONS, false);
    ASSERT_EQ(programs.CallCount(), 1u);
    EXPECT_EQ(programs.Calls()[0].how, L"open");
    EXPECT_EQ(programs.Calls()[0].file, controlPath);
    EXPECT_EQ(programs.Calls()[0].parameters, L"");
    EXPECT_NE(programs.Calls()[0].show, 0);
    EXPECT_FALSE(window->EntryCommands().IsRunning());
    EXPECT_EQ(LogLines().size(), linesBefore);
}

TEST_F(EntryCommandWindow,
       NothingStartsWithAnotherTabInFrontOrWithoutAFocusedRowNotEvenFromAPostedCommand) {
    StandInControlPanel control(0);
    control.Release();
    AnswerWith(control);
    boxes.defaultAnswer = IDYES;
    auto window = Start();
    struct Situation {
        const char* name;
        int tab;
        bool focused;
    } situations[] = {
        {"home", 0, true}, {"events", 3, true}, {"autorun, no focused row", 1, false}};
    for (const Situation& s : situations) {
        SCOPED_TRACE(s.name);
        if (s.focused) {
            Focus(*window, keys[L"run"]);
        } else {
            SelectMainTab(*window, 1);
            ListView_SetItemState(window->GetAutorunList()->View().Handle(), -1, 0,
                                  LVIS_FOCUSED | LVIS_SELECTED);
            ASSERT_LT(window->GetAutorunList()->View().FocusedRow(), 0);
        }
        SelectMainTab(*window, s.tab);
        for (bool posted : {false, true}) {
            for (UINT id : {ID_TESSIK_QUARANTINE, ID_TESSIK_RESTORE_DEFAULT, ID_TESSIK_DELETE}) {
                Command(*window, id, posted);
                EXPECT_EQ(programs.CallCount(), 0u) << id << " posted " << posted;
                EXPECT_TRUE(boxes.asked.empty()) << id << " posted " << posted;
            }
        }
        // The operations themselves say so, too.
        EXPECT_FALSE(window->QuarantineSelectedEntry());
        EXPECT_FALSE(window->ResetEntryToDefault());
        EXPECT_FALSE(window->DeleteSelectedEntry());
    }
    EXPECT_TRUE(LogLines().empty());
}

TEST_F(EntryCommandWindow, TheQuarantineTabsEntryIsRestoredOrDeletedByItsKey) {
    StandInControlPanel control(0);
    control.Release();
    AnswerWith(control);
    auto window = Start();
    SelectMainTab(*window, 2);
    // Nothing selected: nothing asked, nothing started.
    boxes.defaultAnswer = IDYES;
    EXPECT_FALSE(window->RestoreQuarantinedEntry());
    EXPECT_FALSE(window->DeleteSelectedEntry());
    EXPECT_EQ(programs.CallCount(), 0u);
    EXPECT_TRUE(boxes.asked.empty());

    quarantine.selectedKey = 77;
    quarantine.selectedName = L"Quarantined Tool";
    Command(*window, ID_TESSIK_UNDO_QUARANTINE, false);
    WaitUntilIdle(*window);
    Command(*window, ID_TESSIK_DELETE, false);
    WaitUntilIdle(*window);
    std::vector<RecordingPrograms::Call> calls = programs.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].verb, L"open");
    EXPECT_EQ(calls[0].parameters, L"-restore 77");
    EXPECT_EQ(calls[1].parameters, L"-removeq 77");
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, FillText(LoadText(IDS_DELETE_QUESTION), {L"Quarantined Tool"}));
    std::vector<std::wstring> lines = LogLines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], L"Restore (42): " + controlPath + L" | -restore 77");
    EXPECT_EQ(lines[1], L"Remove (0): " + controlPath + L" | -removeq 77");
    // Restore belongs to the quarantine tab alone.
    Focus(*window, keys[L"run"]);
    EXPECT_FALSE(window->RestoreQuarantinedEntry());
    EXPECT_EQ(programs.CallCount(), 2u);
}

TEST_F(EntryCommandWindow, WhileTheControlPanelRunsTheWindowAnswersWithTheEntryCommandsHeldOff) {
    StandInControlPanel control(VostrelControl::kExitRefused);
    Watchdog watchdog(control);
    AnswerWith(control);
    auto window = Start();
    Focus(*window, keys[L"run"]);
    VostrelWindow::CommandStateTable& states = window->CommandStates();
    EXPECT_TRUE(states.IsEnabled(ID_TESSIK_QUARANTINE));
    EXPECT_TRUE(states.IsEnabled(ID_TESSIK_OPTIONS));

    // As a click on the tool bar arrives: posted.
    PostMessageW(window->Handle(), WM_COMMAND, ID_TESSIK_QUARANTINE, 0);
    ASSERT_TRUE(MessagePump::RunUntil([&] { return window->EntryCommands().IsRunning(); }, 60s));
    for (UINT id : kEntryCommands) EXPECT_FALSE(states.IsEnabled(id)) << id;
    EXPECT_FALSE(window->MainToolBar().IsEnabled(ID_TESSIK_OPTIONS));
    EXPECT_FALSE(window->AutorunToolBar().IsEnabled(ID_TESSIK_QUARANTINE));
    // A second command, even posted, starts nothing meanwhile.
    Command(*window, ID_TESSIK_QUARANTINE, true);
    Command(*window, ID_TESSIK_OPTIONS, true);
    EXPECT_EQ(programs.CallCount(), 1u);
    // The refresh tick goes on: a new change event is read.
    {
        VostrelDatabase db(&settings, L"VostrelUI_Test_DB_Log.txt");
        ASSERT_EQ(db.OpenDatabase(data / L"Vostrel.data", 0), 1);
        ASSERT_GT(db.AddChangeEventEntry(keys[L"service"], 1, EVENT_LP_CHANGED), 0);
    }
    const int lastKey = window->GetLastChangeKey();
    SendMessageW(window->Handle(), WM_TIMER, TIMER_REFRESH, 0);
    EXPECT_GT(window->GetLastChangeKey(), lastKey);
    EXPECT_TRUE(window->EntryCommands().IsRunning());
    EXPECT_TRUE(boxes.asked.empty());

    control.Release();
    WaitUntilIdle(*window);
    // What the focused Run row allows shows again; reset and undo stay off.
    EXPECT_TRUE(states.IsEnabled(ID_TESSIK_QUARANTINE));
    EXPECT_TRUE(states.IsEnabled(ID_TESSIK_DELETE));
    EXPECT_TRUE(states.IsEnabled(ID_TESSIK_OPTIONS));
    EXPECT_TRUE(window->MainToolBar().IsEnabled(ID_TESSIK_OPTIONS));
    EXPECT_FALSE(states.IsEnabled(ID_TESSIK_RESTORE_DEFAULT));
    EXPECT_FALSE(states.IsEnabled(ID_TESSIK_UNDO_QUARANTINE));
    // The refusal is told, owned by the main window.
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, LoadText(IDS_CONTROL_REFUSED));
    EXPECT_EQ(boxes.asked[0].owner, window->Handle());
    std::vector<std::wstring> lines = LogLines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0], L"Quarantine (2): " + controlPath + L" | -quarantine " +
                            std::to_wstring(keys[L"run"]));
}

TEST_F(EntryCommandWindow, ClosingTheProgramDoesNotWaitForARunningControlPanel) {
    StandInControlPanel control(0);
    Watchdog watchdog(control);
    UniqueHandle process;
    programs.Answer([&](const RecordingPrograms::Call&) {
        VostrelWindow::IProgramStarter::Started started = control.Start();
        HANDLE copy = nullptr;
        DuplicateHandle(GetCurrentProcess(), started.process.get(), GetCurrentProcess(), &copy,
                        SYNCHRONIZE, FALSE, 0);
        process.reset(copy);
        return started;
    });
    auto window = Start();
    Focus(*window, keys[L"run"]);
    ASSERT_TRUE(window->QuarantineSelectedEntry());
    ASSERT_TRUE(process);
    window.reset();
    // The window is gone while the control panel still runs.
    EXPECT_EQ(WaitForSingleObject(process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    control.Release();
    EXPECT_EQ(WaitForSingleObject(process.get(), 60000), static_cast<DWORD>(WAIT_OBJECT_0));
    EXPECT_TRUE(LogLines().empty());
    EXPECT_TRUE(boxes.asked.empty());
}

TEST_F(EntryCommandWindow, TheLocationTextFollowsTheFocusedRow) {
    auto window = Start();
    HWND edit = window->LocationEdit();
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(VostrelWindow::WindowText(edit), L"");
    struct Case {
        const wchar_t* entry;
        std::wstring location;
    } cases[] = {
        {L"run", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run: [Foo]"},
        {L"service", L"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\Svc"},
        {L"uihost32", L""},
        {L"startup", data / L"Startup\\tool.exe"},
        {L"debugger",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File "
         L"Execution "
         L"Options\\app.exe: [Debugger]"},
    };
    for (const Case& c : cases) {
        Focus(*window, keys[c.entry]);
        EXPECT_EQ(VostrelWindow::WindowText(edit), c.location)
            << std::string(c.entry, c.entry + wcslen(c.entry));
    }
    // A long location scrolls inside its pane; the Run value's fits.
    Focus(*window, keys[L"run"]);
    EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(
        window->Handle(), testsupport::ScreenshotPath(L"ui_location_text.png")));
    // Leaving the tab clears it.
    SelectMainTab(*window, 3);
    EXPECT_EQ(VostrelWindow::WindowText(edit), L"");
}

TEST_F(EntryCommandWindow, TheJumpOpensTheRegistryEditorAtTheKeyOrTheFolderOfAStartupFile) {
    // The editor started ends at once: the launcher is done at each step.
    programs.Answer([](const RecordingPrograms::Call&) {
        VostrelWindow::IProgramStarter::Started started;
        started.started = true;
        started.shellResult = 42;
        return started;
    });
    auto window = Start();
    const std::wstring regedit = TRVUtilities::GetSpecialFolder(CSIDL_WINDOWS) + L"\\regedit.exe";
    ASSERT_FALSE(TRVUtilities::RegistryKeyExists(HKEY_CURRENT_USER, RegeditKey()));
    struct Case {
        const wchar_t* entry;
        std::wstring lastkey;  // empty: the editor is not started
        std::wstring folder;   // opened in the shell; empty: none
    } cases[] = {
        {L"run", L"Computer\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
         L""},
        {L"service", L"Computer\\HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\Svc", L""},
        {L"debugger",
         L"Computer\\HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image "
         L"File Execution "
         L"Options\\app.exe",
         L""},
        {L"uihost32", L"", L""},
        {L"startup", L"", data / L"Startup"},
        {L"crafted", L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "entry " << std::string(c.entry, c.entry + wcslen(c.entry)));
        programs.Clear();
        RegDeleteKeyValueW(HKEY_CURRENT_USER, RegeditKey().c_str(), L"Lastkey");
        Focus(*window, keys[c.entry]);
        Command(*window, ID_TESSIK_JUMP, false);
        ASSERT_TRUE(
            MessagePump::RunUntil([&] { return !window->GetRegeditLauncher().IsRunning(); }, 60s));
        std::vector<RecordingPrograms::Call> calls = programs.Calls();
        if (!c.lastkey.empty()) {
            EXPECT_EQ(Lastkey(), c.lastkey);
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].how, L"start");
            EXPECT_EQ(calls[0].verb, L"runas");
            EXPECT_EQ(calls[0].file, regedit);
            EXPECT_EQ(calls[0].parameters, L"");
            EXPECT_EQ(calls[0].owner, window->Handle());
        } else if (!c.folder.empty()) {
            EXPECT_EQ(Lastkey(), L"<none>");
            ASSERT_EQ(calls.size(), 1u);
            EXPECT_EQ(calls[0].how, L"open");
            EXPECT_EQ(calls[0].file, c.folder);
            EXPECT_EQ(calls[0].parameters, L"");
        } else {
            EXPECT_EQ(Lastkey(), L"<none>");
            EXPECT_TRUE(calls.empty());
        }
    }
}

// A window of the registry editor's class that records its close requests.
struct FakeEditorWindow {
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_CLOSE) {
            ++closes;
            return 0;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    FakeEditorWindow() {
        WNDCLASSEXW wc{};
        wc.cbSize = sizeof(wc);
        wc.lpfnWndProc = &Proc;
        wc.hInstance = GetModuleHandleW(nullptr);
        wc.lpszClassName = kRegeditWindowClass;
        RegisterClassExW(&wc);
        handle = CreateWindowExW(0, kRegeditWindowClass, L"Registry Editor", WS_OVERLAPPEDWINDOW, 0,
                                 0, 100, 100, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        closes = 0;
    }
    ~FakeEditorWindow() {
        DestroyWindow(handle);
        UnregisterClassW(kRegeditWindowClass, GetModuleHandleW(nullptr));
    }
    HWND handle = nullptr;
    static inline int closes = 0;
};

TEST_F(EntryCommandWindow, ASecondJumpClosesTheEditorAndStartsItAgainOnceTheFirstHasEnded) {
    StandInControlPanel firstEditor(0);
    Watchdog watchdog(firstEditor);
    std::atomic<int> starts{0};
    programs.Answer([&](const RecordingPrograms::Call&) {
        if (++starts == 1) return firstEditor.Start();
        VostrelWindow::IProgramStarter::Started started;
        started.started = true;
        return started;
    });
    auto window = Start();
    Focus(*window, keys[L"run"]);
    Command(*window, ID_TESSIK_JUMP, false);
    ASSERT_TRUE(MessagePump::RunUntil([&] { return starts == 1; }, 60s));
    EXPECT_TRUE(window->GetRegeditLauncher().IsRunning());

    // The first editor's window is open when the second jump comes.
    FakeEditorWindow editor;
    ASSERT_NE(editor.handle, nullptr);
    Focus(*window, keys[L"service"]);
    Command(*window, ID_TESSIK_JUMP, false);
    EXPECT_EQ(FakeEditorWindow::closes, 1);
    EXPECT_EQ(Lastkey(), L"Computer\\HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\Svc");
    EXPECT_TRUE(window->GetRegeditLauncher().HasPendingJump());
    MessagePump::RunUntil([] { return false; }, 100ms);
    EXPECT_EQ(starts, 1);

    firstEditor.Release();
    ASSERT_TRUE(MessagePump::RunUntil(
        [&] { return starts == 2 && !window->GetRegeditLauncher().IsRunning(); }, 60s));
    EXPECT_FALSE(window->GetRegeditLauncher().HasPendingJump());
    std::vector<RecordingPrograms::Call> calls = programs.Calls();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[1].verb, L"runas");
    EXPECT_EQ(calls[0].file, calls[1].file);
}

TEST_F(EntryCommandWindow, WinesRegistryEditorStartsAndEndsOnItsClose) {
    MainWindowOptions options = Options();
    options.seams.programs = VostrelWindow::SystemSeams().programs;
    auto window = Start(std::move(options));
    window->JumpToRegistryKey(L"HKEY_CURRENT_USER\\Software");
    EXPECT_EQ(Lastkey(), L"Computer\\HKEY_CURRENT_USER\\Software");
    HWND editor = nullptr;
    ASSERT_TRUE(MessagePump::RunUntil(
        [&] { return (editor = FindWindowW(kRegeditWindowClass, nullptr)) != nullptr; }, 60s));
    EXPECT_TRUE(window->GetRegeditLauncher().IsRunning());
    PostMessageW(editor, WM_CLOSE, 0, 0);
    EXPECT_TRUE(
        MessagePump::RunUntil([&] { return !window->GetRegeditLauncher().IsRunning(); }, 60s));
    // An editor left by a failed step is closed all the same.
    if (HWND left = FindWindowW(kRegeditWindowClass, nullptr)) {
        ADD_FAILURE() << "the registry editor is still open";
        PostMessageW(left, WM_CLOSE, 0, 0);
    }
}

}  // namespace
