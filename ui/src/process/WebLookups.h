#pragma once
// The web pages a file is looked up on: a web search for its name and digest,
// the rating service's search for its SHA-1 and a file-report page for its
// name. The hosts are settings under the product's key (ServerValue names,
// "host" or "host:port"); without one, built-in hosts of our own domain.

#include <string>

#include "VostrelWindow/Seams.h"

class ReportRecord;

constexpr wchar_t kWebSearchHost[] = L"search.kelmarverozaru.com";
constexpr wchar_t kRatingSearchHost[] = L"zpr.kelmarverozaru.com";
constexpr wchar_t kFileReportHost[] = L"files.kelmarverozaru.com";

// UTF-8 bytes of the text, every byte but the unreserved letters, digits and
// "-._~" written as %XX: a name with '&', '#', '+' or a blank stays one word.
std::wstring PercentEncodeWord(const std::wstring& text);

// The addresses as the browser gets them (NormalizeUrlForBrowser); empty
// when the configured host makes no address.
std::wstring BuildWebSearchUrl(const std::wstring& first, const std::wstring& second);
std::wstring BuildRatingSearchUrl(const std::wstring& sha1);
std::wstring BuildFileReportUrl(const std::wstring& fileName);

// The text after the last backslash (the whole text without one).
std::wstring FileNameOfPath(const std::wstring& path);

// A rating tooltip "first:second" split at its first colon; false (outputs
// untouched) without a colon.
bool SplitRatingTooltip(const std::wstring& tooltip, std::wstring& first, std::wstring& second);

// The web search for a detection name, the two halves of a verdict tooltip
// "first:second"; nothing without a colon. The number of addresses handed
// to the opener.
int LookUpVerdictOnWeb(const std::wstring& tooltip, VostrelWindow::IUrlOpener& opener);

// What a double click on a cell of the autorun list looks up. Cell 0: the
// web search for the two halves of its rating tooltip. Any other cell: the
// web search for the target file's name and MD5, then the rating service's
// search for its SHA-1, when the file can be hashed. A record without row
// data, a tooltip without colon or a row without readable target opens
// nothing. The number of addresses handed to the opener.
int LookUpRowOnWeb(const ReportRecord* record, int column, VostrelWindow::IUrlOpener& opener);
