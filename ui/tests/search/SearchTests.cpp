#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "../../res/resource.h"
#include "../MainWindowTestSupport.h"
#include "TRVUtilities/Handles.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "frame/VostrelUIDlg.h"
#include "search/AutorunSearch.h"
#include "search/SearchDlg.h"
#include "testsupport/TestSupport.h"

using namespace std::chrono_literals;
using VostrelWindow::MessagePump;

// ---- The row scan alone --------------------------------------------------------

namespace {

struct RowFixture {
    // Each entry: entry name, command line, company, changed by; an empty
    // vector makes a header row.
    explicit RowFixture(const std::vector<std::vector<std::wstring>>& table) {
        for (int c = 0; c < kAutorunColumnCount; ++c) model.AddColumn(ReportColumn{});
        for (const auto& cells : table) {
            if (cells.empty()) {
                rows.push_back(ReportRow{});
                continue;
            }
            ReportRecord* record = model.AddRecord();
            const int columns[] = {kColumnEntryName, kColumnCommandLine, kColumnCompany, kColumnChangedBy};
            for (size_t i = 0; i < cells.size(); ++i) record->Cell(columns[i])->SetText(cells[i]);
            rows.push_back(ReportRow{record, nullptr});
        }
    }
    ReportModel model;
    std::vector<ReportRow> rows;
};

constexpr unsigned kAllColumns = SEARCH_ENTRY_NAME | SEARCH_COMMAND_LINE | SEARCH_COMPANY | SEARCH_CHANGED_BY;

}  // namespace

TEST(SearchRows, FindsInSearchOrderFromThePositionOnAndPassesOverHeadersAndHiddenRows) {
    RowFixture f({{},
                  {L"Alpha", L"C:\\Windows\\System32\\RUNDLL32.EXE shell32.dll", L"", L""},
                  {L"Runner", L"C:\\Tools\\Runner.exe", L"Run Corp", L"C:\\run.exe"},
                  {},
                  {L"Hidden run", L"", L"", L""},
                  {L"Last", L"", L"", L"C:\\Setup\\run.exe"}});
    f.rows[4].record->SetVisible(false);
    struct Case {
        const char* name;
        std::wstring needle;
        unsigned flags;
        int row, after;
        SearchHit hit;
    } const cases[] = {
        {"from the top, both sides lower-cased", L"run", kAllColumns, 0, -1, {1, 1}},
        {"match case passes over RUNDLL32", L"run", kAllColumns | SEARCH_MATCH_CASE, 0, -1, {2, 3}},
        {"after the command line of row 1", L"run", kAllColumns, 1, 1, {2, 0}},
        {"the same row's next column", L"run", kAllColumns, 2, 0, {2, 1}},
        {"company when checked", L"run", kAllColumns, 2, 1, {2, 2}},
        {"changed by last", L"run", kAllColumns, 2, 2, {2, 3}},
        {"the hidden row is passed over", L"run", kAllColumns, 2, 3, {5, 3}},
        {"only the checked columns", L"run", SEARCH_CHANGED_BY, 0, -1, {2, 3}},
        {"past the last match", L"run", kAllColumns, 5, 3, {}},
        {"no column checked", L"run", 0, 0, -1, {}},
        {"nothing matches", L"zz", kAllColumns, 0, -1, {}},
        {"a start past the end", L"run", kAllColumns, 40, -1, {}},
    };
    for (const Case& c : cases) {
        SearchHit hit = FindInRows(f.rows, c.needle, c.flags, c.row, c.after);
        EXPECT_EQ(hit.row, c.hit.row) << c.name;
        EXPECT_EQ(hit.column, c.hit.column) << c.name;
    }
    EXPECT_EQ(LowerSearchText(L"RUNDLL32 Ärger"), L"rundll32 ärger");
}

// ---- In the main window ----------------------------------------------------------

namespace {

class Search : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        {
            VostrelDatabase db(&settings, L"VostrelUI_Search_DB_Log.txt");
            ASSERT_EQ(db.OpenDatabase(data / L"Vostrel.data", 0), 1);
            auto add = [&](int type, const wchar_t* name, const wchar_t* command, const wchar_t* user = L"") {
                keys[name] = db.AddLoadPointEntry(type, user, name, command, L"");
                return keys[name];
            };
            add(LP_RUN, L"Alpha", L"C:\\Windows\\System32\\RUNDLL32.EXE shell32.dll,Control_RunDLL");
            add(LP_RUN, L"Runner", L"C:\\Tools\\Runner.exe");
            add(LP_RUN, L"Plain", L"C:\\plain.exe");
            // Safe: the first display switch hides it.
            db.AddEvalReportEntry(add(LP_RUN, L"ZRUN", L"C:\\z.exe"), 0, 8, 0, L"");
            // Of the current control set: shown without the other sets.
            add(LP_SERVICE, L"RunService", L"C:\\svc.exe", L"ControlSet001");
        }
        mutex.reset(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
        MainWindowOptions options = LocalWindowOptions(mutexName, data.Path());
        options.seams.messageBoxes = &boxes;
        window = std::make_unique<CVostrelUIDlg>(&settings, false, std::move(options));
        ASSERT_TRUE(window->Create());
        ASSERT_TRUE(MessagePump::RunUntil([&] { return window->GetState() == CVostrelUIDlg::State::Running; }, 10s));
        SelectMainTab(*window, 1);
        dialog = window->GetSearchDialog();
        ASSERT_NE(dialog, nullptr);
        list = window->GetAutorunList();
    }
    void TearDown() override {
        if (window && window->Handle()) SendMessageW(window->Handle(), WM_COMMAND, ID_TRAY_EXIT, 0);
        window.reset();
    }

    void Command(UINT id) { SendMessageW(window->Handle(), WM_COMMAND, id, 0); }
    void Type(const std::wstring& text) { SetDlgItemTextW(dialog->Handle(), IDC_SEARCH_TEXT, text.c_str()); }
    void Check(int box, bool on) { CheckDlgButton(dialog->Handle(), box, on ? BST_CHECKED : BST_UNCHECKED); }
    void Scope(int index) { SendMessageW(dialog->Item(IDC_SEARCH_SCOPE), CB_SETCURSEL, index, 0); }
    // "次を検索" as a click sends it.
    void FindButton() {
        SendMessageW(dialog->Handle(), WM_COMMAND, MAKEWPARAM(IDC_SEARCH_FIND_NEXT, BN_CLICKED),
                     reinterpret_cast<LPARAM>(dialog->Item(IDC_SEARCH_FIND_NEXT)));
    }

    // The entry name and searched-column index of the highlighted cell;
    // checks that it alone has the highlight colour.
    std::pair<std::wstring, int> Mark() {
        const AutorunSearch* search = window->GetSearch();
        const ReportRecord* match = search->MatchRecord();
        int highlighted = 0;
        ReportModel& model = list->View().Model();
        for (size_t i = 0; i < model.RecordCount(); ++i)
            for (int c = 0; c < kAutorunColumnCount; ++c)
                if (model.Record(i)->Cell(c)->textColor == kSearchHighlight) ++highlighted;
        if (!match) {
            EXPECT_EQ(highlighted, 0);
            return {L"", -1};
        }
        EXPECT_EQ(highlighted, 1);
        EXPECT_EQ(match->Cell(kSearchedColumns[search->Column()].listColumn)->textColor, kSearchHighlight);
        EXPECT_EQ(list->View().RowOf(match), search->Row());
        return {match->Cell(kColumnEntryName)->value, search->Column()};
    }
    using Marks = std::vector<std::pair<std::wstring, int>>;
    Marks FindTimes(int times) {
        Marks marks;
        for (int i = 0; i < times; ++i) {
            Command(ID_EDIT_FIND_NEXT);
            marks.push_back(Mark());
        }
        return marks;
    }
    int Category() { return window->GetCategoryTabs().Selected(); }
    void ChooseCategory(int category) {
        HWND tabs = window->GetCategoryTabs().Handle();
        TabCtrl_SetCurSel(tabs, category);
        NMHDR header{tabs, static_cast<UINT_PTR>(IDC_CATEGORY_TABS), static_cast<UINT>(TCN_SELCHANGE)};
        SendMessageW(GetParent(tabs), WM_NOTIFY, IDC_CATEGORY_TABS, reinterpret_cast<LPARAM>(&header));
    }

    std::map<std::wstring, int> keys;
    TRVUtilities::UniqueHandle mutex;
    VostrelWindow::ScriptedMessageBoxes boxes;
    std::unique_ptr<CVostrelUIDlg> window;
    SearchDlg* dialog = nullptr;
    AutorunList* list = nullptr;
};

}  // namespace

TEST_F(Search, TheDialogStartsWithFourColumnsAndTheCurrentTabAndEscapeKeepsWhatWasSet) {
    EXPECT_FALSE(IsWindowVisible(dialog->Handle()));
    EXPECT_EQ(dialog->GetSearchFlags(), kAllColumns | SEARCH_CURRENT_TAB);
    HWND scope = dialog->Item(IDC_SEARCH_SCOPE);
    ASSERT_EQ(SendMessageW(scope, CB_GETCOUNT, 0, 0), 2);
    wchar_t item[32] = {};
    SendMessageW(scope, CB_GETLBTEXT, 0, reinterpret_cast<LPARAM>(item));
    EXPECT_STREQ(item, L"現在のタブ");
    SendMessageW(scope, CB_GETLBTEXT, 1, reinterpret_cast<LPARAM>(item));
    EXPECT_STREQ(item, L"全て");

    // Find next with no text opens the dialog instead of searching.
    Command(ID_EDIT_FIND_NEXT);
    EXPECT_TRUE(IsWindowVisible(dialog->Handle()));
    EXPECT_TRUE(boxes.asked.empty());
    Type(L"run");
    Check(IDC_SEARCH_MATCH_CASE, true);
    Check(IDC_SEARCH_COMPANY, false);
    Scope(1);
    EXPECT_EQ(dialog->GetSearchFlags(),
              SEARCH_MATCH_CASE | SEARCH_ENTRY_NAME | SEARCH_COMMAND_LINE | SEARCH_CHANGED_BY | SEARCH_ALL_TABS);
    PostMessageW(dialog->Item(IDC_SEARCH_TEXT), WM_KEYDOWN, VK_ESCAPE, 0);
    MessagePump::RunUntil([] { return false; }, 100ms);
    EXPECT_FALSE(IsWindowVisible(dialog->Handle()));
    EXPECT_EQ(dialog->GetSearchText(), L"run");
    EXPECT_EQ(dialog->GetSearchFlags(),
              SEARCH_MATCH_CASE | SEARCH_ENTRY_NAME | SEARCH_COMMAND_LINE | SEARCH_CHANGED_BY | SEARCH_ALL_TABS);
    // The find command shows it again with its text selected.
    Command(ID_EDIT_FIND);
    EXPECT_TRUE(IsWindowVisible(dialog->Handle()));
    DWORD from = 0, to = 0;
    SendMessageW(dialog->Item(IDC_SEARCH_TEXT), EM_GETSEL, reinterpret_cast<WPARAM>(&from),
                 reinterpret_cast<LPARAM>(&to));
    EXPECT_EQ(from, 0u);
    EXPECT_EQ(to, 3u);
}

TEST_F(Search, FindNextWalksTheShownRowsInOrderAndWrapsOnceAndMatchCaseTellsNothingWasFound) {
    // The safe rows are switched off: Zrun is not found.
    Command(ID_DISPLAY_SAFE);
    Type(L"run");
    const Marks cycle = {{L"Alpha", 1}, {L"Runner", 0}, {L"Runner", 1}};
    EXPECT_EQ(FindTimes(4), (Marks{cycle[0], cycle[1], cycle[2], cycle[0]}));
    EXPECT_TRUE(boxes.asked.empty());
    // Only the current tab: the service is not found, and the tab stays.
    EXPECT_EQ(Category(), 0);

    MessagePump::RunUntil([] { return false; }, 100ms);
    VostrelWindow::SaveWindowScreenshot(window->Handle(), testsupport::ScreenshotPath(L"ui_search_match.png"));

    // Switched on again, it comes after the others.
    Command(ID_DISPLAY_SAFE);
    // Any command but the two find commands ends the mark first.
    Command(ID_TESSIK_OPTIONS);
    EXPECT_EQ(Mark(), (std::pair<std::wstring, int>{L"", -1}));
    EXPECT_EQ(FindTimes(5), (Marks{cycle[0], cycle[1], cycle[2], {L"ZRUN", 0}, cycle[0]}));

    // With match case nothing matches: one message, then no mark.
    Check(IDC_SEARCH_MATCH_CASE, true);
    boxes.asked.clear();
    Command(ID_EDIT_FIND_NEXT);
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, L"検索基準を満たす項目は見つかりませんでした。");
    EXPECT_EQ(boxes.asked[0].caption, L"Vostrel");
    EXPECT_EQ(boxes.asked[0].flags, static_cast<UINT>(MB_ICONINFORMATION));
    EXPECT_EQ(Mark(), (std::pair<std::wstring, int>{L"", -1}));
    // With no searched column, the same.
    Check(IDC_SEARCH_MATCH_CASE, false);
    for (int box : {IDC_SEARCH_ENTRY_NAME, IDC_SEARCH_COMMAND_LINE, IDC_SEARCH_COMPANY, IDC_SEARCH_CHANGED_BY})
        Check(box, false);
    Command(ID_EDIT_FIND_NEXT);
    EXPECT_EQ(boxes.asked.size(), 2u);
}

TEST_F(Search, TheScopeAllSwitchesToTheAllTabFirstAndTheCurrentTabKeepsToItsRows) {
    const int services = GetTypeCategory(LP_SERVICE);
    ASSERT_NE(services, GetTypeCategory(LP_RUN));
    ChooseCategory(services);
    ASSERT_EQ(Category(), services);
    Type(L"run");
    // Only the service: found again and again.
    EXPECT_EQ(FindTimes(2), (Marks{{L"RunService", 0}, {L"RunService", 0}}));
    EXPECT_EQ(Category(), services);

    Scope(1);
    Command(ID_TESSIK_OPTIONS);
    Marks marks = FindTimes(6);
    EXPECT_EQ(Category(), kCategoryAll);
    EXPECT_EQ(marks[5], marks[0]);
    std::map<std::pair<std::wstring, int>, int> seen;
    for (int i = 0; i < 5; ++i) ++seen[marks[static_cast<size_t>(i)]];
    EXPECT_EQ(seen, (std::map<std::pair<std::wstring, int>, int>{{{L"Alpha", 1}, 1},
                                                                 {{L"Runner", 0}, 1},
                                                                 {{L"Runner", 1}, 1},
                                                                 {{L"ZRUN", 0}, 1},
                                                                 {{L"RunService", 0}, 1}}))
        << "every match once";
}

TEST_F(Search, ANewTextAFocusedRowAndAHeaderSortStartOverAnUnchangedTextGoesOn) {
    Command(ID_DISPLAY_SAFE);
    Command(ID_EDIT_FIND);
    Type(L"run");
    FindButton();
    EXPECT_EQ(Mark(), (std::pair<std::wstring, int>{L"Alpha", 1}));
    FindButton();
    EXPECT_EQ(Mark(), (std::pair<std::wstring, int>{L"Runner", 0}));
    // A changed text starts from the top: going on, "runner" would be found
    // in Runner's command line next.
    Type(L"Runner");
    FindButton();
    EXPECT_EQ(Mark(), (std::pair<std::wstring, int>{L"Runner", 0}));
    MessagePump::RunUntil([] { return false; }, 100ms);
    VostrelWindow::SaveWindowScreenshot(dialog->Handle(), testsupport::ScreenshotPath(L"ui_search_dialog.png"));
    // An unchanged text goes on; Enter is "次を検索" too.
    PostMessageW(dialog->Item(IDC_SEARCH_TEXT), WM_KEYDOWN, VK_RETURN, 0);
    MessagePump::RunUntil([] { return false; }, 100ms);
    EXPECT_EQ(Mark(), (std::pair<std::wstring, int>{L"Runner", 1}));

    // Another focused row: from the top again, and the mark is gone at once.
    Type(L"run");
    FindButton();
    FindButton();
    ASSERT_EQ(Mark(), (std::pair<std::wstring, int>{L"Runner", 0}));
    const int plain = list->View().RowOf(list->FindRecordByKey(keys[L"Plain"]));
    ASSERT_GE(plain, 0);
    UINT state = LVIS_FOCUSED | LVIS_SELECTED;
    ListView_SetItemState(list->View().Handle(), plain, state, state);
    EXPECT_EQ(Mark(), (std::pair<std::wstring, int>{L"", -1}));
    FindButton();
    EXPECT_EQ(Mark(), (std::pair<std::wstring, int>{L"Alpha", 1}));

    // A header sort: the same.
    FindButton();
    ASSERT_EQ(Mark(), (std::pair<std::wstring, int>{L"Runner", 0}));
    list->View().On().sortChanged();
    EXPECT_EQ(Mark(), (std::pair<std::wstring, int>{L"", -1}));
    FindButton();
    EXPECT_EQ(Mark().first, L"Alpha");
}
