#pragma once
// An overall deadline for work made of several waits (one HTTP request:
// connect, send, headers, every piece of the body). Each wait is cut to what
// is left, so a server that answers slowly but never stops cannot hold the
// caller past the deadline.

#include <windows.h>
#include <winhttp.h>

namespace TRVUtilities {

class Deadline {
public:
    explicit Deadline(unsigned long milliseconds) : end_(GetTickCount64() + milliseconds) {}

    bool Passed() const { return GetTickCount64() >= end_; }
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
    ULONGLONG end_;
};

// Cuts a WinHTTP request's waits (given in milliseconds, as its session has
// them) to what is left of the deadline, before its next blocking call; false
// once the deadline has passed. Header-only: only callers that link WinHTTP
// use it.
inline bool ArmWinHttpRequest(HINTERNET request, const Deadline& deadline, int resolve,
                              int connect, int send, int receive) {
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

}  // namespace TRVUtilities
