#include "quarantine/QuarantineDlg.h"

#include <commctrl.h>

#include <algorithm>
#include <iterator>
#include <utility>

#include "../../res/resource.h"
#include "TRVUtilities/Registry.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelWindow/ImageLists.h"
#include "process/WebLookups.h"
#include "views/ColumnWidths.h"
#include "views/LoadPointLabels.h"

namespace {

// Resource icon of each list image, in image order; image 6 has none.
constexpr int kListIcons[] = {IDI_STATUS_NONE,         IDI_SIGNATURE_VALID,   IDI_SIGNATURE_INVALID,
                              IDI_FILE_MISSING,        IDI_RATING_MALICIOUS,  IDI_RATING_SUSPICIOUS,
                              0,                       IDI_RATING_UNDETERMINED, IDI_RATING_SAFE,
                              IDI_RATING_HEADER};

struct ColumnSpec {
    unsigned caption;
    int width;
};
// Captions and the widths the columns share the list by until the user sizes
// them. The entry's name tells quarantined rows apart (ten entries of one
// program differ only at its end) and gets the most after the command line;
// the reason, a short text, and the time get what their longest texts need
// (CreateQuarantineList).
constexpr ColumnSpec kColumns[kQuarantineColumnCount] = {
    {0, 22},
    {IDS_QUARANTINE_COLUMN_TIME, 135},
    {IDS_COLUMN_TYPE, 150},
    {IDS_COLUMN_ENTRY_NAME, 260},
    {IDS_COLUMN_COMMAND_LINE, 300},
    {IDS_QUARANTINE_COLUMN_REASON, 200},
};

}  // namespace

std::wstring GetQuarantineReasonText(int reason) {
    if (reason < 1 || reason > kQuarantineReasonCount) return std::wstring();
    return LoadResourceString(IDS_QUARANTINE_COLUMN_REASON + static_cast<unsigned>(reason));
}

int QuarantineSignatureImage(int signature) {
    if (signature == VostrelUtil::SIGNATURE_VALID) return kQuarantineImageValidSignature;
    if (signature == VostrelUtil::SIGNATURE_NOT_SIGNED) return kQuarantineImageNotSigned;
    return kQuarantineImageInvalidSignature;
}

QuarantineDlg::QuarantineDlg(IVostrelParentDlg* parent, Services services)
    : Dialog(IDD_QUARANTINE), parent_(parent), services_(std::move(services)) {
    linkPrefix_ = LoadResourceString(IDS_LINK_PREFIX);
    for (int reason = 1; reason <= kQuarantineReasonCount; ++reason)
        reasonTexts_[reason - 1] = GetQuarantineReasonText(reason);
}

QuarantineDlg::~QuarantineDlg() {
    Destroy();
    view_.Destroy();
    if (images_) ImageList_Destroy(images_);
}

BOOL QuarantineDlg::OnInitDialog() {
    // The control and its images with the page; its columns come with the
    // settings (Init).
    RECT client{};
    GetClientRect(Handle(), &client);
    if (!view_.Create(Handle(), IDC_QUARANTINE_LIST, client, true, 0)) return TRUE;
    HWND list = view_.Handle();
    SetWindowLongPtrW(list, GWL_EXSTYLE, GetWindowLongPtrW(list, GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
    SetWindowPos(list, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);
    images_ = MakeIconImageList(Module(), std::vector<int>(std::begin(kListIcons), std::end(kListIcons)));
    view_.SetImageList(images_);
    view_.SetVerticalGridLines(true);
    // The selected row shows the page's own highlight.
    view_.SetSelectionHighlight(false);
    Layout().Add(list, VostrelWindow::kAnchorFill);
    return TRUE;
}

void QuarantineDlg::OnDestroy() {
    // The rows' data goes with the rows; the page keeps no pointer to them.
    selectedRecord_ = nullptr;
    rowsByKey_.clear();
    view_.Model().RemoveAllRecords();
    view_.Destroy();
}

// ---- Building and filling ---------------------------------------------------------

void QuarantineDlg::Init(VostrelUISettings* settings, VostrelDatabase* database, RatingDatabase* ratingDatabase) {
    settings_ = settings;
    database_ = database;
    ratingDatabase_ = ratingDatabase;
    currentControlSet_ = TRVUtilities::GetCurrentControlSet();
    CreateQuarantineList();
    LoadQuarantine();
}

void QuarantineDlg::CreateQuarantineList() {
    ReportModel& model = view_.Model();
    if (model.ColumnCount() > 0) return;
    readWidths_.assign(kQuarantineColumnCount, 0);
    // What was read is written back until the user sizes a column; only
    // widths the user chose lay the list out.
    const bool chosen = settings_ && settings_->QuarantineWidthsChosenByUser();
    for (int c = 0; c < kQuarantineColumnCount; ++c) {
        int stored = settings_ ? settings_->GetQuarantineColumnWidth(c) : 0;
        readWidths_[c] = stored > 0 ? stored : kColumns[c].width;
        ReportColumn column;
        if (kColumns[c].caption) column.caption = LoadResourceString(kColumns[c].caption);
        column.width = chosen ? readWidths_[c] : kColumns[c].width;
        if (c == kQuarantineColumnVerdict) {
            column.fixedWidth = true;
            column.sortable = false;
            column.headerIcon = kQuarantineImageHeader;
            column.headerTooltip = LoadResourceString(IDS_COLUMN_RATING_TOOLTIP);
        }
        model.AddColumn(std::move(column));
    }
    // Newest first: the times are stored as sortable text.
    model.SetSortColumns({ReportSortColumn{kQuarantineColumnTime, false}});

    if (!view_.Handle()) return;
    // The time and the reason take what their longest texts need, whole.
    int reasonWidth = 0;
    for (const std::wstring& reason : reasonTexts_) reasonWidth = std::max(reasonWidth, view_.CellWidthFor(reason));
    HoldColumnWidth(model, kQuarantineColumnTime, TimeCellWidth(view_));
    HoldColumnWidth(model, kQuarantineColumnReason, reasonWidth);
    view_.SyncColumns();
    view_.SetWidthsChosenByUser(chosen);
    view_.SetAutoColumnSizing(true);

    ReportView::Callbacks& on = view_.On();
    on.rightClick = [this](ReportRecord*, int, POINT) {
        if (parent_) parent_->ShowTessikMenu();
    };
    on.doubleClick = [this](ReportRecord* record, int column) { OnDoubleClick(record, column); };
    on.focusChanging = [this](ReportRecord* record) { OnFocusChanging(record); };
    on.linkClicked = [this](ReportRecord* record, int column, int link) { OnLinkClicked(record, column, link); };
}

void QuarantineDlg::LoadQuarantine() {
    if (!database_) return;
    // Inside the caller's read transaction, or one of its own.
    VostrelDatabase::ReadTransaction reads(*database_);
    QuarantineResultTable table;
    std::unordered_map<std::wstring, std::wstring> labels;
    labels_ = &labels;
    view_.BeginUpdate();
    if (database_->RequestQuarantinedEntries(table))
        for (int n = 0; n < static_cast<int>(table.GetRowCount()); ++n) AddQuarantineRow(table, n);
    view_.EndUpdate();
    labels_ = nullptr;
}

std::wstring QuarantineDlg::LocationText(int type, const std::wstring& userId) {
    if (!labels_) return GetLoadPointLocationText(type, userId, currentControlSet_);
    std::wstring key = std::to_wstring(type) + L'|' + userId;
    auto it = labels_->find(key);
    if (it == labels_->end())
        it = labels_->emplace(std::move(key), GetLoadPointLocationText(type, userId, currentControlSet_)).first;
    return it->second;
}

void QuarantineDlg::AddQuarantineRow(const QuarantineResultTable& table, int n) {
    const int key = table.GetKey(n);
    // A second row for a key that has one would never be removed again:
    // its change events find the first.
    if (rowsByKey_.count(key)) return;
    ReportRecord* record = view_.Model().AddRecord();
    if (!record) return;
    auto owned = std::make_unique<QuarantineRowData>();
    QuarantineRowData& data = *owned;
    data.key = key;
    data.entryName = table.GetEntryName(n);
    data.displayName = table.GetDisplayName(n);
    record->Cell(kQuarantineColumnVerdict)->itemData = std::move(owned);
    rowsByKey_.emplace(key, record);

    SetEvaluationIcon(table.GetOldLPKey(n), *record);
    record->Cell(kQuarantineColumnTime)->SetText(table.GetQuarantineTime(n));
    const int type = table.GetLPType(n);
    const std::wstring userId = table.GetUserID(n);
    record->Cell(kQuarantineColumnType)->SetText(LocationText(type, userId));

    const std::wstring indirectionName = table.GetIndirectionName(n);
    const std::wstring indirectionCommand = table.GetIndirectionCommandLine(n);
    const std::wstring commandLine = table.GetCommandLine(n);
    ReportCell& name = *record->Cell(kQuarantineColumnName);
    if (!indirectionName.empty())
        name.SetText(indirectionName);
    else if (!data.displayName.empty())
        name.SetText(data.displayName);
    else
        name.SetText(data.entryName);

    ReportCell& command = *record->Cell(kQuarantineColumnCommandLine);
    command.value = commandLine;
    command.SetCaption(linkPrefix_ + L" " + (indirectionCommand.empty() ? commandLine : indirectionCommand));
    if (command.LinkCount() == 0) command.AddLink(ReportLink{1, 2});

    const int reason = table.GetReason(n);
    if (reason >= 1 && reason <= kQuarantineReasonCount)
        record->Cell(kQuarantineColumnReason)->SetText(reasonTexts_[reason - 1]);

    // The target is derived from the indirection when the entry has one.
    TargetFileQuestion& question = data.question;
    question.key = key;
    question.row.key = key;
    question.row.type = type;
    question.row.userId = userId;
    question.row.entryName = data.entryName;
    question.row.commandLine = commandLine;
    if (!indirectionName.empty()) question.row.SetIndirection(indirectionName, indirectionCommand);
    question.fallbackPath = table.GetRestoreTargetPath(n);
    if (services_.askTarget) {
        // No image until the worker answers.
        services_.askTarget(question);
    } else {
        std::wstring path;
        bool found = ResolveTargetFile(question, path);
        int signature = found ? VostrelUtil::GetSignatureCheckerInstance().VerifyFileSignature(path) : -1;
        ShowTarget(*record, data, found, path, signature);
    }
    PaintRecord(record, kQuarantineRowColour);
}

void QuarantineDlg::ShowTarget(ReportRecord& record, QuarantineRowData& data, bool found, const std::wstring& path,
                               int signature) {
    data.targetKnown = true;
    data.targetPath = found ? path : std::wstring();
    record.Cell(kQuarantineColumnCommandLine)->icon =
        found ? QuarantineSignatureImage(signature) : kQuarantineImageFileMissing;
}

void QuarantineDlg::SetEvaluationIcon(int loadPointKey, ReportRecord& record) {
    ReportCell& cell = *record.Cell(kQuarantineColumnVerdict);
    EvalReportResultTable reports;
    if (!database_->FindEvalReportEntryWithLoadPointKey(loadPointKey, reports, 1) || reports.GetRowCount() == 0) {
        cell.icon = -1;
        return;
    }
    static constexpr int kVerdictImages[] = {kQuarantineImageMalicious, kQuarantineImageSuspicious,
                                             kQuarantineImageUndetermined, kQuarantineImageSafe};
    ShowVerdict(cell, reports.GetEvalResult(0), reports.GetVResult(0), kVerdictImages);
}

void QuarantineDlg::ApplyTargetAnswers(std::vector<TargetFileAnswer> answers) {
    if (answers.empty()) return;
    bool shown = false;
    for (TargetFileAnswer& answer : answers) {
        // A row that went, or one answered already (at a click), keeps what it has.
        ReportRecord* record = FindRecordByKey(answer.question.key);
        QuarantineRowData* data = GetRowData(record);
        if (!data || data->targetKnown) continue;
        ShowTarget(*record, *data, answer.found, answer.path, answer.signature);
        shown = true;
    }
    if (shown && view_.Handle()) InvalidateRect(view_.Handle(), nullptr, FALSE);
}

// ---- Change events ------------------------------------------------------------------

void QuarantineDlg::ApplyQuarantineEvents(const ChangeEventResultTable& events, int count) {
    if (!database_) return;
    VostrelDatabase::ReadTransaction reads(*database_);
    std::unordered_map<std::wstring, std::wstring> labels;
    labels_ = &labels;
    batchFocus_ = view_.FocusedRecord();
    inEventBatch_ = true;
    view_.BeginUpdate();
    for (int n = 0; n < count && n < static_cast<int>(events.GetRowCount()); ++n) {
        switch (events.GetEventType(n)) {
        case EVENT_LP_QUARANTINED:
        case EVENT_LP_QUARANTINED_BY_USER: {
            QuarantineResultTable table;
            if (database_->FindQuarantineEntryWithOldLoadPointKey(events.GetLoadPointKey(n), table) &&
                table.GetRowCount() > 0)
                AddQuarantineRow(table, 0);
            break;
        }
        case EVENT_LP_RESTORED:
        case EVENT_QUARANTINE_DELETED:
            RemoveQuarantineRow(events.GetLoadPointKey(n));
            break;
        default:
            break;
        }
    }
    inEventBatch_ = false;
    batchFocus_ = nullptr;
    view_.EndUpdate();
    labels_ = nullptr;
    DropLostFocus();
}

void QuarantineDlg::DropLostFocus() {
    // The list hands the focus of a removed row to whichever row slides
    // into its place; the user chose none of those, so none keeps it (a
    // delete would otherwise act on a row nobody selected).
    if (!focusLost_) return;
    focusLost_ = false;
    if (view_.Handle()) ListView_SetItemState(view_.Handle(), -1, 0, LVIS_FOCUSED | LVIS_SELECTED);
}

void QuarantineDlg::RemoveQuarantineRow(int key) {
    auto it = rowsByKey_.find(key);
    if (it == rowsByKey_.end()) return;
    ReportRecord* record = it->second;
    // The focused row as the list shows it now; the removed row takes its
    // focus along.
    ReportRecord* focused = inEventBatch_ ? batchFocus_ : view_.FocusedRecord();
    if (focused == record) {
        focused = batchFocus_ = nullptr;
        focusLost_ = true;
    }
    if (record == selectedRecord_) selectedRecord_ = nullptr;
    record->Cell(kQuarantineColumnVerdict)->itemData.reset();
    view_.Model().RemoveRecord(record);
    rowsByKey_.erase(it);
    if (!view_.InUpdate()) {
        view_.Populate();
        DropLostFocus();
    }
    SetSelectedRecord(focused);
}

// ---- Selection ------------------------------------------------------------------------

void QuarantineDlg::PaintRecord(ReportRecord* record, COLORREF background) {
    if (!record) return;
    for (int c = 0; c < record->CellCount(); ++c) {
        record->Cell(c)->background = background;
        record->Cell(c)->textColor = RGB(0, 0, 0);
    }
    if (view_.Handle() && !view_.InUpdate()) InvalidateRect(view_.Handle(), nullptr, FALSE);
}

void QuarantineDlg::SetSelectedRecord(ReportRecord* record) {
    if (selectedRecord_) PaintRecord(selectedRecord_, kQuarantineRowColour);
    selectedRecord_ = record;
    if (selectedRecord_) PaintRecord(selectedRecord_, kQuarantineSelectedColour);
    // The commands belong to the page in front: a hidden page's changes
    // leave them to it, and SetActive hands them over when it comes back.
    if (!isActive_ || !parent_) return;
    parent_->SetCommandState(ID_TESSIK_UNDO_QUARANTINE, selectedRecord_ ? 1 : 0);
    parent_->SetCommandState(ID_TESSIK_DELETE, selectedRecord_ ? 1 : 0);
}

void QuarantineDlg::OnFocusChanging(ReportRecord* record) {
    if (isActive_ && record) SetSelectedRecord(record);
}

void QuarantineDlg::SetActive(bool active) {
    if (active == isActive_) return;
    isActive_ = active;
    if (active) {
        ReportRecord* record = selectedRecord_ ? selectedRecord_ : view_.FocusedRecord();
        SetSelectedRecord(record);
        if (parent_) parent_->ShowAutorunToolbar(1);
        return;
    }
    if (!parent_) return;
    parent_->SetCommandState(ID_TESSIK_UNDO_QUARANTINE, 0);
    parent_->SetCommandState(ID_TESSIK_DELETE, 0);
    parent_->ShowAutorunToolbar(0);
}

const QuarantineRowData* QuarantineDlg::GetSelectedData() const { return GetRowData(selectedRecord_); }

bool QuarantineDlg::GetSelectedEntry(int& key, std::wstring& name) {
    const QuarantineRowData* data = GetSelectedData();
    if (!data) return false;
    key = data->key;
    name = data->displayName.empty() ? data->entryName : data->displayName;
    return true;
}

QuarantineRowData* QuarantineDlg::GetRowData(const ReportRecord* record) {
    const ReportCell* cell = record ? record->Cell(kQuarantineColumnVerdict) : nullptr;
    ReportItemData* data = cell ? cell->itemData.get() : nullptr;
    return data && data->Kind() == QuarantineRowData::kKind ? static_cast<QuarantineRowData*>(data) : nullptr;
}

ReportRecord* QuarantineDlg::FindRecordByKey(int key) const {
    auto it = rowsByKey_.find(key);
    return it == rowsByKey_.end() ? nullptr : it->second;
}

int QuarantineDlg::CountRows() { return static_cast<int>(view_.Model().RecordCount()); }

void QuarantineDlg::SaveColumnWidths() {
    if (!settings_) return;
    const int columns = view_.Model().ColumnCount();
    for (int c = 0; c < columns && c < kQuarantineColumnCount; ++c) {
        int width = view_.ColumnsSizedByUser() || c >= static_cast<int>(readWidths_.size()) ? view_.ColumnWidth(c)
                                                                                           : readWidths_[c];
        settings_->SetQuarantineColumnWidth(c, width);
    }
}

// ---- Notifications ----------------------------------------------------------------------

void QuarantineDlg::OnDoubleClick(ReportRecord* record, int column) {
    if (!record || column != kQuarantineColumnVerdict || !services_.urls) return;
    const ReportCell* cell = record->Cell(kQuarantineColumnVerdict);
    if (cell && !cell->Tooltip().empty()) LookUpVerdictOnWeb(cell->Tooltip(), *services_.urls);
}

void QuarantineDlg::OnLinkClicked(ReportRecord* record, int, int link) {
    QuarantineRowData* data = GetRowData(record);
    if (link < 0 || !data) return;
    if (!data->targetKnown) {
        // The worker has not answered yet: the click finds the target itself.
        std::wstring path;
        if (ResolveTargetFile(data->question, path)) data->targetPath = path;
    }
    if (data->targetPath.empty()) {
        if (services_.messageBoxes)
            services_.messageBoxes->Show(Handle(), LoadResourceString(IDS_PROCESS_FILE_NOT_FOUND),
                                         LoadResourceString(IDS_TRAY_TOOLTIP), MB_OK | MB_ICONERROR);
        return;
    }
    if (services_.processWindows) services_.processWindows->ShowForPath(Handle(), data->targetPath);
}
