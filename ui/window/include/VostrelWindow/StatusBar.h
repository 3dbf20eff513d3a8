#pragma once
// A status bar docked at the bottom of its window, with panes found by id:
// each pane has a width (or stretches over what the others leave), an icon
// from the bar's image list, a text, a tooltip of its own, an enabled or
// disabled look, and may host a child window laid into it (an edit, a
// progress bar). A hidden pane takes no room.

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

namespace VostrelWindow {

struct StatusPane {
    UINT id = 0;
    int width = 0;
    // Takes the width the fixed panes leave (one pane at most).
    bool stretch = false;
    bool noBorder = false;
};

class StatusBar {
public:
    StatusBar() = default;
    ~StatusBar();
    StatusBar(const StatusBar&) = delete;
    StatusBar& operator=(const StatusBar&) = delete;

    // The bar with these panes, every one visible, enabled and empty; it owns
    // `images` from then on (also when creation fails).
    bool Create(HWND parent, UINT id, HIMAGELIST images, const std::vector<StatusPane>& panes);
    void Destroy();
    HWND Handle() const { return bar_; }

    // Each false when the bar has no such pane.
    bool SetText(UINT pane, const std::wstring& text);
    // -1: no icon.
    bool SetImage(UINT pane, int image);
    bool SetTooltip(UINT pane, const std::wstring& text);
    // A disabled pane draws its icon greyed and its text in the grey of
    // disabled text.
    bool SetEnabled(UINT pane, bool enabled);
    bool SetVisible(UINT pane, bool visible);
    // The child is laid into the pane on every layout and shown with it.
    bool Host(UINT pane, HWND child);

    bool HasPane(UINT pane) const { return Find(pane) != nullptr; }
    std::wstring Text(UINT pane) const;
    int Image(UINT pane) const;
    // The text the pane's tool in the tooltip control holds.
    std::wstring Tooltip(UINT pane) const;
    bool IsEnabled(UINT pane) const;
    bool IsVisible(UINT pane) const;
    // The pane's rectangle in the bar (empty when hidden or unknown).
    RECT PaneRect(UINT pane) const;
    HWND TooltipWindow() const { return tips_; }

    // Docks the bar at the bottom of its parent's client area, lays the panes
    // out and moves the hosted windows; the bar's height.
    int Layout();

private:
    struct Pane {
        StatusPane layout;
        int part = -1;  // index in the bar, -1 while hidden
        int image = -1;
        std::wstring text;
        std::wstring tooltip;
        bool enabled = true;
        bool visible = true;
        HWND hosted = nullptr;
    };
    Pane* Find(UINT pane);
    const Pane* Find(UINT pane) const;
    void Redraw(const Pane& pane);
    static LRESULT CALLBACK ParentProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
    void Draw(const DRAWITEMSTRUCT& item);

    HWND bar_ = nullptr;
    HWND parent_ = nullptr;
    HWND tips_ = nullptr;
    HIMAGELIST images_ = nullptr;
    std::vector<Pane> panes_;
};

}  // namespace VostrelWindow
