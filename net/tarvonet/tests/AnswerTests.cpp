// The answer document and the rules that turn it into a result, on fixtures.

#include <gtest/gtest.h>

#include <string>

#include "TarvoNet/TarvoNet.h"
#include "TarvoResponse.h"

using namespace TarvoNet;

namespace {

int Parse(TarvoResponse& response, const std::string& text) {
    return response.ParseText(text.data(), text.size());
}

}  // namespace

TEST(TarvoAnswer, ParseTable) {
    struct Case {
        const char* text;
        int parse;
        int type;
    } cases[] = {
        {"<Response type=\"1\"/>", 0, 1},
        {"<?xml version=\"1.0\"?>\n<Response type=\"2\"><Messages/></Response>\n", 0, 2},
        {"<Response type=\"0\"><ErrorCode>5</ErrorCode></Response>", 0, 0},
        {"<Response type=\"12abc\"/>", 0, 12},
        {"<Response type=\"abc\"/>", 0, 0},  // not a number: an error answer
        {"<Response type=\"\"/>", 0, 0},
        {"<Response type=\"-3\"/>", 0, -3},
        {"<Response><status>OK</status></Response>", TarvoNoResponse, 0},
        {"<Answer type=\"1\"/>", TarvoNoResponse, 0},
        {"<html><body><h1>Internal Server Error</h1></body></html>", TarvoNoResponse, 0},
        {"<Response type=\"1\"><status>OK</Response>", TarvoNotXml, 0},
        {"Service temporarily unavailable", TarvoNotXml, 0},
        {"   ", TarvoNotXml, 0},
        {"", TarvoEmptyAnswer, 0},
    };
    for (const auto& c : cases) {
        TarvoResponse response;
        EXPECT_EQ(c.parse, Parse(response, c.text)) << c.text;
        EXPECT_EQ(c.type, response.GetType()) << c.text;
    }
}

// An answer whose bytes are not UTF-8 is malformed, wherever the bytes are.
TEST(TarvoAnswer, BytesThatAreNoUtf8AreAMalformedAnswer) {
    const std::string before = "<Response type=\"1\"><status>OK";
    const std::string after = "</status></Response>";
    struct Case {
        const char* what;
        std::string bytes;
        int parse;
    } cases[] = {
        {"overlong zero", "\xC0\x80", TarvoNotXml},
        {"overlong slash", "\xE0\x80\xAF", TarvoNotXml},
        {"lone continuation byte", "\x80", TarvoNotXml},
        {"cut two-byte sequence", "\xC3", TarvoNotXml},
        {"encoded surrogate", "\xED\xA0\xBD", TarvoNotXml},
        {"above U+10FFFF", "\xF4\x90\x80\x80", TarvoNotXml},
        {"FF FE", "\xFF\xFE", TarvoNotXml},
        {"two-byte a-umlaut", "\xC3\xA4", TarvoSuccess},
        {"three-byte sun", "\xE6\x97\xA5", TarvoSuccess},
        {"four-byte smile", "\xF0\x9F\x98\x80", TarvoSuccess},
    };
    for (const auto& c : cases) {
        TarvoResponse response;
        EXPECT_EQ(c.parse, Parse(response, before + c.bytes + after)) << c.what;
        if (c.parse == TarvoSuccess) {
            EXPECT_NE(L"OK", response.GetChildText("status")) << c.what;
        }
        // In a tag as well.
        TarvoResponse inTag;
        EXPECT_EQ(c.parse, Parse(inTag, "<Response type=\"1\" x=\"" + c.bytes + "\"/>"))
            << c.what;
    }
}

TEST(TarvoAnswer, SizeLimitIsBelowOneMebibyte) {
    const std::string head = "<Response type=\"1\"><status>OK</status></Response>";
    std::string justBelow = head + std::string(kMaxAnswerBytes - 1 - head.size(), ' ');
    ASSERT_EQ(1048575u, justBelow.size());
    TarvoResponse below;
    EXPECT_EQ(0, Parse(below, justBelow));
    EXPECT_EQ(L"OK", below.GetChildText("status"));

    TarvoResponse at;
    EXPECT_EQ(TarvoAnswerTooLarge, Parse(at, justBelow + " "));
}

TEST(TarvoAnswer, ChildTextIsDecodedAndEmptyWhenMissing) {
    TarvoResponse response;
    ASSERT_EQ(0, Parse(response,
                       "<Response type=\"1\"><AccountName>K\xC3\xA4ufer \xE6\x97\xA5</AccountName>"
                       "<UID/><Value><b>x</b></Value></Response>"));
    EXPECT_EQ(L"K\u00e4ufer \u65e5", response.GetChildText("AccountName"));
    EXPECT_EQ(L"", response.GetChildText("UID"));    // no text
    EXPECT_EQ(L"", response.GetChildText("Value"));  // first child is an element
    EXPECT_EQ(L"", response.GetChildText("Missing"));
    EXPECT_EQ(nullptr, response.FindChild("Missing"));
    EXPECT_NE(nullptr, response.FindChild("UID"));
}

TEST(TarvoAnswer, RulesTable) {
    const AnswerRule ack = AnswerRule::Acknowledgement, data = AnswerRule::DataInType1,
                     list = AnswerRule::ListInType2, plain = AnswerRule::NoErrorCode;
    struct Case {
        const char* text;
        AnswerRule rule;
        int result;
    } cases[] = {
        {"<Response type=\"1\"/>", ack, 0},
        {"<Response type=\"2\"/>", ack, TarvoBadData},
        {"<Response type=\"3\"/>", ack, TarvoBadData},
        {"<Response type=\"0\"><ErrorCode>5</ErrorCode></Response>", ack, TarvoRevoked},
        {"<Response type=\"0\"><ErrorCode> 5</ErrorCode></Response>", ack, TarvoRevoked},
        {"<Response type=\"0\"><ErrorCode>3</ErrorCode></Response>", ack, TarvoConsoleError},
        {"<Response type=\"0\"><ErrorCode>x</ErrorCode></Response>", ack, TarvoConsoleError},
        {"<Response type=\"0\"><ErrorCode/></Response>", ack, TarvoConsoleError},
        {"<Response type=\"0\"/>", ack, TarvoConsoleError},
        {"<Response type=\"abc\"><ErrorCode>5</ErrorCode></Response>", ack, TarvoRevoked},
        {"<Response type=\"1\"/>", data, kReadData},
        {"<Response type=\"2\"/>", data, TarvoUnexpectedType},
        {"<Response type=\"3\"/>", data, TarvoUnexpectedType},
        {"<Response type=\"0\"><ErrorCode>5</ErrorCode></Response>", data, TarvoRevoked},
        {"<Response type=\"0\"><ErrorCode>7</ErrorCode></Response>", data, TarvoConsoleError},
        {"<Response type=\"2\"/>", list, kReadData},
        {"<Response type=\"1\"/>", list, TarvoUnexpectedType},
        {"<Response type=\"0\"><ErrorCode>5</ErrorCode></Response>", list, TarvoRevoked},
        {"<Response type=\"0\"/>", list, TarvoConsoleError},
        {"<Response type=\"1\"/>", plain, kReadData},
        {"<Response type=\"0\"><ErrorCode>5</ErrorCode></Response>", plain, TarvoUnexpectedType},
        {"<Response type=\"2\"/>", plain, TarvoUnexpectedType},
    };
    for (const auto& c : cases) {
        TarvoResponse response;
        ASSERT_EQ(0, Parse(response, c.text)) << c.text;
        EXPECT_EQ(c.result, AnswerResult(c.rule, response))
            << c.text << " rule " << static_cast<int>(c.rule);
    }
}

TEST(TarvoAnswer, LeadingIntReadsLikeScanf) {
    struct Case {
        const char* text;
        int value;
    } cases[] = {{"42", 42}, {" 7", 7}, {"-3", -3}, {"+9x", 9}, {"x9", 0}, {"", 0}, {nullptr, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.value, LeadingInt(c.text)) << (c.text ? c.text : "null");
}
