#include "VostrelUtil/NameConstraints.h"

#include <cstring>
#include <cwchar>

#include "DerReader.h"

namespace VostrelUtil {

using detail::ReadElement;

namespace {

constexpr char kOidEmailAddress[] = "1.2.840.113549.1.9.1";

std::wstring AsciiLower(std::wstring text) {
    for (wchar_t& c : text) {
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return text;
}

bool EndsWith(const std::wstring& text, const std::wstring& tail) {
    return text.size() >= tail.size() &&
           text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

bool IsLetterOrDigit(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9');
}

// A host name as a DNS name and a mailbox's domain spell one: labels of
// letters, digits, "-" and "_" joined by dots, the first label "*" (a
// wildcard) where one may stand, and at most one trailing dot, the DNS root's,
// which names the same host. Anything else names no host, whatever a reader
// that stops early would take for one: a NUL (a C string ends there), a port,
// a path, a backslash, a blank, an empty label.
bool IsHostName(const std::wstring& text, bool wildcard) {
    std::wstring rest = text;
    if (!rest.empty() && rest.back() == L'.') rest.pop_back();
    if (wildcard && rest.compare(0, 2, L"*.") == 0) rest.erase(0, 2);
    if (rest.empty()) return false;
    bool labelEmpty = true;
    for (wchar_t c : rest) {
        if (c == L'.') {
            if (labelEmpty) return false;
            labelEmpty = true;
        } else if (IsLetterOrDigit(c) || c == L'-' || c == L'_') {
            labelEmpty = false;
        } else {
            return false;
        }
    }
    return !labelEmpty;
}

// The local part of a mailbox (RFC 5321 4.1.2, RFC 5322 3.2.3, 3.2.4, 3.4.1,
// without comments or folding): a dot-atom, or a quoted string of printable
// ASCII in which "\" escapes one printable character.
bool IsLocalPart(const std::wstring& local) {
    if (!local.empty() && local.front() == L'"') {
        if (local.size() < 2 || local.back() != L'"') return false;
        for (size_t i = 1; i + 1 < local.size(); ++i) {
            wchar_t c = local[i];
            if (c == L'\\') {
                if (++i + 1 >= local.size()) return false;
                c = local[i];
            } else if (c == L'"') {
                return false;
            }
            if (c < 0x20 || c > 0x7E) return false;
        }
        return true;
    }
    bool atomEmpty = true;
    for (wchar_t c : local) {
        if (c == L'.') {
            if (atomEmpty) return false;
            atomEmpty = true;
        } else if (IsLetterOrDigit(c) || (c != L'\0' && std::wcschr(L"!#$%&'*+-/=?^_`{|}~", c))) {
            atomEmpty = false;
        } else {
            return false;
        }
    }
    return !atomEmpty;
}

// A mailbox read by its grammar: local part "@" domain, the domain a host
// name (no address literal). What does not match names no mailbox: no local
// part ("@example.com"), no "@" (a bare host), a second unquoted "@", a host
// with a blank or any other character outside a host name.
bool MailboxOf(const std::wstring& mailbox, std::wstring& local, std::wstring& host) {
    const size_t at = mailbox.rfind(L'@');
    if (at == std::wstring::npos) return false;
    std::wstring foundLocal = mailbox.substr(0, at);
    std::wstring foundHost = mailbox.substr(at + 1);
    if (!IsLocalPart(foundLocal) || !IsHostName(foundHost, false)) return false;
    local = std::move(foundLocal);
    host = std::move(foundHost);
    return true;
}

// A host under a DNS-style base: the base itself or a name below it; a base
// starting with "." only names below it. An empty base holds every host.
bool HostWithin(std::wstring host, std::wstring base) {
    host = AsciiLower(host);
    base = AsciiLower(base);
    if (!host.empty() && host.back() == L'.') host.pop_back();
    if (!base.empty() && base.back() == L'.') base.pop_back();
    if (base.empty()) return true;
    if (host.empty()) return false;
    if (base.front() == L'.') return host.size() > base.size() && EndsWith(host, base);
    return host == base || EndsWith(host, L"." + base);
}

// The characters of RFC 3986's grammar (2.2, 2.3) that an authority is made
// of. All of them are ASCII: a character beyond is no URI text.
bool IsUnreserved(wchar_t c) {
    return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z') || (c >= L'0' && c <= L'9') ||
           c == L'-' || c == L'.' || c == L'_' || c == L'~';
}

bool IsSubDelim(wchar_t c) { return c != L'\0' && std::wcschr(L"!$&'()*+,;=", c) != nullptr; }

bool IsHexDigit(wchar_t c) {
    return (c >= L'0' && c <= L'9') || (c >= L'a' && c <= L'f') || (c >= L'A' && c <= L'F');
}

bool AllDigits(const std::wstring& text) {
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
    }
    return true;
}

// *( unreserved / pct-encoded / sub-delims ): a reg-name; with ":" allowed,
// user information.
bool IsNameText(const std::wstring& text, bool colon) {
    for (size_t i = 0; i < text.size(); ++i) {
        const wchar_t c = text[i];
        if (IsUnreserved(c) || IsSubDelim(c) || (colon && c == L':')) continue;
        if (c != L'%' || i + 2 >= text.size() || !IsHexDigit(text[i + 1]) ||
            !IsHexDigit(text[i + 2]))
            return false;
        i += 2;
    }
    return true;
}

// dec-octet "." dec-octet "." dec-octet "." dec-octet, each octet 0 to 255
// without a leading zero.
bool IsIpv4Address(const std::wstring& text) {
    size_t start = 0;
    for (int octet = 0; octet < 4; ++octet) {
        const size_t dot = text.find(L'.', start);
        if ((dot == std::wstring::npos) != (octet == 3)) return false;
        const std::wstring part = text.substr(start, dot - start);
        if (part.empty() || part.size() > 3 || !AllDigits(part) ||
            (part.size() > 1 && part[0] == L'0') || std::wcstol(part.c_str(), nullptr, 10) > 255)
            return false;
        start = dot + 1;
    }
    return true;
}

// h16 *( ":" h16 ), the last piece also an IPv4 address (two groups) when
// it may end the address; groups counts the 16-bit groups. Empty text holds
// none.
bool IsH16Run(const std::wstring& text, bool mayEndInIpv4, size_t& groups) {
    groups = 0;
    if (text.empty()) return true;
    size_t start = 0;
    for (;;) {
        const size_t colon = text.find(L':', start);
        const std::wstring piece = text.substr(start, colon - start);
        if (colon == std::wstring::npos && mayEndInIpv4 && IsIpv4Address(piece)) {
            groups += 2;
            return true;
        }
        if (piece.empty() || piece.size() > 4) return false;
        for (wchar_t c : piece) {
            if (!IsHexDigit(c)) return false;
        }
        ++groups;
        if (colon == std::wstring::npos) return true;
        start = colon + 1;
    }
}

// IPv6address: eight groups, or fewer around one "::" that stands for at
// least one.
bool IsIpv6Address(const std::wstring& text) {
    const size_t gap = text.find(L"::");
    size_t before = 0;
    size_t after = 0;
    if (gap == std::wstring::npos) return IsH16Run(text, true, before) && before == 8;
    if (text.find(L"::", gap + 1) != std::wstring::npos) return false;
    return IsH16Run(text.substr(0, gap), false, before) &&
           IsH16Run(text.substr(gap + 2), true, after) && before + after <= 7;
}

// IPvFuture: "v" 1*HEXDIG "." 1*( unreserved / sub-delims / ":" ).
bool IsIpvFuture(const std::wstring& text) {
    if (text.empty() || (text[0] != L'v' && text[0] != L'V')) return false;
    const size_t dot = text.find(L'.');
    if (dot == std::wstring::npos || dot == 1 || dot + 1 == text.size()) return false;
    for (size_t i = 1; i < dot; ++i) {
        if (!IsHexDigit(text[i])) return false;
    }
    for (size_t i = dot + 1; i < text.size(); ++i) {
        if (!IsUnreserved(text[i]) && !IsSubDelim(text[i]) && text[i] != L':') return false;
    }
    return true;
}

// The host of a URI read by RFC 3986's grammar (3.1, 3.2): a scheme, "//",
// then the authority up to the first "/", "?" or "#", which must be
// [ userinfo "@" ] host [ ":" port ] as a whole. The host is a reg-name that
// is a host name as DNS names and mail hosts spell one (an IPv4 address is
// one too, compared as written), or an IP-literal kept with its brackets: an
// IPv6 or future address equals no domain name. What does not match names no
// host, whatever a lenient reader (a browser) would take for one: "\" or a
// second "@" in the authority, brackets around no address, a port that is no
// number, a reg-name with an empty label (".example.com", "example.com..",
// "a..example.com"), a wildcard or any other character outside a host name.
// False too for a URI without an authority ("urn:", "mailto:"), an empty host
// ("file:///"), and a reg-name with percent-escapes, which may spell another
// host and is not decoded to be compared. The path, query and fragment are no
// part of the host and are not judged.
bool UriHostOf(const std::wstring& uri, std::wstring& host) {
    const size_t colon = uri.find(L':');
    if (colon == std::wstring::npos || colon == 0) return false;
    for (size_t i = 0; i < colon; ++i) {
        const wchar_t c = uri[i];
        const bool letter = (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
        const bool digit = c >= L'0' && c <= L'9';
        if (!letter && (i == 0 || (!digit && c != L'+' && c != L'-' && c != L'.'))) return false;
    }
    if (uri.compare(colon + 1, 2, L"//") != 0) return false;
    std::wstring authority = uri.substr(colon + 3);
    const size_t end = authority.find_first_of(L"/?#");
    if (end != std::wstring::npos) authority.resize(end);
    // The user information holds no "@": the first one ends it.
    const size_t at = authority.find(L'@');
    if (at != std::wstring::npos) {
        if (!IsNameText(authority.substr(0, at), true)) return false;
        authority.erase(0, at + 1);
    }
    std::wstring found;
    size_t portAt = 0;
    if (!authority.empty() && authority.front() == L'[') {
        const size_t close = authority.find(L']');
        if (close == std::wstring::npos) return false;
        const std::wstring literal = authority.substr(1, close - 1);
        if (!IsIpv6Address(literal) && !IsIpvFuture(literal)) return false;
        found = authority.substr(0, close + 1);
        portAt = close + 1;
    } else {
        portAt = authority.find(L':');
        if (portAt == std::wstring::npos) portAt = authority.size();
        found = authority.substr(0, portAt);
        if (!IsNameText(found, false) || !IsHostName(found, false)) return false;
    }
    if (portAt < authority.size() &&
        (authority[portAt] != L':' || !AllDigits(authority.substr(portAt + 1))))
        return false;
    host = std::move(found);
    return true;
}

// A URI's host under a URI constraint: a base starting with "." holds the
// hosts below it (not the base's own), any other base exactly one host.
bool UriHostWithin(std::wstring host, std::wstring base) {
    host = AsciiLower(host);
    base = AsciiLower(base);
    if (!host.empty() && host.back() == L'.') host.pop_back();
    if (!base.empty() && base.back() == L'.') base.pop_back();
    if (base.empty() || host.empty()) return false;
    if (base.front() == L'.') return host.size() > base.size() && EndsWith(host, base);
    return host == base;
}

// The same host: letters without case, one trailing dot (the DNS root)
// dropped from either.
bool SameHost(std::wstring host, std::wstring base) {
    host = AsciiLower(host);
    base = AsciiLower(base);
    if (!host.empty() && host.back() == L'.') host.pop_back();
    if (!base.empty() && base.back() == L'.') base.pop_back();
    return !host.empty() && host == base;
}

bool MailboxWithin(const std::wstring& mailbox, const std::wstring& base) {
    std::wstring local;
    std::wstring host;
    if (!MailboxOf(mailbox, local, host)) return false;
    const size_t baseAt = base.rfind(L'@');
    if (baseAt != std::wstring::npos) {
        // One mailbox: its local part as written, its host without case.
        return base.compare(0, baseAt, local) == 0 && SameHost(host, base.substr(baseAt + 1));
    }
    if (!base.empty() && base.front() == L'.') return HostWithin(host, base);
    return SameHost(host, base);
}

// A base of the host forms: a host name, or one after a leading "." (the
// hosts below it).
bool IsHostBase(const std::wstring& base) {
    return IsHostName(!base.empty() && base.front() == L'.' ? base.substr(1) : base, false);
}

bool AddressWithin(const std::vector<BYTE>& address, const std::vector<BYTE>& base) {
    if (address.empty() || base.size() != address.size() * 2) return false;
    const size_t n = address.size();
    for (size_t i = 0; i < n; ++i) {
        if ((address[i] & base[n + i]) != (base[i] & base[n + i])) return false;
    }
    return true;
}

bool IsIa5(const BYTE* content, size_t length, std::wstring& text) {
    std::wstring decoded;
    decoded.reserve(length);
    for (size_t i = 0; i < length; ++i) {
        if (content[i] >= 0x80) return false;
        decoded.push_back(static_cast<wchar_t>(content[i]));
    }
    text = std::move(decoded);
    return true;
}

// One GeneralName element: its tag and content.
bool ParseGeneralName(BYTE tag, const BYTE* content, size_t length, GeneralName& name) {
    GeneralName parsed;
    const BYTE* p = content;
    const BYTE* end = content + length;
    BYTE inner = 0;
    const BYTE* innerContent = nullptr;
    size_t innerLength = 0;
    switch (tag) {
        case 0xA0:  // otherName: type-id, [0] EXPLICIT value
            parsed.form = NameForm::Other;
            if (!ReadElement(p, end, inner, innerContent, innerLength) || inner != 0x06 ||
                innerLength == 0)
                return false;
            if (!ReadElement(p, end, inner, innerContent, innerLength) || inner != 0xA0 || p != end)
                return false;
            break;
        case 0x81:
            parsed.form = NameForm::Rfc822;
            if (!IsIa5(content, length, parsed.text)) return false;
            break;
        case 0x82:
            parsed.form = NameForm::Dns;
            if (!IsIa5(content, length, parsed.text)) return false;
            break;
        case 0xA3:
            parsed.form = NameForm::X400;
            break;
        case 0xA4: {  // directoryName: [4] EXPLICIT Name
            parsed.form = NameForm::Directory;
            const BYTE* start = p;
            if (!ReadElement(p, end, inner, innerContent, innerLength) || inner != 0x30 || p != end)
                return false;
            if (!DecodeDistinguishedName(start, static_cast<DWORD>(end - start), parsed.directory))
                return false;
            break;
        }
        case 0xA5:
            parsed.form = NameForm::EdiParty;
            break;
        case 0x86:
            parsed.form = NameForm::Uri;
            if (!IsIa5(content, length, parsed.text)) return false;
            break;
        case 0x87:
            parsed.form = NameForm::IpAddress;
            parsed.address.assign(content, content + length);
            break;
        case 0x88:
            parsed.form = NameForm::RegisteredId;
            if (length == 0) return false;
            break;
        default:
            return false;
    }
    name = std::move(parsed);
    return true;
}

// A SEQUENCE's content (or that of an implicitly tagged one) that must make
// up the whole of der.
bool WholeElement(const BYTE* der, DWORD size, BYTE expectedTag, const BYTE*& content,
                  size_t& length) {
    if (!der) return false;
    const BYTE* p = der;
    const BYTE* end = der + size;
    BYTE tag = 0;
    return ReadElement(p, end, tag, content, length) && tag == expectedTag && p == end;
}

// SEQUENCE OF GeneralSubtree (the content of [0] or [1]).
bool ParseSubtrees(const BYTE* content, size_t length, std::vector<GeneralName>& subtrees,
                   bool& uncheckable) {
    const BYTE* p = content;
    const BYTE* end = content + length;
    while (p < end) {
        BYTE tag = 0;
        const BYTE* subtree = nullptr;
        size_t subtreeLength = 0;
        if (!ReadElement(p, end, tag, subtree, subtreeLength) || tag != 0x30) return false;
        const BYTE* q = subtree;
        const BYTE* qend = subtree + subtreeLength;
        const BYTE* value = nullptr;
        size_t valueLength = 0;
        GeneralName base;
        if (!ReadElement(q, qend, tag, value, valueLength) ||
            !ParseGeneralName(tag, value, valueLength, base))
            return false;
        if (base.form == NameForm::IpAddress && base.address.size() != 8 &&
            base.address.size() != 32)
            return false;
        if (base.form == NameForm::Other || base.form == NameForm::X400 ||
            base.form == NameForm::EdiParty || base.form == NameForm::RegisteredId)
            uncheckable = true;
        // minimum [0] DEFAULT 0, maximum [1]: no distance is checked here.
        bool sawMaximum = false;
        while (q < qend) {
            if (!ReadElement(q, qend, tag, value, valueLength) || valueLength == 0) return false;
            if (tag == 0x80 && !sawMaximum) {
                for (size_t i = 0; i < valueLength; ++i) {
                    if (value[i] != 0) uncheckable = true;
                }
            } else if (tag == 0x81 && !sawMaximum) {
                sawMaximum = true;
                uncheckable = true;
            } else {
                return false;
            }
        }
        subtrees.push_back(std::move(base));
    }
    return true;
}

bool HasForm(const std::vector<GeneralName>& subtrees, NameForm form) {
    for (const GeneralName& base : subtrees) {
        if (base.form == form) return true;
    }
    return false;
}

}  // namespace

bool DecodeGeneralNames(const BYTE* der, DWORD size, std::vector<GeneralName>& names) {
    const BYTE* content = nullptr;
    size_t length = 0;
    if (!WholeElement(der, size, 0x30, content, length)) return false;
    std::vector<GeneralName> decoded;
    const BYTE* p = content;
    const BYTE* end = content + length;
    while (p < end) {
        BYTE tag = 0;
        const BYTE* value = nullptr;
        size_t valueLength = 0;
        GeneralName name;
        if (!ReadElement(p, end, tag, value, valueLength) ||
            !ParseGeneralName(tag, value, valueLength, name))
            return false;
        if (name.form == NameForm::IpAddress && name.address.size() != 4 &&
            name.address.size() != 16)
            return false;
        decoded.push_back(std::move(name));
    }
    names = std::move(decoded);
    return true;
}

bool DecodeNameConstraints(const BYTE* der, DWORD size, NameConstraintSet& constraints) {
    const BYTE* content = nullptr;
    size_t length = 0;
    if (!WholeElement(der, size, 0x30, content, length)) return false;
    NameConstraintSet decoded;
    decoded.present = true;
    const BYTE* p = content;
    const BYTE* end = content + length;
    BYTE last = 0;
    while (p < end) {
        BYTE tag = 0;
        const BYTE* value = nullptr;
        size_t valueLength = 0;
        if (!ReadElement(p, end, tag, value, valueLength)) return false;
        if (tag == 0xA0 && last == 0) {
            if (!ParseSubtrees(value, valueLength, decoded.permitted, decoded.uncheckable))
                return false;
        } else if (tag == 0xA1 && last != 0xA1) {
            if (!ParseSubtrees(value, valueLength, decoded.excluded, decoded.uncheckable))
                return false;
        } else {
            return false;
        }
        last = tag;
    }
    constraints = std::move(decoded);
    return true;
}

bool SubtreeMatchable(const GeneralName& base) {
    std::wstring local;
    std::wstring host;
    switch (base.form) {
        case NameForm::Dns:
            return base.text.empty() || IsHostBase(base.text);
        case NameForm::Rfc822:
            return base.text.find(L'@') != std::wstring::npos ? MailboxOf(base.text, local, host)
                                                              : IsHostBase(base.text);
        case NameForm::Uri:
            return IsHostBase(base.text);
        default:
            return true;
    }
}

bool NameWithinSubtree(const GeneralName& name, const GeneralName& base, ValueMatch match) {
    if (name.form != base.form || !SubtreeMatchable(base)) return false;
    switch (name.form) {
        case NameForm::Directory:
            if (base.directory.size() > name.directory.size()) return false;
            for (size_t i = 0; i < base.directory.size(); ++i) {
                if (!SameRdn(name.directory[i], base.directory[i], match)) return false;
            }
            return true;
        case NameForm::Dns:
            return IsHostName(name.text, true) && HostWithin(name.text, base.text);
        case NameForm::Rfc822:
            return MailboxWithin(name.text, base.text);
        case NameForm::Uri: {
            std::wstring host;
            return UriHostOf(name.text, host) && UriHostWithin(host, base.text);
        }
        case NameForm::IpAddress:
            return AddressWithin(name.address, base.address);
        default:
            return false;
    }
}

bool NameMatchable(const GeneralName& name) {
    std::wstring local;
    std::wstring host;
    switch (name.form) {
        case NameForm::Dns:
            return IsHostName(name.text, true);
        case NameForm::Rfc822:
            return MailboxOf(name.text, local, host);
        case NameForm::Uri:
            return UriHostOf(name.text, host);
        default:
            return true;
    }
}

std::vector<GeneralName> ConstrainedNames(const CertificateNames& certificate) {
    std::vector<GeneralName> names;
    if (!certificate.subject.empty()) {
        GeneralName subject;
        subject.form = NameForm::Directory;
        subject.directory = certificate.subject;
        names.push_back(std::move(subject));
        for (const auto& rdn : certificate.subject) {
            for (const NameAttribute& attribute : rdn) {
                if (attribute.oid != kOidEmailAddress) continue;
                GeneralName mailbox;
                mailbox.form = NameForm::Rfc822;
                mailbox.text = attribute.value;
                names.push_back(std::move(mailbox));
            }
        }
    }
    names.insert(names.end(), certificate.altNames.begin(), certificate.altNames.end());
    return names;
}

LONG CheckChainNames(const std::vector<CertificateNames>& chain) {
    for (size_t j = chain.size(); j-- > 1;) {
        const NameConstraintSet& constraints = chain[j].constraints;
        if (!constraints.present) continue;
        // What a critical constraint restricts must be honoured: one that
        // cannot be checked refuses, as Windows' chain engine does.
        if (constraints.uncheckable && constraints.critical) return kTrustInvalidName;
        for (size_t i = 0; i < j; ++i) {
            // A self-issued authority (a key rollover) is no new name.
            if (i > 0 && chain[i].selfIssued) continue;
            for (const GeneralName& name : ConstrainedNames(chain[i])) {
                if (!NameMatchable(name) && (HasForm(constraints.permitted, name.form) ||
                                             HasForm(constraints.excluded, name.form)))
                    return kTrustInvalidName;
                bool formPermitted = false;
                bool inside = false;
                for (const GeneralName& base : constraints.permitted) {
                    if (base.form != name.form) continue;
                    formPermitted = true;
                    if (NameWithinSubtree(name, base, ValueMatch::Held)) {
                        inside = true;
                        break;
                    }
                }
                if (formPermitted && !inside) return kTrustInvalidName;
                for (const GeneralName& base : constraints.excluded) {
                    // What an excluded base of no form was meant to bar is
                    // unknown: it bars every name of its form.
                    if (base.form == name.form && !SubtreeMatchable(base)) return kTrustInvalidName;
                    if (NameWithinSubtree(name, base, ValueMatch::Barred)) return kTrustInvalidName;
                }
            }
        }
    }
    return 0;
}

}  // namespace VostrelUtil
