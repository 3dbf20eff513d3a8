#include "TRVUtilities/PatchFolder.h"

#include <aclapi.h>
#include <sddl.h>

#include <vector>

#include "TRVUtilities/Handles.h"

namespace TRVUtilities {

bool IsDeviceName(const std::wstring& name) {
    // Windows opens a device for these names whatever follows the first dot.
    std::wstring stem = name.substr(0, name.find(L'.'));
    while (!stem.empty() && (stem.back() == L' ' || stem.back() == L'.')) stem.pop_back();
    for (wchar_t& c : stem)
        if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - L'a' + L'A');
    if (stem == L"CON" || stem == L"PRN" || stem == L"AUX" || stem == L"NUL" ||
        stem == L"CONIN$" || stem == L"CONOUT$" || stem == L"CLOCK$")
        return true;
    return stem.size() == 4 && (stem.compare(0, 3, L"COM") == 0 || stem.compare(0, 3, L"LPT") == 0) &&
           stem[3] >= L'0' && stem[3] <= L'9';
}

bool IsPlainUpdateFileName(const std::wstring& name) {
    if (name.empty() || name.size() > kMaxUpdateFileName) return false;
    if (name.find(L"..") != std::wstring::npos) return false;
    for (wchar_t c : name) {
        const bool plain = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') ||
                           (c >= L'0' && c <= L'9') || c == L'.' || c == L'_' || c == L'-';
        if (!plain) return false;
    }
    // Windows drops a trailing dot or space, so the file would land under
    // another name than the one checked.
    if (name.back() == L'.' || name.back() == L' ') return false;
    return !IsDeviceName(name);
}

namespace {

using UniqueSecurityDescriptor = UniqueLocalMem;

// Full control for SYSTEM and Administrators, inherited by everything below,
// nothing inherited from above.
constexpr wchar_t kPatchFolderSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

bool SidIs(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return IsWellKnownSid(sid, type) != FALSE;
}

// The SID of the running account, held in the caller's buffer.
PSID CurrentUserSid(std::vector<unsigned char>& buffer) {
    UniqueHandle token;
    if (!OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, token.put()) &&
        !OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put()))
        return nullptr;
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (!size) return nullptr;
    buffer.assign(size, 0);
    if (!GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return nullptr;
    return reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
}

bool TrustedOwner(const std::wstring& folder, const FolderOwnerReader& readOwner) {
    std::vector<unsigned char> owner;
    if (!readOwner || !readOwner(folder, owner)) return false;
    // Byte 1 of a SID counts its parts: they must all lie in what was read.
    if (owner.size() < 2 || GetSidLengthRequired(owner[1]) > owner.size()) return false;
    std::vector<unsigned char> buffer;
    return IsTrustedPatchFolderOwner(owner.data(), CurrentUserSid(buffer));
}

}  // namespace

bool ReadFolderOwner(const std::wstring& folder, std::vector<unsigned char>& owner) {
    PSID sid = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &sid,
                              nullptr, nullptr, nullptr, &raw) != ERROR_SUCCESS)
        return false;
    UniqueSecurityDescriptor descriptor(raw);
    if (!sid || !IsValidSid(sid)) return false;
    const unsigned char* bytes = static_cast<const unsigned char*>(sid);
    owner.assign(bytes, bytes + GetLengthSid(sid));
    return true;
}

bool IsTrustedPatchFolderOwner(PSID owner, PSID self) {
    if (!owner || !IsValidSid(owner)) return false;
    if (SidIs(owner, WinLocalSystemSid) || SidIs(owner, WinBuiltinAdministratorsSid)) return true;
    return self && IsValidSid(self) && EqualSid(owner, self);
}

bool PreparePatchFolder(const std::wstring& folder, const FolderOwnerReader& readOwner) {
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kPatchFolderSddl, SDDL_REVISION_1,
                                                              &raw, nullptr))
        return false;
    UniqueSecurityDescriptor descriptor(raw);
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), raw, FALSE};
    if (CreateDirectoryW(folder.c_str(), &attributes)) return true;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return false;

    const DWORD found = GetFileAttributesW(folder.c_str());
    if (found == INVALID_FILE_ATTRIBUTES || !(found & FILE_ATTRIBUTE_DIRECTORY) ||
        (found & FILE_ATTRIBUTE_REPARSE_POINT))
        return false;
    // Someone else's folder may hold anything: what lies there is run later.
    if (!TrustedOwner(folder, readOwner)) return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted) || !present) return false;
    return SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

}  // namespace TRVUtilities
