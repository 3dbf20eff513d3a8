#pragma once
// Base class of a program that runs as a Windows service in its own process.
// A subclass overrides the work hooks; the base registers with the service
// control manager, walks the status reports start-pending, running, stop-pending,
// stopped, forwards stop and pause requests, and installs or removes the service.
//
// Stop and Pause run on the dispatcher thread while Execute runs on the service
// thread: a subclass signals its Execute to end in a thread-safe way (an event).

#include <windows.h>
#include <winsvc.h>

#include <atomic>
#include <memory>
#include <string>
#include <vector>

namespace TRVUtilities {

class TRVService {
public:
    TRVService();
    virtual ~TRVService();
    TRVService(const TRVService&) = delete;
    TRVService& operator=(const TRVService&) = delete;

    // Work hooks. Initialize returning 0 ends the service before it runs: the
    // manager sees it stopped with a non-zero exit code and Execute is not called.
    virtual int Initialize();
    virtual int Pause();
    virtual int Stop();
    virtual int Cleanup();
    // The service's work; the service counts as running until it returns.
    virtual void Execute();

    // Makes this object the process's service. 0 for an empty name, when this
    // object is initialised already, or when any object of the process was
    // initialised before (at most once in the life of a process).
    int Init(const std::wstring& name);
    // Forgets the name and clears the initialised flag; the process-wide instance
    // stays pointed at this object.
    void Reset();
    // Hands control to the manager's dispatcher; returns once the service has
    // stopped. 0 when not initialised.
    int Run();

    // Sends a status with exit codes and check point 0. 0 without a status handle.
    int ReportStatus(DWORD state, DWORD waitHint);

    // Registers the running program as an own-process service under the name,
    // its path in double quotes, running as the local system account.
    int Install(DWORD startType);
    int SetDescription(const std::wstring& text);
    // Marks the service for deletion (it is not stopped first).
    int Uninstall();

    const std::wstring& GetName() const { return name_; }
    // The arguments the manager passed to the service main function; the first
    // is the service name.
    int GetArgCount() const { return static_cast<int>(arguments_.size()); }
    const wchar_t* GetArg(int index) const;
    void SetStatusHandle(SERVICE_STATUS_HANDLE handle) { statusHandle_ = handle; }

    static void WINAPI ServiceMain(DWORD argc, LPWSTR* argv);
    static void WINAPI ControlHandler(DWORD control);

private:
    int SendStatus(DWORD state, DWORD waitHint, DWORD win32ExitCode, DWORD serviceExitCode);

    SERVICE_STATUS_HANDLE statusHandle_ = nullptr;
    std::atomic<int> initialised_{0};
    std::wstring name_;
    std::unique_ptr<wchar_t[]> nameCopy_;
    std::vector<std::wstring> arguments_;
};

// Full path of the process's executable; with folderOnly non-zero the part
// before its last backslash. Empty when it cannot be read.
std::wstring GetModulePath(int folderOnly);

}  // namespace TRVUtilities
