#pragma once
// What the system records about one file found through a load point or a
// running process: size, times as display text, lower-case path, name and
// extension, the ten standard version strings and, on request, its icons.

#include <windows.h>

#include <string>

namespace TRVUtilities {

// Indices of TRVFileInfo::GetVersionString.
enum TRVVersionKey {
    kFileVersion = 0,
    kFileDescription = 1,
    kLegalCopyright = 2,
    kComments = 3,
    kCompanyName = 4,
    kInternalName = 5,
    kLegalTrademarks = 6,
    kOriginalFilename = 7,
    kProductName = 8,
    kProductVersion = 9,
    kVersionKeyCount = 10,
};

class TRVFileInfo {
public:
    // An empty record: empty texts, zero size and flag, no icons.
    TRVFileInfo();
    // Described from the path; *result (when given) is 1 on success, 0 when the
    // file is missing, is a folder, or its long or full path cannot be made.
    explicit TRVFileInfo(const std::wstring& path, int* result = nullptr, int withIcons = 0);
    TRVFileInfo(const std::wstring& path, int& result, int withIcons = 0);
    ~TRVFileInfo();

    // Copies duplicate the icons; moves hand them over.
    TRVFileInfo(const TRVFileInfo& other);
    TRVFileInfo& operator=(const TRVFileInfo& other);
    TRVFileInfo(TRVFileInfo&& other) noexcept;
    TRVFileInfo& operator=(TRVFileInfo&& other) noexcept;

    // Describes the file at `path`; 1 on success. On failure nothing changes.
    int Fill(const std::wstring& path, int withIcons = 0);
    // Reads the version strings of the record's path in the language the system
    // uses (or the file's first); 1 when the file has a readable version block.
    int ReadVersionInfo();

    const std::wstring& GetCreationTime() const { return creationTime_; }
    const std::wstring& GetLastWriteTime() const { return lastWriteTime_; }
    const std::wstring& GetLastAccessTime() const { return lastAccessTime_; }
    // Full path, name and the name's last dot-separated piece, in lower case.
    const std::wstring& GetPath() const { return path_; }
    const std::wstring& GetFileName() const { return fileName_; }
    const std::wstring& GetExtension() const { return extension_; }
    DWORD GetFileSizeHigh() const { return sizeHigh_; }
    DWORD GetFileSizeLow() const { return sizeLow_; }
    // The shell's short size text; stored in `text` and returned.
    std::wstring GetSizeText(std::wstring& text) const;
    std::wstring GetSizeText() const;
    int HasVersionInfo() const { return hasVersionInfo_; }
    // Version string 0 to 9 (TRVVersionKey); the empty text for any other index.
    const std::wstring& GetVersionString(int index) const;
    // 0: the small icon, 2: a second handle of the large icon, other: the large
    // icon. Null without icons; the record keeps ownership.
    HICON GetIcon(int kind) const;

    // "\StringFileInfo\%04x%04x\" followed by the key of the index (the format
    // the version strings are queried with); empty outside 0 to 9.
    static const std::wstring& GetVersionKeyFormat(int index);

private:
    void DestroyIcons();
    void Swap(TRVFileInfo& other) noexcept;

    int hasVersionInfo_ = 0;
    DWORD sizeHigh_ = 0;
    DWORD sizeLow_ = 0;
    std::wstring creationTime_;
    std::wstring lastWriteTime_;
    std::wstring lastAccessTime_;
    std::wstring path_;
    std::wstring fileName_;
    std::wstring extension_;
    std::wstring versionStrings_[kVersionKeyCount];
    HICON largeIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    HICON thirdIcon_ = nullptr;
    std::wstring emptyText_;
};

}  // namespace TRVUtilities
