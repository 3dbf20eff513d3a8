#pragma once
// The process information window ("プロセス情報"): one program file on up to
// three tabs, its file page ("一般"), its signature ("電子署名") and where it
// was downloaded from ("ダウンロード"). Built from a path, read from the disk
// on a worker while the window already shows, or from the rows the logging
// service stored for a process, shown at once. ProcessWindows is the opener
// the main window's list links (and the other pages) call.

#include <windows.h>

#include <memory>
#include <mutex>
#include <string>

#include "VostrelWindow/CategoryTabs.h"
#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/Hyperlink.h"
#include "VostrelWindow/Seams.h"
#include "process/ListLinks.h"
#include "process/ProcessPages.h"

// The file's facts reached the window (posted by the worker).
constexpr UINT WM_PROCESS_FACTS_READ = WM_APP + 121;

// A child page of the window, white like every control on it.
class ProcessPage : public VostrelWindow::Dialog {
public:
    explicit ProcessPage(int templateId);
    ~ProcessPage() override;

protected:
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    // The control's font in bold (weight 700); kept by the page.
    void MakeBold(int controlId);
    void SetText(int controlId, const std::wstring& text);

private:
    VostrelWindow::UniqueBrush white_;
    VostrelWindow::UniqueFont bold_;
};

// "一般": name (a link to the web search), location, size, times and version.
class ProcessViewDlg : public ProcessPage {
public:
    explicit ProcessViewDlg(VostrelWindow::IUrlOpener* urls);
    ~ProcessViewDlg() override;

    // Shows the content; `icon` (not owned, may be null) replaces the template's.
    void Fill(const FilePageContent& content, HICON icon);
    const FilePageContent& Content() const { return content_; }
    VostrelWindow::Hyperlink& NameLink() { return link_; }

protected:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;

private:
    VostrelWindow::IUrlOpener* urls_;
    VostrelWindow::Hyperlink link_;
    VostrelWindow::UniqueIcon lookupIcon_;
    FilePageContent content_;
};

// "電子署名": the verdict, the signer and the counter signers.
class DigitalSignatureViewDlg : public ProcessPage {
public:
    DigitalSignatureViewDlg();
    ~DigitalSignatureViewDlg() override;

    void Fill(const SignaturePageContent& content);
    bool HasSignatureData() const { return content_.hasData; }

protected:
    BOOL OnInitDialog() override;

private:
    VostrelWindow::UniqueIcon validIcon_;
    SignaturePageContent content_;
};

// "ダウンロード": the address, the user and the time of the download.
class DownloadViewDlg : public ProcessPage {
public:
    DownloadViewDlg();
    ~DownloadViewDlg() override;

    void Fill(const DownloadPageContent& content);
    bool HasDownloadData() const { return content_.hasData; }

protected:
    BOOL OnInitDialog() override;

private:
    DownloadPageContent content_;
};

struct ProcessWindowSeams {
    // The name link and the lookup button open their addresses here.
    VostrelWindow::IUrlOpener* urls = nullptr;
    // The trust decision in front of the system's (tests); null: the system's.
    VostrelUtil::ITrustVerifier* trust = nullptr;
};

class ProcessInfoDlg : public VostrelWindow::Dialog {
public:
    // The record variant: row 0 of the process table and its signer rows
    // (not owned; each may be null). The tables are read in window
    // initialisation only.
    ProcessInfoDlg(const ProcessResultTable* process, const DigitalSignatureResultTable* signature,
                   const DigitalSignatureResultTable* counterSignature, const ProcessWindowSeams& seams);
    // The path variant.
    ProcessInfoDlg(const std::wstring& path, const ProcessWindowSeams& seams);
    ~ProcessInfoDlg() override;

    // The file's facts are still being read (path variant).
    bool IsReading() const { return reading_; }
    CategoryTabs& Tabs() { return tabs_; }
    ProcessViewDlg* FilePage() { return filePage_.get(); }
    DigitalSignatureViewDlg* SignaturePage() { return signaturePage_.get(); }
    DownloadViewDlg* DownloadPage() { return downloadPage_.get(); }

protected:
    BOOL OnInitDialog() override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnDestroy() override;

private:
    // What the worker hands over; the window forgets it when it closes first.
    struct Read {
        std::mutex lock;
        HWND window = nullptr;
        ProcessFileFacts facts;
    };

    void StartReading();
    // The tabs: "一般", then the signature and download pages that have data.
    void ShowTabs();

    const ProcessResultTable* process_ = nullptr;
    const DigitalSignatureResultTable* signature_ = nullptr;
    const DigitalSignatureResultTable* counterSignature_ = nullptr;
    std::wstring path_;
    ProcessWindowSeams seams_;
    bool record_ = false;
    CategoryTabs tabs_;
    std::unique_ptr<ProcessViewDlg> filePage_;
    std::unique_ptr<DigitalSignatureViewDlg> signaturePage_;
    std::unique_ptr<DownloadViewDlg> downloadPage_;
    // The path variant's file record: its large icon shows on the file page.
    std::unique_ptr<TRVUtilities::TRVFileInfo> fileInfo_;
    std::shared_ptr<Read> read_;
    bool reading_ = false;
};

// The opener the program wires into its pages: each call runs the window
// modally over `owner`.
class ProcessWindows final : public IProcessWindowOpener {
public:
    explicit ProcessWindows(const ProcessWindowSeams& seams) : seams_(seams) {}

    void ShowForPath(HWND owner, const std::wstring& path) override;
    void ShowForRecord(HWND owner, const ProcessResultTable& process,
                       const DigitalSignatureResultTable& signature,
                       const DigitalSignatureResultTable& counterSignature) override;

private:
    ProcessWindowSeams seams_;
};
