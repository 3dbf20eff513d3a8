// The main window's side of the search: the position of the last match
// over the autorun list.

#include "frame/VostrelUIDlg.h"

void CVostrelUIDlg::ResetSearchPosition(bool redraw) {
    if (search_) search_->Reset(redraw);
}

void CVostrelUIDlg::FindNextEntry() {
    if (!search_ || !searchDialog_) return;
    search_->FindNext(searchDialog_->GetSearchText(), searchDialog_->GetSearchFlags());
}
