#pragma once
// The road of every entry command to the control panel: the window only reads
// the database, so quarantine, reset, delete and restore start the elevated
// control panel with one switch and the entry's key. The control panel runs
// as long as its operation (or its elevation prompt) takes; a thread of the
// runner waits for it, so the window goes on answering, and the outcome comes
// back to the window's thread: the log line, a message for a failure and the
// caller's completion. One command runs at a time.

#include <windows.h>

#include <functional>
#include <string>
#include <thread>

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"
#include "VostrelWindow/Seams.h"

// The file name of the control panel in the program folder.
extern const wchar_t kControlPanelFileName[];

struct EntryCommandOutcome {
    // The control panel's exit code (VostrelControl::kExit...); 1 when no
    // exit code could be read.
    DWORD exitCode = 1;
};
using EntryCommandDone = std::function<void(const EntryCommandOutcome&)>;

class EntryCommandRunner {
public:
    // `log` gets the command lines (the program's log by default).
    EntryCommandRunner(VostrelWindow::IProgramStarter& programs,
                       VostrelWindow::IMessageBoxes& messageBoxes,
                       TRVUtilities::TRVLog& log = TRVUtilities::ProgramLog);
    ~EntryCommandRunner();
    EntryCommandRunner(const EntryCommandRunner&) = delete;
    EntryCommandRunner& operator=(const EntryCommandRunner&) = delete;

    // Set once on the window's thread before the first Run: the window that
    // owns prompts and messages, the control panel's full path, and what is
    // told when a command starts and ends running (the window holds the
    // entry commands disabled meanwhile).
    bool Attach(HWND owner, std::wstring controlPanelPath,
                std::function<void(bool running)> runningChanged);
    // The version code the start method follows (tests); the system's by default.
    void SetOsVersionCode(int code) { osVersionCode_ = code; }

    // Starts the control panel with "<switch> <key>" ("-quarantine",
    // "-default", "-remove", "-removeq" or "-restore"). `done` runs on the
    // window's thread once the control panel ended. false, and `done` never
    // called, when nothing was started: another command runs, the switch is
    // unknown, or the start failed (logged, and told to the user unless the
    // user declined the elevation prompt).
    bool Run(const std::wstring& commandSwitch, int key, EntryCommandDone done = {});
    bool IsRunning() const { return running_; }
    // The waiting thread stops waiting and is joined at once; no outcome is
    // delivered (the window is going). The control panel runs on by itself.
    void Stop();

private:
    static LRESULT CALLBACK MessageWindowProc(HWND window, UINT message, WPARAM wParam,
                                              LPARAM lParam);
    void Finish(DWORD exitCode, bool exitCodeRead);
    void ShowFailure(UINT textId, UINT icon);
    void Log(const std::wstring& text);

    VostrelWindow::IProgramStarter& programs_;
    VostrelWindow::IMessageBoxes& messageBoxes_;
    TRVUtilities::TRVLog& log_;
    int osVersionCode_;
    HWND owner_ = nullptr;
    // Receives the waiting thread's outcome on the window's thread.
    HWND messageWindow_ = nullptr;
    std::wstring path_;
    std::function<void(bool)> runningChanged_;
    TRVUtilities::UniqueHandle stop_;
    std::thread waiter_;
    bool running_ = false;
    // The running command's log prefix, arguments and completion.
    std::wstring prefix_;
    std::wstring arguments_;
    bool logsExitCode_ = false;
    EntryCommandDone done_;
};
