#include "VostrelTessikControlDlg.h"

#include "resource.h"

namespace VostrelControl {

using VostrelWindow::LoadText;

CVostrelTessikControlDlg::CVostrelTessikControlDlg(VostrelTessikControlSettings& settings,
                                                   const VostrelWindow::Seams& seams)
    : Dialog(IDD_VOSTRELTESSIKCONTROL_DIALOG), settings_(settings), seams_(seams) {}

CVostrelTessikControlDlg::~CVostrelTessikControlDlg() {
    Destroy();
}

BOOL CVostrelTessikControlDlg::OnInitDialog() {
    const std::wstring about = LoadText(IDS_ABOUTBOX, Module());
    if (HMENU menu = GetSystemMenu(Handle(), FALSE); menu && !about.empty()) {
        AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
        AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about.c_str());
    }
    icons_.Set(Handle(), Module(), IDR_MAINFRAME);

    EnableWindow(Item(IDC_APPLY), FALSE);

    if (tabs_.Attach(Item(IDC_TABS))) {
        tabs_.SetTabs({{LoadText(IDS_PROFILE_TAB, Module()), -1},
                       {LoadText(IDS_TARVO_SETTINGS_TAB, Module()), -1}});
        profile_ = std::make_unique<ProfileViewDlg>(Handle());
        settingsPage_ = std::make_unique<SettingsViewDlg>(Handle());
        tarvo_ = std::make_unique<TarvoSettingsViewDlg>(Handle(), settings_, *seams_.messageBoxes);
        profile_->Create(tabs_.Handle());
        settingsPage_->Create(tabs_.Handle());
        tarvo_->Create(tabs_.Handle());
        tabs_.SetPage(0, profile_->Handle());
        tabs_.SetPage(1, tarvo_->Handle());
        profile_->SetProfile(settings_.GetTessikProfile());
        tarvo_->Init(settings_);
    }
    return TRUE;
}

void CVostrelTessikControlDlg::Apply() {
    if (profile_) settings_.SetTessikProfile(profile_->GetProfile());
    settings_.Save();
}

bool CVostrelTessikControlDlg::OnCommand(int id, int code, HWND) {
    if (id == IDC_APPLY && code == BN_CLICKED) {
        Apply();
        return true;
    }
    return false;
}

void CVostrelTessikControlDlg::OnOK() {
    Apply();
    End(IDOK);
}

bool CVostrelTessikControlDlg::OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    if (message == kPageChanged) {
        EnableWindow(Item(IDC_APPLY), TRUE);
        result = 0;
        return true;
    }
    if (message == WM_SYSCOMMAND && (wParam & 0xFFF0) == IDM_ABOUTBOX) {
        // The item has no box behind it.
        result = 0;
        return true;
    }
    return false;
}

void CVostrelTessikControlDlg::OnDestroy() {
    if (tarvo_) tarvo_->Destroy();
    if (settingsPage_) settingsPage_->Destroy();
    if (profile_) profile_->Destroy();
    tabs_.Destroy();
}

}  // namespace VostrelControl
