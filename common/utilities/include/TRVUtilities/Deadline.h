#pragma once
// An overall deadline for work made of several waits (one HTTP request:
// connect, send, headers, every piece of the body). Each wait is cut to what
// is left, so a server that answers slowly but never stops cannot hold the
// caller past the deadline.

#include <windows.h>
#include <winhttp.h>

#include <string>

namespace TRVUtilities {

class Deadline {
public:
    explicit Deadline(unsigned long milliseconds) : end_(GetTickCount64() + milliseconds) {}

    bool Passed() const { return GetTickCount64() >= end_; }
    // Passed, or about to: a call whose waits were cut to what was left may
    // time out (error) a tick before this clock reaches the end, and that
    // time-out is the deadline's, not a failure of its own.
    bool PassedFor(DWORD error) const {
        return Passed() || (error == ERROR_WINHTTP_TIMEOUT && Remaining() <= kTimerSlackMs);
    }
    // Milliseconds left, 0 once passed.
    unsigned long Remaining() const {
        const ULONGLONG now = GetTickCount64();
        return now >= end_ ? 0 : static_cast<unsigned long>(end_ - now);
    }
    // The wait cut to what is left; a wait of 0 (none) becomes what is left.
    int Cap(int waitMs) const {
        const unsigned long left = Remaining();
        if (waitMs <= 0 || static_cast<unsigned long>(waitMs) > left)
            return static_cast<int>(left > 0x7FFFFFFFul ? 0x7FFFFFFFul : left);
        return waitMs;
    }

private:
    static constexpr unsigned long kTimerSlackMs = 100;
    ULONGLONG end_;
};

// Cuts a WinHTTP request's waits (given in milliseconds, as its session has
// them) to what is left of the deadline, before its next blocking call; false
// once the deadline has passed. Header-only: only callers that link WinHTTP
// use it.
inline bool ArmWinHttpRequest(HINTERNET request, const Deadline& deadline, int resolve, int connect,
                              int send, int receive) {
    if (deadline.Passed()) return false;
    const int receiveLeft = deadline.Cap(receive);
    if (!WinHttpSetTimeouts(request, deadline.Cap(resolve), deadline.Cap(connect),
                            deadline.Cap(send), receiveLeft))
        return false;
    // Wine keeps a separate wait for the answer's headers.
    DWORD wait = static_cast<DWORD>(receiveLeft);
    WinHttpSetOption(request, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &wait, sizeof(wait));
    return true;
}

// The most bytes of an answer's head (status line and header lines) taken.
constexpr DWORD kMaxAnswerHeadBytes = 64 * 1024;

// Caps the request's answer head where WinHTTP honours the cap (a longer head
// then fails with ERROR_WINHTTP_HEADER_SIZE_OVERFLOW); Wine accepts the option
// and ignores it, where the watch below still ends the head at the deadline.
inline void CapWinHttpHead(HINTERNET request) {
    DWORD cap = kMaxAnswerHeadBytes;
    WinHttpSetOption(request, WINHTTP_OPTION_MAX_RESPONSE_HEADER_SIZE, &cap, sizeof(cap));
}

// True when the request's answer head came whole, up to the empty line that
// ends it. A connection reset in the middle of the head leaves WinHTTP (Wine)
// with a received head of the status line alone, status 200, no end, and an
// answer length of -1, over plain HTTP as over TLS; reading its body then
// copies from memory that is not there and ends the process. Such a head is
// no answer: nothing of it is read.
bool WinHttpHeadEnded(HINTERNET request);

// The request's received answer head as WinHTTP keeps it: every line as it
// came, CRLF after each; false (head untouched) when it cannot be read.
bool ReadRawAnswerHead(HINTERNET request, std::wstring& head);

// Holds one blocking WinHTTP call to the deadline whatever the platform's own
// waits do. WinHTTP's wait for an answer's head restarts with every byte that
// comes, and closing the request handle from another thread does not end a
// call blocked in it (both seen under Wine). While the watch lives, a timer
// shuts the request's connection down once the deadline has passed, so the
// blocked call returns; the caller then takes the deadline's result, whatever
// WinHTTP reports (Wine reports a head cut short as a whole one).
class WinHttpWatch {
public:
    WinHttpWatch(HINTERNET request, const Deadline& deadline);
    ~WinHttpWatch();  // the timer is gone, and no cut runs, once it returns
    WinHttpWatch(const WinHttpWatch&) = delete;
    WinHttpWatch& operator=(const WinHttpWatch&) = delete;

private:
    static void CALLBACK OnTimer(void* self, BOOLEAN);

    HINTERNET request_;
    HANDLE timer_ = nullptr;
    volatile LONG cut_ = 0;  // the connection was shut down: no more looks
    volatile LONG looking_ = 0;
};

// Makes one blocking WinHTTP call under a WinHttpWatch: the call's result,
// with the last error as the call left it (ending the watch may change it).
template <typename Call>
BOOL CallWatched(HINTERNET request, const Deadline& deadline, Call call) {
    BOOL done = FALSE;
    DWORD error = 0;
    {
        const WinHttpWatch guard(request, deadline);
        done = call();
        error = GetLastError();
    }
    SetLastError(error);
    return done;
}

}  // namespace TRVUtilities
