#pragma once
// Pellam: the protection library. The protection service and the control
// panel quarantine, restore, remove and reset load points through it, given
// the key of a LoadPoints row (or of a Quarantine row for restore and for
// deleting a quarantine record). It works on the caller's open connection to
// Vostrel.data.
//
// Result of the load-point operations (PellamResult):
//   0  failed; GetLastError tells why (a few paths leave the text as it was)
//   1  done
//   3  done, but a last step failed (for example the Quarantine row of a
//      restored entry could not be deleted); GetLastError tells which
// Callers treat every result with bit 0 set as success.
//
// Nothing is thrown to the caller and nothing is logged: every failure is the
// result value and the last-error text, which no successful call clears.

#include <windows.h>

#include <cwctype>
#include <string>

#if defined(PELLAM_BUILD)
#define PELLAM_API __declspec(dllexport)
#elif defined(PELLAM_STATIC)
#define PELLAM_API
#else
#define PELLAM_API __declspec(dllimport)
#endif

class VostrelDatabase;
class LoadPointResultTable;

namespace Pellam {

using PellamResult = int;

constexpr PellamResult kPellamFailed = 0;
constexpr PellamResult kPellamDone = 1;
constexpr PellamResult kPellamDoneWithWarning = 3;

// Keeps the caller's read-write connection and the quarantine folder (the
// program folder followed by "\{D68A0037-6366-4e7e-84AA-00B012E83426}") for
// every later call, after checking that the backup and restore privileges
// can be enabled. The privileges are enabled only around the operations that
// need them. Non-zero when ready; 0 with a text when the token or a
// privilege is out of reach, 0 without one for a null database.
PELLAM_API int InitPellam(VostrelDatabase* database, const std::wstring& quarantineFolder);

// The text of the last failure or warning.
PELLAM_API const std::wstring& GetLastError();

// Quarantines the load point: keeps a copy of it and a Quarantine row, then
// takes it out of effect. The new Quarantine KEY goes to *quarantineKey
// (when not null) on success only.
PELLAM_API PellamResult QuarantineLoadPoint(int loadPointKey, int* quarantineKey);
// Takes the load point out of effect without keeping a copy.
PELLAM_API PellamResult RemoveLoadPoint(int loadPointKey);
// Writes the Windows default of the kinds that have one.
PELLAM_API PellamResult SetLoadPointToDefault(int loadPointKey);
// Puts a quarantined load point back and deletes its Quarantine row.
PELLAM_API PellamResult RestoreLoadPoint(int quarantineKey);
// 1 when a Quarantine row stands for row 0 of the table (its KEY to
// *quarantineKey when not null), else 0. Not a PellamResult; the last-error
// text is not touched.
PELLAM_API int IsLoadPointQuarantined(const LoadPointResultTable& loadPoint, int* quarantineKey);
// Deletes the Quarantine row and the copy kept in the registry.
PELLAM_API PellamResult RemoveQuarantine(int quarantineKey);

// Target files. After a successful QuarantineLoadPoint, QuarantineTargetFile
// with the new Quarantine key schedules the rename of the file the load
// point starts to "<path>.vtg" at the next restart of Windows and keeps that
// path in the row (1 also when the load point starts no file). It refuses,
// with 0 and a text, files in the Windows folder, protected or Windows-signed
// files and files that other load points start. To restore: RestoreTargetFile,
// then RestoreLoadPoint, then RemovePendingFileRenames with the kept path
// without ".vtg" and the kept path, which cancels a rename still pending.
PELLAM_API PellamResult QuarantineTargetFile(int quarantineKey);
PELLAM_API PellamResult RestoreTargetFile(int quarantineKey);
PELLAM_API PellamResult RemovePendingFileRenames(const std::wstring& source,
                                                 const std::wstring& target);

// The source of the pending rename to cancel for a kept restore path: the
// path without its ".vtg" ending (letter case ignored), or the path itself
// when it has none (a bare ".vtg" names no file before the ending).
inline std::wstring PendingRenameSource(const std::wstring& restoreTargetPath) {
    static const wchar_t kSuffix[] = L".vtg";
    const size_t suffixLength = sizeof(kSuffix) / sizeof(kSuffix[0]) - 1;
    const size_t length = restoreTargetPath.size();
    if (length <= suffixLength) return restoreTargetPath;
    for (size_t i = 0; i < suffixLength; ++i) {
        if (std::towlower(restoreTargetPath[length - suffixLength + i]) != kSuffix[i])
            return restoreTargetPath;
    }
    return restoreTargetPath.substr(0, length - suffixLength);
}

// The GUID of a name-space provider's catalog entry (the 32-bit catalog
// "Catalog_Entries" of the control set), or of a quarantined one's copy
// named by its RESTORE_GUID. 1 when a 16-byte id was read into guid, else 0.
PELLAM_API int GetNameSpaceServiceProviderId(const std::wstring& entryName,
                                             const std::wstring& controlSet, GUID& guid);
PELLAM_API int GetQuarantinedNameSpaceServiceProviderId(const std::wstring& restoreGuid,
                                                        GUID& guid);

}  // namespace Pellam
