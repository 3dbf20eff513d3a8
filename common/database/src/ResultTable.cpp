#include "VostrelDatabase/ResultTable.h"

#include "DecimalText.h"
#include "TRVUtilities/Text.h"

using VostrelDatabaseDetail::ParseDecimal32;
using VostrelDatabaseDetail::ParseDecimalBits32;

ResultTable::ResultTable(const ResultTable& source, int n) {
    if (n >= 0 && static_cast<std::size_t>(n) < source.rows_.size()) {
        rows_.push_back(source.rows_[static_cast<std::size_t>(n)]);
    }
}

void ResultTable::SetColumnNames(const char* const* names, int count) {
    for (int i = 0; i < count; ++i) {
        columns_.try_emplace(names[i] ? names[i] : "", i);
    }
    namesSet_ = 1;
}

void ResultTable::AddRow(const char* const* values, int count) {
    std::vector<std::string> row;
    row.reserve(count > 0 ? static_cast<std::size_t>(count) : 0);
    for (int i = 0; i < count; ++i) row.emplace_back(values[i] ? values[i] : "");
    rows_.push_back(std::move(row));
}

const std::string& ResultTable::GetCell(int row, int column) const {
    if (row < 0 || column < 0 || static_cast<std::size_t>(row) >= rows_.size()) return spare_;
    const auto& cells = rows_[static_cast<std::size_t>(row)];
    if (static_cast<std::size_t>(column) >= cells.size()) return spare_;
    return cells[static_cast<std::size_t>(column)];
}

int ResultTable::GetInt(int row, int column, int* out) const {
    if (!out || rows_.empty()) return 0;
    *out = ParseDecimal32(std::string_view(GetCell(row, column)));
    return 1;
}

int ResultTable::GetColumnIndex(std::string_view name) const {
    if (!namesSet_) return -1;
    const auto it = columns_.find(name);
    return it == columns_.end() ? -1 : it->second;
}

const std::string& ResultTable::GetCellByName(int row, std::string_view name) const {
    const int column = GetColumnIndex(name);
    return column < 0 ? spare_ : GetCell(row, column);
}

int ResultTable::GetIntByName(int row, std::string_view name, int* out) const {
    if (!out || rows_.empty()) return 0;
    *out = ParseDecimal32(std::string_view(GetCellByName(row, name)));
    return 1;
}

std::unique_ptr<ResultTable> ResultTable::ExtractRow(int n) const {
    if (n < 0 || static_cast<std::size_t>(n) >= rows_.size()) return nullptr;
    return std::make_unique<ResultTable>(*this, n);
}

int ResultTable::IntAt(int position, int row, int defaultValue) const {
    int value = defaultValue;
    if (position != -1) GetInt(row, position, &value);
    return value;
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
    if (position == -1 || rows_.empty()) return defaultValue;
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
