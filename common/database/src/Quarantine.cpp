// Quarantine records: a copy of a load point's row (and of its indirection)
// taken when it is quarantined, completed later with a reason and a restore path.

#include <string>

#include "VostrelDatabase/VostrelDatabase.h"

namespace {
constexpr const char* kSelectQuarantine = "SELECT * FROM Quarantine";
}

int VostrelDatabase::AddQuarantineEntry(const LoadPointResultTable& loadPoints,
                                        const IndirectionResultTable& indirection,
                                        const std::wstring& restoreGuid) {
    return InsertQuarantineRecord(loadPoints, indirection.GetEntryName(0),
                                  indirection.GetCommandLine(0), restoreGuid);
}

int VostrelDatabase::AddQuarantineEntry(const LoadPointResultTable& loadPoints,
                                        const std::wstring& restoreGuid) {
    return InsertQuarantineRecord(loadPoints, std::wstring(), std::wstring(), restoreGuid);
}

int VostrelDatabase::InsertQuarantineRecord(const LoadPointResultTable& loadPoints,
                                            const std::wstring& indirectionName,
                                            const std::wstring& indirectionCommandLine,
                                            const std::wstring& restoreGuid) {
    // Without a load-point row every value would be a placeholder (-1, empty
    // texts): a record of nothing that would block the key -1 for good.
    if (loadPoints.IsEmpty()) {
        ReportFailure("AddQuarantineEntry", "the load-point table holds no row", Echo::No);
        return -1;
    }
    // OLD_LP_KEY is unique: a load point is recorded once.
    return Insert(
        "AddQuarantineEntry",
        "INSERT INTO Quarantine (KEY, OLD_LP_KEY, LP_TYPE, USER_ID, ENTRY_NAME, "
        "COMMAND_LINE, DISPLAY_NAME, CHANGE_EVENT_KEY, CREATION_TIME, "
        "INDIRECTION_NAME, INDIRECTION_COMMAND_LINE, QUARANTINE_TIME, RESTORE_GUID, "
        "REASON, RESTORE_TARGET_PATH) VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, "
        "DATETIME('NOW', 'LOCALTIME'), ?, 0, '')",
        {loadPoints.GetKey(0), loadPoints.GetLPType(0), loadPoints.GetUserID(0),
         loadPoints.GetEntryName(0), loadPoints.GetCommandLine(0), loadPoints.GetDisplayName(0),
         loadPoints.GetChangeEventKey(0), loadPoints.GetCreationTime(0), indirectionName,
         indirectionCommandLine, restoreGuid});
}

int VostrelDatabase::AddQuarantineReason(int key, int reason, int byOldKey) {
    if (byOldKey) {
        return Execute("AddQuarantineReason",
                       "UPDATE Quarantine SET REASON = ? WHERE OLD_LP_KEY = ?", {reason, key});
    }
    return Execute("AddQuarantineReason", "UPDATE Quarantine SET REASON = ? WHERE KEY = ?",
                   {reason, key});
}

int VostrelDatabase::AddQuarantineRestoreTargetPath(int key, const std::wstring& path) {
    return Execute("AddQuarantineRestoreTargetPath",
                   "UPDATE Quarantine SET RESTORE_TARGET_PATH = ? WHERE KEY = ?", {path, key});
}

int VostrelDatabase::RemoveQuarantineEntry(int key) {
    return Execute("RemoveQuarantineEntry", "DELETE FROM Quarantine WHERE KEY = ?", {key});
}

int VostrelDatabase::RequestQuarantinedEntries(int type, QuarantineResultTable& table) {
    return Query("RequestQuarantinedEntries", "SELECT * FROM Quarantine WHERE LP_TYPE = ?", {type},
                 table);
}

int VostrelDatabase::RequestQuarantinedEntries(QuarantineResultTable& table) {
    return Query("RequestQuarantinedEntries", kSelectQuarantine, {}, table);
}

int VostrelDatabase::FindQuarantineEntryWithOldLoadPointKey(int oldLoadPointKey,
                                                            QuarantineResultTable& table) {
    return Query("FindQuarantineEntryWithOldLoadPointKey",
                 "SELECT * FROM Quarantine WHERE Quarantine.OLD_LP_KEY = ?", {oldLoadPointKey},
                 table);
}

int VostrelDatabase::FindQuarantineEntry(int type, const std::wstring& userId,
                                         const std::wstring& entryName,
                                         QuarantineResultTable& table) {
    return Query("FindQuarantineEntry",
                 "SELECT * FROM Quarantine WHERE Quarantine.LP_TYPE = ? AND "
                 "Quarantine.USER_ID = ? AND Quarantine.ENTRY_NAME = ?",
                 {type, userId, entryName}, table);
}

int VostrelDatabase::FindQuarantineEntry(int key, QuarantineResultTable& table) {
    return QueryRow("FindQuarantineEntry", "SELECT * FROM Quarantine WHERE Quarantine.KEY = ?", {key},
                 table);
}
