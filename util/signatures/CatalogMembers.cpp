#include "VostrelUtil/CatalogMembers.h"

#include <wincrypt.h>

#include <algorithm>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>
#include <unordered_map>

#include "CryptHandles.h"
#include "DerReader.h"
#include "VostrelUtil/FileHashes.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Text.h"

namespace VostrelUtil {

using detail::ReadElement;

namespace {

// Object identifiers as their DER content bytes.
constexpr BYTE kOidSignedData[] = {0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x02};
constexpr BYTE kOidCtl[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0A, 0x01};
constexpr BYTE kOidCatalogList[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x0C, 0x01, 0x01};
constexpr BYTE kOidIndirectData[] = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0x37, 0x02, 0x01, 0x04};

// Tags of the DER elements read here.
constexpr BYTE kInteger = 0x02;
constexpr BYTE kOctetString = 0x04;
constexpr BYTE kOid = 0x06;
constexpr BYTE kUtcTime = 0x17;
constexpr BYTE kGeneralizedTime = 0x18;
constexpr BYTE kSequence = 0x30;
constexpr BYTE kSet = 0x31;
constexpr BYTE kExplicit0 = 0xA0;

// No digest is longer than SHA-512's.
constexpr size_t kLongestDigest = 64;

template <size_t N>
bool IsOid(const BYTE* content, size_t length, const BYTE (&oid)[N]) {
    return length == N && memcmp(content, oid, N) == 0;
}

// A bounded run of DER elements: the content of one constructed element.
struct Span {
    const BYTE* p;
    const BYTE* end;
    bool Next(BYTE& tag, Span& inner) {
        const BYTE* content = nullptr;
        size_t length = 0;
        if (!ReadElement(p, end, tag, content, length)) return false;
        inner = Span{content, content + length};
        return true;
    }
    // The next element, which must carry this tag.
    bool Expect(BYTE tag, Span& inner) {
        BYTE found = 0;
        return Next(found, inner) && found == tag;
    }
    bool AtEnd() const { return p == end; }
};

// The digest of a SpcIndirectDataContent: SEQUENCE { data, DigestInfo
// SEQUENCE { AlgorithmIdentifier, OCTET STRING digest } }.
bool IndirectDataDigest(Span value, Span& digest) {
    Span content, data, info, algorithm;
    if (!value.Expect(kSequence, content) || !value.AtEnd()) return false;
    if (!content.Expect(kSequence, data) || !content.Expect(kSequence, info)) return false;
    if (!info.Expect(kSequence, algorithm) || !info.Expect(kOctetString, digest)) return false;
    size_t length = static_cast<size_t>(digest.end - digest.p);
    return length > 0 && length <= kLongestDigest;
}

// One trusted subject: SEQUENCE { OCTET STRING identifier, SET OF Attribute }.
// A member whose attributes hold no indirect data has no tag; a member that
// is not well formed spoils the whole catalog.
bool ReadMember(Span member, std::vector<std::wstring>& tags) {
    Span identifier, attributes;
    if (!member.Expect(kOctetString, identifier)) return false;
    if (member.AtEnd()) return true;
    if (!member.Expect(kSet, attributes) || !member.AtEnd()) return false;
    while (!attributes.AtEnd()) {
        Span attribute, oid, values;
        if (!attributes.Expect(kSequence, attribute) || !attribute.Expect(kOid, oid) ||
            !attribute.Expect(kSet, values))
            return false;
        if (!IsOid(oid.p, static_cast<size_t>(oid.end - oid.p), kOidIndirectData)) continue;
        Span digest;
        if (!IndirectDataDigest(values, digest)) return false;
        tags.push_back(
            TRVUtilities::BytesToHex(digest.p, static_cast<DWORD>(digest.end - digest.p), L""));
        return true;
    }
    return true;
}

// The certificate trust list: [version] subjectUsage [listIdentifier]
// [sequenceNumber] thisUpdate [nextUpdate] subjectAlgorithm [trustedSubjects]
// [extensions]. Tags are appended as members are read, also when a later one
// spoils the list: the caller keeps them only when the whole list holds.
bool ReadTrustList(Span list, std::vector<std::wstring>& tags) {
    BYTE tag = 0;
    Span element;
    if (!list.Next(tag, element)) return false;
    if (tag == kInteger && !list.Next(tag, element)) return false;
    if (tag != kSequence) return false;
    bool catalogUsage = false;
    while (!element.AtEnd()) {
        Span usage;
        if (!element.Expect(kOid, usage)) return false;
        if (IsOid(usage.p, static_cast<size_t>(usage.end - usage.p), kOidCatalogList))
            catalogUsage = true;
    }
    if (!catalogUsage) return false;

    // Up to the subject algorithm only optional numbers, identifiers and times.
    bool sawTime = false;
    do {
        if (!list.Next(tag, element)) return false;
        if (tag == kUtcTime || tag == kGeneralizedTime) {
            sawTime = true;
        } else if (tag != kOctetString && tag != kInteger && tag != kSequence) {
            return false;
        }
    } while (tag != kSequence);
    if (!sawTime) return false;

    if (list.AtEnd()) return true;
    if (!list.Next(tag, element)) return false;
    if (tag != kSequence) return tag == kExplicit0;  // extensions only: no members
    while (!element.AtEnd()) {
        Span member;
        if (!element.Expect(kSequence, member) || !ReadMember(member, tags)) return false;
    }
    return true;
}

}  // namespace

int DecodeCatalogMemberTags(const BYTE* der, size_t size, std::vector<std::wstring>& tags) {
    if (!der) return 0;
    Span file{der, der + size};
    Span contentInfo, oid, explicitContent, signedData, version, digestAlgorithms, encapsulated;
    if (!file.Expect(kSequence, contentInfo) || !file.AtEnd()) return 0;
    if (!contentInfo.Expect(kOid, oid) ||
        !IsOid(oid.p, static_cast<size_t>(oid.end - oid.p), kOidSignedData))
        return 0;
    if (!contentInfo.Expect(kExplicit0, explicitContent) ||
        !explicitContent.Expect(kSequence, signedData))
        return 0;
    if (!signedData.Expect(kInteger, version) || !signedData.Expect(kSet, digestAlgorithms) ||
        !signedData.Expect(kSequence, encapsulated))
        return 0;
    Span type, listContent, list;
    if (!encapsulated.Expect(kOid, type) ||
        !IsOid(type.p, static_cast<size_t>(type.end - type.p), kOidCtl))
        return 0;
    if (!encapsulated.Expect(kExplicit0, listContent) || !listContent.Expect(kSequence, list))
        return 0;
    std::vector<std::wstring> found;
    if (!ReadTrustList(list, found)) return 0;
    tags.insert(tags.end(), found.begin(), found.end());
    return 1;
}

namespace {
uint32_t Le32(const BYTE* p) {
    return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
           (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
}  // namespace

int PeImageHashRanges(const BYTE* header, size_t headerSize, uint64_t fileSize,
                      std::vector<FileRange>& ranges) {
    if (!header || headerSize < 0x40 || headerSize > fileSize) return 0;
    if (header[0] != 'M' || header[1] != 'Z') return 0;
    const uint64_t pe = Le32(header + 0x3C);
    // Signature (4), file header (20), then the optional header.
    const uint64_t optional = pe + 24;
    if (optional + 2 > headerSize || memcmp(header + pe, "PE\0\0", 4) != 0) return 0;
    const uint16_t magic = static_cast<uint16_t>(header[optional] | (header[optional + 1] << 8));
    uint64_t countField = 0;
    uint64_t directories = 0;
    if (magic == 0x10B) {  // PE32
        countField = optional + 92;
        directories = optional + 96;
    } else if (magic == 0x20B) {  // PE32+
        countField = optional + 108;
        directories = optional + 112;
    } else {
        return 0;
    }
    const uint64_t checksum = optional + 64;
    if (countField + 4 > headerSize) return 0;
    const uint32_t directoryCount = Le32(header + countField);
    std::vector<FileRange> parts;
    parts.push_back({0, checksum});
    if (directoryCount <= 4) {  // no certificate-table entry at all
        parts.push_back({checksum + 4, fileSize - (checksum + 4)});
    } else {
        const uint64_t entry = directories + 4 * 8;
        if (entry + 8 > headerSize) return 0;
        const uint64_t tableOffset = Le32(header + entry);
        const uint64_t tableSize = Le32(header + entry + 4);
        uint64_t end = fileSize;
        if (tableOffset != 0 && tableSize != 0) {
            if (tableOffset < entry + 8 || tableOffset + tableSize > fileSize) return 0;
            end = tableOffset;
        }
        parts.push_back({checksum + 4, entry - (checksum + 4)});
        parts.push_back({entry + 8, end - (entry + 8)});
    }
    ranges = std::move(parts);
    return 1;
}

uint32_t PeImageHashPadding(const std::vector<FileRange>& ranges, uint64_t fileSize) {
    if (ranges.empty()) return 0;
    const FileRange& last = ranges.back();
    if (last.offset + last.length != fileSize) return 0;
    return static_cast<uint32_t>((8 - fileSize % 8) % 8);
}

int PeImageHashTags(HANDLE file, const std::vector<ALG_ID>& algorithms,
                    std::vector<std::wstring>& tags) {
    LARGE_INTEGER size{};
    if (algorithms.empty() || !file || file == INVALID_HANDLE_VALUE ||
        !GetFileSizeEx(file, &size) || size.QuadPart <= 0)
        return 0;
    const uint64_t fileSize = static_cast<uint64_t>(size.QuadPart);
    // Every header field read lies in the first 64 KiB of any program.
    std::vector<BYTE> header(static_cast<size_t>(std::min<uint64_t>(fileSize, 64 * 1024)));
    LARGE_INTEGER start{};
    DWORD got = 0;
    if (!SetFilePointerEx(file, start, nullptr, FILE_BEGIN) ||
        !ReadFile(file, header.data(), static_cast<DWORD>(header.size()), &got, nullptr) ||
        got != header.size())
        return 0;
    std::vector<FileRange> ranges;
    if (!PeImageHashRanges(header.data(), header.size(), fileSize, ranges)) return 0;

    detail::UniqueCryptProvider provider;
    if (!CryptAcquireContextW(provider.put(), nullptr, nullptr, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
        return 0;
    std::vector<detail::UniqueCryptHash> hashes(algorithms.size());
    for (size_t i = 0; i < algorithms.size(); ++i) {
        if (!CryptCreateHash(provider.get(), algorithms[i], 0, 0, hashes[i].put())) return 0;
    }
    auto hashAll = [&hashes](const BYTE* data, DWORD count) {
        for (auto& hash : hashes) {
            if (!CryptHashData(hash.get(), data, count, 0)) return false;
        }
        return true;
    };
    std::vector<BYTE> block(64 * 1024);
    for (const FileRange& range : ranges) {
        LARGE_INTEGER at{};
        at.QuadPart = static_cast<LONGLONG>(range.offset);
        if (!SetFilePointerEx(file, at, nullptr, FILE_BEGIN)) return 0;
        uint64_t left = range.length;
        while (left > 0) {
            DWORD want = static_cast<DWORD>(std::min<uint64_t>(left, block.size()));
            if (!ReadFile(file, block.data(), want, &got, nullptr) || got != want) return 0;
            if (!hashAll(block.data(), got)) return 0;
            left -= got;
        }
    }
    const BYTE zeros[8] = {};
    const uint32_t padding = PeImageHashPadding(ranges, fileSize);
    if (padding && !hashAll(zeros, padding)) return 0;
    std::vector<std::wstring> made;
    for (auto& hash : hashes) {
        BYTE digest[kLongestDigest];
        DWORD length = sizeof(digest);
        if (!CryptGetHashParam(hash.get(), HP_HASHVAL, digest, &length, 0)) return 0;
        made.push_back(TRVUtilities::BytesToHex(digest, length, L""));
    }
    tags.insert(tags.end(), made.begin(), made.end());
    return 1;
}

int PeImageHashTag(HANDLE file, ALG_ID algorithm, std::wstring& tag) {
    std::vector<std::wstring> tags;
    if (!PeImageHashTags(file, {algorithm}, tags)) return 0;
    tag = tags.front();
    return 1;
}

int ReadCatalogFileBytes(const std::wstring& path, std::string& bytes) {
    TRVUtilities::UniqueFile file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    LARGE_INTEGER size{};
    std::string read;
    DWORD got = 0;
    // Real catalogs stay far below 64 MiB; a larger file is not read whole.
    if (file && GetFileSizeEx(file.get(), &size) && size.QuadPart > 0 &&
        size.QuadPart <= (64 << 20)) {
        read.resize(static_cast<size_t>(size.QuadPart));
        if (!ReadFile(file.get(), read.data(), static_cast<DWORD>(read.size()), &got, nullptr) ||
            got != read.size())
            read.clear();
    }
    if (read.empty()) {
        TRVUtilities::ProgramLog.Write(L"ERROR(ReadCatalogMemberTags): cannot read " + path);
        return 0;
    }
    bytes = std::move(read);
    return 1;
}

int DecodeCatalogFileTags(const std::wstring& path, const std::string& bytes,
                          std::vector<std::wstring>& tags) {
    if (!DecodeCatalogMemberTags(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), tags)) {
        TRVUtilities::ProgramLog.Write(L"ERROR(ReadCatalogMemberTags): not a catalog: " + path);
        return 0;
    }
    return 1;
}

int ReadCatalogMemberTags(const std::wstring& path, std::vector<std::wstring>& tags) {
    std::string bytes;
    return ReadCatalogFileBytes(path, bytes) && DecodeCatalogFileTags(path, bytes, tags);
}

std::wstring SystemCatalogFolder() {
    wchar_t system[MAX_PATH];
    UINT length = GetSystemDirectoryW(system, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    // DRIVER_ACTION_VERIFY, the subsystem whose catalog administrator the
    // checkers acquire.
    return std::wstring(system, length) + L"\\catroot\\{F750E6C3-38EE-11D1-85E5-00C04FC295EE}";
}

namespace {

uint64_t Quad(const LARGE_INTEGER& value) {
    return static_cast<uint64_t>(value.QuadPart);
}

bool IsCatalogName(const wchar_t* name, size_t length) {
    return length > 4 && _wcsnicmp(name + length - 4, L".cat", 4) == 0;
}

}  // namespace

std::vector<CatalogFileStamp> ListCatalogFiles(const std::wstring& folder) {
    std::vector<CatalogFileStamp> files;
    // The folder's own listing carries each file's identity and change time;
    // opening every catalog for them would cost as much as reading it.
    TRVUtilities::UniqueFile directory(CreateFileW(
        folder.c_str(), FILE_LIST_DIRECTORY, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!directory) return files;
    std::vector<BYTE> buffer(64 * 1024);
    FILE_INFO_BY_HANDLE_CLASS kind = FileIdBothDirectoryRestartInfo;
    while (GetFileInformationByHandleEx(directory.get(), kind, buffer.data(),
                                        static_cast<DWORD>(buffer.size()))) {
        kind = FileIdBothDirectoryInfo;
        for (size_t at = 0;;) {
            const auto* entry = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer.data() + at);
            const size_t length = entry->FileNameLength / sizeof(wchar_t);
            if (!(entry->FileAttributes & FILE_ATTRIBUTE_DIRECTORY) &&
                IsCatalogName(entry->FileName, length)) {
                files.push_back({std::wstring(entry->FileName, length), Quad(entry->EndOfFile),
                                 Quad(entry->LastWriteTime), Quad(entry->ChangeTime),
                                 Quad(entry->FileId)});
            }
            if (entry->NextEntryOffset == 0) break;
            at += entry->NextEntryOffset;
        }
    }
    const DWORD error = GetLastError();
    if (error != ERROR_NO_MORE_FILES && error != ERROR_FILE_NOT_FOUND)
        TRVUtilities::ProgramLog.Write(L"ERROR(ListCatalogFiles): listing " + folder +
                                       L" stopped with error " + std::to_wstring(error));
    return files;
}

uint64_t StampTickOf(const CatalogFileStamp& stamp) {
    constexpr uint64_t kSecond = 10000000;
    return stamp.changeTime % kSecond != 0 ? kFineStampTick : kStampTick;
}

bool StampMayHideAChange(const CatalogFileStamp& stamp, uint64_t confirmedAt) {
    return stamp.changeTime == 0 || stamp.changeTime + StampTickOf(stamp) > confirmedAt;
}

int ForEachCatalogFile(const std::wstring& folder,
                       const std::function<bool(const std::wstring& path)>& visit) {
    std::vector<CatalogFileStamp> files = ListCatalogFiles(folder);
    for (const CatalogFileStamp& file : files) {
        if (!visit(folder + L"\\" + file.name)) break;
    }
    return files.empty() ? 0 : 1;
}

namespace {

// The digest a tag spells, appended to bytes; false (bytes untouched) for a
// tag that is no hexadecimal digest.
bool AppendDigest(const std::wstring& tag, std::string& bytes) {
    if (tag.empty() || tag.size() % 2 != 0 || tag.size() / 2 > kLongestDigest) return false;
    BYTE digest[kLongestDigest];
    for (size_t i = 0; i < tag.size(); i += 2) {
        if (!TRVUtilities::HexPairToByte(tag[i], tag[i + 1], digest[i / 2])) return false;
    }
    bytes.append(reinterpret_cast<const char*>(digest), tag.size() / 2);
    return true;
}

}  // namespace

CatalogDigests::CatalogDigests(std::wstring catalogPath, const std::vector<std::wstring>& tags)
    : path(std::move(catalogPath)) {
    for (const std::wstring& tag : tags) {
        const size_t offset = bytes.size();
        if (!AppendDigest(tag, bytes)) continue;
        digests.push_back(
            {static_cast<uint32_t>(offset), static_cast<uint8_t>(bytes.size() - offset)});
    }
    auto order = [this](const Digest& a, const Digest& b) {
        return bytes.compare(a.offset, a.length, bytes, b.offset, b.length) < 0;
    };
    auto same = [this](const Digest& a, const Digest& b) {
        return bytes.compare(a.offset, a.length, bytes, b.offset, b.length) == 0;
    };
    std::sort(digests.begin(), digests.end(), order);
    digests.erase(std::unique(digests.begin(), digests.end(), same), digests.end());
}

namespace {

// Orders two digests as std::string orders their bytes.
int CompareDigest(const BYTE* a, size_t aLength, const BYTE* b, size_t bLength) {
    const int order = memcmp(a, b, std::min(aLength, bLength));
    if (order != 0) return order;
    return aLength < bLength ? -1 : aLength > bLength ? 1 : 0;
}

const BYTE* DigestBytes(const CatalogDigests& catalog, uint32_t offset) {
    return reinterpret_cast<const BYTE*>(catalog.bytes.data()) + offset;
}

}  // namespace

void CatalogListingIndex::Add(const std::wstring& catalogPath,
                              const std::vector<std::wstring>& tags) {
    order_.push_back(std::make_shared<const CatalogDigests>(catalogPath, tags));
    finished_ = false;
}

void CatalogListingIndex::Assign(std::vector<Catalog> catalogs) {
    order_ = std::move(catalogs);
    finished_ = false;
}

bool CatalogListingIndex::Less(const Entry& a, const Entry& b) {
    return CompareDigest(DigestBytes(*a.catalog, a.offset), a.length,
                         DigestBytes(*b.catalog, b.offset), b.length) < 0;
}

void CatalogListingIndex::Finish() {
    auto raw = [](const std::vector<Catalog>& catalogs) {
        std::vector<const CatalogDigests*> pointers;
        pointers.reserve(catalogs.size());
        for (const Catalog& c : catalogs) {
            if (c) pointers.push_back(c.get());
        }
        std::sort(pointers.begin(), pointers.end());
        pointers.erase(std::unique(pointers.begin(), pointers.end()), pointers.end());
        return pointers;
    };
    const std::vector<const CatalogDigests*> before = raw(indexed_), after = raw(order_);
    std::vector<const CatalogDigests*> gone, added;
    std::set_difference(before.begin(), before.end(), after.begin(), after.end(),
                        std::back_inserter(gone));
    std::set_difference(after.begin(), after.end(), before.begin(), before.end(),
                        std::back_inserter(added));

    // The index changes where the catalogs gone list their digests and where
    // the new ones' digests fall. Both places are found by search and the
    // entries between them are moved in runs, within the index's own memory:
    // after one catalog changed, finishing moves the index once and compares
    // only the digests of that catalog. (Memory just taken from the system
    // costs more to fill than moving within memory already used: under Wine
    // filling 1.6 MB anew took longer than a steady check.) Each catalog
    // lists a digest once.
    std::vector<size_t> drop;  // entries of catalogs gone
    for (const CatalogDigests* catalog : gone) {
        for (const CatalogDigests::Digest& d : catalog->digests) {
            const Entry wanted{catalog, d.offset, d.length};
            auto [from, to] = std::equal_range(entries_.begin(), entries_.end(), wanted, Less);
            for (; from != to; ++from) {
                if (from->catalog == catalog)
                    drop.push_back(static_cast<size_t>(from - entries_.begin()));
            }
        }
    }
    std::sort(drop.begin(), drop.end());
    std::vector<Entry> fresh;
    for (const CatalogDigests* catalog : added) {
        for (const CatalogDigests::Digest& d : catalog->digests)
            fresh.push_back({catalog, d.offset, d.length});
    }
    std::sort(fresh.begin(), fresh.end(), Less);
    std::unordered_map<const CatalogDigests*, uint32_t> position;
    position.reserve(order_.size());
    for (size_t i = 0; i < order_.size(); ++i)
        position.try_emplace(order_[i].get(), static_cast<uint32_t>(i));
    std::vector<Catalog> indexed = order_;
    std::vector<size_t> place(fresh.size());  // of each fresh entry, once the others are gone
    const size_t kept = entries_.size() - drop.size();
    if (entries_.capacity() < kept + fresh.size()) entries_.reserve(kept + fresh.size() + kept / 8);

    // Nothing below takes memory or fails. The entries gone, out: the runs
    // between them move down.
    if (!drop.empty()) {
        auto to = entries_.begin() + static_cast<ptrdiff_t>(drop.front());
        for (size_t j = 0; j < drop.size(); ++j) {
            const size_t end = j + 1 < drop.size() ? drop[j + 1] : entries_.size();
            to = std::copy(entries_.begin() + static_cast<ptrdiff_t>(drop[j] + 1),
                           entries_.begin() + static_cast<ptrdiff_t>(end), to);
        }
        entries_.resize(kept);
    }
    // The new entries in, from the last: the runs above each place move up.
    for (size_t k = 0; k < fresh.size(); ++k)
        place[k] = static_cast<size_t>(
            std::upper_bound(entries_.begin(), entries_.end(), fresh[k], Less) - entries_.begin());
    entries_.resize(kept + fresh.size());
    size_t top = kept;  // the old entries not yet moved: [0, top)
    for (size_t k = fresh.size(); k-- > 0;) {
        const size_t at = place[k];
        std::copy_backward(entries_.begin() + static_cast<ptrdiff_t>(at),
                           entries_.begin() + static_cast<ptrdiff_t>(top),
                           entries_.begin() + static_cast<ptrdiff_t>(at + k + 1 + (top - at)));
        entries_[at + k] = fresh[k];
        top = at;
    }

    position_.swap(position);
    indexed_.swap(indexed);
    finished_ = true;
}

int CatalogListingIndex::Find(const std::vector<std::wstring>& tags, std::wstring& catalogPath,
                              std::wstring& tag) const {
    std::vector<CatalogListing> listings;
    if (!FindAll(tags, listings)) return 0;
    catalogPath = listings.front().catalogPath;
    tag = listings.front().tag;
    return 1;
}

int CatalogListingIndex::FindAll(const std::vector<std::wstring>& tags,
                                 std::vector<CatalogListing>& listings) const {
    if (!finished_) return 0;
    // Position in search order to the first of tags the catalog lists.
    std::map<uint32_t, const std::wstring*> found;
    std::string digest;
    for (const std::wstring& wanted : tags) {
        digest.clear();
        if (!AppendDigest(wanted, digest)) continue;
        const BYTE* d = reinterpret_cast<const BYTE*>(digest.data());
        auto at = std::lower_bound(
            entries_.begin(), entries_.end(), digest, [d](const Entry& e, const std::string& w) {
                return CompareDigest(DigestBytes(*e.catalog, e.offset), e.length, d, w.size()) < 0;
            });
        for (; at != entries_.end() && CompareDigest(DigestBytes(*at->catalog, at->offset),
                                                     at->length, d, digest.size()) == 0;
             ++at)
            found.try_emplace(position_.at(at->catalog), &wanted);
    }
    if (found.empty()) return 0;
    std::vector<CatalogListing> all;
    all.reserve(found.size());
    for (const auto& [position, wanted] : found) all.push_back({indexed_[position]->path, *wanted});
    listings = std::move(all);
    return 1;
}

namespace {

uint64_t SystemTimeNow() {
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    return (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
}

// What a catalog holds, told by the digest of its bytes.
std::string BytesDigest(const std::string& bytes) {
    HashDigest digest;
    if (!HashBytes(reinterpret_cast<const BYTE*>(bytes.data()), bytes.size(), CALG_SHA_256, digest))
        return std::string();
    return ToHexText(digest);
}

constexpr size_t kNotHeld = static_cast<size_t>(-1);

}  // namespace

CatalogFolderIndex::CatalogFolderIndex(Reader read, Lister list, Clock now, Loader load)
    : read_(std::move(read)),
      list_(std::move(list)),
      now_(now ? std::move(now) : SystemTimeNow),
      load_(load ? std::move(load) : ReadCatalogFileBytes) {}

CatalogFolderIndex::HeldCatalog CatalogFolderIndex::Held(const std::wstring& path,
                                                         const CatalogFileStamp& stamp,
                                                         uint64_t readAt, bool loaded,
                                                         const std::string& bytes,
                                                         const std::string* digest) const {
    HeldCatalog held{stamp, std::string(), readAt, nullptr, loaded};
    // A catalog whose stamp cannot tell a change yet is digested from the
    // bytes read: a change after the read shows as other bytes later.
    if (loaded && StampMayHideAChange(stamp, readAt))
        held.digest = digest ? *digest : BytesDigest(bytes);
    // One that is no catalog is logged (by the reader) at each read of it,
    // which is once per change, and left out.
    std::vector<std::wstring> tags;
    if (loaded && read_(path, bytes, tags))
        held.members = std::make_shared<const CatalogDigests>(path, tags);
    return held;
}

const CatalogListingIndex& CatalogFolderIndex::IndexOf(
    const std::wstring& folder, const std::vector<CatalogFileStamp>& listing) {
    Folder& held = folders_[folder];
    // The catalog held for each listed file, when its stamp is the one
    // listed before its read.
    std::vector<size_t> from(listing.size(), kNotHeld);
    bool sameNames = held.built && listing.size() == held.catalogs.size();
    for (size_t i = 0; sameNames && i < listing.size(); ++i)
        sameNames = held.catalogs[i].stamp.name == listing[i].name;
    if (sameNames) {
        for (size_t i = 0; i < listing.size(); ++i) {
            if (held.catalogs[i].stamp == listing[i]) from[i] = i;
        }
    } else {
        std::unordered_map<std::wstring, size_t> byName;
        byName.reserve(held.catalogs.size());
        for (size_t j = 0; j < held.catalogs.size(); ++j)
            byName.emplace(held.catalogs[j].stamp.name, j);
        for (size_t i = 0; i < listing.size(); ++i) {
            auto at = byName.find(listing[i].name);
            if (at != byName.end() && held.catalogs[at->second].stamp == listing[i])
                from[i] = at->second;
        }
    }
    // A catalog that could not be read (held open by its installer, say) is
    // tried again whenever the folder changed, as when the folder was read
    // whole; a steady folder does not log it at every search.
    if (!sameNames || std::count(from.begin(), from.end(), kNotHeld) > 0) {
        for (size_t& f : from) {
            if (f != kNotHeld && !held.catalogs[f].loaded) f = kNotHeld;
        }
    }

    // Equal stamps still hide a catalog rewritten within the tick of its last
    // change: those are told by their bytes, until they are seen a tick
    // after the change (by their read or a later look); from then on a
    // rewrite moves the change time, which the stamp shows. The moment is
    // noted before the bytes are taken, and each catalog's bytes are taken
    // once: what it is known by (its digest) and what it lists come from the
    // same bytes, so a rewrite at any point after is seen at the next search.
    std::map<size_t, HeldCatalog> fresh;  // by place in the listing
    std::string bytes;
    for (size_t i = 0; i < listing.size(); ++i) {
        const std::wstring path = folder + L"\\" + listing[i].name;
        if (from[i] == kNotHeld) {
            const uint64_t readAt = now_();
            const bool loaded = load_(path, bytes) != 0;
            fresh.emplace(i, Held(path, listing[i], readAt, loaded, bytes, nullptr));
            continue;
        }
        HeldCatalog& kept = held.catalogs[from[i]];
        if (!StampMayHideAChange(listing[i], kept.confirmedAt)) continue;
        const uint64_t seenAt = now_();
        const bool loaded = load_(path, bytes) != 0;
        const std::string digest = loaded ? BytesDigest(bytes) : std::string();
        if (digest == kept.digest) {
            kept.confirmedAt = seenAt;
            continue;
        }
        fresh.emplace(i, Held(path, listing[i], seenAt, loaded, bytes, &digest));
    }
    // Nothing read and every name in its place: nothing changed.
    if (fresh.empty() && sameNames) return held.index;

    std::vector<CatalogListingIndex::Catalog> members;
    members.reserve(listing.size());
    for (size_t i = 0; i < listing.size(); ++i) {
        auto read = fresh.find(i);
        const HeldCatalog& now = read != fresh.end() ? read->second : held.catalogs[from[i]];
        if (now.members) members.push_back(now.members);
    }
    // Catalogs added, removed, renamed or moved in the listing: the list of
    // what is held is made anew (before anything is changed); else the
    // catalogs read take their places.
    std::vector<HeldCatalog> catalogs;
    if (!sameNames) {
        catalogs.reserve(listing.size());
        for (size_t i = 0; i < listing.size(); ++i) {
            auto read = fresh.find(i);
            catalogs.push_back(read != fresh.end() ? read->second : held.catalogs[from[i]]);
        }
    }
    held.index.Assign(std::move(members));
    held.index.Finish();
    if (sameNames) {
        for (auto& [i, read] : fresh) held.catalogs[i] = std::move(read);
    } else {
        held.catalogs = std::move(catalogs);
    }
    held.built = true;
    return held.index;
}

int CatalogFolderIndex::Find(const std::wstring& folder, const std::vector<std::wstring>& tags,
                             std::wstring& catalogPath, std::wstring& tag) {
    if (folder.empty() || tags.empty()) return 0;
    const std::vector<CatalogFileStamp> listing = list_(folder);
    std::lock_guard<std::mutex> lock(mutex_);
    return IndexOf(folder, listing).Find(tags, catalogPath, tag);
}

int CatalogFolderIndex::FindAll(const std::wstring& folder, const std::vector<std::wstring>& tags,
                                std::vector<CatalogListing>& listings) {
    if (folder.empty() || tags.empty()) return 0;
    const std::vector<CatalogFileStamp> listing = list_(folder);
    std::lock_guard<std::mutex> lock(mutex_);
    return IndexOf(folder, listing).FindAll(tags, listings);
}

namespace {
CatalogFolderIndex& ProcessCatalogIndex() {
    static CatalogFolderIndex index;
    return index;
}
}  // namespace

int FindCatalogListing(const std::wstring& folder, const std::vector<std::wstring>& tags,
                       std::wstring& catalogPath, std::wstring& tag) {
    return ProcessCatalogIndex().Find(folder, tags, catalogPath, tag);
}

int FindCatalogListings(const std::wstring& folder, const std::vector<std::wstring>& tags,
                        std::vector<CatalogListing>& listings) {
    return ProcessCatalogIndex().FindAll(folder, tags, listings);
}

}  // namespace VostrelUtil
