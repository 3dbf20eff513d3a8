// bench_signatures: the cost of describing an acting program.
//  - MD5, SHA-1 and SHA-256 of a 64 MB file through FileHashSet::ComputeHashes,
//    as a ratio to one SHA-256 pass over the same file (target: at most 2x,
//    which only one read pass for all three digests reaches);
//  - signature checks per second of a signed and of an unsigned program.
// Signed programs come from bin/signing-fixtures (made by the test run:
// ctest -R signing_fixtures); without them only unsigned files are checked.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "VostrelUtil/FileHashes.h"
#include "VostrelUtil/FileSignatures.h"

using namespace VostrelUtil;
using Clock = std::chrono::steady_clock;

namespace {

std::wstring ProgramDir() {
    wchar_t path[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir(path, n);
    return dir.substr(0, dir.find_last_of(L'\\'));
}

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

bool MakeFile(const std::wstring& path, size_t size) {
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    std::vector<unsigned char> block(1 << 20);
    for (size_t i = 0; i < block.size(); ++i) block[i] = static_cast<unsigned char>(i * 131 + 17);
    for (size_t written = 0; written < size; written += block.size()) {
        block[0] = static_cast<unsigned char>(written >> 20);
        fwrite(block.data(), 1, block.size(), f);
    }
    return fclose(f) == 0;
}

template <typename Fn>
double Seconds(Fn&& fn) {
    auto start = Clock::now();
    fn();
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void ChecksPerSecond(const wchar_t* label, const std::wstring& path, int rounds) {
    SignatureChecker checker;
    SignerInfo signer;
    SignatureStatus status = checker.VerifyFile(path, &signer);  // warm the caches
    double s = Seconds([&] {
        for (int i = 0; i < rounds; ++i) {
            SignerInfo each;
            checker.VerifyFile(path, &each);
        }
    });
    wprintf(L"signature checks, %ls (status %d): %.0f per second (%.2f ms each)\n", label,
            static_cast<int>(status), rounds / s, 1000.0 * s / rounds);
}

}  // namespace

int wmain() {
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    std::wstring big = std::wstring(temp) + L"bench_signatures_64mb.bin";
    if (!MakeFile(big, 64u << 20)) {
        fwprintf(stderr, L"cannot write %ls\n", big.c_str());
        return 1;
    }

    HashDigest reference;
    double one = 1e9, three = 1e9;
    FileHashSet set;
    set.AddHashKind(HASH_KIND_MD5);
    set.AddHashKind(HASH_KIND_SHA1);
    set.AddHashKind(HASH_KIND_SHA256);
    int ok = 1;
    for (int round = 0; round < 3; ++round) {  // best of three: the first read warms the cache
        one = std::min(one, Seconds([&] { ok &= HashFile(big, HASH_KIND_SHA256, reference); }));
        three = std::min(three, Seconds([&] { ok &= set.ComputeHashes(big); }));
    }
    DeleteFileW(big.c_str());
    if (!ok) {
        fwprintf(stderr, L"hashing failed\n");
        return 1;
    }
    wprintf(L"SHA-256 alone, 64 MB: %.3f s (%.0f MB/s)\n", one, 64 / one);
    wprintf(L"MD5 + SHA-1 + SHA-256 in one pass, 64 MB: %.3f s (%.0f MB/s)\n", three, 64 / three);
    wprintf(L"ratio to one SHA-256 pass: %.2f (target <= 2.00: %ls)\n", three / one, three / one <= 2 ? L"met" : L"MISSED");

    std::wstring fixtures = ProgramDir() + L"\\signing-fixtures\\";
    if (Exists(fixtures + L"kelmar.exe")) {
        ChecksPerSecond(L"signed", fixtures + L"kelmar.exe", 200);
        ChecksPerSecond(L"signed with time stamp", fixtures + L"timestamped.exe", 200);
        ChecksPerSecond(L"unsigned", fixtures + L"unsigned.exe", 500);
    } else {
        wprintf(L"no signed fixtures (run ctest -R signing_fixtures first)\n");
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        ChecksPerSecond(L"unsigned", self, 500);
    }
    return 0;
}
