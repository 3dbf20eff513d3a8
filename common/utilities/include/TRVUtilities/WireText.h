#pragma once
// Text for data that leaves the computer (form values on the wire).

#include <string>

namespace TRVUtilities {

// Standard UTF-8: a surrogate pair becomes one four-byte sequence, a lone
// surrogate U+FFFD. Reads up to the first 0 unit. (The library's own UTF-8
// form, WideToUtf8, keeps each unit on its own for the stored text.)
std::string WideToStandardUtf8(const std::wstring& text);

// Appends one code point (at most U+10FFFF) as its standard UTF-8 sequence.
void AppendUtf8CodePoint(std::string& out, unsigned long code);

}  // namespace TRVUtilities
