#include "TRVUtilities/Time.h"

#include <cstdio>
#include <cstdlib>
#include <cwchar>

namespace TRVUtilities {

namespace {

// 100-ns units between 1601-01-01 and 1970-01-01.
constexpr unsigned long long kEpochDifference = 116444736000000000ULL;

unsigned long long FileTimeValue(const FILETIME& ft) {
    return (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

}  // namespace

FILETIME TimeToFileTime(__time64_t time, FILETIME& out) {
    const unsigned long long value =
        static_cast<unsigned long long>(time) * 10000000ULL + kEpochDifference;
    out.dwLowDateTime = static_cast<DWORD>(value & 0xFFFFFFFFULL);
    out.dwHighDateTime = static_cast<DWORD>(value >> 32);
    return out;
}

int TimeToSystemTime(__time64_t time, SYSTEMTIME& out) {
    FILETIME ft;
    TimeToFileTime(time, ft);
    return FileTimeToSystemTime(&ft, &out) ? 1 : 0;
}

long long FileTimeDifference(const FILETIME& a, const FILETIME& b) {
    return static_cast<long long>(FileTimeValue(a) - FileTimeValue(b));
}

long long SystemTimeDifference(const SYSTEMTIME& a, const SYSTEMTIME& b) {
    FILETIME fa{}, fb{};
    SystemTimeToFileTime(&a, &fa);
    SystemTimeToFileTime(&b, &fb);
    return FileTimeDifference(fa, fb);
}

__time64_t CurrentTime() {
    return _time64(nullptr);
}

__time64_t CurrentTime(__time64_t* out) {
    return _time64(out);
}

double DiffSeconds(__time64_t a, __time64_t b) {
    // mingw's _difftime64 is a plain subtraction; negative inputs mean no time.
    if (a < 0 || b < 0) return 0.0;
    return static_cast<double>(a - b);
}

double SecondsSince(const __time64_t* t) {
    if (!t) return 0.0;
    return DiffSeconds(CurrentTime(), *t);
}

double SecondsSince(__time64_t t) {
    return SecondsSince(&t);
}

__time64_t MakeTimeFromUtc(struct tm* time) {
    return time ? _mkgmtime64(time) : -1;
}

__time64_t MakeTimeFromLocal(struct tm* time) {
    return time ? _mktime64(time) : -1;
}

struct tm* BreakDownLocal(const __time64_t* time) {
    return time ? _localtime64(time) : nullptr;
}

struct tm* BreakDownUtc(const __time64_t* time) {
    return time ? _gmtime64(time) : nullptr;
}

namespace {

bool ScanStamp(const std::wstring& text, struct tm& tm) {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
    if (swscanf(text.c_str(), L"%4d-%2d-%2d %2d:%2d:%2d", &year, &month, &day, &hour, &minute,
                &second) < 6) {
        return false;
    }
    tm = {};
    tm.tm_year = year - 1900;
    tm.tm_mon = month - 1;
    tm.tm_mday = day;
    tm.tm_hour = hour;
    tm.tm_min = minute;
    tm.tm_sec = second;
    tm.tm_wday = 0;
    tm.tm_yday = 0;
    tm.tm_isdst = -1;
    return true;
}

}  // namespace

int ParseTimeStamp(const std::wstring& text, __time64_t& out, int /*flag*/) {
    struct tm tm;
    if (!ScanStamp(text, tm)) return 0;
    const __time64_t value = MakeTimeFromLocal(&tm);
    if (value == -1) return 0;
    out = value;
    return 1;
}

int ParseTimeStamp(const std::wstring& text, int flag, __time64_t& out) {
    return ParseTimeStamp(text, out, flag);
}

int ParseUtcTimeStamp(const std::wstring& text, __time64_t& out) {
    struct tm tm;
    if (!ScanStamp(text, tm)) return 0;
    const __time64_t value = MakeTimeFromUtc(&tm);
    if (value < 0) return 0;
    out = value;
    return 1;
}

std::wstring UtcStampToLocalStamp(const std::wstring& utcStamp) {
    __time64_t value = 0;
    if (!ParseUtcTimeStamp(utcStamp, value)) return std::wstring();
    const struct tm* local = BreakDownLocal(&value);
    if (!local) return std::wstring();
    wchar_t buffer[20];
    const size_t n = wcsftime(buffer, 20, L"%Y-%m-%d %H:%M:%S", local);
    return std::wstring(buffer, n);
}

std::wstring FormatFileTime(const FILETIME& time, int dateOnly) {
    SYSTEMTIME utc, local;
    if (!FileTimeToSystemTime(&time, &utc)) return std::wstring();
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return std::wstring();
    wchar_t buffer[64];
    int n;
    if (dateOnly) {
        n = _snwprintf(buffer, 64, L"%02d/%02d/%02d", local.wMonth, local.wDay, local.wYear);
    } else {
        n = _snwprintf(buffer, 64, L"%02d/%02d/%02d %02d:%02d:%02d", local.wMonth, local.wDay,
                       local.wYear, local.wHour, local.wMinute, local.wSecond);
    }
    return n > 0 ? std::wstring(buffer, static_cast<size_t>(n)) : std::wstring();
}

namespace {

// The C run time's decimal text-to-long on a part of the text.
long Field(const std::string& text, size_t pos, size_t count) {
    return std::strtol(text.substr(pos, count).c_str(), nullptr, 10);
}

}  // namespace

int TimeTextToNumber(std::string text) {
    if (text.size() < 8) return 0;
    return static_cast<int>(Field(text, 0, 2) * 10000 + Field(text, 3, 2) * 100 +
                            Field(text, 6, 2));
}

int DateTextToNumber(std::string text) {
    if (text.size() < 10) return 0;
    return static_cast<int>(Field(text, 0, 4) * 10000 + Field(text, 5, 2) * 100 +
                            Field(text, 8, 2));
}

std::string DateNumberToText(unsigned int number) {
    char buffer[16];
    const int n = std::snprintf(buffer, sizeof buffer, "%u", number);
    if (n < 8 || n > 9) return std::string();
    const std::string digits(buffer, static_cast<size_t>(n));
    return digits.substr(0, 4) + "-" + digits.substr(4, 2) + "-" + digits.substr(6, 2);
}

std::string TimeNumberToText(unsigned int number) {
    char buffer[16];
    const int n = std::snprintf(buffer, sizeof buffer, "%u", number);
    if (n < 1 || n >= 7) return std::string();
    const std::string digits(buffer, static_cast<size_t>(n));
    size_t at = 0;
    // Leading digits that are missing count as zeros: each field is two digits
    // once there are enough digits left for it and the fields after it.
    auto take = [&](int full, int one) {
        if (n >= full) {
            const std::string field = digits.substr(at, 2);
            at += 2;
            return field;
        }
        if (n == one) {
            const std::string field = "0" + digits.substr(at, 1);
            at += 1;
            return field;
        }
        return std::string("00");
    };
    const std::string hours = take(6, 5);
    const std::string minutes = take(4, 3);
    const std::string seconds = take(2, 1);
    return hours + ":" + minutes + ":" + seconds;
}

TRVStopwatch::TRVStopwatch() {
    LARGE_INTEGER value;
    if (QueryPerformanceFrequency(&value)) frequency_ = value.QuadPart;
    if (QueryPerformanceCounter(&value)) start_ = value.QuadPart;
}

TRVStopwatch::~TRVStopwatch() {}

int TRVStopwatch::Start() {
    LARGE_INTEGER value;
    const BOOL ok = QueryPerformanceCounter(&value);
    if (ok) start_ = value.QuadPart;
    return ok ? 1 : 0;
}

double TRVStopwatch::Elapsed() const {
    LARGE_INTEGER now;
    if (frequency_ == 0 || !QueryPerformanceCounter(&now)) return 0.0;
    return static_cast<double>(now.QuadPart - start_) / static_cast<double>(frequency_);
}

}  // namespace TRVUtilities
