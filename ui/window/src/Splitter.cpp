#include "VostrelWindow/Splitter.h"

#include <windowsx.h>

#include <algorithm>

namespace VostrelWindow {

namespace {

const wchar_t kSplitterClass[] = L"VostrelSplitter";
const wchar_t kPaneClass[] = L"VostrelSplitterPane";
// The panes' ids: the first pane's and the one after it.
constexpr int kFirstPaneId = 59648;

bool RegisterClasses() {
    HINSTANCE module = GetModuleHandleW(nullptr);
    WNDCLASSEXW splitter{};
    splitter.cbSize = sizeof(splitter);
    splitter.style = CS_HREDRAW | CS_VREDRAW;
    splitter.lpszClassName = kSplitterClass;
    splitter.hInstance = module;
    splitter.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    splitter.hbrBackground = GetSysColorBrush(COLOR_BTNFACE);
    splitter.lpfnWndProc = DefWindowProcW;
    WNDCLASSEXW pane = splitter;
    pane.lpszClassName = kPaneClass;
    // The child covers the pane: painting a background under it only flickers.
    pane.hbrBackground = nullptr;
    WNDCLASSEXW existing{};
    existing.cbSize = sizeof(existing);
    bool ok = true;
    for (WNDCLASSEXW* c : {&splitter, &pane}) {
        if (GetClassInfoExW(module, c->lpszClassName, &existing)) continue;
        ok = RegisterClassExW(c) != 0 && ok;
    }
    return ok;
}

int Width(const RECT& r) { return r.right - r.left; }
int Height(const RECT& r) { return r.bottom - r.top; }

}  // namespace

SplitterRects LayOutSplitter(SIZE size, int leftWidth, int barWidth, int minPane, bool rightShown) {
    SplitterRects rects;
    const int width = std::max<LONG>(0, size.cx);
    const int height = std::max<LONG>(0, size.cy);
    if (!rightShown) {
        rects.left = RECT{0, 0, width, height};
        return rects;
    }
    barWidth = std::clamp(barWidth, 0, width);
    const int room = width - barWidth;
    // Each pane keeps its minimum while there is room for both; a splitter
    // too narrow for that divides what there is.
    const int low = std::min(minPane, room / 2);
    const int left = std::clamp(leftWidth, low, room - low);
    rects.left = RECT{0, 0, left, height};
    rects.bar = RECT{left, 0, left + barWidth, height};
    rects.right = RECT{left + barWidth, 0, width, height};
    return rects;
}

Splitter::~Splitter() { Destroy(); }

bool Splitter::Create(HWND parent, HWND owner, int id, const RECT& rect) {
    Destroy();
    if (!RegisterClasses()) return false;
    HINSTANCE module = GetModuleHandleW(nullptr);
    window_ = CreateWindowExW(0, kSplitterClass, L"", WS_CHILD | WS_CLIPCHILDREN, rect.left, rect.top,
                              Width(rect), Height(rect), parent,
                              reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), module, nullptr);
    if (!window_) return false;
    SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(SplitterProc));
    barWidth_ = std::max(4, GetSystemMetrics(SM_CXSIZEFRAME));
    for (int pane : {kLeft, kRight}) {
        owners_[pane] = owner;
        panes_[pane] = CreateWindowExW(0, kPaneClass, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 0, 0,
                                       window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(kFirstPaneId + pane)),
                                       module, nullptr);
        if (!panes_[pane]) {
            Destroy();
            return false;
        }
        SetWindowLongPtrW(panes_[pane], GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
        SetWindowLongPtrW(panes_[pane], GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(PaneProc));
    }
    leftWidth_ = Width(rect) / 2;
    Layout();
    return true;
}

void Splitter::Destroy() {
    if (window_ && IsWindow(window_)) {
        SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
        for (HWND pane : panes_)
            if (pane && IsWindow(pane)) SetWindowLongPtrW(pane, GWLP_USERDATA, 0);
        DestroyWindow(window_);
    }
    window_ = nullptr;
    panes_[0] = panes_[1] = nullptr;
    children_[0] = children_[1] = nullptr;
    dragging_ = false;
}

void Splitter::SetPaneChild(int pane, HWND child) {
    if ((pane != kLeft && pane != kRight) || !panes_[pane]) return;
    children_[pane] = child;
    if (!child) return;
    if (GetParent(child) != panes_[pane]) SetParent(child, panes_[pane]);
    RECT client{};
    GetClientRect(panes_[pane], &client);
    SetWindowPos(child, nullptr, 0, 0, Width(client), Height(client), SWP_NOZORDER | SWP_NOACTIVATE);
}

void Splitter::SetPaneOwner(int pane, HWND owner) {
    if (pane == kLeft || pane == kRight) owners_[pane] = owner;
}

void Splitter::SetLeftWidth(int width) {
    leftWidth_ = std::max(0, width);
    Layout();
}

void Splitter::ShowRightPane(bool show) {
    if (show == rightShown_) return;
    rightShown_ = show;
    if (panes_[kRight]) ShowWindow(panes_[kRight], show ? SW_SHOWNA : SW_HIDE);
    Layout();
    if (window_) InvalidateRect(window_, nullptr, TRUE);
}

void Splitter::Move(const RECT& rect) {
    if (!window_) return;
    SetWindowPos(window_, nullptr, rect.left, rect.top, Width(rect), Height(rect), SWP_NOZORDER | SWP_NOACTIVATE);
    Layout();
}

SplitterRects Splitter::Rects() const {
    RECT client{};
    if (window_) GetClientRect(window_, &client);
    return LayOutSplitter(SIZE{Width(client), Height(client)}, leftWidth_, barWidth_, minPane_, rightShown_);
}

void Splitter::Layout() {
    if (!window_) return;
    SplitterRects rects = Rects();
    const RECT* places[2] = {&rects.left, &rects.right};
    for (int pane : {kLeft, kRight}) {
        if (!panes_[pane]) continue;
        const RECT& r = *places[pane];
        SetWindowPos(panes_[pane], nullptr, r.left, r.top, Width(r), Height(r), SWP_NOZORDER | SWP_NOACTIVATE);
    }
}

bool Splitter::OnBar(POINT client) const {
    if (!rightShown_) return false;
    RECT bar = Rects().bar;
    return PtInRect(&bar, client) != FALSE;
}

LRESULT CALLBACK Splitter::SplitterProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Splitter*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (!self || self->window_ != window) return DefWindowProcW(window, message, wParam, lParam);
    return self->OnMessage(message, wParam, lParam);
}

LRESULT Splitter::OnMessage(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_SIZE:
        Layout();
        return 0;
    case WM_SETCURSOR: {
        POINT point{};
        GetCursorPos(&point);
        ScreenToClient(window_, &point);
        if (LOWORD(lParam) == HTCLIENT && (dragging_ || OnBar(point))) {
            SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32644)));  // IDC_SIZEWE
            return TRUE;
        }
        break;
    }
    case WM_LBUTTONDOWN: {
        POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        if (!OnBar(point)) return 0;
        dragging_ = true;
        movedByUser_ = true;
        dragOffset_ = point.x - Rects().bar.left;
        SetCapture(window_);
        return 0;
    }
    case WM_MOUSEMOVE:
        if (dragging_) SetLeftWidth(GET_X_LPARAM(lParam) - dragOffset_);
        return 0;
    case WM_LBUTTONUP:
        if (dragging_) {
            SetLeftWidth(GET_X_LPARAM(lParam) - dragOffset_);
            dragging_ = false;
            ReleaseCapture();
        }
        return 0;
    case WM_CAPTURECHANGED:
        dragging_ = false;
        return 0;
    default:
        break;
    }
    return DefWindowProcW(window_, message, wParam, lParam);
}

LRESULT CALLBACK Splitter::PaneProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* self = reinterpret_cast<Splitter*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    const int pane = self && window == self->panes_[kRight] ? kRight : kLeft;
    if (!self || self->panes_[pane] != window) return DefWindowProcW(window, message, wParam, lParam);
    switch (message) {
    case WM_SIZE:
        if (HWND child = self->children_[pane])
            SetWindowPos(child, nullptr, 0, 0, LOWORD(lParam), HIWORD(lParam), SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    case WM_ERASEBKGND:
        // The child covers the whole pane.
        return 1;
    case WM_COMMAND:
    case WM_NOTIFY:
        if (HWND owner = self->owners_[pane]; owner && owner != window)
            return SendMessageW(owner, message, wParam, lParam);
        return 0;
    default:
        return DefWindowProcW(window, message, wParam, lParam);
    }
}

}  // namespace VostrelWindow
