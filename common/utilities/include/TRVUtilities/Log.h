#pragma once
// Plain UTF-16LE log files: "[hh:mm:ss] " stamped lines, untimed pieces and
// framed headers, flushed after every call. No levels, no rotation. Plus one
// process-wide trace file written under a lock.

#include <windows.h>

#include <cstdio>
#include <string>

namespace TRVUtilities {

class TRVLog {
public:
    // Constant-initialised, so ProgramLog is usable (closed) even from other
    // objects' static constructors.
    constexpr TRVLog() noexcept {}
    virtual ~TRVLog();

    TRVLog(const TRVLog&) = delete;
    TRVLog& operator=(const TRVLog&) = delete;

    // Opens (truncate != 0: creates or empties; else creates or appends) the
    // file as Unicode text, readable but not writable by others. A log that is
    // already open is closed first. 1 opened, 0 failed (the log stays closed
    // and every later write is dropped).
    int Open(const std::wstring& path, int truncate);
    // 1 when a file was closed, 0 when none was open.
    int Close();

    // One piece of a line: "[" + FormatLogTime(withDate) + "] " when
    // timestamp is set, then the text, then a line end when newline is set.
    // Does nothing on a closed log.
    void Write(const std::wstring& text, int newline = 1, int timestamp = 1, int withDate = 0);
    void Write(const wchar_t* text, int newline = 1, int timestamp = 1, int withDate = 0);

    // Fixed-point text rounded to `digits` after the point ("7." for 7 with 0).
    void WriteNumber(double value, int digits, int newline, int timestamp, int withDate);
    void WriteNumber(unsigned int value, int newline, int timestamp, int withDate);
    void WriteNumber(unsigned long value, int newline, int timestamp, int withDate);
    void WriteNumber(int value, int newline, int timestamp, int withDate);

    // Three lines: a row of '=' (title length + 8), "*** title ***", the row.
    void WriteHeader(const std::wstring& title);

    bool IsOpen() const { return stream_ != nullptr; }
    const std::wstring& GetPath() const { return path_; }

private:
    FILE* stream_ = nullptr;
    std::wstring path_;
};

// The program's own log; closed until the program opens it, closed again at exit.
extern TRVLog ProgramLog;

// "%d-%.2d-%.2d " date part when withDate is set, then "%.2d:%.2d:%.2d".
std::wstring FormatLogStamp(const SYSTEMTIME& time, int withDate);
// FormatLogStamp of the current local time.
std::wstring FormatLogTime(int withDate);

// Fixed-point text of a value as the logs write it; empty when the run time's
// conversion fails.
std::wstring FormatFixedPoint(double value, int digits);

// Process-wide trace file: bare lines, each written and flushed under a lock.
int OpenTrace(const std::wstring& path);
void Trace(const std::wstring& text);
void Trace(const std::wstring& prefix, const std::wstring& text);
void CloseTrace();

}  // namespace TRVUtilities
