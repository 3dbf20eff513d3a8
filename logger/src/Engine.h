#pragma once
// The load-point engine object: one per program, built before the entry point
// runs and torn down at exit. It holds the process monitor, the user-profile
// map and the control-set list, owns the database connection that the
// engine's start-up creates, and the handles of the two registry watchers.

#include <windows.h>

#include <atomic>
#include <cstdint>
#include <list>
#include <memory>
#include <set>
#include <string>

#include "ControlSets.h"
#include "ProcessMonitor.h"
#include "UserProfiles.h"

namespace TRVUtilities {
class TRVAppSettings;
}
class VostrelDatabase;

class LoadPointEngine {
public:
    // Bit 0 of a watcher's control word: keep running.
    static constexpr uint32_t kWatcherRun = 1;
    enum Watcher { WATCHER_NATIVE = 0, WATCHER_WOW64 = 1 };

    LoadPointEngine();
    // Tells each started watcher to stop (without waiting for it), closes its
    // handle and deletes the database; the engine mutex is left to the
    // process's end.
    ~LoadPointEngine();
    LoadPointEngine(const LoadPointEngine&) = delete;
    LoadPointEngine& operator=(const LoadPointEngine&) = delete;

    // Appends the control sets of HKLM\SYSTEM to the list. Always 1.
    int LoadControlSets();
    // 1 for the load-point types that exist once per user.
    static int IsPerUserLoadPointType(int type);

    ProcessMonitor& GetProcessMonitor() { return processMonitor_; }
    IProcessMonitor* GetProcessMonitorInterface() { return &processMonitor_; }
    UserProfileMap& GetUserProfiles() { return userProfiles_; }
    const ControlSetList& GetControlSets() const { return controlSets_; }

    void SetSettings(const TRVUtilities::TRVAppSettings* settings) { settings_ = settings; }
    const TRVUtilities::TRVAppSettings* GetSettings() const { return settings_; }
    // Takes ownership of the connection (any held one is deleted).
    void SetDatabase(std::unique_ptr<VostrelDatabase> database);
    VostrelDatabase* GetDatabase() const { return database_.get(); }

    // A started watcher thread (owned) and the word it polls.
    void SetWatcherThread(Watcher which, HANDLE thread) { watcherThreads_[which] = thread; }
    std::atomic<uint32_t>& WatcherControl(Watcher which) { return watcherControl_[which]; }
    HANDLE GetEngineMutex() const { return engineMutex_; }
    void SetEngineMutex(HANDLE mutex) { engineMutex_ = mutex; }

    int IsFullScanActive() const { return fullScanActive_; }
    int HasScanChanged() const { return scanChanged_; }

private:
    ProcessMonitor processMonitor_;
    UserProfileMap userProfiles_;
    const TRVUtilities::TRVAppSettings* settings_ = nullptr;
    std::unique_ptr<VostrelDatabase> database_;
    ControlSetList controlSets_;
    std::list<std::wstring> userHives_;
    std::list<std::wstring> userClassesHives_;
    std::wstring svchostPath_;
    std::wstring svchostPathWow64_;
    HANDLE engineMutex_ = nullptr;
    HANDLE watcherThreads_[2] = {nullptr, nullptr};
    std::atomic<uint32_t> watcherControl_[2] = {1, 5};
    std::set<int64_t> pendingDeletions_;
    uint32_t fullScanActive_ = 0;
    uint32_t scanChanged_ = 0;
};
