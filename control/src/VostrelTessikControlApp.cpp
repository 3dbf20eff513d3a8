#include "VostrelTessikControlApp.h"

#include <windows.h>

#include "ControlCommandLine.h"
#include "ControlOperations.h"
#include "ProtectionLibrary.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelTessikControlDlg.h"
#include "VostrelWindow/Program.h"

namespace VostrelControl {

const wchar_t kControlPanelMutexName[] = L"{F8C039ED-FBA4-41e8-9F26-B85F9466F1A4}";
const wchar_t kControlPanelLogName[] = L"TessikControl_Log.txt";
const wchar_t kControlPanelDatabaseLogName[] = L"TessikControl_DB_Log.txt";
const wchar_t kQuarantineFolderName[] = L"{D68A0037-6366-4e7e-84AA-00B012E83426}";

namespace {

// Closes the program's log on every way out.
struct LogScope {
    ~LogScope() { TRVUtilities::ProgramLog.Close(); }
};

}  // namespace

CVostrelTessikControlApp::CVostrelTessikControlApp(IProtectionLibrary& library,
                                                   const VostrelWindow::Seams& seams)
    : library_(library), seams_(seams) {}

CVostrelTessikControlApp::~CVostrelTessikControlApp() = default;

int CVostrelTessikControlApp::InitInstance(const std::wstring& commandLine) {
    VostrelWindow::ProgramScope program;

    // Held, unowned, until the program ends. A name that exists (or that this
    // process may not open) means another control panel runs in the session.
    TRVUtilities::UniqueHandle instance(CreateMutexW(nullptr, FALSE, kControlPanelMutexName));
    if (!instance || GetLastError() == ERROR_ALREADY_EXISTS) return kExitNotRun;

    settings_.InitProduct();
    settings_.Load(0);
    LogScope logScope;
    TRVUtilities::ProgramLog.Open(settings_.GetLogFolder() + L"\\" + kControlPanelLogName, 0);

    const ControlCommand command = ParseControlCommandLine(SplitCommandLine(commandLine));
    if (command.status == ControlCommand::Status::MissingValue) {
        TRVUtilities::ProgramLog.Write(L"Error: An option has no value; nothing was done.", 1, 1,
                                       1);
        return kExitNotRun;
    }
    if (command.status == ControlCommand::Status::NoOperation) {
        // The dialog needs neither the database nor the protection library.
        CVostrelTessikControlDlg dialog(settings_, seams_);
        dialog.RunModal();
        return kExitDone;
    }

    const std::optional<int> key = ParseRowKey(command.keyText);
    if (!key) {
        // Refused before the database is touched.
        TRVUtilities::ProgramLog.Write(
            RefusalRecord(ArgumentForLog(command.keyText) + L" is not a row key (" +
                          OperationSwitch(command.operation) + L")."),
            1, 1, 1);
        return kExitRefused;
    }

    if (!InitDatabaseAndPellam()) return kExitNotRun;
    ControlOperations operations(*database_, library_, TRVUtilities::ProgramLog);
    const int exitCode = ExitCodeOf(operations.Run(command.operation, *key));
    database_.reset();
    return exitCode;
}

int CVostrelTessikControlApp::InitDatabaseAndPellam() {
    database_ = std::make_unique<VostrelDatabase>(&settings_, kControlPanelDatabaseLogName);
    if (!database_->OpenDatabase(settings_.GetDataFolder() + L"\\Vostrel.data", 0)) {
        TRVUtilities::ProgramLog.Write(
            L"Error: Unable to open the database: " + database_->GetErrorMessage(), 1, 1, 1);
        database_.reset();
        return 0;
    }
    // A library that cannot start fails every operation with its own text.
    if (!library_.Init(database_.get(), settings_.GetProgramPath() + L"\\" + kQuarantineFolderName)) {
        TRVUtilities::ProgramLog.Write(L"Error: " + library_.LastError(), 1, 1, 1);
    }
    return 1;
}

}  // namespace VostrelControl
