#pragma once
// The main window's update check: the question goes to the update server on
// a worker (a slow or silent server never holds the window), the answer
// comes back as a posted message and is acted on on the window's thread:
// messages, the offer dialog and the updater's start.

#include <windows.h>

#include <functional>
#include <memory>
#include <string>

#include "update/UpdateAnswer.h"
#include "VostrelWindow/Seams.h"
#include "VostrelWindow/Timers.h"

constexpr UINT_PTR kUpdateTimerId = 1227;
constexpr UINT kUpdateTimerMs = 86400000;

// Asks the update server; 1 and the answer, or 0 when it could not be asked.
using UpdateQuestion = std::function<int(std::wstring& answer)>;
// The network library's question: product 2, this version, "jpn".
UpdateQuestion SystemUpdateQuestion();

// Shows the offer; 1 when the user accepted it, else 0.
using UpdateOfferPrompt = std::function<INT_PTR(HWND owner, const UpdateOffer& offer)>;

// One question at a time on a worker of its own. The worker never waits for
// the window and the window never waits for the worker: when the window goes
// first, the answer is dropped.
class UpdateCheckWorker {
public:
    explicit UpdateCheckWorker(UpdateQuestion question = SystemUpdateQuestion());
    ~UpdateCheckWorker();
    UpdateCheckWorker(const UpdateCheckWorker&) = delete;
    UpdateCheckWorker& operator=(const UpdateCheckWorker&) = delete;

    // Starts a question whose end is posted to window as message. While one
    // runs no second starts; an interactive request makes the running one
    // interactive. false when no worker could be started.
    bool Start(HWND window, UINT message, bool silent);
    bool Running() const;
    // On the message: the answer of the ended question (false when none).
    bool Take(int& asked, std::wstring& answer, bool& silent);
    // The window goes: a running question's answer is dropped.
    void Abandon();

private:
    struct Shared;
    UpdateQuestion question_;
    std::shared_ptr<Shared> shared_;
};

// What the answer may act on.
struct UpdateCheckContext {
    HWND owner = nullptr;
    VostrelWindow::IMessageBoxes* messageBoxes = nullptr;
    VostrelWindow::IProgramStarter* programs = nullptr;
    VostrelWindow::OneShotTimers* timers = nullptr;
    // The dashboard's update button; null: there is none.
    std::function<void()> showUpdateButton;
    UpdateOfferPrompt prompt;
    // Where VostrelUpdater.exe lies.
    std::wstring programFolder;
};

// Acts on one answer: messages unless silent, the 24-hour timer after an
// unreachable server or an up-to-date answer, the offer and, when accepted,
// the updater with the quoted patch name.
void HandleUpdateAnswer(const UpdateCheckContext& context, bool silent, int asked,
                        const std::wstring& answer);
