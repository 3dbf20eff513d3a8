#pragma once
// What the protection service's benchmarks share: the service registered
// for the build's program, target files with their load points, and change
// events as the logging service records them. The product's state is put
// aside and back by ProductStateGuard.h.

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
#include "ProductStateGuard.h"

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

inline constexpr wchar_t kServiceName[] = L"VostrelTessik";
// The servers' overrides the bench writes.
inline constexpr const wchar_t* kServerValues[] = {TRVUtilities::ServerValue::RatingPrimary,
                                            TRVUtilities::ServerValue::RatingBackup,
                                            TRVUtilities::ServerValue::Console};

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
            Pause(100);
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

// Waits (polling every 2 ms) until the service has handled `eventKey`; ends
// the bench when it is asked to end.
inline int WaitHandled(const std::wstring& productKey, int eventKey, DWORD timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (static_cast<int>(StoredLastKey(productKey)) < eventKey) {
        if (std::chrono::steady_clock::now() > deadline) return 0;
        Pause(2);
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
