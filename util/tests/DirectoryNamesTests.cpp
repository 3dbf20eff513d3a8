// Directory names read from their own DER: each value by its string type,
// compared as openssl's canonical form reads white space (where this module
// reads letters or types otherwise, failing closed), and the names a
// certificate is shown by.

#include <gtest/gtest.h>

#include "VostrelUtil/CertificateRoles.h"
#include "VostrelUtil/DirectoryNames.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelUtil/NameConstraints.h"

#include <ostream>
#include <string>
#include <vector>

#include "NameDer.h"

using namespace VostrelUtil;
using namespace nameder;

namespace {

constexpr BYTE kUtf8 = 0x0C, kPrintable = 0x13, kNumeric = 0x12, kTeletex = 0x14, kIa5 = 0x16,
               kUniversal = 0x1C, kBmp = 0x1E;
const wchar_t kMaker[] = L"Kelmar Verozaru Inc.";

DistinguishedName Decoded(const std::vector<BYTE>& der) {
    DistinguishedName name;
    EXPECT_TRUE(DecodeDistinguishedName(der.data(), static_cast<DWORD>(der.size()), name));
    return name;
}

CertificateNames WithSubject(DistinguishedName subject) {
    CertificateNames names;
    names.subject = std::move(subject);
    return names;
}

CertificateNames Authority(std::vector<GeneralName> permitted, std::vector<GeneralName> excluded) {
    CertificateNames names = WithSubject(Decoded(NameOf({{kOidCN, kUtf8, "Vostrel Test CA"}})));
    names.constraints.present = true;
    names.constraints.critical = true;
    names.constraints.permitted = std::move(permitted);
    names.constraints.excluded = std::move(excluded);
    return names;
}

// A leaf of the organisation leaf (written in leafTag) and the common name
// "Leaf" under an authority permitting, and one excluding, the organisation
// base (written in baseTag): the two results of the chain.
struct Verdicts {
    LONG permitted;
    LONG excluded;
    bool operator==(const Verdicts&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Verdicts& v) {
    return out << "{permitted " << std::hex << v.permitted << ", excluded " << v.excluded << "}";
}
// The same with the leaf's and the base's values given as written (bytes).
Verdicts UnderOrganisationWritten(BYTE leafTag, const std::string& leaf, BYTE baseTag,
                                  const std::string& base) {
    const CertificateNames root = WithSubject(Decoded(NameOf({{kOidCN, kUtf8, "Vostrel Root"}})));
    const CertificateNames named =
        WithSubject(Decoded(NameOf({{kOidO, leafTag, leaf}, {kOidCN, kUtf8, "Leaf"}})));
    GeneralName subtree;
    subtree.form = NameForm::Directory;
    subtree.directory = Decoded(NameOf({{kOidO, baseTag, base}}));
    return {CheckChainNames({named, Authority({subtree}, {}), root}),
            CheckChainNames({named, Authority({}, {subtree}), root})};
}
Verdicts UnderOrganisation(BYTE leafTag, const std::wstring& leaf, BYTE baseTag,
                           const std::wstring& base) {
    return UnderOrganisationWritten(leafTag, Written(leafTag, leaf), baseTag,
                                    Written(baseTag, base));
}

const Verdicts kInside = {0, kTrustInvalidName};
const Verdicts kOutside = {kTrustInvalidName, 0};
// Inside under one reading and not the other: refused by both subtrees.
const Verdicts kEither = {kTrustInvalidName, kTrustInvalidName};

}  // namespace

// White space in a directory value is the C locale's (space, TAB, LF, VT, FF,
// CR), as openssl's canonical form reads it, whatever the string type: at
// either end it does not count, a run of it inside counts as one space, in
// the value and in the base alike. Every other control (C0, DEL, C1), the
// Unicode space separators and U+FEFF are characters of the value: a value
// with one is another value. So the maker's name written with a VT or FF
// anywhere is still the maker's name under an excluded subtree of it.
TEST(DirectoryNames, WhiteSpaceIsTheCLocalesInEveryStringType) {
    std::vector<wchar_t> characters;
    for (wchar_t c = 0; c < 0x20; ++c) characters.push_back(c);
    characters.push_back(0x7F);
    for (wchar_t c = 0x80; c < 0xA0; ++c) characters.push_back(c);
    for (wchar_t c : {0x00A0, 0x1680, 0x2028, 0x2029, 0x202F, 0x205F, 0x3000, 0xFEFF})
        characters.push_back(c);
    for (wchar_t c = 0x2000; c <= 0x200A; ++c) characters.push_back(c);
    const std::wstring maker = kMaker;
    const std::wstring blank = L" ";
    for (BYTE tag : {kUtf8, kBmp, kUniversal, kIa5, kTeletex}) {
        for (wchar_t c : characters) {
            if (c > 0xFF && (tag == kIa5 || tag == kTeletex)) continue;
            SCOPED_TRACE(testing::Message() << "type " << int(tag) << ", U+" << std::hex << int(c));
            const std::wstring one(1, c);
            const bool space = c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
            const Verdicts expected = space ? kInside : kOutside;
            const std::wstring inside = L"Kelmar" + one + L"Verozaru Inc.";
            EXPECT_EQ(UnderOrganisation(tag, inside, kUtf8, maker), expected) << "for the blank";
            EXPECT_EQ(UnderOrganisation(tag, one + maker, kUtf8, maker), expected) << "first";
            EXPECT_EQ(UnderOrganisation(tag, maker + one + one, kUtf8, maker), expected) << "last";
            EXPECT_EQ(UnderOrganisation(tag, L"Kelmar" + blank + one + L"Verozaru Inc.", kUtf8,
                                        maker),
                      expected)
                << "beside the blank";
            EXPECT_EQ(UnderOrganisation(kUtf8, maker, tag, inside), expected) << "in the base";
            EXPECT_EQ(UnderOrganisation(kUtf8, maker, tag, one + maker + one), expected)
                << "around the base";
        }
    }
}

// Letters: openssl's canonical form folds A to Z only, and compares a value
// of a string type outside its canonical set (NumericString among them) by
// its type and bytes; this module folds every letter the platform knows a
// lower case of and compares text whatever the type. Where the two readings
// differ the decision fails closed: inside a permitted subtree only when both
// hold the value, inside an excluded one when either does. Text in any of the
// canonical types (UTF8String, PrintableString, TeletexString, IA5String,
// BMPString, UniversalString) is the same text.
TEST(DirectoryNames, LettersAndTypesFailClosedWhereTheReadingsDiffer) {
    const struct {
        const char* what;
        BYTE leafTag;
        std::wstring leaf;
        BYTE baseTag;
        std::wstring base;
        Verdicts expected;
    } cases[] = {
        {"ASCII letters of both cases", kUtf8, L"KELMAR verozaru INC.", kUtf8, kMaker, kInside},
        {"a letter beyond ASCII in the same case", kUtf8, L"KELMAR V\u00e9ROZARU", kUtf8,
         L"Kelmar V\u00e9rozaru", kInside},
        // openssl: another value; read here: the same. Refused both ways.
        {"a letter beyond ASCII in the other case", kUtf8, L"KELMAR V\u00c9ROZARU", kUtf8,
         L"Kelmar V\u00e9rozaru", kEither},
        {"umlauts", kBmp, L"KELMAR \u00c4\u00d6\u00dc", kUtf8, L"kelmar \u00e4\u00f6\u00fc",
         kEither},
        {"Greek", kUniversal, L"\u039a\u0395\u039b", kUtf8, L"\u03ba\u03b5\u03bb", kEither},
        {"Cyrillic", kUtf8, L"\u041a\u0415\u041b", kBmp, L"\u043a\u0435\u043b", kEither},
        {"another letter beyond ASCII", kUtf8, L"Kelmar V\u00e8rozaru", kUtf8,
         L"Kelmar V\u00e9rozaru", kOutside},
        {"a BMPString leaf, a UTF8String base", kBmp, kMaker, kUtf8, kMaker, kInside},
        {"a UniversalString leaf, a UTF8String base", kUniversal, kMaker, kUtf8, kMaker, kInside},
        {"a PrintableString leaf, a UniversalString base", kPrintable, kMaker, kUniversal, kMaker,
         kInside},
        {"a TeletexString leaf, a BMPString base", kTeletex, kMaker, kBmp, kMaker, kInside},
        {"a UniversalString of both cases", kUniversal, L"kelmar verozaru inc.", kUniversal,
         kMaker, kInside},
        {"beyond the BMP in a UniversalString", kUniversal, L"KELMAR \U0001F600", kUtf8,
         L"Kelmar \U0001F600", kInside},
        {"a UniversalString with a NUL at its end", kUniversal,
         std::wstring(kMaker) + L'\0', kUtf8, kMaker, kOutside},
        // openssl compares a NumericString by its type and bytes.
        {"a NumericString against a PrintableString", kNumeric, L"12345", kPrintable, L"12345",
         kEither},
        {"a NumericString against one", kNumeric, L"12345", kNumeric, L"12345", kInside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(UnderOrganisation(c.leafTag, c.leaf, c.baseTag, c.base), c.expected);
    }
}

// Each value is read from its own bytes by its string type, whatever the
// platform's decoder makes of it; a value its type does not allow makes the
// name unreadable (a subject that cannot be read fails its certificate).
TEST(DirectoryNames, EachValueIsReadByItsStringType) {
    const std::wstring nul(1, L'\0');
    const struct {
        const char* what;
        BYTE tag;
        std::string bytes;
        bool decodes;
        std::wstring value;
    } cases[] = {
        {"UniversalString", kUniversal, Written(kUniversal, kMaker), true, kMaker},
        {"UniversalString, a NUL at the end", kUniversal, Written(kUniversal, kMaker + nul), true,
         kMaker + nul},
        {"UniversalString beyond the BMP", kUniversal, std::string("\0\x01\xF6\x00", 4), true,
         L"\U0001F600"},
        {"UniversalString, a length not a multiple of 4", kUniversal, std::string("\0\0\0a\0", 5),
         false, L""},
        {"UniversalString above U+10FFFF", kUniversal, std::string("\0\x11\0\0", 4), false, L""},
        {"UniversalString, a surrogate", kUniversal, std::string("\0\0\xD8\0", 4), false, L""},
        {"BMPString", kBmp, Written(kBmp, L"\u00c4b"), true, L"\u00c4b"},
        {"BMPString, an odd length", kBmp, std::string("\0a\0", 3), false, L""},
        {"BMPString, a surrogate", kBmp, std::string("\xD8\x3D\xDE\x00", 4), false, L""},
        {"UTF8String", kUtf8, "K\xC3\xA9\xF0\x9F\x98\x80", true, L"K\u00e9\U0001F600"},
        {"UTF8String, a NUL", kUtf8, std::string("a\0", 2), true, L"a" + nul},
        {"UTF8String, an overlong form", kUtf8, "\xC0\xAF", false, L""},
        {"UTF8String, a lone continuation byte", kUtf8, "a\x80", false, L""},
        {"UTF8String, cut short", kUtf8, "a\xE2\x82", false, L""},
        {"UTF8String, a surrogate", kUtf8, "\xED\xA0\x80", false, L""},
        {"UTF8String, above U+10FFFF", kUtf8, "\xF4\x90\x80\x80", false, L""},
        {"TeletexString, a byte a character", kTeletex, "V\xE9", true, L"V\u00e9"},
        {"IA5String, a VT", kIa5, "a\vb", true, L"a\vb"},
        {"NumericString", kNumeric, "123", true, L"123"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<BYTE> der = NameOf({{kOidO, c.tag, c.bytes}});
        DistinguishedName name = {{{"untouched", L"untouched"}}};
        EXPECT_EQ(DecodeDistinguishedName(der.data(), static_cast<DWORD>(der.size()), name),
                  c.decodes);
        if (!c.decodes) {
            EXPECT_EQ(name[0][0].oid, "untouched");
            continue;
        }
        ASSERT_EQ(name.size(), 1u);
        ASSERT_EQ(name[0].size(), 1u);
        EXPECT_EQ(name[0][0].oid, "2.5.4.10");
        EXPECT_EQ(name[0][0].tag, c.tag);
        EXPECT_EQ(name[0][0].value, c.value);
    }
    // A value of no string type is kept as its DER element.
    const DistinguishedName octets = Decoded(NameOf({{kOidO, 0x04, "\x01\x02"}}));
    ASSERT_EQ(octets.size(), 1u);
    ASSERT_EQ(octets[0].size(), 1u);
    EXPECT_EQ(octets[0][0].value, L"#04020102");
}

// UniversalString values through the whole decision: a base and a leaf of
// the maker's organisation in one under an excluded subtree of the other's
// (refused, as openssl refuses them), and a subject value ending in a NUL
// with no constraints at all (a readable subject, accepted as openssl
// accepts it).
TEST(DirectoryNames, UniversalStringsThroughTheChainDecision) {
    EXPECT_EQ(UnderOrganisation(kUtf8, kMaker, kUniversal, kMaker).excluded, kTrustInvalidName);
    EXPECT_EQ(UnderOrganisation(kUniversal, kMaker, kUtf8, kMaker).excluded, kTrustInvalidName);
    EXPECT_EQ(UnderOrganisation(kUniversal, kMaker, kUniversal, kMaker).excluded,
              kTrustInvalidName);
    EXPECT_EQ(UnderOrganisation(kUniversal, L"Other Org", kUniversal, kMaker).excluded, 0);

    const std::wstring withNul = std::wstring(kMaker) + L'\0';
    const std::vector<BYTE> der = CertificateOf(
        NameOf({{kOidO, kUniversal, Written(kUniversal, withNul)},
                {kOidCN, kUniversal, Written(kUniversal, kMaker)}}));
    PCCERT_CONTEXT leaf =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(leaf, nullptr);
    const CertificateRole role = ReadCertificateRole(leaf);
    CertFreeCertificateContext(leaf);
    EXPECT_FALSE(role.undecodableExtension);
    ASSERT_EQ(role.names.subject.size(), 2u);
    EXPECT_EQ(role.names.subject[0][0].value, withNul);
    const CertificateNames root = WithSubject(Decoded(NameOf({{kOidCN, kUtf8, "Vostrel Root"}})));
    const CertificateNames authority =
        WithSubject(Decoded(NameOf({{kOidCN, kUtf8, "Vostrel Test CA"}})));
    EXPECT_EQ(CheckChainNames({role.names, authority, root}), 0);
}

// The names a certificate is shown by come from its own bytes, each value by
// its type: the display name (common name, else organisational unit, else
// organisation, else e-mail address attribute, else the first mail
// alternative name, else the first attribute), the e-mail address (the first
// mail alternative name, else the e-mail address attribute) and one attribute
// by its OID, every character kept; the issuer's with the issuer flag. A
// name that cannot be read leaves the text as it was.
TEST(DirectoryNames, NamesAreShownFromTheirOwnBytes) {
    const std::wstring nul(1, L'\0');
    // The alternative names' value: rfc822Name other@example.com.
    const std::string other = "other@example.com";
    const std::vector<BYTE> mailAltName =
        Element(0x30, Element(0x81, {other.begin(), other.end()}));
    const struct {
        const char* what;
        std::vector<BYTE> subject;
        std::vector<BYTE> altNames;
        bool read;
        std::wstring name, email, organisation;
    } cases[] = {
        {"UniversalString common name and organisation",
         NameOf({{kOidO, kUniversal, Written(kUniversal, L"Org \U0001F600")},
                 {kOidCN, kUniversal, Written(kUniversal, kMaker)}}),
         {},
         true,
         kMaker,
         L"",
         L"Org \U0001F600"},
        {"BMPString common name",
         NameOf({{kOidCN, kBmp, Written(kBmp, L"K\u00e9lmar")}}),
         {},
         true,
         L"K\u00e9lmar",
         L"",
         L""},
        {"a NUL at the end of a UniversalString organisation",
         NameOf({{kOidO, kUniversal, Written(kUniversal, kMaker + nul)},
                 {kOidCN, kUtf8, Written(kUtf8, kMaker)}}),
         {},
         true,
         kMaker,
         L"",
         kMaker + nul},
        {"no common name: the unit",
         NameOf({{kOidO, kUtf8, "Org"}, {kOidOU, kUniversal, Written(kUniversal, L"Unit")}}),
         {},
         true,
         L"Unit",
         L"",
         L"Org"},
        {"the e-mail address alone",
         NameOf({{kOidEmail, kIa5, "user@example.com"}}),
         {},
         true,
         L"user@example.com",
         L"user@example.com",
         L""},
        {"the alternative name before the attribute",
         NameOf({{kOidCN, kUtf8, "Signer"}, {kOidEmail, kIa5, "user@example.com"}}), mailAltName,
         true, L"Signer", L"other@example.com", L""},
        {"a BMPString of an odd length",
         NameOf({{kOidCN, kBmp, std::string("\0K\0", 3)}}),
         {},
         false,
         L"untouched",
         L"untouched",
         L"untouched"},
        // Windows reads a TeletexString as UTF-8 where its bytes are UTF-8.
        {"a TeletexString of UTF-8",
         NameOf({{kOidCN, kTeletex, "K\xC3\xA9lmar"}}),
         {},
         true,
         L"K\u00e9lmar",
         L"",
         L""},
        {"a TeletexString of other bytes",
         NameOf({{kOidCN, kTeletex, "K\xE9lmar"}}),
         {},
         true,
         L"K\u00e9lmar",
         L"",
         L""},
        {"a constructed common name",
         Element(0x30,
                 Element(0x31, Element(0x30, Joined({Element(0x06, kOidCN),
                                                     Element(0x2C, Element(0x0C, {0x4B}))})))),
         {},
         false,
         L"untouched",
         L"untouched",
         L"untouched"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const std::vector<BYTE> der = CertificateOf(c.subject, c.altNames);
        PCCERT_CONTEXT certificate = CertCreateCertificateContext(
            X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
        ASSERT_NE(certificate, nullptr);
        std::wstring name = L"untouched", email = L"untouched", organisation = L"untouched";
        EXPECT_EQ(GetCertificateNameText(certificate, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, nullptr,
                                         name),
                  c.read ? 1 : 0);
        EXPECT_EQ(GetCertificateNameText(certificate, CERT_NAME_EMAIL_TYPE, 0, nullptr, email),
                  c.read ? 1 : 0);
        EXPECT_EQ(GetCertificateNameText(certificate, CERT_NAME_ATTR_TYPE, 0,
                                         const_cast<char*>(szOID_ORGANIZATION_NAME), organisation),
                  c.read ? 1 : 0);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(email, c.email);
        EXPECT_EQ(organisation, c.organisation);
        CertFreeCertificateContext(certificate);
    }
    // The issuer's name, read the same way.
    const std::vector<BYTE> der =
        CertificateOf(NameOf({{kOidCN, kUtf8, "Leaf"}}), {},
                      NameOf({{kOidCN, kUniversal, Written(kUniversal, L"Issuing CA")}}));
    PCCERT_CONTEXT certificate =
        CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), static_cast<DWORD>(der.size()));
    ASSERT_NE(certificate, nullptr);
    std::wstring issuer;
    EXPECT_EQ(GetCertificateNameText(certificate, CERT_NAME_FRIENDLY_DISPLAY_TYPE,
                                     CERT_NAME_ISSUER_FLAG, nullptr, issuer),
              1);
    EXPECT_EQ(issuer, L"Issuing CA");
    CertFreeCertificateContext(certificate);
}

namespace {

constexpr BYTE kVideotex = 0x15, kGraphic = 0x19, kVisible = 0x1A, kGeneral = 0x1B;
const BYTE kStringTypes[] = {kUtf8,    kNumeric, kPrintable, kTeletex,   kVideotex, kIa5,
                             kGraphic, kVisible, kGeneral,   kUniversal, kBmp};

std::vector<BYTE> Segment(BYTE tag, const std::wstring& text) {
    const std::string bytes = Written(tag, text);
    return Element(tag, {bytes.begin(), bytes.end()});
}

// X.690's constructed form of the string type tag: its segments one after
// the other (a reader that joins them reads their text as one).
std::vector<BYTE> Constructed(BYTE tag, std::initializer_list<std::vector<BYTE>> segments) {
    return Element(static_cast<BYTE>(tag | 0x20), Joined(segments));
}

// A name of one RDN: the attribute's type and its value's whole element.
std::vector<BYTE> NameWithValue(const std::vector<BYTE>& oid, const std::vector<BYTE>& value) {
    return Element(0x30, Element(0x31, Element(0x30, Joined({Element(0x06, oid), value}))));
}

const std::vector<BYTE> kBasicConstraintsAuthority =
    ExtensionOf({0x55, 0x1D, 0x13}, true, {0x30, 0x03, 0x01, 0x01, 0xFF});

// A critical nameConstraints extension excluding one directoryName subtree.
std::vector<BYTE> ExcludingDirectory(const std::vector<BYTE>& base) {
    return ExtensionOf({0x55, 0x1D, 0x1E}, true,
                       Element(0x30, Element(0xA1, Element(0x30, Element(0xA4, base)))));
}

// The decision over a chain given as DER, leaf first, each certificate read
// as the verifier reads a chain's certificates.
LONG ChainVerdict(const std::vector<std::vector<BYTE>>& chain) {
    std::vector<CertificateRole> roles;
    for (const std::vector<BYTE>& der : chain) {
        PCCERT_CONTEXT certificate = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(),
                                                                  static_cast<DWORD>(der.size()));
        EXPECT_NE(certificate, nullptr);
        if (!certificate) return -1;
        roles.push_back(ReadCertificateRole(certificate));
        CertFreeCertificateContext(certificate);
    }
    return CheckChainRoles(roles, szOID_PKIX_KP_CODE_SIGNING);
}

// A leaf of the subject (and alternative names, and issuer) under an
// authority whose nameConstraints exclude the base (none: no constraints),
// under a root.
LONG LeafVerdict(const std::vector<BYTE>& subject, const std::vector<BYTE>& altNames,
                 const std::vector<BYTE>& issuer, const std::vector<BYTE>& excludedBase) {
    const std::vector<BYTE> rootName = NameOf({{kOidCN, kUtf8, "Vostrel Root"}});
    const std::vector<BYTE> authorityName = NameOf({{kOidCN, kUtf8, "Vostrel Test CA"}});
    std::vector<std::vector<BYTE>> authorityExtensions = {kBasicConstraintsAuthority};
    if (!excludedBase.empty()) authorityExtensions.push_back(ExcludingDirectory(excludedBase));
    return ChainVerdict({CertificateOf(subject, altNames, issuer.empty() ? authorityName : issuer),
                         CertificateOf(authorityName, {}, rootName, authorityExtensions),
                         CertificateOf(rootName, {}, rootName, {kBasicConstraintsAuthority})});
}

}  // namespace

namespace {

// Values of no string type in DER, tag numbers of 31 and above among them
// (in their fewest octets, up to 2^31-1, the largest openssl reads): read.
const struct {
    const char* what;
    std::vector<BYTE> value;
} kDerValues[] = {
    {"[31]", {0x9F, 0x1F, 0x01, 0x41}},
    {"a SEQUENCE holding [31]", {0x30, 0x04, 0x9F, 0x1F, 0x01, 0x41}},
    {"[128]", {0x9F, 0x81, 0x00, 0x01, 0x41}},
    {"a SEQUENCE holding [128]", {0x30, 0x05, 0x9F, 0x81, 0x00, 0x01, 0x41}},
    {"[2^28], the least number of five octets", {0x9F, 0x81, 0x80, 0x80, 0x80, 0x00, 0x01, 0x41}},
    {"a SEQUENCE holding [2^31-1]", {0x30, 0x08, 0x9F, 0x87, 0xFF, 0xFF, 0xFF, 0x7F, 0x01, 0x41}},
    {"the universal tag 31", {0x1F, 0x1F, 0x01, 0x41}},
    {"an APPLICATION tag 200", {0x5F, 0x81, 0x48, 0x01, 0x41}},
    {"a constructed [31] holding an OCTET STRING and a SEQUENCE",
     {0xBF, 0x1F, 0x05, 0x04, 0x01, 0x61, 0x30, 0x00}},
    {"an empty SEQUENCE, then an OCTET STRING", {0x30, 0x05, 0x30, 0x00, 0x04, 0x01, 0x61}},
};

// The same shapes, each with one element DER forbids: refused.
const struct {
    const char* what;
    std::vector<BYTE> value;
} kValuesNotInDer[] = {
    // An element inside read to its parent's end would be 04 01 61.
    {"a SEQUENCE of one byte holding more", {0x30, 0x05, 0x30, 0x01, 0x04, 0x01, 0x61}},
    {"a constructed string inside [0]",
     {0x30, 0x08, 0xA0, 0x06, 0x2C, 0x04, 0x0C, 0x02, 0x61, 0x62}},
    {"a constructed string inside [31]",
     {0x30, 0x09, 0xBF, 0x1F, 0x06, 0x2C, 0x04, 0x0C, 0x02, 0x61, 0x62}},
    {"a constructed string after an empty SEQUENCE",
     {0x30, 0x08, 0x30, 0x00, 0x2C, 0x04, 0x0C, 0x02, 0x61, 0x62}},
    {"a BOOLEAN of 01 after an empty [0]", {0x30, 0x05, 0xA0, 0x00, 0x01, 0x01, 0x01}},
    // Joined by openssl into one value of its type (#080161 for both).
    {"a constructed EXTERNAL of an OCTET STRING", {0x28, 0x03, 0x04, 0x01, 0x61}},
    {"a constructed EXTERNAL of a UTF8String", {0x28, 0x03, 0x0C, 0x01, 0x61}},
    {"a constructed universal tag 31", {0x3F, 0x1F, 0x03, 0x04, 0x01, 0x61}},
    {"the tag 2 in the long form", {0x9F, 0x02, 0x01, 0x41}},
    {"the tag 30 in the long form", {0x9F, 0x1E, 0x01, 0x41}},
    {"the tag 0 in the long form", {0x9F, 0x00, 0x01, 0x41}},
    {"the tag 31 after a leading 0x80", {0x9F, 0x80, 0x1F, 0x01, 0x41}},
    {"the tag 128 after a leading 0x80", {0x9F, 0x80, 0x81, 0x00, 0x01, 0x41}},
    {"the tag 2^31, one past the largest", {0x9F, 0x88, 0x80, 0x80, 0x80, 0x00, 0x01, 0x41}},
    {"a tag number of six octets", {0x9F, 0x81, 0x80, 0x80, 0x80, 0x80, 0x00, 0x01, 0x41}},
    {"a tag's first octet alone", {0x9F}},
    {"a tag number running past the value", {0x9F, 0x81}},
    {"a tag number running into the length", {0x9F, 0x81, 0x81}},
    {"a tag number with no length after it", {0x9F, 0x1F}},
};

}  // namespace

// A name DER forbids is not read, wherever the decision reads one: a value
// in a string type's constructed form (its segments, which openssl joins,
// spell the maker's name; read as bytes they spell something else, so an
// excluded subtree of the maker's name could be passed), an indefinite
// length, a length in more bytes than it needs, an RDN of no attribute, a
// tag number below 31 in the multi-octet form or in more octets than it
// needs, an OID arc written long, a BOOLEAN that is neither 00 nor FF, a
// constructed string nested in a value of no string type, a nested element
// overrunning its own end. A DER name of the same shape still reads, a tag
// number of 31 and above among them.
TEST(DirectoryNames, NamesNotInDerAreNotRead) {
    const std::vector<BYTE> maker = Segment(kUtf8, kMaker);
    const std::string makerBytes = Written(kUtf8, kMaker);
    std::vector<std::pair<std::string, std::vector<BYTE>>> refused;
    for (BYTE tag : kStringTypes) {
        refused.push_back({"constructed type " + std::to_string(tag),
                           NameWithValue(kOidCN, Constructed(tag, {Segment(tag, L"Kelmar Ver"),
                                                                   Segment(tag, L"ozaru Inc.")}))});
    }
    const std::vector<BYTE> rdnO =
        Element(0x31, Element(0x30, Joined({Element(0x06, kOidO), maker})));
    std::vector<BYTE> indefinite = {0x2C, 0x80};
    for (const auto& part : {Segment(kUtf8, L"Kelmar Ver"), Segment(kUtf8, L"ozaru Inc.")})
        indefinite.insert(indefinite.end(), part.begin(), part.end());
    indefinite.insert(indefinite.end(), {0x00, 0x00});
    std::vector<BYTE> longLength = {0x0C, 0x81, static_cast<BYTE>(makerBytes.size())};
    longLength.insert(longLength.end(), makerBytes.begin(), makerBytes.end());
    std::vector<BYTE> longerLength = {0x0C, 0x82, 0x00, static_cast<BYTE>(makerBytes.size())};
    longerLength.insert(longerLength.end(), makerBytes.begin(), makerBytes.end());
    std::vector<BYTE> longNameHeader = {0x30, 0x81, static_cast<BYTE>(rdnO.size())};
    longNameHeader.insert(longNameHeader.end(), rdnO.begin(), rdnO.end());
    const std::vector<BYTE> kOidPrivate = {0x2B, 0x06, 0x01, 0x04, 0x01,
                                           0x83, 0xB2, 0x23, 0x04, 0x07};
    refused.insert(
        refused.end(),
        {{"nested",
          NameWithValue(kOidCN,
                        Constructed(kUtf8, {Segment(kUtf8, L"Kelmar "),
                                            Constructed(kUtf8, {Segment(kUtf8, L"Ver"),
                                                                Segment(kUtf8, L"ozaru Inc.")})}))},
         {"an empty segment",
          NameWithValue(kOidCN, Constructed(kUtf8, {maker, Segment(kUtf8, L"")}))},
         {"an empty segment first, BMPString",
          NameWithValue(kOidCN, Constructed(kBmp, {Segment(kBmp, L""), Segment(kBmp, kMaker)}))},
         {"one segment", NameWithValue(kOidCN, Constructed(kUtf8, {maker}))},
         {"no segment", NameWithValue(kOidCN, Constructed(kUtf8, {}))},
         {"a PrintableString segment in a UTF8String",
          NameWithValue(kOidCN, Constructed(kUtf8, {Segment(kUtf8, L"Kelmar Ver"),
                                                    Segment(kPrintable, L"ozaru Inc.")}))},
         {"indefinite length", NameWithValue(kOidCN, indefinite)},
         {"a length in two bytes", NameWithValue(kOidCN, longLength)},
         {"a length in three bytes", NameWithValue(kOidCN, longerLength)},
         {"the name's own length in two bytes", longNameHeader},
         {"an empty RDN", Element(0x30, Joined({rdnO, Element(0x31, {})}))},
         {"the tag 12 in the long form", NameWithValue(kOidCN, {0x1F, 0x0C, 0x01, 0x41})},
         {"an OID arc written long",
          Element(0x30, Element(0x31, Element(0x30, Joined({Element(0x06, {0x55, 0x04, 0x80, 0x03}),
                                                            maker}))))},
         {"a BOOLEAN of 01", NameWithValue(kOidPrivate, {0x01, 0x01, 0x01})},
         {"a constructed OCTET STRING inside a SEQUENCE",
          NameWithValue(kOidPrivate, Element(0x30, Element(0x24, Element(0x04, {0x61}))))},
         {"a constructed UTF8String inside a SEQUENCE",
          NameWithValue(kOidPrivate, Element(0x30, Constructed(kUtf8, {maker})))},
         // An indefinite length on an element every other check accepts:
         // read as no content, what follows would be read as elements of
         // their own (the end-of-contents octets among them).
         {"an indefinite SEQUENCE inside a SEQUENCE",
          NameWithValue(kOidPrivate, Element(0x30, {0x30, 0x80, 0x04, 0x01, 0x61, 0x00, 0x00}))},
         {"an indefinite SEQUENCE", NameWithValue(kOidPrivate, {0x30, 0x80, 0x04, 0x01, 0x61,
                                                                0x00, 0x00})},
         {"an indefinite SEQUENCE without its contents", NameWithValue(kOidPrivate, {0x30, 0x80})},
         {"an indefinite name", Joined({{0x30, 0x80}, rdnO, {0x00, 0x00}})},
         {"an indefinite RDN",
          Element(0x30, Joined({{0x31, 0x80}, Element(0x30, Joined({Element(0x06, kOidO), maker})),
                                {0x00, 0x00}}))},
         // The long form of a tag below 31 whose length fits what follows:
         // refused for its tag alone.
         {"the tag 2 in the long form, a value",
          NameWithValue(kOidPrivate, {0x1F, 0x02, 0x01, 0x41})},
         {"the tag 2 in the long form inside a SEQUENCE",
          NameWithValue(kOidPrivate, Element(0x30, {0x1F, 0x02, 0x01, 0x41}))}});
    // Each element of a value read to its own end, every constructed one
    // entered, and the walk going on past a nested element's end; and tag
    // numbers written otherwise than in their fewest octets, or past the
    // value, or above the largest read. As the value and inside a SEQUENCE.
    for (const auto& [what, value] : kValuesNotInDer) {
        refused.push_back({what, NameWithValue(kOidPrivate, value)});
        refused.push_back({std::string(what) + ", inside a SEQUENCE",
                           NameWithValue(kOidPrivate, Element(0x30, value))});
    }
    // Lengths at the edges of the short and long forms, each written in one
    // byte more than it needs.
    for (const auto& [size, header] :
         std::vector<std::pair<size_t, std::vector<BYTE>>>{{0, {0x81, 0x00}},
                                                           {127, {0x81, 0x7F}},
                                                           {128, {0x82, 0x00, 0x80}},
                                                           {255, {0x82, 0x00, 0xFF}},
                                                           {256, {0x83, 0x00, 0x01, 0x00}}}) {
        std::vector<BYTE> value = Joined({{kUtf8}, header});
        value.resize(value.size() + size, 'a');
        refused.push_back({"a value of " + std::to_string(size) + " bytes, its length in " +
                               std::to_string(header.size()) + " bytes",
                           NameWithValue(kOidCN, value)});
        std::vector<BYTE> sequence = Joined({{0x30}, header});
        sequence.resize(sequence.size() + size, 0x05);
        for (size_t i = sequence.size() - size + 1; i < sequence.size(); i += 2) sequence[i] = 0;
        if (size % 2 == 0)
            refused.push_back({"a SEQUENCE of " + std::to_string(size) + " bytes, its length in " +
                                   std::to_string(header.size()) + " bytes",
                               NameWithValue(kOidPrivate, Element(0x30, sequence))});
    }
    for (const auto& [what, der] : refused) {
        SCOPED_TRACE(what);
        DistinguishedName name = {{{"untouched", L"untouched"}}};
        EXPECT_FALSE(DecodeDistinguishedName(der.data(), static_cast<DWORD>(der.size()), name));
        EXPECT_EQ(name[0][0].oid, "untouched");
    }
    // The same shapes in DER.
    const struct {
        const char* what;
        std::vector<BYTE> der;
        std::wstring value;
    } read[] = {
        {"the maker's name", NameWithValue(kOidCN, maker), kMaker},
        {"a value of 200 bytes, its length in two bytes",
         NameWithValue(kOidCN, Segment(kUtf8, std::wstring(200, L'a'))), std::wstring(200, L'a')},
        {"a SEQUENCE holding an OCTET STRING and a BOOLEAN",
         NameWithValue(kOidPrivate,
                       Element(0x30, Joined({Element(0x04, {0x61}), {0x01, 0x01, 0xFF}}))),
         L"#30060401610101ff"},
    };
    for (const auto& c : read) {
        SCOPED_TRACE(c.what);
        const DistinguishedName name = Decoded(c.der);
        ASSERT_EQ(name.size(), 1u);
        ASSERT_EQ(name[0].size(), 1u);
        EXPECT_EQ(name[0][0].value, c.value);
    }
    for (const auto& c : kDerValues) {
        SCOPED_TRACE(c.what);
        for (const std::vector<BYTE>& value : {c.value, Element(0x30, c.value)}) {
            const DistinguishedName name = Decoded(NameWithValue(kOidPrivate, value));
            ASSERT_EQ(name.size(), 1u);
            ASSERT_EQ(name[0].size(), 1u);
            static const wchar_t hex[] = L"0123456789abcdef";
            std::wstring expected = L"#";
            for (BYTE b : value) expected += {hex[b >> 4], hex[b & 15]};
            EXPECT_EQ(name[0][0].value, expected);
            EXPECT_EQ(name[0][0].tag, value[0]);
        }
    }
    // Values at the edges of the short and long forms, their lengths in the
    // fewest bytes: a string, and a SEQUENCE of NULLs compared by its bytes.
    for (size_t size : {0, 1, 126, 127, 128, 129, 254, 255, 256, 257, 1000}) {
        SCOPED_TRACE(testing::Message() << size << " bytes");
        const std::wstring text(size, L'a');
        DistinguishedName name = Decoded(NameWithValue(kOidCN, Segment(kUtf8, text)));
        ASSERT_EQ(name.size(), 1u);
        EXPECT_EQ(name[0][0].value, text);
        std::vector<BYTE> nulls;
        for (size_t i = 0; i < size / 2; ++i) nulls.insert(nulls.end(), {0x05, 0x00});
        const std::vector<BYTE> sequence = Element(0x30, nulls);
        name = Decoded(NameWithValue(kOidPrivate, sequence));
        ASSERT_EQ(name.size(), 1u);
        static const wchar_t hex[] = L"0123456789abcdef";
        std::wstring expected = L"#";
        for (BYTE b : sequence) expected += {hex[b >> 4], hex[b & 15]};
        EXPECT_EQ(name[0][0].value, expected);
    }
}

// The same values where the decision reads a name: a leaf's subject, its
// alternative names' directoryName, its issuer, an authority's excluded
// base. A value in DER is read there and decided as any other (another name
// is outside the base, the same name inside it); one with an element DER
// forbids fails its certificate as undecodable, under the base or not.
TEST(DirectoryNames, ValuesAreReadAsDerWhereverANameIs) {
    const std::vector<BYTE> kOidPrivate = {0x2B, 0x06, 0x01, 0x04, 0x01,
                                           0x83, 0xB2, 0x23, 0x04, 0x07};
    const std::vector<BYTE> plainLeaf = NameOf({{kOidCN, kUtf8, "Leaf"}});
    for (const auto& c : kDerValues) {
        SCOPED_TRACE(c.what);
        const std::vector<BYTE> name = NameWithValue(kOidPrivate, c.value);
        const std::vector<BYTE> altName = Element(0x30, Element(0xA4, name));
        EXPECT_EQ(LeafVerdict(name, {}, {}, {}), 0) << "subject";
        EXPECT_EQ(LeafVerdict(plainLeaf, altName, {}, {}), 0) << "alt name";
        EXPECT_EQ(LeafVerdict(plainLeaf, {}, name, {}), 0) << "issuer";
        EXPECT_EQ(LeafVerdict(plainLeaf, {}, {}, name), 0) << "base, another leaf";
        EXPECT_EQ(LeafVerdict(name, {}, {}, name), kTrustInvalidName) << "subject under the base";
        EXPECT_EQ(LeafVerdict(plainLeaf, altName, {}, name), kTrustInvalidName)
            << "alt name under the base";
    }
    const std::vector<BYTE> excluded = NameWithValue(kOidPrivate, {0x04, 0x01, 0x61});
    for (const auto& c : kValuesNotInDer) {
        SCOPED_TRACE(c.what);
        const std::vector<BYTE> name = NameWithValue(kOidPrivate, c.value);
        const std::vector<BYTE> altName = Element(0x30, Element(0xA4, name));
        EXPECT_EQ(LeafVerdict(name, {}, {}, {}), kTrustWrongUsage) << "subject";
        EXPECT_EQ(LeafVerdict(name, {}, {}, excluded), kTrustWrongUsage) << "subject, a base";
        EXPECT_EQ(LeafVerdict(plainLeaf, altName, {}, {}), kTrustWrongUsage) << "alt name";
        EXPECT_EQ(LeafVerdict(plainLeaf, altName, {}, excluded), kTrustWrongUsage)
            << "alt name, a base";
        EXPECT_EQ(LeafVerdict(plainLeaf, {}, name, {}), kTrustWrongUsage) << "issuer";
        EXPECT_EQ(LeafVerdict(plainLeaf, {}, {}, name), kTrustWrongUsage) << "base";
    }
}

// A value nested however deep is read when it is DER throughout (openssl
// reads 5,000 SEQUENCEs around a string; real names hold a few), and refused
// for a form DER forbids at its deepest element as at its top.
TEST(DirectoryNames, NestedValuesAreReadAtAnyDepth) {
    const std::vector<BYTE> kOidPrivate = {0x2B, 0x06, 0x01, 0x04, 0x01,
                                           0x83, 0xB2, 0x23, 0x04, 0x07};
    const auto nested = [](size_t depth, std::vector<BYTE> inner) {
        for (size_t i = 0; i < depth; ++i) inner = Element(0x30, inner);
        return inner;
    };
    for (size_t depth : {1, 32, 33, 100, 5000}) {
        SCOPED_TRACE(testing::Message() << depth << " SEQUENCEs");
        const std::vector<BYTE> value = nested(depth, Segment(kUtf8, kMaker));
        const DistinguishedName name = Decoded(NameWithValue(kOidPrivate, value));
        ASSERT_EQ(name.size(), 1u);
        ASSERT_EQ(name[0].size(), 1u);
        EXPECT_EQ(name[0][0].value.size(), 1 + 2 * value.size());
        EXPECT_EQ(name[0][0].value.substr(0, 3), L"#30");
        const std::vector<BYTE> tagged = nested(depth, {0x9F, 0x81, 0x00, 0x01, 0x41});
        const DistinguishedName taggedName = Decoded(NameWithValue(kOidPrivate, tagged));
        ASSERT_EQ(taggedName.size(), 1u);
        EXPECT_EQ(taggedName[0][0].value.size(), 1 + 2 * tagged.size()) << "[128] at the bottom";
        for (const auto& [what, inner] : std::vector<std::pair<std::string, std::vector<BYTE>>>{
                 {"a constructed string", Constructed(kUtf8, {Segment(kUtf8, kMaker)})},
                 {"an indefinite length", {0x30, 0x80, 0x04, 0x01, 0x61, 0x00, 0x00}},
                 {"the tag 2 in the long form", {0x1F, 0x02, 0x01, 0x41}},
                 {"a BOOLEAN of 01", {0x01, 0x01, 0x01}},
                 {"a length in two bytes", {0x04, 0x81, 0x01, 0x61}},
                 {"a length past its SEQUENCE", {0x04, 0x05, 0x61}},
                 {"the tag 30 in the long form", {0x9F, 0x1E, 0x01, 0x41}},
                 {"the tag 31 after a leading 0x80", {0x9F, 0x80, 0x1F, 0x01, 0x41}},
                 {"a constructed string after an empty SEQUENCE",
                  {0x30, 0x00, 0x2C, 0x04, 0x0C, 0x02, 0x61, 0x62}}}) {
            SCOPED_TRACE(what);
            const std::vector<BYTE> der = NameWithValue(kOidPrivate, nested(depth, inner));
            DistinguishedName untouched = {{{"untouched", L"untouched"}}};
            EXPECT_FALSE(DecodeDistinguishedName(der.data(), static_cast<DWORD>(der.size()),
                                                 untouched));
            EXPECT_EQ(untouched[0][0].oid, "untouched");
        }
    }
    // The same in a subject, an alternative name and an excluded base: read,
    // the chain is decided as for any other name (the leaf's value is not the
    // base's: outside it).
    const std::vector<BYTE> deep = NameWithValue(kOidPrivate, nested(5000, Segment(kUtf8, kMaker)));
    const std::vector<BYTE> plainLeaf = NameOf({{kOidCN, kUtf8, "Leaf"}});
    EXPECT_EQ(LeafVerdict(deep, {}, {}, {}), 0) << "subject";
    EXPECT_EQ(LeafVerdict(plainLeaf, Element(0x30, Element(0xA4, deep)), {}, {}), 0)
        << "alt name";
    EXPECT_EQ(LeafVerdict(plainLeaf, {}, {}, deep), 0) << "base";
    EXPECT_EQ(LeafVerdict(deep, {}, {}, deep), kTrustInvalidName) << "subject under the base";
    const std::vector<BYTE> refused =
        NameWithValue(kOidPrivate, nested(5000, Constructed(kUtf8, {Segment(kUtf8, kMaker)})));
    EXPECT_EQ(LeafVerdict(refused, {}, {}, {}), kTrustWrongUsage) << "subject not read";
    EXPECT_EQ(LeafVerdict(plainLeaf, {}, {}, refused), kTrustWrongUsage) << "base not read";
}

// The maker's name written as a constructed string, in the leaf's subject,
// in its alternative names' directoryName, in its issuer's name or in the
// excluded base of the authority above it (each string type; nested, with an
// empty segment, with a segment of another type): the certificate cannot be
// read and the chain fails as undecodable (CERT_E_WRONG_USAGE), with or
// without the constraint, never taken as outside the excluded subtree.
TEST(DirectoryNames, ConstructedStringsFailTheirCertificate) {
    const std::vector<BYTE> makerName = NameWithValue(kOidCN, Segment(kUtf8, kMaker));
    const std::vector<BYTE> plainLeaf = NameOf({{kOidCN, kUtf8, "Leaf"}});
    // The chain the decision reads, all in DER: the maker's name is refused
    // under the subtree of it, another name passes.
    ASSERT_EQ(LeafVerdict(makerName, {}, {}, makerName), kTrustInvalidName);
    ASSERT_EQ(LeafVerdict(plainLeaf, {}, {}, makerName), 0);
    ASSERT_EQ(LeafVerdict(plainLeaf, Element(0x30, Element(0xA4, makerName)), {}, makerName),
              kTrustInvalidName);

    std::vector<std::pair<std::string, std::vector<BYTE>>> values;
    for (BYTE tag : kStringTypes) {
        values.push_back(
            {"type " + std::to_string(tag),
             Constructed(tag, {Segment(tag, L"Kelmar Ver"), Segment(tag, L"ozaru Inc.")})});
    }
    values.insert(
        values.end(),
        {{"nested", Constructed(kUtf8, {Segment(kUtf8, L"Kelmar "),
                                        Constructed(kUtf8, {Segment(kUtf8, L"Ver"),
                                                            Segment(kUtf8, L"ozaru Inc.")})})},
         {"an empty segment", Constructed(kUtf8, {Segment(kUtf8, L"Kelmar Verozaru"),
                                                  Segment(kUtf8, L""), Segment(kUtf8, L" Inc.")})},
         {"a PrintableString segment in a UTF8String",
          Constructed(kUtf8,
                      {Segment(kUtf8, L"Kelmar Ver"), Segment(kPrintable, L"ozaru Inc.")})}});
    for (const auto& [what, value] : values) {
        SCOPED_TRACE(what);
        const std::vector<BYTE> written = NameWithValue(kOidCN, value);
        const std::vector<BYTE> altName = Element(0x30, Element(0xA4, written));
        EXPECT_EQ(LeafVerdict(written, {}, {}, makerName), kTrustWrongUsage) << "subject";
        EXPECT_EQ(LeafVerdict(written, {}, {}, {}), kTrustWrongUsage) << "subject, no constraint";
        EXPECT_EQ(LeafVerdict(plainLeaf, altName, {}, makerName), kTrustWrongUsage) << "alt name";
        EXPECT_EQ(LeafVerdict(plainLeaf, altName, {}, {}), kTrustWrongUsage)
            << "alt name, no constraint";
        EXPECT_EQ(LeafVerdict(plainLeaf, {}, written, {}), kTrustWrongUsage) << "issuer";
        EXPECT_EQ(LeafVerdict(makerName, {}, {}, written), kTrustWrongUsage) << "base";
        EXPECT_EQ(LeafVerdict(plainLeaf, {}, {}, written), kTrustWrongUsage) << "base, other leaf";
    }
}

// A TeletexString is read as Windows reads it: as UTF-8 where its bytes are
// UTF-8, else a byte a character; openssl reads it a byte a character. Where
// the readings differ a directory subtree fails closed (held by a permitted
// one only under both, barred by an excluded one under either).
TEST(DirectoryNames, TeletexStringsAreReadAsWindowsReadsThem) {
    const std::string utf8 = "K\xC3\xA9lmar Verozaru Inc.";
    const std::string latin1 = "K\xE9lmar Verozaru Inc.";
    DistinguishedName name = Decoded(NameOf({{kOidO, kTeletex, utf8}}));
    ASSERT_EQ(name.size(), 1u);
    EXPECT_EQ(name[0][0].value, L"K\u00e9lmar Verozaru Inc.");
    name = Decoded(NameOf({{kOidO, kTeletex, latin1}}));
    ASSERT_EQ(name.size(), 1u);
    EXPECT_EQ(name[0][0].value, L"K\u00e9lmar Verozaru Inc.");

    const struct {
        const char* what;
        std::string leaf;
        BYTE baseTag;
        std::string base;
        Verdicts expected;
    } cases[] = {
        // Read here as the base's text, by openssl as "KÃ©lmar...".
        {"UTF-8 bytes against the text", utf8, kUtf8, utf8, kEither},
        {"UTF-8 bytes against themselves", utf8, kTeletex, utf8, kInside},
        {"UTF-8 bytes against their bytes read one by one", utf8, kUtf8,
         "K\xC3\x83\xC2\xA9lmar Verozaru Inc.", kEither},
        {"other bytes against the text", latin1, kUtf8, utf8, kInside},
        {"ASCII", "Kelmar Verozaru Inc.", kUtf8, "KELMAR VEROZARU INC.", kInside},
        {"another name", utf8, kUtf8, "Other Org", kOutside},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(UnderOrganisationWritten(kTeletex, c.leaf, c.baseTag, c.base), c.expected);
    }
}
