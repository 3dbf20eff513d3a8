#include "search/AutorunSearch.h"

#include "../../res/resource.h"
#include "VostrelWindow/Dialog.h"
#include "autorun/AutorunList.h"

const SearchedColumn kSearchedColumns[4] = {
    {kColumnEntryName, SEARCH_ENTRY_NAME},
    {kColumnCommandLine, SEARCH_COMMAND_LINE},
    {kColumnCompany, SEARCH_COMPANY},
    {kColumnChangedBy, SEARCH_CHANGED_BY},
};

std::wstring LowerSearchText(std::wstring text) {
    if (!text.empty()) CharLowerBuffW(text.data(), static_cast<DWORD>(text.size()));
    return text;
}

SearchHit FindInRows(const std::vector<ReportRow>& rows, const std::wstring& needle, unsigned flags,
                     int startRow, int afterColumn) {
    const bool matchCase = (flags & SEARCH_MATCH_CASE) != 0;
    int c0 = afterColumn;
    for (int r = startRow < 0 ? 0 : startRow; r < static_cast<int>(rows.size()); ++r, c0 = -1) {
        const ReportRecord* record = rows[static_cast<size_t>(r)].record;
        if (!record || !record->IsVisible()) continue;
        for (int c = c0 + 1; c < 4; ++c) {
            if (!(flags & kSearchedColumns[c].flag)) continue;
            const ReportCell* cell = record->Cell(kSearchedColumns[c].listColumn);
            if (!cell) continue;
            // What the cell shows is what the user looks for.
            const std::wstring& shown = cell->Shown();
            bool found = matchCase ? shown.find(needle) != std::wstring::npos
                                   : LowerSearchText(shown).find(needle) != std::wstring::npos;
            if (found) return SearchHit{r, c};
        }
    }
    return SearchHit{};
}

void AutorunSearch::ClearMatch() {
    if (!match_) return;
    ReportCell* cell = match_->Cell(kSearchedColumns[column_ < 0 ? 0 : column_].listColumn);
    const ReportCell* first = match_->Cell(kColumnType);
    if (cell) cell->textColor = first ? first->textColor : CLR_DEFAULT;
    match_ = nullptr;
}

void AutorunSearch::Redraw() {
    if (context_.view && context_.view->Handle()) InvalidateRect(context_.view->Handle(), nullptr, FALSE);
}

void AutorunSearch::Reset(bool redraw) {
    if (match_) {
        ClearMatch();
        if (redraw) Redraw();
    }
    row_ = 0;
    column_ = -1;
}

bool AutorunSearch::FindNext(const std::wstring& text, unsigned flags) {
    if (!context_.view) return false;
    ReportView& view = *context_.view;
    // At most two passes: the second, from the top, only after a match.
    for (int pass = 0; pass < 2; ++pass) {
        const int startRow = row_;
        const int afterColumn = column_;
        const bool hadMatch = match_ != nullptr;
        ClearMatch();
        if (text.empty()) return false;
        const std::wstring needle = (flags & SEARCH_MATCH_CASE) ? text : LowerSearchText(text);
        if ((flags & SEARCH_ALL_TABS) && context_.showsAllTab && !context_.showsAllTab() && context_.showAllTab)
            context_.showAllTab();

        SearchHit hit = FindInRows(view.Model().Rows(), needle, flags, startRow, afterColumn);
        if (hit.row >= 0) {
            match_ = view.RecordAt(hit.row);
            row_ = hit.row;
            column_ = hit.column;
            if (ReportCell* cell = match_->Cell(kSearchedColumns[hit.column].listColumn))
                cell->textColor = kSearchHighlight;
            view.EnsureVisible(hit.row);
            Redraw();
            return true;
        }
        if (!hadMatch) {
            if (context_.messageBoxes)
                context_.messageBoxes->Show(context_.owner, VostrelWindow::LoadText(IDS_SEARCH_NOTHING_FOUND),
                                            L"Vostrel", MB_ICONINFORMATION);
            Redraw();
            return false;
        }
        Reset(false);
    }
    Redraw();
    return false;
}
