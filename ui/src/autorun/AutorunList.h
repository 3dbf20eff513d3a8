#pragma once
// The autorun list: one row per recorded load point in a report of seven
// columns, grouped by type, inside the ten category tabs. This file holds
// the rows' data and how a row is built from the database; which rows are
// visible, and what the user does with them, come in through the hooks.

#include <windows.h>

#include <array>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "../../res/resource.h"
#include "VostrelWindow/CategoryTabs.h"
#include "views/LoadPointLabels.h"
#include "views/ReportView.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelWindow/CommandState.h"

enum AutorunColumn {
    kColumnRating = 0,
    kColumnType = 1,
    kColumnEntryName = 2,
    kColumnCommandLine = 3,
    kColumnCompany = 4,
    kColumnLastChange = 5,
    kColumnChangedBy = 6,
    kAutorunColumnCount = 7,
};

// Images of the list, by index in its image list.
enum AutorunImage {
    kImageNoStatus = 0,
    kImageValidSignature = 2,
    kImageInvalidSignature = 3,
    kImageFileMissing = 5,
    kImageSafe = 7,
    kImageUndetermined = 8,
    kImageSuspicious = 9,
    kImageMalicious = 10,
    kImageRatingHeader = 11,
    kImageDownloaded = 13,
};

constexpr int kCategoryCount = 10;
constexpr int kCategoryAll = 9;

// The background of a row marked new, and of every other row.
constexpr COLORREF kNewRowColour = RGB(255, 255, 128);
constexpr COLORREF kRowColour = RGB(255, 255, 255);

// What the file behind a row's command line shows in cell 3 (the signature
// pass and the refresh decide it).
enum RowFileStatus {
    kFileNotSigned = 0,
    kFileSignatureValid = 2,
    kFileSignatureOther = 3,
    kFileMissing = 5,
    kFileNotSignedDownloaded = 13,
};

// The category (tab index 0-8) a load-point type is listed under; a value
// without a category of its own goes under 0.
int GetTypeCategory(int type);

// A display switch: the rating image whose rows it shows while pressed, and
// its command.
struct DisplaySwitch {
    int image;
    UINT command;
};
constexpr std::array<DisplaySwitch, 4> kDisplaySwitches = {{
    {kImageSafe, ID_DISPLAY_SAFE},
    {kImageUndetermined, ID_DISPLAY_UNDETERMINED},
    {kImageSuspicious, ID_DISPLAY_SUSPICIOUS},
    {kImageMalicious, ID_DISPLAY_MALICIOUS},
}};

// The data of one row, held by its cell 1.
class LoadPointRowData final : public ReportItemData {
public:
    static constexpr int kKind = 0x4C50;  // "LP"
    int Kind() const override { return kKind; }

    LoadPointRowData() = default;
    LoadPointRowData(const LoadPointRowData& other);
    LoadPointRowData& operator=(const LoadPointRowData& other);
    LoadPointRowData(LoadPointRowData&&) = default;
    LoadPointRowData& operator=(LoadPointRowData&&) = default;

    int type = 0;
    int key = 0;
    int changeEventKey = 0;
    int processKey = 0;
    int indirectionKey = 0;
    std::wstring userId;
    std::wstring entryName;
    std::wstring displayName;
    std::wstring commandLine;
    int newFlag = 0;
    // The Indirection row's entry name and command line, or none.
    std::unique_ptr<std::pair<std::wstring, std::wstring>> indirection;

    void SetIndirection(std::wstring name, std::wstring commandLine);
};

// Rank of a type in the list's type order; -1 for a value without rank.
int TypeSortOrder(int type);

// A display name as the system shows it: "@file,-id" becomes that string
// resource of the file; any other text, or a reference that gives nothing,
// stays as it is.
std::wstring ResolveDisplayName(const std::wstring& displayName);
// The download source: the first of at least three line-feed separated
// fields; false when there are fewer.
bool DownloadSource(const std::wstring& downloadData, std::wstring& source);

class AutorunList {
public:
    // What the rows take from the parts of the window built on top of them.
    struct Hooks {
        // True while the start-up signature pass collects rows.
        std::function<bool()> startupPass;
        // The start-up pass's queue: a copy of the row's data.
        std::function<void(const LoadPointRowData&)> queueSignatureCheck;
        // The command-line cell's file status, checked at once.
        std::function<void(ReportRecord&, LoadPointRowData&)> checkFileStatus;
        // The company cell.
        std::function<void(ReportRecord&)> fillCompany;
        // Whether a record is shown under the current filter (IsRowVisible
        // when none is given).
        std::function<bool(const ReportRecord&)> isVisible;
        // The find position starts again from the top; redraw or not.
        std::function<void(bool redraw)> resetSearchPosition;
        // The location text of the focused row; null clears it.
        std::function<void(const ReportRecord*)> setLocationText;
        // A shortcut's target (GetShortcutTarget by default).
        std::function<bool(const std::wstring&, std::wstring&)> shortcutTarget;
    };

    AutorunList(VostrelDatabase* database, std::wstring currentControlSet, Hooks hooks = Hooks());

    // The list (control 1000) inside the category strip, its columns (widths
    // from `widths`, seven of them the user chose, or the list's own), its
    // images and the grouping by type. `module` holds the icons.
    bool CreateAutorunList(HWND categoryStrip, HINSTANCE module, const int* widths = nullptr);
    // The model's part of it alone: columns, grouping, sort and comparison.
    void SetUpColumns(const int* widths = nullptr);
    // The ten category tabs with their icons, every one showing the list;
    // category 0 selected.
    bool CreateCategoryTabs(CategoryTabs& tabs, HINSTANCE module);

    // The database the rows are read from (null: none yet).
    void SetDatabase(VostrelDatabase* database) { database_ = database; }
    ReportView& View() { return view_; }
    int Category() const { return category_; }

    // Rows of every usable load point of the table (one batch update).
    int AddLoadPointRows(const LoadPointResultTable& table);
    // Every load point of the database, read in one read transaction.
    int LoadAllLoadPoints();
    // The same fill in parts, for a caller that returns to its message loop
    // between them: BeginLoad reads the keys of every load point and opens a
    // batch, each LoadNext adds the rows of up to `count` more of them, and
    // EndLoad closes the batch (the list shows the rows then). Keep the
    // three inside one read transaction.
    void BeginLoad();
    // false once every key read by BeginLoad was handled.
    bool LoadNext(int count);
    void EndLoad();
    // A batch of row changes (a refresh tick): the view is told once at the
    // end, and the processes and locations the rows look up are read once
    // for the whole batch. Keep it inside one read transaction.
    void BeginRowUpdate();
    void EndRowUpdate();
    // The row of the load point refilled from the database, or added when
    // there is none; a load point that is gone loses its row. 1 when the
    // row exists afterwards.
    int UpsertLoadPointRow(int key);
    // 1 when the load point was found and its row added.
    int AddLoadPointRow(int key);
    // Rating icon and visibility again: of the row of `key`, or of every
    // row when key < 1.
    void RefreshRatings(int key);
    // Fills or refills the record from row n of the table.
    int FillLoadPointRow(ReportRecord& record, const LoadPointResultTable& table, int n);
    // Cells 5 and 6 from the change event k.
    void ShowLastChange(ReportRecord& record, int changeEventKey, LoadPointRowData& data);
    // Cell 6's icon and tooltip from the process's signature or download record.
    void ShowProcessSignature(const ProcessResultTable& processes, ReportCell& cell);
    // Cell 0's rating icon; 0 when the key has no row.
    int UpdateRowRating(int loadPointKey);

    static LoadPointRowData* GetRowLoadPoint(const ReportRecord* record);
    ReportRecord* FindRecordByKey(int key) const;

    // ---- Order --------------------------------------------------------------
    int CompareRowsByType(const ReportRecord& a, const ReportRecord& b) const;
    // CompareRowsByType's leading order as a key read once per record.
    ReportSortKey SortKeyByType(const ReportRecord& record) const;
    void SortByType();
    int CompareColumnText(const ReportRecord& a, const ReportRecord& b, int column) const;
    int CompareByRating(const ReportRecord& a, const ReportRecord& b) const;
    void ApplySortMode();
    void OnLockSortByType();
    void OnSortChanged();
    bool IsLockSortByType() const { return lockSortByType_; }
    void SetLockSortByType(bool lock) { lockSortByType_ = lock; }
    bool IsGroupedByType() const { return view_.Model().GroupColumn() == kColumnType; }

    void OnCategoryTabChanged(int category);
    // Re-makes every record's visible flag and repopulates, in one batch.
    void ApplyRowFilter();

    // ---- Filter ---------------------------------------------------------------
    // Whether the current category, the control-set switch and the display
    // switches show a record; reads only its row data and rating image.
    bool IsRowVisible(const ReportRecord& record) const;
    bool ShowsOtherControlSets() const { return showOtherControlSets_; }
    // Sets the switch (command 32777's state) and applies the filter when it changed.
    void SetShowOtherControlSets(bool show);
    // Whether the display switch of that command is pressed (false for another id).
    bool IsDisplaySwitchPressed(UINT command) const;
    // Flips a display switch (2000-2003) and applies the filter; false for another id.
    bool ToggleDisplaySwitch(UINT command);

    // ---- Rows -----------------------------------------------------------------
    // The new mark: cells 1-6 coloured and the row data's flag set, or both cleared.
    void SetRecordNew(ReportRecord* record, bool isNew);
    void MarkRowNew(int key, bool isNew);
    // Background of cells 1-6 (the rating cell keeps its own).
    void SetRowBackground(ReportRecord& record, COLORREF colour);
    // Cell 3's icon and tooltip for a file status (RowFileStatus).
    void UpdateSignatureCell(ReportRecord* record, int state);
    // Removes the row and its data; 0 without a record.
    int RemoveLoadPointRow(ReportRecord* record);

    // ---- Counts and export ----------------------------------------------------
    struct RatingCounts {
        int safe = 0;
        int undetermined = 0;
        int suspicious = 0;
        int malicious = 0;
    };
    // Every row with data, shown or filtered out, by rating image; rows of
    // another control set only while they are shown (command 32777).
    RatingCounts CountRatings() const;
    // A row the snapshot lists: it has data and is no other control set's entry.
    bool IsRowCountedForExport(const ReportRecord* record) const;
    // The row's snapshot text: "label: {name} command", then the time and
    // changer lines when cell 5 has a time. 1 when written.
    int WriteSnapshotLine(FILE* file, const ReportRecord* record) const;

    // ---- Focused row ----------------------------------------------------------
    // The commands the focused row allows (32846, 32783, 32784, 32785) and
    // its location text; selecting removes the new mark. Null: none.
    void OnRowSelected(ReportRecord* record);
    // The commands of the focused row alone (its new mark and location stay).
    void RefreshRowCommands(const ReportRecord* record);
    // The autorun page is shown: only then does a focus change reach OnRowSelected.
    void SetAutorunPageActive(bool active) { autorunPageActive_ = active; }
    bool IsAutorunPageActive() const { return autorunPageActive_; }
    // The table the list writes its commands' states into (null: none).
    void SetCommandStates(VostrelWindow::CommandStateTable* table);

    // ---- Files behind a row (plain functions: no window, no list) -------------
    // The file the row's load point starts (from its indirection when it has
    // one); false, and `path` untouched, when none can be derived.
    static bool GetTargetFilePath(const LoadPointRowData& data, std::wstring& path);
    // Cell 4 from the target file's CompanyName; false, and nothing
    // written, without row data, target or readable file.
    static bool UpdateCompanyCell(ReportRecord& record);

private:
    bool RowVisible(const ReportRecord& record) const;
    void OnFocusChanging(ReportRecord* record);
    // Redraws the record's row unless a batch redraws everything anyway.
    void RedrawRecord(const ReportRecord* record);
    void WriteCommandStates();
    std::wstring LocationText(int type, const std::wstring& userId);

    // What one batch of rows looks up again and again: a few changing
    // processes and users stand behind thousands of rows. Kept only while a
    // batch runs, inside its one read transaction.
    struct ProcessCell {
        bool found = false;
        std::wstring path;
        int icon = kImageNoStatus;
        std::wstring tooltip;
    };
    struct BatchCache {
        explicit BatchCache(const std::wstring& currentControlSet) : locations(currentControlSet) {}
        std::unordered_map<int, ProcessCell> processes;
        LocationTextCache locations;
    };
    ProcessCell ReadProcessCell(int processKey);

    VostrelDatabase* database_;
    std::wstring currentControlSet_;
    Hooks hooks_;
    ReportView view_;
    HIMAGELIST images_ = nullptr;
    std::unordered_map<int, ReportRecord*> rowMap_;
    int category_ = 0;
    bool showOtherControlSets_ = false;
    // Pressed state of each display switch, in kDisplaySwitches' order.
    std::array<bool, kDisplaySwitches.size()> switchPressed_{{true, true, true, true}};
    bool autorunPageActive_ = false;
    VostrelWindow::CommandStateTable* commandStates_ = nullptr;
    bool lockSortByType_ = false;
    std::unique_ptr<BatchCache> batch_;
    int batchDepth_ = 0;
    // The keys a fill in parts has still to read, and the next of them.
    std::vector<int> loadKeys_;
    size_t loadNext_ = 0;
    std::wstring linkWord_;
    std::wstring linkPrefix_;

public:
    ~AutorunList();
    AutorunList(const AutorunList&) = delete;
    AutorunList& operator=(const AutorunList&) = delete;
};
