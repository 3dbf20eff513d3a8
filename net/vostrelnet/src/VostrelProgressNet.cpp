// The window-message progress sink: the user interface's progress bar
// follows an upload that runs on another thread.

#include "VostrelNet/VostrelNet.h"

namespace VostrelNet {

VostrelProgressNet::VostrelProgressNet(HWND window, UINT posMessage, UINT rangeMessage,
                                       UINT stepMessage, UINT /*stepItMessage*/,
                                       UINT stateMessage)
    : window_(window),
      posMessage_(posMessage),
      rangeMessage_(rangeMessage),
      stepMessage_(stepMessage),
      stateMessage_(stateMessage) {}

VostrelProgressNet::~VostrelProgressNet() = default;

void VostrelProgressNet::Send(UINT message, WPARAM wParam, LPARAM lParam) const {
    if (window_) SendMessageW(window_, message, wParam, lParam);
}

void VostrelProgressNet::SetValues(int state, int pos, int lower, int upper, int step) {
    SetState(state);
    SetRange(lower, upper);
    SetStep(step);
    SetPos(pos);
}

long long VostrelProgressNet::Shown(long long pos) const {
    if (upper_ <= lower_) return pos;
    return (pos - lower_) * 100 / (upper_ - lower_);
}

// A message for each block of an upload is far more than a window can show,
// and with the window on another thread each one is a round trip.
void VostrelProgressNet::Show(long long pos) {
    pos_ = pos;
    const long long shown = Shown(pos);
    if (shown_ && shown == shownValue_) return;
    shown_ = true;
    shownValue_ = shown;
    Send(posMessage_, static_cast<WPARAM>(pos), 0);
}

void VostrelProgressNet::SetPos(int pos) {
    Show(pos);
}

void VostrelProgressNet::SetRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
    shown_ = false;
    Send(rangeMessage_, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}

void VostrelProgressNet::SetState(int state) {
    if (stateSent_ && state == state_) return;
    stateSent_ = true;
    state_ = state;
    Send(stateMessage_, static_cast<WPARAM>(state), 0);
}

void VostrelProgressNet::SetStep(int step) {
    step_ = step;
    Send(stepMessage_, static_cast<WPARAM>(step), 0);
}

void VostrelProgressNet::StepIt() {
    Show(pos_ + step_);
}

}  // namespace VostrelNet
