#pragma once
// Catalog files read by this module itself: which file hashes a catalog lists,
// and the Authenticode image hash of a program that catalogs list it by.
//
// The platform's catalog functions are not used to read catalogs: some
// fault on catalogs that other tools make and verify (members enumerated
// with a provider handle, and the catalog search by hash, which does that),
// and a fault there would end the checking process at its first unsigned
// program.

#include <windows.h>
#include <wincrypt.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace VostrelUtil {

// The member tags of a catalog file (its whole DER bytes): for every member
// that carries indirect data, the digest of that data in upper-case
// hexadecimal, two digits per byte, in the catalog's order. A catalog is a
// PKCS #7 signed message whose content is a certificate trust list of catalog
// usage (1.3.6.1.4.1.311.12.1.1). 1 when the bytes are such a catalog (its
// list may be empty); 0 for anything else, tags untouched.
int DecodeCatalogMemberTags(const BYTE* der, size_t size, std::vector<std::wstring>& tags);

// A part of a file: offset and length in bytes.
struct FileRange {
    uint64_t offset = 0;
    uint64_t length = 0;
};

// The parts of a PE file its Authenticode image hash covers: everything but
// the header checksum, the certificate-table directory entry and the
// certificate table. header: the file's first bytes (all of its headers);
// fileSize: the whole file's length. 1 with the ranges; 0 when the bytes are
// not a PE file whose headers lie inside them, ranges untouched.
int PeImageHashRanges(const BYTE* header, size_t headerSize, uint64_t fileSize,
                      std::vector<FileRange>& ranges);

// The zero bytes the image hash adds after the ranges: a file whose hashed
// part runs to its end (it has no certificate table) and whose length is no
// multiple of 8 is hashed as if zeros filled it up to the next multiple, as
// Windows and osslsigncode hash it. 0 when the ranges stop short of the end.
uint32_t PeImageHashPadding(const std::vector<FileRange>& ranges, uint64_t fileSize);

// The image hash of an open PE file with a CryptoAPI algorithm (CALG_SHA1 or
// CALG_SHA_256) as a member tag; 0 for a file that is not a PE file or cannot
// be read, tag untouched. The file position is left where the reads end.
int PeImageHashTag(HANDLE file, ALG_ID algorithm, std::wstring& tag);
// The same for several algorithms in one read pass: one tag per algorithm,
// in their order, appended to tags only when every one was made.
int PeImageHashTags(HANDLE file, const std::vector<ALG_ID>& algorithms,
                    std::vector<std::wstring>& tags);

// The member tags of a catalog file on disk; a file that cannot be read or is
// no catalog is logged and gives 0.
int ReadCatalogMemberTags(const std::wstring& path, std::vector<std::wstring>& tags);
// The whole bytes of a catalog file (real ones stay far below 64 MiB); 0 for
// a file that cannot be read whole or is larger, logged, bytes untouched.
int ReadCatalogFileBytes(const std::wstring& path, std::string& bytes);
// The member tags of a catalog file's bytes read from path; 0 for bytes that
// are no catalog, logged with the path, tags untouched.
int DecodeCatalogFileTags(const std::wstring& path, const std::string& bytes,
                          std::vector<std::wstring>& tags);

// The system's catalog folder of the driver-verification subsystem, where
// registered catalogs are kept.
std::wstring SystemCatalogFolder();

// Calls visit with the path of every "*.cat" file of folder, in the order
// the folder lists them, until visit returns false. 0 when the folder holds
// none.
int ForEachCatalogFile(const std::wstring& folder,
                       const std::function<bool(const std::wstring& path)>& visit);

// The first catalog of folder (its "*.cat" files in the order the folder
// lists them) that lists one of the tags: 1 with its path and the first of
// the tags it lists; 0 when none does, outputs untouched. Files that are no
// catalog are logged and skipped.
//
// A system's catalog store holds thousands of catalogs, and every unsigned
// program checked is searched for, so the catalogs are not read for each
// search: one process-wide CatalogFolderIndex answers, and reads again only
// the catalogs of a folder that changed.
int FindCatalogListing(const std::wstring& folder, const std::vector<std::wstring>& tags,
                       std::wstring& catalogPath, std::wstring& tag);

// One catalog that lists a file, and the first of the file's tags it lists.
struct CatalogListing {
    std::wstring catalogPath;
    std::wstring tag;
    bool operator==(const CatalogListing&) const = default;
};

// Every catalog of folder that lists one of the tags, in the order the
// folder lists them: a file is signed when any of them holds a valid
// signature, so a catalog listed first that holds none must not hide a later
// one. 1 with the listings; 0 when none lists a tag, listings untouched.
int FindCatalogListings(const std::wstring& folder, const std::vector<std::wstring>& tags,
                        std::vector<CatalogListing>& listings);

// The digests one catalog lists, as the listing index keeps them: the bytes
// each of its member tags spells, sorted, each once (a tag that is no
// hexadecimal digest is left out). Made once per read of the catalog and
// kept, shared by every index built while the catalog stays as it was.
struct CatalogDigests {
    CatalogDigests(std::wstring catalogPath, const std::vector<std::wstring>& tags);
    struct Digest {
        uint32_t offset;  // in bytes
        uint8_t length;
    };
    std::wstring path;
    std::string bytes;            // the digests one after another
    std::vector<Digest> digests;  // sorted by their bytes, each once
};

// Which catalogs list a tag, for catalogs added in the order they are
// searched. Tags are kept as the digest bytes their hexadecimal text spells
// (a store's catalogs list hundreds of thousands of members); a tag that is
// no such text is never listed.
class CatalogListingIndex {
public:
    using Catalog = std::shared_ptr<const CatalogDigests>;
    // The next catalog in search order with its member tags.
    void Add(const std::wstring& catalogPath, const std::vector<std::wstring>& tags);
    // The catalogs in search order from now on, in place of those added. A
    // catalog the index already holds keeps its entries: finishing costs a
    // search for each digest of a catalog gone or new, the sorting of the
    // new ones and a copy of the index, however large it is.
    void Assign(std::vector<Catalog> catalogs);
    // Done adding: Find answers from here on (until the next Add or Assign).
    void Finish();
    // As FindCatalogListing over the catalogs added: 1 with the path of the
    // first catalog listing one of tags and the first of tags it lists; 0
    // when none does (or before Finish), outputs untouched.
    int Find(const std::vector<std::wstring>& tags, std::wstring& catalogPath,
             std::wstring& tag) const;
    // As FindCatalogListings over the catalogs added: every catalog listing
    // one of tags, in search order, each with the first of tags it lists.
    int FindAll(const std::vector<std::wstring>& tags, std::vector<CatalogListing>& listings) const;
    size_t CatalogCount() const { return order_.size(); }

private:
    struct Entry {
        const CatalogDigests* catalog;  // one of indexed_
        uint32_t offset;                // of the digest in the catalog's bytes
        uint8_t length;
    };
    static bool Less(const Entry& a, const Entry& b);
    std::vector<Catalog> order_;    // in search order, as added or assigned
    std::vector<Catalog> indexed_;  // those entries_ hold, in search order
    // Sorted by digest, one per digest and catalog.
    std::vector<Entry> entries_;
    // Where each catalog of indexed_ stands in search order.
    std::unordered_map<const CatalogDigests*, uint32_t> position_;
    bool finished_ = false;
};

// A "*.cat" file as the folder lists it. Copies and installers keep a
// file's name, size and last-write time, so those say little; its identity
// in the volume and the time anything about it last changed (which no
// copy keeps) tell a replacement apart.
struct CatalogFileStamp {
    std::wstring name;
    uint64_t size = 0;
    uint64_t lastWrite = 0;
    uint64_t changeTime = 0;  // 0: the platform gives none
    uint64_t fileId = 0;
    bool operator==(const CatalogFileStamp&) const = default;
};

// The "*.cat" files of folder in the order the folder lists them (none when
// the folder is missing).
std::vector<CatalogFileStamp> ListCatalogFiles(const std::wstring& folder);

// File systems keep times in ticks of their own: a file changed again within
// the tick of its last change keeps its change time. Those that keep whole
// seconds only tick up to 2 s; those that keep finer times follow the
// system's clock, which moves in steps of up to about 16 ms (Windows' clock
// interrupt; a Linux kernel's ticks are up to 10 ms), given here a margin.
constexpr uint64_t kStampTick = 2 * 10000000ull;     // 2 s in FILETIME units
constexpr uint64_t kFineStampTick = 100 * 10000ull;  // 100 ms

// The tick of the file system that gave the stamp: a change time with a part
// below the second comes from a fine clock, a whole second from a coarse one.
uint64_t StampTickOf(const CatalogFileStamp& stamp);

// Whether an unchanged stamp can be trusted to mean unchanged contents, when
// the contents were last seen (read or digested) at confirmedAt (a FILETIME):
// not while the file's change time lies within a tick of that moment (or is
// not given), since a change after it could have left the stamp as it was.
bool StampMayHideAChange(const CatalogFileStamp& stamp, uint64_t confirmedAt);

// An index per catalog folder searched. Listing a folder costs little beside
// reading every catalog in it, so each search lists the folder and reads only
// the catalogs that changed since their last read: one whose name is new (a
// catalog added or renamed) or whose stamp differs from the one listed before
// that read, and one whose stamp cannot tell a change (StampMayHideAChange)
// and whose bytes are no longer those it held (one that could not be read is
// tried again whenever anything in the folder changed). A catalog no longer
// listed is dropped; every other one keeps what was read of it. Each read takes a
// catalog's bytes once, after noting the moment: its member tags and, when
// its stamp cannot tell a change yet, its digest come from those bytes, and
// it is judged by that moment (a catalog read a tick after its change is not
// digested again). Safe to search from several threads.
class CatalogFolderIndex {
public:
    // Decodes a catalog's member tags from its bytes (DecodeCatalogFileTags,
    // which logs a file that is no catalog); 0 skips the file.
    using Reader = std::function<int(const std::wstring& path, const std::string& bytes,
                                     std::vector<std::wstring>& tags)>;
    // Lists a folder's catalogs (ListCatalogFiles).
    using Lister = std::function<std::vector<CatalogFileStamp>(const std::wstring& folder)>;
    // The time now as a FILETIME.
    using Clock = std::function<uint64_t()>;
    // Reads a catalog's whole bytes (ReadCatalogFileBytes); 0 when it cannot.
    using Loader = std::function<int(const std::wstring& path, std::string& bytes)>;
    explicit CatalogFolderIndex(Reader read = DecodeCatalogFileTags,
                                Lister list = ListCatalogFiles, Clock now = nullptr,
                                Loader load = ReadCatalogFileBytes);
    // As FindCatalogListing.
    int Find(const std::wstring& folder, const std::vector<std::wstring>& tags,
             std::wstring& catalogPath, std::wstring& tag);
    // As FindCatalogListings.
    int FindAll(const std::wstring& folder, const std::vector<std::wstring>& tags,
                std::vector<CatalogListing>& listings);

private:
    // One catalog of a folder as last read.
    struct HeldCatalog {
        CatalogFileStamp stamp;  // as listed before the read
        // The digest of the bytes read, when the stamp could not tell a
        // change at the read (else empty), and when the bytes were last seen.
        std::string digest;
        uint64_t confirmedAt = 0;
        CatalogListingIndex::Catalog members;  // none: unreadable or no catalog
        bool loaded = false;                   // its bytes could be read
    };
    struct Folder {
        std::vector<HeldCatalog> catalogs;  // in the folder's order
        CatalogListingIndex index;
        bool built = false;
    };
    // What the bytes read at readAt (loaded: whether they could be) say of a
    // catalog; digest: theirs when already made.
    HeldCatalog Held(const std::wstring& path, const CatalogFileStamp& stamp, uint64_t readAt,
                     bool loaded, const std::string& bytes, const std::string* digest) const;
    // The folder's index, brought up to the folder as just listed; called
    // under mutex_.
    const CatalogListingIndex& IndexOf(const std::wstring& folder,
                                       const std::vector<CatalogFileStamp>& listing);
    Reader read_;
    Lister list_;
    Clock now_;
    Loader load_;
    std::mutex mutex_;
    std::map<std::wstring, Folder> folders_;
};

}  // namespace VostrelUtil
