#include "VostrelWindow/CommandState.h"

namespace VostrelWindow {

CommandStateTable::State CommandStateTable::Written(UINT id) const {
    auto found = states_.find(id);
    return found == states_.end() ? State{} : found->second;
}

CommandStateTable::State CommandStateTable::Get(UINT id) const {
    State state = Written(id);
    if (IsHeld(id)) state.enabled = false;
    return state;
}

void CommandStateTable::Notify(UINT id, const State& before) {
    State after = Get(id);
    if ((before.enabled != after.enabled || before.checked != after.checked) && observer_) observer_(id, after);
}

void CommandStateTable::Set(UINT id, const State& state) {
    State before = Get(id);
    states_[id] = state;
    Notify(id, before);
}

void CommandStateTable::SetEnabled(UINT id, bool enabled) {
    State state = Written(id);
    state.enabled = enabled;
    Set(id, state);
}

void CommandStateTable::SetChecked(UINT id, bool checked) {
    State state = Written(id);
    state.checked = checked;
    Set(id, state);
}

void CommandStateTable::SetHeld(UINT id, bool held) {
    State before = Get(id);
    if (held)
        held_.insert(id);
    else
        held_.erase(id);
    Notify(id, before);
}

}  // namespace VostrelWindow
