// Answers: kept in memory or written to a file, empty, broken or late.

#include <functional>
#include <utility>
#include <vector>

#include "StandinFixture.h"
#include "testsupport/TestSupport.h"

namespace {

std::string Bytes(size_t size) {
    std::string data(size, '\0');
    for (size_t i = 0; i < size; ++i) data[i] = static_cast<char>((i * 13 + 1) & 0xFF);
    return data;
}

// Reads a request's whole answer with Read in pieces of one page.
std::string ReadAll(KelHttpRequest& request, unsigned int* lastCode) {
    std::string out;
    char block[1460];
    for (;;) {
        unsigned int got = 0;
        unsigned int code = request.Read(block, sizeof(block), got);
        out.append(block, got);
        if (code != 0) {
            *lastCode = code;
            return out;
        }
    }
}

void AddForm(KelHttpRequest& r) {
    r.AddValue(L"q", L"1");
}

// Subclass that reaches the protected step, for a request that keeps no body.
class KelHttpProbe : public KelHttp {
public:
    using KelHttp::CreateRequestWithBuffer;
};

}  // namespace

class Answers : public StandinTest {};

TEST_F(Answers, EmptyAnswerGivesNoDataOnEveryCall) {
    testsupport::TempDir dir;
    for (bool toFile : {false, true}) {
        std::string target = Target("empty-answer");
        Server().Script(target, standins::HttpAnswer::Ok(""));
        const std::wstring file = dir / L"answer.txt";
        KelHttp http;
        ASSERT_EQ(0u, http.OpenConnection(Server().Host(), 0));
        std::wstring wide(target.begin(), target.end());
        KelHttpRequest* request =
            toFile ? http.CreateRequest(wide, file) : http.CreateRequest(wide);
        ASSERT_NE(nullptr, request);
        AddForm(*request);
        EXPECT_EQ(0u, request->Send());
        EXPECT_EQ(0u, request->GetResponseLength());
        std::string narrow = "untouched";
        std::wstring wideText = L"untouched";
        char block[8];
        unsigned int got = 5;
        for (int round = 0; round < 2; ++round) {
            EXPECT_EQ(KelHttpCode::NoData, request->GetResponse(narrow)) << toFile;
            EXPECT_EQ(KelHttpCode::NoData, request->GetResponse(wideText)) << toFile;
            EXPECT_EQ(KelHttpCode::NoData, request->Read(block, 8, got)) << toFile;
            EXPECT_EQ(0u, got);
        }
        EXPECT_EQ("untouched", narrow);
        EXPECT_EQ(L"untouched", wideText);
        http.DestroyRequest(request);
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(file.c_str()))
            << "an empty answer creates no file";
    }
}

TEST_F(Answers, ResponseFileIsCreatedOrTruncatedOnlyAtTheFirstByte) {
    testsupport::TempDir dir;
    const std::wstring file = dir / L"answer.txt";
    const std::string old = "an older answer that is longer";
    struct Case {
        std::string body;
        std::string fileAfter;
        unsigned int code;
        std::string answer;
    } cases[] = {{"", old, KelHttpCode::NoData, ""}, {"new", "new", 0, "new"}};
    for (const auto& c : cases) {
        testsupport::WriteFileBytes(file, old);
        std::string target = Target("file-answer");
        Server().Script(target, standins::HttpAnswer::Ok(c.body));
        auto posted = Post(target, AddForm, "http", file);
        EXPECT_EQ(0u, posted.send);
        EXPECT_EQ(c.code, posted.answerCode) << c.body;
        EXPECT_EQ(c.answer, posted.answer);
        EXPECT_EQ(c.fileAfter, testsupport::ReadFileBytes(file)) << c.body;
    }
}

TEST_F(Answers, ResponseFileThatCannotBeCreatedDrainsTheAnswerAndReadsFail) {
    testsupport::TempDir dir;
    std::string target = Target("no-file");
    Server().Script(target, standins::HttpAnswer::Ok("lost"));
    KelHttp http;
    ASSERT_EQ(0u, http.OpenConnection(Server().Host(), 0));
    KelHttpRequest* request = http.CreateRequest(std::wstring(target.begin(), target.end()),
                                                 dir / L"no-such-folder\\answer.txt");
    ASSERT_NE(nullptr, request);
    AddForm(*request);
    EXPECT_EQ(0u, request->Send());
    EXPECT_EQ(0u, request->GetResponseLength());
    char block[8];
    unsigned int got = 3;
    EXPECT_EQ(KelHttpCode::FileError, request->Read(block, 8, got));
    EXPECT_EQ(0u, got);
    std::string text;
    EXPECT_EQ(KelHttpCode::NoData, request->GetResponse(text));
    http.DestroyRequest(request);
}

TEST_F(Answers, LargeAnswerInMemoryAndInAFileAreIdentical) {
    testsupport::TempDir dir;
    const std::string body = Bytes(300001);
    std::string target = Target("large");
    Server().Script(target, standins::HttpAnswer::Ok(body));
    std::string fromMemory, fromFile;
    for (bool toFile : {false, true}) {
        KelHttp http;
        ASSERT_EQ(0u, http.OpenConnection(Server().Host(), 0));
        std::wstring wide(target.begin(), target.end());
        KelHttpRequest* request =
            toFile ? http.CreateRequest(wide, dir / L"large.bin") : http.CreateRequest(wide);
        ASSERT_NE(nullptr, request);
        AddForm(*request);
        ASSERT_EQ(0u, request->Send());
        EXPECT_EQ(body.size(), request->GetResponseLength());
        unsigned int last = 0;
        (toFile ? fromFile : fromMemory) = ReadAll(*request, &last);
        EXPECT_EQ(KelHttpCode::EndOfData, last);
        http.DestroyRequest(request);
    }
    EXPECT_TRUE(fromMemory == body);
    EXPECT_TRUE(fromFile == body);
    EXPECT_TRUE(testsupport::ReadFileBytes(dir / L"large.bin") == body);
}

TEST_F(Answers, TextAnswerIsCutAtItsFirstZeroByteAndReadOnce) {
    std::string target = Target("text");
    Server().Script(target, standins::HttpAnswer::Ok(std::string("caf\xC3\xA9\0tail", 10)));
    KelHttp http;
    ASSERT_EQ(0u, http.OpenConnection(Server().Host(), 0));
    KelHttpRequest* request = http.CreateRequest(std::wstring(target.begin(), target.end()));
    ASSERT_NE(nullptr, request);
    AddForm(*request);
    ASSERT_EQ(0u, request->Send());
    EXPECT_EQ(10u, request->GetResponseLength());
    std::wstring text;
    EXPECT_EQ(0u, request->GetResponse(text));
    EXPECT_EQ(L"caf\u00e9", text);
    EXPECT_EQ(KelHttpCode::NoData, request->GetResponse(text));
    http.DestroyRequest(request);
}

TEST_F(Answers, AnswersWithoutLengthOrWithAnErrorStatusAreReadLikeAnyOtherAndTellTheirStatus) {
    standins::HttpAnswer noLength = standins::HttpAnswer::Ok(Bytes(5000) + "end");
    noLength.contentLength = false;
    standins::HttpAnswer error = standins::HttpAnswer::Ok("server error page");
    error.status = "500 Internal Server Error";
    standins::HttpAnswer missing = standins::HttpAnswer::Ok("1");
    missing.status = "404 Not Found";
    // The status is there for callers to whom only a success counts.
    const std::pair<standins::HttpAnswer, unsigned int> cases[] = {
        {noLength, 200u}, {error, 500u}, {missing, 404u}};
    for (const auto& [answer, status] : cases) {
        std::string target = Target("kinds");
        Server().Script(target, answer);
        KelHttp http;
        ASSERT_EQ(0u, http.OpenConnection(Server().Host(), 0));
        KelHttpRequest* request = http.CreateRequest(std::wstring(target.begin(), target.end()));
        ASSERT_NE(nullptr, request);
        AddForm(*request);
        EXPECT_EQ(0u, request->GetStatusCode()) << answer.status;
        EXPECT_EQ(0u, request->Send()) << answer.status;
        EXPECT_EQ(status, request->GetStatusCode()) << answer.status;
        unsigned int last = 0;
        EXPECT_TRUE(answer.body == ReadAll(*request, &last)) << answer.status;
        http.DestroyRequest(request);
    }
}

// A read the platform fails after a whole head is never the answer's end,
// not even where only the close would end it (a body without length).
TEST_F(Answers, DroppedCutAndStalledAnswersFailWithinTheTimeouts) {
    struct Case {
        const char* what;
        standins::HttpAnswer answer;
    } cases[] = {
        {"dropped", standins::HttpAnswer::Drop()},
        {"cut", standins::HttpAnswer::Cut(Bytes(20000), 3000)},
        {"stalled", standins::HttpAnswer::Stall(20000)},
        {"stalled in a body without length", standins::HttpAnswer::Trickle("x", 20000, false)},
    };
    for (const auto& c : cases) {
        std::string target = Target("broken");
        Server().Script(target, c.answer);
        KelHttp http;
        http.SetReceiveTimeout(1500);
        ASSERT_EQ(0u, http.OpenConnection(Server().Host(), 0));
        KelHttpRequest* request = http.CreateRequest(std::wstring(target.begin(), target.end()));
        ASSERT_NE(nullptr, request);
        AddForm(*request);
        ULONGLONG start = GetTickCount64();
        EXPECT_EQ(KelHttpCode::ReceiveFailed, request->Send()) << c.what;
        EXPECT_LT(GetTickCount64() - start, 10000u) << c.what;
        EXPECT_EQ(0u, request->GetResponseLength()) << c.what;
        http.DestroyRequest(request);
        EXPECT_FALSE(Server().Records(target).empty()) << c.what;
    }
}

TEST_F(Answers, RequestWithoutBufferOnlyWaitsForTheHeaders) {
    std::string target = Target("lazy");
    Server().Script(target, standins::HttpAnswer::Ok("ignored"));
    KelHttpProbe http;
    ASSERT_EQ(0u, http.OpenConnection(Server().Host(), 0));
    KelHttpRequest* request =
        http.CreateRequestWithBuffer(std::wstring(target.begin(), target.end()), nullptr);
    ASSERT_NE(nullptr, request);
    AddForm(*request);
    EXPECT_EQ(0u, request->Send());
    EXPECT_EQ(0u, request->GetResponseLength());
    std::string text;
    EXPECT_EQ(KelHttpCode::NoData, request->GetResponse(text));
    http.DestroyRequest(request);
    EXPECT_EQ(1u, Server().Records(target).size());
}

// A form whose answer nobody keeps still waits for the head only within the
// deadline: a head that trickles past it ends the send with the deadline's
// code, and the stand-in sees the client go at the deadline. The stand-in is
// the test's own, stopped should the send hang.
TEST_F(Answers, RequestWithoutBufferLeavesATricklingHeadAtTheDeadline) {
    standins::HttpStandin server;
    ASSERT_TRUE(server.Started()) << server.Error();
    ASSERT_TRUE(server.Script("/lazy", standins::HttpAnswer::TrickleHead(100)));
    unsigned int send = 99, length = 99;
    const std::vector<ULONGLONG> took = testsupport::RunSideBySide(
        {[&] {
            KelHttpProbe http;
            http.SetRequestDeadline(1500);
            if (http.OpenConnection(server.Host(), 0) != 0) return;
            KelHttpRequest* request = http.CreateRequestWithBuffer(L"/lazy", nullptr);
            if (!request) return;
            AddForm(*request);
            send = request->Send();
            length = request->GetResponseLength();
            http.DestroyRequest(request);
        }},
        std::chrono::milliseconds(1500 + 5000 + 5000), [&] { server.Stop(); });
    EXPECT_EQ(KelHttpCode::DeadlinePassed, send);
    EXPECT_LT(took[0], 1500u + 5000u);
    EXPECT_EQ(0u, length);
    if (!server.Started()) return;
    const standins::HttpRecord record = server.WaitForHeadEnd("/lazy", 10000);
    EXPECT_GE(record.headMs, 0);
    EXPECT_LT(record.headMs, 5000);
}

TEST_F(Answers, BodyThatDoesNotGoOutWholeIsNeverReportedAsSent) {
    testsupport::TempDir dir;
    const std::wstring file = dir / L"upload.bin";
    testsupport::WriteFileBytes(file, Bytes(24 << 20));
    const std::string bigValue(12 << 20, 'v');
    struct Case {
        const char* what;
        std::function<void(KelHttpRequest&)> fill;
    } cases[] = {
        {"url-encoded", [&](KelHttpRequest& r) { r.AddValue(std::string("v"), bigValue); }},
        {"multipart", [&](KelHttpRequest& r) { r.AddFile(L"f", file, L""); }},
    };
    for (const auto& c : cases) {
        std::string target = Target("hangup");
        Server().Script(target, standins::HttpAnswer::HangUp());
        auto posted = Post(target, c.fill);
        EXPECT_EQ(KelHttpCode::SendFailed, posted.send) << c.what;
        EXPECT_EQ(KelHttpCode::NoData, posted.answerCode) << c.what;
        ASSERT_EQ(1u, posted.records.size()) << c.what;
        EXPECT_FALSE(posted.records[0].complete) << c.what;
    }
}
