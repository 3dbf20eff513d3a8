// Console answers a hostile server may give: nested without end, laden with
// attributes, huge, endless or redirecting elsewhere. Each ends the operation
// with a result code.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "TarvoNet/TarvoNet.h"
#include "TarvoResponse.h"
#include "TarvoSystem.h"
#include "standins/HttpStandin.h"
#include "testsupport/TestSupport.h"

using namespace TarvoNet;

namespace {

constexpr char kScript[] = "/tarvo/tarvo_connect/index.php";

std::string Nested(size_t levels) {
    std::string text = "<Response type=\"2\"><Messages>";
    for (size_t i = 0; i < levels; ++i) text += "<a>";
    for (size_t i = 0; i < levels; ++i) text += "</a>";
    return text + "</Messages></Response>";
}

// Distinct four-letter names with bare values (which TinyXML takes), so
// 100,000 of them stay below the answer limit.
std::string ManyAttributes(size_t count) {
    std::string text = "<Response type=\"2\"><Messages><Message type=\"1\"";
    for (size_t i = 0; i < count; ++i) {
        text += ' ';
        for (size_t n = i, k = 0; k < 4; ++k, n /= 26) text += static_cast<char>('a' + n % 26);
        text += "=1";
    }
    return text + "/></Messages></Response>";
}

}  // namespace

TEST(HostileConsole, EveryAnswerEndsWithAResultCode) {
    standins::HttpStandin server({"localhost"});
    standins::HttpStandin elsewhere({"localhost"});
    ASSERT_TRUE(server.Started()) << server.Error();
    ASSERT_TRUE(elsewhere.Started()) << elsewhere.Error();
    elsewhere.Script("*", standins::HttpAnswer::Ok("<Response type=\"1\"/>"));
    standins::HttpAnswer away = standins::HttpAnswer::Ok("");
    away.status = "307 Temporary Redirect";
    away.headers = {"Location: https://localhost:" + std::to_string(elsewhere.Port("localhost")) +
                    kScript};

    struct Case {
        const char* what;
        standins::HttpAnswer answer;
        int result;
        // The one other code a case may end with: for head lines without
        // end, the deadline's where the platform ignores the head cap (Wine).
        int orResult = result;
    } cases[] = {
        {"10,000 levels", standins::HttpAnswer::Ok(Nested(10000)), TarvoNotXml},
        {"65 levels", standins::HttpAnswer::Ok(Nested(63)), TarvoNotXml},
        {"100,000 attributes", standins::HttpAnswer::Ok(ManyAttributes(100000)), TarvoNotXml},
        {"2 MiB announced", standins::HttpAnswer::Flood(" ", 2u << 20, true), TarvoAnswerTooLarge},
        {"2 MiB unannounced", standins::HttpAnswer::Flood(" ", 2u << 20, false),
         TarvoAnswerTooLarge},
        {"one byte every 200 ms without end", standins::HttpAnswer::Trickle(" ", 200, false),
         TarvoDeadlinePassed},
        {"307 to another port", away, TarvoSendFailed},
        {"a head trickling one byte every 100 ms", standins::HttpAnswer::TrickleHead(100),
         TarvoDeadlinePassed},
        {"1,000-byte head lines every 10 ms", standins::HttpAnswer::EndlessHead(10),
         TarvoHeadTooLarge, TarvoDeadlinePassed},
        {"an overlong zero after OK",
         standins::HttpAnswer::Ok("<Response type=\"1\"><status>OK\xC0\x80</status></Response>"),
         TarvoNotXml},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(server.Script(kScript, c.answer));
        TarvoNetControl control(L"Vostrel Tessik", server.Host("localhost"), L"/tarvo");
        control.SetRequestDeadline(1500);
        const int tested = control.TestTarvoConnection();
        EXPECT_TRUE(tested == c.result || tested == c.orResult) << c.what << ": " << tested;
        TarvoMessageList* messages = nullptr;
        const int requested = control.RequestTarvoMessages(L"uid-h", &messages);
        EXPECT_TRUE(requested == c.result || requested == c.orResult)
            << c.what << ": " << requested;
        EXPECT_EQ(nullptr, messages) << c.what;
        const bool endlessHead = c.answer.action == standins::HttpAnswer::Action::TrickleHead ||
                                 c.answer.action == standins::HttpAnswer::Action::EndlessHead;
        if (endlessHead) {
            // The client left the head at its deadline, not when the server stopped.
            const standins::HttpRecord record = server.WaitForHeadEnd(kScript, 10000);
            EXPECT_GE(record.headMs, 0) << c.what;
            EXPECT_LT(record.headMs, 5000) << c.what;
        }
    }
    EXPECT_TRUE(elsewhere.Records().empty());

    // Within the limits the same shapes read as they always have.
    ASSERT_TRUE(server.Script(kScript, standins::HttpAnswer::Ok(Nested(62))));
    TarvoNetControl control(L"Vostrel Tessik", server.Host("localhost"), L"/tarvo");
    TarvoMessageList* messages = nullptr;
    ASSERT_EQ(TarvoSuccess, control.RequestTarvoMessages(L"uid-h", &messages));
    EXPECT_EQ(0ull, messages->GetCount());
    delete messages;
    ASSERT_TRUE(server.Script(kScript, standins::HttpAnswer::Ok(ManyAttributes(63))));
    ASSERT_EQ(TarvoSuccess, control.RequestTarvoMessages(L"uid-h", &messages));
    EXPECT_EQ(1ull, messages->GetCount());
    delete messages;
}

// Answers that never end (a chunk-size line's extensions, a TLS handshake the
// console holds) or break off (a reset in the middle of the head): both
// operations end within the deadline plus 5 s with their code and hand out
// nothing. Each row has a stand-in of its own, stopped should a call hang.
// The operations run one after the other, as every test's TLS clients do (a
// held handshake must be one that was started).
TEST(HostileConsole, BrokenHeadsEndlessChunkExtensionsAndHeldHandshakesEndWithinTheDeadline) {
    constexpr unsigned int kDeadlineMs = 1500;
    constexpr ULONGLONG kSlackMs = 5000;
    struct Case {
        const char* what;
        standins::HttpAnswer answer;
        int handshakeMs;  // >= 0: every TLS handshake held (0: never answered)
        int result;
    } cases[] = {
        {"chunk extensions without end", standins::HttpAnswer::EndlessChunkExtensions(100), -1,
         TarvoReadFailed},
        // No whole head came: the connection broke before any answer.
        {"a reset in the middle of the head", standins::HttpAnswer::ResetHead(), -1,
         TarvoSendFailed},
        {"a TLS handshake of one byte every 100 ms", standins::HttpAnswer::Ok("<Response/>"), 100,
         TarvoDeadlinePassed},
        {"a TLS handshake never answered", standins::HttpAnswer::Ok("<Response/>"), 0,
         TarvoDeadlinePassed},
    };
    for (const auto& c : cases) {
        standins::HttpStandin server({"localhost"});
        ASSERT_TRUE(server.Started()) << server.Error();
        ASSERT_TRUE(server.Script(kScript, c.answer));
        if (c.handshakeMs >= 0) {
            ASSERT_TRUE(server.HoldHandshakes(static_cast<unsigned int>(c.handshakeMs)));
        }
        int tested = -99, requested = -99;
        TarvoMessageList* messages = nullptr;
        // Each operation on a control of its own.
        const auto on = [&](const std::function<void(TarvoNetControl&)>& operation) {
            return [&, operation] {
                TarvoNetControl control(L"Vostrel Tessik", server.Host("localhost"), L"/tarvo");
                control.SetRequestDeadline(kDeadlineMs);
                operation(control);
            };
        };
        const std::vector<ULONGLONG> took = testsupport::RunOneAfterAnother(
            {on([&](TarvoNetControl& control) { tested = control.TestTarvoConnection(); }),
             on([&](TarvoNetControl& control) {
                 requested = control.RequestTarvoMessages(L"uid-h", &messages);
             })},
            std::chrono::milliseconds(kDeadlineMs + kSlackMs + 5000), [&] { server.Stop(); });
        EXPECT_EQ(c.result, tested) << c.what;
        EXPECT_EQ(c.result, requested) << c.what;
        EXPECT_EQ(nullptr, messages) << c.what;
        delete messages;
        EXPECT_LT(took[0], kDeadlineMs + kSlackMs) << c.what;
        EXPECT_LT(took[1], kDeadlineMs + kSlackMs) << c.what;
    }
}

namespace {

// The download exchange, which the client update reaches only after a whole
// console conversation.
class DownloadingControl : public TarvoNetControl {
public:
    using TarvoNetControl::SendTarvoDownloadFileMessage;
    using TarvoNetControl::TarvoNetControl;
};

}  // namespace

// The console client asks in HTTP/1.0 and takes an answer, a document or a
// download, in every framing a server uses for such a request, with the right
// bytes; a chunked answer (which no server may send it, and whose end the
// platform does not show), one cut short or reset, a coded one and a head in
// a version that is not read are none: the exchange fails within its
// deadline (the answer could not be read), and a download leaves no file. A
// download ended by the close alone is taken like any other answer: whether
// the program in it is whole is judged by its user, from the program.
TEST(HostileConsole, EveryFramingOfAWholeAnswerIsTakenAndNoOtherAnswer) {
    standins::HttpStandin server({"localhost"});
    ASSERT_TRUE(server.Started()) << server.Error();
    const std::string whole = "<Response type=\"1\"><status>OK</status></Response>\n";
    const std::string cut = "<Response type=\"1\"><status>OK</status></Response>";
    testsupport::TempDir dir;
    const std::wstring target = dir / L"update.exe";
    // Every answer here ends by itself: the deadline only bounds a client
    // that would wait, and leaves a busy machine room for a TLS exchange.
    constexpr unsigned int kDeadlineMs = 5000;
    // Taken: 0 for both. Refused: the document could not be read (2); the
    // download ended other than as its framing says (15).
    const auto check = [&](const standins::AnswerShape& shape, bool take) {
        SCOPED_TRACE(shape.what);
        ASSERT_TRUE(server.Script(kScript, shape.answer));
        DownloadingControl control(L"Vostrel Tessik", server.Host("localhost"), L"/tarvo");
        control.SetRequestDeadline(kDeadlineMs);
        ULONGLONG start = GetTickCount64();
        const int tested = control.TestTarvoConnection();
        EXPECT_LT(GetTickCount64() - start, kDeadlineMs + 5000u);
        start = GetTickCount64();
        const int downloaded = control.SendTarvoDownloadFileMessage({{L"a", L"1"}}, target);
        EXPECT_LT(GetTickCount64() - start, kDeadlineMs + 5000u);
        EXPECT_EQ(take ? TarvoSuccess : TarvoReadFailed, tested);
        EXPECT_EQ(take ? TarvoSuccess : TarvoDownloadIncomplete, downloaded);
        if (take)
            EXPECT_EQ(whole, testsupport::ReadFileBytes(target));
        else
            EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(target.c_str()));
        DeleteFileW(target.c_str());
        const std::vector<standins::HttpRecord> records = server.Records(kScript);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ("HTTP/1.0", records.back().version);
    };
    for (const auto& shape : standins::WellFormedAnswers(whole)) check(shape, true);
    for (const auto& shape : standins::AnswersNotToTake(whole, cut)) {
        // The cut is itself a whole document: without a length only the
        // reset tells it from an answer the close ended, and here the reset
        // may not reach the client at all (ResetMayGoUnseen). The reset with
        // a Content-Length and the answer short of it still hold a receive
        // failure after a whole head to 2 and 15.
        if (standins::ResetMayGoUnseen(shape)) continue;
        check(shape, false);
    }
}
