#include "ControlOperations.h"

#include "Pellam/Pellam.h"

#include <cwctype>

#include "ProtectionLibrary.h"
#include "TRVUtilities/Log.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/LoadPointHelpers.h"
#include "VostrelUtil/VostrelAlert.h"

namespace VostrelControl {

namespace {

std::wstring KeyText(int key) {
    return std::to_wstring(key);
}

}  // namespace

ControlOperations::ControlOperations(VostrelDatabase& database, IProtectionLibrary& library,
                                     TRVUtilities::TRVLog& log)
    : database_(database), library_(library), log_(log) {}

Outcome ControlOperations::Run(ControlOperation operation, int key) {
    switch (operation) {
        case ControlOperation::Restore:
            return RestoreCommand(key);
        case ControlOperation::Remove:
            return RemoveCommand(key);
        case ControlOperation::DeleteQuarantined:
            return DeleteQuarantinedCommand(key);
        case ControlOperation::Quarantine:
            return QuarantineCommand(key);
        case ControlOperation::SetToDefault:
            return SetToDefaultCommand(key);
        case ControlOperation::None:
            break;
    }
    return Outcome::Refused;
}

bool ControlOperations::Accept(int result) {
    if (result == 0) {
        // A few failures of the library leave its text empty.
        std::wstring text = library_.LastError();
        if (text.empty()) text = L"The protection library failed without a reason.";
        log_.Write(L"Error: " + text, 1, 1, 1);
        return false;
    }
    if (result == 3) log_.Write(L"Warning: " + library_.LastError(), 1, 1, 1);
    return true;
}

void ControlOperations::NoteUnchecked(int result) {
    if (result == 0) log_.Write(L"Warning: " + library_.LastError(), 1, 1, 1);
}

Outcome ControlOperations::Refuse(const std::wstring& reason) {
    log_.Write(RefusalRecord(reason), 1, 1, 1);
    return Outcome::Refused;
}

bool ControlOperations::FindLoadPoint(int k, ControlOperation operation,
                                      LoadPointResultTable& row) {
    if (database_.FindLoadPointEntry(k, row)) return true;
    Refuse(L"no load point with key " + KeyText(k) + L" (" + OperationSwitch(operation) + L").");
    return false;
}

bool ControlOperations::FindQuarantined(int q, ControlOperation operation,
                                        QuarantineResultTable& row) {
    if (database_.FindQuarantineEntry(q, row)) return true;
    Refuse(L"no quarantine record with key " + KeyText(q) + L" (" + OperationSwitch(operation) +
           L").");
    return false;
}

void ControlOperations::CancelPendingRename(const std::wstring& restoreTargetPath) {
    const std::wstring source = Pellam::PendingRenameSource(restoreTargetPath);
    if (!source.empty()) library_.RemovePendingFileRenames(source, restoreTargetPath);
}

Outcome ControlOperations::QuarantineCommand(int k) {
    LoadPointResultTable loadPoint;
    if (!FindLoadPoint(k, ControlOperation::Quarantine, loadPoint)) return Outcome::Refused;
    IndirectionResultTable indirection;
    const bool hasIndirection = database_.FindIndirectionEntryByLoadPoint(k, indirection) != 0;

    int quarantineKey = 0;
    if (!Accept(library_.QuarantineLoadPoint(k, &quarantineKey))) return Outcome::Failed;
    if (quarantineKey > 0) NoteUnchecked(library_.QuarantineTargetFile(quarantineKey));
    database_.AddQuarantineReason(k, kReasonByUser, 1);
    database_.AddChangeEventEntry(k, 0, kEventRefresh);
    database_.AddChangeEventEntry(k, 0, kEventQuarantinedByUser);

    std::wstring name;
    if (hasIndirection) {
        name = indirection.GetEntryName(0);
    } else {
        name = loadPoint.GetDisplayName(0);
        if (name.empty()) name = loadPoint.GetEntryName(0);
    }
    // Saved by the user, not by the management console.
    VostrelUtil::VostrelAutorunAlert alert;
    alert.SetQuarantineValues(k, loadPoint.GetLPType(0), loadPoint.GetUserID(0), name, 0);
    alert.Save(&database_);
    return Outcome::Done;
}

Outcome ControlOperations::RestoreCommand(int q) {
    QuarantineResultTable row;
    if (!FindQuarantined(q, ControlOperation::Restore, row)) return Outcome::Refused;
    NoteUnchecked(library_.RestoreTargetFile(q));
    if (!Accept(library_.RestoreLoadPoint(q))) return Outcome::Failed;
    database_.AddChangeEventEntry(q, 0, kEventRestored);
    CancelPendingRename(row.GetRestoreTargetPath(0));
    return Outcome::Done;
}

Outcome ControlOperations::RemoveCommand(int k) {
    LoadPointResultTable loadPoint;
    if (!FindLoadPoint(k, ControlOperation::Remove, loadPoint)) return Outcome::Refused;
    if (!Accept(library_.RemoveLoadPoint(k))) return Outcome::Failed;
    database_.AddChangeEventEntry(k, 0, kEventRemovedByUser);
    return Outcome::Done;
}

Outcome ControlOperations::DeleteQuarantinedCommand(int q) {
    // Read first: the library deletes the row, and the records name it.
    QuarantineResultTable row;
    if (!FindQuarantined(q, ControlOperation::DeleteQuarantined, row)) return Outcome::Refused;
    if (!Accept(library_.RemoveQuarantine(q))) return Outcome::Failed;
    std::wstring name = row.GetDisplayName(0);
    if (name.empty()) name = row.GetEntryName(0);
    VostrelUtil::VostrelAutorunAlert alert;
    alert.SetQuarantineDeleteValues(q, row.GetLPType(0), row.GetUserID(0), name, 0);
    alert.Save(&database_);
    database_.AddChangeEventEntry(q, row.GetOldLPKey(0), kEventQuarantineDeleted);
    CancelPendingRename(row.GetRestoreTargetPath(0));
    return Outcome::Done;
}

Outcome ControlOperations::SetToDefaultCommand(int k) {
    LoadPointResultTable loadPoint;
    if (!FindLoadPoint(k, ControlOperation::SetToDefault, loadPoint)) return Outcome::Refused;
    const int type = loadPoint.GetLPType(0);
    if (!VostrelUtil::IsTypeWithDefaultSetting(type)) {
        return Refuse(L"load point " + KeyText(k) + L" of type " + KeyText(type) +
                      L" has no default setting (-default).");
    }
    // The logging service records the reset itself: no row here.
    return Accept(library_.SetLoadPointToDefault(k)) ? Outcome::Done : Outcome::Failed;
}

std::wstring RefusalRecord(const std::wstring& reason) {
    return L"Error: Refused: " + reason;
}

int ExitCodeOf(Outcome outcome) {
    switch (outcome) {
        case Outcome::Done:
            return 0;
        case Outcome::Failed:
            return 1;
        case Outcome::Refused:
            return 2;
    }
    return 1;
}

}  // namespace VostrelControl
