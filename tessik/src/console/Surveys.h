#pragma once
// The rating surveys the protection service takes (RatingSurveys.h).
// UnreachableRatingService fails every survey, as when the rating service
// cannot be reached: for a service that has no private folder to survey in.

#include <vector>

class NetworkQuiet;

class ITessikSurveys {
public:
    virtual ~ITessikSurveys() = default;
    // 1 on success.
    virtual int TakeFullSurvey() = 0;
    virtual int TakeVerificationSurvey() = 0;
    // The load points of a batch (ascending keys, never empty); those that
    // have no rating yet are surveyed. 1 when a response was applied.
    virtual int SurveyPending(const std::vector<int>& loadPointKeys) = 0;
    // The service's network quiet, which the surveys' network calls keep to
    // and measure; it outlives the surveys.
    virtual void ShareNetworkQuiet(NetworkQuiet&) {}
};

class UnreachableRatingService : public ITessikSurveys {
public:
    int TakeFullSurvey() override { return 0; }
    int TakeVerificationSurvey() override { return 0; }
    int SurveyPending(const std::vector<int>&) override { return 0; }
};
