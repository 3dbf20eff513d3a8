// VostrelTessikControl: the elevated control panel. Everything happens in
// CVostrelTessikControlApp::InitInstance; its result is the exit code.
#include <windows.h>

#include "ProtectionLibrary.h"
#include "VostrelTessikControlApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    VostrelControl::CVostrelTessikControlApp app(VostrelControl::PellamLibrary(),
                                                 VostrelWindow::SystemSeams());
    return app.InitInstance(GetCommandLineW());
}
