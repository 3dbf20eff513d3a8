// Publishers known by certificate: the file form and the acting-process form
// over programs signed by the pinned maker and vendor test authorities, by an
// unpinned look-alike authority that copies both subjects, and by another
// publisher; tampered and unsigned copies. The pins are written by a process
// of its own before this program reads its publisher table.

#include <gtest/gtest.h>

#include "TessikTesting.h"
#include "VostrelUtil/Publishers.h"

using namespace VostrelUtil;
using tessiktest::PublisherFixture;

namespace {

// Runs once for the whole program, before any test reads the table.
class PinEnvironment : public ::testing::Environment {
public:
    void SetUp() override {
        std::wstring pins = PublisherFixture(L"pins.txt");
        if (!tessiktest::Exists(pins)) return;
        helperRan_ = testsupport::RunProgram(Helper() + L" " + tessiktest::Quoted(pins)) == 0;
    }
    void TearDown() override {
        if (helperRan_) testsupport::RunProgram(Helper() + L" -remove");
    }

private:
    static std::wstring Helper() {
        return tessiktest::Quoted(testsupport::ProgramDir() + L"\\tessik_helper_PinPublishers.exe");
    }
    bool helperRan_ = false;
};
::testing::Environment* const kPinEnvironment =
    ::testing::AddGlobalTestEnvironment(new PinEnvironment);

class Publishers : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(tessiktest::Exists(PublisherFixture(L"maker.exe")))
            << "publisher fixtures missing: run through ctest (tessik_publisher_fixtures)";
    }
    SignatureChecker checker;
};

}  // namespace

TEST_F(Publishers, TheAdministratorsPinsAreReadFromTheRegistry) {
    const PublisherTable& table = GetPublisherTable();
    std::string pins = testsupport::ReadFileBytes(PublisherFixture(L"pins.txt"));
    for (Publisher who : {PUBLISHER_MAKER, PUBLISHER_VENDOR}) {
        std::string prefix = who == PUBLISHER_MAKER ? "maker:" : "vendor:";
        size_t at = pins.find(prefix);
        ASSERT_NE(at, std::string::npos);
        std::wstring pin(pins.begin() + at + prefix.size(), pins.begin() + at + prefix.size() + 64);
        EXPECT_EQ(table.GetPins(who).count(pin), 1u) << prefix;
    }
    EXPECT_EQ(table.GetOrganisation(PUBLISHER_VENDOR), L"Microsoft Corporation");
    EXPECT_EQ(table.GetOrganisation(PUBLISHER_MAKER), L"Kelmar Verozaru Inc.");
}

TEST_F(Publishers, FileFormDecidesByCertificateNotByName) {
    struct Case {
        const wchar_t* file;
        const wchar_t* signer;  // as the verification reports it; null: not valid
        int maker;
        int vendor;
    } cases[] = {
        {L"maker.exe", L"Kelmar Verozaru Inc.", 1, 0},
        {L"vendor.exe", L"Microsoft Windows", 0, 1},
        // Both names copied by an authority nobody pinned: valid under a
        // lenient trust provider, and nobody's.
        {L"lookmaker.exe", L"Kelmar Verozaru Inc.", 0, 0},
        {L"lookvendor.exe", L"Microsoft Windows", 0, 0},
        // The maker's pinned authority, another organisation.
        {L"other.exe", L"Brannock Test Software Ltd.", 0, 0},
        // A root that copies the pinned maker root's name and key identifier
        // with a key of its own (never planted): the platform builds the chain
        // up to the pinned root, whose key signed nothing of it.
        {L"forgedmaker.exe", nullptr, 0, 0},
        // The maker's name issued by the maker's own code-signing certificate
        // (an end entity, cA FALSE) under the pinned root: it may issue nothing.
        {L"endentity-maker.exe", nullptr, 0, 0},
        // The maker's name outside the name constraints of an intermediate of
        // the pinned root, and with an alternative name that cannot be decoded.
        {L"nc-maker.exe", nullptr, 0, 0},
        {L"undecodable-maker.exe", nullptr, 0, 0},
        {L"tampered.exe", nullptr, 0, 0},
        {L"unsigned.exe", nullptr, 0, 0},
    };
    const PublisherTable& table = GetPublisherTable();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.file)));
        const std::wstring path = PublisherFixture(c.file);
        SignerInfo signer;
        VerifiedChain chain;
        SignatureStatus status = checker.VerifyFile(path, &signer, nullptr, &chain);
        if (c.signer) {
            ASSERT_EQ(status, SIGNATURE_VALID);
            EXPECT_EQ(signer.GetName(), c.signer);
            EXPECT_GE(chain.GetCount(), 2u);  // leaf and root at least
        } else {
            EXPECT_NE(status, SIGNATURE_VALID);
            EXPECT_TRUE(chain.IsEmpty());
        }
        EXPECT_EQ(table.IsFilePublishers(PUBLISHER_MAKER, path, checker), c.maker);
        EXPECT_EQ(table.IsFilePublishers(PUBLISHER_VENDOR, path, checker), c.vendor);
        // A recognised chain with any other status is nobody's.
        EXPECT_EQ(table.IsFilePublishers(PUBLISHER_MAKER, SIGNATURE_EXPIRED, chain), 0);
    }
}

TEST_F(Publishers, ChainOfAFileIsHandedOutLeafFirst) {
    VerifiedChain chain;
    ASSERT_EQ(checker.VerifyFile(PublisherFixture(L"vendor.exe"), nullptr, nullptr, &chain),
              SIGNATURE_VALID);
    ASSERT_EQ(chain.GetCount(), 2u);
    EXPECT_EQ(CertificateOrganisation(chain.GetAt(0)), L"Microsoft Corporation");
    EXPECT_EQ(CertificateOrganisation(chain.GetAt(1)), L"");  // the root names no organisation
    EXPECT_EQ(chain.GetAt(2), nullptr);
    // The root's thumbprint is the vendor pin; the leaf's is not.
    const auto& pins = GetPublisherTable().GetPins(PUBLISHER_VENDOR);
    EXPECT_EQ(pins.count(CertificateThumbprint(chain.GetAt(1))), 1u);
    EXPECT_EQ(pins.count(CertificateThumbprint(chain.GetAt(0))), 0u);
    // Copies hold their own reference.
    VerifiedChain copy = chain;
    chain.Reset();
    EXPECT_EQ(copy.GetCount(), 2u);
    // The test vendor root is no platform vendor root: only the pin counts.
    PublisherTable unpinned;
    EXPECT_EQ(unpinned.IsChainRecognised(PUBLISHER_VENDOR, copy), 0);
}

// The acting-process form over the administrator's pins (its rows, paths and
// replaced images are the signature module's own tests): images signed under
// authorities that copy the maker's names are nobody's.
TEST_F(Publishers, ActingProcessFormWithTheAdministratorsPins) {
    const PublisherTable& table = GetPublisherTable();
    const std::wstring kelmar = L"Kelmar Verozaru Inc.";
    struct Case {
        const wchar_t* fixture;
        int maker;
    } cases[] = {
        {L"maker.exe", 1},
        {L"lookmaker.exe", 0},    // an unpinned authority of another name
        {L"forgedmaker.exe", 0},  // a forged copy of the pinned root
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.fixture)));
        const std::wstring path = PublisherFixture(c.fixture);
        EXPECT_EQ(table.IsProcessPublishers(PUBLISHER_MAKER, 1, path, kelmar, checker), c.maker);
        EXPECT_EQ(table.IsProcessPublishers(PUBLISHER_VENDOR, 1, path, kelmar, checker), 0);
    }
}
