// VostrelUpdater: downloads the patch named on the command line, checks that
// the maker signed it and starts it.
#include <windows.h>

#include "UpdaterApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    return VostrelUpdater::RunUpdater(GetCommandLineW());
}
