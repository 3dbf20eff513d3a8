#pragma once
// The home page of the main window: whether both services run and which
// protection profile is active, the autorun entries per rating, the system
// facts and the alerts the protection service and the control panel wrote.
// It owns no data: the history database is the main window's, everything
// else is asked of the main window through IVostrelParentDlg.

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelWindow/CaptionBar.h"
#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/FadingPopup.h"
#include "dashboard/ChangeNotifyDlg.h"
#include "dashboard/DashboardModel.h"
#include "dashboard/SystemSection.h"
#include "frame/MainPages.h"
#include "frame/ParentDlg.h"
#include "views/ReportView.h"

namespace TRVUtilities {
class TRVAppSettings;
}

constexpr UINT_PTR TIMER_ALERT_POLL = 1224;
constexpr UINT kAlertPollMs = 1000;
// The worker's external address is there.
constexpr UINT WM_EXTERNAL_ADDRESS = WM_USER + 20;

// Columns of the alert report.
enum AlertColumn : int { kAlertColumnSpacer, kAlertColumnIcon, kAlertColumnTime, kAlertColumnMessage };

struct DashboardOptions {
    VostrelWindow::ITimerService* timers = &VostrelWindow::SystemTimers();
    VostrelWindow::ITaskBar* taskBar = &VostrelWindow::SystemTaskBar();
    // The address echo, asked once on a worker after the page is built.
    ExternalAddressSource externalAddress = NetworkExternalAddress();
};

class DashboardDlg : public VostrelWindow::Dialog, public IDashboardPage {
public:
    DashboardDlg(IVostrelParentDlg* parent, DashboardOptions options = DashboardOptions());
    ~DashboardDlg() override;

    // Keeps the history database and starts the alert poll (timer 1224).
    void StartAlertPolling(TRVUtilities::TRVAppSettings* settings, VostrelDatabase* database);
    // The system report shown again, then the status, the counts and one poll.
    void RefreshDashboard();
    void RefreshServiceStatus() override;
    void RefreshEntryCounts() override;
    // One poll of the Alert table for rows above the last key loaded.
    void RefreshAlerts();
    void ShowUpdateButton(bool show);
    // A newer version was offered.
    void ShowUpdateButton() override { ShowUpdateButton(true); }
    // Tab selection: 1 while the page is shown.
    void SetPageActive(int active);
    // The page shows itself while its tab is selected.
    void SetActive(bool active) override;

    int LastAlertKey() const { return lastAlertKey_; }
    int IsActive() const { return isActive_; }
    ReportView& StatusReport() { return statusReport_; }
    ReportView& EntryReport() { return entryReport_; }
    ReportView& SystemReport() { return systemReport_; }
    ReportView& AlertReport() { return alertReport_; }
    VostrelWindow::CaptionBar& StatusCaption() { return statusCaption_; }
    VostrelWindow::CaptionBar& EntryCaption() { return entryCaption_; }
    VostrelWindow::CaptionBar& SystemCaption() { return systemCaption_; }
    VostrelWindow::CaptionBar& AlertCaption() { return alertCaption_; }
    // The pop-ups still open (closed ones are let go at the next poll).
    std::vector<ChangeNotifyDlg*> OpenPopups() const;
    // The alert of a row of the alert report; null for none.
    static const VostrelUtil::VostrelAlert* AlertOfRow(const ReportRecord* record);

protected:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;
    // Enter and Escape do nothing on the page.
    void OnOK() override {}
    void OnCancel() override {}

private:
    // A report in place of the template's placeholder control of that id.
    bool PrepareReport(ReportView& report, int id);
    void PrepareCaption(VostrelWindow::CaptionBar& caption, int id, UINT title, GradientColors colours);
    // Rows of two lines of the page's font.
    int TwoLineRowHeight() const;
    void InitSystemSection();
    void InitStatusSection();
    void InitEntrySection();
    void InitAlertSection();
    void FillSystemReport();
    void SetSectionSeverity(VostrelWindow::CaptionBar& caption, int severity);
    bool AddAlertRow(std::unique_ptr<VostrelUtil::VostrelAlert> alert);
    int CompareAlertRows(const ReportRecord& a, const ReportRecord& b) const;
    void FitAlertColumns();
    void OpenNotification();
    void OnExternalAddress();

    IVostrelParentDlg* parent_;
    DashboardOptions options_;
    int isActive_ = 0;
    VostrelDatabase* database_ = nullptr;
    std::wstring currentControlSet_;
    HBRUSH background_ = nullptr;
    HFONT titleFont_ = nullptr;
    HFONT captionFont_ = nullptr;
    VostrelWindow::CaptionBar statusCaption_, entryCaption_, systemCaption_, alertCaption_;
    ReportView statusReport_, entryReport_, systemReport_, alertReport_;
    HIMAGELIST statusImages_ = nullptr;
    HIMAGELIST entryImages_ = nullptr;
    HIMAGELIST alertImages_ = nullptr;
    SystemFacts facts_;
    std::wstring externalAddress_;
    ExternalAddressRequest addressRequest_;
    int lastAlertKey_ = 0;
    std::vector<std::unique_ptr<ChangeNotifyDlg>> popups_;
};
