// Part 7 of bench_ui: the dashboard's alert poll against the same reads in
// one raw read transaction, side by side in one run.
//
//   7. a poll that brings 10, 100 or 1,000 new alerts to a list of 10,000,
//      against reading the same rows with a prepared statement in one read
//      transaction (target <= 2 at 100 and 1,000);
//   8. a poll that finds nothing new, against one raw empty request in a
//      read transaction (target <= 1.5).

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "BenchDashboard.h"
#include "BenchRounds.h"
#include "BenchSql.h"
#include "TRVUtilities/Text.h"
#include "VostrelUtil/VostrelAlert.h"
#include "dashboard/DashboardDlg.h"

using Clock = std::chrono::steady_clock;
using testsupport::Median;

namespace {

constexpr int kListAlerts = 10000;
constexpr int kRounds = 5;
constexpr int kEmptyPolls = 2000;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "bench_ui: %s failed\n", what);
    std::exit(1);
}

class StubParent final : public IVostrelParentDlg {
public:
    void SetCommandState(int, int) override {}
    void ShowAutorunToolbar(int) override {}
    HWND GetMainWindow() override { return nullptr; }
    int GetTessikProfile() override { return 2; }
    void CountEntries(int& total, int& q, int& s, int& u, int& su, int& m) override { total = q = s = u = su = m = 0; }
    void CheckForUpdates() override {}
    void ShowTessikMenu() override {}
    int IsLoggerServiceRunning() override { return 1; }
    int IsTessikServiceRunning() override { return 1; }
};

// A timer service that arms nothing: the bench calls the poll itself.
class NoTimers final : public VostrelWindow::ITimerService {
public:
    bool Set(HWND, UINT_PTR, UINT) override { return true; }
    bool Kill(HWND, UINT_PTR) override { return true; }
};

// Alerts of the kinds the protection service writes: evaluations,
// quarantines and profile changes. The new alerts of a measured poll are
// evaluations written with the caller's flag (type 6), which open no
// pop-up: the pop-up's window is measured on its own (part 7b).
void AddAlerts(VostrelDatabase& db, int count, int seed, int evaluationFlag = 0) {
    db.BeginTransaction();
    for (int i = 0; i < count; ++i) {
        const int n = seed + i;
        if (n % 10 == 9) {
            VostrelUtil::VostrelProfileChangeAlert alert;
            alert.SetOldProfileType(TESSIK_PROFILE_NORMAL);
            alert.SetNewProfileType(TESSIK_PROFILE_ELEVATED);
            alert.Save(&db);
        } else if (n % 4 == 3) {
            VostrelUtil::VostrelAutorunAlert alert;
            alert.SetQuarantineValues(n, 1, L"S-1-5-18", L"Entry " + std::to_wstring(n), 0);
            alert.Save(&db);
        } else {
            VostrelUtil::VostrelAutorunAlert alert;
            alert.SetEvalValues(n, 1 + n % 40, 5 + n % 6, L"", L"Entry " + std::to_wstring(n), evaluationFlag);
            alert.Save(&db);
        }
    }
    db.EndTransaction();
}

struct RawAlert {
    int key, type, i1, i2, i3;
    std::wstring time, s1, s2, s3;
};

// The plain side: one read transaction, one prepared statement.
size_t RawRead(sqlite3* db, int firstKey) {
    std::vector<RawAlert> rows;
    sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr);
    {
        bench::Statement read(db,
                              "SELECT KEY, ALERT_TYPE, ALERT_TIME, STR_VAL_1, STR_VAL_2, STR_VAL_3, INT_VAL_1, "
                              "INT_VAL_2, INT_VAL_3 FROM Alert WHERE KEY >= ? ORDER BY KEY");
        read.Each(firstKey, [&](sqlite3_stmt* s) {
            rows.push_back(RawAlert{sqlite3_column_int(s, 0), sqlite3_column_int(s, 1), sqlite3_column_int(s, 6),
                                    sqlite3_column_int(s, 7), sqlite3_column_int(s, 8), bench::Text(s, 2),
                                    bench::Text(s, 3), bench::Text(s, 4), bench::Text(s, 5)});
        });
    }
    sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr);
    return rows.size();
}

class WriterConnection : public VostrelDatabase {
public:
    static sqlite3* Of(VostrelDatabase& database) {
        auto handle = &WriterConnection::Handle;
        return (database.*handle)();
    }
};

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

void RunAlertPollBench(const std::wstring& folder) {
    const std::wstring path = folder + L"\\Alerts.data";
    DeleteFileW(path.c_str());
    VostrelDatabase writer(nullptr);
    if (!writer.OpenDatabase(path, 0)) Fail("creating the alert database");
    AddAlerts(writer, kListAlerts, 0);
    VostrelDatabase reader(nullptr);
    if (!reader.OpenDatabase(path, 1)) Fail("opening the alert database");
    sqlite3* raw = nullptr;
    if (sqlite3_open_v2(TRVUtilities::WideToUtf8(path).c_str(), &raw, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        Fail("opening the alert database raw");
    // The writer's own connection removes each round's new alerts (the
    // database class has no operation for it).
    sqlite3* rawWriter = WriterConnection::Of(writer);

    HWND host = CreateWindowExW(0, L"STATIC", L"bench", WS_OVERLAPPEDWINDOW, 0, 0, 900, 520, nullptr, nullptr,
                                GetModuleHandleW(nullptr), nullptr);
    StubParent parent;
    NoTimers timers;
    auto freshPage = [&] {
        DashboardOptions options;
        options.timers = &timers;
        options.externalAddress = [](std::wstring&) { return 0; };
        auto page = std::make_unique<DashboardDlg>(&parent, std::move(options));
        if (!page->Create(host)) Fail("creating the page");
        SetWindowPos(page->Handle(), nullptr, 0, 0, 880, 480, SWP_NOZORDER);
        page->StartAlertPolling(nullptr, &reader);
        page->RefreshAlerts();  // the list of 10,000
        return page;
    };

    for (int added : {10, 100, 1000}) {
        std::vector<double> polls, reads;
        for (int round = 0; round < kRounds; ++round) {
            auto page = freshPage();
            const int firstNew = page->LastAlertKey() + 1;
            AddAlerts(writer, added, kListAlerts + round * added, 1);
            auto timed = [](auto&& work) {
                const auto start = Clock::now();
                work();
                return Seconds(Clock::now() - start);
            };
            // Alternate which side goes first.
            if (round % 2) reads.push_back(timed([&] { RawRead(raw, firstNew); }));
            polls.push_back(timed([&] { page->RefreshAlerts(); }));
            if (!(round % 2)) reads.push_back(timed([&] { RawRead(raw, firstNew); }));
            if (page->AlertReport().RowCount() < kListAlerts) Fail("the poll");
            page.reset();
            char sql[96];
            std::snprintf(sql, sizeof(sql), "DELETE FROM Alert WHERE KEY >= %d", firstNew);
            if (sqlite3_exec(rawWriter, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail("removing the new alerts");
        }
        const double poll = Median(polls), read = Median(reads);
        std::printf("7. alert poll of %d new alerts on a list of %d: page %.2f ms, raw read transaction %.2f ms, "
                    "ratio %.2f (target <= 2 at 100 and 1000%s)\n",
                    added, kListAlerts, 1000 * poll, 1000 * read, poll / read,
                    added >= 100 ? (poll / read <= 2 ? ": met" : ": MISSED") : "");
    }

    {
        // One new detection: the poll opens the notification pop-up.
        std::vector<double> polls;
        for (int round = 0; round < kRounds; ++round) {
            auto page = freshPage();
            const int firstNew = page->LastAlertKey() + 1;
            AddAlerts(writer, 1, 0);
            const auto start = Clock::now();
            page->RefreshAlerts();
            polls.push_back(Seconds(Clock::now() - start));
            if (page->OpenPopups().size() != 1) Fail("the pop-up");
            page.reset();
            char sql[96];
            std::snprintf(sql, sizeof(sql), "DELETE FROM Alert WHERE KEY >= %d", firstNew);
            if (sqlite3_exec(rawWriter, sql, nullptr, nullptr, nullptr) != SQLITE_OK) Fail("removing the new alerts");
        }
        std::printf("7b. alert poll of one new detection on a list of %d, opening the pop-up: %.2f ms\n",
                    kListAlerts, 1000 * Median(polls));
    }

    {
        auto page = freshPage();
        const int next = page->LastAlertKey() + 1;
        std::vector<double> polls, reads;
        for (int round = 0; round < kRounds; ++round) {
            auto start = Clock::now();
            for (int i = 0; i < kEmptyPolls; ++i) page->RefreshAlerts();
            polls.push_back(Seconds(Clock::now() - start) / kEmptyPolls);
            start = Clock::now();
            for (int i = 0; i < kEmptyPolls; ++i) RawRead(raw, next);
            reads.push_back(Seconds(Clock::now() - start) / kEmptyPolls);
        }
        const double poll = Median(polls), read = Median(reads);
        std::printf("8. empty alert poll: page %.1f us, raw empty request in a read transaction %.1f us, "
                    "ratio %.2f (target <= 1.5: %s)\n",
                    1e6 * poll, 1e6 * read, poll / read, bench::Verdict(poll / read <= 1.5));
    }
    DestroyWindow(host);
    sqlite3_close(raw);
    DeleteFileW(path.c_str());
}
