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
