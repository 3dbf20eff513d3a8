#include "TRVUtilities/Log.h"

#include <share.h>
#include <stdlib.h>

#include <cwchar>

#include "TRVUtilities/Text.h"

namespace TRVUtilities {

constinit TRVLog ProgramLog;

TRVLog::~TRVLog() {
    Close();
}

int TRVLog::Open(const std::wstring& path, int truncate) {
    Close();
    const wchar_t* mode = truncate ? L"w, ccs=UNICODE" : L"a, ccs=UNICODE";
    FILE* stream = _wfsopen(path.c_str(), mode, _SH_DENYWR);
    if (!stream) return 0;
    stream_ = stream;
    path_ = path;
    return 1;
}

int TRVLog::Close() {
    if (!stream_) return 0;
    fclose(stream_);
    stream_ = nullptr;
    return 1;
}

void TRVLog::Write(const wchar_t* text, int newline, int timestamp, int withDate) {
    if (!stream_) return;
    if (timestamp) {
        fputws(L"[", stream_);
        fputws(FormatLogTime(withDate).c_str(), stream_);
        fputws(L"] ", stream_);
    }
    if (text) fputws(text, stream_);
    // The stream is in text mode: one LF becomes CR LF on disk.
    if (newline) fputws(L"\n", stream_);
    fflush(stream_);
}

void TRVLog::Write(const std::wstring& text, int newline, int timestamp, int withDate) {
    Write(text.c_str(), newline, timestamp, withDate);
}

void TRVLog::WriteNumber(double value, int digits, int newline, int timestamp, int withDate) {
    Write(FormatFixedPoint(value, digits), newline, timestamp, withDate);
}

void TRVLog::WriteNumber(unsigned int value, int newline, int timestamp, int withDate) {
    Write(NumberToTextW(value, 10), newline, timestamp, withDate);
}

void TRVLog::WriteNumber(unsigned long value, int newline, int timestamp, int withDate) {
    Write(NumberToTextW(value, 10), newline, timestamp, withDate);
}

void TRVLog::WriteNumber(int value, int newline, int timestamp, int withDate) {
    Write(NumberToTextW(value, 10), newline, timestamp, withDate);
}

void TRVLog::WriteHeader(const std::wstring& title) {
    if (!stream_) return;
    const std::wstring row(title.size() + 8, L'=');
    const std::wstring text = row + L"\n*** " + title + L" ***\n" + row + L"\n";
    fputws(text.c_str(), stream_);
    fflush(stream_);
}

std::wstring FormatLogStamp(const SYSTEMTIME& time, int withDate) {
    wchar_t buffer[64];
    int n = 0;
    if (withDate) {
        n = _snwprintf(buffer, 32, L"%d-%.2d-%.2d ", time.wYear, time.wMonth, time.wDay);
        if (n < 0) n = 0;
    }
    const int m =
        _snwprintf(buffer + n, 32, L"%.2d:%.2d:%.2d", time.wHour, time.wMinute, time.wSecond);
    if (m < 0) return std::wstring(buffer, static_cast<std::size_t>(n));
    return std::wstring(buffer, static_cast<std::size_t>(n + m));
}

std::wstring FormatLogTime(int withDate) {
    SYSTEMTIME now;
    GetLocalTime(&now);
    return FormatLogStamp(now, withDate);
}

std::wstring FormatFixedPoint(double value, int digits) {
    char buffer[349];
    int point = 0;
    int sign = 0;
    if (_fcvt_s(buffer, sizeof buffer, value, digits, &point, &sign) != 0) {
        return std::wstring();
    }
    std::string text = buffer;
    if (point > 0) {
        // The digit string may be shorter than the integer part only for a
        // conversion that lost digits; never index past it.
        const std::size_t at = static_cast<std::size_t>(point) < text.size()
                                   ? static_cast<std::size_t>(point)
                                   : text.size();
        text.insert(at, ".");
    } else {
        text.insert(0, static_cast<std::size_t>(-point), '0');
        text.insert(0, "0.");
    }
    if (sign) text.insert(0, "-");
    return std::wstring(text.begin(), text.end());
}

// ---- Trace file --------------------------------------------------------------

namespace {

// The lock lives for the whole process, so a Trace racing CloseTrace never
// touches a deleted critical section.
struct TraceState {
    TraceState() { InitializeCriticalSection(&lock); }
    ~TraceState() {
        if (stream) fclose(stream);
        DeleteCriticalSection(&lock);
    }
    CRITICAL_SECTION lock;
    FILE* stream = nullptr;
};

TraceState& TraceFile() {
    static TraceState state;
    return state;
}

class TraceLock {
public:
    explicit TraceLock(TraceState& s) : s_(s) { EnterCriticalSection(&s_.lock); }
    ~TraceLock() { LeaveCriticalSection(&s_.lock); }
    TraceLock(const TraceLock&) = delete;
    TraceLock& operator=(const TraceLock&) = delete;

private:
    TraceState& s_;
};

}  // namespace

int OpenTrace(const std::wstring& path) {
    TraceState& state = TraceFile();
    TraceLock lock(state);
    if (state.stream) fclose(state.stream);
    state.stream = _wfsopen(path.c_str(), L"w, ccs=UNICODE", _SH_DENYNO);
    return state.stream ? 1 : 0;
}

void Trace(const std::wstring& text) {
    TraceState& state = TraceFile();
    TraceLock lock(state);
    if (!state.stream) return;
    fputws(text.c_str(), state.stream);
    fputws(L"\n", state.stream);
    fflush(state.stream);
}

void Trace(const std::wstring& prefix, const std::wstring& text) {
    Trace(prefix + L": " + text);
}

void CloseTrace() {
    TraceState& state = TraceFile();
    TraceLock lock(state);
    if (!state.stream) return;
    fclose(state.stream);
    state.stream = nullptr;
}

}  // namespace TRVUtilities
