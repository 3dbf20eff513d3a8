#pragma once
// Response documents for both readers of server answers (survey and rating):
// the shapes that are not well-formed XML, each with words of the reason the
// readers give, and one well-formed document in the encodings a server may
// use.

#include <functional>
#include <string>
#include <vector>

#include "TRVUtilities/Text.h"

namespace responseshapes {

// What a response is made of for one reader.
struct ResponseParts {
    std::string root;
    // One rated entry of the key with `text` as its content and `attributes`
    // (each with its leading space) inside its tag.
    std::function<std::string(int key, const std::string& text, const std::string& attributes)>
        item;
};

struct MalformedShape {
    const char* what;
    std::string bytes;
    std::wstring reason;
};

// UTF-8 text as UTF-16 bytes with or without a byte-order mark.
inline std::string Utf16(const std::string& utf8, bool bigEndian, bool mark) {
    std::string out;
    if (mark) out = bigEndian ? "\xFE\xFF" : "\xFF\xFE";
    for (wchar_t c : TRVUtilities::Utf8ToWide(utf8)) {
        const char high = static_cast<char>(c >> 8), low = static_cast<char>(c & 0xFF);
        out += bigEndian ? high : low;
        out += bigEndian ? low : high;
    }
    return out;
}

inline std::string Repeat(const std::string& piece, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}

inline std::vector<MalformedShape> MalformedShapes(const ResponseParts& parts) {
    auto document = [&](const std::string& body) {
        return "<" + parts.root + ">" + body + "</" + parts.root + ">";
    };
    auto withText = [&](const std::string& text) { return document(parts.item(1, text, "")); };
    auto withAttributes = [&](const std::string& attributes) {
        return document(parts.item(1, "x", attributes));
    };
    // A lone high surrogate in UTF-16: the unit D800 before "x".
    std::string loneSurrogate = Utf16(withText("\x01x"), false, true);
    const std::size_t at = loneSurrogate.find(std::string("\x01\x00", 2));
    loneSurrogate.replace(at, 2, std::string("\x00\xD8", 2));
    std::string manyAttributes;
    for (int i = 0; i < 65; ++i) manyAttributes += " a" + std::to_string(i) + "=\"1\"";
    return {
        {"a reference to U+0000 in text", withText("a&#0;b"), L"reference to U+0000"},
        {"a reference to U+0000 in a value", withAttributes(" note=\"a&#0;b\""),
         L"reference to U+0000"},
        {"a reference to a surrogate", withText("a&#xD800;b"), L"reference to U+D800"},
        {"a reference to U+FFFE", withText("a&#xFFFE;b"), L"reference to U+FFFE"},
        {"a reference to U+0001", withText("&#x1;"), L"reference to U+0001"},
        {"a reference past Unicode", withText("&#1114112;"), L"no Unicode character"},
        {"'&amp' without its ';'", withText("a&ampb"), L"'&' that starts no reference"},
        {"a bare '&'", withAttributes(" note=\"a & b\""), L"'&' that starts no reference"},
        {"an undeclared entity", withText("&nbsp;"), L"undeclared entity \"nbsp\""},
        {"two roots", withText("1") + withText("2"), L"a second root element"},
        {"text after the root", withText("x") + "after", L"after the root element"},
        {"text before the root", "before" + withText("x"), L"before the root element"},
        {"invalid UTF-8 in text", withText("caf\xC3 \xC0\x80"), L"invalid UTF-8"},
        {"FF FE inside a tag", withAttributes(" \xFF\xFE"), L"invalid UTF-8"},
        {"a control character", withText("a\x01" "b"), L"U+0001"},
        {"a lone surrogate in UTF-16", loneSurrogate, L"invalid UTF-16"},
        {"a repeated attribute", withAttributes(" note=\"1\" note=\"2\""),
         L"repeats attribute \"note\""},
        {"an unquoted value", withAttributes(" note=1"), L"not quoted"},
        {"'<' in a value", withAttributes(" note=\"<\""), L"'<' in the value"},
        {"attributes run together", withAttributes(" a=\"1\"b=\"2\""), L"a malformed tag"},
        {"an unclosed root", "<" + parts.root + ">" + parts.item(1, "x", ""), L"ends inside element"},
        {"crossed end tags", document("<a><b></a></b>"), L"end tag \"a\" where element \"b\" ends"},
        {"\"]]>\" in text", withText("a]]>b"), L"\"]]>\" in text"},
        {"\"--\" in a comment", document("<!-- a -- b -->"), L"\"--\" inside a comment"},
        {"a declaration after the start", "\n<?xml version=\"1.0\"?>" + document(""),
         L"not at the very start"},
        {"a document type", "<!DOCTYPE " + parts.root + ">" + document(""),
         L"document type declaration"},
        {"another encoding declared",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>" + document(""), L"not read here"},
        {"UTF-16 declared over UTF-8", "<?xml version=\"1.0\" encoding=\"UTF-16\"?>" + document(""),
         L"not that of the bytes"},
        {"65 levels", document(Repeat("<a>", 64) + Repeat("</a>", 64)),
         L"nested deeper than 64 levels"},
        {"65 attributes", withAttributes(manyAttributes), L"more than 64 attributes"},
        {"an empty file", "", L"no root element"},
    };
}

// One well-formed response with two entries (comment or verdict "更新 & ok",
// a comment, a processing instruction, CR LF line ends), as UTF-8 text.
inline std::string WellFormedText(const ResponseParts& parts, const std::string& declaration) {
    return declaration + "\r\n<!-- rated -->\r\n<" + parts.root + ">\r\n  " +
           parts.item(3, "\xE6\x9B\xB4\xE6\x96\xB0 &amp; ok", "") + "<?note keep?>\r\n  " +
           parts.item(5, "<![CDATA[<two>]]>", " extra=\"&#x41;\"") + "\r\n</" + parts.root +
           ">\r\n<!-- end -->\r\n";
}

// The same response in every encoding a server may use: UTF-8 without and
// with a byte-order mark, UTF-16 in both byte orders with a mark, and
// without one under a declaration that names the order.
inline std::vector<std::pair<const char*, std::string>> WellFormedEncodings(
    const ResponseParts& parts) {
    const std::string plain = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>";
    const std::string utf16 = "<?xml version=\"1.0\" encoding=\"UTF-16\"?>";
    return {
        {"UTF-8", WellFormedText(parts, plain)},
        {"UTF-8 with its mark", "\xEF\xBB\xBF" + WellFormedText(parts, plain)},
        {"UTF-8 without a declaration", WellFormedText(parts, "")},
        {"UTF-16LE with its mark", Utf16(WellFormedText(parts, utf16), false, true)},
        {"UTF-16BE with its mark", Utf16(WellFormedText(parts, utf16), true, true)},
        {"UTF-16LE named", Utf16(WellFormedText(parts, "<?xml version=\"1.0\" encoding=\"utf-16le\"?>"),
                                 false, false)},
        {"UTF-16BE named", Utf16(WellFormedText(parts, "<?xml version='1.0' encoding='UTF-16BE'?>"),
                                 true, false)},
    };
}

}  // namespace responseshapes
