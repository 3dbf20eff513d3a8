#include "ServiceEngine.h"

#include "engine/Engine.h"

int EntryDrainEngine::Initialize(DataConsumer& source, TRVUtilities::TRVAppSettings&) {
    source_ = &source;
    return 1;
}

int EntryDrainEngine::ProcessQueue() {
    if (!source_) return -1;
    int handled = 0;
    while (SystemLogEntry* entry = source_->Pop()) {
        uint32_t type = entry->GetType();
        if (type < 5) ++counts_[type];
        ++handled;
    }
    return handled;
}

int EntryDrainEngine::Rescan(int) {
    ++rescans_;
    return 1;
}

uint64_t EntryDrainEngine::GetEntryCount(uint32_t type) const {
    return type < 5 ? counts_[type].load() : 0;
}

int LoadPointServiceEngine::Initialize(DataConsumer& source,
                                       TRVUtilities::TRVAppSettings& settings) {
    engine_.SetLog(log_);
    return engine_.Initialize(&source, &settings);
}

int LoadPointServiceEngine::ProcessQueue() {
    return engine_.ProcessQueue();
}

int LoadPointServiceEngine::Rescan(int firstRun) {
    return engine_.Rescan(firstRun);
}

void LoadPointServiceEngine::Finish() {
    engine_.SettleScan();
}
