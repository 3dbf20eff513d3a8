// What each certificate of a chain may do: the decision over decoded facts,
// the facts as the platform's decoders read them from the test authority's
// certificates, and the verdicts on programs signed through chains where one
// certificate acts outside its role (tools/make-role-fixtures.sh), compared
// with what `osslsigncode verify` said of the same files.

#include <gtest/gtest.h>

#include "VostrelUtil/CertificateRoles.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelUtil/Publishers.h"

#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "CatalogFolderFiles.h"
#include "CertificateFiles.h"
#include "testsupport/TestSupport.h"

using namespace VostrelUtil;

namespace {

constexpr char kCodeSigning[] = szOID_PKIX_KP_CODE_SIGNING;
constexpr char kTimeStamping[] = szOID_PKIX_KP_TIMESTAMP_SIGNING;
constexpr char kServerAuth[] = szOID_PKIX_KP_SERVER_AUTH;
constexpr char kAnyUsage[] = "2.5.29.37.0";
constexpr char kLifetimeSigning[] = "1.3.6.1.4.1.311.10.3.13";
constexpr BYTE kSign = CERT_DIGITAL_SIGNATURE_KEY_USAGE;
constexpr BYTE kCertSign = CERT_KEY_CERT_SIGN_KEY_USAGE;

CertificateRole Leaf(std::vector<std::string> usages = {kCodeSigning}, bool hasKeyUsage = true,
                     BYTE keyUsage = kSign) {
    CertificateRole role;
    role.names.subject = {{{"2.5.4.3", L"Kelmar Verozaru Inc."}},
                          {{"2.5.4.10", L"Kelmar Verozaru Inc."}}};
    role.hasBasicConstraints = true;
    role.hasKeyUsage = hasKeyUsage;
    role.keyUsage = keyUsage;
    role.hasEnhancedKeyUsage = !usages.empty();
    role.enhancedKeyUsages = std::move(usages);
    return role;
}

CertificateRole Authority(int pathLength = -1, std::vector<std::string> usages = {}) {
    CertificateRole role;
    role.hasBasicConstraints = true;
    role.authority = true;
    role.hasPathLength = pathLength >= 0;
    role.pathLength = pathLength >= 0 ? static_cast<DWORD>(pathLength) : 0;
    role.hasKeyUsage = true;
    role.keyUsage = kCertSign | CERT_CRL_SIGN_KEY_USAGE;
    role.hasEnhancedKeyUsage = !usages.empty();
    role.enhancedKeyUsages = std::move(usages);
    return role;
}

template <typename F>
CertificateRole With(CertificateRole role, F change) {
    change(role);
    return role;
}

}  // namespace

// The rules over decoded facts, leaf first and the trusted root last.
TEST(ChainRoles, DecisionOverDecodedFacts) {
    const CertificateRole root = Authority();
    const CertificateRole notAuthority = With(Authority(), [](auto& r) { r.authority = false; });
    const CertificateRole noConstraints = With(Authority(), [](auto& r) {
        r.hasBasicConstraints = false;
        r.authority = false;
    });
    const CertificateRole noCertSign = With(Authority(), [](auto& r) { r.keyUsage = kSign; });
    const CertificateRole noKeyUsage = With(Authority(), [](auto& r) { r.hasKeyUsage = false; });
    const auto unknownCritical = [](auto& r) { r.unknownCriticalExtension = true; };
    const auto undecodable = [](auto& r) { r.undecodableExtension = true; };
    const auto permitsOther = [](auto& r) {
        GeneralName other;
        other.form = NameForm::Directory;
        other.directory = {{{"2.5.4.10", L"Other Org"}}};
        r.names.constraints.present = r.names.constraints.critical = true;
        r.names.constraints.permitted = {other};
    };
    struct Case {
        const char* what;
        std::vector<CertificateRole> chain;
        const char* usage;
        LONG expected;
    } cases[] = {
        {"leaf under the root", {Leaf(), root}, kCodeSigning, 0},
        {"leaf, intermediate, root", {Leaf(), Authority(), root}, kCodeSigning, 0},
        {"leaf alone", {Leaf()}, kCodeSigning, 0},
        {"intermediate of path length 0 issuing the leaf",
         {Leaf(), Authority(0), root},
         kCodeSigning,
         0},
        {"root of path length 1 over one intermediate",
         {Leaf(), Authority(), Authority(1)},
         kCodeSigning,
         0},
        {"issuers without key usage", {Leaf(), noKeyUsage, noKeyUsage}, kCodeSigning, 0},
        {"leaf without key usage or EKU", {Leaf({}, false), root}, kCodeSigning, 0},
        {"leaf of any usage", {Leaf({kAnyUsage}), root}, kCodeSigning, 0},
        {"intermediate restricted to code signing",
         {Leaf(), Authority(-1, {kCodeSigning}), root},
         kCodeSigning,
         0},
        {"root without basic constraints (an old root)",
         {Leaf(), Authority(), With(root, [](auto& r) { r.hasBasicConstraints = false; })},
         kCodeSigning,
         0},
        {"time-stamping leaf for time stamping", {Leaf({kTimeStamping}), root}, kTimeStamping, 0},
        // Authorities and path lengths.
        {"intermediate with cA FALSE",
         {Leaf(), notAuthority, root},
         kCodeSigning,
         kTrustBasicConstraints},
        {"intermediate without basic constraints",
         {Leaf(), noConstraints, root},
         kCodeSigning,
         kTrustBasicConstraints},
        {"an end entity without key usage issuing the leaf",
         {Leaf(), With(Leaf(), [](auto& r) { r.hasKeyUsage = false; }), root},
         kCodeSigning,
         kTrustBasicConstraints},
        {"root that says it is no authority",
         {Leaf(), notAuthority},
         kCodeSigning,
         kTrustBasicConstraints},
        {"intermediate of path length 0 over another",
         {Leaf(), Authority(), Authority(0), root},
         kCodeSigning,
         kTrustBasicConstraints},
        {"root of path length 0 over an intermediate",
         {Leaf(), Authority(), Authority(0)},
         kCodeSigning,
         kTrustBasicConstraints},
        {"root of path length 1 over two",
         {Leaf(), Authority(), Authority(), Authority(1)},
         kCodeSigning,
         kTrustBasicConstraints},
        // A self-issued authority (a key rollover) does not count.
        {"intermediate of path length 0 over a self-issued one",
         {Leaf(), With(Authority(), [](auto& r) { r.names.selfIssued = true; }), Authority(0),
          root},
         kCodeSigning,
         0},
        {"root of path length 1 over one and a self-issued one",
         {Leaf(), Authority(), With(Authority(), [](auto& r) { r.names.selfIssued = true; }),
          Authority(1)},
         kCodeSigning,
         0},
        {"root of path length 0 over a self-issued one over another",
         {Leaf(), Authority(), With(Authority(), [](auto& r) { r.names.selfIssued = true; }),
          Authority(0)},
         kCodeSigning,
         kTrustBasicConstraints},
        // Key usage and extended key usage.
        {"intermediate without keyCertSign",
         {Leaf(), noCertSign, root},
         kCodeSigning,
         kTrustWrongUsage},
        {"root without keyCertSign", {Leaf(), noCertSign}, kCodeSigning, kTrustWrongUsage},
        {"leaf without digitalSignature",
         {Leaf({kCodeSigning}, true, kCertSign), root},
         kCodeSigning,
         kTrustWrongUsage},
        {"leaf of an empty key usage",
         {Leaf({kCodeSigning}, true, 0), root},
         kCodeSigning,
         kTrustWrongUsage},
        {"web server's leaf", {Leaf({kServerAuth}), root}, kCodeSigning, kTrustWrongUsage},
        {"leaf whose EKU lists nothing (or could not be read)",
         {With(Leaf(), [](auto& r) { r.enhancedKeyUsages.clear(); }), root},
         kCodeSigning,
         kTrustWrongUsage},
        {"intermediate restricted to web servers",
         {Leaf(), Authority(-1, {kServerAuth}), root},
         kCodeSigning,
         kTrustWrongUsage},
        {"root restricted to web servers",
         {Leaf(), Authority(-1, {kServerAuth})},
         kCodeSigning,
         kTrustWrongUsage},
        {"code signing for a time stamp", {Leaf(), root}, kTimeStamping, kTrustWrongUsage},
        // Both kinds of fault: the usage is reported, as Windows does.
        {"wrong usage under no authority",
         {Leaf({kServerAuth}), notAuthority, root},
         kCodeSigning,
         kTrustWrongUsage},
        {"an end entity issuing the leaf (no keyCertSign, cA FALSE)",
         {Leaf(), Leaf(), root},
         kCodeSigning,
         kTrustWrongUsage},
        {"nothing to judge", {}, kCodeSigning, kTrustWrongUsage},
        // An extension nobody here knows, marked critical, anywhere in the chain.
        {"leaf with an unknown critical extension",
         {With(Leaf(), unknownCritical), root},
         kCodeSigning,
         kTrustCriticalExtension},
        {"intermediate with one",
         {Leaf(), With(Authority(), unknownCritical), root},
         kCodeSigning,
         kTrustCriticalExtension},
        {"root with one",
         {Leaf(), With(root, unknownCritical)},
         kCodeSigning,
         kTrustCriticalExtension},
        {"time-stamping leaf with one",
         {With(Leaf({kTimeStamping}), unknownCritical), root},
         kTimeStamping,
         kTrustCriticalExtension},
        {"reported before a role fault",
         {With(Leaf({kServerAuth}), unknownCritical), notAuthority, root},
         kCodeSigning,
         kTrustCriticalExtension},
        // A known extension that cannot be decoded, anywhere in the chain.
        {"leaf with an undecodable known extension",
         {With(Leaf(), undecodable), root},
         kCodeSigning,
         kTrustWrongUsage},
        {"intermediate with one",
         {Leaf(), With(Authority(), undecodable), root},
         kCodeSigning,
         kTrustWrongUsage},
        {"root with one", {Leaf(), With(root, undecodable)}, kCodeSigning, kTrustWrongUsage},
        {"reported before an authority fault",
         {With(Leaf(), undecodable), notAuthority, root},
         kCodeSigning,
         kTrustWrongUsage},
        {"an unknown critical extension reported before it",
         {With(Leaf(), undecodable), With(Authority(), unknownCritical), root},
         kCodeSigning,
         kTrustCriticalExtension},
        // Names outside an issuer's constraints.
        {"leaf outside its issuer's permitted names",
         {Leaf(), With(Authority(), permitsOther), root},
         kCodeSigning,
         kTrustInvalidName},
        {"leaf outside the root's permitted names",
         {Leaf(), Authority(), With(root, permitsOther)},
         kCodeSigning,
         kTrustInvalidName},
        {"leaf inside them",
         {With(Leaf(),
               [](auto& r) {
                   r.names.subject = {{{"2.5.4.10", L"Other Org"}}};
               }),
          With(Authority(), permitsOther), root},
         kCodeSigning,
         0},
        {"a role fault reported before a name fault",
         {Leaf(), With(notAuthority, permitsOther), root},
         kCodeSigning,
         kTrustBasicConstraints},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckChainRoles(c.chain, c.usage), c.expected);
    }
    EXPECT_EQ(CheckChainRoles({Leaf(), root}, nullptr), kTrustWrongUsage);
}

// Policy processing with Authenticode's start (any policy, nothing required):
// a chain fails only where a required explicit policy is not valid down to
// the leaf. Leaf first, the root (the trust anchor, not processed) last.
TEST(ChainRoles, PolicyConstraints) {
    constexpr char kP[] = "1.3.6.1.4.1.55555.2.1";
    constexpr char kQ[] = "1.3.6.1.4.1.55555.2.2";
    constexpr char kAny[] = "2.5.29.32.0";
    auto policies = [](std::vector<std::string> list) {
        return [list](CertificateRole& r) {
            r.policies.hasPolicies = true;
            r.policies.policies = list;
        };
    };
    auto require = [](DWORD skip) {
        return [skip](CertificateRole& r) {
            r.policies.hasRequireExplicit = true;
            r.policies.requireExplicit = skip;
        };
    };
    auto both = [](auto first, auto second) {
        return [first, second](CertificateRole& r) {
            first(r);
            second(r);
        };
    };
    const CertificateRole root = Authority();
    const CertificateRole requiresP = With(Authority(), both(policies({kP}), require(0)));
    const CertificateRole requiresAny = With(Authority(), both(policies({kAny}), require(0)));
    const CertificateRole inhibitsAny = With(requiresAny, [](auto& r) {
        r.policies.hasInhibitAny = true;
        r.policies.inhibitAny = 0;
    });
    auto mapsPToQ = [](CertificateRole r) {
        r.policies.mappings = {{"1.3.6.1.4.1.55555.2.1", "1.3.6.1.4.1.55555.2.2"}};
        return r;
    };
    // Inhibits mapping in the certificates below it.
    const CertificateRole inhibitsMapping = With(Authority(), both(policies({kAny}), [](auto& r) {
                                                     r.policies.hasInhibitMapping = true;
                                                     r.policies.inhibitMapping = 0;
                                                 }));
    const struct {
        const char* what;
        std::vector<CertificateRole> chain;
        LONG expected;
    } cases[] = {
        {"no policies anywhere", {Leaf(), Authority(), root}, 0},
        {"policies without a requirement",
         {With(Leaf(), policies({kQ})), With(Authority(), policies({kP})), root},
         0},
        {"required, the leaf lists none", {Leaf(), requiresP, root}, kTrustInvalidPolicy},
        {"required, the leaf lists it", {With(Leaf(), policies({kP})), requiresP, root}, 0},
        {"required, the leaf lists another",
         {With(Leaf(), policies({kQ})), requiresP, root},
         kTrustInvalidPolicy},
        {"required under anyPolicy, the leaf lists one",
         {With(Leaf(), policies({kQ})), requiresAny, root},
         0},
        {"the leaf of anyPolicy under anyPolicy",
         {With(Leaf(), policies({kAny})), requiresAny, root},
         0},
        {"the leaf of anyPolicy where it is inhibited",
         {With(Leaf(), policies({kAny})), inhibitsAny, root},
         kTrustInvalidPolicy},
        {"a named policy where anyPolicy is inhibited",
         {With(Leaf(), policies({kQ})), inhibitsAny, root},
         0},
        {"required after one more certificate, the leaf lists none",
         {Leaf(), With(Authority(), both(policies({kP}), require(1))), root},
         kTrustInvalidPolicy},
        {"required after two, one authority and the leaf list none",
         {Leaf(), Authority(), With(Authority(), both(policies({kP}), require(2))), root},
         kTrustInvalidPolicy},
        {"required after three",
         {Leaf(), Authority(), With(Authority(), both(policies({kP}), require(3))), root},
         0},
        {"the leaf requires one of itself",
         {With(Leaf(), require(0)), Authority(), root},
         kTrustInvalidPolicy},
        {"the root's own requirement does not count",
         {Leaf(), Authority(), With(root, require(0))},
         0},
        {"a mapping carries P to Q", {With(Leaf(), policies({kQ})), mapsPToQ(requiresP), root}, 0},
        {"after the mapping P is not valid",
         {With(Leaf(), policies({kP})), mapsPToQ(requiresP), root},
         kTrustInvalidPolicy},
        {"mapping inhibited above: P dropped, Q not valid",
         {With(Leaf(), policies({kQ})), mapsPToQ(requiresP), inhibitsMapping, root},
         kTrustInvalidPolicy},
        {"mapping not inhibited above",
         {With(Leaf(), policies({kQ})), mapsPToQ(requiresP), With(Authority(), policies({kAny})),
          root},
         0},
        {"a mapping of anyPolicy",
         {With(Leaf(), policies({kP})),
          With(requiresP,
               [](auto& r) {
                   r.policies.mappings = {{"2.5.29.32.0", "1.3.6.1.4.1.55555.2.1"}};
               }),
          root},
         kTrustInvalidPolicy},
        {"a mapping to anyPolicy",
         {With(Leaf(), policies({kAny})),
          With(requiresP,
               [](auto& r) {
                   r.policies.mappings = {{"1.3.6.1.4.1.55555.2.1", "2.5.29.32.0"}};
               }),
          root},
         kTrustInvalidPolicy},
        {"a mapping to anyPolicy in the leaf",
         {With(Leaf(),
               [](auto& r) {
                   r.policies.hasPolicies = true;
                   r.policies.policies = {"1.3.6.1.4.1.55555.2.1"};
                   r.policies.mappings = {{"1.3.6.1.4.1.55555.2.1", "2.5.29.32.0"}};
               }),
          Authority(), root},
         kTrustInvalidPolicy},
        {"a policy listed twice", {Leaf(), With(Authority(), policies({kP, kP})), root},
         kTrustInvalidPolicy},
        {"leaf alone", {Leaf()}, 0},
        // In the whole decision: after role and name faults.
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(CheckChainPolicies(c.chain), c.expected);
    }
    EXPECT_EQ(CheckChainRoles({Leaf(), requiresP, root}, kCodeSigning), kTrustInvalidPolicy);
    EXPECT_EQ(CheckChainRoles({Leaf(), With(requiresP, [](auto& r) { r.authority = false; }), root},
                              kCodeSigning),
              kTrustBasicConstraints);
    // A name fault and a policy fault in one chain: the name's is reported,
    // as for the name fault alone.
    const auto excludesMaker = [](CertificateRole& r) {
        GeneralName maker;
        maker.form = NameForm::Directory;
        maker.directory = {{{"2.5.4.3", L"Kelmar Verozaru Inc."}}};
        r.names.constraints.present = true;
        r.names.constraints.critical = true;
        r.names.constraints.excluded = {maker};
    };
    EXPECT_EQ(CheckChainRoles({Leaf(), With(Authority(), excludesMaker), root}, kCodeSigning),
              kTrustInvalidName);
    EXPECT_EQ(CheckChainRoles({Leaf(), With(requiresP, excludesMaker), root}, kCodeSigning),
              kTrustInvalidName);
}

// The valid policy tree kept whole: nodes reached through chained mappings,
// anyPolicy under a self-issued authority, and the counters with their
// self-issued skips, each case as `openssl verify -policy_check` judges it.
TEST(ChainRoles, PolicyTreeAndCounters) {
    constexpr char kP1[] = "1.3.6.1.4.1.55555.2.1";
    constexpr char kP2[] = "1.3.6.1.4.1.55555.2.2";
    constexpr char kP3[] = "1.3.6.1.4.1.55555.2.3";
    constexpr char kAny[] = "2.5.29.32.0";
    struct Facts {
        std::vector<std::string> policies;  // empty: no certificate policies
        std::vector<std::pair<std::string, std::string>> mappings;
        int requireExplicit = -1, inhibitMapping = -1, inhibitAny = -1;  // -1: absent
        bool selfIssued = false;
    };
    auto make = [](CertificateRole role, const Facts& f) {
        role.policies.hasPolicies = !f.policies.empty();
        role.policies.policies = f.policies;
        role.policies.mappings = f.mappings;
        role.policies.hasRequireExplicit = f.requireExplicit >= 0;
        role.policies.requireExplicit = f.requireExplicit >= 0 ? f.requireExplicit : 0;
        role.policies.hasInhibitMapping = f.inhibitMapping >= 0;
        role.policies.inhibitMapping = f.inhibitMapping >= 0 ? f.inhibitMapping : 0;
        role.policies.hasInhibitAny = f.inhibitAny >= 0;
        role.policies.inhibitAny = f.inhibitAny >= 0 ? f.inhibitAny : 0;
        role.names.selfIssued = f.selfIssued;
        return role;
    };
    const struct {
        const char* what;
        std::vector<Facts> authorities;  // from the root's child down
        Facts leaf;
        LONG expected;
    } cases[] = {
        // CA1 (P1, P2; requireExplicitPolicy 0) > CA2 (P1, P2; P1 to P2, P2 to
        // P3): P2 is expected by the node of P1, P3 by that of P2, P1 by none.
        {"chained mappings, the leaf of P2",
         {{{kP1, kP2}, {}, 0}, {{kP1, kP2}, {{kP1, kP2}, {kP2, kP3}}}},
         {{kP2}},
         0},
        {"chained mappings, the leaf of P3",
         {{{kP1, kP2}, {}, 0}, {{kP1, kP2}, {{kP1, kP2}, {kP2, kP3}}}},
         {{kP3}},
         0},
        {"chained mappings, the leaf of P1",
         {{{kP1, kP2}, {}, 0}, {{kP1, kP2}, {{kP1, kP2}, {kP2, kP3}}}},
         {{kP1}},
         kTrustInvalidPolicy},
        {"one policy mapped to two, the leaf of the second",
         {{{kP1}, {}, 0}, {{kP1}, {{kP1, kP2}, {kP1, kP3}}}},
         {{kP3}},
         0},
        {"a mapping under anyPolicy makes a node of its own",
         {{{kAny}, {}, 0}, {{kAny}, {{kP1, kP2}}}, {{kP2}}},
         {{kP2}},
         0},
        // CA1 (P1 mapped to P2) > CA2 of anyPolicy: anyPolicy makes a child
        // of what P1's node expects, P2, not of P1 itself.
        {"anyPolicy below a mapping, the leaf of the mapped policy",
         {{{kP1}, {{kP1, kP2}}, 0}, {{kAny}}},
         {{kP2}},
         0},
        {"anyPolicy below a mapping, the leaf of the policy mapped away",
         {{{kP1}, {{kP1, kP2}}, 0}, {{kAny}}},
         {{kP1}},
         kTrustInvalidPolicy},
        {"a mapped policy is expected only by its node",
         {{{kP1}, {}, 0}, {{kP1}, {{kP1, kP2}}}, {{kP1}}},
         {{kP1}},
         kTrustInvalidPolicy},
        {"policy mapping inhibited: the mapped policy's node is gone",
         {{{kP1, kP2}, {}, 0, 0}, {{kP1, kP2}, {{kP1, kP2}}}},
         {{kP1}},
         kTrustInvalidPolicy},
        {"policy mapping inhibited: the other policy stays",
         {{{kP1, kP2}, {}, 0, 0}, {{kP1, kP2}, {{kP1, kP3}}}},
         {{kP2}},
         0},
        {"inhibitPolicyMapping 1 lets the next certificate map",
         {{{kP1}, {}, 0, 1}, {{kP1}, {{kP1, kP2}}}},
         {{kP2}},
         0},
        {"inhibitPolicyMapping 1 stops the one after it",
         {{{kP1}, {}, 0, 1}, {{kP1}}, {{kP1}, {{kP1, kP2}}}},
         {{kP2}},
         kTrustInvalidPolicy},
        // A self-issued authority between does not count the skip down.
        {"inhibitPolicyMapping 1, a self-issued authority, then the mapping",
         {{{kP1}, {}, 0, 1}, {{kP1}, {}, -1, -1, -1, true}, {{kP1}, {{kP1, kP2}}}},
         {{kP2}},
         0},
        // inhibitAnyPolicy and self-issued certificates.
        {"anyPolicy in a self-issued authority under inhibitAnyPolicy 0",
         {{{kAny}, {}, 0, -1, 0}, {{kAny}, {}, -1, -1, -1, true}},
         {{kP1}},
         0},
        {"anyPolicy in another authority under inhibitAnyPolicy 0",
         {{{kAny}, {}, 0, -1, 0}, {{kAny}}},
         {{kP1}},
         kTrustInvalidPolicy},
        {"anyPolicy in a self-issued leaf under inhibitAnyPolicy 0",
         {{{kAny}, {}, 0, -1, 0}},
         {{kAny}, {}, -1, -1, -1, true},
         kTrustInvalidPolicy},
        {"inhibitAnyPolicy 1 lets the next certificate use anyPolicy",
         {{{kAny}, {}, 0, -1, 1}, {{kAny}}},
         {{kP1}},
         0},
        // The smallest count holds: a larger one below changes nothing.
        {"inhibitAnyPolicy 5 below inhibitAnyPolicy 1, the leaf of anyPolicy",
         {{{kAny}, {}, 0, -1, 1}, {{kAny}, {}, -1, -1, 5}},
         {{kAny}},
         kTrustInvalidPolicy},
        {"inhibitAnyPolicy 5 below inhibitAnyPolicy 2, the leaf of anyPolicy",
         {{{kAny}, {}, 0, -1, 2}, {{kAny}, {}, -1, -1, 5}},
         {{kAny}},
         0},
        {"a self-issued authority does not count against inhibitAnyPolicy 1",
         {{{kAny}, {}, 0, -1, 1}, {{kAny}, {}, -1, -1, -1, true}, {{kAny}}},
         {{kP1}},
         0},
        // requireExplicitPolicy: counted, skipped over self-issued
        // authorities, and the lowest one holds.
        {"a self-issued authority below requireExplicitPolicy 2",
         {{{kP1}, {}, 2}, {{kP1}, {}, -1, -1, -1, true}},
         {},
         0},
        {"another authority below requireExplicitPolicy 2",
         {{{kP1}, {}, 2}, {{kP1}}},
         {},
         kTrustInvalidPolicy},
        {"a lower requireExplicitPolicy above a higher one",
         {{{kP1}, {}, 1}, {{kP1}, {}, 3}},
         {},
         kTrustInvalidPolicy},
        {"the same, the leaf of the policy", {{{kP1}, {}, 1}, {{kP1}, {}, 3}}, {{kP1}}, 0},
        {"a higher requireExplicitPolicy above a lower one",
         {{{kP1}, {}, 3}, {{kP1}, {}, 1}},
         {},
         kTrustInvalidPolicy},
        {"requireExplicitPolicy falls due above a certificate without policies",
         {{{kP1}, {}, 0}, {}},
         {{kP1}},
         kTrustInvalidPolicy},
        {"no requirement: policies that do not meet pass", {{{kP1}}, {{kP2}}}, {{kP3}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<CertificateRole> chain = {make(Leaf(), c.leaf)};
        for (auto a = c.authorities.rbegin(); a != c.authorities.rend(); ++a)
            chain.push_back(make(Authority(), *a));
        chain.push_back(Authority());
        EXPECT_EQ(CheckChainPolicies(chain), c.expected);
    }
    // The trust anchor is no part of the path: its own inhibitPolicyMapping 0
    // (or any policy extension of its own) stops no mapping below it.
    Facts anchor;
    anchor.policies = {kP3};
    anchor.requireExplicit = 0;
    anchor.inhibitMapping = 0;
    anchor.inhibitAny = 0;
    EXPECT_EQ(CheckChainPolicies({make(Leaf(), {{kP2}}), make(Authority(), {{kP1}, {{kP1, kP2}}, 0}),
                                  make(Authority(), anchor)}),
              0);
}

// Extensions a certificate may mark critical: those the role decision reads
// and those that only name keys, subjects, policies or where to fetch more.
TEST(ChainRoles, KnownCriticalExtensions) {
    const struct {
        const char* oid;
        bool known;
    } cases[] = {
        {"2.5.29.19", true},
        {"2.5.29.10", true},
        {"2.5.29.15", true},
        {"2.5.29.37", true},
        {"2.5.29.14", true},
        {"2.5.29.35", true},
        {"2.5.29.1", true},
        {"2.5.29.31", true},
        {"1.3.6.1.5.5.7.1.1", true},
        {"2.5.29.32", true},
        {"2.5.29.33", true},
        {"2.5.29.36", true},
        {"2.5.29.54", true},
        {"2.5.29.17", true},
        {"2.5.29.7", true},
        {"2.5.29.30", true},
        {"1.3.6.1.4.1.55555.1.1", false},
        {"2.5.29.18", false},
        {"2.5.29.9", false},
        {"2.5.29.1.0", false},
        {"2.5.29", false},
        {"", false},
        {nullptr, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.oid ? c.oid : "(none)");
        EXPECT_EQ(IsKnownCriticalExtension(c.oid), c.known);
    }
}

namespace {

std::wstring Fixture(const std::wstring& name) {
    return testsupport::ProgramDir() + L"\\signing-fixtures\\" + name;
}

}  // namespace

// The facts as the platform's decoders read them from certificates made with
// `openssl ca` (the role fixtures' own and the test authority's).
TEST(ChainRoles, ExtensionsAreReadThroughThePlatformsDecoders) {
    struct Case {
        const wchar_t* pem;
        bool constraints, authority, pathLength;
        bool keyUsage;
        BYTE usageBits;
        std::vector<std::string> usages;  // empty: no EKU extension, or none decoded
        bool enhancedKeyUsage = !usages.empty();
        bool unknownCritical = false;
        bool lifetime = false;
    } cases[] = {
        {L"codesign-authority\\root.pem", true, true, false, true, kCertSign | 0x02, {}},
        {L"codesign-authority\\kelmar.pem", true, false, false, true, kSign, {kCodeSigning}},
        {L"codesign-authority\\tsa.pem", true, false, false, true, kSign, {kTimeStamping}},
        {L"codesign-authority\\roles\\int-pathlen0.pem",
         true,
         true,
         true,
         true,
         kCertSign | 0x02,
         {}},
        {L"codesign-authority\\roles\\int-ca-false.pem",
         true,
         false,
         false,
         true,
         kCertSign | 0x02,
         {}},
        {L"codesign-authority\\roles\\int-no-constraints.pem",
         false,
         false,
         false,
         true,
         kCertSign | 0x02,
         {}},
        {L"codesign-authority\\roles\\int-no-keycertsign.pem",
         true,
         true,
         false,
         true,
         kSign | 0x02,
         {}},
        {L"codesign-authority\\roles\\int-server-auth.pem",
         true,
         true,
         false,
         true,
         kCertSign | 0x02,
         {kServerAuth}},
        {L"codesign-authority\\roles\\server-auth.pem",
         true,
         false,
         false,
         true,
         kSign | 0x20,
         {kServerAuth}},
        {L"codesign-authority\\roles\\no-digital-signature.pem",
         true,
         false,
         false,
         true,
         0x20,
         {kCodeSigning}},
        {L"codesign-authority\\roles\\critical-leaf.pem",
         true,
         false,
         false,
         true,
         kSign,
         {kCodeSigning},
         true,
         true},
        {L"codesign-authority\\roles\\int-critical.pem",
         true,
         true,
         false,
         true,
         kCertSign | 0x02,
         {},
         false,
         true},
        // Extended key usage, certificate policies and alternative name, critical.
        {L"codesign-authority\\roles\\critical-known.pem",
         true,
         false,
         false,
         true,
         kSign,
         {kCodeSigning}},
        // An extended key usage that is an OCTET STRING: present, allowing nothing.
        {L"codesign-authority\\roles\\undecodable-eku.pem",
         true,
         false,
         false,
         true,
         kSign,
         {},
         true},
        {L"codesign-authority\\roles\\lifetime.pem",
         true,
         false,
         false,
         true,
         kSign,
         {kCodeSigning, kLifetimeSigning},
         true,
         false,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.pem)));
        certfiles::Certificate certificate = certfiles::Load(c.pem);
        ASSERT_TRUE(certificate.valid()) << "made with the signing fixtures";
        const CertificateRole role = ReadCertificateRole(certificate.get());
        EXPECT_EQ(role.hasBasicConstraints, c.constraints);
        EXPECT_EQ(role.authority, c.authority);
        EXPECT_EQ(role.hasPathLength, c.pathLength);
        EXPECT_EQ(role.pathLength, 0u);
        EXPECT_EQ(role.hasKeyUsage, c.keyUsage);
        EXPECT_EQ(role.keyUsage, c.usageBits);
        EXPECT_EQ(role.hasEnhancedKeyUsage, c.enhancedKeyUsage);
        EXPECT_EQ(role.enhancedKeyUsages, c.usages);
        EXPECT_EQ(role.unknownCriticalExtension, c.unknownCritical);
        EXPECT_EQ(IsLifetimeSigning(role), c.lifetime);
    }
    const CertificateRole none = ReadCertificateRole(nullptr);
    EXPECT_FALSE(none.hasBasicConstraints || none.hasKeyUsage || none.hasEnhancedKeyUsage);
}

// Every extension of the known list is decoded: one that is not what its type
// requires makes its certificate vouch for nothing, critical or not; the
// names and name constraints are read as the chain decision needs them.
TEST(ChainRoles, KnownExtensionsAreDecodedAndNamesRead) {
    const struct {
        const wchar_t* pem;
        bool undecodable;
        size_t rdns;  // of the subject
        size_t altNames;
        bool constraints;
        size_t permitted, excluded;
        bool uncheckable = false;
    } cases[] = {
        {L"codesign-authority\\kelmar.pem", false, 3, 0, false, 0, 0},
        {L"codesign-authority\\roles\\undecodable-eku.pem", true, 2, 0, false, 0, 0},
        {L"codesign-authority\\roles\\undecodable-bc.pem", true, 2, 0, false, 0, 0},
        {L"codesign-authority\\roles\\undecodable-san.pem", true, 2, 0, false, 0, 0},
        {L"codesign-authority\\roles\\undecodable-crldp.pem", true, 2, 0, false, 0, 0},
        {L"codesign-authority\\roles\\int-undecodable-nc.pem", true, 1, 0, false, 0, 0},
        // Certificate template and application policies: off the list, not critical.
        {L"codesign-authority\\roles\\ms-extensions.pem", false, 2, 0, false, 0, 0},
        {L"codesign-authority\\roles\\int-ms.pem", false, 1, 0, false, 0, 0},
        // Known extensions marked critical, an alternative name among them.
        {L"codesign-authority\\roles\\critical-known.pem", false, 2, 1, false, 0, 0},
        {L"codesign-authority\\roles\\nc-forms-inside.pem", false, 2, 3, false, 0, 0},
        {L"codesign-authority\\roles\\nc-maker-after.pem", false, 3, 0, false, 0, 0},
        {L"codesign-authority\\roles\\int-nc-permit.pem", false, 1, 0, true, 1, 0},
        {L"codesign-authority\\roles\\int-nc-exclude.pem", false, 1, 0, true, 0, 2},
        {L"codesign-authority\\roles\\int-nc-forms.pem", false, 1, 0, true, 3, 0},
        // A registered id the platform's decoder refuses: read here, not checked.
        {L"codesign-authority\\roles\\int-nc-unsupported.pem", false, 1, 0, true, 1, 0, true},
        // Name constraints twice: which one holds is unknown (the first is kept).
        {L"codesign-authority\\roles\\int-nc-twice.pem", true, 1, 0, true, 1, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.pem)));
        certfiles::Certificate certificate = certfiles::Load(c.pem);
        ASSERT_TRUE(certificate.valid()) << "made with the signing fixtures";
        const CertificateRole role = ReadCertificateRole(certificate.get());
        EXPECT_EQ(role.undecodableExtension, c.undecodable);
        EXPECT_FALSE(role.unknownCriticalExtension);
        EXPECT_EQ(role.names.subject.size(), c.rdns);
        EXPECT_EQ(role.names.altNames.size(), c.altNames);
        EXPECT_FALSE(role.names.selfIssued);
        EXPECT_EQ(role.names.constraints.present, c.constraints);
        EXPECT_EQ(role.names.constraints.critical, c.constraints);
        EXPECT_EQ(role.names.constraints.permitted.size(), c.permitted);
        EXPECT_EQ(role.names.constraints.excluded.size(), c.excluded);
        EXPECT_EQ(role.names.constraints.uncheckable, c.uncheckable);
    }
    certfiles::Certificate root = certfiles::Load(L"codesign-authority\\root.pem");
    ASSERT_TRUE(root.valid());
    EXPECT_TRUE(ReadCertificateRole(root.get()).names.selfIssued);
}

namespace {

// Neither osslsigncode nor openssl checks policies unless told to (openssl
// verify -policy_check -policy 2.5.29.32.0 refuses these, as Windows does).
constexpr char kPolicyDiffers[] =
    "osslsigncode does not process certificate policies; Windows' chain engine does";

// The catalogs signed through the role fixtures' chains, each listing
// role-member.exe.
struct RoleCatalog {
    const wchar_t* catalog;
    SignatureStatus status;
    LONG trustError;
    const char* osslsigncodeDiffers = nullptr;
};
const RoleCatalog kRoleCatalogs[] = {
    {L"role-control.cat", SIGNATURE_VALID, 0},
    {L"role-endentity-maker.cat", SIGNATURE_TRUST_FAILURE, kTrustWrongUsage},
    {L"role-critical-leaf.cat", SIGNATURE_TRUST_FAILURE, kTrustCriticalExtension},
    {L"role-nc-permitted-maker.cat", SIGNATURE_TRUST_FAILURE, kTrustInvalidName},
    {L"role-nc-permitted-other.cat", SIGNATURE_TRUST_FAILURE, kTrustInvalidName},
    {L"role-nc-excluded-maker.cat", SIGNATURE_TRUST_FAILURE, kTrustInvalidName},
    {L"role-nc-excluded-other.cat", SIGNATURE_TRUST_FAILURE, kTrustInvalidName},
    {L"role-nc-inside.cat", SIGNATURE_VALID, 0},
    {L"role-nc-maker-after.cat", SIGNATURE_VALID, 0},
    {L"role-nc-forms-inside.cat", SIGNATURE_VALID, 0},
    {L"role-nc-dns-out.cat", SIGNATURE_TRUST_FAILURE, kTrustInvalidName},
    {L"role-nc-unsupported.cat", SIGNATURE_TRUST_FAILURE, kTrustInvalidName,
     "osslsigncode checks a constraint's form only against names of that form"},
    {L"role-undecodable-bc.cat", SIGNATURE_TRUST_FAILURE, kTrustWrongUsage},
    {L"role-undecodable-san.cat", SIGNATURE_TRUST_FAILURE, kTrustWrongUsage},
    {L"role-undecodable-crldp.cat", SIGNATURE_TRUST_FAILURE, kTrustWrongUsage},
    {L"role-undecodable-nc.cat", SIGNATURE_TRUST_FAILURE, kTrustWrongUsage},
    {L"role-ms-extensions.cat", SIGNATURE_VALID, 0},
    {L"role-pc-require-missing.cat", SIGNATURE_TRUST_FAILURE, kTrustInvalidPolicy, kPolicyDiffers},
};

// "file osslsigncode openssl" lines, pass or fail, as the fixtures recorded them.
std::map<std::wstring, std::pair<bool, bool>> ToolVerdicts() {
    std::map<std::wstring, std::pair<bool, bool>> verdicts;
    std::istringstream lines(testsupport::ReadFileBytes(Fixture(L"role-verdicts.txt")));
    std::string file, tool, ssl;
    while (lines >> file >> tool >> ssl)
        verdicts[std::wstring(file.begin(), file.end())] = {tool == "pass", ssl == "pass"};
    return verdicts;
}

}  // namespace

// Every program is signed by a "Kelmar Verozaru Inc." certificate under the
// planted test root, through a chain where one certificate acts outside its
// role or (the control rows) none does. Valid only within every role; the
// result otherwise is the one Windows gives, and the verdict is
// osslsigncode's wherever osslsigncode checks the rule at all: it checks the
// signer's extended key usage but neither the issuers' (which Windows
// intersects along the chain) nor the signer's key usage.
TEST(ChainRoles, SignedThroughChainsOutsideTheirRoles) {
    ASSERT_NE(GetFileAttributesW(Fixture(L"role-control.exe").c_str()), INVALID_FILE_ATTRIBUTES)
        << "signing fixtures missing: run through ctest (fixture signing_fixtures)";
    const auto verdicts = ToolVerdicts();
    struct Case {
        const wchar_t* file;
        SignatureStatus status;
        LONG trustError;
        const char* osslsigncodeDiffers;                // why osslsigncode's verdict is not ours
        size_t counterSigners = 0;                      // time stamps that passed their own check
        int maker = -1;                                 // -1: the maker's exactly when valid
        const wchar_t* name = L"Kelmar Verozaru Inc.";  // the signer's
    } cases[] = {
        {L"role-control.exe", SIGNATURE_VALID, 0, nullptr},
        {L"role-pathlen-leaf.exe", SIGNATURE_VALID, 0, nullptr},
        {L"role-issuer-codesign.exe", SIGNATURE_VALID, 0, nullptr},
        {L"role-ca-false.exe", SIGNATURE_TRUST_FAILURE, kTrustBasicConstraints, nullptr},
        {L"role-no-constraints.exe", SIGNATURE_TRUST_FAILURE, kTrustBasicConstraints, nullptr},
        {L"role-pathlen-exceeded.exe", SIGNATURE_TRUST_FAILURE, kTrustBasicConstraints, nullptr},
        {L"role-no-keycertsign.exe", SIGNATURE_TRUST_FAILURE, kTrustWrongUsage, nullptr},
        {L"role-server-auth.exe", SIGNATURE_TRUST_FAILURE, kTrustWrongUsage, nullptr},
        {L"role-issuer-server-auth.exe", SIGNATURE_TRUST_FAILURE, kTrustWrongUsage,
         "osslsigncode reads the signer's EKU alone"},
        {L"role-no-digital-signature.exe", SIGNATURE_TRUST_FAILURE, kTrustWrongUsage,
         "osslsigncode does not read the signer's key usage"},
        // The maker's own code-signing certificate issuing the maker's name:
        // no keyCertSign and cA FALSE, the usage reported first.
        {L"role-endentity-maker.exe", SIGNATURE_TRUST_FAILURE, kTrustWrongUsage, nullptr},
        // An extension nobody here knows, marked critical, in the leaf or in
        // the intermediate; known ones marked critical are no fault.
        {L"role-critical-leaf.exe", SIGNATURE_TRUST_FAILURE, kTrustCriticalExtension, nullptr},
        {L"role-critical-issuer.exe", SIGNATURE_TRUST_FAILURE, kTrustCriticalExtension, nullptr},
        {L"role-critical-known.exe", SIGNATURE_VALID, 0, nullptr},
        // An extended key usage the platform cannot decode allows nothing.
        {L"role-undecodable-eku.exe", SIGNATURE_TRUST_FAILURE, kTrustWrongUsage, nullptr},
        // Expired since 2020, stamped in 2020: the stamp keeps the signature
        // valid, except for a lifetime-signing certificate, or when the
        // stamp's authority has an unknown critical extension (then it counts
        // for nothing).
        {L"role-stamped.exe", SIGNATURE_VALID, 0, nullptr, 1},
        {L"role-lifetime.exe", SIGNATURE_EXPIRED, 0,
         "osslsigncode honours the time stamp whatever the signer's extended key usage says, "
         "Windows not for lifetime signing",
         1},
        {L"role-critical-tsa.exe", SIGNATURE_EXPIRED, 0, nullptr},
        // A name outside an issuer's name constraints: permitted only O=Other
        // Org, or excluded the maker's and Brannock's organisations; the
        // maker's name and another one.
        {L"role-nc-permitted-maker.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr},
        {L"role-nc-permitted-other.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr},
        {L"role-nc-excluded-maker.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr},
        {L"role-nc-excluded-other.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr},
        // Inside the permitted subtree: valid, and not the maker, also when
        // the maker's organisation follows the permitted one.
        {L"role-nc-inside.exe", SIGNATURE_VALID, 0, nullptr, 0, 0, L"Other Org Tools"},
        {L"role-nc-maker-after.exe", SIGNATURE_VALID, 0, nullptr, 0, 0},
        // DNS name, mailbox and URI inside their constraints, then each outside.
        {L"role-nc-forms-inside.exe", SIGNATURE_VALID, 0, nullptr},
        {L"role-nc-dns-out.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr},
        {L"role-nc-email-out.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr},
        {L"role-nc-uri-out.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr},
        {L"role-nc-unsupported.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName,
         "osslsigncode checks a constraint's form only against names of that form; Windows "
         "refuses a critical constraint it does not support"},
        // Known extensions that cannot be decoded.
        {L"role-undecodable-bc.exe", SIGNATURE_TRUST_FAILURE, kTrustWrongUsage, nullptr},
        {L"role-undecodable-san.exe", SIGNATURE_TRUST_FAILURE, kTrustWrongUsage, nullptr},
        {L"role-undecodable-crldp.exe", SIGNATURE_TRUST_FAILURE, kTrustWrongUsage, nullptr},
        {L"role-undecodable-nc.exe", SIGNATURE_TRUST_FAILURE, kTrustWrongUsage, nullptr},
        // A genuine chain with extensions off the list, not critical.
        {L"role-ms-extensions.exe", SIGNATURE_VALID, 0, nullptr},
        // A time-stamping certificate outside its issuer's constraints.
        {L"role-nc-tsa.exe", SIGNATURE_EXPIRED, 0, nullptr},
        // An intermediate requiring an explicit policy: a leaf without it, a
        // leaf with it, and a leaf of anyPolicy where anyPolicy is inhibited.
        {L"role-pc-require-missing.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidPolicy,
         kPolicyDiffers},
        {L"role-pc-require-held.exe", SIGNATURE_VALID, 0, nullptr},
        {L"role-pc-inhibit-any.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidPolicy, kPolicyDiffers},
        // Within every role; valid while its leaf is not disallowed (below).
        {L"role-distrusted.exe", SIGNATURE_VALID, 0, nullptr},
    };
    // and the catalogs below
    ASSERT_EQ(verdicts.size(), std::size(cases) + std::size(kRoleCatalogs));
    SignatureChecker checker;
    certfiles::Certificate root = certfiles::Load(L"codesign-authority\\root.pem");
    ASSERT_TRUE(root.valid());
    PublisherTable table;
    ASSERT_EQ(table.AddPin(PUBLISHER_MAKER, CertificateThumbprint(root.get())), 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.file)));
        auto verdict = verdicts.find(c.file);
        ASSERT_NE(verdict, verdicts.end());
        const bool valid = c.status == SIGNATURE_VALID;
        EXPECT_EQ(verdict->second.first, c.osslsigncodeDiffers ? !valid : valid)
            << (c.osslsigncodeDiffers ? c.osslsigncodeDiffers : "osslsigncode's verdict differs");
        SignerInfo signer;
        signer.name = L"untouched";
        SignerList counterSigners;
        VerifiedChain chain;
        EXPECT_EQ(checker.VerifyFile(Fixture(c.file), &signer, &counterSigners, &chain), c.status);
        EXPECT_EQ(checker.GetLastTrustError(), c.trustError);
        // A signature that is no trust failure names its signer, also expired.
        const bool named = c.status != SIGNATURE_TRUST_FAILURE;
        EXPECT_EQ(signer.GetName(), named ? c.name : L"untouched");
        EXPECT_EQ(chain.IsEmpty(), !named);
        EXPECT_EQ(counterSigners.size(), c.counterSigners);
        // The maker's name under the maker's pinned root: the maker's only
        // within every role.
        EXPECT_EQ(table.IsFilePublishers(PUBLISHER_MAKER, Fixture(c.file), checker), c.maker >= 0
                                                                                         ? c.maker
                                                                                     : valid ? 1
                                                                                             : 0);
    }
}

// A catalog signed through the same chains: its member is valid only when the
// catalog signer acts within its role, as osslsigncode's catalog check says.
TEST(ChainRoles, CatalogSignedThroughAnEndEntityVouchesForNoMember) {
    const auto verdicts = ToolVerdicts();
    for (const RoleCatalog& c : kRoleCatalogs) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.catalog)));
        auto verdict = verdicts.find(c.catalog);
        ASSERT_NE(verdict, verdicts.end()) << "signing fixtures missing";
        EXPECT_EQ(verdict->second.first,
                  c.osslsigncodeDiffers ? c.status != SIGNATURE_VALID : c.status == SIGNATURE_VALID)
            << (c.osslsigncodeDiffers ? c.osslsigncodeDiffers : "osslsigncode's verdict differs");
        SignatureChecker catalogFile;
        catalogFile.SetCatalogFallback(0);
        EXPECT_EQ(catalogFile.VerifyFile(Fixture(c.catalog)), c.status);
        EXPECT_EQ(catalogFile.GetLastTrustError(), c.trustError);
        CatalogMemberCache cache;
        ASSERT_EQ(cache.LoadCatalogFile(Fixture(c.catalog)), 1);
        SignatureChecker member;
        member.SetMemberCache(&cache);
        SignerInfo signer;
        VerifiedChain chain;
        EXPECT_EQ(member.VerifyFile(Fixture(L"role-member.exe"), &signer, nullptr, &chain),
                  c.status);
        // The same trust code through the member cache as through the file.
        EXPECT_EQ(member.GetLastTrustError(), c.trustError);
        EXPECT_EQ(chain.IsEmpty(), c.status != SIGNATURE_VALID);
    }
}

// The same catalogs in the system's catalog folder, which every check of a
// program without an embedded signature searches: alone, a catalog whose
// signer acts outside its role leaves its member refused; beside the control
// catalog the member is valid through that one.
TEST(ChainRoles, CatalogsOutsideTheirRolesInTheCatalogFolderVouchForNoMember) {
    for (const RoleCatalog& c : kRoleCatalogs) {
        if (c.status == SIGNATURE_VALID) continue;
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.catalog)));
        catalogfolder::Files files;
        ASSERT_TRUE(files.Put(c.catalog, L"VostrelTestRoleCatalog.cat"));
        SignatureChecker checker;
        SignerInfo signer;
        VerifiedChain chain;
        EXPECT_EQ(checker.VerifyFile(Fixture(L"role-member.exe"), &signer, nullptr, &chain),
                  SIGNATURE_TRUST_FAILURE);
        EXPECT_EQ(checker.GetLastTrustError(), c.trustError);
        EXPECT_TRUE(signer.GetName().empty());
        EXPECT_TRUE(chain.IsEmpty());

        // Named in capitals, as catalogs of some installers are.
        ASSERT_TRUE(files.Put(L"role-control.cat", L"VostrelTestRoleControl.CAT"));
        EXPECT_EQ(checker.VerifyFile(Fixture(L"role-member.exe"), &signer, nullptr, &chain),
                  SIGNATURE_VALID);
        EXPECT_EQ(signer.GetName(), L"Kelmar Verozaru Inc.");
        EXPECT_FALSE(chain.IsEmpty());
    }
}

// Chains laid out by hand with every trust flag clear: the roles are read
// from the certificates themselves, not from what a chain engine marked.
TEST(ChainRoles, HandBuiltChainsAreJudgedByTheirCertificates) {
    certfiles::Certificate root = certfiles::Load(L"codesign-authority\\root.pem");
    certfiles::Certificate kelmar = certfiles::Load(L"codesign-authority\\kelmar.pem");
    certfiles::Certificate forged =
        certfiles::Load(L"codesign-authority\\roles\\endentity-maker.pem");
    certfiles::Certificate control = certfiles::Load(L"codesign-authority\\roles\\control.pem");
    certfiles::Certificate intermediate =
        certfiles::Load(L"codesign-authority\\roles\\int-good.pem");
    ASSERT_TRUE(root.valid() && kelmar.valid() && forged.valid() && control.valid() &&
                intermediate.valid())
        << "made with the signing fixtures";
    certfiles::HandBuiltChain within({control.get(), intermediate.get(), root.get()});
    certfiles::HandBuiltChain outside({forged.get(), kelmar.get(), root.get()});
    EXPECT_EQ(VerifyChainLinks(within.Get()), 0);
    EXPECT_EQ(VerifyChainLinks(outside.Get()), 0);
    EXPECT_EQ(VerifyChainRoles(within.Get(), szOID_PKIX_KP_CODE_SIGNING), 0);
    EXPECT_EQ(VerifyChainRoles(outside.Get(), szOID_PKIX_KP_CODE_SIGNING), kTrustWrongUsage);
    EXPECT_EQ(VerifyChainRoles(nullptr, szOID_PKIX_KP_CODE_SIGNING), kTrustWrongUsage);
}

namespace {

// The certificate put into a system store's "Disallowed" for the life of the
// object, taken out again at its end; the store is closed after each change,
// so that the change reaches the registry before the next check.
class Disallowed {
public:
    Disallowed(DWORD location, PCCERT_CONTEXT certificate)
        : location_(location), certificate_(certificate) {
        HCERTSTORE store = Open();
        added_ =
            store && CertAddCertificateContextToStore(
                         store, certificate, CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
        if (store) CertCloseStore(store, 0);
    }
    ~Disallowed() {
        // Taken out by its registry key: Wine's CertDeleteCertificateFromStore
        // says it deleted a system store's certificate and leaves it there.
        BYTE hash[20];
        DWORD size = sizeof(hash);
        if (!CertGetCertificateContextProperty(certificate_, CERT_SHA1_HASH_PROP_ID, hash, &size))
            return;
        std::wstring key = L"Software\\Microsoft\\SystemCertificates\\Disallowed\\Certificates\\";
        static const wchar_t kHex[] = L"0123456789ABCDEF";
        for (DWORD i = 0; i < size; ++i) {
            key.push_back(kHex[hash[i] >> 4]);
            key.push_back(kHex[hash[i] & 15]);
        }
        RegDeleteKeyW(
            location_ == CERT_SYSTEM_STORE_LOCAL_MACHINE ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER,
            key.c_str());
    }
    Disallowed(const Disallowed&) = delete;
    Disallowed& operator=(const Disallowed&) = delete;
    bool Added() const { return added_; }

private:
    HCERTSTORE Open() const {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, location_, L"Disallowed");
    }
    DWORD location_;
    PCCERT_CONTEXT certificate_;
    bool added_ = false;
};

}  // namespace

// A chain holding a certificate the machine or the user disallowed is
// distrusted (5), as Windows says; the maker's name on it is nobody's. Taken
// out of the store, the same file is valid again at the next check.
TEST(ChainRoles, AChainWithADisallowedCertificateIsDistrusted) {
    certfiles::Certificate leaf = certfiles::Load(L"codesign-authority\\roles\\distrusted.pem");
    certfiles::Certificate root = certfiles::Load(L"codesign-authority\\root.pem");
    ASSERT_TRUE(leaf.valid() && root.valid()) << "made with the signing fixtures";
    PublisherTable table;
    ASSERT_EQ(table.AddPin(PUBLISHER_MAKER, CertificateThumbprint(root.get())), 1);
    const std::wstring file = Fixture(L"role-distrusted.exe");
    SignatureChecker checker;
    for (DWORD location : {CERT_SYSTEM_STORE_LOCAL_MACHINE, CERT_SYSTEM_STORE_CURRENT_USER}) {
        SCOPED_TRACE(location == CERT_SYSTEM_STORE_LOCAL_MACHINE ? "machine" : "user");
        {
            Disallowed disallowed(location, leaf.get());
            ASSERT_TRUE(disallowed.Added());
            SignerInfo signer;
            VerifiedChain chain;
            EXPECT_EQ(checker.VerifyFile(file, &signer, nullptr, &chain), SIGNATURE_DISTRUSTED);
            EXPECT_EQ(signer.GetName(), L"Kelmar Verozaru Inc.");
            EXPECT_FALSE(chain.IsEmpty());
            EXPECT_EQ(table.IsFilePublishers(PUBLISHER_MAKER, file, checker), 0);
        }
        EXPECT_EQ(checker.VerifyFile(file), SIGNATURE_VALID);
        EXPECT_EQ(table.IsFilePublishers(PUBLISHER_MAKER, file, checker), 1);
    }
}

namespace {

// "file osslsigncode openssl" lines of the block of edge rows, the openssl
// verdict that of `openssl verify -policy_check -policy 2.5.29.32.0`.
std::map<std::wstring, std::pair<bool, bool>> EdgeVerdicts() {
    std::map<std::wstring, std::pair<bool, bool>> verdicts;
    std::istringstream lines(testsupport::ReadFileBytes(Fixture(L"role-edge-verdicts.txt")));
    std::string file, tool, ssl;
    while (lines >> file >> tool >> ssl)
        verdicts[std::wstring(file.begin(), file.end())] = {tool == "pass", ssl == "pass"};
    return verdicts;
}

constexpr char kUserInfoDiffers[] =
    "openssl reads a URI's host up to its first ':' or '/', user information included; the "
    "host follows the '@' (RFC 3986 3.2), here EXAMPLE.com, inside the excluded example.com";

constexpr char kRootDotDiffers[] =
    "openssl (and osslsigncode through it) compares a mailbox's host as written; the DNS "
    "root's dot names the same host, example.com, inside the excluded example.com";

constexpr char kNoHostNameDiffers[] =
    "openssl (and osslsigncode through it) compares a DNS name as written; one holding a NUL "
    "or a port is no host name and cannot be compared with the excluded example.com";

constexpr char kBaseOfNoFormDiffers[] =
    "openssl (and osslsigncode through it) reads the mail base @example.com as the host "
    "example.com; a base of none of the three mail forms, excluded, bars every mailbox";

constexpr char kUriHostDiffers[] =
    "openssl (and osslsigncode through it) compares a URI's host as written; one with an empty "
    "label is no host name and is refused by every URI constraint";

}  // namespace

// URI constraints (one host without a leading dot, the host after user
// information and before the port, no host at all), a certificate that
// carries name constraints twice, a directory name with a multi-valued RDN,
// the valid policy tree through chained mappings and through anyPolicy below
// a mapping, and the policy counters with their self-issued skips and nested
// values, mail and DNS names that are no mailbox or host name under excluded
// constraints, subject values holding a NUL, a mail base of no form and URI
// hosts with empty labels, each next to what osslsigncode and `openssl verify
// -policy_check` said of the same file.
TEST(ChainRoles, EdgeRowsAgreeWithTheOracles) {
    ASSERT_NE(GetFileAttributesW(Fixture(L"role-uri-host.exe").c_str()), INVALID_FILE_ATTRIBUTES)
        << "signing fixtures missing: run through ctest (fixture signing_fixtures)";
    const auto verdicts = EdgeVerdicts();
    const struct {
        const wchar_t* file;
        SignatureStatus status;
        LONG trustError;
        const char* osslsigncodeDiffers;
        const char* opensslDiffers;
        size_t counterSigners = 0;
        int maker = -1;                  // the maker's file: -1 when (and only when) valid
        const wchar_t* email = nullptr;  // the signer's shown e-mail address, when valid
    } cases[] = {
        // Permitted URI:example.com: that host, not one below it, not an
        // IPv6 literal.
        {L"role-uri-host.exe", SIGNATURE_VALID, 0, nullptr, nullptr},
        {L"role-uri-host-below.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr, nullptr},
        {L"role-uri-ipv6.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr, nullptr},
        // Excluded URI:example.com: a host below it is free; the host itself
        // behind user information and a port is not; a URI without a host
        // cannot be matched and is refused.
        {L"role-uri-excluded-below.exe", SIGNATURE_VALID, 0, nullptr, nullptr},
        {L"role-uri-excluded-userinfo.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName,
         kUserInfoDiffers, kUserInfoDiffers},
        {L"role-uri-excluded-no-host.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr,
         nullptr},
        // A backslash before the "@" of http://evil.test\@example.com/ is outside
        // the grammar: the authority names no host (a browser's would be
        // evil.test), so the permitted example.com refuses it.
        {L"role-uri-backslash.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr, nullptr},
        // Name constraints twice, the second wider: a known extension that
        // cannot be read as one.
        {L"role-nc-twice.exe", SIGNATURE_TRUST_FAILURE, kTrustWrongUsage, nullptr, nullptr},
        // CA1 (P1, P2; requireExplicitPolicy 0) > CA2 mapping P1 to P2 and P2
        // to P3: P2 is valid through the node of P1, P1 through none.
        {L"role-policy-chained-p2.exe", SIGNATURE_VALID, 0, nullptr, nullptr},
        {L"role-policy-chained-p1.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidPolicy,
         kPolicyDiffers, nullptr},
        {L"role-policy-map-any.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidPolicy, kPolicyDiffers,
         nullptr},
        // Under inhibitAnyPolicy 0: anyPolicy counts in a self-issued
        // authority, not in a self-issued leaf.
        {L"role-policy-si-leaf-any.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidPolicy,
         kPolicyDiffers, nullptr},
        {L"role-policy-si-int-any.exe", SIGNATURE_VALID, 0, nullptr, nullptr},
        // requireExplicitPolicy 2 skips a self-issued authority; of 1 above
        // 3 the lower holds.
        {L"role-policy-si-req2.exe", SIGNATURE_VALID, 0, nullptr, nullptr},
        {L"role-policy-req1-req3.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidPolicy,
         kPolicyDiffers, nullptr},
        // Stamped by an authority below an intermediate of its own (the
        // disallowed-store test below distrusts them).
        {L"role-tsa-chain.exe", SIGNATURE_VALID, 0, nullptr, nullptr, 1},
        {L"role-tsa-chain-expired.exe", SIGNATURE_VALID, 0, nullptr,
         "openssl verify judges the signer's certificate now, without the time stamp", 1},
        // A directory-name subtree "O=maker, CN=maker" against the maker's
        // organisation followed by one RDN of that CN and an OU: an RDN is
        // equal only to one of the same set of attributes, so the name is
        // neither inside the permitted subtree nor the excluded one.
        {L"role-nc-rdn-permitted.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr,
         nullptr},
        {L"role-nc-rdn-excluded.exe", SIGNATURE_VALID, 0, nullptr, nullptr},
        // CA1 (P1 mapped to P2, requireExplicitPolicy 0) > CA2 of anyPolicy:
        // anyPolicy brings down what P1's node expects, P2, not P1 itself.
        {L"role-policy-map-then-any.exe", SIGNATURE_VALID, 0, nullptr, nullptr},
        // inhibitAnyPolicy 1, then 5 below it: the smaller still counts, so
        // the leaf's anyPolicy is no policy.
        {L"role-policy-inhibit-1-5.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidPolicy,
         kPolicyDiffers, nullptr},
        // Excluded mail host example.com: a mailbox of another host is free.
        // A name that is no mailbox (no local part, no "@") cannot be
        // compared and is refused, in the alternative names, beside a
        // mailbox outside, or as the subject's e-mail address; the host with
        // the DNS root's dot is the excluded host.
        {L"role-mail-excluded-other.exe", SIGNATURE_VALID, 0, nullptr, nullptr},
        {L"role-mail-no-local.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr, nullptr},
        {L"role-mail-beside.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr, nullptr},
        {L"role-mail-bare-host.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr, nullptr},
        {L"role-mail-root-dot.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, kRootDotDiffers,
         kRootDotDiffers},
        {L"role-mail-subject-no-local.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr,
         nullptr},
        // Excluded DNS example.com: "example.com" and a NUL, and the domain
        // with a port, are no host names.
        {L"role-dns-nul.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, kNoHostNameDiffers,
         kNoHostNameDiffers},
        {L"role-dns-port.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, kNoHostNameDiffers,
         kNoHostNameDiffers},
        // A subject value keeps the NUL it was written with: an e-mail address
        // with one at its end is no mailbox under the permitted Kelmar mail
        // host, an organisation with one is not the permitted maker's; the
        // same names without it are inside. With no constraints, such a name
        // is valid, shown whole, and no organisation of the maker's.
        {L"role-mail-subject-nul.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr,
         nullptr},
        {.file = L"role-mail-subject-inside.exe",
         .status = SIGNATURE_VALID,
         .trustError = 0,
         .osslsigncodeDiffers = nullptr,
         .opensslDiffers = nullptr,
         .email = L"codesign@kelmar-verozaru.test"},
        {L"role-nc-rdn-permitted-nul.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr,
         nullptr},
        {L"role-nc-rdn-permitted-plain.exe", SIGNATURE_VALID, 0, nullptr, nullptr},
        {.file = L"role-nul-organisation.exe",
         .status = SIGNATURE_VALID,
         .trustError = 0,
         .osslsigncodeDiffers = nullptr,
         .opensslDiffers = nullptr,
         .maker = 0,
         .email = L"codesign@kelmar-verozaru.test\\0evil.test"},
        // Excluded mail base @example.com, of none of the three forms: it
        // bars user@example.com (openssl reads the host example.com) and
        // every other mailbox.
        {L"role-mail-no-local-base.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName, nullptr,
         nullptr},
        {L"role-mail-no-local-base-other.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName,
         kBaseOfNoFormDiffers, kBaseOfNoFormDiffers},
        // URI hosts with an empty label, under excluded example.com and
        // under the permitted .kelmar-verozaru.test: no host names.
        {L"role-uri-excluded-empty-label.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName,
         kUriHostDiffers, kUriHostDiffers},
        {L"role-uri-excluded-leading-dot.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName,
         kUriHostDiffers, kUriHostDiffers},
        {L"role-nc-uri-empty-label.exe", SIGNATURE_TRUST_FAILURE, kTrustInvalidName,
         kUriHostDiffers, kUriHostDiffers},
    };
    ASSERT_EQ(verdicts.size(), std::size(cases));
    SignatureChecker checker;
    certfiles::Certificate root = certfiles::Load(L"codesign-authority\\root.pem");
    ASSERT_TRUE(root.valid());
    PublisherTable table;
    ASSERT_EQ(table.AddPin(PUBLISHER_MAKER, CertificateThumbprint(root.get())), 1);
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.file)));
        auto verdict = verdicts.find(c.file);
        ASSERT_NE(verdict, verdicts.end());
        const bool valid = c.status == SIGNATURE_VALID;
        EXPECT_EQ(verdict->second.first, c.osslsigncodeDiffers ? !valid : valid)
            << (c.osslsigncodeDiffers ? c.osslsigncodeDiffers : "osslsigncode's verdict differs");
        EXPECT_EQ(verdict->second.second, c.opensslDiffers ? !valid : valid)
            << (c.opensslDiffers ? c.opensslDiffers : "openssl's verdict differs");
        SignerInfo signer;
        signer.name = L"untouched";
        SignerList counterSigners;
        VerifiedChain chain;
        EXPECT_EQ(checker.VerifyFile(Fixture(c.file), &signer, &counterSigners, &chain), c.status);
        EXPECT_EQ(checker.GetLastTrustError(), c.trustError);
        EXPECT_EQ(signer.GetName(), valid ? L"Kelmar Verozaru Inc." : L"untouched");
        EXPECT_EQ(chain.IsEmpty(), !valid);
        EXPECT_EQ(counterSigners.size(), c.counterSigners);
        if (c.email) {
            EXPECT_EQ(signer.GetEMail(), c.email);
        }
        EXPECT_EQ(table.IsFilePublishers(PUBLISHER_MAKER, Fixture(c.file), checker),
                  c.maker >= 0 ? c.maker : valid ? 1 : 0);
    }
}

// A NUL a subject value was written with cuts nothing off. The leaf of
// role-nul-organisation.exe names the organisation "Kelmar Verozaru Inc."
// and a NUL (another organisation than the maker's, though the maker's root
// is pinned) and the e-mail address codesign@kelmar-verozaru.test, a NUL and
// evil.test: shown whole, the NUL written visibly, and neither it nor a
// stored row naming the maker's signer makes the file the maker's. The same
// chain without the NUL (role-nc-rdn-permitted-plain.exe) is the maker's.
TEST(ChainRoles, ANulInTheSubjectCutsNothingOff) {
    ASSERT_NE(GetFileAttributesW(Fixture(L"role-nul-organisation.exe").c_str()),
              INVALID_FILE_ATTRIBUTES)
        << "signing fixtures missing: run through ctest (fixture signing_fixtures)";
    certfiles::Certificate root = certfiles::Load(L"codesign-authority\\root.pem");
    ASSERT_TRUE(root.valid());
    PublisherTable table;
    ASSERT_EQ(table.AddPin(PUBLISHER_MAKER, CertificateThumbprint(root.get())), 1);
    SignatureChecker checker;
    const struct {
        const wchar_t* file;
        std::wstring organisation;
        const wchar_t* email;
        int maker;
    } cases[] = {
        {L"role-nul-organisation.exe", std::wstring(L"Kelmar Verozaru Inc.\0", 21),
         L"codesign@kelmar-verozaru.test\\0evil.test", 0},
        {L"role-nc-rdn-permitted-plain.exe", L"Kelmar Verozaru Inc.", L"", 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.file)));
        SignerInfo signer;
        VerifiedChain chain;
        ASSERT_EQ(checker.VerifyFile(Fixture(c.file), &signer, nullptr, &chain), SIGNATURE_VALID);
        EXPECT_EQ(signer.GetName(), L"Kelmar Verozaru Inc.");
        EXPECT_EQ(signer.GetEMail(), c.email);
        EXPECT_EQ(CertificateOrganisation(chain.GetAt(0)), c.organisation);
        EXPECT_EQ(table.IsFilePublishers(PUBLISHER_MAKER, SIGNATURE_VALID, chain), c.maker);
        EXPECT_EQ(table.IsProcessPublishers(PUBLISHER_MAKER, 1, Fixture(c.file),
                                            L"Kelmar Verozaru Inc.", checker),
                  c.maker);
    }
}

// A time stamp relied on as much as the signer's own chain: with the stamp's
// authority, or the intermediate above it, among the machine's or the user's
// disallowed certificates, the signature is distrusted (5) with its signer
// named, whether the signer is within its dates or needs the stamp; taken out
// of the store, both are valid again with the stamp's counter-signer. So is a
// stamp by a certificate that may not stamp times at all (a code-signing one,
// whose stamp counts for nothing): disallowed, it distrusts the signature
// now and once the signer ran out, where the signer alone gives 2 and 3.
TEST(ChainRoles, AStampByADisallowedAuthorityDistrustsTheSignature) {
    certfiles::Certificate root = certfiles::Load(L"codesign-authority\\root.pem");
    ASSERT_TRUE(root.valid()) << "made with the signing fixtures";
    PublisherTable table;
    ASSERT_EQ(table.AddPin(PUBLISHER_MAKER, CertificateThumbprint(root.get())), 1);
    const std::vector<std::wstring> byChain = {Fixture(L"role-tsa-chain.exe"),
                                               Fixture(L"role-tsa-chain-expired.exe")};
    const struct {
        const wchar_t* distrusted;
        std::vector<std::wstring> files;
        size_t counterSigners;  // once the certificate is taken out
        SignatureStatus lateStatus;  // of the signer alone, in 2050
    } cases[] = {
        {L"codesign-authority\\roles\\tsa-chain.pem", byChain, 1, SIGNATURE_VALID},
        {L"codesign-authority\\roles\\int-tsa.pem", byChain, 1, SIGNATURE_VALID},
        {L"codesign-authority\\other.pem", {Fixture(L"codesign-stamped.exe")}, 0,
         SIGNATURE_EXPIRED},
    };
    SignatureChecker checker;
    FILETIME afterEverything{};
    SYSTEMTIME year2050{2050, 1, 0, 1, 0, 0, 0, 0};
    ASSERT_TRUE(SystemTimeToFileTime(&year2050, &afterEverything));
    for (const auto& c : cases) {
        certfiles::Certificate distrusted = certfiles::Load(c.distrusted);
        ASSERT_TRUE(distrusted.valid()) << "made with the signing fixtures";
        for (DWORD location : {CERT_SYSTEM_STORE_LOCAL_MACHINE, CERT_SYSTEM_STORE_CURRENT_USER}) {
            SCOPED_TRACE(testing::PrintToString(std::wstring(c.distrusted)) +
                         (location == CERT_SYSTEM_STORE_LOCAL_MACHINE ? " (machine)" : " (user)"));
            {
                Disallowed disallowed(location, distrusted.get());
                ASSERT_TRUE(disallowed.Added());
                for (const std::wstring& file : c.files) {
                    SCOPED_TRACE(testing::PrintToString(file));
                    for (const FILETIME* at : {static_cast<const FILETIME*>(nullptr),
                                               static_cast<const FILETIME*>(&afterEverything)}) {
                        checker.SetCheckTime(at);
                        SignerInfo signer;
                        SignerList counterSigners;
                        VerifiedChain chain;
                        EXPECT_EQ(checker.VerifyFile(file, &signer, &counterSigners, &chain),
                                  SIGNATURE_DISTRUSTED)
                            << (at ? "in 2050" : "now");
                        EXPECT_EQ(signer.GetName(), L"Kelmar Verozaru Inc.");
                        EXPECT_FALSE(chain.IsEmpty());
                        EXPECT_TRUE(counterSigners.empty());
                    }
                    checker.SetCheckTime(nullptr);
                    EXPECT_EQ(table.IsFilePublishers(PUBLISHER_MAKER, file, checker), 0);
                }
            }
            for (const std::wstring& file : c.files) {
                SCOPED_TRACE(testing::PrintToString(file));
                SignerInfo signer;
                SignerList counterSigners;
                EXPECT_EQ(checker.VerifyFile(file, &signer, &counterSigners), SIGNATURE_VALID);
                EXPECT_EQ(counterSigners.size(), c.counterSigners);
                EXPECT_EQ(table.IsFilePublishers(PUBLISHER_MAKER, file, checker), 1);
                checker.SetCheckTime(&afterEverything);
                EXPECT_EQ(checker.VerifyFile(file), c.lateStatus) << "in 2050";
                checker.SetCheckTime(nullptr);
            }
        }
    }
}
