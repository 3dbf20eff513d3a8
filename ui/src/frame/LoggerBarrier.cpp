#include "frame/LoggerBarrier.h"

const wchar_t kLoggerMutexName[] = L"Global\\{9099B682-1E88-4e03-B5DD-A0BE31B4EADD}";

LoggerBarrier::Step LoggerBarrier::Try() {
    if (!mutex_) {
        mutex_.reset(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, name_.c_str()));
        if (!mutex_) {
            lastError_ = GetLastError();
            return lastError_ == ERROR_FILE_NOT_FOUND ? Step::NotCreated : Step::Failed;
        }
    }
    DWORD waited = WaitForSingleObject(mutex_.get(), waitPerTryMs_);
    if (waited == WAIT_TIMEOUT) return Step::Held;
    if (waited != WAIT_OBJECT_0 && waited != WAIT_ABANDONED) {
        lastError_ = GetLastError();
        mutex_.reset();
        return Step::Failed;
    }
    // An abandoned mutex is ours all the same: the service ended while
    // holding it, and waiting longer would never end.
    ReleaseMutex(mutex_.get());
    mutex_.reset();
    return Step::Passed;
}
