#pragma once
// Directory names (X.501 Names: a certificate's subject and issuer, a
// directoryName constraint's base) read from their own DER: every value by
// its own string type, never through the platform's decoder, which reads
// some types wrongly (Wine gives a UniversalString as nothing useful) and
// counts a terminator in some lengths. What the values are compared as, and
// the names a certificate is shown by, come from the same reading.

#include <windows.h>
#include <wincrypt.h>

#include <optional>
#include <string>
#include <vector>

namespace VostrelUtil {

// DER tags of the string types a directory value is written in.
constexpr BYTE kTagUtf8String = 0x0C;
constexpr BYTE kTagNumericString = 0x12;
constexpr BYTE kTagPrintableString = 0x13;
constexpr BYTE kTagTeletexString = 0x14;
constexpr BYTE kTagVideotexString = 0x15;
constexpr BYTE kTagIa5String = 0x16;
constexpr BYTE kTagGraphicString = 0x19;
constexpr BYTE kTagVisibleString = 0x1A;
constexpr BYTE kTagGeneralString = 0x1B;
constexpr BYTE kTagUniversalString = 0x1C;
constexpr BYTE kTagBmpString = 0x1E;

// One attribute of a relative distinguished name: its type, its value as
// text, every character it was written with (a NUL too), and the DER tag it
// was written with; a value that is no string as "#" and its DER element in
// hexadecimal (its tag here the first octet of its tag, for a tag number of
// 31 and above too). A value given as text (not read from DER) counts as a
// UTF8String.
// byteReading: a TeletexString's bytes a character each where they are
// UTF-8 and `value` reads them so (as Windows does; openssl reads them a
// byte a character); absent where the two readings are the same.
struct NameAttribute {
    std::string oid;
    std::wstring value;
    BYTE tag = kTagUtf8String;
    std::optional<std::wstring> byteReading;
};
// A distinguished name, its RDNs in encoded order (the most general first).
using DistinguishedName = std::vector<std::vector<NameAttribute>>;

// The text of one string value by its type: a UTF8String as UTF-8 (RFC 3629:
// no overlong form, no surrogate, nothing above U+10FFFF), a BMPString as
// UCS-2 big-endian (no surrogate), a UniversalString as UCS-4 big-endian
// (no surrogate, nothing above U+10FFFF), a TeletexString as Windows reads
// it (as UTF-8 where its bytes are UTF-8, else a character per byte), the
// other 8-bit types (NumericString, PrintableString, VideotexString,
// IA5String, GraphicString, VisibleString, GeneralString) a character per
// byte. false (text untouched) for content its type does not allow and for a
// tag of no string type.
bool DecodeDirectoryString(BYTE tag, const BYTE* content, size_t length, std::wstring& text);

// A Name from its DER, each value decoded by its own type
// (DecodeDirectoryString), a value of no string type kept as its bytes.
// false (name untouched) for anything that is no Name, for a string value its
// type does not allow, and for any encoding DER forbids: a string in the
// constructed form (at the top of a value or nested in one; so any universal
// element constructed but a SEQUENCE or SET, whose segments openssl joins), a
// length not in its fewest bytes, an indefinite length, a tag number below 31
// in the multi-octet form, one not in its fewest octets (a leading 0x80) or
// above 2^31-1, an RDN of no attribute, an OID arc in more bytes than it
// needs, a BOOLEAN other than 00 or FF. Other readers mend such a name each
// their own way (openssl joins a constructed string's segments), so what it
// says is unknown. A tag number of 31 and above in its fewest octets is DER
// and read. The
// order of a multi-valued RDN's attributes is not checked (openssl and
// Windows read either order alike).
bool DecodeDistinguishedName(const BYTE* der, DWORD size, DistinguishedName& name);

// A certificate's DER holds an issuer or subject Name that
// DecodeDistinguishedName does not read, the Name's own header included (an
// indefinite length, a length in more bytes than it needs). false when it
// holds none, and for bytes that are no certificate up to its subject.
bool HasUnreadableName(const BYTE* der, size_t size);

// Two directory values compared as the same. Both readings drop the C
// locale's white space (space, TAB, LF, VT, FF, CR) at either end and make a
// run of it inside one space, whatever the string type; they differ on
// letters and types: openssl's canonical form folds ASCII letters only, and
// compares a value of a type outside its canonical set (NumericString,
// VideotexString, GraphicString, GeneralString, no string) by its type and
// bytes; this module's reading folds every letter the platform knows a lower
// case of and compares text whatever the type. Where they differ the caller
// fails closed: `Held` (inside a permitted subtree) needs both, `Barred`
// (inside an excluded one) either.
enum class ValueMatch { Held, Barred };
bool SameDirectoryValue(const NameAttribute& value, const NameAttribute& base, ValueMatch match);

// Two RDNs are equal: the same set of attribute types with the same values
// (SameDirectoryValue).
bool SameRdn(const std::vector<NameAttribute>& name, const std::vector<NameAttribute>& base,
             ValueMatch match);

// The names a certificate is shown by, from its own DER (the subject, or
// with issuer the issuer): the display name as Windows' friendly display name
// picks it (the certificate's friendly-name property, else the first common
// name, organisational unit, organisation or e-mail address attribute, else
// the first rfc822Name of the alternative names, else the first attribute),
// the e-mail address (the first rfc822Name of the alternative names, else the
// first e-mail address attribute), one attribute by its OID (the first).
// Every character is kept (a NUL too); a name the certificate does not hold
// is empty. false (text untouched) when the name or the alternative names
// cannot be read.
bool CertificateDisplayName(PCCERT_CONTEXT certificate, bool issuer, std::wstring& text);
bool CertificateMailName(PCCERT_CONTEXT certificate, bool issuer, std::wstring& text);
bool CertificateAttribute(PCCERT_CONTEXT certificate, bool issuer, const char* oid,
                          std::wstring& text);

}  // namespace VostrelUtil
