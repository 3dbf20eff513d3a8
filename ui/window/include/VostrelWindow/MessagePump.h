#pragma once
// The one message loop of a user-interface thread. It gives the main
// window's accelerator table the first look at every message for that window
// and its children, then lets each dialog of the thread (modal or modeless)
// handle its own keyboard navigation, and dispatches the rest.

#include <windows.h>

#include <chrono>
#include <functional>

namespace VostrelWindow {

class MessagePump {
public:
    // The accelerator table applied to messages for `target` and its
    // children; null table or window: none.
    static void SetAccelerators(HWND target, HACCEL table);
    // Dialogs whose keyboard messages go through IsDialogMessage. The dialog
    // base registers itself; others may too.
    static void AddDialog(HWND dialog);
    static void RemoveDialog(HWND dialog);

    // The filter every loop applies before dispatching: true when the
    // message was consumed (translated accelerator or dialog keyboard).
    static bool PreTranslate(MSG& message);

    // Runs the loop until `done` holds (checked after each message) or
    // WM_QUIT arrives. false when WM_QUIT ended it (it is posted again so an
    // outer loop sees it too).
    static bool RunUntil(const std::function<bool()>& done);
    // As RunUntil, but returns false once `timeout` has passed; tests use it.
    static bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout);
    // Handles every message already queued, then returns.
    static void PumpPending();
};

}  // namespace VostrelWindow
