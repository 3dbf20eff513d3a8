// Signature verification on files signed when the tests start
// (tools/make-signing-fixtures.sh) under the code-signing test authority, and
// on a real signed file from a Debian package. The tests run with TZ=UTC, so
// the local times formatted here equal the UTC times of the signatures.

#include <gtest/gtest.h>

#include "VostrelUtil/DirectoryNames.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelUtil/Publishers.h"

#include <mscat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "CertificateFiles.h"
#include "NameDer.h"
#include "testsupport/TestSupport.h"

using namespace VostrelUtil;

namespace {

std::wstring Fixture(const std::wstring& name) {
    return testsupport::ProgramDir() + L"\\signing-fixtures\\" + name;
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// The primary signer record of a signed file, as the message holds it.
std::vector<BYTE> SignerRecordOf(const std::wstring& path);

class Signatures : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(Exists(Fixture(L"kelmar.exe")))
            << "signing fixtures missing: run through ctest (fixture signing_fixtures)";
    }
    SignatureChecker checker;
};

struct SignedCase {
    const wchar_t* file;
    const wchar_t* name;
    const wchar_t* email;
    const wchar_t* issuer;
    const wchar_t* signingTime;
    const wchar_t* validFrom;
    const wchar_t* validTo;
};

const SignedCase kSigned[] = {
    {L"kelmar.exe", L"Kelmar Verozaru Inc.", L"codesign@kelmar-verozaru.test",
     L"Vostrel Code Signing Test Root", L"03/07/2018 14:05:09", L"01/01/2015 00:00:00",
     L"01/01/2045 00:00:00"},
    {L"other.exe", L"Brannock Test Software Ltd.", L"", L"Vostrel Code Signing Test Root",
     L"09/13/2020 12:26:40", L"01/01/2015 00:00:00", L"01/01/2045 00:00:00"},
    {L"timestamped.exe", L"Kelmar Verozaru Inc.", L"codesign@kelmar-verozaru.test",
     L"Vostrel Code Signing Test Root", L"04/15/2022 05:20:00", L"01/01/2015 00:00:00",
     L"01/01/2045 00:00:00"},
    {L"countersigned.exe", L"Kelmar Verozaru Inc.", L"codesign@kelmar-verozaru.test",
     L"Vostrel Code Signing Test Root", L"04/15/2022 05:20:00", L"01/01/2015 00:00:00",
     L"01/01/2045 00:00:00"},
};

}  // namespace

TEST_F(Signatures, SignedFilesGiveValidWithTheirSigner) {
    for (const SignedCase& c : kSigned) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.file)));
        SignerInfo signer;
        SignerList counter;
        ASSERT_EQ(checker.VerifyFile(Fixture(c.file), &signer, &counter), SIGNATURE_VALID);
        EXPECT_EQ(checker.GetLastTrustError(), 0);
        EXPECT_EQ(signer.GetName(), c.name);
        EXPECT_EQ(signer.GetEMail(), c.email);
        EXPECT_EQ(signer.GetIssuerName(), c.issuer);
        EXPECT_EQ(signer.GetSigningTime(), c.signingTime);
        EXPECT_EQ(signer.GetValidFrom(), c.validFrom);
        EXPECT_EQ(signer.GetValidTo(), c.validTo);
    }
}

// The counter-signer's time is the time its stamp states (when the stamp was
// made), never the signer's own claim (its signing-time attribute, 2022).
TEST_F(Signatures, TimeStampIsOneCounterSignerWithTheTimeItStates) {
    // An RFC 3161 time stamp and a PKCS #9 counter-signature alike.
    for (const wchar_t* file : {L"timestamped", L"countersigned"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(file)));
        // As osslsigncode read the stamp when the fixture was made.
        std::string stamp = testsupport::ReadFileBytes(Fixture(std::wstring(file) + L".stamp"));
        ASSERT_GE(stamp.size(), 19u);
        const std::wstring stated(stamp.begin(), stamp.begin() + 19);
        SignerInfo signer;
        SignerList counter;
        ASSERT_EQ(checker.VerifyFile(Fixture(std::wstring(file) + L".exe"), &signer, &counter),
                  SIGNATURE_VALID);
        EXPECT_EQ(signer.GetSigningTime(), L"04/15/2022 05:20:00");
        ASSERT_EQ(counter.size(), 1u);
        const SignerInfo& ts = counter.front();
        EXPECT_EQ(ts.GetName(), L"Vostrel Test Time Stamping");
        EXPECT_EQ(ts.GetEMail(), L"");
        EXPECT_EQ(ts.GetSigningTime(), stated);
        EXPECT_EQ(ts.GetIssuerName(), L"");
        EXPECT_EQ(ts.GetValidFrom(), L"");
        EXPECT_EQ(ts.GetValidTo(), L"");
    }

    // No time stamp, no counter-signer; the list is only appended to.
    SignerInfo signer;
    SignerList counter(1);
    ASSERT_EQ(checker.VerifyFile(Fixture(L"kelmar.exe"), &signer, &counter), SIGNATURE_VALID);
    EXPECT_EQ(counter.size(), 1u);
}

// A time stamp that fails its own check vouches for nothing: its signer is
// not listed as a counter-signer, now (valid, the leaf needs no stamp) nor
// after every certificate ran out (expired, the stamp cannot help).
TEST_F(Signatures, OnlyTimeStampsThatPassAreCounterSigners) {
    SYSTEMTIME later = {2050, 1, 0, 1, 0, 0, 0, 0};
    FILETIME afterEverything{};
    ASSERT_TRUE(SystemTimeToFileTime(&later, &afterEverything));
    struct Case {
        const wchar_t* file;
        size_t listed;
    } cases[] = {
        {L"timestamped.exe", 1},
        {L"countersigned.exe", 1},
        // The authority's signature over the stamp changed.
        {L"timestamped-broken.exe", 0},
        {L"countersigned-broken.exe", 0},
        // An authority under a forged copy of the test root.
        {L"forged-stamp.exe", 0},
        // A code-signing certificate of the trusted root: no time-stamping usage.
        {L"codesign-stamped.exe", 0},
        // A time-stamping certificate issued by an end entity (the authority's
        // own time-stamping certificate), which may issue nothing.
        {L"endentity-stamped.exe", 0},
    };
    for (bool late : {false, true}) {
        checker.SetCheckTime(late ? &afterEverything : nullptr);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::PrintToString(std::wstring(c.file)) + (late ? " in 2050" : ""));
            SignerInfo signer;
            SignerList counter;
            const SignatureStatus status = checker.VerifyFile(Fixture(c.file), &signer, &counter);
            EXPECT_EQ(status, late && !c.listed ? SIGNATURE_EXPIRED : SIGNATURE_VALID);
            EXPECT_EQ(signer.GetName(), L"Kelmar Verozaru Inc.");
            ASSERT_EQ(counter.size(), c.listed);
            if (c.listed) {
                EXPECT_EQ(counter.front().GetName(), L"Vostrel Test Time Stamping");
            }
        }
    }
    checker.SetCheckTime(nullptr);
}

TEST_F(Signatures, RealThirdPartySignedFileFromDebian) {
    std::wstring path = Fixture(L"debian-signed.efi");
    ASSERT_TRUE(Exists(path)) << "setup-host.sh fetches the Debian sample";
    // Signer, issuer and UTC signing time as osslsigncode read them, one per line.
    std::string expected = testsupport::ReadFileBytes(Fixture(L"debian-signed.expected"));
    std::vector<std::wstring> lines;
    for (size_t start = 0, end; (end = expected.find('\n', start)) != std::string::npos;
         start = end + 1)
        lines.emplace_back(expected.begin() + start, expected.begin() + end);
    ASSERT_EQ(lines.size(), 3u);
    ASSERT_FALSE(lines[0].empty());
    SignerInfo signer;
    SignerList counter;
    // Its signature carries the signer's certificate only, and no store here
    // holds the issuer: nothing vouches for the signer's key, whatever a
    // lenient trust provider says (Windows: untrusted root, status 1 as well).
    EXPECT_EQ(checker.VerifyFile(path, &signer, &counter), SIGNATURE_TRUST_FAILURE);
    EXPECT_EQ(static_cast<DWORD>(checker.GetLastTrustError()), 0x800B010Au);  // CERT_E_CHAINING
    EXPECT_EQ(signer.GetName(), L"");
    EXPECT_TRUE(counter.empty());
    // Who it names is still read from the signature itself (as osslsigncode
    // reads it): the file is a real third-party signature, not a made one.
    std::vector<BYTE> record = SignerRecordOf(path);
    ASSERT_FALSE(record.empty());
    FILETIME time{};
    ASSERT_EQ(GetSignatureTime(*reinterpret_cast<const CMSG_SIGNER_INFO*>(record.data()), time), 1);
    EXPECT_EQ(FormatSignerTime(time), lines[2]);
}

TEST_F(Signatures, TamperedUnsignedAndForeignFiles) {
    SignerInfo signer;
    signer.name = L"untouched";
    EXPECT_EQ(checker.VerifyFile(Fixture(L"tampered.exe"), &signer), SIGNATURE_TRUST_FAILURE);
    EXPECT_EQ(static_cast<DWORD>(checker.GetLastTrustError()), 0x80096010u);  // TRUST_E_BAD_DIGEST
    EXPECT_EQ(signer.GetName(), L"untouched");

    // No embedded signature and no catalog lists it.
    EXPECT_EQ(checker.VerifyFile(Fixture(L"unsigned.exe"), &signer), SIGNATURE_NOT_SIGNED);
    EXPECT_EQ(checker.GetLastTrustError(), 0);
    checker.SetCatalogFallback(0);
    EXPECT_EQ(checker.VerifyFile(Fixture(L"unsigned.exe"), &signer), SIGNATURE_NOT_SIGNED);
    EXPECT_EQ(signer.GetName(), L"untouched");

    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"notes.txt", "plain text, not a program"));
    EXPECT_EQ(checker.VerifyFile(dir / L"notes.txt"), SIGNATURE_TRUST_FAILURE);
    EXPECT_EQ(static_cast<DWORD>(checker.GetLastTrustError()),
              0x800B0003u);  // TRUST_E_SUBJECT_FORM_UNKNOWN
}

namespace {

// Stands in front of WinVerifyTrust: the real call builds the verification
// state (so the signer can still be read), the reported result is the one
// under test. Closing the state goes through unchanged.
class InjectedTrust final : public ITrustVerifier {
public:
    LONG result = 0;
    int verifyCalls = 0;
    LONG Verify(GUID* action, WINTRUST_DATA* data) override {
        LONG real = SystemTrustVerifier().Verify(action, data);
        if (data->dwStateAction != WTD_STATEACTION_VERIFY) return real;
        ++verifyCalls;
        return result;
    }
};

}  // namespace

TEST_F(Signatures, EveryTrustResultMapsToItsStatus) {
    struct Row {
        DWORD result;
        SignatureStatus status;
        bool signerFilled;
    };
    const Row rows[] = {
        {0x00000000, SIGNATURE_VALID, true},
        {0x800B0100, SIGNATURE_NOT_SIGNED, false},     // TRUST_E_NOSIGNATURE
        {0x800B0101, SIGNATURE_EXPIRED, true},         // CERT_E_EXPIRED
        {0x800B010C, SIGNATURE_REVOKED, true},         // CERT_E_REVOKED
        {0x800B0111, SIGNATURE_DISTRUSTED, true},      // TRUST_E_EXPLICIT_DISTRUST
        {0x80092026, SIGNATURE_BLOCKED, true},         // CRYPT_E_SECURITY_SETTINGS
        {0x800B0109, SIGNATURE_TRUST_FAILURE, false},  // CERT_E_UNTRUSTEDROOT
        {0x80096010, SIGNATURE_TRUST_FAILURE, false},  // TRUST_E_BAD_DIGEST
        {0x800B0004, SIGNATURE_TRUST_FAILURE, false},  // TRUST_E_SUBJECT_NOT_TRUSTED
    };
    InjectedTrust trust;
    checker.SetTrustVerifier(&trust);
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::Message() << std::hex << row.result);
        EXPECT_EQ(MapTrustResult(static_cast<LONG>(row.result)), row.status);
        trust.result = static_cast<LONG>(row.result);
        SignerInfo signer;
        ASSERT_EQ(checker.VerifyFile(Fixture(L"kelmar.exe"), &signer), row.status);
        EXPECT_EQ(signer.GetName(), row.signerFilled ? L"Kelmar Verozaru Inc." : L"");
        EXPECT_EQ(signer.GetSigningTime(), row.signerFilled ? L"03/07/2018 14:05:09" : L"");
        EXPECT_EQ(static_cast<DWORD>(checker.GetLastTrustError()),
                  row.status == SIGNATURE_TRUST_FAILURE ? row.result : 0u);
    }
    checker.SetTrustVerifier(nullptr);
    EXPECT_EQ(checker.VerifyFile(Fixture(L"tampered.exe")), SIGNATURE_TRUST_FAILURE);
}

namespace {

// A signed message carrying the certificates and no signer (a degenerate
// SignedData, as certificate bundles are written).
std::string SignedMessageHolding(const std::vector<std::vector<BYTE>>& certificates) {
    using nameder::Element;
    using nameder::Joined;
    std::vector<BYTE> all;
    for (const auto& certificate : certificates)
        all.insert(all.end(), certificate.begin(), certificate.end());
    const std::vector<BYTE> signedData = Element(
        0x30, Joined({{0x02, 0x01, 0x01}, {0x31, 0x00},
                      Element(0x30, Element(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07,
                                                   0x01})),
                      Element(0xA0, all), {0x31, 0x00}}));
    const std::vector<BYTE> message = Element(
        0x30, Joined({Element(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}),
                      Element(0xA0, signedData)}));
    return std::string(message.begin(), message.end());
}

}  // namespace

// The platform's decoder stops at a name this module does not read (a
// subject or issuer of indefinite length: Wine gives CRYPT_E_ASN1_LARGE or
// CRYPT_E_ASN1_CORRUPT): the failure is reported as for a name not read
// anywhere else (CERT_E_WRONG_USAGE). Another decoder error, or a name read
// here, keeps the platform's code; so does any other failure.
TEST_F(Signatures, ADecoderErrorOverANameNotReadIsReportedAsItsName) {
    using nameder::CertificateOf;
    using nameder::Element;
    using nameder::Joined;
    using nameder::NameOf;
    const std::vector<BYTE> plain = NameOf({{nameder::kOidCN, 0x0C, "Kelmar Verozaru Inc."}});
    // The same name with its own length indefinite, and its RDN's.
    const std::vector<BYTE> rdn(plain.begin() + 2, plain.end());
    const std::vector<BYTE> indefinite = Joined({{0x30, 0x80}, rdn, {0x00, 0x00}});
    const std::vector<BYTE> indefiniteRdn = Element(
        0x30, Joined({{0x31, 0x80}, std::vector<BYTE>(rdn.begin() + 2, rdn.end()), {0x00, 0x00}}));
    const struct {
        const char* what;
        std::vector<BYTE> certificate;
        bool unreadable;
    } certificates[] = {
        {"plain", CertificateOf(plain), false},
        {"indefinite subject", CertificateOf(indefinite), true},
        {"indefinite issuer", CertificateOf(plain, {}, indefinite), true},
        {"indefinite RDN in the subject", CertificateOf(indefiniteRdn), true},
        {"subject with a length in two bytes",
         CertificateOf(Joined({{0x30, 0x81, static_cast<BYTE>(rdn.size())}, rdn})), true},
    };
    InjectedTrust trust;
    checker.SetTrustVerifier(&trust);
    testsupport::TempDir dir;
    for (const auto& c : certificates) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(HasUnreadableName(c.certificate.data(), c.certificate.size()), c.unreadable);
        const std::wstring file = dir / L"bundle.p7b";
        ASSERT_TRUE(testsupport::WriteFileBytes(
            file, SignedMessageHolding({CertificateOf(plain), c.certificate})));
        for (DWORD result : {0x80093104u, 0x80093103u, 0x80093100u, 0x800B0109u, 0x80096010u}) {
            SCOPED_TRACE(testing::Message() << std::hex << result);
            trust.result = static_cast<LONG>(result);
            EXPECT_EQ(checker.VerifyFile(file), SIGNATURE_TRUST_FAILURE);
            const bool decoder = result < 0x80093200u;
            EXPECT_EQ(static_cast<DWORD>(checker.GetLastTrustError()),
                      decoder && c.unreadable ? 0x800B0110u : result);
        }
    }
    // Bytes that are no certificate say nothing of a name.
    for (const std::vector<BYTE>& bytes :
         {std::vector<BYTE>{}, std::vector<BYTE>{0x30, 0x80}, Element(0x30, {0x02, 0x01, 0x01}),
          Element(0x30, Element(0x30, {0x02, 0x01, 0x01}))}) {
        EXPECT_FALSE(HasUnreadableName(bytes.data(), bytes.size()));
    }
    checker.SetTrustVerifier(nullptr);
}

// Valid (2) needs a chain whose links hold, whose top is one of the machine's
// trusted roots, and whose every certificate is valid now, or at the time of
// a time stamp whose authority is trusted; the signer's own signing-time
// attribute never extends a certificate's life. Checked again with the clock
// put after every test certificate ran out (2050). The stamps were made when
// the fixtures were signed (after 2023).
TEST_F(Signatures, ValidNeedsLinksATrustedRootAndEveryCertificateValidAtATrustedTime) {
    SYSTEMTIME later = {2050, 1, 0, 1, 0, 0, 0, 0};
    FILETIME afterEverything{};
    ASSERT_TRUE(SystemTimeToFileTime(&later, &afterEverything));
    struct Case {
        const wchar_t* file;
        bool late;  // checked as of 2050
        SignatureStatus status;
        DWORD trustError;
        const wchar_t* signer;  // as filled; empty: untouched
    } cases[] = {
        {L"kelmar.exe", false, SIGNATURE_VALID, 0, L"Kelmar Verozaru Inc."},
        // One letter of the signer certificate's subject changed: the file's
        // digest and the signer's signature hold, the issuer's does not.
        {L"tampered-leaf.exe", false, SIGNATURE_TRUST_FAILURE, 0x80096004, L""},
        // Ran out in 2012, "signed" in 2020 by its own attribute, no time stamp.
        {L"expired.exe", false, SIGNATURE_EXPIRED, 0, L"Kelmar Verozaru Inc."},
        {L"forged-stamp.exe", false, SIGNATURE_VALID, 0, L"Kelmar Verozaru Inc."},
        // After 2045: only a trusted time stamp made while the leaf was valid.
        {L"kelmar.exe", true, SIGNATURE_EXPIRED, 0, L"Kelmar Verozaru Inc."},
        {L"timestamped.exe", true, SIGNATURE_VALID, 0, L"Kelmar Verozaru Inc."},
        {L"countersigned.exe", true, SIGNATURE_VALID, 0, L"Kelmar Verozaru Inc."},
        // The same time stamps with their authority's signature broken.
        {L"timestamped-broken.exe", false, SIGNATURE_VALID, 0, L"Kelmar Verozaru Inc."},
        {L"timestamped-broken.exe", true, SIGNATURE_EXPIRED, 0, L"Kelmar Verozaru Inc."},
        {L"countersigned-broken.exe", true, SIGNATURE_EXPIRED, 0, L"Kelmar Verozaru Inc."},
        // The time stamp of an authority that copies the test root's name and
        // key identifier: its time is nobody's word.
        {L"forged-stamp.exe", true, SIGNATURE_EXPIRED, 0, L"Kelmar Verozaru Inc."},
        {L"expired.exe", true, SIGNATURE_EXPIRED, 0, L"Kelmar Verozaru Inc."},
        // Anybody's "Kelmar Verozaru Inc.", signed by its own key.
        {L"self-signed.exe", false, SIGNATURE_TRUST_FAILURE, 0x800B0109, L""},
        // A root no store holds, carried inside the signature; without it the
        // chain ends below any root.
        {L"untrusted-root.exe", false, SIGNATURE_TRUST_FAILURE, 0x800B0109, L""},
        {L"untrusted-leaf.exe", false, SIGNATURE_TRUST_FAILURE, 0x800B010A, L""},
        // The leaf is valid to 2045, its intermediate authority ran out in
        // 2023: before any stamp, and before the stamp made after its end.
        {L"expired-intermediate.exe", false, SIGNATURE_EXPIRED, 0, L"Kelmar Verozaru Inc."},
        {L"expired-intermediate-stamped.exe", false, SIGNATURE_EXPIRED, 0,
         L"Kelmar Verozaru Inc."},
        {L"expired-intermediate-stamped.exe", true, SIGNATURE_EXPIRED, 0,
         L"Kelmar Verozaru Inc."},
        // A trusted stamp, but the leaf (2010-2012) was not valid at its time.
        {L"expired-stamped.exe", false, SIGNATURE_EXPIRED, 0, L"Kelmar Verozaru Inc."},
        {L"expired-stamped.exe", true, SIGNATURE_EXPIRED, 0, L"Kelmar Verozaru Inc."},
        // Stamped by a code-signing certificate of the trusted root: it may
        // not speak for a time.
        {L"codesign-stamped.exe", false, SIGNATURE_VALID, 0, L"Kelmar Verozaru Inc."},
        {L"codesign-stamped.exe", true, SIGNATURE_EXPIRED, 0, L"Kelmar Verozaru Inc."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.file)) + (c.late ? " in 2050" : ""));
        checker.SetCheckTime(c.late ? &afterEverything : nullptr);
        SignerInfo signer;
        VerifiedChain chain;
        EXPECT_EQ(checker.VerifyFile(Fixture(c.file), &signer, nullptr, &chain), c.status);
        EXPECT_EQ(static_cast<DWORD>(checker.GetLastTrustError()), c.trustError);
        EXPECT_EQ(signer.GetName(), c.signer);
        EXPECT_EQ(chain.IsEmpty(), c.status == SIGNATURE_TRUST_FAILURE);
    }
    checker.SetCheckTime(nullptr);
}

// The links of a chain, whatever the platform's chain engine made of it: a
// certificate that names the planted test root as its issuer and carries its
// key identifier, signed by another key.
TEST(ChainLinks, EveryLinkIsVerifiedAgainstItsIssuersKey) {
    struct Case {
        const wchar_t* pem;
        LONG expected;
    } cases[] = {
        {L"codesign-authority\\kelmar.pem", 0},
        {L"codesign-authority\\root.pem", 0},
        {L"forged-authority\\maker.pem", static_cast<LONG>(0x80096004)},
        {L"forged-authority\\tsa.pem", static_cast<LONG>(0x80096004)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.pem)));
        certfiles::Certificate leaf = certfiles::Load(c.pem);
        ASSERT_TRUE(leaf.valid()) << "made with the signing fixtures";
        CERT_CHAIN_PARA para{};
        para.cbSize = sizeof(para);
        PCCERT_CHAIN_CONTEXT chain = nullptr;
        ASSERT_TRUE(CertGetCertificateChain(nullptr, leaf.get(), nullptr, nullptr, &para,
                                            CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &chain));
        EXPECT_EQ(VerifyChainLinks(chain), c.expected);
        CertFreeCertificateChain(chain);
    }
    EXPECT_EQ(VerifyChainLinks(nullptr), static_cast<LONG>(0x800B010A));
}

// Chains laid out by hand with every trust flag clear, so the links are
// decided by the signatures alone, as where a chain engine marks nothing; the
// publisher table looks at the same links before any pin (the genuine root is
// pinned for the maker).
TEST(ChainLinks, HandBuiltChainsAreDecidedByTheirSignaturesAlone) {
    certfiles::Certificate root = certfiles::Load(L"codesign-authority\\root.pem");
    ASSERT_TRUE(root.valid()) << "made with the signing fixtures";
    PublisherTable table;
    ASSERT_EQ(table.AddPin(PUBLISHER_MAKER, CertificateThumbprint(root.get())), 1);
    struct Case {
        const char* what;
        const wchar_t* leaf;  // under the genuine root; null: the root alone
        LONG links;
        int maker;
    } cases[] = {
        {"the maker under the genuine root", L"codesign-authority\\kelmar.pem", 0, 1},
        {"the forged maker under the genuine root", L"forged-authority\\maker.pem",
         static_cast<LONG>(0x80096004), 0},
        {"the forged time-stamping authority under the genuine root",
         L"forged-authority\\tsa.pem", static_cast<LONG>(0x80096004), 0},
        {"the genuine root alone", nullptr, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        certfiles::Certificate leaf = c.leaf ? certfiles::Load(c.leaf) : certfiles::Certificate();
        ASSERT_TRUE(!c.leaf || leaf.valid());
        std::vector<PCCERT_CONTEXT> certificates;
        if (c.leaf) certificates.push_back(leaf.get());
        certificates.push_back(root.get());
        certfiles::HandBuiltChain chain(certificates);
        ASSERT_EQ(chain.Get()->TrustStatus.dwErrorStatus, 0u);
        EXPECT_EQ(VerifyChainLinks(chain.Get()), c.links);
        EXPECT_EQ(table.IsChainRecognised(PUBLISHER_MAKER, chain.Get()), c.maker);
    }
    // The maker's certificate alone: nothing above it vouches for its key.
    certfiles::Certificate kelmar = certfiles::Load(L"codesign-authority\\kelmar.pem");
    certfiles::HandBuiltChain alone({kelmar.get()});
    EXPECT_EQ(VerifyChainLinks(alone.Get()), static_cast<LONG>(0x800B010A));
    EXPECT_EQ(table.IsChainRecognised(PUBLISHER_MAKER, alone.Get()), 0);
}

// Only the very certificate of a root the machine trusts is trusted: a root
// that copies its name and key identifier, a root no store holds and a
// self-signed maker certificate are not.
TEST(ChainLinks, TrustedRootIsTheWholeCertificateInTheMachinesRootStore) {
    struct Case {
        const wchar_t* pem;
        int trusted;
    } cases[] = {
        {L"codesign-authority\\root.pem", 1},
        {L"forged-authority\\root.pem", 0},
        {L"unplanted-authority\\root.pem", 0},
        {L"codesign-authority\\self-signed.pem", 0},
        {L"codesign-authority\\kelmar.pem", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.pem)));
        certfiles::Certificate certificate = certfiles::Load(c.pem);
        ASSERT_TRUE(certificate.valid()) << "made with the signing fixtures";
        EXPECT_EQ(IsTrustedRoot(certificate.get()), c.trusted);
    }
    EXPECT_EQ(IsTrustedRoot(nullptr), 0);
}

// The machine's roots are read once and again after a change: a root added to
// the store counts from the next check on, and no longer once it is removed.
TEST(ChainLinks, TrustedRootsFollowChangesOfTheMachinesRootStore) {
    const std::wstring subject = L"CN=" + testsupport::UniqueName(L"Vostrel Passing Test Root");
    DWORD size = 0;
    ASSERT_TRUE(CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr,
                               nullptr, &size, nullptr));
    std::vector<BYTE> name(size);
    ASSERT_TRUE(CertStrToNameW(X509_ASN_ENCODING, subject.c_str(), CERT_X500_NAME_STR, nullptr,
                               name.data(), &size, nullptr));
    CERT_NAME_BLOB blob{size, name.data()};
    certfiles::Certificate root(
        CertCreateSelfSignCertificate(0, &blob, 0, nullptr, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(root.valid());
    EXPECT_EQ(IsTrustedRoot(root.get()), 0);

    // The registry's own store: a deletion through the system store's view
    // does not reach it here.
    auto store = [] {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_REGISTRY_W, 0, 0,
                             CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    };
    HCERTSTORE machine = store();
    ASSERT_NE(machine, nullptr);
    PCCERT_CONTEXT added = nullptr;
    ASSERT_TRUE(CertAddCertificateContextToStore(machine, root.get(), CERT_STORE_ADD_NEW, &added));
    CertFreeCertificateContext(added);
    CertCloseStore(machine, 0);
    EXPECT_EQ(IsTrustedRoot(root.get()), 1);

    machine = store();
    ASSERT_NE(machine, nullptr);
    PCCERT_CONTEXT found = CertFindCertificateInStore(machine, X509_ASN_ENCODING, 0,
                                                      CERT_FIND_EXISTING, root.get(), nullptr);
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(CertDeleteCertificateFromStore(found));  // frees found
    CertCloseStore(machine, 0);
    EXPECT_EQ(IsTrustedRoot(root.get()), 0);
}

TEST_F(Signatures, CatalogCheckThatCannotRunGivesItsOwnStatus) {
    if (!checker.HasCatalogFunctions() || !checker.HasCatalogContext())
        GTEST_SKIP() << "no catalog administrator on this system";
    InjectedTrust trust;
    trust.result = static_cast<LONG>(0x800B0100);
    checker.SetTrustVerifier(&trust);
    // A file that cannot be opened is never handed to the platform (what it
    // would read there was not looked at first): its open's error, and no
    // catalog is searched for it, with the fallback on or off.
    for (const int fallback : {1, 0}) {
        SCOPED_TRACE(fallback);
        checker.SetCatalogFallback(fallback);
        trust.verifyCalls = 0;
        EXPECT_EQ(checker.VerifyFile(Fixture(L"no-such-file.exe")), SIGNATURE_TRUST_FAILURE);
        EXPECT_EQ(checker.GetLastTrustError(), ERROR_FILE_NOT_FOUND);
        EXPECT_EQ(trust.verifyCalls, 0);
    }
}

namespace {
std::wstring CatalogTag(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return L"";
    BYTE hash[100];
    DWORD size = sizeof(hash);
    BOOL ok = CryptCATAdminCalcHashFromFileHandle(file, &size, hash, 0);
    CloseHandle(file);
    if (!ok) return L"";
    std::wstring tag;
    wchar_t digits[3];
    for (DWORD i = 0; i < size; ++i) {
        _snwprintf(digits, 3, L"%02X", hash[i]);
        tag.append(digits, 2);
    }
    return tag;
}
}  // namespace

TEST_F(Signatures, MemberCacheAnswersForUnsignedFilesItLists) {
    if (!checker.HasCatalogFunctions() || !checker.HasCatalogContext() ||
        checker.HasStrongHashFunctions())
        GTEST_SKIP() << "basic catalog functions not available";
    std::wstring tag = CatalogTag(Fixture(L"unsigned.exe"));
    ASSERT_EQ(tag.size(), 40u);

    CatalogMemberCache cache;
    auto record = std::make_unique<CatalogRecord>();
    record->path = L"C:\\windows\\system32\\catroot\\test.cat";
    record->status = SIGNATURE_EXPIRED;
    record->signer.name = L"Catalog Publisher";
    record->signer.signingTime = L"01/02/2019 03:04:05";
    record->counterSigners.push_back(SignerInfo{L"Catalog Stamp", L"", L"01/02/2019 03:04:05"});
    cache.AddMember(tag, cache.AddRecord(std::move(record)));
    ASSERT_NE(cache.Find(tag), nullptr);
    EXPECT_EQ(cache.Find(tag)->size(), 1u);
    EXPECT_EQ(cache.Find(L"00"), nullptr);

    checker.SetMemberCache(&cache);
    SignerInfo signer;
    SignerList counter;
    EXPECT_EQ(checker.VerifyFile(Fixture(L"unsigned.exe"), &signer, &counter), SIGNATURE_EXPIRED);
    EXPECT_EQ(signer.GetName(), L"Catalog Publisher");
    EXPECT_EQ(signer.GetSigningTime(), L"01/02/2019 03:04:05");
    ASSERT_EQ(counter.size(), 1u);
    EXPECT_EQ(counter.front().GetName(), L"Catalog Stamp");

    // A later catalog with a valid signature speaks for the file, and only
    // its own signer and counter-signers are reported.
    auto second = std::make_unique<CatalogRecord>();
    second->status = SIGNATURE_VALID;
    second->signer.name = L"Second Catalog";
    cache.AddMember(tag, cache.AddRecord(std::move(second)));
    EXPECT_EQ(cache.Find(tag)->size(), 2u);
    signer = SignerInfo();
    counter.clear();
    EXPECT_EQ(checker.VerifyFile(Fixture(L"unsigned.exe"), &signer, &counter), SIGNATURE_VALID);
    EXPECT_EQ(signer.GetName(), L"Second Catalog");
    EXPECT_TRUE(counter.empty());

    // A signed file never reaches the catalogs; a file the cache does not list is 7.
    EXPECT_EQ(checker.VerifyFile(Fixture(L"kelmar.exe"), &signer), SIGNATURE_VALID);
    EXPECT_EQ(checker.VerifyFile(Fixture(L"debian-signed.efi") + L".missing"),
              SIGNATURE_TRUST_FAILURE);
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFileBytes(
        dir / L"other.exe", testsupport::ReadFileBytes(Fixture(L"unsigned.exe")) + "x"));
    InjectedTrust trust;
    trust.result = static_cast<LONG>(0x800B0100);
    checker.SetTrustVerifier(&trust);
    EXPECT_EQ(checker.VerifyFile(dir / L"other.exe"), SIGNATURE_CATALOG_UNAVAILABLE);
}

TEST(CatalogMemberCacheLoad, FolderWithoutCatalogsGivesZero) {
    testsupport::TempDir dir;
    CatalogMemberCache cache;
    EXPECT_EQ(cache.LoadCatalogFolder(dir.Path()), 0);
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"broken.cat", "not a catalog"));
    EXPECT_EQ(cache.LoadCatalogFile(dir / L"broken.cat"), 0);
    EXPECT_EQ(cache.LoadCatalogFolder(dir.Path()), 1);  // found one, skipped it
}

TEST(CatalogAdministration, AddCatalogNeedsAMemberName) {
    SignatureChecker checker;
    EXPECT_EQ(checker.AddCatalog(L"C:\\windows\\temp\\"), 0);
    EXPECT_EQ(checker.AddCatalog(L""), 0);
}

TEST(SignatureInstance, CreatedOnFirstUseAndReleased) {
    SignatureCheckerHolder& first = GetSignatureCheckerInstance();
    EXPECT_EQ(&GetSignatureCheckerInstance(), &first);
    ASSERT_NE(first.GetChecker(), nullptr);
    testsupport::TempDir dir;
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"notes.txt", "text"));
    EXPECT_EQ(first.VerifyFileSignature(dir / L"notes.txt"), SIGNATURE_TRUST_FAILURE);
    EXPECT_EQ(static_cast<DWORD>(first.GetLastTrustError()), 0x800B0003u);
    first.DeleteSignatureChecker();
    EXPECT_EQ(first.GetChecker(), nullptr);
    EXPECT_EQ(first.GetLastTrustError(), 0);
    ReleaseSignatureCheckerInstance();
    SignatureCheckerHolder& again = GetSignatureCheckerInstance();
    EXPECT_NE(again.GetChecker(), nullptr);
    ReleaseSignatureCheckerInstance();
}

TEST(SignerTime, FormatKeepsEveryDigitOfTheYear) {
    struct Row {
        WORD year, month, day, hour, minute, second;
        const wchar_t* text;
    };
    const Row rows[] = {
        {2018, 3, 7, 14, 5, 9, L"03/07/2018 14:05:09"},
        {1999, 12, 31, 23, 59, 59, L"12/31/1999 23:59:59"},
        {2045, 1, 1, 0, 0, 0, L"01/01/2045 00:00:00"},
    };
    for (const Row& r : rows) {
        SYSTEMTIME st{r.year, r.month, 0, r.day, r.hour, r.minute, r.second, 0};
        FILETIME ft{};
        ASSERT_TRUE(SystemTimeToFileTime(&st, &ft));
        EXPECT_EQ(FormatSignerTime(ft), r.text);
    }
    FILETIME bad{0xFFFFFFFF, 0xFFFFFFFF};
    EXPECT_EQ(FormatSignerTime(bad), L"");
}

namespace {
// TSTInfo: version 1, policy 1.2.3.4, empty messageImprint, serial 5, genTime.
std::vector<BYTE> TstInfo(const std::string& genTime, BYTE timeTag = 0x18) {
    std::vector<BYTE> body = {0x02, 0x01, 0x01, 0x06,    0x03,
                              0x2A, 0x03, 0x04, 0x30,    0x00,
                              0x02, 0x01, 0x05, timeTag, static_cast<BYTE>(genTime.size())};
    for (char c : genTime) body.push_back(static_cast<BYTE>(c));
    for (BYTE b : {0x01, 0x01, 0x00}) body.push_back(b);  // ordering BOOLEAN, ignored
    std::vector<BYTE> der(body.size() + 2);
    der[0] = 0x30;
    der[1] = static_cast<BYTE>(body.size());
    std::copy(body.begin(), body.end(), der.begin() + 2);
    return der;
}
}  // namespace

TEST(TimeStampToken, GenTimeOfTstInfo) {
    struct Row {
        std::string genTime;
        BYTE tag;
        bool ok;
        WORD ms;
    };
    const Row rows[] = {
        {"20231114221320Z", 0x18, true, 0},
        {"20231114221320.5Z", 0x18, true, 500},
        {"20231114221320.123456Z", 0x18, true, 123},
        {"231114221320Z", 0x17, false, 0},    // UTCTime is not genTime
        {"20231114221320", 0x18, false, 0},   // no zone
        {"2023111422132xZ", 0x18, false, 0},  // not digits
        {"20231314221320Z", 0x18, false, 0},  // month 13
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.genTime);
        std::vector<BYTE> der = TstInfo(r.genTime, r.tag);
        FILETIME ft{1, 2};
        ASSERT_EQ(ParseTimeStampGenTime(der.data(), static_cast<DWORD>(der.size()), ft),
                  r.ok ? 1 : 0);
        if (!r.ok) {
            EXPECT_EQ(ft.dwLowDateTime, 1u);
            EXPECT_EQ(ft.dwHighDateTime, 2u);
            continue;
        }
        SYSTEMTIME st{};
        ASSERT_TRUE(FileTimeToSystemTime(&ft, &st));
        EXPECT_EQ(st.wYear, 2023);
        EXPECT_EQ(st.wMonth, 11);
        EXPECT_EQ(st.wDay, 14);
        EXPECT_EQ(st.wHour, 22);
        EXPECT_EQ(st.wMinute, 13);
        EXPECT_EQ(st.wSecond, 20);
        EXPECT_EQ(st.wMilliseconds, r.ms);
    }
    // The same inside an OCTET STRING, as Wine's crypt32 hands the content out.
    std::vector<BYTE> wrapped = TstInfo("20231114221320Z");
    wrapped.insert(wrapped.begin(), {0x04, static_cast<BYTE>(wrapped.size())});
    FILETIME unwrapped{};
    ASSERT_EQ(ParseTimeStampGenTime(wrapped.data(), static_cast<DWORD>(wrapped.size()), unwrapped),
              1);
    SYSTEMTIME st{};
    ASSERT_TRUE(FileTimeToSystemTime(&unwrapped, &st));
    EXPECT_EQ(st.wYear, 2023);
    EXPECT_EQ(st.wSecond, 20);

    // Cut anywhere, the element lengths no longer fit: never read past the end.
    std::vector<BYTE> der = TstInfo("20231114221320Z");
    for (size_t cut = 0; cut < der.size() - 3; ++cut) {
        FILETIME ft{};
        EXPECT_EQ(ParseTimeStampGenTime(der.data(), static_cast<DWORD>(cut), ft), 0) << cut;
    }
    FILETIME ft{};
    EXPECT_EQ(ParseTimeStampGenTime(nullptr, 10, ft), 0);
}

namespace {
// The primary signer record of a signed file, as the message holds it.
std::vector<BYTE> SignerRecordOf(const std::wstring& path) {
    HCRYPTMSG msg = nullptr;
    DWORD encoding = 0, contentType = 0, formatType = 0;
    std::vector<BYTE> record;
    if (!CryptQueryObject(CERT_QUERY_OBJECT_FILE, path.c_str(),
                          CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED, CERT_QUERY_FORMAT_FLAG_BINARY,
                          0, &encoding, &contentType, &formatType, nullptr, &msg, nullptr))
        return record;
    DWORD size = 0;
    if (CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &size)) {
        record.resize(size);
        if (!CryptMsgGetParam(msg, CMSG_SIGNER_INFO_PARAM, 0, record.data(), &size)) record.clear();
    }
    CryptMsgClose(msg);
    return record;
}
}  // namespace

namespace {
// Time stamps are made when the fixtures are signed: within minutes of the
// file's own time, and far from the signing-time attribute (2022).
::testing::AssertionResult MadeWithTheFile(const FILETIME& time, const std::wstring& file) {
    WIN32_FILE_ATTRIBUTE_DATA made{};
    if (!GetFileAttributesExW(file.c_str(), GetFileExInfoStandard, &made))
        return ::testing::AssertionFailure() << "no file";
    auto ticks = [](const FILETIME& t) {
        return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    };
    const unsigned long long tenMinutes = 10ull * 60 * 10000000;
    unsigned long long a = ticks(time), b = ticks(made.ftLastWriteTime);
    if (a + tenMinutes > b && a < b + tenMinutes) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "time stamp " << testing::PrintToString(FormatSignerTime(time))
           << " is not near the file's time";
}
}  // namespace

TEST_F(Signatures, SigningTimeFallsBackToTheTimeStampNeverToNow) {
    for (const wchar_t* file : {L"timestamped.exe", L"countersigned.exe"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(file)));
        std::vector<BYTE> record = SignerRecordOf(Fixture(file));
        ASSERT_FALSE(record.empty());
        CMSG_SIGNER_INFO signer = *reinterpret_cast<const CMSG_SIGNER_INFO*>(record.data());
        FILETIME time{};
        ASSERT_EQ(GetSignatureTime(signer, time), 1);
        EXPECT_EQ(FormatSignerTime(time), L"04/15/2022 05:20:00");  // the signing-time attribute

        signer.AuthAttrs.cAttr = 0;  // no signing-time attribute: the time stamp's time
        ASSERT_EQ(GetSignatureTime(signer, time), 1);
        EXPECT_TRUE(MadeWithTheFile(time, Fixture(file)));

        signer.UnauthAttrs.cAttr = 0;  // no time in the signature at all
        FILETIME untouched{3, 4};
        EXPECT_EQ(GetSignatureTime(signer, untouched), 0);
        EXPECT_EQ(untouched.dwLowDateTime, 3u);
    }
}
