#include "VostrelWindow/StatusBar.h"

#include <algorithm>

namespace VostrelWindow {

namespace {

constexpr int kIconSize = 16;
constexpr UINT_PTR kSubclassId = 0x5342;  // "SB"

}  // namespace

StatusBar::~StatusBar() { Destroy(); }

bool StatusBar::Create(HWND parent, UINT id, HIMAGELIST images, const std::vector<StatusPane>& panes) {
    Destroy();
    images_ = images;
    bar_ = CreateWindowExW(0, STATUSCLASSNAMEW, L"", WS_CHILD | WS_VISIBLE | SBARS_SIZEGRIP, 0, 0, 0, 0,
                           parent, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                           GetModuleHandleW(nullptr), nullptr);
    if (!bar_) return false;
    parent_ = parent;
    if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(parent, WM_GETFONT, 0, 0)))
        SendMessageW(bar_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    // Panes draw themselves (icon, text, disabled look); the bar sends the
    // drawing to its parent.
    SetWindowSubclass(parent_, ParentProc, kSubclassId, reinterpret_cast<DWORD_PTR>(this));

    tips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr, WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX,
                            CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, bar_, nullptr,
                            GetModuleHandleW(nullptr), nullptr);
    // A width limit lets tooltips break at their line ends.
    if (tips_) SendMessageW(tips_, TTM_SETMAXTIPWIDTH, 0, 400);
    panes_.clear();
    for (const StatusPane& layout : panes) {
        Pane pane;
        pane.layout = layout;
        panes_.push_back(pane);
        if (!tips_) continue;
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.uFlags = TTF_SUBCLASS;
        tool.hwnd = bar_;
        tool.uId = layout.id;
        tool.lpszText = const_cast<wchar_t*>(L"");
        SendMessageW(tips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    Layout();
    return true;
}

void StatusBar::Destroy() {
    if (parent_) RemoveWindowSubclass(parent_, ParentProc, kSubclassId);
    parent_ = nullptr;
    if (tips_ && IsWindow(tips_)) DestroyWindow(tips_);
    tips_ = nullptr;
    if (bar_ && IsWindow(bar_)) DestroyWindow(bar_);
    bar_ = nullptr;
    if (images_) ImageList_Destroy(images_);
    images_ = nullptr;
    panes_.clear();
}

StatusBar::Pane* StatusBar::Find(UINT pane) {
    for (Pane& p : panes_)
        if (p.layout.id == pane) return &p;
    return nullptr;
}

const StatusBar::Pane* StatusBar::Find(UINT pane) const {
    for (const Pane& p : panes_)
        if (p.layout.id == pane) return &p;
    return nullptr;
}

void StatusBar::Redraw(const Pane& pane) {
    if (!bar_ || pane.part < 0) return;
    RECT rc{};
    if (SendMessageW(bar_, SB_GETRECT, pane.part, reinterpret_cast<LPARAM>(&rc)))
        InvalidateRect(bar_, &rc, TRUE);
}

bool StatusBar::SetText(UINT id, const std::wstring& text) {
    Pane* pane = Find(id);
    if (!pane) return false;
    if (pane->text == text) return true;
    pane->text = text;
    Redraw(*pane);
    return true;
}

bool StatusBar::SetImage(UINT id, int image) {
    Pane* pane = Find(id);
    if (!pane) return false;
    if (pane->image == image) return true;
    pane->image = image;
    Redraw(*pane);
    return true;
}

bool StatusBar::SetTooltip(UINT id, const std::wstring& text) {
    Pane* pane = Find(id);
    if (!pane) return false;
    if (pane->tooltip == text) return true;
    pane->tooltip = text;
    if (tips_) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.hwnd = bar_;
        tool.uId = id;
        tool.lpszText = pane->tooltip.data();
        SendMessageW(tips_, TTM_UPDATETIPTEXTW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    return true;
}

bool StatusBar::SetEnabled(UINT id, bool enabled) {
    Pane* pane = Find(id);
    if (!pane) return false;
    if (pane->enabled == enabled) return true;
    pane->enabled = enabled;
    Redraw(*pane);
    return true;
}

bool StatusBar::SetVisible(UINT id, bool visible) {
    Pane* pane = Find(id);
    if (!pane) return false;
    if (pane->visible == visible) return true;
    pane->visible = visible;
    Layout();
    return true;
}

bool StatusBar::Host(UINT id, HWND child) {
    Pane* pane = Find(id);
    if (!pane) return false;
    pane->hosted = child;
    Layout();
    return true;
}

std::wstring StatusBar::Text(UINT id) const {
    const Pane* pane = Find(id);
    return pane ? pane->text : std::wstring();
}

int StatusBar::Image(UINT id) const {
    const Pane* pane = Find(id);
    return pane ? pane->image : -1;
}

std::wstring StatusBar::Tooltip(UINT id) const {
    if (!tips_ || !Find(id)) return std::wstring();
    wchar_t buffer[1024] = {};
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof(tool);
    tool.hwnd = bar_;
    tool.uId = id;
    tool.lpszText = buffer;
    SendMessageW(tips_, TTM_GETTEXTW, 1024, reinterpret_cast<LPARAM>(&tool));
    return buffer;
}

bool StatusBar::IsEnabled(UINT id) const {
    const Pane* pane = Find(id);
    return pane && pane->enabled;
}

bool StatusBar::IsVisible(UINT id) const {
    const Pane* pane = Find(id);
    return pane && pane->visible;
}

RECT StatusBar::PaneRect(UINT id) const {
    RECT rc{};
    const Pane* pane = Find(id);
    if (bar_ && pane && pane->part >= 0) SendMessageW(bar_, SB_GETRECT, pane->part, reinterpret_cast<LPARAM>(&rc));
    return rc;
}

int StatusBar::Layout() {
    if (!bar_) return 0;
    // The bar docks itself at the bottom of its parent on WM_SIZE.
    SendMessageW(bar_, WM_SIZE, 0, 0);
    RECT client{};
    GetClientRect(bar_, &client);
    int fixed = 0;
    for (const Pane& p : panes_)
        if (p.visible && !p.layout.stretch) fixed += p.layout.width;
    int grip = GetSystemMetrics(SM_CXVSCROLL);
    int stretch = std::max(0, static_cast<int>(client.right) - grip - fixed);

    std::vector<int> edges;
    int right = 0;
    for (Pane& p : panes_) {
        if (!p.visible) {
            p.part = -1;
            continue;
        }
        right += p.layout.stretch ? stretch : p.layout.width;
        p.part = static_cast<int>(edges.size());
        edges.push_back(right);
    }
    // The last pane runs up to the grip.
    if (!edges.empty()) edges.back() = -1;
    SendMessageW(bar_, SB_SETPARTS, edges.size(), reinterpret_cast<LPARAM>(edges.data()));

    for (Pane& p : panes_) {
        RECT rc{};
        if (p.part >= 0) {
            // The pane's id travels as the drawing item's data.
            SendMessageW(bar_, SB_SETTEXTW, p.part | SBT_OWNERDRAW | (p.layout.noBorder ? SBT_NOBORDERS : 0),
                         static_cast<LPARAM>(p.layout.id));
            SendMessageW(bar_, SB_GETRECT, p.part, reinterpret_cast<LPARAM>(&rc));
        }
        if (tips_) {
            TTTOOLINFOW tool{};
            tool.cbSize = sizeof(tool);
            tool.hwnd = bar_;
            tool.uId = p.layout.id;
            tool.rect = rc;
            SendMessageW(tips_, TTM_NEWTOOLRECTW, 0, reinterpret_cast<LPARAM>(&tool));
        }
        if (!p.hosted) continue;
        if (p.part < 0) {
            ShowWindow(p.hosted, SW_HIDE);
            continue;
        }
        InflateRect(&rc, -1, -1);
        SetWindowPos(p.hosted, HWND_TOP, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top,
                     SWP_NOACTIVATE | SWP_SHOWWINDOW);
    }
    RECT window{};
    GetWindowRect(bar_, &window);
    return window.bottom - window.top;
}

void StatusBar::Draw(const DRAWITEMSTRUCT& item) {
    const Pane* pane = Find(static_cast<UINT>(item.itemData));
    if (!pane) return;
    HDC dc = item.hDC;
    RECT rc = item.rcItem;
    int x = rc.left + 2;
    if (pane->image >= 0 && images_) {
        int y = rc.top + ((rc.bottom - rc.top) - kIconSize) / 2;
        if (pane->enabled) {
            ImageList_Draw(images_, pane->image, dc, x, y, ILD_TRANSPARENT);
        } else if (HICON icon = ImageList_GetIcon(images_, pane->image, ILD_TRANSPARENT)) {
            DrawStateW(dc, nullptr, nullptr, reinterpret_cast<LPARAM>(icon), 0, x, y, kIconSize, kIconSize,
                       DST_ICON | DSS_DISABLED);
            DestroyIcon(icon);
        }
        x += kIconSize + 3;
    }
    if (!pane->text.empty()) {
        RECT text{x, rc.top, rc.right - 2, rc.bottom};
        int oldMode = SetBkMode(dc, TRANSPARENT);
        COLORREF oldColour = SetTextColor(dc, GetSysColor(pane->enabled ? COLOR_BTNTEXT : COLOR_GRAYTEXT));
        DrawTextW(dc, pane->text.c_str(), static_cast<int>(pane->text.size()), &text,
                  DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS | DT_NOPREFIX);
        SetTextColor(dc, oldColour);
        SetBkMode(dc, oldMode);
    }
}

LRESULT CALLBACK StatusBar::ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR id,
                                       DWORD_PTR data) {
    auto* self = reinterpret_cast<StatusBar*>(data);
    if (message == WM_DRAWITEM) {
        auto* item = reinterpret_cast<DRAWITEMSTRUCT*>(lParam);
        if (item && item->hwndItem == self->bar_) {
            self->Draw(*item);
            return TRUE;
        }
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, ParentProc, id);
        self->parent_ = nullptr;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace VostrelWindow
