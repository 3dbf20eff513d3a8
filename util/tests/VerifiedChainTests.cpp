// The chain a verification hands out with its verdict, and the publisher
// table over it, on the files signed under the code-signing test authority.

#include <gtest/gtest.h>

#include "VostrelUtil/FileSignatures.h"
#include "VostrelUtil/Publishers.h"

#include <mscat.h>

#include "CertificateFiles.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "testsupport/TestSupport.h"

using namespace VostrelUtil;

namespace {

std::wstring Fixture(const std::wstring& name) {
    return testsupport::ProgramDir() + L"\\signing-fixtures\\" + name;
}

class Chains : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(GetFileAttributesW(Fixture(L"kelmar.exe").c_str()), INVALID_FILE_ATTRIBUTES)
            << "signing fixtures missing: run through ctest (fixture signing_fixtures)";
    }
    SignatureChecker checker;
};

// Reports one result for the verification; the system builds and closes the state.
class OneResult : public ITrustVerifier {
public:
    explicit OneResult(LONG result) : result_(result) {}
    LONG Verify(GUID* action, WINTRUST_DATA* data) override {
        LONG real = SystemTrustVerifier().Verify(action, data);
        return data->dwStateAction == WTD_STATEACTION_VERIFY ? result_ : real;
    }

private:
    LONG result_;
};

}  // namespace

TEST_F(Chains, EmbeddedSignatureHandsOutItsChainLeafFirst) {
    VerifiedChain chain;
    ASSERT_EQ(checker.VerifyFile(Fixture(L"kelmar.exe"), nullptr, nullptr, &chain),
              SIGNATURE_VALID);
    ASSERT_EQ(chain.GetCount(), 2u);
    EXPECT_EQ(CertificateOrganisation(chain.GetAt(0)), L"Kelmar Verozaru Inc.");
    EXPECT_EQ(chain.GetAt(5), nullptr);
    EXPECT_EQ(CertificateThumbprint(chain.GetAt(1)).size(), 64u);
    EXPECT_NE(CertificateThumbprint(chain.GetAt(0)), CertificateThumbprint(chain.GetAt(1)));

    // No chain where nothing was accepted; a new verification replaces it.
    EXPECT_EQ(checker.VerifyFile(Fixture(L"tampered.exe"), nullptr, nullptr, &chain),
              SIGNATURE_TRUST_FAILURE);
    VerifiedChain empty;
    EXPECT_EQ(checker.VerifyFile(Fixture(L"unsigned.exe"), nullptr, nullptr, &empty),
              SIGNATURE_NOT_SIGNED);
    EXPECT_TRUE(empty.IsEmpty());

    // Statuses 3 to 6 keep their signer and chain, as the signer always did.
    OneResult expired(static_cast<LONG>(0x800B0101));
    checker.SetTrustVerifier(&expired);
    VerifiedChain kept;
    EXPECT_EQ(checker.VerifyFile(Fixture(L"other.exe"), nullptr, nullptr, &kept),
              SIGNATURE_EXPIRED);
    EXPECT_EQ(CertificateOrganisation(kept.GetAt(0)), L"Brannock Test Software Ltd.");
}

TEST_F(Chains, CatalogListedFileGetsTheCatalogSignersChain) {
    VerifiedChain catalogSigner;
    ASSERT_EQ(checker.VerifyFile(Fixture(L"other.exe"), nullptr, nullptr, &catalogSigner),
              SIGNATURE_VALID);
    // The tag of the unsigned file as the catalog functions compute it.
    TRVUtilities::UniqueFile file(CreateFileW(Fixture(L"unsigned.exe").c_str(), GENERIC_READ,
                                              FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(file.valid());
    BYTE hash[100];
    DWORD size = sizeof(hash);
    if (!checker.HasCatalogFunctions() || !checker.HasCatalogContext() ||
        checker.HasStrongHashFunctions() ||
        !CryptCATAdminCalcHashFromFileHandle(file.get(), &size, hash, 0))
        GTEST_SKIP() << "basic catalog functions not available";
    std::wstring tag;
    for (DWORD i = 0; i < size; ++i) {
        wchar_t digits[3];
        _snwprintf(digits, 3, L"%02X", hash[i]);
        tag.append(digits, 2);
    }

    CatalogMemberCache cache;
    auto record = std::make_unique<CatalogRecord>();
    record->status = SIGNATURE_VALID;
    record->signer.name = L"Brannock Test Software Ltd.";
    record->chain = catalogSigner;
    cache.AddMember(tag, cache.AddRecord(std::move(record)));
    checker.SetMemberCache(&cache);

    VerifiedChain chain;
    ASSERT_EQ(checker.VerifyFile(Fixture(L"unsigned.exe"), nullptr, nullptr, &chain),
              SIGNATURE_VALID);
    ASSERT_EQ(chain.GetCount(), catalogSigner.GetCount());
    EXPECT_EQ(CertificateThumbprint(chain.GetAt(0)), CertificateThumbprint(catalogSigner.GetAt(0)));
}

TEST_F(Chains, PublisherTableWithAPinOfItsOwn) {
    VerifiedChain chain;
    ASSERT_EQ(checker.VerifyFile(Fixture(L"kelmar.exe"), nullptr, nullptr, &chain),
              SIGNATURE_VALID);
    const std::wstring root = CertificateThumbprint(chain.GetAt(1));

    PublisherTable table;  // no registry read
    EXPECT_EQ(table.IsFilePublishers(PUBLISHER_MAKER, Fixture(L"kelmar.exe"), checker), 0);
    ASSERT_EQ(table.AddPin(PUBLISHER_MAKER, root), 1);
    EXPECT_EQ(table.IsFilePublishers(PUBLISHER_MAKER, Fixture(L"kelmar.exe"), checker), 1);
    EXPECT_EQ(table.IsFilePublishers(PUBLISHER_MAKER, Fixture(L"timestamped.exe"), checker), 1);
    // The same pinned authority, another organisation; a broken signature.
    EXPECT_EQ(table.IsFilePublishers(PUBLISHER_MAKER, Fixture(L"other.exe"), checker), 0);
    EXPECT_EQ(table.IsFilePublishers(PUBLISHER_MAKER, Fixture(L"tampered.exe"), checker), 0);
    // The maker's pin says nothing about the vendor.
    EXPECT_EQ(table.IsFilePublishers(PUBLISHER_VENDOR, Fixture(L"kelmar.exe"), checker), 0);
    // The Debian-signed file chains to no pinned and no vendor root.
    EXPECT_EQ(table.IsFilePublishers(PUBLISHER_VENDOR, Fixture(L"debian-signed.efi"), checker), 0);
    EXPECT_EQ(table.AddPin(PUBLISHER_COUNT, root), 0);
    EXPECT_EQ(table.AddPin(PUBLISHER_VENDOR, root.substr(1)), 0);
}

// The administrator's pins: the REG_MULTI_SZ value read line by line, every
// entry that is not a publisher and a thumbprint refused and named.
TEST(PublisherPins, EntriesThatAreNotAPublisherAndAThumbprintAreRejected) {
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

// A pin read from the registry recognises exactly the chains whose links hold
// up to the pinned certificate.
TEST_F(Chains, RegistryPinRecognisesOnlyChainsThatHoldUpToIt) {
    VerifiedChain chain;
    ASSERT_EQ(checker.VerifyFile(Fixture(L"kelmar.exe"), nullptr, nullptr, &chain),
              SIGNATURE_VALID);
    const std::wstring key =
        std::wstring(kPublisherPinsKey) + L"\\" + testsupport::UniqueName(L"PinTest");
    ASSERT_TRUE(TRVUtilities::CreateRegistryKeyPath(HKEY_LOCAL_MACHINE, key));
    ASSERT_TRUE(TRVUtilities::WriteRegistryMultiString(
        HKEY_LOCAL_MACHINE, key, L"Pins", {L"maker:" + CertificateThumbprint(chain.GetAt(1))}));
    PublisherTable table;
    EXPECT_EQ(table.LoadRegistryPins(key, L"Pins"), 1);
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), KEY_WOW64_64KEY, 0);
    // A pin is no trust: a root no store holds and a self-signed certificate,
    // pinned as well, make nothing the maker's.
    for (const wchar_t* pem : {L"unplanted-authority\\root.pem", L"codesign-authority\\self-signed.pem"}) {
        certfiles::Certificate pinned = certfiles::Load(pem);
        ASSERT_TRUE(pinned.valid()) << "made with the signing fixtures";
        ASSERT_EQ(table.AddPin(PUBLISHER_MAKER, CertificateThumbprint(pinned.get())), 1);
    }
    struct Case {
        const wchar_t* file;
        int maker;
    } cases[] = {
        {L"kelmar.exe", 1},         {L"timestamped.exe", 1},   {L"countersigned.exe", 1},
        {L"forged-stamp.exe", 1},   // its time stamp is not needed: the leaf is valid now
        {L"other.exe", 0},          // the pinned authority, another organisation
        {L"tampered.exe", 0},       {L"tampered-leaf.exe", 0}, {L"expired.exe", 0},
        {L"forged-maker.exe", 0},   // the pinned root's name and key id, another key
        {L"unsigned.exe", 0},
        // The pinned root above an intermediate authority that ran out in 2023.
        {L"expired-intermediate.exe", 0}, {L"expired-intermediate-stamped.exe", 0},
        {L"self-signed.exe", 0},    // pinned itself, no trusted root
        {L"untrusted-root.exe", 0},  // its root pinned and in the signature, in no store
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.file)));
        EXPECT_EQ(table.IsFilePublishers(PUBLISHER_MAKER, Fixture(c.file), checker), c.maker);
        EXPECT_EQ(table.IsFilePublishers(PUBLISHER_VENDOR, Fixture(c.file), checker), 0);
    }
    // A chain that was never verified holds nothing.
    EXPECT_EQ(table.IsChainRecognised(PUBLISHER_MAKER, VerifiedChain()), 0);
}

// The acting-process form: the stored row's verdict and signer name, and the
// image verified now.
TEST_F(Chains, ActingProcessSignerIsCheckedOnTheImageNow) {
    VerifiedChain chain;
    ASSERT_EQ(checker.VerifyFile(Fixture(L"kelmar.exe"), nullptr, nullptr, &chain),
              SIGNATURE_VALID);
    PublisherTable table;
    ASSERT_EQ(table.AddPin(PUBLISHER_MAKER, CertificateThumbprint(chain.GetAt(1))), 1);
    testsupport::TempDir dir;
    auto place = [&](const wchar_t* fixture, const wchar_t* name) {
        std::wstring path = dir / name;
        EXPECT_TRUE(CopyFileW(Fixture(fixture).c_str(), path.c_str(), FALSE));
        return path;
    };
    const std::wstring maker = place(L"kelmar.exe", L"tool.exe");
    const std::wstring replaced = place(L"other.exe", L"replaced.exe");
    const std::wstring forgedLeaf = place(L"tampered-leaf.exe", L"leaf.exe");
    const std::wstring expired = place(L"expired.exe", L"old.exe");
    const std::wstring forged = place(L"forged-maker.exe", L"forged.exe");
    const std::wstring deleted = place(L"kelmar.exe", L"deleted.exe");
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
        {"row of another signer name", 1, maker, L"Kelmar Verozaru", 0},
        {"image replaced by another publisher's", 1, replaced, kelmar, 0},
        {"image whose signer certificate was changed", 1, forgedLeaf, kelmar, 0},
        {"image whose certificate ran out before it was signed", 1, expired, kelmar, 0},
        {"image signed under a forged copy of the pinned root", 1, forged, kelmar, 0},
        {"image deleted since", 1, deleted, kelmar, 0},
        {"no path stored", 1, L"", kelmar, 0},
        {"no signer name stored", 1, maker, L"", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(table.IsProcessPublishers(PUBLISHER_MAKER, c.valid, c.path, c.signer, checker),
                  c.expected);
        EXPECT_EQ(table.IsProcessPublishers(PUBLISHER_VENDOR, c.valid, c.path, c.signer, checker),
                  0);
    }
}
