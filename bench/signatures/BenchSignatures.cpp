// bench_signatures: the cost of describing an acting program.
//  - MD5, SHA-1 and SHA-256 of a 64 MB file through FileHashSet::ComputeHashes,
//    as a ratio to one SHA-256 pass over the same file (target: at most 2x,
//    which only one read pass for all three digests reaches);
//  - signature checks per second of a signed and of an unsigned program;
//  - one check of an unsigned program against a catalog folder of 1,000
//    catalogs with 100 members each (made in a temporary folder, not in the
//    system's store), the first check, which reads them all, and the later
//    ones, which the folder's index answers (target: at most 2x the check
//    against an empty folder);
//  - the same folder after one of its catalogs was rewritten, again and
//    again: the first check after each rewrite reads that catalog alone
//    (target: at most 2x a steady check, the median of each taken in turns);
//  - the same folder after a system update rewrote every catalog in place,
//    seven times over: the first check reads each changed catalog once, and
//    the second reads and digests none again (target: the median second at
//    most 2x the check against an empty folder; the spread is printed).
// Signed programs come from bin/signing-fixtures (made by the test run:
// ctest -R signing_fixtures); without them only unsigned files are checked.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "VostrelUtil/CatalogMembers.h"
#include "VostrelUtil/FileHashes.h"
#include "VostrelUtil/FileSignatures.h"
#include "testsupport/Arguments.h"
#include "testsupport/BenchJudging.h"
#include "testsupport/DerWriter.h"

using namespace VostrelUtil;
using testsupport::Median;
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

// --- Catalogs for the catalog-store line -------------------------------------

using testsupport::der::Bytes;
using testsupport::der::Cat;
using testsupport::der::Seq;
using testsupport::der::Set;
using testsupport::der::Tlv;

Bytes Oid(std::initializer_list<BYTE> content) { return Tlv(0x06, Bytes(content)); }

// An unsigned catalog (a signed message without signers, as the catalog
// reader needs no signature) whose members carry SHA-1 digests that no
// program has: catalog number, member number, then filler.
Bytes MadeCatalog(int number, int members) {
    const Bytes indirectData = Oid({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04});
    const Bytes peImageData = Oid({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x0F});
    const Bytes sha1 = Oid({0x2B, 0x0E, 0x03, 0x02, 0x1A});
    const Bytes null = {0x05, 0x00};
    Bytes list;
    for (int m = 0; m < members; ++m) {
        Bytes digest(20, 0x5A);
        digest[0] = static_cast<BYTE>(number >> 8);
        digest[1] = static_cast<BYTE>(number);
        digest[2] = static_cast<BYTE>(m);
        Bytes member = Seq({Tlv(0x04, digest),
                            Set({Seq({indirectData,
                                      Set({Seq({Seq({peImageData, Seq({Tlv(0x03, {0x00})})}),
                                                Seq({Seq({sha1, null}), Tlv(0x04, digest)})})})})})});
        list.insert(list.end(), member.begin(), member.end());
    }
    const Bytes time = Tlv(0x17, Bytes{'2', '6', '0', '1', '0', '1', '0', '0', '0', '0', '0', '0', 'Z'});
    Bytes fields = Cat({Seq({Oid({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0C, 0x01, 0x01})}),
                        Tlv(0x04, Bytes(16, 0x5B)), time,
                        Seq({Oid({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0C, 0x01, 0x02}), null}),
                        Tlv(0x30, list)});
    Bytes content = Seq({Oid({0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x01}),
                         Tlv(0xA0, Tlv(0x30, fields))});
    Bytes signedData = Seq({Tlv(0x02, {0x01}), Set({}), content, Set({})});
    return Seq({Oid({0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02}), Tlv(0xA0, signedData)});
}

bool WriteBytes(const std::wstring& path, const Bytes& bytes) {
    FILE* f = _wfopen(path.c_str(), L"wb");
    if (!f) return false;
    bool written = fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return fclose(f) == 0 && written;
}

// One check of an unsigned program as the checker makes it, with the
// catalogs of folder searched: its embedded signature, its hashes, the search.
double CheckSeconds(SignatureChecker& checker, const std::wstring& program,
                    const std::wstring& folder, int& listed) {
    return Seconds([&] {
        checker.VerifyFile(program);
        std::vector<std::wstring> tags;
        HANDLE file = CreateFileW(program.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
        if (file != INVALID_HANDLE_VALUE) {
            PeImageHashTags(file, {CALG_SHA1, CALG_SHA_256}, tags);
            CloseHandle(file);
        }
        std::vector<CatalogListing> listings;
        listed = FindCatalogListings(folder, tags, listings);
    });
}

// A catalog folder of 1,000 catalogs against an empty one.
int CatalogStoreLine(const std::wstring& program) {
    constexpr int kCatalogs = 1000, kMembers = 100, kRounds = 200;
    wchar_t temp[MAX_PATH];
    GetTempPathW(MAX_PATH, temp);
    const std::wstring empty = std::wstring(temp) + L"bench_signatures_no_catalogs";
    const std::wstring store = std::wstring(temp) + L"bench_signatures_catalogs";
    CreateDirectoryW(empty.c_str(), nullptr);
    CreateDirectoryW(store.c_str(), nullptr);
    uint64_t storeBytes = 0;
    for (int i = 0; i < kCatalogs; ++i) {
        Bytes catalog = MadeCatalog(i, kMembers);
        storeBytes += catalog.size();
        if (!WriteBytes(store + L"\\bench" + std::to_wstring(i) + L".cat", catalog)) {
            fwprintf(stderr, L"cannot write catalogs to %ls\n", store.c_str());
            return 0;
        }
    }

    SignatureChecker checker;
    int listed = 0;
    CheckSeconds(checker, program, empty, listed);  // warm the caches
    const double first = CheckSeconds(checker, program, store, listed);
    // The median of checks taken in turns, so that other work on the machine
    // weighs on both alike.
    std::vector<double> nones, laters;
    int listedLater = 0;
    for (int i = 0; i < kRounds; ++i) {
        nones.push_back(CheckSeconds(checker, program, empty, listedLater));
        laters.push_back(CheckSeconds(checker, program, store, listedLater));
        listed |= listedLater;
    }
    const double none = Median(nones);
    const double later = Median(laters);

    // What a later check spends on finding out whether the folder changed.
    double listing = 0;
    bool complete = false;
    for (int i = 0; i < kRounds; ++i)
        listing += Seconds([&] { complete = ListCatalogFiles(store).size() == kCatalogs; });
    listing /= kRounds;

    // One catalog rewritten (same name and size, other members), then the
    // first check after it and a steady one, again and again for other
    // catalogs. Each check follows a pause of its own, longer than the tick
    // in which a catalog just changed is still looked at, so that the two are
    // taken alike and the steady check is one.
    constexpr int kChangeRounds = 21;
    std::vector<double> steadies, firstsAfter;
    bool oneRewritten = true;
    for (int i = 0; i < kChangeRounds; ++i) {
        const int changed = (i * 37 + 11) % kCatalogs;
        oneRewritten &= WriteBytes(store + L"\\bench" + std::to_wstring(changed) + L".cat",
                                   MadeCatalog(2 * kCatalogs + i, kMembers));
        Sleep(150);
        firstsAfter.push_back(CheckSeconds(checker, program, store, listedLater));
        listed |= listedLater;
        Sleep(150);
        steadies.push_back(CheckSeconds(checker, program, store, listedLater));
        listed |= listedLater;
    }
    const double steady = Median(steadies);
    const double firstAfter = Median(firstsAfter);

    // A system update rewrites every catalog in place (same names and sizes,
    // other members), then two programs are checked at once; again for
    // other members each time, and the median of each check counts, as in
    // the lines above: one second check is one sample of a few milliseconds,
    // which the machine's other work can double.
    constexpr int kUpdateRounds = 7;
    bool rewritten = true;
    std::vector<double> afterUpdates, secondsAfterUpdate;
    for (int round = 0; round < kUpdateRounds; ++round) {
        for (int i = 0; i < kCatalogs; ++i)
            rewritten &= WriteBytes(store + L"\\bench" + std::to_wstring(i) + L".cat",
                                    MadeCatalog((3 + round) * kCatalogs + i, kMembers));
        afterUpdates.push_back(CheckSeconds(checker, program, store, listedLater));
        listed |= listedLater;
        secondsAfterUpdate.push_back(CheckSeconds(checker, program, store, listedLater));
        listed |= listedLater;
    }
    const testsupport::Spread afterUpdate = testsupport::SpreadOf(afterUpdates);
    const testsupport::Spread secondAfterUpdate = testsupport::SpreadOf(secondsAfterUpdate);

    ForEachCatalogFile(store, [](const std::wstring& path) { return DeleteFileW(path.c_str()) != 0; });
    RemoveDirectoryW(store.c_str());
    RemoveDirectoryW(empty.c_str());

    wprintf(L"unsigned-program check, empty catalog folder (median): %.3f ms\n", 1000 * none);
    wprintf(L"unsigned-program check, %d catalogs of %d members (%.1f MB), first check: %.1f ms%ls\n",
            kCatalogs, kMembers, storeBytes / 1048576.0, 1000 * first, listed ? L" (LISTED?)" : L"");
    wprintf(L"unsigned-program check, same folder, later checks (median): %.3f ms, %.2fx the empty folder "
            L"(target <= 2.00): %ls\n",
            1000 * later, later / none, later <= 2 * none ? L"met" : L"MISSED");
    wprintf(L"  of which listing the %d catalogs%ls: %.3f ms\n", kCatalogs,
            complete ? L"" : L" (INCOMPLETE)", 1000 * listing);
    wprintf(L"unsigned-program check after one of %d catalogs was rewritten%ls (median of %d): "
            L"first %.3f ms, steady %.3f ms, %.2fx a steady check (target <= 2.00): %ls\n",
            kCatalogs, oneRewritten ? L"" : L" (NOT REWRITTEN)", kChangeRounds, 1000 * firstAfter,
            1000 * steady, firstAfter / steady,
            oneRewritten && firstAfter <= 2 * steady ? L"met" : L"MISSED");
    wprintf(L"unsigned-program check after all %d catalogs were rewritten%ls (median of %d "
            L"rewrites): first %.1f ms (%.1f to %.1f), second %.3f ms (%.3f to %.3f, %.2fx to "
            L"%.2fx), %.2fx the empty folder (target <= 2.00): %ls\n",
            kCatalogs, rewritten ? L"" : L" (NOT REWRITTEN)", kUpdateRounds,
            1000 * afterUpdate.median, 1000 * afterUpdate.least, 1000 * afterUpdate.greatest,
            1000 * secondAfterUpdate.median, 1000 * secondAfterUpdate.least,
            1000 * secondAfterUpdate.greatest, secondAfterUpdate.least / none,
            secondAfterUpdate.greatest / none, secondAfterUpdate.median / none,
            rewritten && secondAfterUpdate.median <= 2 * none ? L"met" : L"MISSED");
    return 1;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // It takes no argument: one given is a mistake, refused before any work.
    if (!testsupport::ReadProgramOptions("bench_signatures", argc, argv, 1, {})) return 2;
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
    wprintf(L"ratio to one SHA-256 pass: %.2f (target <= 2.00: %ls)\n", three / one,
            three / one <= 2 ? L"met" : L"MISSED");

    std::wstring fixtures = ProgramDir() + L"\\signing-fixtures\\";
    if (Exists(fixtures + L"kelmar.exe")) {
        ChecksPerSecond(L"signed", fixtures + L"kelmar.exe", 200);
        ChecksPerSecond(L"signed with time stamp", fixtures + L"timestamped.exe", 200);
        ChecksPerSecond(L"unsigned", fixtures + L"unsigned.exe", 500);
        if (!CatalogStoreLine(fixtures + L"unsigned.exe")) return 1;
    } else {
        wprintf(L"no signed fixtures (run ctest -R signing_fixtures first)\n");
        wchar_t self[MAX_PATH];
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        ChecksPerSecond(L"unsigned", self, 500);
        if (!CatalogStoreLine(self)) return 1;
    }
    return 0;
}
