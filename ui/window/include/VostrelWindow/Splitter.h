#pragma once
// Two panes side by side with a bar between them that the user drags. Each
// pane holds one child window, sized to fill it, and passes the WM_COMMAND
// and WM_NOTIFY messages of that child on to the pane's owner (the page the
// splitter lives on), so the page handles its controls as if they were its
// own. The right pane can be hidden (the left one then fills the splitter)
// and shown again at the width it had.

#include <windows.h>

namespace VostrelWindow {

// Where the two panes and the bar lie in a splitter of `size`: the left pane
// is `leftWidth` wide, clamped so that each shown pane keeps at least
// `minPane` pixels where the size allows it; with the right pane hidden the
// left one takes the whole area and the bar and the right pane are empty.
struct SplitterRects {
    RECT left{};
    RECT bar{};
    RECT right{};
};
SplitterRects LayOutSplitter(SIZE size, int leftWidth, int barWidth, int minPane, bool rightShown);

class Splitter {
public:
    static constexpr int kLeft = 0;
    static constexpr int kRight = 1;

    Splitter() = default;
    ~Splitter();
    Splitter(const Splitter&) = delete;
    Splitter& operator=(const Splitter&) = delete;

    // The splitter as a child of parent, hidden until Show; both panes' owner
    // is `owner` until SetPaneOwner says otherwise.
    bool Create(HWND parent, HWND owner, int id, const RECT& rect);
    void Destroy();
    HWND Handle() const { return window_; }
    HWND Pane(int pane) const { return pane == kLeft || pane == kRight ? panes_[pane] : nullptr; }

    // The window shown in a pane (made a child of the pane and sized to it).
    void SetPaneChild(int pane, HWND child);
    HWND PaneChild(int pane) const { return pane == kLeft || pane == kRight ? children_[pane] : nullptr; }
    // Where the pane's child's commands and notifications go.
    void SetPaneOwner(int pane, HWND owner);

    // The left pane's width, in pixels; the right pane gets the rest.
    void SetLeftWidth(int width);
    int LeftWidth() const { return leftWidth_; }
    int BarWidth() const { return barWidth_; }
    // True once the user has dragged the bar.
    bool MovedByUser() const { return movedByUser_; }

    void ShowRightPane(bool show);
    bool IsRightPaneShown() const { return rightShown_; }

    // Moves the splitter (client coordinates of its parent) and lays out the panes.
    void Move(const RECT& rect);

private:
    static LRESULT CALLBACK SplitterProc(HWND, UINT, WPARAM, LPARAM);
    static LRESULT CALLBACK PaneProc(HWND, UINT, WPARAM, LPARAM);
    LRESULT OnMessage(UINT message, WPARAM wParam, LPARAM lParam);
    void Layout();
    SplitterRects Rects() const;
    bool OnBar(POINT client) const;

    HWND window_ = nullptr;
    HWND panes_[2] = {};
    HWND children_[2] = {};
    HWND owners_[2] = {};
    int leftWidth_ = 0;
    int barWidth_ = 5;
    int minPane_ = 24;
    bool rightShown_ = true;
    // While the bar is dragged: where the press was, from the bar's left edge.
    bool dragging_ = false;
    bool movedByUser_ = false;
    int dragOffset_ = 0;
};

}  // namespace VostrelWindow
