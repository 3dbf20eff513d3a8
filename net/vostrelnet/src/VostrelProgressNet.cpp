// The window-message progress sink: the user interface's progress bar
// follows an upload that runs on another thread.

#include "VostrelNet/VostrelNet.h"

namespace VostrelNet {

VostrelProgressNet::VostrelProgressNet(HWND window, UINT posMessage, UINT rangeMessage,
                                       UINT stepMessage, UINT stepItMessage, UINT stateMessage)
    : window_(window),
      posMessage_(posMessage),
      rangeMessage_(rangeMessage),
      stepMessage_(stepMessage),
      stepItMessage_(stepItMessage),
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

void VostrelProgressNet::SetPos(int pos) {
    Send(posMessage_, static_cast<WPARAM>(pos), 0);
}

void VostrelProgressNet::SetRange(int lower, int upper) {
    Send(rangeMessage_, static_cast<WPARAM>(lower), static_cast<LPARAM>(upper));
}

void VostrelProgressNet::SetState(int state) {
    Send(stateMessage_, static_cast<WPARAM>(state), 0);
}

void VostrelProgressNet::SetStep(int step) {
    Send(stepMessage_, static_cast<WPARAM>(step), 0);
}

void VostrelProgressNet::StepIt() {
    Send(stepItMessage_, 0, 0);
}

}  // namespace VostrelNet
