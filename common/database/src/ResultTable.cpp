#include "VostrelDatabase/ResultTable.h"

#include "DecimalText.h"
#include "TRVUtilities/Text.h"

#include <algorithm>
#include <atomic>
#include <limits>
#include <string>

using VostrelDatabaseDetail::ParseDecimal32;
using VostrelDatabaseDetail::ParseDecimal64;
using VostrelDatabaseDetail::ParseDecimalBits32;

void ResultTable::AppendCell(const char* text, std::size_t size) {
    if (!text) size = 0;
    const std::size_t need = textSize_ + size + 1;
    if (heapText_.empty() && need > kInlineText) {
        // Past the inline store: the texts so far move, at the same offsets,
        // into a heap block that then grows as a vector does.
        heapText_.resize(std::max<std::size_t>(need, 4 * kInlineText));
        std::char_traits<char>::copy(heapText_.data(), inlineText_, textSize_);
    } else if (!heapText_.empty() && need > heapText_.size()) {
        heapText_.resize(std::max(need, 2 * heapText_.size()));
    }
    char* base = heapText_.empty() ? inlineText_ : heapText_.data();
    if (size) std::char_traits<char>::copy(base + textSize_, text, size);
    base[textSize_ + size] = '\0';
    const CellRef ref{textSize_, size};
    if (cellCount_ < kInlineCells) {
        inlineRefs_[cellCount_] = ref;
    } else {
        moreRefs_.push_back(ref);
    }
    textSize_ = need;
    ++cellCount_;
}

void ResultTable::CopyCells(const ResultTable& from, std::size_t begin, std::size_t end) {
    for (std::size_t i = begin; i < end; ++i) {
        const std::string_view text = from.CellView(i);
        AppendCell(text.data(), text.size());
    }
}

void ResultTable::StartRow(int width) {
    const std::uint32_t cells = static_cast<std::uint32_t>(width > 0 ? width : 0);
    if (rowCount_ == 0) {
        firstRun_ = {0, static_cast<std::uint32_t>(cellCount_), cells};
    } else {
        const RowRun& last = moreRuns_.empty() ? firstRun_ : moreRuns_.back();
        if (last.width != cells) {
            moreRuns_.push_back({rowCount_, static_cast<std::uint32_t>(cellCount_), cells});
        }
    }
    ++rowCount_;
}

const ResultTable::RowRun& ResultTable::RunOf(std::uint32_t row) const {
    // Runs are few and in row order; the last one that starts at or before
    // the row holds it.
    for (auto it = moreRuns_.rbegin(); it != moreRuns_.rend(); ++it) {
        if (it->firstRow <= row) return *it;
    }
    return firstRun_;
}

ResultTable::ResultTable(const ResultTable& other)
    : columns_(other.columns_),
      rowCount_(other.rowCount_),
      firstRun_(other.firstRun_),
      moreRuns_(other.moreRuns_),
      namesSet_(other.namesSet_) {
    CopyCells(other, 0, other.cellCount_);
}

ResultTable& ResultTable::operator=(const ResultTable& other) {
    if (this != &other) *this = ResultTable(other);
    return *this;
}

ResultTable::ResultTable(ResultTable&& other) noexcept {
    *this = std::move(other);
}

ResultTable& ResultTable::operator=(ResultTable&& other) noexcept {
    if (this == &other) return *this;
    columns_ = std::move(other.columns_);
    std::char_traits<char>::copy(inlineText_, other.inlineText_,
                                 other.heapText_.empty() ? other.textSize_ : 0);
    heapText_ = std::move(other.heapText_);
    textSize_ = other.textSize_;
    std::copy_n(other.inlineRefs_, std::min(other.cellCount_, kInlineCells), inlineRefs_);
    moreRefs_ = std::move(other.moreRefs_);
    cellCount_ = other.cellCount_;
    rowCount_ = other.rowCount_;
    firstRun_ = other.firstRun_;
    moreRuns_ = std::move(other.moreRuns_);
    shown_ = std::move(other.shown_);
    namesSet_ = other.namesSet_;
    // The source is left an empty table.
    other.heapText_.clear();
    other.moreRefs_.clear();
    other.moreRuns_.clear();
    other.shown_.clear();
    other.textSize_ = other.cellCount_ = 0;
    other.rowCount_ = 0;
    other.namesSet_ = 0;
    return *this;
}

ResultTable::ResultTable(const ResultTable& source, int n) {
    if (n < 0 || static_cast<std::uint32_t>(n) >= source.rowCount_) return;
    const RowRun& run = source.RunOf(static_cast<std::uint32_t>(n));
    const std::size_t begin =
        run.firstCell + static_cast<std::size_t>(static_cast<std::uint32_t>(n) - run.firstRow) *
                            run.width;
    StartRow(static_cast<int>(run.width));
    CopyCells(source, begin, begin + run.width);
}

ResultTable::ColumnMap::ColumnMap() {
    static std::atomic<std::uint64_t> next{1};
    serial = next.fetch_add(1, std::memory_order_relaxed);
}

std::shared_ptr<const ResultTable::ColumnMap> ResultTable::MakeColumnMap(const char* const* names,
                                                                         int count) {
    auto columns = std::make_shared<ColumnMap>();
    for (int i = 0; i < count; ++i) {
        columns->try_emplace(names[i] ? names[i] : "", i);
    }
    return columns;
}

void ResultTable::SetColumnNames(const char* const* names, int count) {
    columns_ = MakeColumnMap(names, count);
    namesSet_ = 1;
}

void ResultTable::SetColumnNames(std::shared_ptr<const ColumnMap> columns) {
    columns_ = std::move(columns);
    namesSet_ = 1;
}

void ResultTable::AddRow(const char* const* values, int count) {
    StartRow(count);
    for (int i = 0; i < count; ++i) {
        AppendCell(values[i], values[i] ? std::char_traits<char>::length(values[i]) : 0);
    }
}

void ResultTable::AddRow(const char* const* values, const int* sizes, int count) {
    StartRow(count);
    for (int i = 0; i < count; ++i) {
        AppendCell(values[i], values[i] ? static_cast<std::size_t>(sizes[i]) : 0);
    }
}

bool ResultTable::CellIndex(int row, int column, std::size_t& index) const {
    if (row < 0 || column < 0 || static_cast<std::uint32_t>(row) >= rowCount_) return false;
    const RowRun& run = RunOf(static_cast<std::uint32_t>(row));
    if (static_cast<std::uint32_t>(column) >= run.width) return false;
    index = run.firstCell +
            static_cast<std::size_t>(static_cast<std::uint32_t>(row) - run.firstRow) * run.width +
            static_cast<std::size_t>(column);
    return true;
}

const std::string& ResultTable::GetCell(int row, int column) const {
    std::size_t index = 0;
    if (!CellIndex(row, column, index)) return spare_;
    if (shown_.size() <= index) shown_.resize(cellCount_);
    if (!shown_[index]) shown_[index] = std::make_unique<std::string>(CellView(index));
    return *shown_[index];
}

int ResultTable::GetInt(int row, int column, int* out) const {
    if (!out || rowCount_ == 0) return 0;
    std::size_t index = 0;
    *out = CellIndex(row, column, index) ? ParseDecimal32(CellView(index)) : 0;
    return 1;
}

int ResultTable::GetColumnIndex(std::string_view name) const {
    if (!namesSet_ || !columns_) return -1;
    const auto it = columns_->find(name);
    return it == columns_->end() ? -1 : it->second;
}

const std::string& ResultTable::GetCellByName(int row, std::string_view name) const {
    const int column = GetColumnIndex(name);
    return column < 0 ? spare_ : GetCell(row, column);
}

int ResultTable::GetIntByName(int row, std::string_view name, int* out) const {
    if (!out || rowCount_ == 0) return 0;
    *out = ParseDecimal32(std::string_view(GetCellByName(row, name)));
    return 1;
}

std::unique_ptr<ResultTable> ResultTable::ExtractRow(int n) const {
    if (n < 0 || static_cast<std::uint32_t>(n) >= rowCount_) return nullptr;
    return std::make_unique<ResultTable>(*this, n);
}

int ResultTable::IntAt(int position, int row, int defaultValue) const {
    if (position == -1 || rowCount_ == 0) return defaultValue;
    std::size_t index = 0;
    if (!CellIndex(row, position, index)) return 0;  // past the last row
    // Beyond the 32-bit range the nearest limit could be another row's key:
    // such a cell reads as -1, which no row's key is.
    const std::int64_t value = ParseDecimal64(CellView(index));
    if (value > std::numeric_limits<std::int32_t>::max() ||
        value < std::numeric_limits<std::int32_t>::min()) {
        return -1;
    }
    return static_cast<int>(value);
}

std::wstring ResultTable::TextAt(int position, int row) const {
    std::size_t index = 0;
    if (position == -1 || !CellIndex(row, position, index)) return {};
    return TRVUtilities::Utf8ToWide(CellText(index));
}

int ResultTable::FlagAt(int position, int row) const {
    std::size_t index = 0;
    if (position == -1 || !CellIndex(row, position, index)) return 0;
    return CellView(index) == "Y" ? 1 : 0;
}

std::uint32_t ResultTable::BitsAt(int position, int row, std::uint32_t defaultValue) const {
    if (position == -1 || rowCount_ == 0) return defaultValue;
    std::size_t index = 0;
    if (!CellIndex(row, position, index)) return 0;
    return ParseDecimalBits32(CellView(index));
}

int ResultTableCallback(void* table, int count, char** values, char** names) {
    auto* target = static_cast<ResultTable*>(table);
    // The library's empty-result call (PRAGMA empty_result_callbacks) comes
    // with names but without values: there is no row to keep.
    if (!target || !values) return 0;
    if (!target->HasColumnNames() && names) target->SetColumnNames(names, count);
    target->AddRow(values, count);
    return 0;
}
