#pragma once
// Names a certificate carries and the name constraints an authority puts on
// the certificates below it (RFC 5280 4.2.1.10): an authority may be allowed
// to issue only within its own organisation or domain, or be barred from
// another's. A lenient chain engine (Wine's) checks some forms and not
// others, so the decision is taken here over names decoded from the
// certificates themselves: the matching is plain functions over decoded
// names, the decoding reads the DER of the extensions.

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "VostrelUtil/DirectoryNames.h"

namespace VostrelUtil {

// CERT_E_INVALID_NAME: a name outside an issuer's permitted subtrees, inside
// its excluded ones, or under a critical constraint that cannot be checked.
constexpr LONG kTrustInvalidName = static_cast<LONG>(0x800B0114);

// The GeneralName choices by their context tag.
enum class NameForm : int {
    Other = 0,
    Rfc822 = 1,
    Dns = 2,
    X400 = 3,
    Directory = 4,
    EdiParty = 5,
    Uri = 6,
    IpAddress = 7,
    RegisteredId = 8,
};

struct GeneralName {
    NameForm form = NameForm::Other;
    std::wstring text;            // rfc822Name, dNSName, uniformResourceIdentifier
    std::vector<BYTE> address;    // iPAddress: the address, in a constraint also its mask
    DistinguishedName directory;  // directoryName
};

// A certificate's nameConstraints extension as decoded.
struct NameConstraintSet {
    bool present = false;
    bool critical = false;
    std::vector<GeneralName> permitted;
    std::vector<GeneralName> excluded;
    // A subtree of a form no rule here checks (otherName, x400Address,
    // ediPartyName, registeredID) or with a minimum or maximum distance.
    bool uncheckable = false;
};

// The names one certificate is known by: its subject and its alternative
// names; whether it is self-issued (subject and issuer the same name); and
// the constraints it puts on the certificates below it.
struct CertificateNames {
    DistinguishedName subject;
    bool selfIssued = false;
    std::vector<GeneralName> altNames;
    NameConstraintSet constraints;
};

// The name lies inside the subtree of base: the same form and, by form,
// base's RDNs begin the directory name; the DNS name is base or ends in
// "." + base (a base starting with "." only below it); the mailbox is base,
// or its host is base, or ends in base when base starts with "."; the URI's
// host (RFC 3986: without user information or port) is base, or, for a base
// starting with ".", lies below it (never base's own host); the address
// within base's address and mask. Letters of hosts compare without case (a
// mailbox's local part as written), a host's trailing dot (the DNS root)
// does not count, directory values compare as SameDirectoryValue reads them
// (white space at either end and repeated dropped, a NUL being none; held
// by a permitted subtree under both readings, barred by an excluded one
// under either). A name its grammar does not read (NameMatchable), a base of
// no form (SubtreeMatchable) and forms not checked never lie inside.
bool NameWithinSubtree(const GeneralName& name, const GeneralName& base,
                       ValueMatch match = ValueMatch::Held);

// A constraint's base is one of its form's bases, as written: for mail a
// mailbox, a host name or a host name after a leading "." (the hosts below
// it); for DNS and URI constraints a host name, with or without a leading
// ".", and for DNS also the empty base (every host name). One trailing dot,
// the DNS root's, names the same host. A base of no form (no local part
// before "@", a blank, a NUL, a wildcard, an empty label, a port, an empty
// URI or mail base) cannot be honoured as written: as a permitted subtree it
// holds no name, as an excluded one it bars every name of its form.
bool SubtreeMatchable(const GeneralName& base);

// A constraint of the name's form can be matched against it: every name but
// one its form's grammar gives nothing to compare: a DNS name that is no host
// name (labels of letters, digits, "-" and "_", a leading "*" label, one
// trailing dot); an rfc822 name that is no mailbox (a dot-atom or quoted
// local part, "@", a host name); a URI that names no host (no authority, an
// authority outside RFC 3986's grammar, an empty host, a reg-name that is no
// host name, one written with percent-escapes). Such a name is refused by
// every constraint of its form, permitted or excluded: what it names cannot
// be compared. A name keeps every character it was written with: a NUL (a C
// string would end there) makes it none of these.
bool NameMatchable(const GeneralName& name);

// Every name of the certificate a constraint applies to: the subject (when
// not empty) as a directory name, every e-mail address attribute of the
// subject as a mailbox, and the alternative names.
std::vector<GeneralName> ConstrainedNames(const CertificateNames& certificate);

// The decision over a chain's names, leaf first and the root last: every
// certificate's constraints (the root's too) hold for every certificate below
// it, self-issued authorities below it aside. A name is refused inside any
// excluded subtree of its form, outside every permitted subtree of its form
// when there is one, under any subtree of its form when it cannot be matched
// (NameMatchable), and under any excluded subtree of its form whose base is
// of no form (SubtreeMatchable); a critical constraint holding a form not
// checked refuses the chain whatever the names. 0, or kTrustInvalidName.
LONG CheckChainNames(const std::vector<CertificateNames>& chain);

// Decoders of the extensions' DER. Each returns false for content that is
// not what its type requires (trailing bytes included) and then leaves its
// output untouched.
bool DecodeGeneralNames(const BYTE* der, DWORD size, std::vector<GeneralName>& names);
bool DecodeNameConstraints(const BYTE* der, DWORD size, NameConstraintSet& constraints);

}  // namespace VostrelUtil
