#include "UpdaterApp.h"

#include "TRVUtilities/Handles.h"
#include "UpdaterCommandLine.h"
#include "VostrelWindow/Program.h"

namespace VostrelUpdater {

int RunUpdater(const wchar_t* commandLine, UpdaterOptions options) {
    VostrelWindow::ProgramScope scope;
    TRVUtilities::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, kUpdaterMutexName));
    // A second updater ends silently; so does one the mutex cannot be made for.
    if (!mutex || GetLastError() == ERROR_ALREADY_EXISTS) return 0;
    const std::wstring patchName = ReadPatchName(SplitArguments(commandLine));
    if (!IsAcceptedPatchName(patchName)) return 0;
    CVostrelUpdaterDlg dialog(patchName, std::move(options));
    dialog.RunModal(nullptr);
    return 0;
}

}  // namespace VostrelUpdater
