#pragma once
// The start of VostrelUI: one instance per log-on, the -hide switch, the
// settings, the log and the process-wide objects, then the main window until
// it ends; returning from RunVostrelUI ends the program.

#include <windows.h>

#include <string>
#include <vector>

#include "TRVUtilities/Handles.h"
#include "VostrelWindow/Seams.h"

extern const wchar_t kMainWindowClass[];
// Without "Global\": instances in different log-ons do not see each other.
extern const wchar_t kSingleInstanceMutexName[];

// Registers the main window's class: the system dialog class under the
// program's own name, so a second instance can find the window.
bool RegisterMainWindowClass(HINSTANCE module);

// True when any element of the command line, the program path included, is
// exactly "-hide" (case-sensitive); false when the line cannot be split.
bool HasHideSwitch(const std::wstring& commandLine);

// The instance marker: its existence alone marks the running instance.
struct SingleInstanceMutex {
    explicit SingleInstanceMutex(const wchar_t* name);
    TRVUtilities::UniqueHandle handle;
    DWORD createError = 0;
    bool IsSecondInstance() const { return createError == ERROR_ALREADY_EXISTS; }
};

// A second instance: asks the first instance's window to show itself. When
// the post fails, says so in a message box. Nothing when no window exists
// yet (the first instance is still starting).
void HandOverToFirstInstance(VostrelWindow::IMessageBoxes& messageBoxes);

// The whole program: 0 in every case.
int RunVostrelUI(HINSTANCE module, const std::wstring& commandLine);
