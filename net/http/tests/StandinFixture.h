#pragma once
// One stand-in per test suite (HTTP plus the four HTTPS certificates of the
// TLS test authority) and a one-call form post against it.

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "KelmarHttpUtil/KelHttp.h"
#include "standins/HttpStandin.h"

class StandinTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<standins::HttpStandin>(
            std::vector<std::string>{"localhost", "untrusted", "wronghost", "expired"});
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_TRUE(server_->Started()) << server_->Error(); }

    static standins::HttpStandin& Server() { return *server_; }

    // A target no other test uses.
    static std::string Target(const std::string& stem) {
        static int counter = 0;
        return "/" + stem + "/" + std::to_string(++counter);
    }

    struct Posted {
        unsigned int send = 99;
        unsigned int answerCode = 99;
        std::string answer;
        std::vector<standins::HttpRecord> records;
    };

    // Opens a session to the listener, fills and sends one request for the
    // target and reads its answer (into memory, or into responseFile).
    static Posted Post(const std::string& target, const std::function<void(KelHttpRequest&)>& fill,
                       const std::string& listener = "http",
                       const std::wstring& responseFile = L"") {
        Posted posted;
        KelHttp http(L"Vostrel Test");
        EXPECT_EQ(0u, http.OpenConnection(server_->Host(listener), listener == "http" ? 0 : 1));
        std::wstring wideTarget(target.begin(), target.end());
        KelHttpRequest* request = responseFile.empty()
                                      ? http.CreateRequest(wideTarget)
                                      : http.CreateRequest(wideTarget, responseFile);
        EXPECT_NE(nullptr, request);
        if (!request) return posted;
        fill(*request);
        posted.send = request->Send();
        posted.answerCode = request->GetResponse(posted.answer);
        http.DestroyRequest(request);
        posted.records = server_->Records(target);
        return posted;
    }

private:
    static inline std::unique_ptr<standins::HttpStandin> server_;
};
