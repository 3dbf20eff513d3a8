// The events tab measured side by side with the plainest way of doing the
// same reads:
//
//   7. fill: Init of the tab over 100,000 described change events (each with
//      its extended row), drawn, against the same statements in one raw read
//      transaction (every change event, then the extended row of each);
//   8. append: 100 and 1,000 new change events appended to that list of
//      100,000 rows, drawn, against their extended rows read raw in one read
//      transaction; and what a bare owner-data list view alone pays for
//      growing by as many rows and keeping the rows in view.
//
// Rounds alternate which side goes first and the median counts.

#include "BenchEvents.h"
#include "BenchRounds.h"
#include "BenchSql.h"

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "TRVUtilities/Text.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelWindow/MessagePump.h"
#include "events/EventDlg.h"

using Clock = std::chrono::steady_clock;

namespace {

using bench::AlternatingMedians;
using bench::Fail;
using bench::Median;
using bench::Seconds;
using bench::Statement;
using bench::Text;

constexpr int kHistory = 100000;
constexpr int kAppends[] = {100, 1000};
constexpr int kRounds = 5;
// Types of the history's rows, all shown by the tab.
constexpr int kTypes[] = {13, 1, 2, 3, 10, 11, 12};

void Pump() {
    VostrelWindow::MessagePump::RunUntil([] { return false; }, std::chrono::milliseconds(0));
}

void AddEvents(VostrelDatabase& db, int first, int count) {
    db.BeginTransaction();
    for (int i = first; i < first + count; ++i) {
        const int key = db.AddChangeEventEntry(L"2026-12-14 10:11:12", 1 + i % 5000, 1 + i % 40,
                                               kTypes[i % std::size(kTypes)]);
        LoadPointExtEventData record;
        record.SetChangeEventKey(key);
        // The logging service's qualifiers: all users, the system account and the default user.
        static const wchar_t* const kScopes[] = {L"", L"S-1-5-18", L".DEFAULT"};
        record.SetLoadPointValues(1 + i % 3, L"Entry " + std::to_wstring(i), kScopes[i % 3]);
        if (i % 2)
            record.SetChangedValues(L"\"C:\\Program Files\\Tool\\tool.exe\" /run", L"C:\\old.exe", L"");
        else
            record.SetCreatedValues(L"\"C:\\Program Files\\Tool\\tool.exe\" /run", L"");
        record.SetParam3(1 + i % 40);
        if (key < 1 || !db.AddExtendedEventEntry(record)) Fail("writing the history");
    }
    db.EndTransaction();
}

// A visible top-level window of the main window's default size, whose
// procedure is `procedure`.
HWND MakeHost(const wchar_t* className, WNDPROC procedure) {
    WNDCLASSW c{};
    if (!GetClassInfoW(GetModuleHandleW(nullptr), className, &c)) {
        c.lpfnWndProc = procedure;
        c.hInstance = GetModuleHandleW(nullptr);
        c.lpszClassName = className;
        RegisterClassW(&c);
    }
    HWND host = CreateWindowExW(0, className, L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN | WS_VISIBLE, 0, 0, 900,
                                600, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    if (!host) Fail("creating the host window");
    return host;
}

struct Page {
    HWND host = MakeHost(L"BenchEventsHost", DefWindowProcW);
    std::unique_ptr<EventDlg> dialog = std::make_unique<EventDlg>(nullptr);
    Page() {
        if (!dialog->Create(host)) Fail("creating the events tab");
        RECT client{};
        GetClientRect(host, &client);
        SetWindowPos(dialog->Handle(), nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER | SWP_SHOWWINDOW);
        Pump();
    }
    ~Page() {
        dialog.reset();
        DestroyWindow(host);
        Pump();
    }
    void Draw() { UpdateWindow(dialog->Handle()); }
};

// The tab's Init, drawn.
double TabFill(const std::wstring& path, int expected) {
    VostrelDatabase db(nullptr);
    if (!db.OpenDatabase(path, 1)) Fail("opening the history");
    Page page;
    auto start = Clock::now();
    page.dialog->Init(nullptr, &db);
    page.Draw();
    double seconds = Seconds(Clock::now() - start);
    if (page.dialog->List().RowCount() != expected) Fail("the fill's row count");
    return seconds;
}

// The tab's reads alone, through the database layer: where the fill's time
// goes besides building the rows.
double LayerReads(const std::wstring& path, int expected) {
    VostrelDatabase db(nullptr);
    if (!db.OpenDatabase(path, 1)) Fail("opening the history");
    auto start = Clock::now();
    int rows = 0;
    {
        VostrelDatabase::ReadTransaction reads(db);
        ChangeEventResultTable events;
        db.RequestChangeEvents(events, 0);
        for (int n = 0; n < static_cast<int>(events.GetRowCount()); ++n) {
            if (!IsHistoryEventType(events.GetEventType(n))) continue;
            ExtendedEventResultTable details;
            if (db.FindExtendedEventEntryWithChangeKey(events.GetKey(n), details) && details.GetRowCount() > 0)
                ++rows;
        }
    }
    double seconds = Seconds(Clock::now() - start);
    if (rows != expected) Fail("the layer's row count");
    return seconds;
}

// What any list pays under Wine for an append to 100,000 rows: a bare
// owner-data list view grown by `count` rows, scrolled by as many to keep the
// rows in view, and drawn.
LRESULT CALLBACK BareParent(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->code == LVN_GETDISPINFOW) {
        LVITEMW& item = reinterpret_cast<NMLVDISPINFOW*>(lParam)->item;
        if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0)
            lstrcpynW(item.pszText, L"2026-12-14 10:11:12", item.cchTextMax);
        return 0;
    }
    return DefWindowProcW(window, message, wParam, lParam);
}

double BareGrow(int count) {
    HWND host = MakeHost(L"BenchEventsBare", BareParent);
    HWND list = CreateWindowExW(0, WC_LISTVIEWW, L"", WS_CHILD | WS_VISIBLE | LVS_REPORT | LVS_OWNERDATA | LVS_SINGLESEL,
                                0, 0, 430, 540, host, nullptr, GetModuleHandleW(nullptr), nullptr);
    for (int c = 0; c < 3; ++c) {
        LVCOLUMNW column{};
        column.mask = LVCF_WIDTH;
        column.cx = c == 1 ? 200 : 100;
        ListView_InsertColumn(list, c, &column);
    }
    ListView_SetItemCountEx(list, kHistory, LVSICF_NOSCROLL);
    ListView_Scroll(list, 0, 40 * 16);
    UpdateWindow(list);
    Pump();
    RECT row{};
    ListView_GetItemRect(list, 0, &row, LVIR_BOUNDS);
    auto start = Clock::now();
    ListView_SetItemCountEx(list, kHistory + count, LVSICF_NOSCROLL);
    ListView_Scroll(list, 0, count * (row.bottom - row.top));
    UpdateWindow(list);
    double seconds = Seconds(Clock::now() - start);
    DestroyWindow(host);
    Pump();
    return seconds;
}

// The extended rows of the change events from `firstKey` on, raw.
int RawReads(sqlite3* raw, int firstKey) {
    int rows = 0;
    sqlite3_exec(raw, "BEGIN DEFERRED TRANSACTION", nullptr, nullptr, nullptr);
    {
        Statement events(raw, "SELECT * FROM ChangeEvents WHERE KEY >= ? ORDER BY KEY");
        Statement details(raw, "SELECT * FROM ExtendedEvent WHERE CHANGE_EVENT_KEY = ?");
        struct Change {
            int key;
            int type;
            std::wstring time;
        };
        std::vector<Change> changes;
        events.Each(firstKey, [&](sqlite3_stmt* s) {
            changes.push_back(Change{sqlite3_column_int(s, 0), sqlite3_column_int(s, 4), Text(s, 1)});
        });
        for (const Change& change : changes) {
            if (!IsHistoryEventType(change.type)) continue;
            details.Each(change.key, [&](sqlite3_stmt* s) {
                std::wstring params[6];
                for (int p = 0; p < 6; ++p) params[p] = Text(s, 3 + p);
                if (!params[0].empty() || !change.time.empty()) ++rows;
            });
        }
    }
    sqlite3_exec(raw, "COMMIT TRANSACTION", nullptr, nullptr, nullptr);
    return rows;
}

double RawFill(const std::wstring& path, int expected) {
    sqlite3* raw = nullptr;
    if (sqlite3_open16(path.c_str(), &raw) != SQLITE_OK) Fail("opening the history raw");
    auto start = Clock::now();
    int rows = RawReads(raw, 1);
    double seconds = Seconds(Clock::now() - start);
    sqlite3_close(raw);
    if (rows != expected) Fail("the raw fill's row count");
    return seconds;
}


}  // namespace

void RunEventsBench(const std::wstring& folder) {
    const std::wstring path = folder + L"\\Events.data";
    DeleteFileW(path.c_str());
    std::printf("bench_ui: building a history of %d change events...\n", kHistory);
    {
        VostrelDatabase db(nullptr);
        if (!db.OpenDatabase(path, 0)) Fail("creating the history");
        AddEvents(db, 0, kHistory);
    }

    auto [tab, raw] =
        AlternatingMedians([&] { return TabFill(path, kHistory); }, [&] { return RawFill(path, kHistory); });
    std::printf("10. events tab fill of %d change events (Init, drawn): tab %.3f s, raw SQLite in one read "
                "transaction %.3f s, ratio %.2f (target <= 2: %s)\n",
                kHistory, tab, raw, tab / raw, bench::Verdict(tab / raw <= 2));
    std::vector<double> layer;
    for (int round = 0; round < kRounds; ++round) layer.push_back(LayerReads(path, kHistory));
    std::printf("   the same reads through the database layer alone: %.3f s\n", Median(layer));

    // Each round appends to a tab holding the whole history; the appended
    // events are written after it and taken away again (the file is
    // copied back) so that every round starts alike.
    const std::wstring pristine = folder + L"\\Events-pristine.data";
    CopyFileW(path.c_str(), pristine.c_str(), FALSE);
    for (int count : kAppends) {
        std::vector<double> tabTimes, rawTimes;
        for (int round = 0; round <= kRounds; ++round) {
            CopyFileW(pristine.c_str(), path.c_str(), FALSE);
            VostrelDatabase db(nullptr);
            if (!db.OpenDatabase(path, 1)) Fail("opening the history");
            Page page;
            page.dialog->Init(nullptr, &db);
            page.Draw();
            {
                VostrelDatabase writer(nullptr);
                if (!writer.OpenDatabase(path, 0)) Fail("reopening the history");
                AddEvents(writer, kHistory, count);
            }
            // Scrolled down a little, as a user reading the list would be.
            page.dialog->List().ScrollToTop(40);
            page.Draw();
            ChangeEventResultTable events;
            if (!db.RequestChangeEvents(events, kHistory + 1) || static_cast<int>(events.GetRowCount()) != count)
                Fail("reading the new change events");

            sqlite3* raw = nullptr;
            if (sqlite3_open16(path.c_str(), &raw) != SQLITE_OK) Fail("opening the history raw");
            auto tabSide = [&] {
                auto start = Clock::now();
                page.dialog->AppendChangeEvents(events, count);
                page.Draw();
                return Seconds(Clock::now() - start);
            };
            auto rawSide = [&] {
                auto start = Clock::now();
                int rows = RawReads(raw, kHistory + 1);
                double seconds = Seconds(Clock::now() - start);
                if (rows != count) Fail("the raw append's row count");
                return seconds;
            };
            double ta = 0, tr = 0;
            if (round % 2) {
                ta = tabSide();
                tr = rawSide();
            } else {
                tr = rawSide();
                ta = tabSide();
            }
            sqlite3_close(raw);
            if (page.dialog->List().RowCount() != kHistory + count) Fail("the append's row count");
            if (round > 0) {
                tabTimes.push_back(ta);
                rawTimes.push_back(tr);
            }
        }
        double t = Median(tabTimes), r = Median(rawTimes);
        std::printf("11. events tab append of %d change events to %d rows (drawn): tab %.1f ms, raw SQLite in one "
                    "read transaction %.1f ms, ratio %.2f (target <= 2: %s)\n",
                    count, kHistory, 1000 * t, 1000 * r, t / r, bench::Verdict(t / r <= 2));
        std::vector<double> bare;
        for (int round = 0; round < kRounds; ++round) bare.push_back(BareGrow(count));
        std::printf("   a bare owner-data list of %d rows grown by %d, kept in view and drawn: %.1f ms\n", kHistory,
                    count, 1000 * Median(bare));
    }
    DeleteFileW(pristine.c_str());
    DeleteFileW(path.c_str());
}
