// The main window's start-up fill as the user meets it: the home page's
// counts right from its end, whatever the size of the database, and a fill
// taken in parts so that the window answers while it runs.

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>

#include "../MainWindowTestSupport.h"
#include "TRVUtilities/Handles.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "dashboard/DashboardDlg.h"
#include "frame/VostrelUIDlg.h"
#include "quarantine/QuarantineDlg.h"
#include "testsupport/TestSupport.h"

using namespace std::chrono_literals;
using TRVUtilities::UniqueHandle;
using VostrelWindow::MessagePump;

namespace {

// The main window, noting on its own thread the messages it answered while
// its fill was still running and how many parts the fill took.
class WatchedWindow : public CVostrelUIDlg {
public:
    using CVostrelUIDlg::CVostrelUIDlg;
    ~WatchedWindow() override { Destroy(); }
    int answeredWhileLoading = 0;
    int fillParts = 0;

protected:
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        if (message == WM_NULL && GetState() == State::Loading) ++answeredWhileLoading;
        if (message == WM_STARTUP_FILL_STEP) ++fillParts;
        return CVostrelUIDlg::OnMessage(message, wParam, lParam, result);
    }
};

// What a database of the fixture holds, by rating.
struct Expected {
    int safe = 0;
    int undetermined = 0;
    int suspicious = 0;
    int quarantined = 0;
};

class StartupFill : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        mutex.reset(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    }

    // `loadPoints` Run entries; with `rated`, every fourth is rated safe,
    // every fourth undetermined and every hundredth suspicious (the others
    // have no report); the first `quarantined` of them have a Quarantine row.
    Expected Build(int loadPoints, bool rated, int quarantined) {
        Expected expected;
        VostrelDatabase db(&settings, L"VostrelUI_Test_DB_Log.txt");
        EXPECT_EQ(db.OpenDatabase(data / L"Vostrel.data", 0), 1);
        db.BeginTransaction();
        for (int i = 0; i < loadPoints; ++i) {
            const int key = db.AddLoadPointEntry(1, L"", L"Entry" + std::to_wstring(i),
                                                 L"C:\\Tools\\tool" + std::to_wstring(i % 50) + L".exe", L"");
            const int event = db.AddChangeEventEntry(L"2026-12-15 05:41:18", key, 0, EVENT_LP_ADDED);
            db.UpdateLoadPointEntry(key, event);
            if (i < quarantined) {
                LoadPointResultTable row;
                if (db.FindLoadPointEntry(key, row) && db.AddQuarantineEntry(row, L"{guid}") > 0)
                    ++expected.quarantined;
            }
            if (!rated) continue;
            int score = 0;
            if (i % 100 == 99) {
                score = 3;
                ++expected.suspicious;
            } else if (i % 4 == 0) {
                score = 8;
                ++expected.safe;
            } else if (i % 4 == 1) {
                score = 4;
                ++expected.undetermined;
            }
            if (score) db.AddEvalReportEntry(key, event, score, 0, L"");
        }
        db.EndTransaction();
        return expected;
    }

    std::unique_ptr<WatchedWindow> Start(UINT fillSliceMs = 60) {
        MainWindowOptions options = LocalWindowOptions(mutexName, data.Path());
        options.seams.timers = &timers;
        options.fillSliceMs = fillSliceMs;
        auto window = std::make_unique<WatchedWindow>(&settings, false, std::move(options));
        if (!window->Create()) return nullptr;
        return window;
    }

    static std::wstring CountText(int count, const wchar_t* word) {
        return std::to_wstring(count) + L" " + word + L" エントリー";
    }
    // The entry section's five rows as shown: all visible, with these texts.
    static void ExpectCounts(DashboardDlg& home, const Expected& expected) {
        ReportModel& model = home.EntryReport().Model();
        ASSERT_EQ(model.RecordCount(), 5u);
        EXPECT_EQ(model.VisibleRecordCount(), 5u) << "the section is shown";
        const std::wstring texts[] = {CountText(expected.safe, L"安全"),
                                      CountText(expected.undetermined, L"未決定"),
                                      CountText(expected.suspicious, L"疑わしい"), CountText(0, L"悪意あり"),
                                      CountText(expected.quarantined, L"検疫")};
        for (int row = 0; row < 5; ++row) EXPECT_EQ(model.Record(row)->Cell(2)->value, texts[row]) << row;
    }

    UniqueHandle mutex;
    VostrelWindow::ScriptedTimerService timers;
};

}  // namespace

// The home page counts the quarantined entries and the rated rows as soon
// as the fill has ended, on a small database (whose rows have no rating:
// the section holds the quarantined ones alone) and on one of 20,000 rows,
// and they stay right over the refresh ticks that bring nothing new.
TEST_F(StartupFill, TheHomePageCountsAreRightFromTheEndOfTheFill) {
    struct Case {
        const char* name;
        int loadPoints;
        bool rated;
        const wchar_t* screenshot;
    } cases[] = {
        {"31 rows without ratings", 31, false, L"ui_home_after_start_small.png"},
        {"20,000 rows, a quarter of them safe", 20000, true, L"ui_home_after_start_large.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        DeleteFileW((data / L"Vostrel.data").c_str());
        const Expected expected = Build(c.loadPoints, c.rated, 12);
        ASSERT_EQ(expected.quarantined, 12);

        std::unique_ptr<WatchedWindow> window = Start();
        ASSERT_NE(window, nullptr);
        ASSERT_TRUE(MessagePump::RunUntil(
            [&] { return window->GetState() == CVostrelUIDlg::State::Running; }, 120s));
        DashboardDlg* home = window->GetDashboardPage();
        ASSERT_NE(home, nullptr);
        ASSERT_NE(window->GetQuarantinePage(), nullptr);
        EXPECT_EQ(window->GetQuarantinePage()->CountRows(), 12);
        EXPECT_EQ(window->GetAutorunList()->View().Model().RecordCount(), static_cast<size_t>(c.loadPoints));
        ExpectCounts(*home, expected);

        // Ticks with nothing new keep them.
        for (int tick = 0; tick < 2; ++tick) {
            ASSERT_EQ(timers.armed.count(TIMER_REFRESH), 1u);
            SendMessageW(window->Handle(), WM_TIMER, TIMER_REFRESH, 0);
        }
        ExpectCounts(*home, expected);
        MessagePump::RunUntil([] { return false; }, 300ms);
        VostrelWindow::SaveWindowScreenshot(window->Handle(), testsupport::ScreenshotPath(c.screenshot));
        window.reset();
        timers.armed.clear();
    }
}

// On 20,000 rows the fill is taken in parts: the window answers messages
// sent to it while the fill runs, and every row arrives all the same.
TEST_F(StartupFill, ALargeDatabaseIsFilledInPartsWhileTheWindowAnswers) {
    Build(20000, false, 0);
    std::unique_ptr<WatchedWindow> window = Start(20);
    ASSERT_NE(window, nullptr);
    const HWND handle = window->Handle();
    std::atomic<bool> done{false};
    std::thread prober([&] {
        while (!done) {
            DWORD_PTR result = 0;
            SendMessageTimeoutW(handle, WM_NULL, 0, 0, SMTO_NORMAL, 5000, &result);
            std::this_thread::sleep_for(5ms);
        }
    });
    const bool running = MessagePump::RunUntil(
        [&] { return window->GetState() == CVostrelUIDlg::State::Running; }, 120s);
    done = true;
    prober.join();
    ASSERT_TRUE(running);
    EXPECT_GT(window->fillParts, 1);
    EXPECT_GT(window->answeredWhileLoading, 0);
    EXPECT_EQ(window->GetAutorunList()->View().Model().RecordCount(), 20000u);
    EXPECT_EQ(window->GetAutorunList()->View().RowCount() > 0, true);
}
