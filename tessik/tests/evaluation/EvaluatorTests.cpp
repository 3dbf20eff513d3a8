// The evaluator on a database built through the database layer and on the
// signed and unsigned publisher fixtures; the restored-entry list in the
// registry; the score combination as a table.

#include "evaluation/Evaluator.h"
#include "ProfileTesting.h"
#include "VostrelDatabase/LoadPointTypes.h"

using namespace tessiktest;

namespace {

class Evaluator : public EvaluationFixture {
protected:
    std::unique_ptr<TessikEvaluator> NewEvaluator() {
        return std::make_unique<TessikEvaluator>(&settings_, db_.get(), ratings_.get(), &log_,
                                                 nullptr, &protection_);
    }
    void Rate(int loadPoint, int rating, const std::wstring& verdict = L"") {
        RatingEntry entry;
        entry.key = loadPoint;
        entry.rating = rating;
        ASSERT_EQ(ratings_->AddRatingEntry(entry), 1);
        if (!verdict.empty()) {
            ASSERT_EQ(ratings_->UpdateRating(loadPoint, rating, verdict), 1);
        }
    }
    static std::vector<std::wstring> TagsWithPrefix(const TessikEvalResult& r,
                                                    const std::wstring& prefix) {
        std::vector<std::wstring> out;
        for (const auto& t : r.tags)
            if (t.rfind(prefix, 0) == 0) out.push_back(t);
        return out;
    }

    ChosenFileProtection protection_;
};

// A test that knocks the battery out under another test's name.
class KnockOut : public TessikTest {
public:
    explicit KnockOut(const wchar_t* name) : TessikTest(name, 1) {}
    int Run(const TessikLoadPointEvalData&, TessikTagSet& tags) override {
        AddTag(tags, L"KNOCKOUT");
        return -1;
    }
};

}  // namespace

TEST(EvaluatorScores, WorkedExamplesAndSystemLocationTerms) {
    // ZPR, LPTYPE, DOPPEL, FILEMETA, FILEADS, FILEHIDEEXT, FILELOC, FILESIG.
    auto battery = [](int meta, int location, int sig) {
        return std::vector<TessikTestScore>{{0, 1}, {0, 1}, {0, 1},        {meta, 1},
                                            {0, 1}, {0, 1}, {location, 1}, {sig, 2}};
    };
    EXPECT_EQ(CombineTessikScores(battery(6, 6, 8), {L"FILELOC:PROG_1", L"FILESIG:SIG_1"}), 7);
    EXPECT_EQ(CombineTessikScores(battery(6, 5, 0), {L"FILELOC:SYSTEM", L"FILEMETA:MIN_1"}), 4);

    // Base: FILEMETA 6, FILELOC 5, FILESIG 8 (sum 27, weights 4); each term
    // adds 2 with weight 1.
    for (const wchar_t* folder : {L"FILELOC:WINDOWS", L"FILELOC:SYSTEM", L"FILELOC:DRIVERS"}) {
        struct {
            bool min0;
            bool sig1;
            int score;
        } cases[] = {
            {false, true, 27 / 4},
            {true, true, 29 / 5},
            {false, false, 29 / 5},
            {true, false, 31 / 6},
        };
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::PrintToString(folder) + (c.min0 ? " MIN_0" : "") +
                         (c.sig1 ? " SIG_1" : ""));
            TessikTagSet tags{folder};
            if (c.min0) tags.insert(L"FILEMETA:MIN_0");
            if (c.sig1) tags.insert(L"FILESIG:SIG_1");
            EXPECT_EQ(CombineTessikScores(battery(6, 5, 8), tags), c.score);
        }
    }
    // Elsewhere no term applies, and a knock-out scores 1 whatever the rest.
    EXPECT_EQ(CombineTessikScores(battery(6, 5, 8), {L"FILELOC:PROG_1", L"FILEMETA:MIN_0"}), 6);
    EXPECT_EQ(CombineTessikScores({{10, 1}, {-1, 1}, {10, 2}}, {}), 1);
}

TEST(EvaluatorScores, TagTextIsSortedWhateverTheRunOrder) {
    TessikEvalResult result;
    EXPECT_EQ(result.GetTagsText(), L"");
    for (const wchar_t* tag :
         {L"LPTYPE:USER", L"FILEMETA:MIN_1", L"FILESIG:SIG_MS", L"FILESIG:SIG_1"})
        result.tags.insert(tag);
    EXPECT_EQ(result.GetTagsText(), L"FILEMETA:MIN_1,FILESIG:SIG_1,FILESIG:SIG_MS,LPTYPE:USER");
    EXPECT_EQ(result.HasTag(L"FILESIG", L"SIG_MS"), 1);
    EXPECT_EQ(result.HasTag(L"FILESIG", L"SIG_KELMAR"), 0);
    EXPECT_EQ(result.HasTag(L"FILESIG:SIG", L"MS"), 0);
}

TEST_F(Evaluator, BatteryOnRealFiles) {
    auto evaluator = NewEvaluator();
    ASSERT_EQ(evaluator->GetTests().size(), 8u);
    const wchar_t* order[] = {L"ZPR",     L"LPTYPE",      L"DOPPEL",  L"FILEMETA",
                              L"FILEADS", L"FILEHIDEEXT", L"FILELOC", L"FILESIG"};
    for (size_t i = 0; i < 8; ++i) EXPECT_EQ(evaluator->GetTests()[i]->GetName(), order[i]);

    // A vendor-signed per-user Run entry: the tags come out sorted.
    Change vendor = AddChange(LP_USER_RUN, Quoted(PublisherFixture(L"vendor.exe")));
    TessikEvalResult result;
    ASSERT_EQ(evaluator->Evaluate(vendor.loadPoint, vendor.event, result), 1);
    std::vector<std::wstring> picked;
    for (const wchar_t* prefix : {L"FILEMETA:", L"FILESIG:", L"LPTYPE:"})
        for (const auto& t : TagsWithPrefix(result, prefix)) picked.push_back(t);
    EXPECT_EQ(testing::PrintToString(picked),
              testing::PrintToString(std::vector<std::wstring>{L"FILEMETA:MIN_1", L"FILESIG:SIG_1",
                                                               L"FILESIG:SIG_MS", L"LPTYPE:USER"}));
    const std::wstring text = result.GetTagsText();
    EXPECT_NE(text.find(L"FILEMETA:MIN_1,FILESIG:SIG_1,FILESIG:SIG_MS,"), std::wstring::npos)
        << testing::PrintToString(text);
    EXPECT_EQ(text.find(L' '), std::wstring::npos);
    EXPECT_EQ(result.loadPointKey, vendor.loadPoint);
    EXPECT_EQ(result.changeEventKey, vendor.event);
    EXPECT_EQ(result.loadPointType, LP_USER_RUN);
    EXPECT_GE(result.score, 1);
    EXPECT_LE(result.score, 10);
    // No Ratings row: rating 0, no verdict; no protection.
    EXPECT_EQ(result.zprRating, 0);
    EXPECT_EQ(result.vResult, L"");
    EXPECT_EQ(result.systemFileProtected, 0);
    EXPECT_EQ(result.approved, 0);

    // "ZPR:B" stops the battery with the ZPR tag alone.
    Change bad = AddChange(LP_USER_RUN, Quoted(PublisherFixture(L"vendor.exe")));
    Rate(bad.loadPoint, 4, L"Trojan.Test");
    TessikEvalResult rated;
    ASSERT_EQ(evaluator->Evaluate(bad.loadPoint, bad.event, rated), 1);
    EXPECT_EQ(rated.score, 1);
    EXPECT_EQ(rated.GetTagsText(), L"ZPR:B");
    EXPECT_EQ(rated.zprRating, 4);
    EXPECT_EQ(rated.vResult, L"Trojan.Test");

    // A protected target sets the flag.
    Change system = AddChange(LP_RUN, Quoted(PublisherFixture(L"unsigned.exe")));
    protection_.paths.insert(PublisherFixture(L"unsigned.exe"));
    TessikEvalResult shielded;
    ASSERT_EQ(evaluator->Evaluate(system.loadPoint, system.event, shielded), 1);
    EXPECT_EQ(shielded.systemFileProtected, 1);

    // A load point changed again since the event, or gone: not evaluated,
    // the result untouched.
    TessikEvalResult untouched;
    untouched.score = 42;
    EXPECT_EQ(evaluator->Evaluate(system.loadPoint, system.event - 1, untouched), 0);
    EXPECT_EQ(evaluator->Evaluate(987654, system.event, untouched), 0);
    EXPECT_EQ(untouched.score, 42);
    EXPECT_TRUE(untouched.tags.empty());
}

TEST_F(Evaluator, KnockOutKeepsOnlyTheEarlierTestsTags) {
    auto evaluator = NewEvaluator();
    // A hidden-extension program in the system folder would collect FILELOC
    // and FILESIG tags; the knock-out at FILEADS must leave none of them.
    Change change = AddChange(LP_USER_RUN, Quoted(PublisherFixture(L"vendor.exe")));
    auto data = NewData();
    ASSERT_EQ(data->Load(change.loadPoint, change.event, 1), 1);

    std::vector<TessikTest*> battery = evaluator->GetTests();
    KnockOut ads(L"FILEADS");
    battery[4] = &ads;
    TessikTagSet tags;
    EXPECT_EQ(RunTessikBattery(battery, *data, tags), 1);
    std::set<std::wstring> prefixes;
    for (const auto& t : tags) prefixes.insert(t.substr(0, t.find(L':')));
    EXPECT_EQ(prefixes.count(L"LPTYPE"), 1u);
    EXPECT_EQ(prefixes.count(L"FILEMETA"), 1u);
    EXPECT_EQ(tags.count(L"FILEADS:KNOCKOUT"), 1u);
    for (const wchar_t* later : {L"FILEHIDEEXT", L"FILELOC", L"FILESIG"})
        EXPECT_EQ(prefixes.count(later), 0u) << testing::PrintToString(later);

    // The full battery on the same data does reach them.
    TessikTagSet full;
    EXPECT_GT(RunTessikBattery(evaluator->GetTests(), *data, full), 1);
    EXPECT_EQ(full.count(L"FILESIG:SIG_1"), 1u);
}

TEST_F(Evaluator, RestoredEntryList) {
    const std::wstring name = testsupport::UniqueName(L"entry");
    RestoredItem first(LP_RUN, name, L"C:\\a.exe");
    RestoredItem other(LP_RUN_ONCE, name, L"C:\\a.exe");
    EXPECT_EQ(FindRestoredEntry(LP_RUN, name, L"C:\\a.exe"), first.Subkey());
    EXPECT_EQ(FindRestoredEntry(LP_RUN_ONCE, name, L"C:\\a.exe"), other.Subkey());
    // Exact, letter case included.
    EXPECT_EQ(FindRestoredEntry(LP_RUN, name, L"c:\\a.exe"), L"");
    EXPECT_EQ(FindRestoredEntry(LP_SERVICE, name, L"C:\\a.exe"), L"");
    // An item without a readable type matches nothing.
    RestoredItem broken(LP_RUN, name + L"x", L"C:\\b.exe");
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, broken.Path().c_str(), L"Type");
    EXPECT_EQ(FindRestoredEntry(LP_RUN, name + L"x", L"C:\\b.exe"), L"");

    EXPECT_EQ(DeleteRestoredEntry(first.Subkey()), 1);
    EXPECT_FALSE(first.Exists());
    EXPECT_EQ(DeleteRestoredEntry(first.Subkey()), 0);
    // Names that are no item never reach the list key itself.
    EXPECT_EQ(DeleteRestoredEntry(L""), 0);
    EXPECT_EQ(DeleteRestoredEntry(L"..\\" + other.Subkey()), 0);
    EXPECT_TRUE(TRVUtilities::RegistryKeyExists(HKEY_LOCAL_MACHINE, kRestoredEntryListKey));
}

TEST_F(Evaluator, ApprovalByRestoredItemOrMakersProgram) {
    const int makerSigner = db_->AddDigitalSignatureEntry(L"Kelmar Verozaru Inc.", L"", L"", 1);
    const int lookSigner = db_->AddDigitalSignatureEntry(L"Kelmar Verozaru Inc.", L"", L"", 1);
    const int maker = AddProcess(PublisherFixture(L"maker.exe"), makerSigner);
    const int unsignedAuthor = AddProcess(PublisherFixture(L"unsigned.exe"), 0);
    const int lookAlike = AddProcess(PublisherFixture(L"lookmaker.exe"), lookSigner);
    const int forged = AddProcess(PublisherFixture(L"forgedmaker.exe"), lookSigner);
    // The maker's program, replaced by another image since its row was stored.
    const std::wstring replaced = dir_ / L"replaced.exe";
    ASSERT_TRUE(CopyFileW(PublisherFixture(L"maker.exe").c_str(), replaced.c_str(), FALSE));
    const int replacedAuthor = AddProcess(replaced, makerSigner);
    ASSERT_TRUE(CopyFileW(PublisherFixture(L"unsigned.exe").c_str(), replaced.c_str(), FALSE));

    auto evaluator = NewEvaluator();
    const std::wstring command = Quoted(PublisherFixture(L"other.exe"));
    struct {
        const char* what;
        int author;
        bool restored;
        int approved;
        bool itemStays;
    } cases[] = {
        {"restored item, maker-signed author", maker, true, 1, false},
        {"restored item, unsigned author", unsignedAuthor, true, 0, true},
        {"no item, look-alike maker", lookAlike, false, 0, false},
        {"no item, maker under a forged copy of the pinned root", forged, false, 0, false},
        {"no item, maker's image replaced", replacedAuthor, false, 0, false},
        {"no item, maker-signed author", maker, false, 1, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Change change = AddChange(LP_RUN, command, c.author);
        std::unique_ptr<RestoredItem> item;
        LoadPointResultTable row;
        ASSERT_EQ(db_->FindLoadPointEntry(change.loadPoint, row), 1);
        if (c.restored) item = std::make_unique<RestoredItem>(LP_RUN, row.GetEntryName(0), command);
        TessikEvalResult result;
        ASSERT_EQ(evaluator->Evaluate(change.loadPoint, change.event, result), 1);
        EXPECT_EQ(result.approved, c.approved);
        if (item) {
            EXPECT_EQ(item->Exists(), c.itemStays);
        }
    }

    // Used once: a second change of the same entry by a signed non-maker
    // author is not approved by the list any more.
    const int otherSigner =
        db_->AddDigitalSignatureEntry(L"Brannock Test Software Ltd.", L"", L"", 1);
    const int otherAuthor = AddProcess(PublisherFixture(L"other.exe"), otherSigner);
    Change change = AddChange(LP_RUN, command, otherAuthor);
    LoadPointResultTable row;
    ASSERT_EQ(db_->FindLoadPointEntry(change.loadPoint, row), 1);
    RestoredItem item(LP_RUN, row.GetEntryName(0), command);
    TessikEvalResult first, second;
    ASSERT_EQ(evaluator->Evaluate(change.loadPoint, change.event, first), 1);
    EXPECT_EQ(first.approved, 1);
    EXPECT_FALSE(item.Exists());
    const int again = db_->AddChangeEventEntry(change.loadPoint, otherAuthor, 1);
    db_->UpdateLoadPointEntry(change.loadPoint, again);
    ASSERT_EQ(evaluator->Evaluate(change.loadPoint, again, second), 1);
    EXPECT_EQ(second.approved, 0);
}
