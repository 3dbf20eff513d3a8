#pragma once
// The progress of a long operation (a rating survey, an evaluation pass, an
// upload), reported through one small interface so that the same operation
// can drive a progress bar in its own process (window messages) or be watched
// from another process (the state row of the database).
//
// The interface has no data and no code of its own: implementations in other
// libraries derive from it without linking anything for it. The order of the
// virtual operations is fixed, since objects made in one module are driven
// through this interface by another.

namespace VostrelUtil {

// STATE_TYPE codes given through SetState / SetValues, chosen by the
// operation that reports (stored in the state row, so the numbers are fixed).
enum VRStateType : int {
    VRStateUploadStarted = 1001,
    VRStateUploadConnecting = 1002,  // session opened
    VRStateUploadSending = 1003,     // range and step set, body going out
    VRStateUploadReceiving = 1004,   // answer going to a file
    VRStateUploadFinished = 1005,
    VRStateUploadFailed = 1006,
    VRStateSurveyFinished = 2001,
    VRStateSurveyRunning = 2002,
    VRStateEvaluationFinished = 3001,
    VRStateEvaluationRunning = 3002,
};

class VostrelProgress {
public:
    VostrelProgress() = default;
    // Nothing to copy.
    VostrelProgress(const VostrelProgress&) {}
    VostrelProgress& operator=(const VostrelProgress&) { return *this; }
    virtual ~VostrelProgress() = default;

    // Takes all five values at once and shows them.
    virtual void SetValues(int state, int pos, int lower, int upper, int step) = 0;
    virtual void SetPos(int pos) = 0;
    virtual void SetRange(int lower, int upper) = 0;
    virtual void SetState(int state) = 0;
    // The amount StepIt advances by; shown by nothing until the next step.
    virtual void SetStep(int step) = 0;
    // Position += step.
    virtual void StepIt() = 0;
};

}  // namespace VostrelUtil
