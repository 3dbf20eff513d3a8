// VostrelTessik.exe: the protection service and its installer.
#include "service/TessikService.h"

int wmain(int argc, wchar_t** argv) {
    return TessikProgramMain(argc, argv);
}
