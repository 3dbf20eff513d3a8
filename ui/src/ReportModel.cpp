#include "ReportModel.h"

#include <algorithm>

#include "TRVUtilities/Text.h"

int CompareCellText(const std::wstring& a, const std::wstring& b) {
    return TRVUtilities::IsEqualNoCase(a, b);
}

int ReportModel::AddColumn(ReportColumn column) {
    columns_.push_back(std::move(column));
    return ColumnCount() - 1;
}

ReportRecord* ReportModel::AddRecord(std::unique_ptr<ReportRecord> record) {
    if (!record) return nullptr;
    records_.push_back(std::move(record));
    InvalidateOrder();
    return records_.back().get();
}

bool ReportModel::RemoveRecord(ReportRecord* record) {
    auto it = std::find_if(records_.begin(), records_.end(),
                           [&](const std::unique_ptr<ReportRecord>& r) { return r.get() == record; });
    if (it == records_.end()) return false;
    // The display must not keep a pointer to the deleted record.
    if (RowOf(record) >= 0) {
        std::erase_if(rows_, [&](const ReportRow& row) { return row.record == record; });
        record->displayRow_ = -1;
        IndexRows({});
    }
    std::erase(order_, record);  // the others keep their order
    records_.erase(it);
    return true;
}

void ReportModel::RemoveAllRecords() {
    order_.clear();
    rows_.clear();
    records_.clear();
}

size_t ReportModel::VisibleRecordCount() const {
    return static_cast<size_t>(std::count_if(
        records_.begin(), records_.end(),
        [](const std::unique_ptr<ReportRecord>& r) { return r->IsVisible(); }));
}

bool ReportModel::IsAscending(int column) const {
    for (const ReportSortColumn& sort : sortColumns_)
        if (sort.column == column) return sort.ascending;
    return true;
}

bool ReportModel::ClickSortColumn(int column) {
    const ReportColumn* clicked = Column(column);
    if (!clicked || !clicked->sortable) return false;
    InvalidateOrder();
    if (!sortColumns_.empty() && sortColumns_.front().column == column)
        sortColumns_.front().ascending = !sortColumns_.front().ascending;
    else
        sortColumns_ = {ReportSortColumn{column, true}};
    return true;
}

int ReportModel::ColumnComparison(const ReportRecord& a, const ReportRecord& b) const {
    for (const ReportSortColumn& sort : sortColumns_) {
        const ReportCell* ca = a.Cell(sort.column);
        const ReportCell* cb = b.Cell(sort.column);
        int d = sort.ascending ? 1 : -1;
        int result = 0;
        if (ca && cb)
            result = CompareCellText(ca->value, cb->value);
        else if (ca || cb)
            result = ca ? 1 : -1;
        if (result != 0) return result < 0 ? -d : d;
    }
    return 0;
}

int ReportModel::Compare(const ReportRecord& a, const ReportRecord& b) const {
    if (comparator_) return comparator_(a, b);
    if (groupColumn_ >= 0) {
        const ReportCell* ga = a.Cell(groupColumn_);
        const ReportCell* gb = b.Cell(groupColumn_);
        int result = CompareCellText(ga ? ga->Shown() : std::wstring(), gb ? gb->Shown() : std::wstring());
        if (result != 0) return IsAscending(groupColumn_) ? result : -result;
    }
    return ColumnComparison(a, b);
}

void ReportModel::Populate() {
    if (!orderValid_) {
        order_.clear();
        order_.reserve(records_.size());
        if (sortKey_) {
            SortByKeys();
        } else {
            for (const std::unique_ptr<ReportRecord>& record : records_) order_.push_back(record.get());
            std::stable_sort(order_.begin(), order_.end(),
                             [this](const ReportRecord* a, const ReportRecord* b) { return Compare(*a, *b) < 0; });
        }
        orderValid_ = true;
    }

    std::vector<ReportRow> previous;
    previous.swap(rows_);
    rows_.reserve(order_.size() + (groupColumn_ >= 0 ? 16 : 0));
    size_t header = 0;
    const std::wstring* lastGroup = nullptr;
    static const std::wstring kNoText;
    for (ReportRecord* record : order_) {
        if (!record->IsVisible()) continue;
        if (groupColumn_ >= 0) {
            const ReportCell* cell = record->Cell(groupColumn_);
            const std::wstring& group = cell ? cell->Shown() : kNoText;
            if (!lastGroup || *lastGroup != group) {
                header = rows_.size();
                ReportRow row;
                row.groupCaption = group;
                rows_.push_back(std::move(row));
                lastGroup = &group;
            }
            ++rows_[header].groupCount;
        }
        ReportRow row;
        row.record = record;
        rows_.push_back(std::move(row));
    }
    IndexRows(previous);
}

void ReportModel::SortByKeys() {
    struct Keyed {
        ReportRecord* record;
        ReportSortKey key;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(records_.size());
    for (const std::unique_ptr<ReportRecord>& record : records_) keyed.push_back(Keyed{record.get(), sortKey_(*record)});
    static const std::wstring kNoText;
    std::stable_sort(keyed.begin(), keyed.end(), [this](const Keyed& a, const Keyed& b) {
        if (a.key.rank != b.key.rank) return a.key.rank < b.key.rank;
        for (int t = 0; t < 2; ++t) {
            if (a.key.text[t] == b.key.text[t]) continue;
            int result = CompareCellText(a.key.text[t] ? *a.key.text[t] : kNoText,
                                         b.key.text[t] ? *b.key.text[t] : kNoText);
            if (result != 0) return (result < 0) == (a.key.direction[t] >= 0);
        }
        return comparator_(*a.record, *b.record) < 0;
    });
    for (const Keyed& entry : keyed) order_.push_back(entry.record);
}

void ReportModel::IndexRows(const std::vector<ReportRow>& previous) {
    for (const ReportRow& row : previous)
        if (row.record) row.record->displayRow_ = -1;
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].record) rows_[i].record->displayRow_ = static_cast<int>(i);
}

int ReportModel::RowOf(const ReportRecord* record) const {
    // The hint is checked: a record of another model (or none) is not shown here.
    if (!record || record->displayRow_ < 0 || record->displayRow_ >= static_cast<int>(rows_.size())) return -1;
    return rows_[record->displayRow_].record == record ? record->displayRow_ : -1;
}
