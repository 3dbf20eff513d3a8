// VostrelUI: the tray program. Everything happens in RunVostrelUI.
#include <windows.h>

#include "frame/Application.h"

int WINAPI wWinMain(HINSTANCE module, HINSTANCE, PWSTR, int) {
    return RunVostrelUI(module, GetCommandLineW());
}
