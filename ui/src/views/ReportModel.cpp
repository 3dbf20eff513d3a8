#include "views/ReportModel.h"

#include <algorithm>
#include <cstdint>
#include <cstring>


namespace {

// Records and cells are made this many at a time.
constexpr size_t kRecordChunk = 1024;
constexpr size_t kCellChunk = 8192;

wchar_t AsciiLower(wchar_t c) { return c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c - L'A' + L'a') : c; }

// Two folded texts in the order of CompareCellText, read four code units at
// a time while they agree: sorted keys share long beginnings.
int CompareFolded(const wchar_t* a, size_t na, const wchar_t* b, size_t nb) {
    size_t n = std::min(na, nb);
    size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        std::uint64_t x;
        std::uint64_t y;
        std::memcpy(&x, a + i, sizeof(x));
        std::memcpy(&y, b + i, sizeof(y));
        if (x != y) break;
    }
    for (; i < n; ++i)
        if (a[i] != b[i]) return static_cast<int>(static_cast<unsigned short>(a[i])) - static_cast<unsigned short>(b[i]);
    if (na == nb) return 0;
    return na < nb ? -1 : 1;
}

}  // namespace

// The order of TRVUtilities::IsEqualNoCase (ASCII letters folded, then by
// code unit, a prefix first), with equal code units passed over unfolded:
// sorts spend their time here.
int CompareCellText(const std::wstring& a, const std::wstring& b) {
    const wchar_t* pa = a.data();
    const wchar_t* pb = b.data();
    size_t n = std::min(a.size(), b.size());
    for (size_t i = 0; i < n; ++i) {
        if (pa[i] == pb[i]) continue;
        int ca = static_cast<unsigned short>(AsciiLower(pa[i]));
        int cb = static_cast<unsigned short>(AsciiLower(pb[i]));
        if (ca != cb) return ca - cb;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

// ---- Cells --------------------------------------------------------------------

const std::wstring& ReportCell::NoText() {
    static const std::wstring kNoText;
    return kNoText;
}

ReportCellExtra& ReportCell::Extra() {
    if (!extra_) extra_ = std::make_unique<ReportCellExtra>();
    return *extra_;
}

void ReportCell::AddLink(ReportLink link) {
    ReportCellExtra& extra = Extra();
    if (extra.linkCount == 0)
        extra.firstLink = link;
    else
        extra.moreLinks.push_back(link);
    ++extra.linkCount;
}

void ReportCell::ClearLinks() {
    if (!extra_) return;
    extra_->linkCount = 0;
    extra_->moreLinks.clear();
}

// ---- Columns and records ------------------------------------------------------

int ReportModel::AddColumn(ReportColumn column) {
    columns_.push_back(std::move(column));
    return ColumnCount() - 1;
}

ReportCell* ReportModel::TakeCells(int count) {
    size_t n = static_cast<size_t>(count);
    if (cellChunks_.empty() || cellChunkSize_ - cellsInChunk_ < n) {
        cellChunkSize_ = std::max(kCellChunk, n);
        cellChunks_.push_back(std::make_unique<ReportCell[]>(cellChunkSize_));
        cellsInChunk_ = 0;
    }
    ReportCell* cells = cellChunks_.back().get() + cellsInChunk_;
    cellsInChunk_ += n;
    return cells;
}

ReportRecord* ReportModel::AddRecord() {
    int cellCount = ColumnCount();
    ReportRecord* record = nullptr;
    // A removed record of the same shape is used again (its cells are empty).
    auto reusable = std::find_if(freeRecords_.rbegin(), freeRecords_.rend(),
                                 [&](const ReportRecord* r) { return r->cellCount_ == cellCount; });
    if (reusable != freeRecords_.rend()) {
        record = *reusable;
        freeRecords_.erase(std::next(reusable).base());
    } else {
        if (recordChunks_.empty() || recordsInChunk_ == kRecordChunk) {
            // Built by the model: the records' constructor is the model's alone.
            recordChunks_.push_back(std::unique_ptr<ReportRecord[]>(new ReportRecord[kRecordChunk]));
            recordsInChunk_ = 0;
        }
        record = &recordChunks_.back()[recordsInChunk_++];
        record->cells_ = cellCount > 0 ? TakeCells(cellCount) : nullptr;
        record->cellCount_ = cellCount;
    }
    record->visible_ = true;
    record->displayRow_ = -1;
    record->added_ = nextAdded_++;
    record->moved_ = false;
    records_.push_back(record);
    // Placed into the kept order at the next Populate (a full sort when
    // there is none yet).
    Reposition(record);
    return record;
}

bool ReportModel::RemoveRecord(ReportRecord* record) {
    auto it = std::find(records_.begin(), records_.end(), record);
    if (it == records_.end()) return false;
    // The display must not keep a pointer to the deleted record.
    if (RowOf(record) >= 0) {
        std::erase_if(rows_, [&](const ReportRow& row) { return row.record == record; });
        record->displayRow_ = -1;
        IndexRows({});
    }
    std::erase(order_, record);  // the others keep their order
    if (record->moved_) {
        std::erase(movedRecords_, record);
        record->moved_ = false;
    }
    records_.erase(it);
    // Deleted as far as anyone can tell: its cells (and their item data) go now.
    for (int c = 0; c < record->cellCount_; ++c) record->cells_[c] = ReportCell();
    freeRecords_.push_back(record);
    return true;
}

void ReportModel::RemoveAllRecords() {
    order_.clear();
    movedRecords_.clear();
    rows_.clear();
    groups_.clear();
    records_.clear();
    freeRecords_.clear();
    recordChunks_.clear();
    recordsInChunk_ = 0;
    cellChunks_.clear();
    cellsInChunk_ = cellChunkSize_ = 0;
}

size_t ReportModel::VisibleRecordCount() const {
    return static_cast<size_t>(
        std::count_if(records_.begin(), records_.end(), [](const ReportRecord* r) { return r->IsVisible(); }));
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

void ReportModel::Reposition(ReportRecord* record) {
    if (!record || record->moved_) return;
    record->moved_ = true;
    movedRecords_.push_back(record);
}

bool ReportModel::SortsBefore(const ReportRecord* a, const ReportRecord* b) const {
    if (sortKey_) {
        ReportSortKey ka = sortKey_(*a);
        ReportSortKey kb = sortKey_(*b);
        if (ka.rank != kb.rank) return ka.rank < kb.rank;
        static const std::wstring kNoText;
        for (int t = 0; t < 2; ++t) {
            int result = CompareCellText(ka.text[t] ? *ka.text[t] : kNoText, kb.text[t] ? *kb.text[t] : kNoText);
            if (result != 0) return (result < 0) == (ka.direction[t] >= 0);
        }
    }
    int result = Compare(*a, *b);
    return result != 0 ? result < 0 : a->added_ < b->added_;
}

void ReportModel::PlaceMoved() {
    // Records added since the order was built are not in it yet: only
    // repositioned ones leave their old places first.
    if (std::any_of(movedRecords_.begin(), movedRecords_.end(),
                    [this](const ReportRecord* r) { return r->added_ < orderedUpTo_; }))
        std::erase_if(order_, [](const ReportRecord* r) { return r->moved_; });
    auto before = [this](const ReportRecord* a, const ReportRecord* b) { return SortsBefore(a, b); };
    std::sort(movedRecords_.begin(), movedRecords_.end(), before);
    // One pass over the kept order: each moved record goes where a search
    // puts it, the runs between them are copied whole (inserting one by one
    // would move the whole order for each record that lands near its top).
    std::vector<ReportRecord*> merged;
    merged.reserve(order_.size() + movedRecords_.size());
    auto from = order_.begin();
    for (ReportRecord* record : movedRecords_) {
        record->moved_ = false;
        auto at = std::lower_bound(from, order_.end(), record, before);
        merged.insert(merged.end(), from, at);
        merged.push_back(record);
        from = at;
    }
    merged.insert(merged.end(), from, order_.end());
    order_.swap(merged);
    movedRecords_.clear();
}

void ReportModel::Populate() {
    // Many moved records: one sort of all costs less than placing each.
    if (orderValid_ && movedRecords_.size() * 16 > records_.size()) orderValid_ = false;
    if (orderValid_ && !movedRecords_.empty()) PlaceMoved();
    if (!orderValid_) {
        for (ReportRecord* record : movedRecords_) record->moved_ = false;
        movedRecords_.clear();
        ++fullSorts_;
        order_.clear();
        order_.reserve(records_.size());
        if (sortKey_) {
            SortByKeys();
        } else {
            order_ = records_;
            std::stable_sort(order_.begin(), order_.end(),
                             [this](const ReportRecord* a, const ReportRecord* b) { return Compare(*a, *b) < 0; });
        }
        orderValid_ = true;
    }
    orderedUpTo_ = nextAdded_;

    std::vector<ReportRow> previous;
    previous.swap(rows_);
    groups_.clear();
    rows_.reserve(order_.size() + (groupColumn_ >= 0 ? 16 : 0));
    ReportGroup* group = nullptr;
    const std::wstring* lastGroup = nullptr;
    static const std::wstring kNoText;
    for (ReportRecord* record : order_) {
        if (!record->IsVisible()) continue;
        if (groupColumn_ >= 0) {
            const ReportCell* cell = record->Cell(groupColumn_);
            const std::wstring& caption = cell ? cell->Shown() : kNoText;
            if (!lastGroup || *lastGroup != caption) {
                group = &groups_.emplace_back(ReportGroup{caption, 0});
                rows_.push_back(ReportRow{nullptr, group});
                lastGroup = &caption;
            }
            ++group->count;
        }
        rows_.push_back(ReportRow{record, nullptr});
    }
    IndexRows(previous);
}

void ReportModel::SortByKeys() {
    // The keys in one compact array, their texts folded once into one
    // buffer: a comparison reads two keys and plain code units instead of
    // folding letters inside every record's cells, and the sort walks the
    // array in order. Equal records order by index, the order they were
    // added in, so the unstable sort gives the stable order.
    struct Keyed {
        long long rank;
        unsigned start[2];
        unsigned length[2];
        unsigned index;
        signed char direction[2];
        ReportRecord* record;
    };
    std::vector<Keyed> keyed;
    keyed.reserve(records_.size());
    std::vector<wchar_t> folded;
    folded.reserve(records_.size() * 24);  // most keys are shorter: one allocation
    for (ReportRecord* record : records_) {
        ReportSortKey key = sortKey_(*record);
        Keyed entry{key.rank, {}, {}, static_cast<unsigned>(keyed.size()),
                    {static_cast<signed char>(key.direction[0] >= 0 ? 1 : -1),
                     static_cast<signed char>(key.direction[1] >= 0 ? 1 : -1)},
                    record};
        for (int t = 0; t < 2; ++t) {
            // None counts as empty text.
            const std::wstring* text = key.text[t];
            size_t at = folded.size();
            size_t length = text ? text->size() : 0;
            entry.start[t] = static_cast<unsigned>(at);
            entry.length[t] = static_cast<unsigned>(length);
            folded.resize(at + length);
            if (text) std::transform(text->begin(), text->end(), folded.begin() + at, AsciiLower);
        }
        keyed.push_back(entry);
    }
    const wchar_t* text = folded.data();
    std::sort(keyed.begin(), keyed.end(), [&](const Keyed& a, const Keyed& b) {
        if (a.rank != b.rank) return a.rank < b.rank;
        for (int t = 0; t < 2; ++t) {
            int result = CompareFolded(text + a.start[t], a.length[t], text + b.start[t], b.length[t]);
            if (result != 0) return (result < 0) == (a.direction[t] > 0);
        }
        int result = comparator_(*a.record, *b.record);
        return result != 0 ? result < 0 : a.index < b.index;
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
