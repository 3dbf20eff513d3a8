#include "VostrelUtil/Publishers.h"

#include "CryptHandles.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"

// The maker's pinned certificate, a build setting (VOSTREL_MAKER_CERT_SHA256).
#ifndef VOSTREL_MAKER_CERT_SHA256
#define VOSTREL_MAKER_CERT_SHA256 ""
#endif

namespace VostrelUtil {

using detail::UniqueCryptHash;
using detail::UniqueCryptProvider;

const wchar_t kPublisherPinsKey[] = L"SOFTWARE\\Kelmar Verozaru\\Vostrel";
const wchar_t kPublisherPinsValue[] = L"PublisherPins";

namespace {

constexpr wchar_t kVendorOrganisation[] = L"Microsoft Corporation";
constexpr wchar_t kMakerOrganisation[] = L"Kelmar Verozaru Inc.";

// 64 hex digits in upper case, or empty for anything else.
std::wstring NormaliseThumbprint(const std::wstring& text) {
    std::wstring hex;
    for (wchar_t c : text) {
        if (c == L':' || c == L' ' || c == L'\t') continue;
        if (c >= L'a' && c <= L'f') c = static_cast<wchar_t>(c - L'a' + L'A');
        if (!((c >= L'0' && c <= L'9') || (c >= L'A' && c <= L'F'))) return std::wstring();
        hex.push_back(c);
    }
    return hex.size() == 64 ? hex : std::wstring();
}

#ifndef MICROSOFT_ROOT_CERT_CHAIN_POLICY_CHECK_APPLICATION_ROOT_FLAG
#define MICROSOFT_ROOT_CERT_CHAIN_POLICY_CHECK_APPLICATION_ROOT_FLAG 0x00020000
#endif

// The platform's own list of the vendor's roots, including the root of the
// vendor's application signing (its products beside the system's files);
// never the test root the policy can be told to accept.
bool PassesVendorRootPolicy(PCCERT_CHAIN_CONTEXT chain) {
    if (!chain) return false;
    CERT_CHAIN_POLICY_PARA para{};
    para.cbSize = sizeof(para);
    para.dwFlags = MICROSOFT_ROOT_CERT_CHAIN_POLICY_CHECK_APPLICATION_ROOT_FLAG;
    CERT_CHAIN_POLICY_STATUS status{};
    status.cbSize = sizeof(status);
    if (!CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_MICROSOFT_ROOT, chain, &para, &status))
        return false;
    return status.dwError == 0;
}

}  // namespace

std::wstring CertificateThumbprint(PCCERT_CONTEXT certificate) {
    if (!certificate || !certificate->pbCertEncoded) return std::wstring();
    // PROV_RSA_AES: the plain RSA provider has no SHA-256.
    UniqueCryptProvider provider;
    if (!CryptAcquireContextW(provider.put(), nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return std::wstring();
    UniqueCryptHash hash;
    if (!CryptCreateHash(provider.get(), CALG_SHA_256, 0, 0, hash.put())) return std::wstring();
    if (!CryptHashData(hash.get(), certificate->pbCertEncoded, certificate->cbCertEncoded, 0))
        return std::wstring();
    BYTE digest[32];
    DWORD length = sizeof(digest);
    if (!CryptGetHashParam(hash.get(), HP_HASHVAL, digest, &length, 0) || length != sizeof(digest))
        return std::wstring();
    return TRVUtilities::BytesToHex(digest, length, L"");
}

std::wstring CertificateOrganisation(PCCERT_CONTEXT certificate) {
    std::wstring organisation;
    if (!certificate) return organisation;
    // As written, NULs included: a publisher's name followed by a NUL and
    // more is another organisation, not the publisher's cut short.
    GetCertificateNameText(certificate, CERT_NAME_ATTR_TYPE, 0,
                           const_cast<char*>(szOID_ORGANIZATION_NAME), organisation);
    return organisation;
}

PublisherTable::PublisherTable() {
    entries_[PUBLISHER_VENDOR].organisation = kVendorOrganisation;
    entries_[PUBLISHER_VENDOR].vendorRootPolicy = 1;
    entries_[PUBLISHER_MAKER].organisation = kMakerOrganisation;
    AddPin(PUBLISHER_MAKER, TRVUtilities::AnsiToWide(VOSTREL_MAKER_CERT_SHA256));
}

int PublisherTable::AddPin(Publisher publisher, const std::wstring& thumbprint) {
    if (publisher < 0 || publisher >= PUBLISHER_COUNT) return 0;
    std::wstring pin = NormaliseThumbprint(thumbprint);
    if (pin.empty()) return 0;
    entries_[publisher].pins.insert(pin);
    return 1;
}

int PublisherTable::LoadRegistryPins(const std::wstring& keyPath, const std::wstring& valueName,
                                     std::list<std::wstring>* rejected) {
    TRVUtilities::StringList lines;
    if (!TRVUtilities::ReadRegistryMultiString(HKEY_LOCAL_MACHINE, keyPath, valueName, lines))
        return 0;
    int added = 0;
    for (const std::wstring& line : lines) {
        std::wstring entry = TRVUtilities::TrimW(line);
        if (entry.empty()) continue;
        size_t colon = entry.find(L':');
        std::wstring who =
            colon == std::wstring::npos
                ? std::wstring()
                : TRVUtilities::ToLowerW(TRVUtilities::TrimW(entry.substr(0, colon)));
        int ok = 0;
        if (who == L"vendor") {
            ok = AddPin(PUBLISHER_VENDOR, entry.substr(colon + 1));
        } else if (who == L"maker") {
            ok = AddPin(PUBLISHER_MAKER, entry.substr(colon + 1));
        }
        if (ok) {
            ++added;
        } else if (rejected) {
            rejected->push_back(entry);
        }
    }
    return added;
}

const std::wstring& PublisherTable::GetOrganisation(Publisher publisher) const {
    static const std::wstring none;
    return publisher >= 0 && publisher < PUBLISHER_COUNT ? entries_[publisher].organisation : none;
}

const std::set<std::wstring>& PublisherTable::GetPins(Publisher publisher) const {
    static const std::set<std::wstring> none;
    return publisher >= 0 && publisher < PUBLISHER_COUNT ? entries_[publisher].pins : none;
}

int PublisherTable::IsChainRecognised(Publisher publisher, const VerifiedChain& chain) const {
    return IsChainRecognised(publisher, chain.Get());
}

int PublisherTable::IsChainRecognised(Publisher publisher, PCCERT_CHAIN_CONTEXT chain) const {
    if (publisher < 0 || publisher >= PUBLISHER_COUNT) return 0;
    // Whatever the platform said of the chain: a pin counts only on a
    // certificate whose key really signed the certificate below it, so every
    // link is verified before any pin is looked at (an empty chain fails too).
    if (VerifyChainLinks(chain) != 0) return 0;
    const Entry& entry = entries_[publisher];
    const CERT_SIMPLE_CHAIN* simple = chain->rgpChain[0];
    for (DWORD i = 0; i < simple->cElement && !entry.pins.empty(); ++i) {
        if (entry.pins.count(CertificateThumbprint(simple->rgpElement[i]->pCertContext))) return 1;
    }
    return entry.vendorRootPolicy && PassesVendorRootPolicy(chain) ? 1 : 0;
}

int PublisherTable::IsFilePublishers(Publisher publisher, SignatureStatus status,
                                     const VerifiedChain& chain) const {
    if (status != SIGNATURE_VALID || !IsChainRecognised(publisher, chain)) return 0;
    std::wstring organisation = CertificateOrganisation(chain.GetAt(0));
    return !organisation.empty() && organisation == GetOrganisation(publisher) ? 1 : 0;
}

int PublisherTable::IsFilePublishers(Publisher publisher, const std::wstring& path,
                                     SignatureChecker& checker) const {
    VerifiedChain chain;
    SignatureStatus status = checker.VerifyFile(path, nullptr, nullptr, &chain);
    return IsFilePublishers(publisher, status, chain);
}

int PublisherTable::IsProcessPublishers(Publisher publisher, int rowValid,
                                        const std::wstring& processPath,
                                        const std::wstring& rowSignerName,
                                        SignatureChecker& checker) const {
    if (!rowValid || processPath.empty() || rowSignerName.empty()) return 0;
    SignerInfo signer;
    VerifiedChain chain;
    SignatureStatus status = checker.VerifyFile(processPath, &signer, nullptr, &chain);
    if (!IsFilePublishers(publisher, status, chain)) return 0;
    return signer.GetName() == rowSignerName ? 1 : 0;
}

const PublisherTable& GetPublisherTable() {
    static const PublisherTable table = [] {
        PublisherTable t;
        std::list<std::wstring> rejected;
        t.LoadRegistryPins(kPublisherPinsKey, kPublisherPinsValue, &rejected);
        for (const std::wstring& entry : rejected)
            TRVUtilities::ProgramLog.Write(L"ERROR(PublisherPins): not a publisher pin: " + entry);
        return t;
    }();
    return table;
}

}  // namespace VostrelUtil
