// The deadline's watch over a blocking WinHTTP call (Deadline.h). Only
// modules that link WinHTTP pull this in.

#include <winsock2.h>
#include <ws2tcpip.h>

#include <new>
#include <string>

#include "TRVUtilities/Deadline.h"
#include "TRVUtilities/Handles.h"

namespace TRVUtilities {

namespace {

// A connection still being made is tried again this often.
constexpr DWORD kRetryMs = 100;
// The first look comes this long after the deadline. The request's own waits
// are cut to the deadline (ArmWinHttpRequest), so against a silent server the
// platform ends the call and closes its socket at that very moment; a look at
// the same moment queries and shuts down a socket that another thread is
// closing, which Wine's server does not survive (it asserts in its socket
// code, and every process of the session then waits for good). A call its own
// waits ended is over and its watch gone a second later; the cut is for a
// server that keeps those waits alive with trickled bytes.
constexpr DWORD kFirstLookAfterDeadlineMs = 1000;
// Socket handles are looked for up to this value.
constexpr ULONG_PTR kHandleScanEnd = 0x40000;

bool SameEndpoint(const sockaddr_storage& socketSide, const SOCKADDR_STORAGE& requestSide) {
    if (socketSide.ss_family != requestSide.ss_family) return false;
    if (socketSide.ss_family == AF_INET) {
        const auto& a = reinterpret_cast<const sockaddr_in&>(socketSide);
        const auto& b = reinterpret_cast<const sockaddr_in&>(requestSide);
        return a.sin_port == b.sin_port && a.sin_addr.s_addr == b.sin_addr.s_addr;
    }
    if (socketSide.ss_family == AF_INET6) {
        const auto& a = reinterpret_cast<const sockaddr_in6&>(socketSide);
        const auto& b = reinterpret_cast<const sockaddr_in6&>(requestSide);
        return a.sin6_port == b.sin6_port &&
               memcmp(&a.sin6_addr, &b.sin6_addr, sizeof(a.sin6_addr)) == 0;
    }
    return false;
}

// Shuts down the connection a WinHTTP request is using (found by its local
// and remote addresses among the process's sockets); false when it has none.
bool ShutDownWinHttpConnection(HINTERNET request) {
    WINHTTP_CONNECTION_INFO info{};
    info.cbSize = sizeof(info);
    DWORD size = sizeof(info);
    if (!WinHttpQueryOption(request, WINHTTP_OPTION_CONNECTION_INFO, &info, &size)) return false;
    WSADATA data;
    if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
    bool found = false;
    // WinHTTP hands out no socket; the one whose both ends match the
    // request's connection is it (a local port belongs to one connection).
    for (ULONG_PTR value = 4; value < kHandleScanEnd && !found; value += 4) {
        const SOCKET s = static_cast<SOCKET>(value);
        int type = 0, typeSize = sizeof(type);
        sockaddr_storage local{}, peer{};
        int localSize = sizeof(local), peerSize = sizeof(peer);
        if (getsockopt(s, SOL_SOCKET, SO_TYPE, reinterpret_cast<char*>(&type), &typeSize) != 0 ||
            type != SOCK_STREAM ||
            getpeername(s, reinterpret_cast<sockaddr*>(&peer), &peerSize) != 0 ||
            !SameEndpoint(peer, info.RemoteAddress))
            continue;
        // The calls that Wine's server answers (getsockname, shutdown) go
        // through a handle of the watch's own: the request may close its
        // socket meanwhile (a failed handshake closes it inside the watched
        // call), and the server frees a socket whose last handle goes while
        // such a call still holds its file, then ends on the file's next event
        // (an assertion in sock_poll_event; the session's processes then wait
        // for good). getsockopt and getpeername are answered in the process.
        // Through a duplicate, getpeername fails (WSAENOTSOCK) here, so it is
        // asked of the socket's own handle.
        HANDLE held = nullptr;
        if (!DuplicateHandle(GetCurrentProcess(), reinterpret_cast<HANDLE>(value),
                             GetCurrentProcess(), &held, 0, FALSE, DUPLICATE_SAME_ACCESS))
            continue;
        const UniqueHandle own(held);
        const SOCKET ours = reinterpret_cast<SOCKET>(held);
        if (getsockname(ours, reinterpret_cast<sockaddr*>(&local), &localSize) != 0 ||
            !SameEndpoint(local, info.LocalAddress))
            continue;
        shutdown(ours, SD_BOTH);
        found = true;
    }
    WSACleanup();
    return found;
}

}  // namespace

bool ReadRawAnswerHead(HINTERNET request, std::wstring& head) {
    DWORD size = 0;
    if (WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF, WINHTTP_HEADER_NAME_BY_INDEX,
                            WINHTTP_NO_OUTPUT_BUFFER, &size, WINHTTP_NO_HEADER_INDEX) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return false;
    try {
        std::wstring read(size / sizeof(wchar_t) + 1, L'\0');
        if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_RAW_HEADERS_CRLF,
                                 WINHTTP_HEADER_NAME_BY_INDEX, read.data(), &size,
                                 WINHTTP_NO_HEADER_INDEX))
            return false;
        read.resize(size / sizeof(wchar_t));
        head.swap(read);
        return true;
    } catch (const std::bad_alloc&) {
        return false;
    }
}

bool WinHttpHeadEnded(HINTERNET request) {
    std::wstring head;
    return ReadRawAnswerHead(request, head) && head.size() >= 4 &&
           head.compare(head.size() - 4, 4, L"\r\n\r\n") == 0;
}

WinHttpWatch::WinHttpWatch(HINTERNET request, const Deadline& deadline) : request_(request) {
    // Without a timer the call still ends on its own waits, cut to the
    // deadline before it started.
    if (!CreateTimerQueueTimer(&timer_, nullptr, OnTimer, this,
                               deadline.Remaining() + kFirstLookAfterDeadlineMs, kRetryMs,
                               WT_EXECUTEDEFAULT))
        timer_ = nullptr;
}

WinHttpWatch::~WinHttpWatch() {
    if (timer_) DeleteTimerQueueTimer(nullptr, timer_, INVALID_HANDLE_VALUE);
}

void CALLBACK WinHttpWatch::OnTimer(void* self, BOOLEAN) {
    auto* watch = static_cast<WinHttpWatch*>(self);
    // One look at a time: a look that outlasts the retry period is not
    // joined by another.
    if (watch->cut_ || InterlockedExchange(&watch->looking_, 1)) return;
    if (ShutDownWinHttpConnection(watch->request_)) InterlockedExchange(&watch->cut_, 1);
    InterlockedExchange(&watch->looking_, 0);
}

}  // namespace TRVUtilities
