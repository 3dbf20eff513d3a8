#include <gtest/gtest.h>

#include <string>

#include "VostrelDatabase/FailureEcho.h"

namespace {

const char* const kLocked = "ERROR(FindVRStateEntry): database is locked";
const char* const kEvents = "ERROR(RequestChangeEvents): database is locked";

TEST(FailureEchoBurst, EachLineEndsAndARepeatWithinItsBurstPrintsOnceWithItsCount) {
    FailureEchoBurst burst(1000);
    struct Step {
        const char* line;
        std::uint64_t ms;
        const char* printed;
    } steps[] = {
        {kLocked, 10'000, "ERROR(FindVRStateEntry): database is locked\n"},
        {kLocked, 10'010, ""},
        // Two polls that fail in turn: each line is held on its own.
        {kEvents, 10'020, "ERROR(RequestChangeEvents): database is locked\n"},
        {kLocked, 10'900, ""},
        {kEvents, 10'910, ""},
        // The burst goes on as long as the repeats come within its span.
        {kLocked, 11'800, ""},
        {kLocked, 13'000,
         "(the next line came 3 more times before)\n"
         "ERROR(FindVRStateEntry): database is locked\n"},
        {kEvents, 13'001,
         "(the next line came 1 more time before)\n"
         "ERROR(RequestChangeEvents): database is locked\n"},
        // A clock that went back is no repeat.
        {kLocked, 12'000, "ERROR(FindVRStateEntry): database is locked\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.ms);
        EXPECT_EQ(burst.Next(step.line, step.ms), step.printed);
    }
}

TEST(FailureEchoBurst, ManyDifferentLinesAreAllPrintedAndTheirHeldCountsKept) {
    FailureEchoBurst burst(1000);
    EXPECT_EQ(burst.Next(kLocked, 0), std::string(kLocked) + "\n");
    EXPECT_EQ(burst.Next(kLocked, 10), "");
    // Far more distinct lines than are remembered, all after the burst.
    for (int i = 0; i < 500; ++i) {
        const std::string line = "ERROR(Op" + std::to_string(i) + "): x";
        EXPECT_EQ(burst.Next(line, 5'000 + i), line + "\n");
    }
    // The held count of the first line was not forgotten with the others.
    EXPECT_EQ(burst.Next(kLocked, 9'000),
              "(the next line came 1 more time before)\n" + std::string(kLocked) + "\n");
}

}  // namespace
