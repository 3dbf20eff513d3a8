// The main window's one-second refresh and its signature worker, measured
// side by side with the plainest way of doing the same work:
//
//   4. tick: 10, 100 and 1,000 type-1 change events on a list of 20,000
//      rows (the tick itself, its painting apart), against the same
//      statements in one raw read transaction; an empty tick against one raw
//      empty request;
//   5. start-up pass: 20,000 rows naming 200 signed files, against verifying
//      those 200 once each; and the time until the window is visible;
//   6. answering: another thread sends WM_NULL with SendMessageTimeout every
//      10 ms while ticks of 1,000 type-1 events run; the longest wait, with
//      the tick split by its time budget and without.
//
// The signed files are copies of the test fixture signing-fixtures\kelmar.exe
// (made by the test run); without it part 5 verifies unsigned copies.

#include "BenchRefresh.h"
#include "BenchRounds.h"
#include "BenchShared.h"
#include "BenchSql.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "TRVUtilities/Text.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelWindow/MessagePump.h"
#include "frame/Application.h"
#include "frame/SignaturePass.h"
#include "frame/UISettings.h"
#include "frame/VostrelUIDlg.h"

using bench::BenchWindow;
using bench::Clock;
using bench::Median;
using bench::Seconds;
using VostrelWindow::MessagePump;

namespace {

using bench::Median;
using bench::Seconds;
using bench::Statement;
using bench::Text;

constexpr int kRows = 20000;
constexpr int kFiles = 200;
constexpr int kRounds = 5;

void BuildDatabase(const std::wstring& path, const std::vector<std::wstring>& files) {
    VostrelDatabase db(nullptr);
    if (!db.OpenDatabase(path, 0)) {
        std::fprintf(stderr, "bench_ui: creating the refresh database failed\n");
        std::exit(1);
    }
    db.BeginTransaction();
    for (int i = 0; i < kRows; ++i) {
        int key = db.AddLoadPointEntry(1, L"", L"Entry " + std::to_wstring(i),
                                       L"\"" + files[i % files.size()] + L"\" /run", L"");
        int event = db.AddChangeEventEntry(L"2026-12-01 10:00:00", key, 0, 13);
        db.UpdateLoadPointEntry(key, event);
        if (i % 3) db.AddEvalReportEntry(key, event, 1 + i % 10, 0, L"");
    }
    db.EndTransaction();
}

// N type-1 events on rows spread over the list, through the database layer.
void WriteEvents(VostrelDatabase& db, int count, int round) {
    db.BeginTransaction();
    for (int i = 0; i < count; ++i) db.AddChangeEventEntry(1 + (i * 7919 + round * 104729) % kRows, 0, 1);
    db.EndTransaction();
}

// The tick's statements, raw, in one read transaction: the new events, and
// for each its load point, indirection, last change, process, signer and rating.
double RawTick(sqlite3* db, int firstKey, int expected) {
    auto start = Clock::now();
    sqlite3_exec(db, "BEGIN DEFERRED TRANSACTION", nullptr, nullptr, nullptr);
    {
        Statement events(db, "SELECT * FROM ChangeEvents WHERE KEY >= ? ORDER BY KEY");
        Statement loadPoint(db, "SELECT * FROM LoadPoints WHERE KEY = ?");
        Statement indirection(db, "SELECT * FROM Indirection WHERE KEY = ?");
        Statement change(db, "SELECT * FROM ChangeEvents WHERE KEY = ?");
        Statement process(db, "SELECT * FROM Processes WHERE KEY = ?");
        Statement signature(db, "SELECT * FROM DigitalSignatures WHERE KEY = ?");
        Statement rating(db, "SELECT * FROM EvalReport WHERE LP_KEY = ? ORDER BY KEY DESC LIMIT 1");
        std::vector<int> keys;
        events.Each(firstKey, [&](sqlite3_stmt* s) { keys.push_back(sqlite3_column_int(s, 3)); });
        if (static_cast<int>(keys.size()) != expected) std::fprintf(stderr, "bench_ui: raw tick event count\n");
        for (int key : keys) {
            std::wstring command;
            int changeKey = 0, processKey = 0;
            loadPoint.Each(key, [&](sqlite3_stmt* s) {
                command = Text(s, 4);
                changeKey = sqlite3_column_int(s, 5);
                if (int i = sqlite3_column_int(s, 7); i > 0)
                    indirection.Each(i, [&](sqlite3_stmt* r) { command = Text(r, 2); });
            });
            change.Each(changeKey, [&](sqlite3_stmt* s) { processKey = sqlite3_column_int(s, 2); });
            process.Each(processKey, [&](sqlite3_stmt* s) {
                signature.Each(sqlite3_column_int(s, 18), [&](sqlite3_stmt*) {});
            });
            rating.Each(key, [&](sqlite3_stmt*) {});
        }
    }
    sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
    return Seconds(Clock::now() - start);
}

// The refresh and the progress poll run only when the bench asks (TickNow),
// so that nothing else reads the events it writes; the start-up's own
// retries (the logging service's barrier, a locked database) run on the
// system's timers: scripted, a start whose first try met a held mutex or a
// lock would wait for a tick that never comes.
class BenchTimers final : public VostrelWindow::ITimerService {
public:
    bool Set(HWND window, UINT_PTR id, UINT milliseconds) override {
        if (Retry(id)) return VostrelWindow::SystemTimers().Set(window, id, milliseconds);
        return scripted_.Set(window, id, milliseconds);
    }
    bool Kill(HWND window, UINT_PTR id) override {
        if (Retry(id)) return VostrelWindow::SystemTimers().Kill(window, id);
        return scripted_.Kill(window, id);
    }

private:
    static bool Retry(UINT_PTR id) { return id == TIMER_LOGGER_WAIT || id == TIMER_DATABASE_WAIT; }
    VostrelWindow::ScriptedTimerService scripted_;
};

struct Harness {
    std::wstring folder;
    VostrelUISettings settings;
    BenchTimers timers;
    HANDLE mutex = nullptr;
    std::wstring mutexName;

    std::unique_ptr<BenchWindow> Open(UINT budgetMs, double* visible, double* running) {
        MainWindowOptions options = LocalWindowOptions(mutexName, folder);
        options.seams.timers = &timers;
        options.refreshBudgetMs = budgetMs;
        auto start = Clock::now();
        auto window = std::make_unique<BenchWindow>(&settings, false, std::move(options));
        // Bounded: a window that does not come up ends the part, not the run.
        if (!window->Create() ||
            !MessagePump::RunUntil([&] { return IsWindowVisible(window->Handle()) != FALSE; }, std::chrono::seconds(180)))
            return nullptr;
        if (visible) *visible = Seconds(Clock::now() - start);
        if (!MessagePump::RunUntil([&] { return window->GetState() == CVostrelUIDlg::State::Running; },
                                   std::chrono::seconds(300)))
            return nullptr;
        if (running) *running = Seconds(Clock::now() - start);
        return window;
    }
};

// A tick of `count` new events on the window, its painting apart: the
// paint it asked for is done before the clock starts again.
double WindowTick(BenchWindow& window, VostrelDatabase& writer, int count, int round) {
    WriteEvents(writer, count, round);
    int target = window.GetLastChangeKey() + count;
    auto start = Clock::now();
    window.TickNow();
    double took = Seconds(Clock::now() - start);
    if (window.GetLastChangeKey() != target) std::fprintf(stderr, "bench_ui: tick left events\n");
    UpdateWindow(window.Handle());
    // The worker's checks of the refilled rows run on their own thread:
    // they end before the next measurement starts.
    SignatureWorker& worker = window.GetSignatureWorker();
    MessagePump::RunUntil(
        [&] { return worker.QueuedCount() == 0 && worker.TakenCount() == worker.CheckedCount(); },
        std::chrono::seconds(120));
    MessagePump::PumpPending();
    return took;
}

}  // namespace

void RunRefreshBench(const std::wstring& folder) {
    Harness harness;
    harness.folder = folder;
    harness.settings.Init(L"Kelmar Verozaru Bench", L"", L"VostrelUI");
    harness.settings.File().Init(L"VostrelUI", folder, L"VostrelUI.ini");
    harness.mutexName = L"Local\\VostrelBenchRefresh" + std::to_wstring(GetCurrentProcessId());
    harness.mutex = CreateMutexW(nullptr, FALSE, harness.mutexName.c_str());
    RegisterMainWindowClass(GetModuleHandleW(nullptr));

    bool signedCopies = false;
    std::vector<std::wstring> files = bench::MakeSignedCopies(folder, L"tool", kFiles, signedCopies);
    std::wstring path = folder + L"\\Vostrel.data";
    DeleteFileW(path.c_str());
    BuildDatabase(path, files);

    // 5. The start-up pass alone, against verifying each file once; the
    // pass also reads each file's company, so it is measured without that too.
    {
        auto runPass = [&](bool company) {
            HWND sink = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
            auto t1 = Clock::now();
            {
                SignatureWorker worker;
                for (int i = 0; i < kRows; ++i) {
                    LoadPointRowData row;
                    row.type = 1;
                    row.key = i + 1;
                    row.entryName = L"Entry " + std::to_wstring(i);
                    row.commandLine = L"\"" + files[i % files.size()] + L"\" /run";
                    worker.Queue(row, company);
                }
                worker.Start(sink, WM_SIGNATURE_WORKER_DONE, WM_FILE_STATUS_READY);
                size_t answered = 0;
                MessagePump::RunUntil(
                    [&] {
                        answered += worker.TakeAnswers().size();
                        return answered == static_cast<size_t>(kRows);
                    },
                    std::chrono::seconds(600));
            }
            double took = Seconds(Clock::now() - t1);
            DestroyWindow(sink);
            return took;
        };
        std::vector<double> pass, bare, once;
        for (int round = 0; round <= 2; ++round) {
            auto t0 = Clock::now();
            {
                VostrelUtil::SignatureChecker checker;
                for (const std::wstring& file : files) checker.VerifyFile(file);
            }
            double verify = Seconds(Clock::now() - t0);
            double withCompany = runPass(true);
            double statusOnly = runPass(false);
            std::printf("   round %d: start-up pass %.3f s (status only %.3f s), verifying once each %.3f s\n", round,
                        withCompany, statusOnly, verify);
            std::fflush(stdout);
            if (round > 0) {
                pass.push_back(withCompany);
                bare.push_back(statusOnly);
                once.push_back(verify);
            }
        }
        double p = Median(pass), b = Median(bare), o = Median(once);
        std::printf("5. start-up pass over %d rows naming %d %s files: %.3f s with companies, %.3f s status only; "
                    "verifying the %d once each %.3f s; ratio %.2f status only (target <= 1.3: %s), %.2f with companies\n",
                    kRows, kFiles, signedCopies ? "signed" : "unsigned (no signing fixture)", p, b, kFiles, o, b / o,
                    bench::Verdict(b / o <= 1.3), p / o);
    }

    VostrelDatabase writer(nullptr);
    writer.OpenDatabase(path, 0);
    double visible = 0, running = 0;
    std::unique_ptr<BenchWindow> window = harness.Open(0, &visible, &running);
    if (!window) {
        std::printf("4.-6. the window's parts skipped: the main window over %d rows did not start within 480 s\n",
                    kRows);
        CloseHandle(harness.mutex);
        DeleteFileW(path.c_str());
        for (const std::wstring& file : files) DeleteFileW(file.c_str());
        return;
    }
    std::printf("5. window over %d rows: visible after %.2f s, start-up pass applied (refresh running) after %.2f s\n",
                kRows, visible, running);

    // 4. Ticks against the raw statements.
    sqlite3* raw = nullptr;
    sqlite3_open_v2(TRVUtilities::WideToUtf8(path).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);
    int round = 0;
    for (int count : {10, 100, 1000}) {
        std::vector<double> ticks, raws;
        for (int r = 0; r <= kRounds; ++r) {
            int first = window->GetLastChangeKey() + 1;
            double tick = WindowTick(*window, writer, count, ++round);
            double plain = RawTick(raw, first, count);
            if (r > 0) {
                ticks.push_back(tick);
                raws.push_back(plain);
            }
        }
        double t = Median(ticks), p = Median(raws);
        std::printf("4. tick of %d type-1 events on %d rows: window %.1f ms, raw statements in one read "
                    "transaction %.1f ms, ratio %.2f (target <= 2 at 100 and 1,000%s)\n",
                    count, kRows, 1000 * t, 1000 * p, t / p,
                    count >= 100 ? (t / p <= 2 ? ": met" : ": MISSED") : "");
    }
    {
        std::vector<double> ticks, raws;
        for (int r = 0; r <= kRounds * 4; ++r) {
            int first = window->GetLastChangeKey() + 1;
            auto t0 = Clock::now();
            window->TickNow();
            double tick = Seconds(Clock::now() - t0);
            double plain = RawTick(raw, first, 0);
            if (r > 0) {
                ticks.push_back(tick);
                raws.push_back(plain);
            }
        }
        double t = Median(ticks), p = Median(raws);
        std::printf("4. empty tick: window %.3f ms, one raw empty request %.3f ms, ratio %.2f (target <= 1.5: %s)\n",
                    1000 * t, 1000 * p, t / p, bench::Verdict(t / p <= 1.5));
    }
    sqlite3_close(raw);
    window.reset();

    // 6. Answering while ticks of 1,000 events run, split by the budget and not.
    for (UINT budget : {150u, 0u}) {
        std::unique_ptr<BenchWindow> w = harness.Open(budget, nullptr, nullptr);
        if (!w) {
            std::printf("6. skipped (%s): the main window did not start within 480 s\n",
                        budget ? "split at 150 ms" : "not split");
            continue;
        }
        HWND handle = w->Handle();
        std::atomic<bool> done{false};
        std::atomic<long long> longest{0};
        std::thread sender([&] {
            while (!done) {
                auto t0 = Clock::now();
                DWORD_PTR result = 0;
                SendMessageTimeoutW(handle, WM_NULL, 0, 0, SMTO_NORMAL, 10000, &result);
                long long waited =
                    std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
                if (waited > longest) longest = waited;
                Sleep(10);
            }
        });
        int parts = 0;
        bool caughtUp = true;
        for (int r = 0; r < 3 && caughtUp; ++r) {
            WriteEvents(writer, 1000, 100 + r);
            int target = w->GetLastChangeKey() + 1000;
            // Bounded: a window that stops taking ticks ends the part.
            const auto deadline = Clock::now() + std::chrono::seconds(120);
            while (w->GetLastChangeKey() < target && (caughtUp = Clock::now() < deadline)) {
                PostMessageW(handle, WM_TIMER, TIMER_REFRESH, 0);
                MessagePump::RunUntil([] { return false; }, std::chrono::milliseconds(budget ? 20 : 1));
                ++parts;
            }
        }
        MessagePump::RunUntil([] { return false; }, std::chrono::milliseconds(100));
        done = true;
        sender.join();
        if (!caughtUp) std::printf("6. (%s) the window did not handle the events within 120 s\n",
                                   budget ? "split at 150 ms" : "not split");
        // The target is the split tick's; the unsplit one shows what the split saves.
        std::printf("6. answering during ticks of 1,000 type-1 events (%s): longest WM_NULL wait %lld ms in %d "
                    "timer runs%s\n",
                    budget ? "split at 150 ms" : "not split", longest.load(), parts,
                    budget ? (caughtUp && longest <= 250 ? " (target <= 250 ms: met)" : " (target <= 250 ms: MISSED)")
                           : "");
    }
    CloseHandle(harness.mutex);
    DeleteFileW(path.c_str());
    for (const std::wstring& file : files) DeleteFileW(file.c_str());
}
