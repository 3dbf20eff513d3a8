#include "VostrelUtil/CertificateRoles.h"

#include <cstring>
#include <memory>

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
        if (extension.fCritical && !IsKnownCriticalExtension(extension.pszObjId))
            role.unknownCriticalExtension = true;
    }
    return role;
}

LONG CheckChainRoles(const std::vector<CertificateRole>& chain, const char* usage) {
    if (chain.empty() || !usage) return kTrustWrongUsage;
    LONG constraintsFault = 0;
    LONG usageFault = 0;
    const size_t root = chain.size() - 1;
    for (const CertificateRole& role : chain) {
        if (role.unknownCriticalExtension) return kTrustCriticalExtension;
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
        // The authorities below this issuer: everything under it but the leaf.
        if (role.hasBasicConstraints && role.hasPathLength && i - 1 > role.pathLength)
            constraintsFault = kTrustBasicConstraints;
    }
    return usageFault ? usageFault : constraintsFault;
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
