#pragma once
// Whether an HTTP answer read to its end is the whole answer, and the one
// loop every client reads an answer's body with. WinHTTP here reports a
// chunked body cut off by a close, and one whose chunk size cannot be read
// (ffffffffffffffff), as a normal end of data: the end mark of a chunked body
// cannot be seen through it. Every request therefore goes out in HTTP/1.0, to
// which a server must not answer chunked: its answer is framed by its
// Content-Length, or (without one) ends where the server closes, and both
// ends are shown here (a reset fails the read, a short count is counted). A
// transfer-coded answer to such a request comes from a broken server and is
// refused unread, as is one in a content coding: no request asks for any, and
// WinHTTP hands such bytes over undecoded.

#include <windows.h>
#include <winhttp.h>

#include <new>
#include <string>
#include <vector>

namespace TRVUtilities {

// The version of every request line.
constexpr wchar_t kHttpRequestVersion[] = L"HTTP/1.0";

// What an answer's head says about where its body ends.
struct AnswerFrame {
    bool hasLength = false;      // a Content-Length header
    bool lengthReadable = true;  // ... holding a decimal number
    unsigned long long length = 0;
    bool transferCoded = false;  // a Transfer-Encoding header (chunked)
    bool contentCoded = false;   // a Content-Encoding other than identity (gzip)
    bool noBody = false;  // a status that has no body (1xx, 204, 304), whatever the head says
};

enum class AnswerEnd {
    Whole,  // the announced length came (none for a status without a body); or no
            // length: the close ended it
    Short,  // not the announced length (or an unreadable one)
    Coded,  // transfer- or content-coded: no framing an HTTP/1.0 request allows
};

AnswerEnd JudgeAnswerEnd(const AnswerFrame& frame, unsigned long long received);

inline bool IsWholeAnswer(const AnswerFrame& frame, unsigned long long received) {
    return JudgeAnswerEnd(frame, received) == AnswerEnd::Whole;
}

// True unless the head (its lines as received, CRLF between them) holds
// Content-Length lines whose values differ: such an answer has no length
// that could be met, whichever one is believed. The same value more than
// once is one length. WinHTTP's own query gives only the first line.
bool ContentLengthsAgree(const std::wstring& rawHead);

// A Content-Length value: decimal digits only, blanks and tabs around them
// allowed (they are not part of a header's value); false (length untouched)
// for anything else, also for a number too large for 64 bits.
bool ReadContentLength(const std::wstring& value, unsigned long long& length);

// "HTTP/1.0" and "HTTP/1.1" are the only versions read; WinHTTP takes any.
bool IsReadableHttpVersion(const std::wstring& version);

// The frame of the request's received answer; false (frame untouched) when
// the head has no status line or its version is not one that is read.
bool ReadAnswerFrame(HINTERNET request, AnswerFrame& frame);

// A request for the path in HTTP/1.0 (secure: over TLS, certificates
// checked), its head capped, redirects never followed by WinHTTP (it would go
// on to any host and port with the request's headers and body); null when it
// cannot be opened.
HINTERNET OpenHttp10Request(HINTERNET connection, const wchar_t* verb, const std::wstring& path,
                            bool secure);

// How reading a body ended.
enum class BodyRead {
    Whole,     // the whole body went to the sink
    Short,     // the platform's end came before the announced length
    Coded,     // refused unread: transfer- or content-coded
    TooLarge,  // announced or grew above the limit
    Failed,    // a wait or read failed (a reset), or the caller's watch ended it
    Refused,   // the sink said stop
    NoMemory,
};

// Bytes taken from WinHTTP at once.
constexpr DWORD kAnswerReadBlock = 64 * 1024;

// Reads the body of the request's answer, whose head came whole and gave
// frame, into sink(data, count) -> bool, every blocking call made through
// run(call) -> bool (the caller's deadline and watch over it). Nothing beyond
// the limit is kept; the end counts only as the frame allows (JudgeAnswerEnd).
template <typename Run, typename Sink>
BodyRead ReadAnswerBody(HINTERNET request, const AnswerFrame& frame, unsigned long long limit,
                        Run run, Sink sink) {
    if (JudgeAnswerEnd(frame, 0) == AnswerEnd::Coded) return BodyRead::Coded;
    // An answer that announces more than may be kept is refused unread.
    if (frame.hasLength && frame.lengthReadable && frame.length > limit) return BodyRead::TooLarge;
    std::vector<char> block;
    unsigned long long received = 0;
    for (;;) {
        DWORD available = 0;
        if (!run([&] { return WinHttpQueryDataAvailable(request, &available); }))
            return BodyRead::Failed;
        if (available == 0) break;
        if (available > kAnswerReadBlock) available = kAnswerReadBlock;
        try {
            block.resize(available);
        } catch (const std::bad_alloc&) {
            return BodyRead::NoMemory;
        }
        DWORD count = 0;
        if (!run([&] { return WinHttpReadData(request, block.data(), available, &count); }))
            return BodyRead::Failed;
        if (count == 0) break;
        received += count;
        // The limit holds while reading: nothing beyond it is kept.
        if (received > limit) return BodyRead::TooLarge;
        if (!sink(block.data(), count)) return BodyRead::Refused;
    }
    return IsWholeAnswer(frame, received) ? BodyRead::Whole : BodyRead::Short;
}

}  // namespace TRVUtilities
