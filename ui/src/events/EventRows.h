#pragma once
// What the events tab makes of the history: which change events give a row,
// the row's kind and info texts, its order, and the named values the detail
// pane lists. Pure functions over the database's records; the windows are
// EventDlg and EventDetailDlg.

#include <string>
#include <utility>
#include <vector>

#include "VostrelDatabase/ExtendedEventData.h"
#include "views/LoadPointLabels.h"
#include "views/ReportModel.h"

// The event list's columns.
enum EventColumn {
    kEventColumnKind = 0,
    kEventColumnInfo = 1,
    kEventColumnTime = 2,
    kEventColumnCount = 3,
};

// The detail pane tells the events tab what its buttons ask (sent, both
// parameters 0; the tab answers 1).
constexpr unsigned WM_DETAIL_HIDE = 1624;
constexpr unsigned WM_DETAIL_PREVIOUS = 1625;
constexpr unsigned WM_DETAIL_NEXT = 1626;

// The change events the history shows (when they have an extended row):
// added, changed, deleted, quarantined by the service, removed, quarantined
// or restored by the user.
bool IsHistoryEventType(int changeEventType);

// The kinds of extended event the tab describes (1 to 8).
bool IsDescribedEventKind(int extendedEventType);

// The kind text of an extended event's kind (1 to 8); empty for any other.
std::wstring GetEventKindText(int extendedEventType);
// The same without the words every kind text shares ("作成済" for
// "自動実行セッティング作成済"): what the event list shows, so that the kind
// of change is in view in a narrow column.
std::wstring GetEventKindCaption(int extendedEventType);

// "[scope] label" of PARAM_0 with PARAM_2, then " (PARAM_1)" when PARAM_1 is
// not empty; empty for a kind outside 1 to 8. The labels come through the
// batch's cache.
std::wstring GetEventInfoText(const ExtendedEventData& data, LocationTextCache& locations);

// What a row of the event list carries: the extended event it was built from.
class EventRowData : public ReportItemData {
public:
    static constexpr int kKind = 0x45564e54;  // 'EVNT'
    // Row `row` of the table, read straight into the row's data.
    EventRowData(const ExtendedEventResultTable& table, int row) : event(table, row) {}
    int Kind() const override { return kKind; }

    ExtendedEventData event;
};
// The row's extended event; null for a record without one.
const ExtendedEventData* GetEventRowData(const ReportRecord* record);

// The extended-event key a row shows in its time column (its value; the
// caption is the time text); 0 when the cell holds no number.
long long EventRowKey(const ReportRecord& record);
// The order of two rows by their extended-event keys: -1, 0 (equal keys,
// and a row against itself) or 1, in the time column's direction.
int CompareEventRows(const ReportRecord& a, const ReportRecord& b, bool ascending);

// A time text "date time" split at its blanks: true with both parts when
// it gives exactly two, false with the outputs untouched otherwise.
bool SplitEventTime(const std::wstring& text, std::wstring& date, std::wstring& time);

// The named values of an event, in order, for a kind of 1 to 8 (none for
// another kind): the type, the name, the value or the new and old values,
// and, when sourcePath is given, the program that made the change.
using EventValueRows = std::vector<std::pair<std::wstring, std::wstring>>;
EventValueRows GetEventValueRows(const ExtendedEventData& data, const std::wstring& currentControlSet,
                                 const std::wstring* sourcePath);
