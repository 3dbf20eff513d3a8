// Target files of quarantined load points, and the pending renames of the
// session manager.

#include "TargetFile.h"

#include <shlobj.h>

#include <memory>

#include "Families.h"
#include "Library.h"
#include "Pellam/Pellam.h"
#include "RegistryAccess.h"
#include "TRVUtilities/CommandLineResolver.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelUtil/LoadPointHelpers.h"

namespace Pellam::detail {

namespace {

const wchar_t kSessionManagerKey[] = L"SYSTEM\\CurrentControlSet\\Control\\Session Manager";
const wchar_t kPendingRenames[] = L"PendingFileRenameOperations";
const wchar_t kTargetSuffix[] = L".vtg";

bool StartsWithNoCase(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() &&
           TRVUtilities::IsEqualNoCase(text.substr(0, prefix.size()), prefix) == 0;
}

// One resolver per view for the whole process (they are read-only once built).
const TRVUtilities::TRVCommandLineResolver& Resolver(bool view32) {
    static const TRVUtilities::TRVCommandLineResolver native(0);
    static const TRVUtilities::TRVCommandLineResolver wow64(1);
    return view32 ? wow64 : native;
}

bool SystemProtected(const std::wstring& path) {
    using Check = BOOL(WINAPI*)(HANDLE, LPCWSTR);
    static const Check check = [] {
        HMODULE sfc = LoadLibraryW(L"sfc.dll");
        return sfc ? reinterpret_cast<Check>(
                         reinterpret_cast<void*>(GetProcAddress(sfc, "SfcIsFileProtected")))
                   : nullptr;
    }();
    return check && check(nullptr, path.c_str());
}

// Signed for Windows: a valid signature whose signer is Microsoft.
bool SignedByOs(const std::wstring& path) {
    VostrelUtil::SignerInfo signer;
    const auto status =
        VostrelUtil::GetSignatureCheckerInstance().VerifyFileSignature(path, &signer);
    return status == VostrelUtil::SIGNATURE_VALID && StartsWithNoCase(signer.name, L"Microsoft");
}

FileCheck g_isProtected = SystemProtected;
FileCheck g_isOsSigned = SignedByOs;

// Whether a load point other than ownKey starts the file: renaming it would
// take those out of effect too (or leave Windows unable to start).
bool UsedByOtherLoadPoint(VostrelDatabase& db, const std::wstring& path, int ownKey) {
    const size_t slash = path.find_last_of(L"\\/");
    const std::wstring lowerName =
        TRVUtilities::ToLowerW(slash == std::wstring::npos ? path : path.substr(slash + 1));
    LoadPointResultTable rows;
    db.RequestLoadPointEntries(rows);
    for (int i = 0; i < static_cast<int>(rows.GetRowCount()); ++i) {
        if (rows.GetKey(i) == ownKey) continue;
        std::wstring command = rows.GetCommandLine(i);
        if (rows.GetIndirectionKey(i) > 0) {
            IndirectionResultTable indirection;
            if (db.FindIndirectionEntry(rows.GetIndirectionKey(i), indirection)) {
                command = indirection.GetCommandLine(0);
            }
        }
        // Cheap test first: a command that does not name the file cannot start it.
        if (TRVUtilities::ToLowerW(command).find(lowerName) == std::wstring::npos) continue;
        const std::wstring other =
            ResolveTargetFile(rows.GetLPType(i), command, rows.GetUserID(i), rows.GetEntryName(i));
        if (!other.empty() && TRVUtilities::IsEqualNoCase(other, path) == 0) return true;
    }
    return false;
}

std::wstring RefusalOf(VostrelDatabase& db, const std::wstring& path, int ownKey) {
    if (TRVUtilities::IsPathInFolder(path, TRVUtilities::GetSpecialFolder(CSIDL_WINDOWS))) {
        return L"it lies in the Windows folder";
    }
    if (g_isProtected(path)) return L"it is a protected system file";
    if (g_isOsSigned(path)) return L"it is signed as part of Windows";
    if (UsedByOtherLoadPoint(db, path, ownKey)) return L"another load point uses it";
    return {};
}

}  // namespace

std::wstring ResolveTargetFile(int type, const std::wstring& commandLine,
                               const std::wstring& userOrControlSet,
                               const std::wstring& entryName) {
    bool view32 = VostrelUtil::IsWOW6432Type(type) != 0;
    if (type == LP_SERVICE) {
        DWORD wow64 = 0;
        view32 =
            TRVUtilities::ReadRegistryDword(
                HKEY_LOCAL_MACHINE,
                TRVUtilities::ControlSetKeyPath(userOrControlSet, L"Services\\" + entryName),
                L"WOW64", wow64) == 1 &&
            wow64 == 1;
    }
    std::wstring work = commandLine;
    if (type == LP_BOOT_EXECUTE) {
        if (StartsWithNoCase(commandLine, L"autocheck")) {
            work = commandLine.size() > 10 ? commandLine.substr(10) : std::wstring();
        }
    } else {
        std::wstring extension;
        TRVUtilities::SplitPath(commandLine, nullptr, nullptr, &extension, nullptr);
        if (!extension.empty() && extension[0] == L'.') extension.erase(0, 1);
        if (TRVUtilities::IsEqualNoCase(extension, L"lnk") == 0) {
            if (!TRVUtilities::GetShortcutTarget(commandLine, work)) return {};
        }
    }
    if (type == LP_DRIVER) {
        const std::wstring windows = TRVUtilities::GetSpecialFolder(CSIDL_WINDOWS);
        if (StartsWithNoCase(commandLine, L"\\??\\")) {
            work = commandLine.substr(4);
        } else if (StartsWithNoCase(commandLine, L"\\SystemRoot\\")) {
            work = windows + commandLine.substr(11);
        } else if (commandLine.size() < 3 || commandLine.compare(1, 2, L":\\") != 0) {
            work = windows + L"\\" + commandLine;
        }
    }
    const auto& resolver = Resolver(view32);
    if (work.empty()) return {};
    if (work[0] == L'"' || work.find(L' ') == std::wstring::npos) return resolver.ResolveText(work);
    // The longest quoted prefix that resolves wins.
    std::wstring found;
    for (size_t at = work.find(L' ');; at = work.find(L' ', at + 1)) {
        const size_t end = at == std::wstring::npos ? work.size() : at;
        const std::wstring candidate = L"\"" + work.substr(0, end) + L"\"" + work.substr(end);
        std::wstring answer = resolver.ResolveText(candidate);
        if (!answer.empty()) found = std::move(answer);
        if (at == std::wstring::npos) break;
    }
    return found;
}

std::vector<std::wstring> SplitPendingRenames(const std::vector<BYTE>& image) {
    const size_t units = image.size() / sizeof(wchar_t);
    std::wstring text(units, L'\0');
    if (units) memcpy(text.data(), image.data(), units * sizeof(wchar_t));
    std::vector<std::wstring> list;
    size_t start = 0;
    for (size_t i = 0; i < units; ++i) {
        if (text[i] != L'\0') continue;
        list.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    if (start < units) {
        list.push_back(text.substr(start));  // the last string lacks its NUL
    } else if (!list.empty() && list.back().empty()) {
        list.pop_back();  // the final terminating NUL
    }
    return list;
}

std::vector<std::wstring> DropPendingRename(const std::vector<std::wstring>& list,
                                            const std::wstring& source,
                                            const std::wstring& target) {
    std::vector<std::wstring> kept;
    for (size_t i = 0; i + 1 < list.size(); i += 2) {
        if (list[i] == source && list[i + 1] == target) continue;
        kept.push_back(list[i]);
        kept.push_back(list[i + 1]);
    }
    return kept;
}

void SetTargetFileChecksForTests(FileCheck isProtected, FileCheck isOsSigned) {
    g_isProtected = isProtected ? isProtected : SystemProtected;
    g_isOsSigned = isOsSigned ? isOsSigned : SignedByOs;
}

}  // namespace Pellam::detail

namespace Pellam {

PellamResult QuarantineTargetFile(int quarantineKey) {
    using namespace detail;
    return OnQuarantineRow(quarantineKey, [](VostrelDatabase& db, const QuarantineResultTable& row,
                                             int key) {
        const std::wstring indirection = row.GetIndirectionCommandLine(0);
        const std::wstring command = indirection.empty() ? row.GetCommandLine(0) : indirection;
        const std::wstring path =
            ResolveTargetFile(row.GetLPType(0), command, row.GetUserID(0), row.GetEntryName(0));
        if (path.empty()) return 1;
        const std::wstring refusal = RefusalOf(db, path, row.GetOldLPKey(0));
        if (!refusal.empty()) {
            SetLastErrorText(L"Target file not quarantined: " + refusal + L". Path = \"" + path +
                             L"\"");
            return 0;
        }
        const std::wstring renamed = path + kTargetSuffix;
        if (!MoveFileExW(path.c_str(), renamed.c_str(), MOVEFILE_DELAY_UNTIL_REBOOT)) {
            SetLastErrorText(L"Unable to schedule the rename of the target file. Error Code = " +
                             Decimal(::GetLastError()) + L" Path = \"" + path + L"\"");
            return 0;
        }
        db.AddQuarantineRestoreTargetPath(key, renamed);
        return 1;
    });
}

PellamResult RestoreTargetFile(int quarantineKey) {
    using namespace detail;
    return OnQuarantineRow(
        quarantineKey, [](VostrelDatabase&, const QuarantineResultTable& row, int) {
            const std::wstring renamed = row.GetRestoreTargetPath(0);
            const size_t suffix = std::size(kTargetSuffix) - 1;
            // Only a name this library gave is moved back (dropping ".vtg").
            if (renamed.size() > suffix &&
                TRVUtilities::IsEqualNoCase(renamed.substr(renamed.size() - suffix),
                                            kTargetSuffix) == 0) {
                const std::wstring original = renamed.substr(0, renamed.size() - suffix);
                MoveFileExW(renamed.c_str(), original.c_str(), MOVEFILE_COPY_ALLOWED);
            }
            return 1;
        });
}

PellamResult RemovePendingFileRenames(const std::wstring& source, const std::wstring& target) {
    using namespace detail;
    return Guarded([&] {
        RegistryValue value;
        if (ReadValue(HKEY_LOCAL_MACHINE, kSessionManagerKey, kPendingRenames, value) !=
            ERROR_SUCCESS) {
            return 1;
        }
        const auto kept = DropPendingRename(SplitPendingRenames(value.data), L"\\??\\" + source,
                                            L"\\??\\" + target);
        WriteValue(HKEY_LOCAL_MACHINE, kSessionManagerKey, kPendingRenames, MultiStringValue(kept));
        return 1;
    });
}

}  // namespace Pellam
