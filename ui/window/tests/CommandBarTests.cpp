#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <vector>

#include "WindowTestsRes.h"
#include "VostrelWindow/CommandBars.h"
#include "VostrelWindow/CommandState.h"
#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/StatusBar.h"
#include "testsupport/TestSupport.h"

using namespace VostrelWindow;

#define REQUIRE_DISPLAY() \
    if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)"

namespace {

HIMAGELIST Images(int count) {
    HIMAGELIST images = ImageList_Create(16, 16, ILC_COLOR32 | ILC_MASK, count, 0);
    HICON icon = LoadIconW(nullptr, reinterpret_cast<LPCWSTR>(IDI_APPLICATION));
    for (int i = 0; i < count; ++i) ImageList_AddIcon(images, icon);
    return images;
}

ToolBarButton Button(UINT id, const wchar_t* text, bool group = false, bool check = false) {
    ToolBarButton b;
    b.id = id;
    b.image = 0;
    b.text = text;
    b.startsGroup = group;
    b.check = check;
    return b;
}

RECT RectIn(HWND parent, HWND child) {
    RECT rc{};
    GetWindowRect(child, &rc);
    MapWindowPoints(nullptr, parent, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

class Host : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_DISPLAY();
        INITCOMMONCONTROLSEX controls{sizeof(controls), 0xFF};
        InitCommonControlsEx(&controls);
        ASSERT_TRUE(host.Create());
        SetWindowPos(host.Handle(), nullptr, 0, 0, 640, 400, SWP_NOMOVE | SWP_NOZORDER);
        ShowWindow(host.Handle(), SW_SHOW);
    }
    Dialog host{IDD_RESIZABLE};
};

}  // namespace

TEST_F(Host, ToolBarKeepsItsButtonsInOrderWithGroupsChecksAndStates) {
    ToolBar bar;
    ASSERT_TRUE(bar.Create(host.Handle(), 500, L"Toolbar Main", Images(3),
                           {Button(10, L"保存"), Button(11, L"次を検索", true), Button(12, L"", false, true)}));
    EXPECT_EQ(bar.Name(), L"Toolbar Main");
    EXPECT_EQ(bar.Commands(), (std::vector<UINT>{10, 11, 12}));
    // A group starts with a separator before its first button.
    EXPECT_EQ(SendMessageW(bar.Handle(), TB_BUTTONCOUNT, 0, 0), 4);
    EXPECT_EQ(bar.ButtonText(11), L"次を検索");
    EXPECT_EQ(bar.ButtonText(12), L"");
    EXPECT_FALSE(bar.IsShown());
    EXPECT_FALSE(IsWindowVisible(bar.Handle()));

    EXPECT_TRUE(bar.IsEnabled(10));
    EXPECT_TRUE(bar.SetEnabled(10, false));
    EXPECT_FALSE(bar.IsEnabled(10));
    EXPECT_TRUE(bar.SetChecked(12, true));
    EXPECT_TRUE(bar.IsChecked(12));
    // A click on a check button releases it.
    SendMessageW(bar.Handle(), TB_CHECKBUTTON, 12, FALSE);
    EXPECT_FALSE(bar.IsChecked(12));
    EXPECT_FALSE(bar.HasCommand(99));
    EXPECT_FALSE(bar.SetEnabled(99, false));

    bar.Show(true);
    EXPECT_TRUE(IsWindowVisible(bar.Handle()));
    EXPECT_GT(bar.IdealSize().cx, 0);
    EXPECT_GT(bar.IdealSize().cy, 0);
}

TEST_F(Host, DockedBarsFillRowsLeftToRightAndWrapWhatDoesNotFit) {
    ToolBar first, second, third;
    ASSERT_TRUE(first.Create(host.Handle(), 501, L"a", Images(1), {Button(1, L"一"), Button(2, L"二")}));
    ASSERT_TRUE(second.Create(host.Handle(), 502, L"b", Images(1),
                              {Button(3, L"自動実行セッティングをデフォルトへリストア"),
                               Button(4, L"自動実行セッティングの検疫をアンドゥ")}));
    ASSERT_TRUE(third.Create(host.Handle(), 503, L"c", Images(1), {Button(5, L"")}));
    for (ToolBar* bar : {&first, &second, &third}) bar->Show(true);
    HWND window = host.Handle();
    SIZE a = first.IdealSize(), b = second.IdealSize(), c = third.IdealSize();

    struct Case {
        int width;
        bool secondOnNewRow;
    } cases[] = {{a.cx + b.cx + c.cx + 10, false}, {a.cx + b.cx / 2, true}};
    for (const Case& k : cases) {
        RECT area{0, 0, k.width, 300};
        int height = DockToolBars({&first, &second, &third}, area);
        RECT ra = RectIn(window, first.Handle()), rb = RectIn(window, second.Handle()),
             rc = RectIn(window, third.Handle());
        EXPECT_EQ(ra.left, 0) << k.width;
        EXPECT_EQ(ra.top, 0) << k.width;
        EXPECT_EQ(ra.bottom - ra.top, a.cy) << k.width;
        if (k.secondOnNewRow) {
            EXPECT_EQ(rb.left, 0) << k.width;
            EXPECT_EQ(rb.top, ra.bottom) << k.width;
            EXPECT_LE(rb.right, k.width) << k.width;
            // Too wide for the row: its texts give way, its buttons keep one row.
            EXPECT_EQ(rb.bottom - rb.top, b.cy) << k.width;
            EXPECT_LT(second.TextsShown(), 2) << k.width;
        } else {
            EXPECT_EQ(rb.left, ra.right) << k.width;
            EXPECT_EQ(rb.top, 0) << k.width;
            EXPECT_EQ(rc.left, rb.right) << k.width;
            EXPECT_EQ(height, std::max({a.cy, b.cy, c.cy})) << k.width;
        }
        EXPECT_LE(rc.right, k.width) << k.width;
        EXPECT_EQ(height, std::max({ra.bottom, rb.bottom, rc.bottom})) << k.width;
    }

    // A hidden bar takes no room.
    second.Show(false);
    RECT area{0, 0, a.cx + b.cx + c.cx + 10, 300};
    DockToolBars({&first, &second, &third}, area);
    EXPECT_EQ(RectIn(window, third.Handle()).left, RectIn(window, first.Handle()).right);
}

// A bar narrower than its buttons keeps them on one row inside its width:
// the texts of the last buttons become tooltips, right to left, and come
// back when there is room; only a bar too narrow for its icons wraps.
TEST_F(Host, ANarrowBarDropsTextsFromTheRightBeforeItWraps) {
    ToolBar bar;
    ASSERT_TRUE(bar.Create(host.Handle(), 504, L"Toolbar Main", Images(1),
                           {Button(1, L"スナップショット保存"), Button(2, L"スナップショット アップロード"),
                            Button(3, L"自動実行エントリーを検索", true), Button(4, L"ヘルプ", true)}));
    bar.Show(true);
    const SIZE ideal = bar.IdealSize();
    auto itemsWithin = [&](int width) {
        int count = static_cast<int>(SendMessageW(bar.Handle(), TB_BUTTONCOUNT, 0, 0));
        int top = -1;
        bool oneRow = true;
        for (int i = 0; i < count; ++i) {
            RECT rc{};
            SendMessageW(bar.Handle(), TB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&rc));
            EXPECT_LE(rc.right, width) << "item " << i << " at width " << width;
            if (top < 0) top = rc.top;
            oneRow = oneRow && rc.top == top;
        }
        return oneRow;
    };
    struct Case {
        int width;
        int texts;  // -1: fewer than 4
        bool oneRow;
    } cases[] = {{ideal.cx, 4, true}, {ideal.cx - 20, -1, true}, {ideal.cx / 2, -1, true}, {40, 0, false},
                 {ideal.cx + 40, 4, true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.width);
        int height = bar.Place(0, 0, c.width);
        if (c.texts >= 0) {
            EXPECT_EQ(bar.TextsShown(), c.texts);
        } else {
            EXPECT_LT(bar.TextsShown(), 4);
        }
        EXPECT_EQ(itemsWithin(c.width), c.oneRow);
        if (c.oneRow) {
            EXPECT_EQ(height, ideal.cy);
        }
        // The texts stay the buttons' own (their tooltips), shown or not.
        EXPECT_EQ(bar.ButtonText(2), L"スナップショット アップロード");
    }
}

TEST_F(Host, StatusPanesHaveWidthsIconsTextsTooltipsAndHostedWindows) {
    StatusBar bar;
    ASSERT_TRUE(bar.Create(host.Handle(), 59393, Images(4),
                           {{107, 20, false, false}, {106, 0, true, true}, {219, 95, false, false},
                            {104, 125, false, false}}));
    HWND edit = CreateWindowExW(0, WC_EDITW, L"", WS_CHILD | ES_READONLY, 0, 0, 0, 0, bar.Handle(), nullptr,
                                nullptr, nullptr);
    ASSERT_TRUE(bar.Host(106, edit));
    int height = bar.Layout();
    EXPECT_GT(height, 0);
    RECT client{};
    GetClientRect(host.Handle(), &client);
    RECT barRect = RectIn(host.Handle(), bar.Handle());
    EXPECT_EQ(barRect.bottom, client.bottom);
    EXPECT_EQ(barRect.bottom - barRect.top, height);

    RECT icon = bar.PaneRect(107), stretch = bar.PaneRect(106), progress = bar.PaneRect(219),
         service = bar.PaneRect(104);
    EXPECT_LE(icon.right - icon.left, 20);
    EXPECT_GE(icon.right - icon.left, 16);
    EXPECT_GT(stretch.right - stretch.left, 200);
    EXPECT_LE(std::abs((progress.right - progress.left) - 95), 4);
    EXPECT_LT(icon.right, stretch.right);
    EXPECT_LT(stretch.right, progress.right);
    EXPECT_LT(progress.right, service.right);
    // The hosted edit lies inside its pane.
    RECT e = RectIn(bar.Handle(), edit);
    EXPECT_TRUE(IsWindowVisible(edit));
    EXPECT_GE(e.left, stretch.left);
    EXPECT_LE(e.right, stretch.right);

    EXPECT_TRUE(bar.SetText(104, L"Vostrel Service"));
    EXPECT_TRUE(bar.SetImage(104, 2));
    EXPECT_TRUE(bar.SetTooltip(104, L"Vostrel Service は実行中"));
    EXPECT_EQ(bar.Text(104), L"Vostrel Service");
    EXPECT_EQ(bar.Image(104), 2);
    EXPECT_EQ(bar.Tooltip(104), L"Vostrel Service は実行中");
    EXPECT_TRUE(bar.SetTooltip(104, L"二行\r\n目"));
    EXPECT_EQ(bar.Tooltip(104), L"二行\r\n目");
    EXPECT_TRUE(bar.IsEnabled(104));
    EXPECT_TRUE(bar.SetEnabled(104, false));
    EXPECT_FALSE(bar.IsEnabled(104));
    EXPECT_FALSE(bar.SetText(999, L"x"));

    // A hidden pane takes no room: the stretching pane grows by its width.
    int before = stretch.right - stretch.left;
    EXPECT_TRUE(bar.SetVisible(219, false));
    EXPECT_FALSE(bar.IsVisible(219));
    RECT grown = bar.PaneRect(106);
    EXPECT_EQ(bar.PaneRect(219).right, 0);
    EXPECT_EQ(grown.right - grown.left, before + 95);
    UpdateWindow(bar.Handle());
}

TEST(CommandMenus, PopupsTakeEnabledAndCheckedFromTheTable) {
    HMENU popup = CreatePopupMenu();
    HMENU sub = CreatePopupMenu();
    AppendMenuW(popup, MF_STRING, 1, L"一");
    AppendMenuW(popup, MF_SEPARATOR, 0, nullptr);
    AppendMenuW(popup, MF_STRING | MF_GRAYED | MF_CHECKED, 2, L"二");
    AppendMenuW(sub, MF_STRING, 3, L"三");
    AppendMenuW(popup, MF_POPUP, reinterpret_cast<UINT_PTR>(sub), L"並べ替え");
    CommandStateTable table;
    table.SetEnabled(1, false);
    table.SetChecked(3, true);
    ApplyCommandStates(popup, table);
    auto state = [](HMENU menu, UINT id) { return GetMenuState(menu, id, MF_BYCOMMAND); };
    EXPECT_TRUE(state(popup, 1) & MF_GRAYED);
    EXPECT_FALSE(state(popup, 1) & MF_CHECKED);
    // Never written: enabled, no mark.
    EXPECT_FALSE(state(popup, 2) & MF_GRAYED);
    EXPECT_FALSE(state(popup, 2) & MF_CHECKED);
    EXPECT_TRUE(state(sub, 3) & MF_CHECKED);
    table.SetEnabled(1, true);
    ApplyCommandStates(popup, table);
    EXPECT_FALSE(state(popup, 1) & MF_GRAYED);
    DestroyMenu(popup);
}
