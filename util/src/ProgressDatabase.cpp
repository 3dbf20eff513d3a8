// Progress published as the progress row of vr_state.

#include "VostrelUtil/VostrelProgressDatabase.h"

#include "TRVUtilities/Text.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace VostrelUtil {

VostrelProgressDatabase::VostrelProgressDatabase(int rowKey, VostrelDatabase* database)
    : rowKey_(rowKey), database_(database) {}

VostrelProgressDatabase::VostrelProgressDatabase(const VostrelProgressDatabase& other) = default;
VostrelProgressDatabase& VostrelProgressDatabase::operator=(const VostrelProgressDatabase& other) =
    default;
VostrelProgressDatabase::~VostrelProgressDatabase() = default;

void VostrelProgressDatabase::Publish() {
    if (!database_) return;
    // A failed update is in the database's log; the operation goes on.
    database_->UpdateVRStateEntry(rowKey_, state_, TRVUtilities::NumberToTextW(pos_, 10),
                                  TRVUtilities::NumberToTextW(lower_, 10),
                                  TRVUtilities::NumberToTextW(upper_, 10));
}

void VostrelProgressDatabase::SetValues(int state, int pos, int lower, int upper, int step) {
    state_ = state;
    pos_ = pos;
    lower_ = lower;
    upper_ = upper;
    step_ = step;
    Publish();
}

void VostrelProgressDatabase::SetPos(int pos) {
    pos_ = pos;
    Publish();
}

void VostrelProgressDatabase::SetRange(int lower, int upper) {
    lower_ = lower;
    upper_ = upper;
    Publish();
}

void VostrelProgressDatabase::SetState(int state) {
    state_ = state;
    Publish();
}

void VostrelProgressDatabase::SetStep(int step) {
    step_ = step;
}

void VostrelProgressDatabase::StepIt() {
    // Wraps like the 32-bit counter it is instead of overflowing.
    pos_ = static_cast<int>(static_cast<unsigned>(pos_) + static_cast<unsigned>(step_));
    Publish();
}

}  // namespace VostrelUtil
