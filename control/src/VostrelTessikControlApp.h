#pragma once
// The start of VostrelTessikControl: one control panel per session, the
// settings, the control panel's log, then either the one operation of the
// command line (on the database and the protection library) or, with none
// named, the dialog of the profile and console pages. The result is the
// program's exit code, which is the operation's outcome, since the user
// interface waits for the process. No operation shows a message box,
// whatever happens.

#include <memory>
#include <string>

#include "VostrelControl/ExitCodes.h"
#include "VostrelTessikControlSettings.h"
#include "VostrelWindow/Seams.h"

class VostrelDatabase;

namespace VostrelControl {

class IProtectionLibrary;

// Without "Global\": one control panel per session.
extern const wchar_t kControlPanelMutexName[];
// The control panel's own log in the log folder, appended to.
extern const wchar_t kControlPanelLogName[];
// The connection's own log in the log folder.
extern const wchar_t kControlPanelDatabaseLogName[];
// Below the program folder.
extern const wchar_t kQuarantineFolderName[];

class CVostrelTessikControlApp {
public:
    CVostrelTessikControlApp(IProtectionLibrary& library, const VostrelWindow::Seams& seams);
    ~CVostrelTessikControlApp();

    // The whole run for the program's command line; the exit code.
    int InitInstance(const std::wstring& commandLine);

private:
    // Opens Vostrel.data read-write and starts the protection library on it
    // with the quarantine folder; 1 when the database is open.
    int InitDatabaseAndPellam();

    IProtectionLibrary& library_;
    VostrelWindow::Seams seams_;
    VostrelTessikControlSettings settings_;
    std::unique_ptr<VostrelDatabase> database_;
};

}  // namespace VostrelControl
