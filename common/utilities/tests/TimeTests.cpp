#include "TRVUtilities/Time.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cwchar>
#include <iterator>
#include <string>
#include <vector>

#include "TRVUtilities/Text.h"
#include "testsupport/TestSupport.h"

using namespace TRVUtilities;

namespace {

// Seconds since 1970 of UTC stamps, from Python's calendar.timegm.
constexpr __time64_t k20261213_022641 = 1797128801;
constexpr __time64_t k20261213_012641 = 1797125201;
constexpr __time64_t k20380119_031408 = 2147483648;
constexpr __time64_t k20400701_100000 = 2224749600;
constexpr __time64_t k21060207_062815 = 4294967295;

unsigned long long FileTimeValue(const FILETIME& ft) {
    return (static_cast<unsigned long long>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

// The in-process run time must follow the Win32 zone, not Wine's copy of TZ.
class TimeLocal : public testing::Test {
protected:
    void SetUp() override {
        _putenv("TZ=");
        _tzset();
    }
};

// TZ as Wine handed it over, read before any test clears it.
const std::wstring& HostZone() {
    static const std::wstring zone = [] {
        wchar_t value[64] = {};
        GetEnvironmentVariableW(L"TZ", value, 64);
        return std::wstring(value);
    }();
    return zone;
}
[[maybe_unused]] const std::wstring& kHostZoneAtStart = HostZone();

__time64_t Utc(const wchar_t* stamp) {
    __time64_t t = -1;
    EXPECT_EQ(ParseUtcTimeStamp(stamp, t), 1) << stamp;
    return t;
}

}  // namespace

TEST(TimeConvert, FileTimeUsesAllSixtyFourBits) {
    const struct {
        __time64_t seconds;
        unsigned long long filetime;  // Python: seconds * 10**7 + 116444736000000000
    } cases[] = {
        {0, 116444736000000000ULL},
        {1, 116444736010000000ULL},
        {k20261213_022641, 134416024010000000ULL},
        {k20380119_031408, 137919572480000000ULL},
        {k21060207_062815, 159394408950000000ULL},
        {-1, 116444735990000000ULL},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.seconds);
        FILETIME out{};
        const FILETIME returned = TimeToFileTime(c.seconds, out);
        EXPECT_EQ(FileTimeValue(out), c.filetime);
        EXPECT_EQ(FileTimeValue(returned), c.filetime);
    }

    SYSTEMTIME st{};
    ASSERT_NE(TimeToSystemTime(k20380119_031408, st), 0);
    EXPECT_EQ(st.wYear, 2038);
    EXPECT_EQ(st.wMonth, 1);
    EXPECT_EQ(st.wDay, 19);
    EXPECT_EQ(st.wHour, 3);
    EXPECT_EQ(st.wMinute, 14);
    EXPECT_EQ(st.wSecond, 8);
    ASSERT_NE(TimeToSystemTime(k20400701_100000, st), 0);
    EXPECT_EQ(st.wYear, 2040);
    EXPECT_EQ(st.wMonth, 7);
    EXPECT_EQ(st.wHour, 10);
}

TEST(TimeConvert, Differences) {
    FILETIME a{}, b{};
    TimeToFileTime(100, a);
    TimeToFileTime(k20400701_100000, b);
    EXPECT_EQ(FileTimeDifference(b, a), (k20400701_100000 - 100) * 10000000LL);
    EXPECT_EQ(FileTimeDifference(a, b), -(k20400701_100000 - 100) * 10000000LL);

    SYSTEMTIME sa{}, sb{};
    TimeToSystemTime(k20261213_012641, sa);
    TimeToSystemTime(k20261213_022641, sb);
    sb.wMilliseconds = 5;
    EXPECT_EQ(SystemTimeDifference(sb, sa), 3600LL * 10000000LL + 50000LL);

    EXPECT_EQ(DiffSeconds(k20400701_100000, k20261213_022641),
              static_cast<double>(k20400701_100000 - k20261213_022641));
    EXPECT_EQ(DiffSeconds(5, 10), -5.0);
    EXPECT_EQ(DiffSeconds(-1, 10), 0.0);
    EXPECT_EQ(DiffSeconds(10, -1), 0.0);

    const __time64_t now = CurrentTime();
    __time64_t stored = 0;
    const __time64_t returned = CurrentTime(&stored);
    EXPECT_EQ(stored, returned);
    EXPECT_GE(returned, now);
    EXPECT_GT(now, k20261213_022641 - 365LL * 86400 * 2);  // a sane clock

    const __time64_t hourAgo = CurrentTime() - 3600;
    EXPECT_GE(SecondsSince(&hourAgo), 3600.0);
    EXPECT_LT(SecondsSince(hourAgo), 3600.0 + 600.0);
    const __time64_t negative = -5;
    EXPECT_EQ(SecondsSince(&negative), 0.0);
    EXPECT_EQ(SecondsSince(static_cast<const __time64_t*>(nullptr)), 0.0);
}

TEST(TimeConvert, UtcStamps) {
    const struct {
        const wchar_t* stamp;
        int ok;
        __time64_t value;
    } cases[] = {
        {L"1970-01-01 00:00:00", 1, 0},
        {L"2026-12-13 02:26:41", 1, k20261213_022641},
        {L"2038-01-19 03:14:08", 1, k20380119_031408},
        {L"2040-07-01 10:00:00", 1, k20400701_100000},
        {L"2026-12-13 1:26:41", 1, k20261213_012641},
        // Fields out of range are normalised: the 13th month is next January.
        {L"2025-13-13 02:26:41", 1, k20261213_022641 - 334LL * 86400},
        {L"1969-12-31 23:59:59", 0, 0},
        {L"2026-12-13", 0, 0},
        {L"garbage", 0, 0},
        {L"", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stamp);
        __time64_t out = -77;
        EXPECT_EQ(ParseUtcTimeStamp(c.stamp, out), c.ok);
        EXPECT_EQ(out, c.ok ? c.value : -77);
    }

    struct tm tm {};
    tm.tm_year = 140;
    tm.tm_mon = 6;
    tm.tm_mday = 1;
    tm.tm_hour = 10;
    EXPECT_EQ(MakeTimeFromUtc(&tm), k20400701_100000);
    const __time64_t t = k20400701_100000;
    const struct tm* back = BreakDownUtc(&t);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->tm_year, 140);
    EXPECT_EQ(back->tm_mon, 6);
    EXPECT_EQ(back->tm_hour, 10);
    EXPECT_EQ(back->tm_wday, 0);  // 2040-07-01 is a Sunday
}

TEST_F(TimeLocal, StampsRoundTripThroughLocalTime) {
    const struct {
        const wchar_t* stamp;
        int year, month, day, hour, minute, second;
    } cases[] = {
        {L"2026-12-13 02:26:41", 2026, 12, 13, 2, 26, 41},
        {L"2026-1-5 7:8:9", 2026, 1, 5, 7, 8, 9},
        {L"2040-07-01 12:00:00", 2040, 7, 1, 12, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.stamp);
        __time64_t t = 0;
        ASSERT_EQ(ParseTimeStamp(c.stamp, t, 0), 1);
        __time64_t same = 0;
        ASSERT_EQ(ParseTimeStamp(c.stamp, 0, same), 1);
        EXPECT_EQ(same, t);
        const struct tm* local = BreakDownLocal(&t);
        ASSERT_NE(local, nullptr);
        EXPECT_EQ(local->tm_year + 1900, c.year);
        EXPECT_EQ(local->tm_mon + 1, c.month);
        EXPECT_EQ(local->tm_mday, c.day);
        EXPECT_EQ(local->tm_hour, c.hour);
        EXPECT_EQ(local->tm_min, c.minute);
        EXPECT_EQ(local->tm_sec, c.second);

        // Local stamp -> value -> UTC stamp -> local stamp again.
        wchar_t utc[32];
        const struct tm* u = BreakDownUtc(&t);
        ASSERT_NE(u, nullptr);
        wcsftime(utc, 32, L"%Y-%m-%d %H:%M:%S", u);
        wchar_t expected[32];
        _snwprintf(expected, 32, L"%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                   c.minute, c.second);
        EXPECT_EQ(UtcStampToLocalStamp(utc), expected);
    }

    for (const wchar_t* bad : {L"2026-12-13", L"garbage", L"", L"2026-12-13 02:26"}) {
        SCOPED_TRACE(testing::Message() << bad);
        __time64_t out = -77;
        EXPECT_EQ(ParseTimeStamp(bad, out), 0);
        EXPECT_EQ(out, -77);
        EXPECT_EQ(UtcStampToLocalStamp(bad), L"");
    }
    // Beyond what the run time converts.
    __time64_t out = -77;
    EXPECT_EQ(ParseTimeStamp(L"3001-06-01 00:00:00", out), 0);
    EXPECT_EQ(out, -77);
}

TEST(TimeText, NumbersAndTexts) {
    const struct {
        const char* text;
        int number;
    } times[] = {{"02:26:41", 22641}, {"2:26", 0},     {"23:59:59", 235959},
                 {"xx:26:41", 2641},  {"00:00:00", 0}, {"12-34-56 trailing", 123456}};
    for (const auto& c : times) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(TimeTextToNumber(c.text), c.number);
    }
    const struct {
        const char* text;
        int number;
    } dates[] = {{"2009-06-15", 20090615},
                 {"2009-06-1", 0},
                 {"2026-12-13 02:26:41", 20261213},
                 {"abcd-06-15", 615}};
    for (const auto& c : dates) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(DateTextToNumber(c.text), c.number);
    }

    const struct {
        unsigned number;
        const char* text;
    } dateTexts[] = {
        {20090615, "2009-06-15"},  {1213, ""},       {9999999, ""}, {100000000, "1000-00-00"},
        {123456789, "1234-56-78"}, {4000000000u, ""}};
    for (const auto& c : dateTexts) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(DateNumberToText(c.number), c.text);
    }
    const struct {
        unsigned number;
        const char* text;
    } timeTexts[] = {{0, "00:00:00"},     {5, "00:00:05"},      {34, "00:00:34"},
                     {234, "00:02:34"},   {1234, "00:12:34"},   {12345, "01:23:45"},
                     {22641, "02:26:41"}, {235959, "23:59:59"}, {1234567, ""}};
    for (const auto& c : timeTexts) {
        SCOPED_TRACE(c.number);
        EXPECT_EQ(TimeNumberToText(c.number), c.text);
        // What TimeNumberToText writes reads back to the same number.
        if (*c.text) {
            EXPECT_EQ(TimeTextToNumber(c.text), static_cast<int>(c.number));
        }
    }
}

TEST(TimeStopwatch, ElapsedGrowsFromStart) {
    TRVStopwatch watch;
    ASSERT_NE(watch.Start(), 0);
    const double first = watch.Elapsed();
    EXPECT_GE(first, 0.0);
    Sleep(50);
    const double second = watch.Elapsed();
    EXPECT_GE(second, first);
    EXPECT_GE(second, 0.03);  // Sleep waits at least about its interval
    ASSERT_NE(watch.Start(), 0);
    EXPECT_LT(watch.Elapsed(), second);
}

// The conversions in a zone with daylight saving (CET, CEST from the last
// Sunday of March). Wine takes the Win32 zone from the host's TZ when it starts
// a program, so ctest runs this test once more as utilities_tests_berlin with
// TZ=Europe/Berlin; in other runs it is skipped.
TEST(TimeZoneBerlin, WinterAndSummerConversions) {
    if (HostZone() != L"Europe/Berlin") {
        GTEST_SKIP() << "needs TZ=Europe/Berlin in the host environment";
    }
    _putenv("TZ=");
    _tzset();
    TIME_ZONE_INFORMATION tz;
    GetTimeZoneInformation(&tz);
    ASSERT_EQ(tz.Bias, -60);
    ASSERT_EQ(tz.DaylightBias, -60);

    const struct {
        const wchar_t* utc;
        const wchar_t* local;
    } stamps[] = {
        {L"2026-01-01 00:00:00", L"2026-01-01 01:00:00"},
        {L"2026-01-15 11:00:00", L"2026-01-15 12:00:00"},
        {L"2026-07-01 00:00:00", L"2026-07-01 02:00:00"},
        {L"2026-07-15 10:00:00", L"2026-07-15 12:00:00"},
        {L"2026-03-29 00:59:59", L"2026-03-29 01:59:59"},
        {L"2026-03-29 01:00:00", L"2026-03-29 03:00:00"},
        {L"2026-10-25 00:59:59", L"2026-10-25 02:59:59"},
        {L"2026-10-25 01:00:00", L"2026-10-25 02:00:00"},
        // After 2038 the full 64-bit value goes through every conversion.
        {L"2040-01-01 10:00:00", L"2040-01-01 11:00:00"},
        {L"2040-07-01 10:00:00", L"2040-07-01 12:00:00"},
    };
    for (const auto& s : stamps) {
        SCOPED_TRACE(testing::Message() << s.utc);
        const __time64_t t = Utc(s.utc);
        EXPECT_EQ(UtcStampToLocalStamp(s.utc), s.local);

        __time64_t parsed = -7;
        // The hour from 02:00 on the autumn day exists twice; the run time
        // picks one of them.
        if (wcsncmp(s.local, L"2026-10-25 02", 13) != 0) {
            ASSERT_EQ(ParseTimeStamp(s.local, parsed, 0), 1);
            EXPECT_EQ(parsed, t);
        }

        // FILETIME display: "MM/DD/YYYY hh:mm:ss" of the same local time.
        const std::wstring l = s.local;
        const std::wstring display =
            l.substr(5, 2) + L"/" + l.substr(8, 2) + L"/" + l.substr(0, 4) + L" " + l.substr(11);
        FILETIME ft;
        TimeToFileTime(t, ft);
        EXPECT_EQ(FormatFileTime(ft, 0), display);
        EXPECT_EQ(FormatFileTime(ft, 1), display.substr(0, 10));
    }
    FILETIME ft;
    TimeToFileTime(k20261213_012641, ft);
    EXPECT_EQ(FormatFileTime(ft, 0), L"12/13/2026 02:26:41");
    EXPECT_EQ(FormatFileTime(ft, 1), L"12/13/2026");
    // The local hour that the spring switch skips.
    __time64_t gap = -7;
    if (ParseTimeStamp(L"2026-03-29 02:30:00", gap, 0)) {
        const __time64_t before = Utc(L"2026-03-29 00:30:00");
        EXPECT_TRUE(gap == before || gap == before + 3600) << gap;
    }
}
