#pragma once
// What each certificate of a chain may do: sign other certificates (an
// authority, within its path-length limit and key usage) or sign code or time
// stamps (its key usage and extended key usage). A lenient chain engine
// (Wine's) checks none of it, so an ordinary code-signing certificate under a
// trusted root could issue a certificate in anybody's name. Judged as
// Windows' chain engine judges it, over facts read from the certificates'
// own extensions.

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <utility>
#include <vector>

#include "VostrelUtil/NameConstraints.h"

namespace VostrelUtil {

// The results Windows gives a chain whose certificate acts outside its role.
constexpr LONG kTrustBasicConstraints = static_cast<LONG>(0x80096019);  // TRUST_E_BASIC_CONSTRAINTS
constexpr LONG kTrustWrongUsage = static_cast<LONG>(0x800B0110);        // CERT_E_WRONG_USAGE
constexpr LONG kTrustCriticalExtension = static_cast<LONG>(0x800B0105);  // CERT_E_CRITICAL
constexpr LONG kTrustInvalidPolicy = static_cast<LONG>(0x800B0113);      // CERT_E_INVALID_POLICY

// The policy extensions of one certificate as decoded: its certificate
// policies (OIDs), its policy mappings (issuer's, subject's), and the skip
// counts of its policy constraints and inhibitAnyPolicy.
struct CertificatePolicyFacts {
    bool hasPolicies = false;
    std::vector<std::string> policies;
    std::vector<std::pair<std::string, std::string>> mappings;
    bool hasRequireExplicit = false;
    DWORD requireExplicit = 0;
    bool hasInhibitMapping = false;
    DWORD inhibitMapping = 0;
    bool hasInhibitAny = false;
    DWORD inhibitAny = 0;
};

// The role extensions of one certificate as decoded. An extension that is
// present but cannot be decoded counts as present and allowing nothing.
struct CertificateRole {
    bool hasBasicConstraints = false;
    bool authority = false;  // cA
    bool hasPathLength = false;
    DWORD pathLength = 0;
    bool hasKeyUsage = false;
    // The first byte: CERT_DIGITAL_SIGNATURE_KEY_USAGE, CERT_KEY_CERT_SIGN_KEY_USAGE...
    BYTE keyUsage = 0;
    bool hasEnhancedKeyUsage = false;
    std::vector<std::string> enhancedKeyUsages;  // OIDs
    // An extension marked critical that the verifier does not understand:
    // whatever it restricts cannot be honoured, so the certificate vouches
    // for nothing.
    bool unknownCriticalExtension = false;
    // An extension of the known list (see IsKnownCriticalExtension), critical
    // or not, whose content is not what its type requires: what it says of
    // the certificate is unknown, so the certificate vouches for nothing.
    bool undecodableExtension = false;
    // Subject, alternative names and name constraints.
    CertificateNames names;
    CertificatePolicyFacts policies;
};

// The extensions a certificate may mark critical and still be used: the
// role extensions judged here, and those that only name keys, subjects,
// policies or where to fetch more (Windows' chain engine accepts these
// critical too).
bool IsKnownCriticalExtension(const char* oid);

// Reads the basic constraints, key usage and extended key usage extensions
// through the platform's decoders, and whether any extension marked critical
// is not a known one; every known extension is decoded, the alternative
// names and name constraints by this module's own reader (the platform's
// refuses forms such as a registered id), the subject and issuer names by
// its directory-name reader (a name that cannot be read, or one not in DER,
// makes the certificate undecodable).
CertificateRole ReadCertificateRole(PCCERT_CONTEXT certificate);

// A signer certificate whose extended key usage lists lifetime signing
// (1.3.6.1.4.1.311.10.3.13) vouches only within its own dates: a time stamp
// does not carry its signatures past them.
bool IsLifetimeSigning(const CertificateRole& leaf);

// RFC 5280's policy processing (6.1.2 to 6.1.5) over a chain, leaf first and
// the trusted root last (the root is the trust anchor: its own policy
// extensions do not count), with the initial policy set any-policy and
// nothing required at the start, as Authenticode asks. The valid policy tree
// is kept (as much of it as the decision needs: each node's policy and the
// policies it expects, mapped ones included), with the explicit-policy,
// policy-mapping and inhibit-anyPolicy counters and their self-issued skips.
// A chain fails where a certificate's requireExplicitPolicy falls due while
// no policy is valid down to that certificate, or where a certificate below
// the anchor lists a policy twice or maps to or from anyPolicy. 0, or
// kTrustInvalidPolicy.
LONG CheckChainPolicies(const std::vector<CertificateRole>& chain);

// The decision over a chain's roles, leaf first and the trusted root last;
// usage: the OID the leaf is used for (code signing, time stamping):
//   - every certificate that issues one below it, the root aside, has basic
//     constraints with cA TRUE, and a root that has them says cA TRUE;
//   - no issuer's path-length limit is below the number of authorities under
//     it (the leaf and self-issued authorities not counted);
//   - where key usage is present, issuers have keyCertSign and the leaf has
//     digitalSignature;
//   - where extended key usage is present, in the leaf and in every issuer
//     (Windows intersects them along the chain), it holds the usage or
//     anyExtendedKeyUsage.
//   - no certificate, the root included, carries an unknown critical
//     extension or a known extension that cannot be decoded;
//   - every certificate keeps to the name constraints of every issuer above
//     it (CheckChainNames).
// 0 when all hold; otherwise kTrustCriticalExtension for an unknown critical
// extension (reported before any role fault: what it restricts is unknown),
// kTrustWrongUsage for an undecodable known extension (as for an extended
// key usage that cannot be read), kTrustBasicConstraints for an authority or
// path fault, kTrustWrongUsage for a key-usage or extended-key-usage fault (a
// usage fault reported before an authority fault, as Windows does when both
// are there), kTrustInvalidName for a name outside its issuers' constraints
// (after the role faults), kTrustInvalidPolicy for a chain no policy is valid
// through where one is required (CheckChainPolicies, last).
LONG CheckChainRoles(const std::vector<CertificateRole>& chain, const char* usage);

// The same over the first simple chain of a chain context; an empty or
// broken chain gives kTrustWrongUsage (nothing in it shows a role).
LONG VerifyChainRoles(PCCERT_CHAIN_CONTEXT chain, const char* usage);

}  // namespace VostrelUtil
