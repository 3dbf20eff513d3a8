#pragma once
// Progress published as the progress row of the vr_state table, for a reader
// in another process (the user interface polls the row while the protection
// service runs its survey).
//
// Each call but SetStep rewrites the whole row in one statement:
//   STATE_TYPE = state, VALUE_1 = position, VALUE_2 = lower bound,
//   VALUE_3 = upper bound (decimal texts, "-" before a negative number).
// The step is never published. The row must exist already (the protection
// service makes it with VostrelDatabase::AddVRStateEntry); this class only
// updates it, and a missing row or a failed update is not reported: progress
// is a display, the operation goes on.

#include "VostrelUtil/VostrelProgress.h"
#include "VostrelUtil/VostrelUtilExport.h"

class VostrelDatabase;

namespace VostrelUtil {

class VOSTRELUTIL_API VostrelProgressDatabase : public VostrelProgress {
public:
    // State 0, position 0, step 1, bounds 0 and 0; nothing is written. The
    // database is the caller's open connection, not owned; it must outlive
    // the object.
    VostrelProgressDatabase(int rowKey, VostrelDatabase* database);
    VostrelProgressDatabase(const VostrelProgressDatabase& other);
    VostrelProgressDatabase& operator=(const VostrelProgressDatabase& other);
    // Writes nothing.
    ~VostrelProgressDatabase() override;

    void SetValues(int state, int pos, int lower, int upper, int step) override;
    void SetPos(int pos) override;
    void SetRange(int lower, int upper) override;
    void SetState(int state) override;
    void SetStep(int step) override;
    void StepIt() override;

    int GetRowKey() const { return rowKey_; }
    int GetState() const { return state_; }
    int GetPos() const { return pos_; }
    int GetStep() const { return step_; }
    int GetLower() const { return lower_; }
    int GetUpper() const { return upper_; }

private:
    // One UPDATE of the row with the values held now.
    void Publish();

    int rowKey_;
    VostrelDatabase* database_;
    int state_ = 0;
    int pos_ = 0;
    int step_ = 1;
    int lower_ = 0;
    int upper_ = 0;
};

}  // namespace VostrelUtil
