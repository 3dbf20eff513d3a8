#include "events/EventRows.h"

#include <cwchar>

#include "../../res/resource.h"
#include "TRVUtilities/Text.h"
#include "views/LoadPointLabels.h"

bool IsDescribedEventKind(int kind) {
    return kind >= EXT_EVENT_LP_CREATED && kind <= EXT_EVENT_LP_RESTORED_FLAGGED;
}

bool IsHistoryEventType(int changeEventType) {
    switch (changeEventType) {
    case EVENT_LP_ADDED:
    case EVENT_LP_CHANGED:
    case EVENT_LP_DELETED:
    case EVENT_LP_QUARANTINED:
    case EVENT_LP_REMOVED_BY_USER:
    case EVENT_LP_QUARANTINED_BY_USER:
    case EVENT_LP_RESTORED:
        return true;
    default:
        return false;
    }
}

namespace {

// The kind texts of one kind: in full and as the list shows it.
struct KindTexts {
    unsigned text;
    unsigned caption;
};

KindTexts EventKindTexts(int extendedEventType) {
    switch (extendedEventType) {
    case EXT_EVENT_LP_CREATED:
        return {IDS_EVENT_CREATED, IDS_EVENT_CREATED_SHORT};
    case EXT_EVENT_LP_CHANGED:
        return {IDS_EVENT_CHANGED, IDS_EVENT_CHANGED_SHORT};
    case EXT_EVENT_LP_DISPLAY_NAME_CHANGED:
        return {IDS_EVENT_DISPLAY_NAME_CHANGED, IDS_EVENT_DISPLAY_NAME_CHANGED_SHORT};
    case EXT_EVENT_LP_DELETED:
        return {IDS_EVENT_DELETED, IDS_EVENT_DELETED_SHORT};
    case EXT_EVENT_LP_QUARANTINED:
    case EXT_EVENT_LP_QUARANTINED_FLAGGED:
        return {IDS_EVENT_QUARANTINED, IDS_EVENT_QUARANTINED_SHORT};
    case EXT_EVENT_LP_RESTORED:
    case EXT_EVENT_LP_RESTORED_FLAGGED:
        return {IDS_EVENT_RESTORED, IDS_EVENT_RESTORED_SHORT};
    default:
        return {0, 0};
    }
}

}  // namespace

std::wstring GetEventKindText(int extendedEventType) {
    const unsigned id = EventKindTexts(extendedEventType).text;
    return id ? LoadResourceString(id) : std::wstring();
}

std::wstring GetEventKindCaption(int extendedEventType) {
    const unsigned id = EventKindTexts(extendedEventType).caption;
    return id ? LoadResourceString(id) : std::wstring();
}

std::wstring GetEventInfoText(const ExtendedEventData& data, LocationTextCache& locations) {
    if (!IsDescribedEventKind(data.GetExEventType())) return std::wstring();
    std::wstring text = locations.Get(data.GetParam0AsInt(), data.GetParam2());
    if (!data.GetParam1().empty()) text += L" (" + data.GetParam1() + L")";
    return text;
}

const ExtendedEventData* GetEventRowData(const ReportRecord* record) {
    const ReportCell* cell = record ? record->Cell(kEventColumnInfo) : nullptr;
    if (!cell || !cell->itemData || cell->itemData->Kind() != EventRowData::kKind) return nullptr;
    return &static_cast<const EventRowData*>(cell->itemData.get())->event;
}

long long EventRowKey(const ReportRecord& record) {
    const ReportCell* cell = record.Cell(kEventColumnTime);
    return cell ? std::wcstoll(cell->value.c_str(), nullptr, 10) : 0;
}

int CompareEventRows(const ReportRecord& a, const ReportRecord& b, bool ascending) {
    // Equal keys compare equal both ways, so the order is a strict weak
    // ordering and rows with one key keep the order they came in.
    const long long ka = EventRowKey(a);
    const long long kb = EventRowKey(b);
    const int result = ka < kb ? -1 : ka > kb ? 1 : 0;
    return ascending ? result : -result;
}

bool SplitEventTime(const std::wstring& text, std::wstring& date, std::wstring& time) {
    std::vector<std::wstring> parts;
    TRVUtilities::SplitString(text, L' ', parts);
    if (parts.size() != 2) return false;
    date = parts[0];
    time = parts[1];
    return true;
}

EventValueRows GetEventValueRows(const ExtendedEventData& data, const std::wstring& currentControlSet,
                                 const std::wstring* sourcePath) {
    EventValueRows rows;
    const int kind = data.GetExEventType();
    if (!IsDescribedEventKind(kind)) return rows;
    rows.emplace_back(LoadResourceString(IDS_EVENT_VALUE_TYPE),
                      GetLoadPointLocationText(data.GetParam0AsInt(), data.GetParam2(), currentControlSet));
    rows.emplace_back(LoadResourceString(IDS_EVENT_VALUE_NAME), data.GetParam1());
    if (kind == EXT_EVENT_LP_CHANGED || kind == EXT_EVENT_LP_DISPLAY_NAME_CHANGED) {
        rows.emplace_back(LoadResourceString(IDS_EVENT_VALUE_NEW), data.GetParam4());
        rows.emplace_back(LoadResourceString(IDS_EVENT_VALUE_OLD), data.GetParam5());
    } else {
        rows.emplace_back(LoadResourceString(IDS_EVENT_VALUE), data.GetParam4());
    }
    if (sourcePath) rows.emplace_back(LoadResourceString(IDS_EVENT_VALUE_SOURCE), *sourcePath);
    return rows;
}
