#include "events/EventDetailDlg.h"

#include <algorithm>

#include "../../res/resource.h"
#include "TRVUtilities/Registry.h"
#include "events/EventRows.h"
#include "views/ColumnWidths.h"

using VostrelWindow::Anchor;

namespace {

constexpr int kNameColumn = 0;
constexpr int kValueColumn = 1;
// The most lines a value row grows to; a longer value shows its end as "…"
// and is read whole in the cell's tooltip.
constexpr int kMostValueLines = 6;

}  // namespace

EventDetailDlg::EventDetailDlg(HWND owner) : Dialog(IDD_EVENT_DETAIL), owner_(owner) {}

EventDetailDlg::~EventDetailDlg() { Destroy(); }

BOOL EventDetailDlg::OnInitDialog() {
    currentControlSet_ = TRVUtilities::GetCurrentControlSet();
    for (int id : {IDC_EVENT_DATE, IDC_EVENT_TIME, IDC_EVENT_KIND}) SetDlgItemTextW(Handle(), id, L"");

    upIcon_ = VostrelWindow::LoadSmallIcon(IDI_ARROW_UP, Module());
    downIcon_ = VostrelWindow::LoadSmallIcon(IDI_ARROW_DOWN, Module());
    VostrelWindow::SetButtonIcon(Item(IDC_EVENT_PREVIOUS), upIcon_.get());
    VostrelWindow::SetButtonIcon(Item(IDC_EVENT_NEXT), downIcon_.get());
    EnablePrevious(false);
    EnableNext(false);

    // The value list takes the place the template keeps for it.
    RECT place{};
    HWND placeholder = Item(IDC_EVENT_VALUES);
    GetWindowRect(placeholder, &place);
    MapWindowPoints(nullptr, Handle(), reinterpret_cast<POINT*>(&place), 2);
    DestroyWindow(placeholder);
    ReportModel& model = values_.Model();
    model.AddColumn(ReportColumn{L"", 100, false});
    model.AddColumn(ReportColumn{L"", 200, false});
    values_.Create(Handle(), IDC_EVENT_VALUES, place, true, WS_BORDER | LVS_SINGLESEL);
    // The names keep the width of the longest (in bold); the values take the
    // rest of the pane and break into lines, so that a long value (a path,
    // a command line) is read whole.
    int nameWidth = 0;
    for (UINT id : {IDS_EVENT_VALUE_TYPE, IDS_EVENT_VALUE_NAME, IDS_EVENT_VALUE, IDS_EVENT_VALUE_NEW,
                    IDS_EVENT_VALUE_OLD, IDS_EVENT_VALUE_SOURCE})
        nameWidth = std::max(nameWidth, values_.CellWidthFor(LoadResourceString(id), true));
    HoldColumnWidth(model, kNameColumn, nameWidth);
    values_.SetAutoColumnSizing(true);

    Layout().Add(IDC_EVENT_VALUES, Anchor{0, 0, 1, 1});
    Layout().Add(IDC_EVENT_SEPARATOR, Anchor{0, 1, 1, 1});
    for (int id : {IDC_EVENT_DATE, IDC_EVENT_TIME, IDC_EVENT_KIND}) Layout().Add(id, Anchor{0, 0, 1, 0});
    Layout().Add(IDC_EVENT_HIDE, Anchor{1, 1, 1, 1});
    for (int id : {IDC_EVENT_PREVIOUS, IDC_EVENT_NEXT}) Layout().Add(id, Anchor{1, 0, 1, 0});
    return TRUE;
}

void EventDetailDlg::OnDestroy() { values_.Destroy(); }

bool EventDetailDlg::OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    if (message != WM_SIZE) return false;
    // The value column's new width breaks the values into other lines.
    if (wParam != SIZE_MINIMIZED) {
        Layout().Apply();
        FitValueRows();
    }
    result = 0;
    return true;
}

void EventDetailDlg::FitValueRows() {
    if (!values_.Handle()) return;
    const int line = values_.LineHeight();
    int height = line;
    for (int row = 0; row < values_.RowCount(); ++row)
        height = std::max(height, values_.WrappedTextHeight(row, kValueColumn));
    // A few pixels above and below the lines, as the list's own rows have.
    values_.SetRowHeight(std::min(height, kMostValueLines * line) + 4);
}

bool EventDetailDlg::OnCommand(int id, int code, HWND) {
    if (code != BN_CLICKED) return false;
    switch (id) {
    case IDC_EVENT_PREVIOUS:
        Tell(WM_DETAIL_PREVIOUS);
        return true;
    case IDC_EVENT_NEXT:
        Tell(WM_DETAIL_NEXT);
        return true;
    case IDC_EVENT_HIDE:
        Tell(WM_DETAIL_HIDE);
        return true;
    default:
        return false;
    }
}

void EventDetailDlg::Tell(UINT message) {
    if (owner_) SendMessageW(owner_, message, 0, 0);
}

void EventDetailDlg::EnablePrevious(bool enable) { EnableWindow(Item(IDC_EVENT_PREVIOUS), enable); }

void EventDetailDlg::EnableNext(bool enable) { EnableWindow(Item(IDC_EVENT_NEXT), enable); }

void EventDetailDlg::ShowEvent(const std::wstring& timeText, const std::wstring& kindText,
                               const ExtendedEventData* data) {
    std::wstring date, time;
    if (SplitEventTime(timeText, date, time)) {
        SetDlgItemTextW(Handle(), IDC_EVENT_DATE, date.c_str());
        SetDlgItemTextW(Handle(), IDC_EVENT_TIME, time.c_str());
    }
    SetDlgItemTextW(Handle(), IDC_EVENT_KIND, kindText.c_str());

    values_.BeginUpdate();
    values_.Model().RemoveAllRecords();
    if (data) {
        // The program that made the change, when its row is still there.
        std::wstring source;
        bool sourceFound = false;
        if (database_ && IsDescribedEventKind(data->GetExEventType())) {
            ProcessResultTable process;
            if (database_->FindProcessEntry(data->GetParam3AsInt(), process, 1) && process.GetRowCount() > 0) {
                source = process.GetProcessPath(0);
                sourceFound = true;
            }
        }
        for (const auto& [name, value] :
             GetEventValueRows(*data, currentControlSet_, sourceFound ? &source : nullptr)) {
            ReportRecord* record = values_.Model().AddRecord();
            record->Cell(kNameColumn)->SetText(name);
            record->Cell(kNameColumn)->bold = true;
            ReportCell& cell = *record->Cell(kValueColumn);
            cell.SetText(value);
            cell.wrap = true;
            cell.SetTooltip(value);
        }
    }
    values_.EndUpdate();
    FitValueRows();
}
