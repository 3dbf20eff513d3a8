// Report and survey uploads against the stand-in's HTTPS listeners, with a
// window that counts the progress messages.

#include <gtest/gtest.h>

#include <algorithm>

#include "NetFixture.h"
#include "NetKit.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/ServerAddress.h"
#include "VostrelNet/VostrelNet.h"

using nettest::MessageWindow;
using nettest::ServerOverride;
using standins::HttpAnswer;

namespace {

class Uploads : public nettest::StandinTest {
protected:
    VostrelNet::VostrelProgressNet Sink(const MessageWindow& window) const {
        return VostrelNet::VostrelProgressNet(window.Handle(), nettest::kPosMessage,
                                              nettest::kRangeMessage, nettest::kStepMessage,
                                              nettest::kStepItMessage, nettest::kStateMessage);
    }
    // A file of that many bytes whose content shows misplaced pieces.
    std::wstring MakeFile(const std::wstring& name, size_t size) {
        std::string bytes(size, '\0');
        for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 131 + i / 1460) & 0xFF);
        const std::wstring path = dir_ / name;
        EXPECT_TRUE(testsupport::WriteFileBytes(path, bytes));
        return path;
    }
    // The file as a survey to the target on that listener, the answer to
    // answerFile_, the progress to the window.
    int SendSurvey(const std::string& listener, const std::string& target, const std::wstring& file,
                   const MessageWindow& window) {
        auto sink = Sink(window);
        return VostrelNet::SendSurveyFile(Server().Host(listener).c_str(), Wide(target).c_str(),
                                          file.c_str(), answerFile_.c_str(), &sink);
    }

    testsupport::TempDir dir_;
    const std::wstring answerFile_ = dir_ / L"answer.xml";
};

const std::vector<int> kDoneWithFile = {1001, 1002, 1003, 1004, 1005};

}  // namespace

TEST_F(Uploads, FiveMillionBytesGoOutInPiecesWithOneStepEach) {
    const std::wstring file = MakeFile(L"survey.xml.gz", 5000000);
    const std::wstring& answerFile = answerFile_;
    const std::string target = Target("survey");
    Server().Script(target, HttpAnswer::Ok("<response n=\"1\"/>"));
    MessageWindow window;
    EXPECT_EQ(1, SendSurvey("localhost", target, file, window));
    EXPECT_EQ(kDoneWithFile, window.States());
    // 3,425 steps of one piece each reach the window as one position
    // message per whole percentage: 0 % and each of 1 % to 100 %.
    std::vector<WPARAM> positions;
    for (const auto& m : window.Received())
        if (m.message == nettest::kPosMessage) positions.push_back(m.wParam);
    ASSERT_EQ(101u, positions.size());
    EXPECT_EQ(0u, positions.front());
    EXPECT_EQ(3425u, positions.back());
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    EXPECT_EQ(0u, window.Count(nettest::kStepItMessage));
    ASSERT_EQ(1u, window.Count(nettest::kRangeMessage));
    const std::vector<nettest::Message> setup(window.Received().begin() + 3,
                                              window.Received().begin() + 6);
    const std::vector<nettest::Message> expectedSetup = {{nettest::kRangeMessage, 0, 3425},
                                                         {nettest::kPosMessage, 0, 0},
                                                         {nettest::kStepMessage, 1, 0}};
    EXPECT_EQ(expectedSetup, setup);
    EXPECT_EQ("<response n=\"1\"/>", testsupport::ReadFileBytes(answerFile));

    auto records = Server().Records(target);
    ASSERT_EQ(1u, records.size());
    const auto& r = records[0];
    EXPECT_EQ("localhost", r.listener);
    EXPECT_EQ("POST", r.method);
    EXPECT_EQ("Vostrel", r.Header("User-Agent"));
    const std::string contentType = r.Header("Content-Type");
    const std::string prefix = "multipart/form-data; boundary=";
    ASSERT_EQ(0u, contentType.find(prefix)) << contentType;
    const std::string boundary = contentType.substr(prefix.size());
    EXPECT_EQ(40u, boundary.size());
    const std::string expected =
        VostrelNetKit::MultipartHead(boundary, "survey.xml.gz", VostrelNetKit::FileKindGzip) +
        testsupport::ReadFileBytes(file) + VostrelNetKit::MultipartTail(boundary);
    EXPECT_EQ(std::to_string(expected.size()), r.Header("Content-Length"));
    EXPECT_TRUE(expected == r.body) << "body of " << r.body.size() << " bytes differs";
}

TEST_F(Uploads, FileAboveFiveMillionBytesIsRefusedBeforeAnythingIsSent) {
    const std::wstring file = MakeFile(L"big.gz", 5000001);
    const std::wstring& answerFile = answerFile_;
    const std::string target = Target("survey");
    Server().Script(target, HttpAnswer::Ok("accepted"));
    MessageWindow window;
    EXPECT_EQ(0, SendSurvey("localhost", target, file, window));
    EXPECT_EQ((std::vector<int>{1001, 1002, 1006}), window.States());
    EXPECT_EQ(0u, window.Count(nettest::kPosMessage));
    EXPECT_TRUE(Server().Records(target).empty());
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(answerFile.c_str()));
}

TEST_F(Uploads, FailedUploadsEndInStateFailedWithoutAnAnswer) {
    const std::wstring file = MakeFile(L"report.gz", 3000000);
    const std::wstring& answerFile = answerFile_;
    struct Case {
        const char* what;
        std::string listener;
        HttpAnswer answer;
    } cases[] = {
        {"server hangs up before the body", "localhost", HttpAnswer::HangUp()},
        {"no answer", "localhost", HttpAnswer::Drop()},
        {"status 500", "localhost",
         [] {
             HttpAnswer a = HttpAnswer::Ok("<error/>");
             a.status = "500 Internal Server Error";
             return a;
         }()},
        {"answer cut short", "localhost", HttpAnswer::Cut("<response/>", 4)},
        {"200 with an empty body", "localhost", HttpAnswer::Ok("")},
        {"unknown authority", "untrusted", HttpAnswer::Ok("<response/>")},
        {"wrong host name", "wronghost", HttpAnswer::Ok("<response/>")},
        {"expired certificate", "expired", HttpAnswer::Ok("<response/>")},
    };
    for (const auto& c : cases) {
        // An answer from an earlier upload must not pass for this one's.
        ASSERT_TRUE(testsupport::WriteFileBytes(answerFile, "<stale/>"));
        const std::string target = Target("fail");
        Server().Script(target, c.answer);
        MessageWindow window;
        EXPECT_EQ(0, SendSurvey(c.listener, target, file, window)) << c.what;
        ASSERT_FALSE(window.States().empty()) << c.what;
        EXPECT_EQ(1006, window.States().back()) << c.what;
        const std::vector<int> states = window.States();
        EXPECT_EQ(1, std::count(states.begin(), states.end(), 1006)) << c.what;
        EXPECT_EQ(0, std::count(states.begin(), states.end(), 1005)) << c.what;
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(answerFile.c_str())) << c.what;
        if (c.listener != "localhost") {
            EXPECT_TRUE(Server().Records(target).empty()) << c.what << ": nothing reaches it";
        }
    }
}

TEST_F(Uploads, MissingFileOrCallerArgumentsFailWithoutARequest) {
    const std::wstring& answerFile = answerFile_;
    const size_t before = Server().Records().size();
    MessageWindow window;
    auto sink = Sink(window);
    const std::wstring host = Server().Host("localhost");
    EXPECT_EQ(0, VostrelNet::SendSurveyFile(host.c_str(), L"/s", (dir_ / L"none.gz").c_str(),
                                            answerFile.c_str(), &sink));
    EXPECT_EQ((std::vector<int>{1001, 1002, 1006}), window.States());
    EXPECT_EQ(0, VostrelNet::SendSurveyFile(L"localhost:x", L"/s", (dir_ / L"none.gz").c_str(),
                                            answerFile.c_str(), nullptr));
    EXPECT_EQ(
        0, VostrelNet::SendSurveyFile(host.c_str(), L"/s", nullptr, answerFile.c_str(), nullptr));
    EXPECT_EQ(0, VostrelNet::SendReportToRapsel(nullptr, nullptr, nullptr));
    EXPECT_EQ(before, Server().Records().size());
}

TEST_F(Uploads, AnswerFileThatCannotBeRemovedStopsTheUploadBeforeItStarts) {
    const std::wstring file = MakeFile(L"survey.gz", 5000);
    const std::wstring& answerFile = answerFile_;
    ASSERT_TRUE(testsupport::WriteFileBytes(answerFile, "<stale/>"));
    const std::string target = Target("locked");
    Server().Script(target, HttpAnswer::Ok("<fresh/>"));
    {
        TRVUtilities::UniqueFile held(
            CreateFileW(answerFile.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held.valid());
        MessageWindow window;
        EXPECT_EQ(0, SendSurvey("localhost", target, file, window));
        EXPECT_EQ((std::vector<int>{1001, 1006}), window.States());
    }
    EXPECT_TRUE(Server().Records(target).empty());
    // Once free, the stale answer goes and the new one takes its place.
    EXPECT_EQ(1,
              VostrelNet::SendSurveyFile(Server().Host("localhost").c_str(), Wide(target).c_str(),
                                         file.c_str(), answerFile.c_str(), nullptr));
    EXPECT_EQ("<fresh/>", testsupport::ReadFileBytes(answerFile));
}

TEST_F(Uploads, ReportAnswerLinesAreAppendedAsTheServerSentThem) {
    ServerOverride report(TRVUtilities::ServerValue::Report, Server().Host("localhost"));
    const std::wstring file = MakeFile(L"VostrelReport.gz", 4000);
    struct Case {
        std::string answer;
        std::vector<std::wstring> lines;  // after the line that was there
    } cases[] = {
        {"OK\nREPORT-0042\n", {L"OK", L"REPORT-0042", L""}},
        {"OK\r\nREPORT-0042\r\n", {L"OK\r", L"REPORT-0042\r", L""}},
        {"\xE5\x8F\x97\xE4\xBB\x98", {L"\u53D7\u4ED8"}},
    };
    for (const auto& c : cases) {
        Server().Script("/rapsel/index.php", HttpAnswer::Ok(c.answer));
        VostrelNet::MultiLineResponse* lines = VostrelNet::CreateMultiLineResponse();
        ASSERT_NE(nullptr, lines);
        lines->AddLine(L"earlier");
        MessageWindow window;
        auto sink = Sink(window);
        EXPECT_EQ(1, VostrelNet::SendReportToRapsel(file.c_str(), lines, &sink)) << c.answer;
        // The answer goes to memory: no receiving-into-a-file state.
        EXPECT_EQ((std::vector<int>{1001, 1002, 1003, 1005}), window.States());
        // Three pieces in a range of 0 to 3: every step changes the percentage.
        EXPECT_EQ(4u, window.Count(nettest::kPosMessage));
        std::vector<std::wstring> got;
        for (unsigned long long i = 1; i < lines->GetLineCount(); ++i)
            got.push_back(lines->GetLine(i));
        EXPECT_EQ(c.lines, got) << c.answer;
        EXPECT_EQ(L"earlier", lines->GetLine(0));
        VostrelNet::DestroyMultiLineResponse(lines);
    }
    auto records = Server().Records("/rapsel/index.php");
    ASSERT_FALSE(records.empty());
    EXPECT_NE(std::string::npos,
              records.back().body.find("filename=\"VostrelReport.gz\"\r\n"
                                       "Content-Type: application/x-gzip\r\n\r\n"));

    // A refused report, and an empty answer (no address, no code: no
    // answer of the report service), add no line; the report itself went
    // out whole, so the upload is done. No window is needed.
    HttpAnswer refused = HttpAnswer::Ok("ERROR\n");
    refused.status = "403 Forbidden";
    for (const HttpAnswer& answer : {refused, HttpAnswer::Ok("")}) {
        Server().Script("/rapsel/index.php", answer);
        VostrelNet::MultiLineResponse lines;
        EXPECT_EQ(1, VostrelNet::SendReportToRapsel(file.c_str(), &lines, nullptr))
            << answer.status;
        EXPECT_EQ(0u, lines.GetLineCount()) << answer.status;
    }
}

TEST_F(Uploads, StalledServerFailsTheUploadWithinItsTimeouts) {
    const std::wstring file = MakeFile(L"stall.gz", 20000);
    const std::string target = Target("stall");
    Server().Script(target, HttpAnswer::Stall(20000));
    const VostrelNetKit::UploadTarget upload{{L"localhost", Server().Port("localhost")},
                                             Wide(target)};
    const VostrelNetKit::Timeouts shortWaits{1500, 1500, 1500, 1500};
    const std::wstring& answerFile = answerFile_;
    std::string answer = "untouched";
    for (const std::wstring* path : {&answerFile, static_cast<const std::wstring*>(nullptr)}) {
        const ULONGLONG start = GetTickCount64();
        // The report (no answer file) is done once it went out, with no answer.
        EXPECT_EQ(path ? 0 : 1, VostrelNetKit::UploadFile(file, VostrelNetKit::FileKindGzip, upload,
                                                          path, &answer, nullptr, shortWaits));
        EXPECT_LT(GetTickCount64() - start, 8000u);
    }
    EXPECT_EQ("untouched", answer);
    EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(answerFile.c_str()));
    EXPECT_EQ(2u, Server().Records(target).size());
}
