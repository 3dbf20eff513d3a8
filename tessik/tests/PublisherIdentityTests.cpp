// Publishers known by certificate: the file form and the acting-process form
// over programs signed by the pinned maker and vendor test authorities, by an
// unpinned look-alike authority that copies both subjects, and by another
// publisher; tampered and unsigned copies. The pins are written by a process
// of its own before this program reads its publisher table.

#include <gtest/gtest.h>

#include "TessikTesting.h"
#include "TRVUtilities/Registry.h"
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

TEST_F(Publishers, PinEntriesThatAreNotAPublisherAndAThumbprintAreRejected) {
    const std::wstring key =
        std::wstring(kPublisherPinsKey) + L"\\" + testsupport::UniqueName(L"PinTest");
    ASSERT_TRUE(TRVUtilities::CreateRegistryKeyPath(HKEY_LOCAL_MACHINE, key));
    const std::wstring hex(64, L'a');
    TRVUtilities::StringList lines = {
        L"maker:" + hex,  // taken, lower case allowed
        L" Vendor : " + std::wstring(32, L'B') + L":" + std::wstring(32, L'c'),  // taken
        L"maker:" + std::wstring(63, L'a'),                                      // one digit short
        L"maker:" + std::wstring(63, L'a') + L"g",                               // not hex
        L"publisher:" + hex,  // unknown publisher
        hex,                  // no publisher at all
        L"",                  // blank lines are skipped
    };
    ASSERT_TRUE(TRVUtilities::WriteRegistryMultiString(HKEY_LOCAL_MACHINE, key, L"Pins", lines));
    PublisherTable table;
    std::list<std::wstring> rejected;
    EXPECT_EQ(table.LoadRegistryPins(key, L"Pins", &rejected), 2);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
    EXPECT_EQ(table.GetPins(PUBLISHER_MAKER).count(std::wstring(64, L'A')), 1u);
    EXPECT_EQ(
        table.GetPins(PUBLISHER_VENDOR).count(std::wstring(32, L'B') + std::wstring(32, L'C')), 1u);
    EXPECT_EQ(rejected.size(), 4u);
    // A value that is not there adds nothing.
    EXPECT_EQ(table.LoadRegistryPins(key, L"Pins"), 0);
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

TEST_F(Publishers, ActingProcessFormVerifiesTheImageNow) {
    testsupport::TempDir dir;
    const PublisherTable& table = GetPublisherTable();
    auto place = [&](const wchar_t* fixture, const wchar_t* name) {
        std::wstring path = dir / name;
        EXPECT_TRUE(CopyFileW(PublisherFixture(fixture).c_str(), path.c_str(), FALSE));
        return path;
    };
    std::wstring maker = place(L"maker.exe", L"tool.exe");
    std::wstring replaced = place(L"other.exe", L"replaced.exe");
    std::wstring lookalike = place(L"lookmaker.exe", L"lookalike.exe");
    std::wstring deleted = place(L"maker.exe", L"deleted.exe");
    ASSERT_TRUE(DeleteFileW(deleted.c_str()));
    const std::wstring kelmar = L"Kelmar Verozaru Inc.";

    struct Case {
        const char* what;
        int valid;
        std::wstring path;
        std::wstring signer;
        int expected;
    } cases[] = {
        {"valid row, image the maker's", 1, maker, kelmar, 1},
        {"row stored as not valid", 0, maker, kelmar, 0},
        {"row of another signer", 1, maker, L"Kelmar Verozaru", 0},
        {"image replaced by another publisher's", 1, replaced, kelmar, 0},
        {"image replaced by a look-alike of the same name", 1, lookalike, kelmar, 0},
        {"image deleted since", 1, deleted, kelmar, 0},
        {"no path stored", 1, L"", kelmar, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(table.IsProcessPublishers(PUBLISHER_MAKER, c.valid, c.path, c.signer, checker),
                  c.expected);
        EXPECT_EQ(table.IsProcessPublishers(PUBLISHER_VENDOR, c.valid, c.path, c.signer, checker),
                  0);
    }
}
