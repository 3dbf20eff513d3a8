#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "testsupport/BenchJudging.h"

using namespace testsupport;

// Samples as the rounds give them, in the order taken: the middle one by
// value, the least and the greatest wherever they stand.
TEST(BenchJudging, TheMedianAndSpreadOfRoundsTakenInTurns) {
    struct Case {
        const char* label;
        std::vector<double> samples;
        double median, least, greatest;
    } cases[] = {
        // Seven rewrites of a catalog folder, the slowest first and the
        // quickest in the middle: neither end of the order is an end of the
        // spread, and the median is the fourth by value, not by place.
        {"seven", {9.0, 2.5, 4.0, 1.0, 7.0, 3.0, 5.5}, 4.0, 1.0, 9.0},
        {"seven, sorted", {1, 2, 3, 4, 5, 6, 7}, 4, 1, 7},
        {"seven, reversed", {7, 6, 5, 4, 3, 2, 1}, 4, 1, 7},
        {"seven, one far out", {2, 2, 2, 2, 2, 2, 1000}, 2, 2, 1000},
        {"six: the mean of the middle two", {6, 1, 5, 2, 4, 3}, 3.5, 1, 6},
        {"two", {3, 1}, 2, 1, 3},
        {"one", {0.25}, 0.25, 0.25, 0.25},
    };
    for (const Case& c : cases) {
        const Spread spread = SpreadOf(c.samples);
        EXPECT_DOUBLE_EQ(c.median, spread.median) << c.label;
        EXPECT_DOUBLE_EQ(c.least, spread.least) << c.label;
        EXPECT_DOUBLE_EQ(c.greatest, spread.greatest) << c.label;
        EXPECT_DOUBLE_EQ(c.median, Median(c.samples)) << c.label;
    }
}

// A line whose rounds measured nothing has nothing to hold against its
// target: no comparison with its median meets one.
TEST(BenchJudging, NoSamplesMeetNoTarget) {
    const Spread spread = SpreadOf({});
    EXPECT_TRUE(std::isnan(spread.median));
    EXPECT_TRUE(std::isnan(spread.least));
    EXPECT_TRUE(std::isnan(spread.greatest));
    const double none = Median({});
    EXPECT_FALSE(none <= 2 * 1.0);
    EXPECT_FALSE(1.0 <= 2 * none);
}
