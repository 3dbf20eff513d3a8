#include "DriverInstall.h"

#include "ServiceSettings.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/ServiceBase.h"

using TRVUtilities::UniqueRegKey;
using TRVUtilities::UniqueServiceHandle;

namespace {

constexpr DWORD kDriverAccess = SERVICE_START | SERVICE_STOP | DELETE;

int SetString(HKEY key, const wchar_t* name, const std::wstring& text) {
    return ::RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) ==
           ERROR_SUCCESS;
}

int CreateSubkey(HKEY parent, const wchar_t* name, UniqueRegKey& out) {
    return ::RegCreateKeyExW(parent, name, 0, nullptr, 0, KEY_SET_VALUE | KEY_CREATE_SUB_KEY,
                             nullptr, out.put(), nullptr) == ERROR_SUCCESS;
}

void WriteLine(TRVUtilities::TRVLog& log, const std::wstring& text) {
    log.Write(text, 1, 0);
}

}  // namespace

int InstallService(const std::wstring& programPath) {
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return 0;
    std::wstring binaryPath = L"\"" + programPath + L"\"";
    UniqueServiceHandle service(::CreateServiceW(
        manager.get(), kLoggerServiceName, kLoggerDisplayName, SERVICE_ALL_ACCESS,
        SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL, binaryPath.c_str(),
        kLoggerLoadOrderGroup, nullptr, nullptr, nullptr, nullptr));
    return service ? 1 : 0;
}

int RemoveService() {
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) return 0;
    UniqueServiceHandle service(::OpenServiceW(manager.get(), kLoggerServiceName, DELETE));
    if (!service) return 0;
    return ::DeleteService(service.get()) ? 1 : 0;
}

int SetMinifilterKeys() {
    // Creating the two subkeys needs the create-subkey right besides the
    // right to set values.
    UniqueRegKey serviceKey;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kDriverServiceKey, 0,
                        KEY_SET_VALUE | KEY_CREATE_SUB_KEY, serviceKey.put()) != ERROR_SUCCESS) {
        return 0;
    }
    SetString(serviceKey.get(), L"Group", L"FSFilter Activity Monitor");
    UniqueRegKey instances;
    if (!CreateSubkey(serviceKey.get(), L"Instances", instances)) return 0;
    if (!SetString(instances.get(), L"DefaultInstance", L"AltitudeAndFlags")) return 0;
    UniqueRegKey altitude;
    if (!CreateSubkey(instances.get(), L"AltitudeAndFlags", altitude)) return 0;
    if (!SetString(altitude.get(), L"Altitude", L"373495")) return 0;
    DWORD flags = 0;
    return ::RegSetValueExW(altitude.get(), L"Flags", 0, REG_DWORD,
                            reinterpret_cast<const BYTE*>(&flags), sizeof(flags)) == ERROR_SUCCESS;
}

int RemoveLogDriver() {
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) return 0;
    UniqueServiceHandle service(::OpenServiceW(manager.get(), kDriverServiceName, kDriverAccess));
    if (service) {
        SERVICE_STATUS status{};
        ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
        ::DeleteService(service.get());
    }
    return 1;
}

int InstallLogDriver(const std::wstring& programFolder) {
    std::wstring driverPath = programFolder + L"\\" + kDriverFileName;
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) return 0;
    UniqueServiceHandle service(
        ::CreateServiceW(manager.get(), kDriverServiceName, kDriverDisplayName, kDriverAccess,
                         SERVICE_FILE_SYSTEM_DRIVER, SERVICE_DEMAND_START, SERVICE_ERROR_IGNORE,
                         driverPath.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr));
    if (service) {
        if (!SetMinifilterKeys()) {
            service.reset();
            RemoveLogDriver();
            return 0;
        }
        return 1;
    }
    // Most likely the driver service exists already: it is kept as it is.
    service.reset(::OpenServiceW(manager.get(), kDriverServiceName, kDriverAccess));
    return 1;
}

int StartLogDriver(TRVUtilities::TRVLog& log) {
    log.WriteHeader(L"StartLogDriver");
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) {
        WriteLine(log, L"OpenSCManager: FAILED");
        return 0;
    }
    WriteLine(log, L"OpenSCManager: SUCCESS");
    UniqueServiceHandle service(::OpenServiceW(manager.get(), kDriverServiceName, kDriverAccess));
    if (!service) {
        WriteLine(log, L"OpenService: FAILED");
        return 0;
    }
    WriteLine(log, L"OpenService: SUCCESS");
    ::StartServiceW(service.get(), 0, nullptr);
    WriteLine(log, L"Driver Started.\n");
    return 1;
}

int StopLogDriver() {
    UniqueServiceHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CREATE_SERVICE));
    if (!manager) return 0;
    UniqueServiceHandle service(::OpenServiceW(manager.get(), kDriverServiceName, kDriverAccess));
    if (!service) return 0;
    SERVICE_STATUS status{};
    ::ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
    return 1;
}

int InstallLoggerAndDriver(VostrelSettings& settings, TRVUtilities::TRVLog& log) {
    // The program's own folder, not the current directory: the service
    // later runs programs from it as SYSTEM.
    std::wstring programPath = TRVUtilities::GetModulePath(0);
    std::wstring folder = TRVUtilities::GetModulePath(1);
    log.Open(settings.GetLogFolder() + L"\\VostrelLogger_Install_Log.txt", 1);
    settings.SetProgramPath(folder);
    log.Write(L"Working Directory: ", 0, 0);
    WriteLine(log, folder);
    if (programPath.empty() || folder.empty() || !InstallService(programPath)) {
        WriteLine(log, L"Service Install: FAILED");
        return 0;
    }
    WriteLine(log, L"Service Install: SUCCESS");
    if (InstallLogDriver(settings.GetProgramPath())) {
        WriteLine(log, L"Driver Install: SUCCESS");
        SetMinifilterKeys();
        return 1;
    }
    WriteLine(log, L"Driver Install: FAILED");
    // No half installation stays behind.
    RemoveService();
    return 0;
}

int RemoveLoggerAndDriver() {
    int service = RemoveService();
    int driver = RemoveLogDriver();
    return service && driver;
}
