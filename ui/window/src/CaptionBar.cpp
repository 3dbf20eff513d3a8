#include "VostrelWindow/CaptionBar.h"

#include <commctrl.h>

namespace VostrelWindow {

namespace {

// Light gradients (the yellow one) carry dark text, the others white.
COLORREF TextColourOn(COLORREF background) {
    int light = (GetRValue(background) * 299 + GetGValue(background) * 587 + GetBValue(background) * 114) / 1000;
    return light > 180 ? RGB(0, 0, 0) : RGB(255, 255, 255);
}
constexpr int kTextPadding = 6;

void FillLine(HDC dc, int left, int y, int right, COLORREF colour) {
    RECT line{left, y, right, y + 1};
    COLORREF old = SetBkColor(dc, colour);
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &line, nullptr, 0, nullptr);
    SetBkColor(dc, old);
}

}  // namespace

void DrawCaptionGradient(HDC dc, const RECT& rect, COLORREF start, COLORREF end) {
    const int h = rect.bottom - rect.top;
    if (h <= 0) return;
    const int stepR = (GetRValue(end) - GetRValue(start)) / h;
    const int stepG = (GetGValue(end) - GetGValue(start)) / h;
    const int stepB = (GetBValue(end) - GetBValue(start)) / h;
    int r = GetRValue(start), g = GetGValue(start), b = GetBValue(start);
    for (int i = 1; i < h - 1; ++i) {
        FillLine(dc, rect.left + 1, rect.top + i, rect.right - 1, RGB(r, g, b));
        r += stepR;
        g += stepG;
        b += stepB;
    }
}

CaptionBar::~CaptionBar() { Detach(); }

bool CaptionBar::Attach(HWND control, COLORREF start, COLORREF end) {
    Detach();
    if (!control || !IsWindow(control)) return false;
    control_ = control;
    start_ = start;
    end_ = end;
    SetWindowSubclass(control_, Proc, reinterpret_cast<UINT_PTR>(this), reinterpret_cast<DWORD_PTR>(this));
    Redraw();
    return true;
}

void CaptionBar::Detach() {
    if (control_ && IsWindow(control_)) RemoveWindowSubclass(control_, Proc, reinterpret_cast<UINT_PTR>(this));
    control_ = nullptr;
}

void CaptionBar::SetGradientColors(COLORREF start, COLORREF end) {
    start_ = start;
    end_ = end;
    Redraw();
}

void CaptionBar::SetFont(HFONT font) {
    font_ = font;
    Redraw();
}

void CaptionBar::SetText(const std::wstring& text) {
    if (control_) SetWindowTextW(control_, text.c_str());
    Redraw();
}

void CaptionBar::Redraw() const {
    if (control_) RedrawWindow(control_, nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
}

void CaptionBar::Paint(HDC dc) const {
    if (!control_) return;
    RECT rect{};
    GetClientRect(control_, &rect);
    if (border_ > 0) {
        // The frame in the gradient's dark end.
        HBRUSH frame = CreateSolidBrush(end_);
        for (int i = 0; i < border_; ++i) {
            RECT ring{rect.left + i, rect.top + i, rect.right - i, rect.bottom - i};
            FrameRect(dc, &ring, frame);
        }
        DeleteObject(frame);
    }
    DrawCaptionGradient(dc, rect, start_, end_);

    wchar_t text[256] = {};
    int length = GetWindowTextW(control_, text, 256);
    if (length <= 0) return;
    HGDIOBJ oldFont = font_ ? SelectObject(dc, font_) : nullptr;
    // The text lies on the gradient: no background of its own.
    int oldMode = SetBkMode(dc, TRANSPARENT);
    COLORREF oldColour = SetTextColor(dc, TextColourOn(start_));
    RECT textRect{rect.left + kTextPadding, rect.top, rect.right - kTextPadding, rect.bottom};
    DrawTextW(dc, text, length, &textRect, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    SetTextColor(dc, oldColour);
    SetBkMode(dc, oldMode);
    if (oldFont) SelectObject(dc, oldFont);
}

LRESULT CALLBACK CaptionBar::Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                  DWORD_PTR data) {
    auto* self = reinterpret_cast<CaptionBar*>(data);
    switch (message) {
    case WM_ERASEBKGND:
        return 1;
    case WM_PAINT: {
        PAINTSTRUCT paint{};
        HDC dc = BeginPaint(window, &paint);
        self->Paint(dc);
        EndPaint(window, &paint);
        return 0;
    }
    case WM_SETTEXT: {
        LRESULT result = DefSubclassProc(window, message, wParam, lParam);
        InvalidateRect(window, nullptr, FALSE);
        return result;
    }
    case WM_SIZE:
        InvalidateRect(window, nullptr, FALSE);
        break;
    case WM_NCDESTROY:
        RemoveWindowSubclass(window, Proc, reinterpret_cast<UINT_PTR>(self));
        self->control_ = nullptr;
        break;
    default:
        break;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

}  // namespace VostrelWindow
