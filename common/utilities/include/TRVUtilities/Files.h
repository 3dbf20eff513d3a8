#pragma once
// Paths, files and folders. The backslash is the only separator: "/" is an
// ordinary character everywhere here.

#include <windows.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace TRVUtilities {

// ---- Existence and path text --------------------------------------------------

// Non-zero when the path names an existing folder.
int IsDirectory(const wchar_t* path);
int IsDirectory(const std::wstring& path);
// Non-zero when the path exists and is not a folder.
int FileExists(const wchar_t* path);
int FileExists(const std::wstring& path);

// Text before the last "\" (the whole text without one).
std::wstring GetParentFolder(const std::wstring& path);
// Text after the last "\" (the whole text without one; empty after a trailing "\").
std::wstring GetFileNamePart(const std::wstring& path);
// Text after the last "." anywhere in the text; empty without a dot or after a final dot.
std::wstring GetExtension(const std::wstring& path);
// Splits at the last "\" into folder and name (always written when wanted). The
// extension (after the name's last ".") is written only when the name has a
// dot; the drive letter only when the first ":" is the second character. Null
// outputs are not wanted. Always 1.
int SplitPath(const std::wstring& path, std::wstring* folder, std::wstring* name,
              std::wstring* extension, std::wstring* drive);
// folder + "\" + name with exactly one backslash between them; the folder
// without its trailing "\" when the name is empty.
std::wstring JoinPath(const std::wstring& folder, const std::wstring& name);

// Depth of `path` below the folder `pattern`, whose components may be "*" (any
// one component; not in the last one). With isFile set: 0 for a file directly
// in the folder, 1 one folder deeper...; with it clear: 0 for the folder itself.
// -1 when the path is not inside. Components compare ignoring ASCII case.
int MatchPathPattern(const std::wstring& pattern, const std::wstring& path, int isFile);

// ---- Folders ----------------------------------------------------------------

// Creates every folder of the path (not the drive before the first "\").
// 1 when the whole path exists afterwards; 0 for a path without "\" or at the
// first folder that cannot be created (those made before it stay).
int CreateDirectoryPath(const std::wstring& path);
// Deletes the folder with everything in it. Links (entries with the
// reparse-point attribute) are removed as links, never entered, so nothing
// outside the tree is touched. 0 when the folder cannot be listed.
int DeleteFolderTree(const std::wstring& folder);
// Deletes a file or a folder with its content through the shell, silently and
// not to the recycle bin. 1 on success.
int DeleteWithShell(const std::wstring& path);
// Copies the files of a folder (and of its subfolders when `recursive` is set)
// into `destination`, creating its folders one level at a time; links to
// folders are skipped. Returns the number of files copied.
int CopyFolderTree(const std::wstring& source, const std::wstring& destination, int recursive,
                   int failIfExists);

// ---- Streams, shell and resources ---------------------------------------------

// Reads one line (any length) without its line feed. 1 when at least one
// character was read (an empty line counts), 0 at the end of the stream or
// for a null stream; the output is cleared first.
int ReadLineW(FILE* stream, std::wstring& line);
int ReadLineA(FILE* stream, std::string& line);

// Raw target path of a shell link file. The caller has initialised COM.
int GetShortcutTarget(const std::wstring& linkPath, std::wstring& target);
// String resource `id` of a module loaded as data only (at most 259 characters).
int LoadModuleString(const std::wstring& modulePath, UINT id, std::wstring& text);
// The shell's icon for the file (small or large); the caller destroys it. Null
// when the shell has none.
HICON GetFileIcon(const std::wstring& path, int small);
// A new GUID as "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}"; empty when none can be made.
std::wstring NewGuidText();
// The shell's short size text ("1.50 KB"), in the user's language.
std::wstring FormatByteSize(unsigned long long size);
std::wstring FormatByteSize(DWORD high, DWORD low);

// ---- Folder listings ----------------------------------------------------------

class TRVFileEntry {
public:
    // Fills the entry from a find record of `folder`.
    void FromFindData(const std::wstring& folder, const WIN32_FIND_DATAW& data);

    const std::wstring& GetFullPath() const { return fullPath_; }
    const std::wstring& GetName() const { return name_; }
    const std::wstring& GetExtension() const { return extension_; }
    unsigned long long GetSize() const { return size_; }
    // 0x10 for a folder, else 0.
    DWORD IsDirectory() const { return isFolder_; }
    // 0x400 for a link or other reparse point, else 0.
    DWORD IsReparsePoint() const { return isReparsePoint_; }
    const FILETIME& GetCreationTime() const { return creationTime_; }
    const FILETIME& GetLastAccessTime() const { return lastAccessTime_; }
    const FILETIME& GetLastWriteTime() const { return lastWriteTime_; }

private:
    DWORD isFolder_ = 0;
    DWORD isReparsePoint_ = 0;
    std::wstring fullPath_;
    std::wstring name_;
    std::wstring extension_;  // empty for folders
    unsigned long long size_ = 0;
    FILETIME creationTime_ = {};
    FILETIME lastAccessTime_ = {};
    FILETIME lastWriteTime_ = {};
};

// One folder's listing; owns its entries until the next find, Clear or its end.
class TRVFileList {
public:
    TRVFileList() = default;
    ~TRVFileList() = default;
    TRVFileList(const TRVFileList&) = delete;
    TRVFileList& operator=(const TRVFileList&) = delete;

    // Lists folder\pattern ("." and ".." left out; folders too unless filesOnly).
    // Returns the number of entries; 0 when the listing cannot start.
    unsigned long long Find(const std::wstring& folder, const std::wstring& pattern, int filesOnly);
    unsigned long long FindAll(const std::wstring& folder);
    unsigned long long FindFiles(const std::wstring& folder, const std::wstring& pattern);

    unsigned long long GetCount() const { return entries_.size(); }
    // Null when the position is not below the count.
    TRVFileEntry* GetAt(unsigned long long position) const;
    // Entry whose name equals `name` ignoring ASCII case, or null.
    TRVFileEntry* FindByName(const std::wstring& name) const;
    // Deletes the entries; the counters stay.
    void Clear();

    // Files and subfolders seen by the last listing (subfolders also when not
    // added), and the total size of the added entries.
    unsigned long long GetFileCount() const { return fileCount_; }
    unsigned long long GetFolderCount() const { return folderCount_; }
    unsigned long long GetTotalSize() const { return totalSize_; }

private:
    std::vector<std::unique_ptr<TRVFileEntry>> entries_;
    std::map<std::wstring, TRVFileEntry*> index_;  // lower-case name -> entry
    unsigned long long fileCount_ = 0;
    unsigned long long folderCount_ = 0;
    unsigned long long totalSize_ = 0;
};

}  // namespace TRVUtilities
