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
        {"one byte every 200 ms without end", standins::HttpAnswer::Trickle("x", 200, false),
         shortDeadline, KelHttpCode::DeadlinePassed},
        {"chunked, one byte every 200 ms without end", standins::HttpAnswer::Trickle("x", 200),
         shortDeadline, KelHttpCode::AnswerNotWhole},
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
         KelHttpCode::AnswerNotWhole, true},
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

// Forms go out in HTTP/1.0, url-encoded and multipart, over plain HTTP and
// TLS; their answer, in memory or in a file, is taken in every framing a
// server uses for such a request with the right bytes, and no other answer
// is: chunked (which no server may send it, and whose end the platform does
// not show), cut short, reset, coded or in a version that is not read. Those
// fail within the deadline, keep nothing and leave no file.
TEST_F(HostileAnswers, EveryFramingOfAWholeAnswerIsTakenAndNoOtherAnswer) {
    const std::string whole = "<r><s>12</s></r>";
    const std::string cut = "<r><s>1";
    testsupport::TempDir dir;
    const std::wstring answerFile = dir / L"answer.xml";
    const auto check = [&](const standins::AnswerShape& shape, bool take) {
        for (const char* listener : {"http", "localhost"}) {
            for (const bool toFile : {false, true}) {
                SCOPED_TRACE(shape.what + (std::string(listener) == "http" ? ", plain" : ", TLS") +
                             (toFile ? ", multipart, answer file" : ", url-encoded, in memory"));
                const std::string target = Target("framed");
                ASSERT_TRUE(Server().Script(target, shape.answer));
                const ULONGLONG start = GetTickCount64();
                const Posted posted = Post(
                    target,
                    [&](KelHttpRequest& r) {
                        // A value with '&' makes the form multipart.
                        r.AddValue(L"v", toFile ? L"a&b" : L"ab");
                    },
                    listener, toFile ? answerFile : L"");
                // Every answer here ends by itself: none waits for a deadline.
                EXPECT_LT(GetTickCount64() - start, 5000u);
                if (take) {
                    EXPECT_EQ(KelHttpCode::Success, posted.send);
                    EXPECT_EQ(KelHttpCode::Success, posted.answerCode);
                    EXPECT_EQ(whole, posted.answer);
                } else {
                    EXPECT_NE(KelHttpCode::Success, posted.send);
                    EXPECT_EQ("", posted.answer);
                }
                EXPECT_EQ(take && toFile,
                          GetFileAttributesW(answerFile.c_str()) != INVALID_FILE_ATTRIBUTES);
                DeleteFileW(answerFile.c_str());
                ASSERT_EQ(1u, posted.records.size());
                EXPECT_EQ("HTTP/1.0", posted.records[0].version);
                EXPECT_TRUE(posted.records[0].complete);
                EXPECT_EQ(toFile ? "multipart" : "v=ab",
                          toFile ? posted.records[0].Header("Content-Type").substr(0, 9)
                                 : posted.records[0].body);
            }
        }
    };
    for (const auto& shape : standins::WellFormedAnswers(whole)) check(shape, true);
    for (const auto& shape : standins::AnswersNotToTake(whole, cut)) {
        // Bytes are kept as they come: without a length only the reset tells
        // the cut from an answer the close ended, and here the reset may not
        // reach the client at all (ResetMayGoUnseen). That a read failed
        // after the head is no end of such an answer is held by
        // Answers.DroppedCutAndStalledAnswersFailWithinTheTimeouts.
        if (standins::ResetMayGoUnseen(shape)) continue;
        check(shape, false);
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
        {"quote in a multipart name", [&](KelHttpRequest& r) { r.AddValue(L"n\"x", L"1%"); },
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
