#pragma once
// One-shot window timers. Every timer of the user interface is armed for one
// tick: the handler kills it first and arms it again when it wants another.
// The system calls sit behind ITimerService so tests decide when a tick comes
// and whether a kill fails.

#include <windows.h>

#include <set>
#include <utility>
#include <vector>

namespace VostrelWindow {

class ITimerService {
public:
    virtual ~ITimerService() = default;
    // SetTimer: true when the timer is armed.
    virtual bool Set(HWND window, UINT_PTR id, UINT milliseconds) = 0;
    // KillTimer: true when the timer existed and is gone.
    virtual bool Kill(HWND window, UINT_PTR id) = 0;
};

// The system's SetTimer and KillTimer.
ITimerService& SystemTimers();

// The test double of every window test: arms nothing with the system, so no
// tick comes unless the test sends WM_TIMER, and a kill fails on demand.
class ScriptedTimerService final : public ITimerService {
public:
    bool Set(HWND window, UINT_PTR id, UINT milliseconds) override;
    // false when failKills is set or the timer is not armed.
    bool Kill(HWND window, UINT_PTR id) override;
    // How often the timer was armed with that interval.
    int ArmsOf(UINT_PTR id, UINT milliseconds) const;

    std::set<UINT_PTR> armed;
    std::vector<std::pair<UINT_PTR, UINT>> arms;
    int kills = 0;
    bool failKills = false;
};

// The timers of one window through a timer service.
class OneShotTimers {
public:
    explicit OneShotTimers(ITimerService& service = SystemTimers()) : service_(&service) {}

    void Attach(HWND window) { window_ = window; }
    void SetService(ITimerService& service) { service_ = &service; }

    bool Arm(UINT_PTR id, UINT milliseconds) { return service_->Set(window_, id, milliseconds); }
    bool Kill(UINT_PTR id) { return service_->Kill(window_, id); }

    // The first step of every tick handler: kills the timer. false means the
    // kill failed, and the tick is dropped: the handler does nothing and does
    // not arm the timer again.
    bool BeginTick(UINT_PTR id) { return Kill(id); }

private:
    ITimerService* service_;
    HWND window_ = nullptr;
};

}  // namespace VostrelWindow
