#include "report/RapselDlg.h"

#include <commctrl.h>
#include <objbase.h>

#include <system_error>

#include "../../res/resource.h"
#include "frame/UISettings.h"
#include "report/RapselReport.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/LoadPointHelpers.h"
#include "views/WebAddress.h"

using VostrelWindow::LoadText;

namespace {

// The answer: line 1 the address, 3 the file code, 4 the expiry (line 2 is
// not used), so at least five lines.
constexpr unsigned long long kAnswerLines = 5;
constexpr int kExpiryColumnWidth = 150;

}  // namespace

int RunRapselUpload(RapselUploadJob& job) {
    std::unique_ptr<VostrelDatabase> history =
        std::make_unique<VostrelDatabase>(job.settings, L"VostrelUI_Rapsel_DB_Log.txt");
    std::unique_ptr<RatingDatabase> ratings =
        std::make_unique<RatingDatabase>(job.settings, L"VostrelUI_Rapsel_Rating_DB_Log.txt");
    // A connection that failed to open finds nothing: the report then holds
    // no entry, is never saved and the compression fails for want of it.
    history->OpenDatabase(job.historyPath, 1);
    ratings->OpenDatabase(job.ratingPath, 1);
    if (!BuildRapselReport(job.window, *history, *ratings, job.reportPath)) {
        TRVUtilities::ProgramLog.Write(L"[ERROR_URT_1]: Generate report failed.");
        return 0;
    }
    history.reset();
    ratings.reset();

    const std::wstring compressed = job.reportPath + L".gz";
    if (!VostrelUtil::CompressFile(job.reportPath, compressed, job.toolFolder)) {
        TRVUtilities::ProgramLog.Write(L"[ERROR_URT_1]: Compress report failed.");
        TRVUtilities::ProgramLog.Write(job.reportPath, 1, 0);
        TRVUtilities::ProgramLog.Write(compressed, 1, 0);
        TRVUtilities::ProgramLog.Write(job.toolFolder, 1, 0);
        return 0;
    }
    VostrelNet::MultiLineResponse* lines = VostrelNet::CreateMultiLineResponse();
    if (!lines) return 0;
    int success = 0;
    if (!VostrelNet::SendReportToRapsel(compressed.c_str(), lines, job.progress)) {
        TRVUtilities::ProgramLog.Write(L"[ERROR_URT_1]: Send report failed.");
    } else if (lines->GetLineCount() >= kAnswerLines) {
        // The lines keep their carriage returns in the network library.
        for (int i = 0; i < 4; ++i) job.answer[i] = TRVUtilities::TrimW(lines->GetLine(i + 1));
        success = 1;
    }
    VostrelNet::DestroyMultiLineResponse(lines);
    return success;
}

RapselDlg::RapselDlg(VostrelUISettings* settings, HWND parent, RapselOptions options)
    : Dialog(IDD_RAPSEL),
      settings_(settings),
      parent_(parent),
      options_(std::move(options)),
      rapselSettings_(settings) {
    if (!options_.urls) options_.urls = VostrelWindow::SystemSeams().urls;
    if (!options_.messageBoxes) options_.messageBoxes = VostrelWindow::SystemSeams().messageBoxes;
    if (options_.dataFolder.empty() && settings_) options_.dataFolder = settings_->GetDataFolder();
    rapselSettings_.LoadSettings();
}

RapselDlg::~RapselDlg() {
    // Closing is refused while the worker runs; a dialog torn down anyway
    // still waits for it, as it reports to this object.
    if (worker_.joinable()) worker_.join();
    Destroy();
}

BOOL RapselDlg::OnInitDialog() {
    HWND window = Handle();
    icons_.Set(window, Module(), IDI_RAPSEL);
    rapselSettings_.LoadSettings();

    // The report control takes the place of its template stand-in.
    RECT area{};
    if (HWND standIn = Item(IDC_RAPSEL_REPORT)) {
        GetWindowRect(standIn, &area);
        MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&area), 2);
        DestroyWindow(standIn);
    }
    ReportModel& model = view_.Model();
    model.AddColumn({L"", 20, false, true, true});
    model.AddColumn({LoadText(IDS_RAPSEL_COLUMN_URL), 300, false});
    // Wide enough for a whole date in the dialog's font.
    model.AddColumn({LoadText(IDS_RAPSEL_COLUMN_EXPIRY), kExpiryColumnWidth, false});
    view_.Create(window, IDC_RAPSEL_REPORT, area);
    view_.On().linkClicked = [this](ReportRecord*, int, int) { OpenReportUrl(); };
    RefreshReportList();

    progress_ = std::make_unique<VostrelNet::VostrelProgressNet>(
        window, WM_RAPSEL_POS, WM_RAPSEL_RANGE, WM_RAPSEL_STEP, WM_RAPSEL_STEP_IT, WM_RAPSEL_STATE);
    job_.window = window;
    job_.progress = progress_.get();
    job_.settings = settings_;
    job_.historyPath = options_.dataFolder + L"\\Vostrel.data";
    job_.ratingPath = options_.dataFolder + L"\\Ratings.data";
    job_.toolFolder = settings_ ? settings_->GetProgramPath() : std::wstring();
    return TRUE;
}

void RapselDlg::RefreshReportList() {
    ReportModel& model = view_.Model();
    model.RemoveAllRecords();
    ReportRecord* record = model.AddRecord();
    const std::wstring& url = rapselSettings_.GetReportUrl();
    const bool any = !url.empty();
    if (any) {
        record->Cell(1)->SetText(url);
        record->Cell(1)->AddLink({0, static_cast<int>(url.size())});
        record->Cell(2)->SetText(ExpiryText(rapselSettings_.GetExpireDate()));
        SetDlgItemTextW(Handle(), IDC_RAPSEL_UPLOAD, LoadText(IDS_RAPSEL_UPLOAD_NEW).c_str());
    }
    if (view_.Handle()) {
        view_.Populate();
        EnableWindow(view_.Handle(), any);
    }
    EnableWindow(Item(IDC_RAPSEL_COPY), any);
}

int RapselDlg::CopyReportUrl() {
    const std::wstring& url = rapselSettings_.GetReportUrl();
    if (url.empty() || !OpenClipboard(Handle())) return 0;
    int done = 0;
    EmptyClipboard();
    const size_t bytes = (url.size() + 1) * sizeof(wchar_t);
    if (HGLOBAL block = GlobalAlloc(GMEM_MOVEABLE, bytes)) {
        if (void* data = GlobalLock(block)) {
            memcpy(data, url.c_str(), bytes);
            GlobalUnlock(block);
            if (SetClipboardData(CF_UNICODETEXT, block)) done = 1;
        }
        if (!done) GlobalFree(block);
    }
    CloseClipboard();
    return done;
}

bool RapselDlg::OpenReportUrl() {
    // The address is the report server's word: only a web page is opened.
    const std::wstring& url = rapselSettings_.GetReportUrl();
    return IsWebAddress(url) && options_.urls && options_.urls->OpenUrl(url);
}

bool RapselDlg::OnCommand(int id, int, HWND) {
    switch (id) {
    case IDC_RAPSEL_UPLOAD:
        OnUploadReport();
        return true;
    case IDC_RAPSEL_COPY:
        CopyReportUrl();
        return true;
    default:
        return false;
    }
}

void RapselDlg::OnOK() {
    if (!worker_.joinable()) End(IDOK);
}

void RapselDlg::OnCancel() {
    if (!worker_.joinable()) End(IDCANCEL);
}

bool RapselDlg::OnNotify(int, NMHDR&, LRESULT&) {
    return false;
}

bool RapselDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    HWND bar = Item(IDC_RAPSEL_PROGRESS);
    switch (message) {
    case WM_CLOSE:
        if (!worker_.joinable()) End(IDCANCEL);
        result = 0;
        return true;
    case WM_RAPSEL_DONE:
        OnUploadDone(static_cast<int>(lParam));
        result = 0;
        return true;
    case WM_RAPSEL_POS:
        SendMessageW(bar, PBM_SETPOS, wParam, 0);
        result = 1;
        return true;
    case WM_RAPSEL_RANGE:
        SendMessageW(bar, PBM_SETRANGE32, wParam, lParam);
        result = 1;
        return true;
    case WM_RAPSEL_STEP:
        SendMessageW(bar, PBM_SETSTEP, wParam, 0);
        result = 1;
        return true;
    case WM_RAPSEL_STEP_IT:
        SendMessageW(bar, PBM_STEPIT, 0, 0);
        result = 1;
        return true;
    case WM_RAPSEL_STATE: {
        UINT textId = 0;
        if (wParam >= 1001 && wParam <= 1004) textId = IDS_RAPSEL_STATE_STARTING + (wParam - 1001);
        if (wParam == 0 && lParam)
            SetDlgItemTextW(Handle(), IDC_RAPSEL_STATUS, reinterpret_cast<const wchar_t*>(lParam));
        else if (textId)
            SetDlgItemTextW(Handle(), IDC_RAPSEL_STATUS, LoadText(textId).c_str());
        result = 1;
        return true;
    }
    default:
        return false;
    }
}

void RapselDlg::OnUploadReport() {
    if (worker_.joinable()) return;
    job_.reportPath = NextReportPath(options_.dataFolder, rapselSettings_.GetFileCode());
    for (std::wstring& line : job_.answer) line.clear();
    SetUploadBusy(true);
    try {
        worker_ = std::thread([this] {
            const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
            const int success = RunRapselUpload(job_);
            if (SUCCEEDED(com)) CoUninitialize();
            PostMessageW(job_.window, WM_RAPSEL_DONE, 0, success);
        });
    } catch (const std::system_error&) {
        PostMessageW(Handle(), WM_RAPSEL_DONE, 0, 0);
    }
}

void RapselDlg::OnUploadDone(int success) {
    // The worker posted this as its last act.
    if (worker_.joinable()) worker_.join();
    if (success == 1) {
        rapselSettings_.SetReportUrl(job_.answer[0]);
        rapselSettings_.SetFileCode(job_.answer[2]);
        rapselSettings_.SetExpireDate(job_.answer[3]);
        rapselSettings_.SaveSettings();
        RefreshReportList();
    }
    DeleteFileW(job_.reportPath.c_str());
    DeleteFileW((job_.reportPath + L".gz").c_str());
    SetUploadBusy(false);
    if (success != 1)
        options_.messageBoxes->Show(Handle(), LoadText(IDS_RAPSEL_UPLOAD_FAILED),
                                    VostrelWindow::WindowText(Handle()), MB_OK | MB_ICONERROR);
}

void RapselDlg::SetUploadBusy(bool busy) {
    HWND bar = Item(IDC_RAPSEL_PROGRESS);
    if (busy) {
        SetDlgItemTextW(Handle(), IDC_RAPSEL_STATUS, LoadText(IDS_RAPSEL_UPLOADING).c_str());
        SendMessageW(bar, PBM_SETRANGE32, 0, 1);
        SendMessageW(bar, PBM_SETPOS, 0, 0);
    }
    ShowWindow(view_.Handle(), busy ? SW_HIDE : SW_SHOW);
    ShowWindow(Item(IDC_RAPSEL_STATUS), busy ? SW_SHOW : SW_HIDE);
    ShowWindow(bar, busy ? SW_SHOW : SW_HIDE);
    const bool any = !rapselSettings_.GetReportUrl().empty();
    EnableWindow(Item(IDC_RAPSEL_COPY), !busy && any);
    EnableWindow(Item(IDC_RAPSEL_UPLOAD), !busy);
    EnableWindow(Item(IDOK), !busy);
}
