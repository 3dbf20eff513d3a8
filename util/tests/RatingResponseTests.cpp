// Rating responses read from files: which items are taken and with what
// values, and the files that are refused as a whole.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ResponseShapes.h"
#include "TRVUtilities/Text.h"
#include "VostrelUtil/LibraryLastError.h"
#include "VostrelUtil/RatingResponse.h"
#include "testsupport/TestSupport.h"

using namespace VostrelUtil;

namespace {

struct Item {
    std::wstring md5, sha1, vresult;
    int rating;
    bool operator==(const Item&) const = default;
};

void PrintTo(const Item& i, std::ostream* os) {
    *os << TRVUtilities::WideToUtf8(i.md5) << "/" << TRVUtilities::WideToUtf8(i.sha1) << " "
        << i.rating << " \"" << TRVUtilities::WideToUtf8(i.vresult) << "\"";
}

std::vector<Item> Items(const ZPRResponse& response) {
    std::vector<Item> items;
    for (unsigned long long i = 0; i < response.GetResponseItemCount(); ++i) {
        const ZPRResponseItem* item = response.GetResponseItemAt(i);
        items.push_back({item->GetMD5(), item->GetSHA1(), item->GetVResult(), item->GetRating()});
    }
    return items;
}

// Elements nested levels deep.
std::string Nested(int levels) {
    std::string text;
    for (int i = 0; i < levels; ++i) text += "<a>";
    for (int i = 0; i < levels; ++i) text += "</a>";
    return text;
}

// A rating response for the shapes both readers are tried with.
const responseshapes::ResponseParts kRatingParts{
    "ZPRResponse", [](int key, const std::string& text, const std::string& attributes) {
        const std::string n = std::to_string(key);
        return "<F md5=\"m" + n + "\" sha1=\"s" + n + "\" rating=\"3\" vresult=\"\xE6\x9B\xB4" + n +
               "\"" + attributes + ">" + text + "</F>";
    }};

std::string LastError() {
    return TRVUtilities::WideToUtf8(VostrelUtil::GetLastError());
}

}  // namespace

class RatingResponse : public ::testing::Test {
protected:
    std::wstring Write(const std::wstring& name, const std::string& bytes) {
        const std::wstring path = dir / name;
        EXPECT_TRUE(testsupport::WriteFileBytes(path, bytes));
        return path;
    }
    testsupport::TempDir dir;
};

TEST_F(RatingResponse, ItemsTakenAndSkipped) {
    struct Case {
        const char* element;  // one child of the root
        bool taken;
        int rating;
        const wchar_t* vresult;
    };
    const Case cases[] = {
        {R"(<File md5="m" sha1="s" rating="0"/>)", true, 0, L""},
        {R"(<File md5="m" sha1="s" rating="1" vresult="clean"/>)", true, 1, L"clean"},
        {R"(<File md5="m" sha1="s" rating="2"/>)", true, 2, L""},
        {R"(<File md5="m" sha1="s" rating="3" vresult="adware"/>)", true, 3, L"adware"},
        {R"(<File md5="m" sha1="s" rating="4" vresult="Trojan &amp; dropper"/>)", true, 4,
         L"Trojan & dropper"},
        {R"(<File md5="m" sha1="s" rating="5"/>)", false, 0, L""},
        {R"(<File md5="m" sha1="s" rating="7"/>)", false, 0, L""},
        {R"(<File md5="m" sha1="s" rating="-1"/>)", false, 0, L""},
        {R"(<File md5="m" sha1="s" rating="4294967297"/>)", false, 0, L""},  // never wraps to 1
        {R"(<File md5="m" sha1="s" rating="abc"/>)", true, 0, L""},
        {R"(<File md5="m" sha1="s" rating=""/>)", true, 0, L""},
        {R"(<File md5="m" sha1="s" rating="  +3x"/>)", true, 3, L""},
        {R"(<File md5="m" sha1="s" rating="-0"/>)", true, 0, L""},
        {R"(<File sha1="s" rating="2"/>)", false, 0, L""},
        {R"(<File md5="m" rating="2"/>)", false, 0, L""},
        {R"(<File md5="m" sha1="s" vresult="x"/>)", false, 0, L""},
        {R"(<Other md5="m" sha1="s" rating="2" extra="y">text<Child rating="9"/></Other>)", true, 2,
         L""},
        {R"(<File md5="" sha1="" rating="1"/>)", true, 1, L""},
    };
    std::string body = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZPRResponse>\n";
    for (size_t i = 0; i < std::size(cases); ++i) {
        std::string element = cases[i].element;
        // Numbered digests show which candidate an item came from.
        const std::string n = std::to_string(i);
        for (const char* attr : {"md5=\"m", "sha1=\"s"}) {
            size_t at = element.find(attr);
            if (at != std::string::npos && element[at + strlen(attr)] == '"')
                element.insert(at + strlen(attr), n);
        }
        body += "  " + element + "\n";
    }
    body += "  plain text and <!-- a comment --> between items\n</ZPRResponse>\n";

    std::vector<Item> expected;
    for (size_t i = 0; i < std::size(cases); ++i) {
        if (!cases[i].taken) continue;
        const std::wstring n = std::to_wstring(i);
        const bool emptyDigests = std::string(cases[i].element).find("md5=\"\"") != std::string::npos;
        expected.push_back({emptyDigests ? L"" : L"m" + n, emptyDigests ? L"" : L"s" + n,
                            cases[i].vresult, cases[i].rating});
    }

    ZPRResponse response;
    ASSERT_EQ(response.LoadResponseFile(Write(L"response.xml", body)), 1);
    EXPECT_EQ(Items(response), expected);
    EXPECT_EQ(response.GetResponseItemAt(response.GetResponseItemCount()), nullptr);
    EXPECT_EQ(response.GetResponseItemAt(~0ull), nullptr);
}

TEST_F(RatingResponse, TextsAreReadAsUtf8AndOtherEncodingsAreDetected) {
    const std::string utf8 =
        "<ZPRResponse><F md5=\"\xC3\xA9\" sha1=\"\xF0\x9F\x94\x92\" rating=\"3\" "
        "vresult=\"W\xC3\xBCrmer\"/></ZPRResponse>";
    // The same document in UTF-16 with a byte-order mark.
    std::wstring wide = TRVUtilities::Utf8ToWide(
        "<ZPRResponse><F md5=\"\xC3\xA9\" sha1=\"s\" rating=\"3\" vresult=\"W\xC3\xBCrmer\"/>"
        "</ZPRResponse>");
    std::string utf16 = "\xFF\xFE";
    for (wchar_t c : wide) {
        utf16 += static_cast<char>(c & 0xFF);
        utf16 += static_cast<char>(c >> 8);
    }
    ZPRResponse response;
    ASSERT_EQ(response.LoadResponseFile(Write(L"utf8.xml", utf8)), 1);
    ASSERT_EQ(response.LoadResponseFile(Write(L"utf16.xml", utf16)), 1);
    // A second file appends.
    EXPECT_EQ(Items(response),
              (std::vector<Item>{{L"\x00E9", L"\xD83D\xDD12", L"W\x00FCrmer", 3},
                                 {L"\x00E9", L"s", L"W\x00FCrmer", 3}}));
}

TEST_F(RatingResponse, RefusedFilesLeaveTheListAsItWas) {
    ZPRResponse response;
    ASSERT_EQ(response.LoadResponseFile(
                  Write(L"good.xml", "<ZPRResponse><F md5=\"a\" sha1=\"b\" rating=\"1\"/></ZPRResponse>")),
              1);
    struct Case {
        const char* name;
        std::string bytes;
    };
    const Case cases[] = {
        {"unclosed root", "<ZPRResponse><F md5=\"a\" sha1=\"b\" rating=\"2\"/>"},
        {"bad attribute", "<ZPRResponse><F md5=a sha1=\"b\" rating=\"2\"/></ZPRResponse>"},
        {"mismatched tags", "<ZPRResponse><F md5=\"a\" sha1=\"b\" rating=\"2\"></G></ZPRResponse>"},
        {"empty file", ""},
        {"other root", "<ZPRReport><F md5=\"a\" sha1=\"b\" rating=\"2\"/></ZPRReport>"},
        {"root in other case", "<zprresponse><F md5=\"a\" sha1=\"b\" rating=\"2\"/></zprresponse>"},
        {"text only", "just words"},
        // Not well-formed, though pugixml alone reads them.
        {"repeated attributes",
         "<ZPRResponse><Item md5=\"a\" md5=\"b\" rating=\"1\" rating=\"4\" sha1=\"s\"/></ZPRResponse>"},
        {"two roots", "<ZPRResponse/><ZPRResponse><F md5=\"a\" sha1=\"b\" rating=\"2\"/></ZPRResponse>"},
        {"reference to U+0000", "<ZPRResponse><F md5=\"a&#0;b\" sha1=\"b\" rating=\"2\"/></ZPRResponse>"},
        {"reference to U+0001", "<ZPRResponse><F md5=\"a\" sha1=\"&#x1;\" rating=\"2\"/></ZPRResponse>"},
        {"reference to a surrogate",
         "<ZPRResponse><F md5=\"a\" sha1=\"b\" vresult=\"&#xD800;\" rating=\"2\"/></ZPRResponse>"},
        {"reference in text", "<ZPRResponse><F md5=\"a\" sha1=\"b\" rating=\"2\">&#xFFFE;</F></ZPRResponse>"},
        {"reference beyond Unicode",
         "<ZPRResponse><F md5=\"a\" sha1=\"b\" vresult=\"&#1114112;\" rating=\"2\"/></ZPRResponse>"},
        {"control character", "<ZPRResponse><F md5=\"a\x01\" sha1=\"b\" rating=\"2\"/></ZPRResponse>"},
        {"'&' starting no reference", "<ZPRResponse><F md5=\"a&b\" sha1=\"b\" rating=\"2\"/></ZPRResponse>"},
        {"65 levels", "<ZPRResponse>" + Nested(64) + "</ZPRResponse>"},
        {"10,000 levels", "<ZPRResponse>" + Nested(10000) + "</ZPRResponse>"},
        {"100,000 attributes", std::string("<ZPRResponse><F md5=\"a\" sha1=\"b\" rating=\"2\"") + [] {
             std::string s;
             for (int i = 0; i < 100000; ++i) s += " a" + std::to_string(i) + "=\"1\"";
             return s;
         }() + "/></ZPRResponse>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        VostrelUtil::GetLastError().clear();
        EXPECT_EQ(response.LoadResponseFile(Write(L"bad.xml", c.bytes)), 0);
        EXPECT_EQ(response.GetResponseItemCount(), 1u);
        EXPECT_NE(VostrelUtil::GetLastError().find(dir / L"bad.xml"), std::wstring::npos)
            << TRVUtilities::WideToUtf8(VostrelUtil::GetLastError());
    }
    EXPECT_EQ(response.LoadResponseFile(dir / L"missing.xml"), 0);
    EXPECT_EQ(response.LoadResponseFile(dir.Path()), 0);  // a folder
    EXPECT_EQ(Items(response), (std::vector<Item>{{L"a", L"b", L"", 1}}));

    // Above the stated size a file is refused unread, and the text says so.
    VostrelUtil::GetLastError().clear();
    EXPECT_EQ(response.LoadResponseFile(Write(
                  L"huge.xml", "<ZPRResponse>" + std::string(8u << 20, ' ') + "</ZPRResponse>")),
              0);
    EXPECT_NE(VostrelUtil::GetLastError().find(L"more than the " + std::to_wstring(8u << 20)),
              std::wstring::npos)
        << LastError();
    // Allowed references and characters read as before.
    ZPRResponse allowed;
    EXPECT_EQ(allowed.LoadResponseFile(Write(
                  L"refs.xml", "<ZPRResponse><F md5=\"&#x41;&amp;&lt;\" sha1=\"&#x1F600;\" "
                               "vresult=\"\xE6\x9B\xB4\" rating=\"3\"/></ZPRResponse>")),
              1);
    EXPECT_EQ(Items(allowed),
              (std::vector<Item>{{L"A&<", L"\xD83D\xDE00", L"\u66F4", 3}}));

    // A root without items is a valid, empty answer.
    EXPECT_EQ(response.LoadResponseFile(Write(L"empty.xml", "<ZPRResponse/>")), 1);
    EXPECT_EQ(response.GetResponseItemCount(), 1u);
}

// The reader once took text after the root and invalid UTF-8 inside a tag,
// reading a rating from them.
TEST_F(RatingResponse, DocumentsThatAreNotWellFormedAreRefusedWithTheirReason) {
    ZPRResponse response;
    ASSERT_EQ(response.LoadResponseFile(
                  Write(L"good.xml", "<ZPRResponse><F md5=\"a\" sha1=\"b\" rating=\"1\"/></ZPRResponse>")),
              1);
    for (const auto& shape : responseshapes::MalformedShapes(kRatingParts)) {
        SCOPED_TRACE(shape.what);
        VostrelUtil::GetLastError().clear();
        EXPECT_EQ(response.LoadResponseFile(Write(L"bad.xml", shape.bytes)), 0);
        EXPECT_NE(VostrelUtil::GetLastError().find(dir / L"bad.xml"), std::wstring::npos)
            << LastError();
        EXPECT_NE(VostrelUtil::GetLastError().find(shape.reason), std::wstring::npos)
            << LastError();
    }
    EXPECT_EQ(Items(response), (std::vector<Item>{{L"a", L"b", L"", 1}}));
}

TEST_F(RatingResponse, AWellFormedResponseReadsTheSameInUtf8AndUtf16) {
    for (const auto& [what, bytes] : responseshapes::WellFormedEncodings(kRatingParts)) {
        SCOPED_TRACE(what);
        ZPRResponse response;
        ASSERT_EQ(response.LoadResponseFile(Write(L"encoded.xml", bytes)), 1) << LastError();
        EXPECT_EQ(Items(response), (std::vector<Item>{{L"m3", L"s3", L"\u66F43", 3},
                                                      {L"m5", L"s5", L"\u66F45", 3}}));
    }
}
