#include "VostrelUtil/FileSignatures.h"

#include <mscat.h>
#include <softpub.h>

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "CryptHandles.h"
#include "VostrelUtil/CatalogMembers.h"
#include "VostrelUtil/CertificateTable.h"
#include "VostrelUtil/CertificateRoles.h"
#include "VostrelUtil/DirectoryNames.h"
#include "VostrelUtil/FileHashes.h"
#include "DerReader.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Services.h"
#include "TRVUtilities/Text.h"

namespace VostrelUtil {

using detail::ReadElement;
using detail::UniqueCertStore;
using detail::UniqueCryptMsg;

namespace {

constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
// Counter-signature attributes: the PKCS #9 one and the RFC 3161 time stamp
// that Authenticode keeps as an unauthenticated attribute of its own.
constexpr char kOidCounterSign[] = "1.2.840.113549.1.9.6";
constexpr char kOidRfc3161CounterSign[] = "1.3.6.1.4.1.311.3.3.1";
constexpr char kOidSigningTime[] = "1.2.840.113549.1.9.5";

const CRYPT_ATTRIBUTE* FindAttribute(const CRYPT_ATTRIBUTES& attributes, const char* oid) {
    for (DWORD i = 0; i < attributes.cAttr; ++i) {
        const CRYPT_ATTRIBUTE& a = attributes.rgAttr[i];
        if (a.pszObjId && strcmp(a.pszObjId, oid) == 0 && a.cValue > 0) return &a;
    }
    return nullptr;
}

int DecodeSigningTime(const CRYPT_ATTRIBUTES& attributes, FILETIME& time) {
    const CRYPT_ATTRIBUTE* a = FindAttribute(attributes, kOidSigningTime);
    if (!a) return 0;
    FILETIME decoded{};
    DWORD size = sizeof(decoded);
    if (!CryptDecodeObjectEx(kEncoding, kOidSigningTime, a->rgValue[0].pbData, a->rgValue[0].cbData,
                             0, nullptr, &decoded, &size))
        return 0;
    time = decoded;
    return 1;
}

struct LocalFreeDeleter {
    void operator()(void* p) const noexcept { LocalFree(p); }
};

// One counter-signature found in a signer's unauthenticated attributes: the
// certificate that made it (when the signature carries it) and the time it
// states (when it states one).
struct CounterSignature {
    PCCERT_CONTEXT certificate = nullptr;  // valid during the callback only
    bool hasTime = false;
    FILETIME time{};
};

PCCERT_CONTEXT FindCertificate(const std::vector<HCERTSTORE>& stores, const CERT_NAME_BLOB& issuer,
                               const CRYPT_INTEGER_BLOB& serial) {
    CERT_INFO info{};
    info.Issuer = issuer;
    info.SerialNumber = serial;
    for (HCERTSTORE store : stores) {
        if (!store) continue;
        PCCERT_CONTEXT c = CertGetSubjectCertificateFromStore(store, kEncoding, &info);
        if (c) return c;
    }
    return nullptr;
}

struct FreeCertFn {
    void operator()(PCCERT_CONTEXT c) const noexcept { CertFreeCertificateContext(c); }
};
using UniqueCert = TRVUtilities::UniqueResource<PCCERT_CONTEXT, FreeCertFn,
                                                TRVUtilities::detail::NullValue<PCCERT_CONTEXT>>;

// Walks the counter-signatures a signer carries, PKCS #9 ones and RFC 3161
// time stamps, in attribute order. The platform's trust provider reports the
// first kind at best and never the second, so they are read here from the
// signature itself. stores: where the certificates of PKCS #9 ones live.
void ForEachCounterSignature(const CMSG_SIGNER_INFO& signer, const std::vector<HCERTSTORE>& stores,
                             const std::function<void(const CounterSignature&)>& visit) {
    for (DWORD i = 0; i < signer.UnauthAttrs.cAttr; ++i) {
        const CRYPT_ATTRIBUTE& a = signer.UnauthAttrs.rgAttr[i];
        if (!a.pszObjId) continue;
        for (DWORD v = 0; v < a.cValue; ++v) {
            const CRYPT_ATTR_BLOB& blob = a.rgValue[v];
            CounterSignature found;
            UniqueCert cert;
            if (strcmp(a.pszObjId, kOidCounterSign) == 0) {
                CMSG_SIGNER_INFO* decoded = nullptr;
                DWORD size = 0;
                if (!CryptDecodeObjectEx(kEncoding, PKCS7_SIGNER_INFO, blob.pbData, blob.cbData,
                                         CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size))
                    continue;
                std::unique_ptr<CMSG_SIGNER_INFO, LocalFreeDeleter> hold(decoded);
                found.hasTime = DecodeSigningTime(decoded->AuthAttrs, found.time) != 0;
                cert.reset(FindCertificate(stores, decoded->Issuer, decoded->SerialNumber));
            } else if (strcmp(a.pszObjId, kOidRfc3161CounterSign) == 0) {
                UniqueCryptMsg msg(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
                if (!msg || !CryptMsgUpdate(msg.get(), blob.pbData, blob.cbData, TRUE)) continue;
                DWORD size = 0;
                if (CryptMsgGetParam(msg.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size) && size) {
                    std::vector<BYTE> content(size);
                    if (CryptMsgGetParam(msg.get(), CMSG_CONTENT_PARAM, 0, content.data(), &size))
                        found.hasTime =
                            ParseTimeStampGenTime(content.data(), size, found.time) != 0;
                }
                size = 0;
                if (CryptMsgGetParam(msg.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) &&
                    size) {
                    std::vector<BYTE> buffer(size);
                    if (CryptMsgGetParam(msg.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, buffer.data(),
                                         &size)) {
                        const CERT_INFO* info = reinterpret_cast<const CERT_INFO*>(buffer.data());
                        UniqueCertStore own(
                            CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, msg.get()));
                        cert.reset(FindCertificate({own.get()}, info->Issuer, info->SerialNumber));
                    }
                }
            } else {
                continue;
            }
            found.certificate = cert.get();
            visit(found);
        }
    }
}

std::vector<HCERTSTORE> ProviderStores(const CRYPT_PROVIDER_DATA* provider) {
    std::vector<HCERTSTORE> stores;
    if (provider && provider->pahStores) {
        for (DWORD i = 0; i < provider->chStores; ++i) stores.push_back(provider->pahStores[i]);
    }
    return stores;
}

struct FreeChainFn {
    void operator()(PCCERT_CHAIN_CONTEXT c) const noexcept { CertFreeCertificateChain(c); }
};
using UniqueChain =
    TRVUtilities::UniqueResource<PCCERT_CHAIN_CONTEXT, FreeChainFn,
                                 TRVUtilities::detail::NullValue<PCCERT_CHAIN_CONTEXT>>;

// The chain of a signer certificate, its intermediates taken from the
// signature's own stores; offline, like every verification here.
UniqueChain BuildChain(PCCERT_CONTEXT leaf, const std::vector<HCERTSTORE>& stores) {
    UniqueCertStore extra(CertOpenStore(CERT_STORE_PROV_COLLECTION, 0, 0, 0, nullptr));
    if (extra) {
        for (HCERTSTORE store : stores) {
            if (store) CertAddStoreToCollection(extra.get(), store, 0, 0);
        }
    }
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof(para);
    PCCERT_CHAIN_CONTEXT built = nullptr;
    if (!CertGetCertificateChain(nullptr, leaf, nullptr, extra.get(), &para,
                                 CERT_CHAIN_CACHE_ONLY_URL_RETRIEVAL, nullptr, &built))
        return UniqueChain();
    return UniqueChain(built);
}

// The name of the type as it is shown and stored: whole, a NUL in it (where
// every reader of C strings would end it) written "\0" as a registry value
// name's is; 0 leaves text as it was.
int GetCertName(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, std::wstring& text) {
    std::wstring whole;
    if (!GetCertificateNameText(certificate, type, flags, nullptr, whole)) return 0;
    text = TRVUtilities::WrittenCountedText(whole);
    return 1;
}

SignerInfo CounterSignerFrom(PCCERT_CONTEXT certificate, const std::wstring& signingTime) {
    SignerInfo info;
    GetCertName(certificate, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, info.name);
    GetCertName(certificate, CERT_NAME_EMAIL_TYPE, 0, info.email);
    info.signingTime = signingTime;
    return info;
}

class WinVerifyTrustVerifier final : public ITrustVerifier {
public:
    LONG Verify(GUID* action, WINTRUST_DATA* data) override {
        return WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), action, data);
    }
};

int ReadDigits(const char* p, int count) {
    int value = 0;
    for (int i = 0; i < count; ++i) {
        if (p[i] < '0' || p[i] > '9') return -1;
        value = value * 10 + (p[i] - '0');
    }
    return value;
}

}  // namespace

SignatureStatus MapTrustResult(LONG result) {
    switch (static_cast<DWORD>(result)) {
        case 0:
            return SIGNATURE_VALID;
        case 0x800B0100:
            return SIGNATURE_NOT_SIGNED;  // TRUST_E_NOSIGNATURE
        case 0x800B0101:
            return SIGNATURE_EXPIRED;  // CERT_E_EXPIRED
        case 0x800B010C:
            return SIGNATURE_REVOKED;  // CERT_E_REVOKED
        case 0x800B0111:
            return SIGNATURE_DISTRUSTED;  // TRUST_E_EXPLICIT_DISTRUST
        case 0x80092026:
            return SIGNATURE_BLOCKED;  // CRYPT_E_SECURITY_SETTINGS
        default:
            return SIGNATURE_TRUST_FAILURE;
    }
}

int GetCertificateNameText(PCCERT_CONTEXT certificate, DWORD type, DWORD flags, void* typePara,
                           std::wstring& text) {
    // Read from the certificate's own bytes: the platform's decoder reads
    // some string types wrongly, and its length counts a terminator of its
    // own for some.
    const bool issuer = (flags & CERT_NAME_ISSUER_FLAG) != 0;
    bool read = false;
    switch (type) {
        case CERT_NAME_FRIENDLY_DISPLAY_TYPE:
            read = CertificateDisplayName(certificate, issuer, text);
            break;
        case CERT_NAME_EMAIL_TYPE:
            read = CertificateMailName(certificate, issuer, text);
            break;
        case CERT_NAME_ATTR_TYPE:
            read = CertificateAttribute(certificate, issuer, static_cast<const char*>(typePara),
                                        text);
            break;
        default:
            break;
    }
    return read ? 1 : 0;
}

std::wstring FormatSignerTime(const FILETIME& time) {
    SYSTEMTIME utc{};
    SYSTEMTIME local{};
    if (!FileTimeToSystemTime(&time, &utc)) return std::wstring();
    if (!SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local)) return std::wstring();
    wchar_t text[64];
    _snwprintf(text, 64, L"%02d/%02d/%02d %02d:%02d:%02d", local.wMonth, local.wDay, local.wYear,
               local.wHour, local.wMinute, local.wSecond);
    text[63] = 0;
    return text;
}

namespace {

// The digest algorithm of an AlgorithmIdentifier's OID content bytes; 0 for
// one a time stamp of this module's concern does not use.
ALG_ID DigestAlgorithmOf(const BYTE* oid, size_t length) {
    static const struct {
        BYTE bytes[9];
        size_t length;
        ALG_ID algorithm;
    } known[] = {
        {{0x2B, 0x0E, 0x03, 0x02, 0x1A}, 5, CALG_SHA1},
        {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}, 9, CALG_SHA_256},
        {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x02}, 9, CALG_SHA_384},
        {{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x03}, 9, CALG_SHA_512},
    };
    for (const auto& k : known) {
        if (k.length == length && memcmp(k.bytes, oid, length) == 0) return k.algorithm;
    }
    return 0;
}

// genTime of a TSTInfo and, when asked, the message imprint it stamps.
int ParseTstInfo(const BYTE* der, DWORD size, FILETIME& time, ALG_ID* imprintAlgorithm,
                 std::vector<BYTE>* imprint) {
    if (!der) return 0;
    const BYTE* p = der;
    const BYTE* end = der + size;
    BYTE tag = 0;
    const BYTE* content = nullptr;
    size_t length = 0;
    if (!ReadElement(p, end, tag, content, length)) return 0;
    // Some crypt32 versions hand the content of a signed message out still
    // wrapped in its OCTET STRING; Windows gives the TSTInfo itself.
    if (tag == 0x04 && p == end) {
        p = content;
        end = content + length;
        if (!ReadElement(p, end, tag, content, length)) return 0;
    }
    if (tag != 0x30) return 0;  // TSTInfo SEQUENCE
    // version, policy, messageImprint, serialNumber, then genTime.
    const BYTE* q = content;
    const BYTE* qend = content + length;
    ALG_ID algorithm = 0;
    std::vector<BYTE> hashed;
    for (int index = 0; index < 5; ++index) {
        if (!ReadElement(q, qend, tag, content, length)) return 0;
        if (index == 2 && imprint) {
            // MessageImprint: SEQUENCE { AlgorithmIdentifier, OCTET STRING }
            if (tag != 0x30) return 0;
            const BYTE* m = content;
            const BYTE* mend = content + length;
            BYTE t = 0;
            const BYTE* c = nullptr;
            size_t n = 0;
            if (!ReadElement(m, mend, t, c, n) || t != 0x30) return 0;
            const BYTE* a = c;
            const BYTE* aend = c + n;
            if (!ReadElement(a, aend, t, c, n) || t != 0x06) return 0;
            algorithm = DigestAlgorithmOf(c, n);
            if (!ReadElement(m, mend, t, c, n) || t != 0x04) return 0;
            hashed.assign(c, c + n);
        }
    }
    if (tag != 0x18 || length < 15) return 0;  // GeneralizedTime YYYYMMDDhhmmss[.f*]Z
    const char* t = reinterpret_cast<const char*>(content);
    if (t[length - 1] != 'Z') return 0;
    SYSTEMTIME st{};
    int year = ReadDigits(t, 4), month = ReadDigits(t + 4, 2), day = ReadDigits(t + 6, 2);
    int hour = ReadDigits(t + 8, 2), minute = ReadDigits(t + 10, 2), second = ReadDigits(t + 12, 2);
    if (year < 1601 || month < 1 || day < 1 || hour < 0 || minute < 0 || second < 0) return 0;
    st.wYear = static_cast<WORD>(year);
    st.wMonth = static_cast<WORD>(month);
    st.wDay = static_cast<WORD>(day);
    st.wHour = static_cast<WORD>(hour);
    st.wMinute = static_cast<WORD>(minute);
    st.wSecond = static_cast<WORD>(second);
    if (length > 15) {
        if (t[14] != '.') return 0;
        int ms = 0, digits = 0;
        for (size_t i = 15; i + 1 < length; ++i) {
            if (t[i] < '0' || t[i] > '9') return 0;
            if (digits < 3) {
                ms = ms * 10 + (t[i] - '0');
                ++digits;
            }
        }
        while (digits++ < 3) ms *= 10;
        st.wMilliseconds = static_cast<WORD>(ms);
    }
    FILETIME ft{};
    if (!SystemTimeToFileTime(&st, &ft)) return 0;
    time = ft;
    if (imprintAlgorithm) *imprintAlgorithm = algorithm;
    if (imprint) *imprint = std::move(hashed);
    return 1;
}

}  // namespace

int ParseTimeStampGenTime(const BYTE* der, DWORD size, FILETIME& time) {
    return ParseTstInfo(der, size, time, nullptr, nullptr);
}

int GetSignatureTime(const CMSG_SIGNER_INFO& signer, FILETIME& time) {
    if (DecodeSigningTime(signer.AuthAttrs, time)) return 1;
    int found = 0;
    ForEachCounterSignature(signer, {}, [&](const CounterSignature& cs) {
        if (!found && cs.hasTime) {
            time = cs.time;
            found = 1;
        }
    });
    return found;
}

ITrustVerifier& SystemTrustVerifier() {
    static WinVerifyTrustVerifier verifier;
    return verifier;
}

// --- Signed messages read from files -----------------------------------------

namespace {

// An open file's bytes, read at an offset without moving its file pointer
// for good (the platform reads the same handle after).
class HandleBytes final : public ByteSource {
public:
    explicit HandleBytes(HANDLE file) : file_(file) {
        LARGE_INTEGER length{};
        if (GetFileSizeEx(file, &length) && length.QuadPart > 0)
            size_ = static_cast<uint64_t>(length.QuadPart);
    }
    uint64_t Size() const override { return size_; }
    bool Read(uint64_t offset, void* out, size_t count) const override {
        if (offset > size_ || count > size_ - offset) return false;
        auto* into = static_cast<BYTE*>(out);
        while (count > 0) {
            const DWORD chunk = static_cast<DWORD>(std::min<size_t>(count, 1u << 24));
            OVERLAPPED at{};
            at.Offset = static_cast<DWORD>(offset);
            at.OffsetHigh = static_cast<DWORD>(offset >> 32);
            DWORD read = 0;
            if (!ReadFile(file_, into, chunk, &read, &at) || read != chunk) return false;
            into += chunk;
            offset += chunk;
            count -= chunk;
        }
        return true;
    }

private:
    HANDLE file_;
    uint64_t size_ = 0;
};

// Keeps a handle's file pointer where it was found.
class KeptFilePointer {
public:
    explicit KeptFilePointer(HANDLE file) : file_(file) {
        kept_ = SetFilePointerEx(file, LARGE_INTEGER{}, &at_, FILE_CURRENT) != FALSE;
    }
    ~KeptFilePointer() {
        if (kept_) SetFilePointerEx(file_, at_, nullptr, FILE_BEGIN);
    }
    KeptFilePointer(const KeptFilePointer&) = delete;
    KeptFilePointer& operator=(const KeptFilePointer&) = delete;

private:
    HANDLE file_;
    LARGE_INTEGER at_{};
    bool kept_ = false;
};

}  // namespace

int ReadSignedMessage(HANDLE file, std::vector<BYTE>& message, unsigned long long bound) {
    if (!file || file == INVALID_HANDLE_VALUE) return 0;
    KeptFilePointer keep(file);
    HandleBytes bytes(file);
    uint64_t offset = 0;
    uint64_t size = bytes.Size();
    CertificateEntry first;
    switch (ReadCertificateTable(bytes, first)) {
        case CertificateTableForm::NotAnImage:
            break;  // a catalog or a message of its own: the file whole
        case CertificateTableForm::SignedData:
            offset = first.offset + kCertificateEntryHeader;
            size = first.length - kCertificateEntryHeader;
            break;
        default:
            return 0;
    }
    // Checked against the file before anything is allocated: the header's
    // word is no size the file has.
    if (size == 0 || size > bound || offset > bytes.Size() || size > bytes.Size() - offset)
        return 0;
    std::vector<BYTE> read(static_cast<size_t>(size));
    if (!bytes.Read(offset, read.data(), read.size())) return 0;
    message = std::move(read);
    return 1;
}

// --- Links and times the platform's verdict is checked against ----------------

namespace {

constexpr LONG kCertSignatureFailure = static_cast<LONG>(0x80096004);  // TRUST_E_CERT_SIGNATURE
constexpr LONG kChainIncomplete = static_cast<LONG>(0x800B010A);       // CERT_E_CHAINING
constexpr LONG kUntrustedRoot = static_cast<LONG>(0x800B0109);         // CERT_E_UNTRUSTEDROOT
constexpr char kOidMessageDigest[] = "1.2.840.113549.1.9.4";

// An error of the platform's ASN.1 decoder (CRYPT_E_ASN1_*).
bool IsDecoderError(LONG result) {
    const DWORD code = static_cast<DWORD>(result);
    return code >= 0x80093100u && code <= 0x800932FFu;
}

// The signature of the file carries a certificate whose issuer or subject
// name is not read here. The message is read from its own DER: the
// platform's decoder is the one that stopped.
bool SignatureHoldsUnreadableName(HANDLE held, const wchar_t* path) {
    std::vector<BYTE> message;
    if (held && held != INVALID_HANDLE_VALUE) {
        if (!ReadSignedMessage(held, message)) return false;
    } else {
        if (!path) return false;
        TRVUtilities::UniqueFile file(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr,
                                                  OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!file || !ReadSignedMessage(file.get(), message)) return false;
    }
    // ContentInfo { contentType, [0] SignedData { version, digestAlgorithms,
    // encapContentInfo, [0] certificates, ... } }
    const BYTE* p = message.data();
    const BYTE* end = p + message.size();
    BYTE tag = 0;
    const BYTE* content = nullptr;
    size_t length = 0;
    if (!ReadElement(p, end, tag, content, length) || tag != 0x30) return false;
    p = content;
    end = content + length;
    if (!ReadElement(p, end, tag, content, length) || tag != 0x06 ||
        !ReadElement(p, end, tag, content, length) || tag != 0xA0)
        return false;
    p = content;
    end = content + length;
    if (!ReadElement(p, end, tag, content, length) || tag != 0x30) return false;
    p = content;
    end = content + length;
    for (int field = 0; field < 3; ++field) {
        if (!ReadElement(p, end, tag, content, length)) return false;
    }
    if (!ReadElement(p, end, tag, content, length) || tag != 0xA0) return false;
    for (const BYTE* q = content; q < content + length;) {
        const BYTE* certificate = q;
        BYTE inner = 0;
        const BYTE* innerContent = nullptr;
        size_t innerLength = 0;
        if (!ReadElement(q, content + length, inner, innerContent, innerLength)) return false;
        if (HasUnreadableName(certificate, static_cast<size_t>(q - certificate))) return true;
    }
    return false;
}

// The file whose signature the trust data checks: the file itself (through
// its handle when the check had one), or the catalog that vouches for it.
HANDLE SignedHandleOf(const WINTRUST_DATA& data) {
    if (data.dwUnionChoice == WTD_CHOICE_FILE && data.pFile) return data.pFile->hFile;
    return nullptr;
}

const wchar_t* SignedFileOf(const WINTRUST_DATA& data) {
    if (data.dwUnionChoice == WTD_CHOICE_FILE && data.pFile) return data.pFile->pcwszFilePath;
    if (data.dwUnionChoice == WTD_CHOICE_CATALOG && data.pCatalog)
        return data.pCatalog->pcwszCatalogFilePath;
    return nullptr;
}

bool IsSignedBy(PCCERT_CONTEXT subject, PCCERT_CONTEXT issuer) {
    return CryptVerifyCertificateSignatureEx(
               0, X509_ASN_ENCODING, CRYPT_VERIFY_CERT_SIGN_SUBJECT_CERT,
               const_cast<CERT_CONTEXT*>(subject), CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
               const_cast<CERT_CONTEXT*>(issuer), 0, nullptr) != FALSE;
}

bool IsValidAt(PCCERT_CONTEXT certificate, const FILETIME& time) {
    return certificate && certificate->pCertInfo &&
           CertVerifyTimeValidity(const_cast<FILETIME*>(&time), certificate->pCertInfo) == 0;
}

// The chain from the leaf up that the checks here look at; null when the
// context holds no such chain or it has no certificate.
const CERT_SIMPLE_CHAIN* FirstSimpleChain(PCCERT_CHAIN_CONTEXT chain) {
    if (!chain || chain->cChain == 0 || !chain->rgpChain[0] || chain->rgpChain[0]->cElement == 0)
        return nullptr;
    return chain->rgpChain[0];
}

// Every certificate of the chain, the authorities as much as the leaf, was
// within its dates at the time: an authority that had run out vouched for
// nothing any more.
bool IsChainValidAt(PCCERT_CHAIN_CONTEXT chain, const FILETIME& time) {
    const CERT_SIMPLE_CHAIN* simple = FirstSimpleChain(chain);
    if (!simple) return false;
    for (DWORD i = 0; i < simple->cElement; ++i) {
        if (!simple->rgpElement[i] || !IsValidAt(simple->rgpElement[i]->pCertContext, time))
            return false;
    }
    return true;
}

PCCERT_CONTEXT TopOf(PCCERT_CHAIN_CONTEXT chain) {
    const CERT_SIMPLE_CHAIN* simple = FirstSimpleChain(chain);
    if (!simple) return nullptr;
    const CERT_CHAIN_ELEMENT* top = simple->rgpElement[simple->cElement - 1];
    return top ? top->pCertContext : nullptr;
}

// The digest of data with a CryptoAPI algorithm.
bool DigestOf(ALG_ID algorithm, const BYTE* data, DWORD size, std::vector<BYTE>& digest) {
    HashDigest made;
    if (!algorithm || !HashBytes(data, size, algorithm, made)) return false;
    digest.assign(made.GetData(), made.GetData() + made.GetSize());
    return true;
}

// The stamp covers this signature: its digest of the signer's encrypted hash.
bool StampsSignature(ALG_ID algorithm, const std::vector<BYTE>& stamped,
                     const CMSG_SIGNER_INFO& signer) {
    std::vector<BYTE> digest;
    return !stamped.empty() &&
           DigestOf(algorithm, signer.EncryptedHash.pbData, signer.EncryptedHash.cbData, digest) &&
           digest == stamped;
}

bool HasTimeStampingUsage(PCCERT_CONTEXT certificate) {
    DWORD size = 0;
    if (!CertGetEnhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, nullptr,
                                 &size) ||
        size == 0)
        return false;
    std::vector<BYTE> buffer(size);
    auto* usage = reinterpret_cast<CERT_ENHKEY_USAGE*>(buffer.data());
    if (!CertGetEnhancedKeyUsage(certificate, CERT_FIND_EXT_ONLY_ENHKEY_USAGE_FLAG, usage, &size))
        return false;
    for (DWORD i = 0; i < usage->cUsageIdentifier; ++i) {
        if (usage->rgpszUsageIdentifier[i] &&
            strcmp(usage->rgpszUsageIdentifier[i], szOID_PKIX_KP_TIMESTAMP_SIGNING) == 0)
            return true;
    }
    return false;
}

// A time-stamping authority speaks for a time only when its chain's links
// hold up to a root this machine trusts, it may stamp times (and every
// certificate above it acts within its role), and its own certificate was
// valid at the time it states. A chain holding a certificate the machine or
// the user disallowed vouches for nothing and marks the stamp as distrusted
// (distrusted, when given).
bool IsTrustedTimeStampAuthority(PCCERT_CONTEXT certificate, const std::vector<HCERTSTORE>& stores,
                                 const FILETIME& stated, bool* distrusted = nullptr) {
    if (!certificate) return false;
    UniqueChain chain = BuildChain(certificate, stores);
    if (chain && IsDistrustedChain(chain.get())) {
        if (distrusted) *distrusted = true;
        return false;
    }
    if (!HasTimeStampingUsage(certificate)) return false;
    if (!chain || VerifyChainLinks(chain.get()) != 0 ||
        !IsTrustedRoot(TopOf(chain.get())) ||
        VerifyChainRoles(chain.get(), szOID_PKIX_KP_TIMESTAMP_SIGNING) != 0 ||
        !IsChainValidAt(chain.get(), stated))
        return false;
    const DWORD refused = CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_IS_PARTIAL_CHAIN |
                          CERT_TRUST_IS_REVOKED | CERT_TRUST_IS_EXPLICIT_DISTRUST |
                          CERT_TRUST_IS_NOT_SIGNATURE_VALID;
    return (chain.get()->TrustStatus.dwErrorStatus & refused) == 0;
}

// An RFC 3161 token: signed by its authority's key, stamping this signature.
bool TrustedRfc3161Time(const CRYPT_ATTR_BLOB& token, const CMSG_SIGNER_INFO& signer,
                        const std::vector<HCERTSTORE>& stores, FILETIME& time,
                        UniqueCert* authorityOut = nullptr, bool* distrusted = nullptr) {
    UniqueCryptMsg msg(CryptMsgOpenToDecode(kEncoding, 0, 0, 0, nullptr, nullptr));
    if (!msg || !CryptMsgUpdate(msg.get(), token.pbData, token.cbData, TRUE)) return false;
    DWORD size = 0;
    if (!CryptMsgGetParam(msg.get(), CMSG_CONTENT_PARAM, 0, nullptr, &size) || !size) return false;
    std::vector<BYTE> content(size);
    if (!CryptMsgGetParam(msg.get(), CMSG_CONTENT_PARAM, 0, content.data(), &size)) return false;
    FILETIME stated{};
    ALG_ID algorithm = 0;
    std::vector<BYTE> imprint;
    if (!ParseTstInfo(content.data(), size, stated, &algorithm, &imprint)) return false;
    if (!StampsSignature(algorithm, imprint, signer)) return false;

    size = 0;
    if (!CryptMsgGetParam(msg.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, nullptr, &size) || !size)
        return false;
    std::vector<BYTE> buffer(size);
    if (!CryptMsgGetParam(msg.get(), CMSG_SIGNER_CERT_INFO_PARAM, 0, buffer.data(), &size))
        return false;
    const CERT_INFO* info = reinterpret_cast<const CERT_INFO*>(buffer.data());
    UniqueCertStore own(CertOpenStore(CERT_STORE_PROV_MSG, kEncoding, 0, 0, msg.get()));
    UniqueCert authority(FindCertificate({own.get()}, info->Issuer, info->SerialNumber));
    if (!authority) return false;
    if (!CryptMsgControl(msg.get(), 0, CMSG_CTRL_VERIFY_SIGNATURE, authority.get()->pCertInfo))
        return false;
    std::vector<HCERTSTORE> all = stores;
    all.push_back(own.get());
    if (!IsTrustedTimeStampAuthority(authority.get(), all, stated, distrusted)) return false;
    time = stated;
    if (authorityOut) *authorityOut = std::move(authority);
    return true;
}

// The counter-signer's authenticated attributes as they were signed: the
// [0] IMPLICIT field of its SignerInfo, tagged as the SET it stands for.
bool SignedAttributesOf(const BYTE* der, DWORD size, std::vector<BYTE>& attributes) {
    const BYTE* p = der;
    BYTE tag = 0;
    const BYTE* content = nullptr;
    size_t length = 0;
    if (!der || !ReadElement(p, der + size, tag, content, length) || tag != 0x30) return false;
    const BYTE* q = content;
    const BYTE* end = content + length;
    while (q < end) {
        const BYTE* start = q;
        if (!ReadElement(q, end, tag, content, length)) return false;
        if (tag == 0xA0) {
            attributes.assign(start, q);
            attributes[0] = 0x31;
            return true;
        }
    }
    return false;
}

// The signature algorithm of a SignerInfo's digest and encryption algorithms.
const char* SignatureAlgorithmOf(const char* digest, const char* encryption) {
    if (!digest || !encryption) return nullptr;
    if (strcmp(encryption, "1.2.840.113549.1.1.1") != 0) return encryption;  // names both
    static const struct {
        const char* digest;
        const char* signature;
    } rsa[] = {
        {"1.3.14.3.2.26", "1.2.840.113549.1.1.5"},
        {"2.16.840.1.101.3.4.2.1", "1.2.840.113549.1.1.11"},
        {"2.16.840.1.101.3.4.2.2", "1.2.840.113549.1.1.12"},
        {"2.16.840.1.101.3.4.2.3", "1.2.840.113549.1.1.13"},
    };
    for (const auto& r : rsa) {
        if (strcmp(r.digest, digest) == 0) return r.signature;
    }
    return nullptr;
}

// The counter-signer's signature over its authenticated attributes, checked
// with the authority's key as the signature of a signed blob (the message
// functions that do it for counter-signatures are missing on some platforms).
bool CounterSignatureVerifies(const CRYPT_ATTR_BLOB& blob, const CMSG_SIGNER_INFO& counter,
                              PCCERT_CONTEXT authority) {
    std::vector<BYTE> attributes;
    if (!SignedAttributesOf(blob.pbData, blob.cbData, attributes)) return false;
    const char* algorithm = SignatureAlgorithmOf(counter.HashAlgorithm.pszObjId,
                                                 counter.HashEncryptionAlgorithm.pszObjId);
    if (!algorithm || counter.EncryptedHash.cbData == 0) return false;
    // A signed blob keeps its signature in the byte order CryptoAPI uses.
    std::vector<BYTE> signature(counter.EncryptedHash.pbData,
                                counter.EncryptedHash.pbData + counter.EncryptedHash.cbData);
    std::reverse(signature.begin(), signature.end());
    CERT_SIGNED_CONTENT_INFO info{};
    info.ToBeSigned.cbData = static_cast<DWORD>(attributes.size());
    info.ToBeSigned.pbData = attributes.data();
    info.SignatureAlgorithm.pszObjId = const_cast<char*>(algorithm);
    info.Signature.cbData = static_cast<DWORD>(signature.size());
    info.Signature.pbData = signature.data();
    BYTE* encoded = nullptr;
    DWORD size = 0;
    if (!CryptEncodeObjectEx(X509_ASN_ENCODING, X509_CERT, &info, CRYPT_ENCODE_ALLOC_FLAG, nullptr,
                             &encoded, &size))
        return false;
    std::unique_ptr<BYTE, LocalFreeDeleter> hold(encoded);
    CRYPT_DATA_BLOB signedBlob{size, encoded};
    return CryptVerifyCertificateSignatureEx(0, X509_ASN_ENCODING,
                                             CRYPT_VERIFY_CERT_SIGN_SUBJECT_BLOB, &signedBlob,
                                             CRYPT_VERIFY_CERT_SIGN_ISSUER_CERT,
                                             const_cast<CERT_CONTEXT*>(authority), 0,
                                             nullptr) != FALSE;
}

// A PKCS #9 counter-signature (the older Authenticode time stamp): its
// message digest is the digest of this signature, its signature verifies
// with its authority's key, its signing time is the time stamped.
bool TrustedCounterSignatureTime(const CRYPT_ATTR_BLOB& blob, const CMSG_SIGNER_INFO& signer,
                                 const std::vector<HCERTSTORE>& stores, FILETIME& time,
                                 UniqueCert* authorityOut = nullptr, bool* distrusted = nullptr) {
    CMSG_SIGNER_INFO* decoded = nullptr;
    DWORD size = 0;
    if (!CryptDecodeObjectEx(kEncoding, PKCS7_SIGNER_INFO, blob.pbData, blob.cbData,
                             CRYPT_DECODE_ALLOC_FLAG, nullptr, &decoded, &size))
        return false;
    std::unique_ptr<CMSG_SIGNER_INFO, LocalFreeDeleter> hold(decoded);
    FILETIME stated{};
    if (!DecodeSigningTime(decoded->AuthAttrs, stated)) return false;
    const CRYPT_ATTRIBUTE* digestAttribute = FindAttribute(decoded->AuthAttrs, kOidMessageDigest);
    if (!digestAttribute) return false;
    CRYPT_DATA_BLOB* stamped = nullptr;
    size = 0;
    if (!CryptDecodeObjectEx(kEncoding, X509_OCTET_STRING, digestAttribute->rgValue[0].pbData,
                             digestAttribute->rgValue[0].cbData, CRYPT_DECODE_ALLOC_FLAG, nullptr,
                             &stamped, &size))
        return false;
    std::unique_ptr<CRYPT_DATA_BLOB, LocalFreeDeleter> holdDigest(stamped);
    std::vector<BYTE> imprint(stamped->pbData, stamped->pbData + stamped->cbData);
    if (!decoded->HashAlgorithm.pszObjId ||
        !StampsSignature(CertOIDToAlgId(decoded->HashAlgorithm.pszObjId), imprint, signer))
        return false;

    UniqueCert authority(FindCertificate(stores, decoded->Issuer, decoded->SerialNumber));
    if (!authority || !CounterSignatureVerifies(blob, *decoded, authority.get())) return false;
    if (!IsTrustedTimeStampAuthority(authority.get(), stores, stated, distrusted)) return false;
    time = stated;
    if (authorityOut) *authorityOut = std::move(authority);
    return true;
}

// Calls visit with the authority and the time of every time stamp of the
// signature that a trusted authority made over it, in attribute order, until
// visit returns false. A stamp that fails its own check is not visited; one
// made over this signature by an authority whose chain holds a disallowed
// certificate sets distrusted (when given).
void ForEachTrustedTimeStamp(
    const CMSG_SIGNER_INFO& signer, const CRYPT_PROVIDER_DATA* provider,
    const std::function<bool(PCCERT_CONTEXT authority, const FILETIME& time)>& visit,
    bool* distrusted = nullptr) {
    const std::vector<HCERTSTORE> stores = ProviderStores(provider);
    for (DWORD i = 0; i < signer.UnauthAttrs.cAttr; ++i) {
        const CRYPT_ATTRIBUTE& a = signer.UnauthAttrs.rgAttr[i];
        if (!a.pszObjId) continue;
        for (DWORD v = 0; v < a.cValue; ++v) {
            FILETIME time{};
            UniqueCert authority;
            bool trusted = false;
            if (strcmp(a.pszObjId, kOidRfc3161CounterSign) == 0) {
                trusted = TrustedRfc3161Time(a.rgValue[v], signer, stores, time, &authority,
                                             distrusted);
            } else if (strcmp(a.pszObjId, kOidCounterSign) == 0) {
                trusted = TrustedCounterSignatureTime(a.rgValue[v], signer, stores, time,
                                                      &authority, distrusted);
            }
            if (trusted && !visit(authority.get(), time)) return;
        }
    }
}

// The time of the first time stamp of the signature that a trusted authority
// made over it; 0 when it has none.
int TrustedTimeStampTime(const CMSG_SIGNER_INFO& signer, const CRYPT_PROVIDER_DATA* provider,
                         FILETIME& time) {
    int found = 0;
    ForEachTrustedTimeStamp(signer, provider, [&](PCCERT_CONTEXT, const FILETIME& stated) {
        time = stated;
        found = 1;
        return false;
    });
    return found;
}

// A time stamp made over the signature by an authority the machine or the
// user distrusts (its chain holds a disallowed certificate): the signature
// relies on it as much as on its own chain.
bool HasDistrustedTimeStamp(const CMSG_SIGNER_INFO& signer, const CRYPT_PROVIDER_DATA* provider) {
    bool distrusted = false;
    ForEachTrustedTimeStamp(
        signer, provider, [](PCCERT_CONTEXT, const FILETIME&) { return true; }, &distrusted);
    return distrusted;
}

}  // namespace

LONG VerifyChainLinks(PCCERT_CHAIN_CONTEXT chain) {
    const CERT_SIMPLE_CHAIN* simple = FirstSimpleChain(chain);
    if (!simple) return kChainIncomplete;
    const DWORD signatureErrors =
        CERT_TRUST_IS_NOT_SIGNATURE_VALID | CERT_TRUST_CTL_IS_NOT_SIGNATURE_VALID;
    if (chain->TrustStatus.dwErrorStatus & signatureErrors) return kCertSignatureFailure;
    for (DWORD i = 0; i < simple->cElement; ++i) {
        const CERT_CHAIN_ELEMENT* element = simple->rgpElement[i];
        if (!element || !element->pCertContext || !element->pCertContext->pCertInfo)
            return kChainIncomplete;
        if (element->TrustStatus.dwErrorStatus & signatureErrors) return kCertSignatureFailure;
        PCCERT_CONTEXT certificate = element->pCertContext;
        PCCERT_CONTEXT issuer = nullptr;
        if (i + 1 < simple->cElement) {
            const CERT_CHAIN_ELEMENT* next = simple->rgpElement[i + 1];
            issuer = next ? next->pCertContext : nullptr;
            if (!issuer) return kChainIncomplete;
        } else {
            // The top must be a root: nothing above it can vouch for its key.
            if (!CertCompareCertificateName(X509_ASN_ENCODING, &certificate->pCertInfo->Issuer,
                                            &certificate->pCertInfo->Subject))
                return kChainIncomplete;
            issuer = certificate;
        }
        if (!IsSignedBy(certificate, issuer)) return kCertSignatureFailure;
    }
    return 0;
}

namespace {

// A system certificate store's certificates, their encoded bytes kept
// between checks: reading a store costs far more than a whole verification
// (here about 140 ms for the 150 roots), and even searching it open costs
// more than the rest of a check. It is read again after anything under its
// hive's certificate stores changed, so a certificate added or removed counts
// from the next check on. Only the same bytes count: a name and a key
// identifier are copied by anyone who makes a certificate.
class SystemStoreCertificates {
public:
    SystemStoreCertificates(DWORD location, HKEY hive, const wchar_t* name)
        : location_(location), hive_(hive), name_(name) {}

    int Holds(PCCERT_CONTEXT certificate) {
        std::lock_guard<std::mutex> hold(lock_);
        if (!loaded_ || !watched_ || WaitForSingleObject(changed_.get(), 0) == WAIT_OBJECT_0)
            Reload();
        return held_.count(Bytes(certificate)) ? 1 : 0;
    }

private:
    static std::string Bytes(PCCERT_CONTEXT certificate) {
        return std::string(reinterpret_cast<const char*>(certificate->pbCertEncoded),
                           certificate->cbCertEncoded);
    }

    void Reload() {
        // Watched before it is read: a change made during the read is seen
        // at the next check. Without a watch every check reads the store.
        if (!changed_) changed_.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
        if (!key_) {
            HKEY key = nullptr;
            if (RegOpenKeyExW(hive_, L"SOFTWARE\\Microsoft\\SystemCertificates", 0,
                              KEY_NOTIFY | KEY_WOW64_64KEY, &key) == ERROR_SUCCESS)
                key_.reset(key);
        }
        watched_ = false;
        if (changed_ && key_) {
            ResetEvent(changed_.get());
            watched_ = RegNotifyChangeKeyValue(key_.get(), TRUE,
                                               REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                               changed_.get(), TRUE) == ERROR_SUCCESS;
        }
        held_.clear();
        UniqueCertStore store(CertOpenStore(
            CERT_STORE_PROV_SYSTEM_W, 0, 0,
            location_ | CERT_STORE_READONLY_FLAG | CERT_STORE_OPEN_EXISTING_FLAG, name_));
        // A store that does not exist holds nothing; it is not read again
        // until the hive changes.
        loaded_ = true;
        for (PCCERT_CONTEXT c = nullptr;
             store && (c = CertEnumCertificatesInStore(store.get(), c)) != nullptr;) {
            if (c->pbCertEncoded) held_.insert(Bytes(c));
        }
    }

    const DWORD location_;
    const HKEY hive_;
    const wchar_t* const name_;
    std::mutex lock_;
    std::set<std::string> held_;
    bool loaded_ = false;
    bool watched_ = false;
    TRVUtilities::UniqueHandle changed_;
    TRVUtilities::UniqueRegKey key_;
};

}  // namespace

int IsTrustedRoot(PCCERT_CONTEXT certificate) {
    if (!certificate || !certificate->pCertInfo || !certificate->pbCertEncoded) return 0;
    static SystemStoreCertificates roots(CERT_SYSTEM_STORE_LOCAL_MACHINE, HKEY_LOCAL_MACHINE,
                                         L"Root");
    return roots.Holds(certificate);
}

int IsDistrustedChain(PCCERT_CHAIN_CONTEXT chain) {
    const CERT_SIMPLE_CHAIN* simple = FirstSimpleChain(chain);
    if (!simple) return 0;
    static SystemStoreCertificates machine(CERT_SYSTEM_STORE_LOCAL_MACHINE, HKEY_LOCAL_MACHINE,
                                           L"Disallowed");
    static SystemStoreCertificates user(CERT_SYSTEM_STORE_CURRENT_USER, HKEY_CURRENT_USER,
                                        L"Disallowed");
    for (DWORD i = 0; i < simple->cElement; ++i) {
        const CERT_CHAIN_ELEMENT* element = simple->rgpElement[i];
        if (!element || !element->pCertContext || !element->pCertContext->pbCertEncoded) continue;
        if (machine.Holds(element->pCertContext) || user.Holds(element->pCertContext)) return 1;
    }
    return 0;
}

// --- VerifiedChain -----------------------------------------------------------

VerifiedChain::~VerifiedChain() {
    Assign(nullptr);
}
VerifiedChain::VerifiedChain(const VerifiedChain& other) {
    Assign(other.chain_);
}
VerifiedChain& VerifiedChain::operator=(const VerifiedChain& other) {
    if (this != &other) Assign(other.chain_);
    return *this;
}
VerifiedChain::VerifiedChain(VerifiedChain&& other) noexcept
    : chain_(std::exchange(other.chain_, nullptr)) {}
VerifiedChain& VerifiedChain::operator=(VerifiedChain&& other) noexcept {
    if (this != &other) {
        Assign(nullptr);
        chain_ = std::exchange(other.chain_, nullptr);
    }
    return *this;
}
void VerifiedChain::Assign(PCCERT_CHAIN_CONTEXT chain) {
    PCCERT_CHAIN_CONTEXT held = chain ? CertDuplicateCertificateChain(chain) : nullptr;
    if (chain_) CertFreeCertificateChain(chain_);
    chain_ = held;
}
DWORD VerifiedChain::GetCount() const {
    if (!chain_ || chain_->cChain == 0 || !chain_->rgpChain[0]) return 0;
    return chain_->rgpChain[0]->cElement;
}
PCCERT_CONTEXT VerifiedChain::GetAt(DWORD index) const {
    if (index >= GetCount()) return nullptr;
    const CERT_CHAIN_ELEMENT* element = chain_->rgpChain[0]->rgpElement[index];
    return element ? element->pCertContext : nullptr;
}

// --- SignatureChecker ------------------------------------------------------

struct SignatureChecker::CatalogApi {
    using CalcHash = BOOL(WINAPI*)(HANDLE, DWORD*, BYTE*, DWORD);
    using CalcHash2 = BOOL(WINAPI*)(HCATADMIN, HANDLE, DWORD*, BYTE*, DWORD);
    using Acquire = BOOL(WINAPI*)(HCATADMIN*, const GUID*, DWORD);
    using Acquire2 = BOOL(WINAPI*)(HCATADMIN*, const GUID*, const WCHAR*,
                                   const CERT_STRONG_SIGN_PARA*, DWORD);
    using AddCatalog = HCATINFO(WINAPI*)(HCATADMIN, PWSTR, PWSTR, DWORD);
    using ReleaseCatalog = BOOL(WINAPI*)(HCATADMIN, HCATINFO, DWORD);
    using RemoveCatalog = BOOL(WINAPI*)(HCATADMIN, LPCWSTR, DWORD);

    CalcHash calcHash = nullptr;
    CalcHash2 calcHash2 = nullptr;
    Acquire acquire = nullptr;
    Acquire2 acquire2 = nullptr;
    AddCatalog addCatalog = nullptr;
    ReleaseCatalog releaseCatalog = nullptr;
    RemoveCatalog removeCatalog = nullptr;
};

namespace {
template <typename T>
void Resolve(HMODULE module, const char* name, T& fn) {
    fn = reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(module, name)));
}

WINTRUST_DATA OfflineTrustData() {
    WINTRUST_DATA data{};
    data.cbStruct = sizeof(data);
    data.dwUIChoice = WTD_UI_NONE;
    // No revocation lists and no certificate fetched from the network: the
    // verdict comes from what the signature and the local stores hold.
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwProvFlags = WTD_CACHE_ONLY_URL_RETRIEVAL;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    return data;
}
}  // namespace

SignatureChecker::SignatureChecker() : SignatureChecker(0) {}

SignatureChecker::SignatureChecker(int useSha1)
    : useSha1_(useSha1), api_(std::make_unique<CatalogApi>()), verifier_(&SystemTrustVerifier()) {
    LoadCatalogAdmin();
}

SignatureChecker::~SignatureChecker() {
    ReleaseCatalogAdmin();
}

void SignatureChecker::SetTrustVerifier(ITrustVerifier* verifier) {
    verifier_ = verifier ? verifier : &SystemTrustVerifier();
}

void SignatureChecker::SetCheckTime(const FILETIME* time) {
    hasCheckTime_ = time ? 1 : 0;
    checkTime_ = time ? *time : FILETIME{};
}

void SignatureChecker::LoadCatalogAdmin() {
    catalogFunctions_ = 0;
    strongHashFunctions_ = 0;
    catalogFileMode_ = 0;
    lastTrustError_ = 0;
    catalogContext_ = nullptr;
    api_->calcHash2 = nullptr;
    api_->acquire2 = nullptr;

    wintrust_ = LoadLibraryW(L"Wintrust.dll");
    if (!wintrust_) return;
    Resolve(wintrust_, "CryptCATAdminCalcHashFromFileHandle", api_->calcHash);
    Resolve(wintrust_, "CryptCATAdminAcquireContext", api_->acquire);
    Resolve(wintrust_, "CryptCATAdminAddCatalog", api_->addCatalog);
    Resolve(wintrust_, "CryptCATAdminReleaseCatalogContext", api_->releaseCatalog);
    Resolve(wintrust_, "CryptCATAdminRemoveCatalog", api_->removeCatalog);
    catalogFunctions_ = api_->calcHash && api_->acquire && api_->addCatalog &&
                        api_->releaseCatalog && api_->removeCatalog;

    // The SHA-256 catalog functions exist from Windows 8 on.
    if (TRVUtilities::GetOSVersionCode() > TRVUtilities::OSCodeWin7) {
        Resolve(wintrust_, "CryptCATAdminCalcHashFromFileHandle2", api_->calcHash2);
        Resolve(wintrust_, "CryptCATAdminAcquireContext2", api_->acquire2);
        strongHashFunctions_ = api_->calcHash2 && api_->acquire2;
    }

    GUID driverAction = DRIVER_ACTION_VERIFY;
    HCATADMIN context = nullptr;
    BOOL ok = FALSE;
    if (strongHashFunctions_) {
        ok = api_->acquire2(&context, &driverAction, useSha1_ ? L"SHA1" : L"SHA256", nullptr, 0);
    } else if (api_->acquire) {
        ok = api_->acquire(&context, &driverAction, 0);
    }
    catalogContext_ = ok ? context : nullptr;
}

void SignatureChecker::ReleaseCatalogAdmin() {
    if (catalogContext_) {
        CryptCATAdminReleaseContext(catalogContext_, 0);
        catalogContext_ = nullptr;
    }
    if (wintrust_) {
        FreeLibrary(wintrust_);
        wintrust_ = nullptr;
    }
}

SignatureStatus SignatureChecker::VerifyTrust(WINTRUST_DATA& data, GUID action, SignerInfo* signer,
                                              SignerList* counterSigners, VerifiedChain* chain) {
    lastTrustError_ = 0;
    LONG result = verifier_->Verify(&action, &data);
    SignatureStatus status = MapTrustResult(result);
    // Whatever is read from the state, it is closed on every path.
    struct CloseState {
        ITrustVerifier* verifier;
        WINTRUST_DATA& data;
        GUID action;
        ~CloseState() {
            data.dwStateAction = WTD_STATEACTION_CLOSE;
            verifier->Verify(&action, &data);
        }
    } close{verifier_, data, action};
    if (status == SIGNATURE_TRUST_FAILURE) {
        // A decoder that stops at a name not read here (an indefinite length
        // where a chain's name is) fails the certificate as that name does
        // anywhere else.
        lastTrustError_ = IsDecoderError(result) && SignatureHoldsUnreadableName(
                                                        SignedHandleOf(data), SignedFileOf(data))
                              ? kTrustWrongUsage
                              : result;
        return status;
    }
    if (status == SIGNATURE_NOT_SIGNED) return status;

    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data.hWVTStateData);
    CRYPT_PROVIDER_SGNR* primary =
        provider ? WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0) : nullptr;
    CRYPT_PROVIDER_CERT* cert = primary ? WTHelperGetProvCertFromChain(primary, 0) : nullptr;

    // A lenient trust provider (Wine's) calls a chain valid that it built by
    // issuer name and key identifier alone, and a certificate valid that ran
    // out long before the signature: the verdict stands only on links that
    // hold and on a leaf valid at a time that can be trusted.
    VerifiedChain verified;
    if (primary && primary->pChainContext) {
        verified.Assign(primary->pChainContext);
    } else if (cert && cert->pCert) {
        verified.Assign(BuildChain(cert->pCert, ProviderStores(provider)).get());
    }
    LONG links = VerifyChainLinks(verified.Get());
    if (links != 0) {
        lastTrustError_ = links;
        return SIGNATURE_TRUST_FAILURE;
    }
    // A certificate the machine or the user put among the disallowed ones
    // vouches for nothing, whatever else holds (a lenient chain engine does
    // not look there), nor does a signature stamped by such an authority.
    if (IsDistrustedChain(verified.Get()) ||
        (primary->psSigner && HasDistrustedTimeStamp(*primary->psSigner, provider)))
        status = SIGNATURE_DISTRUSTED;
    if (status == SIGNATURE_VALID) {
        // A top that signs itself proves nothing by that: anybody makes one.
        // Only the machine's own trusted roots vouch.
        if (!IsTrustedRoot(TopOf(verified.Get()))) {
            lastTrustError_ = kUntrustedRoot;
            return SIGNATURE_TRUST_FAILURE;
        }
        // A certificate acting outside its role (an end entity issuing
        // others, a web server's certificate signing code) vouches for no
        // key below it, whatever its dates: refused before they are looked at.
        LONG roles = VerifyChainRoles(verified.Get(), szOID_PKIX_KP_CODE_SIGNING);
        if (roles != 0) {
            lastTrustError_ = roles;
            return SIGNATURE_TRUST_FAILURE;
        }
        FILETIME now{};
        if (hasCheckTime_) {
            now = checkTime_;
        } else {
            GetSystemTimeAsFileTime(&now);
        }
        if (!IsChainValidAt(verified.Get(), now)) {
            // A lifetime-signing certificate's signatures end with it; no
            // time stamp carries them further.
            FILETIME stamped{};
            if (IsLifetimeSigning(ReadCertificateRole(verified.GetAt(0))) || !primary->psSigner ||
                !TrustedTimeStampTime(*primary->psSigner, provider, stamped) ||
                !IsChainValidAt(verified.Get(), stamped))
                status = SIGNATURE_EXPIRED;
        }
    }
    if (!signer && !chain) return status;
    if (chain) *chain = verified;
    if (!signer) return status;

    // The signature's own time; never the time of this check.
    std::wstring signingTime;
    FILETIME stated{};
    if (primary->psSigner && GetSignatureTime(*primary->psSigner, stated))
        signingTime = FormatSignerTime(stated);

    if (cert && cert->pCert) {
        GetCertName(cert->pCert, CERT_NAME_FRIENDLY_DISPLAY_TYPE, 0, signer->name);
        GetCertName(cert->pCert, CERT_NAME_EMAIL_TYPE, 0, signer->email);
        GetCertName(cert->pCert, CERT_NAME_FRIENDLY_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG,
                    signer->issuerName);
        signer->signingTime = signingTime;
        signer->validFrom = FormatSignerTime(cert->pCert->pCertInfo->NotBefore);
        signer->validTo = FormatSignerTime(cert->pCert->pCertInfo->NotAfter);
    }

    // Each counter-signer with the time its stamp states, read from the stamp
    // itself: the platform's provider reports PKCS #9 ones at best, never
    // RFC 3161 ones, and then with the signer's own claimed time. Only stamps
    // that pass their own check are listed: one of a wrong imprint or of an
    // authority that may not stamp times vouches for nothing.
    if (counterSigners && primary->psSigner) {
        ForEachTrustedTimeStamp(*primary->psSigner, provider,
                                [&](PCCERT_CONTEXT authority, const FILETIME& time) {
                                    counterSigners->push_back(
                                        CounterSignerFrom(authority, FormatSignerTime(time)));
                                    return true;
                                });
    }
    return status;
}

SignatureStatus SignatureChecker::VerifyEmbedded(const std::wstring& path, HANDLE file,
                                                 SignerInfo* signer, SignerList* counterSigners,
                                                 VerifiedChain* chain) {
    lastTrustError_ = 0;
    // The platform reads the file through the handle the table was read
    // through, held without write or delete sharing: what it reads is what
    // was looked at here.
    TRVUtilities::UniqueFile opened;
    if (!file) {
        opened.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!opened) {
            // What the platform reports for a file it cannot open.
            lastTrustError_ = static_cast<LONG>(GetLastError());
            if (lastTrustError_ == 0) lastTrustError_ = ERROR_OPEN_FAILED;
            return SIGNATURE_TRUST_FAILURE;
        }
        file = opened.get();
    }
    // A table whose first entry is not a signed message of a defined
    // revision, whole within the table and the file, holds no signature that
    // can be checked; the platform is never handed one (Wine's check ends
    // the process on an X.509 entry).
    CertificateTableForm form = CertificateTableForm::NotAnImage;
    {
        KeptFilePointer keep(file);
        CertificateEntry first;
        form = ReadCertificateTable(HandleBytes(file), first);
    }
    if (form != CertificateTableForm::NotAnImage && form != CertificateTableForm::NoTable &&
        form != CertificateTableForm::SignedData) {
        const char* why = CertificateTableFormName(form);
        TRVUtilities::ProgramLog.Write(L"WARN(VerifyEmbedded): " + path + L": " +
                                       std::wstring(why, why + strlen(why)) +
                                       L", taken as not signed");
        return SIGNATURE_NOT_SIGNED;
    }
    WINTRUST_FILE_INFO info{};
    info.cbStruct = sizeof(info);
    info.pcwszFilePath = path.c_str();
    // With a handle the trust provider reads the signature and hashes the
    // file through it; the path then only tells the file's kind.
    info.hFile = file;
    WINTRUST_DATA data = OfflineTrustData();
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &info;
    return VerifyTrust(data, WINTRUST_ACTION_GENERIC_VERIFY_V2, signer, counterSigners, chain);
}

SignatureStatus SignatureChecker::VerifyFile(const std::wstring& path, SignerInfo* signer,
                                             SignerList* counterSigners, VerifiedChain* chain) {
    SignatureStatus status = VerifyEmbedded(path, nullptr, signer, counterSigners, chain);
    if (status != SIGNATURE_NOT_SIGNED) return status;
    if (!catalogFallback_ || (!catalogFunctions_ && !strongHashFunctions_)) return status;
    return VerifyCatalogMember(path, nullptr, signer, counterSigners, chain);
}

SignatureStatus SignatureChecker::VerifyOpenFile(HANDLE file, const std::wstring& path,
                                                 SignerInfo* signer, SignerList* counterSigners,
                                                 VerifiedChain* chain) {
    lastTrustError_ = 0;
    // Without a handle the path would be opened again: not the held file.
    if (!file || file == INVALID_HANDLE_VALUE) {
        TRVUtilities::ProgramLog.Write(L"ERROR(VerifyOpenFile): no open handle for " + path);
        lastTrustError_ = E_HANDLE;
        return SIGNATURE_TRUST_FAILURE;
    }
    SignatureStatus status = VerifyEmbedded(path, file, signer, counterSigners, chain);
    if (status != SIGNATURE_NOT_SIGNED) return status;
    if (!catalogFallback_ || (!catalogFunctions_ && !strongHashFunctions_)) return status;
    return VerifyCatalogMember(path, file, signer, counterSigners, chain);
}

SignatureStatus SignatureChecker::VerifyCatalogMember(const std::wstring& path, HANDLE held,
                                                      SignerInfo* signer,
                                                      SignerList* counterSigners,
                                                      VerifiedChain* chain) {
    TRVUtilities::UniqueFile opened;
    HANDLE file = held;
    if (!file) {
        opened.reset(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                 OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        file = opened.get();
    }
    if (!file || file == INVALID_HANDLE_VALUE || !catalogContext_)
        return SIGNATURE_CATALOG_UNAVAILABLE;

    std::vector<std::wstring> tags;
    BYTE hash[100];
    DWORD hashSize = sizeof(hash);
    BOOL hashed = FALSE;
    if (strongHashFunctions_) {
        hashed = api_->calcHash2(catalogContext_, file, &hashSize, hash, 0);
    } else if (api_->calcHash) {
        hashed = api_->calcHash(file, &hashSize, hash, 0);
    }
    if (hashed) tags.push_back(TRVUtilities::BytesToHex(hash, hashSize, L""));
    // Catalogs list a program by its Authenticode image hash, older ones in
    // SHA-1 and newer ones in SHA-256; Windows 8 and later look a program up
    // by both. Windows' catalog hash of a program is one of them; Wine's
    // hashes the whole file, which no catalog lists, and its strong-hash
    // functions fail, so both image hashes are made here.
    std::vector<std::wstring> imageTags;
    if (PeImageHashTags(file, {CALG_SHA1, CALG_SHA_256}, imageTags)) {
        for (const std::wstring& imageTag : imageTags) {
            if (std::find(tags.begin(), tags.end(), imageTag) == tags.end())
                tags.push_back(imageTag);
        }
    }
    if (tags.empty()) return SIGNATURE_CATALOG_UNAVAILABLE;

    if (memberCache_) {
        // Every record that lists the file, by the order of its tags; a valid
        // one speaks for it, else the first.
        std::vector<const CatalogRecord*> records;
        for (const std::wstring& tag : tags) {
            if (const std::list<const CatalogRecord*>* found = memberCache_->Find(tag))
                records.insert(records.end(), found->begin(), found->end());
        }
        if (records.empty()) return SIGNATURE_CATALOG_UNAVAILABLE;
        const CatalogRecord* chosen = records.front();
        for (const CatalogRecord* record : records) {
            if (record->status == SIGNATURE_VALID) {
                chosen = record;
                break;
            }
        }
        if (signer) *signer = chosen->signer;
        if (counterSigners) {
            counterSigners->insert(counterSigners->end(), chosen->counterSigners.begin(),
                                   chosen->counterSigners.end());
        }
        if (chain) *chain = chosen->chain;
        lastTrustError_ = chosen->trustError;
        return chosen->status;
    }

    // The catalogs are searched here rather than through the catalog
    // administrator, whose search reads every registered catalog with the
    // platform's member enumeration (see CatalogMembers.h).
    std::vector<CatalogListing> listings;
    if (!FindCatalogListings(SystemCatalogFolder(), tags, listings)) return SIGNATURE_NOT_SIGNED;

    // Each catalog that lists the file, in the folder's order, until one
    // holds a valid signature: a catalog nobody (or a forger) signed must not
    // hide a genuine one behind it. None valid: the first one's verdict.
    struct Verdict {
        SignatureStatus status = SIGNATURE_NOT_SIGNED;
        LONG trustError = 0;
        SignerInfo signer;
        SignerList counterSigners;
        VerifiedChain chain;
    };
    Verdict kept;
    for (size_t i = 0; i < listings.size(); ++i) {
        const CatalogListing& listing = listings[i];
        Verdict verdict;
        SignerInfo* signerOut = signer ? &verdict.signer : nullptr;
        SignerList* counterOut = counterSigners ? &verdict.counterSigners : nullptr;
        VerifiedChain* chainOut = chain ? &verdict.chain : nullptr;
        if (catalogFileMode_) {
            verdict.status =
                VerifyEmbedded(listing.catalogPath, nullptr, signerOut, counterOut, chainOut);
        } else {
            WINTRUST_CATALOG_INFO member{};
            // The form without the administrator-context member (this build's
            // header declares only that one).
            static_assert(sizeof(WINTRUST_CATALOG_INFO) == 64);
            member.cbStruct = sizeof(member);
            member.dwCatalogVersion = 0;
            member.pcwszCatalogFilePath = listing.catalogPath.c_str();
            member.pcwszMemberTag = listing.tag.c_str();
            member.pcwszMemberFilePath = path.c_str();
            // The member is the file hashed above, not whatever is at its path.
            member.hMemberFile = file;
            WINTRUST_DATA data = OfflineTrustData();
            data.dwUnionChoice = WTD_CHOICE_CATALOG;
            data.pCatalog = &member;
            verdict.status =
                VerifyTrust(data, DRIVER_ACTION_VERIFY, signerOut, counterOut, chainOut);
        }
        verdict.trustError = lastTrustError_;
        if (i == 0 || verdict.status == SIGNATURE_VALID) kept = std::move(verdict);
        if (kept.status == SIGNATURE_VALID) break;
    }
    lastTrustError_ = kept.trustError;
    if (signer) *signer = kept.signer;
    if (counterSigners) {
        counterSigners->insert(counterSigners->end(), kept.counterSigners.begin(),
                               kept.counterSigners.end());
    }
    if (chain) *chain = kept.chain;
    return kept.status;
}

int SignatureChecker::AddCatalog(const std::wstring& catalogPath, const std::wstring& memberName) {
    if (!catalogContext_ || !catalogFunctions_) return 0;
    HCATINFO catalog = api_->addCatalog(catalogContext_, const_cast<PWSTR>(catalogPath.c_str()),
                                        const_cast<PWSTR>(memberName.c_str()), 0);
    if (!catalog) return 0;
    api_->releaseCatalog(catalogContext_, catalog, 0);
    return 1;
}

int SignatureChecker::AddCatalog(const std::wstring& catalogPath) {
    size_t slash = catalogPath.find_last_of(L'\\');
    std::wstring member = slash == std::wstring::npos ? catalogPath : catalogPath.substr(slash + 1);
    if (member.empty()) return 0;
    return AddCatalog(catalogPath, member);
}

int SignatureChecker::RemoveCatalog(const std::wstring& memberName) {
    if (!catalogFunctions_ || !catalogContext_) return 0;
    return api_->removeCatalog(catalogContext_, memberName.c_str(), 0) ? 1 : 0;
}

// --- Process-wide instance ---------------------------------------------------

SignatureCheckerHolder::SignatureCheckerHolder() : checker_(std::make_unique<SignatureChecker>()) {}
SignatureCheckerHolder::~SignatureCheckerHolder() = default;

SignatureStatus SignatureCheckerHolder::VerifyFileSignature(const std::wstring& path,
                                                            SignerInfo* signer,
                                                            SignerList* counterSigners,
                                                            VerifiedChain* chain) {
    return checker_ ? checker_->VerifyFile(path, signer, counterSigners, chain)
                    : SIGNATURE_NOT_SIGNED;
}
LONG SignatureCheckerHolder::GetLastTrustError() const {
    return checker_ ? checker_->GetLastTrustError() : 0;
}
void SignatureCheckerHolder::SetCatalogFileMode(int on) {
    if (checker_) checker_->SetCatalogFileMode(on);
}
int SignatureCheckerHolder::AddCatalog(const std::wstring& catalogPath,
                                       const std::wstring& memberName) {
    return checker_ ? checker_->AddCatalog(catalogPath, memberName) : 0;
}
int SignatureCheckerHolder::RemoveCatalog(const std::wstring& memberName) {
    return checker_ ? checker_->RemoveCatalog(memberName) : 0;
}
void SignatureCheckerHolder::DeleteSignatureChecker() {
    checker_.reset();
}

namespace {
std::unique_ptr<SignatureCheckerHolder>& InstanceSlot() {
    static std::unique_ptr<SignatureCheckerHolder> instance;
    return instance;
}
}  // namespace

SignatureCheckerHolder& GetSignatureCheckerInstance() {
    auto& slot = InstanceSlot();
    if (!slot) slot = std::make_unique<SignatureCheckerHolder>();
    return *slot;
}

void ReleaseSignatureCheckerInstance() {
    InstanceSlot().reset();
}

// --- CatalogMemberCache ---------------------------------------------------------

CatalogMemberCache::CatalogMemberCache() {
    // Verifying a catalog file must never search the catalogs again.
    checker_.SetCatalogFallback(0);
}

CatalogMemberCache::~CatalogMemberCache() = default;

const std::list<const CatalogRecord*>* CatalogMemberCache::Find(const std::wstring& tag) const {
    auto it = members_.find(tag);
    return it == members_.end() ? nullptr : &it->second;
}

void CatalogMemberCache::AddMember(const std::wstring& tag, const CatalogRecord* record) {
    members_[tag].push_back(record);
}

CatalogRecord* CatalogMemberCache::AddRecord(std::unique_ptr<CatalogRecord> record) {
    records_.push_back(std::move(record));
    return records_.back().get();
}

// Catalogs are read by this module's own decoder, never by the platform's
// catalog functions (see CatalogMembers.h); a file that is no catalog is
// logged and skipped.
int CatalogMemberCache::LoadOne(const std::wstring& path) {
    std::wstring cut = path.substr(0, MAX_PATH);
    std::vector<std::wstring> tags;
    if (!ReadCatalogMemberTags(cut, tags)) return 0;
    auto record = std::make_unique<CatalogRecord>();
    record->path = cut;
    record->status =
        checker_.VerifyFile(cut, &record->signer, &record->counterSigners, &record->chain);
    record->trustError = checker_.GetLastTrustError();
    CatalogRecord* kept = AddRecord(std::move(record));
    for (const std::wstring& tag : tags) AddMember(tag, kept);
    return 1;
}

int CatalogMemberCache::LoadCatalogFolder(const std::wstring& folder) {
    return ForEachCatalogFile(folder, [this](const std::wstring& path) {
        LoadOne(path);
        return true;
    });
}

int CatalogMemberCache::LoadCatalogFile(const std::wstring& path) {
    return LoadOne(path);
}

}  // namespace VostrelUtil
