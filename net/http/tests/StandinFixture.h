#pragma once
// The stand-in suite base and a one-call form post against it.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "KelmarHttpUtil/KelHttp.h"
#include "standins/HttpStandinTest.h"

class StandinTest : public standins::HttpStandinTest {
protected:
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
        EXPECT_EQ(0u, http.OpenConnection(Server().Host(listener), listener == "http" ? 0 : 1));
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
        posted.records = Server().Records(target);
        return posted;
    }
};
