#pragma once
// File digests through CryptoAPI: MD5, SHA-1 and SHA-256 of a file on disk,
// several kinds in one read pass, as lower-case hexadecimal text.

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

namespace VostrelUtil {

// CryptoAPI algorithm identifiers of the digests the system stores.
enum HashKind : ALG_ID {
    HASH_KIND_MD5 = 0x8003,     // CALG_MD5
    HASH_KIND_SHA1 = 0x8004,    // CALG_SHA1
    HASH_KIND_SHA256 = 0x800C,  // CALG_SHA_256
};

// The bytes of one digest; empty until a hash filled it.
class HashDigest {
public:
    void Reset();
    void Assign(const BYTE* data, uint32_t count);

    const BYTE* GetData() const { return bytes_.get(); }
    uint32_t GetSize() const { return size_; }
    bool IsEmpty() const { return size_ == 0; }

private:
    std::unique_ptr<BYTE[]> bytes_;
    uint32_t size_ = 0;
};

// Two lower-case hexadecimal digits per byte, no separators; "" when empty.
std::string ToHexText(const HashDigest& digest);

// One digest of a file; 1 when the file was read to its end and hashed.
int HashFile(const std::wstring& path, ALG_ID kind, HashDigest& digest);
int HashFileMD5(const std::wstring& path, HashDigest& digest);
int HashFileSHA1(const std::wstring& path, HashDigest& digest);
int HashFileSHA256(const std::wstring& path, HashDigest& digest);
// MD5 and SHA-1 in one read pass.
int HashFileMD5AndSHA1(const std::wstring& path, HashDigest& md5, HashDigest& sha1);
// One digest of bytes in memory; 1 when made, digest untouched otherwise.
int HashBytes(const BYTE* data, size_t size, ALG_ID kind, HashDigest& digest);

// The digests wanted of one file, ordered by kind, each owned by the set.
class FileHashSet {
public:
    // Adds the kind with an empty digest; nothing when it is present.
    void AddHashKind(ALG_ID kind);
    // Every added kind in one read pass; 1 only when all were filled.
    int ComputeHashes(const std::wstring& path);
    // Hex text of the kind's digest; "" for a kind never added or not filled.
    std::string GetHashText(ALG_ID kind) const;
    const HashDigest* GetDigest(ALG_ID kind) const;
    // Empties every digest, keeps the kinds.
    void ResetDigests();
    // Drops kinds and digests.
    void Clear();
    size_t GetKindCount() const { return digests_.size(); }

private:
    std::map<ALG_ID, HashDigest> digests_;
};

// Encrypts the narrow text with a key the caller made and keeps. Without a
// buffer, length receives the size needed; with one, the text is copied in
// and encrypted in place when length covers it (length becomes the encrypted
// size), else nothing happens and the result is 0.
int EncryptString(HCRYPTKEY key, const std::string& text, BYTE* buffer, DWORD* length);
// Decrypts a copy of the bytes and appends the plain text to text.
int DecryptToString(HCRYPTKEY key, const BYTE* buffer, DWORD size, std::string& text);

}  // namespace VostrelUtil
