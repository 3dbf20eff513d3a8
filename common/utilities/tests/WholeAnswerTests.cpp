// The decision whether an answer read to its end is whole, on the frames
// WinHTTP leaves: by its length, or by the close where it has none; a coded
// answer is none (a cut chunked body ends like a whole one there).

#include <gtest/gtest.h>

#include <string>

#include "TRVUtilities/WholeAnswer.h"

using TRVUtilities::AnswerEnd;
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

TEST(WholeAnswer, TheEndIsJudgedByTheLengthOrTheCloseAndNoCodingIsTaken) {
    AnswerFrame unreadable = Length(3);
    unreadable.lengthReadable = false;
    AnswerFrame both = Length(3);
    both.transferCoded = true;
    AnswerFrame noContent = Length(1);  // 204 with "Content-Length: 1"
    noContent.noBody = true;
    AnswerFrame gzip = Length(3);
    gzip.contentCoded = true;
    AnswerFrame gzipClosed;
    gzipClosed.contentCoded = true;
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
        {"chunked", Chunked(), 3, AnswerEnd::Coded},
        {"chunked, nothing came", Chunked(), 0, AnswerEnd::Coded},
        {"chunked with a length that matches", both, 3, AnswerEnd::Coded},
        {"gzip with a length that matches", gzip, 3, AnswerEnd::Coded},
        {"gzip ended by the close", gzipClosed, 3, AnswerEnd::Coded},
        {"no length: the close ends it", AnswerFrame(), 5, AnswerEnd::Whole},
        {"no length, nothing before the close", AnswerFrame(), 0, AnswerEnd::Whole},
        {"no body by its status, none came", noContent, 0, AnswerEnd::Whole},
        {"no body by its status, yet bytes came", noContent, 1, AnswerEnd::Short},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.end, TRVUtilities::JudgeAnswerEnd(c.frame, c.received)) << c.what;
        EXPECT_EQ(c.end == AnswerEnd::Whole, TRVUtilities::IsWholeAnswer(c.frame, c.received))
            << c.what;
    }
}

TEST(WholeAnswer, OnlyHttp10And11AreRead) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"HTTP/1.1", true},  {L"HTTP/1.0", true},  {L"HTTP/9.9", false},  {L"HTTP/2.0", false},
        {L"HTTP/0.9", false}, {L"http/1.1", false}, {L"HTTP/1.1 ", false}, {L"", false},
    };
    for (const auto& [version, read] : cases)
        EXPECT_EQ(read, TRVUtilities::IsReadableHttpVersion(version)) << version;
}

TEST(WholeAnswer, ContentLengthLinesThatDifferLeaveNoLength) {
    const std::pair<const wchar_t*, bool> cases[] = {
        {L"HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\n", true},
        {L"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n", true},
        {L"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 5\r\n\r\n", true},
        {L"HTTP/1.1 200 OK\r\ncontent-length:5\r\nCONTENT-LENGTH: 5 \r\n\r\n", true},
        {L"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 15\r\n\r\n", false},
        {L"HTTP/1.1 200 OK\r\nContent-Length: 15\r\nX-A: 1\r\nContent-Length: 5\r\n\r\n", false},
        {L"HTTP/1.1 200 OK\r\nContent-Length: 5\r\ncontent-length: 05\r\n\r\n", false},
        {L"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length:\r\n\r\n", false},
        // Other names that hold it are other headers.
        {L"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nX-Content-Length: 9\r\n\r\n", true},
        {L"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Lengths: 9\r\n\r\n", true},
        // A head cut before its end still shows its lines.
        {L"HTTP/1.1 200 OK\r\nContent-Length: 5\r\nContent-Length: 6", false},
    };
    for (const auto& [head, agree] : cases)
        EXPECT_EQ(agree, TRVUtilities::ContentLengthsAgree(head)) << head;
}

// Blanks and tabs around a Content-Length value are not part of it
// (optional whitespace): the value is the digits between them.
TEST(WholeAnswer, AContentLengthIsItsDigitsWithoutTheBlanksAroundThem) {
    struct Case {
        const wchar_t* value;
        bool readable;
        unsigned long long length;
    } cases[] = {
        {L"44", true, 44},
        {L"  44  ", true, 44},
        {L"\t44\t", true, 44},
        {L" \t44 \t", true, 44},
        {L"0", true, 0},
        {L"18446744073709551615", true, 18446744073709551615ull},
        {L"18446744073709551616", false, 0},
        {L"4 4", false, 0},
        {L"44abc", false, 0},
        {L"+44", false, 0},
        {L"-1", false, 0},
        {L"0x10", false, 0},
        {L"", false, 0},
        {L"  ", false, 0},
        {L"\r44", false, 0},
    };
    for (const auto& c : cases) {
        unsigned long long length = 7;
        EXPECT_EQ(c.readable, TRVUtilities::ReadContentLength(c.value, length)) << c.value;
        EXPECT_EQ(c.readable ? c.length : 7, length) << c.value;
    }
}
