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

bool ScriptedTimerService::Set(HWND, UINT_PTR id, UINT milliseconds) {
    armed.insert(id);
    arms.emplace_back(id, milliseconds);
    return true;
}

bool ScriptedTimerService::Kill(HWND, UINT_PTR id) {
    ++kills;
    if (failKills) return false;
    return armed.erase(id) > 0;
}

int ScriptedTimerService::ArmsOf(UINT_PTR id, UINT milliseconds) const {
    int count = 0;
    for (const auto& arm : arms)
        if (arm.first == id && arm.second == milliseconds) ++count;
    return count;
}

}  // namespace VostrelWindow
