#pragma once
// The one implementation of KelHttpRequest: collects form parts, sends them
// url-encoded or as multipart, and keeps the answer through its receiver.

#include <list>
#include <memory>
#include <string>

#include "KelHttpPost.h"
#include "KelHttpReceiver.h"
#include "KelmarHttpUtil/KelHttp.h"

class KelHttpRequestKit : public KelHttpRequest {
public:
    KelHttpRequestKit(const std::wstring& target, int secure);
    ~KelHttpRequestKit() override;

    unsigned int Send() override;
    unsigned int GetResponse(std::wstring& text) override;
    unsigned int GetResponse(std::string& text) override;
    unsigned int Read(void* destination, unsigned int length, unsigned int& got) override;
    unsigned int AddValue(const std::wstring& name, const std::wstring& value) override;
    unsigned int AddValue(const std::string& name, const std::string& value) override;
    unsigned int AddFile(const std::wstring& name, const std::wstring& path,
                         const std::wstring& contentType) override;
    unsigned int GetResponseLength() override;
    unsigned int GetStatusCode() override;

    // Takes the receiver (null: one that only waits for the headers) and opens
    // the WinHTTP request on the connection; RequestFailed when that fails.
    // The bounds hold from the send to the last byte of the answer.
    unsigned int Open(HINTERNET connection, std::unique_ptr<KelHttpReceiverKit> receiver,
                      const KelRequestBounds& bounds);

private:
    unsigned int SendUrlEncoded(const KelRequestWatch& watch);
    unsigned int SendMultipart(const KelRequestWatch& watch);
    bool WriteAll(const void* data, unsigned int length, const KelRequestWatch& watch);
    // The code of a send that failed: the deadline's once it has passed.
    unsigned int SendFailure(const KelRequestWatch& watch) const {
        return watch.Failure(KelHttpCode::SendFailed);
    }

    KelHttpDetail::UniqueInternet request_;
    std::unique_ptr<KelHttpReceiverKit> receiver_;
    int urlEncoded_ = 1;
    int secure_ = 0;
    KelRequestBounds bounds_{};
    std::list<std::unique_ptr<KelHttpPost>> parts_;
};

// "-" x 27 followed by 13 decimal digits from the C run-time generator seeded
// with the time in seconds.
std::string MakeMultipartBoundary();
