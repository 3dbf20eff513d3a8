// The decision whether an answer read to its end is whole, on the frames
// WinHTTP leaves: a cut chunked body ends like a whole one there.

#include <gtest/gtest.h>

#include <string>

#include "TRVUtilities/WholeAnswer.h"

using TRVUtilities::AnswerEnd;
using TRVUtilities::AnswerForm;
using TRVUtilities::AnswerFrame;

namespace {

AnswerFrame Length(unsigned long long length) {
    AnswerFrame frame;
    frame.hasLength = true;
    frame.length = length;
    return frame;
}

AnswerFrame Chunked() {
    AnswerFrame frame;
    frame.transferCoded = true;
    return frame;
}

}  // namespace

TEST(WholeAnswer, TheEndIsJudgedByTheLengthAndNeverSeenThroughACoding) {
    AnswerFrame unreadable = Length(3);
    unreadable.lengthReadable = false;
    AnswerFrame both = Length(3);
    both.transferCoded = true;
    AnswerFrame noContent = Length(1);  // 204 with "Content-Length: 1"
    noContent.noBody = true;
    struct Case {
        const char* what;
        AnswerFrame frame;
        unsigned long long received;
        AnswerEnd end;
    } cases[] = {
        {"announced and all came", Length(3), 3, AnswerEnd::Whole},
        {"announced 0, none came", Length(0), 0, AnswerEnd::Whole},
        {"fewer than announced", Length(3), 2, AnswerEnd::Short},
        {"more than announced", Length(3), 4, AnswerEnd::Short},
        {"unreadable length", unreadable, 3, AnswerEnd::Short},
        {"chunked", Chunked(), 3, AnswerEnd::Unseen},
        {"chunked, nothing came", Chunked(), 0, AnswerEnd::Unseen},
        {"chunked with a length that matches", both, 3, AnswerEnd::Unseen},
        {"neither: the close ends it", AnswerFrame(), 5, AnswerEnd::Whole},
        {"no body by its status, none came", noContent, 0, AnswerEnd::Whole},
        {"no body by its status, yet bytes came", noContent, 1, AnswerEnd::Short},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.end, TRVUtilities::JudgeAnswerEnd(c.frame, c.received)) << c.what;
}

TEST(WholeAnswer, FormsHoldOnlyForTheirWholeShape) {
    struct Case {
        AnswerForm form;
        std::string text;
        bool holds;
    } cases[] = {
        {AnswerForm::Unmarked, "", true},
        {AnswerForm::XmlDocument, "<a><b/></a>", true},
        {AnswerForm::XmlDocument, "<a><b/>", false},
        {AnswerForm::XmlDocument, "<a><b/></a", false},
        {AnswerForm::XmlDocument, "", false},
        {AnswerForm::DecimalNumber, "1", true},
        {AnswerForm::DecimalNumber, "0123456789", true},
        {AnswerForm::DecimalNumber, "", false},
        {AnswerForm::DecimalNumber, "1 ", false},
        {AnswerForm::DecimalNumber, "-1", false},
        {AnswerForm::DecimalNumber, "1x", false},
        {AnswerForm::Ipv4Address, "203.0.113.254", true},
        {AnswerForm::Ipv4Address, "0.0.0.0", true},
        {AnswerForm::Ipv4Address, "203.0.113.", false},
        {AnswerForm::Ipv4Address, "203.0.113", false},
        {AnswerForm::Ipv4Address, "203.0.113.2545", false},
        {AnswerForm::Ipv4Address, "203.0.113.256", false},
        {AnswerForm::Ipv4Address, "203.0.113.1.", false},
        {AnswerForm::Ipv4Address, "203..113.1", false},
        {AnswerForm::Ipv4Address, "", false},
        {AnswerForm::FieldsOfFour, "3.2.0.1|t|http://x/p.exe|", true},
        {AnswerForm::FieldsOfFour, "3.2.0.1|t|http://x/p.exe", false},
        {AnswerForm::FieldsOfFour, "a|b|c|d|e", false},
        {AnswerForm::Text, "a\nb\n", false},
        {AnswerForm::Text, "", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.holds, TRVUtilities::HasAnswerForm(c.form, c.text.data(), c.text.size()))
            << static_cast<int>(c.form) << " '" << c.text << "'";
}

TEST(WholeAnswer, AnUnseenEndNeedsTheFormAndEveryFormButUnmarkedNeedsContent) {
    struct Case {
        const char* what;
        AnswerFrame frame;
        AnswerForm form;
        std::string body;
        bool whole;
    } cases[] = {
        {"length met, unmarked", Length(2), AnswerForm::Unmarked, "ab", true},
        {"length met, form not checked", Length(2), AnswerForm::Ipv4Address, "ab", true},
        {"length short", Length(3), AnswerForm::Unmarked, "ab", false},
        {"length 0, unmarked", Length(0), AnswerForm::Unmarked, "", true},
        {"length 0 where content is needed", Length(0), AnswerForm::DecimalNumber, "", false},
        {"closed, empty where content is needed", AnswerFrame(), AnswerForm::Text, "", false},
        {"closed, text", AnswerFrame(), AnswerForm::Text, "a\n", true},
        {"chunked, text", Chunked(), AnswerForm::Text, "a\nb\n", false},
        {"chunked, unmarked", Chunked(), AnswerForm::Unmarked, "ab", false},
        {"chunked, nothing, unmarked", Chunked(), AnswerForm::Unmarked, "", false},
        {"chunked, whole XML", Chunked(), AnswerForm::XmlDocument, "<r/>", true},
        {"chunked, cut XML", Chunked(), AnswerForm::XmlDocument, "<r><s>", false},
        {"chunked, number", Chunked(), AnswerForm::DecimalNumber, "1", true},
        {"chunked, nothing where a number is needed", Chunked(), AnswerForm::DecimalNumber, "",
         false},
        {"chunked, cut address", Chunked(), AnswerForm::Ipv4Address, "127.0.", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.whole, TRVUtilities::IsWholeAnswer(c.frame, c.body.size(), c.form,
                                                       c.body.data(), c.body.size()))
            << c.what;
}

TEST(WholeAnswer, OnlyHttp10And11AreRead) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"HTTP/1.1", true},  {L"HTTP/1.0", true},  {L"HTTP/9.9", false},  {L"HTTP/2.0", false},
        {L"HTTP/0.9", false}, {L"http/1.1", false}, {L"HTTP/1.1 ", false}, {L"", false},
    };
    for (const auto& [version, read] : cases)
        EXPECT_EQ(read, TRVUtilities::IsReadableHttpVersion(version)) << version;
}
