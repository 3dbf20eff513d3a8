#include "autorun/AutorunList.h"

#include <algorithm>
#include <array>
#include <cwctype>
#include <iterator>

#include "../../res/resource.h"
#include "VostrelWindow/ImageLists.h"
#include "views/LoadPointLabels.h"
#include "TRVUtilities/Environment.h"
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
constexpr ColumnSpec kColumns[kAutorunColumnCount] = {
    {0, 22},
    {IDS_COLUMN_TYPE, 185},
    {IDS_COLUMN_ENTRY_NAME, 160},
    {IDS_COLUMN_COMMAND_LINE, 400},
    {IDS_COLUMN_COMPANY, 150},
    {IDS_COLUMN_LAST_CHANGE, 150},
    {IDS_COLUMN_CHANGED_BY, 200},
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

constexpr COLORREF kWhite = RGB(255, 255, 255);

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

AutorunList::AutorunList(VostrelDatabase* database, std::wstring currentControlSet, Hooks hooks)
    : database_(database), currentControlSet_(std::move(currentControlSet)), hooks_(std::move(hooks)) {
    linkWord_ = LoadResourceString(IDS_LINK_WORD);
    linkPrefix_ = LoadResourceString(IDS_LINK_PREFIX);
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
    view_.SyncColumns();
    // Columns 1 to 6 follow the list's size; the rating column keeps its own.
    view_.SetAutoColumnSizing(true);
    view_.On().sortChanged = [this] { OnSortChanged(); };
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

int AutorunList::AddLoadPointRows(const LoadPointResultTable& table) {
    if (!database_) return 0;
    VostrelDatabase::ReadTransaction reads(*database_);
    int result = 1;
    batch_ = std::make_unique<BatchCache>();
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
    batch_.reset();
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

    for (int c = kColumnType; c < kAutorunColumnCount; ++c) record.Cell(c)->background = kWhite;
    ShowLastChange(record, table.GetChangeEventKey(n), *data);
    rowMap_.emplace(data->key, &record);
    view_.Model().InvalidateOrder();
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
    std::wstring key = std::to_wstring(type) + L'|' + userId;
    auto it = batch_->locations.find(key);
    if (it == batch_->locations.end())
        it = batch_->locations.emplace(key, GetLoadPointLocationText(type, userId, currentControlSet_)).first;
    return it->second;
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
    if (!database_->FindEvalReportEntryWithLoadPointKey(loadPointKey, reports, 1) ||
        reports.GetRowCount() == 0) {
        cell.icon = -1;
        view_.Model().InvalidateOrder();
        return 1;
    }
    view_.Model().InvalidateOrder();  // the rating comparison reads the icon
    int result = reports.GetEvalResult(0);
    if (result < 2) {
        cell.icon = kImageMalicious;
        cell.SetTooltip(reports.GetVResult(0));
    } else if (result <= 3) {
        cell.icon = kImageSuspicious;
    } else if (result <= 5) {
        cell.icon = kImageUndetermined;
    } else {
        cell.icon = kImageSafe;
    }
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
    ApplySortMode();
    view_.Populate();
}

void AutorunList::OnSortChanged() {
    ApplySortMode();
    view_.Populate();
}

// ---- Visibility -----------------------------------------------------------------

bool AutorunList::RowVisible(const ReportRecord& record) const {
    return hooks_.isVisible ? hooks_.isVisible(record) : true;
}

void AutorunList::ApplyRowFilter() {
    ReportModel& model = view_.Model();
    view_.BeginUpdate();
    for (size_t i = 0; i < model.RecordCount(); ++i) {
        ReportRecord* record = model.Record(i);
        record->SetVisible(RowVisible(*record));
    }
    view_.EndUpdate();
}

void AutorunList::OnCategoryTabChanged(int category) {
    category_ = category;
    ApplyRowFilter();
}
