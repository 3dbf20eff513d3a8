#pragma once
// What the logging service drives on its database worker: the load-point
// engine. The service initialises it once the driver port is open, then
// calls ProcessQueue in a loop and Rescan every 300 seconds, all on the
// worker thread.

#include <atomic>
#include <cstdint>

#include "port/RecordCollector.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Log.h"

class ILoggerEngine {
public:
    virtual ~ILoggerEngine() = default;
    // Opens what the engine needs and runs the first full scan. 1/0.
    virtual int Initialize(DataConsumer& source, TRVUtilities::TRVAppSettings& settings) = 0;
    // Handles queued entries: > 0 when some were handled, 0 when the queue
    // was empty (the worker sleeps), < 0 when the engine can go on no more
    // (the worker ends).
    virtual int ProcessQueue() = 0;
    // Scans every load point again (firstRun 0 for the periodic scans). 1/0.
    virtual int Rescan(int firstRun) = 0;
    // The worker's last call, as the service stops: no record comes after
    // it in this run.
    virtual void Finish() {}
};

class LoadPointEngine;

// The load-point engine as the service drives it.
class LoadPointServiceEngine : public ILoggerEngine {
public:
    // Neither is owned; log (may be null) receives the engine's messages.
    LoadPointServiceEngine(LoadPointEngine& engine, TRVUtilities::TRVLog* log)
        : engine_(engine), log_(log) {}
    int Initialize(DataConsumer& source, TRVUtilities::TRVAppSettings& settings) override;
    int ProcessQueue() override;
    int Rescan(int firstRun) override;
    // What a periodic scan still holds for records that can no longer come
    // is written.
    void Finish() override;

private:
    LoadPointEngine& engine_;
    TRVUtilities::TRVLog* log_;
};

// A service without the engine: it only drains what the driver reports,
// so the queue never grows without bound, and counts the entries by kind.
class EntryDrainEngine : public ILoggerEngine {
public:
    int Initialize(DataConsumer& source, TRVUtilities::TRVAppSettings& settings) override;
    int ProcessQueue() override;
    int Rescan(int firstRun) override;

    uint64_t GetEntryCount(uint32_t type) const;
    uint64_t GetRescanCount() const { return rescans_; }

private:
    DataConsumer* source_ = nullptr;
    std::atomic<uint64_t> counts_[5] = {};
    std::atomic<uint64_t> rescans_{0};
};
