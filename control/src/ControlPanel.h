#pragma once
// The start of VostrelTessikControl: one control panel per session, the
// settings, the control panel's log, the database and the protection
// library, then the one operation of the command line. The result is the
// program's exit code, which is the outcome, since the user interface waits
// for the process. No message box is shown, whatever happens.

#include <string>

namespace VostrelControl {

class IProtectionLibrary;

// Exit codes.
constexpr int kExitDone = 0;           // done (also with a warning), or nothing asked
constexpr int kExitLibraryFailed = 1;  // the protection library failed
constexpr int kExitRefused = 2;        // the key or its row does not fit the operation
constexpr int kExitNotRun = 3;  // another control panel, no database, an option without value

// Without "Global\": one control panel per session.
extern const wchar_t kControlPanelMutexName[];
// The control panel's own log in the log folder, appended to.
extern const wchar_t kControlPanelLogName[];
// The connection's own log in the log folder.
extern const wchar_t kControlPanelDatabaseLogName[];
// Below the program folder.
extern const wchar_t kQuarantineFolderName[];

int RunControlPanel(const std::wstring& commandLine, IProtectionLibrary& library);

}  // namespace VostrelControl
