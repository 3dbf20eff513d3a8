// VostrelLogger.exe: the logging service and its installer.
#include "service/ServiceShell.h"

int wmain(int argc, wchar_t** argv) {
    return LoggerProgramMain(argc, argv);
}
