#pragma once
// The report upload dialog: shows the last uploaded report (its address as a
// link, its expiry) and uploads a new one on a worker: the report of every
// load point, compressed by the outside compressor and posted to the report
// server, whose answer is kept in VostrelUI.ini.

#include <windows.h>

#include <memory>
#include <string>
#include <thread>

#include "report/RapselSettings.h"
#include "views/ReportView.h"
#include "VostrelNet/VostrelNet.h"
#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/Seams.h"

class VostrelUISettings;

// The one block the worker receives. The dialog fills everything but the
// answer lines before the worker starts; the worker writes only the answer
// lines, before it posts its end; the dialog reads them after joining it.
struct RapselUploadJob {
    HWND window = nullptr;
    VostrelNet::VostrelProgressNet* progress = nullptr;
    // The worker's own read-only connections, opened on the worker.
    std::wstring historyPath;
    std::wstring ratingPath;
    const VostrelUISettings* settings = nullptr;
    std::wstring reportPath;
    std::wstring toolFolder;
    std::wstring answer[4];  // answer lines 1 to 4
};

// Runs the upload; 1 when the answer had at least five lines (lines 1 to 4
// then in the job). Logs every failure; the report and its compressed copy
// are left to the caller.
int RunRapselUpload(RapselUploadJob& job);

struct RapselOptions {
    // Where the two databases lie; empty: the settings' data folder.
    std::wstring dataFolder;
    VostrelWindow::IUrlOpener* urls = nullptr;             // null: the system's
    VostrelWindow::IMessageBoxes* messageBoxes = nullptr;  // null: the system's
};

class RapselDlg : public VostrelWindow::Dialog {
public:
    RapselDlg(VostrelUISettings* settings, HWND parent, RapselOptions options = RapselOptions());
    ~RapselDlg() override;

    bool Uploading() const { return worker_.joinable(); }
    RapselSettings& Settings() { return rapselSettings_; }
    ReportView& View() { return view_; }
    const std::wstring& ReportPath() const { return job_.reportPath; }

    // Copies the report address to the clipboard; 1 when done.
    int CopyReportUrl();
    // Opens the report address when it is a web address; true when opened.
    bool OpenReportUrl();
    void RefreshReportList();

protected:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool OnNotify(int id, NMHDR& header, LRESULT& result) override;
    void OnOK() override;
    void OnCancel() override;

private:
    void OnUploadReport();
    void OnUploadDone(int success);
    void SetUploadBusy(bool busy);

    VostrelUISettings* settings_;
    HWND parent_;
    RapselOptions options_;
    RapselSettings rapselSettings_;
    ReportView view_;
    std::unique_ptr<VostrelNet::VostrelProgressNet> progress_;
    VostrelWindow::WindowIcons icons_;
    RapselUploadJob job_;
    std::thread worker_;
};
