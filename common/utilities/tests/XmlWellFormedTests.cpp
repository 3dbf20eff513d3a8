// The well-formedness check in front of the response readers: documents it
// passes on and the root element it hands over, and the faults it names.
// The readers' own tests try the shapes servers were seen to send.

#include <gtest/gtest.h>

#include <string>

#include "TRVUtilities/Text.h"
#include "TRVUtilities/XmlWellFormed.h"

using TRVUtilities::CheckXmlWellFormed;

namespace {

std::string Narrow(const std::wstring& text) {
    return TRVUtilities::WideToUtf8(text);
}

// ASCII text as UTF-16LE without a byte-order mark.
std::string Utf16Le(const std::string& ascii) {
    std::string out;
    for (char c : ascii) {
        out += c;
        out += '\0';
    }
    return out;
}

}  // namespace

TEST(XmlWellFormed, WellFormedDocumentsGiveTheirRootElement) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string root;
    } cases[] = {
        {"an empty root", "<r/>", "<r/>"},
        {"declaration, comments and instructions left out",
         "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n<!-- a -->\n"
         "<?style sheet?>\n<r>a<!-- b -->c<?pi x > y?>d</r>\n<!-- e -->\n<?after?>\n",
         "<r>acd</r>"},
        {"line ends made LF", "<r\r\n a='1'\r>x\r\ny\rz</r>", "<r\n a='1'\n>x\ny\nz</r>"},
        {"references and CDATA kept as written",
         "<r a=\"&lt;&#x41;&#66;&apos;\">&amp;&gt;&quot;<![CDATA[<&]]>&#x1F600;</r>",
         "<r a=\"&lt;&#x41;&#66;&apos;\">&amp;&gt;&quot;<![CDATA[<&]]>&#x1F600;</r>"},
        {"names beyond ASCII, colons and dots",
         "<\xE6\x9B\xB4:r x.y-z=\"1\" _a=\"2\"><\xC3\xA9\xC2\xB7/></\xE6\x9B\xB4:r >",
         "<\xE6\x9B\xB4:r x.y-z=\"1\" _a=\"2\"><\xC3\xA9\xC2\xB7/></\xE6\x9B\xB4:r >"},
        {"version 1.1, single quotes", "<?xml version='1.1' encoding='utf-8'?><r/>", "<r/>"},
        {"a target that only begins with xml", "<?xml-stylesheet href=\"s\"?><r/>", "<r/>"},
        {"a byte-order mark", "\xEF\xBB\xBF<r>\xEF\xBB\xBF</r>", "<r>\xEF\xBB\xBF</r>"},
        {"'>' and ']]' in text", "<r>a > b ]] c</r>", "<r>a > b ]] c</r>"},
        {"white space around attributes", "<r  a = \"1\"\tb\n=\n'2' />", "<r  a = \"1\"\tb\n=\n'2' />"},
        {"the last characters XML allows",
         "<r>\xEF\xBF\xBD\xF4\x8F\xBF\xBF&#xFFFD;&#x10FFFF;&#9;</r>",
         "<r>\xEF\xBF\xBD\xF4\x8F\xBF\xBF&#xFFFD;&#x10FFFF;&#9;</r>"},
    };
    for (const auto& c : cases) {
        std::string root = "untouched";
        std::wstring why;
        EXPECT_TRUE(CheckXmlWellFormed(c.bytes.data(), c.bytes.size(), &root, why))
            << c.what << ": " << Narrow(why);
        EXPECT_EQ(c.root, root) << c.what;
    }
    std::wstring why;
    EXPECT_TRUE(CheckXmlWellFormed("<r/>", 4, nullptr, why));
}

TEST(XmlWellFormed, FaultsAreNamedWithTheirPlace) {
    struct Case {
        const char* what;
        std::string bytes;
        const wchar_t* why;
    } cases[] = {
        {"text after the root on the third line", "<r>\n</r>\n x",
         L"text or markup after the root element (line 3, column 2)"},
        {"a second root", "<r/> <s/>", L"a second root element (line 1, column 6)"},
        {"a column counted in characters", "<r>\xE6\x9B\xB4\xE6\x96\xB0&#0;</r>",
         L"a character reference to U+0000, which XML does not allow (line 1, column 6)"},
        {"an overlong form", "<r>\xC0\xBC</r>", L"invalid UTF-8 (byte 3)"},
        {"an encoded surrogate", "<r>\xED\xA0\x80</r>", L"invalid UTF-8 (byte 3)"},
        {"past U+10FFFF", "<r>\xF4\x90\x80\x80</r>", L"invalid UTF-8 (byte 3)"},
        {"a cut sequence", "<r/>\xE6\x9B", L"invalid UTF-8 (byte 4)"},
        {"a literal U+FFFF", "<r>\xEF\xBF\xBF</r>",
         L"a character XML does not allow, U+FFFF (byte 3)"},
        {"a zero byte", std::string("<r>\0</r>", 8), L"a character XML does not allow, U+0000 (byte 3)"},
        {"a declaration without its version", "<?xml encoding=\"UTF-8\"?><r/>",
         L"a declaration without its version (line 1, column 1)"},
        {"XML 2.0", "<?xml version=\"2.0\"?><r/>", L"XML version \"2.0\", not 1.x (line 1, column 16)"},
        {"standalone maybe", "<?xml version=\"1.0\" standalone=\"maybe\"?><r/>",
         L"standalone neither \"yes\" nor \"no\" (line 1, column 33)"},
        {"a reserved target", "<r><?XmL x?></r>",
         L"a processing instruction named \"XmL\", a name XML reserves (line 1, column 4)"},
        {"an endless comment", "<r><!-- x", L"a comment that does not end (line 1, column 4)"},
        {"an endless CDATA section", "<r><![CDATA[x", L"a CDATA section that does not end (line 1, column 4)"},
        {"a '<' that starts nothing", "<r>< r</r>", L"a '<' that starts no markup (line 1, column 4)"},
        {"a malformed end tag", "<r></r x>", L"a malformed end tag (line 1, column 4)"},
        {"a tag cut by the end", "<r a=\"1\"", L"the document ends inside a tag (line 1, column 1)"},
        {"UTF-16 without a mark or a naming declaration",
         Utf16Le("<?xml version=\"1.0\"?><r/>"),
         L"UTF-16 without a byte-order mark or a declaration that names it (line 1, column 1)"},
        {"an odd byte in UTF-16", std::string("\xFF\xFE<\0r\0/\0>\0x", 11), L"invalid UTF-16 (byte 10)"},
    };
    for (const auto& c : cases) {
        std::string root = "untouched";
        std::wstring why;
        EXPECT_FALSE(CheckXmlWellFormed(c.bytes.data(), c.bytes.size(), &root, why)) << c.what;
        EXPECT_EQ(Narrow(c.why), Narrow(why)) << c.what;
        EXPECT_EQ("untouched", root) << c.what;
    }
}
