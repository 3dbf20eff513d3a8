// Measures the autorun list against the plainest way of doing the same work,
// side by side in one run, and prints the two ratios:
//
//   1. fill: every load point of a database of 20,000 (each with its last
//      change event, the changing process and its signer, and a rating)
//      read into the list's rows, against reading the same rows and their
//      details with raw prepared SQLite in one transaction;
//   2. view: populating, grouping and sorting 20,000 records in the report
//      view and drawing them, then re-filtering (every other row hidden)
//      and drawing again, against a bare owner-data list view given the
//      same records already sorted;
//   3. filter: on the autorun list of 20,000 rows, releasing a display
//      switch (the safe rows go) and choosing another category tab, each
//      with its drawing, against the bare owner-data list view given the
//      same visible rows;
//   4.-6. the main window's refresh tick and signature worker (BenchRefresh.cpp);
//   7.-8. the dashboard's alert poll (BenchDashboard.cpp);
//   9. the road from reg.exe to the notification pop-up on the running
//      system (BenchRoad.cpp; make run leaves it running);
//   10.-11. the events tab's fill and appends (BenchEvents.cpp);
//   12.-13. the quarantine tab's fill and tick (BenchQuarantine.cpp);
//   14.-16. the main window's longest answer time during its start-up fill
//      of 20,000 load points and 100,000 change events, under 100 new change
//      events a second and during a lock of the database (BenchAnswer.cpp).
//
// Rounds alternate which side goes first and the median round counts, so a
// burst of load on the machine touches both alike. The view part needs a
// display (make bench runs under its own Xvfb).

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <sqlite3.h>

#include "BenchAnswer.h"
#include "BenchDashboard.h"
#include "BenchEvents.h"
#include "BenchQuarantine.h"
#include "BenchRefresh.h"
#include "BenchRoad.h"
#include "BenchRounds.h"
#include "BenchShared.h"
#include "BenchSql.h"
#include "autorun/AutorunList.h"
#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/Arguments.h"

using bench::Clock;
using bench::Median;
using bench::Seconds;

namespace {

using bench::AlternatingMedians;
using bench::Fail;
using bench::Median;
using bench::Seconds;
using bench::Statement;
using bench::Text;

constexpr int kLoadPoints = 20000;
constexpr int kProcesses = 50;
// Types the fixture spreads its load points over (with users where the type has one).
constexpr int kTypes[] = {1, 3, 12, 15, 27, 29, 42, 64, 16, 51};

std::wstring TempFolder() {
    wchar_t base[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, base);
    std::wstring folder = std::wstring(base) + L"vostrel-bench-ui-" + std::to_wstring(GetCurrentProcessId());
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

std::wstring UserOf(int type, int i) {
    switch (type) {
    case 3:
        return i % 2 ? L".DEFAULT" : L"S-1-5-18";
    case 12:
    case 29:
        return L"ControlSet001";
    default:
        return L"";
    }
}

void BuildDatabase(const std::wstring& path) {
    VostrelDatabase db(nullptr);
    if (!db.OpenDatabase(path, 0)) Fail("creating the database");
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    TRVUtilities::TRVFileInfo file(self);
    db.BeginTransaction();
    std::vector<int> processes;
    for (int p = 0; p < kProcesses; ++p) {
        int signer = p % 2 ? db.AddDigitalSignatureEntry(L"Signer " + std::to_wstring(p), L"", L"2026-01-01 00:00:00", p % 4 == 1)
                           : 0;
        processes.push_back(db.AddProcessEntry(file, signer, 0));
    }
    for (int i = 0; i < kLoadPoints; ++i) {
        int type = kTypes[i % std::size(kTypes)];
        std::wstring name = L"Entry " + std::to_wstring(i * 7919 % kLoadPoints);
        int key = db.AddLoadPointEntry(type, UserOf(type, i), name,
                                       L"C:\\Program Files\\Vendor " + std::to_wstring(i % 300) + L"\\tool.exe /run",
                                       L"");
        int event = db.AddChangeEventEntry(L"2026-12-01 10:00:00", key, processes[i % kProcesses], 1);
        db.UpdateLoadPointEntry(key, event);
        if (i % 3) db.AddEvalReportEntry(key, event, 1 + i % 10, 0, L"");
    }
    db.EndTransaction();
}

// ---- 1. Fill --------------------------------------------------------------------

struct RawRow {
    int key, type, changeKey, processKey, icon;
    std::wstring user, entry, command, time, processPath, signer;
};

// The same reads as the list's fill, in one transaction, into plain rows.
double RawFill(const std::wstring& path) {
    auto start = Clock::now();
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(TRVUtilities::WideToUtf8(path).c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
        Fail("opening the database raw");
    {
        sqlite3_exec(db, "BEGIN DEFERRED TRANSACTION", nullptr, nullptr, nullptr);
        Statement loadPoints(db, "SELECT * FROM LoadPoints");
        Statement indirection(db, "SELECT * FROM Indirection WHERE KEY = ?");
        Statement events(db, "SELECT * FROM ChangeEvents WHERE KEY = ?");
        Statement process(db, "SELECT * FROM Processes WHERE KEY = ?");
        Statement signature(db, "SELECT * FROM DigitalSignatures WHERE KEY = ?");
        Statement rating(db, "SELECT * FROM EvalReport WHERE LP_KEY = ? ORDER BY KEY DESC LIMIT 1");
        std::vector<RawRow> rows;
        while (sqlite3_step(loadPoints.get()) == SQLITE_ROW) {
            sqlite3_stmt* s = loadPoints.get();
            RawRow row{sqlite3_column_int(s, 0), sqlite3_column_int(s, 1), sqlite3_column_int(s, 5), 0, -1,
                       Text(s, 2), Text(s, 3), Text(s, 4), {}, {}, {}};
            if (int indirectionKey = sqlite3_column_int(s, 7); indirectionKey > 0)
                indirection.Each(indirectionKey, [&](sqlite3_stmt* i) { row.command = Text(i, 2); });
            events.Each(row.changeKey, [&](sqlite3_stmt* e) {
                row.time = Text(e, 1);
                row.processKey = sqlite3_column_int(e, 2);
            });
            process.Each(row.processKey, [&](sqlite3_stmt* p) {
                row.processPath = Text(p, 1);
                signature.Each(sqlite3_column_int(p, 18), [&](sqlite3_stmt* g) { row.signer = Text(g, 1); });
            });
            rating.Each(row.key, [&](sqlite3_stmt* r) { row.icon = sqlite3_column_int(r, 3); });
            rows.push_back(std::move(row));
        }
        sqlite3_reset(loadPoints.get());
        sqlite3_exec(db, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
        if (static_cast<int>(rows.size()) != kLoadPoints) Fail("raw fill row count");
    }
    sqlite3_close(db);
    return Seconds(Clock::now() - start);
}

double ListFill(const std::wstring& path) {
    auto start = Clock::now();
    VostrelDatabase db(nullptr);
    if (!db.OpenDatabase(path, 1)) Fail("opening the database read-only");
    AutorunList list(&db, L"ControlSet001");
    list.SetUpColumns();
    list.LoadAllLoadPoints();
    if (static_cast<int>(list.View().Model().RecordCount()) != kLoadPoints) Fail("list fill row count");
    return Seconds(Clock::now() - start);
}

// ---- 2. View --------------------------------------------------------------------

struct Source {
    int type;
    std::wstring user;
    std::wstring cells[kAutorunColumnCount];
    int icon;
};

std::vector<Source> MakeSources() {
    std::vector<Source> sources;
    for (int i = 0; i < kLoadPoints; ++i) {
        int type = kTypes[i % std::size(kTypes)];
        Source s{type, UserOf(type, i), {}, 7 + i % 4};
        s.cells[kColumnType] = L"[全ユーザー] タイプ " + std::to_wstring(type);
        s.cells[kColumnEntryName] = L"Entry " + std::to_wstring(i * 7919 % kLoadPoints);
        s.cells[kColumnCommandLine] = L"C:\\Program Files\\Vendor " + std::to_wstring(i % 300) + L"\\tool.exe";
        s.cells[kColumnCompany] = L"Vendor " + std::to_wstring(i % 300);
        s.cells[kColumnLastChange] = L"2026-12-01 10:00:00";
        s.cells[kColumnChangedBy] = L"C:\\Windows\\explorer.exe";
        sources.push_back(std::move(s));
    }
    return sources;
}

HWND MakeHost() {
    HWND host = CreateWindowExW(0, L"STATIC", L"bench", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 1000, 700,
                                nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!host) Fail("creating a window (no display?)");
    return host;
}

void Pump() {
    MSG msg;
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&msg);
}

// Where a round's time goes: the time of each step, by round, so that the
// median of each step can be shown beside the totals.
struct Steps {
    std::vector<const char*> names;
    std::vector<std::vector<double>> rounds;

    // Starts a round's timing at `start`; Mark ends a step there and starts the next.
    void Begin(Clock::time_point start) {
        last_ = start;
        rounds.emplace_back();
    }
    void Mark(const char* name) {
        auto now = Clock::now();
        if (rounds.size() == 1) names.push_back(name);
        rounds.back().push_back(Seconds(now - last_));
        last_ = now;
    }
    // Each step's median over the rounds, the first round left out.
    void Print(const char* what) const {
        std::printf("   %s:", what);
        for (size_t i = 0; i < names.size(); ++i) {
            std::vector<double> values;
            for (size_t r = 1; r < rounds.size(); ++r) values.push_back(rounds[r][i]);
            std::printf(" %s %.1f ms%s", names[i], values.empty() ? 0 : 1000 * Median(values),
                        i + 1 < names.size() ? "," : "\n");
        }
    }

private:
    Clock::time_point last_;
};

Steps viewSteps;
Steps bareSteps;

// The sources as the list's records, in one batch of the view.
void AddRecords(ReportView& view, const std::vector<Source>& sources) {
    for (const Source& s : sources) {
        ReportRecord* record = view.Model().AddRecord();
        auto data = std::make_unique<LoadPointRowData>();
        data->type = s.type;
        data->userId = s.user;
        record->Cell(kColumnType)->itemData = std::move(data);
        record->Cell(kColumnRating)->icon = s.icon;
        for (int c = kColumnType; c < kAutorunColumnCount; ++c) record->Cell(c)->value = s.cells[c];
        record->Cell(kColumnCommandLine)->SetCaption(L"[参照] " + s.cells[kColumnCommandLine]);
        record->Cell(kColumnCommandLine)->AddLink(ReportLink{1, 2});
    }
}

HWND MakeStrip(HWND host) {
    return CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 980, 660, host,
                           nullptr, GetModuleHandleW(nullptr), nullptr);
}

// The report view: records in, grouped and sorted, drawn; then filtered and drawn.
double ReportViewRound(const std::vector<Source>& sources) {
    HWND host = MakeHost();
    HWND strip = MakeStrip(host);
    double seconds = 0;
    {
        AutorunList list(nullptr, L"ControlSet001");
        list.CreateAutorunList(strip, GetModuleHandleW(nullptr));
        ReportView& view = list.View();
        Pump();
        auto start = Clock::now();
        viewSteps.Begin(start);
        view.BeginUpdate();
        AddRecords(view, sources);
        viewSteps.Mark("records");
        view.EndUpdate();
        viewSteps.Mark("group+sort");
        UpdateWindow(view.Handle());
        viewSteps.Mark("draw");
        view.BeginUpdate();
        size_t i = 0;
        for (size_t r = 0; r < view.Model().RecordCount(); ++r) view.Model().Record(r)->SetVisible(i++ % 2 == 0);
        view.EndUpdate();
        viewSteps.Mark("filter");
        UpdateWindow(view.Handle());
        viewSteps.Mark("draw");
        seconds = Seconds(Clock::now() - start);
        if (view.RowCount() < kLoadPoints / 2) Fail("report view row count");
    }
    DestroyWindow(host);
    Pump();
    return seconds;
}

// The bare list: the records already sorted, shown through LVN_GETDISPINFO.
struct Bare {
    std::vector<const Source*> shown;
};

LRESULT CALLBACK BareParent(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR, DWORD_PTR data) {
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == LVN_GETDISPINFOW) {
        auto* bare = reinterpret_cast<Bare*>(data);
        LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(lParam)->item;
        if (item.iItem >= 0 && item.iItem < static_cast<int>(bare->shown.size())) {
            const Source& s = *bare->shown[item.iItem];
            if ((item.mask & LVIF_TEXT) && item.pszText)
                lstrcpynW(item.pszText, s.cells[item.iSubItem + 1 < kAutorunColumnCount ? item.iSubItem + 1 : 0].c_str(),
                          item.cchTextMax);
            if (item.mask & LVIF_IMAGE) item.iImage = s.icon;
        }
        return 0;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

// The bare list in the host, its rows given by `bare`, with six plain columns.
HWND MakeBareList(HWND host, Bare& bare) {
    SetWindowSubclass(host, BareParent, 1, reinterpret_cast<DWORD_PTR>(&bare));
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA, 0, 0,
                                980, 660, host, nullptr, GetModuleHandleW(nullptr), nullptr);
    for (int c = 0; c < kAutorunColumnCount - 1; ++c) {
        LVCOLUMNW column{};
        column.mask = LVCF_WIDTH | LVCF_TEXT;
        column.cx = 150;
        column.pszText = const_cast<wchar_t*>(L"column");
        ListView_InsertColumn(list, c, &column);
    }
    return list;
}

double BareRound(const std::vector<Source>& sorted) {
    HWND host = MakeHost();
    Bare bare;
    HWND list = MakeBareList(host, bare);
    Pump();
    auto start = Clock::now();
    bareSteps.Begin(start);
    bare.shown.reserve(sorted.size());
    for (const Source& s : sorted) bare.shown.push_back(&s);
    ListView_SetItemCountEx(list, static_cast<int>(bare.shown.size()), 0);
    bareSteps.Mark("records");
    UpdateWindow(list);
    bareSteps.Mark("draw");
    std::vector<const Source*> filtered;
    for (size_t i = 0; i < sorted.size(); i += 2) filtered.push_back(&sorted[i]);
    bare.shown.swap(filtered);
    ListView_SetItemCountEx(list, static_cast<int>(bare.shown.size()), 0);
    InvalidateRect(list, nullptr, TRUE);
    bareSteps.Mark("filter");
    UpdateWindow(list);
    bareSteps.Mark("draw");
    double seconds = Seconds(Clock::now() - start);
    RemoveWindowSubclass(host, BareParent, 1);
    DestroyWindow(host);
    Pump();
    return seconds;
}

// ---- 3. Filter ------------------------------------------------------------------

// What one filter round changes: the safe display switch released, or the
// category tab of shell execute hooks and active setup chosen.
enum class FilterChange { Switch, Category };
constexpr int kFilterCategory = 3;

bool BareShows(const Source& s, FilterChange change) {
    if (change == FilterChange::Switch) return s.icon != kImageSafe;
    return GetTypeCategory(s.type) == kFilterCategory;
}

// The autorun list of every source, shown and drawn on the "全て" tab; then
// the change, timed with its drawing.
double ListFilterRound(const std::vector<Source>& sources, FilterChange change) {
    HWND host = MakeHost();
    HWND strip = MakeStrip(host);
    double seconds = 0;
    {
        AutorunList list(nullptr, L"ControlSet001");
        list.CreateAutorunList(strip, GetModuleHandleW(nullptr));
        ReportView& view = list.View();
        view.BeginUpdate();
        AddRecords(view, sources);
        view.EndUpdate();
        list.OnCategoryTabChanged(kCategoryAll);
        UpdateWindow(view.Handle());
        Pump();
        size_t before = view.Model().Rows().size();
        auto start = Clock::now();
        if (change == FilterChange::Switch)
            list.ToggleDisplaySwitch(ID_DISPLAY_SAFE);
        else
            list.OnCategoryTabChanged(kFilterCategory);
        UpdateWindow(view.Handle());
        seconds = Seconds(Clock::now() - start);
        if (view.Model().Rows().size() >= before) Fail("the filter hid nothing");
    }
    DestroyWindow(host);
    Pump();
    return seconds;
}

// The bare list showing every source, drawn; then given the rows the change
// leaves, timed with its drawing.
double BareFilterRound(const std::vector<Source>& sorted, FilterChange change) {
    HWND host = MakeHost();
    Bare bare;
    HWND list = MakeBareList(host, bare);
    for (const Source& s : sorted) bare.shown.push_back(&s);
    ListView_SetItemCountEx(list, static_cast<int>(bare.shown.size()), 0);
    UpdateWindow(list);
    Pump();
    auto start = Clock::now();
    std::vector<const Source*> filtered;
    for (const Source& s : sorted)
        if (BareShows(s, change)) filtered.push_back(&s);
    bare.shown.swap(filtered);
    ListView_SetItemCountEx(list, static_cast<int>(bare.shown.size()), 0);
    InvalidateRect(list, nullptr, TRUE);
    UpdateWindow(list);
    double seconds = Seconds(Clock::now() - start);
    RemoveWindowSubclass(host, BareParent, 1);
    DestroyWindow(host);
    Pump();
    return seconds;
}


}  // namespace

// BenchFrame.cpp: the idle window and the progress poll.
void RunFrameBench(const std::wstring& databasePath, int idleSeconds);

int wmain(int argc, wchar_t** argv) {
    // Unbuffered: a part that is slow or ends the run shows how far it came.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    int idleSeconds = 60;
    int answerSeconds = 60;
    int lockSeconds = 30;
    // A part's name, when one comes first, runs that part alone.
    const std::wstring part = argc > 1 ? argv[1] : L"";
    const bool onePart = part == L"refresh" || part == L"road" || part == L"alerts" ||
                         part == L"events" || part == L"answer" || part == L"quarantine";
    if (!testsupport::ReadProgramOptions("bench_ui", argc, argv, onePart ? 2 : 1,
                                         {{L"--idle-seconds", 1, 86400, &idleSeconds},
                                          {L"--events-seconds", 1, 86400, &answerSeconds},
                                          {L"--lock-seconds", 1, 86400, &lockSeconds}}))
        return 2;
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);
    std::wstring folder = TempFolder();
    // "refresh": parts 4 to 6 alone.
    if (part == L"refresh") {
        RunRefreshBench(folder);
        RemoveDirectoryW(folder.c_str());
        return 0;
    }
    // "road": part 9 alone.
    if (part == L"road") {
        RunRoadBench();
        RemoveDirectoryW(folder.c_str());
        return 0;
    }
    // "alerts": parts 7 and 8 alone.
    if (part == L"alerts") {
        RunAlertPollBench(folder);
        RemoveDirectoryW(folder.c_str());
        return 0;
    }
    // "events": parts 10 and 11 alone.
    if (part == L"events") {
        RunEventsBench(folder);
        RemoveDirectoryW(folder.c_str());
        return 0;
    }
    // "answer": parts 14 to 16 alone.
    if (part == L"answer") {
        RunAnswerBench(folder, answerSeconds, lockSeconds);
        RemoveDirectoryW(folder.c_str());
        return 0;
    }
    // "quarantine": parts 12 and 13 alone.
    if (part == L"quarantine") {
        RunQuarantineBench(folder);
        RemoveDirectoryW(folder.c_str());
        return 0;
    }
    std::wstring path = folder + L"\\Vostrel.data";
    DeleteFileW(path.c_str());
    std::printf("bench_ui: building a database of %d load points...\n", kLoadPoints);
    BuildDatabase(path);

    auto [list, raw] = AlternatingMedians([&] { return ListFill(path); }, [&] { return RawFill(path); });
    double fillRatio = list / raw;
    std::printf("1. fill of %d rows: autorun list %.3f s, raw SQLite in one transaction %.3f s, ratio %.2f (target <= 2: %s)\n",
                kLoadPoints, list, raw, fillRatio, bench::Verdict(fillRatio <= 2));

    std::vector<Source> sources = MakeSources();
    std::vector<Source> sorted = sources;
    std::stable_sort(sorted.begin(), sorted.end(), [](const Source& a, const Source& b) {
        if (a.type != b.type) return TypeSortOrder(a.type) < TypeSortOrder(b.type);
        return TRVUtilities::IsEqualNoCase(a.cells[kColumnEntryName], b.cells[kColumnEntryName]) < 0;
    });
    auto [view, bare] =
        AlternatingMedians([&] { return ReportViewRound(sources); }, [&] { return BareRound(sorted); });
    double viewRatio = view / bare;
    std::printf("2. view of %d records (populate, group, sort, draw; re-filter, draw): report view %.3f s, "
                "bare owner-data list %.3f s, ratio %.2f (target <= 2: %s)\n",
                kLoadPoints, view, bare, viewRatio, bench::Verdict(viewRatio <= 2));
    viewSteps.Print("report view");
    bareSteps.Print("bare list  ");

    const struct {
        FilterChange change;
        const char* what;
    } filters[] = {{FilterChange::Switch, "display switch released (safe rows hidden)"},
                   {FilterChange::Category, "category tab chosen (2 of the 10 types shown)"}};
    for (const auto& f : filters) {
        auto [listTime, bareTime] = AlternatingMedians([&] { return ListFilterRound(sources, f.change); },
                                                       [&] { return BareFilterRound(sorted, f.change); });
        std::printf("3. %s on %d rows, with drawing: autorun list %.1f ms, bare owner-data list %.1f ms, "
                    "ratio %.2f (target <= 2: %s)\n",
                    f.what, kLoadPoints, 1000 * listTime, 1000 * bareTime, listTime / bareTime,
                    bench::Verdict(listTime / bareTime <= 2));
    }

    RunFrameBench(path, idleSeconds);

    DeleteFileW(path.c_str());
    RunRefreshBench(folder);
    RunAlertPollBench(folder);
    RunEventsBench(folder);
    RunQuarantineBench(folder);
    RunAnswerBench(folder, answerSeconds, lockSeconds);
    RunRoadBench();
    RemoveDirectoryW(folder.c_str());
    return 0;
}
