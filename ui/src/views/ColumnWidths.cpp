#include "views/ColumnWidths.h"

#include <string>

int TimeCellWidth(const ReportView& view) {
    wchar_t widest = L'0';
    int widestWidth = 0;
    for (wchar_t digit = L'0'; digit <= L'9'; ++digit) {
        const int width = view.CellWidthFor(std::wstring(1, digit));
        if (width > widestWidth) {
            widest = digit;
            widestWidth = width;
        }
    }
    std::wstring time = L"0000-00-00 00:00:00";
    for (wchar_t& c : time)
        if (c == L'0') c = widest;
    return view.CellWidthFor(time);
}

void HoldColumnWidth(ReportModel& model, int column, int width) {
    ReportColumn& held = *model.Column(column);
    held.minWidth = width;
    held.maxWidth = width;
}
