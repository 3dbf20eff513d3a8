// Survey response files: items keyed by the report's entry keys, the first
// item of a key kept (within a file and across files), entries without a key
// or rating skipped, other roots and broken files refused, and the cursor
// walking the keys in ascending order.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ResponseShapes.h"
#include "TRVUtilities/Text.h"
#include "VostrelUtil/LibraryLastError.h"
#include "VostrelUtil/SurveyResponse.h"
#include "testsupport/TestSupport.h"

using VostrelUtil::SurveyResponse;
using VostrelUtil::SurveyResponseItem;

namespace {

// A survey response for the shapes both readers are tried with.
const responseshapes::ResponseParts kSurveyParts{
    "VostrelResponse", [](int key, const std::string& text, const std::string& attributes) {
        return "<Response to=\"" + std::to_string(key) + "\" rating=\"3\"" + attributes +
               "><Comment>" + text + "</Comment></Response>";
    }};

std::string LastError() {
    return TRVUtilities::WideToUtf8(VostrelUtil::GetLastError());
}

class ResponseFiles : public ::testing::Test {
protected:
    std::wstring Write(const std::string& content) {
        const std::wstring path = dir / testsupport::UniqueName(L"response") + L".xml";
        EXPECT_TRUE(testsupport::WriteFileBytes(path, content));
        return path;
    }

    // "key:rating:comment" of every item in cursor order.
    static std::vector<std::string> Walk(SurveyResponse& response) {
        std::vector<std::string> items;
        for (SurveyResponseItem* item = response.GetFirstItem(); item;
             item = response.GetNextItem()) {
            std::string comment;
            for (wchar_t c : item->GetComment()) comment += c < 128 ? char(c) : '?';
            items.push_back(std::to_string(item->GetClientEntryKey()) + ":" +
                            std::to_string(item->GetRating()) + ":" + comment);
        }
        return items;
    }

    testsupport::TempDir dir;
};

}  // namespace

TEST_F(ResponseFiles, ItemsInKeyOrderFirstOfAKeyKeptUnusableOnesSkipped) {
    SurveyResponse response;
    EXPECT_EQ(response.GetFirstItem(), nullptr);
    EXPECT_EQ(response.GetNextItem(), nullptr);

    const std::wstring path = Write(
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
        "<VostrelResponse>\n"
        "  <Response to=\"7\" rating=\"4\"><Comment>bad &amp; known</Comment></Response>\n"
        "  <Response to=\"3\" rating=\"1\"/>\n"
        "  <Response to=\"5\" rating=\"2\"><Comment></Comment></Response>\n"
        "  <Response to=\"7\" rating=\"1\"><Comment>second word</Comment></Response>\n"
        "  <Response to=\"9\"><Comment>no rating</Comment></Response>\n"
        "  <Response rating=\"3\"/>\n"
        "  <Other to=\"11\" rating=\"3\"/>\n"
        "  <Response to=\"12\" rating=\"3\"><Note>x</Note><Comment>caf\xC3\xA9</Comment></Response>\n"
        "</VostrelResponse>\n");
    EXPECT_EQ(response.LoadResponseFile(path), 1);
    EXPECT_EQ(response.GetResponseItemCount(), 4);
    EXPECT_EQ(Walk(response), (std::vector<std::string>{"3:1:", "5:2:", "7:4:bad & known",
                                                          "12:3:caf?"}));
    EXPECT_EQ(response.GetNextItem(), nullptr);
    ASSERT_NE(response.FindItem(12), nullptr);
    EXPECT_EQ(response.FindItem(12)->GetComment(), L"caf\u00e9");
    EXPECT_EQ(response.FindItem(9), nullptr);
    EXPECT_EQ(response.FindItem(11), nullptr);

    // A later file adds new keys; a key already held keeps its first item.
    // The cursor stays where it was and FindItem does not move it.
    ASSERT_NE(response.GetFirstItem(), nullptr);
    const std::wstring more = Write(
        "<VostrelResponse><Response to=\"3\" rating=\"4\"/>"
        "<Response to=\"4\" rating=\"0\"><Comment>new</Comment></Response></VostrelResponse>");
    EXPECT_EQ(response.LoadResponseFile(more), 1);
    EXPECT_NE(response.FindItem(12), nullptr);
    SurveyResponseItem* next = response.GetNextItem();
    ASSERT_NE(next, nullptr);
    EXPECT_EQ(next->GetClientEntryKey(), 4);
    EXPECT_EQ(Walk(response), (std::vector<std::string>{"3:1:", "4:0:new", "5:2:", "7:4:bad & known",
                                                          "12:3:caf?"}));
}

TEST_F(ResponseFiles, FilesThatAreRefusedKeepWhatWasHeld) {
    struct Case {
        const char* what;
        std::string content;  // empty: no file at all
        long result;
        int added;
    };
    const std::vector<Case> cases = {
        {"the root and nothing in it", "<VostrelResponse/>", 1, 0},
        {"another root", "<ZPRResponse><Response to=\"1\" rating=\"1\"/></ZPRResponse>", 0, 0},
        {"the root not first", "<!-- c --><VostrelResponse><Response to=\"2\" rating=\"3\"/></VostrelResponse>",
         1, 1},
        {"broken markup", "<VostrelResponse><Response to=\"1\" rating=\"1\">", 0, 0},
        {"not XML", "just text", 0, 0},
        {"no file", "", 0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SurveyResponse* response = VostrelUtil::CreateSurveyResponse();
        ASSERT_NE(response, nullptr);
        ASSERT_EQ(response->LoadResponseFile(
                      Write("<VostrelResponse><Response to=\"100\" rating=\"2\"/></VostrelResponse>")),
                  1);
        const std::wstring path = c.content.empty() ? dir / L"missing.xml" : Write(c.content);
        EXPECT_EQ(response->LoadResponseFile(path), c.result);
        EXPECT_EQ(response->GetResponseItemCount(), 1 + c.added);
        ASSERT_NE(response->FindItem(100), nullptr);
        EXPECT_EQ(response->FindItem(100)->GetRating(), 2);
        VostrelUtil::DestroySurveyResponse(response);
    }
    VostrelUtil::DestroySurveyResponse(nullptr);
}

// The file comes from the rating server: nesting and attributes within
// TinyXML's safe range, and a stated size, or the file is refused.
TEST_F(ResponseFiles, DeepLongAndHugeFilesAreRefusedAndKeepTheItemsHeld) {
    SurveyResponse response;
    ASSERT_EQ(1, response.LoadResponseFile(
                     Write("<VostrelResponse><Response to=\"1\" rating=\"2\"/></VostrelResponse>")));
    auto repeat = [](const std::string& piece, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i) out += piece;
        return out;
    };
    struct Case {
        const char* what;
        std::string text;
        long result;
    } cases[] = {
        {"10,000 levels",
         "<VostrelResponse>" + repeat("<a>", 10000) + repeat("</a>", 10000) + "</VostrelResponse>", 0},
        {"65 levels",
         "<VostrelResponse><Response to=\"2\" rating=\"1\">" + repeat("<a>", 63) +
             repeat("</a>", 63) + "</Response></VostrelResponse>",
         0},
        {"100,000 attributes",
         "<VostrelResponse><Response to=\"3\" rating=\"1\"" + repeat(" b=\"1\"", 100000) +
             "/></VostrelResponse>",
         0},
        {"above the stated size",
         "<VostrelResponse>" + std::string(VostrelUtil::kMaxSurveyResponseBytes, ' ') +
             "</VostrelResponse>",
         0},
        {"64 levels, CR LF line ends",
         "<VostrelResponse>\r\n<Response to=\"4\" rating=\"3\">" + repeat("<a>", 62) +
             repeat("</a>", 62) + "<Comment>x\r\ny</Comment></Response></VostrelResponse>",
         1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.result, response.LoadResponseFile(Write(c.text))) << c.what;
    EXPECT_EQ((std::vector<std::string>{"1:2:", "4:3:x y"}), Walk(response));
}

// The reader once took the first of two roots, text after the root, invalid
// UTF-8 and forbidden references, changing or dropping text without a word.
TEST_F(ResponseFiles, DocumentsThatAreNotWellFormedAreRefusedWithTheirReason) {
    SurveyResponse response;
    ASSERT_EQ(1, response.LoadResponseFile(
                     Write("<VostrelResponse><Response to=\"100\" rating=\"2\"/></VostrelResponse>")));
    for (const auto& shape : responseshapes::MalformedShapes(kSurveyParts)) {
        SCOPED_TRACE(shape.what);
        VostrelUtil::GetLastError().clear();
        const std::wstring path = Write(shape.bytes);
        EXPECT_EQ(0, response.LoadResponseFile(path));
        EXPECT_NE(std::wstring::npos, VostrelUtil::GetLastError().find(path)) << LastError();
        EXPECT_NE(std::wstring::npos, VostrelUtil::GetLastError().find(shape.reason))
            << LastError();
    }
    EXPECT_EQ((std::vector<std::string>{"100:2:"}), Walk(response));

    // Above the stated size a file is refused unread, and the text says so.
    VostrelUtil::GetLastError().clear();
    EXPECT_EQ(0, response.LoadResponseFile(
                     Write(std::string(VostrelUtil::kMaxSurveyResponseBytes + 1, ' '))));
    EXPECT_NE(std::wstring::npos,
              VostrelUtil::GetLastError().find(
                  L"more than the " + std::to_wstring(VostrelUtil::kMaxSurveyResponseBytes)))
        << LastError();
}

TEST_F(ResponseFiles, AWellFormedResponseReadsTheSameInUtf8AndUtf16) {
    for (const auto& [what, bytes] : responseshapes::WellFormedEncodings(kSurveyParts)) {
        SCOPED_TRACE(what);
        SurveyResponse response;
        ASSERT_EQ(1, response.LoadResponseFile(Write(bytes))) << LastError();
        EXPECT_EQ((std::vector<std::string>{"3:3:?? & ok", "5:3:<two>"}), Walk(response));
        ASSERT_NE(nullptr, response.FindItem(3));
        EXPECT_EQ(L"\u66F4\u65B0 & ok", response.FindItem(3)->GetComment());
    }
}
