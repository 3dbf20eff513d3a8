#include "VostrelUtil/FileHashes.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "CryptHandles.h"

namespace VostrelUtil {

using detail::UniqueCFile;
using detail::UniqueCryptHash;
using detail::UniqueCryptProvider;

namespace {

// Files are read in small blocks, all requested digests fed from each block,
// so one pass over the file serves every kind.
constexpr size_t kBlockSize = 256;

// PROV_RSA_AES: the plain RSA provider refuses SHA-256 with a bad-algorithm
// error, while this one does MD5, SHA-1 and SHA-256 alike.
int AcquireHashProvider(UniqueCryptProvider& provider) {
    HCRYPTPROV raw = 0;
    if (!CryptAcquireContextW(&raw, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT)) return 0;
    provider.reset(raw);
    return 1;
}

int FinishDigest(HCRYPTHASH hash, HashDigest& digest) {
    DWORD size = 0;
    DWORD sizeLength = sizeof(size);
    if (!CryptGetHashParam(hash, HP_HASHSIZE, reinterpret_cast<BYTE*>(&size), &sizeLength, 0) ||
        size == 0)
        return 0;
    std::vector<BYTE> bytes(size);
    DWORD length = size;
    if (!CryptGetHashParam(hash, HP_HASHVAL, bytes.data(), &length, 0)) return 0;
    digest.Assign(bytes.data(), length);
    return 1;
}

}  // namespace

int HashBytes(const BYTE* data, size_t size, ALG_ID kind, HashDigest& digest) {
    if (!data && size) return 0;
    UniqueCryptProvider provider;
    if (!AcquireHashProvider(provider)) return 0;
    UniqueCryptHash hash;
    HCRYPTHASH raw = 0;
    if (!CryptCreateHash(provider.get(), kind, 0, 0, &raw)) return 0;
    hash.reset(raw);
    // CryptHashData takes a 32-bit length.
    for (size_t done = 0; done < size;) {
        const DWORD part = static_cast<DWORD>(std::min<size_t>(size - done, 1u << 30));
        if (!CryptHashData(hash.get(), data + done, part, 0)) return 0;
        done += part;
    }
    HashDigest made;
    if (!FinishDigest(hash.get(), made)) return 0;
    digest = std::move(made);
    return 1;
}

namespace {

// The worker of every hashing entry point: one read pass feeding one hash per
// requested kind (in ascending kind order). Digests filled before a failure
// keep their bytes.
int HashFileMulti(const std::wstring& path, std::map<ALG_ID, HashDigest*>& kinds) {
    for (auto& [kind, digest] : kinds) {
        if (!digest) return 0;
    }
    for (auto& [kind, digest] : kinds) digest->Reset();

    UniqueCFile file(_wfopen(path.c_str(), L"rb"));
    if (!file) return 0;
    UniqueCryptProvider provider;
    if (!AcquireHashProvider(provider)) return 0;

    std::vector<UniqueCryptHash> hashes;
    hashes.reserve(kinds.size());
    for (auto& [kind, digest] : kinds) {
        HCRYPTHASH raw = 0;
        if (!CryptCreateHash(provider.get(), kind, 0, 0, &raw)) return 0;
        hashes.emplace_back(raw);
    }

    BYTE block[kBlockSize];
    bool failed = false;
    for (;;) {
        size_t got = fread(block, 1, sizeof(block), file.get());
        if (got == 0) break;
        for (auto& hash : hashes) {
            if (!CryptHashData(hash.get(), block, static_cast<DWORD>(got), 0)) {
                failed = true;
                break;
            }
        }
        if (failed) break;
    }
    // A read error also ends the loop; only the true end of the file counts.
    if (failed || ferror(file.get()) || !feof(file.get())) return 0;

    int all = 1;
    size_t i = 0;
    for (auto& [kind, digest] : kinds) {
        if (!FinishDigest(hashes[i++].get(), *digest)) {
            all = 0;
            break;
        }
    }
    return all;
}

}  // namespace

void HashDigest::Reset() {
    bytes_.reset();
    size_ = 0;
}

void HashDigest::Assign(const BYTE* data, uint32_t count) {
    Reset();
    if (!data || count == 0) return;
    bytes_ = std::make_unique<BYTE[]>(count);
    std::memcpy(bytes_.get(), data, count);
    size_ = count;
}

std::string ToHexText(const HashDigest& digest) {
    static const char kDigits[] = "0123456789abcdef";
    std::string text;
    text.reserve(digest.GetSize() * 2);
    for (uint32_t i = 0; i < digest.GetSize(); ++i) {
        BYTE b = digest.GetData()[i];
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0x0F]);
    }
    return text;
}

int HashFile(const std::wstring& path, ALG_ID kind, HashDigest& digest) {
    std::map<ALG_ID, HashDigest*> kinds{{kind, &digest}};
    return HashFileMulti(path, kinds);
}

int HashFileMD5(const std::wstring& path, HashDigest& digest) {
    return HashFile(path, HASH_KIND_MD5, digest);
}

int HashFileSHA1(const std::wstring& path, HashDigest& digest) {
    return HashFile(path, HASH_KIND_SHA1, digest);
}

int HashFileSHA256(const std::wstring& path, HashDigest& digest) {
    return HashFile(path, HASH_KIND_SHA256, digest);
}

int HashFileMD5AndSHA1(const std::wstring& path, HashDigest& md5, HashDigest& sha1) {
    std::map<ALG_ID, HashDigest*> kinds{{HASH_KIND_MD5, &md5}, {HASH_KIND_SHA1, &sha1}};
    return HashFileMulti(path, kinds);
}

void FileHashSet::AddHashKind(ALG_ID kind) {
    digests_.try_emplace(kind);
}

int FileHashSet::ComputeHashes(const std::wstring& path) {
    std::map<ALG_ID, HashDigest*> kinds;
    for (auto& [kind, digest] : digests_) kinds[kind] = &digest;
    return HashFileMulti(path, kinds);
}

std::string FileHashSet::GetHashText(ALG_ID kind) const {
    const HashDigest* digest = GetDigest(kind);
    return digest ? ToHexText(*digest) : std::string();
}

const HashDigest* FileHashSet::GetDigest(ALG_ID kind) const {
    auto it = digests_.find(kind);
    return it == digests_.end() ? nullptr : &it->second;
}

void FileHashSet::ResetDigests() {
    for (auto& [kind, digest] : digests_) digest.Reset();
}

void FileHashSet::Clear() {
    digests_.clear();
}

int EncryptString(HCRYPTKEY key, const std::string& text, BYTE* buffer, DWORD* length) {
    if (!length) return 0;
    DWORD n = static_cast<DWORD>(text.size());
    if (!buffer) {
        DWORD needed = n;
        if (!CryptEncrypt(key, 0, TRUE, 0, nullptr, &needed, 0)) return 0;
        *length = needed;
        return 1;
    }
    if (*length < n) return 0;
    std::memcpy(buffer, text.data(), n);
    DWORD dataLength = n;
    BOOL ok = CryptEncrypt(key, 0, TRUE, 0, buffer, &dataLength, *length);
    // A failing call leaves the caller's length as it was.
    if (ok) *length = dataLength;
    return ok ? 1 : 0;
}

int DecryptToString(HCRYPTKEY key, const BYTE* buffer, DWORD size, std::string& text) {
    if (!buffer || size == 0) return 0;
    std::vector<BYTE> scratch(buffer, buffer + size);
    DWORD length = size;
    if (!CryptDecrypt(key, 0, TRUE, 0, scratch.data(), &length)) return 0;
    text.append(reinterpret_cast<const char*>(scratch.data()), length);
    return 1;
}

}  // namespace VostrelUtil
