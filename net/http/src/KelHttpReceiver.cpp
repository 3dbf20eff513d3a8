#include "KelHttpReceiver.h"

#include <new>

#include "KelmarHttpUtil/KelHttpCodes.h"

unsigned int KelHttpLazyReceiverKit::Receive(HINTERNET request) {
    return WinHttpReceiveResponse(request, nullptr) ? KelHttpCode::Success
                                                    : KelHttpCode::ReceiveFailed;
}

unsigned int KelHttpBufferReceiverKit::GetSize() {
    return buffer_ && stored_ && !broken_ ? buffer_->GetSize() : 0;
}

namespace {

// The length the server announced; false when it announced none.
bool AnnouncedLength(HINTERNET request, unsigned long long& length) {
    wchar_t text[32] = {};
    DWORD size = sizeof(text);
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX,
                             text, &size, WINHTTP_NO_HEADER_INDEX))
        return false;
    wchar_t* end = nullptr;
    length = wcstoull(text, &end, 10);
    return end != text;
}

}  // namespace

unsigned int KelHttpBufferReceiverKit::Receive(HINTERNET request) {
    if (!WinHttpReceiveResponse(request, nullptr)) return KelHttpCode::ReceiveFailed;
    unsigned long long announced = 0, received = 0;
    const bool hasLength = AnnouncedLength(request, announced);
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) return KelHttpCode::ReceiveFailed;
        if (available == 0) {
            // A connection closed before the announced end is a broken
            // answer, not a shorter one.
            if (hasLength && received < announced) {
                broken_ = true;
                return KelHttpCode::ReceiveFailed;
            }
            return KelHttpCode::Success;
        }
        std::unique_ptr<char[]> block(new (std::nothrow) char[available]);
        if (!block) return KelHttpCode::NoMemory;
        DWORD count = 0;
        // A buffer that cannot store (a response file that cannot be created)
        // still drains the answer; the answer then reads as missing, never as
        // a shorter one.
        if (!WinHttpReadData(request, block.get(), available, &count)) {
            broken_ = true;
            return KelHttpCode::ReceiveFailed;
        }
        received += count;
        if (count > 0 && buffer_ && !broken_) {
            if (buffer_->Write(block.get(), count) == KelHttpCode::Success)
                stored_ = true;
            else
                broken_ = storeFailed_ = true;
        }
    }
}

unsigned int KelHttpBufferReceiverKit::Read(void* destination, unsigned int length,
                                            unsigned int& got) {
    got = 0;
    if (storeFailed_) return KelHttpCode::FileError;
    if (!buffer_ || !stored_ || broken_) return KelHttpCode::NoData;
    return buffer_->Read(destination, length, got);
}
