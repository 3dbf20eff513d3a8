// The rating surveys against the rating-service stand-in (HTTPS): which
// endpoint gets the survey, what a batch sends, how an answer changes the
// rating table, a missing compressor, a failed upload after a good one and a
// stalled server left alone for a minute.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "NetKit.h"
#include "console/PrivateFolder.h"
#include "console/RatingSurveys.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/ServerAddress.h"
#include "TessikTesting.h"
#include "TessikWorkTesting.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/VostrelProgress.h"
#include "VostrelUtil/VostrelProgressDatabase.h"
#include "service/TessikSettings.h"
#include "service/TessikWork.h"
#include "standins/HttpStandin.h"
#include "standins/HttpStandinTest.h"
#include "testsupport/TestSupport.h"

using standins::HttpAnswer;
using standins::HttpRecord;
using tessiktest::Exists;
using tessiktest::Narrow;
using tessiktest::Wide;

namespace {

// The network library's requests with waits of a second, so a stalled
// stand-in costs the test little.
class ShortWaitTransport : public IRatingTransport {
public:
    static constexpr VostrelNetKit::Timeouts kWaits{1000, 1000, 1000, 1000};
    int CheckConnection(const RatingEndpoint& endpoint) override {
        TRVUtilities::ServerAddress server;
        if (!TRVUtilities::ParseServerAddress(endpoint.host, 443, server)) return 0;
        return VostrelNetKit::CheckRatingService(server, endpoint.path,
                                                 TRVUtilities::GetMachineGuid(), kWaits);
    }
    int SendSurvey(const RatingEndpoint& endpoint, const std::wstring& surveyPath,
                   const std::wstring& answerPath,
                   VostrelUtil::VostrelProgress* progress) override {
        VostrelNetKit::UploadTarget target;
        if (!TRVUtilities::ParseServerAddress(endpoint.host, 443, target.server)) return 0;
        target.path = endpoint.path;
        return VostrelNetKit::UploadFile(surveyPath, VostrelNetKit::FileKindGzip, target,
                                         &answerPath, nullptr, progress, kWaits);
    }
};

// One answer item: digests, rating and verdict ("" for none).
struct Item {
    std::string md5, sha1;
    int rating;
    std::string vresult;
};

std::string ResponseXml(const std::vector<Item>& items) {
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<ZPRResponse>\n";
    for (const Item& item : items) {
        xml += "  <File md5=\"" + item.md5 + "\" sha1=\"" + item.sha1 + "\" rating=\"" +
               std::to_string(item.rating) + "\"";
        if (!item.vresult.empty()) xml += " vresult=\"" + item.vresult + "\"";
        xml += "/>\n";
    }
    return xml + "</ZPRResponse>\n";
}

int CountCommits(void* counter) {
    ++*static_cast<int*>(counter);
    return 0;
}
void CountUpdates(void* counter, int operation, const char*, const char*, sqlite3_int64) {
    if (operation == SQLITE_UPDATE) ++*static_cast<int*>(counter);
}

// The rating database with its connection in reach, for SQLite's hooks.
class InspectableRatings : public RatingDatabase {
public:
    using RatingDatabase::RatingDatabase;
    using DatabaseConnection::Handle;
};

// Both databases, the private folder and a program folder with the survey
// library's stand-in compressor as Zipperel.exe, all of their own.
class RatingSurveyTest : public standins::HttpStandinTest {
protected:
    void SetUp() override {
        standins::HttpStandinTest::SetUp();
        settings_.Init(L"VostrelTests", L"", testsupport::UniqueName(L"survey"));
        db_ = std::make_unique<VostrelDatabase>(&settings_, L"Survey_DB_Log.txt");
        ASSERT_EQ(1, db_->OpenDatabase(dir_ / L"Vostrel.data", 0));
        ASSERT_EQ(1, db_->AddVRStateEntry(RatingSurveys::kProgressRow));
        ratings_ = std::make_unique<InspectableRatings>(&settings_, L"Survey_Rating_Log.txt");
        ASSERT_EQ(1, ratings_->OpenDatabase(dir_ / L"Ratings.data", 0));
        ASSERT_EQ(1, log_.Open(dir_ / L"Tessik_Log.txt", 1));
        folder_ = dir_ / kPrivateFolderName;
        std::wstring error;
        ASSERT_EQ(1, EnsurePrivateFolder(folder_, error)) << Narrow(error);
        ASSERT_TRUE(::CopyFileW((testsupport::ProgramDir() + L"\\util_helper_FakeZipperel.exe").c_str(),
                                (tools_ / L"Zipperel.exe").c_str(), FALSE));
        guid_ = Narrow(TRVUtilities::GetMachineGuid());
    }
    void TearDown() override { log_.Close(); }

    // A rating-service endpoint on the stand-in's trusted HTTPS port.
    RatingEndpoint Healthy(const std::string& stem) {
        RatingEndpoint endpoint{Server().Host("localhost"), Wide(Target(stem))};
        Server().Script(CheckTarget(endpoint), HttpAnswer::Ok("1"));
        return endpoint;
    }
    // Nothing listens on port 1 of the loopback.
    static RatingEndpoint Refused() { return {L"localhost:1", L"/zprserver/zpr_connect.php"}; }

    std::string CheckTarget(const RatingEndpoint& endpoint) const {
        return Narrow(endpoint.path) + "?zpr_check=1&guid=" + guid_;
    }
    void AnswerUpload(const RatingEndpoint& endpoint, const HttpAnswer& answer) {
        Server().Script(Narrow(endpoint.path), answer);
    }
    std::vector<HttpRecord> Uploads(const RatingEndpoint& endpoint) const {
        return Server().Records(Narrow(endpoint.path));
    }
    size_t Checks(const RatingEndpoint& endpoint) const {
        return Server().Records(CheckTarget(endpoint)).size();
    }

    std::unique_ptr<RatingSurveys> Surveys(const RatingEndpoint& primary,
                                           const RatingEndpoint& backup,
                                           std::unique_ptr<IRatingTransport> transport = nullptr) {
        RatingSurveyPlaces places{primary, backup, folder_, tools_.Path()};
        return std::make_unique<RatingSurveys>(*db_, *ratings_, places, log_, clock_,
                                               std::move(transport));
    }

    // A load point whose rating row holds the given digests and rating.
    int AddRated(const std::string& md5, const std::string& sha1, int rating,
                 const std::wstring& vresult = L"") {
        const std::wstring name = testsupport::UniqueName(L"entry");
        int key = db_->AddLoadPointEntry(1, L"", name, L"x.exe", L"");
        names_[key] = Narrow(name);
        RatingEntry entry;
        entry.key = key;
        entry.rating = rating;
        RatingFileData file;
        file.md5 = md5;
        file.sha1 = sha1;
        EXPECT_EQ(1, ratings_->AddRatingEntry(entry, &file));
        if (!vresult.empty()) {
            EXPECT_EQ(1, ratings_->UpdateRating(key, rating, vresult));
        }
        return key;
    }
    struct Stored {
        int rating;
        std::wstring vresult;
        bool operator==(const Stored&) const = default;
    };
    Stored Row(int key) {
        RatingResultTable table;
        ratings_->FindRatingEntry(key, table);
        if (table.GetRowCount() == 0) return {-1, L"(none)"};
        return {table.GetRating(0), table.GetVResult(0)};
    }
    int ProgressState() {
        VRStateResultTable table;
        db_->FindVRStateEntry(RatingSurveys::kProgressRow, table);
        return table.GetRowCount() ? table.GetStateType(0) : -1;
    }
    std::vector<std::wstring> LogLines() {
        log_.Close();
        std::vector<std::wstring> lines = tessiktest::ReadLogLines(dir_ / L"Tessik_Log.txt");
        log_.Open(dir_ / L"Tessik_Log.txt", 0);
        return lines;
    }

    testsupport::TempDir dir_;
    testsupport::TempDir tools_;
    std::wstring folder_;
    TRVUtilities::TRVAppSettings settings_;
    std::unique_ptr<VostrelDatabase> db_;
    std::unique_ptr<InspectableRatings> ratings_;
    TRVUtilities::TRVLog log_;
    double now_ = 1000;
    tessiktest::FakeClock clock_{&now_};
    std::string guid_;
    std::map<int, std::string> names_;
};

}  // namespace

TEST_F(RatingSurveyTest, TheFirstEndpointThatAnswersGetsTheSurvey) {
    struct Case {
        const char* what;
        int primaryState;  // 0 refused, 1 healthy, 2 answers the check with "0"
        int backupState;
        int result;
        int usedEndpoint;  // 1 primary, 2 backup, 0 none
    } cases[] = {
        {"primary refused, backup healthy", 0, 1, 1, 2},
        {"primary healthy", 1, 1, 1, 1},
        {"primary says no, backup healthy", 2, 1, 1, 2},
        {"both refused", 0, 0, 0, 0},
        {"primary healthy, backup refused", 1, 0, 1, 1},
    };
    for (const Case& c : cases) {
        auto endpointOf = [&](int state, const char* stem) {
            if (state == 0) return Refused();
            RatingEndpoint endpoint = Healthy(stem);
            if (state == 2) Server().Script(CheckTarget(endpoint), HttpAnswer::Ok("0"));
            AnswerUpload(endpoint, HttpAnswer::Ok(ResponseXml({{"m-" + std::string(stem),
                                                                "s", 3, "adware"}})));
            return endpoint;
        };
        RatingEndpoint primary = endpointOf(c.primaryState, "primary");
        RatingEndpoint backup = endpointOf(c.backupState, "backup");
        const std::string usedMd5 = c.usedEndpoint == 1 ? "m-primary" : "m-backup";
        int key = AddRated(usedMd5, "s", 0);
        auto surveys = Surveys(primary, backup);

        EXPECT_EQ(c.result, surveys->SurveyPending({key})) << c.what;
        const size_t primaryUploads = c.primaryState ? Uploads(primary).size() : 0;
        const size_t backupUploads = c.backupState ? Uploads(backup).size() : 0;
        EXPECT_EQ(c.usedEndpoint == 1 ? 1u : 0u, primaryUploads) << c.what;
        EXPECT_EQ(c.usedEndpoint == 2 ? 1u : 0u, backupUploads) << c.what;
        if (c.usedEndpoint == 1 && c.backupState) {
            EXPECT_EQ(0u, Checks(backup)) << c.what;
        }
        if (c.usedEndpoint) {
            const auto uploads = c.usedEndpoint == 1 ? Uploads(primary) : Uploads(backup);
            ASSERT_EQ(1u, uploads.size()) << c.what;
            const HttpRecord& upload = uploads[0];
            EXPECT_EQ("POST", upload.method);
            EXPECT_EQ("localhost", upload.listener);
            // The stand-in compressor's copy of the saved survey went out.
            EXPECT_NE(std::string::npos, upload.body.find("gz:<?xml")) << c.what;
            EXPECT_EQ((Stored{3, L"adware"}), Row(key)) << c.what;
        } else {
            EXPECT_EQ((Stored{0, L""}), Row(key)) << c.what;
        }
    }
}

TEST_F(RatingSurveyTest, ABatchSendsOnlyItsUnratedLoadPoints) {
    RatingEndpoint primary = Healthy("primary");
    AnswerUpload(primary, HttpAnswer::Ok(ResponseXml({})));
    auto surveys = Surveys(primary, Refused());
    const int safe = AddRated("a", "a", 1);
    const int bad = AddRated("b", "b", 4, L"trojan");

    // Nothing unrated: nothing at all goes out.
    EXPECT_EQ(0, surveys->SurveyPending({safe, bad}));
    EXPECT_EQ(0, surveys->SurveyPending({}));
    EXPECT_EQ(0u, Checks(primary));
    EXPECT_TRUE(Uploads(primary).empty());

    // The unrated one of a mixed batch is the report's only entry.
    const int unrated = AddRated("c", "c", 0);
    EXPECT_EQ(1, surveys->SurveyPending({safe, unrated, bad}));
    auto uploads = Uploads(primary);
    ASSERT_EQ(1u, uploads.size());
    const std::string survey = testsupport::ReadFileBytes(surveys->GetSurveyFile());
    EXPECT_NE(std::string::npos, uploads[0].body.find("gz:" + survey));
    EXPECT_NE(std::string::npos, survey.find(names_[unrated])) << survey;
    EXPECT_EQ(std::string::npos, survey.find(names_[safe])) << survey;
    EXPECT_EQ(std::string::npos, survey.find(names_[bad])) << survey;
    // The batch reports its progress on row 1; the upload's last state stays.
    EXPECT_EQ(VostrelUtil::VRStateUploadFinished, ProgressState());
}

TEST_F(RatingSurveyTest, AnAnswerChangesOnlyWhatDiffersInOneTransaction) {
    struct Case {
        const char* what;
        std::string md5, sha1;  // stored digests
        int rating;
        std::wstring vresult;
        Item item;
        Stored after;
    } cases[] = {
        {"same rating and verdict", "m1", "s1", 2, L"grey", {"m1", "s1", 2, "grey"}, {2, L"grey"}},
        {"same rating, no verdict", "m2", "s2", 2, L"grey", {"m2", "s2", 2, ""}, {2, L"grey"}},
        {"new rating, no verdict", "m3", "s3", 2, L"grey", {"m3", "s3", 3, ""}, {3, L"grey"}},
        {"same rating, new verdict", "m4", "s4", 2, L"grey", {"m4", "s4", 2, "adware"},
         {2, L"adware"}},
        {"first rating", "m5", "s5", 0, L"", {"m5", "s5", 4, "trojan"}, {4, L"trojan"}},
        {"rated back to none", "m6", "s6", 1, L"clean", {"m6", "s6", 0, ""}, {0, L"clean"}},
        {"only the MD5 matches", "m7", "s7", 2, L"grey", {"m7", "other", 4, "x"}, {2, L"grey"}},
    };
    std::vector<Item> items;
    std::vector<int> keys;
    int expectedUpdates = 0;
    for (const Case& c : cases) {
        keys.push_back(AddRated(c.md5, c.sha1, c.rating, c.vresult));
        items.push_back(c.item);
        expectedUpdates += Stored{c.rating, c.vresult} == c.after ? 0 : 1;
    }
    // Two load points that start one file both take its rating.
    const int twinA = AddRated("mt", "st", 0);
    const int twinB = AddRated("mt", "st", 0);
    items.push_back({"mt", "st", 3, "pup"});
    expectedUpdates += 2;
    const std::wstring answer = folder_ + L"\\answer.xml";
    ASSERT_TRUE(testsupport::WriteFileBytes(answer, ResponseXml(items)));

    int commits = 0, updates = 0;
    sqlite3_commit_hook(ratings_->Handle(), CountCommits, &commits);
    sqlite3_update_hook(ratings_->Handle(), CountUpdates, &updates);
    auto surveys = Surveys(Refused(), Refused());
    EXPECT_EQ(1, surveys->ApplySurveyResponse(answer));
    sqlite3_commit_hook(ratings_->Handle(), nullptr, nullptr);
    sqlite3_update_hook(ratings_->Handle(), nullptr, nullptr);

    EXPECT_EQ(1, commits);
    EXPECT_EQ(expectedUpdates, updates);
    for (size_t i = 0; i < std::size(cases); ++i)
        EXPECT_EQ(cases[i].after, Row(keys[i])) << cases[i].what;
    EXPECT_EQ((Stored{3, L"pup"}), Row(twinA));
    EXPECT_EQ((Stored{3, L"pup"}), Row(twinB));

    // An answer that cannot be read changes nothing.
    ASSERT_TRUE(testsupport::WriteFileBytes(answer, "<ZPRResponse><File md5="));
    EXPECT_EQ(0, surveys->ApplySurveyResponse(answer));
    EXPECT_EQ(0, surveys->ApplySurveyResponse(folder_ + L"\\missing.xml"));
    EXPECT_EQ((Stored{3, L"pup"}), Row(twinA));
}

TEST_F(RatingSurveyTest, WithoutZipperelNothingIsSent) {
    RatingEndpoint primary = Healthy("primary");
    AnswerUpload(primary, HttpAnswer::Ok(ResponseXml({{"m", "s", 4, "x"}})));
    ASSERT_TRUE(::DeleteFileW((tools_ / L"Zipperel.exe").c_str()));
    auto surveys = Surveys(primary, Refused());
    const int key = AddRated("m", "s", 0);

    EXPECT_EQ(0, surveys->SurveyPending({key}));
    EXPECT_TRUE(Uploads(primary).empty());
    EXPECT_EQ((Stored{0, L""}), Row(key));
    std::vector<std::wstring> lines = LogLines();
    auto line = std::find_if(lines.begin(), lines.end(), [](const std::wstring& l) {
        return l.rfind(L"Compression Failed (WinError): ", 0) == 0;
    });
    ASSERT_NE(lines.end(), line);
    EXPECT_EQ(L"Compression Failed (WinError): " + std::to_wstring(ERROR_FILE_NOT_FOUND), *line);

    // A compressor that fails leaves no earlier copy to be sent instead.
    ASSERT_TRUE(testsupport::WriteFileBytes(folder_ + L"\\tessik_survey.xml.gz", "old"));
    ASSERT_TRUE(testsupport::WriteFileBytes(tools_ / L"Zipperel.exe", "not a program"));
    EXPECT_EQ(0, surveys->SurveyPending({key}));
    EXPECT_TRUE(Uploads(primary).empty());
    EXPECT_FALSE(Exists(folder_ + L"\\tessik_survey.xml.gz"));
}

TEST_F(RatingSurveyTest, AFailedUploadAfterAGoodOneAppliesNothing) {
    RatingEndpoint primary = Healthy("primary");
    AnswerUpload(primary, HttpAnswer::Ok(ResponseXml({{"m", "s", 3, "adware"}})));
    auto surveys = Surveys(primary, Refused());
    const int key = AddRated("m", "s", 0);
    ASSERT_EQ(1, surveys->SurveyPending({key}));
    ASSERT_EQ((Stored{3, L"adware"}), Row(key));
    ASSERT_TRUE(Exists(surveys->GetResponseFile()));

    // The console asked for a new rating: the row is unrated again.
    ASSERT_EQ(1, ratings_->UpdateRating(key, 0, L""));
    for (const HttpAnswer& failure :
         {HttpAnswer::Drop(), HttpAnswer::Cut(ResponseXml({{"m", "s", 3, ""}}), 10)}) {
        AnswerUpload(primary, failure);
        EXPECT_EQ(0, surveys->SurveyPending({key}));
        EXPECT_EQ((Stored{0, L"adware"}), Row(key));
        EXPECT_FALSE(Exists(surveys->GetResponseFile()));
    }
    EXPECT_EQ(3u, Uploads(primary).size());
}

TEST_F(RatingSurveyTest, AStalledServerIsAskedAtMostOncePerMinute) {
    RatingEndpoint primary = Healthy("primary");
    RatingEndpoint backup = Healthy("backup");
    Server().Script(CheckTarget(primary), HttpAnswer::Stall(4000));
    Server().Script(CheckTarget(backup), HttpAnswer::Stall(4000));
    AnswerUpload(backup, HttpAnswer::Ok(ResponseXml({{"m", "s", 2, ""}})));
    auto surveys = Surveys(primary, backup, std::make_unique<ShortWaitTransport>());
    const int key = AddRated("m", "s", 0);

    // Neither answers: each is asked once, and not again within the minute.
    EXPECT_EQ(0, surveys->SurveyPending({key}));
    EXPECT_EQ(1u, Checks(primary));
    EXPECT_EQ(1u, Checks(backup));
    for (double later : {1.0, 30.0, 59.5}) {
        now_ = 1000 + later;
        EXPECT_EQ(0, surveys->SurveyPending({key})) << later;
        EXPECT_EQ(0, surveys->TakeFullSurvey()) << later;
    }
    EXPECT_EQ(1u, Checks(primary));
    EXPECT_EQ(1u, Checks(backup));

    // A minute on both are asked again; the backup has recovered.
    Server().Script(CheckTarget(backup), HttpAnswer::Ok("1"));
    now_ = 1060;
    EXPECT_EQ(1, surveys->SurveyPending({key}));
    EXPECT_EQ(2u, Checks(primary));
    EXPECT_EQ(2u, Checks(backup));
    EXPECT_EQ((Stored{2, L""}), Row(key));

    // Within the next minute the stalled primary is passed over at once.
    ASSERT_EQ(1, ratings_->UpdateRating(key, 0, L""));
    now_ = 1100;
    EXPECT_EQ(1, surveys->SurveyPending({key}));
    EXPECT_EQ(2u, Checks(primary));
    EXPECT_EQ(3u, Checks(backup));
    EXPECT_EQ(2u, Uploads(backup).size());
    int primarySilent = 0, backupSilent = 0;
    for (const std::wstring& line : LogLines()) {
        primarySilent += line == L"The rating service " + primary.host + primary.path +
                                     L" did not answer.";
        backupSilent +=
            line == L"The rating service " + backup.host + backup.path + L" did not answer.";
    }
    EXPECT_EQ(2, primarySilent);
    EXPECT_EQ(1, backupSilent);
}

namespace {

// Each check moves the fixture's clock on by the given seconds, as a check
// that waits out the network library's time-out does on the real clock.
class SlowCheckTransport : public ShortWaitTransport {
public:
    SlowCheckTransport(double& now, double seconds) : now_(now), seconds_(seconds) {}
    int CheckConnection(const RatingEndpoint& endpoint) override {
        const int answered = ShortWaitTransport::CheckConnection(endpoint);
        now_ += seconds_;
        return answered;
    }

private:
    double& now_;
    double seconds_;
};

}  // namespace

TEST_F(RatingSurveyTest, NoCallWaitsOutTwoTimeOuts) {
    RatingEndpoint primary = Healthy("primary");
    RatingEndpoint backup = Healthy("backup");
    Server().Script(CheckTarget(primary), HttpAnswer::Stall(4000));
    Server().Script(CheckTarget(backup), HttpAnswer::Stall(4000));
    AnswerUpload(backup, HttpAnswer::Ok(ResponseXml({{"m", "s", 2, ""}})));
    auto surveys = Surveys(primary, backup, std::make_unique<SlowCheckTransport>(now_, 30));
    const int key = AddRated("m", "s", 0);

    // The primary's time-out ends the call; the next asks the backup alone.
    EXPECT_EQ(0, surveys->SurveyPending({key}));
    EXPECT_EQ(1u, Checks(primary));
    EXPECT_EQ(0u, Checks(backup));
    EXPECT_EQ(1030, now_);
    EXPECT_EQ(0, surveys->SurveyPending({key}));
    EXPECT_EQ(1u, Checks(primary));
    EXPECT_EQ(1u, Checks(backup));
    EXPECT_EQ(1060, now_);
    // Both are in their pause: nothing is asked.
    EXPECT_EQ(0, surveys->SurveyPending({key}));
    EXPECT_EQ(1060, now_);

    // The backup recovers: once the primary's pause is over it is asked
    // first and times out again; the call after that uploads to the backup.
    Server().Script(CheckTarget(backup), HttpAnswer::Ok("1"));
    now_ = 1090;
    EXPECT_EQ(0, surveys->SurveyPending({key}));
    EXPECT_EQ(2u, Checks(primary));
    EXPECT_EQ(1u, Checks(backup));
    EXPECT_EQ(1, surveys->SurveyPending({key}));
    EXPECT_EQ(2u, Checks(backup));
    EXPECT_EQ((Stored{2, L""}), Row(key));
    EXPECT_EQ(1u, Uploads(backup).size());

    // A refused primary fails at once: the backup is asked in the same call.
    auto quick = Surveys(Refused(), backup, std::make_unique<SlowCheckTransport>(now_, 0));
    ASSERT_EQ(1, ratings_->UpdateRating(key, 0, L""));
    EXPECT_EQ(1, quick->SurveyPending({key}));
    EXPECT_EQ(2u, Uploads(backup).size());
}

TEST_F(RatingSurveyTest, AStalledCheckQuietsTheSharedNetworkUntilAnIdlePass) {
    RatingEndpoint primary = Healthy("primary");
    RatingEndpoint backup = Healthy("backup");
    Server().Script(CheckTarget(primary), HttpAnswer::Stall(4000));
    AnswerUpload(backup, HttpAnswer::Ok(ResponseXml({{"m", "s", 2, ""}})));
    auto surveys = Surveys(primary, backup, std::make_unique<SlowCheckTransport>(now_, 30));
    NetworkQuiet quiet(&clock_);
    surveys->ShareNetworkQuiet(quiet);
    const int key = AddRated("m", "s", 0);

    EXPECT_EQ(0, surveys->SurveyPending({key}));
    EXPECT_EQ(1u, Checks(primary));
    EXPECT_EQ(0, quiet.Allows());
    // Quiet: not even the backup, nor the primary after its pause, is asked.
    EXPECT_EQ(0, surveys->SurveyPending({key}));
    now_ += 120;
    EXPECT_EQ(0, surveys->TakeFullSurvey());
    EXPECT_EQ(1u, Checks(primary));
    EXPECT_EQ(0u, Checks(backup));

    // Surveys with no pause of their own keep to the shared quiet too.
    auto quick = Surveys(Refused(), backup, std::make_unique<SlowCheckTransport>(now_, 0));
    quick->ShareNetworkQuiet(quiet);
    EXPECT_EQ(0, quick->SurveyPending({key}));
    EXPECT_EQ(0u, Checks(backup));

    // After the loop's idle pass the refused primary fails at once and the
    // backup gets the survey.
    quiet.NoteIdlePass();
    EXPECT_EQ(1, quick->SurveyPending({key}));
    EXPECT_EQ(1u, Checks(backup));
    EXPECT_EQ(1u, Uploads(backup).size());
    EXPECT_EQ(1, quiet.Allows());
}

TEST_F(RatingSurveyTest, FullSurveyReportsProgressAndTheVerificationSurveyDoesNot) {
    RatingEndpoint primary = Healthy("primary");
    AnswerUpload(primary, HttpAnswer::Ok(ResponseXml({{"md5-one", "sha-one", 1, "clean"}})));
    auto surveys = Surveys(primary, Refused());
    const int first = AddRated("md5-one", "sha-one", 0);
    const int second = AddRated("md5-two", "sha-two", 0);

    EXPECT_EQ(1, surveys->TakeFullSurvey());
    EXPECT_EQ(VostrelUtil::VRStateUploadFinished, ProgressState());
    EXPECT_EQ((Stored{1, L"clean"}), Row(first));
    EXPECT_EQ((Stored{0, L""}), Row(second));
    // Every load point not rated safe is in the full survey.
    const std::string full = testsupport::ReadFileBytes(surveys->GetSurveyFile());
    EXPECT_NE(std::string::npos, full.find(names_[first])) << full;
    EXPECT_NE(std::string::npos, full.find(names_[second])) << full;

    VostrelUtil::VostrelProgressDatabase(RatingSurveys::kProgressRow, db_.get())
        .SetValues(77, 0, 0, 0, 1);
    AnswerUpload(primary, HttpAnswer::Ok(ResponseXml({{"md5-two", "sha-two", 4, "worm"}})));
    EXPECT_EQ(1, surveys->TakeVerificationSurvey());
    EXPECT_EQ(77, ProgressState());
    EXPECT_EQ((Stored{4, L"worm"}), Row(second));
    // One verify record per distinct digest of the rating table.
    const std::string verify = testsupport::ReadFileBytes(surveys->GetSurveyFile());
    EXPECT_NE(std::string::npos, verify.find("sha-one")) << verify;
    EXPECT_NE(std::string::npos, verify.find("sha-two")) << verify;
    EXPECT_EQ(std::string::npos, verify.find(names_[first])) << verify;
    EXPECT_EQ(2u, Uploads(primary).size());
}

namespace {

// A REG_SZ value of the product key for the life of the object (the rating
// endpoints' overrides are read from there).
class ProductValue {
public:
    ProductValue(const wchar_t* name, const std::wstring& value) : name_(name) {
        ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kKey, name, REG_SZ, value.c_str(),
                          static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
    }
    ~ProductValue() { ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kKey, name_); }
    ProductValue(const ProductValue&) = delete;
    ProductValue& operator=(const ProductValue&) = delete;

private:
    static constexpr const wchar_t* kKey = L"SOFTWARE\\Kelmar Verozaru\\Vostrel";
    const wchar_t* name_;
};

class SurveyStart : public tessiktest::WorkFixture {
protected:
    // The fixture's fakes, but the surveys the service makes itself.
    std::unique_ptr<VostrelTessik> NewWorkWithOwnSurveys() {
        TessikWorkParts parts;
        parts.clock = std::make_unique<tessiktest::FakeClock>(&now_);
        parts.link = std::make_unique<tessiktest::FakeLink>(&link_);
        parts.handlers = std::make_unique<tessiktest::RecordingHandlers>(&handled_);
        parts.protectedSettings = std::make_unique<UnstoredProtectedSettings>();
        parts.initProtection = [](VostrelDatabase*, const std::wstring&, std::wstring&) {
            return 1;
        };
        return std::make_unique<VostrelTessik>(log_, std::move(parts));
    }
};

}  // namespace

TEST_F(SurveyStart, StartSurveysFromTheServiceFolderOrNotAtAll) {
    standins::HttpStandin server({"localhost"});
    ASSERT_TRUE(server.Started()) << server.Error();
    const std::string path = Narrow(VostrelTessikSettings::kZprPath);
    const std::string check = path + "?zpr_check=1&guid=" + Narrow(TRVUtilities::GetMachineGuid());
    server.Script(check, HttpAnswer::Ok("1"));
    server.Script(path, HttpAnswer::Ok("<ZPRResponse/>"));
    ProductValue primary(TRVUtilities::ServerValue::RatingPrimary, L"localhost:1");
    ProductValue backup(TRVUtilities::ServerValue::RatingBackup, server.Host("localhost"));
    ASSERT_EQ(1, settings_.Load(0));
    ASSERT_TRUE(::CopyFileW((testsupport::ProgramDir() + L"\\util_helper_FakeZipperel.exe").c_str(),
                            (programDir_ / L"Zipperel.exe").c_str(), FALSE));
    auto history = OpenHistory();
    AddLoadPoint(*history);

    // The service's folder is made, the survey and its answer go there and
    // the backup endpoint of the settings gets the upload.
    {
        auto work = NewWorkWithOwnSurveys();
        ASSERT_EQ(VostrelTessik::kStartReady, work->Start(&settings_));
        EXPECT_EQ(DataFile(kPrivateFolderName), work->GetPrivateFolder());
        work->BeginRun();
        EXPECT_EQ(1, work->GetSurveyDone());
        EXPECT_EQ(1, handled_.reEvaluations);
        EXPECT_EQ(1u, server.Records(path).size());
        const std::wstring folder = work->GetPrivateFolder();
        for (const wchar_t* name :
             {L"tessik_survey.xml", L"tessik_survey.xml.gz", L"tessik_response.xml"}) {
            EXPECT_NE(INVALID_FILE_ATTRIBUTES,
                      ::GetFileAttributesW((folder + L"\\" + name).c_str()))
                << Narrow(name);
            EXPECT_EQ(INVALID_FILE_ATTRIBUTES, ::GetFileAttributesW(DataFile(name).c_str()))
                << Narrow(name);
        }
    }

    // A link planted in the folder's place: no folder, no survey, nothing sent.
    testsupport::RemoveTree(DataFile(kPrivateFolderName));
    testsupport::TempDir elsewhere;
    ASSERT_TRUE(testsupport::MakeDirectoryLink(DataFile(kPrivateFolderName), elsewhere.Path()));
    {
        auto work = NewWorkWithOwnSurveys();
        ASSERT_EQ(VostrelTessik::kStartReady, work->Start(&settings_));
        EXPECT_TRUE(work->GetPrivateFolder().empty());
        work->BeginRun();
        EXPECT_EQ(0, work->GetSurveyDone());
        EXPECT_EQ(VostrelTessik::kSurveyRetry, work->GetSurveyCountdown());
        EXPECT_EQ(1u, server.Records(path).size());
        EXPECT_EQ(1, CountLines(L"The service's own folder is refused: " +
                                DataFile(kPrivateFolderName) + L" is a link; refused."));
        EXPECT_EQ(1, CountLines(L"Rating surveys are off: the service has no folder of its own."));
    }
    EXPECT_TRUE(testsupport::RemoveDirectoryLink(DataFile(kPrivateFolderName)));
}
