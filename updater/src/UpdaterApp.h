#pragma once
// The updater program's start: one instance per log-on, a patch name from
// the command line, then the dialog.

#include <windows.h>

#include "UpdaterDlg.h"

namespace VostrelUpdater {

// Local to the log-on.
constexpr wchar_t kUpdaterMutexName[] = L"{AAF3D1A1-35D7-4922-9F6E-D22F2A055DA2}";

// Runs the program for the command line; its exit code (0 in every case the
// program ends by itself, also when it shows nothing).
int RunUpdater(const wchar_t* commandLine, UpdaterOptions options = UpdaterOptions());

}  // namespace VostrelUpdater
