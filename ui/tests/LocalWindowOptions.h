#pragma once
// The main window's options for a run of its own, outside the installed
// program: a logger-barrier mutex and data folder of the caller's, short
// barrier tries, and no outside server asked. Header only, on the window's
// own declarations alone: the window tests and bench_ui both start from it,
// and the bench links no test support.

#include <string>

#include "frame/VostrelUIDlg.h"

inline MainWindowOptions LocalWindowOptions(const std::wstring& loggerMutexName, const std::wstring& dataFolder) {
    MainWindowOptions options;
    options.loggerMutexName = loggerMutexName;
    options.dataFolder = dataFolder;
    options.loggerRetryMs = 50;
    options.loggerHeldRetryMs = 20;
    options.loggerWaitPerTryMs = 10;
    // The update check and the home page's address echo answer at once: a
    // bench measures the window's own work, and no network call that never
    // ends keeps a thread. The tests of the update check aim it at the
    // stand-in themselves.
    options.updateQuestion = [](std::wstring&) { return 0; };
    options.dashboard.externalAddress = [](std::wstring&) { return 0; };
    return options;
}
