#include "VostrelWindow/AnchorLayout.h"

#include <cmath>

namespace VostrelWindow {

namespace {

LONG Shift(LONG edge, LONG delta, double share) {
    return edge + static_cast<LONG>(std::lround(delta * share));
}

SIZE ClientSize(HWND window) {
    RECT rc{};
    GetClientRect(window, &rc);
    return SIZE{rc.right - rc.left, rc.bottom - rc.top};
}

}  // namespace

RECT AnchoredRect(const RECT& original, SIZE originalClient, SIZE client, const Anchor& anchor) {
    LONG dx = client.cx - originalClient.cx;
    LONG dy = client.cy - originalClient.cy;
    RECT rc{Shift(original.left, dx, anchor.left), Shift(original.top, dy, anchor.top),
            Shift(original.right, dx, anchor.right), Shift(original.bottom, dy, anchor.bottom)};
    // A control never turns inside out when the window gets smaller than its
    // reference size.
    if (rc.right < rc.left) rc.right = rc.left;
    if (rc.bottom < rc.top) rc.bottom = rc.top;
    return rc;
}

void AnchorLayout::Attach(HWND dialog) {
    dialog_ = dialog;
    originalClient_ = ClientSize(dialog);
    items_.clear();
}

bool AnchorLayout::Add(int controlId, const Anchor& anchor) {
    return Add(GetDlgItem(dialog_, controlId), anchor);
}

bool AnchorLayout::Add(HWND control, const Anchor& anchor) {
    if (!dialog_ || !control) return false;
    RECT rc{};
    if (!GetWindowRect(control, &rc)) return false;
    MapWindowPoints(nullptr, dialog_, reinterpret_cast<POINT*>(&rc), 2);
    for (Item& item : items_) {
        if (item.control == control) {
            item.anchor = anchor;
            return true;
        }
    }
    items_.push_back(Item{control, rc, anchor});
    return true;
}

void AnchorLayout::Apply() const {
    if (!dialog_ || items_.empty()) return;
    SIZE client = ClientSize(dialog_);
    // A minimised window reports an empty client area: keep the layout.
    if (client.cx == 0 && client.cy == 0) return;
    HDWP batch = BeginDeferWindowPos(static_cast<int>(items_.size()));
    for (const Item& item : items_) {
        RECT rc = AnchoredRect(item.original, originalClient_, client, item.anchor);
        if (batch) {
            batch = DeferWindowPos(batch, item.control, nullptr, rc.left, rc.top,
                                   rc.right - rc.left, rc.bottom - rc.top,
                                   SWP_NOZORDER | SWP_NOACTIVATE);
        } else {
            SetWindowPos(item.control, nullptr, rc.left, rc.top, rc.right - rc.left,
                         rc.bottom - rc.top, SWP_NOZORDER | SWP_NOACTIVATE);
        }
    }
    if (batch) EndDeferWindowPos(batch);
}

void AnchorLayout::ApplyMinTrackSize(MINMAXINFO& info) const {
    if (minTrack_.cx > 0) info.ptMinTrackSize.x = minTrack_.cx;
    if (minTrack_.cy > 0) info.ptMinTrackSize.y = minTrack_.cy;
}

}  // namespace VostrelWindow
