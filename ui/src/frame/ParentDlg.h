#pragma once
// What the tab pages and pop-ups of the main window may ask of it. They are
// given this interface, never the main window's class. The order of the
// operations is fixed.

#include <windows.h>

class IVostrelParentDlg {
public:
    virtual ~IVostrelParentDlg() = default;

    // Enables or disables the button of that command on the main tool bar,
    // else on the autorun tool bar; nothing when neither has it.
    virtual void SetCommandState(int commandId, int enabled) = 0;
    // Shows the autorun tool bar (non-zero) or hides it.
    virtual void ShowAutorunToolbar(int show) = 0;
    // The owner of pop-ups and the target of posted messages.
    virtual HWND GetMainWindow() = 0;
    // The protection profile the logging service last recorded; 0 when
    // there is no record of it. Read from the database on every call.
    virtual int GetTessikProfile() = 0;
    // Every record of the autorun list by rating image, shown or filtered
    // out; quarantined from the quarantine tab; total is the sum of the
    // other five.
    virtual void CountEntries(int& total, int& quarantined, int& safe, int& undetermined,
                              int& suspicious, int& malicious) = 0;
    // The silent update check (no message box).
    virtual void CheckForUpdates() = 0;
    // The protection commands as a context menu at the cursor.
    virtual void ShowTessikMenu() = 0;
    // 1 when the last queried state of the service is running, else 0
    // (also before the first query).
    virtual int IsLoggerServiceRunning() = 0;
    virtual int IsTessikServiceRunning() = 0;
};
