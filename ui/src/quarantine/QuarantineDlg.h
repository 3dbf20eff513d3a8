#pragma once
// The quarantine tab: every load point held in quarantine, newest first, with
// its verdict, time, type, name, command line (with the signature of the file
// behind it) and the reason it was quarantined. Filled once after the
// databases are open, then kept up to date from the change events of each
// refresh tick. It only reads the database; restore and delete of the
// selected row are carried out by the main window.

#include <windows.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/Seams.h"
#include "frame/MainPages.h"
#include "frame/ParentDlg.h"
#include "frame/SignaturePass.h"
#include "frame/UISettings.h"
#include "process/ListLinks.h"
#include "views/ReportView.h"

enum QuarantineColumn {
    kQuarantineColumnVerdict = 0,
    kQuarantineColumnTime = 1,
    kQuarantineColumnType = 2,
    kQuarantineColumnName = 3,
    kQuarantineColumnCommandLine = 4,
    kQuarantineColumnReason = 5,
    kQuarantineColumnCount = 6,
};

// Images of the list, by index in its image list (6 has no icon).
enum QuarantineImage {
    kQuarantineImageNotSigned = 0,
    kQuarantineImageValidSignature = 1,
    kQuarantineImageInvalidSignature = 2,
    kQuarantineImageFileMissing = 3,
    kQuarantineImageMalicious = 4,
    kQuarantineImageSuspicious = 5,
    kQuarantineImageUndetermined = 7,
    kQuarantineImageSafe = 8,
    kQuarantineImageHeader = 9,
};

// The highlight of the selected row, and of every other row.
constexpr COLORREF kQuarantineSelectedColour = RGB(0xE6, 0xE6, 0xE6);
constexpr COLORREF kQuarantineRowColour = RGB(0xFF, 0xFF, 0xFF);

// The data of one row, held by its cell 0.
class QuarantineRowData final : public ReportItemData {
public:
    static constexpr int kKind = 0x5152;  // "QR"
    int Kind() const override { return kKind; }

    // The file the entry starts; empty while unknown or when there is none.
    std::wstring targetPath;
    std::wstring entryName;
    std::wstring displayName;
    int key = 0;
    // Whether targetPath is the answer (the worker's, or one found at a click).
    bool targetKnown = false;
    // What the target is derived from.
    TargetFileQuestion question;
};

// The reasons with a text: 1 suspicious, 2 malicious, 3 by the user, 4 by
// the management console, 5 by the profile.
constexpr int kQuarantineReasonCount = 5;
// The text of a QuarantineReason (REASON 1 to 5); empty for any other.
std::wstring GetQuarantineReasonText(int reason);
// The command-line cell's image for a target's SignatureStatus.
int QuarantineSignatureImage(int signature);

class QuarantineDlg : public VostrelWindow::Dialog, public IQuarantinePage {
public:
    // What the page uses of the world outside; every member may be null.
    struct Services {
        VostrelWindow::IUrlOpener* urls = nullptr;
        VostrelWindow::IMessageBoxes* messageBoxes = nullptr;
        IProcessWindowOpener* processWindows = nullptr;
        // Hands a row's target question to the signature worker, whose
        // answers come back through ApplyTargetAnswers. Null: the target is
        // resolved and verified at once as the row is added.
        std::function<void(const TargetFileQuestion&)> askTarget;
    };

    QuarantineDlg(IVostrelParentDlg* parent, Services services);
    ~QuarantineDlg() override;

    // ---- IQuarantinePage ----------------------------------------------------
    void Init(VostrelUISettings* settings, VostrelDatabase* database, RatingDatabase* ratingDatabase) override;
    void ApplyQuarantineEvents(const ChangeEventResultTable& events, int count) override;
    void SetActive(bool active) override;
    const QuarantineRowData* GetSelectedData() const override;
    bool GetSelectedEntry(int& key, std::wstring& name) override;
    int CountRows() override;
    void SaveColumnWidths() override;

    // The worker's answers about rows' targets: their images and paths.
    void ApplyTargetAnswers(std::vector<TargetFileAnswer> answers);

    ReportView& View() { return view_; }
    ReportRecord* FindRecordByKey(int key) const;
    ReportRecord* SelectedRecord() const { return selectedRecord_; }
    bool IsActive() const { return isActive_; }
    static QuarantineRowData* GetRowData(const ReportRecord* record);

    // What the list's notifications do.
    void OnDoubleClick(ReportRecord* record, int column);
    void OnLinkClicked(ReportRecord* record, int column, int link);
    void OnFocusChanging(ReportRecord* record);

protected:
    BOOL OnInitDialog() override;
    void OnDestroy() override;

private:
    void CreateQuarantineList();
    void LoadQuarantine();
    void AddQuarantineRow(const QuarantineResultTable& table, int n);
    void SetEvaluationIcon(int loadPointKey, ReportRecord& record);
    void RemoveQuarantineRow(int key);
    void SetSelectedRecord(ReportRecord* record);
    void DropLostFocus();
    void PaintRecord(ReportRecord* record, COLORREF background);
    void ShowTarget(ReportRecord& record, QuarantineRowData& data, bool found, const std::wstring& path,
                    int signature);
    std::wstring LocationText(int type, const std::wstring& userId);

    IVostrelParentDlg* parent_;
    Services services_;
    VostrelUISettings* settings_ = nullptr;
    VostrelDatabase* database_ = nullptr;
    RatingDatabase* ratingDatabase_ = nullptr;
    std::wstring currentControlSet_;
    bool isActive_ = false;
    ReportView view_;
    HIMAGELIST images_ = nullptr;
    ReportRecord* selectedRecord_ = nullptr;
    // The focused record while a batch of events runs: the list's display
    // rows are those of before the batch until it ends, so they cannot tell.
    bool inEventBatch_ = false;
    ReportRecord* batchFocus_ = nullptr;
    // The focused row was removed: the list's focus is dropped once it shows
    // the rows without it.
    bool focusLost_ = false;
    std::map<int, ReportRecord*> rowsByKey_;
    // The widths read at start: written back unchanged until the user sizes
    // a column (the list fits them to its own width, which would drift them).
    std::vector<int> readWidths_;
    std::wstring linkPrefix_;
    std::wstring reasonTexts_[kQuarantineReasonCount];
    // Type labels of one batch of rows (a few types and users stand behind
    // many rows, and a user's label asks the system for the account).
    std::unordered_map<std::wstring, std::wstring>* labels_ = nullptr;
};
