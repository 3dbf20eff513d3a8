#pragma once
// Conversions between the C run time's 64-bit time value (seconds since
// 1970-01-01 UTC), FILETIME/SYSTEMTIME and the "YYYY-MM-DD hh:mm:ss" stamps
// stored in the databases; plus a performance-counter stopwatch.

#include <windows.h>

#include <ctime>
#include <string>

namespace TRVUtilities {

// s * 10^7 + 116444736000000000 over the full 64-bit value, so dates from
// 2038 on stay right. Stores into `out` and returns it.
FILETIME TimeToFileTime(__time64_t time, FILETIME& out);
// UTC SYSTEMTIME of a time value; non-zero on success.
int TimeToSystemTime(__time64_t time, SYSTEMTIME& out);

// a - b in 100-ns units.
long long FileTimeDifference(const FILETIME& a, const FILETIME& b);
long long SystemTimeDifference(const SYSTEMTIME& a, const SYSTEMTIME& b);

__time64_t CurrentTime();
__time64_t CurrentTime(__time64_t* out);

// Seconds from t to now, and a - b; 0 when either value is negative (or t null).
double SecondsSince(const __time64_t* t);
double SecondsSince(__time64_t t);
double DiffSeconds(__time64_t a, __time64_t b);

// Broken-down time read as UTC / as local time (fields are normalised in
// place, daylight saving decided by the run time when tm_isdst is -1); -1 on
// failure.
__time64_t MakeTimeFromUtc(struct tm* time);
__time64_t MakeTimeFromLocal(struct tm* time);
// The run time's per-thread record (overwritten by the next call), or null.
struct tm* BreakDownLocal(const __time64_t* time);
struct tm* BreakDownUtc(const __time64_t* time);

// Reads "%4d-%2d-%2d %2d:%2d:%2d" as local time. 1 and `out` set on success;
// 0 with `out` untouched when six numbers are not there or the run time cannot
// convert the date. The flag does not change the result.
int ParseTimeStamp(const std::wstring& text, __time64_t& out, int flag = 0);
int ParseTimeStamp(const std::wstring& text, int flag, __time64_t& out);
// The same stamp read as UTC; times before 1970 fail.
int ParseUtcTimeStamp(const std::wstring& text, __time64_t& out);
// A UTC stamp re-written in local time; empty when it does not parse.
std::wstring UtcStampToLocalStamp(const std::wstring& utcStamp);

// "MM/DD/YYYY hh:mm:ss" (or "MM/DD/YYYY" with dateOnly) in local time, with
// the zone's daylight-saving rule for that date; empty when the system cannot
// convert the FILETIME.
std::wstring FormatFileTime(const FILETIME& time, int dateOnly);

// "HH:MM:SS" -> HHMMSS and "YYYY-MM-DD" -> YYYYMMDD; 0 for a short text, a
// non-numeric field counts as 0.
int TimeTextToNumber(std::string text);
int DateTextToNumber(std::string text);
// YYYYMMDD -> "YYYY-MM-DD" (empty below 8 digits); HHMMSS -> "HH:MM:SS" with
// missing leading digits taken as 0 (empty from 7 digits on). Both give an
// empty text for a number of ten or more digits.
std::string DateNumberToText(unsigned int number);
std::string TimeNumberToText(unsigned int number);

class TRVStopwatch {
public:
    TRVStopwatch();
    ~TRVStopwatch();
    // Stores the current counter value as the start; the system call's result.
    int Start();
    // Seconds since the last Start (since construction before the first).
    double Elapsed() const;

private:
    long long frequency_ = 0;
    long long start_ = 0;
};

}  // namespace TRVUtilities
