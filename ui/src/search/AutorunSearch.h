#pragma once
// Find-next over the autorun list: the text of the search dialog is looked
// for in the entry-name, command-line, company and changed-by cells of the
// shown rows, in display order. The position of the last match is kept so
// that each find-next goes on after it, and wraps to the top once.

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

#include "VostrelWindow/Seams.h"
#include "views/ReportView.h"

// The search dialog's options.
enum SearchFlags : unsigned {
    SEARCH_MATCH_CASE = 1,
    SEARCH_ENTRY_NAME = 2,
    SEARCH_COMMAND_LINE = 4,
    SEARCH_COMPANY = 8,
    SEARCH_CHANGED_BY = 16,
    SEARCH_CURRENT_TAB = 32,
    SEARCH_ALL_TABS = 64,
};

// The text colour of the matching cell.
constexpr COLORREF kSearchHighlight = RGB(56, 216, 120);

// The searched columns, in search order: the list column and the flag of each.
struct SearchedColumn {
    int listColumn;
    unsigned flag;
};
extern const SearchedColumn kSearchedColumns[4];

// The platform's wide lower-casing of a text.
std::wstring LowerSearchText(std::wstring text);

// The first match of `needle` (already lower-cased unless SEARCH_MATCH_CASE)
// in the visible records of `rows`, from row `startRow` on, after searched
// column `afterColumn` in that first row (-1: from its first). Header rows
// are passed over. Row -1 when nothing matches.
struct SearchHit {
    int row = -1;
    int column = -1;  // index into kSearchedColumns
};
SearchHit FindInRows(const std::vector<ReportRow>& rows, const std::wstring& needle, unsigned flags,
                     int startRow, int afterColumn);

class AutorunSearch {
public:
    struct Context {
        ReportView* view = nullptr;
        // Whether the list shows the "全て" category, and the switch to it.
        std::function<bool()> showsAllTab;
        std::function<void()> showAllTab;
        VostrelWindow::IMessageBoxes* messageBoxes = nullptr;
        HWND owner = nullptr;
    };

    explicit AutorunSearch(Context context) : context_(std::move(context)) {}

    // The match loses its colour; the next search starts from the top.
    void Reset(bool redraw);
    // The next match after the last one: highlighted and scrolled into
    // view; after the last match one pass from the top; otherwise the
    // message that nothing was found. true when a cell is highlighted.
    bool FindNext(const std::wstring& text, unsigned flags);

    const ReportRecord* MatchRecord() const { return match_; }
    int Row() const { return row_; }
    int Column() const { return column_; }

private:
    void ClearMatch();
    void Redraw();

    Context context_;
    ReportRecord* match_ = nullptr;
    int row_ = 0;
    int column_ = -1;
};
