#include "process/ProcessInfoDlg.h"

#include <commctrl.h>

#include <thread>
#include <utility>
#include <vector>

#include "../../res/resource.h"
#include "VostrelDatabase/ResultTables.h"

using VostrelWindow::LoadText;

namespace {

constexpr COLORREF kWhite = RGB(255, 255, 255);
constexpr int kCounterSignerColumnWidth = 150;

// The first "%s" of a string-table text filled with `word`; the word is never
// read as a format.
std::wstring FillWord(const std::wstring& text, const std::wstring& word) {
    size_t at = text.find(L"%s");
    if (at == std::wstring::npos) return text;
    return text.substr(0, at) + word + text.substr(at + 2);
}

std::wstring EMailOrNone(const std::wstring& email) {
    return email.empty() ? LoadText(IDS_SIGNER_NO_EMAIL) : email;
}

}  // namespace

// ---- Every page ------------------------------------------------------------------

ProcessPage::ProcessPage(int templateId)
    : Dialog(templateId), white_(CreateSolidBrush(kWhite)) {}

ProcessPage::~ProcessPage() { Destroy(); }

bool ProcessPage::OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    switch (message) {
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
        SetBkColor(reinterpret_cast<HDC>(wParam), kWhite);
        result = reinterpret_cast<LRESULT>(white_.get());
        return true;
    default:
        return false;
    }
}

void ProcessPage::MakeBold(int controlId) {
    HWND control = Item(controlId);
    HFONT base = reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0));
    LOGFONTW face{};
    if (!base || GetObjectW(base, sizeof face, &face) == 0) return;
    face.lfWeight = FW_BOLD;
    bold_.reset(CreateFontIndirectW(&face));
    if (bold_) SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(bold_.get()), TRUE);
}

void ProcessPage::SetText(int controlId, const std::wstring& text) {
    SetDlgItemTextW(Handle(), controlId, text.c_str());
}

// ---- "一般" ------------------------------------------------------------------------

ProcessViewDlg::ProcessViewDlg(VostrelWindow::IUrlOpener* urls)
    : ProcessPage(IDD_PROCESS_VIEW), urls_(urls) {}

ProcessViewDlg::~ProcessViewDlg() { Destroy(); }

BOOL ProcessViewDlg::OnInitDialog() {
    link_.Attach(Item(IDC_PROCESS_FILE_NAME), urls_);
    lookupIcon_ = VostrelWindow::LoadSmallIcon(IDI_LOOKUP);
    VostrelWindow::SetButtonIcon(Item(IDC_PROCESS_LOOKUP), lookupIcon_.get());
    // "ルックアップ ファイル: <name>" meets the button's edge with a long name.
    VostrelWindow::DrawButtonCaptionWithEllipsis(Item(IDC_PROCESS_LOOKUP));
    SetText(IDC_PROCESS_LOOKUP, LoadText(IDS_LOOKUP_PROCESS_FILE));
    for (int id : {IDC_PROCESS_FILE_NAME, IDC_PROCESS_LOCATION, IDC_PROCESS_SIZE, IDC_PROCESS_CREATED,
                   IDC_PROCESS_MODIFIED, IDC_PROCESS_ACCESSED, IDC_PROCESS_FILE_VERSION,
                   IDC_PROCESS_DESCRIPTION, IDC_PROCESS_COPYRIGHT})
        SetText(id, std::wstring());
    EnableWindow(Item(IDC_PROCESS_VERSION_KEYS), FALSE);
    return FALSE;
}

void ProcessViewDlg::Fill(const FilePageContent& content, HICON icon) {
    content_ = content;
    SendDlgItemMessageW(Handle(), IDC_PROCESS_VERSION_KEYS, LB_RESETCONTENT, 0, 0);
    SetText(IDC_PROCESS_VERSION_VALUE, std::wstring());
    if (!content.filled) return;
    if (icon) SendDlgItemMessageW(Handle(), IDC_PROCESS_ICON, STM_SETICON, reinterpret_cast<WPARAM>(icon), 0);
    link_.SetText(content.name);
    link_.SetAddress(content.searchUrl);
    SetText(IDC_PROCESS_LOCATION, content.location);
    SetText(IDC_PROCESS_SIZE, content.size);
    SetText(IDC_PROCESS_LOOKUP, FillWord(LoadText(IDS_LOOKUP_FILE), content.name));
    SetText(IDC_PROCESS_CREATED, content.created);
    SetText(IDC_PROCESS_MODIFIED, content.modified);
    SetText(IDC_PROCESS_ACCESSED, content.accessed);
    SetText(IDC_PROCESS_FILE_VERSION, content.fileVersion);
    SetText(IDC_PROCESS_DESCRIPTION, content.description);
    SetText(IDC_PROCESS_COPYRIGHT, content.copyright);
    EnableWindow(Item(IDC_PROCESS_VERSION_KEYS), content.hasVersionKeys ? TRUE : FALSE);
    if (!content.hasVersionKeys) return;
    for (int i = 0; i < kVersionKeyCount; ++i) {
        std::wstring key = LoadText(static_cast<UINT>(IDS_VERSION_KEY_FIRST + i));
        SendDlgItemMessageW(Handle(), IDC_PROCESS_VERSION_KEYS, LB_ADDSTRING, 0,
                            reinterpret_cast<LPARAM>(key.c_str()));
    }
}

bool ProcessViewDlg::OnCommand(int id, int code, HWND) {
    if (id == IDC_PROCESS_VERSION_KEYS && code == LBN_SELCHANGE) {
        LRESULT i = SendDlgItemMessageW(Handle(), IDC_PROCESS_VERSION_KEYS, LB_GETCURSEL, 0, 0);
        if (i >= 0 && i < kVersionKeyCount)
            SetText(IDC_PROCESS_VERSION_VALUE, content_.keyValues[static_cast<size_t>(i)]);
        return true;
    }
    if (id == IDC_PROCESS_LOOKUP && code == BN_CLICKED) {
        // Whether the browser came up is not the window's concern.
        if (urls_ && !content_.reportUrl.empty()) urls_->OpenUrl(content_.reportUrl);
        return true;
    }
    return false;
}

// ---- "電子署名" ----------------------------------------------------------------------

DigitalSignatureViewDlg::DigitalSignatureViewDlg() : ProcessPage(IDD_SIGNATURE_VIEW) {}

DigitalSignatureViewDlg::~DigitalSignatureViewDlg() { Destroy(); }

BOOL DigitalSignatureViewDlg::OnInitDialog() {
    MakeBold(IDC_SIGNATURE_TITLE);
    SetText(IDC_SIGNATURE_VERDICT, std::wstring());
    HWND list = Item(IDC_COUNTER_SIGNERS);
    ListView_SetExtendedListViewStyle(list, LVS_EX_FULLROWSELECT);
    const UINT captions[] = {IDS_COLUMN_SIGNER_NAME, IDS_COLUMN_SIGNER_EMAIL, IDS_COLUMN_TIMESTAMP};
    for (int i = 0; i < 3; ++i) {
        std::wstring caption = LoadText(captions[i]);
        LVCOLUMNW column{};
        column.mask = LVCF_TEXT | LVCF_WIDTH;
        column.cx = kCounterSignerColumnWidth;
        column.pszText = caption.data();
        SendMessageW(list, LVM_INSERTCOLUMNW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&column));
    }
    return FALSE;
}

void DigitalSignatureViewDlg::Fill(const SignaturePageContent& content) {
    content_ = content;
    if (!content.hasData) return;
    SetText(IDC_SIGNATURE_VERDICT, LoadText(content.valid ? IDS_SIGNATURE_VALID : IDS_SIGNATURE_INVALID));
    if (content.valid) {
        validIcon_.reset(static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr),
                                                       MAKEINTRESOURCEW(IDI_SIGNATURE_VALID), IMAGE_ICON,
                                                       0, 0, LR_DEFAULTSIZE)));
        if (validIcon_)
            SendDlgItemMessageW(Handle(), IDC_SIGNATURE_ICON, STM_SETICON,
                                reinterpret_cast<WPARAM>(validIcon_.get()), 0);
    }
    SetText(IDC_SIGNER_NAME, content.signer.name);
    SetText(IDC_SIGNER_EMAIL, EMailOrNone(content.signer.email));
    SetText(IDC_SIGNED_TIME, content.signer.signingTime);
    HWND list = Item(IDC_COUNTER_SIGNERS);
    ListView_DeleteAllItems(list);
    int row = 0;
    for (const SignerRow& counter : content.counterSigners) {
        std::wstring texts[] = {counter.name, EMailOrNone(counter.email), counter.signingTime};
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = row;
        item.pszText = texts[0].data();
        int at = static_cast<int>(SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item)));
        if (at < 0) continue;
        for (int column = 1; column < 3; ++column) {
            LVITEMW sub{};
            sub.iSubItem = column;
            sub.pszText = texts[column].data();
            SendMessageW(list, LVM_SETITEMTEXTW, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(&sub));
        }
        ++row;
    }
}

// ---- "ダウンロード" --------------------------------------------------------------------

DownloadViewDlg::DownloadViewDlg() : ProcessPage(IDD_DOWNLOAD_VIEW) {}

DownloadViewDlg::~DownloadViewDlg() { Destroy(); }

BOOL DownloadViewDlg::OnInitDialog() {
    MakeBold(IDC_DOWNLOAD_TITLE);
    Fill(DownloadPageContent());
    return FALSE;
}

void DownloadViewDlg::Fill(const DownloadPageContent& content) {
    content_ = content;
    SetText(IDC_DOWNLOAD_SOURCE, content.source);
    SetText(IDC_DOWNLOAD_TIME, content.downloadTime);
    SetText(IDC_DOWNLOAD_USER, content.user);
}

// ---- The window ----------------------------------------------------------------------

ProcessInfoDlg::ProcessInfoDlg(const ProcessResultTable* process, const DigitalSignatureResultTable* signature,
                               const DigitalSignatureResultTable* counterSignature,
                               const ProcessWindowSeams& seams)
    : Dialog(IDD_PROCESS_INFO),
      process_(process),
      signature_(signature),
      counterSignature_(counterSignature),
      seams_(seams),
      record_(true) {}

ProcessInfoDlg::ProcessInfoDlg(const std::wstring& path, const ProcessWindowSeams& seams)
    : Dialog(IDD_PROCESS_INFO), path_(path), seams_(seams) {}

ProcessInfoDlg::~ProcessInfoDlg() { Destroy(); }

BOOL ProcessInfoDlg::OnInitDialog() {
    if (!tabs_.Attach(Item(IDC_PROCESS_TABS))) return TRUE;
    filePage_ = std::make_unique<ProcessViewDlg>(seams_.urls);
    signaturePage_ = std::make_unique<DigitalSignatureViewDlg>();
    downloadPage_ = std::make_unique<DownloadViewDlg>();
    filePage_->Create(tabs_.Handle());
    signaturePage_->Create(tabs_.Handle());
    downloadPage_->Create(tabs_.Handle());
    if (record_) {
        // Everything is in the rows: nothing here touches the file.
        if (process_) {
            filePage_->Fill(FilePageFromRecord(*process_), nullptr);
            downloadPage_->Fill(DownloadPageFromRecord(*process_));
        }
        if (signature_) {
            static const DigitalSignatureResultTable kNoRow;
            signaturePage_->Fill(SignaturePageFromRecords(*signature_, counterSignature_ ? *counterSignature_ : kNoRow));
        }
        ShowTabs();
    } else {
        ShowTabs();
        StartReading();
    }
    // OK, not the name link, takes the first focus: a focused link draws a
    // frame round the file name.
    SetFocus(Item(IDOK));
    return FALSE;
}

void ProcessInfoDlg::StartReading() {
    read_ = std::make_shared<Read>();
    read_->window = Handle();
    reading_ = true;
    // Hashing and verifying a large file must not hold the window: the worker
    // reads, the window shows what it found when it is posted.
    std::thread([read = read_, path = path_, trust = seams_.trust] {
        ProcessFileFacts facts = ReadProcessFileFacts(path, trust);
        std::lock_guard<std::mutex> guard(read->lock);
        if (!read->window) return;
        read->facts = std::move(facts);
        PostMessageW(read->window, WM_PROCESS_FACTS_READ, 0, 0);
    }).detach();
}

bool ProcessInfoDlg::OnMessage(UINT message, WPARAM, LPARAM, LRESULT& result) {
    if (message != WM_PROCESS_FACTS_READ || !read_) return false;
    ProcessFileFacts facts;
    {
        std::lock_guard<std::mutex> guard(read_->lock);
        facts = std::move(read_->facts);
    }
    reading_ = false;
    fileInfo_ = std::move(facts.info);
    filePage_->Fill(facts.file, fileInfo_ ? fileInfo_->GetIcon(1) : nullptr);
    signaturePage_->Fill(facts.signature);
    downloadPage_->Fill(facts.download);
    ShowTabs();
    result = 0;
    return true;
}

void ProcessInfoDlg::ShowTabs() {
    std::vector<CategoryTabs::Tab> tabs{{LoadText(IDS_TAB_FILE), -1}};
    std::vector<HWND> pages{filePage_->Handle()};
    if (signaturePage_->HasSignatureData()) {
        tabs.push_back({LoadText(IDS_TAB_SIGNATURE), -1});
        pages.push_back(signaturePage_->Handle());
    }
    if (downloadPage_->HasDownloadData()) {
        tabs.push_back({LoadText(IDS_TAB_DOWNLOAD), -1});
        pages.push_back(downloadPage_->Handle());
    }
    tabs_.SetTabs(tabs);
    for (size_t i = 0; i < pages.size(); ++i) tabs_.SetPage(static_cast<int>(i), pages[i]);
    tabs_.Select(0);
    tabs_.LayoutPages();
}

void ProcessInfoDlg::OnDestroy() {
    if (read_) {
        std::lock_guard<std::mutex> guard(read_->lock);
        read_->window = nullptr;
    }
    if (downloadPage_) downloadPage_->Destroy();
    if (signaturePage_) signaturePage_->Destroy();
    if (filePage_) filePage_->Destroy();
    tabs_.Destroy();
}

// ---- The opener ------------------------------------------------------------------------

void ProcessWindows::ShowForPath(HWND owner, const std::wstring& path) {
    ProcessInfoDlg window(path, seams_);
    window.RunModal(owner);
}

void ProcessWindows::ShowForRecord(HWND owner, const ProcessResultTable& process,
                                   const DigitalSignatureResultTable& signature,
                                   const DigitalSignatureResultTable& counterSignature) {
    ProcessInfoDlg window(&process, &signature, &counterSignature, seams_);
    window.RunModal(owner);
}
