#include "VostrelDatabase/ResultTable.h"

#include "DecimalText.h"
#include "TRVUtilities/Text.h"

#include <bit>
#include <limits>
#include <string>

using VostrelDatabaseDetail::ParseDecimal32;
using VostrelDatabaseDetail::ParseDecimal64;
using VostrelDatabaseDetail::ParseDecimalBits32;

namespace {

constexpr std::size_t kFirstChunk = 32;

// Past the inline cells, chunk k holds kFirstChunk << k cells and starts at
// kFirstChunk * (2^k - 1).
std::size_t ChunkOf(std::size_t cell) {
    return static_cast<std::size_t>(std::bit_width(cell / kFirstChunk + 1)) - 1;
}
std::size_t ChunkStart(std::size_t chunk) {
    return kFirstChunk * ((std::size_t{1} << chunk) - 1);
}

}  // namespace

const std::string& ResultTable::Cell(std::size_t i) const {
    if (i < kInlineCells) return inlineCells_[i];
    i -= kInlineCells;
    const std::size_t chunk = ChunkOf(i);
    return chunks_[chunk][i - ChunkStart(chunk)];
}

void ResultTable::AppendCell(const char* text, std::size_t size) {
    if (cellCount_ < kInlineCells) {
        if (text) inlineCells_[cellCount_].assign(text, size);
        ++cellCount_;
        return;
    }
    const std::size_t chunk = ChunkOf(cellCount_ - kInlineCells);
    if (chunk == chunks_.size()) {
        chunks_.emplace_back();
        chunks_.back().reserve(kFirstChunk << chunk);
    }
    if (text) {
        chunks_[chunk].emplace_back(text, size);
    } else {
        chunks_[chunk].emplace_back();
    }
    ++cellCount_;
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
    for (std::size_t i = 0; i < other.cellCount_; ++i) {
        const std::string& cell = other.Cell(i);
        AppendCell(cell.data(), cell.size());
    }
}

ResultTable& ResultTable::operator=(const ResultTable& other) {
    if (this != &other) *this = ResultTable(other);
    return *this;
}

ResultTable::ResultTable(const ResultTable& source, int n) {
    if (n < 0 || static_cast<std::uint32_t>(n) >= source.rowCount_) return;
    const RowRun& run = source.RunOf(static_cast<std::uint32_t>(n));
    const std::size_t begin =
        run.firstCell + static_cast<std::size_t>(static_cast<std::uint32_t>(n) - run.firstRow) *
                            run.width;
    StartRow(static_cast<int>(run.width));
    for (std::size_t i = begin; i < begin + run.width; ++i) {
        const std::string& cell = source.Cell(i);
        AppendCell(cell.data(), cell.size());
    }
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

const std::string& ResultTable::GetCell(int row, int column) const {
    if (row < 0 || column < 0 || static_cast<std::uint32_t>(row) >= rowCount_) return spare_;
    const RowRun& run = RunOf(static_cast<std::uint32_t>(row));
    if (static_cast<std::uint32_t>(column) >= run.width) return spare_;
    return Cell(run.firstCell +
                static_cast<std::size_t>(static_cast<std::uint32_t>(row) - run.firstRow) *
                    run.width +
                static_cast<std::size_t>(column));
}

int ResultTable::GetInt(int row, int column, int* out) const {
    if (!out || rowCount_ == 0) return 0;
    *out = ParseDecimal32(std::string_view(GetCell(row, column)));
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
    // Beyond the 32-bit range the nearest limit could be another row's key:
    // such a cell reads as -1, which no row's key is.
    const std::int64_t value = ParseDecimal64(std::string_view(GetCell(row, position)));
    if (value > std::numeric_limits<std::int32_t>::max() ||
        value < std::numeric_limits<std::int32_t>::min()) {
        return -1;
    }
    return static_cast<int>(value);
}

std::wstring ResultTable::TextAt(int position, int row) const {
    if (position == -1) return {};
    return TRVUtilities::Utf8ToWide(GetCell(row, position));
}

int ResultTable::FlagAt(int position, int row) const {
    if (position == -1) return 0;
    return GetCell(row, position) == "Y" ? 1 : 0;
}

std::uint32_t ResultTable::BitsAt(int position, int row, std::uint32_t defaultValue) const {
    if (position == -1 || rowCount_ == 0) return defaultValue;
    return ParseDecimalBits32(std::string_view(GetCell(row, position)));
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
