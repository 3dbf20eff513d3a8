#include "TarvoSystem.h"

#include <aclapi.h>
#include <lm.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <vector>

#include "TRVUtilities/Adapters.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Services.h"
#include "TRVUtilities/Text.h"
#include "TRVUtilities/Time.h"

namespace TarvoNet {

namespace {

void AddIfNotEmpty(TarvoFields& fields, const wchar_t* name, const std::wstring& value) {
    if (!value.empty()) fields[name] = value;
}

std::wstring ProcessorName() {
    std::wstring name;
    if (!TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE,
                                          L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                          L"ProcessorNameString", name))
        return std::wstring();
    return TRVUtilities::TrimW(name);
}

std::wstring MemoryText() {
    MEMORYSTATUSEX status{};
    status.dwLength = sizeof(status);
    if (!GlobalMemoryStatusEx(&status)) return std::wstring();
    return TRVUtilities::FormatByteSize(status.ullTotalPhys);
}

std::wstring ComputerName() {
    wchar_t name[16] = {};
    DWORD size = 16;
    return GetComputerNameW(name, &size) ? std::wstring(name, size) : std::wstring();
}

struct NetBufferFreeFn {
    void operator()(LPWSTR buffer) const noexcept { NetApiBufferFree(buffer); }
};
using UniqueNetBuffer =
    TRVUtilities::UniqueResource<LPWSTR, NetBufferFreeFn, TRVUtilities::detail::NullValue<LPWSTR>>;

// "domain" when joined to a domain, else "workgroup" when in one.
void AddJoinInformation(TarvoFields& fields) {
    UniqueNetBuffer name;
    NETSETUP_JOIN_STATUS status = NetSetupUnknownStatus;
    if (NetGetJoinInformation(nullptr, name.put(), &status) != NERR_Success || !name) return;
    if (status == NetSetupDomainName)
        AddIfNotEmpty(fields, L"domain", name.get());
    else if (status == NetSetupWorkgroupName)
        AddIfNotEmpty(fields, L"workgroup", name.get());
}

std::wstring MacText(const IP_ADAPTER_ADDRESSES& adapter) {
    std::wstring text;
    for (ULONG i = 0; i < adapter.PhysicalAddressLength && i < MAX_ADAPTER_ADDRESS_LENGTH; ++i) {
        wchar_t hex[3];
        swprintf(hex, 3, L"%02X", adapter.PhysicalAddress[i]);
        text += hex;
    }
    return text;
}

struct WinsockSession {
    bool started = false;
    WinsockSession() {
        WSADATA data;
        started = WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }
    ~WinsockSession() {
        if (started) WSACleanup();
    }
};

}  // namespace

bool ChooseAdapter(const IP_ADAPTER_ADDRESSES* first, std::wstring& ip, std::wstring& mac) {
    std::wstring address;
    const IP_ADAPTER_ADDRESSES* adapter = TRVUtilities::FindConnectionAdapter(first, address);
    if (!adapter) return false;
    ip = address;
    mac = MacText(*adapter);
    return true;
}

bool FindReportedAdapter(std::wstring& ip, std::wstring& mac) {
    WinsockSession winsock;
    if (!winsock.started) return false;
    ULONG size = 15000;
    std::vector<unsigned char> buffer;
    ULONG result = ERROR_BUFFER_OVERFLOW;
    // The list may grow between two calls: ask again while the system wants more room.
    for (int attempt = 0; attempt < 4 && result == ERROR_BUFFER_OVERFLOW; ++attempt) {
        buffer.assign(size, 0);
        result =
            GetAdaptersAddresses(AF_INET, GAA_FLAG_INCLUDE_PREFIX, nullptr,
                                 reinterpret_cast<IP_ADAPTER_ADDRESSES*>(buffer.data()), &size);
    }
    if (result != NO_ERROR) return false;
    return ChooseAdapter(reinterpret_cast<const IP_ADAPTER_ADDRESSES*>(buffer.data()), ip, mac);
}

void CollectSystemFields(TarvoFields& fields) {
    AddIfNotEmpty(fields, L"os", TRVUtilities::GetOSName());
    AddIfNotEmpty(fields, L"processor", ProcessorName());
    AddIfNotEmpty(fields, L"memory", MemoryText());
    AddIfNotEmpty(fields, L"name", ComputerName());
    AddJoinInformation(fields);
    std::wstring ip, mac;
    if (FindReportedAdapter(ip, mac)) {
        AddIfNotEmpty(fields, L"ip_addr", ip);
        AddIfNotEmpty(fields, L"mac_addr", mac);
    }
    SYSTEM_INFO info{};
    GetNativeSystemInfo(&info);
    fields[L"proc_arch"] = std::to_wstring(info.wProcessorArchitecture);
    AddIfNotEmpty(fields, L"current_control_set", TRVUtilities::GetCurrentControlSet());
}

std::wstring FormatEventTime(long long time, const TIME_ZONE_INFORMATION* zone) {
    SYSTEMTIME utc{}, local{};
    if (!TRVUtilities::TimeToSystemTime(static_cast<__time64_t>(time), utc)) return std::wstring();
    if (!SystemTimeToTzSpecificLocalTime(const_cast<TIME_ZONE_INFORMATION*>(zone), &utc, &local))
        return std::wstring();
    return TRVUtilities::FormatLogStamp(local, 1);
}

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

std::wstring PatchFolderPath() {
    return TRVUtilities::JoinPath(TRVUtilities::GetSpecialFolder(CSIDL_COMMON_APPDATA),
                                  L"Kelmar Verozaru\\Vostrel\\patch");
}

namespace {

using UniqueSecurityDescriptor = TRVUtilities::UniqueLocalMem;

// Full control for SYSTEM and Administrators, inherited by everything below,
// nothing inherited from above.
constexpr wchar_t kPatchFolderSddl[] = L"D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)";

bool SidIs(PSID sid, WELL_KNOWN_SID_TYPE type) {
    return IsWellKnownSid(sid, type) != FALSE;
}

// The SID of the running account, held in the caller's buffer.
PSID CurrentUserSid(std::vector<unsigned char>& buffer) {
    TRVUtilities::UniqueHandle token;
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

bool TrustedOwner(const std::wstring& folder) {
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR raw = nullptr;
    if (GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner,
                              nullptr, nullptr, nullptr, &raw) != ERROR_SUCCESS)
        return false;
    UniqueSecurityDescriptor descriptor(raw);
    std::vector<unsigned char> buffer;
    return IsTrustedPatchFolderOwner(owner, CurrentUserSid(buffer));
}

}  // namespace

bool IsTrustedPatchFolderOwner(PSID owner, PSID self) {
    if (!owner || !IsValidSid(owner)) return false;
    if (SidIs(owner, WinLocalSystemSid) || SidIs(owner, WinBuiltinAdministratorsSid)) return true;
    return self && IsValidSid(self) && EqualSid(owner, self);
}

bool PreparePatchFolder(const std::wstring& folder) {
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
    if (!TrustedOwner(folder)) return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    if (!GetSecurityDescriptorDacl(raw, &present, &dacl, &defaulted) || !present) return false;
    return SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION,
                                 nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
}

}  // namespace TarvoNet
