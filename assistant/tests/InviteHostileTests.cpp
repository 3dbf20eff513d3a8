// The invitation check against a hostile console: answers that never end or
// break off end the check within its deadline, never as an accepted code.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "InviteCheck.h"
#include "standins/HttpStandin.h"
#include "testsupport/TestSupport.h"

using namespace TarvoAssistant;

namespace {

constexpr char kTarget[] = "/tarvo/tarvo_connect/invite_check.php";

}  // namespace

// A head that trickles, chunk extensions without end, a reset in the middle
// of the head, a TLS handshake held by the console: each check ends within the
// deadline plus 5 s as not reached. Each row has a stand-in of its own,
// stopped should the check hang.
TEST(InviteHostile, AnswersThatNeverEndOrBreakOffEndTheCheckWithinItsDeadline) {
    constexpr unsigned int kDeadlineMs = 1500;
    constexpr ULONGLONG kSlackMs = 5000;
    struct Case {
        const char* what;
        standins::HttpAnswer answer;
        int handshakeMs;  // >= 0: every TLS handshake held (0: never answered)
    } cases[] = {
        {"a head trickling one byte every 100 ms", standins::HttpAnswer::TrickleHead(100), -1},
        {"chunk extensions without end", standins::HttpAnswer::EndlessChunkExtensions(100), -1},
        {"a reset in the middle of the head", standins::HttpAnswer::ResetHead(), -1},
        {"a TLS handshake of one byte every 100 ms", standins::HttpAnswer::Ok("1"), 100},
        {"a TLS handshake never answered", standins::HttpAnswer::Ok("1"), 0},
    };
    for (const auto& c : cases) {
        standins::HttpStandin server({"localhost"});
        ASSERT_TRUE(server.Started()) << server.Error();
        ASSERT_TRUE(server.Script(kTarget, c.answer));
        if (c.handshakeMs >= 0) {
            ASSERT_TRUE(server.HoldHandshakes(static_cast<unsigned int>(c.handshakeMs)));
        }
        int result = 99;
        const std::vector<ULONGLONG> took = testsupport::RunSideBySide(
            {[&] {
                result = CheckInvitation(
                    server.Host("localhost"), L"CODE-1", [](int) {}, kDeadlineMs);
            }},
            std::chrono::milliseconds(kDeadlineMs + kSlackMs + 5000), [&] { server.Stop(); });
        EXPECT_EQ(kInviteNotReached, result) << c.what;
        EXPECT_LT(took[0], kDeadlineMs + kSlackMs) << c.what;
    }
}

// A body that never ends, or a huge one, in place of the check's few bytes:
// a bad answer, given once more than the longest answer (12 bytes) came,
// within the deadline. The stand-in tells how much of the answer it managed
// to send before the check left: a small part of what the check would take
// in were it to read on to any larger limit (a paced body of 20 KB/s reaches
// 1 MiB in 52 s) or to the end (a flood then goes out whole and is never
// left). Each row has a stand-in of its own, stopped should the check hang.
TEST(InviteHostile, AnEndlessOrHugeBodyIsABadAnswerReadNoFurtherThanTheLongestAnswer) {
    constexpr unsigned long long kFlood = 200ull << 20;
    struct Case {
        const char* what;
        standins::HttpAnswer answer;
        long long sentBelow;  // bytes of the answer sent before the check left
    } cases[] = {
        {"one byte every 20 ms without end", standins::HttpAnswer::Trickle("1", 20, false), 4096},
        {"1,000 bytes every 50 ms without end",
         standins::HttpAnswer::Trickle(std::string(1000, '1'), 50, false), 512 * 1024},
        {"200 MB, unannounced", standins::HttpAnswer::Flood("1", kFlood, false),
         static_cast<long long>(kFlood / 2)},
        {"200 MB, announced", standins::HttpAnswer::Flood("1", kFlood, true),
         static_cast<long long>(kFlood / 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        standins::HttpStandin server({"localhost"});
        ASSERT_TRUE(server.Started()) << server.Error();
        ASSERT_TRUE(server.Script(kTarget, c.answer));
        int result = 99;
        const std::vector<ULONGLONG> took = testsupport::RunSideBySide(
            {[&] { result = CheckInvitation(server.Host("localhost"), L"CODE-1", [](int) {}); }},
            std::chrono::milliseconds(kInviteDeadlineMs + 30000), [&] { server.Stop(); });
        EXPECT_EQ(kInviteBadAnswer, result);
        EXPECT_LT(took[0], kInviteDeadlineMs);
        // The stand-in saw the check leave the answer before its end.
        const standins::HttpRecord record = server.WaitForHeadEnd(kTarget, 10000);
        ASSERT_GE(record.headMs, 0) << "the check stayed to the end of the answer";
        EXPECT_GT(record.headBytesSent, 0);
        EXPECT_LT(record.headBytesSent, c.sentBelow);
        EXPECT_LT(record.headMs, static_cast<long long>(kInviteDeadlineMs / 2));
    }
}
