#pragma once
// The operations of the protection service that change the computer, as the
// console's messages ask for them: quarantine, restore, remove, delete from
// quarantine and re-rate one entry, then survey and evaluate what a re-rate
// queued. The service's dispatch implements them; the console link only calls.

class ITessikActions {
public:
    virtual ~ITessikActions() = default;
    // reason: the quarantine reason (4 when the console ordered it).
    // 1 when quarantined.
    virtual int QuarantineLoadPoint(int loadPointKey, int reason) = 0;
    // 1 when the protection library reports success.
    virtual int RemoveLoadPoint(int loadPointKey) = 0;
    // 1 when restored.
    virtual int RestoreQuarantineItem(int quarantineKey) = 0;
    // 1 when deleted.
    virtual int DeleteQuarantineItem(int quarantineKey, int reason) = 0;
    // Drops the rating and queues the load point for evaluation; 1 when the
    // load point exists.
    virtual int RerateLoadPoint(int loadPointKey) = 0;
    // Surveys the queued load points that have no rating, then evaluates
    // every queued one.
    virtual void SurveyAndEvaluatePending() = 0;
};

