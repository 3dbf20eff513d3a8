#include "update/UpdateCheck.h"

#include <mutex>
#include <system_error>
#include <thread>

#include "../../res/resource.h"
#include "TRVUtilities/Files.h"
#include "VostrelNet/VostrelNet.h"
#include "VostrelWindow/Dialog.h"
#include "update/UpdateSoftwareDlg.h"

using VostrelWindow::LoadText;

UpdateQuestion SystemUpdateQuestion() {
    return [](std::wstring& answer) {
        std::wstring* reply = VostrelNet::AllocString();
        if (!reply) return 0;
        const int asked =
            VostrelNet::CheckForUpdate(VostrelNet::VostrelProductMain, kCurrentVersion, L"jpn", reply);
        if (asked) answer = *reply;
        VostrelNet::DeallocString(reply);
        return asked;
    };
}

struct UpdateCheckWorker::Shared {
    std::mutex lock;
    HWND window = nullptr;
    UINT message = 0;
    bool running = false;
    bool done = false;
    bool silent = true;
    int asked = 0;
    std::wstring answer;
};

UpdateCheckWorker::UpdateCheckWorker(UpdateQuestion question)
    : question_(std::move(question)), shared_(std::make_shared<Shared>()) {}

UpdateCheckWorker::~UpdateCheckWorker() {
    Abandon();
}

bool UpdateCheckWorker::Start(HWND window, UINT message, bool silent) {
    {
        std::lock_guard<std::mutex> hold(shared_->lock);
        if (shared_->running) {
            if (!silent) shared_->silent = false;
            return true;
        }
        shared_->window = window;
        shared_->message = message;
        shared_->running = true;
        shared_->done = false;
        shared_->silent = silent;
    }
    std::shared_ptr<Shared> shared = shared_;
    UpdateQuestion question = question_;
    try {
        // Detached: the window never joins a network call. The thread keeps
        // what it reports to alive itself and drops its answer when the
        // window went.
        std::thread([shared, question] {
            std::wstring answer;
            int asked = 0;
            try {
                asked = question ? question(answer) : 0;
            } catch (...) {
                asked = 0;
            }
            std::lock_guard<std::mutex> hold(shared->lock);
            shared->running = false;
            if (!shared->window) return;
            shared->done = true;
            shared->asked = asked;
            shared->answer.swap(answer);
            PostMessageW(shared->window, shared->message, 0, 0);
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> hold(shared_->lock);
        shared_->running = false;
        return false;
    }
    return true;
}

bool UpdateCheckWorker::Running() const {
    std::lock_guard<std::mutex> hold(shared_->lock);
    return shared_->running;
}

bool UpdateCheckWorker::Take(int& asked, std::wstring& answer, bool& silent) {
    std::lock_guard<std::mutex> hold(shared_->lock);
    if (!shared_->done) return false;
    shared_->done = false;
    asked = shared_->asked;
    answer.swap(shared_->answer);
    silent = shared_->silent;
    return true;
}

void UpdateCheckWorker::Abandon() {
    std::lock_guard<std::mutex> hold(shared_->lock);
    shared_->window = nullptr;
    shared_->done = false;
}

namespace {

void Tell(const UpdateCheckContext& context, UINT textId) {
    if (context.messageBoxes)
        context.messageBoxes->Show(context.owner, LoadText(textId), LoadText(IDS_UPDATE_CAPTION),
                                   MB_OK);
}

void ArmAgain(const UpdateCheckContext& context) {
    if (context.timers) context.timers->Arm(kUpdateTimerId, kUpdateTimerMs);
}

}  // namespace

void HandleUpdateAnswer(const UpdateCheckContext& context, bool silent, int asked,
                        const std::wstring& answer) {
    if (!asked) {
        if (!silent) Tell(context, IDS_UPDATE_UNREACHABLE);
        ArmAgain(context);
        return;
    }
    UpdateOffer offer;
    switch (ReadUpdateAnswer(answer, kCurrentVersion, offer)) {
    case UpdateVerdict::Malformed:
        if (!silent) Tell(context, IDS_UPDATE_BAD_ANSWER);
        return;
    case UpdateVerdict::UpToDate:
        if (!silent) Tell(context, IDS_UP_TO_DATE);
        ArmAgain(context);
        return;
    case UpdateVerdict::Offer:
        break;
    }
    if (context.showUpdateButton) context.showUpdateButton();
    const INT_PTR accepted = context.prompt ? context.prompt(context.owner, offer)
                                            : UpdateSoftwareDlg::Prompt(context.owner, offer);
    if (accepted != 1 || !context.programs) return;
    // The name was checked to be a plain file name; quoted all the same, so
    // the updater reads it as one argument whatever it holds.
    const std::wstring updater =
        L"\"" + TRVUtilities::JoinPath(context.programFolder, L"VostrelUpdater.exe") + L"\"";
    context.programs->Open(updater, L"-patch \"" + offer.patchName + L"\"", SW_SHOWNORMAL);
}
