#define _CRT_RAND_S
#include "TRVUtilities/Text.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <type_traits>

namespace TRVUtilities {

// ---- The library's UTF-8 form ---------------------------------------------

namespace {

std::size_t EncodedLength(wchar_t unit) {
    const unsigned u = static_cast<unsigned short>(unit);
    if (u < 0x80) return 1;
    if (u >= 0x800) return 3;
    return 2;
}

std::size_t CountEncoded(const wchar_t* text) {
    std::size_t n = 0;
    for (const wchar_t* p = text; *p; ++p) n += EncodedLength(*p);
    return n;
}

// Writes the sequences for every unit of text; out has room for all of them.
void EncodeUnits(const wchar_t* text, char* out) {
    unsigned char* o = reinterpret_cast<unsigned char*>(out);
    for (const wchar_t* p = text; *p; ++p) {
        const unsigned u = static_cast<unsigned short>(*p);
        if (u < 0x80) {
            *o++ = static_cast<unsigned char>(u);
        } else if (u < 0x800) {
            *o++ = static_cast<unsigned char>(0xC0 | (u >> 6));
            *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
        } else {
            *o++ = static_cast<unsigned char>(0xE0 | (u >> 12));
            *o++ = static_cast<unsigned char>(0x80 | ((u >> 6) & 0x3F));
            *o++ = static_cast<unsigned char>(0x80 | (u & 0x3F));
        }
    }
}

bool IsContinuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// One decoded sequence: how many input bytes it takes and which units it
// gives (one, or two for a four-byte sequence). `bytes` 0 means the sequence
// was cut short by the terminating 0 and is dropped; decoding ends there.
struct Sequence {
    std::size_t bytes = 0;
    std::size_t units = 0;
    wchar_t unit[2] = {0, 0};
};

Sequence DecodeSequence(const unsigned char* p) {
    Sequence s;
    const unsigned b0 = p[0];
    if (b0 < 0x80) {
        s.bytes = 1;
        s.units = 1;
        s.unit[0] = static_cast<wchar_t>(b0);
        return s;
    }
    if (b0 >= 0xF0 && b0 <= 0xF4 && IsContinuation(p[1]) && IsContinuation(p[2]) &&
        IsContinuation(p[3])) {
        // Standard UTF-8 from outside (servers, XML files): a character beyond
        // the Basic Multilingual Plane, stored as its surrogate pair.
        const unsigned cp =
            ((b0 & 0x07) << 18) | ((p[1] & 0x3Fu) << 12) | ((p[2] & 0x3Fu) << 6) | (p[3] & 0x3Fu);
        if (cp >= 0x10000 && cp <= 0x10FFFF) {
            const unsigned v = cp - 0x10000;
            s.bytes = 4;
            s.units = 2;
            s.unit[0] = static_cast<wchar_t>(0xD800 | (v >> 10));
            s.unit[1] = static_cast<wchar_t>(0xDC00 | (v & 0x3FF));
            return s;
        }
    }
    if (b0 < 0xE0) {
        if (p[1] == 0) return s;
        s.bytes = 2;
        s.units = 1;
        s.unit[0] = static_cast<wchar_t>(((b0 & 0x1F) << 6) | (p[1] & 0x3F));
        return s;
    }
    if (p[1] == 0 || p[2] == 0) return s;
    s.bytes = 3;
    s.units = 1;
    s.unit[0] = static_cast<wchar_t>(((b0 & 0x0F) << 12) | ((p[1] & 0x3Fu) << 6) | (p[2] & 0x3Fu));
    return s;
}

std::size_t CountDecoded(const char* text) {
    std::size_t n = 0;
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const Sequence s = DecodeSequence(p);
        if (s.bytes == 0) break;
        n += s.units;
        p += s.bytes;
    }
    return n;
}

void DecodeUnits(const char* text, wchar_t* out) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(text);
    while (*p) {
        const Sequence s = DecodeSequence(p);
        if (s.bytes == 0) break;
        for (std::size_t i = 0; i < s.units; ++i) *out++ = s.unit[i];
        p += s.bytes;
    }
}

}  // namespace

std::string WideToUtf8(const wchar_t* text) {
    if (!text) return std::string();
    std::string result(CountEncoded(text), '\0');
    EncodeUnits(text, result.data());
    return result;
}

std::string WideToUtf8(const std::wstring& text) {
    return WideToUtf8(text.c_str());
}

std::wstring Utf8ToWide(const char* text) {
    if (!text) return std::wstring();
    std::wstring result(CountDecoded(text), L'\0');
    DecodeUnits(text, result.data());
    // A sequence that decodes to 0 (such as C0 80) ends the text.
    const std::size_t nul = result.find(L'\0');
    if (nul != std::wstring::npos) result.resize(nul);
    return result;
}

std::wstring Utf8ToWide(const std::string& text) {
    return Utf8ToWide(text.c_str());
}

int WideToUtf8Buffer(const wchar_t* text, char** out) {
    if (!out) return 0;
    *out = nullptr;
    const wchar_t* src = text ? text : L"";
    const std::size_t count = CountEncoded(src);
    char* buffer = static_cast<char*>(std::malloc(count + 1));
    if (!buffer) return 0;
    EncodeUnits(src, buffer);
    buffer[count] = '\0';
    *out = buffer;
    return static_cast<int>(count + 1);
}

int Utf8ToWideBuffer(const char* text, wchar_t** out) {
    if (!out) return 0;
    *out = nullptr;
    const char* src = text ? text : "";
    const std::size_t count = CountDecoded(src);
    wchar_t* buffer = static_cast<wchar_t*>(std::malloc((count + 1) * sizeof(wchar_t)));
    if (!buffer) return 0;
    DecodeUnits(src, buffer);
    buffer[count] = L'\0';
    *out = buffer;
    return static_cast<int>(count + 1);
}

// ---- ANSI and C run-time conversions ----------------------------------------

std::wstring AnsiToWide(const char* text) {
    if (!text) return std::wstring();
    const UINT codePage = GetACP();
    const int needed = MultiByteToWideChar(codePage, 0, text, -1, nullptr, 0);
    if (needed <= 0) return std::wstring();
    std::wstring buffer(static_cast<std::size_t>(needed), L'\0');
    const int written = MultiByteToWideChar(codePage, 0, text, -1, buffer.data(), needed);
    if (written <= 0) return std::wstring();
    buffer.resize(wcslen(buffer.c_str()));
    return buffer;
}

std::wstring AnsiToWide(const std::string& text) {
    return AnsiToWide(text.c_str());
}

std::string WideToNarrow(const wchar_t* text) {
    if (!text) return std::string();
    const std::size_t length = wcslen(text);
    std::string buffer(length + 1, '\0');
    std::size_t converted = 0;
    if (wcstombs_s(&converted, buffer.data(), length + 1, text, length + 1) != 0) {
        return std::string();
    }
    buffer.resize(strlen(buffer.c_str()));
    return buffer;
}

std::string WideToNarrow(const std::wstring& text) {
    return WideToNarrow(text.c_str());
}

// ---- Case, trimming, tests --------------------------------------------------

namespace {

template <typename Char>
Char AsciiLower(Char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<Char>(c - 'A' + 'a') : c;
}

template <typename Char>
Char AsciiUpper(Char c) {
    return (c >= 'a' && c <= 'z') ? static_cast<Char>(c - 'a' + 'A') : c;
}

template <typename String>
String& LowerInPlace(String& text) {
    for (auto& c : text) c = AsciiLower(c);
    return text;
}

template <typename String>
String& UpperInPlace(String& text) {
    for (auto& c : text) c = AsciiUpper(c);
    return text;
}

template <typename String>
String Trim(const String& text) {
    using Char = typename String::value_type;
    const Char blanks[] = {' ', '\t', '\n', '\r', 0};
    const auto first = text.find_first_not_of(blanks);
    if (first == String::npos) return String();
    const auto last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

template <typename String, typename Container>
void Split(const String& text, const String& delimiters, Container& out, int limit) {
    std::size_t start = 0;
    std::size_t pos = text.find_first_of(delimiters, start);
    while (pos != String::npos && (limit < 0 || out.size() < static_cast<std::size_t>(limit))) {
        out.push_back(text.substr(start, pos - start));
        start = pos + 1;
        pos = text.find_first_of(delimiters, start);
    }
    out.push_back(text.substr(start));
}

template <typename String>
int Compare(const String& a, const String& b) {
    const std::size_t n = a.size() < b.size() ? a.size() : b.size();
    for (std::size_t i = 0; i < n; ++i) {
        using Unsigned = std::make_unsigned_t<typename String::value_type>;
        const int ca = static_cast<Unsigned>(AsciiLower(a[i]));
        const int cb = static_cast<Unsigned>(AsciiLower(b[i]));
        if (ca != cb) return ca - cb;
    }
    if (a.size() == b.size()) return 0;
    return a.size() < b.size() ? -1 : 1;
}

template <typename String>
int StartsWith(const String& text, const String& prefix, int caseSensitive) {
    if (text.size() < prefix.size()) return 0;
    const String head = text.substr(0, prefix.size());
    if (caseSensitive) return head == prefix ? 1 : 0;
    return Compare(head, prefix) == 0 ? 1 : 0;
}

template <typename String>
int EndsWith(const String& text, const String& suffix, int caseSensitive) {
    if (text.size() < suffix.size()) return 0;
    const String tail = text.substr(text.size() - suffix.size());
    if (caseSensitive) return tail == suffix ? 1 : 0;
    return Compare(tail, suffix) == 0 ? 1 : 0;
}

template <typename String>
int IsDecimal(const String& text) {
    for (const auto c : text) {
        if (!((c >= '0' && c <= '9') || c == '-')) return 0;
    }
    return 1;
}

}  // namespace

std::string ToUpperA(std::string text) {
    return UpperInPlace(text);
}
std::string ToLowerA(std::string text) {
    return LowerInPlace(text);
}
std::wstring ToUpperW(std::wstring text) {
    return UpperInPlace(text);
}
std::wstring ToLowerW(std::wstring text) {
    return LowerInPlace(text);
}
std::string& MakeUpperA(std::string& text) {
    return UpperInPlace(text);
}
std::string& MakeLowerA(std::string& text) {
    return LowerInPlace(text);
}
std::wstring& MakeUpperW(std::wstring& text) {
    return UpperInPlace(text);
}
std::wstring& MakeLowerW(std::wstring& text) {
    return LowerInPlace(text);
}

std::string TrimA(const std::string& text) {
    return Trim(text);
}
std::wstring TrimW(const std::wstring& text) {
    return Trim(text);
}

void SplitText(const std::wstring& text, const std::wstring& delimiters,
               std::list<std::wstring>& out, int limit) {
    Split(text, delimiters, out, limit);
}

void SplitTextA(const std::string& text, const std::string& delimiters, std::list<std::string>& out,
                int limit) {
    Split(text, delimiters, out, limit);
}

void SplitString(const std::wstring& text, const std::wstring& delimiters,
                 std::vector<std::wstring>& out, int limit) {
    Split(text, delimiters, out, limit);
}

void SplitStringA(const std::string& text, const std::string& delimiters,
                  std::vector<std::string>& out, int limit) {
    Split(text, delimiters, out, limit);
}

void SplitText(const std::wstring& text, wchar_t delimiter, std::list<std::wstring>& out,
               int limit) {
    Split(text, std::wstring(1, delimiter), out, limit);
}

void SplitString(const std::wstring& text, wchar_t delimiter, std::vector<std::wstring>& out,
                 int limit) {
    Split(text, std::wstring(1, delimiter), out, limit);
}

int StartsWithW(const std::wstring& text, const std::wstring& prefix, int caseSensitive) {
    return StartsWith(text, prefix, caseSensitive);
}
int StartsWithA(const std::string& text, const std::string& prefix, int caseSensitive) {
    return StartsWith(text, prefix, caseSensitive);
}
int EndsWithW(const std::wstring& text, const std::wstring& suffix, int caseSensitive) {
    return EndsWith(text, suffix, caseSensitive);
}
int EndsWithA(const std::string& text, const std::string& suffix, int caseSensitive) {
    return EndsWith(text, suffix, caseSensitive);
}

int CompareNoCaseW(const std::wstring& a, const std::wstring& b) {
    return Compare(a, b);
}
int CompareNoCaseA(const std::string& a, const std::string& b) {
    return Compare(a, b);
}
int IsEqualNoCase(const std::wstring& a, const std::wstring& b) {
    return Compare(a, b);
}

int CompareNames(const wchar_t* a, std::size_t aLength, const wchar_t* b, std::size_t bLength) {
    // CompareStringOrdinal counts in int: longer names go in pieces.
    constexpr std::size_t kPiece = 1u << 30;
    for (;;) {
        const std::size_t aPart = aLength < kPiece ? aLength : kPiece;
        const std::size_t bPart = bLength < kPiece ? bLength : kPiece;
        const bool last = aPart < kPiece || bPart < kPiece;
        const int result = ::CompareStringOrdinal(a, static_cast<int>(aPart), b,
                                                  static_cast<int>(bPart), TRUE);
        if (result != CSTR_EQUAL || last) return result - CSTR_EQUAL;
        a += aPart;
        b += bPart;
        aLength -= aPart;
        bLength -= bPart;
    }
}

int CompareNames(const std::wstring& a, const std::wstring& b) {
    return CompareNames(a.data(), a.size(), b.data(), b.size());
}

int NameStartsWith(const std::wstring& text, const std::wstring& prefix) {
    return text.size() >= prefix.size() &&
           CompareNames(text.data(), prefix.size(), prefix.data(), prefix.size()) == 0;
}

int IsDecimalNumber(const std::wstring& text) {
    return IsDecimal(text);
}
int IsDecimalNumberA(const std::string& text) {
    return IsDecimal(text);
}

// ---- Numbers ---------------------------------------------------------------

namespace {

template <typename String>
String UnsignedToText(unsigned long long value, int radix, bool negative) {
    if (radix < 2 || radix > 36) return String();
    typename String::value_type digits[72];
    std::size_t n = 0;
    do {
        const int d = static_cast<int>(value % static_cast<unsigned>(radix));
        digits[n++] = static_cast<typename String::value_type>(d < 10 ? '0' + d : 'a' + d - 10);
        value /= static_cast<unsigned>(radix);
    } while (value != 0);
    String text;
    if (negative) text.push_back('-');
    while (n > 0) text.push_back(digits[--n]);
    return text;
}

template <typename String, typename Signed>
String SignedToText(Signed value, int radix) {
    using Unsigned = std::make_unsigned_t<Signed>;
    if (radix == 10 && value < 0) {
        // Negate in the unsigned type so the smallest value does not overflow.
        const Unsigned magnitude = static_cast<Unsigned>(0) - static_cast<Unsigned>(value);
        return UnsignedToText<String>(magnitude, radix, true);
    }
    return UnsignedToText<String>(static_cast<Unsigned>(value), radix, false);
}

}  // namespace

std::string NumberToTextA(int value, int radix) {
    return SignedToText<std::string>(value, radix);
}
std::string NumberToTextA(long value, int radix) {
    return SignedToText<std::string>(value, radix);
}
std::string NumberToTextA(unsigned int value, int radix) {
    return UnsignedToText<std::string>(value, radix, false);
}
std::string NumberToTextA(unsigned long value, int radix) {
    return UnsignedToText<std::string>(value, radix, false);
}
std::string NumberToTextA(long long value, int radix) {
    return SignedToText<std::string>(value, radix);
}
std::string NumberToTextA(unsigned long long value, int radix) {
    return UnsignedToText<std::string>(value, radix, false);
}
std::wstring NumberToTextW(int value, int radix) {
    return SignedToText<std::wstring>(value, radix);
}
std::wstring NumberToTextW(long value, int radix) {
    return SignedToText<std::wstring>(value, radix);
}
std::wstring NumberToTextW(unsigned int value, int radix) {
    return UnsignedToText<std::wstring>(value, radix, false);
}
std::wstring NumberToTextW(unsigned long value, int radix) {
    return UnsignedToText<std::wstring>(value, radix, false);
}
std::wstring NumberToTextW(long long value, int radix) {
    return SignedToText<std::wstring>(value, radix);
}
std::wstring NumberToTextW(unsigned long long value, int radix) {
    return UnsignedToText<std::wstring>(value, radix, false);
}
std::wstring IntToTextW(int value, int radix) {
    return NumberToTextW(value, radix);
}
std::wstring Int64ToTextW(long long value, int radix) {
    return NumberToTextW(value, radix);
}

std::string DoubleToTextA(double value) {
    const int needed = std::snprintf(nullptr, 0, "%f", value);
    if (needed <= 0) return std::string();
    std::string text(static_cast<std::size_t>(needed) + 1, '\0');
    std::snprintf(text.data(), text.size(), "%f", value);
    text.resize(static_cast<std::size_t>(needed));
    return text;
}

std::wstring DoubleToTextW(double value) {
    const std::string narrow = DoubleToTextA(value);
    return std::wstring(narrow.begin(), narrow.end());
}

namespace {

template <typename String>
String DwordToHex(DWORD value, int keepLeadingZeros, int withPrefix) {
    static const char hex[] = "0123456789ABCDEF";
    String text;
    bool started = false;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const unsigned byte = (value >> shift) & 0xFF;
        if (byte != 0) started = true;
        if (byte != 0 || keepLeadingZeros || started) {
            text.push_back(static_cast<typename String::value_type>(hex[byte >> 4]));
            text.push_back(static_cast<typename String::value_type>(hex[byte & 0xF]));
        }
    }
    if (text.empty()) text.push_back('0');
    if (withPrefix) {
        const typename String::value_type prefix[] = {'0', 'x', 0};
        text.insert(0, prefix);
    }
    return text;
}

int HexDigitValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') return c - L'0';
    if (c >= L'A' && c <= L'F') return c - L'A' + 10;
    if (c >= L'a' && c <= L'f') return c - L'a' + 10;
    return -1;
}

}  // namespace

std::string DwordToHexA(DWORD value, int keepLeadingZeros, int withPrefix) {
    return DwordToHex<std::string>(value, keepLeadingZeros, withPrefix);
}

std::wstring DwordToHexW(DWORD value, int keepLeadingZeros, int withPrefix) {
    return DwordToHex<std::wstring>(value, keepLeadingZeros, withPrefix);
}

std::wstring BytesToHex(const void* data, DWORD count, const std::wstring& separator) {
    static const wchar_t hex[] = L"0123456789ABCDEF";
    std::wstring text;
    if (!data) return text;
    const BYTE* bytes = static_cast<const BYTE*>(data);
    for (DWORD i = 0; i < count; ++i) {
        if (i > 0) text += separator;
        text.push_back(hex[bytes[i] >> 4]);
        text.push_back(hex[bytes[i] & 0xF]);
    }
    return text;
}

int HexPairToByte(wchar_t hi, wchar_t lo, BYTE& byte) {
    const int h = HexDigitValue(hi);
    const int l = HexDigitValue(lo);
    if (h < 0 || l < 0) return 0;
    byte = static_cast<BYTE>(h * 16 + l);
    return 1;
}

int HexTextToBytes(const std::wstring& text, BYTE* buffer, DWORD& count,
                   const std::wstring& delimiters) {
    std::list<std::wstring> pieces;
    if (delimiters.empty()) {
        std::size_t i = 0;
        do {
            pieces.push_back(text.substr(i, 2));
            i += 2;
        } while (i < text.size());
    } else {
        SplitText(text, delimiters, pieces, -1);
    }
    if (!buffer) {
        count = static_cast<DWORD>(pieces.size());
        return 1;
    }
    BYTE* out = buffer;
    for (const std::wstring& piece : pieces) {
        if (piece.size() < 2) return 0;
        if (!HexPairToByte(piece[0], piece[1], *out)) return 0;
        ++out;
    }
    return 1;
}

int BytesToGuid(const void* data, DWORD length, GUID& guid) {
    if (length != 16 || !data) return 0;
    const BYTE* bytes = static_cast<const BYTE*>(data);
    std::memcpy(&guid.Data1, bytes, 4);
    std::memcpy(&guid.Data2, bytes + 4, 2);
    std::memcpy(&guid.Data3, bytes + 6, 2);
    std::memcpy(guid.Data4, bytes + 8, 8);
    return 1;
}

int GuidFromBytes(const void* data, DWORD length, GUID& guid) {
    return BytesToGuid(data, length, guid);
}

// ---- Random text -------------------------------------------------------------

std::wstring RandomText(DWORD length, const std::wstring& alphabet) {
    std::wstring text;
    if (alphabet.empty()) return text;
    text.reserve(length);
    for (DWORD i = 0; i < length; ++i) {
        unsigned int number = 0;
        rand_s(&number);
        text.push_back(alphabet[number % alphabet.size()]);
    }
    return text;
}

namespace {
const wchar_t kLower[] = L"abcdefghijklmnopqrstuvwxyz";
const wchar_t kUpper[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const wchar_t kDigits[] = L"1234567890";
}  // namespace

std::wstring RandomLetters(DWORD length, int upperCase, int lowerCase) {
    std::wstring alphabet;
    if (lowerCase) alphabet += kLower;
    if (upperCase) alphabet += kUpper;
    return RandomText(length, alphabet);
}

std::wstring RandomAlphanumeric(DWORD length, int upperCase, int lowerCase) {
    std::wstring alphabet = kDigits;
    if (lowerCase) alphabet += kLower;
    if (upperCase) alphabet += kUpper;
    return RandomText(length, alphabet);
}

std::wstring RandomDigits(DWORD length) {
    return RandomAlphanumeric(length, 0, 0);
}

// ---- XOR -----------------------------------------------------------------------

namespace {
void XorInto(const char* data, std::size_t dataLength, const std::string& key, char* out) {
    for (std::size_t i = 0; i < dataLength; ++i) {
        out[i] = static_cast<char>(data[i] ^ key[i % key.size()]);
    }
}
}  // namespace

std::wstring WrittenCountedText(const std::wstring& text) {
    if (text.find(L'\0') == std::wstring::npos && text.find(L"\\0") == std::wstring::npos)
        return text;
    std::wstring written;
    written.reserve(text.size() + 8);
    for (wchar_t unit : text) {
        if (unit == L'\0') {
            written += L"\\0";
        } else if (unit == L'\\') {
            written += L"\\\\";
        } else {
            written.push_back(unit);
        }
    }
    return written;
}

int XorWithKey(const char* data, const char* key, char** out) {
    if (!data || !key || !out) return 0;
    const std::string keyText(key);
    if (keyText.empty()) return 0;
    const std::size_t length = strlen(data);
    char* buffer = static_cast<char*>(std::malloc(length + 1));
    if (!buffer) return 0;
    XorInto(data, length, keyText, buffer);
    buffer[length] = '\0';
    *out = buffer;
    return 1;
}

std::size_t XorWithKey(const std::string& data, const std::string& key, std::string& output) {
    if (key.empty()) return 0;
    const std::size_t start = output.size();
    output.resize(start + data.size());
    XorInto(data.data(), data.size(), key, output.data() + start);
    return data.size();
}

std::string XorWithKey(const std::string& data, const std::string& key) {
    std::string output;
    XorWithKey(data, key, output);
    return output;
}

}  // namespace TRVUtilities
