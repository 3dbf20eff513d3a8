#pragma once
// Widths the lists give their columns so that what tells rows apart stays in
// view: a time column never loses its seconds while the list sizes its
// columns itself.

#include "views/ReportView.h"

// The width a cell needs for a whole time as the database stores it
// ("2026-12-15 05:41:18"), in the list's font, measured with its widest digit.
int TimeCellWidth(const ReportView& view);

// The column takes `width`, no less and no more, while the list sizes its
// columns itself: a content whose width is known (a time, the longest of a
// few fixed texts) is shown whole and leaves the rest to the others.
void HoldColumnWidth(ReportModel& model, int column, int width);
