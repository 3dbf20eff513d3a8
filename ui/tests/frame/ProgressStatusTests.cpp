#include <gtest/gtest.h>

#include <vector>

#include "frame/ProgressStatus.h"
#include "../../res/resource.h"

TEST(ProgressRow, EachStateTypeGivesItsStatusAndBar) {
    struct Case {
        int stateType;
        const wchar_t *position, *lower, *upper;
        int status;
        bool setsBar;
        int expectedLower, expectedUpper, expectedPosition;
    } cases[] = {
        {0, L"5", L"0", L"20", 2, false, 0, 0, 0},
        {1001, L"5", L"0", L"20", 3, true, 0, 1, 1},
        {1002, L"5", L"0", L"20", 3, true, 0, 1, 1},
        {1003, L"5", L"0", L"20", 3, true, 0, 20, 5},
        {1004, L"7", L"2", L"9", 4, true, 2, 9, 7},
        {1005, L"5", L"0", L"20", 2, false, 0, 0, 0},
        {1006, L"5", L"0", L"20", 1, false, 0, 0, 0},
        {2001, L"5", L"0", L"20", 2, false, 0, 0, 0},
        {2002, L"-7", L"-10", L"100", 5, true, -10, 100, -7},
        {3001, L"5", L"0", L"20", 2, false, 0, 0, 0},
        {3002, L"5", L"0", L"20", 6, true, 0, 20, 5},
        {3002, L"x", L"", L"20y", 6, true, 0, 20, 0},
        {7777, L"5", L"0", L"20", 2, false, 0, 0, 0},
    };
    for (const Case& c : cases) {
        ProgressReading r = ReadProgressRow(c.stateType, c.position, c.lower, c.upper);
        EXPECT_EQ(r.status, c.status) << c.stateType;
        EXPECT_EQ(r.setsBar, c.setsBar) << c.stateType;
        if (!c.setsBar) continue;
        EXPECT_EQ(r.lower, c.expectedLower) << c.stateType;
        EXPECT_EQ(r.upper, c.expectedUpper) << c.stateType;
        EXPECT_EQ(r.position, c.expectedPosition) << c.stateType;
    }
    for (int status = 0; status <= 7; ++status)
        EXPECT_EQ(ProgressBarShown(status), status >= 3 && status <= 6) << status;
}

TEST(ProgressRow, PaneIconsAdvanceOncePerCall) {
    struct Case {
        int status;
        int start;
        std::vector<int> images;
        UINT tooltip;
    } cases[] = {
        {0, 13, {12, 12}, 0},
        {1, 12, {9, 9}, IDS_PROGRESS_UNREACHABLE},
        {2, 12, {8, 8}, IDS_PROGRESS_DONE},
        {3, 12, {4, 5, 4}, IDS_PROGRESS_UPLOADING},
        {4, 4, {6, 7, 6}, IDS_PROGRESS_DOWNLOADING},
        {5, 11, {10, 11, 10}, IDS_PROGRESS_GENERATING},
        {6, 12, {13, 14, 15, 14, 13, 14, 15}, IDS_PROGRESS_EVALUATING},
        {7, 5, {-1, -1}, 0},
    };
    for (const Case& c : cases) {
        bool rising = false;
        int image = c.start;
        std::vector<int> seen;
        for (size_t i = 0; i < c.images.size(); ++i) {
            int next = NextProgressImage(c.status, image, rising);
            seen.push_back(next);
            if (next >= 0) image = next;
        }
        EXPECT_EQ(seen, c.images) << c.status;
        EXPECT_EQ(ProgressTooltip(c.status), c.tooltip) << c.status;
    }
}
