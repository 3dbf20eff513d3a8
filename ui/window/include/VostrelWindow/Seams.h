#pragma once
// Everything a window does to the world outside its own process goes through
// these interfaces: starting programs, opening web pages, file dialogs,
// message boxes and the clock. Programs use the system's implementations;
// tests put fakes in their place.

#include <windows.h>
#include <shellapi.h>

#include <cstdint>
#include <string>
#include <vector>

#include "TRVUtilities/Handles.h"
#include "VostrelWindow/Timers.h"

namespace VostrelWindow {

class IProgramStarter {
public:
    virtual ~IProgramStarter() = default;
    // `show` non-zero shows the program's window, zero hides it.
    // The shell's "open" verb without waiting; true when the shell started it.
    virtual bool Open(const std::wstring& file, const std::wstring& parameters, int show) = 0;
    // The shell's "open" verb, then waits without limit; the exit code is
    // stored when a process handle came back. true when the shell started it.
    virtual bool OpenAndWait(const std::wstring& file, const std::wstring& parameters, int show,
                             DWORD* exitCode) = 0;
    // The shell's "runas" verb (elevated) without waiting.
    virtual bool RunAs(const std::wstring& file, const std::wstring& parameters, int show) = 0;

    // What a start by verb hands back, so that a waiting thread can wait for
    // the process together with other events and read its exit code itself.
    struct Started {
        bool started = false;
        // The started process; none when the system gave no handle.
        TRVUtilities::UniqueHandle process;
        // When not started: the system's error (ERROR_CANCELLED: the user
        // declined the elevation prompt).
        DWORD error = 0;
        // The shell's classic result: above 32 when started, a code below
        // 32 otherwise.
        INT_PTR shellResult = 0;
    };
    // Starts the file with the shell's verb ("open", "runas"), owned by
    // `owner` for any prompt; an empty verb creates the process directly,
    // with no shell and no elevation prompt. No wait.
    virtual Started Start(const std::wstring& verb, const std::wstring& file,
                          const std::wstring& parameters, int show, HWND owner) = 0;
};

class IUrlOpener {
public:
    virtual ~IUrlOpener() = default;
    // Opens the address in the default browser; true when the shell took it.
    virtual bool OpenUrl(const std::wstring& url) = 0;
};

class IFileDialogs {
public:
    virtual ~IFileDialogs() = default;
    // `filter` is the system's double-zero-terminated filter text written
    // with '|' in place of each zero. true and the chosen path, or false
    // when the user cancelled.
    virtual bool AskSavePath(HWND owner, const std::wstring& title, const std::wstring& filter,
                             const std::wstring& defaultExtension, std::wstring& path) = 0;
    virtual bool AskOpenPath(HWND owner, const std::wstring& title, const std::wstring& filter,
                             std::wstring& path) = 0;
};

class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    // MessageBoxW's result.
    virtual int Show(HWND owner, const std::wstring& text, const std::wstring& caption,
                     UINT flags) = 0;
};

// The test double of the windows that ask: records each question and gives
// the next scripted answer (the default once the script is used up).
class ScriptedMessageBoxes final : public IMessageBoxes {
public:
    struct Question {
        HWND owner;
        std::wstring text, caption;
        UINT flags;
    };
    int Show(HWND owner, const std::wstring& text, const std::wstring& caption,
             UINT flags) override;

    std::vector<int> answers;
    int defaultAnswer = IDNO;
    std::vector<Question> asked;
};

// The notification area: the icon a window keeps there.
class ITrayIcons {
public:
    virtual ~ITrayIcons() = default;
    // Shell_NotifyIconW's result: NIM_ADD (which also registers the callback
    // message), NIM_MODIFY or NIM_DELETE of the icon `data` names.
    virtual int Notify(DWORD message, const NOTIFYICONDATAW& data) = 0;
};

// The test double of the notification area: records each call and answers
// with `result`; keeps which icons are there.
class ScriptedTrayIcons final : public ITrayIcons {
public:
    struct Call {
        DWORD message;
        HWND window;
        UINT id;
        UINT flags;
        UINT callbackMessage;
        HICON icon;
        std::wstring tooltip;
        int result;
    };
    int Notify(DWORD message, const NOTIFYICONDATAW& data) override;
    // Whether the window's icon was added (with success) and not deleted since.
    bool Shows(HWND window, UINT id) const;
    int CountOf(DWORD message) const;

    std::vector<Call> calls;
    int result = TRUE;
};

class IClock {
public:
    virtual ~IClock() = default;
    // Milliseconds since an arbitrary start, never going back.
    virtual std::uint64_t TickMilliseconds() = 0;
    virtual SYSTEMTIME LocalTime() = 0;
};

// The set a window is built with. Every member points at the system's
// implementation unless a test replaced it.
struct Seams {
    IProgramStarter* programs;
    IUrlOpener* urls;
    IFileDialogs* fileDialogs;
    IMessageBoxes* messageBoxes;
    IClock* clock;
    ITimerService* timers;
    ITrayIcons* tray;
};

Seams SystemSeams();

// '|'-separated filter text to the system's zero-separated form.
std::wstring FilterToSystemForm(const std::wstring& filter);

}  // namespace VostrelWindow
