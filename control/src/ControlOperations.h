#pragma once
// The five operations of the control panel's command line. Each checks that
// its row exists and fits, calls the protection library, and records what it
// did as ChangeEvents rows and, for a quarantine and a deletion from
// quarantine, an Alert row, which the user interface and the protection
// service read.

#include <string>

#include "ControlCommandLine.h"

class VostrelDatabase;
class LoadPointResultTable;
class QuarantineResultTable;

namespace TRVUtilities {
class TRVLog;
}

namespace VostrelControl {

class IProtectionLibrary;

enum class Outcome {
    Done,     // done, also with a warning of the library
    Failed,   // the protection library failed; nothing was recorded
    Refused,  // the key or its row does not fit the operation; nothing was done
};

// ChangeEvents.EVENT_TYPE values the operations write.
constexpr int kEventRefresh = 0;
constexpr int kEventRemovedByUser = 10;
constexpr int kEventQuarantinedByUser = 11;
constexpr int kEventRestored = 12;
constexpr int kEventQuarantineDeleted = 15;

// Quarantine.REASON of an entry the user quarantined.
constexpr int kReasonByUser = 3;

class ControlOperations {
public:
    // log receives the "Error: " and "Warning: " records (time-stamped).
    ControlOperations(VostrelDatabase& database, IProtectionLibrary& library,
                      TRVUtilities::TRVLog& log);

    // The operation of the command line on its row key.
    Outcome Run(ControlOperation operation, int key);

    Outcome QuarantineCommand(int loadPointKey);
    Outcome RestoreCommand(int quarantineKey);
    Outcome RemoveCommand(int loadPointKey);
    Outcome DeleteQuarantinedCommand(int quarantineKey);
    Outcome SetToDefaultCommand(int loadPointKey);

private:
    // false for a failure (recorded as "Error: "); a warning is recorded as
    // "Warning: " and counts as done.
    bool Accept(int result);
    // The target-file steps do not decide the outcome; their failure is
    // recorded as "Warning: ".
    void NoteUnchecked(int result);
    Outcome Refuse(const std::wstring& reason);
    // The row of the key, or false with the refusal recorded.
    bool FindLoadPoint(int k, ControlOperation operation, LoadPointResultTable& row);
    bool FindQuarantined(int q, ControlOperation operation, QuarantineResultTable& row);
    void CancelPendingRename(const std::wstring& restoreTargetPath);

    VostrelDatabase& database_;
    IProtectionLibrary& library_;
    TRVUtilities::TRVLog& log_;
};

// The log record of a refused command.
std::wstring RefusalRecord(const std::wstring& reason);

// The program's exit code of an outcome: 0 done, 1 failed, 2 refused.
int ExitCodeOf(Outcome outcome);

}  // namespace VostrelControl
