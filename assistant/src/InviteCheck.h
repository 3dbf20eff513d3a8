#pragma once
// The check of an invitation code with the management console: one HTTPS
// form post of the field "check" to "/tarvo/tarvo_connect/invite_check.php"
// with the user agent "Tarvo Assistant". The code is a credential, so it goes
// only over a connection whose certificate the system validates.

#include <functional>
#include <string>

namespace TarvoAssistant {

// Results of a check.
enum InviteResult : int {
    kInviteAccepted = 1,
    kInviteCodeNotValid = 2,
    kInviteTooManyAttempts = 3,
    kInviteServerError = 4,    // also an answer whose HTTP status is not 200
    kInviteNoConnection = 5,   // the session or connection could not be opened
    kInviteBadAnswer = 6,      // an answer of no byte or of more than 12
    kInviteNotReached = -1,    // no request, a failed send or an unreadable answer
};

// Stages the check reports while it runs.
enum InviteStage : int {
    kStageDone = 1,      // the check has its result
    kStagePrepared = 2,  // the request is ready to go
    kStageStarted = 3,
};

inline constexpr const wchar_t* kInviteCheckTarget = L"/tarvo/tarvo_connect/invite_check.php";
inline constexpr const wchar_t* kAssistantUserAgent = L"Tarvo Assistant";
constexpr unsigned int kLongestAnswer = 12;

// The result an answer's bytes stand for: a decimal number (as strtol reads
// it) of 1 to 4 is itself, any other text 4; no byte or more than 12 is 6.
int InviteResultOfAnswer(const std::string& answer);

// The check's deadline, as every console request has it (milliseconds).
constexpr unsigned int kInviteDeadlineMs = 120000;

// Runs the check on this thread against the console at `host` ("host" or
// "host:port"); `stage` hears kStageStarted and kStagePrepared. The result;
// an answer whose HTTP status is not 200 is kInviteServerError, whatever its
// body. A check not done within the deadline is kInviteNotReached.
int CheckInvitation(const std::wstring& host, const std::wstring& inviteCode,
                    const std::function<void(int stage)>& stage,
                    unsigned int deadlineMs = kInviteDeadlineMs);

// The console's host: the administrator's "ServerTarvo" value, else the
// built-in host.
std::wstring ConsoleHost();

}  // namespace TarvoAssistant
