// Sessions: opening, host overrides, requests on a closed session, refused
// connections and certificate checks over HTTPS.

#include "StandinFixture.h"
#include "TRVUtilities/ServerAddress.h"
#include "testsupport/TestSupport.h"

class Session : public StandinTest {};

TEST_F(Session, RequestsNeedAnOpenConnection) {
    KelHttp http;
    EXPECT_EQ(nullptr, http.CreateRequest(L"/x"));
    EXPECT_EQ(nullptr, http.CreateRequest(L"/x", L"C:\\nowhere\\answer.txt"));
    ASSERT_EQ(0u, http.OpenConnection(Server().Host(), 0));
    KelHttpRequest* request = http.CreateRequest(L"/x");
    ASSERT_NE(nullptr, request);
    EXPECT_EQ(L"/x", request->GetTarget());
    http.DestroyRequest(request);
    http.DestroyRequest(nullptr);
    EXPECT_EQ(0u, http.CloseConnection());
    EXPECT_EQ(nullptr, http.CreateRequest(L"/x"));
}

TEST_F(Session, MalformedHostsAreNotConnected) {
    for (const wchar_t* host : {L"", L":8080", L"localhost:", L"localhost:http", L"localhost:0",
                                L"localhost:65536", L"local host", L"localhost:80:80"}) {
        KelHttp http;
        EXPECT_EQ(KelHttpCode::ConnectFailed, http.OpenConnection(host, 0)) << host;
        EXPECT_EQ(nullptr, http.CreateRequest(L"/x")) << host;
    }
}

TEST_F(Session, RefusedConnectionFailsTheSend) {
    unsigned short port = 0;
    {
        standins::HttpStandin gone;
        ASSERT_TRUE(gone.Started()) << gone.Error();
        port = gone.Port();
        EXPECT_TRUE(gone.Stop());  // ended by its process id, port closed
    }
    KelHttp http;
    ASSERT_EQ(0u, http.OpenConnection(L"localhost:" + std::to_wstring(port), 0));
    KelHttpRequest* request = http.CreateRequest(L"/refused");
    ASSERT_NE(nullptr, request);
    request->AddValue(L"a", L"1");
    EXPECT_EQ(KelHttpCode::SendFailed, request->Send());
    EXPECT_EQ(0u, request->GetResponseLength());
    http.DestroyRequest(request);
}

TEST_F(Session, HttpsSucceedsOnlyWithAValidCertificateFromThePlantedAuthority) {
    struct Case {
        const char* listener;
        unsigned int send;
    } cases[] = {
        {"localhost", 0},
        {"untrusted", KelHttpCode::SendFailed},  // unknown authority
        {"wronghost", KelHttpCode::SendFailed},  // names another host
        {"expired", KelHttpCode::SendFailed},
    };
    for (const auto& c : cases) {
        std::string target = Target(std::string("tls-") + c.listener);
        Server().Script(target, standins::HttpAnswer::Ok("secure"));
        auto posted = Post(
            target, [](KelHttpRequest& r) { r.AddValue(L"a", L"1&2"); }, c.listener);
        EXPECT_EQ(c.send, posted.send) << c.listener;
        if (c.send == 0) {
            EXPECT_EQ("secure", posted.answer);
            ASSERT_EQ(1u, posted.records.size());
            EXPECT_EQ(c.listener, posted.records[0].listener);
        } else {
            EXPECT_EQ(KelHttpCode::NoData, posted.answerCode) << c.listener;
            EXPECT_TRUE(posted.records.empty()) << c.listener << ": nothing reaches the server";
        }
    }
}

TEST_F(Session, AdministratorOverridePointsTheClientAtTheStandin) {
    HKEY key = nullptr;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Kelmar Verozaru\\Vostrel", 0, nullptr,
                              0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr));
    const std::wstring name = testsupport::UniqueName(L"ServerHttpTest");
    const std::wstring value = Server().Host();
    RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    std::wstring host = TRVUtilities::ReadServerHost(name, L"console.invalid");
    RegDeleteValueW(key, name.c_str());
    RegCloseKey(key);
    EXPECT_EQ(value, host);

    std::string target = Target("override");
    Server().Script(target, standins::HttpAnswer::Ok("here"));
    KelHttp http;
    ASSERT_EQ(0u, http.OpenConnection(host, 0));
    KelHttpRequest* request = http.CreateRequest(std::wstring(target.begin(), target.end()));
    ASSERT_NE(nullptr, request);
    request->AddValue(L"a", L"1");
    EXPECT_EQ(0u, request->Send());
    std::string answer;
    EXPECT_EQ(0u, request->GetResponse(answer));
    EXPECT_EQ("here", answer);
    http.DestroyRequest(request);
}
