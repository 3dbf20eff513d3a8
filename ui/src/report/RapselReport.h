#pragma once
// The report upload's work: the report document of every load point, built
// from the history and rating databases, and the pure rules around it.

#include <windows.h>

#include <list>
#include <string>

class VostrelDatabase;
class RatingDatabase;

// Progress messages of the report dialog (the network library's sink sends
// the same): position, range, step, one step, state or text.
constexpr UINT WM_RAPSEL_POS = 1554;
constexpr UINT WM_RAPSEL_RANGE = 1555;
constexpr UINT WM_RAPSEL_STEP = 1556;
constexpr UINT WM_RAPSEL_STEP_IT = 1557;
constexpr UINT WM_RAPSEL_STATE = 1558;
// The worker ended: lParam 1 after a successful upload, else 0.
constexpr UINT WM_RAPSEL_DONE = WM_USER + 1;

// The rating a report gives an evaluation score: 4 malicious (below 2), 3
// suspicious (below 4), 2 undetermined (below 6), 0 not rated (above 10),
// else 1 safe.
int RatingOfScore(int score);

// A file code the server gave may name the next report file only when it is
// 1 to 64 ASCII letters, digits, '_' or '-'.
bool IsUsableFileCode(const std::wstring& code);
// dataFolder + "\_" + code + ".xml", or "\rapsel.xml" when the code is empty
// or unusable.
std::wstring NextReportPath(const std::wstring& dataFolder, const std::wstring& fileCode);

// The expiry (decimal seconds since 1970, a text not starting with a number
// reads as 0) in local time as "%a %b %d %Y"; empty when it cannot be shown.
std::wstring ExpiryText(const std::wstring& expireDate);

// Writes the report of every load point to reportPath, telling window
// (null: nobody) its progress. 0 only when no report could be created; a
// failed read or save leaves no file and still returns 1 (the compression
// then fails for want of it).
int BuildRapselReport(HWND window, VostrelDatabase& history, RatingDatabase& ratings,
                      const std::wstring& reportPath);
