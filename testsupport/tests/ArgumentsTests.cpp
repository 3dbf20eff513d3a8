#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testsupport/Arguments.h"

using namespace testsupport;

// The rule of the make targets' checks: the same values taken and refused.
TEST(WholeNumbers, AreDigitsOnlyWithoutALeadingZeroWithinTheirRange) {
    struct Case {
        std::wstring text;
        long long min, max;
        bool taken;
        long long value;
    } cases[] = {
        {L"50", 1, 100000, true, 50},
        {L"1", 1, 100000, true, 1},
        {L"100000", 1, 100000, true, 100000},
        {L"0", 0, 86400, true, 0},
        {L"86400", 0, 86400, true, 86400},
        {L"0", 1, 100000, false, 0},
        {L"100001", 1, 100000, false, 0},
        {L"86401", 0, 86400, false, 0},
        {L"99999999999999999999", 1, 100000, false, 0},
        {L"999999999999999999", 1, 999999999999999999, true, 999999999999999999},
        {L"abc", 1, 100000, false, 0},
        {L"-5", 1, 100000, false, 0},
        {L"-1", -5, 100000, false, 0},
        {L"+5", 1, 100000, false, 0},
        {L"0x10", 1, 100000, false, 0},
        {L"1.5", 1, 100000, false, 0},
        {L"1e3", 1, 100000, false, 0},
        {L"", 0, 100000, false, 0},
        {L" 5", 1, 100000, false, 0},
        {L"5 ", 1, 100000, false, 0},
        {L"5\n6", 1, 100000, false, 0},
        {L"5\t6", 1, 100000, false, 0},
        {L"5\r6", 1, 100000, false, 0},
        {std::wstring(L"5\0", 2), 1, 100000, false, 0},
        {L"\xFF15", 1, 100000, false, 0},  // a full-width digit
        {L"08", 1, 100000, false, 0},
        {L"07", 1, 100000, false, 0},
        {L"010", 1, 100000, false, 0},
        {L"00", 0, 100000, false, 0},
    };
    for (const Case& c : cases) {
        long long value = -42;
        EXPECT_EQ(c.taken, ReadWholeNumber(c.text, c.min, c.max, value))
            << testing::PrintToString(c.text);
        EXPECT_EQ(c.taken ? c.value : -42, value) << testing::PrintToString(c.text);
    }
}

TEST(WholeNumbers, ARefusalNamesTheOptionAndShowsTheValue) {
    EXPECT_EQ("--kills must be a whole number from 1 to 100000, not \"abc\"",
              WholeNumberRefusal("--kills", L"abc", 1, 100000));
    EXPECT_EQ("--timeout must be a whole number from 0 to 86400, written without a leading "
              "zero, not \"08\"",
              WholeNumberRefusal("--timeout", L"08", 0, 86400));
    EXPECT_EQ("--burst must be a whole number from 1 to 100000, not \"5\\n6\\t7\\r8\\x01\"",
              WholeNumberRefusal("--burst", L"5\n6\t7\r8\x01", 1, 100000));
    EXPECT_EQ("--burst must be a whole number from 1 to 100000, not \"\"",
              WholeNumberRefusal("--burst", L"", 1, 100000));
}

TEST(ProgramOptions, AreTakenWholeOrNotAtAll) {
    struct Case {
        std::vector<std::wstring> arguments;
        std::string why;  // "" when everything reads
        int kills, seconds;
        bool only;
    } cases[] = {
        {{}, "", 50, 60, false},
        {{L"--kills", L"5"}, "", 5, 60, false},
        {{L"--only", L"--seconds", L"1", L"--kills", L"100000"}, "", 100000, 1, true},
        {{L"--kills", L"5", L"--kills", L"7"}, "", 7, 60, false},
        {{L"--kills", L"abc"},
         "--kills must be a whole number from 1 to 100000, not \"abc\"", 50, 60, false},
        {{L"--kills", L"-5"},
         "--kills must be a whole number from 1 to 100000, not \"-5\"", 50, 60, false},
        {{L"--seconds", L"0"},
         "--seconds must be a whole number from 1 to 86400, not \"0\"", 50, 60, false},
        {{L"--seconds", L"0x10"},
         "--seconds must be a whole number from 1 to 86400, not \"0x10\"", 50, 60, false},
        // A bad value anywhere leaves the good ones before it unread too.
        {{L"--only", L"--kills", L"5", L"--seconds", L"08"},
         "--seconds must be a whole number from 1 to 86400, written without a leading zero, "
         "not \"08\"",
         50, 60, false},
        {{L"--kills", L"5", L"--kills", L"abc"},
         "--kills must be a whole number from 1 to 100000, not \"abc\"", 50, 60, false},
        {{L"--kills"}, "--kills must be followed by a whole number from 1 to 100000", 50, 60,
         false},
        {{L"--kills", L"5", L"--seconds"},
         "--seconds must be followed by a whole number from 1 to 86400", 50, 60, false},
        // A number is never an option's value by its place alone.
        {{L"--kills", L"5", L"7"}, "unknown argument \"7\"", 50, 60, false},
        {{L"--kill", L"5"}, "unknown argument \"--kill\"", 50, 60, false},
        {{L"--only", L"--Only"}, "unknown argument \"--Only\"", 50, 60, false},
        {{L"--only=1"}, "unknown argument \"--only=1\"", 50, 60, false},
        {{L""}, "unknown argument \"\"", 50, 60, false},
    };
    for (const Case& c : cases) {
        int kills = 50, seconds = 60;
        bool only = false;
        const std::string why = ReadOptions(
            c.arguments, {{L"--kills", 1, 100000, &kills}, {L"--seconds", 1, 86400, &seconds}},
            {{L"--only", &only}});
        const std::string what = testing::PrintToString(c.arguments);
        EXPECT_EQ(c.why, why) << what;
        EXPECT_EQ(c.kills, kills) << what;
        EXPECT_EQ(c.seconds, seconds) << what;
        EXPECT_EQ(c.only, only) << what;
    }
}
