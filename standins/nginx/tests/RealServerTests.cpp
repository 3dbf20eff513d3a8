// Every network client against a real web server: nginx in front of php-fpm,
// from Debian's packages, on the loopback (the ctest fixture nginx_php_server
// starts them for this program and ends them after it). The answers come from
// PHP scripts written as sites write them (www/styles): an echo, echoes
// flushed piece by piece, readfile without a length, a length set by hand,
// X-Accel-Redirect to a file, the server's own static file, an exit half way
// under a length set by hand, a worker killed half way. nginx gives a FastCGI
// answer no length (only one the script sets, or its own file's) and ends the
// others by the close, so these are the framings the clients meet in the field.

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <cwctype>
#include <functional>
#include <list>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleSecrets/ConsoleSecrets.h"
#include "InviteCheck.h"
#include "KelmarHttpUtil/KelHttp.h"
#include "NetKit.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "TRVUtilities/Handles.h"
#include "TarvoNet/TarvoNet.h"
#include "UpdaterDlg.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/WholeProgram.h"
#include "console/TarvoLink.h"
#include "dispatch/TarvoUidNotes.h"
#include "service/TessikSettings.h"
#include "standins/NginxServer.h"
#include "testsupport/TestSupport.h"

namespace {

using standins::NginxServer;

// How the server sends an answer.
struct Style {
    const char* name;  // the PHP script in styles/, or "static": the server's own file
    bool length;       // the answer carries a Content-Length
    bool whole;        // all of its bytes are sent
};
const Style kStyles[] = {
    {"echo", false, true},
    {"pieces", false, true},
    {"readfile", false, true},
    {"length", true, true},
    {"accel", true, true},
    {"static", true, true},
    {"exit-under-length", true, false},
    {"killed", false, false},
};

// Waits short of any deadline: every answer here ends by itself.
const VostrelNetKit::Timeouts kWaits{20000, 20000, 20000, 20000, 60000};
constexpr unsigned int kDeadlineMs = 60000;

std::string Big() {
    std::string text;
    text.reserve(1536 * 1024);
    for (int i = 0; text.size() < 1536 * 1024; ++i)
        text += "<row n=\"" + std::to_string(i) + "\">abcdefghijklmnopqrstuvwxyz</row>\n";
    return text;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

class RealServer : public ::testing::Test {
protected:
    static void SetUpTestSuite() { server_ = std::make_unique<NginxServer>(); }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        // No server is a failure, never a skip: the rows are the proof that
        // the clients work with a real one.
        ASSERT_TRUE(server_->Ready()) << server_->Error();
    }
    static NginxServer& Server() { return *server_; }
    static std::string Payload(const wchar_t* name) {
        const std::string bytes =
            testsupport::ReadFileBytes(Server().PayloadDir() + L"\\signed-" + name);
        EXPECT_GT(bytes.size(), 1000u) << "no signed payload " << TRVUtilities::WideToUtf8(name);
        return bytes;
    }

private:
    static inline std::unique_ptr<NginxServer> server_;
};

// The download exchange of the console client, which the client update
// reaches after the console's answer naming the file.
class DownloadingControl : public TarvoNet::TarvoNetControl {
public:
    using TarvoNet::TarvoNetControl::SendTarvoDownloadFileMessage;
    using TarvoNet::TarvoNetControl::TarvoNetControl;
};

struct Outcome {
    int result = -99;
    std::string kept;  // the answer as the client keeps it; "" for none
};

struct Answer {
    std::string body;   // what the server sends
    std::string taken;  // what the client keeps of it
};

struct Client {
    const char* what;
    bool tls;
    // Where the server's own file answers it; "" when it posts (nginx
    // answers a POST to a static file with 405, so a site never does that).
    std::string target;
    std::vector<Answer> answers;  // its normal answer, and a 1.5 MB one where it takes one
    int success;                  // the result of an answer taken
    int refusal;                  // of one cut short of its length
    bool needsLength = false;     // an answer without a length is refused too
    int noLength = 0;             // with this result
    std::function<Outcome()> run;
};

// Each client takes each whole answer byte for byte, in every style the
// server sends it; an answer without a length where the client needs one,
// and one cut short of the length the script set, are refused, and nothing of
// them is kept. An answer a killed worker ended by the close is whole by its
// framing: only its content can tell, so it is a row only where the client
// needs a length (the patch); the console's update is judged by its file
// (ConsoleUpdate below).
TEST_F(RealServer, EveryClientTakesEachWholeAnswerAndRefusesACutOne) {
    testsupport::TempDir dir;
    const std::wstring report = dir / L"report.gz";
    ASSERT_TRUE(testsupport::WriteFileBytes(report, std::string(3000, 'r')));
    const std::wstring answerFile = dir / L"answer.xml";
    const std::wstring patch = dir / L"patch.exe";
    const std::wstring download = dir / L"update.exe";
    const std::string big = Big();
    const std::string update = Payload(L"nginx_helper_update.exe");
    const std::string bigUpdate = Payload(L"nginx_helper_bigupdate.exe");
    ASSERT_GT(bigUpdate.size(), 1000000u);
    const TRVUtilities::ServerAddress secure{L"localhost", Server().TlsPort()};
    const TRVUtilities::ServerAddress plain{L"localhost", Server().PlainPort()};
    const std::string reportAnswer = "https://r.example/1\ncode\n2027-01-01\n\n\n";
    const std::string console = "<Response type=\"1\"><status>OK</status></Response>\n";

    // Url-encoded with the answer in memory, or multipart (a value with '&')
    // with the answer in a file.
    const auto formPost = [&](bool tls, bool toFile) {
        return [&, tls, toFile] {
            Outcome outcome;
            KelHttp http(L"Vostrel Test");
            http.SetRequestDeadline(kDeadlineMs);
            http.SetAnswerLimit(4u << 20);
            if (http.OpenConnection(Server().Host(tls), tls ? 1 : 0) != KelHttpCode::Success)
                return outcome;
            KelHttpRequest* request = toFile ? http.CreateRequest(L"/form", answerFile)
                                             : http.CreateRequest(L"/form");
            if (!request) return outcome;
            request->AddValue(L"v", toFile ? L"a&b" : L"ab");
            outcome.result = static_cast<int>(request->Send());
            std::string answer;
            if (outcome.result == KelHttpCode::Success &&
                request->GetResponse(answer) == KelHttpCode::Success)
                outcome.kept = answer;
            http.DestroyRequest(request);
            // A refused answer leaves no file.
            if (toFile && outcome.kept != testsupport::ReadFileBytes(answerFile))
                outcome.kept = "answer file differs";
            if (toFile && outcome.kept.empty() &&
                GetFileAttributesW(answerFile.c_str()) != INVALID_FILE_ATTRIBUTES)
                outcome.kept = "answer file left";
            DeleteFileW(answerFile.c_str());
            return outcome;
        };
    };
    std::vector<Client> clients = {
        {"form post, plain", false, "", {{"<r><s>12</s></r>", "<r><s>12</s></r>"}, {big, big}},
         KelHttpCode::Success, KelHttpCode::ReceiveFailed, false, 0, formPost(false, false)},
        {"form post, TLS", true, "", {{"<r><s>12</s></r>", "<r><s>12</s></r>"}, {big, big}},
         KelHttpCode::Success, KelHttpCode::ReceiveFailed, false, 0, formPost(true, false)},
        {"form post, TLS, multipart, answer file", true, "",
         {{"<r><s>12</s></r>", "<r><s>12</s></r>"}, {big, big}}, KelHttpCode::Success,
         KelHttpCode::ReceiveFailed, false, 0, formPost(true, true)},
        {"update check", true, "/update_check",
         {{"3.2.0.1|t|http://x/p.exe|1", "3.2.0.1|t|http://x/p.exe|1"}}, 1, 0, false, 0,
         [&] {
             Outcome outcome;
             std::wstring reply;
             outcome.result = VostrelNetKit::CheckForUpdate(secure, 2, L"1", L"ja", kWaits, reply);
             outcome.kept = TRVUtilities::WideToUtf8(reply);
             return outcome;
         }},
        {"external address", false, "/ip_test", {{"192.0.2.123", "192.0.2.123"}}, 1, 0, false, 0,
         [&] {
             Outcome outcome;
             std::wstring address;
             outcome.result = VostrelNetKit::GetExternalIPv4Address(plain, kWaits, address);
             outcome.kept = TRVUtilities::WideToUtf8(address);
             return outcome;
         }},
        {"rating-service check", true, "/zpr", {{"1", "1"}}, 1, 0, false, 0,
         [&] {
             Outcome outcome;
             outcome.result = VostrelNetKit::CheckRatingService(secure, L"/zpr", L"g", kWaits);
             outcome.kept = outcome.result == 1 ? "1" : "";
             return outcome;
         }},
        // The report went out whole either way: 1, with its answer's lines
        // only when the answer came whole.
        {"report upload", true, "", {{reportAnswer, "https://r.example/1|code|2027-01-01||||"}}, 1,
         1, false, 0,
         [&] {
             Outcome outcome;
             std::list<std::wstring> lines;
             outcome.result =
                 VostrelNetKit::SendReport({secure, L"/report"}, report, lines, nullptr, kWaits);
             for (const auto& line : lines) outcome.kept += TRVUtilities::WideToUtf8(line) + "|";
             return outcome;
         }},
        {"survey upload", true, "",
         {{"<response n=\"1\"/>\n<!-- 2 -->", "<response n=\"1\"/>\n<!-- 2 -->"}, {big, big}}, 1,
         0, false, 0,
         [&] {
             Outcome outcome;
             outcome.result = VostrelNetKit::UploadFile(report, VostrelNetKit::FileKindGzip,
                                                        {secure, L"/survey"}, &answerFile,
                                                        nullptr, nullptr, kWaits);
             outcome.kept = testsupport::ReadFileBytes(answerFile);
             DeleteFileW(answerFile.c_str());
             return outcome;
         }},
        {"patch download", true, "/updates/patch.exe", {{update, update}, {bigUpdate, bigUpdate}},
         VostrelNet::DownloadDone, VostrelNet::DownloadFailed, true, VostrelNet::DownloadNoLength,
         [&] {
             Outcome outcome;
             outcome.result = VostrelNetKit::DownloadToFile(secure, L"/updates/patch.exe", patch,
                                                            kWaits, nullptr, nullptr);
             outcome.kept = testsupport::ReadFileBytes(patch);
             if (outcome.result == VostrelNet::DownloadDone) {
                 // The updater's judgements of what it took, in its order: a
                 // whole program, signed, but not by the maker.
                 TRVUtilities::UniqueFile held(CreateFileW(patch.c_str(), GENERIC_READ,
                                                           FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                           FILE_ATTRIBUTE_NORMAL, nullptr));
                 EXPECT_TRUE(held);
                 if (held) {
                     EXPECT_EQ(VostrelUtil::ProgramShape::Whole,
                               VostrelUtil::JudgeProgramShape(held.get()));
                     EXPECT_EQ(VostrelUpdater::PatchVerdict::NotSigned,
                               VostrelUpdater::CheckPatch(held.get(), patch));
                 }
             }
             DeleteFileW(patch.c_str());
             return outcome;
         }},
        {"console document", true, "", {{console, "OK"}}, TarvoNet::TarvoSuccess,
         TarvoNet::TarvoReadFailed, false, 0,
         [&] {
             Outcome outcome;
             TarvoNet::TarvoNetControl control(L"Vostrel Tessik", Server().Host(true), L"/tarvo");
             control.SetRequestDeadline(kDeadlineMs);
             outcome.result = control.TestTarvoConnection();
             outcome.kept = outcome.result == TarvoNet::TarvoSuccess ? "OK" : "";
             return outcome;
         }},
        // The client update's download: whole by its length, or ended by the
        // close (no server with PHP gives every answer a length).
        {"console update download", true, "", {{update, update}, {bigUpdate, bigUpdate}},
         TarvoNet::TarvoSuccess, TarvoNet::TarvoDownloadIncomplete, false, 0,
         [&] {
             Outcome outcome;
             DownloadingControl control(L"Vostrel Tessik", Server().Host(true), L"/tarvo");
             control.SetRequestDeadline(kDeadlineMs);
             outcome.result = control.SendTarvoDownloadFileMessage({{L"a", L"1"}}, download);
             outcome.kept = testsupport::ReadFileBytes(download);
             DeleteFileW(download.c_str());
             return outcome;
         }},
        {"invitation check", true, "", {{"1", "1"}}, TarvoAssistant::kInviteAccepted,
         TarvoAssistant::kInviteNotReached, false, 0,
         [&] {
             Outcome outcome;
             outcome.result =
                 TarvoAssistant::CheckInvitation(Server().Host(true), L"INV-1", [](int) {});
             outcome.kept = outcome.result == TarvoAssistant::kInviteAccepted ? "1" : "";
             return outcome;
         }},
    };

    for (const Client& client : clients) {
        for (const Style& style : kStyles) {
            const bool isStatic = std::string(style.name) == "static";
            if (isStatic && client.target.empty()) continue;
            if (!style.whole && !style.length && !client.needsLength) continue;
            for (const Answer& answer : client.answers) {
                SCOPED_TRACE(std::string(client.what) + ", " + style.name + ", " +
                             std::to_string(answer.body.size()) + " bytes");
                if (isStatic) {
                    ASSERT_TRUE(Server().Place(client.target, answer.body));
                } else {
                    ASSERT_TRUE(Server().Serve(style.name, answer.body));
                }
                const Outcome outcome = client.run();
                if (isStatic) Server().Unplace(client.target);
                if (style.whole && (style.length || !client.needsLength)) {
                    EXPECT_EQ(client.success, outcome.result);
                    EXPECT_TRUE(outcome.kept == answer.taken)
                        << "kept " << outcome.kept.size() << " bytes of "
                        << answer.taken.size();
                } else if (!style.length) {
                    EXPECT_EQ(client.noLength, outcome.result);
                    EXPECT_EQ("", outcome.kept.substr(0, 64));
                } else {
                    EXPECT_EQ(client.refusal, outcome.result);
                    EXPECT_EQ("", outcome.kept.substr(0, 64));
                }
            }
        }
    }
}

std::wstring PatchFolder() {
    wchar_t buffer[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, buffer);
    return std::wstring(buffer) + L"\\Kelmar Verozaru\\Vostrel\\patch";
}

// The protection service's console link, asking the console for its client
// update (action 10 names it, action 11 downloads it) and starting it only when
// the maker published it. The updates here are whole programs signed by
// another publisher: the link keeps each byte for byte, judges it and deletes
// it as not the maker's.
class ConsoleUpdate : public RealServer {
protected:
    void SetUp() override {
        RealServer::SetUp();
        if (HasFatalFailure()) return;
        product_ = testsupport::UniqueName(L"nginxconsole");
        settings_.Init(L"VostrelTests", L"", product_);
        settings_.SetProgramPath(programDir_.Path());
        ASSERT_EQ(1, settings_.Save(0));
        ASSERT_EQ(1, settings_.Load(0));
        ASSERT_EQ(1, log_.Open(LogPath(), 1));
        history_ = std::make_unique<VostrelDatabase>(&settings_, L"Test_DB_Log.txt");
        ASSERT_EQ(1, history_->OpenDatabase(settings_.GetDataFolder() + L"\\Vostrel.data", 0));
        ratings_ = std::make_unique<RatingDatabase>(&settings_, L"Test_Rating_Log.txt");
        ASSERT_EQ(1, ratings_->OpenDatabase(settings_.GetDataFolder() + L"\\Ratings.data", 0));
        place_.productKeyPath = settings_.GetKeyPath();
        place_.host = Server().Host(true);
        place_.pathPrefix = L"/tarvo";
        place_.reportFolder = settings_.GetDataFolder() + L"\\Tessik";
        place_.programFolder = programDir_.Path();
        // The patch folder lies below the product's data folder, which the
        // logging service has made by the time the service runs.
        const std::wstring dataFolder = PatchFolder().substr(0, PatchFolder().rfind(L'\\'));
        madeFolder_ = dataFolder.substr(0, dataFolder.rfind(L'\\'));
        made_ = GetFileAttributesW(madeFolder_.c_str()) == INVALID_FILE_ATTRIBUTES;
        const int created = ::SHCreateDirectoryExW(nullptr, dataFolder.c_str(), nullptr);
        ASSERT_TRUE(created == ERROR_SUCCESS || created == ERROR_ALREADY_EXISTS) << created;
        // An attached computer (an older install's plain id will do: the
        // update question is all that is asked).
        ASSERT_EQ(1, TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, settings_.GetKeyPath(),
                                                       kTarvoUidValue, L"uid-nginx"));
        link_ = std::make_unique<TarvoLink>(place_, *history_, *ratings_, log_, notes_);
    }
    void TearDown() override {
        link_.reset();
        history_.reset();
        ratings_.reset();
        log_.Close();
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, settings_.GetKeyPath().c_str());
        if (made_) testsupport::RemoveTree(madeFolder_);
    }

    std::wstring LogPath() { return programDir_ / L"Tessik_Log.txt"; }
    std::vector<std::wstring> LogLines() {
        log_.Close();
        std::vector<std::wstring> lines = testsupport::ReadLogLines(LogPath());
        log_.Open(LogPath(), 0);
        return lines;
    }

    // One poll's update message, as the link carries it out: asks, and
    // starts what it was given. The downloaded bytes are read before the start.
    struct Poll {
        int fetched = -1;
        std::wstring path;
        std::string kept;
        int started = -1;
        std::vector<std::wstring> lines;  // what it logged
    };
    Poll PollOnce() {
        Poll poll;
        const size_t before = LogLines().size();
        poll.fetched = link_->FetchClientUpdate(poll.path);
        if (poll.fetched && !poll.path.empty()) {
            poll.kept = testsupport::ReadFileBytes(poll.path);
            poll.started = link_->StartClientUpdate(poll.path);
        }
        const std::vector<std::wstring> lines = LogLines();
        poll.lines.assign(lines.begin() + static_cast<long>(std::min(before, lines.size())),
                          lines.end());
        return poll;
    }
    static bool Says(const Poll& poll, const std::string& text) {
        return std::any_of(poll.lines.begin(), poll.lines.end(), [&](const std::wstring& line) {
            return Lower(TRVUtilities::WideToUtf8(line)).find(Lower(text)) != std::string::npos;
        });
    }
    static std::string Text(const Poll& poll) {
        std::string all;
        for (const auto& line : poll.lines) all += TRVUtilities::WideToUtf8(line) + "\n";
        return all;
    }

    testsupport::TempDir programDir_;
    std::wstring product_;
    VostrelTessikSettings settings_;
    TRVUtilities::TRVLog log_;
    std::unique_ptr<VostrelDatabase> history_;
    std::unique_ptr<RatingDatabase> ratings_;
    TarvoLinkPlace place_;
    TarvoUidNotes notes_;
    std::unique_ptr<TarvoLink> link_;
    std::wstring madeFolder_;
    bool made_ = false;
};

// Every style of a whole update is taken byte for byte (with a length or
// ended by the close) and reaches the maker check; one cut under the length
// its script set is not taken; one a killed worker ended by the close is
// taken by its framing, but judged not whole by its file: deleted, logged as
// an incomplete download (not as not the maker's), and taken at the next
// poll once the console sends it whole.
TEST_F(ConsoleUpdate, EveryStyleOfAWholeUpdateIsTakenAndAHalfOneIsAnIncompleteDownload) {
    static int counter = 0;
    for (const wchar_t* payload : {L"nginx_helper_update.exe", L"nginx_helper_bigupdate.exe"}) {
        const std::string update = Payload(payload);
        for (const Style& style : kStyles) {
            // The console's script answers a POST: never the server's own file.
            if (std::string(style.name) == "static") continue;
            SCOPED_TRACE(TRVUtilities::WideToUtf8(payload) + ", " + style.name);
            const std::string name = "update-" + std::to_string(++counter) + ".exe";
            const std::wstring path = PatchFolder() + L"\\" + TRVUtilities::Utf8ToWide(name);
            ASSERT_TRUE(Server().NameUpdate(name));
            ASSERT_TRUE(Server().Serve(style.name, update));
            const Poll poll = PollOnce();
            const bool published = Says(poll, "not published by Kelmar Verozaru");
            if (style.whole) {
                EXPECT_EQ(1, poll.fetched) << Text(poll);
                EXPECT_EQ(path, poll.path);
                EXPECT_TRUE(poll.kept == update)
                    << "kept " << poll.kept.size() << " bytes of " << update.size();
                EXPECT_EQ(0, poll.started);
                EXPECT_TRUE(published) << Text(poll);
                EXPECT_FALSE(Says(poll, "incomplete")) << Text(poll);
            } else if (style.length) {
                // Short of its length: not taken, nothing kept or judged.
                EXPECT_EQ(0, poll.fetched);
                EXPECT_TRUE(Says(poll, "The Tarvo client update was not taken")) << Text(poll);
                EXPECT_FALSE(published) << Text(poll);
            } else {
                EXPECT_NE(1, poll.started);
                EXPECT_TRUE(Says(poll, "incomplete")) << Text(poll);
                EXPECT_FALSE(published) << Text(poll);
            }
            EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path.c_str()));
            if (style.whole) continue;

            // The next poll, the console's update whole again.
            ASSERT_TRUE(Server().Serve("echo", update));
            const Poll next = PollOnce();
            EXPECT_EQ(1, next.fetched) << Text(next);
            EXPECT_EQ(path, next.path);
            EXPECT_TRUE(next.kept == update)
                << "kept " << next.kept.size() << " bytes of " << update.size();
            EXPECT_TRUE(Says(next, "not published by Kelmar Verozaru")) << Text(next);
            EXPECT_EQ(INVALID_FILE_ATTRIBUTES, GetFileAttributesW(path.c_str()));
        }
    }
}

}  // namespace
