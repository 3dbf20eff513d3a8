#pragma once
// The links of the autorun list: the command line (cell 3) describes the
// file a load point starts, "changed by" (cell 6) the process that made the
// last change as the logging service recorded it. Both open the process
// information window, through the opener the main window gives.

#include <windows.h>

#include <string>

#include "VostrelWindow/Seams.h"

class ReportRecord;
class VostrelDatabase;
class ProcessResultTable;
class DigitalSignatureResultTable;

class IProcessWindowOpener {
public:
    virtual ~IProcessWindowOpener() = default;
    // The window for a file on disk, modal.
    virtual void ShowForPath(HWND owner, const std::wstring& path) = 0;
    // The window for a stored process row and its signer and counter-signer
    // rows (either table may be empty), modal.
    virtual void ShowForRecord(HWND owner, const ProcessResultTable& process,
                               const DigitalSignatureResultTable& signature,
                               const DigitalSignatureResultTable& counterSignature) = 0;
};

// What the main window gives a link click.
struct ListLinkContext {
    HWND owner = nullptr;
    VostrelDatabase* database = nullptr;
    IProcessWindowOpener* windows = nullptr;
    VostrelWindow::IMessageBoxes* messageBoxes = nullptr;
};

// A click on link `link` of cell `column`. Cell 3: the window for the target
// file, or the error box "プロセスファイルを発見できません。" when the row has
// none. Cell 6: the window for the stored process with its signer rows;
// nothing when the process row is missing. Other cells, a negative link
// index or a record without row data: nothing. 1 when a window or box was
// shown.
int OnListLinkClicked(const ReportRecord* record, int column, int link, const ListLinkContext& context);
