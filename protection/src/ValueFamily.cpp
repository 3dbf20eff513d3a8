// The value family: a load point that is one named value of a key (a Run
// entry: the value name is the entry, the data its command line).
//
// Quarantine keeps the value's own type and bytes in a backup subkey named
// by the Quarantine row's RESTORE_GUID, so that restore writes back exactly
// what was there (REG_EXPAND_SZ, REG_MULTI_SZ and REG_BINARY included).
// Rows without such a copy are restored from their COMMAND_LINE.

#include <vector>

#include "Families.h"
#include "Library.h"
#include "Locations.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace Pellam::detail {

namespace {

bool IsGone(LONG status) {
    return status == ERROR_FILE_NOT_FOUND || status == ERROR_PATH_NOT_FOUND;
}

// Writes the value into a new backup subkey; the registry error code.
LONG WriteBackupValue(const std::wstring& guid, const std::wstring& name,
                      const RegistryValue& value) {
    const std::wstring path = BackupKeyPath(guid);
    if (path.empty()) return ERROR_INVALID_NAME;
    TRVUtilities::UniqueRegKey backup;
    LONG status = Registry().CreateKey(HKEY_LOCAL_MACHINE, path, backup, nullptr);
    if (status == ERROR_SUCCESS) status = Registry().SetValue(backup.get(), name, value);
    return status;
}

// The REG_BINARY image of a toolbar row's COMMAND_LINE (two hexadecimal
// digits per byte); false with the text when it does not convert.
bool BinaryFromCommandLine(const std::wstring& text, RegistryValue& value) {
    DWORD count = 0;
    if (!TRVUtilities::HexTextToBytes(text, nullptr, count, std::wstring())) {
        SetLastErrorText(L"Unable to obtain binary value size.");
        return false;
    }
    std::vector<BYTE> bytes(count);
    if (count > 0 && !TRVUtilities::HexTextToBytes(text, bytes.data(), count, std::wstring())) {
        SetLastErrorText(L"Unable to convert byte string to binary value.");
        return false;
    }
    value.type = REG_BINARY;
    value.data = std::move(bytes);
    return true;
}

}  // namespace

QuarantineOutcome QuarantineValue(const LoadPointResultTable& table, int* quarantineKey) {
    VostrelDatabase* db = Database();
    if (!db) return QuarantineOutcome::Failed;
    const int type = table.GetLPType(0);
    const std::wstring name = table.GetEntryName(0);

    std::wstring defaultValue;
    if (GetLoadPointDefaultValue(type, defaultValue) &&
        TRVUtilities::IsEqualNoCase(table.GetCommandLine(0), defaultValue) == 0) {
        SetLastErrorText(L"Unable to quarantine entry set to it's default value.");
        return QuarantineOutcome::AtDefault;
    }
    LoadPointLocation location;
    if (!GetCheckedLocation(type, name, table.GetUserID(0), location)) {
        return QuarantineOutcome::Failed;
    }

    int existing = 0;
    if (IsLoadPointQuarantined(table, &existing)) {
        // A copy is kept already: take the entry out of effect again.
        const LONG status = RemoveValue(location.root, location.keyPath, name);
        if (status != ERROR_SUCCESS && !IsGone(status)) {
            SetLastErrorText(L"Unable to remove load point value. Error Code = " + Decimal(status));
            return QuarantineOutcome::Failed;
        }
        if (quarantineKey) *quarantineKey = existing;
        return QuarantineOutcome::Done;
    }

    TRVUtilities::UniqueRegKey key;
    LONG status =
        Registry().OpenKey(location.root, location.keyPath, KEY_QUERY_VALUE | KEY_SET_VALUE, key);
    if (status != ERROR_SUCCESS) {
        SetLastErrorText(L"Unable to open load point key. Path = \"" + location.keyPath +
                         L"\" Error Code = " + Decimal(status));
        return QuarantineOutcome::Failed;
    }
    RegistryValue original;
    status = Registry().QueryValue(key.get(), name, original);
    if (status != ERROR_SUCCESS) {
        SetLastErrorText(L"Unable to read load point value. Error Code = " + Decimal(status));
        return QuarantineOutcome::Failed;
    }
    const std::wstring guid = TRVUtilities::NewGuidText();
    status = WriteBackupValue(guid, name, original);
    if (status != ERROR_SUCCESS) {
        DropBackup(guid);
        SetLastErrorText(L"Unable to create quarantine backup. Error Code = " + Decimal(status));
        return QuarantineOutcome::Failed;
    }
    const int newKey = AddQuarantineRecord(*db, table, guid, true);
    if (newKey <= 0) return QuarantineOutcome::Failed;
    status = Registry().DeleteValue(key.get(), name);
    if (status != ERROR_SUCCESS) {
        SetLastErrorText(L"Unable to remove load point value. Error Code = " + Decimal(status));
        // The value is still in effect: its row and copy go again. Should the
        // row stay, it keeps its copy and the next quarantine retries.
        if (db->RemoveQuarantineEntry(newKey)) DropBackup(guid);
        return QuarantineOutcome::Failed;
    }
    if (quarantineKey) *quarantineKey = newKey;
    return QuarantineOutcome::Done;
}

int QuarantineValueEntry(const LoadPointResultTable& table, int* quarantineKey) {
    return QuarantineValue(table, quarantineKey) == QuarantineOutcome::Done ? 1 : 0;
}

int RemoveValueEntry(const LoadPointResultTable& table) {
    LoadPointLocation location;
    const std::wstring name = table.GetEntryName(0);
    if (!GetCheckedLocation(table.GetLPType(0), name, table.GetUserID(0), location)) return 0;
    return RemoveValue(location.root, location.keyPath, name) == ERROR_SUCCESS;
}

int RestoreValueEntry(const QuarantineResultTable& row) {
    VostrelDatabase* db = Database();
    if (!db) return 0;
    const int type = row.GetLPType(0);
    const std::wstring name = row.GetEntryName(0);
    const std::wstring guid = row.GetRestoreGUID(0);
    LoadPointLocation location;
    if (!GetCheckedLocation(type, name, row.GetUserID(0), location)) return 0;

    RegistryValue value;
    bool haveCopy = false;
    if (!guid.empty()) {
        const std::wstring backup = BackupKeyPath(guid);
        if (backup.empty()) {
            SetLastErrorText(L"Unable to build load point registry info.");
            return 0;
        }
        haveCopy = ReadValue(HKEY_LOCAL_MACHINE, backup, name, value) == ERROR_SUCCESS;
    }

    const bool began = db->BeginTransaction() == 1;
    bool written = false;
    if (haveCopy) {
        written = WriteValue(location.root, location.keyPath, name, value) == ERROR_SUCCESS;
    } else if (type == LP_IE_TOOLBAR || type == LP_IE_TOOLBAR_WOW64) {
        written = BinaryFromCommandLine(row.GetCommandLine(0), value) &&
                  WriteValue(location.root, location.keyPath, name, value) == ERROR_SUCCESS;
    } else {
        written = WriteValue(location.root, location.keyPath, name,
                             StringValue(row.GetCommandLine(0))) == ERROR_SUCCESS;
    }
    const int result = FinishRestore(*db, began, row.GetKey(0), written);
    if (result == 1 && !guid.empty()) DropBackup(guid);
    return result;
}

}  // namespace Pellam::detail
