#include "KelHttpReceiver.h"

#include <new>
#include <string>

#include "KelmarHttpUtil/KelHttpCodes.h"

bool KelRequestWatch::Arm() const {
    return TRVUtilities::ArmWinHttpRequest(request_, deadline_, bounds_.resolve, bounds_.connect,
                                           bounds_.send, bounds_.receive);
}

DWORD KelStatusCode(HINTERNET request) {
    DWORD status = 0, size = sizeof(status);
    if (!TRVUtilities::WinHttpHeadEnded(request) ||
        !WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size, WINHTTP_NO_HEADER_INDEX))
        return 0;
    return status;
}

namespace {

// The answer's head within the deadline, and no redirect: a redirect is
// never followed (a form must not go on to another server with its fields),
// so it is a failure of its own.
unsigned int ReceiveHead(HINTERNET request, const KelRequestWatch& watch,
                         TRVUtilities::AnswerFrame& frame) {
    if (!watch.Arm()) return KelHttpCode::DeadlinePassed;
    // The wait for the head is held to the deadline from outside: the
    // platform's own wait restarts with every byte of a head that trickles.
    const BOOL received = TRVUtilities::CallWatched(
        request, watch.GetDeadline(), [&] { return WinHttpReceiveResponse(request, nullptr); });
    const DWORD error = GetLastError();
    if (watch.GetDeadline().PassedFor(received ? 0 : error)) return KelHttpCode::DeadlinePassed;
    if (!received)
        return error == ERROR_WINHTTP_HEADER_SIZE_OVERFLOW ? KelHttpCode::HeadTooLarge
                                                           : KelHttpCode::ReceiveFailed;
    // A head cut off by a reset is none (and its body must not be read).
    const DWORD status = KelStatusCode(request);
    if (status == 0) return KelHttpCode::ReceiveFailed;
    // A head in a version that is not read (HTTP/9.9) is no answer.
    if (!TRVUtilities::ReadAnswerFrame(request, frame)) return KelHttpCode::ReceiveFailed;
    if (status == 301 || status == 302 || status == 303 || status == 307 || status == 308)
        return KelHttpCode::Redirected;
    return KelHttpCode::Success;
}

}  // namespace

unsigned int KelHttpLazyReceiverKit::Receive(HINTERNET request, const KelRequestWatch& watch) {
    TRVUtilities::AnswerFrame frame;
    return ReceiveHead(request, watch, frame);
}

unsigned int KelHttpBufferReceiverKit::GetSize() {
    return buffer_ && stored_ && !broken_ ? buffer_->GetSize() : 0;
}

unsigned int KelHttpBufferReceiverKit::Receive(HINTERNET request, const KelRequestWatch& watch) {
    const unsigned int code = ReceiveBody(request, watch);
    if (code != KelHttpCode::Success && buffer_) buffer_->Discard();
    return code;
}

unsigned int KelHttpBufferReceiverKit::ReceiveBody(HINTERNET request,
                                                   const KelRequestWatch& watch) {
    TRVUtilities::AnswerFrame frame;
    const unsigned int head = ReceiveHead(request, watch, frame);
    if (head != KelHttpCode::Success) {
        broken_ = true;
        return head;
    }
    // A buffer that cannot store (a response file that cannot be created)
    // still drains the answer; the answer then reads as missing, never as a
    // shorter one.
    const TRVUtilities::BodyRead read = TRVUtilities::ReadAnswerBody(
        request, frame, watch.Limit(), [&](auto call) { return watch.Run(call); },
        [&](const char* data, DWORD count) {
            if (buffer_ && !broken_) {
                if (buffer_->Write(data, count) == KelHttpCode::Success)
                    stored_ = true;
                else
                    broken_ = storeFailed_ = true;
            }
            return true;
        });
    if (read != TRVUtilities::BodyRead::Whole) broken_ = true;
    switch (read) {
        case TRVUtilities::BodyRead::Whole:
            return KelHttpCode::Success;
        case TRVUtilities::BodyRead::TooLarge:
            return KelHttpCode::AnswerTooLarge;
        case TRVUtilities::BodyRead::NoMemory:
            return KelHttpCode::NoMemory;
        case TRVUtilities::BodyRead::Coded:
            return KelHttpCode::AnswerNotWhole;
        case TRVUtilities::BodyRead::Failed:
            return watch.Failure(KelHttpCode::ReceiveFailed);
        case TRVUtilities::BodyRead::Short:
        case TRVUtilities::BodyRead::Refused:
            break;
    }
    // A connection closed before the announced end is a broken answer, not
    // a shorter one.
    return KelHttpCode::ReceiveFailed;
}

unsigned int KelHttpBufferReceiverKit::Read(void* destination, unsigned int length,
                                            unsigned int& got) {
    got = 0;
    if (storeFailed_) return KelHttpCode::FileError;
    if (!buffer_ || !stored_ || broken_) return KelHttpCode::NoData;
    return buffer_->Read(destination, length, got);
}
