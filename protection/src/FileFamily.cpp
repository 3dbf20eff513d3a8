// The file family: a load point that is a file in a Startup folder. Its copy
// is a file of the quarantine folder named by the Quarantine row's
// RESTORE_GUID, without extension.

#include "Families.h"
#include "Library.h"
#include "Locations.h"
#include "TRVUtilities/Files.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace Pellam::detail {

namespace {

void SetDeleteFailedText(DWORD code, const std::wstring& path) {
    SetLastErrorText(L"File delete failure: Error Code = " + Decimal(code) + L" Path = \"" + path +
                     L"\"");
}

// The copy's path in the quarantine folder; empty when the stored name is not
// one plain file name (it must not address anything outside the folder).
std::wstring CopyPath(const std::wstring& guid) {
    if (!IsSingleKeyName(guid) || guid.find_first_of(L"/:") != std::wstring::npos || guid == L"." ||
        guid == L".." || QuarantineFolder().empty()) {
        return {};
    }
    return TRVUtilities::JoinPath(QuarantineFolder(), guid);
}

// A stored file path the file operations act on: a full path, not a device.
bool IsUsableFilePath(const std::wstring& path) {
    return path.size() > 3 && path.find(L'\0') == std::wstring::npos &&
           path.rfind(L"\\\\.\\", 0) != 0 && path.rfind(L"\\\\?\\", 0) != 0;
}

}  // namespace

int QuarantineFileEntry(const LoadPointResultTable& table, int* quarantineKey) {
    VostrelDatabase* db = Database();
    if (!db) return 0;
    const std::wstring path = table.GetCommandLine(0);
    if (!IsUsableFilePath(path)) {
        SetLastErrorText(L"Invalid file path. Path = \"" + path + L"\"");
        return 0;
    }
    const bool began = db->BeginTransaction() == 1;
    bool deleteFile = IsLoadPointQuarantined(table, nullptr) == 1;
    // A copy of this call's making; it goes again when its row does not stay.
    std::wstring copy;
    int newKey = 0;
    if (!deleteFile) {
        const std::wstring guid = TRVUtilities::NewGuidText();
        CreateDirectoryW(QuarantineFolder().c_str(), nullptr);
        const std::wstring target = CopyPath(guid);
        if (!target.empty() && CopyFileW(path.c_str(), target.c_str(), TRUE)) {
            copy = target;
            newKey = db->AddQuarantineEntry(table, guid);
            deleteFile = newKey > 0;
        }
    }
    if (deleteFile) {
        const bool deleted = DeleteFileW(path.c_str()) != 0;
        const DWORD code = deleted ? ERROR_SUCCESS : ::GetLastError();
        if (!deleted) SetDeleteFailedText(code, path);
        // A file already gone is out of effect all the same.
        if (deleted || code == ERROR_FILE_NOT_FOUND) {
            if (!began || db->EndTransaction()) {
                if (quarantineKey && newKey > 0) *quarantineKey = newKey;
                return 1;
            }
            // The row was not committed: without it the copy is no quarantine,
            // so the file goes back where it was.
            if (deleted && !copy.empty()) CopyFileW(copy.c_str(), path.c_str(), TRUE);
            SetLastErrorText(L"Unable to add quarantine entry. Load point key = " +
                             Decimal(table.GetKey(0)));
        }
    }
    if (began) {
        db->RollbackTransaction();
    } else if (newKey > 0) {
        db->RemoveQuarantineEntry(newKey);
    }
    if (!copy.empty()) DeleteFileW(copy.c_str());
    return 0;
}

int RemoveFileEntry(const LoadPointResultTable& table) {
    const std::wstring path = table.GetCommandLine(0);
    if (!IsUsableFilePath(path)) {
        SetLastErrorText(L"Invalid file path. Path = \"" + path + L"\"");
        return 0;
    }
    if (!DeleteFileW(path.c_str())) {
        SetDeleteFailedText(::GetLastError(), path);
        return 0;
    }
    return 1;
}

int RestoreFileEntry(const QuarantineResultTable& row) {
    VostrelDatabase* db = Database();
    if (!db) return 0;
    const std::wstring path = row.GetCommandLine(0);
    const std::wstring copy = CopyPath(row.GetRestoreGUID(0));
    if (copy.empty() || !IsUsableFilePath(path)) {
        SetLastErrorText(L"Invalid quarantine entry. Key = " + Decimal(row.GetKey(0)));
        return 0;
    }
    const bool began = db->BeginTransaction() == 1;
    const bool back = CopyFileW(copy.c_str(), path.c_str(), FALSE) != 0;
    const int result = FinishRestore(*db, began, row.GetKey(0), back);
    // The copy goes only once its row is gone: a row left behind (result 3)
    // keeps its copy, so that it can still be restored.
    if (result == 1) DeleteFileW(copy.c_str());
    return result;
}

}  // namespace Pellam::detail
