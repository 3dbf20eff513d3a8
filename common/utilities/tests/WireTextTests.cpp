// Text for the wire: standard UTF-8, whatever the stored form.

#include <gtest/gtest.h>

#include <string>

#include "TRVUtilities/WireText.h"

TEST(WireText, StandardUtf8Table) {
    struct Case {
        std::wstring text;
        std::string bytes;
    } cases[] = {
        {L"abc", "abc"},
        {L"\u00E9\u66F4", "\xC3\xA9\xE6\x9B\xB4"},
        {L"\xD83D\xDE00", "\xF0\x9F\x98\x80"},         // one four-byte sequence
        {L"\xDBFF\xDFFF", "\xF4\x8F\xBF\xBF"},         // the last code point
        {L"a\xD83Dz", "a\xEF\xBF\xBDz"},               // lone high surrogate
        {L"a\xDE00z", "a\xEF\xBF\xBDz"},               // lone low surrogate
        {L"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"}, // pair in the wrong order
        {L"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(c.bytes, TRVUtilities::WideToStandardUtf8(c.text));
}
