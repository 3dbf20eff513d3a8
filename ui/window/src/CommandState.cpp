#include "VostrelWindow/CommandState.h"

namespace VostrelWindow {

CommandStateTable::State CommandStateTable::Get(UINT id) const {
    auto found = states_.find(id);
    return found == states_.end() ? State{} : found->second;
}

void CommandStateTable::Set(UINT id, const State& state) {
    State old = Get(id);
    states_[id] = state;
    if ((old.enabled != state.enabled || old.checked != state.checked) && observer_)
        observer_(id, state);
}

void CommandStateTable::SetEnabled(UINT id, bool enabled) {
    State state = Get(id);
    state.enabled = enabled;
    Set(id, state);
}

void CommandStateTable::SetChecked(UINT id, bool checked) {
    State state = Get(id);
    state.checked = checked;
    Set(id, state);
}

}  // namespace VostrelWindow
