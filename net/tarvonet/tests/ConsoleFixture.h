#pragma once
// One stand-in console per test suite and the helpers the console tests share.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>

#include "TarvoNet/TarvoNet.h"
#include "standins/HttpStandin.h"
#include "standins/TarvoConsole.h"
#include "testsupport/TestSupport.h"

class ConsoleTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<standins::HttpStandin>(std::vector<std::string>{"localhost"});
        console_ = std::make_unique<standins::TarvoConsole>(*server_);
    }
    static void TearDownTestSuite() {
        console_.reset();
        server_.reset();
    }
    void SetUp() override {
        ASSERT_TRUE(server_->Started()) << server_->Error();
        ASSERT_TRUE(console_->Ready());
        control_ = std::make_unique<TarvoNet::TarvoNetControl>(
            L"Vostrel Tessik", server_->Host("localhost"), L"/tarvo");
    }

    static standins::TarvoConsole& Console() { return *console_; }
    static std::wstring Host() { return server_->Host("localhost"); }
    TarvoNet::TarvoNetControl& Control() { return *control_; }

    // Console records made after `before` records.
    static std::vector<standins::ConsoleRecord> RecordsSince(size_t before) {
        auto all = console_->Records();
        return std::vector<standins::ConsoleRecord>(all.begin() + std::min(before, all.size()),
                                                    all.end());
    }
    static size_t RecordCount() { return console_->Records().size(); }

    // A gzip file holding the bytes (stored, not compressed).
    static std::string Gzip(const std::string& bytes);

private:
    static inline std::unique_ptr<standins::HttpStandin> server_;
    static inline std::unique_ptr<standins::TarvoConsole> console_;
    std::unique_ptr<TarvoNet::TarvoNetControl> control_;
};

inline std::string ConsoleTest::Gzip(const std::string& bytes) {
    unsigned long crc = 0xFFFFFFFFul;
    for (unsigned char c : bytes) {
        crc ^= c;
        for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320ul & (0ul - (crc & 1)));
    }
    crc ^= 0xFFFFFFFFul;
    auto le32 = [](unsigned long v) {
        std::string out;
        for (int i = 0; i < 4; ++i) out += static_cast<char>((v >> (8 * i)) & 0xFF);
        return out;
    };
    std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\xff", 10);
    // One final stored block (the fixtures stay far below 64 KiB).
    const size_t n = bytes.size();
    out += '\x01';
    out += static_cast<char>(n & 0xFF);
    out += static_cast<char>((n >> 8) & 0xFF);
    out += static_cast<char>(~n & 0xFF);
    out += static_cast<char>((~n >> 8) & 0xFF);
    out += bytes;
    out += le32(crc);
    out += le32(static_cast<unsigned long>(n));
    return out;
}
