#include "VostrelWindow/Timers.h"

namespace VostrelWindow {

namespace {

class SystemTimerService final : public ITimerService {
public:
    bool Set(HWND window, UINT_PTR id, UINT milliseconds) override {
        return SetTimer(window, id, milliseconds, nullptr) != 0;
    }
    bool Kill(HWND window, UINT_PTR id) override { return KillTimer(window, id) != FALSE; }
};

}  // namespace

ITimerService& SystemTimers() {
    static SystemTimerService service;
    return service;
}

}  // namespace VostrelWindow
