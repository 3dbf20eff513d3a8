#pragma once
// Where the main window's menu, tool-bar and accelerator commands end up:
// the operations of the pages and dialogs that carry them out. The main
// window routes; these act.

#include <string>

class ICommandTargets {
public:
    virtual ~ICommandTargets() = default;
    // Ends the find mark and redraws the list (before every command but
    // find and find next).
    virtual void EndFindMark() = 0;
    // The focused entry of the autorun list through the control panel.
    virtual void RestoreEntry() = 0;
    virtual void DeleteEntry() = 0;
    virtual void QuarantineEntry() = 0;
    virtual void ResetEntry() = 0;
    // The control panel without arguments.
    virtual void StartControlPanel() = 0;
    // The next cell matching the search dialog's text (never empty here).
    virtual void FindNext(const std::wstring& text) = 0;
    virtual void SaveSnapshot() = 0;
    virtual void UploadSnapshot() = 0;
};
