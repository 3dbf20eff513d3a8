// The pure pieces: request paths, the multipart frame, the progress range,
// the report answer's lines, physical addresses and join states.

#include <gtest/gtest.h>

#include "NetKit.h"

#include <lm.h>
#include "TRVUtilities/ServerAddress.h"

using namespace VostrelNetKit;

TEST(NetText, RequestPathsCarryTheirTextsAsGiven) {
    EXPECT_EQ(L"/update_check?current_version=3.1.0.72&product_type=2&lang=ja",
              BuildUpdatePath(2, L"3.1.0.72", L"ja"));
    EXPECT_EQ(L"/update_check?current_version=&product_type=-1&lang=",
              BuildUpdatePath(-1, L"", L""));
    EXPECT_EQ(L"/zpr/check.php?zpr_check=1&guid=6b29fc40-ca47-1067-b31d-00dd010662da",
              BuildRatingCheckPath(L"/zpr/check.php", L"6b29fc40-ca47-1067-b31d-00dd010662da"));
    EXPECT_EQ(L"/c?zpr_check=1&guid=", BuildRatingCheckPath(L"/c", L""));
}

TEST(NetText, ProductTypeThreeAloneSelectsTheConsoleUpdateServer) {
    struct Case {
        int type;
        const wchar_t* value;
        const wchar_t* host;
    } cases[] = {
        {3, TRVUtilities::ServerValue::ConsoleUpdate, kConsoleUpdateHost},
        {2, TRVUtilities::ServerValue::Update, kUpdateHost},
        {0, TRVUtilities::ServerValue::Update, kUpdateHost},
        {4, TRVUtilities::ServerValue::Update, kUpdateHost},
    };
    for (const auto& c : cases) {
        const wchar_t* value = nullptr;
        const wchar_t* host = nullptr;
        UpdateServerOf(c.type, value, host);
        EXPECT_STREQ(c.value, value) << c.type;
        EXPECT_STREQ(c.host, host) << c.type;
    }
}

TEST(NetText, MultipartFrameAroundTheFile) {
    const std::string boundary = MakeBoundary();
    ASSERT_EQ(40u, boundary.size());
    EXPECT_EQ(std::string(27, '-'), boundary.substr(0, 27));
    EXPECT_EQ(std::string::npos, boundary.find_first_not_of("0123456789", 27));

    EXPECT_EQ(
        "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"r.gz\"\r\n"
        "Content-Type: application/x-gzip\r\n\r\n",
        MultipartHead("B", "r.gz", FileKindGzip));
    EXPECT_EQ(
        "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"s.xml\"\r\n"
        "Content-Type: text/xml\r\n\r\n",
        MultipartHead("B", "s.xml", FileKindXml));
    EXPECT_EQ(
        "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"x\"\r\n"
        "Content-Type: \r\n\r\n",
        MultipartHead("B", "x", 7));
    EXPECT_EQ("\r\n--B--\r\n", MultipartTail("B"));
}

TEST(NetText, ProgressRangeIsOnePastTheWholePieces) {
    struct Case {
        unsigned long long size;
        int upper;
    } cases[] = {
        {0, 1}, {1, 1}, {1459, 1}, {1460, 2}, {1461, 2}, {5000000, 3425}, {4999680, 3425},
    };
    for (const auto& c : cases) EXPECT_EQ(c.upper, UploadRangeUpper(c.size)) << c.size;
}

TEST(NetText, ReportAnswerSplitsAtLineFeedsAndKeepsCarriageReturns) {
    struct Case {
        std::string answer;
        std::list<std::wstring> lines;
    } cases[] = {
        {"", {L""}},
        {"ok", {L"ok"}},
        {"a\nb\n", {L"a", L"b", L""}},
        {"a\r\nb\r\n", {L"a\r", L"b\r", L""}},
        {"\n\n", {L"", L"", L""}},
        {"\xE7\xB5\x90\xE6\x9E\x9C\nx", {L"\u7D50\u679C", L"x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(c.lines, SplitAnswerLines(c.answer)) << c.answer;
}

TEST(NetText, PhysicalAddressIsUpperCaseHexJoinedByHyphens) {
    const BYTE mac[] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(L"00-1A-2B-3C-4D-5E", FormatPhysicalAddress(mac, 6));
    EXPECT_EQ(L"", FormatPhysicalAddress(mac, 0));
    const BYTE one[] = {0xab};
    EXPECT_EQ(L"AB", FormatPhysicalAddress(one, 1));
}

TEST(NetText, JoinStatusGivesWorkgroupOrDomainAndLeavesOtherStatesAlone) {
    struct Case {
        int status;
        int result;
        std::wstring name;
        int flag;
    } cases[] = {
        {NetSetupWorkgroupName, 1, L"WORKGROUP", 1},
        {NetSetupDomainName, 1, L"CORP", 0},
        {NetSetupUnjoined, 0, L"before", 7},
        {NetSetupUnknownStatus, 0, L"before", 7},
    };
    for (const auto& c : cases) {
        std::wstring name = L"before";
        int flag = 7;
        const wchar_t* joined = c.status == NetSetupDomainName ? L"CORP" : L"WORKGROUP";
        EXPECT_EQ(c.result, ApplyJoinStatus(c.status, joined, name, flag)) << c.status;
        EXPECT_EQ(c.name, name) << c.status;
        EXPECT_EQ(c.flag, flag) << c.status;
    }
}

TEST(NetText, AnswerChunksAreTakenUpToTheirFirstZeroByte) {
    std::string text = "x";
    AppendUpToZero(text, "ab\0cd", 5);
    AppendUpToZero(text, "ef", 2);
    AppendUpToZero(text, "\0", 1);
    EXPECT_EQ("xabef", text);
}
