#pragma once
// Receivers take the answer of a sent request from WinHTTP.

#include <windows.h>
#include <winhttp.h>

#include <memory>
#include <string>

#include "KelBuffer.h"
#include "KelmarHttpUtil/KelHttpCodes.h"
#include "TRVUtilities/Deadline.h"
#include "TRVUtilities/WholeAnswer.h"

// The HTTP status of the request's answer head; 0 while no whole head was
// received (WinHTTP refuses the query then, or holds a head cut by a reset).
DWORD KelStatusCode(HINTERNET request);

// The waits, deadline and answer limit of one request.
struct KelRequestBounds {
    int resolve, connect, send, receive;  // milliseconds, as the session has them
    unsigned int deadlineMs;
    unsigned long long answerLimit;  // bytes kept at most
};

// The request's bounds while it runs: started at its send.
class KelRequestWatch {
public:
    KelRequestWatch(HINTERNET request, const KelRequestBounds& bounds)
        : request_(request), bounds_(bounds), deadline_(bounds.deadlineMs) {}
    // Cuts the request's waits to what is left of the deadline before the
    // next blocking call; false once it has passed.
    bool Arm() const;
    bool Passed() const { return deadline_.Passed(); }
    const TRVUtilities::Deadline& GetDeadline() const { return deadline_; }
    unsigned long long Limit() const { return bounds_.answerLimit; }
    // Makes one blocking WinHTTP call of the request (connect and handshake
    // inside the send, a body write, each wait for and read of the answer)
    // with its waits cut to the deadline and the deadline's watch over it:
    // false when the call failed or the deadline passed meanwhile, whatever
    // the platform reported (Failure then gives the deadline's code).
    template <typename Call>
    bool Run(Call call) const {
        if (!Arm()) return false;
        if (!TRVUtilities::CallWatched(request_, deadline_, call)) {
            lastError_ = GetLastError();
            return false;
        }
        return !Passed();
    }
    // The code of a WinHTTP call that failed: the deadline's, once it passed
    // (or when the call timed out at it).
    unsigned int Failure(unsigned int code) const {
        return deadline_.PassedFor(lastError_) ? KelHttpCode::DeadlinePassed : code;
    }

private:
    HINTERNET request_;
    KelRequestBounds bounds_;
    TRVUtilities::Deadline deadline_;
    mutable DWORD lastError_ = 0;  // of the last call Run saw fail
};

class KelHttpReceiverKit {
public:
    virtual ~KelHttpReceiverKit() = default;
    virtual unsigned int GetSize() = 0;
    virtual unsigned int Receive(HINTERNET request, const KelRequestWatch& watch) = 0;
    virtual unsigned int Read(void* destination, unsigned int length, unsigned int& got) = 0;
};

// Waits for the answer's headers only; keeps no body.
class KelHttpLazyReceiverKit : public KelHttpReceiverKit {
public:
    unsigned int GetSize() override { return 0; }
    unsigned int Receive(HINTERNET request, const KelRequestWatch& watch) override;
    unsigned int Read(void*, unsigned int, unsigned int& got) override {
        got = 0;
        return 0;
    }
};

// Reads the whole body into its buffer, whatever the HTTP status, up to the
// request's limit and within its deadline.
class KelHttpBufferReceiverKit : public KelHttpReceiverKit {
public:
    explicit KelHttpBufferReceiverKit(KelBuffer* buffer) : buffer_(buffer) {}
    // Only bytes this receiver stored count: a response file left from an
    // earlier run is never taken for the answer.
    unsigned int GetSize() override;
    unsigned int Receive(HINTERNET request, const KelRequestWatch& watch) override;
    unsigned int Read(void* destination, unsigned int length, unsigned int& got) override;

private:
    // Receive, up to the code of its end; a failure then discards the buffer.
    unsigned int ReceiveBody(HINTERNET request, const KelRequestWatch& watch);

    std::unique_ptr<KelBuffer> buffer_;
    bool stored_ = false;
    bool broken_ = false;       // cut short, or not stored whole
    bool storeFailed_ = false;  // the buffer refused a write
};
