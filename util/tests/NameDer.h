#pragma once
// The DER of names and certificates written byte by byte in the tests: a
// value in any string type, with any bytes (a NUL, a byte its type does not
// allow), which no tool writes on purpose.

#include <gtest/gtest.h>
#include <windows.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "TRVUtilities/WireText.h"

namespace nameder {

inline const std::vector<BYTE> kOidO = {0x55, 0x04, 0x0A};
inline const std::vector<BYTE> kOidOU = {0x55, 0x04, 0x0B};
inline const std::vector<BYTE> kOidCN = {0x55, 0x04, 0x03};
inline const std::vector<BYTE> kOidEmail = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x09, 0x01};

// One DER element (a content of up to 65535 bytes).
inline std::vector<BYTE> Element(BYTE tag, const std::vector<BYTE>& content) {
    EXPECT_LT(content.size(), 0x10000u);
    std::vector<BYTE> der = {tag};
    const size_t n = content.size();
    if (n >= 0x100) {
        der.insert(der.end(), {0x82, static_cast<BYTE>(n >> 8), static_cast<BYTE>(n)});
    } else if (n >= 0x80) {
        der.insert(der.end(), {0x81, static_cast<BYTE>(n)});
    } else {
        der.push_back(static_cast<BYTE>(n));
    }
    der.insert(der.end(), content.begin(), content.end());
    return der;
}

inline std::vector<BYTE> Joined(std::initializer_list<std::vector<BYTE>> parts) {
    std::vector<BYTE> joined;
    for (const auto& part : parts) joined.insert(joined.end(), part.begin(), part.end());
    return joined;
}

// The DER of a name of one attribute per RDN, each its type, the tag of its
// string and the string's bytes as written.
struct WrittenAttribute {
    std::vector<BYTE> oid;
    BYTE tag;
    std::string bytes;
};
inline std::vector<BYTE> NameOf(const std::vector<WrittenAttribute>& attributes) {
    std::vector<BYTE> rdns;
    for (const WrittenAttribute& a : attributes) {
        std::vector<BYTE> pair = Element(0x06, a.oid);
        const std::vector<BYTE> value = Element(a.tag, {a.bytes.begin(), a.bytes.end()});
        pair.insert(pair.end(), value.begin(), value.end());
        const std::vector<BYTE> rdn = Element(0x31, Element(0x30, pair));
        rdns.insert(rdns.end(), rdn.begin(), rdn.end());
    }
    return Element(0x30, rdns);
}

// The bytes of a text (UTF-16) as a string of the type tag writes it: UTF-8,
// UCS-2 or UCS-4 big-endian, else a byte a character (the 8-bit types).
inline std::string Written(BYTE tag, const std::wstring& text) {
    std::string bytes;
    for (size_t i = 0; i < text.size(); ++i) {
        unsigned long c = text[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
            c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (tag == 0x0C) {
            TRVUtilities::AppendUtf8CodePoint(bytes, c);
        } else if (tag == 0x1E || tag == 0x1C) {
            for (int shift = tag == 0x1E ? 8 : 24; shift >= 0; shift -= 8)
                bytes += static_cast<char>((c >> shift) & 0xFF);
        } else {
            bytes += static_cast<char>(c);
        }
    }
    return bytes;
}

// One Extension element: its OID's content, critical or not, its value.
inline std::vector<BYTE> ExtensionOf(const std::vector<BYTE>& oid, bool critical,
                                     const std::vector<BYTE>& value) {
    return Element(0x30,
                   Joined({Element(0x06, oid),
                           critical ? std::vector<BYTE>{0x01, 0x01, 0xFF} : std::vector<BYTE>{},
                           Element(0x04, value)}));
}

// A certificate with the subject and, when given, the alternative names
// (the extension's value), the issuer and further extensions (whole
// Extension elements): the frame a certificate context needs, its signature
// no signature (nothing here verifies it).
inline std::vector<BYTE> CertificateOf(const std::vector<BYTE>& subject,
                                       const std::vector<BYTE>& altNames = {},
                                       std::vector<BYTE> issuer = {},
                                       const std::vector<std::vector<BYTE>>& more = {}) {
    const std::vector<BYTE> sha256Rsa =
        Element(0x30, Joined({Element(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x0B}),
                              {0x05, 0x00}}));
    const std::vector<BYTE> rsa =
        Element(0x30, Joined({Element(0x06, {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x01, 0x01}),
                              {0x05, 0x00}}));
    std::vector<BYTE> modulus(65, 0xC3);
    modulus[0] = 0x00;
    const std::vector<BYTE> key = Joined(
        {{0x00}, Element(0x30, Joined({Element(0x02, modulus), Element(0x02, {0x01, 0x00, 0x01})}))});
    const std::string from = "150101000000Z", to = "450101000000Z";
    if (issuer.empty()) issuer = NameOf({{kOidCN, 0x0C, "Vostrel Test Names"}});
    std::vector<BYTE> list;
    if (!altNames.empty()) list = ExtensionOf({0x55, 0x1D, 0x11}, false, altNames);
    for (const std::vector<BYTE>& extension : more)
        list.insert(list.end(), extension.begin(), extension.end());
    std::vector<BYTE> extensions;
    if (!list.empty()) extensions = Element(0xA3, Element(0x30, list));
    const std::vector<BYTE> tbs = Element(
        0x30, Joined({Element(0xA0, Element(0x02, {0x02})), Element(0x02, {0x01}), sha256Rsa,
                      issuer,
                      Element(0x30, Joined({Element(0x17, {from.begin(), from.end()}),
                                            Element(0x17, {to.begin(), to.end()})})),
                      subject, Element(0x30, Joined({rsa, Element(0x03, key)})), extensions}));
    return Element(0x30, Joined({tbs, sha256Rsa, Element(0x03, {0x00, 0x01, 0x02, 0x03})}));
}

}  // namespace nameder
