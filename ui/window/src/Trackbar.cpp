#include "VostrelWindow/Trackbar.h"

#include <commctrl.h>

namespace VostrelWindow {

void Trackbar::SetRange(int minimum, int maximum, bool redraw) {
    if (!control_) return;
    SendMessageW(control_, TBM_SETRANGEMIN, FALSE, minimum);
    SendMessageW(control_, TBM_SETRANGEMAX, redraw ? TRUE : FALSE, maximum);
}

int Trackbar::Minimum() const {
    return control_ ? static_cast<int>(SendMessageW(control_, TBM_GETRANGEMIN, 0, 0)) : 0;
}

int Trackbar::Maximum() const {
    return control_ ? static_cast<int>(SendMessageW(control_, TBM_GETRANGEMAX, 0, 0)) : 0;
}

int Trackbar::Position() const {
    return control_ ? static_cast<int>(SendMessageW(control_, TBM_GETPOS, 0, 0)) : 0;
}

void Trackbar::SetPosition(int position) {
    if (control_) SendMessageW(control_, TBM_SETPOS, TRUE, position);
}

bool Trackbar::IsEndTrack(UINT message, WPARAM wParam, LPARAM lParam) const {
    return control_ && (message == WM_VSCROLL || message == WM_HSCROLL) &&
           reinterpret_cast<HWND>(lParam) == control_ && LOWORD(wParam) == TB_ENDTRACK;
}

}  // namespace VostrelWindow
