// Answers a hostile server may give: endless, huge, redirecting elsewhere;
// and form text as a standard decoder reads it.

#include <functional>
#include <string>
#include <vector>

#include "StandinFixture.h"
#include "testsupport/TestSupport.h"

namespace {

struct Outcome {
    unsigned int send = 99;
    unsigned int length = 99;
};

// One url-encoded post to the target with the session's bounds set by tune.
// With a response path the answer goes to that file.
Outcome PostWith(standins::HttpStandin& server, const std::string& target,
                 const std::function<void(KelHttp&)>& tune,
                 const std::wstring* responsePath = nullptr) {
    Outcome outcome;
    KelHttp http(L"Vostrel Test");
    tune(http);
    EXPECT_EQ(0u, http.OpenConnection(server.Host(), 0));
    const std::wstring wideTarget(target.begin(), target.end());
    KelHttpRequest* request = responsePath ? http.CreateRequest(wideTarget, *responsePath)
                                           : http.CreateRequest(wideTarget);
    EXPECT_NE(nullptr, request);
    if (!request) return outcome;
    request->AddValue(L"q", L"1");
    outcome.send = request->Send();
    outcome.length = request->GetResponseLength();
    http.DestroyRequest(request);
    return outcome;
}

}  // namespace

class HostileAnswers : public StandinTest {};

// Each answer ends the request with its own code, keeps nothing of the body
// and holds at most the limit (plus one read block) while it is read.
TEST_F(HostileAnswers, EndlessHugeAndRedirectingAnswersEndWithTheirCode) {
    standins::HttpStandin elsewhere;
    ASSERT_TRUE(elsewhere.Started()) << elsewhere.Error();
    elsewhere.Script("*", standins::HttpAnswer::Ok("taken"));
    standins::HttpAnswer away = standins::HttpAnswer::Ok("");
    away.status = "307 Temporary Redirect";
    away.headers = {"Location: http://" + std::string("localhost:") +
                    std::to_string(elsewhere.Port()) + "/taken"};
    standins::HttpAnswer here = away;
    here.headers = {"Location: /kept"};

    const auto shortDeadline = [](KelHttp& http) { http.SetRequestDeadline(1500); };
    const auto smallLimit = [](KelHttp& http) { http.SetAnswerLimit(4096); };
    const auto asBuilt = [](KelHttp&) {};
    struct Case {
        const char* what;
        standins::HttpAnswer answer;
        std::function<void(KelHttp&)> tune;
        unsigned int send;
        // The one other code a case may end with: for head lines without
        // end, the deadline's where the platform ignores the head cap (Wine).
        unsigned int orSend = send;
    } cases[] = {
        {"one byte every 200 ms without end", standins::HttpAnswer::Trickle("x", 200), shortDeadline,
         KelHttpCode::DeadlinePassed},
        {"announced above the limit", standins::HttpAnswer::Flood("y", 5000, true), smallLimit,
         KelHttpCode::AnswerTooLarge},
        {"unannounced above the limit", standins::HttpAnswer::Flood("y", 5000, false), smallLimit,
         KelHttpCode::AnswerTooLarge},
        {"200 MB unannounced, default limit", standins::HttpAnswer::Flood("z", 200ull << 20, false),
         asBuilt, KelHttpCode::AnswerTooLarge},
        {"exactly the limit", standins::HttpAnswer::Flood("y", 4096, false), smallLimit,
         KelHttpCode::Success},
        {"307 to another host and port", away, asBuilt, KelHttpCode::Redirected},
        {"302 on the same server", here, asBuilt, KelHttpCode::Redirected},
        {"a head trickling one byte every 100 ms", standins::HttpAnswer::TrickleHead(100),
         shortDeadline, KelHttpCode::DeadlinePassed},
        {"1,000-byte head lines every 10 ms", standins::HttpAnswer::EndlessHead(10), shortDeadline,
         KelHttpCode::HeadTooLarge, KelHttpCode::DeadlinePassed},
    };
    for (const auto& c : cases) {
        const std::string target = Target("hostile");
        Server().Script(target, c.answer);
        const Outcome outcome = PostWith(Server(), target, c.tune);
        EXPECT_TRUE(outcome.send == c.send || outcome.send == c.orSend)
            << c.what << ": " << outcome.send;
        EXPECT_EQ(c.send == KelHttpCode::Success ? 4096u : 0u, outcome.length) << c.what;
        const bool endlessHead = c.answer.action == standins::HttpAnswer::Action::TrickleHead ||
                                 c.answer.action == standins::HttpAnswer::Action::EndlessHead;
        if (endlessHead) {
            // The client left the head at its deadline, not when the server stopped.
            const standins::HttpRecord record = Server().WaitForHeadEnd(target, 10000);
            EXPECT_GE(record.headMs, 0) << c.what;
            EXPECT_LT(record.headMs, 5000) << c.what;
        }
    }
    // The form never went on to the other server.
    EXPECT_TRUE(elsewhere.Records().empty());
}

// Answers that never end (a chunk-size line's extensions, a TLS handshake
// the server holds) or break off (a reset in the middle of the head), over
// plain HTTP and TLS, to a form kept in memory and one kept in a file: each
// send fails within the deadline plus 5 s with its code, keeps and writes
// nothing and reports no status. Each row has a stand-in of its own, stopped
// should the post hang.
TEST_F(HostileAnswers, BrokenHeadsEndlessChunkExtensionsAndHeldHandshakesFailWithinTheDeadline) {
    constexpr unsigned int kDeadlineMs = 1500;
    constexpr ULONGLONG kSlackMs = 5000;
    struct Case {
        const char* what;
        standins::HttpAnswer answer;
        int handshakeMs;  // >= 0: every TLS handshake held (0: never answered)
        unsigned int send;
        bool status;  // a status may be read: the head itself came whole
    } cases[] = {
        {"chunk extensions without end", standins::HttpAnswer::EndlessChunkExtensions(100), -1,
         KelHttpCode::DeadlinePassed, true},
        {"a reset in the middle of the head", standins::HttpAnswer::ResetHead(), -1,
         KelHttpCode::ReceiveFailed, false},
        {"a TLS handshake of one byte every 100 ms", standins::HttpAnswer::Ok("1"), 100,
         KelHttpCode::DeadlinePassed, false},
        {"a TLS handshake never answered", standins::HttpAnswer::Ok("1"), 0,
         KelHttpCode::DeadlinePassed, false},
    };
    testsupport::TempDir dir;
    const std::wstring responseFile = dir / L"response.txt";
    for (const auto& c : cases) {
        for (const char* listener : {"http", "localhost"}) {
            const bool secure = std::string(listener) != "http";
            if (c.handshakeMs >= 0 && !secure) continue;
            for (const bool toFile : {false, true}) {
                SCOPED_TRACE(std::string(c.what) + (secure ? ", TLS" : ", plain") +
                             (toFile ? ", answer file" : ", answer in memory"));
                standins::HttpStandin server({"localhost"});
                ASSERT_TRUE(server.Started()) << server.Error();
                ASSERT_TRUE(server.Script("*", c.answer));
                if (c.handshakeMs >= 0) {
                    ASSERT_TRUE(server.HoldHandshakes(static_cast<unsigned int>(c.handshakeMs)));
                }
                unsigned int send = 99, length = 99, status = 99;
                std::string answer = "untouched";
                const std::vector<ULONGLONG> took = testsupport::RunSideBySide(
                    {[&] {
                        KelHttp http(L"Vostrel Test");
                        http.SetRequestDeadline(kDeadlineMs);
                        if (http.OpenConnection(server.Host(listener), secure ? 1 : 0) != 0) return;
                        KelHttpRequest* request = toFile
                                                      ? http.CreateRequest(L"/form", responseFile)
                                                      : http.CreateRequest(L"/form");
                        if (!request) return;
                        request->AddValue(L"q", L"1");
                        send = request->Send();
                        length = request->GetResponseLength();
                        status = request->GetStatusCode();
                        if (request->GetResponse(answer) == KelHttpCode::Success) answer += "!";
                        http.DestroyRequest(request);
                    }},
                    std::chrono::milliseconds(kDeadlineMs + kSlackMs + 5000),
                    [&] { server.Stop(); });
                EXPECT_EQ(c.send, send);
                EXPECT_LT(took[0], kDeadlineMs + kSlackMs);
                EXPECT_EQ(0u, length);
                EXPECT_EQ("untouched", answer);
                if (!c.status) {
                    EXPECT_EQ(0u, status);
                }
                EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(responseFile.c_str()));
            }
        }
    }
}

// Answers that the platform reports as ended although they end early (a cut
// chunk, no last chunk, an unreadable chunk size), and a head in a version
// that is not read: each fails within the deadline and keeps nothing. A
// chunked answer is taken only when the caller's form shows it whole.
TEST_F(HostileAnswers, AnswersThatEndEarlyOrInAnUnreadVersionKeepNothing) {
    using TRVUtilities::AnswerForm;
    standins::HttpAnswer future = standins::HttpAnswer::Ok("<r/>");
    future.version = "HTTP/9.9";
    struct Case {
        const char* what;
        standins::HttpAnswer answer;
        AnswerForm form;
        unsigned int send;
        unsigned int length;
    } cases[] = {
        {"a chunk that promises 100 bytes more", standins::HttpAnswer::CutChunk("<r><s/>"),
         AnswerForm::Unmarked, KelHttpCode::AnswerNotWhole, 0},
        {"a chunk that promises 100 bytes more, XML", standins::HttpAnswer::CutChunk("<r><s/>"),
         AnswerForm::XmlDocument, KelHttpCode::AnswerNotWhole, 0},
        {"no last chunk", standins::HttpAnswer::NoLastChunk("<r><s/>"), AnswerForm::Unmarked,
         KelHttpCode::AnswerNotWhole, 0},
        {"no last chunk, XML", standins::HttpAnswer::NoLastChunk("<r><s/>"),
         AnswerForm::XmlDocument, KelHttpCode::AnswerNotWhole, 0},
        {"a chunk size of ffffffffffffffff", standins::HttpAnswer::OversizeChunk("<r/>"),
         AnswerForm::Unmarked, KelHttpCode::NoData, 0},
        {"a chunk size of ffffffffffffffff, number", standins::HttpAnswer::OversizeChunk("1"),
         AnswerForm::DecimalNumber, KelHttpCode::NoData, 0},
        {"HTTP/9.9", future, AnswerForm::Unmarked, KelHttpCode::ReceiveFailed, 0},
        // The form shows a chunked answer whole where the platform cannot.
        {"no last chunk, whole XML", standins::HttpAnswer::NoLastChunk("<r><s/></r>"),
         AnswerForm::XmlDocument, KelHttpCode::Success, 11},
        {"no last chunk, whole number", standins::HttpAnswer::NoLastChunk("12"),
         AnswerForm::DecimalNumber, KelHttpCode::Success, 2},
    };
    testsupport::TempDir dir;
    const std::wstring answerFile = dir / L"answer.xml";
    for (const auto& c : cases) {
        const std::string target = Target("early");
        Server().Script(target, c.answer);
        const auto tune = [&](KelHttp& http) {
            http.SetRequestDeadline(1500);
            http.SetAnswerForm(c.form);
        };
        const ULONGLONG start = GetTickCount64();
        const Outcome outcome = PostWith(Server(), target, tune);
        EXPECT_LT(GetTickCount64() - start, 1500u + 5000u) << c.what;
        EXPECT_EQ(c.send, outcome.send) << c.what;
        EXPECT_EQ(c.length, outcome.length) << c.what;
        // Into a file: only a whole answer is left there.
        const Outcome toFile = PostWith(Server(), target, tune, &answerFile);
        EXPECT_EQ(c.send, toFile.send) << c.what;
        EXPECT_EQ(c.send == KelHttpCode::Success,
                  GetFileAttributesW(answerFile.c_str()) != INVALID_FILE_ATTRIBUTES)
            << c.what;
        DeleteFileW(answerFile.c_str());
    }
}

TEST_F(HostileAnswers, FormTextGoesOutAsStandardUtf8AndQuotesInNamesAreEscaped) {
    // U+1F600 (a surrogate pair in UTF-16) is one four-byte sequence.
    const std::wstring smile = L"a\xD83D\xDE00z";
    const std::string fourBytes = "a\xF0\x9F\x98\x80z";
    struct Case {
        const char* what;
        std::function<void(KelHttpRequest&)> fill;
        std::string expected;  // bytes the body must hold
    } cases[] = {
        {"url-encoded value", [&](KelHttpRequest& r) { r.AddValue(L"v", smile); },
         "v=a%F0%9F%98%80z"},
        {"multipart value", [&](KelHttpRequest& r) { r.AddValue(L"v", smile + L"&"); },
         "name=\"v\"\r\n\r\n" + fourBytes + "&"},
        {"lone surrogate", [&](KelHttpRequest& r) { r.AddValue(L"v", std::wstring(L"a\xD83Dz")); },
         "v=a%EF%BF%BDz"},
        {"quote in a multipart name",
         [&](KelHttpRequest& r) { r.AddValue(L"n\"x", L"1%"); },
         "name=\"n%22x\"\r\n\r\n1%"},
    };
    for (const auto& c : cases) {
        const std::string target = Target("utf8");
        Server().Script(target, standins::HttpAnswer::Ok("ok"));
        auto posted = Post(target, c.fill);
        ASSERT_EQ(0u, posted.send) << c.what;
        ASSERT_EQ(1u, posted.records.size()) << c.what;
        EXPECT_NE(std::string::npos, posted.records[0].body.find(c.expected))
            << c.what << ": " << posted.records[0].body;
    }
}
