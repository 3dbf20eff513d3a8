#pragma once
// What the protection service's benchmarks share: the product's state put
// aside and back, the service registered for the build's program, target
// files with their load points, and change events as the logging service
// records them.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "TRVUtilities/Registry.h"
#include "TRVUtilities/ServerAddress.h"
#include "TRVUtilities/Services.h"
#include "service/TessikSettings.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace tessikbench {

inline std::wstring ProgramDir() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir = path;
    return dir.substr(0, dir.find_last_of(L'\\'));
}


// The bench's own folder below the common application data, made.
inline std::wstring BenchFolder(const wchar_t* name) {
    wchar_t common[MAX_PATH] = {};
    ::ExpandEnvironmentStringsW((std::wstring(L"%ProgramData%\\") + name).c_str(), common,
                                MAX_PATH);
    ::CreateDirectoryW(common, nullptr);
    return common;
}

// A service left running (make run) would write into the history the bench
// builds, or evaluate its rows: it is stopped for the bench (a ServiceAsFound
// made before starts it again afterwards).
inline void StopServiceLeftRunning(const wchar_t* name) {
    if (TRVUtilities::QueryServiceState(name) != SERVICE_RUNNING) return;
    std::printf("stopping the service \"%ls\" left running\n", name);
    TRVUtilities::StopServiceByName(name);
    for (int i = 0; i < 300 && TRVUtilities::QueryServiceState(name) != SERVICE_STOPPED; ++i)
        ::Sleep(100);
}

// A service of the running road (make run) as the bench found it: whether it
// ran and how it starts. The bench stops it; the destructor gives it back its
// start type and starts it again when it ran, waiting (a minute at most)
// until it runs, so that the road goes on with its services after the bench.
class ServiceAsFound {
public:
    explicit ServiceAsFound(const wchar_t* name) : name_(name) {
        ran_ = TRVUtilities::QueryServiceState(name_) == SERVICE_RUNNING;
        startType_ = StartType();
    }
    ~ServiceAsFound() {
        if (startType_ != kUnknown && StartType() != startType_) {
            ServiceHandle service(name_, SERVICE_CHANGE_CONFIG);
            if (!service.handle ||
                !::ChangeServiceConfigW(service.handle, SERVICE_NO_CHANGE, startType_,
                                        SERVICE_NO_CHANGE, nullptr, nullptr, nullptr, nullptr,
                                        nullptr, nullptr, nullptr))
                std::printf("the service \"%ls\" could not be given its start type %lu back\n",
                            name_, startType_);
        }
        if (!ran_ || TRVUtilities::QueryServiceState(name_) == SERVICE_RUNNING) return;
        std::printf("starting the service \"%ls\" again, as it ran before the bench\n", name_);
        TRVUtilities::StartServiceByName(name_);
        for (int i = 0; i < 600 && TRVUtilities::QueryServiceState(name_) != SERVICE_RUNNING; ++i)
            ::Sleep(100);
        if (TRVUtilities::QueryServiceState(name_) != SERVICE_RUNNING)
            std::printf("the service \"%ls\" did not start again\n", name_);
    }
    ServiceAsFound(const ServiceAsFound&) = delete;
    ServiceAsFound& operator=(const ServiceAsFound&) = delete;

private:
    static constexpr DWORD kUnknown = 0xFFFFFFFF;
    struct ServiceHandle {
        ServiceHandle(const wchar_t* name, DWORD access)
            : manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT)),
              handle(manager ? ::OpenServiceW(manager, name, access) : nullptr) {}
        ~ServiceHandle() {
            if (handle) ::CloseServiceHandle(handle);
            if (manager) ::CloseServiceHandle(manager);
        }
        ServiceHandle(const ServiceHandle&) = delete;
        ServiceHandle& operator=(const ServiceHandle&) = delete;
        SC_HANDLE manager;
        SC_HANDLE handle;
    };
    DWORD StartType() const {
        ServiceHandle service(name_, SERVICE_QUERY_CONFIG);
        if (!service.handle) return kUnknown;
        DWORD needed = 0;
        ::QueryServiceConfigW(service.handle, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed + 16);
        auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (!::QueryServiceConfigW(service.handle, config, static_cast<DWORD>(buffer.size()),
                                   &needed))
            return kUnknown;
        return config->dwStartType;
    }
    const wchar_t* name_;
    bool ran_ = false;
    DWORD startType_ = kUnknown;
};

inline constexpr wchar_t kServiceName[] = L"VostrelTessik";
// The servers' overrides the bench writes.
inline constexpr const wchar_t* kServerValues[] = {TRVUtilities::ServerValue::RatingPrimary,
                                            TRVUtilities::ServerValue::RatingBackup,
                                            TRVUtilities::ServerValue::Console};

// The product's files and registry values the bench replaces, put back by
// the destructor.
class SavedProductState {
public:
    explicit SavedProductState(const VostrelTessikSettings& settings)
        : key_(settings.GetKeyPath()), dataFolder_(settings.GetDataFolder()) {
        TRVUtilities::CreateRegistryKeyPath(HKEY_LOCAL_MACHINE, key_);
        ::CreateDirectoryW(dataFolder_.c_str(), nullptr);
        for (const wchar_t* name : kFiles) {
            std::wstring path = dataFolder_ + L"\\" + name;
            if (::MoveFileExW(path.c_str(), (path + L".bench-saved").c_str(),
                              MOVEFILE_REPLACE_EXISTING))
                moved_.push_back(path);
        }
        hadProfile_ = TRVUtilities::ReadRegistryDword(HKEY_LOCAL_MACHINE, key_, L"TessikProfile",
                                                      profile_);
        hadLast_ = TRVUtilities::ReadRegistryDword(
            HKEY_LOCAL_MACHINE, key_, VostrelTessikSettings::kLastChangeEventKeyValue, last_);
        hadProgramPath_ =
            TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, key_, L"ProgramPath", programPath_);
        for (const wchar_t* name : kServerValues) {
            std::wstring value;
            if (TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, key_, name, value))
                servers_.push_back({name, value});
        }
        TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, key_,
                                          VostrelTessikSettings::kLastChangeEventKeyValue);
    }
    ~SavedProductState() {
        for (const wchar_t* name : kFiles) ::DeleteFileW((dataFolder_ + L"\\" + name).c_str());
        for (const std::wstring& path : moved_)
            ::MoveFileExW((path + L".bench-saved").c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING);
        Restore(L"TessikProfile", hadProfile_, profile_);
        Restore(VostrelTessikSettings::kLastChangeEventKeyValue, hadLast_, last_);
        if (hadProgramPath_)
            TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, key_, L"ProgramPath", programPath_);
        else
            TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, key_, L"ProgramPath");
        for (const wchar_t* name : kServerValues)
            TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, key_, name);
        for (const auto& [name, value] : servers_)
            TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, key_, name, value);
    }
    int HadProgramPath() const { return hadProgramPath_; }
    const std::wstring& Key() const { return key_; }

private:
    void Restore(const wchar_t* name, int had, DWORD value) {
        if (had)
            TRVUtilities::WriteRegistryDword(HKEY_LOCAL_MACHINE, key_, name, value);
        else
            TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, key_, name);
    }
    static constexpr const wchar_t* kFiles[] = {L"Vostrel.data", L"Vostrel.data-journal",
                                                L"Vostrel.data-wal", L"Vostrel.data-shm",
                                                L"Ratings.data", L"Ratings.data-journal"};
    std::wstring key_;
    std::wstring dataFolder_;
    std::vector<std::wstring> moved_;
    int hadProfile_ = 0, hadLast_ = 0, hadProgramPath_ = 0;
    DWORD profile_ = 0, last_ = 0;
    std::wstring programPath_;
    std::vector<std::pair<std::wstring, std::wstring>> servers_;
};

// The service "VostrelTessik" pointed at the build's program; an existing
// registration gets its program path back at the end, a new one is deleted.
class BenchService {
public:
    int Install(const std::wstring& program) {
        manager_.reset(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
        if (!manager_) return 0;
        const std::wstring binary = L"\"" + program + L"\"";
        service_.reset(::OpenServiceW(manager_.get(), kServiceName, SERVICE_ALL_ACCESS));
        if (service_) {
            StopAndWait();
            DWORD needed = 0;
            ::QueryServiceConfigW(service_.get(), nullptr, 0, &needed);
            std::vector<BYTE> buffer(needed + 16);
            auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
            if (::QueryServiceConfigW(service_.get(), config, static_cast<DWORD>(buffer.size()),
                                      &needed) &&
                config->lpBinaryPathName)
                oldBinary_ = config->lpBinaryPathName;
            return ::ChangeServiceConfigW(service_.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                          SERVICE_NO_CHANGE, binary.c_str(), nullptr, nullptr,
                                          nullptr, nullptr, nullptr, nullptr)
                       ? 1
                       : 0;
        }
        created_ = 1;
        service_.reset(::CreateServiceW(manager_.get(), kServiceName, kServiceName,
                                        SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                        SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, binary.c_str(),
                                        nullptr, nullptr, nullptr, nullptr, nullptr));
        return service_ ? 1 : 0;
    }
    int Start() {
        if (!service_ || !::StartServiceW(service_.get(), 0, nullptr)) return 0;
        for (int i = 0; i < 300; ++i) {
            SERVICE_STATUS_PROCESS status{};
            DWORD needed = 0;
            if (::QueryServiceStatusEx(service_.get(), SC_STATUS_PROCESS_INFO,
                                       reinterpret_cast<BYTE*>(&status), sizeof(status), &needed) &&
                status.dwCurrentState == SERVICE_RUNNING) {
                processId_ = status.dwProcessId;
                return 1;
            }
            ::Sleep(100);
        }
        return 0;
    }
    void StopAndWait() {
        if (!service_) return;
        SERVICE_STATUS status{};
        ::ControlService(service_.get(), SERVICE_CONTROL_STOP, &status);
        // A check of a stalled server ends only at its time-out.
        for (int i = 0; i < 900; ++i) {
            if (::QueryServiceStatus(service_.get(), &status) &&
                status.dwCurrentState == SERVICE_STOPPED)
                return;
            ::Sleep(100);
        }
    }
    ~BenchService() {
        StopAndWait();
        if (!service_) return;
        if (created_) {
            ::DeleteService(service_.get());
        } else if (!oldBinary_.empty()) {
            ::ChangeServiceConfigW(service_.get(), SERVICE_NO_CHANGE, SERVICE_NO_CHANGE,
                                   SERVICE_NO_CHANGE, oldBinary_.c_str(), nullptr, nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
        }
    }
    DWORD ProcessId() const { return processId_; }

private:
    struct ScCloser {
        void operator()(SC_HANDLE h) const {
            if (h) ::CloseServiceHandle(h);
        }
    };
    std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ScCloser> manager_, service_;
    int created_ = 0;
    std::wstring oldBinary_;
    DWORD processId_ = 0;
};

// The targets: copies of a small unsigned program, one per load point.
inline std::vector<std::wstring> MakeTargets(const std::wstring& folder, int count) {
    ::CreateDirectoryW(folder.c_str(), nullptr);
    std::vector<std::wstring> paths;
    const std::wstring source = ProgramDir() + L"\\testsupport_child.exe";
    for (int i = 0; i < count; ++i) {
        std::wstring path = folder + L"\\target" + std::to_wstring(i) + L".exe";
        ::CopyFileW(source.c_str(), path.c_str(), FALSE);
        paths.push_back(path);
    }
    return paths;
}

// Adds one Run load point per target in one write transaction; their keys.
inline std::vector<int> AddLoadPoints(VostrelDatabase& db, const std::vector<std::wstring>& targets,
                               const std::wstring& prefix) {
    std::vector<int> keys;
    db.BeginTransaction();
    for (size_t i = 0; i < targets.size(); ++i)
        keys.push_back(db.AddLoadPointEntry(LP_RUN, L"", prefix + std::to_wstring(i),
                                            targets[i], L""));
    db.EndTransaction();
    return keys;
}

inline DWORD StoredLastKey(const std::wstring& key) {
    DWORD value = 0;
    if (!TRVUtilities::ReadRegistryDword(HKEY_LOCAL_MACHINE, key,
                                         VostrelTessikSettings::kLastChangeEventKeyValue, value))
        return 0;
    return value;
}

// Waits (polling every 2 ms) until the service has handled `eventKey`.
inline int WaitHandled(const std::wstring& productKey, int eventKey, DWORD timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (static_cast<int>(StoredLastKey(productKey)) < eventKey) {
        if (std::chrono::steady_clock::now() > deadline) return 0;
        ::Sleep(2);
    }
    return 1;
}

// Adds a change event of type "changed" for each load point in one write
// transaction, as the logging service records them; the last key.
inline int AddChanges(VostrelDatabase& db, const std::vector<int>& loadPoints) {
    int last = 0;
    db.BeginTransaction();
    for (int key : loadPoints) {
        last = db.AddChangeEventEntry(key, 0, EVENT_LP_CHANGED);
        db.UpdateLoadPointEntry(key, last);
    }
    db.EndTransaction();
    return last;
}

}  // namespace tessikbench
