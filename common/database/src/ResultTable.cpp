#include "VostrelDatabase/ResultTable.h"

#include "DecimalText.h"
#include "TRVUtilities/Text.h"

#include <limits>

using VostrelDatabaseDetail::ParseDecimal32;
using VostrelDatabaseDetail::ParseDecimal64;
using VostrelDatabaseDetail::ParseDecimalBits32;

ResultTable::ResultTable(const ResultTable& source, int n) {
    if (n < 0 || static_cast<std::size_t>(n) >= source.rowStarts_.size()) return;
    const std::size_t begin = source.rowStarts_[static_cast<std::size_t>(n)];
    const std::size_t end = static_cast<std::size_t>(n) + 1 < source.rowStarts_.size()
                                ? source.rowStarts_[static_cast<std::size_t>(n) + 1]
                                : source.cells_.size();
    rowStarts_.push_back(0);
    cells_.insert(cells_.end(), source.cells_.begin() + static_cast<std::ptrdiff_t>(begin),
                  source.cells_.begin() + static_cast<std::ptrdiff_t>(end));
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
    rowStarts_.push_back(static_cast<std::uint32_t>(cells_.size()));
    for (int i = 0; i < count; ++i) cells_.emplace_back(values[i] ? values[i] : "");
}

void ResultTable::AddRow(const char* const* values, const int* sizes, int count) {
    rowStarts_.push_back(static_cast<std::uint32_t>(cells_.size()));
    for (int i = 0; i < count; ++i) {
        if (values[i]) {
            cells_.emplace_back(values[i], static_cast<std::size_t>(sizes[i]));
        } else {
            cells_.emplace_back();
        }
    }
}

const std::string& ResultTable::GetCell(int row, int column) const {
    if (row < 0 || column < 0 || static_cast<std::size_t>(row) >= rowStarts_.size()) return spare_;
    const std::size_t r = static_cast<std::size_t>(row);
    const std::size_t end = r + 1 < rowStarts_.size() ? rowStarts_[r + 1] : cells_.size();
    const std::size_t cell = rowStarts_[r] + static_cast<std::size_t>(column);
    if (cell >= end) return spare_;
    return cells_[cell];
}

int ResultTable::GetInt(int row, int column, int* out) const {
    if (!out || rowStarts_.empty()) return 0;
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
    if (!out || rowStarts_.empty()) return 0;
    *out = ParseDecimal32(std::string_view(GetCellByName(row, name)));
    return 1;
}

std::unique_ptr<ResultTable> ResultTable::ExtractRow(int n) const {
    if (n < 0 || static_cast<std::size_t>(n) >= rowStarts_.size()) return nullptr;
    return std::make_unique<ResultTable>(*this, n);
}

int ResultTable::IntAt(int position, int row, int defaultValue) const {
    if (position == -1 || rowStarts_.empty()) return defaultValue;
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
    if (position == -1 || rowStarts_.empty()) return defaultValue;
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
