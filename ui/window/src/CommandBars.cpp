#include "VostrelWindow/CommandBars.h"

#include <algorithm>

namespace VostrelWindow {

ToolBar::~ToolBar() { Destroy(); }

bool ToolBar::Create(HWND parent, UINT id, const std::wstring& name, HIMAGELIST images,
                     const std::vector<ToolBarButton>& buttons) {
    Destroy();
    images_ = images;
    // The bar is placed by DockToolBars, never by the common-control
    // alignment, and wraps its buttons when it gets less than one row.
    bar_ = CreateWindowExW(0, TOOLBARCLASSNAMEW, name.c_str(),
                           WS_CHILD | WS_CLIPSIBLINGS | TBSTYLE_FLAT | TBSTYLE_LIST |
                               TBSTYLE_TOOLTIPS | CCS_NORESIZE |
                               CCS_NOPARENTALIGN | CCS_NODIVIDER,
                           0, 0, 0, 0, parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
    if (!bar_) return false;
    if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(parent, WM_GETFONT, 0, 0)))
        SendMessageW(bar_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SendMessageW(bar_, TB_BUTTONSTRUCTSIZE, sizeof(TBBUTTON), 0);
    // Icon-only buttons (no text) show their text as a tooltip only.
    SendMessageW(bar_, TB_SETEXTENDEDSTYLE, 0, TBSTYLE_EX_MIXEDBUTTONS | TBSTYLE_EX_DRAWDDARROWS);
    SendMessageW(bar_, TB_SETIMAGELIST, 0, reinterpret_cast<LPARAM>(images_));

    std::vector<TBBUTTON> items;
    for (const ToolBarButton& b : buttons) {
        if (b.startsGroup && !items.empty()) {
            TBBUTTON separator{};
            separator.fsStyle = BTNS_SEP;
            items.push_back(separator);
        }
        TBBUTTON item{};
        item.iBitmap = b.image;
        item.idCommand = static_cast<int>(b.id);
        item.fsState = TBSTATE_ENABLED;
        item.fsStyle = BTNS_AUTOSIZE | (b.check ? BTNS_CHECK : BTNS_BUTTON);
        if (!b.text.empty()) {
            item.fsStyle |= BTNS_SHOWTEXT;
            item.iString = reinterpret_cast<INT_PTR>(b.text.c_str());
        } else {
            item.iString = -1;
        }
        items.push_back(item);
    }
    // The bar copies the texts.
    SendMessageW(bar_, TB_ADDBUTTONSW, items.size(), reinterpret_cast<LPARAM>(items.data()));
    // One row of every button with its text is measured once.
    SendMessageW(bar_, TB_AUTOSIZE, 0, 0);
    ideal_ = SIZE{0, 0};
    int count = static_cast<int>(SendMessageW(bar_, TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        RECT rc{};
        SendMessageW(bar_, TB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&rc));
        ideal_.cx = std::max<LONG>(ideal_.cx, rc.right);
        ideal_.cy = std::max<LONG>(ideal_.cy, rc.bottom);
    }
    texts_ = 0;
    for (const ToolBarButton& b : buttons) texts_ += b.text.empty() ? 0 : 1;
    textsShown_ = texts_;
    // The bar's own border around the buttons.
    ideal_.cx += 4;
    ideal_.cy += 2;
    shown_ = false;
    return true;
}

void ToolBar::Destroy() {
    if (bar_ && IsWindow(bar_)) DestroyWindow(bar_);
    bar_ = nullptr;
    if (images_) ImageList_Destroy(images_);
    images_ = nullptr;
    shown_ = false;
}

std::wstring ToolBar::Name() const {
    wchar_t text[128] = {};
    if (bar_) GetWindowTextW(bar_, text, 128);
    return text;
}

bool ToolBar::HasCommand(UINT id) const {
    return bar_ && SendMessageW(bar_, TB_COMMANDTOINDEX, id, 0) >= 0;
}

std::vector<UINT> ToolBar::Commands() const {
    std::vector<UINT> ids;
    if (!bar_) return ids;
    int count = static_cast<int>(SendMessageW(bar_, TB_BUTTONCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        TBBUTTON item{};
        if (SendMessageW(bar_, TB_GETBUTTON, i, reinterpret_cast<LPARAM>(&item)) &&
            !(item.fsStyle & BTNS_SEP))
            ids.push_back(static_cast<UINT>(item.idCommand));
    }
    return ids;
}

bool ToolBar::SetEnabled(UINT id, bool enabled) {
    if (!HasCommand(id)) return false;
    SendMessageW(bar_, TB_ENABLEBUTTON, id, MAKELPARAM(enabled ? TRUE : FALSE, 0));
    return true;
}

bool ToolBar::SetChecked(UINT id, bool checked) {
    if (!HasCommand(id)) return false;
    SendMessageW(bar_, TB_CHECKBUTTON, id, MAKELPARAM(checked ? TRUE : FALSE, 0));
    return true;
}

bool ToolBar::IsEnabled(UINT id) const {
    return HasCommand(id) && SendMessageW(bar_, TB_ISBUTTONENABLED, id, 0) != 0;
}

bool ToolBar::IsChecked(UINT id) const {
    return HasCommand(id) && SendMessageW(bar_, TB_ISBUTTONCHECKED, id, 0) != 0;
}

std::wstring ToolBar::ButtonText(UINT id) const {
    if (!HasCommand(id)) return std::wstring();
    LRESULT length = SendMessageW(bar_, TB_GETBUTTONTEXTW, id, 0);
    if (length <= 0) return std::wstring();
    std::wstring text(static_cast<size_t>(length) + 1, L'\0');
    SendMessageW(bar_, TB_GETBUTTONTEXTW, id, reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(length));
    return text;
}

int ToolBar::ButtonImage(UINT id) const {
    TBBUTTONINFOW info{};
    info.cbSize = sizeof(info);
    info.dwMask = TBIF_IMAGE;
    if (!HasCommand(id) || SendMessageW(bar_, TB_GETBUTTONINFOW, id, reinterpret_cast<LPARAM>(&info)) < 0)
        return -1;
    return info.iImage;
}

void ToolBar::Show(bool show) {
    shown_ = show;
    if (bar_) ShowWindow(bar_, show ? SW_SHOW : SW_HIDE);
}

SIZE ToolBar::IdealSize() const { return bar_ ? ideal_ : SIZE{0, 0}; }

int ToolBar::RowWidth() const {
    int count = static_cast<int>(SendMessageW(bar_, TB_BUTTONCOUNT, 0, 0));
    int right = 0;
    for (int i = 0; i < count; ++i) {
        RECT rc{};
        if (SendMessageW(bar_, TB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&rc))) right = std::max<int>(right, rc.right);
    }
    return right + 4;
}

void ToolBar::ShowTexts(int shown) {
    // The buttons with a text, left to right: the first `shown` show it
    // beside their icons, the others as a tooltip only.
    int count = static_cast<int>(SendMessageW(bar_, TB_BUTTONCOUNT, 0, 0));
    int withText = 0;
    for (int i = 0; i < count; ++i) {
        TBBUTTON item{};
        SendMessageW(bar_, TB_GETBUTTON, i, reinterpret_cast<LPARAM>(&item));
        if ((item.fsStyle & BTNS_SEP) || item.iString == -1) continue;
        const bool show = withText++ < shown;
        const BYTE style = static_cast<BYTE>(show ? (item.fsStyle | BTNS_SHOWTEXT) : (item.fsStyle & ~BTNS_SHOWTEXT));
        if (style == item.fsStyle) continue;
        TBBUTTONINFOW info{};
        info.cbSize = sizeof(info);
        info.dwMask = TBIF_STYLE | TBIF_BYINDEX;
        info.fsStyle = style;
        SendMessageW(bar_, TB_SETBUTTONINFOW, i, reinterpret_cast<LPARAM>(&info));
    }
    textsShown_ = shown;
}

void ToolBar::SetWrap(int index, bool wrap) {
    TBBUTTON item{};
    SendMessageW(bar_, TB_GETBUTTON, index, reinterpret_cast<LPARAM>(&item));
    const BYTE state = static_cast<BYTE>(wrap ? (item.fsState | TBSTATE_WRAP) : (item.fsState & ~TBSTATE_WRAP));
    if (state == item.fsState) return;
    // By index: the separators have no command of their own.
    TBBUTTONINFOW info{};
    info.cbSize = sizeof(info);
    info.dwMask = TBIF_STATE | TBIF_BYINDEX;
    info.fsState = state;
    SendMessageW(bar_, TB_SETBUTTONINFOW, index, reinterpret_cast<LPARAM>(&info));
}

int ToolBar::Place(int x, int y, int width) {
    if (!bar_) return 0;
    int count = static_cast<int>(SendMessageW(bar_, TB_BUTTONCOUNT, 0, 0));
    // One row first: where the bar is narrower than its buttons, the texts
    // of the last buttons give way (shown as tooltips) until the row fits.
    // No row is cut yet.
    for (int i = 0; i < count; ++i) SetWrap(i, false);
    int shown = texts_;
    ShowTexts(shown);
    SendMessageW(bar_, TB_AUTOSIZE, 0, 0);
    while (shown > 0 && RowWidth() > width) {
        ShowTexts(--shown);
        SendMessageW(bar_, TB_AUTOSIZE, 0, 0);
    }

    // Even without texts too wide: rows are cut where the next button would
    // pass the width; the last item of each row carries the wrap state.
    if (RowWidth() > width) {
        std::vector<int> widths;
        for (int i = 0; i < count; ++i) {
            RECT rc{};
            SendMessageW(bar_, TB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&rc));
            widths.push_back(rc.right - rc.left);
        }
        int used = 0;
        for (int i = 0; i < count; ++i) {
            used += widths[static_cast<size_t>(i)];
            bool wrapAfter = false;
            if (i + 1 < count && used + widths[static_cast<size_t>(i) + 1] + 4 > width) {
                wrapAfter = true;
                used = 0;
            }
            SetWrap(i, wrapAfter);
        }
    }
    SetWindowPos(bar_, nullptr, x, y, width, ideal_.cy, SWP_NOZORDER | SWP_NOACTIVATE);
    SendMessageW(bar_, TB_AUTOSIZE, 0, 0);
    int height = ideal_.cy;
    for (int i = 0; i < count; ++i) {
        RECT rc{};
        if (SendMessageW(bar_, TB_GETITEMRECT, i, reinterpret_cast<LPARAM>(&rc)))
            height = std::max<int>(height, rc.bottom + 2);
    }
    SetWindowPos(bar_, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
    // Buttons that moved leave nothing of themselves where they were.
    InvalidateRect(bar_, nullptr, TRUE);
    return height;
}

int DockToolBars(const std::vector<ToolBar*>& bars, const RECT& area) {
    int rowWidth = area.right - area.left;
    int x = 0;
    int rowTop = 0;
    int rowHeight = 0;
    for (ToolBar* bar : bars) {
        if (!bar || !bar->IsShown() || !bar->Handle()) continue;
        SIZE ideal = bar->IdealSize();
        if (x > 0 && x + ideal.cx > rowWidth) {
            rowTop += rowHeight;
            x = 0;
            rowHeight = 0;
        }
        int width = std::min<int>(ideal.cx, rowWidth - x);
        int height = bar->Place(area.left + x, area.top + rowTop, width);
        x += width;
        rowHeight = std::max(rowHeight, height);
    }
    return rowTop + rowHeight;
}

void ApplyCommandStates(HMENU popup, const CommandStateTable& table) {
    int count = GetMenuItemCount(popup);
    for (int i = 0; i < count; ++i) {
        MENUITEMINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = MIIM_ID | MIIM_SUBMENU | MIIM_FTYPE;
        if (!GetMenuItemInfoW(popup, static_cast<UINT>(i), TRUE, &info)) continue;
        if (info.hSubMenu) {
            ApplyCommandStates(info.hSubMenu, table);
            continue;
        }
        if (info.fType & MFT_SEPARATOR) continue;
        CommandStateTable::State state = table.Get(info.wID);
        EnableMenuItem(popup, static_cast<UINT>(i),
                       MF_BYPOSITION | (state.enabled ? MF_ENABLED : MF_GRAYED));
        CheckMenuItem(popup, static_cast<UINT>(i),
                      MF_BYPOSITION | (state.checked ? MF_CHECKED : MF_UNCHECKED));
    }
}

}  // namespace VostrelWindow
