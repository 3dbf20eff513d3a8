#pragma once
// Text and encoding helpers: the library's own UTF-8 form (one sequence per
// UTF-16 unit, as every stored database text is written), ANSI and C run-time
// conversions, ASCII-only case folding, splitting, numbers to text, hex text
// and random text. All functions are stateless.

#include <windows.h>

#include <cstddef>
#include <list>
#include <string>
#include <vector>

namespace TRVUtilities {

// ---- Encoding conversions -------------------------------------------------

// Encodes each UTF-16 unit on its own in one to three bytes (a surrogate pair
// becomes two three-byte sequences). Reads up to the first 0 unit; the string
// form stops at an embedded 0 as well. A null pointer gives an empty string.
std::string WideToUtf8(const wchar_t* text);
std::string WideToUtf8(const std::wstring& text);

// Decodes the library's UTF-8 form: one unit per one-, two- or three-byte
// sequence, continuation bytes taken by position. A standard four-byte
// sequence (lead F0..F4, three continuation bytes, a code point above U+FFFF)
// becomes its surrogate pair. The result ends at the first 0 unit.
std::wstring Utf8ToWide(const char* text);
std::wstring Utf8ToWide(const std::string& text);

// Buffer forms: *out receives a malloc'ed, 0-terminated buffer the caller
// frees with free(). Result: bytes (units) written including the terminator,
// or 0 with *out null when the allocation fails.
int WideToUtf8Buffer(const wchar_t* text, char** out);
int Utf8ToWideBuffer(const char* text, wchar_t** out);

// Text in the system's ANSI code page to wide text; empty for null or failure.
std::wstring AnsiToWide(const char* text);
std::wstring AnsiToWide(const std::string& text);

// Wide text to narrow C run-time text (default C locale: units up to 0xFF
// become the byte of the same value; anything above fails the whole text).
// Empty for null or failure.
std::string WideToNarrow(const wchar_t* text);
std::string WideToNarrow(const std::wstring& text);

// ---- Case, trimming, tests ------------------------------------------------
// Only the ASCII letters A-Z and a-z ever change case.

std::string ToUpperA(std::string text);
std::string ToLowerA(std::string text);
std::wstring ToUpperW(std::wstring text);
std::wstring ToLowerW(std::wstring text);
std::string& MakeUpperA(std::string& text);
std::string& MakeLowerA(std::string& text);
std::wstring& MakeUpperW(std::wstring& text);
std::wstring& MakeLowerW(std::wstring& text);

// Removes leading and trailing space, tab, line feed and carriage return.
std::string TrimA(const std::string& text);
std::wstring TrimW(const std::wstring& text);

// Cuts the text at every character of the delimiter set and appends the pieces
// (empty ones included, the rest after the last cut always) to the caller's
// container. With limit >= 0 cutting stops once the container holds `limit`
// entries (entries that were there before the call count too).
void SplitText(const std::wstring& text, const std::wstring& delimiters,
               std::list<std::wstring>& out, int limit = -1);
void SplitTextA(const std::string& text, const std::string& delimiters, std::list<std::string>& out,
                int limit = -1);
void SplitString(const std::wstring& text, const std::wstring& delimiters,
                 std::vector<std::wstring>& out, int limit = -1);
void SplitStringA(const std::string& text, const std::string& delimiters,
                  std::vector<std::string>& out, int limit = -1);
// Single-character delimiter forms.
void SplitText(const std::wstring& text, wchar_t delimiter, std::list<std::wstring>& out,
               int limit = -1);
void SplitString(const std::wstring& text, wchar_t delimiter, std::vector<std::wstring>& out,
                 int limit = -1);

// 1 when the text starts (ends) with the prefix (suffix); an empty prefix or
// suffix always matches. With caseSensitive 0 ASCII case is ignored.
int StartsWithW(const std::wstring& text, const std::wstring& prefix, int caseSensitive);
int StartsWithA(const std::string& text, const std::string& prefix, int caseSensitive);
int EndsWithW(const std::wstring& text, const std::wstring& suffix, int caseSensitive);
int EndsWithA(const std::string& text, const std::string& suffix, int caseSensitive);

// Whole-string comparison with ASCII letters folded: negative, 0 (equal) or
// positive. Strings of different length never compare equal.
int CompareNoCaseW(const std::wstring& a, const std::wstring& b);
int CompareNoCaseA(const std::string& a, const std::string& b);
// Same as CompareNoCaseW (the name the programs use).
int IsEqualNoCase(const std::wstring& a, const std::wstring& b);

// Names the platform holds to be one (registry keys and values, files, class
// ids, verbs): compared unit by unit after the platform's upper-case table
// folds each, as CompareStringOrdinal ignoring case compares them (letters
// beyond ASCII too: "\u00E4" and "\u00C4" are one name). Negative, 0 (one
// name) or positive: a total order, so it can key maps and indexes.
int CompareNames(const wchar_t* a, std::size_t aLength, const wchar_t* b, std::size_t bLength);
int CompareNames(const std::wstring& a, const std::wstring& b);
// 1 when `text` begins with `prefix` by that rule. In a map ordered by
// NameLess the names that begin with one prefix stand together from its
// lower_bound on.
int NameStartsWith(const std::wstring& text, const std::wstring& prefix);
struct NameLess {
    bool operator()(const std::wstring& a, const std::wstring& b) const {
        return CompareNames(a, b) < 0;
    }
};

// 1 when every character is a digit 0-9 or '-' (the empty text included).
int IsDecimalNumber(const std::wstring& text);
int IsDecimalNumberA(const std::string& text);

// ---- Counted text ---------------------------------------------------------

// A counted text (a registry value name, a value a certificate's name holds)
// may hold NUL units, which every text that ends at a NUL would cut into a
// false one. Its written form holds none: when the text holds a NUL or the
// two characters "\0", each NUL is written "\0" and each backslash "\\";
// every other text is written as it is. So a written form with "\0" in it is
// always an escaped one, and no two texts share a written form.
std::wstring WrittenCountedText(const std::wstring& text);

// ---- Numbers and bytes ----------------------------------------------------

// Radix 2 to 36, digits above 9 in lower case; an empty text for another
// radix. A '-' only for a negative signed value in radix 10; in any other
// radix a signed value's bits are written as an unsigned number of its width.
std::string NumberToTextA(int value, int radix = 10);
std::string NumberToTextA(long value, int radix = 10);
std::string NumberToTextA(unsigned int value, int radix = 10);
std::string NumberToTextA(unsigned long value, int radix = 10);
std::string NumberToTextA(long long value, int radix = 10);
std::string NumberToTextA(unsigned long long value, int radix = 10);
std::wstring NumberToTextW(int value, int radix = 10);
std::wstring NumberToTextW(long value, int radix = 10);
std::wstring NumberToTextW(unsigned int value, int radix = 10);
std::wstring NumberToTextW(unsigned long value, int radix = 10);
std::wstring NumberToTextW(long long value, int radix = 10);
std::wstring NumberToTextW(unsigned long long value, int radix = 10);
// Names the programs use for the signed 32- and 64-bit members.
std::wstring IntToTextW(int value, int radix = 10);
std::wstring Int64ToTextW(long long value, int radix = 10);

// "%f": fixed notation, six digits after the point.
std::string DoubleToTextA(double value);
std::wstring DoubleToTextW(double value);

// Hex text of a 32-bit value byte by byte from the most significant, "%02X"
// per byte; leading zero bytes are skipped unless keepLeadingZeros is set;
// "0" when nothing was written; "0x" in front when withPrefix is set.
std::string DwordToHexA(DWORD value, int keepLeadingZeros, int withPrefix);
std::wstring DwordToHexW(DWORD value, int keepLeadingZeros, int withPrefix);

// "%02X" per byte, the separator between bytes.
std::wstring BytesToHex(const void* data, DWORD count, const std::wstring& separator);

// Pieces: pairs of characters with an empty delimiter set, else SplitText at
// the delimiters. With a null buffer: count = number of pieces, 1. With a
// buffer: one byte per piece (its first two characters must be hex digits),
// 0 at the first malformed piece; the count is not written in this mode.
int HexTextToBytes(const std::wstring& text, BYTE* buffer, DWORD& count,
                   const std::wstring& delimiters);
// 1 and byte = hi * 16 + lo when both are hex digits; else 0, byte untouched.
int HexPairToByte(wchar_t hi, wchar_t lo, BYTE& byte);
// Copies 16 bytes into the GUID in memory order; 0 (guid untouched) otherwise.
int BytesToGuid(const void* data, DWORD length, GUID& guid);
int GuidFromBytes(const void* data, DWORD length, GUID& guid);

// Random texts from the C run time's secure generator (rand_s).
std::wstring RandomText(DWORD length, const std::wstring& alphabet);
std::wstring RandomLetters(DWORD length, int upperCase, int lowerCase);
std::wstring RandomAlphanumeric(DWORD length, int upperCase, int lowerCase);
std::wstring RandomDigits(DWORD length);

// Byte-wise XOR with a repeating key. This hides nothing: never put a secret
// through it. An empty key produces nothing.
// C-string form: *out receives a malloc'ed buffer of data length + 1 bytes
// (result and a 0 byte); nothing happens when a pointer is null. Returns 1
// when the buffer was made, else 0.
int XorWithKey(const char* data, const char* key, char** out);
// Appends the result bytes to `output`; returns the data length (0 for an
// empty key, with nothing appended).
std::size_t XorWithKey(const std::string& data, const std::string& key, std::string& output);
std::string XorWithKey(const std::string& data, const std::string& key);

}  // namespace TRVUtilities
