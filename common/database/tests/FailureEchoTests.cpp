#include <gtest/gtest.h>

#include "VostrelDatabase/FailureEcho.h"

namespace {

const char* const kLocked = "ERROR(FindVRStateEntry): database is locked";
const char* const kOther = "ERROR(FindAlertEntry): no such table: Alert";

TEST(FailureEchoBurst, EachLineEndsAndARepeatWithinTheBurstPrintsOnceWithItsCount) {
    FailureEchoBurst burst(1000);
    struct Step {
        const char* line;
        std::uint64_t ms;
        const char* printed;
    } steps[] = {
        {kLocked, 10'000, "ERROR(FindVRStateEntry): database is locked\n"},
        {kLocked, 10'010, ""},
        {kLocked, 10'900, ""},
        // The burst goes on as long as the repeats come within its span.
        {kLocked, 11'800, ""},
        {kOther, 11'810,
         "(the line before came 3 more times)\nERROR(FindAlertEntry): no such table: Alert\n"},
        {kOther, 13'000, "ERROR(FindAlertEntry): no such table: Alert\n"},
        {kLocked, 13'001, "ERROR(FindVRStateEntry): database is locked\n"},
        // A clock that went back is no repeat.
        {kLocked, 12'000, "ERROR(FindVRStateEntry): database is locked\n"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.ms);
        EXPECT_EQ(burst.Next(step.line, step.ms), step.printed);
    }
}

}  // namespace
