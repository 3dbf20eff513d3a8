#pragma once
// Starts the registry editor, elevated, from a thread of its own that waits
// for the editor's end, so the window never waits for it. At most one start
// is under way; a jump asked for meanwhile is remembered and carried out when
// the thread has ended (the editor then opens at the key written last).

#include <windows.h>

#include <string>
#include <thread>

#include "TRVUtilities/Handles.h"
#include "VostrelWindow/Seams.h"

// Posted to the window by the launcher thread as its last act (wParam 0, lParam 1).
constexpr UINT WM_REGEDIT_LAUNCHER_ENDED = WM_USER + 3;
// The registry editor's main window.
extern const wchar_t kRegeditWindowClass[];

class RegeditLauncher {
public:
    explicit RegeditLauncher(VostrelWindow::IProgramStarter& programs);
    ~RegeditLauncher();
    RegeditLauncher(const RegeditLauncher&) = delete;
    RegeditLauncher& operator=(const RegeditLauncher&) = delete;

    // Starts the thread that starts `program` ("runas") owned by `window`
    // and tells `window` when it ended; while a thread exists, only marks a
    // pending jump.
    void Start(HWND window, const std::wstring& program);
    // The window's WM_REGEDIT_LAUNCHER_ENDED: joins the thread, then starts
    // a pending jump.
    void OnThreadEnded();
    bool IsRunning() const { return thread_.joinable(); }
    bool HasPendingJump() const { return pendingJump_; }
    // The thread stops waiting for the editor and is joined at once; the
    // editor stays open.
    void Stop();

private:
    void StartThread();

    VostrelWindow::IProgramStarter& programs_;
    TRVUtilities::UniqueHandle stop_;
    std::thread thread_;
    bool pendingJump_ = false;
    HWND window_ = nullptr;
    std::wstring program_;
};
