#include "PrivateFolder.h"

#include <aclapi.h>
#include <sddl.h>

#include "TRVUtilities/Handles.h"

using TRVUtilities::UniqueFile;
using TRVUtilities::UniqueHandle;
using TRVUtilities::UniqueLocalMem;

namespace {

// A well-known SID in a buffer of its own.
struct WellKnownSid {
    explicit WellKnownSid(WELL_KNOWN_SID_TYPE type) {
        DWORD size = sizeof(bytes);
        valid = ::CreateWellKnownSid(type, nullptr, bytes, &size) != FALSE;
    }
    PSID Get() { return valid ? static_cast<PSID>(bytes) : nullptr; }
    BYTE bytes[SECURITY_MAX_SID_SIZE] = {};
    bool valid = false;
};

std::wstring SidText(PSID sid) {
    LPWSTR text = nullptr;
    if (!sid || !::ConvertSidToStringSidW(sid, &text)) return L"(unknown)";
    UniqueLocalMem owned(text);
    return text;
}

std::wstring Code(DWORD code) {
    return std::to_wstring(code);
}

// The user of the process's token, in sid (empty when it cannot be read).
std::vector<BYTE> ProcessUser() {
    HANDLE raw = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &raw)) return {};
    UniqueHandle token(raw);
    DWORD size = 0;
    ::GetTokenInformation(token.get(), TokenUser, nullptr, 0, &size);
    if (size == 0) return {};
    std::vector<BYTE> buffer(size);
    if (!::GetTokenInformation(token.get(), TokenUser, buffer.data(), size, &size)) return {};
    PSID sid = reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid;
    std::vector<BYTE> copy(::GetLengthSid(sid));
    if (!::CopySid(static_cast<DWORD>(copy.size()), copy.data(), sid)) return {};
    return copy;
}

}  // namespace

int BuildPrivateFolderAcl(std::vector<BYTE>& acl) {
    WellKnownSid system(WinLocalSystemSid);
    WellKnownSid administrators(WinBuiltinAdministratorsSid);
    if (!system.valid || !administrators.valid) return 0;
    const DWORD size = sizeof(ACL) +
                       2 * (sizeof(ACCESS_ALLOWED_ACE) - sizeof(DWORD)) +
                       ::GetLengthSid(system.Get()) + ::GetLengthSid(administrators.Get());
    std::vector<BYTE> built(size);
    PACL list = reinterpret_cast<PACL>(built.data());
    const DWORD inherit = OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE;
    if (!::InitializeAcl(list, size, ACL_REVISION) ||
        !::AddAccessAllowedAceEx(list, ACL_REVISION, inherit, FILE_ALL_ACCESS, system.Get()) ||
        !::AddAccessAllowedAceEx(list, ACL_REVISION, inherit, FILE_ALL_ACCESS,
                                 administrators.Get()))
        return 0;
    acl.swap(built);
    return 1;
}

int IsTrustedFolderOwner(PSID owner, PSID serviceAccount) {
    if (!owner || !::IsValidSid(owner)) return 0;
    if (::IsWellKnownSid(owner, WinLocalSystemSid) ||
        ::IsWellKnownSid(owner, WinBuiltinAdministratorsSid))
        return 1;
    return serviceAccount && ::IsValidSid(serviceAccount) && ::EqualSid(owner, serviceAccount) ? 1
                                                                                               : 0;
}

int EnsurePrivateFolder(const std::wstring& path, std::wstring& error) {
    std::vector<BYTE> self = ProcessUser();
    return EnsurePrivateFolder(path, error, self.empty() ? nullptr : self.data());
}

int EnsurePrivateFolder(const std::wstring& path, std::wstring& error, PSID serviceAccount) {
    std::vector<BYTE> aclBytes;
    if (!BuildPrivateFolderAcl(aclBytes)) {
        error = L"The access list of " + path + L" cannot be built: " + Code(::GetLastError());
        return 0;
    }
    PACL acl = reinterpret_cast<PACL>(aclBytes.data());

    SECURITY_DESCRIPTOR descriptor;
    if (!::InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION) ||
        !::SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE) ||
        !::SetSecurityDescriptorControl(&descriptor, SE_DACL_PROTECTED, SE_DACL_PROTECTED)) {
        error = L"The access list of " + path + L" cannot be built: " + Code(::GetLastError());
        return 0;
    }
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), &descriptor, FALSE};
    const bool created = ::CreateDirectoryW(path.c_str(), &attributes) != FALSE;
    if (!created && ::GetLastError() != ERROR_ALREADY_EXISTS) {
        error = L"Unable to create " + path + L": " + Code(::GetLastError());
        return 0;
    }

    // Held without delete sharing while the folder is checked and secured, so
    // that nobody swaps another folder or a link in meanwhile.
    UniqueFile hold(::CreateFileW(path.c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT,
                                  nullptr));
    if (!hold) {
        error = L"Unable to open " + path + L": " + Code(::GetLastError());
        return 0;
    }
    const DWORD kind = ::GetFileAttributesW(path.c_str());
    if (kind == INVALID_FILE_ATTRIBUTES || !(kind & FILE_ATTRIBUTE_DIRECTORY)) {
        error = path + L" is not a folder; refused.";
        return 0;
    }
    // A link would have the access list set on whatever it points at.
    if (kind & FILE_ATTRIBUTE_REPARSE_POINT) {
        error = path + L" is a link; refused.";
        return 0;
    }

    if (!created) {
        PSID owner = nullptr;
        PSECURITY_DESCRIPTOR ownerDescriptor = nullptr;
        const DWORD status =
            ::GetSecurityInfo(hold.get(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &ownerDescriptor);
        if (status != ERROR_SUCCESS) {
            error = L"Unable to read the owner of " + path + L": " + Code(status);
            return 0;
        }
        UniqueLocalMem ownedDescriptor(ownerDescriptor);
        if (!IsTrustedFolderOwner(owner, serviceAccount)) {
            error = path + L" is owned by " + SidText(owner) + L"; refused.";
            return 0;
        }
    }

    // Set again on a folder that was there (an older or altered access list),
    // and on a new one whose creation did not take the list whole. The files
    // inside are the service's own and rewritten by it; they are not walked.
    // (Wine carries this call into the folder's mode; SetNamedSecurityInfo
    // there leaves it readable to all.)
    if (!::SetFileSecurityW(path.c_str(),
                            DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                            &descriptor)) {
        error = L"Unable to secure " + path + L": " + Code(::GetLastError());
        return 0;
    }
    return 1;
}
