#include <gtest/gtest.h>

#include "TRVUtilities/Deadline.h"

namespace {

using TRVUtilities::Deadline;

// A call whose waits were cut to what is left of the deadline times out at
// it, sometimes a tick before the clock says so: that is the deadline's end,
// while a time-out far from it, or another failure, is the call's own.
TEST(Deadline, ATimeOutAtItsEndIsTheDeadlinesAndOtherFailuresAreNot) {
    const Deadline gone(0);
    EXPECT_TRUE(gone.PassedFor(0));
    EXPECT_TRUE(gone.PassedFor(ERROR_WINHTTP_CANNOT_CONNECT));

    const Deadline nearEnd(60);
    EXPECT_TRUE(nearEnd.PassedFor(ERROR_WINHTTP_TIMEOUT));

    const Deadline later(60'000);
    EXPECT_FALSE(later.PassedFor(ERROR_WINHTTP_TIMEOUT));
    EXPECT_FALSE(later.PassedFor(ERROR_WINHTTP_CANNOT_CONNECT));
    EXPECT_FALSE(later.PassedFor(0));
}

}  // namespace
