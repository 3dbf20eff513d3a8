#pragma once
// Authenticode verification of files: the embedded signature through
// WinVerifyTrust, the system's catalogs for files without one, and who signed
// (signer, issuer, validity, signing time, counter-signers).
//
// Every verification runs offline: no revocation list or certificate is
// fetched, so the check of an acting process never waits on the network.

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <cstdint>
#include <list>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace VostrelUtil {

// The verdict of every verification (stored, so the numbers are fixed).
enum SignatureStatus : int32_t {
    SIGNATURE_NOT_SIGNED = 0,
    SIGNATURE_TRUST_FAILURE = 1,  // raw result in GetLastTrustError
    SIGNATURE_VALID = 2,
    SIGNATURE_EXPIRED = 3,
    SIGNATURE_REVOKED = 4,
    SIGNATURE_DISTRUSTED = 5,
    SIGNATURE_BLOCKED = 6,
    SIGNATURE_CATALOG_UNAVAILABLE = 7,
};

// WinVerifyTrust's result as a status.
SignatureStatus MapTrustResult(LONG result);

// One signer. The texts stay empty where the signature says nothing.
class SignerInfo {
public:
    const std::wstring& GetName() const { return name; }
    const std::wstring& GetEMail() const { return email; }
    const std::wstring& GetSigningTime() const { return signingTime; }
    const std::wstring& GetIssuerName() const { return issuerName; }
    const std::wstring& GetValidFrom() const { return validFrom; }
    const std::wstring& GetValidTo() const { return validTo; }

    std::wstring name;
    std::wstring email;
    std::wstring signingTime;
    std::wstring issuerName;
    std::wstring validFrom;
    std::wstring validTo;
};

// Owned by the caller; verification only appends.
using SignerList = std::list<SignerInfo>;

// The certificate chain a verification accepted, leaf first; for a file
// listed in a catalog, the catalog signer's chain. Each copy holds its own
// reference of the chain.
class VerifiedChain {
public:
    VerifiedChain() = default;
    ~VerifiedChain();
    VerifiedChain(const VerifiedChain& other);
    VerifiedChain& operator=(const VerifiedChain& other);
    VerifiedChain(VerifiedChain&& other) noexcept;
    VerifiedChain& operator=(VerifiedChain&& other) noexcept;

    // Takes a reference of the chain; null empties it.
    void Assign(PCCERT_CHAIN_CONTEXT chain);
    void Reset() { Assign(nullptr); }
    PCCERT_CHAIN_CONTEXT Get() const { return chain_; }
    int IsEmpty() const { return GetCount() == 0; }
    // The certificates of the first simple chain, leaf first; null outside.
    DWORD GetCount() const;
    PCCERT_CONTEXT GetAt(DWORD index) const;

private:
    PCCERT_CHAIN_CONTEXT chain_ = nullptr;
};

// Whether a chain's links hold, whatever the platform's trust provider said of
// it: 0 when every certificate of the first simple chain is signed by the key
// of the next one, the last is self-issued and signed by its own key, and the
// chain's own status shows no signature error; otherwise the result Windows
// gives such a chain: TRUST_E_CERT_SIGNATURE (0x80096004) for a signature
// that does not verify, CERT_E_CHAINING (0x800B010A) for a chain that ends
// below a root or is empty. A chain engine that finds an issuer by its name
// and key identifier alone reaches a pinned root from a forged certificate.
LONG VerifyChainLinks(PCCERT_CHAIN_CONTEXT chain);

// The certificate is itself one of the machine's trusted roots (its
// LocalMachine "Root" store), compared as the whole encoded certificate: a
// root that copies a trusted one's name and key identifier is not it.
int IsTrustedRoot(PCCERT_CONTEXT certificate);

// A certificate of the chain's first simple chain is in the LocalMachine or
// CurrentUser "Disallowed" store (the same bytes): Windows refuses such a
// chain with TRUST_E_EXPLICIT_DISTRUST.
int IsDistrustedChain(PCCERT_CHAIN_CONTEXT chain);

// A name of the certificate by CertGetNameStringW's type, read from the
// certificate's own DER (DirectoryNames.h): CERT_NAME_FRIENDLY_DISPLAY_TYPE,
// CERT_NAME_EMAIL_TYPE, or CERT_NAME_ATTR_TYPE with an attribute's OID as
// typePara; CERT_NAME_ISSUER_FLAG for the issuer's. Every character it was
// written with is kept, a NUL too. 0 (text untouched) for another type or a
// name that cannot be read.
int GetCertificateNameText(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void* typePara,
                           std::wstring& text);

// Local time as "MM/DD/YYYY hh:mm:ss"; "" when the time cannot be converted.
std::wstring FormatSignerTime(const FILETIME& time);

// The time a signature states for itself: its signing-time attribute, else
// the time of a counter-signature or of an RFC 3161 time stamp. 0 when it
// states none (the time of the check is never used).
int GetSignatureTime(const CMSG_SIGNER_INFO& signer, FILETIME& time);

// genTime of a DER TSTInfo (the content of an RFC 3161 time-stamp token),
// bare or inside an OCTET STRING.
int ParseTimeStampGenTime(const BYTE* der, DWORD size, FILETIME& time);

// The most bytes of a signed message read from a file: a catalog whole, or a
// program's certificate-table entry.
inline constexpr unsigned long long kSignedMessageBound = 64ull * 1024 * 1024;

// The signed message of an open file: the content of its certificate
// table's first entry when it is a PE image whose first entry holds signed
// data, else the file whole (a catalog, a message of its own); never one of
// more than bound bytes, nor of more than the file holds (checked before
// anything is allocated). The handle's file pointer is kept. 0 leaves
// message untouched.
int ReadSignedMessage(HANDLE file, std::vector<BYTE>& message,
                      unsigned long long bound = kSignedMessageBound);

// The trust decision, behind a seam: the system's one calls WinVerifyTrust;
// tests put one in front that reports results the platform cannot produce.
class ITrustVerifier {
public:
    virtual ~ITrustVerifier() = default;
    virtual LONG Verify(GUID* action, WINTRUST_DATA* data) = 0;
};
ITrustVerifier& SystemTrustVerifier();

class CatalogMemberCache;

class SignatureChecker {
public:
    SignatureChecker();
    // useSha1 non-zero: catalog hashes of the strong-hash functions in SHA-1.
    explicit SignatureChecker(int useSha1);
    ~SignatureChecker();
    SignatureChecker(const SignatureChecker&) = delete;
    SignatureChecker& operator=(const SignatureChecker&) = delete;

    // signer, counterSigners and chain are filled only for statuses 2 to 6.
    // The platform's verdict is checked once more: statuses 2 to 6 need a chain
    // whose links hold (else 1 with the result of VerifyChainLinks), a chain
    // holding a disallowed certificate is 5 (IsDistrustedChain), and 2 a
    // chain whose top is a trusted root (IsTrustedRoot; else 1 with
    // CERT_E_UNTRUSTEDROOT) and whose every certificate is valid now or, when
    // the signature has a time stamp whose authority is trusted, at the time
    // stamp's time (else 3). The signer's own signing-time attribute is
    // whatever the signer wrote: it never counts. Status 2 also needs every
    // certificate of the chain within its role (VerifyChainRoles for code
    // signing, checked after the root; else 1 with its result). A
    // counter-signer carries the time its stamp states; only stamps that pass
    // their own check (imprint, authority's signature, time-stamping role,
    // trusted chain) are listed.
    SignatureStatus VerifyFile(const std::wstring& path, SignerInfo* signer = nullptr,
                               SignerList* counterSigners = nullptr,
                               VerifiedChain* chain = nullptr);
    // The same for a file the caller holds open (with read access): the
    // signature, its digests and the catalog hashes are all read through
    // that handle, never by opening path again, so the verdict is the held
    // file's whatever stands at path meanwhile. path only names the file (its
    // kind by extension, and the logs). A file that is then started must be
    // the same held one. No handle: logged, 1 with E_HANDLE.
    SignatureStatus VerifyOpenFile(HANDLE file, const std::wstring& path,
                                   SignerInfo* signer = nullptr,
                                   SignerList* counterSigners = nullptr,
                                   VerifiedChain* chain = nullptr);
    // Raw WinVerifyTrust result of the last step when it mapped to status 1.
    LONG GetLastTrustError() const { return lastTrustError_; }

    void SetCatalogFallback(int on) { catalogFallback_ = on; }
    void SetCatalogFileMode(int on) { catalogFileMode_ = on; }
    int AddCatalog(const std::wstring& catalogPath, const std::wstring& memberName);
    // Member name: the text after the last backslash.
    int AddCatalog(const std::wstring& catalogPath);
    int RemoveCatalog(const std::wstring& memberName);

    // Optional offline catalog index consulted by the fallback (not owned).
    void SetMemberCache(const CatalogMemberCache* cache) { memberCache_ = cache; }
    // Null puts the system's verifier back. Not owned.
    void SetTrustVerifier(ITrustVerifier* verifier);
    // The time at which a leaf certificate must be valid when no trusted time
    // stamp speaks for it; null: the clock.
    void SetCheckTime(const FILETIME* time);

    int HasCatalogFunctions() const { return catalogFunctions_; }
    int HasStrongHashFunctions() const { return strongHashFunctions_; }
    int HasCatalogContext() const { return catalogContext_ != nullptr; }

private:
    struct CatalogApi;

    void LoadCatalogAdmin();
    void ReleaseCatalogAdmin();
    // One WinVerifyTrust verification and its signer; the state is closed again.
    SignatureStatus VerifyTrust(WINTRUST_DATA& data, GUID action, SignerInfo* signer,
                                SignerList* counterSigners, VerifiedChain* chain);
    // The embedded signature of a file (generic policy, offline); read
    // through file when it is not null, else from path.
    SignatureStatus VerifyEmbedded(const std::wstring& path, HANDLE file, SignerInfo* signer,
                                   SignerList* counterSigners, VerifiedChain* chain);
    // A file listed in a catalog: valid when any catalog listing it holds a
    // valid signature, else the verdict of the first one. Hashed through
    // file when it is not null, else the file at path.
    SignatureStatus VerifyCatalogMember(const std::wstring& path, HANDLE file, SignerInfo* signer,
                                        SignerList* counterSigners, VerifiedChain* chain);

    int catalogFunctions_ = 0;
    int strongHashFunctions_ = 0;
    int catalogFileMode_ = 0;
    int useSha1_ = 0;
    int catalogFallback_ = 1;
    HMODULE wintrust_ = nullptr;
    LONG lastTrustError_ = 0;
    HANDLE catalogContext_ = nullptr;
    const CatalogMemberCache* memberCache_ = nullptr;
    std::unique_ptr<CatalogApi> api_;
    ITrustVerifier* verifier_;
    int hasCheckTime_ = 0;
    FILETIME checkTime_{};
};

// Owns at most one checker: the program's process-wide instance.
class SignatureCheckerHolder {
public:
    SignatureCheckerHolder();
    ~SignatureCheckerHolder();

    SignatureStatus VerifyFileSignature(const std::wstring& path, SignerInfo* signer = nullptr,
                                        SignerList* counterSigners = nullptr,
                                        VerifiedChain* chain = nullptr);
    LONG GetLastTrustError() const;
    void SetCatalogFileMode(int on);
    int AddCatalog(const std::wstring& catalogPath, const std::wstring& memberName);
    int RemoveCatalog(const std::wstring& memberName);
    void DeleteSignatureChecker();
    SignatureChecker* GetChecker() { return checker_.get(); }

private:
    std::unique_ptr<SignatureChecker> checker_;
};

// Created with a default checker on first use (no lock: programs call it from
// one thread first).
SignatureCheckerHolder& GetSignatureCheckerInstance();
void ReleaseSignatureCheckerInstance();

// One catalog file of an offline index with its own verdict and signers.
struct CatalogRecord {
    std::wstring path;
    SignatureStatus status = SIGNATURE_NOT_SIGNED;
    // The raw result for status 1, as a search of the catalog folder gives it.
    LONG trustError = 0;
    SignerInfo signer;
    SignerList counterSigners;
    VerifiedChain chain;
};

// Offline index from catalog member tag (upper-case hex of the file's catalog
// hash) to the catalogs listing it.
class CatalogMemberCache {
public:
    CatalogMemberCache();
    ~CatalogMemberCache();
    CatalogMemberCache(const CatalogMemberCache&) = delete;
    CatalogMemberCache& operator=(const CatalogMemberCache&) = delete;

    // Every "*.cat" of the folder; 0 when none was found.
    int LoadCatalogFolder(const std::wstring& folder);
    int LoadCatalogFile(const std::wstring& path);
    // The records listing the tag, oldest first; null when none.
    const std::list<const CatalogRecord*>* Find(const std::wstring& tag) const;
    void AddMember(const std::wstring& tag, const CatalogRecord* record);
    // Takes a record into the cache's ownership and returns it.
    CatalogRecord* AddRecord(std::unique_ptr<CatalogRecord> record);

private:
    int LoadOne(const std::wstring& path);

    SignatureChecker checker_;
    std::map<std::wstring, std::list<const CatalogRecord*>> members_;
    std::list<std::unique_ptr<CatalogRecord>> records_;
};

}  // namespace VostrelUtil
