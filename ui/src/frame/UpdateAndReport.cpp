// The main window's update check and report upload: where the window hands
// them its seams, its timer and its pages.

#include "frame/VostrelUIDlg.h"
#include "report/RapselDlg.h"

void CVostrelUIDlg::RunUpdateCheck(bool silent) {
    if (!updateCheck_)
        updateCheck_ = std::make_unique<UpdateCheckWorker>(
            options_.updateQuestion ? options_.updateQuestion : SystemUpdateQuestion());
    updateCheck_->Start(Handle(), WM_UPDATE_CHECK_DONE, silent);
}

void CVostrelUIDlg::OnUpdateCheckDone() {
    int asked = 0;
    std::wstring answer;
    bool silent = true;
    if (!updateCheck_ || !updateCheck_->Take(asked, answer, silent)) return;
    UpdateCheckContext context;
    context.owner = Handle();
    context.messageBoxes = options_.seams.messageBoxes;
    context.programs = options_.seams.programs;
    context.timers = &Timers();
    IDashboardPage* dashboard = dashboard_;
    if (dashboard) context.showUpdateButton = [dashboard] { dashboard->ShowUpdateButton(); };
    context.prompt = options_.updateOfferPrompt;
    context.programFolder = settings_->GetProgramPath();
    HandleUpdateAnswer(context, silent, asked, answer);
}

void CVostrelUIDlg::OpenRapselDialog() {
    RapselOptions options;
    options.dataFolder = options_.dataFolder;
    options.urls = options_.seams.urls;
    options.messageBoxes = options_.seams.messageBoxes;
    RapselDlg dialog(settings_, Handle(), std::move(options));
    dialog.RunModal(Handle());
}
