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
    if (rowIndex_.count(record)) {
        std::erase_if(rows_, [&](const ReportRow& row) { return row.record == record; });
        IndexRows();
    }
    std::erase(order_, record);  // the others keep their order
    records_.erase(it);
    return true;
}

void ReportModel::RemoveAllRecords() {
    order_.clear();
    rows_.clear();
    rowIndex_.clear();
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
        for (const std::unique_ptr<ReportRecord>& record : records_) order_.push_back(record.get());
        std::stable_sort(order_.begin(), order_.end(),
                         [this](const ReportRecord* a, const ReportRecord* b) { return Compare(*a, *b) < 0; });
        orderValid_ = true;
    }

    rows_.clear();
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
    IndexRows();
}

void ReportModel::IndexRows() {
    rowIndex_.clear();
    rowIndex_.reserve(rows_.size());
    for (size_t i = 0; i < rows_.size(); ++i)
        if (rows_[i].record) rowIndex_[rows_[i].record] = static_cast<int>(i);
}

int ReportModel::RowOf(const ReportRecord* record) const {
    auto it = rowIndex_.find(record);
    return it == rowIndex_.end() ? -1 : it->second;
}
