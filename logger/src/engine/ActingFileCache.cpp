#include "ActingFileCache.h"

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Text.h"

bool ActingFileIdentity::Read(const std::wstring& path, ActingFileIdentity& identity) {
    if (path.empty()) return false;
    // Attributes only: the file may be running or locked by its writer.
    TRVUtilities::UniqueFile file(::CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!file) return false;
    BY_HANDLE_FILE_INFORMATION data;
    if (!::GetFileInformationByHandle(file.get(), &data)) return false;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) return false;
    ActingFileIdentity read;
    read.size = (static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    read.lastWrite = (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
                     data.ftLastWriteTime.dwLowDateTime;
    read.volumeSerial = data.dwVolumeSerialNumber;
    read.fileIndex = (static_cast<std::uint64_t>(data.nFileIndexHigh) << 32) | data.nFileIndexLow;
    identity = read;
    return true;
}

std::list<ActingFileCache::Entry>::iterator ActingFileCache::Locate(const std::wstring& path) {
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
        if (TRVUtilities::IsEqualNoCase(it->path, path) == 0) return it;
    }
    return entries_.end();
}

const ActingFileRecord* ActingFileCache::Find(const std::wstring& path,
                                              const ActingFileIdentity& identity) {
    auto it = Locate(path);
    if (it == entries_.end()) return nullptr;
    if (it->identity != identity) {
        // The file changed: what was learned of it no longer holds.
        entries_.erase(it);
        return nullptr;
    }
    entries_.splice(entries_.begin(), entries_, it);
    return &entries_.front().record;
}

const ActingFileRecord& ActingFileCache::Store(const std::wstring& path,
                                               const ActingFileIdentity& identity,
                                               ActingFileRecord record) {
    auto it = Locate(path);
    if (it != entries_.end()) entries_.erase(it);
    while (capacity_ > 0 && entries_.size() >= capacity_) entries_.pop_back();
    entries_.push_front(Entry{path, identity, std::move(record)});
    return entries_.front().record;
}
