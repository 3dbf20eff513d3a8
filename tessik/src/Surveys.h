#pragma once
// The rating surveys the protection service takes. Until the survey itself is
// built the service runs with UnreachableRatingService: every survey fails, as
// when the rating service cannot be reached, so the loop's retry timing is the
// real one.

class ITessikSurveys {
public:
    virtual ~ITessikSurveys() = default;
    // 1 on success.
    virtual int TakeFullSurvey() = 0;
    virtual int TakeVerificationSurvey() = 0;
};

class UnreachableRatingService : public ITessikSurveys {
public:
    int TakeFullSurvey() override { return 0; }
    int TakeVerificationSurvey() override { return 0; }
};
