#include <gtest/gtest.h>

#include "KelmarHttpUtil/KelHttp.h"
#include "standins/HttpStandin.h"

TEST(Smoke, PostsAForm) {
    standins::HttpStandin server({"localhost"});
    ASSERT_TRUE(server.Started()) << server.Error();
    server.Script("/a", standins::HttpAnswer::Ok("hello"));
    for (int secure : {0, 1}) {
        KelHttp http;
        ASSERT_EQ(0u, http.OpenConnection(server.Host(secure ? "localhost" : "http"), secure));
        KelHttpRequest* request = http.CreateRequest(L"/a");
        ASSERT_NE(nullptr, request);
        EXPECT_EQ(0u, request->AddValue(L"x", L"y z"));
        EXPECT_EQ(0u, request->Send());
        std::string answer;
        EXPECT_EQ(0u, request->GetResponse(answer));
        EXPECT_EQ("hello", answer);
        http.DestroyRequest(request);
    }
    auto records = server.Records("/a");
    ASSERT_EQ(2u, records.size());
    EXPECT_EQ("x=y+z", records[0].body);
    printf("%s\n", records[1].raw.c_str());
}
