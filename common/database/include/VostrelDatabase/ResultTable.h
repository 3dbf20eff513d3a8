#pragma once
// The rows of a query as text. Every query of the database layer appends its
// rows to a ResultTable that the caller owns; the per-table subclasses
// (ResultTables.h) read the cells by column name as integers or wide text.
//
// A table is emptied only by constructing it: each query run into it appends
// after the rows already held, and the column names are those of the first
// row the table ever received.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

class ResultTable {
public:
    // Column name -> position in the result (the first position of a name
    // that occurs twice), with a number no other map of this process has:
    // a per-thread cache knows a map by it without holding the map (a
    // thread-local object with a destructor is torn down after its storage
    // is freed when a thread of this tool chain ends).
    struct ColumnMap : std::map<std::string, std::int32_t, std::less<>> {
        ColumnMap();
        // A copy would carry the serial of a map it may come to differ from.
        ColumnMap(const ColumnMap&) = delete;
        ColumnMap& operator=(const ColumnMap&) = delete;
        std::uint64_t serial;
    };

    ResultTable() = default;
    // A table whose only row is a copy of row n of source, without column
    // names. Row n must exist in source.
    ResultTable(const ResultTable& source, int n);
    ~ResultTable() = default;

    ResultTable(const ResultTable& other);
    ResultTable& operator=(const ResultTable& other);
    ResultTable(ResultTable&& other) noexcept;
    ResultTable& operator=(ResultTable&& other) noexcept;

    unsigned GetRowCount() const { return rowCount_; }
    int HasRows() const { return rowCount_ ? 1 : 0; }
    int IsEmpty() const { return rowCount_ ? 0 : 1; }
    int HasColumnNames() const { return namesSet_; }
    // Number of distinct column names.
    int GetColumnCount() const { return columns_ ? static_cast<int>(columns_->size()) : 0; }

    // Enters each name with its position unless the name is already there (a
    // name that occurs twice keeps its first position), then marks the names
    // as set.
    void SetColumnNames(const char* const* names, int count);
    // The same with a map built once for a statement's result and shared by
    // every table that statement fills (the names never change afterwards).
    void SetColumnNames(std::shared_ptr<const ColumnMap> columns);
    // The map SetColumnNames (names, count) would build.
    static std::shared_ptr<const ColumnMap> MakeColumnMap(const char* const* names, int count);
    // Appends one row; a null value is stored as an empty text.
    void AddRow(const char* const* values, int count);
    // The same with the length of each non-null value given (sizes[i] bytes).
    void AddRow(const char* const* values, const int* sizes, int count);

    // The cell's text (UTF-8 as SQLite gave it); the empty spare text when the
    // table holds no such row or the row no such column. The text object is
    // made on the first request and lives as long as the table (so, like
    // every read, not from two threads at once).
    const std::string& GetCell(int row, int column) const;
    const std::string& GetFirstRowCell(int column) const { return GetCell(0, column); }

    // 0 without touching *out when out is null or the table holds no row;
    // otherwise *out = the cell read as a decimal integer (leading blanks and
    // a sign allowed, reading stops at the first other character, no digits
    // read as 0, beyond the 32-bit range the nearest limit) and 1.
    int GetInt(int row, int column, int* out) const;
    int GetFirstRowInt(int column, int* out) const { return GetInt(0, column, out); }

    // Position of the column of exactly that name (case-sensitive); -1 when
    // the result has no such column or no names were stored.
    int GetColumnIndex(std::string_view name) const;
    const std::string& GetCellByName(int row, std::string_view name) const;
    const std::string& GetFirstRowCellByName(std::string_view name) const {
        return GetCellByName(0, name);
    }
    int GetIntByName(int row, std::string_view name, int* out) const;
    int GetFirstRowIntByName(std::string_view name, int* out) const {
        return GetIntByName(0, name, out);
    }

    // A new plain table holding a copy of row n and no column names, so only
    // the index-based getters read it; null when n is negative or not below
    // the row count.
    std::unique_ptr<ResultTable> ExtractRow(int n) const;

protected:
    // For the per-table subclasses: a typed cell read at a resolved position
    // (-1 for a column the result lacks).
    //   int:   defaultValue when the column is missing or the table holds no
    //          row, otherwise the cell's value (0 past the last row or for an
    //          empty cell, -1 beyond the signed 32-bit range).
    //   text:  empty when the column is missing, otherwise the cell decoded
    //          from the library's UTF-8 form.
    //   flag:  1 only when the cell is exactly "Y".
    //   bits:  like int, but the low 32 bits of the cell's number, for the
    //          halves of 64-bit values.
    int IntAt(int position, int row, int defaultValue) const;
    std::wstring TextAt(int position, int row) const;
    int FlagAt(int position, int row) const;
    std::uint32_t BitsAt(int position, int row, std::uint32_t defaultValue) const;
    // The column map the names were stored in (null before), for the typed
    // tables' cache of positions: one map serves many tables.
    const std::shared_ptr<const ColumnMap>& SharedColumnMap() const { return columns_; }

private:
    // Rows firstRow onwards (up to the next run) hold width cells each,
    // starting at cell firstCell. Every result adds one run, so a table
    // holds few of them however many rows it has.
    struct RowRun {
        std::uint32_t firstRow = 0;
        std::uint32_t firstCell = 0;
        std::uint32_t width = 0;
    };
    // Where a cell's text lies in the text store (followed there by a NUL).
    // Left unset in the inline array until a cell is stored there.
    struct CellRef {
        std::size_t offset;
        std::size_t size;
    };
    static constexpr std::size_t kInlineCells = 16;
    static constexpr std::size_t kInlineText = 256;

    // Index of the cell at (row, column); false when there is none.
    bool CellIndex(int row, int column, std::size_t& index) const;
    const CellRef& Ref(std::size_t index) const {
        return index < kInlineCells ? inlineRefs_[index] : moreRefs_[index - kInlineCells];
    }
    // The cell's text, NUL-terminated.
    const char* CellText(std::size_t index) const { return TextBase() + Ref(index).offset; }
    std::string_view CellView(std::size_t index) const {
        return std::string_view(CellText(index), Ref(index).size);
    }
    const char* TextBase() const { return heapText_.empty() ? inlineText_ : heapText_.data(); }
    void AppendCell(const char* text, std::size_t size);
    // Starts a row of width cells.
    void StartRow(int width);
    // The run that holds an existing row.
    const RowRun& RunOf(std::uint32_t row) const;
    // Appends the cells of another table's cell range.
    void CopyCells(const ResultTable& from, std::size_t begin, std::size_t end);

    // Null until names are stored; immutable once stored, so copies share it.
    std::shared_ptr<const ColumnMap> columns_;
    // The texts of every cell, one after the other, each followed by a NUL:
    // inside the table while they fit, then in one growing heap block, so a
    // result of many rows costs a few allocations, not one per cell.
    char inlineText_[kInlineText];
    std::vector<char> heapText_;
    std::size_t textSize_ = 0;
    CellRef inlineRefs_[kInlineCells];
    std::vector<CellRef> moreRefs_;
    std::size_t cellCount_ = 0;
    std::uint32_t rowCount_ = 0;
    RowRun firstRun_;
    std::vector<RowRun> moreRuns_;
    // The cells handed out as std::string by GetCell, made on first request
    // and kept for the table's life so that references to them stay valid.
    mutable std::vector<std::unique_ptr<std::string>> shown_;
    std::int32_t namesSet_ = 0;
    std::string spare_;
};

// The row callback of the query operations, with the caller's table as user
// data: stores the column names with the first row the table receives and
// appends the row. Returns 0 so that the rows keep coming; a null table, or a
// call without values (the library's empty-result call), keeps nothing.
int ResultTableCallback(void* table, int count, char** values, char** names);
