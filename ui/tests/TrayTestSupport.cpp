#include "TrayTestSupport.h"

namespace {

struct Watch {
    const wchar_t* windowClass = nullptr;
    std::function<void(HWND)> inspect;
    HWND found = nullptr;
    int ticks = 0;
    bool done = false;
};
Watch* watch = nullptr;

BOOL CALLBACK FindOwn(HWND window, LPARAM) {
    DWORD process = 0;
    GetWindowThreadProcessId(window, &process);
    if (process != GetCurrentProcessId() || !IsWindowVisible(window)) return TRUE;
    wchar_t name[64] = {};
    GetClassNameW(window, name, 64);
    if (std::wstring(name) != watch->windowClass) return TRUE;
    watch->found = window;
    return FALSE;
}

void CALLBACK OnTick(HWND, UINT, UINT_PTR id, DWORD) {
    if (!watch || watch->done) return;
    ++watch->ticks;
    EnumWindows(FindOwn, 0);
    if (watch->found) {
        watch->done = true;
        KillTimer(nullptr, id);
        watch->inspect(watch->found);
        return;
    }
    if (watch->ticks > 200) {
        watch->done = true;
        KillTimer(nullptr, id);
        // Nothing showed up: leave whatever loop runs.
        EndMenu();
        if (HWND active = GetActiveWindow()) PostMessageW(active, WM_KEYDOWN, VK_ESCAPE, 0);
    }
}

}  // namespace

bool InspectModal(const wchar_t* windowClass, const std::function<void()>& trigger,
                  const std::function<void(HWND)>& inspect) {
    Watch w;
    w.windowClass = windowClass;
    w.inspect = inspect;
    watch = &w;
    UINT_PTR timer = SetTimer(nullptr, 0, 50, OnTick);
    trigger();
    if (!w.done) KillTimer(nullptr, timer);
    watch = nullptr;
    return w.found != nullptr;
}
