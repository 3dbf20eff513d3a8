#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <string>
#include <vector>

#include "views/ReportView.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "VostrelWindow/TextFit.h"
#include "testsupport/TestSupport.h"

namespace {

LPARAM Point(POINT p) { return MAKELPARAM(p.x, p.y); }

POINT Center(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// A top-level window holding one report view of three columns.
class ReportViewWindow : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)";
        INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES};
        InitCommonControlsEx(&controls);
        host = CreateWindowExW(0, L"STATIC", L"report", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 400,
                               nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(host, nullptr);
        ReportModel& model = view.Model();
        model.AddColumn(ReportColumn{L"group", 120});
        model.AddColumn(ReportColumn{L"name", 120});
        model.AddColumn(ReportColumn{L"command", 300});
        RECT client{};
        GetClientRect(host, &client);
        ASSERT_TRUE(view.Create(host, 1000, client));
    }
    void TearDown() override {
        view.Destroy();
        if (host) DestroyWindow(host);
    }

    ReportRecord* Add(const std::wstring& group, const std::wstring& name, const std::wstring& command) {
        ReportRecord* record = view.Model().AddRecord();
        record->Cell(0)->SetText(group);
        record->Cell(1)->SetText(name);
        record->Cell(2)->value = command;
        record->Cell(2)->SetCaption(L"[参照] " + command);
        record->Cell(2)->AddLink(ReportLink{1, 2});
        return record;
    }

    void Click(POINT p) {
        SendMessageW(view.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, Point(p));
        SendMessageW(view.Handle(), WM_LBUTTONUP, 0, Point(p));
    }

    HWND host = nullptr;
    ReportView view;
};

}  // namespace

TEST_F(ReportViewWindow, ALinkFiresOnlyFromItsSpan) {
    Add(L"g", L"first", L"C:\\one.exe");
    ReportRecord* second = Add(L"g", L"second", L"C:\\two.exe");
    view.Model().SetGroupColumn(0);
    view.Model().SetSortColumns({ReportSortColumn{1, true}});
    view.Populate();
    ASSERT_EQ(view.RowCount(), 3);  // header, first, second
    EXPECT_EQ(view.RecordAt(0), nullptr);
    ASSERT_EQ(view.RecordAt(2), second);

    struct LinkClick {
        ReportRecord* record;
        int column;
        int link;
    };
    std::vector<LinkClick> links;
    int otherClicks = 0;
    view.On().linkClicked = [&](ReportRecord* r, int c, int l) { links.push_back({r, c, l}); };
    view.On().leftClick = [&](ReportRecord*, int) { ++otherClicks; };

    RECT cell{};
    RECT span{};
    ASSERT_TRUE(view.GetCellRect(2, 2, cell));
    ASSERT_TRUE(view.GetLinkRect(2, 2, 0, span));
    EXPECT_GT(span.left, cell.left);
    EXPECT_LT(span.right, cell.right);
    EXPECT_FALSE(view.GetLinkRect(2, 1, 0, span)) << "a cell without links";
    ASSERT_TRUE(view.GetLinkRect(2, 2, 0, span));

    Click(Center(span));
    ASSERT_EQ(links.size(), 1u);
    EXPECT_EQ(links[0].record, second);
    EXPECT_EQ(links[0].column, 2);
    EXPECT_EQ(links[0].link, 0);

    // Elsewhere in the same cell: the path part and the bracket before the word.
    Click(POINT{span.right + 40, Center(span).y});
    Click(POINT{cell.left + 2, Center(span).y});
    // Pressed on the link, released off it.
    SendMessageW(view.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, Point(Center(span)));
    SendMessageW(view.Handle(), WM_LBUTTONUP, 0, Point(POINT{span.right + 40, Center(span).y}));
    EXPECT_EQ(links.size(), 1u);
    EXPECT_EQ(otherClicks, 3);

    EXPECT_EQ(view.HitTest(Center(span)).link, 0);
    EXPECT_EQ(view.HitTest(POINT{span.right + 40, Center(span).y}).link, -1);
    VostrelWindow::SaveWindowScreenshot(host, testsupport::ScreenshotPath(L"ui_report_view_link.png"));
}

TEST_F(ReportViewWindow, BatchUpdateKeepsTheTopRowAndHiddenRowsStay) {
    std::vector<ReportRecord*> records;
    for (int i = 0; i < 300; ++i) {
        wchar_t name[16];
        swprintf(name, 16, L"row%03d", i);
        records.push_back(Add(L"all", name, L"x.exe"));
    }
    view.Model().SetSortColumns({ReportSortColumn{1, true}});
    view.Populate();
    view.ScrollToTop(120);
    ASSERT_EQ(view.TopRow(), 120);

    view.BeginUpdate();
    view.BeginUpdate();  // batches nest
    for (int i = 0; i < 300; i += 3) records[i]->SetVisible(false);
    Add(L"all", L"row999", L"y.exe");
    view.EndUpdate();
    EXPECT_TRUE(view.InUpdate());
    view.EndUpdate();
    EXPECT_FALSE(view.InUpdate());

    EXPECT_EQ(view.TopRow(), 120);
    EXPECT_EQ(view.RowCount(), 201);
    EXPECT_EQ(ListView_GetItemCount(view.Handle()), 201);
    EXPECT_EQ(view.Model().RecordCount(), 301u);
    EXPECT_EQ(view.RowOf(records[0]), -1);
    EXPECT_EQ(view.RowOf(records[1]), 0);
}

TEST_F(ReportViewWindow, HeaderClicksSortAndFocusAndSelectionComeBack) {
    ReportRecord* b = Add(L"g", L"b", L"b.exe");
    ReportRecord* a = Add(L"g", L"a", L"a.exe");
    view.Model().SetSortColumns({ReportSortColumn{1, true}});
    view.Populate();
    ASSERT_EQ(view.RecordAt(0), a);

    int sortChanges = 0;
    std::vector<ReportRecord*> focused;
    int selections = 0;
    view.On().sortChanged = [&] { ++sortChanges; };
    view.On().focusChanging = [&](ReportRecord* r) { focused.push_back(r); };
    view.On().selectionChanged = [&] { ++selections; };

    view.SetFocusedRow(1);
    ASSERT_EQ(focused, std::vector<ReportRecord*>{b});
    EXPECT_GE(selections, 1);

    // The header's click on the name column: the first sort column flips.
    NMLISTVIEW click{};
    click.hdr.hwndFrom = view.Handle();
    click.hdr.idFrom = 1000;
    click.hdr.code = LVN_COLUMNCLICK;
    click.iItem = -1;
    click.iSubItem = 1;
    SendMessageW(host, WM_NOTIFY, 1000, reinterpret_cast<LPARAM>(&click));
    EXPECT_EQ(sortChanges, 1);
    EXPECT_FALSE(view.Model().IsAscending(1));
    EXPECT_EQ(view.RecordAt(0), b);
    // The focused record moved with the new order; no callback for that.
    EXPECT_EQ(view.FocusedRecord(), b);
    EXPECT_EQ(focused.size(), 1u);

    // A hidden column is no list column; its model width is kept.
    view.Model().Column(0)->visible = false;
    view.SyncColumns();
    EXPECT_EQ(Header_GetItemCount(ListView_GetHeader(view.Handle())), 2);
    EXPECT_EQ(view.ColumnWidth(0), 120);
    RECT cell{};
    EXPECT_FALSE(view.GetCellRect(0, 0, cell));
    EXPECT_TRUE(view.GetCellRect(0, 2, cell));
}

// Every character 7 pixels wide, the ellipsis 8: what a cut cell keeps.
TEST(ReportCellText, ACutTextKeepsWhatFitsBeforeItsEllipsis) {
    struct Case {
        const char* name;
        std::wstring text;
        int room;
        int shown;
    } cases[] = {
        {"fits exactly", L"12:34:56", 56, 8},
        {"fits with room to spare", L"12:34:56", 200, 8},
        // 8 characters need 56 pixels; with 55 the ellipsis (8) leaves 47: six characters.
        {"the seconds lose a digit", L"12:34:56", 55, 6},
        {"a blank before the cut goes too", L"2026/12/14 23:45:12", 85, 10},
        {"nothing but the ellipsis fits", L"12:34:56", 10, 0},
        {"no room at all", L"12:34:56", 0, 0},
        {"a surrogate pair stays whole", L"ab\xD83D\xDE00" L"cdef", 29, 2},
        {"empty", L"", 0, 0},
    };
    for (const Case& c : cases) {
        std::vector<int> edges;
        for (size_t i = 0; i < c.text.size(); ++i) edges.push_back(static_cast<int>(i + 1) * 7);
        EXPECT_EQ(VostrelWindow::CharactersBeforeEllipsis(c.text.c_str(), edges.data(),
                                                          static_cast<int>(edges.size()), c.room, 8),
                  c.shown)
            << c.name;
    }
}

// The cut is the drawing's alone: the list still holds the whole texts. The
// picture shows a time column too narrow for its seconds and a linked
// command line cut at the window's edge.
TEST_F(ReportViewWindow, CutCellsEndWithAnEllipsisAndKeepTheirWholeText) {
    view.Model().Column(1)->width = 80;
    view.SyncColumns();
    const std::wstring time = L"2026/12/14 23:45:12";
    const std::wstring command =
        L"C:\\Program Files\\Kelmar Verozaru\\Vostrel\\サービス\\VostrelTessikControl.exe -quarantine 12";
    Add(L"g", time, command);
    view.Populate();
    VostrelWindow::MessagePump::RunUntil([] { return false; }, std::chrono::milliseconds(200));
    VostrelWindow::SaveWindowScreenshot(host, testsupport::ScreenshotPath(L"ui_report_view_cut.png"));
    wchar_t text[512] = {};
    ListView_GetItemText(view.Handle(), 0, 1, text, 512);
    EXPECT_EQ(std::wstring(text), time);
    ListView_GetItemText(view.Handle(), 0, 2, text, 512);
    EXPECT_EQ(std::wstring(text), L"[参照] " + command);
}
