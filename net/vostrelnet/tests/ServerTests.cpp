// Update check, external address and rating-service check against the
// stand-in, through the exported functions with the servers overridden.

#include <gtest/gtest.h>

#include "NetFixture.h"
#include "NetKit.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/ServerAddress.h"
#include "VostrelNet/VostrelNet.h"

using nettest::ServerOverride;
using standins::HttpAnswer;

namespace {

class Servers : public nettest::StandinTest {};

HttpAnswer Status(const std::string& status, const std::string& body) {
    HttpAnswer answer = HttpAnswer::Ok(body);
    answer.status = status;
    return answer;
}

}  // namespace

TEST_F(Servers, UpdateCheckPassesA200BodyOnAndLeavesTheReplyAloneOtherwise) {
    ServerOverride update(TRVUtilities::ServerValue::Update, Server().Host("localhost"));
    struct Case {
        const char* what;
        bool script;
        HttpAnswer answer;
        int result;
        std::wstring reply;
    } cases[] = {
        {"404", false, HttpAnswer::Ok(""), 0, L"untouched"},
        {"500 with a body", true, Status("500 Internal Server Error", "1|2|3|4"), 0, L"untouched"},
        {"empty 200: no offer", true, HttpAnswer::Ok(""), 0, L"untouched"},
        {"offer", true, HttpAnswer::Ok("3.2.0.1|\xE6\x9B\xB4\xE6\x96\xB0|http://x/p.exe|"), 1,
         L"3.2.0.1|\u66F4\u65B0|http://x/p.exe|"},
        {"not four fields, unchecked", true, HttpAnswer::Ok("garbage\r\n"), 1, L"garbage\r\n"},
        {"cut short", true, HttpAnswer::Cut("1|2|3|4", 3), 0, L"untouched"},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::wstring version = L"3.1.0." + std::to_wstring(++n);
        const std::string target =
            "/update_check?current_version=" + std::string(version.begin(), version.end()) +
            "&product_type=2&lang=ja";
        if (c.script) Server().Script(target, c.answer);
        std::wstring* reply = VostrelNet::AllocString();
        ASSERT_NE(nullptr, reply);
        *reply = L"untouched";
        EXPECT_EQ(c.result, VostrelNet::CheckForUpdate(VostrelNet::VostrelProductMain,
                                                       version.c_str(), L"ja", reply))
            << c.what;
        EXPECT_EQ(c.reply, *reply) << c.what;
        VostrelNet::DeallocString(reply);
        auto records = Server().Records(target);
        ASSERT_EQ(1u, records.size()) << c.what;
        EXPECT_EQ("GET", records[0].method);
        EXPECT_EQ("Vostrel", records[0].Header("User-Agent"));
        EXPECT_EQ("localhost", records[0].listener) << c.what;
    }
}

TEST_F(Servers, UpdateCheckSpeaksOnlyToAServerWithAValidCertificate) {
    const std::string target = "/update_check?current_version=2.3.4&product_type=2&lang=jpn";
    Server().Script(target, HttpAnswer::Ok("9.9.9|l|p.exe|1"));
    // Plain HTTP, an authority nobody planted, another host's name, a date
    // long past: each answer would be a forged offer.
    for (const char* listener : {"http", "untrusted", "wronghost", "expired"}) {
        ServerOverride update(TRVUtilities::ServerValue::Update, Server().Host(listener));
        std::wstring reply = L"untouched";
        EXPECT_EQ(0, VostrelNet::CheckForUpdate(VostrelNet::VostrelProductMain, L"2.3.4", L"jpn",
                                                &reply))
            << listener;
        EXPECT_EQ(L"untouched", reply) << listener;
    }
    ServerOverride update(TRVUtilities::ServerValue::Update, Server().Host("localhost"));
    std::wstring reply;
    EXPECT_EQ(1, VostrelNet::CheckForUpdate(VostrelNet::VostrelProductMain, L"2.3.4", L"jpn",
                                            &reply));
    EXPECT_EQ(L"9.9.9|l|p.exe|1", reply);
}

TEST_F(Servers, ProductTypeThreeAsksTheConsoleUpdateServer) {
    ServerOverride console(TRVUtilities::ServerValue::ConsoleUpdate, Server().Host("localhost"));
    ServerOverride main(TRVUtilities::ServerValue::Update, L"localhost:1");  // refused
    const std::string target = "/update_check?current_version=9&product_type=3&lang=en";
    Server().Script(target, HttpAnswer::Ok("none"));
    std::wstring reply;
    EXPECT_EQ(1,
              VostrelNet::CheckForUpdate(VostrelNet::VostrelProductConsole, L"9", L"en", &reply));
    EXPECT_EQ(L"none", reply);
    EXPECT_EQ(0, VostrelNet::CheckForUpdate(VostrelNet::VostrelProductMain, L"9", L"en", &reply));
    EXPECT_EQ(1u, Server().Records(target).size());
    EXPECT_EQ(0, VostrelNet::CheckForUpdate(VostrelNet::VostrelProductMain, L"9", L"en", nullptr));
}

TEST_F(Servers, EchoedAddressMustStayBelowEighteenBytes) {
    ServerOverride echo(TRVUtilities::ServerValue::AddressEcho, Server().Host());
    struct Case {
        HttpAnswer answer;
        int result;
        std::wstring address;
    } cases[] = {
        {HttpAnswer::Ok("203.0.113.254"), 1, L"203.0.113.254"},
        {HttpAnswer::Ok(std::string(17, '7')), 1, std::wstring(17, L'7')},
        {HttpAnswer::Ok(std::string(18, '8')), 0, L"untouched"},
        {HttpAnswer::Ok(std::string(70000, '9')), 0, L"untouched"},
        {HttpAnswer::Ok(""), 0, L"untouched"},
        {Status("404 Not Found", "203.0.113.1"), 0, L"untouched"},
    };
    for (const auto& c : cases) {
        Server().Script("/ip_test", c.answer);
        std::wstring address = L"untouched";
        EXPECT_EQ(c.result, VostrelNet::GetExternalIPv4Address(&address)) << c.answer.body.size();
        EXPECT_EQ(c.address, address) << c.answer.body.size();
    }
    EXPECT_EQ(0, VostrelNet::GetExternalIPv4Address(nullptr));
}

TEST_F(Servers, RatingServiceCheckWantsExactlyTheBodyOne) {
    const std::wstring guid = TRVUtilities::GetMachineGuid();
    struct Case {
        HttpAnswer answer;
        int result;
    } cases[] = {
        {HttpAnswer::Ok("1"), 1},
        {HttpAnswer::Ok("1\n"), 0},
        {HttpAnswer::Ok("1\r\n"), 0},
        {HttpAnswer::Ok("0"), 0},
        {HttpAnswer::Ok(""), 0},
        {HttpAnswer::Ok("11"), 0},
        {Status("503 Service Unavailable", "1"), 0},
    };
    for (const auto& c : cases) {
        const std::string path = Target("zpr");
        const std::string target =
            path + "?zpr_check=1&guid=" + std::string(guid.begin(), guid.end());
        Server().Script(target, c.answer);
        EXPECT_EQ(c.result, VostrelNet::CheckProxyConnection(Server().Host("localhost").c_str(),
                                                             Wide(path).c_str()))
            << c.answer.body;
        auto records = Server().Records(target);
        ASSERT_EQ(1u, records.size()) << c.answer.body;
        EXPECT_EQ("localhost", records[0].listener);
    }
}

TEST_F(Servers, RatingServiceCheckGoesOnlyToAServerWithAValidCertificate) {
    // The query names the machine: it goes over HTTPS to a server whose
    // certificate holds, or not at all.
    const std::wstring guid = TRVUtilities::GetMachineGuid();
    const std::string path = Target("zpr");
    const std::string target = path + "?zpr_check=1&guid=" + std::string(guid.begin(), guid.end());
    Server().Script(target, HttpAnswer::Ok("1"));
    const size_t before = Server().Records().size();
    for (const char* listener : {"untrusted", "wronghost", "expired"}) {
        EXPECT_EQ(0, VostrelNet::CheckProxyConnection(Server().Host(listener).c_str(),
                                                      Wide(path).c_str()))
            << listener;
    }
    // A plain listener gets a TLS greeting it never answers: short waits.
    const TRVUtilities::ServerAddress plain{L"localhost", Server().Port()};
    EXPECT_EQ(0, VostrelNetKit::CheckRatingService(plain, Wide(path), guid,
                                                   VostrelNetKit::Timeouts{1500, 1500, 1500, 1500}));
    EXPECT_TRUE(Server().Records(target).empty());
    const std::string guidText(guid.begin(), guid.end());
    const auto records = Server().Records();
    for (size_t i = before; i < records.size(); ++i)
        EXPECT_EQ(std::string::npos, records[i].raw.find(guidText)) << records[i].listener;
    // The same server's trusted port answers.
    EXPECT_EQ(1, VostrelNet::CheckProxyConnection(Server().Host("localhost").c_str(),
                                                  Wide(path).c_str()));
}

TEST_F(Servers, RatingServiceCheckRefusesAMalformedHostWithoutARequest) {
    const size_t before = Server().Records().size();
    for (const wchar_t* host : {L"localhost:abc", L"", L"local host", L"localhost:70000"})
        EXPECT_EQ(0, VostrelNet::CheckProxyConnection(host, L"/zpr")) << host;
    EXPECT_EQ(0, VostrelNet::CheckProxyConnection(nullptr, L"/zpr"));
    EXPECT_EQ(0, VostrelNet::CheckProxyConnection(Server().Host().c_str(), nullptr));
    EXPECT_EQ(before, Server().Records().size());
}

TEST_F(Servers, StalledServerFailsEachRequestWithinItsTimeouts) {
    const TRVUtilities::ServerAddress server{L"localhost", Server().Port()};
    const TRVUtilities::ServerAddress secure{L"localhost", Server().Port("localhost")};
    const VostrelNetKit::Timeouts shortWaits{1500, 1500, 1500, 1500};
    Server().Script("*", HttpAnswer::Stall(20000));
    auto timed = [](const char* what, auto call) {
        const ULONGLONG start = GetTickCount64();
        EXPECT_EQ(0, call()) << what;
        EXPECT_LT(GetTickCount64() - start, 8000u) << what;
    };
    std::wstring text = L"untouched";
    timed("update",
          [&] { return VostrelNetKit::CheckForUpdate(secure, 2, L"1", L"ja", shortWaits, text); });
    timed("echo", [&] { return VostrelNetKit::GetExternalIPv4Address(server, shortWaits, text); });
    timed("rating",
          [&] { return VostrelNetKit::CheckRatingService(secure, L"/zpr", L"g", shortWaits); });
    EXPECT_EQ(L"untouched", text);
    Server().Script("*", Status("404 Not Found", ""));  // back to the stand-in's default
}
