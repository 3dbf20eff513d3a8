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
Verdicts UnderOrganisation(BYTE leafTag, const std::wstring& leaf, BYTE baseTag,
                           const std::wstring& base) {
    const CertificateNames root = WithSubject(Decoded(NameOf({{kOidCN, kUtf8, "Vostrel Root"}})));
    const CertificateNames named = WithSubject(Decoded(
        NameOf({{kOidO, leafTag, Written(leafTag, leaf)}, {kOidCN, kUtf8, "Leaf"}})));
    GeneralName subtree;
    subtree.form = NameForm::Directory;
    subtree.directory = Decoded(NameOf({{kOidO, baseTag, Written(baseTag, base)}}));
    return {CheckChainNames({named, Authority({subtree}, {}), root}),
            CheckChainNames({named, Authority({}, {subtree}), root})};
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
         {}, true, kMaker, L"", L"Org \U0001F600"},
        {"BMPString common name", NameOf({{kOidCN, kBmp, Written(kBmp, L"K\u00e9lmar")}}), {},
         true, L"K\u00e9lmar", L"", L""},
        {"a NUL at the end of a UniversalString organisation",
         NameOf({{kOidO, kUniversal, Written(kUniversal, kMaker + nul)},
                 {kOidCN, kUtf8, Written(kUtf8, kMaker)}}),
         {}, true, kMaker, L"", kMaker + nul},
        {"no common name: the unit",
         NameOf({{kOidO, kUtf8, "Org"}, {kOidOU, kUniversal, Written(kUniversal, L"Unit")}}), {},
         true, L"Unit", L"", L"Org"},
        {"the e-mail address alone",
         NameOf({{kOidEmail, kIa5, "user@example.com"}}), {}, true, L"user@example.com",
         L"user@example.com", L""},
        {"the alternative name before the attribute",
         NameOf({{kOidCN, kUtf8, "Signer"}, {kOidEmail, kIa5, "user@example.com"}}), mailAltName,
         true, L"Signer", L"other@example.com", L""},
        {"a BMPString of an odd length", NameOf({{kOidCN, kBmp, std::string("\0K\0", 3)}}), {},
         false, L"untouched", L"untouched", L"untouched"},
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
