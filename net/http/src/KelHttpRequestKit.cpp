#include "KelHttpRequestKit.h"

#include <cstdlib>
#include <ctime>
#include <new>

#include "KelFormEncoder.h"
#include "TRVUtilities/Text.h"
#include "TRVUtilities/WireText.h"

namespace {

constexpr unsigned int kChunk = kKelPageSize;

}  // namespace

KelHttpRequest::KelHttpRequest(const std::wstring& target) : target_(target) {}
KelHttpRequest::~KelHttpRequest() = default;
const std::wstring& KelHttpRequest::GetTarget() const {
    return target_;
}

KelHttpRequestKit::KelHttpRequestKit(const std::wstring& target, int secure)
    : KelHttpRequest(target), secure_(secure) {}

KelHttpRequestKit::~KelHttpRequestKit() {
    receiver_.reset();
    request_.reset();
    parts_.clear();
}

unsigned int KelHttpRequestKit::Open(HINTERNET connection,
                                     std::unique_ptr<KelHttpReceiverKit> receiver,
                                     const KelRequestBounds& bounds) {
    bounds_ = bounds;
    receiver_ = receiver ? std::move(receiver) : std::make_unique<KelHttpLazyReceiverKit>();
    // Certificates are checked (unknown authority, wrong host name, expired):
    // whoever could pose as a server could otherwise feed its answers to the
    // callers, so no security flags are relaxed here. No redirect is followed:
    // WinHTTP would post the form, headers and all, to wherever the answer
    // points, another host and port included. The request asks in HTTP/1.0,
    // so its answer's end can be seen (WholeAnswer.h).
    request_.reset(TRVUtilities::OpenHttp10Request(connection, L"POST", GetTarget(), secure_ != 0));
    if (!request_) return KelHttpCode::RequestFailed;
    return KelHttpCode::Success;
}

unsigned int KelHttpRequestKit::AddValue(const std::string& name, const std::string& value) {
    if (value.empty()) return KelHttpCode::EmptyValue;
    try {
        std::unique_ptr<KelHttpPostValue> part;
        unsigned int code = KelHttpPostValue::Create(name, value, part);
        if (code != KelHttpCode::Success) return code;
        bool special = part->HasSpecialCharacters();
        parts_.push_back(std::move(part));
        if (special) urlEncoded_ = 0;
        return KelHttpCode::Success;
    } catch (const std::bad_alloc&) {
        return KelHttpCode::NoMemory;
    }
}

unsigned int KelHttpRequestKit::AddValue(const std::wstring& name, const std::wstring& value) {
    try {
        // Standard UTF-8 on the wire: a character beyond the Basic
        // Multilingual Plane is one four-byte sequence, as form decoders expect.
        return AddValue(TRVUtilities::WideToStandardUtf8(name),
                        TRVUtilities::WideToStandardUtf8(value));
    } catch (const std::bad_alloc&) {
        return KelHttpCode::NoMemory;
    }
}

unsigned int KelHttpRequestKit::AddFile(const std::wstring& name, const std::wstring& path,
                                        const std::wstring& contentType) {
    try {
        parts_.push_back(std::make_unique<KelHttpPostFile>(TRVUtilities::WideToStandardUtf8(name),
                                                           path, contentType));
        urlEncoded_ = 0;
        return KelHttpCode::Success;
    } catch (const std::bad_alloc&) {
        return KelHttpCode::NoMemory;
    }
}

unsigned int KelHttpRequestKit::Send() {
    if (parts_.empty()) return KelHttpCode::NoData;
    if (!request_) return KelHttpCode::SendFailed;
    try {
        const KelRequestWatch watch(request_.get(), bounds_);
        return urlEncoded_ ? SendUrlEncoded(watch) : SendMultipart(watch);
    } catch (const std::bad_alloc&) {
        return KelHttpCode::NoMemory;
    }
}

bool KelHttpRequestKit::WriteAll(const void* data, unsigned int length,
                                 const KelRequestWatch& watch) {
    const char* source = static_cast<const char*>(data);
    while (length > 0) {
        DWORD written = 0;
        if (!watch.Run(
                [&] { return WinHttpWriteData(request_.get(), source, length, &written); }) ||
            written == 0)
            return false;
        source += written;
        length -= written;
    }
    return true;
}

unsigned int KelHttpRequestKit::SendUrlEncoded(const KelRequestWatch& watch) {
    KelPagedBuffer body;
    KelFormEncoder encoder(body);
    bool first = true;
    for (auto& part : parts_) {
        if (!first && body.Write("&", 1) != KelHttpCode::Success) return KelHttpCode::NoMemory;
        first = false;
        if (encoder.Write(part->GetName()) != KelHttpCode::Success ||
            body.Write("=", 1) != KelHttpCode::Success)
            return KelHttpCode::NoMemory;
        unsigned int code = part->WriteTo(&encoder, kChunk);
        if (code != KelHttpCode::Success) return code;
    }
    // The connect and the TLS handshake run inside the send.
    if (!watch.Run([&] {
            return WinHttpSendRequest(request_.get(),
                                      L"Content-Type: application/x-www-form-urlencoded\r\n", -1L,
                                      WINHTTP_NO_REQUEST_DATA, 0, body.GetSize(), 0);
        }))
        return SendFailure(watch);
    char block[kChunk];
    unsigned int sent = 0;
    for (;;) {
        unsigned int got = 0;
        unsigned int code = body.Read(block, kChunk, got);
        if (code != KelHttpCode::Success) break;
        if (!WriteAll(block, got, watch)) return SendFailure(watch);
        sent += got;
    }
    if (sent != body.GetSize()) return KelHttpCode::SendFailed;
    return receiver_->Receive(request_.get(), watch);
}

std::string MakeMultipartBoundary() {
    srand(static_cast<unsigned int>(time(nullptr)));
    std::string boundary(27, '-');
    for (int i = 0; i < 13; ++i) boundary += static_cast<char>('0' + rand() % 10);
    return boundary;
}

unsigned int KelHttpRequestKit::SendMultipart(const KelRequestWatch& watch) {
    const std::string boundary = MakeMultipartBoundary();
    const unsigned int boundaryLength = static_cast<unsigned int>(boundary.size());
    unsigned int contentLength =
        (boundaryLength + 6) * static_cast<unsigned int>(parts_.size() + 1);
    for (auto& part : parts_) contentLength += part->GetHeaderSize() + part->GetDataSize();

    std::wstring headers = L"Content-Type: multipart/form-data; boundary=" +
                           TRVUtilities::AnsiToWide(boundary) + L"\r\n";
    if (!watch.Run([&] {
            return WinHttpSendRequest(request_.get(), headers.c_str(), -1L, WINHTTP_NO_REQUEST_DATA,
                                      0, contentLength, 0);
        }))
        return SendFailure(watch);

    // A part whose data does not match the size announced in Content-Length
    // (a file that shrank or could not be read) ends the send as a failure:
    // a body that did not go out whole is never reported as sent.
    bool first = true;
    char piece[kChunk];
    for (auto& part : parts_) {
        std::string block = first ? "--" + boundary + "\r\n" : "\r\n--" + boundary + "\r\n";
        first = false;
        std::string header;
        block += part->BuildHeader(header);
        const unsigned int dataSize = part->GetDataSize();
        if (block.size() + dataSize <= kChunk - 1) {
            size_t start = block.size();
            block.resize(start + dataSize);
            unsigned int got = 0;
            if (dataSize > 0) part->Read(block.data() + start, dataSize, got);
            if (got != dataSize) return KelHttpCode::SendFailed;
            if (!WriteAll(block.data(), static_cast<unsigned int>(block.size()), watch))
                return SendFailure(watch);
            continue;
        }
        if (!WriteAll(block.data(), static_cast<unsigned int>(block.size()), watch))
            return SendFailure(watch);
        unsigned int sent = 0;
        for (;;) {
            unsigned int got = 0;
            unsigned int code = part->Read(piece, kChunk, got);
            if (got > 0 && sent + got > dataSize) return KelHttpCode::SendFailed;
            if (got > 0 && !WriteAll(piece, got, watch)) return SendFailure(watch);
            sent += got;
            if (code != KelHttpCode::Success) break;
        }
        if (sent != dataSize) return KelHttpCode::SendFailed;
    }
    std::string closing = "\r\n--" + boundary + "--\r\n";
    if (!WriteAll(closing.data(), static_cast<unsigned int>(closing.size()), watch))
        return SendFailure(watch);
    return receiver_->Receive(request_.get(), watch);
}

unsigned int KelHttpRequestKit::GetResponseLength() {
    return receiver_ ? receiver_->GetSize() : 0;
}

unsigned int KelHttpRequestKit::GetStatusCode() {
    return request_ ? KelStatusCode(request_.get()) : 0;
}

unsigned int KelHttpRequestKit::Read(void* destination, unsigned int length, unsigned int& got) {
    got = 0;
    if (!receiver_) return KelHttpCode::NoData;
    return receiver_->Read(destination, length, got);
}

unsigned int KelHttpRequestKit::GetResponse(std::string& text) {
    const unsigned int length = GetResponseLength();
    if (length == 0) return KelHttpCode::NoData;
    std::unique_ptr<char[]> block(new (std::nothrow) char[length + 1]);
    if (!block) return KelHttpCode::NoData;
    unsigned int got = 0;
    if (Read(block.get(), length, got) != KelHttpCode::Success) return KelHttpCode::NoData;
    block[got] = '\0';
    try {
        text.assign(block.get());
    } catch (const std::bad_alloc&) {
        return KelHttpCode::NoMemory;
    }
    return KelHttpCode::Success;
}

unsigned int KelHttpRequestKit::GetResponse(std::wstring& text) {
    std::string narrow;
    unsigned int code = GetResponse(narrow);
    if (code != KelHttpCode::Success) return code;
    try {
        text = TRVUtilities::Utf8ToWide(narrow);
    } catch (const std::bad_alloc&) {
        return KelHttpCode::NoMemory;
    }
    return KelHttpCode::Success;
}
