#pragma once
// Whether each command is enabled and checked, kept in one table that the
// pages write (a focused row, a display switch) and that tool bars and menus
// read when they are shown. Nothing polls it: whoever shows a command asks.

#include <windows.h>

#include <functional>
#include <unordered_map>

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

    void SetObserver(Observer observer) { observer_ = std::move(observer); }

private:
    std::unordered_map<UINT, State> states_;
    Observer observer_;
};

}  // namespace VostrelWindow
