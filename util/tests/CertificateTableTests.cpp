// The certificate table of a program read before the platform's check: the
// decoder on images made here, the verdicts of programs whose table was
// replaced (a signed fixture's bytes with a crafted table), and the signed
// message read back where the platform's decoder stopped.

#include <gtest/gtest.h>

#include "VostrelUtil/CertificateTable.h"
#include "VostrelUtil/FileSignatures.h"

#include <psapi.h>

#include <cstring>
#include <string>
#include <vector>

#include "CatalogFolderFiles.h"
#include "NameDer.h"
#include "TRVUtilities/Handles.h"
#include "testsupport/TestSupport.h"

using namespace VostrelUtil;

namespace {

std::wstring Fixture(const std::wstring& name) {
    return testsupport::ProgramDir() + L"\\signing-fixtures\\" + name;
}

void PutWord(std::string& b, size_t at, uint16_t v) {
    b[at] = static_cast<char>(v);
    b[at + 1] = static_cast<char>(v >> 8);
}

void PutDword(std::string& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + i] = static_cast<char>(v >> (8 * i));
}

uint32_t GetDword(const std::string& b, size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<BYTE>(b[at + i]);
    return v;
}

// Where an image's headers keep what the rows change.
struct Layout {
    size_t optional = 0;   // the optional header
    size_t directory = 0;  // the security directory's slot
    size_t count = 0;      // NumberOfRvaAndSizes
};

Layout LayoutOf(const std::string& image) {
    Layout l;
    const size_t nt = GetDword(image, 0x3C);
    l.optional = nt + 24;
    const bool plus = static_cast<BYTE>(image[l.optional]) == 0x0B &&
                      static_cast<BYTE>(image[l.optional + 1]) == 0x02;
    l.count = l.optional + (plus ? 108 : 92);
    l.directory = l.optional + (plus ? 112 : 96) + 4 * 8;
    return l;
}

// The headers of a PE32+ image with no sections and no certificate table.
std::string BareImage() {
    std::string b(0x200, '\0');
    b[0] = 'M';
    b[1] = 'Z';
    PutDword(b, 0x3C, 0x40);
    memcpy(&b[0x40], "PE\0\0", 4);
    PutWord(b, 0x44, 0x8664);
    PutWord(b, 0x44 + 16, 240);  // SizeOfOptionalHeader
    PutWord(b, 0x58, 0x20B);
    PutDword(b, 0x58 + 108, 16);
    return b;
}

// One WIN_CERTIFICATE entry, padded to eight bytes; stated: the length its
// header states (-1: its own).
std::string Entry(uint16_t type, const std::string& content, uint16_t revision = 0x0200,
                  int64_t stated = -1) {
    std::string e(8, '\0');
    PutDword(
        e, 0,
        stated >= 0 ? static_cast<uint32_t>(stated) : static_cast<uint32_t>(8 + content.size()));
    PutWord(e, 4, revision);
    PutWord(e, 6, type);
    e += content;
    e.resize((e.size() + 7) / 8 * 8, '\0');
    return e;
}

// The image with its certificate table replaced by table (where the old one
// began, else at its end), the directory stating size (0: the table's own).
std::string WithTable(const std::string& image, const std::string& table, uint32_t size = 0) {
    const Layout l = LayoutOf(image);
    size_t at = GetDword(image, l.directory);
    if (at == 0 || at > image.size()) at = (image.size() + 7) / 8 * 8;
    std::string b = image.substr(0, at);
    b.resize(at, '\0');
    b += table;
    PutDword(b, l.directory, static_cast<uint32_t>(at));
    PutDword(b, l.directory + 4, size ? size : static_cast<uint32_t>(table.size()));
    return b;
}

// The first entry's content of a signed program.
std::string FirstEntryContent(const std::string& program) {
    const Layout l = LayoutOf(program);
    const size_t at = GetDword(program, l.directory);
    return program.substr(at + 8, GetDword(program, at) - 8);
}

CertificateTableForm FormOf(const std::string& image, CertificateEntry* entry = nullptr) {
    CertificateEntry scratch;
    return ReadCertificateTable(MemoryBytes(image.data(), image.size()), entry ? *entry : scratch);
}

const std::string kSome = std::string("\x30\x03\x02\x01\x01", 5);

}  // namespace

TEST(CertificateTable, FormsOfTheTableAndItsFirstEntry) {
    const std::string bare = BareImage();
    const std::string signedOne = WithTable(bare, Entry(2, kSome));
    auto edit = [](std::string b, size_t at, uint32_t v, int width) {
        if (width == 2) {
            PutWord(b, at, static_cast<uint16_t>(v));
        } else {
            PutDword(b, at, v);
        }
        return b;
    };
    const Layout l = LayoutOf(bare);
    // A PE32 image finds its directory 16 bytes earlier.
    std::string pe32 = edit(bare, l.optional, 0x10B, 2);
    pe32 = edit(pe32, l.optional + 92, 16, 4);
    const struct {
        const char* what;
        std::string image;
        CertificateTableForm form;
    } rows[] = {
        {"signed data, revision 2", signedOne, CertificateTableForm::SignedData},
        {"signed data, revision 1", WithTable(bare, Entry(2, kSome, 0x0100)),
         CertificateTableForm::SignedData},
        {"PE32 image", WithTable(pe32, Entry(2, kSome)), CertificateTableForm::SignedData},
        {"no table", bare, CertificateTableForm::NoTable},
        {"X.509 entry", WithTable(bare, Entry(1, kSome)), CertificateTableForm::OtherType},
        {"reserved entry", WithTable(bare, Entry(3, kSome)), CertificateTableForm::OtherType},
        {"terminal-server entry", WithTable(bare, Entry(4, kSome)),
         CertificateTableForm::OtherType},
        {"type 0", WithTable(bare, Entry(0, kSome)), CertificateTableForm::OtherType},
        {"revision 0", WithTable(bare, Entry(2, kSome, 0)),
         CertificateTableForm::UndefinedRevision},
        {"revision 0x0101", WithTable(bare, Entry(2, kSome, 0x0101)),
         CertificateTableForm::UndefinedRevision},
        {"revision 0x0300", WithTable(bare, Entry(2, kSome, 0x0300)),
         CertificateTableForm::UndefinedRevision},
        {"length 0", WithTable(bare, Entry(2, kSome, 0x0200, 0)), CertificateTableForm::Malformed},
        {"length below the header", WithTable(bare, Entry(2, kSome, 0x0200, 7)),
         CertificateTableForm::Malformed},
        {"length of the header alone", WithTable(bare, Entry(2, kSome, 0x0200, 8)),
         CertificateTableForm::Malformed},
        {"length past the table, within the file",
         WithTable(bare, Entry(2, kSome, 0x0200, 17) + std::string(8, '\0'), 16),
         CertificateTableForm::Malformed},
        {"length past the file", WithTable(bare, Entry(2, kSome, 0x0200, 0xFFFFFFF0u)),
         CertificateTableForm::Malformed},
        {"table past the file", WithTable(bare, Entry(2, kSome), 24),
         CertificateTableForm::Malformed},
        {"table shorter than a header", WithTable(bare, Entry(2, kSome), 4),
         CertificateTableForm::Malformed},
        {"table at offset 0", edit(signedOne, l.directory, 0, 4), CertificateTableForm::Malformed},
        {"table of size 0", edit(signedOne, l.directory + 4, 0, 4),
         CertificateTableForm::Malformed},
        {"directory beyond NumberOfRvaAndSizes", edit(signedOne, l.count, 4, 4),
         CertificateTableForm::Malformed},
        {"directory beyond SizeOfOptionalHeader", edit(signedOne, 0x44 + 16, 0, 2),
         CertificateTableForm::Malformed},
        {"no directories, none stated", edit(bare, l.count, 0, 4), CertificateTableForm::NoTable},
        {"first signed data, then X.509", WithTable(bare, Entry(2, kSome) + Entry(1, kSome)),
         CertificateTableForm::SignedData},
        {"first X.509, then signed data", WithTable(bare, Entry(1, kSome) + Entry(2, kSome)),
         CertificateTableForm::OtherType},
        {"first signed data, then a cut entry",
         WithTable(bare, Entry(2, kSome) + std::string("\x04\0\0\0\0\x02\x02\0", 8)),
         CertificateTableForm::SignedData},
        {"not MZ", edit(signedOne, 0, 'Z' | ('M' << 8), 2), CertificateTableForm::NotAnImage},
        {"no PE signature", edit(signedOne, 0x40, 0x4558, 2), CertificateTableForm::NotAnImage},
        {"headers past the file", edit(signedOne, 0x3C, 0x10000, 4),
         CertificateTableForm::NotAnImage},
        {"optional header of no known magic", edit(signedOne, l.optional, 0x107, 2),
         CertificateTableForm::NotAnImage},
        {"a signed message of its own", std::string(kSome), CertificateTableForm::NotAnImage},
        {"empty", std::string(), CertificateTableForm::NotAnImage},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        CertificateEntry entry;
        entry.length = 12345;
        EXPECT_EQ(FormOf(row.image, &entry), row.form)
            << CertificateTableFormName(FormOf(row.image));
        // The entry is told for the forms that name one, else left as it was.
        const bool named = row.form == CertificateTableForm::SignedData ||
                           row.form == CertificateTableForm::OtherType ||
                           row.form == CertificateTableForm::UndefinedRevision;
        EXPECT_EQ(entry.length, named ? 13u : 12345u);
    }
    CertificateEntry entry;
    ASSERT_EQ(FormOf(WithTable(bare, Entry(2, kSome, 0x0100)), &entry),
              CertificateTableForm::SignedData);
    EXPECT_EQ(entry.offset, 0x200u);
    EXPECT_EQ(entry.revision, 0x0100);
    EXPECT_EQ(entry.type, 2);
}

// Every cut of a signed image short of its end is read without a fault and
// never as a whole signed entry; nor is one byte changed anywhere made into
// a form past the file.
TEST(CertificateTable, CutAndChangedImagesAreReadWithinTheirBytes) {
    const std::string image = WithTable(BareImage(), Entry(2, kSome));
    for (size_t cut = 0; cut < image.size(); ++cut) {
        const std::string part = image.substr(0, cut);
        EXPECT_NE(FormOf(part), CertificateTableForm::SignedData) << cut;
    }
    for (size_t at = 0; at < image.size(); ++at) {
        std::string changed = image;
        changed[at] = static_cast<char>(changed[at] ^ 0xA5);
        CertificateEntry entry;
        if (FormOf(changed, &entry) == CertificateTableForm::SignedData) {
            EXPECT_LE(entry.offset + entry.length, changed.size()) << at;
            EXPECT_GT(entry.length, 8u) << at;
        }
    }
}

namespace {

// Counts the checks the platform was asked for and answers them itself.
class CountingTrust final : public ITrustVerifier {
public:
    LONG result = 0;
    LONG catalogResult = 0;
    int verifyCalls = 0;
    LONG Verify(GUID*, WINTRUST_DATA* data) override {
        if (data->dwStateAction != WTD_STATEACTION_VERIFY) return 0;
        ++verifyCalls;
        return data->dwUnionChoice == WTD_CHOICE_CATALOG ? catalogResult : result;
    }
};

class CertificateTables : public ::testing::Test {
protected:
    void SetUp() override {
        program = testsupport::ReadFileBytes(Fixture(L"kelmar.exe"));
        ASSERT_FALSE(program.empty())
            << "signing fixtures missing: run through ctest (fixture signing_fixtures)";
        ASSERT_EQ(FormOf(program), CertificateTableForm::SignedData);
        signature = FirstEntryContent(program);
    }
    std::wstring Write(const std::wstring& name, const std::string& bytes) {
        const std::wstring path = dir / name;
        EXPECT_TRUE(testsupport::WriteFileBytes(path, bytes));
        return path;
    }
    testsupport::TempDir dir;
    std::string program;    // a signed program
    std::string signature;  // its signed message
    SignatureChecker checker;
};

}  // namespace

// A table whose first entry is no signed data of a defined revision, whole
// within the table, is not signed (TRUST_E_NOSIGNATURE), and the platform is
// not asked: Wine's check ends the process on an X.509 entry. The checks
// through the platform itself run first: a fault there ends this program.
TEST_F(CertificateTables, AnEntryNoSignedDataIsNotSignedWithoutThePlatformsCheck) {
    const struct {
        const char* what;
        std::string table;
        uint32_t size;  // as the directory states it; 0: the table's own
        SignatureStatus status;
    } rows[] = {
        {"X.509 entry", Entry(1, signature), 0, SIGNATURE_NOT_SIGNED},
        {"reserved entry (3)", Entry(3, signature), 0, SIGNATURE_NOT_SIGNED},
        {"terminal-server entry (4)", Entry(4, signature), 0, SIGNATURE_NOT_SIGNED},
        {"X.509 entry of revision 1", Entry(1, signature, 0x0100), 0, SIGNATURE_NOT_SIGNED},
        {"undefined revision", Entry(2, signature, 0x0300), 0, SIGNATURE_NOT_SIGNED},
        {"length past the table, within the file",
         Entry(2, signature, 0x0200, 8 + signature.size() + 16) + std::string(64, '\0'),
         static_cast<uint32_t>(Entry(2, signature).size()), SIGNATURE_NOT_SIGNED},
        {"length below the header", Entry(2, signature, 0x0200, 4), 0, SIGNATURE_NOT_SIGNED},
        {"table past the file", Entry(2, signature), 0x7FFFFFF0, SIGNATURE_NOT_SIGNED},
        {"first X.509, then the signature", Entry(1, signature) + Entry(2, signature), 0,
         SIGNATURE_NOT_SIGNED},
        // The first entry is the signature read; what follows is not.
        {"first the signature, then X.509", Entry(2, signature) + Entry(1, signature), 0,
         SIGNATURE_VALID},
        {"the signature as signed", Entry(2, signature), 0, SIGNATURE_VALID},
    };
    // Counted: every check the platform is asked for says "not signed".
    CountingTrust counting;
    counting.result = static_cast<LONG>(0x800B0100);
    checker.SetCatalogFallback(0);
    for (const bool platform : {true, false}) {
        checker.SetTrustVerifier(platform ? nullptr : &counting);
        for (const auto& row : rows) {
            SCOPED_TRACE(testing::Message() << row.what << (platform ? ", platform" : ", counted"));
            const std::wstring path =
                Write(L"crafted.exe", WithTable(program, row.table, row.size));
            counting.verifyCalls = 0;
            const SignatureStatus expected = platform ? row.status : SIGNATURE_NOT_SIGNED;
            SignerInfo signer;
            EXPECT_EQ(checker.VerifyFile(path, &signer), expected);
            EXPECT_EQ(signer.GetName(),
                      expected == SIGNATURE_VALID ? L"Kelmar Verozaru Inc." : L"");
            EXPECT_EQ(checker.GetLastTrustError(), 0);
            // A held file is read through its handle alike.
            TRVUtilities::UniqueFile held(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                      nullptr, OPEN_EXISTING, 0, nullptr));
            ASSERT_TRUE(held);
            EXPECT_EQ(checker.VerifyOpenFile(held.get(), path), expected);
            if (!platform) {
                EXPECT_EQ(counting.verifyCalls, row.status == SIGNATURE_VALID ? 2 : 0);
            }
        }
    }
    checker.SetTrustVerifier(nullptr);
}

// A program listed in a catalog by its image hash (which leaves the table
// out) is checked against the catalog whatever entry its table holds; the
// platform's catalog check reads the member's bytes, never its table.
TEST_F(CertificateTables, AProgramWithAnEntryNoSignedDataIsStillFoundInACatalog) {
    if (!checker.HasCatalogFunctions() || !checker.HasCatalogContext())
        GTEST_SKIP() << "no catalog administrator on this system";
    const std::string member = testsupport::ReadFileBytes(Fixture(L"catalog-member-1.exe"));
    ASSERT_EQ(FormOf(member), CertificateTableForm::NoTable);
    catalogfolder::Files files;
    ASSERT_TRUE(files.Put(L"catalog-kelmar.cat", L"VostrelTestTableMember.cat"));
    for (const uint16_t type : {1, 3, 4}) {
        SCOPED_TRACE(type);
        const std::wstring path = Write(L"member.exe", WithTable(member, Entry(type, signature)));
        SignerInfo signer;
        EXPECT_EQ(checker.VerifyFile(path, &signer), SIGNATURE_VALID);
        EXPECT_EQ(signer.GetName(), L"Kelmar Verozaru Inc.");
    }
}

namespace {

// A DER element of any length up to 4 GiB.
std::string Der(BYTE tag, const std::string& content) {
    std::string der(1, static_cast<char>(tag));
    const size_t n = content.size();
    if (n < 0x80) {
        der += static_cast<char>(n);
    } else {
        std::string octets;
        for (size_t rest = n; rest > 0; rest >>= 8)
            octets.insert(octets.begin(), static_cast<char>(rest));
        der += static_cast<char>(0x80 | octets.size());
        der += octets;
    }
    return der + content;
}

std::string Str(const std::vector<BYTE>& bytes) {
    return std::string(bytes.begin(), bytes.end());
}

// A signed message holding the certificates (no signer), and after them
// filler bytes of the given size in the certificates' set.
std::string MessageHolding(const std::vector<std::vector<BYTE>>& certificates, size_t filler = 0) {
    std::string all;
    for (const auto& c : certificates) all += Str(c);
    if (filler) all += Der(0x04, std::string(filler, 'f'));
    const std::string data = Str({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01});
    const std::string signedData =
        Der(0x30, std::string("\x02\x01\x01\x31\x00", 5) + Der(0x30, Der(0x06, data)) +
                      Der(0xA0, all) + std::string("\x31\x00", 2));
    return Der(0x30, Der(0x06, Str({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02})) +
                         Der(0xA0, signedData));
}

// A certificate whose subject's length is indefinite, and a plain one.
std::vector<BYTE> PlainCertificate() {
    return nameder::CertificateOf(
        nameder::NameOf({{nameder::kOidCN, 0x0C, "Kelmar Verozaru Inc."}}));
}

std::vector<BYTE> IndefiniteCertificate() {
    const std::vector<BYTE> plain =
        nameder::NameOf({{nameder::kOidCN, 0x0C, "Kelmar Verozaru Inc."}});
    const std::vector<BYTE> rdn(plain.begin() + 2, plain.end());
    return nameder::CertificateOf(nameder::Joined({{0x30, 0x80}, rdn, {0x00, 0x00}}));
}

// The elements of a DER element's content, as (start, size) within it.
std::vector<std::pair<size_t, size_t>> Children(const std::string& der, size_t start, size_t end) {
    std::vector<std::pair<size_t, size_t>> out;
    while (start < end) {
        size_t p = start + 1;
        size_t length = static_cast<BYTE>(der[p++]);
        if (length & 0x80) {
            const size_t octets = length & 0x7F;
            length = 0;
            for (size_t i = 0; i < octets; ++i)
                length = (length << 8) | static_cast<BYTE>(der[p++]);
        }
        out.push_back({start, p + length - start});
        start = p + length;
    }
    return out;
}

size_t ContentStart(const std::string& der, size_t at) {
    const BYTE first = static_cast<BYTE>(der[at + 1]);
    return at + 2 + ((first & 0x80) ? (first & 0x7F) : 0);
}

// A signed message with one more certificate among its certificates.
std::string WithCertificate(const std::string& message, const std::vector<BYTE>& certificate) {
    const auto top = Children(message, ContentStart(message, 0), message.size());
    const size_t wrapped = top.at(1).first;  // [0] SignedData
    const size_t signedData = ContentStart(message, wrapped);
    const size_t signedEnd =
        signedData + Children(message, signedData, wrapped + top.at(1).second).at(0).second;
    const auto fields = Children(message, ContentStart(message, signedData), signedEnd);
    std::string rebuilt;
    for (const auto& f : fields) {
        const std::string element = message.substr(f.first, f.second);
        if (static_cast<BYTE>(element[0]) == 0xA0) {
            const size_t c = ContentStart(message, f.first);
            rebuilt += Der(0xA0, message.substr(c, f.first + f.second - c) + Str(certificate));
        } else {
            rebuilt += element;
        }
    }
    return Der(0x30,
               message.substr(top.at(0).first, top.at(0).second) + Der(0xA0, Der(0x30, rebuilt)));
}

constexpr LONG kAsn1Corrupt = static_cast<LONG>(0x80093104);  // CRYPT_E_ASN1_CORRUPT
constexpr DWORD kWrongUsage = 0x800B0110;                     // CERT_E_WRONG_USAGE

}  // namespace

// Where the platform's decoder stops at a name not read here, the message
// the name is looked for in is the one the platform read: the first entry of
// a program's table without its header, or a catalog whole, of up to 64 MB.
TEST_F(CertificateTables, ANameNotReadIsFoundInTheMessageThePlatformRead) {
    const std::string unreadable = MessageHolding({PlainCertificate(), IndefiniteCertificate()});
    const std::string plain = MessageHolding({PlainCertificate()});
    const struct {
        const char* what;
        std::string file;
        DWORD error;
    } rows[] = {
        {"program, one entry", WithTable(program, Entry(2, unreadable)), kWrongUsage},
        {"program, the name in the first of two entries",
         WithTable(program, Entry(2, unreadable) + Entry(2, plain)), kWrongUsage},
        {"program, the name in the second of two entries",
         WithTable(program, Entry(2, plain) + Entry(2, unreadable)), 0x80093104u},
        {"program, the name in an entry of revision 1",
         WithTable(program, Entry(2, unreadable, 0x0100)), kWrongUsage},
        {"program, an entry of 70 KB",
         WithTable(program, Entry(2, MessageHolding({IndefiniteCertificate()}, 70 * 1024))),
         kWrongUsage},
        {"message of 70 KB", MessageHolding({IndefiniteCertificate()}, 70 * 1024), kWrongUsage},
        {"message of 70 KB, no such name", MessageHolding({PlainCertificate()}, 70 * 1024),
         0x80093104u},
    };
    CountingTrust trust;
    trust.result = kAsn1Corrupt;
    checker.SetTrustVerifier(&trust);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const std::wstring path = Write(L"unreadable.exe", row.file);
        EXPECT_EQ(checker.VerifyFile(path), SIGNATURE_TRUST_FAILURE);
        EXPECT_EQ(static_cast<DWORD>(checker.GetLastTrustError()), row.error);
        TRVUtilities::UniqueFile held(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                  nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(held);
        EXPECT_EQ(checker.VerifyOpenFile(held.get(), path), SIGNATURE_TRUST_FAILURE);
        EXPECT_EQ(static_cast<DWORD>(checker.GetLastTrustError()), row.error);
    }
    checker.SetTrustVerifier(nullptr);
}

// A catalog's signer chain holding such a name: the catalog is read, not the
// program it lists (which holds no signature).
TEST_F(CertificateTables, ANameNotReadInACatalogsChainIsFoundInTheCatalog) {
    const std::string catalog = testsupport::ReadFileBytes(Fixture(L"catalog-kelmar.cat"));
    ASSERT_FALSE(catalog.empty());
    const std::wstring member = Fixture(L"catalog-member-1.exe");
    if (!checker.HasCatalogFunctions() || !checker.HasCatalogContext())
        GTEST_SKIP() << "no catalog administrator on this system";
    catalogfolder::Files files;
    const std::wstring name = L"VostrelTestUnreadableName.cat";
    ASSERT_TRUE(files.Put(L"catalog-kelmar.cat", name));  // gone when the test ends
    ASSERT_TRUE(testsupport::WriteFileBytes(catalogfolder::Files::Path(name),
                                            WithCertificate(catalog, IndefiniteCertificate())));
    CountingTrust trust;
    trust.result = static_cast<LONG>(0x800B0100);  // the member holds no signature
    trust.catalogResult = kAsn1Corrupt;
    checker.SetTrustVerifier(&trust);
    EXPECT_EQ(checker.VerifyFile(member), SIGNATURE_TRUST_FAILURE);
    EXPECT_EQ(static_cast<DWORD>(checker.GetLastTrustError()), kWrongUsage);
    // The catalog as signed holds no such name.
    ASSERT_TRUE(testsupport::WriteFileBytes(catalogfolder::Files::Path(name), catalog));
    EXPECT_EQ(checker.VerifyFile(member), SIGNATURE_TRUST_FAILURE);
    EXPECT_EQ(checker.GetLastTrustError(), kAsn1Corrupt);
    checker.SetTrustVerifier(nullptr);
}

namespace {

SIZE_T PeakUse() {
    PROCESS_MEMORY_COUNTERS counters{};
    counters.cb = sizeof(counters);
    return GetProcessMemoryInfo(GetCurrentProcess(), &counters, sizeof(counters))
               ? counters.PeakWorkingSetSize
               : 0;
}

}  // namespace

// The message's size is checked against the file and the bound before
// anything is allocated: a header's word is no size the file has.
TEST_F(CertificateTables, ASignedMessageIsReadWithinTheFileAndTheBound) {
    const std::string message = MessageHolding({IndefiniteCertificate()});
    auto read = [](const std::wstring& path, std::vector<BYTE>& into,
                   unsigned long long bound = kSignedMessageBound) {
        TRVUtilities::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                                  nullptr, OPEN_EXISTING, 0, nullptr));
        return file ? ReadSignedMessage(file.get(), into, bound) : -1;
    };
    std::vector<BYTE> got;
    // The entry's content, without its header, and the file whole.
    ASSERT_EQ(read(Write(L"one.exe", WithTable(program, Entry(2, message))), got), 1);
    EXPECT_EQ(std::string(got.begin(), got.end()), message);
    ASSERT_EQ(read(Write(L"one.p7b", message), got), 1);
    EXPECT_EQ(std::string(got.begin(), got.end()), message);
    // The bound holds for an entry and a file alike, at its very byte.
    const std::wstring entry = Write(L"bound.exe", WithTable(program, Entry(2, message)));
    const size_t content = message.size();
    EXPECT_EQ(read(entry, got, content), 1);
    got.assign(1, 0x55);
    EXPECT_EQ(read(entry, got, content - 1), 0);
    EXPECT_EQ(read(Write(L"bound.p7b", message), got, message.size() - 1), 0);
    EXPECT_EQ(got, std::vector<BYTE>(1, 0x55));

    // Headers stating far more than the file holds: the table, and an entry
    // within a table that states the same.
    const SIZE_T before = PeakUse();
    for (const std::string& claimed :
         {WithTable(program, Entry(2, message), 0xFFFFFFF0u),
          WithTable(program, Entry(2, message, 0x0200, 0x10000000u), 0x10000008u),
          WithTable(program, Entry(2, message, 0x0200, 0xFFFFFFF8u), 0xFFFFFFF8u)}) {
        EXPECT_EQ(read(Write(L"claims.exe", claimed), got), 0);
    }
    EXPECT_EQ(got, std::vector<BYTE>(1, 0x55));
    if (before) {
        EXPECT_LT(PeakUse(), before + 64 * 1024 * 1024);
    }

    // An entry over 64 MB in a sparse file of 65 MB: not read, so its name
    // is not found and the platform's code stands.
    const std::wstring sparse = Write(L"over.exe", WithTable(program, Entry(2, message)));
    {
        TRVUtilities::UniqueFile file(CreateFileW(sparse.c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                                                  nullptr, OPEN_EXISTING, 0, nullptr));
        ASSERT_TRUE(file);
        const uint32_t over = 65u * 1024 * 1024;
        const Layout l = LayoutOf(program);
        const uint32_t at = GetDword(program, l.directory);
        LARGE_INTEGER end{};
        end.QuadPart = static_cast<LONGLONG>(at) + over;
        ASSERT_TRUE(SetFilePointerEx(file.get(), end, nullptr, FILE_BEGIN));
        ASSERT_TRUE(SetEndOfFile(file.get()));
        std::string fields(8, '\0');
        PutDword(fields, 0, at);
        PutDword(fields, 4, over);
        LARGE_INTEGER slot{};
        slot.QuadPart = static_cast<LONGLONG>(l.directory);
        DWORD written = 0;
        ASSERT_TRUE(SetFilePointerEx(file.get(), slot, nullptr, FILE_BEGIN));
        ASSERT_TRUE(WriteFile(file.get(), fields.data(), 8, &written, nullptr));
        std::string length(4, '\0');
        PutDword(length, 0, over);
        LARGE_INTEGER header{};
        header.QuadPart = at;
        ASSERT_TRUE(SetFilePointerEx(file.get(), header, nullptr, FILE_BEGIN));
        ASSERT_TRUE(WriteFile(file.get(), length.data(), 4, &written, nullptr));
    }
    EXPECT_EQ(read(sparse, got), 0);
    CountingTrust trust;
    trust.result = kAsn1Corrupt;
    checker.SetTrustVerifier(&trust);
    EXPECT_EQ(checker.VerifyFile(sparse), SIGNATURE_TRUST_FAILURE);
    EXPECT_EQ(checker.GetLastTrustError(), kAsn1Corrupt);
    checker.SetTrustVerifier(nullptr);
}
