#pragma once
// A caption bar over a panel: a one-pixel frame, a vertical gradient inside
// it and a text drawn over the gradient. It takes over a static control of
// a dialog, which keeps its place in the dialog's layout.

#include <windows.h>

#include <string>

namespace VostrelWindow {

// The gradient inside the frame of a caption of `rect`: with h its height,
// each channel steps by (end - start) / h, truncated to an integer; lines
// top + 1 .. top + h - 2, from left + 1 to right - 1; the first line has
// the start colour. The frame's pixels are not touched.
void DrawCaptionGradient(HDC dc, const RECT& rect, COLORREF start, COLORREF end);

class CaptionBar {
public:
    CaptionBar() = default;
    ~CaptionBar();
    CaptionBar(const CaptionBar&) = delete;
    CaptionBar& operator=(const CaptionBar&) = delete;

    // Draws `control` from now on; false when it is no window.
    bool Attach(HWND control, COLORREF start, COLORREF end);
    void Detach();
    HWND Handle() const { return control_; }

    // New colours; the bar is redrawn at once.
    void SetGradientColors(COLORREF start, COLORREF end);
    COLORREF StartColor() const { return start_; }
    COLORREF EndColor() const { return end_; }
    // The text's font (not owned) and the text itself.
    void SetFont(HFONT font);
    void SetText(const std::wstring& text);
    // Width of the frame in pixels (0: none).
    void SetBorderSize(int size) { border_ = size; }

    // Paints the whole bar into dc (what WM_PAINT draws).
    void Paint(HDC dc) const;

private:
    static LRESULT CALLBACK Proc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
    void Redraw() const;

    HWND control_ = nullptr;
    HFONT font_ = nullptr;
    COLORREF start_ = RGB(195, 195, 195);
    COLORREF end_ = RGB(100, 100, 100);
    int border_ = 1;
};

}  // namespace VostrelWindow
