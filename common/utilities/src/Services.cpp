#include "TRVUtilities/Services.h"

#include "TRVUtilities/Files.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Text.h"

#include <psapi.h>

#include <memory>

namespace TRVUtilities {

namespace {

UniqueServiceHandle OpenManager(DWORD access) {
    return UniqueServiceHandle(OpenSCManagerW(nullptr, nullptr, access));
}

UniqueServiceHandle OpenService(const UniqueServiceHandle& manager, const std::wstring& name,
                                DWORD access) {
    if (!manager) return UniqueServiceHandle();
    return UniqueServiceHandle(OpenServiceW(manager.get(), name.c_str(), access));
}

bool QueryStatus(SC_HANDLE service, SERVICE_STATUS_PROCESS& status) {
    DWORD needed = 0;
    return QueryServiceStatusEx(service, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&status),
                                sizeof(status), &needed) != FALSE;
}

bool ReadVersion(OSVERSIONINFOEXW& info) {
    info = OSVERSIONINFOEXW{};
    info.dwOSVersionInfoSize = sizeof(info);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
    return GetVersionExW(reinterpret_cast<OSVERSIONINFOW*>(&info)) != FALSE;
#pragma GCC diagnostic pop
}

WORD OwnProcessorArchitecture() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return system.wProcessorArchitecture;
}

}  // namespace

int QueryServiceState(const std::wstring& serviceName) {
    UniqueServiceHandle manager = OpenManager(SC_MANAGER_ENUMERATE_SERVICE);
    if (!manager) return -1;
    return QueryServiceState(manager.get(), serviceName);
}

int QueryServiceState(SC_HANDLE manager, const std::wstring& serviceName) {
    if (!manager) return -1;
    UniqueServiceHandle service(OpenServiceW(manager, serviceName.c_str(), SERVICE_QUERY_STATUS));
    if (!service) return GetLastError() == ERROR_SERVICE_DOES_NOT_EXIST ? 0 : -1;
    SERVICE_STATUS_PROCESS status{};
    if (!QueryStatus(service.get(), status)) return -1;
    return static_cast<int>(status.dwCurrentState);
}

int GetServiceStatus(const std::wstring& serviceName, SERVICE_STATUS_PROCESS& status) {
    UniqueServiceHandle manager = OpenManager(SC_MANAGER_ENUMERATE_SERVICE);
    UniqueServiceHandle service = OpenService(manager, serviceName, SERVICE_QUERY_STATUS);
    if (!service) return 0;
    SERVICE_STATUS_PROCESS read{};
    if (!QueryStatus(service.get(), read)) return 0;
    status = read;
    return 1;
}

int StartServiceByName(const std::wstring& serviceName,
                       const std::vector<std::wstring>* arguments) {
    UniqueServiceHandle manager = OpenManager(SC_MANAGER_ALL_ACCESS);
    UniqueServiceHandle service = OpenService(manager, serviceName, SERVICE_START);
    if (!service) return 0;
    std::vector<const wchar_t*> pointers;
    if (arguments)
        for (const std::wstring& argument : *arguments) pointers.push_back(argument.c_str());
    return StartServiceW(service.get(), static_cast<DWORD>(pointers.size()),
                         pointers.empty() ? nullptr : pointers.data());
}

int StopServiceByName(const std::wstring& serviceName) {
    UniqueServiceHandle manager = OpenManager(SC_MANAGER_ALL_ACCESS);
    UniqueServiceHandle service =
        OpenService(manager, serviceName, SERVICE_STOP | SERVICE_QUERY_STATUS);
    if (!service) return 0;
    SERVICE_STATUS plain{};
    if (!ControlService(service.get(), SERVICE_CONTROL_STOP, &plain)) return 0;
    for (;;) {
        SERVICE_STATUS_PROCESS status{};
        if (!QueryStatus(service.get(), status)) break;
        Sleep(100);
        if (status.dwCurrentState != SERVICE_STOP_PENDING) break;
    }
    return 1;
}

std::wstring ServiceProgramFromBinaryPath(const std::wstring& binaryPath) {
    if (!binaryPath.empty() && binaryPath[0] == L'"') {
        size_t close = binaryPath.find(L'"', 1);
        return binaryPath.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1);
    }
    // An unquoted path with spaces is still one program when such a file exists.
    if (FileExists(binaryPath)) return binaryPath;
    std::vector<std::wstring> pieces;
    SplitString(binaryPath, L' ', pieces, 1);
    return pieces.empty() ? binaryPath : pieces.front();
}

int GetServiceBinaryPath(const std::wstring& serviceName, std::wstring& path, int programOnly) {
    UniqueServiceHandle manager = OpenManager(SC_MANAGER_ENUMERATE_SERVICE);
    UniqueServiceHandle service = OpenService(manager, serviceName, SERVICE_QUERY_CONFIG);
    if (!service) return 0;
    DWORD needed = 0;
    if (QueryServiceConfigW(service.get(), nullptr, 0, &needed) ||
        GetLastError() != ERROR_INSUFFICIENT_BUFFER)
        return 0;
    std::unique_ptr<BYTE[]> buffer(new BYTE[needed]);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.get());
    if (!QueryServiceConfigW(service.get(), config, needed, &needed)) return 0;
    std::wstring binaryPath = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
    path = programOnly ? ServiceProgramFromBinaryPath(binaryPath) : binaryPath;
    return 1;
}

int EnumerateServices(std::vector<std::wstring>& names) {
    UniqueServiceHandle manager = OpenManager(SC_MANAGER_ENUMERATE_SERVICE);
    if (!manager) return static_cast<int>(names.size());
    std::unique_ptr<BYTE[]> buffer;
    DWORD size = 0;
    DWORD resume = 0;
    for (;;) {
        DWORD needed = 0;
        DWORD count = 0;
        BOOL ok = EnumServicesStatusExW(manager.get(), SC_ENUM_PROCESS_INFO, SERVICE_WIN32,
                                        SERVICE_STATE_ALL, buffer.get(), size, &needed, &count,
                                        &resume, nullptr);
        DWORD error = ok ? ERROR_SUCCESS : GetLastError();
        if (!ok && error != ERROR_MORE_DATA) break;
        const auto* entries = reinterpret_cast<const ENUM_SERVICE_STATUS_PROCESSW*>(buffer.get());
        for (DWORD i = 0; entries && i < count; ++i)
            if (entries[i].lpServiceName) names.emplace_back(entries[i].lpServiceName);
        if (ok) break;
        // A manager that keeps asking for no more room would loop for ever.
        if (needed == 0) break;
        buffer.reset(new BYTE[needed]);
        size = needed;
    }
    return static_cast<int>(names.size());
}

int OSVersionCodeFromInfo(const OSVERSIONINFOEXW& info, WORD processorArchitecture) {
    const DWORD major = info.dwMajorVersion;
    const DWORD minor = info.dwMinorVersion;
    const bool workstation = info.wProductType == VER_NT_WORKSTATION;
    if (info.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
        switch (minor) {
            case 0:
                return OSCodeWin95;
            case 10:
                return OSCodeWin98;
            case 90:
                return OSCodeWinMe;
            default:
                return OSCodeUnknown;
        }
    }
    if (info.dwPlatformId != VER_PLATFORM_WIN32_NT) return OSCodeUnknown;
    if (major == 10) return workstation ? OSCodeWin10 : OSCodeServer2016;
    if (major == 6) {
        switch (minor) {
            case 0:
                return workstation ? OSCodeVista : OSCodeServer2008;
            case 1:
                return workstation ? OSCodeWin7 : OSCodeServer2008R2;
            case 2:
                return workstation ? OSCodeWin8 : OSCodeServer2012;
            case 3:
                return workstation ? OSCodeWin81 : OSCodeServer2012R2;
            default:
                return OSCodeUnknown;
        }
    }
    if (major == 5) {
        switch (minor) {
            case 0:
                return OSCodeWin2000;
            case 1:
                return OSCodeWinXP;
            case 2:
                return workstation && processorArchitecture == PROCESSOR_ARCHITECTURE_AMD64
                           ? OSCodeWinXP64
                           : OSCodeServer2003;
            default:
                return OSCodeUnknown;
        }
    }
    return OSCodeUnknown;
}

std::wstring OSNamePiece(int versionCode) {
    switch (versionCode) {
        case OSCodeWin95:
            return L"95 ";
        case OSCodeWin98:
            return L"98 ";
        case OSCodeWinMe:
            return L"Me ";
        case OSCodeWin2000:
            return L"2000 ";
        case OSCodeWinXP:
        case OSCodeWinXP64:
            return L"XP ";
        case OSCodeServer2003:
            return L"Server 2003 ";
        case OSCodeVista:
            return L"Vista ";
        case OSCodeServer2008:
            return L"Server 2008 ";
        case OSCodeWin7:
            return L"7 ";
        case OSCodeWin8:
            return L"8 ";
        case OSCodeWin10:
            return L"10 ";
        case OSCodeWin81:
            return L"8.1 ";
        case OSCodeServer2008R2:
            return L"Server 2008 R2 ";
        case OSCodeServer2012:
            return L"Server 2012 ";
        case OSCodeServer2012R2:
            return L"Server 2012 R2 ";
        case OSCodeServer2016:
            return L"Server 2016 ";
        default:
            return L"";
    }
}

std::wstring OSNameFromInfo(const OSVERSIONINFOEXW& info, WORD processorArchitecture) {
    std::wstring name = L"Windows ";
    name += OSNamePiece(OSVersionCodeFromInfo(info, processorArchitecture));
    if (info.dwPlatformId == VER_PLATFORM_WIN32_NT && info.szCSDVersion[0] != L'\0') {
        // The record's text need not be terminated inside its 128 characters.
        const size_t capacity = sizeof(info.szCSDVersion) / sizeof(info.szCSDVersion[0]);
        name += std::wstring(info.szCSDVersion, wcsnlen(info.szCSDVersion, capacity));
        name += L" ";
    }
    name += L"(" + NumberToTextW(static_cast<unsigned long>(info.dwMajorVersion)) + L"." +
            NumberToTextW(static_cast<unsigned long>(info.dwMinorVersion)) + L"." +
            NumberToTextW(static_cast<unsigned long>(info.dwBuildNumber)) + L")";
    return name;
}

int GetOSVersionCode() {
    OSVERSIONINFOEXW info;
    if (!ReadVersion(info)) return OSCodeUnknown;
    return OSVersionCodeFromInfo(info, OwnProcessorArchitecture());
}

std::wstring GetOSName() {
    OSVERSIONINFOEXW info;
    if (!ReadVersion(info)) return L"";
    return OSNameFromInfo(info, OwnProcessorArchitecture());
}

DWORD GetProcessorCount() {
    SYSTEM_INFO system{};
    GetSystemInfo(&system);
    return system.dwNumberOfProcessors;
}

int Is64BitWindows() {
    SYSTEM_INFO system{};
    GetNativeSystemInfo(&system);
    return system.wProcessorArchitecture == PROCESSOR_ARCHITECTURE_AMD64 ? 1 : 0;
}

SIZE_T GetWorkingSetSize() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    if (!GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))) return 0;
    return counters.WorkingSetSize;
}

std::wstring GetComputerNameText() {
    wchar_t buffer[16];
    DWORD size = 16;
    if (!GetComputerNameW(buffer, &size)) return L"";
    return std::wstring(buffer, size);
}

}  // namespace TRVUtilities
