// VostrelTessikControl: the elevated control panel. Everything happens in
// RunControlPanel; its result is the exit code.
#include <windows.h>

#include "ControlPanel.h"
#include "ProtectionLibrary.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return VostrelControl::RunControlPanel(GetCommandLineW(), VostrelControl::PellamLibrary());
}
