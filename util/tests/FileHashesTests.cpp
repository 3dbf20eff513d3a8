// Digests through CryptoAPI against the digests the host's md5sum, sha1sum
// and sha256sum give for the same bytes (recorded below with the recipe that
// makes the bytes).

#include <gtest/gtest.h>

#include <string>

#include "VostrelUtil/FileHashes.h"
#include "testsupport/TestSupport.h"

using namespace VostrelUtil;

namespace {

// byte i = (i * step + offset) & 0xFF, for size bytes.
std::string Pattern(size_t size, int step, int offset) {
    std::string bytes(size, '\0');
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * step + offset) & 0xFF);
    return bytes;
}

struct DigestCase {
    const char* name;
    size_t size;
    int step;
    int offset;
    const char* md5;
    const char* sha1;
    const char* sha256;
};

// Empty input; exactly one 256-byte block; many blocks with a short last one.
const DigestCase kCases[] = {
    {"empty", 0, 0, 0, "d41d8cd98f00b204e9800998ecf8427e",
     "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"one block", 256, 31, 7, "fa38300ddda3160b19b8daa005c7cdb8",
     "4408d62c2a3b36fd719686a008d3c873b7e89ff2",
     "c8c6e02d597fa6c407a5fec30c981c7bbad08972240eea89841b8f37e2fbf32c"},
    {"multi block", 100003, 7, 3, "e3e21ab5fc08a965b1a2bc36649eefab",
     "529915eedeec54d44b84269deff6be2bf0c17649",
     "b4bec991fc613fcb4d2a26eb529e493ed4e3152cc00f0a49bd39b3e48b34824e"},
};

class FileHashes : public ::testing::Test {
protected:
    testsupport::TempDir dir;
    std::wstring Make(const DigestCase& c) {
        std::wstring path = dir / L"data.bin";
        EXPECT_TRUE(testsupport::WriteFileBytes(path, Pattern(c.size, c.step, c.offset)));
        return path;
    }
};

}  // namespace

TEST_F(FileHashes, ComputeHashesEqualsHostToolsInOnePass) {
    for (const DigestCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::wstring path = Make(c);
        FileHashSet set;
        set.AddHashKind(HASH_KIND_SHA256);
        set.AddHashKind(HASH_KIND_MD5);
        set.AddHashKind(HASH_KIND_SHA1);
        set.AddHashKind(HASH_KIND_MD5);  // present already: nothing changes
        EXPECT_EQ(set.GetKindCount(), 3u);
        ASSERT_EQ(set.ComputeHashes(path), 1);
        EXPECT_EQ(set.GetHashText(HASH_KIND_MD5), c.md5);
        EXPECT_EQ(set.GetHashText(HASH_KIND_SHA1), c.sha1);
        EXPECT_EQ(set.GetHashText(HASH_KIND_SHA256), c.sha256);
    }
}

TEST_F(FileHashes, SingleKindFunctionsEqualHostTools) {
    for (const DigestCase& c : kCases) {
        SCOPED_TRACE(c.name);
        std::wstring path = Make(c);
        HashDigest md5, sha1, sha256, both1, both2;
        ASSERT_EQ(HashFileMD5(path, md5), 1);
        ASSERT_EQ(HashFileSHA1(path, sha1), 1);
        // SHA-256 through the single-file entry point needs the AES provider.
        ASSERT_EQ(HashFile(path, HASH_KIND_SHA256, sha256), 1);
        ASSERT_EQ(HashFileMD5AndSHA1(path, both1, both2), 1);
        EXPECT_EQ(ToHexText(md5), c.md5);
        EXPECT_EQ(ToHexText(sha1), c.sha1);
        EXPECT_EQ(ToHexText(sha256), c.sha256);
        EXPECT_EQ(ToHexText(both1), c.md5);
        EXPECT_EQ(ToHexText(both2), c.sha1);
        EXPECT_EQ(md5.GetSize(), 16u);
        EXPECT_EQ(sha256.GetSize(), 32u);
    }
}

TEST_F(FileHashes, MissingFileFailsAndLeavesNoDigestText) {
    std::wstring path = Make(kCases[1]);
    FileHashSet set;
    set.AddHashKind(HASH_KIND_MD5);
    ASSERT_EQ(set.ComputeHashes(path), 1);
    ASSERT_FALSE(set.GetHashText(HASH_KIND_MD5).empty());

    EXPECT_EQ(set.ComputeHashes(dir / L"missing.bin"), 0);
    EXPECT_EQ(set.GetHashText(HASH_KIND_MD5), "");
    HashDigest digest;
    EXPECT_EQ(HashFile(dir / L"missing.bin", HASH_KIND_SHA1, digest), 0);
    EXPECT_TRUE(digest.IsEmpty());
    // A folder opens for reading in the C run time but yields no data to its end.
    EXPECT_EQ(HashFile(dir.Path(), HASH_KIND_SHA1, digest), 0);
}

TEST_F(FileHashes, KindNeverAddedResetAndClear) {
    std::wstring path = Make(kCases[2]);
    FileHashSet set;
    set.AddHashKind(HASH_KIND_SHA1);
    ASSERT_EQ(set.ComputeHashes(path), 1);
    EXPECT_EQ(set.GetHashText(HASH_KIND_MD5), "");
    EXPECT_EQ(set.GetDigest(HASH_KIND_MD5), nullptr);

    set.ResetDigests();
    EXPECT_EQ(set.GetKindCount(), 1u);
    EXPECT_EQ(set.GetHashText(HASH_KIND_SHA1), "");
    ASSERT_EQ(set.ComputeHashes(path), 1);
    EXPECT_EQ(set.GetHashText(HASH_KIND_SHA1), kCases[2].sha1);

    set.Clear();
    EXPECT_EQ(set.GetKindCount(), 0u);
    EXPECT_EQ(set.GetHashText(HASH_KIND_SHA1), "");
    // An empty set has nothing to fill and succeeds on a readable file.
    EXPECT_EQ(set.ComputeHashes(path), 1);
}

TEST(HexText, LowerCaseTwoDigitsPerByte) {
    HashDigest digest;
    EXPECT_EQ(ToHexText(digest), "");
    const BYTE bytes[] = {0x00, 0x0A, 0xF0, 0xFF};
    digest.Assign(bytes, 4);
    EXPECT_EQ(ToHexText(digest), "000af0ff");
    digest.Reset();
    EXPECT_EQ(digest.GetSize(), 0u);
    EXPECT_EQ(digest.GetData(), nullptr);
}

namespace {
struct CipherKey {
    HCRYPTPROV provider = 0;
    HCRYPTKEY key = 0;
    CipherKey() {
        if (CryptAcquireContextW(&provider, nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
            CryptGenKey(provider, CALG_AES_128, 0, &key);
    }
    ~CipherKey() {
        if (key) CryptDestroyKey(key);
        if (provider) CryptReleaseContext(provider, 0);
    }
};
}  // namespace

TEST(Encryption, SizeQueryShortBufferAndRoundTrip) {
    CipherKey k;
    ASSERT_NE(k.key, 0u);
    const std::string text = "tarvo_uid=4711; secret words";
    EXPECT_EQ(EncryptString(k.key, text, nullptr, nullptr), 0);

    DWORD needed = 0;
    ASSERT_EQ(EncryptString(k.key, text, nullptr, &needed), 1);
    EXPECT_EQ(needed, 32u);  // AES pads 28 bytes to two blocks

    BYTE small[8];
    DWORD smallLength = sizeof(small);
    EXPECT_EQ(EncryptString(k.key, text, small, &smallLength), 0);
    EXPECT_EQ(smallLength, sizeof(small));

    std::string buffer(needed, '\0');
    DWORD length = needed;
    ASSERT_EQ(EncryptString(k.key, text, reinterpret_cast<BYTE*>(buffer.data()), &length), 1);
    EXPECT_EQ(length, needed);
    EXPECT_EQ(buffer.find("secret"), std::string::npos);

    std::string plain = "prefix:";
    ASSERT_EQ(DecryptToString(k.key, reinterpret_cast<const BYTE*>(buffer.data()), length, plain),
              1);
    EXPECT_EQ(plain, "prefix:" + text);
    EXPECT_EQ(DecryptToString(k.key, nullptr, 4, plain), 0);
    EXPECT_EQ(DecryptToString(k.key, reinterpret_cast<const BYTE*>(buffer.data()), 0, plain), 0);
    EXPECT_EQ(plain, "prefix:" + text);
}
