#pragma once
// The control panel's dialog, opened when no operation is named on the
// command line: a tab strip with the profile page and the console page. OK
// and Apply store the profile and remote access; a detach on the console
// page is done at once and stays done whatever button closes the dialog.

#include <windows.h>

#include <memory>

#include "ControlPages.h"
#include "VostrelTessikControlSettings.h"
#include "VostrelWindow/CategoryTabs.h"
#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/Seams.h"

namespace VostrelControl {

class CVostrelTessikControlDlg : public VostrelWindow::Dialog {
public:
    CVostrelTessikControlDlg(VostrelTessikControlSettings& settings,
                             const VostrelWindow::Seams& seams);
    ~CVostrelTessikControlDlg() override;

    // For the tests: the pages and the strip once the dialog exists.
    ProfileViewDlg* ProfilePage() { return profile_.get(); }
    TarvoSettingsViewDlg* TarvoPage() { return tarvo_.get(); }
    SettingsViewDlg* SettingsPage() { return settingsPage_.get(); }
    CategoryTabs& Tabs() { return tabs_; }

protected:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnOK() override;
    void OnDestroy() override;

private:
    void Apply();

    VostrelTessikControlSettings& settings_;
    VostrelWindow::Seams seams_;
    CategoryTabs tabs_;
    std::unique_ptr<ProfileViewDlg> profile_;
    std::unique_ptr<SettingsViewDlg> settingsPage_;
    std::unique_ptr<TarvoSettingsViewDlg> tarvo_;
    VostrelWindow::WindowIcons icons_;
};

}  // namespace VostrelControl
