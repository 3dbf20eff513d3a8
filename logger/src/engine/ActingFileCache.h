#pragma once
// What the engine learned about an acting program's file (its description,
// signature and signers), kept per file so that a program making many
// changes is not read and signature-checked again for each one. An entry
// serves only while the file is the same one: same path, size, last-write
// time and volume file id; anything else reads the file again.

#include <windows.h>

#include <cstdint>
#include <list>
#include <string>

#include "TRVUtilities/FileInfo.h"
#include "VostrelUtil/FileSignatures.h"

// The identity of one file's contents as the file system reports it.
struct ActingFileIdentity {
    std::uint64_t size = 0;
    std::uint64_t lastWrite = 0;
    std::uint32_t volumeSerial = 0;
    std::uint64_t fileIndex = 0;

    bool operator==(const ActingFileIdentity& other) const {
        return size == other.size && lastWrite == other.lastWrite &&
               volumeSerial == other.volumeSerial && fileIndex == other.fileIndex;
    }
    bool operator!=(const ActingFileIdentity& other) const { return !(*this == other); }

    // The identity from an open handle's information; false when the handle
    // cannot say (then nothing is cached for the file).
    static bool Read(const std::wstring& path, ActingFileIdentity& identity);
};

// One acting program's file as last read.
struct ActingFileRecord {
    TRVUtilities::TRVFileInfo info;
    VostrelUtil::SignatureStatus status = VostrelUtil::SIGNATURE_NOT_SIGNED;
    VostrelUtil::SignerInfo signer;
    VostrelUtil::SignerList counterSigners;
};

class ActingFileCache {
public:
    explicit ActingFileCache(size_t capacity = 64) : capacity_(capacity) {}

    // The record of `path` stored with exactly this identity, or null.
    const ActingFileRecord* Find(const std::wstring& path,
                                 const ActingFileIdentity& identity);
    // Stores (or replaces) the record of `path`; the least recently used
    // file leaves when the cache is full.
    const ActingFileRecord& Store(const std::wstring& path, const ActingFileIdentity& identity,
                                  ActingFileRecord record);
    size_t GetCount() const { return entries_.size(); }

private:
    struct Entry {
        std::wstring path;
        ActingFileIdentity identity;
        ActingFileRecord record;
    };
    std::list<Entry>::iterator Locate(const std::wstring& path);

    size_t capacity_;
    // Most recently used first.
    std::list<Entry> entries_;
};
