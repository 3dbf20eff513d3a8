#include "VostrelUtil/DirectoryNames.h"

#include <cstring>
#include <vector>

#include "DerReader.h"
#include "TRVUtilities/WireText.h"
#include "VostrelUtil/NameConstraints.h"

namespace VostrelUtil {

using detail::ReadDerElement;

namespace {

constexpr char kOidCommonName[] = "2.5.4.3";
constexpr char kOidOrganisationalUnit[] = "2.5.4.11";
constexpr char kOidOrganisation[] = "2.5.4.10";
constexpr char kOidEmailAddress[] = "1.2.840.113549.1.9.1";

void AppendCodePoint(std::wstring& text, unsigned long c) {
    if (c >= 0x10000) {
        c -= 0x10000;
        text.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
        text.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
    } else {
        text.push_back(static_cast<wchar_t>(c));
    }
}

bool IsSurrogate(unsigned long c) { return c >= 0xD800 && c <= 0xDFFF; }

bool DecodeUtf8(const BYTE* p, size_t length, std::wstring& text) {
    std::wstring decoded;
    unsigned long c = 0;
    for (size_t i = 0; i < length;) {
        if (!TRVUtilities::NextStandardUtf8(p, length, i, c)) return false;
        AppendCodePoint(decoded, c);
    }
    text = std::move(decoded);
    return true;
}

bool DecodeWide(const BYTE* p, size_t length, size_t unit, std::wstring& text) {
    if (length % unit != 0) return false;
    std::wstring decoded;
    for (size_t i = 0; i < length; i += unit) {
        unsigned long c = 0;
        for (size_t k = 0; k < unit; ++k) c = (c << 8) | p[i + k];
        if (c > 0x10FFFF || IsSurrogate(c)) return false;
        AppendCodePoint(decoded, c);
    }
    text = std::move(decoded);
    return true;
}

// The dotted text of an OBJECT IDENTIFIER's content.
bool OidText(const BYTE* content, size_t length, std::string& text) {
    if (length == 0 || (content[length - 1] & 0x80)) return false;
    std::string dotted;
    unsigned long long value = 0;
    bool first = true;
    for (size_t i = 0; i < length; ++i) {
        // An arc opening with 0x80 is written in more bytes than it needs.
        if (value == 0 && content[i] == 0x80) return false;
        if (value > (~0ULL >> 7)) return false;
        value = (value << 7) | (content[i] & 0x7F);
        if (content[i] & 0x80) continue;
        if (first) {
            const unsigned long long arc = value < 80 ? value / 40 : 2;
            dotted = std::to_string(arc) + "." + std::to_string(value - arc * 40);
            first = false;
        } else {
            dotted += "." + std::to_string(value);
        }
        value = 0;
    }
    text = std::move(dotted);
    return true;
}

bool IsDirectoryString(BYTE tag) {
    switch (tag) {
        case kTagUtf8String:
        case kTagBmpString:
        case kTagUniversalString:
        case kTagNumericString:
        case kTagPrintableString:
        case kTagTeletexString:
        case kTagVideotexString:
        case kTagIa5String:
        case kTagGraphicString:
        case kTagVisibleString:
        case kTagGeneralString:
            return true;
        default:
            return false;
    }
}

// The string types openssl's canonical form reads as text; every other value
// it compares by its type and bytes.
bool IsCanonicalType(BYTE tag) {
    return tag == kTagUtf8String || tag == kTagPrintableString || tag == kTagTeletexString ||
           tag == kTagIa5String || tag == kTagVisibleString || tag == kTagUniversalString ||
           tag == kTagBmpString;
}

// A universal element in the constructed form other than a SEQUENCE or a
// SET. DER writes the string and time types in the primitive form only
// (X.690 10.2), and openssl joins the segments of any such value (an
// EXTERNAL's too) into one value of its type, where a reader of its bytes
// reads something else; the other readers mend it each their own way.
bool IsJoinedConstruction(BYTE tag) {
    return (tag & 0xE0) == 0x20 && tag != 0x30 && tag != 0x31;
}

// One element of a value compared by its bytes, as DER writes it: no
// universal element constructed but a SEQUENCE or SET (the segments one reader
// joins and another reads as something else), a BOOLEAN of 00 or FF only.
bool IsDerElement(BYTE tag, const BYTE* content, size_t length) {
    if (IsJoinedConstruction(tag)) return false;
    return tag != 0x01 || (length == 1 && (content[0] == 0x00 || content[0] == 0xFF));
}

// A value of no string type written in DER throughout: every element inside
// it too, however deep (a constructed string nested anywhere is refused as at
// the top), each constructed element of any class entered and read to its
// own end, and every element after it in its parent read too. Walked with a
// list of the open elements' ends rather than by recursion: any depth the
// value's bytes can hold is read without a stack that grows with it.
bool IsDerValue(BYTE tag, const BYTE* content, size_t length) {
    if (!IsDerElement(tag, content, length)) return false;
    if (!(tag & 0x20)) return true;
    std::vector<const BYTE*> ends = {content + length};
    for (const BYTE* p = content; !ends.empty();) {
        if (p == ends.back()) {
            ends.pop_back();
            continue;
        }
        BYTE inner = 0;
        const BYTE* innerContent = nullptr;
        size_t innerLength = 0;
        if (!ReadDerElement(p, ends.back(), inner, innerContent, innerLength) ||
            !IsDerElement(inner, innerContent, innerLength))
            return false;
        if (inner & 0x20) {
            ends.push_back(innerContent + innerLength);
            p = innerContent;
        }
    }
    return true;
}

bool IsCLocaleSpace(wchar_t c) {
    return c == L' ' || c == L'\t' || c == L'\n' || c == L'\v' || c == L'\f' || c == L'\r';
}

// White space dropped at either end and a run of it inside made one space;
// letters folded: every letter the platform knows a lower case of, or with
// asciiOnly only A to Z.
std::wstring FoldValue(const std::wstring& value, bool asciiOnly) {
    std::wstring folded;
    bool blank = false;
    for (wchar_t c : value) {
        if (IsCLocaleSpace(c)) {
            blank = !folded.empty();
            continue;
        }
        if (blank) folded.push_back(L' ');
        blank = false;
        folded.push_back(asciiOnly && c >= L'A' && c <= L'Z' ? static_cast<wchar_t>(c + 32) : c);
    }
    if (!asciiOnly && !folded.empty())
        CharLowerBuffW(folded.data(), static_cast<DWORD>(folded.size()));
    return folded;
}

bool SameAsOpensslReadsThem(const NameAttribute& a, const NameAttribute& b) {
    const bool canonicalA = IsCanonicalType(a.tag);
    if (canonicalA != IsCanonicalType(b.tag)) return false;
    if (!canonicalA) return a.tag == b.tag && a.value == b.value;
    return FoldValue(a.byteReading.value_or(a.value), true) ==
           FoldValue(b.byteReading.value_or(b.value), true);
}

bool SameAsReadHere(const NameAttribute& a, const NameAttribute& b) {
    const bool textA = IsDirectoryString(a.tag);
    if (textA != IsDirectoryString(b.tag)) return false;
    if (!textA) return a.value == b.value;
    return FoldValue(a.value, false) == FoldValue(b.value, false);
}

// The Name a certificate carries as subject or issuer.
bool CertificateName(PCCERT_CONTEXT certificate, bool issuer, DistinguishedName& name) {
    if (!certificate || !certificate->pCertInfo) return false;
    const CERT_NAME_BLOB& blob =
        issuer ? certificate->pCertInfo->Issuer : certificate->pCertInfo->Subject;
    return DecodeDistinguishedName(blob.pbData, blob.cbData, name);
}

const NameAttribute* FirstAttribute(const DistinguishedName& name, const char* oid) {
    for (const auto& rdn : name) {
        for (const NameAttribute& attribute : rdn) {
            if (!oid || attribute.oid == oid) return &attribute;
        }
    }
    return nullptr;
}

// The first rfc822Name of the certificate's alternative names (the issuer's
// with issuer); found false when there is none.
bool FirstMailAltName(PCCERT_CONTEXT certificate, bool issuer, std::wstring& mail, bool& found) {
    found = false;
    const CERT_INFO* info = certificate->pCertInfo;
    const char* oids[] = {issuer ? szOID_ISSUER_ALT_NAME2 : szOID_SUBJECT_ALT_NAME2,
                          issuer ? szOID_ISSUER_ALT_NAME : szOID_SUBJECT_ALT_NAME};
    for (const char* oid : oids) {
        const CERT_EXTENSION* extension = CertFindExtension(oid, info->cExtension, info->rgExtension);
        if (!extension) continue;
        std::vector<GeneralName> names;
        if (!DecodeGeneralNames(extension->Value.pbData, extension->Value.cbData, names))
            return false;
        for (const GeneralName& name : names) {
            if (name.form != NameForm::Rfc822) continue;
            mail = name.text;
            found = true;
            return true;
        }
    }
    return true;
}

}  // namespace

bool DecodeDirectoryString(BYTE tag, const BYTE* content, size_t length, std::wstring& text) {
    if (!IsDirectoryString(tag) || (length > 0 && !content)) return false;
    if (tag == kTagUtf8String) return DecodeUtf8(content, length, text);
    if (tag == kTagBmpString) return DecodeWide(content, length, 2, text);
    if (tag == kTagUniversalString) return DecodeWide(content, length, 4, text);
    // Windows reads a TeletexString as UTF-8 where its bytes are UTF-8.
    if (tag == kTagTeletexString && DecodeUtf8(content, length, text)) return true;
    text.assign(content, content + length);
    return true;
}

bool DecodeDistinguishedName(const BYTE* der, DWORD size, DistinguishedName& name) {
    if (!der || size == 0) return false;
    const BYTE* p = der;
    const BYTE* end = der + size;
    BYTE tag = 0;
    const BYTE* content = nullptr;
    size_t length = 0;
    if (!ReadDerElement(p, end, tag, content, length) || tag != 0x30 || p != end) return false;
    DistinguishedName found;
    for (const BYTE* r = content; r < content + length;) {
        const BYTE* set = nullptr;
        size_t setLength = 0;
        if (!ReadDerElement(r, content + length, tag, set, setLength) || tag != 0x31 ||
            setLength == 0)
            return false;
        std::vector<NameAttribute> attributes;
        for (const BYTE* a = set; a < set + setLength;) {
            const BYTE* pair = nullptr;
            size_t pairLength = 0;
            if (!ReadDerElement(a, set + setLength, tag, pair, pairLength) || tag != 0x30)
                return false;
            const BYTE* q = pair;
            const BYTE* pairEnd = pair + pairLength;
            const BYTE* oid = nullptr;
            size_t oidLength = 0;
            const BYTE* value = nullptr;
            size_t valueLength = 0;
            NameAttribute attribute;
            if (!ReadDerElement(q, pairEnd, tag, oid, oidLength) || tag != 0x06 ||
                !OidText(oid, oidLength, attribute.oid))
                return false;
            const BYTE* element = q;
            if (!ReadDerElement(q, pairEnd, attribute.tag, value, valueLength) || q != pairEnd)
                return false;
            if (IsDirectoryString(attribute.tag)) {
                if (!DecodeDirectoryString(attribute.tag, value, valueLength, attribute.value))
                    return false;
                if (attribute.tag == kTagTeletexString) {
                    std::wstring bytes(value, value + valueLength);
                    if (bytes != attribute.value) attribute.byteReading = std::move(bytes);
                }
            } else {
                // Not a string: compared by its DER element, which must be
                // DER throughout (a string type's constructed form is
                // refused here: openssl joins its segments).
                if (!IsDerValue(attribute.tag, value, valueLength)) return false;
                static const wchar_t hex[] = L"0123456789abcdef";
                attribute.value = L"#";
                for (const BYTE* b = element; b < q; ++b) {
                    attribute.value.push_back(hex[*b >> 4]);
                    attribute.value.push_back(hex[*b & 15]);
                }
            }
            attributes.push_back(std::move(attribute));
        }
        found.push_back(std::move(attributes));
    }
    name = std::move(found);
    return true;
}

bool HasUnreadableName(const BYTE* der, size_t size) {
    using detail::ReadElement;
    BYTE tag = 0;
    const BYTE* content = nullptr;
    size_t length = 0;
    const BYTE* p = der;
    if (!der || !ReadElement(p, der + size, tag, content, length) || tag != 0x30) return false;
    // TBSCertificate: [0] version (when not v1), serialNumber, signature,
    // issuer, validity, subject.
    const BYTE* q = content;
    if (!ReadElement(q, content + length, tag, content, length) || tag != 0x30) return false;
    const BYTE* end = content + length;
    q = content;
    if (!ReadElement(q, end, tag, content, length)) return false;
    if (tag == 0xA0 && !ReadElement(q, end, tag, content, length)) return false;
    if (!ReadElement(q, end, tag, content, length)) return false;
    for (int field = 0; field < 3; ++field) {
        const BYTE* start = q;
        // A name whose extent cannot even be found is not read either.
        if (!ReadElement(q, end, tag, content, length)) return field != 1;
        DistinguishedName name;
        if (field != 1 && !DecodeDistinguishedName(start, static_cast<DWORD>(q - start), name))
            return true;
    }
    return false;
}

bool SameDirectoryValue(const NameAttribute& value, const NameAttribute& base, ValueMatch match) {
    const bool here = SameAsReadHere(value, base);
    const bool openssl = SameAsOpensslReadsThem(value, base);
    return match == ValueMatch::Held ? here && openssl : here || openssl;
}

bool SameRdn(const std::vector<NameAttribute>& name, const std::vector<NameAttribute>& base,
             ValueMatch match) {
    if (name.size() != base.size()) return false;
    for (const NameAttribute& wanted : base) {
        bool found = false;
        for (const NameAttribute& have : name) {
            if (have.oid == wanted.oid && SameDirectoryValue(have, wanted, match)) {
                found = true;
                break;
            }
        }
        if (!found) return false;
    }
    return true;
}

bool CertificateDisplayName(PCCERT_CONTEXT certificate, bool issuer, std::wstring& text) {
    DistinguishedName name;
    if (!CertificateName(certificate, issuer, name)) return false;
    if (!issuer) {
        DWORD size = 0;
        if (CertGetCertificateContextProperty(certificate, CERT_FRIENDLY_NAME_PROP_ID, nullptr,
                                              &size) &&
            size >= sizeof(wchar_t)) {
            std::wstring friendly(size / sizeof(wchar_t), L'\0');
            if (CertGetCertificateContextProperty(certificate, CERT_FRIENDLY_NAME_PROP_ID,
                                                  friendly.data(), &size)) {
                friendly.resize(size / sizeof(wchar_t));
                if (!friendly.empty() && friendly.back() == L'\0') friendly.pop_back();
                if (!friendly.empty()) {
                    text = std::move(friendly);
                    return true;
                }
            }
        }
    }
    for (const char* oid :
         {kOidCommonName, kOidOrganisationalUnit, kOidOrganisation, kOidEmailAddress}) {
        if (const NameAttribute* found = FirstAttribute(name, oid)) {
            text = found->value;
            return true;
        }
    }
    std::wstring mail;
    bool hasMail = false;
    if (!FirstMailAltName(certificate, issuer, mail, hasMail)) return false;
    if (hasMail) {
        text = std::move(mail);
        return true;
    }
    const NameAttribute* first = FirstAttribute(name, nullptr);
    text = first ? first->value : std::wstring();
    return true;
}

bool CertificateMailName(PCCERT_CONTEXT certificate, bool issuer, std::wstring& text) {
    DistinguishedName name;
    if (!CertificateName(certificate, issuer, name)) return false;
    std::wstring mail;
    bool hasMail = false;
    if (!FirstMailAltName(certificate, issuer, mail, hasMail)) return false;
    if (!hasMail) {
        const NameAttribute* found = FirstAttribute(name, kOidEmailAddress);
        if (found) mail = found->value;
    }
    text = std::move(mail);
    return true;
}

bool CertificateAttribute(PCCERT_CONTEXT certificate, bool issuer, const char* oid,
                          std::wstring& text) {
    DistinguishedName name;
    if (!oid || !CertificateName(certificate, issuer, name)) return false;
    const NameAttribute* found = FirstAttribute(name, oid);
    text = found ? found->value : std::wstring();
    return true;
}

}  // namespace VostrelUtil
