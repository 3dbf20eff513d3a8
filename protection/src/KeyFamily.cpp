// The key family: a load point that is a whole key, one subkey of its family
// key (a browser helper object, a service, an Active Setup component). Its
// copy is the key tree under the quarantine backup key, in the subkey named
// by the Quarantine row's RESTORE_GUID. Copying and deleting key trees runs
// with the backup and restore privileges switched on.

#include "Families.h"
#include "Library.h"
#include "Locations.h"
#include "TRVUtilities/Files.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace Pellam::detail {

namespace {

// Copies the backup tree into the load point's key, creating the key (and
// missing parents) first. A key this call created is deleted again when the
// copy fails, so no empty entry is left. The registry error code.
LONG CopyBackupToEntry(const std::wstring& backupPath, const LoadPointLocation& location) {
    TRVUtilities::UniqueRegKey target;
    bool created = false;
    LONG status = Registry().CreateKey(location.root, location.keyPath, target, &created);
    if (status != ERROR_SUCCESS) return status;
    status = Registry().CopyTree(HKEY_LOCAL_MACHINE, backupPath, target.get());
    target.reset();
    if (status != ERROR_SUCCESS && created) Registry().DeleteTree(location.root, location.keyPath);
    return status;
}

void SetCopyFailedText(LONG status) {
    SetLastErrorText(L"Unable to copy key. Error Code = " + Decimal(status));
}

void SetDeleteFailedText(LONG status) {
    SetLastErrorText(L"Unable to delete key. Error Code = " + Decimal(status));
}

}  // namespace

int BackupKeyTree(const LoadPointLocation& location, const std::wstring& guid) {
    const std::wstring backupPath = BackupKeyPath(guid);
    LONG status = backupPath.empty() ? ERROR_INVALID_NAME : ERROR_SUCCESS;
    if (status == ERROR_SUCCESS) {
        TRVUtilities::UniqueRegKey backup;
        status = Registry().CreateKey(HKEY_LOCAL_MACHINE, backupPath, backup, nullptr);
        if (status == ERROR_SUCCESS) {
            status = Registry().CopyTree(location.root, location.keyPath, backup.get());
        }
    }
    if (status == ERROR_SUCCESS) return 1;
    DropBackup(guid);
    SetCopyFailedText(status);
    return 0;
}

int QuarantineKeyEntry(const LoadPointResultTable& table, int* quarantineKey) {
    VostrelDatabase* db = Database();
    if (!db) return 0;
    LoadPointLocation location;
    if (!GetCheckedLocation(table.GetLPType(0), table.GetEntryName(0), table.GetUserID(0),
                            location)) {
        return 0;
    }
    PrivilegeScope privileges;
    if (IsLoadPointQuarantined(table, nullptr)) {
        // A row stands for the key already: only take it out of effect again.
        Registry().DeleteTree(location.root, location.keyPath);
        return 0;
    }

    const std::wstring guid = TRVUtilities::NewGuidText();
    if (!BackupKeyTree(location, guid)) return 0;
    const std::wstring backupPath = BackupKeyPath(guid);
    const int newKey = AddQuarantineRecord(*db, table, guid, true);
    if (newKey <= 0) return 0;
    const LONG status = Registry().DeleteTree(location.root, location.keyPath);
    if (status != ERROR_SUCCESS) {
        SetDeleteFailedText(status);
        // The deletion may have stopped part way: put back what it took. Only
        // when the entry is whole again do its row and copy go; otherwise
        // they are the one complete copy of it and stay.
        if (CopyBackupToEntry(backupPath, location) == ERROR_SUCCESS &&
            db->RemoveQuarantineEntry(newKey)) {
            DropBackup(guid);
        }
        return 0;
    }
    if (quarantineKey) *quarantineKey = newKey;
    return 1;
}

int RemoveKeyEntry(const LoadPointResultTable& table) {
    LoadPointLocation location;
    if (!GetCheckedLocation(table.GetLPType(0), table.GetEntryName(0), table.GetUserID(0),
                            location)) {
        return 0;
    }
    PrivilegeScope privileges;
    const LONG status = Registry().DeleteTree(location.root, location.keyPath);
    if (status != ERROR_SUCCESS) {
        SetDeleteFailedText(status);
        return 0;
    }
    return 1;
}

int RestoreKeyEntry(const QuarantineResultTable& row) {
    VostrelDatabase* db = Database();
    if (!db) return 0;
    LoadPointLocation location;
    if (!GetCheckedLocation(row.GetLPType(0), row.GetEntryName(0), row.GetUserID(0), location)) {
        return 0;
    }
    const std::wstring guid = row.GetRestoreGUID(0);
    const std::wstring backupPath = BackupKeyPath(guid);
    PrivilegeScope privileges;
    {
        // Without its copy the entry cannot come back: nothing is created.
        TRVUtilities::UniqueRegKey backup;
        const LONG status = backupPath.empty() ? ERROR_INVALID_NAME
                                               : Registry().OpenKey(HKEY_LOCAL_MACHINE, backupPath,
                                                                    KEY_READ, backup);
        if (status != ERROR_SUCCESS) {
            SetLastErrorText(L"Unable to open quarantine backup key. Error Code = " +
                             Decimal(status));
            return 0;
        }
    }
    const bool began = db->BeginTransaction() == 1;
    const LONG status = CopyBackupToEntry(backupPath, location);
    if (status != ERROR_SUCCESS) SetCopyFailedText(status);
    const int result = FinishRestore(*db, began, row.GetKey(0), status == ERROR_SUCCESS);
    if (result == 1) DropBackup(guid);
    return result;
}

}  // namespace Pellam::detail
