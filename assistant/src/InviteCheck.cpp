#include "InviteCheck.h"

#include <cstdlib>
#include <vector>

#include "KelmarHttpUtil/KelHttp.h"
#include "TRVUtilities/ServerAddress.h"

namespace TarvoAssistant {

namespace {

const wchar_t kDefaultConsoleHost[] = L"tarvo.kelmarverozaru.com";
// The only HTTP status whose body is the check's answer.
constexpr unsigned int kAnswerStatusOk = 200;

// Destroys the request through the library that made it.
struct RequestScope {
    KelHttp& session;
    KelHttpRequest* request;
    ~RequestScope() { session.DestroyRequest(request); }
};

}  // namespace

namespace {

// The number the text starts with (the text ends at its first zero byte).
int ResultOfNumber(const std::string& text) {
    const long number = std::strtol(text.c_str(), nullptr, 10);
    return number >= kInviteAccepted && number <= kInviteServerError ? static_cast<int>(number)
                                                                     : kInviteServerError;
}

}  // namespace

int InviteResultOfAnswer(const std::string& answer) {
    if (answer.empty() || answer.size() > kLongestAnswer) return kInviteBadAnswer;
    return ResultOfNumber(answer);
}

static_assert(kInviteDeadlineMs == kKelRequestDeadlineMs);

int CheckInvitation(const std::wstring& host, const std::wstring& inviteCode,
                    const std::function<void(int stage)>& stage, unsigned int deadlineMs) {
    stage(kStageStarted);
    KelHttp session(kAssistantUserAgent);
    session.SetRequestDeadline(deadlineMs);
    // Nothing beyond the longest answer is read: a longer one is no answer
    // of the check, however long it is.
    session.SetAnswerLimit(kLongestAnswer);
    if (session.OpenConnection(host, 1) != KelHttpCode::Success) return kInviteNoConnection;
    RequestScope scope{session, session.CreateRequest(kInviteCheckTarget)};
    if (!scope.request) return kInviteNotReached;
    scope.request->AddValue(std::wstring(L"check"), inviteCode);
    stage(kStagePrepared);
    const unsigned int sent = scope.request->Send();
    const unsigned int status = scope.request->GetStatusCode();
    const bool answered = sent == KelHttpCode::Success || sent == KelHttpCode::NoData ||
                          sent == KelHttpCode::AnswerNotWhole ||
                          sent == KelHttpCode::AnswerTooLarge;
    if (!answered) return kInviteNotReached;
    // An error page is no answer of the check, whatever its body says: its
    // "1" must never store a code or forget the attachment.
    if (status != kAnswerStatusOk) return kInviteServerError;
    if (sent == KelHttpCode::NoData || sent == KelHttpCode::AnswerTooLarge) return kInviteBadAnswer;
    // A coded answer may be one cut short, or no number at all.
    if (sent != KelHttpCode::Success) return kInviteNotReached;

    const unsigned int length = scope.request->GetResponseLength();
    if (length == 0 || length > kLongestAnswer) return kInviteBadAnswer;
    std::vector<char> buffer(length + 1, '\0');
    unsigned int got = 0;
    const unsigned int read = scope.request->Read(buffer.data(), length, got);
    if (read != KelHttpCode::Success && !(read == KelHttpCode::EndOfData && got > 0))
        return kInviteNotReached;
    return ResultOfNumber(std::string(buffer.data(), got));
}

std::wstring ConsoleHost() {
    return TRVUtilities::ReadServerHost(TRVUtilities::ServerValue::Console, kDefaultConsoleHost);
}

}  // namespace TarvoAssistant
