#include "ControlPages.h"

#include <commctrl.h>

#include "resource.h"

namespace VostrelControl {

using VostrelWindow::LoadText;

// --- every page ----------------------------------------------------------------

ControlPage::ControlPage(int templateId, HWND owner)
    : Dialog(templateId), owner_(owner), white_(CreateSolidBrush(RGB(255, 255, 255))) {}

ControlPage::~ControlPage() {
    Destroy();
    if (white_) DeleteObject(white_);
}

bool ControlPage::OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    switch (message) {
        case WM_CTLCOLORDLG:
        case WM_CTLCOLORSTATIC:
        case WM_CTLCOLORBTN:
        case WM_CTLCOLOREDIT:
            SetBkColor(reinterpret_cast<HDC>(wParam), RGB(255, 255, 255));
            result = reinterpret_cast<LRESULT>(white_);
            return true;
        default:
            return false;
    }
}

void ControlPage::NotifyChanged() const {
    if (owner_) SendMessageW(owner_, kPageChanged, 0, 0);
}

// --- profile page ----------------------------------------------------------------

namespace {

const ProfilePosition kPositions[] = {
    {0, TESSIK_PROFILE_LOCKDOWN, IDC_LABEL_LOCKDOWN, IDS_LOCKDOWN, IDS_LOCKDOWN_DESCRIPTION},
    {1, TESSIK_PROFILE_ELEVATED, IDC_LABEL_ELEVATED, IDS_ELEVATED, IDS_ELEVATED_DESCRIPTION},
    {2, TESSIK_PROFILE_NORMAL, IDC_LABEL_NORMAL, IDS_NORMAL, IDS_NORMAL_DESCRIPTION},
    {3, TESSIK_PROFILE_OFF, IDC_LABEL_OFF, IDS_OFF, IDS_OFF_DESCRIPTION},
};
constexpr int kLastPosition = 3;

}  // namespace

const ProfilePosition& ProfileAtPosition(int position) {
    if (position < 0 || position > kLastPosition) position = kLastPosition;
    return kPositions[position];
}

int PositionOfProfile(int profile) {
    for (const ProfilePosition& row : kPositions)
        if (row.profile == profile) return row.position;
    return kLastPosition;
}

ProfileViewDlg::ProfileViewDlg(HWND owner) : ControlPage(IDD_PROFILE_VIEW, owner) {}

ProfileViewDlg::~ProfileViewDlg() {
    Destroy();
}

BOOL ProfileViewDlg::OnInitDialog() {
    slider_.Attach(Item(IDC_PROFILE_SLIDER));
    slider_.SetRange(0, kLastPosition, false);
    return FALSE;
}

int ProfileViewDlg::GetProfile() const {
    return ProfileAtPosition(slider_.Position()).profile;
}

void ProfileViewDlg::SetProfile(int profile) {
    const ProfilePosition& row = ProfileAtPosition(PositionOfProfile(profile));
    slider_.SetPosition(row.position);
    SetDlgItemTextW(Handle(), IDC_PROFILE_GROUP, LoadText(row.captionId, Module()).c_str());
    SetDlgItemTextW(Handle(), IDC_PROFILE_DESCRIPTION,
                    LoadText(row.descriptionId, Module()).c_str());
}

bool ProfileViewDlg::OnCommand(int id, int code, HWND) {
    if (id == IDC_PROFILE_DESCRIPTION && code == EN_SETFOCUS) {
        // The description is shown, not edited or selected.
        SetFocus(slider_.Handle());
        return true;
    }
    if (code != STN_CLICKED) return false;
    for (const ProfilePosition& row : kPositions) {
        if (row.labelId != id) continue;
        NotifyChanged();
        SetProfile(row.profile);
        return true;
    }
    return false;
}

bool ProfileViewDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    if (slider_.IsEndTrack(message, wParam, lParam)) {
        NotifyChanged();
        SetProfile(GetProfile());
        result = 0;
        return true;
    }
    return ControlPage::OnMessage(message, wParam, lParam, result);
}

// --- the page without a tab --------------------------------------------------------

SettingsViewDlg::SettingsViewDlg(HWND owner) : ControlPage(IDD_SETTINGS_VIEW, owner) {}

SettingsViewDlg::~SettingsViewDlg() {
    Destroy();
}

// --- console page ------------------------------------------------------------------

std::wstring RemoveAccountQuestion(const std::wstring& format, const std::wstring& accountName) {
    std::wstring text = format;
    const size_t at = text.find(L"\uFF05s");
    if (at != std::wstring::npos) text.replace(at, 2, accountName);
    return text;
}

namespace {

const int kAttachmentControls[] = {IDC_TARVO_ACCOUNT_LABEL, IDC_TARVO_ACCOUNT_NAME,
                                   IDC_TARVO_REMOVE, IDC_TARVO_REMOTE_TEXT,
                                   IDC_TARVO_REMOTE_ACCESS};

}  // namespace

TarvoSettingsViewDlg::TarvoSettingsViewDlg(HWND owner, VostrelTessikControlSettings& settings,
                                           VostrelWindow::IMessageBoxes& messageBoxes)
    : ControlPage(IDD_TARVO_SETTINGS_VIEW, owner),
      settings_(settings),
      messageBoxes_(messageBoxes) {}

TarvoSettingsViewDlg::~TarvoSettingsViewDlg() {
    Destroy();
}

BOOL TarvoSettingsViewDlg::OnInitDialog() {
    SetDlgItemTextW(Handle(), IDC_TARVO_ACCOUNT_LABEL,
                    (LoadText(IDS_ACCOUNT_NAME, Module()) + L":").c_str());
    SetDlgItemTextW(Handle(), IDC_TARVO_REMOTE_TEXT,
                    LoadText(IDS_TARVO_REMOTE_ACCESS, Module()).c_str());
    return FALSE;
}

void TarvoSettingsViewDlg::Init(const VostrelTessikControlSettings& settings) {
    ShowAttached(settings.IsTarvoRegistered() != 0, settings.GetTarvoName(),
                 settings.GetTarvoAccess());
}

void TarvoSettingsViewDlg::ShowAttached(bool attached, const std::wstring& name, int access) {
    SetDlgItemTextW(Handle(), IDC_TARVO_ACCOUNT_NAME, attached ? name.c_str() : L"");
    CheckDlgButton(Handle(), IDC_TARVO_REMOTE_ACCESS,
                   attached && access ? BST_CHECKED : BST_UNCHECKED);
    for (int id : kAttachmentControls) EnableWindow(Item(id), attached ? TRUE : FALSE);
}

bool TarvoSettingsViewDlg::OnCommand(int id, int code, HWND) {
    if (code != BN_CLICKED) return false;
    if (id == IDC_TARVO_REMOTE_ACCESS) {
        NotifyChanged();
        settings_.SetTarvoAccess(IsDlgButtonChecked(Handle(), IDC_TARVO_REMOTE_ACCESS) ==
                                 BST_CHECKED);
        return true;
    }
    if (id == IDC_TARVO_REMOVE) {
        AskToRemove();
        return true;
    }
    return false;
}

void TarvoSettingsViewDlg::AskToRemove() {
    const std::wstring text = RemoveAccountQuestion(
        LoadText(IDS_TARVO_REMOVE_QUESTION, Module()), settings_.GetTarvoName());
    if (messageBoxes_.Show(Handle(), text, LoadText(IDS_CONTROL_TITLE, Module()),
                           MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    settings_.RemoveTarvoAccount();
    ShowAttached(false, std::wstring(), 0);
}

}  // namespace VostrelControl
