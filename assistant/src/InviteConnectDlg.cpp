#include "InviteConnectDlg.h"

#include <system_error>
#include <utility>

#include "InviteCheck.h"
#include "resource.h"

namespace TarvoAssistant {

using VostrelWindow::LoadText;

ResultView ViewOfResult(int result, bool stored) {
    switch (result) {
        case kInviteAccepted:
            return stored ? ResultView{IDS_INVITE_ACCEPTED, IDI_ACCEPTED}
                          : ResultView{IDS_UNEXPECTED_ERROR, IDI_FAILED};
        case kInviteCodeNotValid:
            return {IDS_CODE_NOT_VALID, IDI_FAILED};
        case kInviteTooManyAttempts:
            return {IDS_TOO_MANY_ATTEMPTS, IDI_FAILED};
        case kInviteNoConnection:
            return {IDS_CANNOT_OPEN, IDI_FAILED};
        case kInviteBadAnswer:
            return {IDS_BAD_ANSWER, IDI_FAILED};
        case kInviteNotReached:
            return {IDS_NO_CONNECTION, IDI_FAILED};
        default:
            return {IDS_SERVER_ERROR, IDI_FAILED};
    }
}

std::wstring CheckingText(const std::wstring& checking, int dots) {
    return checking + std::wstring(dots > 0 ? static_cast<size_t>(dots) : 0, L'.');
}

InviteConnectDlg::InviteConnectDlg(std::wstring invitationPath, std::wstring host,
                                   IInvitationStore& store, const VostrelWindow::Seams& seams)
    : Dialog(IDD_INVITE_CONNECT),
      invitationPath_(std::move(invitationPath)),
      host_(std::move(host)),
      store_(store),
      seams_(seams) {
    Timers().SetService(*seams_.timers);
}

InviteConnectDlg::~InviteConnectDlg() {
    Destroy();
    EndWorker();
    if (stateIcon_) DestroyIcon(stateIcon_);
}

void InviteConnectDlg::EndWorker() {
    // The worker only posts; once its result is in (or the window is gone)
    // it ends on its own.
    if (worker_.joinable()) worker_.join();
}

void InviteConnectDlg::SetStateIcon(int icon) {
    HICON loaded = static_cast<HICON>(
        LoadImageW(Module(), MAKEINTRESOURCEW(icon), IMAGE_ICON, 16, 16, 0));
    SendDlgItemMessageW(Handle(), IDC_STATE_ICON, STM_SETICON, reinterpret_cast<WPARAM>(loaded), 0);
    if (stateIcon_) DestroyIcon(stateIcon_);
    stateIcon_ = loaded;
    stateIconId_ = icon;
}

BOOL InviteConnectDlg::OnInitDialog() {
    icons_.Set(Handle(), Module(), IDR_MAINFRAME);
    SetStateIcon(IDR_MAINFRAME);

    if (!ReadInvitationFile(invitationPath_, invitation_)) {
        End(0);
        return TRUE;
    }
    std::wstring question;
    if (invitation_.accountName.empty()) {
        question = LoadText(IDS_ACCEPT_QUESTION, Module());
    } else {
        // The name is put in as text: a "%" in it is no format.
        question = LoadText(IDS_ACCEPT_ACCOUNT_QUESTION, Module());
        const size_t at = question.find(L"%s");
        if (at != std::wstring::npos) question.replace(at, 2, invitation_.accountName);
    }
    if (seams_.messageBoxes->Show(Handle(), question, LoadText(IDS_ASSISTANT_CAPTION, Module()),
                                  MB_YESNO | MB_ICONQUESTION) != IDYES) {
        End(0);
        return TRUE;
    }

    EnableWindow(Item(IDC_DONE), FALSE);
    // The job: a copy of the code and the window to post to.
    HWND window = Handle();
    std::wstring code = invitation_.inviteCode;
    std::wstring host = host_;
    checking_ = true;
    try {
        worker_ = std::thread([window, code = std::move(code), host = std::move(host)] {
            const int result = CheckInvitation(host, code, [window](int stage) {
                PostMessageW(window, kInviteCheckMessage, static_cast<WPARAM>(stage), 0);
            });
            PostMessageW(window, kInviteCheckMessage, kStageDone, static_cast<LPARAM>(result));
        });
    } catch (const std::system_error&) {
        checking_ = false;
        End(0);
    }
    return TRUE;
}

bool InviteConnectDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (message != kInviteCheckMessage) return false;
    OnInviteCheckDone(static_cast<int>(wParam), static_cast<int>(lParam));
    result = 0;
    return true;
}

void InviteConnectDlg::OnInviteCheckDone(int stage, int result) {
    if (stage != kStageDone) {
        Timers().Arm(kDotTimer, kDotMilliseconds);
        SetStateIcon(IDR_MAINFRAME);
        return;
    }
    EndWorker();
    checking_ = false;
    Timers().Kill(kDotTimer);
    bool stored = false;
    if (result == kInviteAccepted)
        stored = StoreAcceptedInvitation(store_, invitation_.accountName,
                                         invitation_.inviteCode) != 0;
    const ResultView view = ViewOfResult(result, stored);
    SetDlgItemTextW(Handle(), IDC_STATUS_TEXT, LoadText(view.text, Module()).c_str());
    SetStateIcon(view.icon);
    EnableWindow(Item(IDC_DONE), TRUE);
}

void InviteConnectDlg::OnTimer(UINT_PTR id) {
    if (!Timers().BeginTick(id)) return;
    if (id == kDotTimer) OnDotTimer();
}

void InviteConnectDlg::OnDotTimer() {
    if (++dotCount_ > 3) dotCount_ = 0;
    SetDlgItemTextW(Handle(), IDC_STATUS_TEXT,
                    CheckingText(LoadText(IDS_CHECKING, Module()), dotCount_).c_str());
    Timers().Arm(kDotTimer, kDotMilliseconds);
}

bool InviteConnectDlg::OnCommand(int id, int code, HWND) {
    if (id == IDC_DONE && code == BN_CLICKED) {
        End(0);
        return true;
    }
    return false;
}

// Enter, Escape and the close box: nothing while the check runs.
void InviteConnectDlg::OnOK() {
    if (!checking_) End(0);
}

void InviteConnectDlg::OnCancel() {
    if (!checking_) End(0);
}

void InviteConnectDlg::OnDestroy() {
    Timers().Kill(kDotTimer);
}

}  // namespace TarvoAssistant
