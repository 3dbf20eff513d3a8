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

unsigned int KelHttpBufferReceiverKit::Receive(HINTERNET request) {
    if (!WinHttpReceiveResponse(request, nullptr)) return KelHttpCode::ReceiveFailed;
    for (;;) {
        DWORD available = 0;
        if (!WinHttpQueryDataAvailable(request, &available)) return KelHttpCode::ReceiveFailed;
        if (available == 0) return KelHttpCode::Success;
        std::unique_ptr<char[]> block(new (std::nothrow) char[available]);
        if (!block) return KelHttpCode::NoMemory;
        DWORD count = 0;
        // A buffer that cannot store (a response file that cannot be created)
        // still drains the answer; the answer then reads as missing, never as
        // a shorter one.
        if (WinHttpReadData(request, block.get(), available, &count) && count > 0 && buffer_ &&
            !broken_) {
            if (buffer_->Write(block.get(), count) == KelHttpCode::Success)
                stored_ = true;
            else
                broken_ = true;
        }
    }
}

unsigned int KelHttpBufferReceiverKit::Read(void* destination, unsigned int length,
                                            unsigned int& got) {
    got = 0;
    if (!buffer_ || !stored_ || broken_) return KelHttpCode::NoData;
    return buffer_->Read(destination, length, got);
}
