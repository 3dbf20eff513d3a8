#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "../../res/resource.h"
#include "../MainWindowTestSupport.h"
#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "VostrelWindow/Timers.h"
#include "events/EventDlg.h"
#include "frame/VostrelUIDlg.h"
#include "testsupport/TestSupport.h"
#include "views/LoadPointLabels.h"

using namespace std::chrono_literals;
using TRVUtilities::UniqueHandle;
using VostrelWindow::MessagePump;

namespace {

struct Extended {
    int kind;
    std::wstring type;
    std::wstring name;
    std::wstring user;
    int process = 0;
    std::wstring value;
    std::wstring old;
};

std::wstring ItemText(HWND dialog, int id) {
    wchar_t text[256] = {};
    GetDlgItemTextW(dialog, id, text, 256);
    return text;
}

RECT ClientRectIn(HWND window, HWND parent) {
    RECT rc{};
    GetWindowRect(window, &rc);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

class EventsTab : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        mutex.reset(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
        // Files of older versions kept no limit of one extended row per
        // change event: the table is made as they made it.
        sqlite3* raw = nullptr;
        const std::wstring path = data / L"Vostrel.data";
        ASSERT_EQ(sqlite3_open16(path.c_str(), &raw), SQLITE_OK);
        const int made = sqlite3_exec(raw,
                                      "CREATE TABLE ExtendedEvent (KEY INTEGER PRIMARY KEY AUTOINCREMENT, "
                                      "CHANGE_EVENT_KEY INTEGER, EX_EVENT_TYPE INTEGER, PARAM_0 VARCHAR, "
                                      "PARAM_1 VARCHAR, PARAM_2 VARCHAR, PARAM_3 VARCHAR, PARAM_4 VARCHAR, "
                                      "PARAM_5 VARCHAR)",
                                      nullptr, nullptr, nullptr);
        sqlite3_close(raw);
        ASSERT_EQ(made, SQLITE_OK);
        db = std::make_unique<VostrelDatabase>(&settings, L"VostrelUI_Test_DB_Log.txt");
        ASSERT_EQ(db->OpenDatabase(path, 0), 1);
        ccs = TRVUtilities::GetCurrentControlSet();
    }
    void TearDown() override {
        window.reset();
        db.reset();
    }

    // A change event with its extended rows; the keys of those rows.
    std::vector<int> Change(int type, const std::wstring& time, const std::vector<Extended>& details = {}) {
        int key = db->AddChangeEventEntry(time, 1, 0, type);
        EXPECT_GT(key, 0);
        std::vector<int> keys;
        for (const Extended& d : details) {
            ExtendedEventData record;
            record.SetChangeEventKey(key);
            record.SetExEventType(d.kind);
            record.SetParam(0, d.type);
            record.SetParam(1, d.name);
            record.SetParam(2, d.user);
            record.SetParam(3, std::to_wstring(d.process));
            record.SetParam(4, d.value);
            record.SetParam(5, d.old);
            EXPECT_EQ(db->AddExtendedEventEntry(record), 1);
            int last = 0;
            EXPECT_EQ(db->RequestLastKeyFromTable(last, L"ExtendedEvent"), 1);
            keys.push_back(last);
        }
        return keys;
    }
    // A change that gives a row: its extended key.
    int Shown(const std::wstring& name, const std::wstring& time = L"2026-12-14 10:11:12", int type = 13,
              int kind = 1) {
        std::vector<int> keys = Change(type, time, {Extended{kind, L"1", name, L"", 0, L"C:\\x.exe"}});
        return keys.empty() ? 0 : keys[0];
    }
    int Process(const std::wstring& path) {
        TRVUtilities::TRVFileInfo info(path);
        int key = db->AddProcessEntry(info, 0, 0);
        EXPECT_GT(key, 0);
        return key;
    }

    void Start() {
        MainWindowOptions options = LocalWindowOptions(mutexName, data.Path());
        options.seams.timers = &timers;
        window = std::make_unique<CVostrelUIDlg>(&settings, false, std::move(options));
        ASSERT_TRUE(window->Create());
        ASSERT_TRUE(MessagePump::RunUntil([&] { return window->GetState() == CVostrelUIDlg::State::Running; }, 60s));
        ASSERT_NE(window->GetEventsPage(), nullptr);
        SelectMainTab(*window, 3);
    }
    void Tick() {
        ASSERT_EQ(timers.armed.count(TIMER_REFRESH), 1u);
        SendMessageW(window->Handle(), WM_TIMER, TIMER_REFRESH, 0);
    }
    EventDlg& Page() { return *window->GetEventsPage(); }
    ReportView& List() { return Page().List(); }
    HWND Detail() { return Page().Detail().Handle(); }
    // The extended key of the list's row.
    int KeyAt(int row) {
        ReportRecord* record = List().RecordAt(row);
        return record ? static_cast<int>(EventRowKey(*record)) : -1;
    }
    std::vector<int> Keys() {
        std::vector<int> keys;
        for (int row = 0; row < List().RowCount(); ++row) keys.push_back(KeyAt(row));
        return keys;
    }
    int CurrentKey() {
        ReportRecord* record = Page().CurrentRecord();
        return record ? static_cast<int>(EventRowKey(*record)) : -1;
    }
    std::wstring DetailName() {
        ReportView& values = Page().Detail().Values();
        ReportRecord* record = values.RecordAt(1);
        return record ? record->Cell(1)->value : L"";
    }
    bool Enabled(int id) { return IsWindowEnabled(GetDlgItem(Detail(), id)) != FALSE; }
    void Click(int id) { SendMessageW(GetDlgItem(Detail(), id), BM_CLICK, 0, 0); }
    void DoubleClickRow(int row) {
        RECT cell{};
        ASSERT_TRUE(List().GetCellRect(row, kEventColumnInfo, cell));
        NMITEMACTIVATE activate{};
        activate.hdr = NMHDR{List().Handle(), IDC_EVENT_LIST, static_cast<UINT>(NM_DBLCLK)};
        activate.iItem = row;
        activate.ptAction = POINT{cell.left + 4, cell.top + 2};
        SendMessageW(GetParent(List().Handle()), WM_NOTIFY, IDC_EVENT_LIST, reinterpret_cast<LPARAM>(&activate));
    }

    UniqueHandle mutex;
    std::unique_ptr<VostrelDatabase> db;
    std::unique_ptr<CVostrelUIDlg> window;
    VostrelWindow::ScriptedTimerService timers;
    std::wstring ccs;
};

}  // namespace

TEST_F(EventsTab, TheHistoryGivesOneRowPerDescribedChangeFromItsFirstExtendedRow) {
    const std::wstring source = testsupport::ProgramDir() + L"\\ui_tests.exe";
    const int process = Process(source);
    struct Expected {
        int key;
        std::wstring time;
        std::wstring kind;
        std::wstring info;
    };
    std::vector<Expected> expected;
    // Every change-event type, and one no version wrote, each with no, one
    // and two extended rows; the kinds run through 0 to 9.
    std::vector<int> types;
    for (int type = 0; type <= 16; ++type) types.push_back(type);
    types.push_back(99);
    int n = 0;
    for (int type : types) {
        for (int rows = 0; rows <= 2; ++rows) {
            ++n;
            const int kind = n % 10;
            const std::wstring time = L"2026-12-" + std::to_wstring(10 + n % 18) + L" 10:11:" + std::to_wstring(10 + n);
            std::vector<Extended> details;
            for (int r = 0; r < rows; ++r)
                details.push_back(Extended{r == 0 ? kind : (kind % 8) + 1, std::to_wstring(1 + (n % 3)),
                                           L"Entry" + std::to_wstring(n) + L"." + std::to_wstring(r),
                                           n % 2 ? L"" : L"S-1-5-18", process, L"v", L"o"});
            // One with an empty name: no brackets after the label.
            if (rows == 1 && type == 12) details[0].name.clear();
            std::vector<int> keys = Change(type, time, details);
            if (!IsHistoryEventType(type) || keys.empty()) continue;
            const Extended& first = details[0];
            std::wstring info;
            if (first.kind >= 1 && first.kind <= 8) {
                info = GetLoadPointLocationText(std::stoi(first.type), first.user, ccs);
                if (!first.name.empty()) info += L" (" + first.name + L")";
            }
            expected.push_back(Expected{keys[0], time, GetEventKindText(first.kind), info});
        }
    }
    // 7 described types with one or two extended rows.
    ASSERT_EQ(expected.size(), 14u);
    Start();

    std::sort(expected.begin(), expected.end(), [](const Expected& a, const Expected& b) { return a.key > b.key; });
    ASSERT_EQ(List().RowCount(), static_cast<int>(expected.size()));
    bool sawEmptyKind = false, sawKind = false;
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(i);
        ReportRecord* record = List().RecordAt(static_cast<int>(i));
        ASSERT_NE(record, nullptr);
        EXPECT_EQ(record->Cell(kEventColumnTime)->value, std::to_wstring(expected[i].key)) << "highest key first";
        EXPECT_EQ(record->Cell(kEventColumnTime)->Caption(), expected[i].time);
        EXPECT_EQ(record->Cell(kEventColumnKind)->value, expected[i].kind);
        EXPECT_EQ(record->Cell(kEventColumnInfo)->value, expected[i].info);
        const ExtendedEventData* data = GetEventRowData(record);
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->GetKey(), expected[i].key) << "built from the first extended row";
        (expected[i].kind.empty() ? sawEmptyKind : sawKind) = true;
    }
    EXPECT_TRUE(sawEmptyKind && sawKind) << "the fixture covers described and unknown kinds";
    // The newest row is current and shown.
    EXPECT_EQ(CurrentKey(), expected[0].key);
    EXPECT_EQ(ItemText(Detail(), IDC_EVENT_KIND), expected[0].kind);
}

TEST_F(EventsTab, AnEmptyHistoryStaysBlankUntilTheFirstDescribedEventArrives) {
    Start();
    EXPECT_EQ(List().RowCount(), 0);
    for (int id : {IDC_EVENT_DATE, IDC_EVENT_TIME, IDC_EVENT_KIND}) EXPECT_EQ(ItemText(Detail(), id), L"") << id;
    EXPECT_EQ(Page().Detail().Values().RowCount(), 0);
    EXPECT_FALSE(Enabled(IDC_EVENT_PREVIOUS));
    EXPECT_FALSE(Enabled(IDC_EVENT_NEXT));

    // A change the history does not show, then one it shows.
    Change(EVENT_LP_REEVALUATED, L"2026-12-14 09:00:00", {Extended{1, L"1", L"Hidden", L""}});
    Tick();
    EXPECT_EQ(List().RowCount(), 0);
    EXPECT_EQ(Page().CurrentRecord(), nullptr);

    const int key = Shown(L"First", L"2026-12-14 10:11:12");
    Tick();
    ASSERT_EQ(Keys(), std::vector<int>{key});
    EXPECT_EQ(CurrentKey(), key);
    EXPECT_EQ(ItemText(Detail(), IDC_EVENT_DATE), L"2026-12-14");
    EXPECT_EQ(ItemText(Detail(), IDC_EVENT_TIME), L"10:11:12");
    EXPECT_EQ(ItemText(Detail(), IDC_EVENT_KIND), L"自動実行セッティング作成済");
    EXPECT_EQ(DetailName(), L"First");
    // One row: neither arrow has anywhere to go.
    EXPECT_FALSE(Enabled(IDC_EVENT_PREVIOUS));
    EXPECT_FALSE(Enabled(IDC_EVENT_NEXT));
}

TEST_F(EventsTab, NewEventsComeOnTopInKeyOrderAndTheViewAndTheCurrentEventStay) {
    std::vector<int> old;
    for (int i = 0; i < 60; ++i) old.push_back(Shown(L"Old" + std::to_wstring(i)));
    Start();
    ASSERT_EQ(List().RowCount(), 60);

    // At the top: the new rows come into view, the current event stays.
    const int current = KeyAt(0);
    const int first = Shown(L"New1"), second = Shown(L"New2");
    Tick();
    EXPECT_EQ(List().TopRow(), 0);
    EXPECT_EQ(KeyAt(0), second);
    EXPECT_EQ(KeyAt(1), first);
    EXPECT_EQ(KeyAt(2), current);
    EXPECT_EQ(CurrentKey(), current);
    EXPECT_TRUE(Enabled(IDC_EVENT_PREVIOUS)) << "the current row is no longer the first";

    // Scrolled down, with a row in the middle current: the rows in view stay.
    List().SetFocusedRow(15);
    ASSERT_EQ(KeyAt(15), CurrentKey());
    const int currentBefore = CurrentKey();
    List().ScrollToTop(10);
    ASSERT_EQ(List().TopRow(), 10);
    const int topKey = KeyAt(10);
    const int third = Shown(L"New3"), fourth = Shown(L"New4");
    Tick();
    EXPECT_EQ(List().TopRow(), 12) << "top + rows added";
    EXPECT_EQ(KeyAt(12), topKey);
    EXPECT_EQ(KeyAt(0), fourth);
    EXPECT_EQ(KeyAt(1), third);
    EXPECT_EQ(CurrentKey(), currentBefore);
    EXPECT_EQ(List().RowOf(Page().CurrentRecord()), 17);
    EXPECT_EQ(DetailName(), L"Old" + std::to_wstring(std::find(old.begin(), old.end(), currentBefore) - old.begin()));

    // A tick whose events give no row moves nothing.
    Change(EVENT_LP_REEVALUATED, L"2026-12-14 09:00:00");
    Tick();
    EXPECT_EQ(List().TopRow(), 12);
    EXPECT_EQ(List().RowCount(), 64);
}

// At start the newest event is the one the list selects and the pane shows;
// when newer events come on top later, the row the pane shows is still the
// one selected, and the list selects no other.
TEST_F(EventsTab, ThePaneShowsTheSelectedEventFromTheStartOn) {
    const int older = Shown(L"Older", L"2026-12-15 05:41:18");
    const int newest = Shown(L"Newest", L"2026-12-15 05:53:06");
    Start();
    ASSERT_EQ(Keys(), (std::vector<int>{newest, older}));
    auto Selected = [&] {
        std::vector<int> rows;
        for (int row = 0; row < List().RowCount(); ++row)
            if (ListView_GetItemState(List().Handle(), row, LVIS_SELECTED) & LVIS_SELECTED) rows.push_back(row);
        return rows;
    };
    EXPECT_EQ(Selected(), std::vector<int>{0});
    EXPECT_EQ(List().FocusedRow(), 0);
    EXPECT_EQ(CurrentKey(), newest);
    EXPECT_EQ(ItemText(Detail(), IDC_EVENT_DATE), L"2026-12-15");
    EXPECT_EQ(ItemText(Detail(), IDC_EVENT_TIME), L"05:53:06");
    EXPECT_EQ(DetailName(), L"Newest");
    MessagePump::RunUntil([] { return false; }, 300ms);
    EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(window->Handle(),
                                                    testsupport::ScreenshotPath(L"ui_events_tab_at_start.png")));

    // A newer event arrives: the pane's event stays, and so does the selection on its row.
    const int later = Shown(L"Later", L"2026-12-15 06:02:10");
    Tick();
    ASSERT_EQ(Keys(), (std::vector<int>{later, newest, older}));
    EXPECT_EQ(CurrentKey(), newest);
    EXPECT_EQ(Selected(), std::vector<int>{1});
    EXPECT_EQ(ItemText(Detail(), IDC_EVENT_TIME), L"05:53:06");

    // Moved while the page was hidden, the list's focus goes back to the
    // pane's row when the page is shown again.
    SelectMainTab(*window, 1);
    List().SetFocusedRow(2);
    SelectMainTab(*window, 3);
    EXPECT_EQ(Selected(), std::vector<int>{1});
    EXPECT_EQ(List().FocusedRow(), 1);
    EXPECT_EQ(DetailName(), L"Newest");
}

TEST_F(EventsTab, TheArrowsMoveTheFocusAndThePaneFollowsWhileThePageIsActive) {
    const int a = Shown(L"A", L"2026-12-14 10:00:01");
    const int b = Shown(L"B", L"2026-12-14 10:00:02");
    const int c = Shown(L"C", L"2026-12-14 10:00:03");
    Start();
    ASSERT_EQ(Keys(), (std::vector<int>{c, b, a}));
    EXPECT_EQ(CurrentKey(), c);
    EXPECT_FALSE(Enabled(IDC_EVENT_PREVIOUS)) << "on the newest row";
    EXPECT_TRUE(Enabled(IDC_EVENT_NEXT));

    Click(IDC_EVENT_NEXT);
    EXPECT_EQ(List().FocusedRow(), 1);
    EXPECT_EQ(CurrentKey(), b);
    EXPECT_EQ(ItemText(Detail(), IDC_EVENT_TIME), L"10:00:02");
    EXPECT_TRUE(Enabled(IDC_EVENT_PREVIOUS));
    EXPECT_TRUE(Enabled(IDC_EVENT_NEXT));
    Click(IDC_EVENT_NEXT);
    EXPECT_EQ(CurrentKey(), a);
    EXPECT_EQ(DetailName(), L"A");
    EXPECT_TRUE(Enabled(IDC_EVENT_PREVIOUS));
    EXPECT_FALSE(Enabled(IDC_EVENT_NEXT)) << "on the oldest row";
    // At the end a message asks for nothing.
    EXPECT_EQ(SendMessageW(Page().Handle(), WM_DETAIL_NEXT, 0, 0), 1);
    EXPECT_EQ(CurrentKey(), a);
    Click(IDC_EVENT_PREVIOUS);
    EXPECT_EQ(CurrentKey(), b);
    EXPECT_EQ(List().FocusedRow(), 1);

    // Another tab: the focus moves, the pane keeps its event.
    SelectMainTab(*window, 1);
    EXPECT_FALSE(Page().IsActive());
    List().SetFocusedRow(0);
    EXPECT_EQ(CurrentKey(), b);
    EXPECT_EQ(ItemText(Detail(), IDC_EVENT_TIME), L"10:00:02");
    // The next refresh shows the current event again.
    SetDlgItemTextW(Detail(), IDC_EVENT_KIND, L"stale");
    Change(EVENT_LP_REEVALUATED, L"2026-12-14 11:00:00");
    Tick();
    EXPECT_EQ(CurrentKey(), b);
    EXPECT_EQ(ItemText(Detail(), IDC_EVENT_KIND), L"自動実行セッティング作成済");
}

TEST_F(EventsTab, HidingThePaneGivesTheListThePageAndADoubleClickBringsItBack) {
    Shown(L"A", L"2026-12-14 10:00:01");
    const int b = Shown(L"B", L"2026-12-14 10:00:02");
    Start();
    HWND page = Page().Handle();
    RECT pageClient{};
    GetClientRect(page, &pageClient);
    RECT list = ClientRectIn(List().Handle(), page);
    // The list starts at three fifths of the page (the pane's values wrap).
    EXPECT_NEAR(list.right - list.left, (pageClient.right - pageClient.left) * 3 / 5, 1);
    RECT pane = ClientRectIn(Detail(), page);
    EXPECT_GT(pane.left, list.right - 1);
    EXPECT_EQ(pane.right, pageClient.right);
    EXPECT_EQ(ItemText(Detail(), IDC_EVENT_HIDE), L"隠す　>>");

    Click(IDC_EVENT_HIDE);
    EXPECT_FALSE(Page().Split().IsRightPaneShown());
    EXPECT_FALSE(IsWindowVisible(Detail()));
    list = ClientRectIn(List().Handle(), page);
    EXPECT_EQ(list.left, 0);
    EXPECT_EQ(list.top, 0);
    EXPECT_EQ(list.right, pageClient.right);
    EXPECT_EQ(list.bottom, pageClient.bottom);

    DoubleClickRow(1);
    EXPECT_TRUE(Page().Split().IsRightPaneShown());
    EXPECT_TRUE(IsWindowVisible(Detail()));
    EXPECT_EQ(CurrentKey(), b);
    EXPECT_EQ(ItemText(Detail(), IDC_EVENT_TIME), L"10:00:02");
    list = ClientRectIn(List().Handle(), page);
    EXPECT_LT(list.right, pageClient.right);
}

TEST_F(EventsTab, TheDetailPaneShowsDateTimeKindAndTheValuesOfTheEvent) {
    const int process = Process(testsupport::ProgramDir() + L"\\ui_tests.exe");
    // The path as the process row keeps it.
    ProcessResultTable stored;
    ASSERT_EQ(db->FindProcessEntry(process, stored, 1), 1);
    const std::wstring source = stored.GetProcessPath(0);
    ASSERT_FALSE(source.empty());
    Start();
    EventDetailDlg& detail = Page().Detail();
    HWND pane = detail.Handle();
    auto Values = [&] {
        std::vector<std::pair<std::wstring, std::wstring>> rows;
        ReportView& list = detail.Values();
        for (int row = 0; row < list.RowCount(); ++row) {
            ReportRecord* r = list.RecordAt(row);
            EXPECT_TRUE(r->Cell(0)->bold) << "names in bold";
            rows.emplace_back(r->Cell(0)->value, r->Cell(1)->value);
        }
        return rows;
    };
    auto Data = [&](int kind, int processKey, const std::wstring& name) {
        ExtendedEventData data;
        data.SetExEventType(kind);
        data.SetParam(0, L"1");
        data.SetParam(1, name);
        data.SetParam(3, std::to_wstring(processKey));
        data.SetParam(4, L"\"C:\\new.exe\"");
        data.SetParam(5, L"\"C:\\old.exe\"");
        return data;
    };
    const std::wstring location = GetLoadPointLocationText(1, L"", ccs);
    using Rows = std::vector<std::pair<std::wstring, std::wstring>>;
    struct Case {
        const char* name;
        std::wstring time;
        int kind;
        int process;
        std::wstring entry;
        bool withData;
        std::wstring date, clock;
        Rows values;
    } cases[] = {
        {"changed", L"2026-12-14 10:11:12", 2, process, L"Updater", true, L"2026-12-14", L"10:11:12",
         Rows{{L"エントリー タイプ:", location},
              {L"エントリー ネーム:", L"Updater"},
              {L"新しい値:", L"\"C:\\new.exe\""},
              {L"旧の値:", L"\"C:\\old.exe\""},
              {L"イベント発生元（者）:", source}}},
        {"two blanks leave date and time", L"2026-12-15  08:00:00", 3, process, L"Name", true, L"2026-12-14",
         L"10:11:12",
         Rows{{L"エントリー タイプ:", location},
              {L"エントリー ネーム:", L"Name"},
              {L"新しい値:", L"\"C:\\new.exe\""},
              {L"旧の値:", L"\"C:\\old.exe\""},
              {L"イベント発生元（者）:", source}}},
        {"no blank leaves them too", L"2026-12-15T08:00:00", 1, process, L"X", true, L"2026-12-14", L"10:11:12",
         Rows{{L"エントリー タイプ:", location},
              {L"エントリー ネーム:", L"X"},
              {L"値:", L"\"C:\\new.exe\""},
              {L"イベント発生元（者）:", source}}},
        {"process gone: no source row", L"2026-12-16 07:06:05", 4, process + 50, L"", true, L"2026-12-16",
         L"07:06:05",
         Rows{{L"エントリー タイプ:", location}, {L"エントリー ネーム:", L""}, {L"値:", L"\"C:\\new.exe\""}}},
        {"restored", L"2026-12-17 01:02:03", 8, process, L"R", true, L"2026-12-17", L"01:02:03",
         Rows{{L"エントリー タイプ:", location},
              {L"エントリー ネーム:", L"R"},
              {L"値:", L"\"C:\\new.exe\""},
              {L"イベント発生元（者）:", source}}},
        {"kind 9: an empty list", L"2026-12-18 01:02:03", 9, process, L"Q", true, L"2026-12-18", L"01:02:03", Rows{}},
        {"no data: an empty list", L"2026-12-19 01:02:03", 1, process, L"Q", false, L"2026-12-19", L"01:02:03",
         Rows{}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ExtendedEventData data = Data(c.kind, c.process, c.entry);
        detail.ShowEvent(c.time, L"種類 " + std::to_wstring(c.kind), c.withData ? &data : nullptr);
        EXPECT_EQ(ItemText(pane, IDC_EVENT_DATE), c.date);
        EXPECT_EQ(ItemText(pane, IDC_EVENT_TIME), c.clock);
        EXPECT_EQ(ItemText(pane, IDC_EVENT_KIND), L"種類 " + std::to_wstring(c.kind));
        EXPECT_EQ(Values(), c.values);
    }
}

TEST_F(EventsTab, ScreenshotOfTheEventsTabWithItsDetailPane) {
    const std::wstring source = testsupport::ProgramDir() + L"\\ui_tests.exe";
    const int process = Process(source);
    const struct {
        int type;
        int kind;
        const wchar_t* lpType;
        const wchar_t* name;
        const wchar_t* user;
        const wchar_t* value;
        const wchar_t* old;
    } rows[] = {
        {13, 1, L"1", L"OneDrive", L"", L"\"C:\\Program Files\\OneDrive\\OneDrive.exe\" /background", L""},
        {1, 2, L"12", L"Spooler", L"ControlSet001", L"C:\\Windows\\System32\\spoolsv.exe",
         L"C:\\Windows\\System32\\spoolsv_old.exe"},
        {2, 4, L"3", L"Updater", L"S-1-5-18", L"C:\\Tools\\updater.exe", L""},
        {11, 6, L"1", L"ツールバー ヘルパー", L"", L"C:\\Users\\Public\\helper.exe", L""},
        {12, 7, L"1", L"ツールバー ヘルパー", L"", L"C:\\Users\\Public\\helper.exe", L""},
        {1, 3, L"12", L"Spooler", L"ControlSet001", L"印刷スプーラー", L"Print Spooler"},
    };
    int second = 0;
    for (const auto& r : rows) {
        ++second;
        Change(r.type, L"2026-12-14 10:11:" + std::to_wstring(10 + second),
               {Extended{r.kind, r.lpType, r.name, r.user, process, r.value, r.old}});
    }
    Start();
    // The display-name change is current: new and old values show.
    Click(IDC_EVENT_NEXT);
    Click(IDC_EVENT_PREVIOUS);
    ASSERT_EQ(List().RowCount(), 6);
    // The default size, which is also the smallest the window takes.
    SetWindowPos(window->Handle(), nullptr, 0, 0, 900, 600, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    UpdateWindow(window->Handle());
    EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(window->Handle(),
                                                    testsupport::ScreenshotPath(L"ui_events_tab.png")));
    Click(IDC_EVENT_HIDE);
    EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(window->Handle(),
                                                    testsupport::ScreenshotPath(L"ui_events_tab_hidden_pane.png")));
}

// What tells the road's events apart must be in view at the default size and
// at the smallest: the kind of change (an added and a deleted entry of one
// name), the whole time with its seconds, and the detail pane's value (the
// sample's path), whose row is as high as its lines need.
TEST_F(EventsTab, KindWholeTimeAndTheValueAreInViewAtTheDefaultAndTheSmallestSize) {
    const int process = Process(testsupport::ProgramDir() + L"\\ui_tests.exe");
    const std::wstring name = L"VostrelRoadSample20261215054118";
    const std::wstring value = L"C:\\users\\root\\Temp\\VostrelRoadSample20261215054118.exe";
    const struct {
        int type;
        int kind;
        const wchar_t* time;
    } rows[] = {
        {13, 1, L"2026-12-15 05:41:18"}, {1, 2, L"2026-12-15 05:41:19"}, {2, 4, L"2026-12-15 05:53:06"},
        {3, 5, L"2026-12-15 05:53:07"},  {12, 7, L"2026-12-15 05:59:59"},
    };
    for (const auto& r : rows) Change(r.type, r.time, {Extended{r.kind, L"1", name, L"", process, value, value}});
    Start();
    ASSERT_EQ(List().RowCount(), 5);
    EventDetailDlg& detail = Page().Detail();
    ReportView& values = detail.Values();
    for (SIZE size : {SIZE{1024, 768}, SIZE{900, 600}}) {
        SCOPED_TRACE(testing::Message() << size.cx << "x" << size.cy);
        SetWindowPos(window->Handle(), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        MessagePump::RunUntil([] { return false; }, 100ms);

        std::vector<std::wstring> kinds;
        for (int row = 0; row < List().RowCount(); ++row) {
            const ReportRecord& record = *List().RecordAt(row);
            // The whole time, as stored.
            EXPECT_EQ(List().VisibleText(row, kEventColumnTime), record.Cell(kEventColumnTime)->Caption()) << row;
            // The info text, with the entry's name, whole.
            EXPECT_EQ(List().VisibleText(row, kEventColumnInfo), record.Cell(kEventColumnInfo)->value) << row;
            kinds.push_back(List().VisibleText(row, kEventColumnKind));
            EXPECT_EQ(kinds.back().find(L'\x2026'), std::wstring::npos) << row;
        }
        // Five kinds of change, five texts: an added and a deleted entry differ.
        std::vector<std::wstring> distinct = kinds;
        std::sort(distinct.begin(), distinct.end());
        EXPECT_EQ(std::unique(distinct.begin(), distinct.end()), distinct.end());

        // The pane shows the deleted entry; every value row is as high as
        // its lines need, so the path is read whole.
        List().SetFocusedRow(2);
        ASSERT_EQ(Page().CurrentRecord(), List().RecordAt(2));
        EXPECT_EQ(ItemText(detail.Handle(), IDC_EVENT_KIND), GetEventKindText(4));
        ASSERT_GE(values.RowCount(), 3);
        EXPECT_EQ(values.RecordAt(2)->Cell(1)->value, value);
        for (int row = 0; row < values.RowCount(); ++row) {
            // The names whole beside the values.
            EXPECT_EQ(values.VisibleText(row, 0), values.RecordAt(row)->Cell(0)->value) << row;
            RECT bounds{};
            ASSERT_TRUE(ListView_GetItemRect(values.Handle(), row, &bounds, LVIR_BOUNDS));
            EXPECT_LE(values.WrappedTextHeight(row, 1), bounds.bottom - bounds.top) << row;
            EXPECT_GT(values.WrappedTextHeight(row, 1), 0) << row;
        }
        UpdateWindow(window->Handle());
        EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(
            window->Handle(),
            testsupport::ScreenshotPath(L"ui_events_" + std::to_wstring(size.cx) + L"x" + std::to_wstring(size.cy) +
                                        L".png")));
    }
}
