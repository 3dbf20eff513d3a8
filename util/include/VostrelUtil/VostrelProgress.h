#pragma once
// The progress sink of long operations (surveys, evaluation passes, uploads):
// the operation reports through these calls and does not care whether a
// window, the state table or nobody listens.
//
// This header holds only the abstract interface and the state codes of the
// upload; the survey library adds its database-backed sink and its own codes.

namespace VostrelUtil {

// STATE_TYPE codes a sink is given through SetState / SetValues.
enum VRStateType : int {
    VRStateUploadStarted = 1001,
    VRStateUploadConnecting = 1002,  // session opened
    VRStateUploadSending = 1003,     // range and step set, body going out
    VRStateUploadReceiving = 1004,   // answer going to a file
    VRStateUploadFinished = 1005,
    VRStateUploadFailed = 1006,
};

// No data of its own; copying copies nothing. Slot order of the virtual
// operations is part of the contract between modules: destructor, SetValues,
// SetPos, SetRange, SetState, SetStep, StepIt.
class VostrelProgress {
public:
    VostrelProgress() = default;
    VostrelProgress(const VostrelProgress&) {}
    VostrelProgress& operator=(const VostrelProgress&) { return *this; }
    virtual ~VostrelProgress() = default;

    virtual void SetValues(int state, int pos, int lower, int upper, int step) = 0;
    virtual void SetPos(int pos) = 0;
    virtual void SetRange(int lower, int upper) = 0;
    virtual void SetState(int state) = 0;
    virtual void SetStep(int step) = 0;
    virtual void StepIt() = 0;
};

}  // namespace VostrelUtil
