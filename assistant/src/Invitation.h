#pragma once
// An invitation file: at most 1023 bytes of UTF-8 text, the account name, a
// "$" and the invitation code, nothing else. The name may be empty; the code
// is taken as it is (no trimming), since the console compares it byte for
// byte.

#include <string>

namespace TarvoAssistant {

struct Invitation {
    std::wstring accountName;
    std::wstring inviteCode;
};

// The largest file accepted, in bytes.
constexpr size_t kMaxInvitationBytes = 1023;

// 1 with the invitation set when the bytes hold exactly one "$" (1 to 1023
// bytes); else 0, invitation untouched.
int ParseInvitation(const std::string& bytes, Invitation& invitation);

// Reads up to 1024 bytes of the file (neither changed nor deleted) and
// parses them; 0 when the file cannot be read, is no file on a disk (a
// device, a pipe) or is not an invitation.
int ReadInvitationFile(const std::wstring& path, Invitation& invitation);

}  // namespace TarvoAssistant
