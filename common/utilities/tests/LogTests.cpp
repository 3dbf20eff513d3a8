#include "TRVUtilities/Log.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "testsupport/TestSupport.h"

using namespace TRVUtilities;

namespace {

// The file as the UTF-16LE units it holds, after checking the byte-order mark.
std::wstring ReadLogText(const std::wstring& path) {
    const std::string bytes = testsupport::ReadFileBytes(path);
    EXPECT_GE(bytes.size(), 2u);
    EXPECT_EQ(bytes.substr(0, 2), std::string("\xFF\xFE"));
    EXPECT_EQ(bytes.size() % 2, 0u);
    std::wstring text;
    for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
        text.push_back(static_cast<wchar_t>(static_cast<unsigned char>(bytes[i]) |
                                            (static_cast<unsigned char>(bytes[i + 1]) << 8)));
    }
    return text;
}

bool IsDigits(const std::wstring& s) {
    if (s.empty()) return false;
    for (wchar_t c : s) {
        if (c < L'0' || c > L'9') return false;
    }
    return true;
}

bool LooksLikeTime(const std::wstring& s) {
    return s.size() == 8 && s[2] == L':' && s[5] == L':' && IsDigits(s.substr(0, 2)) &&
           IsDigits(s.substr(3, 2)) && IsDigits(s.substr(6, 2));
}

// Whether a stamp lies between two readings of the clock (a midnight between
// them wraps).
bool StampBetween(const std::wstring& stamp, const std::wstring& before,
                  const std::wstring& after) {
    if (before <= after) return before <= stamp && stamp <= after;
    return stamp >= before || stamp <= after;
}

}  // namespace

TEST(LogStamp, FormatsTimeAndOptionalDate) {
    SYSTEMTIME t{};
    t.wYear = 2024;
    t.wMonth = 3;
    t.wDay = 7;
    t.wHour = 9;
    t.wMinute = 5;
    t.wSecond = 3;
    EXPECT_EQ(FormatLogStamp(t, 0), L"09:05:03");
    EXPECT_EQ(FormatLogStamp(t, 1), L"2024-03-07 09:05:03");
    t.wYear = 987;
    t.wMonth = 12;
    t.wDay = 31;
    t.wHour = 23;
    t.wMinute = 59;
    t.wSecond = 58;
    EXPECT_EQ(FormatLogStamp(t, 1), L"987-12-31 23:59:58");

    const std::wstring now = FormatLogTime(1);
    ASSERT_EQ(now.size(), 19u);
    EXPECT_TRUE(IsDigits(now.substr(0, 4))) << now;
    EXPECT_EQ(now[4], L'-');
    EXPECT_EQ(now[7], L'-');
    EXPECT_EQ(now[10], L' ');
    EXPECT_TRUE(LooksLikeTime(now.substr(11))) << now;
    EXPECT_TRUE(LooksLikeTime(FormatLogTime(0)));
}

TEST(LogStamp, FixedPointTexts) {
    const struct {
        double value;
        int digits;
        const wchar_t* text;
    } cases[] = {
        {3.14159, 2, L"3.14"},    {0.05, 2, L"0.05"}, {0.5, 2, L"0.50"},
        {-2.5, 2, L"-2.50"},      {7, 0, L"7."},      {123.456, 1, L"123.5"},
        {0.001234, 4, L"0.0012"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.value << " digits " << c.digits);
        EXPECT_EQ(FormatFixedPoint(c.value, c.digits), c.text);
    }
}

TEST(LogFile, LinesPiecesHeaderAndNumbersOnDisk) {
    testsupport::TempDir dir;
    const std::wstring path = dir / L"test.log";
    {
        TRVLog log;
        EXPECT_FALSE(log.IsOpen());
        ASSERT_EQ(log.Open(path, 1), 1);
        EXPECT_EQ(log.GetPath(), path);
        const std::wstring before = FormatLogTime(0);
        log.Write(L"abc", 1, 1, 0);
        const std::wstring after = FormatLogTime(0);
        log.Write(L"x", 0, 0, 0);
        log.Write(std::wstring(L"y"), 1, 0, 0);
        log.WriteHeader(L"Start");
        log.WriteNumber(4294967295u, 1, 0, 0);
        log.WriteNumber(static_cast<DWORD>(7), 1, 0, 0);
        log.WriteNumber(-1, 1, 0, 0);
        log.WriteNumber(-2.5, 2, 1, 0, 0);
        // Japanese text and a character outside the BMP arrive whole.
        log.Write(L"\x65E5\x672C\x8A9E \xD83D\xDE00", 1, 0, 0);
        log.Write(L"dated", 1, 1, 1);

        const std::wstring text = ReadLogText(path);
        // The file on disk is current after each write, while the log is open.
        ASSERT_GT(text.size(), 13u);
        ASSERT_EQ(text[0], L'[');
        const std::wstring stamp = text.substr(1, 8);
        EXPECT_TRUE(LooksLikeTime(stamp)) << stamp;
        EXPECT_TRUE(StampBetween(stamp, before, after)) << stamp;

        const std::wstring rest = text.substr(9);
        const std::wstring expected =
            L"] abc\r\n"
            L"xy\r\n"
            L"=============\r\n"
            L"*** Start ***\r\n"
            L"=============\r\n"
            L"4294967295\r\n"
            L"7\r\n"
            L"-1\r\n"
            L"-2.50\r\n"
            L"\x65E5\x672C\x8A9E \xD83D\xDE00\r\n"
            L"[";
        ASSERT_EQ(rest.substr(0, expected.size()), expected);
        const std::wstring dated = rest.substr(expected.size());
        ASSERT_EQ(dated.size(), 19u + 2u + 5u + 2u) << dated.size();
        EXPECT_EQ(dated.substr(19), L"] dated\r\n");
        EXPECT_EQ(dated[4], L'-');
        EXPECT_TRUE(LooksLikeTime(dated.substr(11, 8)));
        EXPECT_EQ(log.Close(), 1);
    }
}

TEST(LogFile, LineEndsAreSingleCrLf) {
    testsupport::TempDir dir;
    const std::wstring path = dir / L"ends.log";
    TRVLog log;
    ASSERT_EQ(log.Open(path, 1), 1);
    log.WriteHeader(L"");
    log.Write(L"a\nb", 1, 0, 0);
    log.Close();
    const std::string bytes = testsupport::ReadFileBytes(path);
    // No CR CR LF anywhere, and every LF has its CR.
    EXPECT_EQ(bytes.find(std::string("\r\0\r\0", 4)), std::string::npos);
    EXPECT_EQ(ReadLogText(path), L"========\r\n***  ***\r\n========\r\na\r\nb\r\n");
}

TEST(LogFile, OpenCloseAppendAndSharing) {
    testsupport::TempDir dir;
    const std::wstring path = dir / L"shared.log";

    TRVLog closed;
    closed.Write(L"dropped", 1, 1, 1);
    closed.WriteHeader(L"dropped");
    closed.WriteNumber(1, 1, 1, 1);
    EXPECT_EQ(closed.Close(), 0);
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);

    TRVLog first;
    ASSERT_EQ(first.Open(path, 1), 1);
    first.Write(L"one", 1, 0, 0);

    // Nobody else may open it for writing, truncating or not; the refused
    // opens leave the file and the second log as they were.
    TRVLog second;
    EXPECT_EQ(second.Open(path, 1), 0);
    EXPECT_EQ(second.Open(path, 0), 0);
    EXPECT_FALSE(second.IsOpen());
    EXPECT_EQ(second.GetPath(), L"");
    second.Write(L"lost", 1, 0, 0);
    // Readers are let in.
    EXPECT_EQ(ReadLogText(path), L"one\r\n");

    EXPECT_EQ(first.Close(), 1);
    EXPECT_EQ(first.Close(), 0);

    // Appending adds no second byte-order mark; reopening an open log closes
    // the earlier stream first.
    ASSERT_EQ(second.Open(path, 0), 1);
    second.Write(L"two", 1, 0, 0);
    ASSERT_EQ(second.Open(path, 0), 1);
    second.Write(L"three", 1, 0, 0);
    second.Close();
    EXPECT_EQ(ReadLogText(path), L"one\r\ntwo\r\nthree\r\n");

    // Truncating empties it again.
    ASSERT_EQ(first.Open(path, 1), 1);
    first.Close();
    EXPECT_EQ(testsupport::ReadFileBytes(path), std::string("\xFF\xFE"));

    TRVLog nowhere;
    EXPECT_EQ(nowhere.Open(dir / L"missing\\folder\\x.log", 1), 0);
}

TEST(LogFile, ProgramLogStartsClosed) {
    EXPECT_FALSE(ProgramLog.IsOpen());
    ProgramLog.Write(L"nothing happens", 1, 1, 0);
    EXPECT_EQ(ProgramLog.Close(), 0);
}

TEST(LogTrace, LinesFromSeveralThreadsStayWhole) {
    testsupport::TempDir dir;
    const std::wstring path = dir / L"trace.log";
    Trace(L"before open");
    ASSERT_EQ(OpenTrace(path), 1);
    Trace(L"Service", L"started");

    const int kThreads = 4, kLines = 50;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLines; ++i) {
                Trace(std::wstring(40, static_cast<wchar_t>(L'A' + t)));
            }
        });
    }
    for (auto& th : threads) th.join();
    CloseTrace();
    Trace(L"after close");
    CloseTrace();

    const std::wstring text = ReadLogText(path);
    ASSERT_EQ(text.substr(0, 17), L"Service: started\r");
    int counts[kThreads] = {};
    size_t start = 18;
    while (start < text.size()) {
        const size_t end = text.find(L"\r\n", start);
        ASSERT_NE(end, std::wstring::npos);
        const std::wstring line = text.substr(start, end - start);
        ASSERT_EQ(line.size(), 40u) << "mixed line";
        const int who = line[0] - L'A';
        ASSERT_TRUE(who >= 0 && who < kThreads);
        EXPECT_EQ(line, std::wstring(40, line[0]));
        ++counts[who];
        start = end + 2;
    }
    for (int c : counts) EXPECT_EQ(c, kLines);
}
