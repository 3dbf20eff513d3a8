#include "TRVUtilities/Accounts.h"

#include <aclapi.h>
#include <psapi.h>
#include <sddl.h>

#include <vector>

#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"

namespace TRVUtilities {

namespace {

const wchar_t kProfileListKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList\\";
const wchar_t kSystemAccount[] = L"SYSTEM";

struct FixedAccount {
    const wchar_t* sid;
    const wchar_t* name;
};
const FixedAccount kServiceAccounts[] = {
    {L"S-1-5-18", L"SYSTEM"},
    {L"S-1-5-19", L"LOCAL SERVICE"},
    {L"S-1-5-20", L"NETWORK SERVICE"},
};

// Looks a SID up on the local system; false when it has no account.
bool LookupSid(PSID sid, std::wstring& domain, std::wstring& name) {
    DWORD nameLength = 0;
    DWORD domainLength = 0;
    SID_NAME_USE use;
    LookupAccountSidW(nullptr, sid, nullptr, &nameLength, nullptr, &domainLength, &use);
    if (nameLength == 0) return false;
    std::vector<wchar_t> nameBuffer(nameLength);
    std::vector<wchar_t> domainBuffer(domainLength ? domainLength : 1);
    if (!LookupAccountSidW(nullptr, sid, nameBuffer.data(), &nameLength,
                           domainLength ? domainBuffer.data() : nullptr, &domainLength, &use))
        return false;
    name.assign(nameBuffer.data());
    domain.assign(domainLength ? domainBuffer.data() : L"");
    return true;
}

std::wstring SidToText(PSID sid) {
    wchar_t* text = nullptr;
    if (!ConvertSidToStringSidW(sid, &text)) return {};
    UniqueLocalMem owned(text);
    return text;
}

// The owner SID of an object, with the descriptor that holds it.
struct OwnerInfo {
    PSID sid = nullptr;
    UniqueLocalMem descriptor;
};

bool ReadOwner(HANDLE object, SE_OBJECT_TYPE type, OwnerInfo& owner) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(object, type, OWNER_SECURITY_INFORMATION, &owner.sid, nullptr, nullptr,
                        nullptr, &descriptor) != ERROR_SUCCESS)
        return false;
    owner.descriptor.reset(descriptor);
    return owner.sid != nullptr;
}

std::wstring ImageDevicePath(HANDLE process) {
    wchar_t path[260] = {};
    const DWORD length = GetProcessImageFileNameW(process, path, 260);
    return std::wstring(path, length);
}

bool IsFixedProcess(ULONG_PTR processId, std::wstring& image) {
    if (processId == 0) {
        image = L"System Idle";
        return true;
    }
    if (processId == 4) {
        image = L"System";
        return true;
    }
    return false;
}

}  // namespace

int EnablePrivilege(HANDLE token, const std::wstring& privilegeName, int enable) {
    TOKEN_PRIVILEGES privileges{};
    if (!LookupPrivilegeValueW(nullptr, privilegeName.c_str(), &privileges.Privileges[0].Luid))
        return 0;
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = enable ? SE_PRIVILEGE_ENABLED : 0;
    if (!AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr)) return 0;
    return GetLastError() == ERROR_NOT_ALL_ASSIGNED ? 0 : 1;
}

std::wstring GetAccountName(PSID sid, int withDomain) {
    std::wstring domain;
    std::wstring name;
    if (!sid || !LookupSid(sid, domain, name)) return {};
    // An account without a domain (Everyone) gets no lone backslash.
    if (withDomain && !domain.empty()) return domain + L"\\" + name;
    return name;
}

std::wstring GetAccountName(const std::wstring& sidText, int withDomain) {
    PSID sid = nullptr;
    if (!ConvertStringSidToSidW(sidText.c_str(), &sid)) return {};
    UniqueLocalMem owned(sid);
    return GetAccountName(sid, withDomain);
}

std::wstring GetAccountName(const wchar_t* sidText, int withDomain) {
    return sidText ? GetAccountName(std::wstring(sidText), withDomain) : std::wstring();
}

namespace {

std::wstring FallbackAccountName(const std::wstring& sidText) {
    for (const auto& fixed : kServiceAccounts)
        if (CompareNoCaseW(sidText, fixed.sid) == 0) return fixed.name;
    return GetProfileFolderName(sidText);
}

}  // namespace

std::wstring GetWellKnownAccountName(PSID sid, int withDomain) {
    std::wstring name = GetAccountName(sid, withDomain);
    if (!name.empty() || !sid) return name;
    const std::wstring text = SidToText(sid);
    return text.empty() ? std::wstring() : FallbackAccountName(text);
}

std::wstring GetWellKnownAccountName(const std::wstring& sidText, int withDomain) {
    std::wstring name = GetAccountName(sidText, withDomain);
    if (!name.empty()) return name;
    return FallbackAccountName(sidText);
}

std::wstring GetWellKnownAccountName(const wchar_t* sidText, int withDomain) {
    return sidText ? GetWellKnownAccountName(std::wstring(sidText), withDomain) : std::wstring();
}

std::wstring GetProfileFolderName(const std::wstring& sidText) {
    std::wstring path;
    if (!ReadRegistryString(HKEY_LOCAL_MACHINE, kProfileListKey + sidText, L"ProfileImagePath",
                            path))
        return {};
    const size_t slash = path.rfind(L'\\');
    if (slash == std::wstring::npos) return {};
    return path.substr(slash + 1);
}

std::wstring GetProfileFolder(const std::wstring& sidText) {
    return GetProfileFolderName(sidText);
}

std::wstring GetFileOwner(const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                FILE_FLAG_BACKUP_SEMANTICS | FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return {};
    OwnerInfo owner;
    if (!ReadOwner(file.get(), SE_FILE_OBJECT, owner)) return {};
    return GetWellKnownAccountName(owner.sid, 0);
}

int IsUserHive(const std::wstring& name) {
    if (name.size() == 8) {
        for (const wchar_t* fixed : {L".DEFAULT", L"S-1-5-18", L"S-1-5-19", L"S-1-5-20"})
            if (CompareNoCaseW(name, fixed) == 0) return 1;
        return 0;
    }
    std::vector<std::wstring> pieces;
    SplitString(name, L"-", pieces, -1);
    if (pieces.size() != 8) return 0;
    if (CompareNoCaseW(pieces[0], L"S") != 0 || pieces[1] != L"1" || pieces[2] != L"5" ||
        pieces[3] != L"21")
        return 0;
    for (size_t i = 4; i < 8; ++i)
        if (!IsDecimalNumber(pieces[i])) return 0;
    return 1;
}

int IsUserClassesHive(const std::wstring& name) {
    std::vector<std::wstring> pieces;
    SplitString(name, L"_", pieces, 1);
    return pieces.size() == 2 && IsUserHive(pieces[0]) && CompareNoCaseW(pieces[1], L"Classes") == 0
               ? 1
               : 0;
}

std::wstring DevicePathToDrivePath(const std::wstring& devicePath) {
    if (devicePath.empty() || devicePath[0] != L'\\') return {};
    const size_t second = devicePath.find(L'\\', 1);
    if (second == std::wstring::npos) return {};
    const size_t third = devicePath.find(L'\\', second + 1);
    const std::wstring device = devicePath.substr(0, third);
    const std::wstring letter = TRVDeviceMap::GetDriveLetter(device);
    if (letter.empty()) return {};
    return letter + L":" +
           (third == std::wstring::npos ? std::wstring() : devicePath.substr(third));
}

std::wstring DevicePathToDosPath(const std::wstring& devicePath) {
    return DevicePathToDrivePath(devicePath);
}

int GetProcessOwner(ULONG_PTR processId, std::wstring& imagePath, std::wstring& account) {
    if (IsFixedProcess(processId, imagePath)) {
        account = kSystemAccount;
        return 1;
    }
    int result = 0;
    std::wstring devicePath;
    UniqueHandle process(OpenProcess(READ_CONTROL | PROCESS_QUERY_INFORMATION, FALSE,
                                     static_cast<DWORD>(processId)));
    if (process) {
        devicePath = ImageDevicePath(process.get());
        OwnerInfo owner;
        std::wstring domain;
        std::wstring name;
        if (ReadOwner(process.get(), SE_KERNEL_OBJECT, owner) &&
            LookupSid(owner.sid, domain, name)) {
            account = domain + L"\\" + name;
            result = 1;
        }
    }
    imagePath = DevicePathToDrivePath(devicePath);
    return result;
}

std::wstring GetProcessImagePath(ULONG_PTR processId) {
    std::wstring image;
    if (IsFixedProcess(processId, image)) return image;
    UniqueHandle process(OpenProcess(PROCESS_QUERY_INFORMATION | PROCESS_VM_READ, FALSE,
                                     static_cast<DWORD>(processId)));
    if (!process) return {};
    return DevicePathToDrivePath(ImageDevicePath(process.get()));
}

int FillProcessInfo(TRVProcessInfo& info, const PROCESSENTRY32W& entry) {
    info.processId = entry.th32ProcessID;
    info.parentId = entry.th32ParentProcessID;
    info.filled = 1;
    if (IsFixedProcess(entry.th32ProcessID, info.imagePath)) {
        info.owner = kSystemAccount;
        return 1;
    }
    UniqueHandle process(
        OpenProcess(READ_CONTROL | PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID));
    if (!process) {
        process.reset(OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, entry.th32ProcessID));
        if (!process) return 0;
        info.limitedAccess = 1;
    }
    info.imagePath = DevicePathToDrivePath(ImageDevicePath(process.get()));
    GetProcessTimes(process.get(), &info.creationTime, &info.exitTime, &info.kernelTime,
                    &info.userTime);
    if (!info.limitedAccess) {
        OwnerInfo owner;
        if (ReadOwner(process.get(), SE_KERNEL_OBJECT, owner))
            info.owner = GetWellKnownAccountName(owner.sid, 0);
    }
    return 1;
}

int GetProcessInfoFromSnapshot(TRVProcessInfo& info, ULONG_PTR processId) {
    UniqueFile snapshot(
        CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, static_cast<DWORD>(processId)));
    if (!snapshot) return 0;
    PROCESSENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    // A process snapshot holds every process: find the one asked for.
    for (BOOL more = Process32FirstW(snapshot.get(), &entry); more;
         more = Process32NextW(snapshot.get(), &entry)) {
        if (entry.th32ProcessID == processId) return FillProcessInfo(info, entry);
    }
    return 0;
}

int EnumProcessIds(std::set<DWORD>& ids) {
    std::vector<DWORD> buffer(2048);
    DWORD bytes = 0;
    if (!EnumProcesses(buffer.data(), static_cast<DWORD>(buffer.size() * sizeof(DWORD)), &bytes))
        return 0;
    const DWORD count = bytes / sizeof(DWORD);
    ids.insert(buffer.begin(), buffer.begin() + count);
    return static_cast<int>(count);
}

}  // namespace TRVUtilities
