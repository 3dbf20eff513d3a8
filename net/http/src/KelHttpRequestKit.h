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

    // Takes the receiver (null: one that only waits for the headers) and opens
    // the WinHTTP request on the connection; RequestFailed when that fails.
    // The receive time-out also bounds the wait for the answer's headers.
    unsigned int Open(HINTERNET connection, std::unique_ptr<KelHttpReceiverKit> receiver,
                      int receiveTimeout);

private:
    unsigned int SendUrlEncoded();
    unsigned int SendMultipart();
    bool WriteAll(const void* data, unsigned int length);

    KelHttpDetail::UniqueInternet request_;
    std::unique_ptr<KelHttpReceiverKit> receiver_;
    int urlEncoded_ = 1;
    int secure_ = 0;
    std::list<std::unique_ptr<KelHttpPost>> parts_;
};

// "-" x 27 followed by 13 decimal digits from the C run-time generator seeded
// with the time in seconds.
std::string MakeMultipartBoundary();
