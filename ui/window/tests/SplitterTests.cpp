#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <vector>

#include "VostrelWindow/Splitter.h"
#include "testsupport/TestSupport.h"

using namespace VostrelWindow;

namespace {

bool SameRect(const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
}

std::string Describe(const RECT& r) {
    return "(" + std::to_string(r.left) + "," + std::to_string(r.top) + ")-(" + std::to_string(r.right) + "," +
           std::to_string(r.bottom) + ")";
}

// The window's own visible flag (its hidden test parent aside).
bool Shown(HWND window) { return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

// A pane's rectangle in the splitter's client coordinates.
RECT PaneRect(const Splitter& splitter, int pane) {
    RECT rc{};
    GetWindowRect(splitter.Pane(pane), &rc);
    MapWindowPoints(nullptr, splitter.Handle(), reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

// The page a splitter lives on: it records what the panes pass on.
struct Owner {
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        auto* self = reinterpret_cast<Owner*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        if (self && message == WM_COMMAND) {
            self->commands.push_back(LOWORD(wParam));
            return 11;
        }
        if (self && message == WM_NOTIFY) {
            self->notified.push_back(reinterpret_cast<NMHDR*>(lParam)->code);
            return 22;
        }
        return DefWindowProcW(window, message, wParam, lParam);
    }
    Owner() {
        WNDCLASSW c{};
        c.lpfnWndProc = Proc;
        c.hInstance = GetModuleHandleW(nullptr);
        c.lpszClassName = L"SplitterTestOwner";
        RegisterClassW(&c);
        window = CreateWindowExW(0, L"SplitterTestOwner", L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 640, 400,
                                 nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    }
    ~Owner() { DestroyWindow(window); }
    HWND window = nullptr;
    std::vector<int> commands;
    std::vector<UINT> notified;
};

}  // namespace

TEST(SplitterLayout, PanesShareTheWidthAroundTheBarWithinTheirMinimum) {
    struct Case {
        const char* name;
        SIZE size;
        int left;
        bool rightShown;
        RECT expectLeft, expectBar, expectRight;
    } cases[] = {
        {"half and half", {400, 300}, 200, true, {0, 0, 200, 300}, {200, 0, 205, 300}, {205, 0, 400, 300}},
        {"left kept narrow at its minimum", {400, 300}, 3, true, {0, 0, 24, 300}, {24, 0, 29, 300}, {29, 0, 400, 300}},
        {"right kept at its minimum", {400, 300}, 390, true, {0, 0, 371, 300}, {371, 0, 376, 300},
         {376, 0, 400, 300}},
        {"too narrow for both minimums: halves", {30, 300}, 0, true, {0, 0, 12, 300}, {12, 0, 17, 300},
         {17, 0, 30, 300}},
        {"right hidden: left fills", {400, 300}, 200, false, {0, 0, 400, 300}, {}, {}},
        {"empty splitter", {0, 0}, 200, true, {0, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}},
    };
    for (const Case& c : cases) {
        SplitterRects r = LayOutSplitter(c.size, c.left, 5, 24, c.rightShown);
        EXPECT_TRUE(SameRect(r.left, c.expectLeft)) << c.name << " left " << Describe(r.left);
        EXPECT_TRUE(SameRect(r.bar, c.expectBar)) << c.name << " bar " << Describe(r.bar);
        EXPECT_TRUE(SameRect(r.right, c.expectRight)) << c.name << " right " << Describe(r.right);
    }
}

TEST(SplitterWindow, TheBarDragsTheRightPaneHidesAndComesBackAtItsWidth) {
    if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)";
    Owner owner;
    ASSERT_TRUE(owner.window);
    Splitter splitter;
    ASSERT_TRUE(splitter.Create(owner.window, owner.window, 77, RECT{0, 0, 600, 300}));
    ShowWindow(splitter.Handle(), SW_SHOW);
    EXPECT_EQ(splitter.LeftWidth(), 300) << "starts at half the width";
    EXPECT_EQ(PaneRect(splitter, Splitter::kLeft).right, 300);

    // Children fill their panes and follow them.
    HWND leftChild = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, splitter.Pane(0), nullptr,
                                     nullptr, nullptr);
    HWND rightChild = CreateWindowExW(0, L"STATIC", L"", WS_CHILD | WS_VISIBLE, 0, 0, 1, 1, owner.window, nullptr,
                                      nullptr, nullptr);
    splitter.SetPaneChild(Splitter::kLeft, leftChild);
    splitter.SetPaneChild(Splitter::kRight, rightChild);
    EXPECT_EQ(GetParent(rightChild), splitter.Pane(Splitter::kRight)) << "taken into its pane";
    RECT rc{};
    GetClientRect(leftChild, &rc);
    EXPECT_EQ(rc.right, 300);
    EXPECT_EQ(rc.bottom, 300);

    // A press on the bar, a move and a release drag it.
    const int barX = splitter.LeftWidth() + 2;
    SendMessageW(splitter.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(barX, 100));
    SendMessageW(splitter.Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(barX - 100, 100));
    SendMessageW(splitter.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(barX - 100, 100));
    EXPECT_EQ(splitter.LeftWidth(), 200);
    EXPECT_TRUE(splitter.MovedByUser());
    GetClientRect(leftChild, &rc);
    EXPECT_EQ(rc.right, 200);
    EXPECT_EQ(PaneRect(splitter, Splitter::kRight).left, 200 + splitter.BarWidth());
    // A press beside the bar drags nothing.
    SendMessageW(splitter.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(50, 100));
    SendMessageW(splitter.Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(400, 100));
    SendMessageW(splitter.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(400, 100));
    EXPECT_EQ(splitter.LeftWidth(), 200);

    splitter.ShowRightPane(false);
    EXPECT_FALSE(Shown(splitter.Pane(Splitter::kRight)));
    EXPECT_TRUE(SameRect(PaneRect(splitter, Splitter::kLeft), RECT{0, 0, 600, 300}));
    GetClientRect(leftChild, &rc);
    EXPECT_EQ(rc.right, 600) << "the left child fills the splitter";
    // No bar to drag while the pane is hidden.
    SendMessageW(splitter.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(202, 100));
    SendMessageW(splitter.Handle(), WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(100, 100));
    SendMessageW(splitter.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(100, 100));
    splitter.ShowRightPane(true);
    EXPECT_TRUE(Shown(splitter.Pane(Splitter::kRight)));
    EXPECT_EQ(PaneRect(splitter, Splitter::kLeft).right, 200) << "back at the width it had";

    // A bigger splitter keeps the left width and gives the right pane the rest.
    splitter.Move(RECT{0, 0, 800, 350});
    EXPECT_EQ(PaneRect(splitter, Splitter::kLeft).right, 200);
    EXPECT_EQ(PaneRect(splitter, Splitter::kRight).right, 800);
    GetClientRect(rightChild, &rc);
    EXPECT_EQ(rc.bottom, 350);
}

TEST(SplitterWindow, PanesPassTheirChildrensCommandsAndNotificationsToTheirOwners) {
    if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)";
    Owner page;
    Owner other;
    Splitter splitter;
    ASSERT_TRUE(splitter.Create(page.window, page.window, 78, RECT{0, 0, 400, 200}));
    splitter.SetPaneOwner(Splitter::kRight, other.window);

    EXPECT_EQ(SendMessageW(splitter.Pane(Splitter::kLeft), WM_COMMAND, MAKEWPARAM(1234, BN_CLICKED), 0), 11);
    NMHDR header{splitter.Pane(Splitter::kLeft), 118, static_cast<UINT>(NM_DBLCLK)};
    EXPECT_EQ(SendMessageW(splitter.Pane(Splitter::kLeft), WM_NOTIFY, 118, reinterpret_cast<LPARAM>(&header)), 22)
        << "the owner's result comes back";
    EXPECT_EQ(SendMessageW(splitter.Pane(Splitter::kRight), WM_COMMAND, MAKEWPARAM(55, BN_CLICKED), 0), 11);

    EXPECT_EQ(page.commands, std::vector<int>{1234});
    EXPECT_EQ(page.notified, std::vector<UINT>{static_cast<UINT>(NM_DBLCLK)});
    EXPECT_EQ(other.commands, std::vector<int>{55});
    EXPECT_TRUE(other.notified.empty());
}
