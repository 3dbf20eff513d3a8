#include "TRVUtilities/FileInfo.h"

#include "TRVUtilities/Files.h"
#include "TRVUtilities/Text.h"
#include "TRVUtilities/Time.h"

#include <shellapi.h>

#include <array>
#include <cwchar>
#include <memory>
#include <new>
#include <utility>
#include <vector>

namespace TRVUtilities {

namespace {

constexpr DWORD kPathBuffer = MAX_PATH;

// The ten full query texts, built once when the library is loaded.
std::array<std::wstring, kVersionKeyCount> BuildVersionKeyFormats() {
    static const wchar_t* const keys[kVersionKeyCount] = {
        L"FileVersion",  L"FileDescription", L"LegalCopyright",   L"Comments",    L"CompanyName",
        L"InternalName", L"LegalTrademarks", L"OriginalFilename", L"ProductName", L"ProductVersion",
    };
    std::array<std::wstring, kVersionKeyCount> formats;
    for (int i = 0; i < kVersionKeyCount; ++i)
        formats[i] = std::wstring(L"\\StringFileInfo\\%04x%04x\\") + keys[i];
    return formats;
}

const std::array<std::wstring, kVersionKeyCount> g_versionKeyFormats = BuildVersionKeyFormats();
const std::wstring g_noKey;

HICON Duplicate(HICON icon) {
    return icon ? CopyIcon(icon) : nullptr;
}

}  // namespace

const std::wstring& TRVFileInfo::GetVersionKeyFormat(int index) {
    if (index < 0 || index >= kVersionKeyCount) return g_noKey;
    return g_versionKeyFormats[index];
}

TRVFileInfo::TRVFileInfo() = default;

TRVFileInfo::TRVFileInfo(const std::wstring& path, int* result, int withIcons) {
    int ok = Fill(path, withIcons);
    if (result) *result = ok;
}

TRVFileInfo::TRVFileInfo(const std::wstring& path, int& result, int withIcons)
    : TRVFileInfo(path, &result, withIcons) {}

TRVFileInfo::~TRVFileInfo() {
    DestroyIcons();
}

TRVFileInfo::TRVFileInfo(const TRVFileInfo& other)
    : hasVersionInfo_(other.hasVersionInfo_),
      sizeHigh_(other.sizeHigh_),
      sizeLow_(other.sizeLow_),
      creationTime_(other.creationTime_),
      lastWriteTime_(other.lastWriteTime_),
      lastAccessTime_(other.lastAccessTime_),
      path_(other.path_),
      fileName_(other.fileName_),
      extension_(other.extension_),
      largeIcon_(Duplicate(other.largeIcon_)),
      smallIcon_(Duplicate(other.smallIcon_)),
      thirdIcon_(Duplicate(other.thirdIcon_)) {
    for (int i = 0; i < kVersionKeyCount; ++i) versionStrings_[i] = other.versionStrings_[i];
}

TRVFileInfo& TRVFileInfo::operator=(const TRVFileInfo& other) {
    if (this != &other) {
        TRVFileInfo copy(other);
        Swap(copy);
    }
    return *this;
}

TRVFileInfo::TRVFileInfo(TRVFileInfo&& other) noexcept {
    Swap(other);
}

TRVFileInfo& TRVFileInfo::operator=(TRVFileInfo&& other) noexcept {
    if (this != &other) {
        TRVFileInfo taken(std::move(other));
        Swap(taken);
    }
    return *this;
}

void TRVFileInfo::Swap(TRVFileInfo& other) noexcept {
    std::swap(hasVersionInfo_, other.hasVersionInfo_);
    std::swap(sizeHigh_, other.sizeHigh_);
    std::swap(sizeLow_, other.sizeLow_);
    creationTime_.swap(other.creationTime_);
    lastWriteTime_.swap(other.lastWriteTime_);
    lastAccessTime_.swap(other.lastAccessTime_);
    path_.swap(other.path_);
    fileName_.swap(other.fileName_);
    extension_.swap(other.extension_);
    for (int i = 0; i < kVersionKeyCount; ++i) versionStrings_[i].swap(other.versionStrings_[i]);
    std::swap(largeIcon_, other.largeIcon_);
    std::swap(smallIcon_, other.smallIcon_);
    std::swap(thirdIcon_, other.thirdIcon_);
}

void TRVFileInfo::DestroyIcons() {
    for (HICON* icon : {&largeIcon_, &smallIcon_, &thirdIcon_}) {
        if (*icon) DestroyIcon(*icon);
        *icon = nullptr;
    }
}

int TRVFileInfo::Fill(const std::wstring& path, int withIcons) {
    WIN32_FILE_ATTRIBUTE_DATA data;
    if (!GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data) ||
        (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        return 0;

    std::wstring longPath = path;
    if (path.find(L'~') != std::wstring::npos) {
        // A short 8.3 name may be in the path: store the names users see.
        wchar_t buffer[kPathBuffer];
        DWORD n = GetLongPathNameW(path.c_str(), buffer, kPathBuffer);
        if (n == 0 || n >= kPathBuffer) return 0;
        longPath.assign(buffer, n);
    }
    wchar_t full[kPathBuffer];
    wchar_t* namePart = nullptr;
    DWORD n = GetFullPathNameW(longPath.c_str(), kPathBuffer, full, &namePart);
    if (n == 0 || n >= kPathBuffer) return 0;

    // Everything is gathered in a new record, so a failure above changed nothing.
    TRVFileInfo next;
    if (namePart) next.fileName_ = ToLowerW(namePart);
    next.path_ = ToLowerW(std::wstring(full, n));
    std::vector<std::wstring> pieces;
    SplitString(next.fileName_, L".", pieces);
    next.extension_ = pieces.back();
    if (withIcons) {
        next.largeIcon_ = GetFileIcon(next.path_, 0);
        next.smallIcon_ = GetFileIcon(next.path_, 1);
        next.thirdIcon_ = GetFileIcon(next.path_, 0);
    }
    next.sizeHigh_ = data.nFileSizeHigh;
    next.sizeLow_ = data.nFileSizeLow;
    next.creationTime_ = FormatFileTime(data.ftCreationTime, 0);
    next.lastWriteTime_ = FormatFileTime(data.ftLastWriteTime, 0);
    next.lastAccessTime_ = FormatFileTime(data.ftLastAccessTime, 0);
    next.hasVersionInfo_ = next.ReadVersionInfo();
    Swap(next);
    return 1;
}

int TRVFileInfo::ReadVersionInfo() {
    DWORD handle = 0;
    DWORD size = GetFileVersionInfoSizeW(path_.c_str(), &handle);
    if (size == 0) return 0;
    std::unique_ptr<BYTE[]> block(new (std::nothrow) BYTE[size]);
    if (!block) return 0;
    if (!GetFileVersionInfoW(path_.c_str(), 0, size, block.get())) return 0;

    struct Translation {
        WORD language;
        WORD codePage;
    };
    void* table = nullptr;
    UINT tableBytes = 0;
    if (!VerQueryValueW(block.get(), L"\\VarFileInfo\\Translation", &table, &tableBytes) || !table)
        tableBytes = 0;
    UINT pairs = tableBytes / sizeof(Translation);
    if (pairs == 0) return 1;

    const Translation* translations = static_cast<const Translation*>(table);
    Translation chosen = translations[0];
    LANGID systemLanguage = GetSystemDefaultLangID();
    for (UINT i = 0; i < pairs; ++i) {
        if (translations[i].language == systemLanguage) {
            chosen = translations[i];
            break;
        }
    }
    for (int i = 0; i < kVersionKeyCount; ++i) {
        wchar_t key[128];
        swprintf(key, 128, g_versionKeyFormats[i].c_str(), static_cast<unsigned>(chosen.language),
                 static_cast<unsigned>(chosen.codePage));
        void* value = nullptr;
        UINT length = 0;
        if (VerQueryValueW(block.get(), key, &value, &length) && value && length > 0) {
            const wchar_t* text = static_cast<const wchar_t*>(value);
            versionStrings_[i].assign(text, wcsnlen(text, length));
        }
    }
    return 1;
}

std::wstring TRVFileInfo::GetSizeText(std::wstring& text) const {
    text = FormatByteSize(sizeHigh_, sizeLow_);
    return text;
}

std::wstring TRVFileInfo::GetSizeText() const {
    return FormatByteSize(sizeHigh_, sizeLow_);
}

const std::wstring& TRVFileInfo::GetVersionString(int index) const {
    if (index < 0 || index >= kVersionKeyCount) return emptyText_;
    return versionStrings_[index];
}

HICON TRVFileInfo::GetIcon(int kind) const {
    if (kind == 0) return smallIcon_;
    if (kind == 2) return thirdIcon_;
    return largeIcon_;
}

}  // namespace TRVUtilities
