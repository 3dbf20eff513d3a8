#pragma once
// The data behind every list of VostrelUI: records of cells, a visible flag
// per record (filtering hides, it never removes), columns, sort columns with
// their directions, a group column and a row comparator. Populate turns the
// visible records into the display order, with one header row before each
// group. Pure data: the window that shows it is ReportView.

#include <windows.h>
#include <commctrl.h>

#include <deque>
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

// What few cells have: a caption apart from the value, a tooltip, link
// spans. Kept apart and made on first use, so that the thousands of plain
// cells of a list stay small and cost no allocation for these.
struct ReportCellExtra {
    std::wstring caption;
    std::wstring tooltip;
    // Nearly every linked cell has one link: it lives here, the others after it.
    ReportLink firstLink;
    int linkCount = 0;
    std::vector<ReportLink> moreLinks;
};

class ReportCell {
public:
    // The text value: what comparisons and searches use.
    std::wstring value;
    // Index in the list's image list, -1 for none.
    int icon = -1;
    // CLR_DEFAULT: the list's own colours.
    COLORREF background = CLR_DEFAULT;
    COLORREF textColor = CLR_DEFAULT;
    bool bold = false;
    // Broken into lines at word ends within the cell instead of ending
    // with an ellipsis.
    bool wrap = false;
    std::unique_ptr<ReportItemData> itemData;

    // What is drawn instead of the value; empty for none.
    const std::wstring& Caption() const { return extra_ ? extra_->caption : NoText(); }
    void SetCaption(std::wstring caption) {
        if (extra_ || !caption.empty()) Extra().caption = std::move(caption);
    }
    // What is drawn: the caption, or the value when there is none.
    const std::wstring& Shown() const { return extra_ && !extra_->caption.empty() ? extra_->caption : value; }
    // The value, with no caption.
    void SetText(std::wstring text) {
        value = std::move(text);
        if (extra_) extra_->caption.clear();
    }

    const std::wstring& Tooltip() const { return extra_ ? extra_->tooltip : NoText(); }
    void SetTooltip(std::wstring tooltip) {
        if (extra_ || !tooltip.empty()) Extra().tooltip = std::move(tooltip);
    }

    // Link spans over the caption (or value), in the order they were added.
    int LinkCount() const { return extra_ ? extra_->linkCount : 0; }
    // Link `index` (0 .. LinkCount()-1).
    ReportLink Link(int index) const {
        return index == 0 ? extra_->firstLink : extra_->moreLinks[static_cast<size_t>(index) - 1];
    }
    void AddLink(ReportLink link);
    void ClearLinks();

private:
    static const std::wstring& NoText();
    ReportCellExtra& Extra();

    std::unique_ptr<ReportCellExtra> extra_;
};

// A record's cells live in chunks its model makes, so a record costs no
// allocation of its own; the model alone makes, reuses and frees them.
class ReportRecord {
public:
    ReportRecord(const ReportRecord&) = delete;
    ReportRecord& operator=(const ReportRecord&) = delete;

    int CellCount() const { return cellCount_; }
    // Null for an index the record has no cell for.
    ReportCell* Cell(int index) {
        return index >= 0 && index < cellCount_ ? &cells_[index] : nullptr;
    }
    const ReportCell* Cell(int index) const {
        return index >= 0 && index < cellCount_ ? &cells_[index] : nullptr;
    }
    bool IsVisible() const { return visible_; }
    void SetVisible(bool visible) { visible_ = visible; }

private:
    friend class ReportModel;
    ReportRecord() = default;

    ReportCell* cells_ = nullptr;
    int cellCount_ = 0;
    bool visible_ = true;
    // The display row the owning model last gave this record, -1 for none;
    // a hint that the model checks against its rows before trusting it.
    int displayRow_ = -1;
    // When it was added: equal records keep that order.
    unsigned long long added_ = 0;
    // Waiting to be placed in the kept order again (Reposition).
    bool moved_ = false;
};

struct ReportColumn {
    std::wstring caption;
    int width = 100;
    bool sortable = true;
    bool visible = true;
    // Keeps its width when the list resizes and cannot be dragged wider.
    bool fixedWidth = false;
    // The least width the list gives the column while it sizes its columns
    // itself (the width its content needs whole, such as a time); 0: none.
    // Widths the user chose stand over it.
    int minWidth = 0;
    // Likewise the most it gets (a column of short texts gives the rest of
    // its share to the others); 0: no limit.
    int maxWidth = 0;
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

// The header of a group of the display: its caption and number of records.
struct ReportGroup {
    std::wstring caption;
    int count = 0;
};

// One line of the display: a record, or (record null) the header of the
// group that follows.
struct ReportRow {
    ReportRecord* record = nullptr;
    // For a header row: its group, owned by the model until it populates again.
    const ReportGroup* group = nullptr;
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
    // A new record with a cell for each column. Records keep their addresses
    // for their whole life.
    ReportRecord* AddRecord();
    // Removes and deletes the record; false when it is not in the model.
    bool RemoveRecord(ReportRecord* record);
    void RemoveAllRecords();
    size_t RecordCount() const { return records_.size(); }
    ReportRecord* Record(size_t index) { return records_[index]; }
    const ReportRecord* Record(size_t index) const { return records_[index]; }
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
    // changes a cell the comparison reads calls Reposition for that record
    // (or InvalidateOrder for many). Added records and repositioned ones are
    // placed into the kept order one by one, so a few changed rows in a
    // large list cost no full sort.
    void Populate();
    void InvalidateOrder() { orderValid_ = false; }
    // The record's sort cells changed: it is placed again at the next Populate.
    void Reposition(ReportRecord* record);
    // Full sorts done so far (for the tests and the bench).
    long long FullSortCount() const { return fullSorts_; }
    const std::vector<ReportRow>& Rows() const { return rows_; }
    // Index of the record's display row, -1 when it is not shown.
    int RowOf(const ReportRecord* record) const;

private:
    // Fills order_ with every record sorted by sortKey_, then the comparator.
    void SortByKeys();
    // The order of a full sort between two records: keys, comparator, then
    // the order they were added in.
    bool SortsBefore(const ReportRecord* a, const ReportRecord* b) const;
    // Places the moved records into order_ again (which is valid for the rest).
    void PlaceMoved();
    // Tells every record of the display its row (and the records of
    // `previous` that left the display that they have none).
    void IndexRows(const std::vector<ReportRow>& previous);
    // `count` cells in a row from the current chunk (or a new one).
    ReportCell* TakeCells(int count);

    std::vector<ReportColumn> columns_;
    // Every record, in the order they were added.
    std::vector<ReportRecord*> records_;
    // Where records and cells live: chunks of many, freed with the model or
    // by RemoveAllRecords. A removed record waits, cells emptied, for reuse.
    std::vector<std::unique_ptr<ReportRecord[]>> recordChunks_;
    size_t recordsInChunk_ = 0;
    std::vector<std::unique_ptr<ReportCell[]>> cellChunks_;
    size_t cellsInChunk_ = 0;
    size_t cellChunkSize_ = 0;
    std::vector<ReportRecord*> freeRecords_;
    std::vector<ReportSortColumn> sortColumns_;
    int groupColumn_ = -1;
    ReportComparator comparator_;
    ReportSortKeyFunction sortKey_;
    std::vector<ReportRow> rows_;
    // The groups of rows_ (a deque: rows point at them while it grows).
    std::deque<ReportGroup> groups_;
    // Every record, hidden ones too, in display order while orderValid_.
    std::vector<ReportRecord*> order_;
    bool orderValid_ = false;
    // Records to place again (added, or Reposition), each flagged moved_.
    std::vector<ReportRecord*> movedRecords_;
    unsigned long long nextAdded_ = 0;
    // Records added before this number are in order_ (unless removed).
    unsigned long long orderedUpTo_ = 0;
    long long fullSorts_ = 0;
};

// Case-insensitive comparison of two cell values (negative, 0, positive).
int CompareCellText(const std::wstring& a, const std::wstring& b);
