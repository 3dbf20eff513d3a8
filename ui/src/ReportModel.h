#pragma once
// The data behind every list of VostrelUI: records of cells, a visible flag
// per record (filtering hides, it never removes), columns, sort columns with
// their directions, a group column and a row comparator. Populate turns the
// visible records into the display order, with one header row before each
// group. Pure data: the window that shows it is ReportView.

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

// What a row carries for its owner (the autorun list's LoadPointRowData).
class ReportItemData {
public:
    virtual ~ReportItemData() = default;
    // What kind of data this is, so that an owner finds its own without a
    // dynamic cast in every comparison of a sort; 0 for none in particular.
    virtual int Kind() const { return 0; }
};

// A hyperlink over part of a cell's caption: characters start..start+length-1.
struct ReportLink {
    int start = 0;
    int length = 0;
};

struct ReportCell {
    // The text value: what comparisons and searches use.
    std::wstring value;
    // What is drawn; the value when empty.
    std::wstring caption;
    // Index in the list's image list, -1 for none.
    int icon = -1;
    std::wstring tooltip;
    // CLR_DEFAULT: the list's own colours.
    COLORREF background = CLR_DEFAULT;
    COLORREF textColor = CLR_DEFAULT;
    bool bold = false;
    std::vector<ReportLink> links;
    std::unique_ptr<ReportItemData> itemData;

    const std::wstring& Shown() const { return caption.empty() ? value : caption; }
    void SetText(std::wstring text) {
        value = std::move(text);
        caption.clear();
    }
};

class ReportRecord {
public:
    explicit ReportRecord(int cellCount) : cells_(cellCount > 0 ? cellCount : 0) {}

    int CellCount() const { return static_cast<int>(cells_.size()); }
    // Null for an index the record has no cell for.
    ReportCell* Cell(int index) {
        return index >= 0 && index < CellCount() ? &cells_[index] : nullptr;
    }
    const ReportCell* Cell(int index) const {
        return index >= 0 && index < CellCount() ? &cells_[index] : nullptr;
    }
    bool IsVisible() const { return visible_; }
    void SetVisible(bool visible) { visible_ = visible; }

private:
    friend class ReportModel;

    std::vector<ReportCell> cells_;
    bool visible_ = true;
    // The display row the owning model last gave this record, -1 for none;
    // a hint that the model checks against its rows before trusting it.
    int displayRow_ = -1;
};

struct ReportColumn {
    std::wstring caption;
    int width = 100;
    bool sortable = true;
    bool visible = true;
    // Keeps its width when the list resizes and cannot be dragged wider.
    bool fixedWidth = false;
    int headerIcon = -1;
    std::wstring headerTooltip;
};

struct ReportSortColumn {
    int column = 0;
    bool ascending = true;
};

// Negative, zero or positive as a sorts before, with or after b. It must be
// a strict weak ordering: equal keys compare 0 both ways.
using ReportComparator = std::function<int(const ReportRecord& a, const ReportRecord& b)>;

// What a record sorts by before its comparator is asked, read once per
// record at the start of a sort: records order by rank, then by each text in
// turn (case-insensitively, in its direction; null counts as empty text),
// and only records equal in all of these go to the comparator. So a sort of
// thousands of records compares numbers and ready text instead of reaching
// through cells and item data in every comparison. The key must agree with
// the comparator: whenever two keys differ, the comparator orders the two
// records the same way.
struct ReportSortKey {
    long long rank = 0;
    const std::wstring* text[2] = {nullptr, nullptr};
    // +1 ascending, -1 descending; the same for every record of one sort.
    int direction[2] = {1, 1};
};
using ReportSortKeyFunction = std::function<ReportSortKey(const ReportRecord&)>;

// One line of the display: a record, or (record null) the header of the
// group that follows.
struct ReportRow {
    ReportRecord* record = nullptr;
    // For a header row: the group's caption and its number of records.
    std::wstring groupCaption;
    int groupCount = 0;
};

class ReportModel {
public:
    // ---- Columns ------------------------------------------------------------
    int AddColumn(ReportColumn column);
    int ColumnCount() const { return static_cast<int>(columns_.size()); }
    ReportColumn* Column(int index) {
        return index >= 0 && index < ColumnCount() ? &columns_[index] : nullptr;
    }
    const ReportColumn* Column(int index) const {
        return index >= 0 && index < ColumnCount() ? &columns_[index] : nullptr;
    }

    // ---- Records --------------------------------------------------------------
    // Records keep their addresses for their whole life.
    ReportRecord* AddRecord(std::unique_ptr<ReportRecord> record);
    ReportRecord* AddRecord() { return AddRecord(std::make_unique<ReportRecord>(ColumnCount())); }
    // Removes and deletes the record; false when it is not in the model.
    bool RemoveRecord(ReportRecord* record);
    void RemoveAllRecords();
    size_t RecordCount() const { return records_.size(); }
    ReportRecord* Record(size_t index) { return records_[index].get(); }
    // Records whose visible flag is set, whatever the display shows now.
    size_t VisibleRecordCount() const;

    // ---- Order ----------------------------------------------------------------
    // -1: no grouping.
    void SetGroupColumn(int column) {
        groupColumn_ = column;
        InvalidateOrder();
    }
    int GroupColumn() const { return groupColumn_; }
    void SetSortColumns(std::vector<ReportSortColumn> columns) {
        sortColumns_ = std::move(columns);
        InvalidateOrder();
    }
    const std::vector<ReportSortColumn>& SortColumns() const { return sortColumns_; }
    // The first sort column, -1 when there is none.
    int FirstSortColumn() const { return sortColumns_.empty() ? -1 : sortColumns_.front().column; }
    // The direction of a sort column; ascending for a column that is none.
    bool IsAscending(int column) const;
    // A header click: the first sort column flips its direction, any other
    // sortable column becomes the only sort column, ascending. false for a
    // column that does not sort.
    bool ClickSortColumn(int column);

    // Null: the model's own comparison (ColumnComparison). With a group
    // column and the model's own comparison, rows are ordered by the group
    // column first; a comparator of the owner orders the groups itself.
    // `key`, when given, is the comparator's own leading order (see
    // ReportSortKey); a new comparator comes with its own key or none.
    void SetComparator(ReportComparator comparator, ReportSortKeyFunction key = nullptr) {
        comparator_ = std::move(comparator);
        sortKey_ = comparator_ ? std::move(key) : nullptr;
        InvalidateOrder();
    }
    bool HasOwnComparator() const { return static_cast<bool>(comparator_); }
    // Compares the text values of the sort columns in turn, each in its own
    // direction, case-insensitively; a record without the cell sorts first.
    int ColumnComparison(const ReportRecord& a, const ReportRecord& b) const;
    int Compare(const ReportRecord& a, const ReportRecord& b) const;

    // ---- Display ------------------------------------------------------------
    // Rebuilds the display rows from the visible records: sorted (stable, so
    // equal rows keep the order they were added in), with a header row
    // before each run of records whose group cell shows one text.
    //
    // The sorted order of all records is kept between calls, so that a new
    // filter costs no sort. Adding or removing records and changing the sort
    // columns, group column or comparator sort again by themselves; whoever
    // changes a cell the comparison reads calls InvalidateOrder.
    void Populate();
    void InvalidateOrder() { orderValid_ = false; }
    const std::vector<ReportRow>& Rows() const { return rows_; }
    // Index of the record's display row, -1 when it is not shown.
    int RowOf(const ReportRecord* record) const;

private:
    // Fills order_ with every record sorted by sortKey_, then the comparator.
    void SortByKeys();
    // Tells every record of the display its row (and the records of
    // `previous` that left the display that they have none).
    void IndexRows(const std::vector<ReportRow>& previous);

    std::vector<ReportColumn> columns_;
    std::vector<std::unique_ptr<ReportRecord>> records_;
    std::vector<ReportSortColumn> sortColumns_;
    int groupColumn_ = -1;
    ReportComparator comparator_;
    ReportSortKeyFunction sortKey_;
    std::vector<ReportRow> rows_;
    // Every record, hidden ones too, in display order while orderValid_.
    std::vector<ReportRecord*> order_;
    bool orderValid_ = false;
};

// Case-insensitive comparison of two cell values (negative, 0, positive).
int CompareCellText(const std::wstring& a, const std::wstring& b);
