#include "VostrelWindow/Program.h"

#include <commctrl.h>
#include <objbase.h>

namespace VostrelWindow {

ProgramScope::ProgramScope() {
    // Every class of the low eight flags: list view, tree view, bars, tabs,
    // up-down, progress, hot key and animation.
    INITCOMMONCONTROLSEX controls{sizeof(controls), 0xFF};
    InitCommonControlsEx(&controls);
    comStarted_ = SUCCEEDED(CoInitialize(nullptr));
}

ProgramScope::~ProgramScope() {
    EndCom();
}

void ProgramScope::EndCom() {
    if (comStarted_) CoUninitialize();
    comStarted_ = false;
}

}  // namespace VostrelWindow
