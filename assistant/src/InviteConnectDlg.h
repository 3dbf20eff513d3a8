#pragma once
// The invitation assistant's dialog: asks whether to accept the invitation
// of the file it is given, checks the code with the console on a worker
// thread while the status text counts dots, and stores an accepted
// invitation. While the check runs the dialog cannot be closed, so the
// worker's job outlives nothing it uses.

#include <windows.h>

#include <memory>
#include <string>
#include <thread>

#include "Invitation.h"
#include "InvitationStore.h"
#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/Seams.h"

namespace TarvoAssistant {

// Worker to dialog: wParam the stage (InviteStage), lParam the result with
// kStageDone.
constexpr UINT kInviteCheckMessage = WM_USER + 1;
constexpr UINT_PTR kDotTimer = 1124;
constexpr UINT kDotMilliseconds = 1000;

// The status text and state icon of a result; `stored` tells whether an
// accepted invitation could be stored.
struct ResultView {
    UINT text;
    int icon;
};
ResultView ViewOfResult(int result, bool stored);

// The status text while checking: string 143 and `dots` dots.
std::wstring CheckingText(const std::wstring& checking, int dots);

class InviteConnectDlg : public VostrelWindow::Dialog {
public:
    // `host` is the console's; `store` receives an accepted invitation.
    InviteConnectDlg(std::wstring invitationPath, std::wstring host, IInvitationStore& store,
                     const VostrelWindow::Seams& seams);
    ~InviteConnectDlg() override;

    bool IsChecking() const { return checking_; }
    const Invitation& GetInvitation() const { return invitation_; }
    int DotCount() const { return dotCount_; }
    // The resource number of the state icon shown.
    int StateIcon() const { return stateIconId_; }

protected:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnTimer(UINT_PTR id) override;
    void OnOK() override;
    void OnCancel() override;
    void OnDestroy() override;

private:
    void OnInviteCheckDone(int stage, int result);
    void OnDotTimer();
    void SetStateIcon(int icon);
    void EndWorker();

    std::wstring invitationPath_;
    std::wstring host_;
    IInvitationStore& store_;
    VostrelWindow::Seams seams_;
    Invitation invitation_;
    std::thread worker_;
    bool checking_ = false;
    int dotCount_ = 0;
    VostrelWindow::WindowIcons icons_;
    HICON stateIcon_ = nullptr;
    int stateIconId_ = 0;
};

}  // namespace TarvoAssistant
