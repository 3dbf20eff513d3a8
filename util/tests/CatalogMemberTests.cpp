// Programs without an embedded signature that a catalog lists, on catalogs
// made when the tests start (tools/make-catalog-fixtures.sh): written by a
// script, signed with osslsigncode by the code-signing test authority (or a
// forged one, or an expired certificate), and checked by
// `osslsigncode verify -catalog`, whose verdicts the fixtures record. A member
// carries its catalog signer's verdict; a program no catalog lists stays
// unsigned; a catalog that is broken is skipped, never a reason to fault.

#include <gtest/gtest.h>

#include "VostrelUtil/FileSignatures.h"

#include "VostrelUtil/CatalogMembers.h"

#include <sstream>
#include <string>
#include <vector>

#include "CatalogFolderFiles.h"
#include "TRVUtilities/Handles.h"
#include "testsupport/TestSupport.h"

using namespace VostrelUtil;

namespace {

std::wstring CatalogFixture(const std::wstring& name) {
    return testsupport::ProgramDir() + L"\\signing-fixtures\\" + name;
}

std::wstring Member(int index) {
    return CatalogFixture(L"catalog-member-" + std::to_wstring(index) + L".exe");
}

// Members 7 and 8 have a length that is no multiple of 8.
constexpr int kMembers = 8;

// What osslsigncode said of a catalog and a file ("Succeeded" or "Failed").
struct ToolVerdict {
    std::string catalog;
    std::string file;
    bool succeeded = false;
};

std::vector<ToolVerdict> ToolVerdicts() {
    std::vector<ToolVerdict> verdicts;
    std::istringstream lines(testsupport::ReadFileBytes(CatalogFixture(L"catalog-verdicts.txt")));
    std::string catalog, file, verdict;
    while (lines >> catalog >> file >> verdict)
        verdicts.push_back({catalog, file, verdict == "Succeeded"});
    return verdicts;
}

std::wstring Wide(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

struct CatalogCase {
    const wchar_t* catalog;
    SignatureStatus status;
    const wchar_t* signer;  // filled for statuses 2 to 6 only
};

// The catalog signer's verdict under this module's trust rules: the forged
// chain's links do not hold (1), the 2010-2012 certificate without a time
// stamp has expired (3), nobody signed the unsigned ones (0). The SHA-256
// catalogs list the members by their SHA-256 image hash.
const CatalogCase kCatalogs[] = {
    {L"catalog-kelmar.cat", SIGNATURE_VALID, L"Kelmar Verozaru Inc."},
    {L"catalog-sha256-kelmar.cat", SIGNATURE_VALID, L"Kelmar Verozaru Inc."},
    {L"catalog-sha256-unsigned.cat", SIGNATURE_NOT_SIGNED, L""},
    {L"catalog-other.cat", SIGNATURE_VALID, L"Brannock Test Software Ltd."},
    {L"catalog-expired.cat", SIGNATURE_EXPIRED, L"Kelmar Verozaru Inc."},
    {L"catalog-forged.cat", SIGNATURE_TRUST_FAILURE, L""},
    {L"catalog-unsigned.cat", SIGNATURE_NOT_SIGNED, L""},
};

class CatalogMembers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(GetFileAttributesW(CatalogFixture(L"catalog-kelmar.cat").c_str()),
                  INVALID_FILE_ATTRIBUTES)
            << "catalog fixtures missing: run through ctest (fixture signing_fixtures)";
        if (!checker.HasCatalogFunctions() || !checker.HasCatalogContext())
            GTEST_SKIP() << "no catalog administrator on this system";
    }
    SignatureChecker checker;
};

// Catalogs registered in the prefix's catalog store for one test, under names
// no other test uses; gone again before and after it (also when a former run
// ended before removing them), so no other check of the prefix sees them.
class RegisteredCatalogs {
public:
    static constexpr const wchar_t* kMembers = L"VostrelTestCatalogMembers.cat";
    static constexpr const wchar_t* kBroken = L"VostrelTestCatalogBroken.cat";
    explicit RegisteredCatalogs(SignatureChecker& checker) : checker_(checker) { Clear(); }
    ~RegisteredCatalogs() { Clear(); }

private:
    void Clear() {
        checker_.RemoveCatalog(kMembers);
        DeleteFileW((SystemCatalogFolder() + L"\\" + kMembers).c_str());
        DeleteFileW((SystemCatalogFolder() + L"\\" + kBroken).c_str());
    }
    SignatureChecker& checker_;
};

}  // namespace

TEST_F(CatalogMembers, MemberCarriesItsCatalogSignersVerdictThroughTheMemberCache) {
    for (const CatalogCase& c : kCatalogs) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.catalog)));
        CatalogMemberCache cache;
        ASSERT_EQ(cache.LoadCatalogFile(CatalogFixture(c.catalog)), 1);
        SignatureChecker member;
        member.SetMemberCache(&cache);
        for (int i = 1; i <= kMembers; ++i) {
            SCOPED_TRACE(i);
            SignerInfo signer;
            SignerList counterSigners;
            VerifiedChain chain;
            EXPECT_EQ(member.VerifyFile(Member(i), &signer, &counterSigners, &chain), c.status);
            EXPECT_EQ(signer.GetName(), c.signer);
            EXPECT_EQ(chain.IsEmpty(), c.signer[0] == 0);
        }
        // Listed in no catalog the cache holds.
        EXPECT_EQ(member.VerifyFile(CatalogFixture(L"unsigned.exe")),
                  SIGNATURE_CATALOG_UNAVAILABLE);
    }
}

TEST_F(CatalogMembers, BrokenCatalogsAreSkippedAndTheOthersStillRead) {
    testsupport::TempDir dir;
    ASSERT_TRUE(CopyFileW(CatalogFixture(L"catalog-truncated.cat").c_str(),
                          (dir / L"a-truncated.cat").c_str(), FALSE));
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"b-text.cat", "not a catalog"));
    // A signed program is a signed message, but its content is no trust list.
    ASSERT_TRUE(
        CopyFileW(CatalogFixture(L"kelmar.exe").c_str(), (dir / L"c-program.cat").c_str(), FALSE));
    ASSERT_TRUE(CopyFileW(CatalogFixture(L"catalog-kelmar.cat").c_str(),
                          (dir / L"d-kelmar.cat").c_str(), FALSE));
    CatalogMemberCache cache;
    EXPECT_EQ(cache.LoadCatalogFile(dir / L"a-truncated.cat"), 0);
    EXPECT_EQ(cache.LoadCatalogFile(dir / L"b-text.cat"), 0);
    EXPECT_EQ(cache.LoadCatalogFile(dir / L"c-program.cat"), 0);
    EXPECT_EQ(cache.LoadCatalogFolder(dir.Path()), 1);
    checker.SetMemberCache(&cache);
    SignerInfo signer;
    EXPECT_EQ(checker.VerifyFile(Member(3), &signer), SIGNATURE_VALID);
    EXPECT_EQ(signer.GetName(), L"Kelmar Verozaru Inc.");
}

// The catalog search of a checker without a member cache, on the catalogs
// registered in the prefix. While a catalog is registered every unsigned
// program reaches the search, so a fault there would end the process at the
// first one.
TEST_F(CatalogMembers, RegisteredCatalogGivesItsMembersTheSignersVerdict) {
    RegisteredCatalogs registered(checker);
    ASSERT_EQ(
        checker.AddCatalog(CatalogFixture(L"catalog-kelmar.cat"), RegisteredCatalogs::kMembers), 1);
    // A broken catalog beside it, put there without the administrator (which
    // would refuse it): the search skips it.
    ASSERT_TRUE(CopyFileW(CatalogFixture(L"catalog-truncated.cat").c_str(),
                          (SystemCatalogFolder() + L"\\" + RegisteredCatalogs::kBroken).c_str(),
                          FALSE));

    EXPECT_EQ(checker.VerifyFile(CatalogFixture(L"unsigned.exe")), SIGNATURE_NOT_SIGNED);
    for (int catalogFileMode = 0; catalogFileMode <= 1; ++catalogFileMode) {
        SCOPED_TRACE(catalogFileMode);
        checker.SetCatalogFileMode(catalogFileMode);
        for (int i = 1; i <= kMembers; ++i) {
            SCOPED_TRACE(i);
            SignerInfo signer;
            VerifiedChain chain;
            EXPECT_EQ(checker.VerifyFile(Member(i), &signer, nullptr, &chain), SIGNATURE_VALID);
            EXPECT_EQ(signer.GetName(), L"Kelmar Verozaru Inc.");
            EXPECT_EQ(signer.GetIssuerName(), L"Vostrel Code Signing Test Root");
            EXPECT_FALSE(chain.IsEmpty());
        }
        EXPECT_EQ(checker.VerifyFile(CatalogFixture(L"unsigned.exe")), SIGNATURE_NOT_SIGNED);
    }
    // The process-wide checker, as the services hold it, on the same store.
    EXPECT_EQ(GetSignatureCheckerInstance().VerifyFileSignature(CatalogFixture(L"unsigned.exe")),
              SIGNATURE_NOT_SIGNED);
    EXPECT_EQ(GetSignatureCheckerInstance().VerifyFileSignature(Member(2)), SIGNATURE_VALID);
    ReleaseSignatureCheckerInstance();

    EXPECT_EQ(checker.RemoveCatalog(RegisteredCatalogs::kMembers), 1);
    EXPECT_EQ(checker.VerifyFile(Member(1)), SIGNATURE_NOT_SIGNED);
}

// Each signed catalog (SHA-1 ones, a SHA-256 one, two that list some members) with each member, of
// even and of odd length, and with a program it does not list: valid exactly
// where `osslsigncode verify -catalog` (trusting the test authority's root)
// succeeds.
TEST_F(CatalogMembers, VerdictsAgreeWithOsslsigncode) {
    const std::vector<ToolVerdict> verdicts = ToolVerdicts();
    ASSERT_EQ(verdicts.size(), 7u * (kMembers + 1));
    int succeeded = 0;
    for (const ToolVerdict& v : verdicts) {
        SCOPED_TRACE(v.catalog + " " + v.file);
        CatalogMemberCache cache;
        ASSERT_EQ(cache.LoadCatalogFile(CatalogFixture(Wide(v.catalog))), 1);
        SignatureChecker member;
        member.SetMemberCache(&cache);
        EXPECT_EQ(member.VerifyFile(CatalogFixture(Wide(v.file))) == SIGNATURE_VALID, v.succeeded);
        succeeded += v.succeeded ? 1 : 0;
    }
    // The three catalogs of the genuine authority, each with its members, and
    // the two of the same size with two members each.
    EXPECT_EQ(succeeded, 3 * kMembers + 2 * 2);
}

namespace {
// Catalogs nobody, a forger or a certificate that ran out signed, listing
// the same members as the genuine ones.
const wchar_t* const kRogueCatalogs[] = {L"catalog-unsigned.cat", L"catalog-forged.cat",
                                         L"catalog-expired.cat"};
}  // namespace

// A member is signed when any catalog that lists it holds a valid signature:
// rogue catalogs read before the genuine one do not hide it, and without a
// genuine one the first catalog's verdict stands.
TEST_F(CatalogMembers, RogueCatalogsBeforeAGenuineOneDoNotMaskItInTheMemberCache) {
    for (const wchar_t* genuine : {L"catalog-kelmar.cat", L"catalog-sha256-kelmar.cat"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(genuine)));
        CatalogMemberCache cache;
        for (const wchar_t* rogue : kRogueCatalogs)
            ASSERT_EQ(cache.LoadCatalogFile(CatalogFixture(rogue)), 1);
        SignatureChecker member;
        member.SetMemberCache(&cache);
        EXPECT_EQ(member.VerifyFile(Member(1)), SIGNATURE_NOT_SIGNED);  // the unsigned one's
        ASSERT_EQ(cache.LoadCatalogFile(CatalogFixture(genuine)), 1);
        for (int i = 1; i <= kMembers; ++i) {
            SCOPED_TRACE(i);
            SignerInfo signer;
            VerifiedChain chain;
            EXPECT_EQ(member.VerifyFile(Member(i), &signer, nullptr, &chain), SIGNATURE_VALID);
            EXPECT_EQ(signer.GetName(), L"Kelmar Verozaru Inc.");
            EXPECT_EQ(signer.GetIssuerName(), L"Vostrel Code Signing Test Root");
            EXPECT_FALSE(chain.IsEmpty());
        }
    }
}

// The same through the search of the system's catalog folder, with the
// genuine catalog (SHA-1 or SHA-256) listed after the rogue ones.
TEST_F(CatalogMembers, RogueCatalogsListedBeforeAGenuineOneDoNotMaskIt) {
    for (const wchar_t* genuine : {L"catalog-kelmar.cat", L"catalog-sha256-kelmar.cat"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(genuine)));
        catalogfolder::Files files;
        std::vector<std::wstring> rogues;
        for (const wchar_t* rogue : kRogueCatalogs) {
            rogues.push_back(std::wstring(L"VostrelTestRogue-") + rogue);
            ASSERT_TRUE(files.Put(rogue, rogues.back()));
        }
        // The folder's own order decides; a name is looked for under which
        // the genuine catalog is listed after every rogue one.
        std::wstring placed;
        for (int attempt = 0; attempt < 64 && placed.empty(); ++attempt) {
            // After the rogue names, for a folder that lists by name.
            const std::wstring name = L"VostrelTestZGenuine" + std::to_wstring(attempt) + L".cat";
            ASSERT_TRUE(files.Put(genuine, name));
            const int at = catalogfolder::Files::Position(name);
            bool last = at >= 0;
            for (const std::wstring& rogue : rogues)
                last = last && catalogfolder::Files::Position(rogue) < at;
            if (last) {
                placed = name;
            } else {
                files.Remove(name);
            }
        }
        ASSERT_FALSE(placed.empty()) << "the folder never listed the genuine catalog last";

        for (int i = 1; i <= kMembers; ++i) {
            SCOPED_TRACE(i);
            SignerInfo signer;
            SignerList counterSigners;
            VerifiedChain chain;
            EXPECT_EQ(checker.VerifyFile(Member(i), &signer, &counterSigners, &chain),
                      SIGNATURE_VALID);
            EXPECT_EQ(signer.GetName(), L"Kelmar Verozaru Inc.");
            EXPECT_FALSE(chain.IsEmpty());
        }
        EXPECT_EQ(checker.VerifyFile(CatalogFixture(L"unsigned.exe")), SIGNATURE_NOT_SIGNED);
        // Without it the first rogue catalog's verdict stands.
        files.Remove(placed);
        EXPECT_NE(checker.VerifyFile(Member(1)), SIGNATURE_VALID);
    }
}

// A file the caller holds open is checked through that handle alone: its
// embedded signature, and for a program without one the catalog hashes. The
// path given beside it names another file here, which must not count.
TEST_F(CatalogMembers, AHeldFileIsCheckedThroughItsHandleNotItsPath) {
    CatalogMemberCache cache;
    ASSERT_EQ(cache.LoadCatalogFile(CatalogFixture(L"catalog-kelmar.cat")), 1);
    const struct {
        const wchar_t* held;
        const wchar_t* named;
        SignatureStatus status;
        const wchar_t* signer;
    } cases[] = {
        {L"unsigned.exe", L"kelmar.exe", SIGNATURE_CATALOG_UNAVAILABLE, L""},
        {L"kelmar.exe", L"unsigned.exe", SIGNATURE_VALID, L"Kelmar Verozaru Inc."},
        {L"catalog-member-7.exe", L"unsigned.exe", SIGNATURE_VALID, L"Kelmar Verozaru Inc."},
        {L"unsigned.exe", L"catalog-member-7.exe", SIGNATURE_CATALOG_UNAVAILABLE, L""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.held) + L" named " + c.named));
        TRVUtilities::UniqueFile held(CreateFileW(CatalogFixture(c.held).c_str(), GENERIC_READ,
                                                  FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                                  nullptr));
        ASSERT_TRUE(held);
        SignatureChecker member;
        member.SetMemberCache(&cache);
        SignerInfo signer;
        EXPECT_EQ(member.VerifyOpenFile(held.get(), CatalogFixture(c.named), &signer), c.status);
        EXPECT_EQ(signer.GetName(), c.signer);
    }
    // No handle: a failure of its own, never the file at the path.
    SignerInfo signer;
    EXPECT_EQ(checker.VerifyOpenFile(INVALID_HANDLE_VALUE, CatalogFixture(L"kelmar.exe"), &signer),
              SIGNATURE_TRUST_FAILURE);
    EXPECT_EQ(checker.GetLastTrustError(), E_HANDLE);
    EXPECT_TRUE(signer.GetName().empty());
}

// A catalog replaced by another of the same size whose last-write time is
// kept (as copies and installers keep it), over the file or as a new file
// moved over it: every checker of the process sees what the new one lists,
// not what the old one did.
TEST_F(CatalogMembers, AReplacedCatalogOfTheSameSizeAndTimeIsSeen) {
    const std::vector<ToolVerdict> verdicts = ToolVerdicts();
    auto osslsigncodeSays = [&](const std::string& catalog, int member) {
        const std::string file = "catalog-member-" + std::to_string(member) + ".exe";
        for (const ToolVerdict& v : verdicts) {
            if (v.catalog == catalog && v.file == file) return v.succeeded;
        }
        ADD_FAILURE() << "no verdict for " << catalog << " " << file;
        return false;
    };
    const std::wstring name = L"VostrelTestReplaced.cat";
    for (const bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "moved over it" : "copied over it");
        catalogfolder::Files files;
        ASSERT_TRUE(files.Put(L"catalog-kelmar-a.cat", name));
        // Members 1 and 3 listed, 2 not; then 2 and 3, 1 not.
        for (const char* catalog : {"catalog-kelmar-a.cat", "catalog-kelmar-b.cat"}) {
            SCOPED_TRACE(catalog);
            CatalogFileStamp before;
            ASSERT_GE(catalogfolder::Files::Position(name, &before), 0);
            if (catalog != std::string("catalog-kelmar-a.cat")) {
                const std::wstring source = catalogfolder::Files::Fixture(Wide(catalog));
                if (moved) {
                    const std::wstring staged =
                        catalogfolder::Files::Path(L"VostrelTestReplaced.new");
                    ASSERT_TRUE(CopyFileW(source.c_str(), staged.c_str(), FALSE));
                    ASSERT_TRUE(MoveFileExW(staged.c_str(),
                                            catalogfolder::Files::Path(name).c_str(),
                                            MOVEFILE_REPLACE_EXISTING));
                } else {
                    ASSERT_TRUE(
                        CopyFileW(source.c_str(), catalogfolder::Files::Path(name).c_str(), FALSE));
                }
                TRVUtilities::UniqueFile file(CreateFileW(catalogfolder::Files::Path(name).c_str(),
                                                          FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ,
                                                          nullptr, OPEN_EXISTING, 0, nullptr));
                ASSERT_TRUE(file);
                const FILETIME kept{static_cast<DWORD>(before.lastWrite),
                                    static_cast<DWORD>(before.lastWrite >> 32)};
                ASSERT_TRUE(SetFileTime(file.get(), nullptr, nullptr, &kept));
                file.reset();
                CatalogFileStamp after;
                ASSERT_GE(catalogfolder::Files::Position(name, &after), 0);
                ASSERT_EQ(after.size, before.size);
                ASSERT_EQ(after.lastWrite, before.lastWrite);
            }
            for (int i = 1; i <= 3; ++i) {
                SCOPED_TRACE(i);
                const bool listed = osslsigncodeSays(catalog, i);
                SignerInfo signer;
                EXPECT_EQ(checker.VerifyFile(Member(i), &signer),
                          listed ? SIGNATURE_VALID : SIGNATURE_NOT_SIGNED);
                EXPECT_EQ(signer.GetName(), listed ? L"Kelmar Verozaru Inc." : L"");
                EXPECT_EQ(GetSignatureCheckerInstance().VerifyFileSignature(Member(i)),
                          listed ? SIGNATURE_VALID : SIGNATURE_NOT_SIGNED);
                SignatureChecker another;
                EXPECT_EQ(another.VerifyFile(Member(i)) == SIGNATURE_VALID, listed);
            }
        }
    }
    ReleaseSignatureCheckerInstance();
}
