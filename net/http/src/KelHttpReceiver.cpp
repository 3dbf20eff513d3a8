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

// Bytes taken from WinHTTP at once.
constexpr DWORD kReadBlock = 64 * 1024;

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
    unsigned long long received = 0;
    // The bytes the form is judged on, where there is one to judge.
    std::string kept;
    const bool keep = watch.Form() != TRVUtilities::AnswerForm::Unmarked;
    // An answer that announces more than may be kept is refused unread.
    if (frame.hasLength && frame.length > watch.Limit()) {
        broken_ = true;
        return KelHttpCode::AnswerTooLarge;
    }
    for (;;) {
        DWORD available = 0;
        if (!watch.Run([&] { return WinHttpQueryDataAvailable(request, &available); })) {
            broken_ = true;
            return watch.Failure(KelHttpCode::ReceiveFailed);
        }
        if (available == 0) return Ended(frame, received, watch.Form(), kept);
        if (available > kReadBlock) available = kReadBlock;
        std::unique_ptr<char[]> block(new (std::nothrow) char[available]);
        if (!block) return KelHttpCode::NoMemory;
        DWORD count = 0;
        // A buffer that cannot store (a response file that cannot be created)
        // still drains the answer; the answer then reads as missing, never as
        // a shorter one.
        if (!watch.Run([&] { return WinHttpReadData(request, block.get(), available, &count); })) {
            broken_ = true;
            return watch.Failure(KelHttpCode::ReceiveFailed);
        }
        received += count;
        // The limit holds while reading: nothing beyond it is kept.
        if (received > watch.Limit()) {
            broken_ = true;
            return KelHttpCode::AnswerTooLarge;
        }
        if (count == 0) return Ended(frame, received, watch.Form(), kept);
        if (keep) kept.append(block.get(), count);
        if (count > 0 && buffer_ && !broken_) {
            if (buffer_->Write(block.get(), count) == KelHttpCode::Success)
                stored_ = true;
            else
                broken_ = storeFailed_ = true;
        }
    }
}

unsigned int KelHttpBufferReceiverKit::Ended(const TRVUtilities::AnswerFrame& frame,
                                             unsigned long long received,
                                             TRVUtilities::AnswerForm form,
                                             const std::string& kept) {
    // WinHTTP reports a cut chunked body as an end like any other: the end
    // counts only when the answer can be shown whole.
    if (TRVUtilities::IsWholeAnswer(frame, received, form, kept.data(), kept.size()))
        return KelHttpCode::Success;
    broken_ = true;
    // A connection closed before the announced end is a broken answer, not
    // a shorter one; an empty one where the form needs content is none.
    const TRVUtilities::AnswerEnd end = TRVUtilities::JudgeAnswerEnd(frame, received);
    if (end == TRVUtilities::AnswerEnd::Short) return KelHttpCode::ReceiveFailed;
    return received == 0 ? KelHttpCode::NoData : KelHttpCode::AnswerNotWhole;
}

unsigned int KelHttpBufferReceiverKit::Read(void* destination, unsigned int length,
                                            unsigned int& got) {
    got = 0;
    if (storeFailed_) return KelHttpCode::FileError;
    if (!buffer_ || !stored_ || broken_) return KelHttpCode::NoData;
    return buffer_->Read(destination, length, got);
}
