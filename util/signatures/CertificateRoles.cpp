#include "VostrelUtil/CertificateRoles.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <set>

namespace VostrelUtil {

namespace {

constexpr char kAnyExtendedKeyUsage[] = "2.5.29.37.0";

constexpr const char* kKnownCriticalExtensions[] = {
    szOID_BASIC_CONSTRAINTS2,         // 2.5.29.19
    szOID_BASIC_CONSTRAINTS,          // 2.5.29.10, the older form
    szOID_KEY_USAGE,                  // 2.5.29.15
    szOID_ENHANCED_KEY_USAGE,         // 2.5.29.37
    szOID_SUBJECT_KEY_IDENTIFIER,     // 2.5.29.14
    szOID_AUTHORITY_KEY_IDENTIFIER2,  // 2.5.29.35
    szOID_AUTHORITY_KEY_IDENTIFIER,   // 2.5.29.1, the older form
    szOID_CRL_DIST_POINTS,            // 2.5.29.31
    szOID_AUTHORITY_INFO_ACCESS,      // 1.3.6.1.5.5.7.1.1
    szOID_CERT_POLICIES,              // 2.5.29.32
    szOID_POLICY_MAPPINGS,            // 2.5.29.33
    szOID_POLICY_CONSTRAINTS,         // 2.5.29.36
    szOID_INHIBIT_ANY_POLICY,         // 2.5.29.54
    szOID_SUBJECT_ALT_NAME2,          // 2.5.29.17
    szOID_SUBJECT_ALT_NAME,           // 2.5.29.7, the older form
    szOID_NAME_CONSTRAINTS,           // 2.5.29.30
};

struct LocalFreeDeleter {
    void operator()(void* p) const noexcept { LocalFree(p); }
};

// The decoded value of one extension of the certificate, in LocalAlloc'd
// memory; null when the extension is absent (present: see `found`).
template <typename T>
std::unique_ptr<T, LocalFreeDeleter> DecodeExtension(PCCERT_CONTEXT certificate, const char* oid,
                                                     const char* structType, bool& found) {
    const CERT_INFO* info = certificate->pCertInfo;
    PCERT_EXTENSION extension = CertFindExtension(oid, info->cExtension, info->rgExtension);
    found = extension != nullptr;
    if (!extension) return nullptr;
    T* decoded = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(X509_ASN_ENCODING, structType, extension->Value.pbData,
                             extension->Value.cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded,
                             &size))
        return nullptr;
    return std::unique_ptr<T, LocalFreeDeleter>(decoded);
}

// The platform's decoder of each known extension; null for those read here.
const char* DecoderOf(const char* oid) {
    static const struct {
        const char* oid;
        const char* type;
    } decoders[] = {
        {szOID_BASIC_CONSTRAINTS2, X509_BASIC_CONSTRAINTS2},
        {szOID_BASIC_CONSTRAINTS, X509_BASIC_CONSTRAINTS},
        {szOID_KEY_USAGE, X509_KEY_USAGE},
        {szOID_ENHANCED_KEY_USAGE, X509_ENHANCED_KEY_USAGE},
        {szOID_SUBJECT_KEY_IDENTIFIER, szOID_SUBJECT_KEY_IDENTIFIER},
        {szOID_AUTHORITY_KEY_IDENTIFIER2, X509_AUTHORITY_KEY_ID2},
        {szOID_AUTHORITY_KEY_IDENTIFIER, X509_AUTHORITY_KEY_ID},
        {szOID_CRL_DIST_POINTS, X509_CRL_DIST_POINTS},
        {szOID_AUTHORITY_INFO_ACCESS, X509_AUTHORITY_INFO_ACCESS},
        {szOID_CERT_POLICIES, X509_CERT_POLICIES},
        {szOID_POLICY_MAPPINGS, X509_POLICY_MAPPINGS},
        {szOID_POLICY_CONSTRAINTS, X509_POLICY_CONSTRAINTS},
        {szOID_INHIBIT_ANY_POLICY, X509_INTEGER},
    };
    for (const auto& d : decoders) {
        if (strcmp(oid, d.oid) == 0) return d.type;
    }
    return nullptr;
}

// Keeps what the policy extensions say; decoded by the platform's decoders.
void KeepPolicyFacts(const char* oid, const void* decoded, CertificatePolicyFacts& facts) {
    if (strcmp(oid, szOID_CERT_POLICIES) == 0) {
        const auto* info = static_cast<const CERT_POLICIES_INFO*>(decoded);
        facts.hasPolicies = true;
        for (DWORD i = 0; i < info->cPolicyInfo; ++i) {
            if (info->rgPolicyInfo[i].pszPolicyIdentifier)
                facts.policies.emplace_back(info->rgPolicyInfo[i].pszPolicyIdentifier);
        }
    } else if (strcmp(oid, szOID_POLICY_MAPPINGS) == 0) {
        const auto* info = static_cast<const CERT_POLICY_MAPPINGS_INFO*>(decoded);
        for (DWORD i = 0; i < info->cPolicyMapping; ++i) {
            const CERT_POLICY_MAPPING& m = info->rgPolicyMapping[i];
            facts.mappings.emplace_back(m.pszIssuerDomainPolicy ? m.pszIssuerDomainPolicy : "",
                                        m.pszSubjectDomainPolicy ? m.pszSubjectDomainPolicy : "");
        }
    } else if (strcmp(oid, szOID_POLICY_CONSTRAINTS) == 0) {
        const auto* info = static_cast<const CERT_POLICY_CONSTRAINTS_INFO*>(decoded);
        facts.hasRequireExplicit = info->fRequireExplicitPolicy != FALSE;
        facts.requireExplicit = info->dwRequireExplicitPolicySkipCerts;
        facts.hasInhibitMapping = info->fInhibitPolicyMapping != FALSE;
        facts.inhibitMapping = info->dwInhibitPolicyMappingSkipCerts;
    } else if (strcmp(oid, szOID_INHIBIT_ANY_POLICY) == 0) {
        facts.hasInhibitAny = true;
        const int skip = *static_cast<const int*>(decoded);
        facts.inhibitAny = skip < 0 ? 0 : static_cast<DWORD>(skip);
    }
}

// A known extension's content is what its type requires; the names, name
// constraints and policies it carries are kept.
bool DecodesAsItsType(const CERT_EXTENSION& extension, CertificateRole& role) {
    CertificateNames& names = role.names;
    const char* oid = extension.pszObjId;
    const BYTE* der = extension.Value.pbData;
    const DWORD size = extension.Value.cbData;
    if (strcmp(oid, szOID_SUBJECT_ALT_NAME2) == 0 || strcmp(oid, szOID_SUBJECT_ALT_NAME) == 0) {
        std::vector<GeneralName> altNames;
        if (!DecodeGeneralNames(der, size, altNames)) return false;
        names.altNames.insert(names.altNames.end(), altNames.begin(), altNames.end());
        return true;
    }
    if (strcmp(oid, szOID_NAME_CONSTRAINTS) == 0) {
        NameConstraintSet constraints;
        if (!DecodeNameConstraints(der, size, constraints) || names.constraints.present)
            return false;  // twice: which one holds is unknown
        constraints.critical = extension.fCritical != FALSE;
        names.constraints = std::move(constraints);
        return true;
    }
    const char* type = DecoderOf(oid);
    if (!type) return false;
    void* decoded = nullptr;
    DWORD decodedSize = 0;
    if (!der || !CryptDecodeObjectEx(X509_ASN_ENCODING, type, der, size, CRYPT_DECODE_ALLOC_FLAG,
                                     nullptr, &decoded, &decodedSize))
        return false;
    KeepPolicyFacts(oid, decoded, role.policies);
    LocalFree(decoded);
    return true;
}

bool AllowsUsage(const CertificateRole& role, const char* usage) {
    if (!role.hasEnhancedKeyUsage) return true;
    for (const std::string& oid : role.enhancedKeyUsages) {
        if (oid == usage || oid == kAnyExtendedKeyUsage) return true;
    }
    return false;
}

}  // namespace

bool IsKnownCriticalExtension(const char* oid) {
    if (!oid) return false;
    for (const char* known : kKnownCriticalExtensions) {
        if (strcmp(oid, known) == 0) return true;
    }
    return false;
}

bool IsLifetimeSigning(const CertificateRole& leaf) {
    for (const std::string& oid : leaf.enhancedKeyUsages) {
        if (oid == szOID_KP_LIFETIME_SIGNING) return true;
    }
    return false;
}

CertificateRole ReadCertificateRole(PCCERT_CONTEXT certificate) {
    CertificateRole role;
    if (!certificate || !certificate->pCertInfo) return role;
    bool found = false;
    auto constraints = DecodeExtension<CERT_BASIC_CONSTRAINTS2_INFO>(
        certificate, szOID_BASIC_CONSTRAINTS2, X509_BASIC_CONSTRAINTS2, found);
    role.hasBasicConstraints = found;
    if (constraints) {
        role.authority = constraints->fCA != FALSE;
        role.hasPathLength = constraints->fPathLenConstraint != FALSE;
        role.pathLength = constraints->dwPathLenConstraint;
    }
    auto keyUsage =
        DecodeExtension<CRYPT_BIT_BLOB>(certificate, szOID_KEY_USAGE, X509_KEY_USAGE, found);
    role.hasKeyUsage = found;
    if (keyUsage && keyUsage->cbData > 0 && keyUsage->pbData) role.keyUsage = keyUsage->pbData[0];
    auto enhanced = DecodeExtension<CERT_ENHKEY_USAGE>(certificate, szOID_ENHANCED_KEY_USAGE,
                                                       X509_ENHANCED_KEY_USAGE, found);
    role.hasEnhancedKeyUsage = found;
    if (enhanced) {
        for (DWORD i = 0; i < enhanced->cUsageIdentifier; ++i) {
            if (enhanced->rgpszUsageIdentifier[i])
                role.enhancedKeyUsages.emplace_back(enhanced->rgpszUsageIdentifier[i]);
        }
    }
    const CERT_INFO* info = certificate->pCertInfo;
    for (DWORD i = 0; i < info->cExtension; ++i) {
        const CERT_EXTENSION& extension = info->rgExtension[i];
        if (!IsKnownCriticalExtension(extension.pszObjId)) {
            if (extension.fCritical) role.unknownCriticalExtension = true;
            continue;
        }
        if (!DecodesAsItsType(extension, role)) role.undecodableExtension = true;
    }
    // A subject or issuer name that cannot be read (not DER, a value its
    // type does not allow) makes the certificate undecodable.
    DistinguishedName issuer;
    if ((!DecodeDistinguishedName(info->Subject.pbData, info->Subject.cbData, role.names.subject) &&
         info->Subject.cbData > 0) ||
        (!DecodeDistinguishedName(info->Issuer.pbData, info->Issuer.cbData, issuer) &&
         info->Issuer.cbData > 0))
        role.undecodableExtension = true;
    role.names.selfIssued =
        CertCompareCertificateName(X509_ASN_ENCODING, const_cast<CERT_NAME_BLOB*>(&info->Subject),
                                   const_cast<CERT_NAME_BLOB*>(&info->Issuer)) != FALSE;
    return role;
}

LONG CheckChainPolicies(const std::vector<CertificateRole>& chain) {
    if (chain.size() < 2) return 0;
    constexpr char kAnyPolicy[] = "2.5.29.32.0";
    // The path without its trust anchor, from the root's child (depth 1) down
    // to the leaf (depth n).
    const size_t n = chain.size() - 1;
    DWORD explicitPolicy = static_cast<DWORD>(n + 1);
    DWORD inhibitAny = explicitPolicy;
    DWORD mapping = explicitPolicy;
    // The valid policy tree by its deepest level: each node's valid policy
    // with its expected policy set. Nodes of one depth that share a valid
    // policy share their expected set and everything that later happens to
    // them, so one entry stands for them all; and since a node without
    // children is pruned, the levels above only hold nodes with a path down
    // to this one: the tree is empty exactly when this level is. Both the
    // steps below and the decision need nothing else (the initial policy set
    // is anyPolicy, so the tree is not narrowed at the end).
    using Level = std::map<std::string, std::set<std::string>>;
    Level level = {{kAnyPolicy, {kAnyPolicy}}};
    for (size_t k = 1; k <= n; ++k) {
        const CertificateRole& role = chain[n - k];
        const CertificatePolicyFacts& facts = role.policies;
        // Extensions that break their own rules say nothing that can be
        // followed, whatever depth (the leaf's mappings included): a policy
        // listed twice, a mapping to or from anyPolicy.
        if (std::set<std::string>(facts.policies.begin(), facts.policies.end()).size() !=
            facts.policies.size())
            return kTrustInvalidPolicy;
        std::map<std::string, std::set<std::string>> mapped;
        for (const auto& [issuerPolicy, subjectPolicy] : facts.mappings) {
            if (issuerPolicy == kAnyPolicy || subjectPolicy == kAnyPolicy)
                return kTrustInvalidPolicy;
            mapped[issuerPolicy].insert(subjectPolicy);
        }
        if (facts.hasPolicies && !level.empty()) {
            Level next;
            const bool anyAbove = level.count(kAnyPolicy) != 0;
            bool listsAny = false;
            for (const std::string& policy : facts.policies) {
                if (policy == kAnyPolicy) {
                    listsAny = true;
                    continue;
                }
                // A child of every node that expects it, else of the
                // anyPolicy node.
                bool expected = anyAbove;
                for (const auto& [valid, expectedSet] : level) {
                    if (expectedSet.count(policy)) expected = true;
                }
                if (expected) next[policy] = {policy};
            }
            // anyPolicy stands for every policy its parents still expect,
            // unless inhibited (an authority's key rollover, a self-issued
            // certificate above the leaf, keeps it).
            if (listsAny && (inhibitAny > 0 || (k < n && role.names.selfIssued))) {
                for (const auto& [valid, expectedSet] : level) {
                    for (const std::string& policy : expectedSet)
                        next.emplace(policy, std::set<std::string>{policy});
                }
            }
            level = std::move(next);
        } else {
            level.clear();
        }
        if (explicitPolicy == 0 && level.empty()) return kTrustInvalidPolicy;
        if (k == n) break;

        // Preparing for the next certificate: its mappings first.
        for (const auto& [issuerPolicy, subjectPolicies] : mapped) {
            auto node = level.find(issuerPolicy);
            if (mapping > 0) {
                if (node != level.end()) {
                    node->second = subjectPolicies;
                } else if (level.count(kAnyPolicy)) {
                    level[issuerPolicy] = subjectPolicies;
                }
            } else if (node != level.end()) {
                level.erase(node);
            }
        }
        if (!role.names.selfIssued) {
            if (explicitPolicy > 0) --explicitPolicy;
            if (mapping > 0) --mapping;
            if (inhibitAny > 0) --inhibitAny;
        }
        if (facts.hasRequireExplicit)
            explicitPolicy = std::min(explicitPolicy, facts.requireExplicit);
        if (facts.hasInhibitMapping) mapping = std::min(mapping, facts.inhibitMapping);
        if (facts.hasInhibitAny) inhibitAny = std::min(inhibitAny, facts.inhibitAny);
    }
    // Wrap-up at the leaf.
    const CertificatePolicyFacts& leaf = chain[0].policies;
    if (explicitPolicy > 0) --explicitPolicy;
    if (leaf.hasRequireExplicit && leaf.requireExplicit == 0) explicitPolicy = 0;
    return explicitPolicy == 0 && level.empty() ? kTrustInvalidPolicy : 0;
}

LONG CheckChainRoles(const std::vector<CertificateRole>& chain, const char* usage) {
    if (chain.empty() || !usage) return kTrustWrongUsage;
    LONG constraintsFault = 0;
    LONG usageFault = 0;
    const size_t root = chain.size() - 1;
    DWORD below = 0;
    for (const CertificateRole& role : chain) {
        if (role.unknownCriticalExtension) return kTrustCriticalExtension;
    }
    for (const CertificateRole& role : chain) {
        if (role.undecodableExtension) return kTrustWrongUsage;
    }
    for (size_t i = 0; i < chain.size(); ++i) {
        const CertificateRole& role = chain[i];
        if (!AllowsUsage(role, usage)) usageFault = kTrustWrongUsage;
        if (i == 0) {
            if (role.hasKeyUsage && !(role.keyUsage & CERT_DIGITAL_SIGNATURE_KEY_USAGE))
                usageFault = kTrustWrongUsage;
            continue;
        }
        // An issuer. The root may be an old certificate without basic
        // constraints (trusted as a root by the machine), not one that says
        // it is no authority.
        if (role.hasKeyUsage && !(role.keyUsage & CERT_KEY_CERT_SIGN_KEY_USAGE))
            usageFault = kTrustWrongUsage;
        if (i < root ? !(role.hasBasicConstraints && role.authority)
                     : role.hasBasicConstraints && !role.authority)
            constraintsFault = kTrustBasicConstraints;
        // The authorities below this issuer (everything under it but the
        // leaf), a self-issued one (a key rollover) not counted.
        if (role.hasBasicConstraints && role.hasPathLength && below > role.pathLength)
            constraintsFault = kTrustBasicConstraints;
        if (!role.names.selfIssued) ++below;
    }
    if (usageFault) return usageFault;
    if (constraintsFault) return constraintsFault;
    std::vector<CertificateNames> names;
    names.reserve(chain.size());
    for (const CertificateRole& role : chain) names.push_back(role.names);
    if (LONG fault = CheckChainNames(names)) return fault;
    return CheckChainPolicies(chain);
}

LONG VerifyChainRoles(PCCERT_CHAIN_CONTEXT chain, const char* usage) {
    if (!chain || chain->cChain == 0 || !chain->rgpChain[0] || chain->rgpChain[0]->cElement == 0)
        return kTrustWrongUsage;
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    std::vector<CertificateRole> roles;
    roles.reserve(simple->cElement);
    for (DWORD i = 0; i < simple->cElement; ++i) {
        const CERT_CHAIN_ELEMENT* element = simple->rgpElement[i];
        if (!element || !element->pCertContext || !element->pCertContext->pCertInfo)
            return kTrustWrongUsage;
        roles.push_back(ReadCertificateRole(element->pCertContext));
    }
    return CheckChainRoles(roles, usage);
}

}  // namespace VostrelUtil
