#include "VostrelWindow/MessagePump.h"

#include <algorithm>
#include <type_traits>
#include <vector>

namespace VostrelWindow {

namespace {

// One user-interface thread per program: the state is per thread all the
// same, so a test thread never sees another thread's windows. It holds
// nothing with a destructor: this tool chain frees a thread's storage before
// it destroys such an object when the thread ends. The dialog list lives on
// the heap while it holds a dialog.
struct PumpState {
    HWND acceleratorTarget;
    HACCEL accelerators;
    std::vector<HWND>* dialogs;
};
static_assert(std::is_trivially_destructible_v<PumpState>);

thread_local PumpState state{};

bool IsWindowOrChild(HWND ancestor, HWND window) {
    return window == ancestor || IsChild(ancestor, window);
}

}  // namespace

void MessagePump::SetAccelerators(HWND target, HACCEL table) {
    state.acceleratorTarget = target;
    state.accelerators = table;
}

void MessagePump::AddDialog(HWND dialog) {
    if (!dialog) return;
    if (!state.dialogs) state.dialogs = new std::vector<HWND>;
    if (std::find(state.dialogs->begin(), state.dialogs->end(), dialog) == state.dialogs->end())
        state.dialogs->push_back(dialog);
}

void MessagePump::RemoveDialog(HWND dialog) {
    if (state.dialogs) {
        std::erase(*state.dialogs, dialog);
        if (state.dialogs->empty()) {
            delete state.dialogs;
            state.dialogs = nullptr;
        }
    }
    if (state.acceleratorTarget == dialog) SetAccelerators(nullptr, nullptr);
}

bool MessagePump::PreTranslate(MSG& message) {
    if (message.message < WM_KEYFIRST || message.message > WM_KEYLAST) return false;
    if (state.accelerators && state.acceleratorTarget && IsWindow(state.acceleratorTarget) &&
        IsWindowOrChild(state.acceleratorTarget, message.hwnd) &&
        TranslateAcceleratorW(state.acceleratorTarget, state.accelerators, &message)) {
        return true;
    }
    // The newest dialog first: a child dialog inside another is asked
    // before its parent.
    if (!state.dialogs) return false;
    std::vector<HWND> dialogs = *state.dialogs;  // a handler may add or remove
    for (auto it = dialogs.rbegin(); it != dialogs.rend(); ++it) {
        HWND dialog = *it;
        if (!IsWindow(dialog) || !IsWindowOrChild(dialog, message.hwnd)) continue;
        if (IsDialogMessageW(dialog, &message)) return true;
    }
    return false;
}

bool MessagePump::RunUntil(const std::function<bool()>& done) {
    MSG message{};
    while (!done()) {
        BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == 0 || got == -1) {
            if (got == 0) PostQuitMessage(static_cast<int>(message.wParam));
            return false;
        }
        if (!PreTranslate(message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    return true;
}

bool MessagePump::RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    MSG message{};
    while (!done()) {
        ULONGLONG now = GetTickCount64();
        if (now >= end) return false;
        DWORD wait = static_cast<DWORD>(std::min<ULONGLONG>(end - now, 50));
        MsgWaitForMultipleObjectsEx(0, nullptr, wait, QS_ALLINPUT, MWMO_INPUTAVAILABLE);
        while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
            if (message.message == WM_QUIT) {
                PostQuitMessage(static_cast<int>(message.wParam));
                return false;
            }
            if (!PreTranslate(message)) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
            if (done()) return true;
        }
    }
    return true;
}

void MessagePump::PumpPending() {
    MSG message{};
    while (PeekMessageW(&message, nullptr, 0, 0, PM_REMOVE)) {
        if (message.message == WM_QUIT) {
            PostQuitMessage(static_cast<int>(message.wParam));
            return;
        }
        if (!PreTranslate(message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
}

}  // namespace VostrelWindow
