// The guard in front of TinyXML: depth and attributes measured the way
// TinyXML reads them, including the places where its reading differs from
// a plain tag count.

#include <gtest/gtest.h>

#include <string>

#include "TRVUtilities/XmlGuard.h"

using TRVUtilities::XmlGuardResult;

namespace {

std::string Repeat(const std::string& piece, size_t times) {
    std::string out;
    for (size_t i = 0; i < times; ++i) out += piece;
    return out;
}

}  // namespace

TEST(XmlGuard, ShapeTable) {
    struct Case {
        const char* what;
        std::string text;
        size_t depth;
        size_t attributes;
    } cases[] = {
        {"flat", "<a x=\"1\" y='2'/>", 1, 2},
        {"declaration and nesting", "<?xml version=\"1.0\"?>\n<a><b><c/></b><b/></a>", 3, 0},
        {"end tags close", "<a><b></b><b></b><b></b></a>", 2, 0},
        {"comment hides tags", "<a><!-- <b><c><d> --></a>", 1, 0},
        {"CDATA hides tags", "<a><![CDATA[<b><c>]]></a>", 1, 0},
        {"end tags in a comment close nothing", "<a><b><!-- </b></a> --><c/></b></a>", 3, 0},
        {"quoted '>' and '/' in a value", "<a v=\"/>\"><b/></a>", 2, 1},
        // TinyXML resolves "&#" up to the next ';', whatever lies between,
        // when the characters just before the ';' are digits back to a '#':
        // the end tag inside that span closes nothing.
        {"reference spanning an end tag", "<a><b>&#</b>#1;<c/></b></a>", 3, 0},
        {"reference spanning a quote", "<a v=\"&#\"/><b x=\"#1;\"><c/></b></a>", 2, 1},
        {"unknown node up to '>'", "<a><!DOCTYPE <b>><c/></a>", 2, 0},
        {"text at the top stops TinyXML", "<a/>text<b><c><d/></c></b>", 1, 0},
        {"unclosed", Repeat("<a>", 70), 70, 0},
        {"10,000 levels", Repeat("<a>", 10000) + Repeat("</a>", 10000), 10000, 0},
        {"100,000 attributes", "<a" + Repeat(" b=\"1\"", 100000) + "/>", 1, 100000},
        {"bare values", "<a b=1 c=2><d/></a>", 2, 2},
        {"cut at a zero byte", std::string("<a>\0<b><c/></b></a>", 19), 1, 0},
    };
    for (const auto& c : cases) {
        const auto shape = TRVUtilities::MeasureTinyXmlShape(c.text.data(), c.text.size());
        EXPECT_EQ(c.depth, shape.depth) << c.what;
        EXPECT_EQ(c.attributes, shape.attributes) << c.what;
        EXPECT_FALSE(shape.brokenSequence) << c.what;
    }
}

TEST(XmlGuard, VerdictTable) {
    struct Case {
        const char* what;
        std::string text;
        XmlGuardResult result;
    } cases[] = {
        {"console answer", "<Response type=\"2\"><Messages><Message type=\"1\"/></Messages></Response>",
         XmlGuardResult::Fine},
        {"64 levels", Repeat("<a>", 64) + Repeat("</a>", 64), XmlGuardResult::Fine},
        {"65 levels", Repeat("<a>", 65) + Repeat("</a>", 65), XmlGuardResult::TooDeep},
        {"64 attributes", "<a" + Repeat(" b=\"1\"", 64) + "/>", XmlGuardResult::Fine},
        {"65 attributes", "<a" + Repeat(" b=\"1\"", 65) + "/>", XmlGuardResult::TooManyAttributes},
        {"byte-order mark at the start", "\xEF\xBB\xBF<a/>", XmlGuardResult::Fine},
        {"Japanese text", "<a>\xE6\x9B\xB4\xE6\x96\xB0</a>", XmlGuardResult::Fine},
        {"byte-order mark inside", "<a>\xEF\xBB\xBF</a>", XmlGuardResult::BrokenSequence},
        {"U+FFFF", "<a>\xEF\xBF\xBF</a>", XmlGuardResult::BrokenSequence},
        // A lead byte would make TinyXML step over the '<' that follows.
        {"lead byte before a tag", "<a>\xE6<b/></a>", XmlGuardResult::BrokenSequence},
        {"lead byte at the end", "<a/>\xF0\x9F", XmlGuardResult::BrokenSequence},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, TRVUtilities::CheckTinyXmlInput(c.text.data(), c.text.size())) << c.what;
}

TEST(XmlGuard, XmlCharacters) {
    for (unsigned long c : {0x9ul, 0xAul, 0xDul, 0x20ul, 0xD7FFul, 0xE000ul, 0xFFFDul, 0x10000ul,
                            0x10FFFFul})
        EXPECT_TRUE(TRVUtilities::IsXmlChar(c)) << c;
    for (unsigned long c : {0x0ul, 0x1ul, 0x1Ful, 0xD800ul, 0xDFFFul, 0xFFFEul, 0xFFFFul,
                            0x110000ul})
        EXPECT_FALSE(TRVUtilities::IsXmlChar(c)) << c;
}
