#include "Invitation.h"

#include <windows.h>

#include <vector>

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Text.h"

namespace TarvoAssistant {

int ParseInvitation(const std::string& bytes, Invitation& invitation) {
    if (bytes.empty() || bytes.size() > kMaxInvitationBytes) return 0;
    const std::wstring text = TRVUtilities::Utf8ToWide(bytes);
    std::vector<std::wstring> parts;
    TRVUtilities::SplitString(text, L'$', parts);
    if (parts.size() != 2) return 0;
    invitation.accountName = parts[0];
    invitation.inviteCode = parts[1];
    return 1;
}

int ReadInvitationFile(const std::wstring& path, Invitation& invitation) {
    TRVUtilities::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    // Only a file on a disk: a name that opens a device (COM1) or a pipe
    // would be read for as long as it gives bytes, or wait for them for good.
    if (!file || GetFileType(file.get()) != FILE_TYPE_DISK) return 0;
    // One byte more than allowed: a longer file shows itself.
    std::string bytes(kMaxInvitationBytes + 1, '\0');
    DWORD read = 0;
    if (!ReadFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read, nullptr))
        return 0;
    bytes.resize(read);
    return ParseInvitation(bytes, invitation);
}

}  // namespace TarvoAssistant
