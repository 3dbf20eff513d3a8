// The update file download against the stand-in's HTTPS listeners: what
// counts as a length, what is left on disk after each outcome, progress and
// the stop flag.

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "NetFixture.h"
#include "NetKit.h"
#include "TRVUtilities/ServerAddress.h"
#include "VostrelNet/VostrelNet.h"

using nettest::ServerOverride;
using standins::HttpAnswer;

namespace {

class Downloads : public nettest::StandinTest {
protected:
    bool Exists(const std::wstring& path) const {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    testsupport::TempDir dir_;
};

// Records every progress call; may raise the stop flag after a number of them.
class Recorder final : public VostrelNet::DownloadProgress {
public:
    void OnProgress(unsigned long long received, unsigned long long expected) override {
        calls.emplace_back(received, expected);
        if (stopAfter && calls.size() >= stopAfter && stop) *stop = 1;
    }
    std::vector<std::pair<unsigned long long, unsigned long long>> calls;
    size_t stopAfter = 0;
    volatile LONG* stop = nullptr;
};

HttpAnswer Status(const std::string& status, const std::string& body) {
    HttpAnswer answer = HttpAnswer::Ok(body);
    answer.status = status;
    return answer;
}

HttpAnswer Unannounced(const std::string& body) {
    HttpAnswer answer = HttpAnswer::Ok(body);
    answer.contentLength = false;
    return answer;
}

}  // namespace

TEST_F(Downloads, OnlyAWhole200AnswerWithALengthLeavesAFile) {
    ServerOverride update(TRVUtilities::ServerValue::Update, Server().Host("localhost"));
    const std::string body(70000, 'p');
    struct Case {
        const char* what;
        HttpAnswer answer;
        int result;
    } cases[] = {
        {"whole", HttpAnswer::Ok(body), VostrelNet::DownloadDone},
        {"404", Status("404 Not Found", body), VostrelNet::DownloadNoLength},
        {"500", Status("500 Internal Server Error", body), VostrelNet::DownloadNoLength},
        {"no Content-Length", Unannounced(body), VostrelNet::DownloadNoLength},
        {"zero length", HttpAnswer::Ok(""), VostrelNet::DownloadNoLength},
        {"no answer", HttpAnswer::Drop(), VostrelNet::DownloadNoLength},
        {"dropped mid-transfer", HttpAnswer::Cut(body, 30000), VostrelNet::DownloadFailed},
    };
    int n = 0;
    for (const auto& c : cases) {
        const std::wstring name = L"patch" + std::to_wstring(++n) + L".exe";
        Server().Script("/updates/" + std::string(name.begin(), name.end()), c.answer);
        const std::wstring target = dir_ / name;
        // Whatever lay there before is replaced or removed, never passed off.
        ASSERT_TRUE(testsupport::WriteFileBytes(target, std::string(30, 'o')));
        Recorder progress;
        EXPECT_EQ(c.result, VostrelNet::DownloadUpdateFile(name.c_str(), target.c_str(), &progress,
                                                           nullptr))
            << c.what;
        if (c.result == VostrelNet::DownloadDone) {
            EXPECT_EQ(body, testsupport::ReadFileBytes(target));
            ASSERT_FALSE(progress.calls.empty());
            EXPECT_EQ(std::make_pair(70000ull, 70000ull), progress.calls.back());
        } else {
            EXPECT_FALSE(Exists(target)) << c.what;
        }
        auto records = Server().Records("/updates/" + std::string(name.begin(), name.end()));
        ASSERT_EQ(1u, records.size()) << c.what;
        EXPECT_EQ("GET", records[0].method);
        EXPECT_EQ("localhost", records[0].listener);
    }
}

// A length is digits alone, and one length at that: "12abc" or two lines
// that differ announce no length a 12-byte patch could meet, whichever is
// believed, so the download fails, although "12" of the first would let
// all 12 bytes through. An answer without any length is the other result:
// the server was reached but told nothing to count against.
TEST_F(Downloads, ALengthNoPatchCouldMeetFailsTheDownloadWhileNoLengthIsNoLength) {
    ServerOverride update(TRVUtilities::ServerValue::Update, Server().Host("localhost"));
    const std::string body = "MZ patch 12b";
    ASSERT_EQ(12u, body.size());
    // The body, then the close, under the given length lines only.
    const auto under = [&](std::vector<std::string> lengths) {
        HttpAnswer answer = Unannounced(body);
        answer.headers = std::move(lengths);
        return answer;
    };
    struct Case {
        const char* what;
        HttpAnswer answer;
        int result;
    } cases[] = {
        {"Content-Length: 12abc", under({"Content-Length: 12abc"}), VostrelNet::DownloadFailed},
        {"Content-Length: 12, then 13", under({"Content-Length: 12", "Content-Length: 13"}),
         VostrelNet::DownloadFailed},
        {"Content-Length: 13, then 12", under({"Content-Length: 13", "Content-Length: 12"}),
         VostrelNet::DownloadFailed},
        {"no Content-Length", under({}), VostrelNet::DownloadNoLength},
        // The same length twice is one length.
        {"Content-Length: 12, twice", under({"Content-Length: 12", "Content-Length: 12"}),
         VostrelNet::DownloadDone},
        {"Content-Length: 12", under({"Content-Length: 12"}), VostrelNet::DownloadDone},
    };
    const std::wstring target = dir_ / L"len.exe";
    for (const auto& c : cases) {
        ASSERT_TRUE(Server().Script("/updates/len.exe", c.answer));
        ASSERT_TRUE(testsupport::WriteFileBytes(target, "old"));
        Recorder progress;
        EXPECT_EQ(c.result,
                  VostrelNet::DownloadUpdateFile(L"len.exe", target.c_str(), &progress, nullptr))
            << c.what;
        if (c.result == VostrelNet::DownloadDone) {
            EXPECT_EQ(body, testsupport::ReadFileBytes(target)) << c.what;
        } else {
            // Nothing counted towards a length that is not there.
            EXPECT_TRUE(progress.calls.empty()) << c.what;
            EXPECT_FALSE(Exists(target)) << c.what;
        }
    }
}

TEST_F(Downloads, NothingIsFetchedFromAServerWithoutAValidCertificateOrForAPathName) {
    const std::string body = "MZ patch";
    Server().Script("/updates/p.exe", HttpAnswer::Ok(body));
    const std::wstring target = dir_ / L"p.exe";
    for (const char* listener : {"http", "untrusted", "wronghost", "expired"}) {
        ServerOverride update(TRVUtilities::ServerValue::Update, Server().Host(listener));
        EXPECT_EQ(VostrelNet::DownloadNoLength,
                  VostrelNet::DownloadUpdateFile(L"p.exe", target.c_str(), nullptr, nullptr))
            << listener;
        EXPECT_FALSE(Exists(target)) << listener;
    }
    ServerOverride update(TRVUtilities::ServerValue::Update, Server().Host("localhost"));
    const size_t before = Server().Records().size();
    for (const wchar_t* name :
         {L"..\\x.exe", L"a/b.exe", L"a b.exe", L"p.exe?x=1", L"", L"NUL.exe"}) {
        // An old file at the target is no download of the refused name.
        ASSERT_TRUE(testsupport::WriteFileBytes(target, "old"));
        EXPECT_EQ(VostrelNet::DownloadFailed,
                  VostrelNet::DownloadUpdateFile(name, target.c_str(), nullptr, nullptr))
            << name;
        EXPECT_FALSE(Exists(target)) << name;
    }
    EXPECT_EQ(VostrelNet::DownloadFailed,
              VostrelNet::DownloadUpdateFile(nullptr, target.c_str(), nullptr, nullptr));
    EXPECT_EQ(before, Server().Records().size());
    EXPECT_EQ(VostrelNet::DownloadDone,
              VostrelNet::DownloadUpdateFile(L"p.exe", target.c_str(), nullptr, nullptr));
    EXPECT_EQ(body, testsupport::ReadFileBytes(target));
}

TEST_F(Downloads, ALengthAboveThePatchCapIsRefusedBeforeTheBody) {
    ServerOverride update(TRVUtilities::ServerValue::Update, Server().Host("localhost"));
    struct Case {
        const char* what;
        unsigned long long announced;
        int result;
    } cases[] = {
        {"one byte above the cap", VostrelNetKit::kPatchMaxBytes + 1, VostrelNet::DownloadFailed},
        // At the cap the transfer starts (and is stopped after its first chunk).
        {"exactly the cap", VostrelNetKit::kPatchMaxBytes, VostrelNet::DownloadStopped},
    };
    for (const auto& c : cases) {
        Server().Script("/updates/huge.exe", HttpAnswer::Flood("p", c.announced, true));
        const std::wstring target = dir_ / L"huge.exe";
        ASSERT_TRUE(testsupport::WriteFileBytes(target, "old"));
        volatile LONG stop = 0;
        Recorder progress;
        progress.stop = &stop;
        progress.stopAfter = 1;
        EXPECT_EQ(c.result,
                  VostrelNet::DownloadUpdateFile(L"huge.exe", target.c_str(), &progress, &stop))
            << c.what;
        EXPECT_EQ(c.result == VostrelNet::DownloadFailed ? 0u : 1u, progress.calls.size())
            << c.what;
        EXPECT_FALSE(Exists(target)) << c.what;
    }
}

TEST_F(Downloads, TheStopFlagEndsTheTransferAndRemovesThePartialFile) {
    ServerOverride update(TRVUtilities::ServerValue::Update, Server().Host("localhost"));
    // 8 MB announced, streamed as fast as taken: far more than one chunk.
    Server().Script("/updates/big.exe", HttpAnswer::Flood("0123456789abcdef", 512 * 1024, true));
    const std::wstring target = dir_ / L"big.exe";
    volatile LONG stop = 0;
    Recorder progress;
    progress.stop = &stop;
    progress.stopAfter = 2;
    EXPECT_EQ(VostrelNet::DownloadStopped,
              VostrelNet::DownloadUpdateFile(L"big.exe", target.c_str(), &progress, &stop));
    EXPECT_FALSE(Exists(target));
    EXPECT_EQ(2u, progress.calls.size());
    EXPECT_LT(progress.calls.back().first, progress.calls.back().second);

    // Raised before the start: nothing is written.
    Recorder idle;
    EXPECT_EQ(VostrelNet::DownloadStopped,
              VostrelNet::DownloadUpdateFile(L"big.exe", target.c_str(), &idle, &stop));
    EXPECT_TRUE(idle.calls.empty());
    EXPECT_FALSE(Exists(target));
}

// A stop that refuses the last block of a patch, or its only one: what was
// counted before the refusal is no whole patch, so the download is stopped
// and leaves no file. The stand-in holds the block back until the stop is
// up, so the refused block is the last one.
TEST_F(Downloads, AStopThatRefusesTheLastOrOnlyBlockLeavesNoFile) {
    ServerOverride update(TRVUtilities::ServerValue::Update, Server().Host("localhost"));
    const std::string body(5000, 'q');
    const std::wstring target = dir_ / L"held.exe";
    {
        SCOPED_TRACE("the last of two blocks");
        Server().Script("/updates/held.exe", HttpAnswer::Held(body, 3000));
        volatile LONG stop = 0;
        // Raised (and the rest let go) once the first part is written.
        class StopAtFirstPart final : public VostrelNet::DownloadProgress {
        public:
            StopAtFirstPart(volatile LONG* stop, standins::HttpStandin& server)
                : stop_(stop), server_(server) {}
            void OnProgress(unsigned long long received, unsigned long long) override {
                calls.push_back(received);
                if (received == 3000) {
                    InterlockedExchange(stop_, 1);
                    server_.Release();
                }
            }
            std::vector<unsigned long long> calls;

        private:
            volatile LONG* stop_;
            standins::HttpStandin& server_;
        } progress(&stop, Server());
        EXPECT_EQ(VostrelNet::DownloadStopped,
                  VostrelNet::DownloadUpdateFile(L"held.exe", target.c_str(), &progress, &stop));
        ASSERT_FALSE(progress.calls.empty());
        EXPECT_EQ(3000u, progress.calls.back());
        EXPECT_FALSE(Exists(target));
    }
    {
        SCOPED_TRACE("the only block");
        ASSERT_FALSE(Exists(target));
        Server().Script("/updates/held.exe", HttpAnswer::Held(body, 0));
        volatile LONG stop = 0;
        int result = -1;
        std::thread download([&] {
            result = VostrelNet::DownloadUpdateFile(L"held.exe", target.c_str(), nullptr, &stop);
        });
        // The file is made once the head came; the body is held till then.
        const bool made =
            testsupport::WaitFor([&] { return Exists(target); }, std::chrono::seconds(60));
        InterlockedExchange(&stop, 1);
        Server().Release();
        download.join();
        ASSERT_TRUE(made);
        EXPECT_EQ(VostrelNet::DownloadStopped, result);
        EXPECT_FALSE(Exists(target));
    }
}
