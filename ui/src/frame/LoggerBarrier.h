#pragma once
// The start-up barrier on the logging service: it creates its mutex owned,
// runs its first full scan and releases the mutex; until then the databases
// are not ready. The user interface must not block on that mutex (whoever
// holds it would freeze the window with no way to close it), so the wait is
// made of short tries that the main window runs from a timer.

#include <windows.h>

#include <string>

#include "TRVUtilities/Handles.h"

extern const wchar_t kLoggerMutexName[];

class LoggerBarrier {
public:
    enum class Step {
        NotCreated,  // the mutex does not exist yet: try again in a second
        Held,        // it exists and someone holds it: try again shortly
        Passed,      // acquired and released at once: the databases are ready
        Failed,      // it cannot be opened (another error) or waited on
    };

    LoggerBarrier(std::wstring name, DWORD waitPerTryMs)
        : name_(std::move(name)), waitPerTryMs_(waitPerTryMs) {}

    // One try, blocking for at most the wait per try.
    Step Try();
    // The system's error of the last failed open or wait.
    DWORD LastError() const { return lastError_; }

private:
    std::wstring name_;
    DWORD waitPerTryMs_;
    DWORD lastError_ = 0;
    TRVUtilities::UniqueHandle mutex_;
};
