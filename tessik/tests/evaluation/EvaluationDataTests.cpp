// Gathering the evaluation data of one change from a fixture database: which
// changes load, what the object then holds, and what the service log says
// about the target file's signature.

#include <functional>

#include "TessikTesting.h"
#include "VostrelDatabase/LoadPointTypes.h"

using namespace tessiktest;

namespace {

class EvaluationData : public EvaluationFixture {};

// Presence of a table member: absent, present without a row, present with one.
enum Member { kAbsent, kEmpty, kRow };

Member Of(const ResultTable* table) {
    if (!table) return kAbsent;
    return table->IsEmpty() ? kEmpty : kRow;
}

}  // namespace

TEST_F(EvaluationData, LoadScenarios) {
    const std::wstring program = Quoted(PublisherFixture(L"unsigned.exe")) + L" /run";
    const int signer = db_->AddDigitalSignatureEntry(L"Kelmar Verozaru Inc.", L"", L"", 1);
    const int signedProcess = AddProcess(PublisherFixture(L"maker.exe"), signer);
    const int unsignedProcess = AddProcess(PublisherFixture(L"unsigned.exe"), 0);
    const int lostSignature = AddProcess(PublisherFixture(L"other.exe"), 987654);

    struct Scenario {
        const char* name;
        std::function<Change()> setup;
        int loads;
        Member event, process, signature;
    };
    const Scenario scenarios[] = {
        {"load point missing",
         [&] {
             return Change{987654, 1};
         },
         0, kAbsent, kAbsent, kAbsent},
        {"changed again since the event",
         [&] {
             Change c = AddChange(LP_RUN, program, signedProcess);
             db_->UpdateLoadPointEntry(c.loadPoint, c.event + 1);
             return c;
         },
         0, kAbsent, kAbsent, kAbsent},
        {"rescan: event key 0 and row key 0",
         [&] {
             Change c = AddChange(LP_RUN, program);
             db_->UpdateLoadPointEntry(c.loadPoint, 0);
             return Change{c.loadPoint, 0};
         },
         1, kAbsent, kAbsent, kAbsent},
        {"rescan: event key 0, row key set",
         [&] {
             return Change{AddChange(LP_RUN, program).loadPoint, 0};
         },
         0, kAbsent, kAbsent, kAbsent},
        {"unknown acting process", [&] { return AddChange(LP_RUN, program, 0); }, 1, kRow, kAbsent,
         kAbsent},
        {"acting process without a row", [&] { return AddChange(LP_RUN, program, 987654); }, 1,
         kRow, kEmpty, kAbsent},
        {"unsigned acting process", [&] { return AddChange(LP_RUN, program, unsignedProcess); }, 1,
         kRow, kRow, kAbsent},
        {"signed acting process", [&] { return AddChange(LP_RUN, program, signedProcess); }, 1,
         kRow, kRow, kRow},
        {"signature key without its row", [&] { return AddChange(LP_RUN, program, lostSignature); },
         1, kRow, kRow, kEmpty},
        {"indirection with an empty command line",
         [&] {
             Change c = AddChange(LP_RUN, program, signedProcess);
             db_->AddIndirectionEntry(c.loadPoint, L"inner", L"");
             return c;
         },
         0, kRow, kRow, kRow},
        {"unresolvable command",
         [&] { return AddChange(LP_RUN, L"\"C:\\no such folder\\missing.exe\" /x"); }, 0, kRow,
         kAbsent, kAbsent},
        {"empty command", [&] { return AddChange(LP_RUN, L""); }, 0, kRow, kAbsent, kAbsent},
    };
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        Change c = s.setup();
        auto data = NewData();
        EXPECT_EQ(data->Load(c.loadPoint, c.event, 1), s.loads);
        EXPECT_EQ(Of(data->GetChangeEvent()), s.event);
        EXPECT_EQ(Of(data->GetActingProcess()), s.process);
        EXPECT_EQ(Of(data->GetActingSignature()), s.signature);
        if (s.loads) {
            ASSERT_NE(data->GetLoadPoint(), nullptr);
            EXPECT_EQ(data->GetLoadPoint()->GetKey(0), c.loadPoint);
            ASSERT_NE(data->GetTargetFile(), nullptr);
            EXPECT_EQ(data->GetTargetFile()->GetFileName(), L"unsigned.exe");
            EXPECT_EQ(data->GetSignatureStatus(), 0);
            EXPECT_EQ(data->GetTargetSigner(), nullptr);
            EXPECT_EQ(data->GetRating(), nullptr);  // no Ratings row
        }
    }
    // Without the current-change flag a later change does not matter.
    Change later = AddChange(LP_RUN, program);
    db_->UpdateLoadPointEntry(later.loadPoint, later.event + 5);
    EXPECT_EQ(NewData()->Load(later.loadPoint, later.event, 0), 1);
}

TEST_F(EvaluationData, IndirectionCommandNamesTheTarget) {
    Change c = AddChange(LP_RUN, Quoted(PublisherFixture(L"unsigned.exe")));
    ASSERT_GT(
        db_->AddIndirectionEntry(c.loadPoint, L"inner", Quoted(PublisherFixture(L"maker.exe"))), 0);
    auto data = NewData();
    ASSERT_EQ(data->Load(c.loadPoint, c.event, 1), 1);
    ASSERT_NE(data->GetIndirection(), nullptr);
    EXPECT_EQ(data->GetTargetFile()->GetFileName(), L"maker.exe");
    EXPECT_EQ(data->GetSignatureStatus(), 2);
}

TEST_F(EvaluationData, TargetSignatureStatusSignerAndLogLines) {
    struct Case {
        const char* name;
        const wchar_t* file;
        LONG injected;  // 0: the system's own verdict
        int status;
        const wchar_t* signer;
        std::vector<std::wstring> log;  // after the path placeholder is filled
    };
    // The log names the file as the resolver gave it.
    auto resolved = [](const wchar_t* name) {
        std::wstring path;
        EXPECT_EQ(SystemLoadPointFileResolver().Resolve(LP_RUN, Quoted(PublisherFixture(name)), L"",
                                                        L"", path),
                  1);
        return path;
    };
    const std::wstring tampered = resolved(L"tampered.exe");
    const std::wstring maker = resolved(L"maker.exe");
    const Case cases[] = {
        {"valid", L"maker.exe", 0, 2, L"Kelmar Verozaru Inc.", {}},
        {"unsigned", L"unsigned.exe", 0, 0, nullptr, {}},
        {"tampered",
         L"tampered.exe",
         0,
         1,
         nullptr,
         {L"Gather Sig Data Failure: " + tampered + L", 1",
          L"Verify Trust Result: -2146869232"}},  // TRUST_E_BAD_DIGEST
        {"expired (injected)",
         L"maker.exe",
         static_cast<LONG>(0x800B0101),
         3,
         nullptr,
         {L"Gather Sig Data Failure: " + maker + L", 3"}},
        {"untrusted root (injected)",
         L"maker.exe",
         static_cast<LONG>(0x800B0109),
         1,
         nullptr,
         {L"Gather Sig Data Failure: " + maker + L", 1", L"Verify Trust Result: -2146762487"}},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.name);
        log_.Open(dir_ / L"Tessik_Log.txt", 1);
        Change c = AddChange(LP_RUN, Quoted(PublisherFixture(k.file)));
        auto data = NewData();
        {
            std::unique_ptr<ScopedTrustResult> trust;
            if (k.injected) trust = std::make_unique<ScopedTrustResult>(k.injected);
            ASSERT_EQ(data->Load(c.loadPoint, c.event, 1), 1);
        }
        EXPECT_EQ(data->GetSignatureStatus(), k.status);
        if (k.signer) {
            ASSERT_NE(data->GetTargetSigner(), nullptr);
            EXPECT_EQ(data->GetTargetSigner()->GetName(), k.signer);
            EXPECT_FALSE(data->GetTargetChain().IsEmpty());
        } else {
            EXPECT_EQ(data->GetTargetSigner(), nullptr);
            EXPECT_TRUE(data->GetTargetChain().IsEmpty());
        }
        EXPECT_EQ(LogLines(), k.log);
    }
}

TEST_F(EvaluationData, RatingRowOfTheLoadPoint) {
    Change rated = AddChange(LP_RUN, Quoted(PublisherFixture(L"unsigned.exe")));
    RatingEntry entry;
    entry.key = rated.loadPoint;
    entry.rating = 3;
    ASSERT_EQ(ratings_->AddRatingEntry(entry), 1);
    auto data = NewData();
    ASSERT_EQ(data->Load(rated.loadPoint, rated.event, 1), 1);
    ASSERT_NE(data->GetRating(), nullptr);
    EXPECT_EQ(data->GetRating()->GetRating(0), 3);

    // Another load point's row is not this one's.
    Change other = AddChange(LP_RUN, Quoted(PublisherFixture(L"unsigned.exe")));
    auto second = NewData();
    ASSERT_EQ(second->Load(other.loadPoint, other.event, 1), 1);
    EXPECT_EQ(second->GetRating(), nullptr);
}

TEST_F(EvaluationData, ActingProcessPublisherFromItsRows) {
    const std::wstring program = Quoted(PublisherFixture(L"unsigned.exe"));
    const int valid = db_->AddDigitalSignatureEntry(L"Kelmar Verozaru Inc.", L"", L"", 1);
    const int invalid = db_->AddDigitalSignatureEntry(L"Kelmar Verozaru Inc.", L"", L"", 0);
    // The image moved away since the row was stored.
    testsupport::TempDir images;
    const std::wstring gone = images / L"gone.exe";
    ASSERT_TRUE(CopyFileW(PublisherFixture(L"maker.exe").c_str(), gone.c_str(), FALSE));
    const int goneProcess = AddProcess(gone, valid);
    ASSERT_TRUE(DeleteFileW(gone.c_str()));
    struct {
        const char* what;
        int process;
        int maker;
    } cases[] = {
        {"valid row, maker's image", AddProcess(PublisherFixture(L"maker.exe"), valid), 1},
        {"row not valid", AddProcess(PublisherFixture(L"maker.exe"), invalid), 0},
        {"look-alike image", AddProcess(PublisherFixture(L"lookmaker.exe"), valid), 0},
        {"image deleted", goneProcess, 0},
        {"unsigned process", AddProcess(PublisherFixture(L"maker.exe"), 0), 0},
        {"signature row missing", AddProcess(PublisherFixture(L"maker.exe"), 987654), 0},
        {"unknown process", 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Change change = AddChange(LP_RUN, program, c.process);
        auto data = NewData();
        ASSERT_EQ(data->Load(change.loadPoint, change.event, 1), 1);
        EXPECT_EQ(data->IsActingProcessPublishers(VostrelUtil::PUBLISHER_MAKER), c.maker);
        EXPECT_EQ(data->IsActingProcessPublishers(VostrelUtil::PUBLISHER_VENDOR), 0);
    }
}
