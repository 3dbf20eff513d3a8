// The rating survey over real databases and files on disk: which entries,
// files, verifications and rating rows it writes, how load points are picked
// by rating, and what a progress watcher sees.

#include <gtest/gtest.h>

#include <pugixml.hpp>

#include <string>
#include <vector>

#include "MainDatabaseFixture.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelUtil/FileData.h"
#include "VostrelUtil/ZprSurvey.h"
#include "testsupport/TestSupport.h"

using namespace VostrelUtil;
using Names = std::vector<std::wstring>;

namespace {

Names ChildNames(pugi::xml_node node) {
    Names names;
    for (pugi::xml_node c : node.children()) names.push_back(c.name());
    return names;
}

// An attribute of every record of a list, in order.
Names Column(pugi::xml_node list, const wchar_t* attribute) {
    Names values;
    for (pugi::xml_node r : list.children()) values.push_back(r.attribute(attribute).value());
    return values;
}

struct RecordingProgress : VostrelProgress {
    std::vector<std::string> calls;
    void SetValues(int state, int pos, int lower, int upper, int step) override {
        calls.push_back("values " + std::to_string(state) + " " + std::to_string(pos) + " " +
                        std::to_string(lower) + " " + std::to_string(upper) + " " +
                        std::to_string(step));
    }
    void SetPos(int pos) override { calls.push_back("pos " + std::to_string(pos)); }
    void SetRange(int l, int u) override {
        calls.push_back("range " + std::to_string(l) + " " + std::to_string(u));
    }
    void SetState(int state) override { calls.push_back("state " + std::to_string(state)); }
    void SetStep(int step) override { calls.push_back("step " + std::to_string(step)); }
    void StepIt() override { calls.push_back("step it"); }
};

}  // namespace

class ZprSurveyTest : public MainDatabaseTest {
protected:
    void SetUp() override {
        MainDatabaseTest::SetUp();
        ASSERT_EQ(ratings.OpenDatabase(dir / L"Ratings.data", 0), 1);
        ASSERT_TRUE(testsupport::WriteFileBytes(fileA, "first file\n"));
        ASSERT_TRUE(testsupport::WriteFileBytes(fileB, "second file, longer\n"));
        describedA.Load(fileA);
        describedB.Load(fileB);
    }

    int Add(int type, const std::wstring& user, const std::wstring& name,
            const std::wstring& command) {
        const int key = db.AddLoadPointEntry(type, user, name, command, L"");
        EXPECT_GT(key, 0);
        return key;
    }

    // The survey's report as written to disk, parsed back.
    pugi::xml_node Saved(ZPRSurvey& survey) {
        const std::wstring path = dir / (L"report" + std::to_wstring(++saves_) + L".xml");
        EXPECT_EQ(survey.SaveSurvey(path), 1);
        const pugi::xml_parse_result parsed = xml_.load_file(path.c_str());
        EXPECT_TRUE(parsed) << parsed.description();
        return xml_.child(L"ZPRReport");
    }

    std::vector<int> RatingKeys() {
        RatingResultTable table;
        ratings.RequestRatings(table);
        std::vector<int> keys;
        for (unsigned i = 0; i < table.GetRowCount(); ++i) keys.push_back(table.GetKey(i));
        return keys;
    }

    RatingDatabase ratings{nullptr};
    const std::wstring fileA = dir / L"alpha.txt";
    const std::wstring fileB = dir / L"beta.txt";
    FileInfoData describedA, describedB;
    pugi::xml_document xml_;
    int saves_ = 0;
};

TEST_F(ZprSurveyTest, EntriesFilesVerificationsAndRatingRowsEachOnce) {
    const int run = Add(LP_RUN, L"", L"Tool", L"\"" + fileA + L"\" /x");
    // The same entry in another hive, the file written in other letter case.
    const int runOtherHive = Add(LP_RUN, L"S-1-5-21-1", L"Tool", TRVUtilities::ToUpperW(fileA));
    // Another entry starting the same file.
    const int runOnce = Add(LP_RUN_ONCE, L"", L"Tool", fileA);
    const int bho = Add(LP_BHO, L"", L"{CLSID}", L"");
    ASSERT_GT(db.AddIndirectionEntry(bho, L"Helper class", fileB), 0);
    const int missing = Add(LP_RUN, L"", L"Gone", dir / L"gone.exe");
    // A row the protection service rated before: kept as it is.
    ASSERT_EQ(ratings.AddRatingEntry({runOnce, 3, "seen"}), 1);

    ZPRSurvey survey(&db, &ratings, nullptr);
    ASSERT_EQ(survey.TakeSurvey(), 1);
    ASSERT_EQ(survey.TakeVerificationSurvey(), 1);
    pugi::xml_node root = Saved(survey);

    EXPECT_EQ(ChildNames(root), (Names{L"FileNodes", L"EntryNodes", L"VerifyNodes"}));
    pugi::xml_node files = root.child(L"FileNodes");
    EXPECT_EQ(Column(files, L"sha1"), (Names{describedA.GetSHA1(), describedB.GetSHA1()}));
    EXPECT_EQ(std::wstring(files.first_child().child(L"General").attribute(L"name").value()),
              L"alpha.txt");

    pugi::xml_node entries = root.child(L"EntryNodes");
    EXPECT_EQ(Column(entries, L"type"), (Names{L"1", L"2", L"15", L"1"}));
    EXPECT_EQ(Column(entries, L"name"), (Names{L"Tool", L"Tool", L"Helper class", L"Gone"}));
    Names fileDigests;
    for (pugi::xml_node r : entries.children())
        fileDigests.push_back(r.child(L"File").attribute(L"sha1").value());
    EXPECT_EQ(fileDigests,
              (Names{describedA.GetSHA1(), describedA.GetSHA1(), describedB.GetSHA1(), L""}));

    // One row per load point whose file was described; the rated one untouched.
    EXPECT_EQ(RatingKeys(), (std::vector<int>{run, runOtherHive, runOnce, bho}));
    RatingResultTable rated, seeded;
    ASSERT_EQ(ratings.FindRatingEntry(runOnce, rated), 1);
    EXPECT_EQ(rated.GetRating(0), 3);
    EXPECT_EQ(rated.GetSHA1(0), L"");
    ASSERT_EQ(ratings.FindRatingEntry(bho, seeded), 1);
    EXPECT_EQ(seeded.GetRating(0), 0);
    EXPECT_EQ(seeded.GetMD5(0), describedB.GetMD5());
    EXPECT_EQ(seeded.GetSHA1(0), describedB.GetSHA1());
    EXPECT_EQ(seeded.GetSHA256(0), describedB.GetSHA256());
    EXPECT_EQ(seeded.GetFileSize(0), 20u);

    // One verification per distinct SHA-1, with the MD5 of its first row; the
    // row rated before has no digests and counts as the empty one.
    pugi::xml_node verify = root.child(L"VerifyNodes");
    EXPECT_EQ(Column(verify, L"sha1"), (Names{describedA.GetSHA1(), L"", describedB.GetSHA1()}));
    EXPECT_EQ(Column(verify, L"md5"), (Names{describedA.GetMD5(), L"", describedB.GetMD5()}));
    (void)missing;
}

TEST_F(ZprSurveyTest, LaterSurveysAndANewReport) {
    Add(LP_RUN, L"", L"Tool", fileA);
    Add(LP_RUN, L"", L"Other", fileB);

    ZPRSurvey survey(&db, &ratings, nullptr);
    ASSERT_EQ(survey.TakeSurvey(), 1);
    ASSERT_EQ(survey.TakeSurvey(), 1);  // entries again, files not described again
    ASSERT_EQ(survey.TakeVerificationSurvey(), 1);
    ASSERT_EQ(survey.TakeVerificationSurvey(), 1);  // the set of digests starts afresh
    pugi::xml_node root = Saved(survey);
    EXPECT_EQ(Column(root.child(L"EntryNodes"), L"name"),
              (Names{L"Tool", L"Other", L"Tool", L"Other"}));
    EXPECT_EQ(Column(root.child(L"FileNodes"), L"sha1").size(), 2u);
    EXPECT_EQ(Column(root.child(L"VerifyNodes"), L"sha1").size(), 4u);
    EXPECT_EQ(RatingKeys(), (std::vector<int>{1, 2}));

    // A new report describes the files of its own entries again.
    ASSERT_EQ(survey.CreateSurvey(), 1);
    pugi::xml_node empty = Saved(survey);
    EXPECT_TRUE(ChildNames(empty).empty());
    ASSERT_EQ(survey.TakeSurvey(std::list<int>{2}), 1);
    root = Saved(survey);
    EXPECT_EQ(ChildNames(root), (Names{L"FileNodes", L"EntryNodes"}));
    EXPECT_EQ(Column(root.child(L"FileNodes"), L"sha1"), Names{describedB.GetSHA1()});
    EXPECT_EQ(Column(root.child(L"EntryNodes"), L"name"), Names{L"Other"});
}

TEST_F(ZprSurveyTest, LoadPointsPickedByRating) {
    // Key 1 unrated, key 2 rated 0, then safe, undetermined, suspicious,
    // malicious. Their files do not exist, so the survey adds no rating row.
    const wchar_t* names[] = {L"Unrated", L"Zero", L"Safe", L"Undetermined", L"Suspicious",
                              L"Malicious"};
    for (int i = 0; i < 6; ++i) {
        const int key = Add(LP_RUN, L"", names[i], dir / L"nothing.exe");
        if (i > 0) {
            ASSERT_EQ(ratings.AddRatingEntry({key, i - 1, ""}), 1);
        }
    }
    struct Case {
        int minRating;
        int result;
        Names picked;
    };
    const Case cases[] = {
        {-3, 1, {L"Unrated", L"Zero", L"Undetermined", L"Suspicious", L"Malicious"}},
        {0, 1, {L"Unrated", L"Zero", L"Undetermined", L"Suspicious", L"Malicious"}},
        {1, 1, {L"Unrated", L"Zero", L"Safe", L"Undetermined", L"Suspicious", L"Malicious"}},
        {2, 1, {L"Undetermined", L"Suspicious", L"Malicious"}},
        {3, 1, {L"Suspicious", L"Malicious"}},
        {4, 1, {L"Malicious"}},
        {5, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.minRating);
        ZPRSurvey survey(&db, &ratings, nullptr);
        EXPECT_EQ(survey.TakeSurvey(c.minRating), c.result);
        pugi::xml_node root = Saved(survey);
        EXPECT_EQ(Column(root.child(L"EntryNodes"), L"name"), c.picked);
        EXPECT_TRUE(root.child(L"FileNodes").empty());
    }
    EXPECT_EQ(RatingKeys(), (std::vector<int>{2, 3, 4, 5, 6}));
}

TEST_F(ZprSurveyTest, ProgressAndSurveysThatFindNothing) {
    RecordingProgress progress;
    ZPRSurvey survey(&db, &ratings, &progress);
    // Nothing stored yet: every form fails without touching report or watcher.
    EXPECT_EQ(survey.TakeSurvey(), 0);
    EXPECT_EQ(survey.TakeSurvey(0), 0);
    EXPECT_EQ(survey.TakeSurvey(std::list<int>{}), 0);
    EXPECT_EQ(survey.TakeSurvey(std::list<int>{7}), 0);
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_TRUE(ChildNames(Saved(survey)).empty());

    Add(LP_RUN, L"", L"Tool", fileA);
    Add(LP_RUN, L"S-1", L"Tool", fileA);
    Add(LP_SERVICE, L"ControlSet001", L"Svc", fileB);
    ASSERT_EQ(survey.TakeSurvey(std::list<int>{1, 2, 3, 99}), 1);
    EXPECT_EQ(progress.calls, (std::vector<std::string>{"values 2002 0 0 3 1", "step it", "step it",
                                                        "step it", "state 2001"}));
    // The verification survey reads no file and reports no progress.
    progress.calls.clear();
    EXPECT_EQ(survey.TakeVerificationSurvey(), 1);
    EXPECT_TRUE(progress.calls.empty());
    EXPECT_EQ(Column(Saved(survey).child(L"EntryNodes"), L"name"), (Names{L"Tool", L"Svc"}));

    // A rating database that cannot be read gives no verification and no failure.
    RatingDatabase closed(nullptr);
    ZPRSurvey unread(&db, &closed, nullptr);
    EXPECT_EQ(unread.TakeVerificationSurvey(), 1);
    EXPECT_TRUE(ChildNames(Saved(unread)).empty());
    EXPECT_EQ(unread.SaveSurvey(dir / L"no\\such\\folder.xml"), 0);
}
