// The sample program of the protection road: no signature and no version
// data; it runs until it is ended.
#include <windows.h>

int wmain() {
    ::Sleep(INFINITE);
    return 0;
}
