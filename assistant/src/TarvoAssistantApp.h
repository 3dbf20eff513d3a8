#pragma once
// The start of TarvoAssistant: given the path of an invitation file as its
// first argument, it runs the invitation dialog once and ends. Without an
// argument, or with an empty one, it ends at once.

#include <string>

#include "InvitationStore.h"
#include "VostrelWindow/Seams.h"

namespace TarvoAssistant {

// The product's key, where the invitation goes.
inline constexpr const wchar_t* kProductKeyPath = L"SOFTWARE\\Kelmar Verozaru\\Vostrel";

class CTarvoAssistantApp {
public:
    CTarvoAssistantApp(IInvitationStore& store, const VostrelWindow::Seams& seams);

    // The whole run for the program's command line; the exit code (always 0).
    int InitInstance(const std::wstring& commandLine);

private:
    IInvitationStore& store_;
    VostrelWindow::Seams seams_;
};

// The first argument after the program's path, empty when there is none.
std::wstring InvitationPathOf(const std::wstring& commandLine);

}  // namespace TarvoAssistant
