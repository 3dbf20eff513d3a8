#pragma once
// GoogleTest base for suites that talk to the stand-in: one stand-in per
// suite (plain HTTP plus the four HTTPS certificates of the TLS test
// authority), started before the suite's first test and stopped after its
// last. The test program declares vostrel_requires_http_standin(... TLS).

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "standins/HttpStandin.h"

namespace standins {

class HttpStandinTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<HttpStandin>(
            std::vector<std::string>{"localhost", "untrusted", "wronghost", "expired"});
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override { ASSERT_TRUE(server_->Started()) << server_->Error(); }

    static HttpStandin& Server() { return *server_; }

    // A target no other test of the program uses.
    static std::string Target(const std::string& stem) {
        static int counter = 0;
        return "/" + stem + "/" + std::to_string(++counter);
    }

private:
    static inline std::unique_ptr<HttpStandin> server_;
};

}  // namespace standins
