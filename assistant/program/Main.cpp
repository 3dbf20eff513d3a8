// TarvoAssistant: accepts an invitation of a management-console account.
// Everything happens in CTarvoAssistantApp::InitInstance.
#include <windows.h>

#include "TarvoAssistantApp.h"

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
    TarvoAssistant::RegistryInvitationStore store(TarvoAssistant::kProductKeyPath);
    TarvoAssistant::CTarvoAssistantApp app(store, VostrelWindow::SystemSeams());
    return app.InitInstance(GetCommandLineW());
}
