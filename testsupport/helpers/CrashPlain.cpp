// A plain program (no GoogleTest) that crashes on a second thread, for the
// test run's own check: the entry that runs it must fail and name it.
#include <windows.h>

static DWORD WINAPI Crash(void*) {
    volatile int* nowhere = nullptr;
    return static_cast<DWORD>(*nowhere);
}

int main() {
    HANDLE thread = CreateThread(nullptr, 0, Crash, nullptr, 0, nullptr);
    if (thread) WaitForSingleObject(thread, 60000);
    return 0;
}
