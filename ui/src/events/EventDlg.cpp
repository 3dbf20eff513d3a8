#include "events/EventDlg.h"

#include <algorithm>
#include <string>
#include <utility>

#include "../../res/resource.h"
#include "TRVUtilities/Registry.h"
#include "views/ColumnWidths.h"
#include "views/LoadPointLabels.h"

namespace {

constexpr int kSplitterId = 59648 - 1;

// The list's share of the page's width until the user drags the bar: three
// fifths, so that the info text keeps the entry's name in view beside the
// kind and the whole time (the pane's values break into lines instead).
int ListWidth(int pageWidth) { return pageWidth * 3 / 5; }

}  // namespace

EventDlg::EventDlg(IVostrelParentDlg* parent) : Dialog(IDD_EVENTS), parent_(parent) {}

EventDlg::~EventDlg() { Destroy(); }

BOOL EventDlg::OnInitDialog() {
    currentControlSet_ = TRVUtilities::GetCurrentControlSet();
    for (size_t kind = 0; kind < kindTexts_.size(); ++kind) {
        kindTexts_[kind] = GetEventKindText(static_cast<int>(kind));
        kindCaptions_[kind] = GetEventKindCaption(static_cast<int>(kind));
    }
    BuildSplitPane();
    SetUpEventList();
    return TRUE;
}

void EventDlg::BuildSplitPane() {
    RECT client{};
    GetClientRect(Handle(), &client);
    // The list starts at three fifths of the page's width, the detail pane
    // takes the rest.
    if (!splitter_.Create(Handle(), Handle(), kSplitterId, client)) return;
    splitter_.SetLeftWidth(ListWidth(client.right - client.left));

    ReportModel& model = eventList_.Model();
    model.AddColumn(ReportColumn{LoadResourceString(IDS_EVENT_COLUMN_KIND), 100, false});
    model.AddColumn(ReportColumn{LoadResourceString(IDS_EVENT_COLUMN_INFO), 200, false});
    model.AddColumn(ReportColumn{LoadResourceString(IDS_EVENT_COLUMN_TIME), 100, true});
    eventList_.Create(splitter_.Pane(VostrelWindow::Splitter::kLeft), IDC_EVENT_LIST, RECT{0, 0, 1, 1}, true,
                      WS_BORDER | LVS_SINGLESEL);
    splitter_.SetPaneChild(VostrelWindow::Splitter::kLeft, eventList_.Handle());
    // The kind and the time take what their texts need, whole; the info text
    // (the entry and its name) gets the rest.
    int kindWidth = 0;
    for (const std::wstring& caption : kindCaptions_) kindWidth = std::max(kindWidth, eventList_.CellWidthFor(caption));
    HoldColumnWidth(model, kEventColumnKind, kindWidth);
    HoldColumnWidth(model, kEventColumnTime, TimeCellWidth(eventList_));

    detailPane_.SetOwner(Handle());
    if (detailPane_.Create(splitter_.Pane(VostrelWindow::Splitter::kRight))) {
        splitter_.SetPaneChild(VostrelWindow::Splitter::kRight, detailPane_.Handle());
        splitter_.SetPaneOwner(VostrelWindow::Splitter::kRight, detailPane_.Handle());
        ShowWindow(detailPane_.Handle(), SW_SHOWNA);
    }
    ShowWindow(splitter_.Handle(), SW_SHOWNA);
}

void EventDlg::SetUpEventList() {
    ReportModel& model = eventList_.Model();
    // Newest first: the highest extended-event key on top, whatever the
    // time texts say.
    model.SetSortColumns({ReportSortColumn{kEventColumnTime, false}});
    model.SetComparator(
        [&model](const ReportRecord& a, const ReportRecord& b) {
            return CompareEventRows(a, b, model.IsAscending(kEventColumnTime));
        },
        [&model](const ReportRecord& record) {
            // The same order as the comparator's, read once per row.
            ReportSortKey key;
            key.rank = model.IsAscending(kEventColumnTime) ? EventRowKey(record) : -EventRowKey(record);
            return key;
        });
    eventList_.SetAutoColumnSizing(true);
    eventList_.SyncColumns();

    ReportView::Callbacks& on = eventList_.On();
    on.focusChanging = [this](ReportRecord* record) {
        if (isActive_ && record && !markingCurrent_) SelectEventRow(record, true);
    };
    // A double click brings the hidden detail pane back.
    on.doubleClick = [this](ReportRecord*, int) {
        if (!splitter_.IsRightPaneShown()) splitter_.ShowRightPane(true);
    };
}

void EventDlg::OnDestroy() {
    eventList_.Destroy();
    detailPane_.Destroy();
    splitter_.Destroy();
}

void EventDlg::SetActive(bool active) {
    if (active == isActive_) return;
    isActive_ = active;
    if (active && parent_) parent_->ShowAutorunToolbar(0);
    // The list's focus may have moved while the page was hidden: shown
    // again, it marks the row the pane shows.
    if (active && currentRecord_ && eventList_.RowOf(currentRecord_) >= 0) SelectEventRow(currentRecord_, false);
}

void EventDlg::Init(VostrelUISettings*, VostrelDatabase* database) {
    BeginHistory(database);
    if (database_) {
        // One read transaction for the whole history: outside one each of the
        // thousands of lookups would take and drop the file's lock again.
        VostrelDatabase::ReadTransaction reads(*database_);
        ChangeEventResultTable events;
        if (database_->RequestChangeEvents(events, 0)) AddHistory(events, static_cast<int>(events.GetRowCount()));
    }
    EndHistory();
}

void EventDlg::BeginHistory(VostrelDatabase* database) {
    database_ = database;
    detailPane_.SetDatabase(database);
    if (inHistory_) return;
    inHistory_ = true;
    historyLocations_ = std::make_unique<LocationTextCache>(currentControlSet_);
    eventList_.BeginUpdate();
}

void EventDlg::AddHistory(const ChangeEventResultTable& events, int count) {
    if (!inHistory_) return;
    AddEventRows(events, count);
}

void EventDlg::EndHistory() {
    if (!inHistory_) return;
    inHistory_ = false;
    historyLocations_.reset();
    eventList_.EndUpdate();
    if (!currentRecord_ && eventList_.RowCount() > 0) SelectEventRow(eventList_.RecordAt(0), true);
}

void EventDlg::AddEventRows(const ChangeEventResultTable& events, int count) {
    count = std::min(count, static_cast<int>(events.GetRowCount()));
    if (!database_ || count <= 0) return;
    VostrelDatabase::ReadTransaction reads(*database_);
    std::unique_ptr<LocationTextCache> own;
    LocationTextCache* locations = historyLocations_.get();
    if (!locations) {
        own = std::make_unique<LocationTextCache>(currentControlSet_);
        locations = own.get();
    }
    for (int n = 0; n < count; ++n) {
        if (!IsHistoryEventType(events.GetEventType(n))) continue;
        // A failed lookup counts as none: the change event gives no row.
        ExtendedEventResultTable details;
        if (database_->FindExtendedEventEntryWithChangeKey(events.GetKey(n), details) && details.GetRowCount() > 0)
            AddEventRow(details, events.GetEventTime(n), *locations);
    }
}

void EventDlg::AppendChangeEvents(const ChangeEventResultTable& events, int count) {
    count = std::min(count, static_cast<int>(events.GetRowCount()));
    if (!database_ || count <= 0) return;
    const bool wasEmpty = eventList_.RowCount() == 0;
    const int top = eventList_.TopRow();
    const int before = eventList_.RowCount();

    eventList_.BeginUpdate();
    AddEventRows(events, count);
    eventList_.EndUpdate();

    // The rows in view stay in view while new ones arrive above them; at the
    // top the new rows come into view.
    const int added = eventList_.RowCount() - before;
    if (top > 0 && added > 0) eventList_.ScrollToTop(top + added);

    if (!wasEmpty) {
        // The current event is shown again where the user left the list:
        // bringing it into view at every tick would pull the list back
        // from wherever the user scrolled.
        if (currentRecord_ && eventList_.RowOf(currentRecord_) >= 0) SelectEventRow(currentRecord_, false);
    } else if (eventList_.RowCount() > 0) {
        SelectEventRow(eventList_.RecordAt(0), true);
    }
}

void EventDlg::AddEventRow(const ExtendedEventResultTable& details, const std::wstring& timeText,
                           LocationTextCache& locations) {
    auto data = std::make_unique<EventRowData>(details, 0);
    ReportRecord* record = eventList_.Model().AddRecord();
    if (!record) return;
    const ExtendedEventData& event = data->event;
    const int kind = event.GetExEventType();
    if (kind >= 0 && kind < static_cast<int>(kindTexts_.size())) {
        // The value is the whole kind text (the detail pane shows it); the
        // list shows the kind of change alone.
        record->Cell(kEventColumnKind)->SetText(kindTexts_[kind]);
        record->Cell(kEventColumnKind)->SetCaption(kindCaptions_[kind]);
    }
    record->Cell(kEventColumnInfo)->SetText(GetEventInfoText(event, locations));
    record->Cell(kEventColumnTime)->SetText(std::to_wstring(details.GetKey(0)));
    record->Cell(kEventColumnTime)->SetCaption(timeText);
    record->Cell(kEventColumnInfo)->itemData = std::move(data);
}

void EventDlg::SelectEventRow(ReportRecord* record, bool scrollIntoView) {
    if (!record) return;
    currentRecord_ = record;
    const int row = eventList_.RowOf(record);
    // The list marks the row the pane shows: whatever made it current (the
    // first fill, a refresh, the arrows), the selected row and the pane agree.
    if (row >= 0 && eventList_.FocusedRow() != row && !markingCurrent_) {
        markingCurrent_ = true;
        eventList_.SetFocusedRow(row);
        markingCurrent_ = false;
    }
    detailPane_.EnablePrevious(row > 0);
    detailPane_.EnableNext(row >= 0 && row < eventList_.RowCount() - 1);
    if (scrollIntoView) eventList_.EnsureVisible(row);
    detailPane_.ShowEvent(record->Cell(kEventColumnTime)->Caption(), record->Cell(kEventColumnKind)->value,
                          GetEventRowData(record));
}

void EventDlg::MoveFocus(int step) {
    const int row = currentRecord_ ? eventList_.RowOf(currentRecord_) : -1;
    if (row < 0) return;
    const int target = row + step;
    if (target < 0 || target >= eventList_.RowCount()) return;
    // The list's focus notification makes the row current (while the page
    // is active).
    eventList_.SetFocusedRow(target);
    eventList_.EnsureVisible(target);
}

bool EventDlg::OnMessage(UINT message, WPARAM, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_SIZE:
        // Until the user drags the bar the list keeps its share of the page.
        if (!splitter_.MovedByUser()) splitter_.SetLeftWidth(ListWidth(LOWORD(lParam)));
        splitter_.Move(RECT{0, 0, LOWORD(lParam), HIWORD(lParam)});
        result = 0;
        return true;
    case WM_DETAIL_HIDE:
        splitter_.ShowRightPane(false);
        result = 1;
        return true;
    case WM_DETAIL_PREVIOUS:
        MoveFocus(-1);
        result = 1;
        return true;
    case WM_DETAIL_NEXT:
        MoveFocus(1);
        result = 1;
        return true;
    default:
        return false;
    }
}
