// VostrelUI: the tray program. Everything happens in RunVostrelUI.
#include <windows.h>

#include "Application.h"

int WINAPI wWinMain(HINSTANCE module, HINSTANCE, PWSTR, int) {
    return RunVostrelUI(module, GetCommandLineW());
}
