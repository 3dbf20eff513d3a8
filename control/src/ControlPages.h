#pragma once
// The pages of the control panel's dialog: child dialogs laid into its tab
// strip. Each paints itself and its controls on white, and tells the main
// dialog of a change the user made with the message kPageChanged, which
// enables Apply.

#include <windows.h>

#include "VostrelTessikControlSettings.h"
#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/Seams.h"
#include "VostrelWindow/Trackbar.h"

namespace VostrelControl {

constexpr UINT kPageChanged = WM_USER + 1;

class ControlPage : public VostrelWindow::Dialog {
public:
    // `owner` receives kPageChanged.
    ControlPage(int templateId, HWND owner);
    ~ControlPage() override;

protected:
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void NotifyChanged() const;

private:
    HWND owner_;
    HBRUSH white_;
};

// Slider positions from the top, each with its profile, label, caption and
// description.
struct ProfilePosition {
    int position;
    TessikProfileType profile;
    int labelId;
    int captionId;
    int descriptionId;
};
// The row of a position (0 to 3).
const ProfilePosition& ProfileAtPosition(int position);
// The position that shows a profile; a value outside 1..3 shows Off.
int PositionOfProfile(int profile);

class ProfileViewDlg : public ControlPage {
public:
    explicit ProfileViewDlg(HWND owner);
    ~ProfileViewDlg() override;

    // The profile of the slider's position.
    int GetProfile() const;
    // Moves the slider and shows the profile's caption and description.
    void SetProfile(int profile);

protected:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;

private:
    VostrelWindow::Trackbar slider_;
};

// Created with the others and never shown: the dialog keeps a page for
// settings of its own that has no tab.
class SettingsViewDlg : public ControlPage {
public:
    explicit SettingsViewDlg(HWND owner);
    ~SettingsViewDlg() override;
};

class TarvoSettingsViewDlg : public ControlPage {
public:
    TarvoSettingsViewDlg(HWND owner, VostrelTessikControlSettings& settings,
                         VostrelWindow::IMessageBoxes& messageBoxes);
    ~TarvoSettingsViewDlg() override;

    // Shows the attachment the settings hold, or the page disabled.
    void Init(const VostrelTessikControlSettings& settings);

protected:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;

private:
    void ShowAttached(bool attached, const std::wstring& name, int access);
    void AskToRemove();

    VostrelTessikControlSettings& settings_;
    VostrelWindow::IMessageBoxes& messageBoxes_;
};

// The question before a detach: the text of string 111 with the account name
// in place of its "％s", taken as it is (a "%s" in the name stays text).
std::wstring RemoveAccountQuestion(const std::wstring& format, const std::wstring& accountName);

}  // namespace VostrelControl
