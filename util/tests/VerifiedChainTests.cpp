// The chain a verification hands out with its verdict, and the publisher
// table over it, on the files signed under the code-signing test authority.

#include <gtest/gtest.h>

#include "VostrelUtil/FileSignatures.h"
#include "VostrelUtil/Publishers.h"

#include <mscat.h>

#include "TRVUtilities/Handles.h"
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
