// Answers a hostile server may give to the update check, the rating-service
// check and the uploads: endless, huge, redirecting in a loop or elsewhere.
// Each ends the request with a failure within its deadline and its limit.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <thread>
#include <vector>

#include "NetFixture.h"
#include "NetKit.h"
#include "TRVUtilities/Text.h"
#include "testsupport/TestSupport.h"

using standins::HttpAnswer;

namespace {

class HostileServers : public nettest::StandinTest {};

HttpAnswer Redirect(const std::string& location) {
    HttpAnswer answer = HttpAnswer::Ok("");
    answer.status = "302 Found";
    answer.headers = {"Location: " + location};
    return answer;
}

// Short waits, and an overall deadline shorter than any of them.
const VostrelNetKit::Timeouts kShort{5000, 5000, 5000, 5000, 1500};

}  // namespace

TEST_F(HostileServers, UpdateCheckAndUploadAnswersStopAtTheirLimitAndDeadline) {
    const TRVUtilities::ServerAddress secure{L"localhost", Server().Port("localhost")};
    const VostrelNetKit::UploadTarget upload{{L"localhost", Server().Port("localhost")}, L""};
    testsupport::TempDir dir;
    const std::wstring report = dir / L"report.gz";
    ASSERT_TRUE(testsupport::WriteFileBytes(report, std::string(3000, 'r')));
    const std::wstring answerFile = dir / L"answer.xml";

    struct Case {
        const char* what;
        HttpAnswer answer;
        int update;         // the update check's result
        bool reportAnswer;  // the report upload (done once its body went out) keeps it
        int survey;         // the survey upload's result, its answer in a file
    } cases[] = {
        {"one byte every 200 ms without end", HttpAnswer::Trickle("1", 200, false), 0, false, 0},
        {"4 KiB, announced", HttpAnswer::Flood("1", 4096, true), 1, true, 1},
        {"one byte above 4 KiB, unannounced", HttpAnswer::Flood("1", 4097, false), 0, true, 1},
        {"one byte above 64 KiB, announced", HttpAnswer::Flood("1", 65537, true), 0, false, 1},
        {"200 MB, unannounced", HttpAnswer::Flood("1", 200ull << 20, false), 0, false, 0},
    };
    for (const auto& c : cases) {
        const std::string path = Target("hostile");
        Server().Script("*", c.answer);
        std::wstring reply = L"untouched";
        EXPECT_EQ(c.update, VostrelNetKit::CheckForUpdate(secure, 2, L"1", L"ja", kShort, reply))
            << c.what;
        if (!c.update) {
            EXPECT_EQ(L"untouched", reply) << c.what;
        }

        VostrelNetKit::UploadTarget target = upload;
        target.path = Wide(path);
        std::string answer;
        bool answered = !c.reportAnswer;
        EXPECT_EQ(1, VostrelNetKit::UploadFile(report, VostrelNetKit::FileKindGzip, target, nullptr,
                                               &answer, nullptr, kShort, &answered))
            << c.what;
        EXPECT_EQ(c.reportAnswer, answered) << c.what;
        EXPECT_EQ(c.reportAnswer ? std::string(c.answer.repeat, '1') : "", answer) << c.what;
        EXPECT_EQ(c.survey, VostrelNetKit::UploadFile(report, VostrelNetKit::FileKindGzip, target,
                                                      &answerFile, nullptr, nullptr, kShort))
            << c.what;
        // A refused answer leaves no answer file behind.
        EXPECT_EQ(c.survey == 1, GetFileAttributesW(answerFile.c_str()) != INVALID_FILE_ATTRIBUTES)
            << c.what;
    }
    HttpAnswer notFound = HttpAnswer::Ok("");
    notFound.status = "404 Not Found";  // back to the stand-in's default
    Server().Script("*", notFound);
}

// Every client of the library against answers that never end (a head, a
// chunk-size line's extensions, a TLS handshake the server holds) or break
// off (a reset in the middle of the head): each fails within its deadline
// plus 5 s (the report upload, once its report went out, is done without an
// answer), whatever the platform's own waits do and whatever it reports
// after the cut, keeps and writes nothing; for the endless ones the stand-in
// sees it leave at the deadline. The clients run one after the other (a held
// handshake must be one that was started), each row on a stand-in of its own
// that is stopped should a client hang.
TEST_F(HostileServers, AnswersThatNeverEndOrBreakOffFailEveryClientWithinTheDeadline) {
    testsupport::TempDir dir;
    const std::wstring report = dir / L"report.gz";
    ASSERT_TRUE(testsupport::WriteFileBytes(report, std::string(3000, 'r')));
    const std::wstring survey = dir / L"survey.gz";
    ASSERT_TRUE(testsupport::WriteFileBytes(survey, std::string(3000, 's')));
    const std::wstring answerFile = dir / L"answer.xml";
    const std::wstring patch = dir / L"patch.exe";
    constexpr ULONGLONG kSlackMs = 5000;

    struct Row {
        const char* what;
        HttpAnswer answer;
        int handshakeMs;  // >= 0: every TLS handshake held (0: never answered)
        bool endless;     // the stand-in notes when the client left
    };
    const Row rows[] = {
        {"a head trickling one byte every 100 ms", HttpAnswer::TrickleHead(100), -1, true},
        {"1,000-byte head lines every 10 ms", HttpAnswer::EndlessHead(10), -1, true},
        {"chunk extensions without end", HttpAnswer::EndlessChunkExtensions(100), -1, true},
        {"a reset in the middle of the head", HttpAnswer::ResetHead(), -1, false},
        {"a TLS handshake of one byte every 100 ms", HttpAnswer::Ok("1"), 100, true},
        {"a TLS handshake never answered", HttpAnswer::Ok("1"), 0, true},
    };
    for (const Row& row : rows) {
        standins::HttpStandin server({"localhost"});
        ASSERT_TRUE(server.Started()) << server.Error();
        const TRVUtilities::ServerAddress secure{L"localhost", server.Port("localhost")};
        const TRVUtilities::ServerAddress plain{L"localhost", server.Port()};
        ASSERT_TRUE(server.Script("*", row.answer));
        if (row.handshakeMs >= 0) {
            ASSERT_TRUE(server.HoldHandshakes(static_cast<unsigned int>(row.handshakeMs)));
        }

        std::wstring reply = L"untouched", address = L"untouched";
        std::string reportAnswer = "untouched";
        struct Client {
            const char* what;
            bool secure;
            std::function<int()> run;
            int failure;
            int result = -1;
            int orFailure = failure;  // the one other result a client may end with
        };
        std::vector<Client> clients = {
            {"update check", true,
             [&] { return VostrelNetKit::CheckForUpdate(secure, 2, L"1", L"ja", kShort, reply); },
             0},
            {"rating check", true,
             [&] { return VostrelNetKit::CheckRatingService(secure, L"/zpr-head", L"g", kShort); },
             0},
            {"address echo", false,
             [&] { return VostrelNetKit::GetExternalIPv4Address(plain, kShort, address); }, 0},
            {"report upload", true,
             [&] {
                 return VostrelNetKit::UploadFile(report, VostrelNetKit::FileKindGzip,
                                                  {secure, L"/report-head"}, nullptr, &reportAnswer,
                                                  nullptr, kShort);
             },
             // Done once the report went out, which a held handshake never lets
             // and a loaded machine may not let before the deadline.
             row.handshakeMs >= 0 ? 0 : 1, -1, 0},
            {"survey upload", true,
             [&] {
                 return VostrelNetKit::UploadFile(survey, VostrelNetKit::FileKindGzip,
                                                  {secure, L"/survey-head"}, &answerFile, nullptr,
                                                  nullptr, kShort);
             },
             0},
            {"patch download", true,
             [&] {
                 return VostrelNetKit::DownloadToFile(secure, L"/updates/patch.exe", patch, kShort,
                                                      nullptr, nullptr);
             },
             VostrelNet::DownloadNoLength},
        };
        // A held handshake concerns the secure clients only.
        if (row.handshakeMs >= 0)
            clients.erase(std::remove_if(clients.begin(), clients.end(),
                                         [](const Client& c) { return !c.secure; }),
                          clients.end());
        std::vector<std::function<void()>> jobs;
        for (auto& client : clients) jobs.push_back([&client] { client.result = client.run(); });
        const std::vector<ULONGLONG> took = testsupport::RunOneAfterAnother(
            jobs, std::chrono::milliseconds(kShort.deadline + kSlackMs + 5000),
            [&] { server.Stop(); });
        for (size_t i = 0; i < clients.size(); ++i) {
            EXPECT_TRUE(clients[i].result == clients[i].failure ||
                        clients[i].result == clients[i].orFailure)
                << row.what << ": " << clients[i].what << ": " << clients[i].result;
            EXPECT_LT(took[i], kShort.deadline + kSlackMs) << row.what << ": " << clients[i].what;
        }
        EXPECT_EQ(L"untouched", reply) << row.what;
        EXPECT_EQ(L"untouched", address) << row.what;
        EXPECT_EQ("untouched", reportAnswer) << row.what;
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(answerFile.c_str())) << row.what;
        EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(patch.c_str())) << row.what;
        if (!row.endless || !server.Started()) continue;
        // The stand-in saw every client leave within the deadline.
        std::vector<standins::HttpRecord> records;
        testsupport::WaitFor(
            [&] {
                records = server.Records();
                for (const auto& record : records)
                    if (record.headMs < 0) return false;
                return records.size() == clients.size();
            },
            std::chrono::milliseconds(10000));
        std::string seen;
        for (const auto& record : records) seen += record.target + " ";
        ASSERT_EQ(clients.size(), records.size()) << row.what << ": " << seen;
        for (const auto& record : records) {
            EXPECT_EQ(row.handshakeMs >= 0, record.handshake) << row.what << ": " << record.target;
            EXPECT_GE(record.headMs, 0) << row.what << ": " << record.target;
            EXPECT_LT(record.headMs, 5000) << row.what << ": " << record.target;
        }
    }
}

// Two exchanges of one process with one server (one host and port): one
// stalled where only the deadline's watch ends it (a head or a TLS handshake
// that trickles), the other healthy, its answer held back by the server until
// the stalled one has ended. The watch ends the stalled exchange's own
// connection and no other: the healthy answer then comes whole. The healthy
// exchange is under way (its request, and so its handshake, done) before the
// stalled one starts, and gets its rest only after it, so no two connections
// are set up or closed at once. Each row has a stand-in of its own, stopped
// should an exchange hang.
TEST_F(HostileServers, TheDeadlineWatchEndsOnlyTheStalledOfTwoExchangesWithOneServer) {
    constexpr ULONGLONG kSlackMs = 5000;
    // The healthy exchange waits far longer than the stalled one may take.
    const VostrelNetKit::Timeouts kHealthy{5000, 5000, 5000, 60000, 90000};
    const std::string body(5000, 'h');
    struct Row {
        const char* what;
        HttpAnswer stall;
        bool secure;
        int handshakeMs;  // >= 0: later TLS handshakes held, one byte every this often
    };
    const Row rows[] = {
        {"a head trickling one byte every 100 ms", HttpAnswer::TrickleHead(100), false, -1},
        {"1,000-byte head lines every 10 ms", HttpAnswer::EndlessHead(10), false, -1},
        {"a head trickling over TLS", HttpAnswer::TrickleHead(100), true, -1},
        {"a TLS handshake of one byte every 100 ms", HttpAnswer::Ok("1"), true, 100},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        standins::HttpStandin server({"localhost"});
        ASSERT_TRUE(server.Started()) << server.Error();
        const TRVUtilities::ServerAddress address{
            L"localhost", row.secure ? server.Port("localhost") : server.Port()};
        ASSERT_TRUE(server.Script("/healthy", HttpAnswer::Held(body, 3000, 120000)));
        ASSERT_TRUE(server.Script("/stalled", row.stall));

        int healthy = -1, stalled = -1;
        std::string healthyBody, stalledBody = "untouched";
        ULONGLONG stalledMs = 0;
        bool started = false;
        const std::vector<std::function<void()>> jobs = {
            [&] {
                healthy = VostrelNetKit::HttpGet(address, L"/healthy", body.size(), kHealthy,
                                                 healthyBody, row.secure);
            },
            [&] {
                started = testsupport::WaitFor([&] { return !server.Records("/healthy").empty(); },
                                               std::chrono::seconds(30));
                if (!started) return;
                if (row.handshakeMs >= 0)
                    server.HoldHandshakes(static_cast<unsigned int>(row.handshakeMs));
                const ULONGLONG start = GetTickCount64();
                stalled = VostrelNetKit::HttpGet(address, L"/stalled", 100, kShort, stalledBody,
                                                 row.secure);
                stalledMs = GetTickCount64() - start;
                server.Release();
            },
        };
        testsupport::RunSideBySide(jobs, std::chrono::milliseconds(60000), [&] { server.Stop(); });
        ASSERT_TRUE(started);
        EXPECT_EQ(0, stalled);
        EXPECT_EQ("untouched", stalledBody);
        EXPECT_LT(stalledMs, kShort.deadline + kSlackMs);
        EXPECT_EQ(1, healthy);
        EXPECT_TRUE(healthyBody == body) << healthyBody.size() << " bytes";
    }
}

// Every client asks in HTTP/1.0 and takes its answer in every framing a
// server uses for such a request (its length, kept alive or before the close;
// the close alone; a byte per segment), with the right data; and takes no
// answer that is chunked (which no server may send it, and whose end the
// platform does not show: a cut one reads like a whole one), cut short of its
// length, reset in its body, coded or in a version that is not read. There a
// client fails within its deadline and keeps and writes nothing; the report
// upload, whose report went out whole, succeeds with no answer lines. The cut
// answers keep the whole one's form where they can ("1" of a longer number, an
// address, an offer without its last field, a document without its comment).
TEST_F(HostileServers, EveryClientTakesEveryFramingOfAWholeAnswerAndNoOtherAnswer) {
    const TRVUtilities::ServerAddress secure{L"localhost", Server().Port("localhost")};
    const TRVUtilities::ServerAddress plain{L"localhost", Server().Port()};
    testsupport::TempDir dir;
    const std::wstring report = dir / L"report.gz";
    ASSERT_TRUE(testsupport::WriteFileBytes(report, std::string(3000, 'r')));
    const std::wstring answerFile = dir / L"answer.xml";
    const std::wstring patch = dir / L"patch.exe";

    struct Client {
        const char* what;
        std::string whole;  // an answer the client takes
        std::string cut;    // what came of it when it broke off
        // The result; kept: the answer as the client keeps it, "" for none.
        std::function<int(std::string& kept)> run;
        int success;               // the result of an answer taken
        int refusal;               // the result of an answer not taken
        std::string taken;         // kept from the whole answer
        bool needsLength = false;  // a framing without length is refused too
        // What came of the cut, ended by the close, is an answer the client
        // takes: without a length only a reset tells it (ResetMayGoUnseen).
        bool cutTaken = true;
    };
    const std::string reportAnswer = "https://r.example/1\ncode\n2027-01-01\n\n\n";
    const std::vector<Client> clients = {
        {"update check", "3.2.0.1|t|http://x/p.exe|1", "3.2.0.1|t|http://x/p.exe|",
         [&](std::string& kept) {
             std::wstring reply;
             const int result =
                 VostrelNetKit::CheckForUpdate(secure, 2, L"1", L"ja", kShort, reply);
             kept = TRVUtilities::WideToUtf8(reply);
             return result;
         },
         1, 0, "3.2.0.1|t|http://x/p.exe|1"},
        // Of "1" nothing comes before a cut: an empty answer.
        {"rating check", "1", "1",
         [&](std::string& kept) {
             const int result = VostrelNetKit::CheckRatingService(secure, L"/zpr", L"g", kShort);
             kept = result ? "1" : "";
             return result;
         },
         1, 0, "1", false, false},
        {"address echo", "192.0.2.123", "192.0.2.1",
         [&](std::string& kept) {
             std::wstring address;
             const int result = VostrelNetKit::GetExternalIPv4Address(plain, kShort, address);
             kept = TRVUtilities::WideToUtf8(address);
             return result;
         },
         1, 0, "192.0.2.123"},
        {"report upload", reportAnswer, "https://r.example/1\nco",
         [&](std::string& kept) {
             std::list<std::wstring> lines;
             const int result =
                 VostrelNetKit::SendReport({secure, L"/report"}, report, lines, nullptr, kShort);
             for (const auto& line : lines) kept += TRVUtilities::WideToUtf8(line) + "|";
             return result;
         },
         // The report went out whole: done, with no lines.
         1, 1, "https://r.example/1|code|2027-01-01||||"},
        {"survey upload", "<response n=\"1\"/>\n<!-- 2 -->", "<response n=\"1\"/>\n",
         [&](std::string& kept) {
             const int result = VostrelNetKit::UploadFile(report, VostrelNetKit::FileKindGzip,
                                                          {secure, L"/survey"}, &answerFile,
                                                          nullptr, nullptr, kShort);
             kept = testsupport::ReadFileBytes(answerFile);
             DeleteFileW(answerFile.c_str());
             return result;
         },
         1, 0, "<response n=\"1\"/>\n<!-- 2 -->"},
        {"patch download", "MZpatch", "MZ",
         [&](std::string& kept) {
             const int result = VostrelNetKit::DownloadToFile(secure, L"/updates/patch.exe", patch,
                                                              kShort, nullptr, nullptr);
             kept = testsupport::ReadFileBytes(patch);
             DeleteFileW(patch.c_str());
             return result;
         },
         VostrelNet::DownloadDone, VostrelNet::DownloadFailed, "MZpatch", true, false},
    };
    const auto check = [&](const Client& client, const standins::AnswerShape& shape, bool take) {
        SCOPED_TRACE(std::string(client.what) + ", " + shape.what);
        ASSERT_TRUE(Server().Script("*", shape.answer));
        std::string kept;
        const ULONGLONG start = GetTickCount64();
        const int result = client.run(kept);
        EXPECT_LT(GetTickCount64() - start, kShort.deadline + 5000ull);
        if (client.needsLength && shape.lengthless) {
            // The patch's progress needs its length: none is a refusal of its own.
            EXPECT_EQ(VostrelNet::DownloadNoLength, result);
            EXPECT_EQ("", kept);
        } else if (take) {
            EXPECT_EQ(client.success, result);
            EXPECT_EQ(client.taken, kept);
        } else {
            // The patch says "no length" also for a head that announces
            // none it can read (chunked, HTTP/9.9).
            EXPECT_TRUE(result == client.refusal ||
                        (client.needsLength && result == VostrelNet::DownloadNoLength))
                << result;
            EXPECT_EQ("", kept);
        }
    };
    for (const auto& client : clients) {
        for (const auto& shape : standins::WellFormedAnswers(client.whole))
            check(client, shape, true);
        for (const auto& shape : standins::AnswersNotToTake(client.whole, client.cut)) {
            // Here the client may miss the reset and read the cut as whole:
            // the shape holds only where the cut is refused either way.
            if (client.cutTaken && standins::ResetMayGoUnseen(shape)) continue;
            check(client, shape, false);
        }
    }
    HttpAnswer notFound = HttpAnswer::Ok("");
    notFound.status = "404 Not Found";
    Server().Script("*", notFound);
}

// A deadline that runs out between two blocking calls: the next call is
// never made, whatever the platform would still wait. The upload's first
// progress step outlasts the deadline; the body pieces after it never go out.
TEST_F(HostileServers, NoCallIsMadeOnceTheDeadlineHasPassed) {
    class Slow final : public VostrelUtil::VostrelProgress {
    public:
        void SetValues(int, int, int, int, int) override {}
        void SetPos(int) override {}
        void SetRange(int, int) override {}
        void SetState(int) override {}
        void SetStep(int) override {}
        void StepIt() override {
            if (steps++ == 0) Sleep(kShort.deadline + 500);
        }
        int steps = 0;
    } slow;
    testsupport::TempDir dir;
    const std::wstring file = dir / L"big.gz";
    const size_t size = 4 * VostrelNetKit::kUploadBlock;
    ASSERT_TRUE(testsupport::WriteFileBytes(file, std::string(size, 'b')));
    const std::string path = Target("late");
    Server().Script(path, HttpAnswer::Ok("ok"));
    std::string answer = "untouched";
    EXPECT_EQ(0, VostrelNetKit::UploadFile(file, VostrelNetKit::FileKindGzip,
                                           {{L"localhost", Server().Port("localhost")}, Wide(path)},
                                           nullptr, &answer, &slow, kShort));
    EXPECT_EQ("untouched", answer);
    std::vector<standins::HttpRecord> records;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] {
            records = Server().Records(path);
            return !records.empty();
        },
        std::chrono::milliseconds(10000)));
    EXPECT_FALSE(records[0].complete);
    EXPECT_LT(records[0].body.size(), size);
}

TEST_F(HostileServers, RedirectsAreFollowedOnlyOnTheSameServerAndNeverInALoop) {
    standins::HttpStandin elsewhere({"localhost"});
    ASSERT_TRUE(elsewhere.Started()) << elsewhere.Error();
    elsewhere.Script("*", HttpAnswer::Ok("1"));
    const std::string here = "https://localhost:" + std::to_string(Server().Port("localhost"));
    const std::string there = "https://localhost:" + std::to_string(elsewhere.Port("localhost"));
    const TRVUtilities::ServerAddress secure{L"localhost", Server().Port("localhost")};

    struct Case {
        const char* what;
        std::function<std::string(const std::string& query)> location;  // from the asked target
        int result;
        size_t requests;  // made to this server
    } cases[] = {
        {"to itself", [](const std::string& q) { return q; }, 0, 1},
        {"to itself, absolute", [&](const std::string& q) { return here + q; }, 0, 1},
        {"to another path here", [](const std::string&) { return std::string("/answer-1"); }, 1, 2},
        {"to another port", [&](const std::string&) { return there + "/answer-1"; }, 0, 1},
        {"to plain HTTP here",
         [&](const std::string&) {
             return "http://localhost:" + std::to_string(Server().Port("localhost")) + "/answer-1";
         },
         0, 1},
        {"to another host by a scheme-relative path",
         [](const std::string&) { return std::string("//example.invalid/answer-1"); }, 0, 1},
    };
    Server().Script("/answer-1", HttpAnswer::Ok("1"));
    for (const auto& c : cases) {
        const std::string path = Target("zpr-redirect");
        const std::string asked = path + "?zpr_check=1&guid=g";
        Server().Script(asked, Redirect(c.location(asked)));
        const size_t before = Server().Records().size();
        EXPECT_EQ(c.result, VostrelNetKit::CheckRatingService(secure, Wide(path), L"g", kShort))
            << c.what;
        EXPECT_EQ(c.requests, Server().Records().size() - before) << c.what;
    }
    EXPECT_TRUE(elsewhere.Records().empty());
}

TEST(RedirectPath, OnlyPathsOnTheSameServerAndScheme) {
    const TRVUtilities::ServerAddress server{L"update.example", 8080};
    struct Case {
        const wchar_t* location;
        bool secure;
        bool taken;
        const wchar_t* path;
    } cases[] = {
        {L"/x?y=1", false, true, L"/x?y=1"},
        {L"http://update.example:8080/x", false, true, L"/x"},
        {L"HTTP://UPDATE.EXAMPLE:8080", false, true, L"/"},
        {L"http://update.example:8080?q", false, true, L"/?q"},
        {L"https://update.example:8080/x", false, false, L""},
        {L"http://update.example/x", false, false, L""},
        {L"http://other.example:8080/x", false, false, L""},
        {L"http://user@update.example:8080/x", false, false, L""},
        {L"//update.example:8080/x", false, false, L""},
        {L"x", false, false, L""},
        {L"http://update.example:80800/x", false, false, L""},
    };
    for (const auto& c : cases) {
        std::wstring path;
        EXPECT_EQ(c.taken, VostrelNetKit::RedirectPathOnServer(c.location, server, c.secure, path))
            << c.location;
        if (c.taken) {
            EXPECT_EQ(c.path, path) << c.location;
        }
    }
}
