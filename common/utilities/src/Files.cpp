#include "TRVUtilities/Files.h"

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Text.h"

#include <objbase.h>
#include <shellapi.h>
#include <shlobj.h>
#include <shlwapi.h>

namespace TRVUtilities {

namespace {

constexpr DWORD kPathBuffer = MAX_PATH;  // 260 characters, terminator included

// Releases a COM interface when it goes out of scope.
template <typename T>
class ComRef {
public:
    ComRef() = default;
    ~ComRef() {
        if (p_) p_->Release();
    }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    void** put() { return reinterpret_cast<void**>(&p_); }

private:
    T* p_ = nullptr;
};

DWORD Attributes(const wchar_t* path) {
    return path ? GetFileAttributesW(path) : INVALID_FILE_ATTRIBUTES;
}

bool IsDotEntry(const wchar_t* name) {
    return wcscmp(name, L".") == 0 || wcscmp(name, L"..") == 0;
}

// Removes a link (junction, symbolic link) as itself, leaving its target alone.
void RemoveLink(const std::wstring& path) {
    if (!RemoveDirectoryW(path.c_str())) DeleteFileW(path.c_str());
}

}  // namespace

// ---- Existence and path text --------------------------------------------------

int IsDirectory(const wchar_t* path) {
    DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1 : 0;
}

int IsDirectory(const std::wstring& path) {
    return IsDirectory(path.c_str());
}

int FileExists(const wchar_t* path) {
    DWORD attributes = Attributes(path);
    return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY) ? 1
                                                                                             : 0;
}

int FileExists(const std::wstring& path) {
    return FileExists(path.c_str());
}

std::wstring GetParentFolder(const std::wstring& path) {
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(0, slash);
}

std::wstring GetFileNamePart(const std::wstring& path) {
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

std::wstring GetExtension(const std::wstring& path) {
    size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos || dot + 1 == path.size()) return std::wstring();
    return path.substr(dot + 1);
}

int SplitPath(const std::wstring& path, std::wstring* folder, std::wstring* name,
              std::wstring* extension, std::wstring* drive) {
    size_t slash = path.rfind(L'\\');
    std::wstring folderPart = slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
    std::wstring namePart = slash == std::wstring::npos ? path : path.substr(slash + 1);
    if (extension) {
        size_t dot = namePart.rfind(L'.');
        if (dot != std::wstring::npos) *extension = namePart.substr(dot + 1);
    }
    if (drive && path.find(L':') == 1) *drive = path.substr(0, 1);
    if (folder) *folder = folderPart;
    if (name) *name = namePart;
    return 1;
}

std::wstring JoinPath(const std::wstring& folder, const std::wstring& name) {
    std::wstring result = folder;
    if (!result.empty() && result.back() == L'\\') result.pop_back();
    if (name.empty()) return result;
    result += L'\\';
    if (name.front() == L'\\')
        result.append(name, 1, std::wstring::npos);
    else
        result += name;
    return result;
}

int MatchPathPattern(const std::wstring& pattern, const std::wstring& path, int isFile) {
    const std::wstring& a = pattern;
    const std::wstring& b = path;
    size_t a0 = 0, b0 = 0;
    size_t bPos = std::wstring::npos;
    for (;;) {
        size_t aPos = a.find(L'\\', a0);
        bPos = b.find(L'\\', b0);
        if (aPos == std::wstring::npos) break;
        if (bPos == std::wstring::npos) return -1;  // the path is shallower than the pattern
        std::wstring aPart = a.substr(a0, aPos - a0);
        std::wstring bPart = b.substr(b0, bPos - b0);
        if (CompareNoCaseW(aPart, bPart) != 0 && aPart != L"*" && bPart != L"*") return -1;
        a0 = aPos + 1;
        b0 = bPos + 1;
    }
    // The pattern's last component names the folder itself: no wildcard there.
    std::wstring aLast = a.substr(a0);
    std::wstring bPart = bPos == std::wstring::npos ? b.substr(b0) : b.substr(b0, bPos - b0);
    if (CompareNoCaseW(aLast, bPart) != 0) return -1;
    int depth = -1;
    for (size_t i = bPos; i != std::wstring::npos && i < b.size(); i = b.find(L'\\', i + 1))
        ++depth;
    if (!isFile) ++depth;
    return depth;
}

// ---- Folders ----------------------------------------------------------------

int CreateDirectoryPath(const std::wstring& path) {
    size_t first = path.find(L'\\');
    if (first == std::wstring::npos) return 0;
    for (size_t pos = path.find(L'\\', first + 1); pos != std::wstring::npos;
         pos = path.find(L'\\', pos + 1)) {
        if (!CreateDirectoryW(path.substr(0, pos).c_str(), nullptr) &&
            GetLastError() != ERROR_ALREADY_EXISTS)
            return 0;
    }
    if (CreateDirectoryW(path.c_str(), nullptr)) return 1;
    // "Already exists" also answers for a file of that name, which is no folder.
    return GetLastError() == ERROR_ALREADY_EXISTS && IsDirectory(path) ? 1 : 0;
}

int DeleteFolderTree(const std::wstring& folder) {
    DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
        (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        // The folder is itself a link: deleting "it" means the link, not its target.
        RemoveLink(folder);
        return 1;
    }
    std::vector<std::wstring> subfolders;
    {
        WIN32_FIND_DATAW data;
        UniqueFindHandle find(FindFirstFileW(JoinPath(folder, L"*.*").c_str(), &data));
        if (!find) return 0;
        do {
            std::wstring full = JoinPath(folder, data.cFileName);
            if (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                // Never entered: it may lead outside the tree or back to an ancestor.
                RemoveLink(full);
            } else if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                if (!IsDotEntry(data.cFileName)) subfolders.push_back(data.cFileName);
            } else {
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(find.get(), &data));
    }
    for (const std::wstring& name : subfolders) DeleteFolderTree(JoinPath(folder, name));
    RemoveDirectoryW(folder.c_str());
    return 1;
}

int DeleteWithShell(const std::wstring& path) {
    if (path.empty()) return 0;
    std::wstring from = path;
    from.push_back(0);  // the list of paths ends with two 0 units
    SHFILEOPSTRUCTW operation = {};
    operation.hwnd = nullptr;
    operation.wFunc = FO_DELETE;
    operation.pFrom = from.c_str();
    operation.fFlags = FOF_SILENT | FOF_NOCONFIRMATION | FOF_NOERRORUI;  // 0x414, no undo
    return SHFileOperationW(&operation) == 0 ? 1 : 0;
}

int CopyFolderTree(const std::wstring& source, const std::wstring& destination, int recursive,
                   int failIfExists) {
    if (!IsDirectory(destination) && !CreateDirectoryW(destination.c_str(), nullptr)) return 0;
    TRVFileList list;
    list.FindAll(source);
    int copied = 0;
    for (unsigned long long i = 0; i < list.GetCount(); ++i) {
        const TRVFileEntry* entry = list.GetAt(i);
        std::wstring target = JoinPath(destination, entry->GetName());
        if (entry->IsDirectory() && entry->IsReparsePoint()) continue;  // a link: not followed
        if (entry->IsDirectory() && recursive) {
            copied +=
                CopyFolderTree(JoinPath(source, entry->GetName()), target, recursive, failIfExists);
        } else if (CopyFileW(entry->GetFullPath().c_str(), target.c_str(),
                             failIfExists ? TRUE : FALSE)) {
            ++copied;
        }
    }
    return copied;
}

// ---- Streams, shell and resources ---------------------------------------------

namespace {

template <typename Char, typename String, typename Gets, typename Len>
int ReadLine(FILE* stream, String& line, Gets gets, Len length) {
    line.clear();
    if (!stream || feof(stream)) return 0;
    Char buffer[1024];
    bool readAny = false;
    for (;;) {
        if (!gets(buffer, 1024, stream)) break;
        size_t n = length(buffer);
        if (n == 0) break;
        readAny = true;
        if (buffer[n - 1] == Char('\n')) {
            line.append(buffer, n - 1);
            break;
        }
        line.append(buffer, n);  // longer than the buffer: go on
        if (feof(stream)) break;
    }
    return readAny ? 1 : 0;
}

}  // namespace

int ReadLineW(FILE* stream, std::wstring& line) {
    return ReadLine<wchar_t>(stream, line, fgetws, wcslen);
}

int ReadLineA(FILE* stream, std::string& line) {
    return ReadLine<char>(stream, line, fgets, strlen);
}

int GetShortcutTarget(const std::wstring& linkPath, std::wstring& target) {
    ComRef<IShellLinkW> link;
    if (FAILED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                link.put())))
        return 0;
    ComRef<IPersistFile> file;
    if (FAILED(link->QueryInterface(IID_IPersistFile, file.put()))) return 0;
    if (FAILED(file->Load(linkPath.c_str(), STGM_READ))) return 0;
    link->Resolve(nullptr, SLR_NO_UI | SLR_NOUPDATE | SLR_NOSEARCH);  // 0x19; result not needed
    wchar_t buffer[kPathBuffer] = {};
    if (link->GetPath(buffer, kPathBuffer, nullptr, SLGP_RAWPATH) != S_OK) return 0;
    target = buffer;
    return 1;
}

int LoadModuleString(const std::wstring& modulePath, UINT id, std::wstring& text) {
    UniqueModule module(LoadLibraryExW(modulePath.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
    if (!module) return 0;
    wchar_t buffer[kPathBuffer] = {};
    int n = LoadStringW(module.get(), id, buffer, kPathBuffer);
    if (n <= 0) return 0;
    text.assign(buffer, n);
    return 1;
}

HICON GetFileIcon(const std::wstring& path, int small) {
    SHFILEINFOW info = {};
    UINT flags = SHGFI_ICON | (small ? SHGFI_SMALLICON : SHGFI_LARGEICON);
    if (!SHGetFileInfoW(path.c_str(), 0, &info, sizeof(info), flags)) return nullptr;
    return info.hIcon;
}

std::wstring NewGuidText() {
    GUID guid;
    if (FAILED(CoCreateGuid(&guid))) return std::wstring();
    wchar_t buffer[80];
    if (!StringFromGUID2(guid, buffer, 80)) return std::wstring();
    return buffer;
}

std::wstring FormatByteSize(unsigned long long size) {
    wchar_t buffer[100] = {};
    if (!StrFormatByteSizeW(static_cast<LONGLONG>(size), buffer, 100)) return std::wstring();
    return buffer;
}

std::wstring FormatByteSize(DWORD high, DWORD low) {
    return FormatByteSize((static_cast<unsigned long long>(high) << 32) | low);
}

// ---- Folder listings ----------------------------------------------------------

void TRVFileEntry::FromFindData(const std::wstring& folder, const WIN32_FIND_DATAW& data) {
    isFolder_ = data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
    isReparsePoint_ = data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
    name_ = data.cFileName;
    fullPath_ = folder;
    if (!fullPath_.empty() && fullPath_.back() != L'\\') fullPath_ += L'\\';
    fullPath_ += name_;
    extension_ = isFolder_ ? std::wstring() : TRVUtilities::GetExtension(name_);
    size_ = (static_cast<unsigned long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
    creationTime_ = data.ftCreationTime;
    lastAccessTime_ = data.ftLastAccessTime;
    lastWriteTime_ = data.ftLastWriteTime;
}

unsigned long long TRVFileList::Find(const std::wstring& folder, const std::wstring& pattern,
                                     int filesOnly) {
    Clear();
    fileCount_ = folderCount_ = totalSize_ = 0;
    WIN32_FIND_DATAW data;
    UniqueFindHandle find(FindFirstFileW(JoinPath(folder, pattern).c_str(), &data));
    if (!find) return 0;
    do {
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
            if (IsDotEntry(data.cFileName)) continue;
            ++folderCount_;
            if (filesOnly) continue;
        } else {
            ++fileCount_;
        }
        auto entry = std::make_unique<TRVFileEntry>();
        entry->FromFindData(folder, data);
        totalSize_ += entry->GetSize();
        index_[ToLowerW(entry->GetName())] = entry.get();
        entries_.push_back(std::move(entry));
    } while (FindNextFileW(find.get(), &data));
    return entries_.size();
}

unsigned long long TRVFileList::FindAll(const std::wstring& folder) {
    return Find(folder, L"*", 0);
}

unsigned long long TRVFileList::FindFiles(const std::wstring& folder, const std::wstring& pattern) {
    return Find(folder, pattern, 1);
}

TRVFileEntry* TRVFileList::GetAt(unsigned long long position) const {
    return position < entries_.size() ? entries_[position].get() : nullptr;
}

TRVFileEntry* TRVFileList::FindByName(const std::wstring& name) const {
    auto found = index_.find(ToLowerW(name));
    return found == index_.end() ? nullptr : found->second;
}

void TRVFileList::Clear() {
    index_.clear();
    entries_.clear();
}

}  // namespace TRVUtilities
