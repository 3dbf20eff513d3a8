#pragma once
// Reading decimal numbers out of stored texts. Cells come back from SQLite as
// text and are parsed on each read; a text that is not a number is no error.

#include <cstdint>
#include <limits>
#include <string_view>

namespace VostrelDatabaseDetail {

// Leading white space and one sign are skipped, digits are read up to the
// first other character; no digits give 0. The value saturates at the 64-bit
// limits, which is wide enough for every caller below to clamp or cut.
template <typename Char>
std::int64_t ParseDecimal64(std::basic_string_view<Char> text) {
    std::size_t i = 0;
    auto isSpace = [](Char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    while (i < text.size() && isSpace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Accumulate as a negative number so the most negative value fits.
    constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
    std::int64_t value = 0;
    bool saturated = false;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        if (saturated) continue;
        const int digit = static_cast<int>(text[i] - '0');
        if (value < (kMin + digit) / 10) {
            saturated = true;
            continue;
        }
        value = value * 10 - digit;
    }
    if (saturated) return negative ? kMin : std::numeric_limits<std::int64_t>::max();
    if (!negative) return value == kMin ? std::numeric_limits<std::int64_t>::max() : -value;
    return value;
}

// The signed 32-bit reading of a cell: beyond the range it is the largest or
// smallest 32-bit value.
template <typename Char>
std::int32_t ParseDecimal32(std::basic_string_view<Char> text) {
    const std::int64_t v = ParseDecimal64(text);
    if (v > std::numeric_limits<std::int32_t>::max())
        return std::numeric_limits<std::int32_t>::max();
    if (v < std::numeric_limits<std::int32_t>::min())
        return std::numeric_limits<std::int32_t>::min();
    return static_cast<std::int32_t>(v);
}

// The low 32 bits of the number: halves of 64-bit values are stored either as
// unsigned (0 .. 2^32-1) or as signed (-2^31 .. 2^31-1) decimal text, and both
// forms give back the same bits.
template <typename Char>
std::uint32_t ParseDecimalBits32(std::basic_string_view<Char> text) {
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ParseDecimal64(text)));
}

inline std::int32_t ParseDecimal32(const char* text) {
    return ParseDecimal32(std::string_view(text ? text : ""));
}
inline std::int32_t ParseDecimal32(const wchar_t* text) {
    return ParseDecimal32(std::wstring_view(text ? text : L""));
}

}  // namespace VostrelDatabaseDetail
