#pragma once
// A trackbar (slider) of a dialog template: its range, its position, and the
// one notification pages act on, the end of a drag or of a key move
// (TB_ENDTRACK), which the control sends to its parent as WM_VSCROLL (a
// vertical bar) or WM_HSCROLL.

#include <windows.h>

namespace VostrelWindow {

class Trackbar {
public:
    void Attach(HWND control) { control_ = control; }
    HWND Handle() const { return control_; }

    // redraw false: the bar is drawn at its next paint.
    void SetRange(int minimum, int maximum, bool redraw);
    int Minimum() const;
    int Maximum() const;
    int Position() const;
    // Clamped to the range by the control.
    void SetPosition(int position);

    // true when the message is this bar's end-track notification.
    bool IsEndTrack(UINT message, WPARAM wParam, LPARAM lParam) const;

private:
    HWND control_ = nullptr;
};

}  // namespace VostrelWindow
