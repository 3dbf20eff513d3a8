// Entry point of Pellam.dll: the library needs no per-process set-up.

#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE, DWORD, LPVOID) {
    return TRUE;
}
