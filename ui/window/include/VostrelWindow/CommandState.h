#pragma once
// Whether each command is enabled and checked, kept in one table that the
// pages write (a focused row, a display switch) and that tool bars and menus
// read when they are shown. Nothing polls it: whoever shows a command asks.

#include <windows.h>

#include <functional>
#include <unordered_map>
#include <unordered_set>

namespace VostrelWindow {

class CommandStateTable {
public:
    struct State {
        bool enabled = true;
        bool checked = false;
    };

    // Called after a command's state really changed, so a visible bar can
    // update the one button; not called when a write changes nothing.
    using Observer = std::function<void(UINT id, const State& state)>;

    // A command never written is enabled and unchecked.
    State Get(UINT id) const;
    bool IsEnabled(UINT id) const { return Get(id).enabled; }
    bool IsChecked(UINT id) const { return Get(id).checked; }

    void SetEnabled(UINT id, bool enabled);
    void SetChecked(UINT id, bool checked);
    void Set(UINT id, const State& state);

    // While held a command reads as disabled whatever its writers set (an
    // operation is under way); the written state shows again when the hold
    // ends. The observer sees the state as read.
    void SetHeld(UINT id, bool held);
    bool IsHeld(UINT id) const { return held_.count(id) != 0; }

    void SetObserver(Observer observer) { observer_ = std::move(observer); }

private:
    State Written(UINT id) const;
    void Notify(UINT id, const State& before);

    std::unordered_map<UINT, State> states_;
    std::unordered_set<UINT> held_;
    Observer observer_;
};

}  // namespace VostrelWindow
