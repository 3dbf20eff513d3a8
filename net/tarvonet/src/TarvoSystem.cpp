#include "TarvoSystem.h"

#include <aclapi.h>
#include <lm.h>
#include <sddl.h>
#include <shlobj.h>

#include <cstdio>
#include <vector>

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

std::wstring FirstAddressText(const IP_ADAPTER_ADDRESSES& adapter) {
    for (const IP_ADAPTER_UNICAST_ADDRESS* unicast = adapter.FirstUnicastAddress; unicast;
         unicast = unicast->Next) {
        if (!unicast->Address.lpSockaddr) continue;
        wchar_t text[24];
        DWORD length = 24;
        if (WSAAddressToStringW(unicast->Address.lpSockaddr,
                                static_cast<DWORD>(unicast->Address.iSockaddrLength), nullptr, text,
                                &length) == 0)
            return text;
    }
    return std::wstring();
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
    for (const IP_ADAPTER_ADDRESSES* adapter = first; adapter; adapter = adapter->Next) {
        if (adapter->OperStatus != IfOperStatusUp) continue;
        // The loopback is always up and has no hardware address; a tunnel
        // is not the machine's own connection either.
        if (adapter->IfType == IF_TYPE_SOFTWARE_LOOPBACK || adapter->IfType == IF_TYPE_TUNNEL)
            continue;
        std::wstring address = FirstAddressText(*adapter);
        if (address.empty()) continue;
        ip = address;
        mac = MacText(*adapter);
        return true;
    }
    return false;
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

std::wstring PatchFolderPath() {
    return TRVUtilities::JoinPath(TRVUtilities::GetSpecialFolder(CSIDL_COMMON_APPDATA),
                                  L"Kelmar Verozaru\\Vostrel\\patch");
}

}  // namespace TarvoNet
