// The protection profile: decisions as tables over profile types, scores
// and authors; what it records (EvalReport rows and alerts); the protected
// settings it accepts; the file-extension handlers it re-imposes in the
// prefix's registry, machine-wide and in a test user hive under HKEY_USERS.

#include "Pellam/Pellam.h"
#include "ProfileTesting.h"
#include "evaluation/ProtectionProfile.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelUtil/VostrelAlert.h"

using namespace tessiktest;

namespace {

ProfileDecision D(int action, int reason = 0) {
    return ProfileDecision{action, reason};
}

class Profile : public ProfileFixture {
protected:
    void SetUp() override {
        ProfileFixture::SetUp();
        // The quarantine check works on this test's database.
        ASSERT_NE(0, Pellam::InitPellam(db_.get(), dir_ / L"quarantine"));
    }
    // A profile with a preset evaluator (kept in evaluator_).
    std::unique_ptr<ProtectionProfile> PresetProfile(int type, int score, TessikTagSet tags = {}) {
        auto evaluator = std::make_unique<PresetEvaluator>(db_.get(), ratings_.get());
        evaluator->preset.score = score;
        evaluator->preset.tags = std::move(tags);
        evaluator_ = evaluator.get();
        return std::make_unique<ProtectionProfile>(context_, type, std::move(evaluator));
    }
    Change AddRun(const std::wstring& display = L"") {
        Change c;
        c.loadPoint = db_->AddLoadPointEntry(LP_RUN, L"", testsupport::UniqueName(L"entry"),
                                             Quoted(PublisherFixture(L"unsigned.exe")), display);
        c.event = db_->AddChangeEventEntry(c.loadPoint, 0, 1);
        db_->UpdateLoadPointEntry(c.loadPoint, c.event);
        return c;
    }
    std::vector<VostrelUtil::VostrelAutorunAlert> Alerts() {
        AlertResultTable table;
        db_->RequestAlertEntries(table, 0);
        std::vector<VostrelUtil::VostrelAutorunAlert> out(table.GetRowCount());
        for (size_t i = 0; i < out.size(); ++i) out[i].Load(table, static_cast<int>(i));
        return out;
    }
    int Reports(int loadPoint, EvalReportResultTable& table) {
        db_->FindEvalReportEntryWithLoadPointKey(loadPoint, table, 0);
        return static_cast<int>(table.GetRowCount());
    }

    PresetEvaluator* evaluator_ = nullptr;
};

}  // namespace

TEST(ProfileThresholds, ByTypeAndOutOfRange) {
    EXPECT_EQ(ThresholdOfProfileType(0), 0);
    EXPECT_EQ(ThresholdOfProfileType(1), 10);
    EXPECT_EQ(ThresholdOfProfileType(2), 3);
    EXPECT_EQ(ThresholdOfProfileType(3), 5);
    EXPECT_EQ(ThresholdOfProfileType(4), -1);
    TessikEvaluationContext context;
    ProtectionProfile created(context, 7);
    EXPECT_EQ(created.GetProfileType(), 7);
    EXPECT_EQ(created.GetThreshold(), 3);
    created.SetProfileType(3);
    EXPECT_EQ(created.GetThreshold(), 5);
    created.SetProfileType(-1);
    EXPECT_EQ(created.GetProfileType(), -1);
    EXPECT_EQ(created.GetThreshold(), 5);
    // The base decides nothing.
    TessikProfile base(context);
    EXPECT_EQ(base.EvaluateLoadPointChange(1, 1), D(0));
    EXPECT_EQ(base.ApplyProtections(), 1);
}

TEST_F(Profile, LoadPointChangeDecisions) {
    struct {
        int profile;
        int score;
        TessikTagSet tags;
        ProfileDecision expected;
    } cases[] = {
        {2, 1, {}, D(1, 2)},
        {2, 2, {}, D(1, 1)},
        {2, 3, {}, D(1, 1)},
        {2, 4, {}, D(0)},
        {3, 4, {}, D(1, 5)},
        {3, 5, {}, D(1, 5)},
        {3, 6, {}, D(0)},
        {1, 8, {L"FILESIG:SIG_1", L"FILESIG:SIG_MS"}, D(0)},
        {1, 8, {L"FILESIG:SIG_1", L"FILESIG:SIG_KELMAR"}, D(0)},
        {1, 8, {}, D(1, 5)},
        {1, 5, {L"FILESIG:SIG_1", L"FILESIG:SIG_MS"}, D(1, 5)},
        {0, 1, {}, D(0)},
        {7, 3, {}, D(1, 1)},
        {7, 4, {}, D(0)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("profile " + std::to_string(c.profile) + " score " + std::to_string(c.score));
        auto profile = PresetProfile(c.profile, c.score, c.tags);
        Change change = AddRun();
        EXPECT_EQ(Show(profile->EvaluateLoadPointChange(change.loadPoint, change.event)),
                  Show(c.expected));
        EXPECT_EQ(evaluator_->calls, 1);
    }

    // Approved and Windows-protected changes are recorded but left alone.
    const size_t before = Alerts().size();
    auto profile = PresetProfile(2, 1);
    evaluator_->preset.approved = 1;
    Change approved = AddRun();
    EXPECT_EQ(Show(profile->EvaluateLoadPointChange(approved.loadPoint, approved.event)),
              Show(D(0)));
    evaluator_->preset.approved = 0;
    evaluator_->preset.systemFileProtected = 1;
    Change shielded = AddRun();
    EXPECT_EQ(Show(profile->EvaluateLoadPointChange(shielded.loadPoint, shielded.event)),
              Show(D(0)));
    auto alerts = Alerts();
    ASSERT_EQ(alerts.size(), before + 2);
    EXPECT_EQ(alerts[before].GetAlertType(), 6);
    EXPECT_EQ(alerts[before].GetLoadPointKey(), approved.loadPoint);
    EXPECT_EQ(alerts[before + 1].GetAlertType(), 1);
    EXPECT_EQ(alerts[before + 1].GetEvalResult(), 1);
    EvalReportResultTable report;
    EXPECT_EQ(Reports(approved.loadPoint, report), 1);
}

TEST_F(Profile, RecordsTheEvaluationAndNamesTheAlert) {
    auto profile = PresetProfile(2, 6, {L"LPTYPE:MACHINE", L"FILEMETA:MIN_1"});
    evaluator_->preset.zprRating = 3;
    evaluator_->preset.vResult = L"Suspect.Test";
    Change change = AddRun();
    profile->EvaluateLoadPointChange(change.loadPoint, change.event);
    EvalReportResultTable report;
    ASSERT_EQ(Reports(change.loadPoint, report), 1);
    EXPECT_EQ(report.GetChangeEventKey(0), change.event);
    EXPECT_EQ(report.GetEvalResult(0), 6);
    EXPECT_EQ(report.GetZPRRating(0), 3);
    EXPECT_EQ(report.GetEvalTags(0), L"FILEMETA:MIN_1,LPTYPE:MACHINE");
    EXPECT_EQ(report.GetVResult(0), L"");  // only a bad rating's verdict

    // The next change updates the same row; a bad rating brings its verdict.
    const int next = db_->AddChangeEventEntry(change.loadPoint, 0, 1);
    db_->UpdateLoadPointEntry(change.loadPoint, next);
    evaluator_->preset.score = 1;
    evaluator_->preset.zprRating = 4;
    evaluator_->preset.vResult = L"Trojan.Test";
    evaluator_->preset.tags = {L"ZPR:B"};
    EXPECT_EQ(Show(profile->EvaluateLoadPointChange(change.loadPoint, next)), Show(D(1, 2)));
    EvalReportResultTable updated;
    ASSERT_EQ(Reports(change.loadPoint, updated), 1);
    EXPECT_EQ(updated.GetChangeEventKey(0), next);
    EXPECT_EQ(updated.GetEvalResult(0), 1);
    EXPECT_EQ(updated.GetZPRRating(0), 4);
    EXPECT_EQ(updated.GetEvalTags(0), L"ZPR:B");
    EXPECT_EQ(updated.GetVResult(0), L"Trojan.Test");

    // The alert's name: the indirection's entry, else the display name, else
    // the entry name.
    Change indirect = AddRun(L"Shown name");
    const int indirection = db_->AddIndirectionEntry(indirect.loadPoint, L"inner.dll", L"x");
    db_->UpdateLoadPointEntryIndirectionKey(indirect.loadPoint, indirection);
    Change displayed = AddRun(L"Shown name");
    Change plain = AddRun();
    LoadPointResultTable plainRow;
    ASSERT_EQ(db_->FindLoadPointEntry(plain.loadPoint, plainRow), 1);
    const size_t before = Alerts().size();
    for (const Change& c : {indirect, displayed, plain})
        profile->EvaluateLoadPointChange(c.loadPoint, c.event);
    auto alerts = Alerts();
    ASSERT_EQ(alerts.size(), before + 3);
    EXPECT_EQ(alerts[before].GetEntryName(), L"inner.dll");
    EXPECT_EQ(alerts[before + 1].GetEntryName(), L"Shown name");
    EXPECT_EQ(alerts[before + 2].GetEntryName(), plainRow.GetEntryName(0));
    EXPECT_EQ(alerts[before + 2].GetLoadPointType(), LP_RUN);
}

TEST_F(Profile, QuarantinedEntryGoneEntryAndFailedEvaluation) {
    auto profile = PresetProfile(2, 1);
    // A quarantined entry that reappears: removal asked once, then nothing,
    // never evaluated.
    Change back = AddRun();
    LoadPointResultTable row;
    ASSERT_EQ(db_->FindLoadPointEntry(back.loadPoint, row), 1);
    ASSERT_GT(db_->AddQuarantineEntry(row, L""), 0);
    EXPECT_EQ(Show(profile->EvaluateLoadPointChange(back.loadPoint, back.event)), Show(D(2)));
    EXPECT_EQ(Show(profile->EvaluateLoadPointChange(back.loadPoint, back.event)), Show(D(0)));
    EXPECT_EQ(evaluator_->calls, 0);

    // A load point gone, or one that cannot be evaluated: nothing written.
    const size_t alerts = Alerts().size();
    EXPECT_EQ(Show(profile->EvaluateLoadPointChange(987654, back.event)), Show(D(0)));
    evaluator_->succeed = 0;
    Change failing = AddRun();
    EXPECT_EQ(Show(profile->EvaluateLoadPointChange(failing.loadPoint, failing.event)), Show(D(0)));
    EvalReportResultTable reports;
    EXPECT_EQ(db_->RequestEvalReportEntries(reports), 0);
    EXPECT_EQ(Alerts().size(), alerts);
}

TEST_F(Profile, RealEvaluatorRecordsThroughTheBattery) {
    ProtectionProfile profile(context_, 2);
    Change change = AddChange(LP_USER_RUN, Quoted(PublisherFixture(L"vendor.exe")));
    EXPECT_EQ(Show(profile.EvaluateLoadPointChange(change.loadPoint, change.event)), Show(D(0)));
    EvalReportResultTable report;
    ASSERT_EQ(Reports(change.loadPoint, report), 1);
    EXPECT_EQ(report.GetZPRRating(0), 0);  // no Ratings row
    EXPECT_NE(report.GetEvalTags(0).find(L"FILESIG:SIG_MS"), std::wstring::npos);
    EXPECT_GT(report.GetEvalResult(0), 3);
}

// Lockdown leaves the publishers' own programs alone, known by a chain whose
// links hold up to the pinned root and whose certificates act within their
// roles; a forged root that copies that root's name and key identifier, or
// the maker's name issued by an ordinary code-signing certificate under the
// pinned root, makes nobody's program.
TEST_F(Profile, LockdownExemptsOnlyThePublishersRealChains) {
    struct {
        const wchar_t* fixture;
        ProfileDecision expected;
    } cases[] = {
        {L"maker.exe", D(0)},
        {L"vendor.exe", D(0)},
        {L"forgedmaker.exe", D(1, 5)},
        {L"lookmaker.exe", D(1, 5)},
        {L"endentity-maker.exe", D(1, 5)},
    };
    ProtectionProfile profile(context_, 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.fixture)));
        Change change = AddChange(LP_USER_RUN, Quoted(PublisherFixture(c.fixture)));
        EXPECT_EQ(Show(profile.EvaluateLoadPointChange(change.loadPoint, change.event)),
                  Show(c.expected));
        EvalReportResultTable report;
        ASSERT_EQ(Reports(change.loadPoint, report), 1);
        EXPECT_EQ(report.GetEvalTags(0).find(L"SIG_KELMAR") != std::wstring::npos,
                  std::wstring(c.fixture) == L"maker.exe");
    }
}

TEST_F(Profile, ReEvaluationSkipRuleAndDecision) {
    auto profile = PresetProfile(2, 6);
    struct {
        const char* what;
        int reportEventOffset;  // report's change event relative to the load point's; 1: none
        int reportRating;
        int currentRating;  // -1: no Ratings row
        int evaluated;
    } cases[] = {
        {"no report", 1, 0, -1, 1},     {"newer change", -1, 0, -1, 1},
        {"rating changed", 0, 0, 3, 1}, {"rating row gone", 0, 2, -1, 1},
        {"nothing new", 0, 3, 3, 0},    {"nothing new, never rated", 0, 0, -1, 0},
    };
    // Asked one by one, and within a pass whose basis was read at once.
    for (int pass : {0, 1})
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.what) + (pass ? ", within a pass" : ""));
        Change change = AddRun();
        if (c.reportEventOffset != 1)
            db_->AddEvalReportEntry(change.loadPoint, change.event + c.reportEventOffset, 6,
                                    c.reportRating, L"");
        if (c.currentRating >= 0) {
            RatingEntry entry;
            entry.key = change.loadPoint;
            entry.rating = c.currentRating;
            ASSERT_EQ(ratings_->AddRatingEntry(entry), 1);
        }
        evaluator_->calls = 0;
        if (pass) profile->BeginReEvaluation();
        EXPECT_EQ(Show(profile->EvaluateLoadPoint(change.loadPoint)), Show(D(0)));
        if (pass) profile->EndReEvaluation();
        EXPECT_EQ(evaluator_->calls, c.evaluated);
        EvalReportResultTable reports;
        ASSERT_EQ(Reports(change.loadPoint, reports), 1);
        EXPECT_EQ(reports.GetChangeEventKey(0),
                  c.evaluated ? change.event : change.event + c.reportEventOffset);
    }

    // Score 1 is removed under every profile, without an alert; not when
    // Windows protects the file.
    const size_t alerts = Alerts().size();
    for (int type : {0, 1, 2, 3}) {
        SCOPED_TRACE(type);
        auto bad = PresetProfile(type, 1);
        Change change = AddRun();
        EXPECT_EQ(Show(bad->EvaluateLoadPoint(change.loadPoint)), Show(D(1, 2)));
        evaluator_->preset.score = 2;
        Change poor = AddRun();
        EXPECT_EQ(Show(bad->EvaluateLoadPoint(poor.loadPoint)), Show(D(0)));
        evaluator_->preset.score = 1;
        evaluator_->preset.systemFileProtected = 1;
        Change shielded = AddRun();
        EXPECT_EQ(Show(bad->EvaluateLoadPoint(shielded.loadPoint)), Show(D(0)));
    }
    EXPECT_EQ(Alerts().size(), alerts);
    EXPECT_EQ(Show(profile->EvaluateLoadPoint(987654)), Show(D(0)));
}
