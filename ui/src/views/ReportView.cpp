#include "views/ReportView.h"

#include <windowsx.h>

#include <algorithm>
#include <string>

#include "VostrelWindow/TextFit.h"

namespace {

constexpr int kCellPadding = 3;
constexpr int kIconSize = 16;
constexpr UINT_PTR kHeaderTipBase = 1000;
const COLORREF kLinkColour = RGB(0, 0, 238);
const COLORREF kGroupLine = RGB(127, 157, 185);
const COLORREF kGridLine = RGB(192, 192, 192);

void FillSolid(HDC dc, const RECT& rect, COLORREF colour) {
    COLORREF old = SetBkColor(dc, colour);
    ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &rect, nullptr, 0, nullptr);
    SetBkColor(dc, old);
}

COLORREF Blend(COLORREF a, COLORREF b, int step, int steps) {
    auto mix = [&](int x, int y) { return x + (y - x) * step / (steps > 0 ? steps : 1); };
    return RGB(mix(GetRValue(a), GetRValue(b)), mix(GetGValue(a), GetGValue(b)),
               mix(GetBValue(a), GetBValue(b)));
}

int TextWidth(HDC dc, const wchar_t* text, int length) {
    SIZE size{};
    if (length <= 0 || !GetTextExtentPoint32W(dc, text, length, &size)) return 0;
    return size.cx;
}

// A link span clipped to the text it lies on.
bool LinkSpan(const ReportCell& cell, int link, int& start, int& length) {
    if (link < 0 || link >= cell.LinkCount()) return false;
    const std::wstring& text = cell.Shown();
    int size = static_cast<int>(text.size());
    ReportLink span = cell.Link(link);
    start = std::clamp(span.start, 0, size);
    length = std::clamp(span.length, 0, size - start);
    return length > 0;
}

// The cut of a cell's text: the window layer's, shared with its buttons.
using VostrelWindow::kEllipsis;
using VostrelWindow::ShownCharacters;
// A wrapping cell breaks its text at word ends, and inside a word longer
// than the cell (a path), as an edit control does.
constexpr UINT kWrapFlags = DT_WORDBREAK | DT_EDITCONTROL | DT_NOPREFIX;

// The window's display context with a font selected, for measuring text
// outside a paint; both are given back at the end of the scope.
class MeasuringDC {
public:
    MeasuringDC(HWND window, HFONT font) : window_(window), dc_(GetDC(window)), old_(SelectObject(dc_, font)) {}
    ~MeasuringDC() {
        SelectObject(dc_, old_);
        ReleaseDC(window_, dc_);
    }
    MeasuringDC(const MeasuringDC&) = delete;
    MeasuringDC& operator=(const MeasuringDC&) = delete;
    operator HDC() const { return dc_; }

private:
    HWND window_;
    HDC dc_;
    HGDIOBJ old_;
};

}  // namespace

ReportView::~ReportView() { Destroy(); }

bool ReportView::Create(HWND parent, int id, const RECT& rect, bool showHeader, DWORD extraStyle) {
    Destroy();
    DWORD style = WS_CHILD | WS_VISIBLE | WS_TABSTOP | WS_CLIPSIBLINGS | LVS_REPORT | LVS_OWNERDATA |
                  LVS_SHOWSELALWAYS | (showHeader ? 0 : LVS_NOCOLUMNHEADER) | extraStyle;
    list_ = CreateWindowExW(0, WC_LISTVIEWW, L"", style, rect.left, rect.top, rect.right - rect.left,
                            rect.bottom - rect.top, parent,
                            reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)),
                            GetModuleHandleW(nullptr), nullptr);
    if (!list_) return false;
    parent_ = parent;
    ListView_SetExtendedListViewStyle(list_, LVS_EX_FULLROWSELECT | LVS_EX_DOUBLEBUFFER);
    if (HFONT font = reinterpret_cast<HFONT>(SendMessageW(parent, WM_GETFONT, 0, 0)))
        SendMessageW(list_, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    SetWindowSubclass(list_, ListProc, reinterpret_cast<UINT_PTR>(this),
                      reinterpret_cast<DWORD_PTR>(this));
    SetWindowSubclass(parent_, ParentProc, reinterpret_cast<UINT_PTR>(this),
                      reinterpret_cast<DWORD_PTR>(this));

    tooltip_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                               WS_POPUP | TTS_ALWAYSTIP | TTS_NOPREFIX, CW_USEDEFAULT, CW_USEDEFAULT,
                               CW_USEDEFAULT, CW_USEDEFAULT, list_, nullptr,
                               GetModuleHandleW(nullptr), nullptr);
    if (tooltip_) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.uFlags = TTF_IDISHWND;
        tool.hwnd = list_;
        tool.uId = reinterpret_cast<UINT_PTR>(list_);
        tool.lpszText = LPSTR_TEXTCALLBACKW;
        SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
        SendMessageW(tooltip_, TTM_SETMAXTIPWIDTH, 0, 600);
    }
    SyncColumns();
    return true;
}

void ReportView::Destroy() {
    if (parent_) RemoveWindowSubclass(parent_, ParentProc, reinterpret_cast<UINT_PTR>(this));
    parent_ = nullptr;
    if (tooltip_ && IsWindow(tooltip_)) DestroyWindow(tooltip_);
    tooltip_ = nullptr;
    if (list_) {
        RemoveWindowSubclass(list_, ListProc, reinterpret_cast<UINT_PTR>(this));
        if (IsWindow(list_)) DestroyWindow(list_);
    }
    list_ = nullptr;
    if (boldFont_) DeleteObject(boldFont_);
    if (linkFont_) DeleteObject(linkFont_);
    if (rowHeightImages_) ImageList_Destroy(rowHeightImages_);
    rowHeightImages_ = nullptr;
    boldFont_ = linkFont_ = nullptr;
    updateDepth_ = 0;
    shownSortColumn_ = kSortMarksUnknown;
}

void ReportView::SetImageList(HIMAGELIST images) {
    images_ = images;
    // The cells' images are drawn by the view itself; a row height of its
    // own keeps the list's image list.
    if (list_ && !rowHeightImages_) ListView_SetImageList(list_, images, LVSIL_SMALL);
}

void ReportView::SetRowHeight(int pixels) {
    if (rowHeightImages_) ImageList_Destroy(rowHeightImages_);
    rowHeightImages_ = nullptr;
    // The list view takes its row height from the small image list; the
    // cells' own images are drawn by the view, so a blank list of the
    // wanted height can stand in for them (never lower than an icon).
    if (pixels > 0) rowHeightImages_ = ImageList_Create(1, std::max(pixels, kIconSize), ILC_COLOR32, 0, 1);
    if (list_) ListView_SetImageList(list_, rowHeightImages_ ? rowHeightImages_ : images_, LVSIL_SMALL);
}

int ReportView::WrappedTextHeight(int row, int column) const {
    const ReportRecord* record = RecordAt(row);
    const ReportCell* cell = record ? record->Cell(column) : nullptr;
    const int view = ViewColumnOf(column);
    if (!cell || view < 0 || cell->Shown().empty()) return 0;
    const RECT rect{0, 0, ListView_GetColumnWidth(list_, view), 1};
    RECT box{TextLeft(*cell, rect), 0, rect.right - kCellPadding, 0};
    if (box.right <= box.left) return 0;
    MeasuringDC dc(list_, CellFont(cell->bold));
    const std::wstring& text = cell->Shown();
    return DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, kWrapFlags | DT_CALCRECT);
}

int ReportView::LineHeight() const {
    MeasuringDC dc(list_, Font());
    TEXTMETRICW metrics{};
    GetTextMetricsW(dc, &metrics);
    return metrics.tmHeight;
}

void ReportView::DrawWrapped(HDC dc, const ReportCell& cell, const RECT& rect, bool selected) {
    const std::wstring& text = cell.Shown();
    HGDIOBJ oldFont = SelectObject(dc, paintFonts_[cell.bold ? 1 : 0]);
    SetTextColor(dc, selected                             ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                     : cell.textColor != CLR_DEFAULT ? cell.textColor
                                                          : GetSysColor(COLOR_WINDOWTEXT));
    RECT box{TextLeft(cell, rect), rect.top, rect.right - kCellPadding, rect.bottom};
    // Measured first so that the lines sit in the middle of the row.
    RECT measure = box;
    int height = DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &measure, kWrapFlags | DT_CALCRECT);
    if (height < box.bottom - box.top) box.top += (box.bottom - box.top - height) / 2;
    DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &box, kWrapFlags | DT_END_ELLIPSIS);
    SelectObject(dc, oldFont);
}

void ReportView::SetRowGradient(COLORREF top, COLORREF bottom) {
    gradientTop_ = top;
    gradientBottom_ = bottom;
    if (list_) InvalidateRect(list_, nullptr, FALSE);
}

void ReportView::SetVerticalGridLines(bool on) {
    verticalGrid_ = on;
    if (list_) InvalidateRect(list_, nullptr, FALSE);
}

void ReportView::SetSelectionHighlight(bool on) {
    selectionHighlight_ = on;
    if (list_) InvalidateRect(list_, nullptr, FALSE);
}

// ---- Columns ------------------------------------------------------------------

void ReportView::ReadColumnWidths() {
    for (size_t v = 0; v < viewColumns_.size(); ++v) {
        int width = ListView_GetColumnWidth(list_, static_cast<int>(v));
        if (ReportColumn* column = model_.Column(viewColumns_[v]); column && width > 0)
            column->width = width;
    }
}

void ReportView::SetAutoColumnSizing(bool on) {
    autoColumnSizing_ = on;
    if (on) FitColumns();
}

void ReportView::SetWidthsChosenByUser(bool chosen) {
    widthsChosenByUser_ = chosen;
    FitColumns();
}

void ReportView::FitColumns() {
    if (!list_ || !autoColumnSizing_ || viewColumns_.empty()) return;
    // Room for a vertical scroll bar is always left: its coming and going
    // with the row count then moves no column (and with thousands of rows
    // the list view pays dearly for every width it is given).
    RECT client{};
    GetClientRect(list_, &client);
    fittedWidth_ = client.right - client.left;
    int scrollBar = GetSystemMetrics(SM_CXVSCROLL);
    int available = client.right - client.left -
                    ((GetWindowLongPtrW(list_, GWL_STYLE) & WS_VSCROLL) ? 0 : scrollBar);
    const size_t count = viewColumns_.size();
    std::vector<int> widths(count);
    for (size_t v = 0; v < count; ++v) widths[v] = ListView_GetColumnWidth(list_, static_cast<int>(v));
    if (shares_.size() != count) shares_ = widths;
    int fixed = 0;
    for (size_t v = 0; v < count; ++v)
        if (model_.Column(viewColumns_[v])->fixedWidth) fixed += widths[v];
    const int room = available - fixed;
    if (room <= 0) return;

    // The flexible columns share the room by their shares; one that would
    // get less than its least width (or more than its most) gets that, and
    // the others share what is left, until every column is within its limits.
    const bool minimums = !columnsSizedByUser_ && !widthsChosenByUser_;
    std::vector<int> target = widths;
    std::vector<bool> pinned(count, false);
    for (bool again = true; again;) {
        again = false;
        long long shareSum = 0;
        int left = room;
        size_t last = count;
        for (size_t v = 0; v < count; ++v) {
            if (model_.Column(viewColumns_[v])->fixedWidth) continue;
            if (pinned[v]) {
                left -= target[v];
            } else {
                shareSum += std::max(shares_[v], 1);
                last = v;
            }
        }
        if (last == count) break;
        int given = 0;
        for (size_t v = 0; v < count; ++v) {
            const ReportColumn& column = *model_.Column(viewColumns_[v]);
            if (column.fixedWidth || pinned[v]) continue;
            // The last flexible column takes what rounding left over.
            int width = v == last ? left - given
                                  : static_cast<int>(static_cast<long long>(std::max(shares_[v], 1)) * left / shareSum);
            given += width;
            target[v] = std::max(width, 1);
            if (minimums && column.minWidth > 0 && target[v] < column.minWidth) {
                target[v] = column.minWidth;
                pinned[v] = true;
                again = true;
            } else if (minimums && column.maxWidth > 0 && target[v] > column.maxWidth) {
                target[v] = column.maxWidth;
                pinned[v] = true;
                again = true;
            }
        }
    }
    if (target == widths) return;
    for (size_t v = 0; v < count; ++v)
        if (target[v] != widths[v]) ListView_SetColumnWidth(list_, static_cast<int>(v), target[v]);
    ReadColumnWidths();
    RefreshHeaderTips();
}

int ReportView::CellWidthFor(const std::wstring& text, bool bold) const {
    MeasuringDC dc(list_, CellFont(bold));
    return TextWidth(dc, text.c_str(), static_cast<int>(text.size())) + 2 * kCellPadding;
}

std::wstring ReportView::VisibleText(int row, int column) const {
    const ReportRecord* record = RecordAt(row);
    const ReportCell* cell = record ? record->Cell(column) : nullptr;
    const int view = ViewColumnOf(column);
    if (!cell || view < 0) return std::wstring();
    const RECT rect{0, 0, ListView_GetColumnWidth(list_, view), 1};
    const int room = rect.right - kCellPadding - TextLeft(*cell, rect);
    const std::wstring& text = cell->Shown();
    if (room <= 0 || text.empty()) return std::wstring();
    MeasuringDC dc(list_, CellFont(cell->bold));
    return VostrelWindow::FitText(dc, text, room);
}

int ReportView::ColumnWidth(int column) const {
    int view = ViewColumnOf(column);
    if (list_ && view >= 0) return ListView_GetColumnWidth(list_, view);
    const ReportColumn* model = model_.Column(column);
    return model ? model->width : 0;
}

void ReportView::SyncColumns() {
    if (!list_) return;
    ReadColumnWidths();
    while (ListView_DeleteColumn(list_, 0)) {
    }
    viewColumns_.clear();
    for (int c = 0; c < model_.ColumnCount(); ++c) {
        const ReportColumn& column = *model_.Column(c);
        if (!column.visible) continue;
        LVCOLUMNW item{};
        item.mask = LVCF_FMT | LVCF_WIDTH | LVCF_TEXT | LVCF_SUBITEM;
        item.fmt = LVCFMT_LEFT;
        if (column.headerIcon >= 0) {
            item.mask |= LVCF_IMAGE;
            item.fmt |= LVCFMT_IMAGE;
            item.iImage = column.headerIcon;
        }
        item.cx = column.width;
        std::wstring caption = column.caption;
        item.pszText = caption.data();
        item.iSubItem = static_cast<int>(viewColumns_.size());
        if (ListView_InsertColumn(list_, static_cast<int>(viewColumns_.size()), &item) < 0) continue;
        viewColumns_.push_back(c);
    }
    shares_.clear();  // the new columns share the room by the widths they were given
    shownSortColumn_ = kSortMarksUnknown;  // new header items show none yet
    ShowSortMarks();
    RefreshHeaderTips();
    FitColumns();
}

void ReportView::ShowSortMarks() {
    int first = model_.FirstSortColumn();
    bool ascending = model_.IsAscending(first);
    // Every populate comes here: a header told the marks it already shows
    // would only repaint itself for nothing.
    if (first == shownSortColumn_ && ascending == shownSortAscending_) return;
    HWND header = ListView_GetHeader(list_);
    if (!header) return;
    for (size_t v = 0; v < viewColumns_.size(); ++v) {
        HDITEMW item{};
        item.mask = HDI_FORMAT;
        if (!Header_GetItem(header, static_cast<int>(v), &item)) continue;
        int format = item.fmt & ~(HDF_SORTUP | HDF_SORTDOWN);
        if (viewColumns_[v] == first) format |= ascending ? HDF_SORTUP : HDF_SORTDOWN;
        if (format == item.fmt) continue;
        item.fmt = format;
        Header_SetItem(header, static_cast<int>(v), &item);
    }
    shownSortColumn_ = first;
    shownSortAscending_ = ascending;
}

void ReportView::RefreshHeaderTips() {
    HWND header = ListView_GetHeader(list_);
    if (!tooltip_ || !header) return;
    for (UINT_PTR id = kHeaderTipBase; id < kHeaderTipBase + headerTips_; ++id) {
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.hwnd = header;
        tool.uId = id;
        SendMessageW(tooltip_, TTM_DELTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
    headerTips_ = viewColumns_.size();
    for (size_t v = 0; v < viewColumns_.size(); ++v) {
        const ReportColumn& column = *model_.Column(viewColumns_[v]);
        if (column.headerTooltip.empty()) continue;
        TTTOOLINFOW tool{};
        tool.cbSize = sizeof(tool);
        tool.uFlags = TTF_SUBCLASS;
        tool.hwnd = header;
        tool.uId = kHeaderTipBase + v;
        Header_GetItemRect(header, static_cast<int>(v), &tool.rect);
        std::wstring text = column.headerTooltip;
        tool.lpszText = text.data();
        SendMessageW(tooltip_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
    }
}

int ReportView::ViewColumnOf(int column) const {
    auto it = std::find(viewColumns_.begin(), viewColumns_.end(), column);
    return it == viewColumns_.end() ? -1 : static_cast<int>(it - viewColumns_.begin());
}

// ---- Rows ---------------------------------------------------------------------

ReportRecord* ReportView::RecordAt(int row) const {
    const std::vector<ReportRow>& rows = model_.Rows();
    if (row < 0 || row >= static_cast<int>(rows.size())) return nullptr;
    return rows[row].record;
}

int ReportView::FocusedRow() const {
    return list_ ? ListView_GetNextItem(list_, -1, LVNI_FOCUSED) : -1;
}

ReportRecord* ReportView::FocusedRecord() const { return RecordAt(FocusedRow()); }

void ReportView::SetFocusedRow(int row, bool select) {
    if (!list_ || row < 0 || row >= RowCount()) return;
    UINT state = LVIS_FOCUSED | (select ? LVIS_SELECTED : 0);
    ListView_SetItemState(list_, row, state, state);
}

int ReportView::TopRow() const { return list_ ? ListView_GetTopIndex(list_) : 0; }

void ReportView::ScrollToTop(int row) {
    if (!list_ || RowCount() == 0) return;
    row = std::clamp(row, 0, RowCount() - 1);
    RECT first{};
    if (!ListView_GetItemRect(list_, 0, &first, LVIR_BOUNDS)) return;
    int height = first.bottom - first.top;
    int current = TopRow();
    if (height > 0 && row != current) ListView_Scroll(list_, 0, (row - current) * height);
}

void ReportView::EnsureVisible(int row) {
    if (list_ && row >= 0 && row < RowCount()) ListView_EnsureVisible(list_, row, FALSE);
}

void ReportView::Populate() {
    if (!list_) {
        model_.Populate();
        return;
    }
    // The list looks for the next selected row by visiting every row after
    // the last one, so the search stops at the last of the selected count
    // (none selected: no search at all).
    std::vector<int> marked;
    int count = ListView_GetSelectedCount(list_);
    for (int i = -1; static_cast<int>(marked.size()) < count;) {
        i = ListView_GetNextItem(list_, i, LVNI_SELECTED);
        if (i < 0) break;
        marked.push_back(i);
    }
    std::vector<ReportRecord*> selected;
    for (int i : marked)
        if (ReportRecord* record = RecordAt(i)) selected.push_back(record);
    ReportRecord* focused = FocusedRecord();

    ++quietDepth_;
    // Item by item: for the whole list the control would visit every row.
    if (int row = FocusedRow(); row >= 0) marked.push_back(row);
    for (int row : marked) ListView_SetItemState(list_, row, 0, LVIS_SELECTED | LVIS_FOCUSED);
    model_.Populate();
    ListView_SetItemCountEx(list_, RowCount(), LVSICF_NOSCROLL);

    for (ReportRecord* record : selected)
        if (int row = RowOf(record); row >= 0) ListView_SetItemState(list_, row, LVIS_SELECTED, LVIS_SELECTED);
    if (int row = RowOf(focused); row >= 0) ListView_SetItemState(list_, row, LVIS_FOCUSED, LVIS_FOCUSED);
    --quietDepth_;
    ShowSortMarks();
    if (!InUpdate()) InvalidateRect(list_, nullptr, FALSE);
}

void ReportView::BeginUpdate() {
    if (updateDepth_++ > 0 || !list_) return;
    savedTopRow_ = TopRow();
}

void ReportView::EndUpdate() {
    if (updateDepth_ == 0 || --updateDepth_ > 0) return;
    Populate();
    if (!list_) return;
    ScrollToTop(savedTopRow_);
    InvalidateRect(list_, nullptr, TRUE);
}

// ---- Geometry -----------------------------------------------------------------

bool ReportView::GetCellRect(int row, int column, RECT& rect) const {
    int view = ViewColumnOf(column);
    if (!list_ || view < 0 || row < 0 || row >= RowCount()) return false;
    RECT bounds{};
    if (!ListView_GetItemRect(list_, row, &bounds, LVIR_BOUNDS)) return false;
    int left = bounds.left;
    for (int v = 0; v < view; ++v) left += ListView_GetColumnWidth(list_, v);
    rect = RECT{left, bounds.top, left + ListView_GetColumnWidth(list_, view), bounds.bottom};
    return true;
}

int ReportView::TextLeft(const ReportCell& cell, const RECT& rect) const {
    return rect.left + kCellPadding + (cell.icon >= 0 && images_ ? kIconSize + kCellPadding : 0);
}

bool ReportView::GetLinkRect(int row, int column, int link, RECT& rect) const {
    const ReportRecord* record = RecordAt(row);
    const ReportCell* cell = record ? record->Cell(column) : nullptr;
    RECT cellRect{};
    int start = 0;
    int length = 0;
    if (!cell || !LinkSpan(*cell, link, start, length) || !GetCellRect(row, column, cellRect))
        return false;
    MeasuringDC dc(list_, CellFont(cell->bold));
    const std::wstring& text = cell->Shown();
    int left = TextLeft(*cell, cellRect) + TextWidth(dc, text.c_str(), start);
    int width = TextWidth(dc, text.c_str() + start, length);
    rect = RECT{left, cellRect.top, std::min<LONG>(left + width, cellRect.right), cellRect.bottom};
    return rect.right > rect.left;
}

ReportView::Hit ReportView::HitTest(POINT client) const {
    Hit hit;
    if (!list_) return hit;
    LVHITTESTINFO info{};
    info.pt = client;
    int row = ListView_HitTest(list_, &info);
    if (row < 0 || row >= RowCount()) return hit;
    hit.row = row;
    for (size_t v = 0; v < viewColumns_.size(); ++v) {
        RECT cell{};
        if (GetCellRect(row, viewColumns_[v], cell) && client.x >= cell.left && client.x < cell.right) {
            hit.column = viewColumns_[v];
            break;
        }
    }
    const ReportRecord* record = RecordAt(row);
    const ReportCell* cell = record ? record->Cell(hit.column) : nullptr;
    for (int link = 0; cell && link < cell->LinkCount(); ++link) {
        RECT span{};
        if (GetLinkRect(row, hit.column, link, span) && PtInRect(&span, client)) {
            hit.link = link;
            break;
        }
    }
    return hit;
}

// ---- Drawing ------------------------------------------------------------------

HFONT ReportView::Font() const {
    HFONT font = list_ ? reinterpret_cast<HFONT>(SendMessageW(list_, WM_GETFONT, 0, 0)) : nullptr;
    return font ? font : static_cast<HFONT>(GetStockObject(DEFAULT_GUI_FONT));
}

void ReportView::MakeFonts() {
    HFONT base = Font();
    if (base == fontBase_ && boldFont_ && linkFont_) return;
    if (boldFont_) DeleteObject(boldFont_);
    if (linkFont_) DeleteObject(linkFont_);
    if (rowHeightImages_) ImageList_Destroy(rowHeightImages_);
    rowHeightImages_ = nullptr;
    LOGFONTW logFont{};
    GetObjectW(base, sizeof(logFont), &logFont);
    logFont.lfWeight = FW_BOLD;
    boldFont_ = CreateFontIndirectW(&logFont);
    logFont.lfWeight = FW_NORMAL;
    logFont.lfUnderline = TRUE;
    linkFont_ = CreateFontIndirectW(&logFont);
    fontBase_ = base;
}

HFONT ReportView::BoldFont() {
    MakeFonts();
    return boldFont_ ? boldFont_ : Font();
}

HFONT ReportView::CellFont(bool bold) const {
    // The bold font is made on first use; making it changes nothing a caller sees.
    return bold ? const_cast<ReportView*>(this)->BoldFont() : Font();
}

HFONT ReportView::LinkFont() {
    MakeFonts();
    return linkFont_ ? linkFont_ : Font();
}

LRESULT ReportView::OnCustomDraw(NMLVCUSTOMDRAW& draw) {
    switch (draw.nmcd.dwDrawStage) {
    case CDDS_PREPAINT: {
        // What every row of this paint needs, asked of the list once.
        paintWidths_.resize(viewColumns_.size());
        for (size_t v = 0; v < viewColumns_.size(); ++v)
            paintWidths_[v] = ListView_GetColumnWidth(list_, static_cast<int>(v));
        GetClientRect(list_, &paintClient_);
        paintTextHeight_[0] = paintTextHeight_[1] = -1;
        paintEllipsisWidth_[0] = paintEllipsisWidth_[1] = -1;
        // Every message to the list costs dearly under Wine: the fonts too
        // are asked for once a paint, not once a cell.
        paintFonts_[0] = Font();
        paintFonts_[1] = BoldFont();
        paintFonts_[2] = LinkFont();
        return CDRF_NOTIFYITEMDRAW;
    }
    case CDDS_ITEMPREPAINT:
        DrawRow(draw.nmcd.hdc, static_cast<int>(draw.nmcd.dwItemSpec), draw.nmcd.rc);
        return CDRF_SKIPDEFAULT;
    default:
        return CDRF_DODEFAULT;
    }
}

void ReportView::DrawRow(HDC dc, int row, const RECT& given) {
    const std::vector<ReportRow>& rows = model_.Rows();
    if (row < 0 || row >= static_cast<int>(rows.size())) return;
    // The list hands over the row's bounds with the notification; only
    // without them is it asked.
    RECT bounds = given;
    if (IsRectEmpty(&bounds) && !ListView_GetItemRect(list_, row, &bounds, LVIR_BOUNDS)) return;
    bounds.right = std::max(bounds.right, paintClient_.right);
    int oldMode = SetBkMode(dc, TRANSPARENT);
    const ReportRow& line = rows[row];

    if (!line.record) {
        // A group header: the group's caption in bold over a line.
        FillSolid(dc, bounds, GetSysColor(COLOR_WINDOW));
        HGDIOBJ oldFont = SelectObject(dc, paintFonts_[1]);
        SetTextColor(dc, GetSysColor(COLOR_WINDOWTEXT));
        std::wstring text = line.group->caption + L" (" + std::to_wstring(line.group->count) + L")";
        RECT textRect = bounds;
        textRect.left += kCellPadding;
        DrawTextW(dc, text.c_str(), static_cast<int>(text.size()), &textRect,
                  DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
        RECT lineRect{bounds.left, bounds.bottom - 1, bounds.right, bounds.bottom};
        FillSolid(dc, lineRect, kGroupLine);
        SelectObject(dc, oldFont);
        SetBkMode(dc, oldMode);
        return;
    }

    UINT state = ListView_GetItemState(list_, row, LVIS_SELECTED | LVIS_FOCUSED);
    bool selected = selectionHighlight_ && (state & LVIS_SELECTED) != 0;
    if (selected) {
        FillSolid(dc, bounds, GetSysColor(COLOR_HIGHLIGHT));
    } else if (rowPainter_ && rowPainter_(dc, *line.record, bounds)) {
    } else if (gradientTop_ != CLR_NONE) {
        int height = bounds.bottom - bounds.top;
        for (int y = 0; y < height; ++y) {
            RECT band{bounds.left, bounds.top + y, bounds.right, bounds.top + y + 1};
            FillSolid(dc, band, Blend(gradientTop_, gradientBottom_, y, height - 1));
        }
    } else {
        FillSolid(dc, bounds, GetSysColor(COLOR_WINDOW));
    }
    RECT clip{};
    GetClipBox(dc, &clip);
    int left = bounds.left;
    for (size_t v = 0; v < viewColumns_.size() && v < paintWidths_.size(); ++v) {
        int width = paintWidths_[v];
        RECT rect{left, bounds.top, left + width, bounds.bottom};
        left += width;
        if (rect.right <= clip.left || rect.left >= clip.right) continue;
        if (const ReportCell* cell = line.record->Cell(viewColumns_[v])) DrawCell(dc, *cell, rect, selected);
        if (verticalGrid_) FillSolid(dc, RECT{rect.right - 1, rect.top, rect.right, rect.bottom}, kGridLine);
    }
    if ((state & LVIS_FOCUSED) && GetFocus() == list_)
        DrawFocusRect(dc, &bounds);
    SetBkMode(dc, oldMode);
}

void ReportView::DrawCell(HDC dc, const ReportCell& cell, const RECT& rect, bool selected) {
    if (!selected && cell.background != CLR_DEFAULT && cell.background != CLR_NONE)
        FillSolid(dc, rect, cell.background);
    int height = rect.bottom - rect.top;
    if (cell.icon >= 0 && images_)
        ImageList_Draw(images_, cell.icon, dc, rect.left + kCellPadding,
                       rect.top + (height - kIconSize) / 2, ILD_TRANSPARENT);
    const std::wstring& text = cell.Shown();
    if (text.empty()) return;
    if (cell.wrap && cell.LinkCount() == 0) {
        DrawWrapped(dc, cell, rect, selected);
        return;
    }

    COLORREF plain = selected                              ? GetSysColor(COLOR_HIGHLIGHTTEXT)
                     : cell.textColor != CLR_DEFAULT ? cell.textColor
                                                           : GetSysColor(COLOR_WINDOWTEXT);
    HFONT normal = paintFonts_[cell.bold ? 1 : 0];
    HGDIOBJ oldFont = SelectObject(dc, normal);
    int& textHeight = paintTextHeight_[cell.bold ? 1 : 0];
    if (textHeight < 0) {
        TEXTMETRICW metrics{};
        GetTextMetricsW(dc, &metrics);
        textHeight = metrics.tmHeight;
    }
    int y = rect.top + (height - textHeight) / 2;
    int x = TextLeft(cell, rect);
    RECT clip{rect.left, rect.top, rect.right - kCellPadding, rect.bottom};

    // A text cut by the cell's edge ends with an ellipsis. A link is drawn
    // in the underlined form of the cell's font, which has its widths, so
    // one measure in the cell's font serves every run.
    const int whole = static_cast<int>(text.size());
    const int size = ShownCharacters(dc, text, clip.right - x, paintEdges_, paintEllipsisWidth_[cell.bold ? 1 : 0]);
    if (size < whole && clip.right > x) {
        const int ellipsisX = x + (size > 0 ? paintEdges_[static_cast<size_t>(size) - 1] : 0);
        SetTextColor(dc, plain);
        ExtTextOutW(dc, ellipsisX, y, ETO_CLIPPED, &clip, &kEllipsis, 1, nullptr);
    }

    // The text in runs: plain, link, plain, ... in the order of the spans.
    HFONT current = normal;
    int position = 0;
    auto draw = [&](int start, int length, bool link) {
        length = std::min(length, size - start);
        if (length <= 0) return;
        HFONT font = link ? paintFonts_[cell.bold ? 1 : 2] : normal;
        if (font != current) SelectObject(dc, current = font);
        SetTextColor(dc, link && !selected ? kLinkColour : plain);
        ExtTextOutW(dc, x, y, ETO_CLIPPED, &clip, text.c_str() + start, static_cast<UINT>(length),
                    nullptr);
        // Only a run that another follows needs its width.
        if (start + length < size) x += TextWidth(dc, text.c_str() + start, length);
    };
    for (int link = 0; link < cell.LinkCount(); ++link) {
        int start = 0;
        int length = 0;
        if (!LinkSpan(cell, link, start, length) || start < position) continue;
        draw(position, start - position, false);
        draw(start, length, true);
        position = start + length;
    }
    draw(position, size - position, false);
    SelectObject(dc, oldFont);
}

// ---- Messages -----------------------------------------------------------------

LRESULT CALLBACK ReportView::ParentProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                        UINT_PTR id, DWORD_PTR data) {
    auto* self = reinterpret_cast<ReportView*>(data);
    if (message == WM_NOTIFY && self->list_) {
        NMHDR& header = *reinterpret_cast<NMHDR*>(lParam);
        LRESULT result = 0;
        if (header.hwndFrom == self->list_ && self->OnParentNotify(header, result)) {
            // Answered here: the parent's own procedure (a dialog's too) never sees it.
            return result;
        }
    } else if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, ParentProc, id);
        self->parent_ = nullptr;
    }
    return DefSubclassProc(window, message, wParam, lParam);
}

bool ReportView::OnParentNotify(NMHDR& header, LRESULT& result) {
    switch (header.code) {
    case NM_CUSTOMDRAW:
        result = OnCustomDraw(reinterpret_cast<NMLVCUSTOMDRAW&>(header));
        return true;
    case LVN_GETDISPINFOW: {
        LVITEMW& item = reinterpret_cast<NMLVDISPINFOW&>(header).item;
        const ReportRow* row = item.iItem >= 0 && item.iItem < RowCount() ? &model_.Rows()[item.iItem]
                                                                           : nullptr;
        if ((item.mask & LVIF_TEXT) && item.pszText && item.cchTextMax > 0) {
            const wchar_t* text = L"";
            if (row && !row->record && item.iSubItem == 0)
                text = row->group->caption.c_str();
            else if (row && row->record && item.iSubItem < static_cast<int>(viewColumns_.size()))
                if (const ReportCell* cell = row->record->Cell(viewColumns_[item.iSubItem]))
                    text = cell->Shown().c_str();
            lstrcpynW(item.pszText, text, item.cchTextMax);
        }
        if (item.mask & LVIF_IMAGE) item.iImage = -1;
        result = 0;
        return true;
    }
    case LVN_COLUMNCLICK:
        OnColumnClick(reinterpret_cast<NMLISTVIEW&>(header).iSubItem);
        result = 0;
        return true;
    case LVN_ITEMCHANGED:
        OnItemChanged(reinterpret_cast<NMLISTVIEW&>(header));
        result = 0;
        return true;
    case NM_RCLICK:
    case NM_DBLCLK: {
        auto& activate = reinterpret_cast<NMITEMACTIVATE&>(header);
        Hit hit = HitTest(activate.ptAction);
        ReportRecord* record = RecordAt(hit.row);
        if (header.code == NM_RCLICK && callbacks_.rightClick) {
            POINT screen = activate.ptAction;
            ClientToScreen(list_, &screen);
            callbacks_.rightClick(record, hit.column, screen);
        } else if (header.code == NM_DBLCLK && callbacks_.doubleClick) {
            callbacks_.doubleClick(record, hit.column);
        }
        result = 0;
        return true;
    }
    default:
        return false;
    }
}

void ReportView::OnColumnClick(int viewColumn) {
    if (viewColumn < 0 || viewColumn >= static_cast<int>(viewColumns_.size())) return;
    if (!model_.ClickSortColumn(viewColumns_[viewColumn])) return;
    Populate();
    if (callbacks_.sortChanged) callbacks_.sortChanged();
}

void ReportView::OnItemChanged(const NMLISTVIEW& change) {
    if (quietDepth_ > 0 || !(change.uChanged & LVIF_STATE)) return;
    bool focusGained = (change.uNewState & LVIS_FOCUSED) && !(change.uOldState & LVIS_FOCUSED);
    if (focusGained && change.iItem >= 0 && callbacks_.focusChanging)
        callbacks_.focusChanging(RecordAt(change.iItem));
    if (((change.uNewState ^ change.uOldState) & LVIS_SELECTED) && callbacks_.selectionChanged)
        callbacks_.selectionChanged();
}

LRESULT CALLBACK ReportView::ListProc(HWND window, UINT message, WPARAM wParam, LPARAM lParam,
                                      UINT_PTR id, DWORD_PTR data) {
    auto* self = reinterpret_cast<ReportView*>(data);
    if (message == WM_NCDESTROY) {
        RemoveWindowSubclass(window, ListProc, id);
        self->list_ = nullptr;
        self->tooltip_ = nullptr;  // owned by the list: destroyed with it
        return DefSubclassProc(window, message, wParam, lParam);
    }
    LRESULT result = 0;
    if (self->OnListMessage(message, wParam, lParam, result)) return result;
    return DefSubclassProc(window, message, wParam, lParam);
}

bool ReportView::OnListMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_SIZE: {
        result = DefSubclassProc(list_, message, wParam, lParam);
        // Only a new width shares the room again: a horizontal scroll bar
        // that comes with the user's wider column changes the height alone,
        // and the width the user gave stands.
        RECT client{};
        GetClientRect(list_, &client);
        if (client.right - client.left != fittedWidth_) FitColumns();
        return true;
    }
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONUP:
    case WM_RBUTTONDOWN:
    case WM_RBUTTONUP: {
        POINT point{GET_X_LPARAM(lParam), GET_Y_LPARAM(lParam)};
        Hit hit = HitTest(point);
        if (tooltip_) {
            if (hit.row != tipRow_ || hit.column != tipColumn_) {
                tipRow_ = hit.row;
                tipColumn_ = hit.column;
                SendMessageW(tooltip_, TTM_POP, 0, 0);
            }
            MSG relay{list_, message, wParam, lParam, static_cast<DWORD>(GetMessageTime()), {}};
            SendMessageW(tooltip_, TTM_RELAYEVENT, 0, reinterpret_cast<LPARAM>(&relay));
        }
        if (message == WM_LBUTTONDOWN) {
            pressed_ = hit;
        } else if (message == WM_LBUTTONUP) {
            Hit down = pressed_;
            pressed_ = Hit{};
            // A link fires only when press and release are on the same span.
            if (hit.link >= 0 && hit.row == down.row && hit.column == down.column &&
                hit.link == down.link) {
                if (callbacks_.linkClicked) callbacks_.linkClicked(RecordAt(hit.row), hit.column, hit.link);
            } else if (hit.row >= 0 && callbacks_.leftClick) {
                callbacks_.leftClick(RecordAt(hit.row), hit.column);
            }
        }
        return false;
    }
    case WM_SETCURSOR:
        if (LOWORD(lParam) == HTCLIENT) {
            POINT point{};
            GetCursorPos(&point);
            ScreenToClient(list_, &point);
            if (HitTest(point).link >= 0) {
                SetCursor(LoadCursorW(nullptr, MAKEINTRESOURCEW(32649)));  // IDC_HAND
                result = TRUE;
                return true;
            }
        }
        return false;
    case WM_NOTIFY: {
        NMHDR& header = *reinterpret_cast<NMHDR*>(lParam);
        if (tooltip_ && header.hwndFrom == tooltip_ && header.code == TTN_GETDISPINFOW) {
            auto& info = reinterpret_cast<NMTTDISPINFOW&>(header);
            const ReportRecord* record = RecordAt(tipRow_);
            const ReportCell* cell = record ? record->Cell(tipColumn_) : nullptr;
            tipText_ = cell ? cell->Tooltip() : std::wstring();
            info.lpszText = tipText_.data();
            info.hinst = nullptr;
            result = 0;
            return true;
        }
        if (header.hwndFrom != ListView_GetHeader(list_)) return false;
        if (header.code == HDN_BEGINTRACKW || header.code == HDN_BEGINTRACKA ||
            header.code == HDN_DIVIDERDBLCLICKW || header.code == HDN_DIVIDERDBLCLICKA) {
            int view = reinterpret_cast<NMHEADERW&>(header).iItem;
            const ReportColumn* column =
                view >= 0 && view < static_cast<int>(viewColumns_.size()) ? model_.Column(viewColumns_[view])
                                                                         : nullptr;
            if (column && column->fixedWidth) {
                result = TRUE;
                return true;
            }
            if (header.code == HDN_DIVIDERDBLCLICKW || header.code == HDN_DIVIDERDBLCLICKA)
                columnsSizedByUser_ = true;
            return false;
        }
        if (header.code == HDN_ENDTRACKW || header.code == HDN_ENDTRACKA) {
            columnsSizedByUser_ = true;
            result = DefSubclassProc(list_, message, wParam, lParam);
            ReadColumnWidths();
            // The widths the user left are the shares from now on.
            shares_.clear();
            RefreshHeaderTips();
            return true;
        }
        return false;
    }
    default:
        return false;
    }
}
