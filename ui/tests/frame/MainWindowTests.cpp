#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>
#include <vector>

#include "../../res/resource.h"
#include "frame/Application.h"
#include "../MainWindowTestSupport.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"
#include "frame/VostrelUIDlg.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "testsupport/TestSupport.h"

using namespace std::chrono_literals;
using TRVUtilities::UniqueHandle;
using VostrelWindow::MessagePump;

namespace {

// The main window with its later parts replaced by counters.
class ProbedMainWindow : public CVostrelUIDlg {
public:
    using CVostrelUIDlg::CVostrelUIDlg;
    ~ProbedMainWindow() override { Destroy(); }
    std::vector<int> commands;
    int progressPolls = 0;
    int refreshes = 0;
    int loads = 0;
    bool deferredSeenAtLoad = false;

protected:
    void DispatchCommand(int id) override { commands.push_back(id); }
    void PollProgressState() override { ++progressPolls; }
    void RefreshChangeEvents() override { ++refreshes; }
    void LoadAllLoadPoints() override {
        ++loads;
        deferredSeenAtLoad = !IsStartupPass();
    }
};

// The signature worker's trust decision: notes the thread it runs on, and
// can hold the worker in the middle of a file.
struct PassLog final : public VostrelUtil::ITrustVerifier {
    LONG Verify(GUID* action, WINTRUST_DATA* data) override {
        LONG result = VostrelUtil::SystemTrustVerifier().Verify(action, data);
        if (data->dwStateAction != WTD_STATEACTION_VERIFY) return result;
        runThread = GetCurrentThreadId();
        running = true;
        if (release) {
            WaitForSingleObject(release, 2000);
            // Still working a little after the window asked it to stop: the
            // tear-down must wait for this, not just ask.
            std::this_thread::sleep_for(200ms);
        }
        ++verified;
        return result;
    }
    std::atomic<bool> running{false};
    std::atomic<int> verified{0};
    std::atomic<DWORD> runThread{0};
    HANDLE release = nullptr;
};

std::wstring ReadUtf16File(const std::wstring& path) {
    std::string bytes = testsupport::ReadFileBytes(path);
    std::wstring text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2)
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    return text;
}

class MainWindow : public MainWindowTest {
protected:

    // Vostrel.data with three change events.
    void CreateDatabase() {
        VostrelDatabase db(&settings, L"VostrelUI_Test_DB_Log.txt");
        ASSERT_EQ(db.OpenDatabase(data / L"Vostrel.data", 0), 1);
        for (int i = 0; i < 3; ++i) ASSERT_GT(db.AddChangeEventEntry(10 + i, 1, 1), 0);
    }
    // A Run entry that starts the program.
    void AddLoadPoint(const std::wstring& program) {
        VostrelDatabase db(&settings, L"VostrelUI_Test_DB_Log.txt");
        ASSERT_EQ(db.OpenDatabase(data / L"Vostrel.data", 0), 1);
        ASSERT_GT(db.AddLoadPointEntry(1, L"", L"Tool", L"\"" + program + L"\"", L""), 0);
    }

    MainWindowOptions Options(VostrelWindow::ITimerService* timers = nullptr) {
        MainWindowOptions options = LocalWindowOptions(mutexName, data.Path());
        if (timers) options.seams.timers = timers;
        return options;
    }

    static void PumpFor(std::chrono::milliseconds time) {
        MessagePump::RunUntil([] { return false; }, time);
    }
    static bool RunUntilRunning(const CVostrelUIDlg& window) {
        return MessagePump::RunUntil(
            [&] { return window.GetState() == CVostrelUIDlg::State::Running; }, 10s);
    }
    // Created, a few tries of the barrier later still waiting, unseen.
    static void CreateAndExpectWaiting(ProbedMainWindow& window) {
        ASSERT_TRUE(window.Create());
        PumpFor(300ms);
        EXPECT_EQ(window.GetState(), CVostrelUIDlg::State::WaitingForLogger);
        EXPECT_FALSE(IsWindowVisible(window.Handle()));
        EXPECT_EQ(window.GetDatabase(), nullptr);
    }

};

}  // namespace

TEST_F(MainWindow, WithoutTheLoggerMutexItStaysHiddenAndAnswersShowAndExit) {
    ProbedMainWindow window(&settings, false, Options());
    CreateAndExpectWaiting(window);
    EXPECT_EQ(VostrelWindow::WindowText(window.Item(IDC_STARTUP_STATE)),
              L"ヴォストレル サービスの最初のスキャンを待っています…");

    SendMessageW(window.Handle(), WM_COMMAND, ID_TRAY_SHOW, 0);
    EXPECT_TRUE(IsWindowVisible(window.Handle()));
    PumpFor(500ms);
    VostrelWindow::SaveWindowScreenshot(window.Handle(),
                                        testsupport::ScreenshotPath(L"ui_main_window_waiting.png"));

    PostMessageW(window.Handle(), WM_COMMAND, ID_TRAY_EXIT, 0);
    EXPECT_TRUE(MessagePump::RunUntil([&] { return window.IsEnded(); }, 5s));
    EXPECT_EQ(window.Result(), IDCANCEL);
    EXPECT_EQ(window.GetDatabase(), nullptr);
    // Exiting before the window was sized stores nothing: the template's
    // size would overwrite the user's geometry.
    EXPECT_EQ(GetFileAttributesW((data / L"VostrelUI.ini").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(MainWindow, OnceTheHeldMutexIsReleasedItOpensTheDatabasesReadOnlyAndShows) {
    CreateDatabase();
    UniqueHandle created(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread service([&] {
        UniqueHandle mutex(CreateMutexW(nullptr, TRUE, mutexName.c_str()));
        SetEvent(created.get());
        WaitForSingleObject(release.get(), 30000);
        ReleaseMutex(mutex.get());
        // The mutex lives on after the release, as the service's does.
        std::this_thread::sleep_for(500ms);
    });
    WaitForSingleObject(created.get(), 10000);

    ProbedMainWindow window(&settings, false, Options());
    CreateAndExpectWaiting(window);

    SetEvent(release.get());
    EXPECT_TRUE(RunUntilRunning(window));
    service.join();
    EXPECT_TRUE(IsWindowVisible(window.Handle()));
    EXPECT_FALSE(IsWindowVisible(window.Item(IDC_STARTUP_STATE)));
    ASSERT_NE(window.GetDatabase(), nullptr);
    EXPECT_TRUE(window.GetDatabase()->IsOpen());
    // Read-only: a write through the window's connection fails.
    EXPECT_EQ(window.GetDatabase()->AddChangeEventEntry(99, 1, 1), -1);
    ASSERT_NE(window.GetRatingDatabase(), nullptr);
    EXPECT_FALSE(window.GetRatingDatabase()->IsOpen());  // no Ratings.data: ignored
    EXPECT_EQ(window.GetLastChangeKey(), 3);
    EXPECT_EQ(window.loads, 1);
    EXPECT_FALSE(window.deferredSeenAtLoad);  // rows were loaded during the start-up pass
    EXPECT_EQ(VostrelWindow::WindowText(window.Handle()), L"Vostrel Tessik - 2.3.4");
    // The find dialog exists, hidden, owned by the main window.
    ASSERT_NE(window.GetSearchDialog(), nullptr);
    HWND search = window.GetSearchDialog()->Handle();
    ASSERT_NE(search, nullptr);
    EXPECT_FALSE(IsWindowVisible(search));
    EXPECT_EQ(GetWindow(search, GW_OWNER), window.Handle());
    EXPECT_EQ(VostrelWindow::WindowText(search), L"検索");

    PumpFor(300ms);
    VostrelWindow::SaveWindowScreenshot(window.Handle(),
                                        testsupport::ScreenshotPath(L"ui_main_window.png"));
    // A picture of the find dialog's texts for review; showing it is the
    // find command's business.
    ShowWindow(search, SW_SHOW);
    PumpFor(300ms);
    VostrelWindow::SaveWindowScreenshot(search, testsupport::ScreenshotPath(L"ui_search_dialog.png"));
}

namespace {

// The system's timers, counting from any thread how often the start-up fill
// was put off for a locked database.
class CountingTimers final : public VostrelWindow::ITimerService {
public:
    bool Set(HWND window, UINT_PTR id, UINT milliseconds) override {
        if (id == TIMER_DATABASE_WAIT) ++databaseWaits;
        return VostrelWindow::SystemTimers().Set(window, id, milliseconds);
    }
    bool Kill(HWND window, UINT_PTR id) override { return VostrelWindow::SystemTimers().Kill(window, id); }
    std::atomic<int> databaseWaits{0};
};

}  // namespace

// Another process holds the write lock of Vostrel.data (as the logging
// service's full scan does) when the window passes the barrier: the window
// keeps answering, shows the waiting line, and fills once the lock is gone.
TEST_F(MainWindow, ALockedDatabaseLeavesTheWindowAnsweringAndTheFillWaitsForTheLock) {
    CreateDatabase();
    // The logging service's barrier, held from another thread until the
    // lock is in place.
    UniqueHandle created(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    UniqueHandle release(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::thread service([&] {
        UniqueHandle mutex(CreateMutexW(nullptr, TRUE, mutexName.c_str()));
        SetEvent(created.get());
        WaitForSingleObject(release.get(), 30000);
        ReleaseMutex(mutex.get());
    });
    WaitForSingleObject(created.get(), 10000);
    CountingTimers timers;
    ProbedMainWindow window(&settings, false, Options(&timers));
    CreateAndExpectWaiting(window);
    testsupport::HoldingChild holder;
    const bool holding =
        holder.Start(L"database_helper_lock_holder.exe", L"\"" + (data / L"Vostrel.data") + L"\"");
    SetEvent(release.get());
    service.join();
    ASSERT_TRUE(holding);

    const HWND handle = window.Handle();
    const HWND waitingLine = window.Item(IDC_STARTUP_STATE);
    std::atomic<bool> probed{false};
    int unanswered = 0;
    bool lockMet = false;
    bool waitingShown = false;
    int holderExit = -1;
    std::thread prober([&] {
        // A bound far above any answer time: only a window that waits on the
        // lock misses it.
        auto answers = [&] {
            DWORD_PTR result = 0;
            return SendMessageTimeoutW(handle, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result) != 0;
        };
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (!(lockMet = timers.databaseWaits > 0) && std::chrono::steady_clock::now() < deadline) {
            if (!answers()) {
                ++unanswered;
                break;
            }
            std::this_thread::sleep_for(50ms);
        }
        for (int i = 0; lockMet && i < 5; ++i) {
            if (!answers()) ++unanswered;
            std::this_thread::sleep_for(100ms);
        }
        // The window itself is not shown before its fill: the line's own style tells.
        waitingShown = (GetWindowLongPtrW(waitingLine, GWL_STYLE) & WS_VISIBLE) != 0;
        holderExit = holder.Finish();
        probed = true;
    });
    EXPECT_TRUE(MessagePump::RunUntil(
        [&] { return probed && window.GetState() == CVostrelUIDlg::State::Running; }, 60s));
    prober.join();

    EXPECT_TRUE(lockMet) << "the fill never met the lock";
    EXPECT_EQ(unanswered, 0);
    EXPECT_TRUE(waitingShown);
    EXPECT_EQ(holderExit, 0);
    EXPECT_EQ(window.loads, 1);
    EXPECT_EQ(window.GetLastChangeKey(), 4);  // with the row the lock's holder committed
    EXPECT_FALSE(IsWindowVisible(waitingLine));
    EXPECT_TRUE(IsWindowVisible(handle));
}

TEST_F(MainWindow, StartFailuresEndTheWindowWithTheirLogLine) {
    struct Case {
        const char* name;
        bool impostor;         // an event holds the mutex's name: another open error
        const wchar_t* line;   // expected in the program log; nullptr: the log stays empty
    } cases[] = {
        // The mutex exists and is free, but there is no Vostrel.data.
        {"database cannot be opened", false, L"] ERROR: Unable to open database connection.\r\n"},
        {"mutex cannot be opened", true, nullptr},
    };
    for (const Case& c : cases) {
        std::wstring name = mutexName + L"_" + std::to_wstring(c.impostor);
        UniqueHandle object(c.impostor ? CreateEventW(nullptr, TRUE, FALSE, name.c_str())
                                       : CreateMutexW(nullptr, FALSE, name.c_str()));
        std::wstring logPath = data / L"VostrelUI_Log.txt";
        ASSERT_EQ(TRVUtilities::ProgramLog.Open(logPath, 1), 1);
        MainWindowOptions options = Options();
        options.loggerMutexName = name;
        ProbedMainWindow window(&settings, false, std::move(options));
        window.Create();
        TRVUtilities::ProgramLog.Close();
        EXPECT_TRUE(window.IsEnded()) << c.name;
        EXPECT_EQ(window.Result(), IDCANCEL) << c.name;
        EXPECT_EQ(window.GetState(), CVostrelUIDlg::State::Ended) << c.name;
        EXPECT_FALSE(IsWindowVisible(window.Handle())) << c.name;
        EXPECT_EQ(window.loads, 0) << c.name;
        std::wstring log = ReadUtf16File(logPath);
        if (c.line)
            EXPECT_NE(log.find(c.line), std::wstring::npos) << c.name << testing::PrintToString(log);
        else
            EXPECT_EQ(log, L"") << c.name;
    }
}

TEST_F(MainWindow, TimersRunAfterTheLoopStartsAndReArmThemselves) {
    CreateDatabase();
    UniqueHandle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    VostrelWindow::ScriptedTimerService timers;
    ProbedMainWindow window(&settings, true, Options(&timers));
    ASSERT_TRUE(window.Create());
    // Everything up to the deferred start ran inside creation; the deferred
    // start itself waits for the message loop.
    EXPECT_EQ(window.GetState(), CVostrelUIDlg::State::Loading);
    EXPECT_TRUE(window.IsStartupPass());
    EXPECT_EQ(timers.armed.count(TIMER_PROGRESS), 0u);

    MessagePump::PumpPending();
    EXPECT_FALSE(window.IsStartupPass());
    EXPECT_EQ(timers.ArmsOf(TIMER_PROGRESS, 100), 1);
    EXPECT_TRUE(RunUntilRunning(window));
    EXPECT_EQ(timers.ArmsOf(TIMER_REFRESH, 1000), 1);
    EXPECT_FALSE(IsWindowVisible(window.Handle()));  // -hide

    SendMessageW(window.Handle(), WM_TIMER, TIMER_PROGRESS, 0);
    EXPECT_EQ(window.progressPolls, 1);
    EXPECT_EQ(timers.ArmsOf(TIMER_PROGRESS, 100), 2);
    SendMessageW(window.Handle(), WM_TIMER, TIMER_REFRESH, 0);
    EXPECT_EQ(window.refreshes, 1);
    EXPECT_EQ(timers.ArmsOf(TIMER_REFRESH, 1000), 2);

    // A failed kill drops the tick and the timer.
    timers.failKills = true;
    SendMessageW(window.Handle(), WM_TIMER, TIMER_PROGRESS, 0);
    SendMessageW(window.Handle(), WM_TIMER, TIMER_REFRESH, 0);
    EXPECT_EQ(window.progressPolls, 1);
    EXPECT_EQ(window.refreshes, 1);
    EXPECT_EQ(timers.ArmsOf(TIMER_PROGRESS, 100), 2);
    EXPECT_EQ(timers.ArmsOf(TIMER_REFRESH, 1000), 2);
}

TEST_F(MainWindow, StoredGeometrySizesTheWindowAndAZeroWidthRewritesTheFile) {
    CreateDatabase();
    UniqueHandle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    struct Case {
        int width, height, expectedWidth, expectedHeight;
    } cases[] = {{0, 700, 900, 600}, {1000, 0, 900, 600}, {1100, 700, 1100, 700}};
    for (const Case& c : cases) {
        DeleteFileW((data / L"VostrelUI.ini").c_str());
        settings.SetSize(c.width, c.height);
        settings.SetFirstRun(1);
        ProbedMainWindow window(&settings, false, Options());
        ASSERT_TRUE(window.Create());
        ASSERT_TRUE(RunUntilRunning(window));
        RECT rc{};
        GetWindowRect(window.Handle(), &rc);
        EXPECT_EQ(rc.right - rc.left, c.expectedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(rc.bottom - rc.top, c.expectedHeight) << c.width << "x" << c.height;
        // The first start clears the mark and writes the file; a zero size
        // is replaced there too.
        VostrelUISettings reread;
        reread.File().Init(L"VostrelUI", data.Path(), L"VostrelUI.ini");
        reread.LoadSettings(nullptr);
        EXPECT_EQ(reread.GetFirstRun(), 0);
        EXPECT_EQ(reread.GetWidth(), c.width == 0 || c.height == 0 ? 900 : c.width);
        EXPECT_EQ(reread.GetHeight(), c.width == 0 || c.height == 0 ? 600 : c.height);
    }
}

namespace {

// Drags the divider at the right of the list's view column `view` by dx
// pixels with the mouse messages a user's drag sends to the header.
void DragColumnDivider(HWND list, int view, int dx) {
    HWND header = ListView_GetHeader(list);
    RECT item{};
    ASSERT_TRUE(Header_GetItemRect(header, view, &item));
    const int y = (item.top + item.bottom) / 2;
    SendMessageW(header, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(item.right - 1, y));
    SendMessageW(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(item.right - 1 + dx / 2, y));
    SendMessageW(header, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(item.right - 1 + dx, y));
    SendMessageW(header, WM_LBUTTONUP, 0, MAKELPARAM(item.right - 1 + dx, y));
}

std::vector<int> StoredColumnWidths(const std::wstring& folder) {
    VostrelUISettings stored;
    stored.File().Init(L"VostrelUI", folder, L"VostrelUI.ini");
    stored.LoadSettings(nullptr);
    std::vector<int> widths;
    for (int i = 0; i < VostrelUIFileSettings::kColumnCount; ++i) widths.push_back(stored.GetColumnWidth(i));
    return widths;
}

}  // namespace

// The list fits its columns to its width; starting and exiting again and
// again must not move the stored widths. Only the user's drag changes them.
TEST_F(MainWindow, ColumnWidthsStayAsStoredOverStartsAndExitsUntilTheUserDragsOne) {
    CreateDatabase();
    UniqueHandle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    const std::vector<int> stored = {22, 141, 355, 181, 150, 150, 200};
    settings.SetSize(1000, 700);
    for (int i = 0; i < VostrelUIFileSettings::kColumnCount; ++i) settings.SetColumnWidth(i, stored[i]);
    settings.Save();

    auto cycle = [&](const std::function<void(ProbedMainWindow&)>& whileRunning) {
        VostrelUISettings loaded;
        loaded.Init(L"Kelmar Verozaru Tests", L"", L"VostrelUI");
        loaded.File().Init(L"VostrelUI", data.Path(), L"VostrelUI.ini");
        loaded.LoadSettings(nullptr);
        ProbedMainWindow window(&loaded, false, Options());
        ASSERT_TRUE(window.Create());
        ASSERT_TRUE(RunUntilRunning(window));
        PumpFor(100ms);
        if (whileRunning) whileRunning(window);
        SendMessageW(window.Handle(), WM_COMMAND, ID_TRAY_EXIT, 0);
        ASSERT_TRUE(window.IsEnded());
    };
    for (int run = 0; run < 3; ++run) {
        cycle(nullptr);
        EXPECT_EQ(StoredColumnWidths(data.Path()), stored) << "after start and exit " << run + 1;
    }

    // The user widens the entry-name column (view column 1: the type column
    // is hidden while the list groups by it).
    std::vector<int> shown;
    cycle([&](ProbedMainWindow& window) {
        ReportView& view = window.GetAutorunList()->View();
        const int before = view.ColumnWidth(kColumnEntryName);
        DragColumnDivider(view.Handle(), 1, 40);
        EXPECT_EQ(view.ColumnWidth(kColumnEntryName), before + 40);
        for (int i = 0; i < VostrelUIFileSettings::kColumnCount; ++i) shown.push_back(view.ColumnWidth(i));
    });
    EXPECT_EQ(StoredColumnWidths(data.Path()), shown);
    // From then on the new widths stay too.
    cycle(nullptr);
    EXPECT_EQ(StoredColumnWidths(data.Path()), shown);
}

TEST_F(MainWindow, EnterEscapeAndCloseKeepItAndAcceleratorsReachTheirCommands) {
    CreateDatabase();
    UniqueHandle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    HACCEL table = LoadAcceleratorsW(GetModuleHandleW(nullptr),
                                     MAKEINTRESOURCEW(IDR_MAIN_ACCELERATORS));
    ASSERT_NE(table, nullptr);
    ProbedMainWindow window(&settings, false, Options());
    window.SetAccelerators(table);
    ASSERT_TRUE(window.Create());
    ASSERT_TRUE(RunUntilRunning(window));
    HWND tabs = window.Item(IDC_MAIN_TABS);

    for (UINT key : {VK_RETURN, VK_ESCAPE}) {
        PostMessageW(tabs, WM_KEYDOWN, key, 0);
        PumpFor(100ms);
    }
    SendMessageW(window.Handle(), WM_COMMAND, IDOK, 0);
    SendMessageW(window.Handle(), WM_COMMAND, IDCANCEL, 0);
    EXPECT_FALSE(window.IsEnded());
    EXPECT_TRUE(IsWindowVisible(window.Handle()));

    // The keys with Control held down, as the thread's keyboard state says.
    BYTE keys[256] = {};
    GetKeyboardState(keys);
    struct Key {
        UINT vk;
        bool control;
    } presses[] = {{VK_F3, false}, {'F', true}, {'S', true}, {'U', true}, {'F', false}};
    auto press = [&] {
        window.commands.clear();
        for (const Key& k : presses) {
            keys[VK_CONTROL] = k.control ? 0x80 : 0;
            SetKeyboardState(keys);
            PostMessageW(tabs, WM_KEYDOWN, k.vk, 0);
            PumpFor(100ms);
        }
        keys[VK_CONTROL] = 0;
        SetKeyboardState(keys);
    };
    // Find and find next are disabled away from the autorun tab, so their
    // keys do nothing there.
    press();
    EXPECT_EQ(window.commands, (std::vector<int>{ID_FILE_SAVE_SNAPSHOT, ID_FILE_UPLOAD_SNAPSHOT}));
    SelectMainTab(window, 1);
    press();
    EXPECT_EQ(window.commands, (std::vector<int>{ID_EDIT_FIND_NEXT, ID_EDIT_FIND,
                                                 ID_FILE_SAVE_SNAPSHOT, ID_FILE_UPLOAD_SNAPSHOT}));

    // Closing hides; only the exit command ends the window.
    SendMessageW(window.Handle(), WM_CLOSE, 0, 0);
    EXPECT_FALSE(window.IsEnded());
    EXPECT_FALSE(IsWindowVisible(window.Handle()));
    SendMessageW(window.Handle(), WM_COMMAND, ID_TRAY_EXIT, 0);
    EXPECT_TRUE(window.IsEnded());
    DestroyAcceleratorTable(table);
}

TEST_F(MainWindow, TheSignaturePassRunsOffTheWindowThreadAndIsAppliedBeforeRefreshes) {
    CreateDatabase();
    AddLoadPoint(testsupport::ProgramDir() + L"\\ui_tests.exe");
    UniqueHandle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    PassLog log;
    VostrelWindow::ScriptedTimerService timers;
    MainWindowOptions options = Options(&timers);
    options.trustVerifier = &log;
    CVostrelUIDlg window(&settings, true, std::move(options));
    ASSERT_TRUE(window.Create());
    ASSERT_TRUE(RunUntilRunning(window));
    EXPECT_EQ(log.verified, 1);
    EXPECT_NE(log.runThread, GetCurrentThreadId());
    ASSERT_EQ(window.GetAutorunList()->View().Model().RecordCount(), 1u);
    // Applied: the unsigned program's row shows its status (no icon) instead of none.
    EXPECT_EQ(window.GetAutorunList()->View().Model().Record(0)->Cell(kColumnCommandLine)->icon, kImageNoStatus);
    EXPECT_EQ(timers.ArmsOf(TIMER_REFRESH, 1000), 1);
}

TEST_F(MainWindow, TearDownWaitsForTheSignatureWorker) {
    CreateDatabase();
    AddLoadPoint(testsupport::ProgramDir() + L"\\ui_tests.exe");
    UniqueHandle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    UniqueHandle never(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    PassLog log;
    log.release = never.get();
    {
        MainWindowOptions options = Options();
        options.trustVerifier = &log;
        CVostrelUIDlg window(&settings, true, std::move(options));
        ASSERT_TRUE(window.Create());
        ASSERT_TRUE(MessagePump::RunUntil([&] { return log.running.load(); }, 10s));
        EXPECT_EQ(window.GetState(), CVostrelUIDlg::State::SignaturePass);
        PostMessageW(window.Handle(), WM_COMMAND, ID_TRAY_EXIT, 0);
        EXPECT_TRUE(MessagePump::RunUntil([&] { return window.IsEnded(); }, 5s));
        window.Destroy();
        // Destroying the window waited for the worker's file to end.
        EXPECT_EQ(log.verified, 1);
        EXPECT_FALSE(window.GetSignatureWorker().Started());
    }
}
