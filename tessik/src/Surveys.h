#pragma once
// The rating surveys the protection service takes. Until the survey itself is
// built the service runs with UnreachableRatingService: every survey fails, as
// when the rating service cannot be reached, so the loop's retry timing is the
// real one.

#include <vector>

class ITessikSurveys {
public:
    virtual ~ITessikSurveys() = default;
    // 1 on success.
    virtual int TakeFullSurvey() = 0;
    virtual int TakeVerificationSurvey() = 0;
    // The load points of a batch (ascending keys, never empty); those that
    // have no rating yet are surveyed. 1 when a response was applied.
    virtual int SurveyPending(const std::vector<int>& loadPointKeys) = 0;
};

class UnreachableRatingService : public ITessikSurveys {
public:
    int TakeFullSurvey() override { return 0; }
    int TakeVerificationSurvey() override { return 0; }
    int SurveyPending(const std::vector<int>&) override { return 0; }
};
