// The actions of the dispatch that change the computer: quarantine, removal,
// restore and deletion of quarantine items, re-rating and re-applying the
// quarantine. The registry and file work is the protection library's; here
// are the order of the calls, the processes ended first, the alerts and the
// ChangeEvents rows.

#include "evaluation/EvaluationData.h"
#include "Pellam/Pellam.h"
#include "TRVUtilities/Text.h"
#include "TessikDispatch.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelUtil/VostrelAlert.h"

namespace {

// QuarantineReason of an order of the management console.
constexpr int kReasonByConsole = 4;

bool SameNoCase(const std::wstring& a, const std::wstring& b) {
    return TRVUtilities::CompareNoCaseW(a, b) == 0;
}

// Winsock catalog entries: their entry names are catalog positions, which
// change when the catalog is rewritten.
bool IsCatalogEntryType(int type) {
    return type == LP_NAMESPACE_PROVIDER_WOW64 || type == LP_LAYERED_PROVIDER_WOW64 ||
           type == LP_NAMESPACE_PROVIDER || type == LP_LAYERED_PROVIDER;
}

// The name the user knows the quarantined entry by.
std::wstring QuarantineItemName(const QuarantineResultTable& row) {
    std::wstring name = row.GetDisplayName(0);
    return name.empty() ? row.GetEntryName(0) : name;
}

}  // namespace

void TessikDispatch::LogLibraryResult(const wchar_t* operation, int code) {
    if (code == 0)
        Log(std::wstring(L"ERROR(") + operation + L"): " + library_->GetLastError());
    else if (code == 3)
        Log(std::wstring(L"WARNING(") + operation + L"): " + library_->GetLastError());
}

int TessikDispatch::QuarantineLoadPoint(int loadPointKey, int reason) {
    VostrelDatabase* db = context_.database;
    if (!db) return 0;
    LoadPointResultTable loadPoint;
    if (!db->FindLoadPointEntry(loadPointKey, loadPoint)) return 0;
    const int type = loadPoint.GetLPType(0);
    const std::wstring userId = loadPoint.GetUserID(0);

    // A running program is ended before its entry goes, unless its file is
    // validly signed: that one may be the computer's own.
    ILoadPointFileResolver& resolver =
        context_.resolver ? *context_.resolver : SystemLoadPointFileResolver();
    std::wstring file;
    if (resolver.Resolve(type, loadPoint.GetCommandLine(0), userId, loadPoint.GetEntryName(0),
                         file)) {
        VostrelUtil::SignatureStatus status =
            context_.signatureChecker
                ? context_.signatureChecker->VerifyFile(file)
                : VostrelUtil::GetSignatureCheckerInstance().VerifyFileSignature(file);
        if (status != VostrelUtil::SIGNATURE_VALID) TerminateProcessesOf(file);
    }

    int quarantineKey = -1;
    const int code = library_->QuarantineLoadPoint(loadPointKey, &quarantineKey);
    LogLibraryResult(L"QuarantineLoadPoint", code);
    if (!(code & 1)) return 0;
    LogLibraryResult(L"QuarantineTargetFile", library_->QuarantineTargetFile(quarantineKey));
    db->AddQuarantineReason(loadPointKey, reason, 1);

    VostrelUtil::VostrelAutorunAlert alert;
    alert.SetQuarantineValues(loadPointKey, type, userId,
                              LoadPointAlertName(*db, loadPointKey, loadPoint),
                              reason == kReasonByConsole);
    alert.Save(db);
    db->AddChangeEventEntry(loadPointKey, 0, EVENT_LP_QUARANTINED);
    return 1;
}

int TessikDispatch::RemoveLoadPoint(int loadPointKey) {
    const int code = library_->RemoveLoadPoint(loadPointKey);
    LogLibraryResult(L"RemoveLoadPoint", code);
    return code & 1;
}

void TessikDispatch::CancelPendingRename(const std::wstring& restoreTargetPath) {
    if (restoreTargetPath.empty()) return;
    library_->RemovePendingFileRenames(Pellam::PendingRenameSource(restoreTargetPath), restoreTargetPath);
}

int TessikDispatch::RestoreQuarantineItem(int quarantineKey) {
    VostrelDatabase* db = context_.database;
    if (!db) return 0;
    QuarantineResultTable row;
    if (!db->FindQuarantineEntry(quarantineKey, row)) return 0;
    LogLibraryResult(L"RestoreTargetFile", library_->RestoreTargetFile(quarantineKey));
    const int code = library_->RestoreLoadPoint(quarantineKey);
    LogLibraryResult(L"RestoreLoadPoint", code);
    // The quarantine's rename of the target to ".vtg" may still wait for the
    // next start of Windows; after a restore, done or not, it must not run.
    CancelPendingRename(row.GetRestoreTargetPath(0));
    if (!(code & 1)) return 0;
    db->AddChangeEventEntry(quarantineKey, 0, EVENT_LP_RESTORED);
    return 1;
}

int TessikDispatch::DeleteQuarantineItem(int quarantineKey, int reason) {
    VostrelDatabase* db = context_.database;
    if (!db) return 0;
    QuarantineResultTable row;
    if (!db->FindQuarantineEntry(quarantineKey, row)) return 0;
    const int code = library_->RemoveQuarantine(quarantineKey);
    LogLibraryResult(L"RemoveQuarantine", code);
    if (!(code & 1)) return 0;
    VostrelUtil::VostrelAutorunAlert alert;
    alert.SetQuarantineDeleteValues(quarantineKey, row.GetLPType(0), row.GetUserID(0),
                                    QuarantineItemName(row), reason == kReasonByConsole);
    alert.Save(db);
    db->AddChangeEventEntry(quarantineKey, row.GetOldLPKey(0), EVENT_QUARANTINE_DELETED);
    CancelPendingRename(row.GetRestoreTargetPath(0));
    return 1;
}

int TessikDispatch::RerateLoadPoint(int loadPointKey) {
    VostrelDatabase* db = context_.database;
    if (!db) return 0;
    LoadPointResultTable loadPoint;
    if (!db->FindLoadPointEntry(loadPointKey, loadPoint)) return 0;
    // Without a rating the next survey of the queue rates it again.
    if (context_.ratingDatabase) context_.ratingDatabase->RemoveRatingEntry(loadPointKey);
    QueueEvaluation(loadPointKey, loadPoint.GetChangeEventKey(0));
    return 1;
}

void TessikDispatch::ReapplyQuarantine(int perUserOnly) {
    VostrelDatabase* db = context_.database;
    if (!db) return;
    QuarantineResultTable rows;
    db->RequestQuarantinedEntries(rows);
    for (int i = 0; i < static_cast<int>(rows.GetRowCount()); ++i) {
        const std::wstring userId = rows.GetUserID(i);
        if (perUserOnly && !TRVUtilities::StartsWithW(userId, L"S-1-5-21", 1)) continue;
        const int type = rows.GetLPType(i);
        const std::wstring command = rows.GetCommandLine(i);
        if (!IsCatalogEntryType(type)) {
            LoadPointResultTable found;
            if (db->FindLoadPointEntry(type, userId, rows.GetEntryName(i), found) &&
                SameNoCase(found.GetCommandLine(0), command))
                RemoveLoadPoint(found.GetKey(0));
            continue;
        }
        LoadPointResultTable ofType;
        db->RequestLoadPointEntries(type, ofType, 0);
        for (int j = 0; j < static_cast<int>(ofType.GetRowCount()); ++j) {
            if (SameNoCase(ofType.GetCommandLine(j), command) &&
                SameNoCase(ofType.GetUserID(j), userId) &&
                SameNoCase(ofType.GetDisplayName(j), rows.GetDisplayName(i))) {
                RemoveLoadPoint(ofType.GetKey(j));
                break;
            }
        }
    }
}
