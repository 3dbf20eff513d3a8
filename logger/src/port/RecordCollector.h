#pragma once
// The logging service's client of the filter driver: connects to the port,
// fetches one batch per poll, turns the records into entries and queues
// them. The logger thread polls and pushes; the database worker pops through
// DataConsumer. The queue and the current entry are guarded by one mutex;
// the port, the buffer and the open-file table belong to the logger thread.

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DriverEntries.h"
#include "DriverPort.h"
#include "RecordDecoder.h"
#include "WaitingRecords.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"

// What the load-point engine drains.
class DataConsumer {
public:
    // The next entry, or null when nothing is queued. The entry stays owned
    // by the collector and valid until the next Pop.
    virtual SystemLogEntry* Pop() = 0;
    // Registry records queued behind the entry popped last that change the
    // value (see WaitingRecords); none for a source that cannot look ahead.
    virtual size_t WaitingChangesOfValue(const std::wstring& keyPath,
                                         const std::wstring& valueName) const {
        (void)keyPath;
        (void)valueName;
        return 0;
    }
    // Those of the key or a key below it.
    virtual size_t WaitingChangesUnderKey(const std::wstring& keyPath) const {
        (void)keyPath;
        return 0;
    }

protected:
    ~DataConsumer() = default;
};

// Device and drive paths through the utility library's process-wide device
// map (which the program builds at start).
class DeviceMapPathTranslator : public RecordPathTranslator {
public:
    std::wstring DeviceToDos(const std::wstring& devicePath) const override;
    std::wstring DosToDevice(const std::wstring& dosPath) const override;
};

class DataCollector : public DataConsumer {
public:
    // `paths` must outlive the collector; null: the device map.
    explicit DataCollector(const RecordPathTranslator* paths = nullptr);
    ~DataCollector();
    DataCollector(const DataCollector&) = delete;
    DataCollector& operator=(const DataCollector&) = delete;

    // The port to use from the next Connect on (a connected one is closed).
    void SetPort(std::unique_ptr<DriverPort> port);
    DriverPort* GetPort() const { return port_.get(); }
    // Where connection failures and malformed records are written (may be null).
    void SetLog(TRVUtilities::TRVLog* log) { log_ = log; }

    // 1 connected; 0 (message on standard output and in the log) otherwise.
    int Connect();
    // 1 when a connection was closed, 0 when there was none.
    int Disconnect();
    bool IsConnected() const;
    // One exchange: the number of records read (>= 0), or -1 when not
    // connected or the exchange failed.
    int Poll();

    // Queues an entry and wakes a consumer waiting in WaitForEntries.
    void Push(std::unique_ptr<SystemLogEntry> entry);
    SystemLogEntry* Pop() override;
    size_t WaitingChangesOfValue(const std::wstring& keyPath,
                                 const std::wstring& valueName) const override;
    size_t WaitingChangesUnderKey(const std::wstring& keyPath) const override;
    // Waits until an entry was pushed since the last wait, WakeConsumer was
    // called, or `milliseconds` passed: true when woken, false on time-out.
    bool WaitForEntries(DWORD milliseconds);
    void WakeConsumer();

    size_t GetQueueLength() const;
    size_t GetTrackedFileCount() const { return decoder_.GetTrackedFileCount(); }
    // Malformed records and batches seen so far.
    uint64_t GetFaultCount() const { return faults_; }

private:
    class QueueSink;
    void WriteLog(const std::wstring& text);

    DeviceMapPathTranslator devicePaths_;
    LookoutRecordDecoder decoder_;
    std::unique_ptr<DriverPort> port_;
    std::vector<uint8_t> buffer_;
    TRVUtilities::TRVLog* log_ = nullptr;
    uint64_t faults_ = 0;

    mutable std::mutex queueLock_;
    std::deque<std::unique_ptr<SystemLogEntry>> queue_;
    WaitingRecords waiting_;
    std::unique_ptr<SystemLogEntry> current_;
    // Auto-reset: set by each push, so an idle consumer sleeps until work
    // arrives instead of polling the queue.
    TRVUtilities::UniqueHandle queued_;
};
