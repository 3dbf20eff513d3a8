#pragma once
// The protection service "VostrelTessik": status reports to the service
// control manager, the work thread StartTessik running the work object, the
// stop sequence, and the program's -i / -r.
//
// A work object that cannot start stops the service with a service-specific
// exit code instead of leaving it running and protecting nothing.

#include <windows.h>

#include <atomic>
#include <mutex>
#include <thread>

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"
#include "TessikSettings.h"
#include "TessikWork.h"

inline constexpr const wchar_t* kTessikServiceName = L"VostrelTessik";
inline constexpr const wchar_t* kTessikStopSignalName =
    L"Global\\{311D9F8D-813C-455c-B7C1-A18CC2293131}";
inline constexpr const wchar_t* kTessikUserAgent = L"Vostrel Tessik";

// Service-specific exit codes (with ERROR_SERVICE_SPECIFIC_ERROR).
enum TessikServiceExitCode : DWORD {
    TESSIK_EXIT_OK = 0,
    // The work object could not start (databases, protection library).
    TESSIK_EXIT_START_FAILED = 1,
};

// Where status reports go: the manager, or a test.
class TessikStatusSink {
public:
    virtual ~TessikStatusSink() = default;
    virtual int Report(const SERVICE_STATUS& status) = 0;
};

class TessikService {
public:
    TessikService(VostrelTessik& work, VostrelTessikSettings& settings, TRVUtilities::TRVLog& log);
    ~TessikService();
    TessikService(const TessikService&) = delete;
    TessikService& operator=(const TessikService&) = delete;

    // From start pending to stopped: returns once the service has stopped.
    void Run(TessikStatusSink& status);
    // A control from the manager.
    void Control(DWORD control);

    SERVICE_STATUS GetStatus() const;
    DWORD GetServiceExitCode() const { return serviceExitCode_.load(); }

private:
    int ReportStatus(DWORD state, DWORD checkPoint, DWORD waitHint);
    void StartTessik();
    void StopSequence();

    VostrelTessik& work_;
    VostrelTessikSettings& settings_;
    TRVUtilities::TRVLog& log_;
    mutable std::mutex statusLock_;
    SERVICE_STATUS status_{};
    TessikStatusSink* sink_ = nullptr;
    TRVUtilities::UniqueHandle stopEvent_;
    TRVUtilities::UniqueHandle stopSignal_;
    // Set by the work thread as it ends.
    TRVUtilities::UniqueHandle workDone_;
    std::mutex stopSignalLock_;
    std::thread workThread_;
    std::atomic<DWORD> serviceExitCode_{TESSIK_EXIT_OK};
};

// Runs the dispatcher with the one service "VostrelTessik", whose main
// function opens "VostrelTessik_Log.txt" and runs `service`. 0 when the
// program was not started by the manager.
int RunTessikServiceDispatcher(TessikService& service, VostrelTessikSettings& settings,
                               TRVUtilities::TRVLog& log);

// Registers the service for the binary at modulePath (quoted): 1 when created.
int InstallTessikService(const std::wstring& modulePath);
// Marks the service for deletion; 1 when done.
int DeleteTessikService();
// Tells the console to drop this computer, with the identity stored under the
// settings' key: (account, client), the client alone, or nothing at all.
void SendDropSystem(const VostrelTessikSettings& settings);

// The program: -i installs, -r removes, no argument runs the service;
// anything else does nothing. Always 0.
int TessikProgramMain(int argc, wchar_t** argv);
