#pragma once
// How much of a text a cell or button of a given width shows: the whole
// text, or as much as fits followed by an ellipsis ("…"). The lists and the
// icon buttons cut their texts by these.

#include <windows.h>

#include <string>
#include <vector>

namespace VostrelWindow {

constexpr wchar_t kEllipsis = L'\x2026';

// How many of a text's characters show before an ellipsis. The characters
// end at rightEdges (cumulative, in pixels, one per character); the whole
// text when it fits in `room`, otherwise the most that fit together with an
// ellipsis of ellipsisWidth pixels, without a trailing blank and never half
// of a surrogate pair (0 when none fit).
int CharactersBeforeEllipsis(const wchar_t* text, const int* rightEdges, int count, int room, int ellipsisWidth);

// How many characters of `text` show in `room` pixels in the font selected
// into `dc`: all of them when they fit, else CharactersBeforeEllipsis (0 for
// no room). `edges` receives the characters' right edges; `ellipsisWidth`
// is measured when it is negative.
int ShownCharacters(HDC dc, const std::wstring& text, int room, std::vector<int>& edges, int& ellipsisWidth);

// The text as it shows in `room` pixels: whole, or cut and ending with "…".
std::wstring FitText(HDC dc, const std::wstring& text, int room);

}  // namespace VostrelWindow
