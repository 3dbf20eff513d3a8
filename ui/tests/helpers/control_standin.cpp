// Stands in for the control panel where the tests look at how the window
// waits for it: exits with the code given first, after the named event given
// second is set (at once without one).
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
    if (argc > 2) {
        HANDLE event = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
        if (!event) return 99;
        WaitForSingleObject(event, INFINITE);
        CloseHandle(event);
    }
    return argc > 1 ? static_cast<int>(std::wcstol(argv[1], nullptr, 10)) : 0;
}
