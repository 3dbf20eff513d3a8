// The quarantine tab, measured side by side with the plainest way of doing
// the same reads:
//
//   7. fill: the tab's Init over 5,000 Quarantine rows (each with its
//      evaluation report), against reading the same rows and reports with
//      raw prepared SQLite in one read transaction; the signature worker's
//      answers about the rows' targets are timed apart;
//   8. tick: the main window's refresh tick applying 100 quarantine change
//      events (each a new row), against the same statements in one raw read
//      transaction.
//
// The targets are copies of the test fixture signing-fixtures\kelmar.exe
// (made by the test run); without it, copies of this program.

#include "BenchQuarantine.h"
#include "BenchShared.h"
#include "BenchSql.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "TRVUtilities/Text.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelWindow/MessagePump.h"
#include "frame/Application.h"
#include "frame/ParentDlg.h"
#include "frame/SignaturePass.h"
#include "frame/UISettings.h"
#include "frame/VostrelUIDlg.h"
#include "quarantine/QuarantineDlg.h"

using bench::BenchWindow;
using bench::Clock;
using bench::Median;
using bench::Seconds;
using VostrelWindow::MessagePump;

namespace {

using bench::Statement;
using bench::Text;

constexpr int kRows = 5000;
constexpr int kFiles = 50;
constexpr int kTickEvents = 100;
constexpr int kRounds = 5;

// `count` quarantined Run entries with a report each; the last one's
// load-point keys in `oldKeys` when given.
void Quarantine(VostrelDatabase& db, const std::vector<std::wstring>& files, int first, int count,
                std::vector<int>* oldKeys = nullptr) {
    db.BeginTransaction();
    for (int i = first; i < first + count; ++i) {
        int key = db.AddLoadPointEntry(1, L"", L"Held " + std::to_wstring(i),
                                       L"\"" + files[i % files.size()] + L"\" /run", L"");
        db.AddEvalReportEntry(key, 0, 1 + i % 10, 0, L"");
        if (i % 10 == 0) db.UpdateEvalReportVResult(key, L"Trojan.Bench:" + std::to_wstring(i));
        LoadPointResultTable row;
        db.FindLoadPointEntry(key, row);
        int held = db.AddQuarantineEntry(row, L"{bench}");
        db.AddQuarantineReason(held, 1 + i % 5, 0);
        if (oldKeys) oldKeys->push_back(key);
    }
    db.EndTransaction();
}

// A tick's worth: `count` entries quarantined, by the service and by the
// user in turn, each with its change event; the first event's key.
int QuarantineWithEvents(VostrelDatabase& db, const std::vector<std::wstring>& files, int first, int count) {
    std::vector<int> oldKeys;
    Quarantine(db, files, first, count, &oldKeys);
    int last = 0;
    db.RequestLastKeyFromTable(last, L"ChangeEvents");
    db.BeginTransaction();
    for (size_t i = 0; i < oldKeys.size(); ++i)
        db.AddChangeEventEntry(oldKeys[i], 0, i % 2 ? EVENT_LP_QUARANTINED_BY_USER : EVENT_LP_QUARANTINED);
    db.EndTransaction();
    return last + 1;
}

// The fill's reads, raw, in one read transaction.
double RawFill(sqlite3* db, int expected) {
    auto start = Clock::now();
    sqlite3_exec(db, "BEGIN DEFERRED TRANSACTION", nullptr, nullptr, nullptr);
    {
        Statement all(db, "SELECT * FROM Quarantine");
        Statement report(db, "SELECT * FROM EvalReport WHERE LP_KEY = ? ORDER BY KEY DESC LIMIT 1");
        std::vector<std::wstring> texts;
        int rows = 0;
        while (sqlite3_step(all.get()) == SQLITE_ROW) {
            ++rows;
            for (int c : {1, 5, 6, 7, 10, 11, 12, 14}) texts.push_back(Text(all.get(), c));
            report.Each(sqlite3_column_int(all.get(), 3), [&](sqlite3_stmt* s) { texts.push_back(Text(s, 6)); });
        }
        if (rows != expected) std::fprintf(stderr, "bench_ui: raw fill row count\n");
    }
    sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
    return Seconds(Clock::now() - start);
}

// The tick's reads, raw: the new events, and for each its Quarantine row and report.
double RawTick(sqlite3* db, int firstKey, int expected) {
    auto start = Clock::now();
    sqlite3_exec(db, "BEGIN DEFERRED TRANSACTION", nullptr, nullptr, nullptr);
    {
        Statement events(db, "SELECT * FROM ChangeEvents WHERE KEY >= ? ORDER BY KEY");
        Statement held(db, "SELECT * FROM Quarantine WHERE Quarantine.OLD_LP_KEY = ?");
        Statement report(db, "SELECT * FROM EvalReport WHERE LP_KEY = ? ORDER BY KEY DESC LIMIT 1");
        std::vector<int> keys;
        events.Each(firstKey, [&](sqlite3_stmt* s) { keys.push_back(sqlite3_column_int(s, 3)); });
        if (static_cast<int>(keys.size()) != expected) std::fprintf(stderr, "bench_ui: raw tick event count\n");
        std::vector<std::wstring> texts;
        for (int key : keys)
            held.Each(key, [&](sqlite3_stmt* s) {
                for (int c : {1, 5, 6, 7, 10, 11, 12, 14}) texts.push_back(Text(s, c));
                report.Each(sqlite3_column_int(s, 3), [&](sqlite3_stmt* r) { texts.push_back(Text(r, 6)); });
            });
    }
    sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
    return Seconds(Clock::now() - start);
}

class QuietParent final : public IVostrelParentDlg {
public:
    void SetCommandState(int, int) override {}
    void ShowAutorunToolbar(int) override {}
    HWND GetMainWindow() override { return nullptr; }
    int GetTessikProfile() override { return 0; }
    void CountEntries(int& a, int& b, int& c, int& d, int& e, int& f) override { a = b = c = d = e = f = 0; }
    void CheckForUpdates() override {}
    void ShowTessikMenu() override {}
    int IsLoggerServiceRunning() override { return 0; }
    int IsTessikServiceRunning() override { return 0; }
};

}  // namespace

void RunQuarantineBench(const std::wstring& folder) {
    bool signedCopies = false;
    std::vector<std::wstring> files = bench::MakeSignedCopies(folder, L"held", kFiles, signedCopies);
    const std::wstring path = folder + L"\\Vostrel.data";
    DeleteFileW(path.c_str());
    VostrelUISettings settings;
    settings.Init(L"Kelmar Verozaru Bench", L"", L"VostrelUI");
    settings.File().Init(L"VostrelUI", folder, L"VostrelUI.ini");
    {
        VostrelDatabase writer(nullptr);
        if (!writer.OpenDatabase(path, 0)) {
            std::fprintf(stderr, "bench_ui: creating the quarantine database failed\n");
            return;
        }
        Quarantine(writer, files, 0, kRows);
    }
    std::fprintf(stderr, "bench_ui: quarantine database built\n");
    sqlite3* raw = nullptr;
    sqlite3_open_v2(TRVUtilities::WideToUtf8(path).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr);

    // 7. The fill, rounds alternating which side goes first.
    {
        VostrelDatabase reader(nullptr);
        reader.OpenDatabase(path, 1);
        HWND host = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 1000, 600, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
        QuietParent parent;
        std::vector<double> fills, raws, answers;
        for (int round = 0; round <= kRounds; ++round) {
            std::vector<TargetFileQuestion> questions;
            QuarantineDlg::Services services;
            services.askTarget = [&](const TargetFileQuestion& question) { questions.push_back(question); };
            auto page = std::make_unique<QuarantineDlg>(&parent, std::move(services));
            page->Create(host);
            MoveWindow(page->Handle(), 0, 0, 980, 560, FALSE);
            double plain = 0;
            if (round % 2) plain = RawFill(raw, kRows);
            auto start = Clock::now();
            page->Init(&settings, &reader, nullptr);
            double fill = Seconds(Clock::now() - start);
            if (round % 2 == 0) plain = RawFill(raw, kRows);
            if (page->CountRows() != kRows) std::fprintf(stderr, "bench_ui: quarantine fill row count\n");

            // The worker's answers, apart: a fresh worker (and cache) each round.
            HWND sink = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
            auto t0 = Clock::now();
            size_t answered = 0;
            {
                SignatureWorker worker;
                for (const TargetFileQuestion& question : questions) worker.Ask(question);
                worker.Start(sink, WM_SIGNATURE_WORKER_DONE, WM_FILE_STATUS_READY);
                MessagePump::RunUntil(
                    [&] {
                        std::vector<TargetFileAnswer> taken = worker.TakeTargetAnswers();
                        answered += taken.size();
                        page->ApplyTargetAnswers(std::move(taken));
                        return answered == static_cast<size_t>(kRows);
                    },
                    std::chrono::seconds(600));
            }
            double answer = Seconds(Clock::now() - t0);
            DestroyWindow(sink);
            page.reset();
            std::fprintf(stderr, "bench_ui: quarantine fill round %d: %.3f s, raw %.3f s, answers %.3f s\n", round,
                         fill, plain, answer);
            if (round > 0) {
                fills.push_back(fill);
                raws.push_back(plain);
                answers.push_back(answer);
            }
        }
        DestroyWindow(host);
        double f = Median(fills), p = Median(raws), a = Median(answers);
        std::printf("12. quarantine fill of %d rows: tab %.3f s, raw SQLite in one read transaction %.3f s, ratio %.2f "
                    "(target <= 2: %s); the worker's answers about %d %s targets apart: %.3f s\n",
                    kRows, f, p, f / p, bench::Verdict(f / p <= 2), kFiles, signedCopies ? "signed" : "unsigned (no signing fixture)", a);
        std::fflush(stdout);
    }

    // 8a. The tab's part of such ticks: the events read and applied in one
    // read transaction, against the raw statements.
    {
        VostrelDatabase writer(nullptr);
        writer.OpenDatabase(path, 0);
        VostrelDatabase reader(nullptr);
        reader.OpenDatabase(path, 1);
        HWND host = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW, 0, 0, 1000, 600, nullptr, nullptr,
                                    GetModuleHandleW(nullptr), nullptr);
        QuietParent parent;
        std::vector<TargetFileQuestion> questions;
        QuarantineDlg::Services services;
        services.askTarget = [&](const TargetFileQuestion& question) { questions.push_back(question); };
        auto page = std::make_unique<QuarantineDlg>(&parent, std::move(services));
        page->Create(host);
        MoveWindow(page->Handle(), 0, 0, 980, 560, FALSE);
        page->Init(&settings, &reader, nullptr);
        int added = page->CountRows();
        std::vector<double> applies, raws;
        for (int round = 0; round <= kRounds; ++round) {
            const int first = QuarantineWithEvents(writer, files, 100000 + added, kTickEvents);
            added += kTickEvents;
            double plain = 0;
            if (round % 2) plain = RawTick(raw, first, kTickEvents);
            auto start = Clock::now();
            {
                VostrelDatabase::ReadTransaction reads(reader);
                ChangeEventResultTable events;
                reader.RequestChangeEvents(events, first);
                page->ApplyQuarantineEvents(events, static_cast<int>(events.GetRowCount()));
            }
            double apply = Seconds(Clock::now() - start);
            if (round % 2 == 0) plain = RawTick(raw, first, kTickEvents);
            if (page->CountRows() != added) std::fprintf(stderr, "bench_ui: quarantine apply row count\n");
            if (round > 0) {
                applies.push_back(apply);
                raws.push_back(plain);
            }
        }
        page.reset();
        DestroyWindow(host);
        double a = Median(applies), p = Median(raws);
        std::printf("13. the tab's part of a tick of %d quarantine events on %d+ rows (events read and applied): "
                    "%.1f ms, raw statements in one read transaction %.1f ms, ratio %.2f (target <= 2: %s)\n",
                    kTickEvents, kRows, 1000 * a, 1000 * p, a / p, bench::Verdict(a / p <= 2));
        std::fflush(stdout);
    }

    // 8b. Whole ticks of 100 quarantine events on the window (its status
    // bar's service queries too), painting apart.
    {
        VostrelDatabase writer(nullptr);
        writer.OpenDatabase(path, 0);
        const std::wstring mutexName = L"Local\\VostrelBenchQuarantine" + std::to_wstring(GetCurrentProcessId());
        HANDLE mutex = CreateMutexW(nullptr, FALSE, mutexName.c_str());
        RegisterMainWindowClass(GetModuleHandleW(nullptr));
        VostrelWindow::ScriptedTimerService timers;
        MainWindowOptions options = LocalWindowOptions(mutexName, folder);
        options.seams.timers = &timers;
        options.refreshBudgetMs = 0;
        auto window = std::make_unique<BenchWindow>(&settings, false, std::move(options));
        window->Create();
        MessagePump::RunUntil([&] { return window->GetState() == CVostrelUIDlg::State::Running; },
                              std::chrono::seconds(600));
        std::vector<double> ticks, raws;
        int added = window->GetQuarantinePage()->CountRows();
        for (int round = 0; round <= kRounds; ++round) {
            QuarantineWithEvents(writer, files, 200000 + added, kTickEvents);
            added += kTickEvents;
            const int first = window->GetLastChangeKey() + 1;
            double plain = 0;
            if (round % 2) plain = RawTick(raw, first, kTickEvents);
            auto start = Clock::now();
            window->TickNow();
            double tick = Seconds(Clock::now() - start);
            if (round % 2 == 0) plain = RawTick(raw, first, kTickEvents);
            if (window->GetQuarantinePage()->CountRows() != added)
                std::fprintf(stderr, "bench_ui: quarantine tick row count\n");
            UpdateWindow(window->Handle());
            SignatureWorker& worker = window->GetSignatureWorker();
            MessagePump::RunUntil([&] { return worker.QueuedCount() == 0; }, std::chrono::seconds(120));
            MessagePump::PumpPending();
            std::fprintf(stderr, "bench_ui: quarantine tick round %d: %.1f ms, raw %.1f ms\n", round, 1000 * tick,
                         1000 * plain);
            if (round > 0) {
                ticks.push_back(tick);
                raws.push_back(plain);
            }
        }
        window.reset();
        CloseHandle(mutex);
        double t = Median(ticks), p = Median(raws);
        std::printf("13. whole window tick of %d quarantine events on %d+ rows (status bar included): window "
                    "%.1f ms, raw statements in one read transaction %.1f ms, ratio %.2f\n",
                    kTickEvents, kRows, 1000 * t, 1000 * p, t / p);
        std::fflush(stdout);
    }
    sqlite3_close(raw);
    DeleteFileW(path.c_str());
    DeleteFileW((folder + L"\\VostrelUI.ini").c_str());
    for (const std::wstring& file : files) DeleteFileW(file.c_str());
}
