// The seven tests of the battery, one table each, on real files: programs
// with windres version blocks, copies signed by the pinned maker and vendor
// test authorities and by a look-alike authority, tampered and unsigned ones.

#include "evaluation/EvaluationTests.h"
#include "evaluation/FileLocation.h"
#include "TRVUtilities/Handles.h"
#include "TessikTesting.h"
#include "VostrelDatabase/LoadPointTypes.h"

using namespace tessiktest;

namespace {

class EvaluationTests : public EvaluationFixture {
protected:
    // Evaluation data whose target is `path`, described and verified now.
    std::unique_ptr<TessikLoadPointEvalData> Target(const std::wstring& path) {
        auto data = NewData();
        EXPECT_EQ(data->DescribeTarget(path), 1) << testing::PrintToString(path);
        return data;
    }
    // A copy of a fixture under another name in the test's folder.
    std::wstring Copy(const std::wstring& source, const std::wstring& name) {
        std::wstring path = dir_ / name;
        EXPECT_TRUE(CopyFileW(source.c_str(), path.c_str(), FALSE)) << testing::PrintToString(name);
        return path;
    }
    // Runs a test; its score and the tags it added.
    static std::pair<int, TessikTagSet> RunOn(TessikTest& test,
                                              const TessikLoadPointEvalData& data) {
        TessikTagSet tags;
        int score = test.Run(data, tags);
        return {score, tags};
    }

    TessikTestFactory factory_;
};

}  // namespace

TEST_F(EvaluationTests, NamesWeightsAndTheFactory) {
    ZPRTest zpr;
    LoadPointTypeTest type;
    EXPECT_EQ(zpr.MakeTag(L"G"), L"ZPR:G");
    EXPECT_EQ(type.GetName(), L"LPTYPE");
    struct {
        TessikTest* test;
        const wchar_t* name;
        int weight;
    } expected[] = {
        {factory_.GetDoppelgangerTest(), L"DOPPEL", 1},
        {factory_.GetMetaTest(), L"FILEMETA", 1},
        {factory_.GetADSTest(), L"FILEADS", 1},
        {factory_.GetHiddenExtensionTest(), L"FILEHIDEEXT", 1},
        {factory_.GetLocationTest(), L"FILELOC", 1},
        {factory_.GetDigitalSigTest(), L"FILESIG", 2},
    };
    for (const auto& e : expected) {
        EXPECT_EQ(e.test->GetName(), e.name);
        EXPECT_EQ(e.test->GetWeight(), e.weight);
    }
    // Made once, then handed out again.
    EXPECT_EQ(factory_.GetMetaTest(), expected[1].test);
    EXPECT_EQ(factory_.GetLocationTest(), expected[4].test);
    EXPECT_EQ(factory_.GetDocumentExtensions().size(), 20u);
    EXPECT_EQ(factory_.GetDocumentExtensions().count(L"xl"), 1u);
}

TEST_F(EvaluationTests, ZprByRating) {
    struct {
        int rating;  // -1: no Ratings row
        int score;
        const wchar_t* tag;
    } cases[] = {
        {-1, 0, nullptr}, {0, 0, nullptr},   {1, 10, L"ZPR:G"}, {2, 0, L"ZPR:U"},
        {3, 2, L"ZPR:S"}, {4, -1, L"ZPR:B"}, {5, 0, nullptr},
    };
    ZPRTest test;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.rating);
        Change change = AddChange(LP_RUN, Quoted(PublisherFixture(L"unsigned.exe")));
        if (c.rating >= 0) {
            RatingEntry entry;
            entry.key = change.loadPoint;
            entry.rating = c.rating;
            ASSERT_EQ(ratings_->AddRatingEntry(entry), 1);
        }
        auto data = NewData();
        ASSERT_EQ(data->Load(change.loadPoint, change.event, 1), 1);
        auto [score, tags] = RunOn(test, *data);
        EXPECT_EQ(score, c.score);
        EXPECT_EQ(tags, c.tag ? TessikTagSet{c.tag} : TessikTagSet{});
    }
}

TEST_F(EvaluationTests, LoadPointTypeByType) {
    struct {
        int type;
        int score;
        const wchar_t* tag;
    } cases[] = {
        {LP_USER_RUN, 3, L"LPTYPE:USER"},
        {LP_USER_RUN_ONCE, 3, L"LPTYPE:USER"},
        {LP_USER_WINLOGON_SHELL, 3, L"LPTYPE:USER"},
        {LP_USER_IE_EXTENSION, 3, L"LPTYPE:USER"},
        {LP_POLICY_RUN, 2, L"LPTYPE:UNCOMM"},
        {LP_USER_POLICY_RUN, 2, L"LPTYPE:UNCOMM"},
        {LP_USER_WINDOWS_LOAD, 2, L"LPTYPE:UNCOMM"},
        {LP_POLICY_RUN_WOW64, 2, L"LPTYPE:UNCOMM"},
        {LP_DRIVER, 7, L"LPTYPE:DRV"},
        {LP_NAMESPACE_PROVIDER_WOW64, 7, L"LPTYPE:SRV_PROV"},
        {LP_LAYERED_PROVIDER_WOW64, 7, L"LPTYPE:SRV_PROV"},
        {LP_RUN, 0, nullptr},
        {LP_SERVICE, 0, nullptr},
        {LP_LAYERED_PROVIDER, 0, nullptr},  // the 64-bit catalog: no opinion
        {0, 0, nullptr},
        {2, 0, nullptr},
        {58, 0, nullptr},
        {-1, 0, nullptr},
    };
    LoadPointTypeTest test;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        TessikTagSet tags;
        EXPECT_EQ(test.Score(c.type, tags), c.score);
        EXPECT_EQ(tags, c.tag ? TessikTagSet{c.tag} : TessikTagSet{});
    }
    // Through loaded data: the load point's LP_TYPE.
    Change change = AddChange(LP_DRIVER, Quoted(PublisherFixture(L"unsigned.exe")));
    auto data = NewData();
    ASSERT_EQ(data->Load(change.loadPoint, change.event, 1), 1);
    auto [score, tags] = RunOn(test, *data);
    EXPECT_EQ(score, 7);
    EXPECT_EQ(tags, TessikTagSet{L"LPTYPE:DRV"});
    // Without a load point (a target described alone) it has no opinion.
    auto bare = Target(PublisherFixture(L"unsigned.exe"));
    EXPECT_EQ(RunOn(test, *bare).first, 0);
}

TEST_F(EvaluationTests, DoppelgangerByPublisher) {
    struct Case {
        const char* what;
        const wchar_t* fixture;
        const wchar_t* name;
        int score;
        const wchar_t* tag;
    } cases[] = {
        {"vendor", L"vendor.exe", L"explorer.exe", 0, nullptr},
        {"vendor", L"vendor.exe", L"services.exe", 0, nullptr},
        {"vendor", L"vendor.exe", L"lsass.exe", 0, nullptr},
        {"vendor", L"vendor.exe", L"svchost.exe", 0, nullptr},
        {"vendor", L"vendor.exe", L"winlogon.exe", 0, nullptr},
        {"vendor look-alike", L"lookvendor.exe", L"svchost.exe", -1, L"DOPPEL:WRONG_SIG"},
        {"the maker is not the vendor", L"maker.exe", L"explorer.exe", -1, L"DOPPEL:WRONG_SIG"},
        {"other signer", L"other.exe", L"lsass.exe", -1, L"DOPPEL:WRONG_SIG"},
        {"unsigned", L"unsigned.exe", L"winlogon.exe", -1, L"DOPPEL:FAIL"},
        {"unsigned, name in capitals", L"unsigned.exe", L"SVCHOST.EXE", -1, L"DOPPEL:FAIL"},
        {"tampered: status 1", L"tampered.exe", L"services.exe", 0, nullptr},
        {"not a system process name", L"unsigned.exe", L"notepad.exe", 0, nullptr},
    };
    FileDoppelgangerTest& test = *factory_.GetDoppelgangerTest();
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.what) + " as " + testing::PrintToString(std::wstring(c.name)));
        testsupport::TempDir folder;
        std::wstring path = folder / c.name;
        ASSERT_TRUE(CopyFileW(PublisherFixture(c.fixture).c_str(), path.c_str(), FALSE));
        auto data = Target(path);
        auto [score, tags] = RunOn(test, *data);
        EXPECT_EQ(score, c.score);
        EXPECT_EQ(tags, c.tag ? TessikTagSet{c.tag} : TessikTagSet{});
    }

    // Statuses the trust seam produces: an untrusted root (1) and a catalog
    // check that could not run (7) give no opinion; expired (3) is a failure.
    std::wstring vendor = Copy(PublisherFixture(L"vendor.exe"), L"svchost.exe");
    struct Seam {
        LONG result;
        int status;
        int score;
    } seams[] = {{static_cast<LONG>(0x800B0109), 1, 0}, {static_cast<LONG>(0x800B0101), 3, -1}};
    for (const Seam& s : seams) {
        SCOPED_TRACE(s.status);
        std::unique_ptr<TessikLoadPointEvalData> data;
        {
            ScopedTrustResult trust(s.result);
            data = Target(vendor);
        }
        EXPECT_EQ(data->GetSignatureStatus(), s.status);
        EXPECT_EQ(RunOn(test, *data).first, s.score);
    }
    std::wstring unsignedCopy = Copy(PublisherFixture(L"unsigned.exe"), L"lsass.exe");
    VostrelUtil::CatalogMemberCache noCatalogs;
    VostrelUtil::SignatureChecker* checker =
        VostrelUtil::GetSignatureCheckerInstance().GetChecker();
    checker->SetMemberCache(&noCatalogs);
    auto data = Target(unsignedCopy);
    checker->SetMemberCache(nullptr);
    EXPECT_EQ(data->GetSignatureStatus(), 7);
    auto [score, tags] = RunOn(test, *data);
    EXPECT_EQ(score, 0);
    EXPECT_TRUE(tags.empty());
}

TEST_F(EvaluationTests, FileMetaChecks) {
    const std::wstring kCompany = L"Kelmar Verozaru Inc.";
    struct Case {
        const char* what;
        int hasVersion;
        const wchar_t* version;
        const wchar_t* description;
        const wchar_t* copyright;
        const wchar_t* company;
        int score;
        TessikTagSet tags;
    } cases[] = {
        {"no version block",
         0,
         L"1.0",
         L"d",
         L"(c)",
         L"c",
         2,
         {L"FILEMETA:MIN_0", L"FILEMETA:NONE"}},
        {"all four", 1, L"1, 0, 0, 1", L"Tool", L"Copyright 2024", L"K", 6, {L"FILEMETA:MIN_1"}},
        {"single number",
         1,
         L"7",
         L"Tool",
         L"Copyright",
         L"K",
         5,
         {L"FILEMETA:FAIL_VERSION", L"FILEMETA:MIN_1"}},
        {"a word and a number",
         1,
         L"Version 3",
         L"Tool",
         L"Copyright",
         L"K",
         5,
         {L"FILEMETA:FAIL_VERSION", L"FILEMETA:MIN_1"}},
        {"a word between numbers",
         1,
         L"1 beta 2",
         L"Tool",
         L"Copyright",
         L"K",
         5,
         {L"FILEMETA:FAIL_VERSION", L"FILEMETA:MIN_1"}},
        {"numbers around empty parts",
         1,
         L" 6 .. ,\t1 ",
         L"Tool",
         L"Copyright",
         L"K",
         6,
         {L"FILEMETA:MIN_1"}},
        {"dashes count as digits",
         1,
         L"2019-1.4",
         L"Tool",
         L"Copyright",
         L"K",
         6,
         {L"FILEMETA:MIN_1"}},
        {"empty version",
         1,
         L"",
         L"Tool",
         L"Copyright",
         L"K",
         5,
         {L"FILEMETA:FAIL_VERSION", L"FILEMETA:MIN_1"}},
        {"copyright by word, any case",
         1,
         L"1.0",
         L"Tool",
         L"COPYRIGHT Someone",
         kCompany.c_str(),
         6,
         {L"FILEMETA:MIN_1"}},
        {"copyright (c)",
         1,
         L"1.0",
         L"Tool",
         L"(C) 2024 Someone",
         kCompany.c_str(),
         6,
         {L"FILEMETA:MIN_1"}},
        {"copyright sign",
         1,
         L"1.0",
         L"Tool",
         L"\u00a9 Someone",
         kCompany.c_str(),
         6,
         {L"FILEMETA:MIN_1"}},
        {"all rights reserved",
         1,
         L"1.0",
         L"Tool",
         L"Someone. All Rights Reserved",
         kCompany.c_str(),
         6,
         {L"FILEMETA:MIN_1"}},
        {"company name in the copyright",
         1,
         L"1.0",
         L"Tool",
         L"made by KELMAR VEROZARU INC.",
         kCompany.c_str(),
         6,
         {L"FILEMETA:MIN_1"}},
        {"copyright of someone else",
         1,
         L"1.0",
         L"Tool",
         L"Someone",
         kCompany.c_str(),
         5,
         {L"FILEMETA:FAIL_COPYRIGHT", L"FILEMETA:MIN_1"}},
        {"empty company: any copyright passes",
         1,
         L"1.0",
         L"Tool",
         L"Someone",
         L"",
         5,
         {L"FILEMETA:FAIL_COMPANY", L"FILEMETA:MIN_1"}},
        {"exactly two pass",
         1,
         L"1.0",
         L"",
         L"",
         L"K",
         4,
         {L"FILEMETA:FAIL_COPYRIGHT", L"FILEMETA:FAIL_DESC", L"FILEMETA:MIN_0"}},
        {"none pass",
         1,
         L"",
         L"",
         L"",
         L"",
         2,
         {L"FILEMETA:FAIL_COMPANY", L"FILEMETA:FAIL_COPYRIGHT", L"FILEMETA:FAIL_DESC",
          L"FILEMETA:FAIL_VERSION", L"FILEMETA:MIN_0"}},
    };
    FileMetaTest& test = *factory_.GetMetaTest();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TessikTagSet tags;
        EXPECT_EQ(test.Score(c.hasVersion, c.version, c.description, c.copyright, c.company, tags),
                  c.score);
        EXPECT_EQ(tags, c.tags);
    }
}

TEST_F(EvaluationTests, FileMetaOnProgramsWithVersionBlocks) {
    struct Case {
        std::wstring path;
        int score;
        TessikTagSet tags;
    } cases[] = {
        {Versioned(L"full"), 6, {L"FILEMETA:MIN_1"}},
        {Versioned(L"single"), 5, {L"FILEMETA:FAIL_VERSION", L"FILEMETA:MIN_1"}},
        {Versioned(L"word"),
         4,
         {L"FILEMETA:FAIL_DESC", L"FILEMETA:FAIL_VERSION", L"FILEMETA:MIN_0"}},
        {Versioned(L"nocompany"), 5, {L"FILEMETA:FAIL_COMPANY", L"FILEMETA:MIN_1"}},
        {Versioned(L"bycompany"), 6, {L"FILEMETA:MIN_1"}},
        {Versioned(L"empty"),
         2,
         {L"FILEMETA:FAIL_COMPANY", L"FILEMETA:FAIL_COPYRIGHT", L"FILEMETA:FAIL_DESC",
          L"FILEMETA:FAIL_VERSION", L"FILEMETA:MIN_0"}},
        // A program of the build without a version block.
        {testsupport::ProgramDir() + L"\\tessik_helper_PinPublishers.exe",
         2,
         {L"FILEMETA:MIN_0", L"FILEMETA:NONE"}},
        // Signing keeps the block.
        {PublisherFixture(L"maker.exe"), 6, {L"FILEMETA:MIN_1"}},
    };
    FileMetaTest& test = *factory_.GetMetaTest();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.path));
        auto data = Target(c.path);
        auto [score, tags] = RunOn(test, *data);
        EXPECT_EQ(score, c.score);
        EXPECT_EQ(tags, c.tags);
    }
}

TEST_F(EvaluationTests, AlternateStreamName) {
    // Under Wine a stream name makes a sibling file literally named so.
    std::wstring plain = Copy(PublisherFixture(L"unsigned.exe"), L"host.exe");
    std::wstring stream = plain + L":payload.exe";
    {
        TRVUtilities::UniqueFile file(CreateFileW(stream.c_str(), GENERIC_WRITE, 0, nullptr,
                                                  CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
        ASSERT_TRUE(file.valid());
        DWORD written = 0;
        ASSERT_TRUE(WriteFile(file.get(), "MZ", 2, &written, nullptr));
    }
    FileADSTest& test = *factory_.GetADSTest();
    auto inStream = Target(stream);
    ASSERT_NE(inStream->GetTargetFile(), nullptr);
    EXPECT_EQ(inStream->GetTargetFile()->GetFileName(), L"host.exe:payload.exe");
    auto [score, tags] = RunOn(test, *inStream);
    EXPECT_EQ(score, -1);
    EXPECT_EQ(tags, TessikTagSet{L"FILEADS:FAIL"});
    auto [plainScore, plainTags] = RunOn(test, *Target(plain));
    EXPECT_EQ(plainScore, 0);
    EXPECT_TRUE(plainTags.empty());
}

TEST_F(EvaluationTests, HiddenExtension) {
    struct {
        const wchar_t* name;
        int score;
    } cases[] = {
        {L"photo.jpg.exe", -1}, {L".jpg.exe", -1}, {L"report.PDF.scr", -1}, {L"sheet.xl.com", -1},
        {L"a.b.exe", 0},        {L"photo.exe", 0}, {L"x.docx.exe", 0},      {L"noextension", 0},
        {L".exe", 0},           {L"photo.jpg", 0}, {L"setup.1.2.exe", 0},
    };
    FileHiddenExtensionTest& test = *factory_.GetHiddenExtensionTest();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        auto data = Target(Copy(PublisherFixture(L"unsigned.exe"), c.name));
        auto [score, tags] = RunOn(test, *data);
        EXPECT_EQ(score, c.score);
        EXPECT_EQ(tags, c.score ? TessikTagSet{L"FILEHIDEEXT:FAIL"} : TessikTagSet{});
        DeleteFileW((dir_ / c.name).c_str());
    }
}

TEST_F(EvaluationTests, DigitalSignatureByPublisher) {
    struct {
        const wchar_t* fixture;
        int score;
        TessikTagSet tags;
    } cases[] = {
        {L"maker.exe", 10, {L"FILESIG:SIG_1", L"FILESIG:SIG_KELMAR"}},
        {L"vendor.exe", 10, {L"FILESIG:SIG_1", L"FILESIG:SIG_MS"}},
        {L"other.exe", 8, {L"FILESIG:SIG_1"}},
        {L"lookvendor.exe", 8, {L"FILESIG:SIG_1"}},
        {L"lookmaker.exe", 8, {L"FILESIG:SIG_1"}},
        // A forged root with the pinned root's name and key identifier: its
        // link does not hold, so the signature is no valid one at all.
        {L"forgedmaker.exe", 0, {}},
        // The maker's name issued by an end entity under the pinned root.
        {L"endentity-maker.exe", 0, {}},
        {L"tampered.exe", 0, {}},
        {L"unsigned.exe", 0, {}},
    };
    FileDigitalSigTest& test = *factory_.GetDigitalSigTest();
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.fixture)));
        auto data = Target(PublisherFixture(c.fixture));
        auto [score, tags] = RunOn(test, *data);
        EXPECT_EQ(score, c.score);
        EXPECT_EQ(tags, c.tags);
    }
    // The maker's file with an expired certificate (trust seam): no signer.
    std::unique_ptr<TessikLoadPointEvalData> expired;
    {
        ScopedTrustResult trust(static_cast<LONG>(0x800B0101));
        expired = Target(PublisherFixture(L"maker.exe"));
    }
    auto [score, tags] = RunOn(test, *expired);
    EXPECT_EQ(score, 0);
    EXPECT_TRUE(tags.empty());
}
