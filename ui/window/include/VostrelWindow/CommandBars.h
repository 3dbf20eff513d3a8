#pragma once
// Tool bars of icon-and-text buttons (with groups and check buttons) that are
// shown or hidden as a whole and docked in rows at the top of a window, and
// menus that take their enabled states and check marks from the command-state
// table when they open.

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "VostrelWindow/CommandState.h"

namespace VostrelWindow {

struct ToolBarButton {
    UINT id = 0;
    // Index in the bar's image list.
    int image = -1;
    // Shown beside the icon; empty: an icon-only button with no text.
    std::wstring text;
    // A separator goes before this button.
    bool startsGroup = false;
    // A check button: pressed and released by clicks, reported by IsChecked.
    bool check = false;
};

class ToolBar {
public:
    ToolBar() = default;
    ~ToolBar();
    ToolBar(const ToolBar&) = delete;
    ToolBar& operator=(const ToolBar&) = delete;

    // A hidden bar with these buttons; it owns `images` from then on (also
    // when creation fails). `name` becomes the bar's window text.
    bool Create(HWND parent, UINT id, const std::wstring& name, HIMAGELIST images,
                const std::vector<ToolBarButton>& buttons);
    void Destroy();

    HWND Handle() const { return bar_; }
    std::wstring Name() const;
    bool HasCommand(UINT id) const;
    // The button ids in their order, separators left out.
    std::vector<UINT> Commands() const;

    // Each false when the bar has no such button.
    bool SetEnabled(UINT id, bool enabled);
    bool SetChecked(UINT id, bool checked);
    bool IsEnabled(UINT id) const;
    bool IsChecked(UINT id) const;
    // The button's text as the bar holds it.
    std::wstring ButtonText(UINT id) const;
    int ButtonImage(UINT id) const;

    // The whole bar.
    void Show(bool show);
    bool IsShown() const { return shown_; }

    // Width of all buttons in one row, and the height of one row.
    SIZE IdealSize() const;
    // Moves the bar to (x, y) at that width; a bar wider than its buttons'
    // row keeps one row with every text. In a narrower one the texts of the
    // last buttons give way, right to left, to tooltips until the row fits;
    // only a bar too narrow for all its icons wraps its buttons into more
    // rows. The height it takes.
    int Place(int x, int y, int width);
    // How many buttons (from the left) show their texts beside their icons
    // since the last Place.
    int TextsShown() const { return textsShown_; }

private:
    // The row's width as the buttons now stand, with the bar's border.
    int RowWidth() const;
    void ShowTexts(int shown);
    // The item at `index` ends its row (TBSTATE_WRAP) or not.
    void SetWrap(int index, bool wrap);

    HWND bar_ = nullptr;
    HIMAGELIST images_ = nullptr;
    SIZE ideal_{0, 0};
    bool shown_ = false;
    // How many buttons have a text, and how many of them show it.
    int texts_ = 0;
    int textsShown_ = 0;
};

// Lays the shown bars out left to right from the top of `area`, each after
// the one before it, starting a new row where a bar does not fit beside the
// previous one (a bar wider than the whole row wraps its own buttons). The
// height of all rows.
int DockToolBars(const std::vector<ToolBar*>& bars, const RECT& area);

// Applies the table to every command item of a pop-up (sub-menus included):
// greyed when disabled, check mark when checked.
void ApplyCommandStates(HMENU popup, const CommandStateTable& table);

}  // namespace VostrelWindow
