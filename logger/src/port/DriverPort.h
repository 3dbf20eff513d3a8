#pragma once
// The service's only channel to the filter driver: connect, one exchange per
// poll (a 4-byte request in; up to 107,200 bytes of records and their count
// out), disconnect.
//
//   FilterDriverPort  the driver's communication port "\VostrelLookoutPort"
//   PipeDriverPort    a stand-in serving the same records over a local
//                     message-mode pipe (chosen by an administrator setting)
//   MemoryDriverPort  batches queued in memory, for tests
//
// Pipe wire format: the client sends the 4-byte request as one message; the
// server answers with one message holding the u32 record count followed by
// the record bytes (at most 107,200).

#include <windows.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

#include "TRVUtilities/Handles.h"

class DriverPort {
public:
    virtual ~DriverPort() = default;
    // S_OK, or the failure of the underlying call.
    virtual HRESULT Connect() = 0;
    // One exchange. On success `count` is the driver's record count and
    // `validBytes` the number of bytes of `output` that the answer covers.
    // Fails without a connection (never sends on an unconnected port).
    virtual HRESULT Exchange(uint32_t& count, uint8_t* output, uint32_t outputSize,
                             uint32_t& validBytes) = 0;
    virtual void Disconnect() = 0;
    virtual bool IsConnected() const = 0;
    // For log lines: which port this is.
    virtual std::wstring GetName() const = 0;
};

class FilterDriverPort : public DriverPort {
public:
    HRESULT Connect() override;
    HRESULT Exchange(uint32_t& count, uint8_t* output, uint32_t outputSize,
                     uint32_t& validBytes) override;
    void Disconnect() override;
    bool IsConnected() const override { return port_.valid(); }
    std::wstring GetName() const override;

private:
    TRVUtilities::UniqueFile port_;
};

class PipeDriverPort : public DriverPort {
public:
    // `pipeName` is the bare name below "\\.\pipe\".
    explicit PipeDriverPort(std::wstring pipeName);
    HRESULT Connect() override;
    HRESULT Exchange(uint32_t& count, uint8_t* output, uint32_t outputSize,
                     uint32_t& validBytes) override;
    void Disconnect() override;
    bool IsConnected() const override { return pipe_.valid(); }
    std::wstring GetName() const override;

private:
    std::wstring pipeName_;
    TRVUtilities::UniqueFile pipe_;
    std::unique_ptr<uint8_t[]> reply_;
};

class MemoryDriverPort : public DriverPort {
public:
    struct Batch {
        uint32_t count = 0;
        std::string bytes;
    };

    void AddBatch(uint32_t count, std::string bytes);
    // Connect fails with this result while it is a failure (S_OK: succeeds).
    void SetConnectResult(HRESULT result);
    // The exchange after `exchanges` more successful ones fails (once) and
    // drops the connection.
    void FailExchangeAfter(int exchanges);
    // Every connection attempt from the `attempt`th on (counting from 1) fails.
    void FailConnectsFrom(int attempt);

    HRESULT Connect() override;
    HRESULT Exchange(uint32_t& count, uint8_t* output, uint32_t outputSize,
                     uint32_t& validBytes) override;
    void Disconnect() override;
    bool IsConnected() const override;
    std::wstring GetName() const override { return L"memory"; }

    int GetConnectCount() const;
    int GetExchangeCount() const;
    size_t GetPendingBatchCount() const;

private:
    mutable std::mutex lock_;
    std::deque<Batch> batches_;
    HRESULT connectResult_ = S_OK;
    int failAfter_ = -1;
    int failConnectsFrom_ = 0;
    bool connected_ = false;
    int connects_ = 0;
    int exchanges_ = 0;
};

// The bare pipe names a stand-in may use: non-empty, at most 200
// characters, no path separators (so the name cannot lead out of the
// local pipe namespace).
bool IsValidStandInPipeName(const std::wstring& name);

// The driver's own port for an empty name, else the stand-in's pipe; null
// when the name is not a valid pipe name.
std::unique_ptr<DriverPort> CreateDriverPort(const std::wstring& standInPipeName);
