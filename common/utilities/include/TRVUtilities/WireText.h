#pragma once
// Text on the wire: form values that leave the computer, and the UTF-8 of
// answers that come in.

#include <cstddef>
#include <string>

namespace TRVUtilities {

// Standard UTF-8: a surrogate pair becomes one four-byte sequence, a lone
// surrogate U+FFFD. Reads up to the first 0 unit. (The library's own UTF-8
// form, WideToUtf8, keeps each unit on its own for the stored text.)
std::string WideToStandardUtf8(const std::wstring& text);

// Appends one code point (at most U+10FFFF) as its standard UTF-8 sequence.
void AppendUtf8CodePoint(std::string& out, unsigned long code);

// One character of standard UTF-8 at bytes[i] (shortest form only, no
// surrogate, nothing past U+10FFFF): its code point, and i moved past it;
// false when the bytes there start no such character (i stays).
bool NextStandardUtf8(const unsigned char* bytes, std::size_t size, std::size_t& i,
                      unsigned long& codePoint);

// Whether the bytes are standard UTF-8 throughout.
bool IsStandardUtf8(const char* text, std::size_t size);

}  // namespace TRVUtilities
