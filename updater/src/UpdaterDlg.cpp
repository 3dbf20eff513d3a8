#include "UpdaterDlg.h"

#include <commctrl.h>
#include <shlobj.h>
#include <uxtheme.h>

#include <cwchar>

#include "../res/resource.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/PatchFolder.h"
#include "VostrelNet/VostrelNet.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelUtil/Publishers.h"
#include "VostrelUtil/WholeProgram.h"

namespace VostrelUpdater {

using VostrelWindow::LoadText;

namespace {

constexpr int kStateIconSize = 24;
constexpr COLORREF kFailureColour = RGB(0xD0, 0x10, 0x10);

}  // namespace

std::wstring PatchesFolderPath() {
    return TRVUtilities::JoinPath(TRVUtilities::GetSpecialFolder(CSIDL_COMMON_APPDATA),
                                  L"Kelmar Verozaru\\Vostrel\\") +
           L"patches";
}

std::wstring PercentText(unsigned long long received, unsigned long long expected) {
    if (expected == 0) return std::wstring();
    return std::to_wstring(received * 100 / expected) + L"%";
}

PatchVerdict CheckPatch(HANDLE held, const std::wstring& path) {
    VostrelUtil::SignatureChecker checker;
    VostrelUtil::SignerInfo signer;
    VostrelUtil::VerifiedChain chain;
    const VostrelUtil::SignatureStatus status =
        checker.VerifyOpenFile(held, path, &signer, nullptr, &chain);
    if (status != VostrelUtil::SIGNATURE_VALID) return PatchVerdict::NotSigned;
    return VostrelUtil::GetPublisherTable().IsFilePublishers(VostrelUtil::PUBLISHER_MAKER, status,
                                                            chain)
               ? PatchVerdict::Makers
               : PatchVerdict::NotTheMakers;
}

// Hands the network library's progress to the window as posted messages.
class CVostrelUpdaterDlg::Progress final : public VostrelNet::DownloadProgress {
public:
    explicit Progress(HWND window) : window_(window) {}
    void OnProgress(unsigned long long received, unsigned long long expected) override {
        PostMessageW(window_, WM_DOWNLOAD_PROGRESS, static_cast<WPARAM>(received),
                     static_cast<LPARAM>(expected));
    }

private:
    HWND window_;
};

CVostrelUpdaterDlg::CVostrelUpdaterDlg(std::wstring patchName, UpdaterOptions options)
    : Dialog(IDD_VOSTRELUPDATER_DIALOG),
      patchName_(std::move(patchName)),
      options_(std::move(options)) {
    target_ = TRVUtilities::JoinPath(options_.folder, patchName_);
    if (!options_.messageBoxes) options_.messageBoxes = VostrelWindow::SystemSeams().messageBoxes;
}

CVostrelUpdaterDlg::~CVostrelUpdaterDlg() {
    StopAndJoin();
    Destroy();
}

BOOL CVostrelUpdaterDlg::OnInitDialog() {
    icons_.Set(Handle(), Module(), IDR_MAINFRAME);
    SetStateIcon(IDI_STATE_WORKING);
    SetDlgItemTextW(Handle(), IDC_STATUS, LoadText(IDS_INITIALISING).c_str());
    SetDlgItemTextW(Handle(), IDC_PERCENT, L"");
    // Whatever lands in the folder runs with administrator rights: a link or
    // a folder somebody else owns is never written to.
    if (!TRVUtilities::PreparePatchFolder(options_.folder)) {
        lastResult_ = kDownloadFailed;
        ShowFailure(IDS_DOWNLOAD_FAILED);
        return TRUE;
    }
    StartDownload();
    return TRUE;
}

void CVostrelUpdaterDlg::StartDownload() {
    stopRequested_ = 0;
    try {
        worker_ = std::thread(&CVostrelUpdaterDlg::Worker, this);
    } catch (const std::system_error&) {
        lastResult_ = kDownloadFailed;
        ShowFailure(IDS_DOWNLOAD_FAILED);
        return;
    }
    EnableWindow(Item(IDC_STOP), TRUE);
}

void CVostrelUpdaterDlg::Worker() {
    const HRESULT com = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    Progress progress(Handle());
    const int result = VostrelNet::DownloadUpdateFile(patchName_.c_str(), target_.c_str(),
                                                      &progress, &stopRequested_);
    if (SUCCEEDED(com)) CoUninitialize();
    PostMessageW(Handle(), WM_DOWNLOAD_DONE, static_cast<WPARAM>(result), 0);
}

bool CVostrelUpdaterDlg::OnCommand(int id, int, HWND) {
    switch (id) {
    case IDC_STOP:
        OnStop();
        return true;
    case IDC_CLOSE:
        End(0);
        return true;
    default:
        return false;
    }
}

bool CVostrelUpdaterDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_DOWNLOAD_PROGRESS:
        OnProgress(static_cast<unsigned long long>(wParam), static_cast<unsigned long long>(lParam));
        result = 0;
        return true;
    case WM_DOWNLOAD_DONE:
        OnDownloadDone(static_cast<int>(wParam));
        result = 0;
        return true;
    default:
        return false;
    }
}

void CVostrelUpdaterDlg::OnStop() {
    InterlockedExchange(&stopRequested_, 1);
}

void CVostrelUpdaterDlg::OnProgress(unsigned long long received, unsigned long long expected) {
    // Posted progress may arrive after the worker was joined.
    if (!worker_.joinable()) return;
    HWND bar = Item(IDC_PROGRESS);
    // The range is 32 bits wide: large patches move it in kibibytes.
    const int shift = expected > 0x7FFFFFFFull ? 10 : 0;
    SendMessageW(bar, PBM_SETRANGE32, 0, static_cast<LPARAM>(expected >> shift));
    SendMessageW(bar, PBM_SETPOS, static_cast<WPARAM>(received >> shift), 0);
    wchar_t text[512];
    _snwprintf(text, 511, LoadText(IDS_DOWNLOADING).c_str(), patchName_.c_str(),
               static_cast<unsigned>(received), static_cast<unsigned>(expected));
    text[511] = L'\0';
    SetDlgItemTextW(Handle(), IDC_STATUS, text);
    SetDlgItemTextW(Handle(), IDC_PERCENT, PercentText(received, expected).c_str());
}

void CVostrelUpdaterDlg::StopAndJoin() {
    if (!worker_.joinable()) return;
    InterlockedExchange(&stopRequested_, 1);
    worker_.join();
}

void CVostrelUpdaterDlg::OnCancel() {
    // The worker reports to this window: it ends before the window goes.
    StopAndJoin();
    End(0);
}

void CVostrelUpdaterDlg::OnDestroy() {
    StopAndJoin();
}

void CVostrelUpdaterDlg::SetStateIcon(int iconId) {
    VostrelWindow::UniqueIcon icon(static_cast<HICON>(LoadImageW(
        Module(), MAKEINTRESOURCEW(iconId), IMAGE_ICON, kStateIconSize, kStateIconSize, 0)));
    SendDlgItemMessageW(Handle(), IDC_STATE_ICON, STM_SETICON,
                        reinterpret_cast<WPARAM>(icon.get()), 0);
    stateIcon_ = std::move(icon);
}

void CVostrelUpdaterDlg::ShowFailure(UINT textId) {
    SetDlgItemTextW(Handle(), IDC_STATUS, LoadText(textId).c_str());
    SetDlgItemTextW(Handle(), IDC_PERCENT, L"");
    SetStateIcon(IDI_STATE_FAILED);
    HWND bar = Item(IDC_PROGRESS);
    SendMessageW(bar, PBM_SETRANGE32, 0, 1);
    SendMessageW(bar, PBM_SETPOS, 1, 0);
    // A red bar: the error state where visual styles honour it, else the bar
    // colour, which only the classic look draws.
    SendMessageW(bar, PBM_SETSTATE, PBST_ERROR, 0);
    if (SendMessageW(bar, PBM_GETSTATE, 0, 0) != PBST_ERROR) SetWindowTheme(bar, L" ", L" ");
    SendMessageW(bar, PBM_SETBARCOLOR, 0, static_cast<LPARAM>(kFailureColour));
    ShowWindow(Item(IDC_STOP), SW_HIDE);
    ShowWindow(Item(IDC_CLOSE), SW_SHOW);
    EnableWindow(Item(IDC_CLOSE), TRUE);
    SetFocus(Item(IDC_CLOSE));
}

int CVostrelUpdaterDlg::Ask(UINT textId) {
    // No caption of its own: the program's name stands there.
    return options_.messageBoxes->Show(Handle(), LoadText(textId), L"VostrelUpdater",
                                       MB_OK | MB_ICONERROR);
}

void CVostrelUpdaterDlg::OnDownloadDone(int result) {
    if (worker_.joinable()) worker_.join();
    lastResult_ = result;
    if (result != kDownloaded) {
        const UINT text = result == kNoConnection  ? IDS_SERVER_UNREACHABLE
                          : result == kCancelled ? IDS_DOWNLOAD_CANCELLED
                                                 : IDS_DOWNLOAD_FAILED;
        DeleteFileW(target_.c_str());
        ShowFailure(text);
        return;
    }
    SetDlgItemTextW(Handle(), IDC_STATUS, LoadText(IDS_DOWNLOADED).c_str());
    SetStateIcon(IDI_STATE_DONE);
    {
        if (options_.beforeHold) options_.beforeHold(target_);
        // Held against writing, renaming and deletion from the check until
        // its process has started: the file that runs is the file checked,
        // and the check reads it through this handle only.
        TRVUtilities::UniqueFile held(CreateFileW(target_.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                  nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                                  nullptr));
        if (!held) {
            // Another program has it open (or it is gone): nothing is known
            // of its signature, only that it cannot be started.
            Ask(IDS_PATCH_NOT_STARTED);
            End(0);
            return;
        }
        // A length proves nothing where a server gives a dead worker's half
        // a length equal to it: a patch cut short is a failed download (its
        // file goes), never a patch without the maker's signature.
        if (VostrelUtil::JudgeProgramShape(held.get()) == VostrelUtil::ProgramShape::Cut) {
            held.reset();
            lastResult_ = kDownloadFailed;
            DeleteFileW(target_.c_str());
            ShowFailure(IDS_DOWNLOAD_FAILED);
            return;
        }
        if (options_.beforeCheck) options_.beforeCheck(target_);
        const PatchVerdict verdict = CheckPatch(held.get(), target_);
        if (verdict == PatchVerdict::NotSigned) {
            held.reset();
            Ask(IDS_PATCH_NOT_SIGNED);
        } else if (verdict == PatchVerdict::NotTheMakers) {
            held.reset();
            Ask(IDS_PATCH_UNEXPECTED_SIGNER);
        } else {
            if (options_.beforeStart) options_.beforeStart(target_);
            // Holding the file does not everywhere keep its path: where the
            // folder can be renamed under it, another file may stand there
            // now. Only the file that was checked is started.
            BOOL started = FALSE;
            if (TRVUtilities::PathNamesHeldFile(target_, held.get())) {
                // The checked path is the program; it is never split at blanks.
                std::wstring commandLine = L"\"" + target_ + L"\"";
                STARTUPINFOW startup{};
                startup.cb = sizeof(startup);
                PROCESS_INFORMATION process{};
                started = CreateProcessW(target_.c_str(), commandLine.data(), nullptr, nullptr,
                                         FALSE, 0, nullptr, nullptr, &startup, &process);
                if (started) {
                    CloseHandle(process.hThread);
                    CloseHandle(process.hProcess);
                }
            }
            held.reset();
            if (!started) Ask(IDS_PATCH_NOT_STARTED);
        }
    }
    End(0);
}

}  // namespace VostrelUpdater
