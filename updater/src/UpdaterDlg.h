#pragma once
// The updater's dialog: downloads one patch into the patch folder on a
// worker, checks that the maker signed it and starts it.

#include <windows.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/Hyperlink.h"
#include "VostrelWindow/Seams.h"

namespace VostrelUpdater {

// The worker's results (wParam of WM_DOWNLOAD_DONE), as the network library
// gives them.
enum DownloadCode : int {
    kDownloaded = 0,
    kNoConnection = 2,
    kDownloadFailed = 3,
    kCancelled = 4,
};

constexpr UINT WM_DOWNLOAD_DONE = WM_USER + 1;
// Progress from the worker: wParam bytes so far, lParam bytes announced.
// Posted, never sent: the window's thread may be joining the worker.
constexpr UINT WM_DOWNLOAD_PROGRESS = WM_USER + 2;

// "<common application data>\Kelmar Verozaru\Vostrel\patches".
std::wstring PatchesFolderPath();

// "N%" of received of expected (integer part); empty when expected is 0.
std::wstring PercentText(unsigned long long received, unsigned long long expected);

// What the checked patch is.
enum class PatchVerdict { NotSigned, NotTheMakers, Makers };
// The maker's patch: a valid signature (status 2) whose chain is the maker's
// by the publisher table, not by the text of the signer's name. Checked
// through held, the caller's open handle of the file at path: the file whose
// process is started afterwards, whatever stands at path meanwhile.
PatchVerdict CheckPatch(HANDLE held, const std::wstring& path);

struct UpdaterOptions {
    std::wstring folder = PatchesFolderPath();
    VostrelWindow::IMessageBoxes* messageBoxes = nullptr;  // null: the system's
    // Called with the patch's path (tests): once downloaded, right before it
    // is opened and held; while it is held, right before its check; and
    // while the checked file is held, right before its process starts.
    std::function<void(const std::wstring&)> beforeHold;
    std::function<void(const std::wstring&)> beforeCheck;
    std::function<void(const std::wstring&)> beforeStart;
};

class CVostrelUpdaterDlg : public VostrelWindow::Dialog {
public:
    CVostrelUpdaterDlg(std::wstring patchName, UpdaterOptions options = UpdaterOptions());
    ~CVostrelUpdaterDlg() override;

    const std::wstring& Target() const { return target_; }
    // The download worker runs.
    bool Downloading() const { return worker_.joinable(); }
    // The last result the worker reported; -1 before.
    int LastResult() const { return lastResult_; }

protected:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    void OnDestroy() override;
    void OnOK() override {}
    // Escape and the close box: a running download is stopped and joined first.
    void OnCancel() override;

private:
    class Progress;
    void StartDownload();
    void Worker();
    void OnStop();
    void OnProgress(unsigned long long received, unsigned long long expected);
    void OnDownloadDone(int result);
    void ShowFailure(UINT textId);
    void StopAndJoin();
    void SetStateIcon(int iconId);
    int Ask(UINT textId);

    std::wstring patchName_;
    UpdaterOptions options_;
    std::wstring target_;
    VostrelWindow::WindowIcons icons_;
    VostrelWindow::UniqueIcon stateIcon_;
    std::thread worker_;
    volatile LONG stopRequested_ = 0;
    int lastResult_ = -1;
};

}  // namespace VostrelUpdater
