#include "TarvoAssistantApp.h"

#include <windows.h>
#include <shellapi.h>

#include "InviteCheck.h"
#include "InviteConnectDlg.h"
#include "TRVUtilities/Handles.h"
#include "VostrelWindow/Program.h"

namespace TarvoAssistant {

std::wstring InvitationPathOf(const std::wstring& commandLine) {
    int count = 0;
    TRVUtilities::UniqueLocalMem arguments(
        reinterpret_cast<HLOCAL>(CommandLineToArgvW(commandLine.c_str(), &count)));
    if (!arguments || count < 2) return std::wstring();
    return static_cast<LPWSTR*>(arguments.get())[1];
}

CTarvoAssistantApp::CTarvoAssistantApp(IInvitationStore& store, const VostrelWindow::Seams& seams)
    : store_(store), seams_(seams) {}

int CTarvoAssistantApp::InitInstance(const std::wstring& commandLine) {
    VostrelWindow::ProgramScope program;
    const std::wstring path = InvitationPathOf(commandLine);
    if (path.empty()) return 0;
    InviteConnectDlg dialog(path, ConsoleHost(), store_, seams_);
    dialog.RunModal();
    return 0;
}

}  // namespace TarvoAssistant
