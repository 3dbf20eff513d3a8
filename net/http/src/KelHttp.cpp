#include "KelmarHttpUtil/KelHttp.h"

#include <new>

#include "KelHttpRequestKit.h"
#include "TRVUtilities/ServerAddress.h"

KelHttp::KelHttp() : KelHttp(L"KelHttp App") {}

KelHttp::KelHttp(const std::wstring& userAgent) : userAgent_(userAgent) {}

KelHttp::~KelHttp() {
    CloseConnection();
}

unsigned int KelHttp::OpenConnection(const std::wstring& host, int secure) {
    try {
        host_ = host;
        secure_ = secure;
        session_.reset(WinHttpOpen(userAgent_.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY,
                                   WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0));
        if (!session_) return KelHttpCode::SessionFailed;
        if (!WinHttpSetTimeouts(session_.get(), resolveTimeout_, connectTimeout_, sendTimeout_,
                                receiveTimeout_))
            return KelHttpCode::TimeoutFailed;
        // An administrator may point a server at another host and port
        // ("host:port"); the protocol's own port is the default.
        TRVUtilities::ServerAddress address;
        if (TRVUtilities::ParseServerAddress(
                host, secure ? INTERNET_DEFAULT_HTTPS_PORT : INTERNET_DEFAULT_HTTP_PORT, address))
            connection_.reset(
                WinHttpConnect(session_.get(), address.host.c_str(), address.port, 0));
        if (!connection_) {
            session_.reset();
            return KelHttpCode::ConnectFailed;
        }
        return KelHttpCode::Success;
    } catch (const std::bad_alloc&) {
        CloseConnection();
        return KelHttpCode::NoMemory;
    }
}

unsigned int KelHttp::CloseConnection() {
    connection_.reset();
    session_.reset();
    return KelHttpCode::Success;
}

KelHttpRequest* KelHttp::CreateRequestWithBuffer(const std::wstring& target, KelBuffer* buffer) {
    std::unique_ptr<KelBuffer> owned(buffer);
    if (!connection_) return nullptr;
    try {
        auto request = std::make_unique<KelHttpRequestKit>(target, secure_);
        std::unique_ptr<KelHttpReceiverKit> receiver;
        if (owned) receiver = std::make_unique<KelHttpBufferReceiverKit>(owned.release());
        const KelRequestBounds bounds{resolveTimeout_, connectTimeout_, sendTimeout_,
                                      receiveTimeout_, deadlineMs_,     answerLimit_};
        if (request->Open(connection_.get(), std::move(receiver), bounds) != KelHttpCode::Success)
            return nullptr;
        return request.release();
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

KelHttpRequest* KelHttp::CreateRequest(const std::wstring& target) {
    KelBuffer* buffer = new (std::nothrow) KelPagedBuffer();
    return buffer ? CreateRequestWithBuffer(target, buffer) : nullptr;
}

KelHttpRequest* KelHttp::CreateRequest(const std::wstring& target,
                                       const std::wstring& responsePath) {
    KelBuffer* buffer = nullptr;
    try {
        buffer = new KelFileBuffer(responsePath);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
    return CreateRequestWithBuffer(target, buffer);
}

void KelHttp::DestroyRequest(KelHttpRequest* request) {
    delete request;
}

unsigned int KelHttp::ApplyTimeoutChange() {
    if (!session_) return KelHttpCode::Success;
    return WinHttpSetTimeouts(session_.get(), resolveTimeout_, connectTimeout_, sendTimeout_,
                              receiveTimeout_)
               ? KelHttpCode::Success
               : KelHttpCode::TimeoutFailed;
}

void KelHttp::SetResolveTimeout(int milliseconds) {
    resolveTimeout_ = milliseconds;
    ApplyTimeoutChange();
}

void KelHttp::SetConnectionTimeout(int milliseconds) {
    connectTimeout_ = milliseconds;
    ApplyTimeoutChange();
}

void KelHttp::SetSendTimeout(int milliseconds) {
    sendTimeout_ = milliseconds;
    ApplyTimeoutChange();
}

void KelHttp::SetReceiveTimeout(int milliseconds) {
    receiveTimeout_ = milliseconds;
    ApplyTimeoutChange();
}

void KelHttp::SetRequestDeadline(unsigned int milliseconds) {
    deadlineMs_ = milliseconds;
}

void KelHttp::SetAnswerLimit(unsigned long long bytes) {
    answerLimit_ = bytes;
}
