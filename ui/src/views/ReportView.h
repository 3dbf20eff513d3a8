#pragma once
// A report list over a ReportModel: an owner-data list view that shows the
// model's display rows, its own group header rows (the list view's groups do
// nothing under Wine), per-cell icons, colours, bold text and hyperlink
// spans drawn by custom draw, cell tooltips and header clicks as sort
// changes. What the user does comes back as C++ callbacks.
//
// The view catches its notifications by subclassing its parent window, so
// the page or dialog it lives on needs no forwarding.

#include <windows.h>
#include <commctrl.h>

#include <functional>
#include <string>
#include <vector>

#include "views/ReportModel.h"

class ReportView {
public:
    struct Callbacks {
        // The focused row changes; null for a header row or no row.
        std::function<void(ReportRecord*)> focusChanging;
        std::function<void()> selectionChanged;
        std::function<void(ReportRecord*, int column)> leftClick;
        std::function<void(ReportRecord*, int column, POINT screen)> rightClick;
        std::function<void(ReportRecord*, int column)> doubleClick;
        // A click on the link span `link` of the cell in `column`.
        std::function<void(ReportRecord*, int column, int link)> linkClicked;
        // After the user changed the sort through the column header.
        std::function<void()> sortChanged;
    };

    ReportView() = default;
    ~ReportView();
    ReportView(const ReportView&) = delete;
    ReportView& operator=(const ReportView&) = delete;

    // Creates the list (owner data, report view, full-row select) as a child
    // of parent. `showHeader` false makes a header-less panel.
    bool Create(HWND parent, int id, const RECT& rect, bool showHeader = true,
                DWORD extraStyle = WS_BORDER);
    void Destroy();
    HWND Handle() const { return list_; }

    ReportModel& Model() { return model_; }
    const ReportModel& Model() const { return model_; }
    Callbacks& On() { return callbacks_; }

    // The images of cells and headers; the caller keeps it alive.
    void SetImageList(HIMAGELIST images);
    // Rows drawn with a vertical gradient from top to bottom colour (panels);
    // CLR_NONE turns it off.
    void SetRowGradient(COLORREF top, COLORREF bottom);

    // Paints a row's background in place of the list's own (not for a
    // selected row); returns false to leave the row to the list. Null: none.
    using RowPainter = std::function<bool(HDC dc, const ReportRecord& record, const RECT& bounds)>;
    void SetRowPainter(RowPainter painter) { rowPainter_ = std::move(painter); }
    // Rows this many pixels high (panels whose cells wrap), at least an
    // icon's height; 0: the list's own height.
    void SetRowHeight(int pixels);
    // A solid line at the right edge of every column of every row.
    void SetVerticalGridLines(bool on);
    // Whether selected rows are drawn in the system's highlight (the
    // default); a list that colours its selected row itself turns it off.
    void SetSelectionHighlight(bool on);

    // Columns other than fixed-width ones share the list's width, each in
    // proportion to its own, whenever the list changes size; a column with a
    // least (most) width gets at least (at most) that, and the others share
    // the rest (until
    // the user sizes a column, or when the widths given are the user's:
    // SetWidthsChosenByUser).
    void SetAutoColumnSizing(bool on);
    // The widths the columns were given are the user's own (read from the
    // settings): the least widths do not override them.
    void SetWidthsChosenByUser(bool chosen);
    // The width a cell needs to show `text` whole in the list's font (bold
    // or not), with the cell's margins and no icon.
    int CellWidthFor(const std::wstring& text, bool bold = false) const;
    // What a cell shows: its whole text, or as much as fits followed by an
    // ellipsis ("…"); empty when the cell is not in the display.
    std::wstring VisibleText(int row, int column) const;
    // The height a wrapping cell's text needs at its column's width (the
    // lines it breaks into), and the height of one line of the list's font.
    int WrappedTextHeight(int row, int column) const;
    int LineHeight() const;
    // A model column's width: the list's for a shown column, else the model's.
    int ColumnWidth(int column) const;
    // True once the user has sized a column (dragged a divider or double
    // clicked one); the widths the view gives itself do not count, so a
    // caller that stores widths can keep what it read until then.
    bool ColumnsSizedByUser() const { return columnsSizedByUser_; }
    // The list view's columns follow the model's visible columns again.
    void SyncColumns();
    // The model's display rows into the list (keeping the selected and
    // focused records), redrawn unless a batch update is open.
    void Populate();

    // Batch update: the top row is remembered and the list is told nothing
    // (it keeps showing the rows it had) until the outermost EndUpdate
    // populates, scrolls back to that row and redraws. Stopping the list's
    // redrawing instead would cost more than the batch: turning it back on
    // makes the list view re-measure every row.
    void BeginUpdate();
    void EndUpdate();
    bool InUpdate() const { return updateDepth_ > 0; }

    // ---- Rows ---------------------------------------------------------------
    int RowCount() const { return static_cast<int>(model_.Rows().size()); }
    // Null for a header row or an index outside the display.
    ReportRecord* RecordAt(int row) const;
    int RowOf(const ReportRecord* record) const { return model_.RowOf(record); }
    ReportRecord* FocusedRecord() const;
    int FocusedRow() const;
    void SetFocusedRow(int row, bool select = true);
    int TopRow() const;
    void ScrollToTop(int row);
    void EnsureVisible(int row);

    // ---- Geometry (client coordinates of the list) --------------------------
    // The cell of a model column in a display row; false when the column is
    // hidden or the row is not in the display.
    bool GetCellRect(int row, int column, RECT& rect) const;
    // The text span of a cell's link; false without such a link.
    bool GetLinkRect(int row, int column, int link, RECT& rect) const;
    // Display row, model column and link (-1 when none) under a point.
    struct Hit {
        int row = -1;
        int column = -1;
        int link = -1;
    };
    Hit HitTest(POINT client) const;

private:
    static LRESULT CALLBACK ListProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
    static LRESULT CALLBACK ParentProc(HWND, UINT, WPARAM, LPARAM, UINT_PTR, DWORD_PTR);
    bool OnParentNotify(NMHDR& header, LRESULT& result);
    bool OnListMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result);
    LRESULT OnCustomDraw(NMLVCUSTOMDRAW& draw);
    // `bounds`: the row's bounds as the list gave them (empty: ask the list).
    void DrawRow(HDC dc, int row, const RECT& bounds);
    void DrawCell(HDC dc, const ReportCell& cell, const RECT& rect, bool selected);
    void DrawWrapped(HDC dc, const ReportCell& cell, const RECT& rect, bool selected);
    void OnColumnClick(int viewColumn);
    void OnItemChanged(const NMLISTVIEW& change);
    void UpdateTooltip(POINT client);
    int ViewColumnOf(int column) const;
    // Left edge of the text of a cell and where each link span lies on it.
    int TextLeft(const ReportCell& cell, const RECT& rect) const;
    void ReadColumnWidths();
    void FitColumns();
    void ShowSortMarks();
    void RefreshHeaderTips();
    HFONT Font() const;
    void MakeFonts();
    HFONT BoldFont();
    // The font a cell's text is measured in: bold or the list's own.
    HFONT CellFont(bool bold) const;
    // Underlined; a bold cell's links are drawn in the bold font.
    HFONT LinkFont();

    ReportModel model_;
    Callbacks callbacks_;
    HWND list_ = nullptr;
    HWND parent_ = nullptr;
    HWND tooltip_ = nullptr;
    HIMAGELIST images_ = nullptr;
    HFONT boldFont_ = nullptr;
    HFONT linkFont_ = nullptr;
    // The list font the two above were made from.
    HFONT fontBase_ = nullptr;
    RowPainter rowPainter_;
    HIMAGELIST rowHeightImages_ = nullptr;
    COLORREF gradientTop_ = CLR_NONE;
    COLORREF gradientBottom_ = CLR_NONE;
    // Model column of each list-view column.
    std::vector<int> viewColumns_;
    // What each list-view column's share of the room is when the list fits
    // its columns: the widths they were given, or those the user left.
    std::vector<int> shares_;
    // The list's client width when its columns were last fitted.
    int fittedWidth_ = -1;
    bool autoColumnSizing_ = false;
    bool verticalGrid_ = false;
    bool selectionHighlight_ = true;
    bool columnsSizedByUser_ = false;
    bool widthsChosenByUser_ = false;
    int updateDepth_ = 0;
    int savedTopRow_ = 0;
    // Notifications of our own selection changes are not the user's.
    int quietDepth_ = 0;
    int tipRow_ = -1;
    int tipColumn_ = -1;
    std::wstring tipText_;
    size_t headerTips_ = 0;
    // Asked of the list at the start of each paint: the column widths, the
    // client area, the fonts and the text height of the normal and bold fonts
    // (-1 until a cell of the paint measures it).
    std::vector<int> paintWidths_;
    RECT paintClient_{};
    int paintTextHeight_[2] = {-1, -1};
    // The normal, bold and link fonts of the current paint.
    HFONT paintFonts_[3] = {};
    // The ellipsis's width in the normal and bold fonts (-1 until measured),
    // and the right edges of a cell's characters, reused cell after cell.
    int paintEllipsisWidth_[2] = {-1, -1};
    std::vector<int> paintEdges_;
    // The sort marks the header shows (kSortMarksUnknown: not known).
    static constexpr int kSortMarksUnknown = -2;
    int shownSortColumn_ = kSortMarksUnknown;
    bool shownSortAscending_ = true;
    // Where the left button went down: a link fires when it comes up there.
    Hit pressed_;
};
