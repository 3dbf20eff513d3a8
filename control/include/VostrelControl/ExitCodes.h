#pragma once
// The control panel's exit codes: the outcome of the one operation named on
// its command line. The user interface waits for the process and reads them,
// since the control panel itself never shows a message box.

namespace VostrelControl {

constexpr int kExitDone = 0;           // done (also with a warning), or the dialog closed
constexpr int kExitLibraryFailed = 1;  // the protection library failed
constexpr int kExitRefused = 2;        // the key or its row does not fit the operation
constexpr int kExitNotRun = 3;  // another control panel, no database, an option without value

}  // namespace VostrelControl
