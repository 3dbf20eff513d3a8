#include "autorun/AutorunList.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <iterator>
#include <list>

#include "../../res/resource.h"
#include "VostrelWindow/ImageLists.h"
#include "views/ColumnWidths.h"
#include "views/LoadPointLabels.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/FileInfo.h"
#include "VostrelUtil/LoadPointHelpers.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"

namespace {

// Types in the order the list groups them; type 0 last.
constexpr int kTypeOrder[] = {1,  16, 3,  2,  17, 4,  15, 24, 25, 26, 27, 28, 5,  18, 6,  7,  19,
                              34, 35, 8,  20, 9,  21, 10, 22, 11, 23, 64, 65, 12, 13, 29, 14, 30,
                              31, 32, 33, 36, 37, 39, 38, 40, 60, 41, 61, 42, 43, 44, 45, 46, 47,
                              48, 49, 50, 51, 52, 53, 62, 54, 55, 56, 57, 63, 58, 59, 0};

const std::array<int, LP_LAST + 1> kTypeRanks = [] {
    std::array<int, LP_LAST + 1> ranks{};
    ranks.fill(-1);
    for (size_t i = 0; i < std::size(kTypeOrder); ++i) ranks[kTypeOrder[i]] = static_cast<int>(i) + 2;
    return ranks;
}();

// Resource icon of each list image, in image order.
constexpr int kListIcons[] = {IDI_STATUS_NONE,       IDI_STATUS_1,      IDI_SIGNATURE_VALID,
                              IDI_SIGNATURE_INVALID, IDI_STATUS_4,      IDI_FILE_MISSING,
                              IDI_STATUS_6,          IDI_RATING_SAFE,   IDI_RATING_UNDETERMINED,
                              IDI_RATING_SUSPICIOUS, IDI_RATING_MALICIOUS, IDI_RATING_HEADER,
                              IDI_STATUS_12,         IDI_DOWNLOADED};

struct ColumnSpec {
    unsigned caption;
    int width;
};
// The widths the columns share the list by until the user sizes them: the
// entry's name, which tells rows of one type apart ("AP lzdhtml
// encoding/gzip" beside "AP lzdhtml encoding/x-gzip"), gets more than the
// company; the time what it needs whole (TimeCellWidth).
constexpr ColumnSpec kColumns[kAutorunColumnCount] = {
    {0, 22},
    {IDS_COLUMN_TYPE, 150},
    {IDS_COLUMN_ENTRY_NAME, 280},
    {IDS_COLUMN_COMMAND_LINE, 300},
    {IDS_COLUMN_COMPANY, 110},
    {IDS_COLUMN_LAST_CHANGE, 135},
    {IDS_COLUMN_CHANGED_BY, 160},
};

struct CategoryTab {
    unsigned caption;
    int image;
};
constexpr CategoryTab kTabs[kCategoryCount] = {
    {IDS_CATEGORY_GENERAL, 8},   {IDS_CATEGORY_SCHEDULER, 9},         {IDS_CATEGORY_WINLOGON, 7},
    {IDS_CATEGORY_EXPLORER, 5},  {IDS_CATEGORY_INTERNET_EXPLORER, 6}, {IDS_CATEGORY_PROVIDERS, 1},
    {IDS_CATEGORY_SERVICES, 0},  {IDS_CATEGORY_DRIVERS, 4},           {IDS_CATEGORY_STARTUP_FILES, 2},
    {IDS_CATEGORY_ALL, 3},
};
constexpr int kTabIcons[] = {IDI_TAB_SERVICES, IDI_TAB_PROVIDERS, IDI_TAB_STARTUP_FILES,
                             IDI_TAB_ALL,      IDI_TAB_DRIVERS,   IDI_TAB_EXPLORER,
                             IDI_TAB_INTERNET, IDI_TAB_WINLOGON,  IDI_TAB_GENERAL,
                             IDI_TAB_SCHEDULER};

// The category of each type 0-66: the tab it is listed under.
constexpr int kTypeCategories[LP_LAST + 2] = {
    0,                             // 0: no type of its own
    0, 0, 0, 0, 0, 0, 0, 0,        // 1-8 Run, RunOnce, policies, Userinit, AppInit
    2,                             // 9 Winlogon notify
    3,                             // 10 shell delay load
    1,                             // 11 shared task scheduler
    6,                             // 12 service
    0, 0,                          // 13-14
    4,                             // 15 BHO
    0, 0, 0, 0, 0,                 // 16-20
    2,                             // 21
    3,                             // 22
    1,                             // 23
    4, 4, 4,                       // 24-26 BHO (x86), IE tool bars
    8, 8,                          // 27-28 startup folders
    7,                             // 29 driver
    5, 5, 5, 5,                    // 30-33 security and authentication packages
    2, 2,                          // 34-35 UIHost
    0,                             // 36 remote terminal start-up
    2, 2, 2,                       // 37-39 Winlogon shell
    3, 3, 3, 3, 3, 3,              // 40-45 protocols, shell execute hooks, icon overlays
    4,                             // 46 URL search hook
    5, 5,                          // 47-48 image debuggers
    2,                             // 49 screen saver
    5,                             // 50 print monitor
    3, 3,                          // 51-52 active setup
    5,                             // 53
    4, 4, 4,                       // 54-56 IE extensions
    5, 5,                          // 57-58 layered and network providers
    0,                             // 59 boot execute
    3, 3,                          // 60-61
    5, 5,                          // 62-63
    1, 1,                          // 64-65 scheduled tasks
    0,                             // 66: past the last type
};
static_assert(std::size(kTypeCategories) == 67);

// What the filter reads of a type, looked up once per type instead of
// through the survey library for every row of every filter pass.
struct TypeTraits {
    int category = 0;
    bool controlSet = false;
};
const std::array<TypeTraits, LP_LAST + 2> kTypeTraits = [] {
    std::array<TypeTraits, LP_LAST + 2> traits{};
    for (int type = 0; type < static_cast<int>(traits.size()); ++type)
        traits[type] = TypeTraits{kTypeCategories[type], VostrelUtil::IsControlSetType(type) != 0};
    return traits;
}();

TypeTraits TraitsOf(int type) {
    if (type < 0 || type >= static_cast<int>(kTypeTraits.size()))
        return TypeTraits{0, VostrelUtil::IsControlSetType(type) != 0};
    return kTypeTraits[type];
}

// Cell 3 for each file status that has its own: tooltip string and icon.
struct SignatureCellText {
    int state;
    unsigned tooltip;  // 0: empty
    int icon;
};
constexpr SignatureCellText kSignatureCells[] = {
    {kFileNotSigned, 0, kImageNoStatus},
    {kFileSignatureValid, IDS_TARGET_SIGNATURE_VALID, kImageValidSignature},
    {kFileSignatureOther, IDS_TARGET_SIGNATURE_INVALID, kImageInvalidSignature},
    {kFileMissing, IDS_TARGET_FILE_MISSING, kImageFileMissing},
};

// The commands a focused row allows, each by one permission.
enum class RowPermission { Jump, QuarantineAndDelete, ResetToDefault };
struct RowCommand {
    UINT command;
    RowPermission permission;
};
constexpr RowCommand kRowCommands[] = {
    {ID_TESSIK_JUMP, RowPermission::Jump},
    {ID_TESSIK_DELETE, RowPermission::QuarantineAndDelete},
    {ID_TESSIK_QUARANTINE, RowPermission::QuarantineAndDelete},
    {ID_TESSIK_RESTORE_DEFAULT, RowPermission::ResetToDefault},
};

bool HasLnkExtension(const std::wstring& path) {
    if (path.size() < 4) return false;
    return TRVUtilities::IsEqualNoCase(path.substr(path.size() - 4), L".lnk") == 0;
}

// The caption "<prefix> <text>" with one link over characters 1 and 2,
// added only when the cell has none yet.
void SetLinkCaption(ReportCell& cell, std::wstring value, std::wstring caption) {
    cell.value = std::move(value);
    cell.SetCaption(std::move(caption));
    if (cell.LinkCount() == 0) cell.AddLink(ReportLink{1, 2});
}

}  // namespace

// ---- Row data -------------------------------------------------------------------

LoadPointRowData::LoadPointRowData(const LoadPointRowData& other) { *this = other; }

LoadPointRowData& LoadPointRowData::operator=(const LoadPointRowData& other) {
    if (this == &other) return *this;
    type = other.type;
    key = other.key;
    changeEventKey = other.changeEventKey;
    processKey = other.processKey;
    indirectionKey = other.indirectionKey;
    userId = other.userId;
    entryName = other.entryName;
    displayName = other.displayName;
    commandLine = other.commandLine;
    newFlag = other.newFlag;
    indirection = other.indirection
                      ? std::make_unique<std::pair<std::wstring, std::wstring>>(*other.indirection)
                      : nullptr;
    return *this;
}

void LoadPointRowData::SetIndirection(std::wstring name, std::wstring command) {
    indirection =
        std::make_unique<std::pair<std::wstring, std::wstring>>(std::move(name), std::move(command));
}

int TypeSortOrder(int type) {
    if (type < 0 || type > LP_LAST) return -1;
    return kTypeRanks[type];
}

std::wstring ResolveDisplayName(const std::wstring& displayName) {
    std::wstring resolved;
    return VostrelUtil::ParseDisplayName(displayName, &resolved) ? resolved : displayName;
}

bool DownloadSource(const std::wstring& downloadData, std::wstring& source) {
    return VostrelUtil::ParseDownloadData(downloadData, &source, nullptr, nullptr) != 0;
}

// ---- The list -------------------------------------------------------------------

int GetTypeCategory(int type) { return TraitsOf(type).category; }

AutorunList::AutorunList(VostrelDatabase* database, std::wstring currentControlSet, Hooks hooks)
    : database_(database), currentControlSet_(std::move(currentControlSet)), hooks_(std::move(hooks)) {
    linkWord_ = LoadResourceString(IDS_LINK_WORD);
    linkPrefix_ = LoadResourceString(IDS_LINK_PREFIX);
    if (!hooks_.isVisible) hooks_.isVisible = [this](const ReportRecord& record) { return IsRowVisible(record); };
    if (!hooks_.shortcutTarget)
        hooks_.shortcutTarget = [](const std::wstring& link, std::wstring& target) {
            return TRVUtilities::GetShortcutTarget(link, target) != 0;
        };
}

AutorunList::~AutorunList() {
    view_.Destroy();
    if (images_) ImageList_Destroy(images_);
}

void AutorunList::SetUpColumns(const int* widths) {
    ReportModel& model = view_.Model();
    if (model.ColumnCount() > 0) return;
    for (int c = 0; c < kAutorunColumnCount; ++c) {
        ReportColumn column;
        if (kColumns[c].caption) column.caption = LoadResourceString(kColumns[c].caption);
        column.width = widths && widths[c] > 0 ? widths[c] : kColumns[c].width;
        if (c == kColumnRating) {
            column.width = kColumns[c].width;
            column.fixedWidth = true;
            column.headerIcon = kImageRatingHeader;
            column.headerTooltip = LoadResourceString(IDS_COLUMN_RATING_TOOLTIP);
        }
        model.AddColumn(std::move(column));
    }
    model.Column(kColumnType)->visible = false;
    model.SetGroupColumn(kColumnType);
    model.SetSortColumns({ReportSortColumn{kColumnEntryName, true}});
    SortByType();
}

void AutorunList::SortByType() {
    view_.Model().SetComparator(
        [this](const ReportRecord& a, const ReportRecord& b) { return CompareRowsByType(a, b); },
        [this](const ReportRecord& record) { return SortKeyByType(record); });
}

bool AutorunList::CreateAutorunList(HWND categoryStrip, HINSTANCE module, const int* widths) {
    SetUpColumns(widths);
    RECT area{};
    GetClientRect(categoryStrip, &area);
    TabCtrl_AdjustRect(categoryStrip, FALSE, &area);
    if (!view_.Create(categoryStrip, IDC_AUTORUN_LIST, area, true, 0)) return false;
    SetWindowLongPtrW(view_.Handle(), GWL_EXSTYLE,
                      GetWindowLongPtrW(view_.Handle(), GWL_EXSTYLE) | WS_EX_CLIENTEDGE);
    SetWindowPos(view_.Handle(), nullptr, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOZORDER | SWP_FRAMECHANGED);

    images_ = MakeIconImageList(module, std::vector<int>(std::begin(kListIcons), std::end(kListIcons)));
    view_.SetImageList(images_);
    // A time is of one width: the column takes it, whole.
    HoldColumnWidth(view_.Model(), kColumnLastChange, TimeCellWidth(view_));
    view_.SyncColumns();
    // Columns 1 to 6 follow the list's size; the rating column keeps its own.
    // Widths the user chose stand as they are.
    view_.SetWidthsChosenByUser(widths != nullptr);
    view_.SetAutoColumnSizing(true);
    view_.On().sortChanged = [this] { OnSortChanged(); };
    view_.On().focusChanging = [this](ReportRecord* record) { OnFocusChanging(record); };
    return true;
}

bool AutorunList::CreateCategoryTabs(CategoryTabs& tabs, HINSTANCE module) {
    if (!tabs.Handle()) return false;
    tabs.SetIcons(module, std::vector<int>(std::begin(kTabIcons), std::end(kTabIcons)));
    std::vector<CategoryTabs::Tab> list;
    for (const CategoryTab& tab : kTabs) list.push_back({LoadResourceString(tab.caption), tab.image});
    tabs.SetTabs(list);
    for (int tab = 0; tab < kCategoryCount; ++tab) tabs.SetPage(tab, view_.Handle());
    tabs.onSelected = [this](int tab) { OnCategoryTabChanged(tab); };
    tabs.Select(0);
    OnCategoryTabChanged(0);
    return true;
}

int AutorunList::LoadAllLoadPoints() {
    if (!database_) return 0;
    // The table and every row's details in one read transaction: outside
    // one each statement takes and drops the file's lock again.
    VostrelDatabase::ReadTransaction reads(*database_);
    LoadPointResultTable table;
    database_->RequestLoadPointEntries(table);
    return AddLoadPointRows(table);
}

void AutorunList::BeginLoad() {
    BeginRowUpdate();
    loadKeys_.clear();
    loadNext_ = 0;
    LoadPointResultTable keys;
    if (!database_ || !database_->RequestLoadPointEntries(keys, 1)) return;
    loadKeys_.reserve(keys.GetRowCount());
    for (size_t n = 0; n < keys.GetRowCount(); ++n) loadKeys_.push_back(keys.GetKey(static_cast<int>(n)));
}

bool AutorunList::LoadNext(int count) {
    if (!database_ || loadNext_ >= loadKeys_.size()) return false;
    const size_t end = std::min(loadKeys_.size(), loadNext_ + static_cast<size_t>(std::max(count, 1)));
    std::list<int> keys(loadKeys_.begin() + static_cast<std::ptrdiff_t>(loadNext_),
                        loadKeys_.begin() + static_cast<std::ptrdiff_t>(end));
    loadNext_ = end;
    LoadPointResultTable table;
    if (database_->FindLoadPointEntries(std::move(keys), table)) AddLoadPointRows(table);
    return loadNext_ < loadKeys_.size();
}

void AutorunList::EndLoad() {
    loadKeys_.clear();
    loadKeys_.shrink_to_fit();
    loadNext_ = 0;
    EndRowUpdate();
}

void AutorunList::BeginRowUpdate() {
    view_.BeginUpdate();
    if (!batch_) batch_ = std::make_unique<BatchCache>(currentControlSet_);
    ++batchDepth_;
}

void AutorunList::EndRowUpdate() {
    if (batchDepth_ > 0 && --batchDepth_ == 0) batch_.reset();
    view_.EndUpdate();
}

int AutorunList::UpsertLoadPointRow(int key) {
    if (!database_) return 0;
    ReportRecord* record = FindRecordByKey(key);
    if (!record) return AddLoadPointRow(key);
    LoadPointResultTable table;
    if (!database_->FindLoadPointEntry(key, table) || table.GetRowCount() == 0) {
        // A read that gave up on another process's lock says nothing about
        // the load point: the row stays.
        if (database_->LastRunWasBusy()) return 1;
        RemoveLoadPointRow(record);
        return 0;
    }
    FillLoadPointRow(*record, table, 0);
    UpdateRowRating(key);
    record->SetVisible(RowVisible(*record));
    return 1;
}

int AutorunList::AddLoadPointRow(int key) {
    if (!database_) return 0;
    LoadPointResultTable table;
    if (!database_->FindLoadPointEntry(key, table) || table.GetRowCount() == 0) return 0;
    AddLoadPointRows(table);
    // A load point without command line and indirection gets no row.
    return FindRecordByKey(key) ? 1 : 0;
}

void AutorunList::RefreshRatings(int key) {
    if (key >= 1) {
        if (ReportRecord* record = FindRecordByKey(key)) {
            UpdateRowRating(key);
            record->SetVisible(RowVisible(*record));
        }
        return;
    }
    ReportModel& model = view_.Model();
    for (size_t i = 0; i < model.RecordCount(); ++i) {
        ReportRecord* record = model.Record(i);
        if (const LoadPointRowData* data = GetRowLoadPoint(record)) {
            UpdateRowRating(data->key);
            record->SetVisible(RowVisible(*record));
        }
    }
}

int AutorunList::AddLoadPointRows(const LoadPointResultTable& table) {
    if (!database_) return 0;
    VostrelDatabase::ReadTransaction reads(*database_);
    int result = 1;
    // Inside a caller's batch (a refresh tick) its cache serves.
    const bool ownBatch = !batch_;
    if (ownBatch) batch_ = std::make_unique<BatchCache>(currentControlSet_);
    view_.BeginUpdate();
    for (int n = 0; n < static_cast<int>(table.GetRowCount()); ++n) {
        if (table.GetCommandLine(n).empty() && table.GetIndirectionKey(n) < 1) continue;
        ReportRecord* record = view_.Model().AddRecord();
        if (!record) {
            result = 0;
            break;
        }
        FillLoadPointRow(*record, table, n);
        UpdateRowRating(table.GetKey(n));
        record->SetVisible(RowVisible(*record));
    }
    if (ownBatch) batch_.reset();
    view_.EndUpdate();
    return result;
}

int AutorunList::FillLoadPointRow(ReportRecord& record, const LoadPointResultTable& table, int n) {
    ReportCell* typeCell = record.Cell(kColumnType);
    if (!typeCell) return 0;
    LoadPointRowData* data = GetRowLoadPoint(&record);
    if (!data) {
        typeCell->itemData = std::make_unique<LoadPointRowData>();
        data = static_cast<LoadPointRowData*>(typeCell->itemData.get());
    }
    data->type = table.GetLPType(n);
    data->key = table.GetKey(n);
    data->userId = table.GetUserID(n);
    data->entryName = table.GetEntryName(n);
    data->displayName = table.GetDisplayName(n);
    data->commandLine = table.GetCommandLine(n);

    bool indirectionFound = false;
    if (int indirectionKey = table.GetIndirectionKey(n); indirectionKey > 0) {
        data->indirectionKey = indirectionKey;
        IndirectionResultTable indirection;
        indirectionFound = database_->FindIndirectionEntry(indirectionKey, indirection) &&
                           indirection.GetRowCount() > 0;
        if (indirectionFound)
            data->SetIndirection(indirection.GetEntryName(0), indirection.GetCommandLine(0));
        else
            data->SetIndirection(std::wstring(), std::wstring());
    }

    typeCell->SetText(LocationText(data->type, data->userId));

    ReportCell& nameCell = *record.Cell(kColumnEntryName);
    if (indirectionFound && !data->indirection->first.empty())
        nameCell.SetText(data->indirection->first);
    else if (data->displayName.empty())
        nameCell.SetText(data->entryName);
    else
        nameCell.SetText(ResolveDisplayName(data->displayName));

    std::wstring command;
    if (indirectionFound) {
        command = data->indirection->second;
    } else {
        command = data->commandLine;
        if ((data->type == LP_COMMON_STARTUP_FOLDER || data->type == LP_USER_STARTUP_FOLDER) &&
            HasLnkExtension(command)) {
            std::wstring target;
            if (hooks_.shortcutTarget(command, target) && !target.empty()) command = target;
        }
    }
    ReportCell& commandCell = *record.Cell(kColumnCommandLine);
    SetLinkCaption(commandCell, command, L"[" + linkWord_ + L"] " + command);
    if (hooks_.startupPass && hooks_.startupPass()) {
        commandCell.icon = kImageNoStatus;
        commandCell.SetTooltip(std::wstring());
        if (hooks_.queueSignatureCheck) hooks_.queueSignatureCheck(*data);
    } else if (hooks_.checkFileStatus) {
        hooks_.checkFileStatus(record, *data);
    }
    if (hooks_.fillCompany) hooks_.fillCompany(record);

    // A refill removes the new mark's colour; the flag stays until the row is selected.
    SetRowBackground(record, kRowColour);
    ShowLastChange(record, table.GetChangeEventKey(n), *data);
    rowMap_.emplace(data->key, &record);
    // Only this record moves: a refill in a large list costs no full sort.
    view_.Model().Reposition(&record);
    return 1;
}

void AutorunList::ShowLastChange(ReportRecord& record, int changeEventKey, LoadPointRowData& data) {
    ChangeEventResultTable events;
    if (!database_->FindChangeEventEntry(changeEventKey, events) || events.GetRowCount() == 0) return;
    data.changeEventKey = changeEventKey;
    data.processKey = events.GetProcessEntryKey(0);
    record.Cell(kColumnLastChange)->SetText(events.GetEventTime(0));

    ReportCell& changedBy = *record.Cell(kColumnChangedBy);
    ProcessCell process;
    if (batch_) {
        auto it = batch_->processes.find(data.processKey);
        if (it == batch_->processes.end())
            it = batch_->processes.emplace(data.processKey, ReadProcessCell(data.processKey)).first;
        process = it->second;
    } else {
        process = ReadProcessCell(data.processKey);
    }
    if (process.found) {
        SetLinkCaption(changedBy, process.path,
                       process.path.empty() ? std::wstring() : linkPrefix_ + L" " + process.path);
        if (changedBy.icon != process.icon || process.icon == kImageDownloaded) {
            changedBy.icon = process.icon;
            changedBy.SetTooltip(process.tooltip);
        }
    } else {
        changedBy.SetText(std::wstring());
        changedBy.ClearLinks();
    }
}

AutorunList::ProcessCell AutorunList::ReadProcessCell(int processKey) {
    ProcessCell cell;
    ProcessResultTable processes;
    if (!database_->FindProcessEntry(processKey, processes, 0) || processes.GetRowCount() == 0) return cell;
    cell.found = true;
    cell.path = processes.GetProcessPath(0);
    ReportCell shown;
    shown.icon = -1;  // so that the signature sets both icon and tooltip
    ShowProcessSignature(processes, shown);
    cell.icon = shown.icon;
    cell.tooltip = shown.Tooltip();
    return cell;
}

std::wstring AutorunList::LocationText(int type, const std::wstring& userId) {
    if (!batch_) return GetLoadPointLocationText(type, userId, currentControlSet_);
    return batch_->locations.Get(type, userId);
}

void AutorunList::ShowProcessSignature(const ProcessResultTable& processes, ReportCell& cell) {
    DigitalSignatureResultTable signatures;
    if (database_->FindDigitalSignatureEntry(processes.GetDigitalSignatureKey(0), signatures) &&
        signatures.GetRowCount() > 0) {
        bool valid = signatures.IsValid(0) != 0;
        int image = valid ? kImageValidSignature : kImageInvalidSignature;
        if (cell.icon != image) {
            cell.icon = image;
            cell.SetTooltip(LoadResourceString(valid ? IDS_PROCESS_SIGNATURE_VALID
                                                     : IDS_PROCESS_SIGNATURE_INVALID));
        }
        return;
    }
    std::wstring source;
    std::wstring download = processes.GetDownloadData(0);
    if (!download.empty()) {
        cell.icon = kImageDownloaded;
        cell.SetTooltip(DownloadSource(download, source) ? source : std::wstring());
        return;
    }
    if (cell.icon != kImageNoStatus) {
        cell.icon = kImageNoStatus;
        cell.SetTooltip(std::wstring());
    }
}

int AutorunList::UpdateRowRating(int loadPointKey) {
    ReportRecord* record = FindRecordByKey(loadPointKey);
    if (!record) return 0;
    ReportCell& cell = *record->Cell(kColumnRating);
    EvalReportResultTable reports;
    // The rating comparison reads the icon.
    view_.Model().Reposition(record);
    if (!database_->FindEvalReportEntryWithLoadPointKey(loadPointKey, reports, 1) ||
        reports.GetRowCount() == 0) {
        cell.icon = -1;
        return 1;
    }
    static constexpr int kVerdictImages[] = {kImageMalicious, kImageSuspicious, kImageUndetermined, kImageSafe};
    ShowVerdict(cell, reports.GetEvalResult(0), reports.GetVResult(0), kVerdictImages);
    return 1;
}

LoadPointRowData* AutorunList::GetRowLoadPoint(const ReportRecord* record) {
    const ReportCell* cell = record ? record->Cell(kColumnType) : nullptr;
    ReportItemData* data = cell ? cell->itemData.get() : nullptr;
    return data && data->Kind() == LoadPointRowData::kKind ? static_cast<LoadPointRowData*>(data) : nullptr;
}

ReportRecord* AutorunList::FindRecordByKey(int key) const {
    auto it = rowMap_.find(key);
    return it == rowMap_.end() ? nullptr : it->second;
}

// ---- Order ----------------------------------------------------------------------

int AutorunList::CompareRowsByType(const ReportRecord& a, const ReportRecord& b) const {
    const ReportModel& model = view_.Model();
    int d = model.IsAscending(kColumnType) ? 1 : -1;
    const LoadPointRowData* da = GetRowLoadPoint(&a);
    const LoadPointRowData* db = GetRowLoadPoint(&b);
    // A record without data ranks like a type without rank, so that the
    // order stays a strict weak ordering.
    int oa = da ? TypeSortOrder(da->type) : -1;
    int ob = db ? TypeSortOrder(db->type) : -1;
    if (oa != ob) return (oa - ob) * d;
    const std::wstring empty;
    const std::wstring& ua = da ? da->userId : empty;
    const std::wstring& ub = db ? db->userId : empty;
    if (!ua.empty() || !ub.empty()) {
        int result = TRVUtilities::IsEqualNoCase(ua, ub);
        if (result != 0) return (result < 0 ? -1 : 1) * d;
    }
    switch (int first = model.FirstSortColumn()) {
    case -1:
        return 0;
    case kColumnRating:
        return CompareByRating(a, b);
    case kColumnType:
        return CompareColumnText(a, b, kColumnEntryName);
    default:
        return CompareColumnText(a, b, first);
    }
}

ReportSortKey AutorunList::SortKeyByType(const ReportRecord& record) const {
    const ReportModel& model = view_.Model();
    ReportSortKey key;
    int d = model.IsAscending(kColumnType) ? 1 : -1;
    const LoadPointRowData* data = GetRowLoadPoint(&record);
    key.rank = static_cast<long long>(data ? TypeSortOrder(data->type) : -1) * d;
    // An empty user and none compare alike, as in the comparator.
    key.text[0] = data ? &data->userId : nullptr;
    key.direction[0] = d;
    int column = model.FirstSortColumn();
    if (column == kColumnType) column = kColumnEntryName;
    // No sort column, or the rating (icon first): the comparator decides.
    if (column < 0 || column == kColumnRating) return key;
    // A missing cell keys as empty text: it sorts before every other text as
    // in the comparator, which alone tells it from an empty one.
    const ReportCell* cell = record.Cell(column);
    key.text[1] = cell ? &cell->value : nullptr;
    key.direction[1] = model.IsAscending(column) ? 1 : -1;
    return key;
}

int AutorunList::CompareColumnText(const ReportRecord& a, const ReportRecord& b, int column) const {
    int d = view_.Model().IsAscending(column) ? 1 : -1;
    const ReportCell* ca = a.Cell(column);
    const ReportCell* cb = b.Cell(column);
    if (ca && cb) {
        int result = CompareCellText(ca->value, cb->value);
        return result == 0 ? 0 : (result < 0 ? -d : d);
    }
    if (ca) return d;
    if (cb) return -d;
    return 0;
}

int AutorunList::CompareByRating(const ReportRecord& a, const ReportRecord& b) const {
    bool ascending = view_.Model().IsAscending(kColumnRating);
    const ReportCell* ca = a.Cell(kColumnRating);
    const ReportCell* cb = b.Cell(kColumnRating);
    if (ca && cb) {
        if (ca->icon != cb->icon) return (ca->icon - cb->icon) * (ascending ? -1 : 1);
        return CompareColumnText(a, b, kColumnEntryName);
    }
    if (ca) return ascending ? -1 : 1;
    if (cb) return ascending ? 1 : -1;
    return 0;
}

void AutorunList::ApplySortMode() {
    ReportModel& model = view_.Model();
    if (model.SortColumns().empty()) return;
    int first = model.FirstSortColumn();
    if (!lockSortByType_ && first != kColumnType) {
        if (first == kColumnRating)
            model.SetComparator([this](const ReportRecord& a, const ReportRecord& b) { return CompareByRating(a, b); });
        else
            model.SetComparator(nullptr);
        model.SetGroupColumn(-1);
        model.Column(kColumnType)->visible = true;
        view_.SyncColumns();
    } else if (model.GroupColumn() < 0) {
        SortByType();
        model.SetGroupColumn(kColumnType);
        model.Column(kColumnType)->visible = false;
        view_.SyncColumns();
    }
}

void AutorunList::OnLockSortByType() {
    lockSortByType_ = !lockSortByType_;
    if (commandStates_) commandStates_->SetChecked(ID_VIEW_LOCK_SORT_BY_TYPE, lockSortByType_);
    bool grouped = IsGroupedByType();
    ApplySortMode();
    view_.Populate();
    if (grouped != IsGroupedByType()) view_.EnsureVisible(view_.FocusedRow());
}

void AutorunList::OnSortChanged() {
    // The rows move: the find mark ends and the next search starts from the top.
    if (hooks_.resetSearchPosition) hooks_.resetSearchPosition(false);
    // A change of grouping moves every row: the focused one is brought back into view.
    bool grouped = IsGroupedByType();
    ApplySortMode();
    view_.Populate();
    if (grouped != IsGroupedByType()) view_.EnsureVisible(view_.FocusedRow());
}

// ---- Visibility -----------------------------------------------------------------

bool AutorunList::RowVisible(const ReportRecord& record) const {
    return hooks_.isVisible ? hooks_.isVisible(record) : true;
}

bool AutorunList::IsRowVisible(const ReportRecord& record) const {
    const LoadPointRowData* data = GetRowLoadPoint(&record);
    if (!data) return false;
    TypeTraits traits = TraitsOf(data->type);
    if (category_ != kCategoryAll && traits.category != category_) return false;
    if (traits.controlSet && !showOtherControlSets_ && data->userId != currentControlSet_) return false;
    if (data->indirection && data->indirection->second.empty()) return false;
    const ReportCell* rating = record.Cell(kColumnRating);
    int image = rating ? rating->icon : -1;
    for (size_t i = 0; i < kDisplaySwitches.size(); ++i)
        if (kDisplaySwitches[i].image == image) return switchPressed_[i];
    return true;
}

void AutorunList::ApplyRowFilter() {
    ReportModel& model = view_.Model();
    view_.BeginUpdate();
    // The focused row as the list shows it now, before the batch repopulates.
    int focusedRow = view_.FocusedRow();
    for (size_t i = 0; i < model.RecordCount(); ++i) {
        ReportRecord* record = model.Record(i);
        record->SetVisible(RowVisible(*record));
    }
    // A focused row the filter hides (or a group header) leaves no location
    // text and no commands behind. Only while the page is shown: otherwise
    // the page did that when it was left, and the location and commands
    // belong to the page that is shown.
    if (focusedRow >= 0 && autorunPageActive_) {
        ReportRecord* focused = view_.RecordAt(focusedRow);
        if (!focused || !focused->IsVisible()) OnRowSelected(nullptr);
    }
    view_.EndUpdate();
}

void AutorunList::OnCategoryTabChanged(int category) {
    category_ = category;
    ApplyRowFilter();
    if (!autorunPageActive_) return;
    if (int row = view_.FocusedRow(); row >= 0) OnRowSelected(view_.RecordAt(row));
}

void AutorunList::SetShowOtherControlSets(bool show) {
    if (commandStates_) commandStates_->SetChecked(ID_VIEW_OTHER_CONTROL_SETS, show);
    if (show == showOtherControlSets_) return;
    showOtherControlSets_ = show;
    ApplyRowFilter();
}

bool AutorunList::IsDisplaySwitchPressed(UINT command) const {
    for (size_t i = 0; i < kDisplaySwitches.size(); ++i)
        if (kDisplaySwitches[i].command == command) return switchPressed_[i];
    return false;
}

bool AutorunList::ToggleDisplaySwitch(UINT command) {
    for (size_t i = 0; i < kDisplaySwitches.size(); ++i) {
        if (kDisplaySwitches[i].command != command) continue;
        switchPressed_[i] = !switchPressed_[i];
        if (commandStates_) commandStates_->SetChecked(command, switchPressed_[i]);
        ApplyRowFilter();
        return true;
    }
    return false;
}

// ---- Rows -----------------------------------------------------------------------

void AutorunList::SetRowBackground(ReportRecord& record, COLORREF colour) {
    for (int c = kColumnType; c < record.CellCount(); ++c) record.Cell(c)->background = colour;
    RedrawRecord(&record);
}

void AutorunList::SetRecordNew(ReportRecord* record, bool isNew) {
    if (!record) return;
    SetRowBackground(*record, isNew ? kNewRowColour : kRowColour);
    if (LoadPointRowData* data = GetRowLoadPoint(record)) data->newFlag = isNew ? 1 : 0;
}

void AutorunList::MarkRowNew(int key, bool isNew) {
    if (ReportRecord* record = FindRecordByKey(key)) SetRecordNew(record, isNew);
}

void AutorunList::UpdateSignatureCell(ReportRecord* record, int state) {
    ReportCell* cell = record ? record->Cell(kColumnCommandLine) : nullptr;
    if (!cell || cell->icon == state) return;
    const SignatureCellText* known = nullptr;
    for (const SignatureCellText& entry : kSignatureCells)
        if (entry.state == state) known = &entry;
    if (known) {
        cell->SetTooltip(known->tooltip ? LoadResourceString(known->tooltip) : std::wstring());
        cell->icon = known->icon;
    } else {
        cell->SetTooltip(std::wstring());
    }
    RedrawRecord(record);
}

bool AutorunList::GetTargetFilePath(const LoadPointRowData& data, std::wstring& path) {
    // The text comes from the survey library's heap and goes back to it.
    std::wstring* found = VostrelUtil::AllocString();
    if (!found) return false;
    int result = data.indirection
                     ? VostrelUtil::GetProcessFilePathForLoadPoint(data.type, data.indirection->second, data.userId,
                                                                   data.indirection->first, found)
                     : VostrelUtil::GetProcessFilePathForLoadPoint(data.type, data.commandLine, data.userId,
                                                                   data.entryName, found);
    bool ok = (result & 1) != 0;
    if (ok) path = *found;
    VostrelUtil::DeallocString(found);
    return ok;
}

bool AutorunList::UpdateCompanyCell(ReportRecord& record) {
    ReportCell* cell = record.Cell(kColumnCompany);
    const LoadPointRowData* data = GetRowLoadPoint(&record);
    if (!cell || !data) return false;
    std::wstring path;
    if (!GetTargetFilePath(*data, path) || path.empty()) return false;
    int ok = 0;
    TRVUtilities::TRVFileInfo file(path, &ok, false);
    if (!ok) return false;
    cell->SetText(file.GetVersionString(TRVUtilities::kCompanyName));
    return true;
}

int AutorunList::RemoveLoadPointRow(ReportRecord* record) {
    if (!record) return 0;
    if (hooks_.resetSearchPosition) hooks_.resetSearchPosition(false);
    if (LoadPointRowData* data = GetRowLoadPoint(record)) {
        auto it = rowMap_.find(data->key);
        if (it != rowMap_.end() && it->second == record) rowMap_.erase(it);
        record->Cell(kColumnType)->itemData.reset();
    }
    // The report lets go of the record's row itself; the list is told now,
    // or by the batch that is open.
    if (view_.Model().RemoveRecord(record) && !view_.InUpdate()) view_.Populate();
    return 1;
}

// ---- Counts and export ----------------------------------------------------------

AutorunList::RatingCounts AutorunList::CountRatings() const {
    RatingCounts counts;
    const ReportModel& model = view_.Model();
    for (size_t i = 0; i < model.RecordCount(); ++i) {
        const ReportRecord* record = model.Record(i);
        if (!IsRowCountedForExport(record)) continue;
        switch (record->Cell(kColumnRating)->icon) {
        case kImageSafe:
            ++counts.safe;
            break;
        case kImageUndetermined:
            ++counts.undetermined;
            break;
        case kImageSuspicious:
            ++counts.suspicious;
            break;
        case kImageMalicious:
            ++counts.malicious;
            break;
        default:
            break;
        }
    }
    return counts;
}

bool AutorunList::IsRowCountedForExport(const ReportRecord* record) const {
    const LoadPointRowData* data = GetRowLoadPoint(record);
    if (!data) return false;
    return !(TraitsOf(data->type).controlSet && !showOtherControlSets_ && data->userId != currentControlSet_);
}

int AutorunList::WriteSnapshotLine(FILE* file, const ReportRecord* record) const {
    const LoadPointRowData* data = GetRowLoadPoint(record);
    if (!file || !data) return 0;
    const ReportCell* type = record->Cell(kColumnType);
    const ReportCell* command = record->Cell(kColumnCommandLine);
    if (!type || !command) return 0;
    // The text values: the command line without its link prefix.
    fwprintf(file, L"%ls: {%ls} %ls\n", type->value.c_str(), data->entryName.c_str(), command->value.c_str());
    const ReportCell* time = record->Cell(kColumnLastChange);
    const ReportCell* changer = record->Cell(kColumnChangedBy);
    if (time && changer && !time->value.empty())
        fputws(FillText(LoadResourceString(IDS_SNAPSHOT_CHANGE), {time->value, changer->value}).c_str(), file);
    return 1;
}

// ---- Focused row ----------------------------------------------------------------

void AutorunList::SetCommandStates(VostrelWindow::CommandStateTable* table) {
    commandStates_ = table;
    WriteCommandStates();
}

void AutorunList::WriteCommandStates() {
    if (!commandStates_) return;
    for (size_t i = 0; i < kDisplaySwitches.size(); ++i)
        commandStates_->SetChecked(kDisplaySwitches[i].command, switchPressed_[i]);
    commandStates_->SetChecked(ID_VIEW_OTHER_CONTROL_SETS, showOtherControlSets_);
    commandStates_->SetChecked(ID_VIEW_LOCK_SORT_BY_TYPE, lockSortByType_);
}

void AutorunList::OnFocusChanging(ReportRecord* record) {
    if (!autorunPageActive_) return;
    if (hooks_.resetSearchPosition) hooks_.resetSearchPosition(true);
    OnRowSelected(record);
}

void AutorunList::OnRowSelected(ReportRecord* record) {
    if (hooks_.setLocationText) hooks_.setLocationText(record);
    if (LoadPointRowData* data = GetRowLoadPoint(record); data && data->newFlag) SetRecordNew(record, false);
    RefreshRowCommands(record);
}

void AutorunList::RefreshRowCommands(const ReportRecord* record) {
    bool allowed[3] = {false, false, false};  // by RowPermission
    if (const LoadPointRowData* data = GetRowLoadPoint(record)) {
        allowed[static_cast<int>(RowPermission::Jump)] = true;
        allowed[static_cast<int>(RowPermission::QuarantineAndDelete)] = true;
        allowed[static_cast<int>(RowPermission::ResetToDefault)] =
            VostrelUtil::IsTypeWithDefaultSetting(data->type) != 0;
    }
    if (!commandStates_) return;
    for (const RowCommand& entry : kRowCommands)
        commandStates_->SetEnabled(entry.command, allowed[static_cast<int>(entry.permission)]);
}

void AutorunList::RedrawRecord(const ReportRecord* record) {
    if (!view_.Handle() || view_.InUpdate()) return;
    int row = view_.RowOf(record);
    if (row >= 0) ListView_RedrawItems(view_.Handle(), row, row);
}
