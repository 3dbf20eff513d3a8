#pragma once
// Receivers take the answer of a sent request from WinHTTP.

#include <windows.h>
#include <winhttp.h>

#include <memory>

#include "KelBuffer.h"

class KelHttpReceiverKit {
public:
    virtual ~KelHttpReceiverKit() = default;
    virtual unsigned int GetSize() = 0;
    virtual unsigned int Receive(HINTERNET request) = 0;
    virtual unsigned int Read(void* destination, unsigned int length, unsigned int& got) = 0;
};

// Waits for the answer's headers only; keeps no body.
class KelHttpLazyReceiverKit : public KelHttpReceiverKit {
public:
    unsigned int GetSize() override { return 0; }
    unsigned int Receive(HINTERNET request) override;
    unsigned int Read(void*, unsigned int, unsigned int& got) override {
        got = 0;
        return 0;
    }
};

// Reads the whole body into its buffer, whatever the HTTP status.
class KelHttpBufferReceiverKit : public KelHttpReceiverKit {
public:
    explicit KelHttpBufferReceiverKit(KelBuffer* buffer) : buffer_(buffer) {}
    // Only bytes this receiver stored count: a response file left from an
    // earlier run is never taken for the answer.
    unsigned int GetSize() override;
    unsigned int Receive(HINTERNET request) override;
    unsigned int Read(void* destination, unsigned int length, unsigned int& got) override;

private:
    std::unique_ptr<KelBuffer> buffer_;
    bool stored_ = false;
    bool broken_ = false;       // cut short, or not stored whole
    bool storeFailed_ = false;  // the buffer refused a write
};
