#include "Engine.h"

#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

LoadPointEngine::LoadPointEngine() = default;

LoadPointEngine::~LoadPointEngine() {
    for (int i = 0; i < 2; ++i) {
        if (!watcherThreads_[i]) continue;
        watcherControl_[i].fetch_and(~kWatcherRun);
        // A watcher reads its control word until it ends: it is woken and
        // waited for, so that it never reads the word of a freed engine.
        if (watcherStops_[i]) {
            SetEvent(watcherStops_[i]);
            WaitForSingleObject(watcherThreads_[i], 10000);
        }
        CloseHandle(watcherThreads_[i]);
        watcherThreads_[i] = nullptr;
    }
    for (HANDLE& stop : watcherStops_) {
        if (stop) CloseHandle(stop);
        stop = nullptr;
    }
    database_.reset();
}

void LoadPointEngine::SetDatabase(std::unique_ptr<VostrelDatabase> database) {
    DropScanRows();
    database_ = std::move(database);
}

int LoadPointEngine::LoadControlSets() {
    return AppendControlSets(controlSets_);
}

int LoadPointEngine::IsPerUserLoadPointType(int type) {
    switch (type) {
        case LP_USER_RUN:
        case LP_USER_RUN_ONCE:
        case LP_USER_POLICY_RUN:
        case LP_USER_WINDOWS_LOAD:
        case LP_USER_WINLOGON_SHELL:
        case LP_USER_URL_SEARCH_HOOK:
        case LP_USER_SCREEN_SAVER:
        case LP_USER_IE_EXTENSION:
            return 1;
        default:
            return 0;
    }
}
