#pragma once
// Anchored resizing for resizable dialogs. Each control keeps the rectangle it
// had when the layout was taken and follows a share of every change of the
// client size: an edge with share 0 stays where it is, 1 moves with the
// window's far side, 0.5 moves half as far.

#include <windows.h>

#include <vector>

namespace VostrelWindow {

struct Anchor {
    double left = 0;
    double top = 0;
    double right = 0;
    double bottom = 0;
};

// Common anchors.
constexpr Anchor kAnchorTopLeft{0, 0, 0, 0};
constexpr Anchor kAnchorFill{0, 0, 1, 1};
constexpr Anchor kAnchorTopStretch{0, 0, 1, 0};
constexpr Anchor kAnchorBottomStretch{0, 1, 1, 1};
constexpr Anchor kAnchorBottomRight{1, 1, 1, 1};
constexpr Anchor kAnchorTopRight{1, 0, 1, 0};

// The rectangle of a control taken at `original` within a client area of
// `originalClient`, for a client area of `client`. Each edge moves by its
// share of the size change, rounded to the nearest pixel.
RECT AnchoredRect(const RECT& original, SIZE originalClient, SIZE client, const Anchor& anchor);

class AnchorLayout {
public:
    // Takes the current client size of the dialog as the reference; controls
    // added afterwards are measured against it.
    void Attach(HWND dialog);
    // The control's current rectangle (client coordinates) becomes its
    // reference. false when the dialog has no such control.
    bool Add(int controlId, const Anchor& anchor);
    bool Add(HWND control, const Anchor& anchor);
    // The smallest window size the user may drag to (0 x 0: no limit).
    void SetMinTrackSize(SIZE size) { minTrack_ = size; }
    SIZE GetMinTrackSize() const { return minTrack_; }

    // Moves every control for the dialog's current client size.
    void Apply() const;
    // Fills the minimum track size of WM_GETMINMAXINFO.
    void ApplyMinTrackSize(MINMAXINFO& info) const;

private:
    struct Item {
        HWND control;
        RECT original;
        Anchor anchor;
    };
    HWND dialog_ = nullptr;
    SIZE originalClient_{0, 0};
    SIZE minTrack_{0, 0};
    std::vector<Item> items_;
};

}  // namespace VostrelWindow
