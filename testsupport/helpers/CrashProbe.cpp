// A GoogleTest program whose one test crashes, for the test run's own check:
// ctest must fail it at once (no crash dialog waits for a click, and a crash
// never passes for its exit code).
#include <gtest/gtest.h>

#include <windows.h>

#include <thread>

TEST(CrashProbe, CrashesOnAnotherThread) {
    // GoogleTest catches a structured exception of the test's own thread and
    // reports it; one on another thread ends the program, as a crash in a
    // worker or a window procedure does.
    std::thread worker([] {
        RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
    });
    worker.join();
    SUCCEED();
}
