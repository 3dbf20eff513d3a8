#include "TRVUtilities/IniSettings.h"

#include "TRVUtilities/Files.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Text.h"

#include <cwchar>
#include <memory>
#include <new>

namespace TRVUtilities {

namespace {

constexpr DWORD kStringBuffer = MAX_PATH;  // 260 characters, terminator included
constexpr DWORD kIntBuffer = 12;

bool HoldsLineBreak(const std::wstring& text) {
    return text.find_first_of(L"\r\n") != std::wstring::npos;
}

// A key the file cannot hold as written: a line break splits it, "=" ends
// the key early (the rest would become the value), and a line whose first
// non-blank character is "[" or ";" reads back as a section or a comment.
bool IsUnwritableKey(const std::wstring& key) {
    if (HoldsLineBreak(key) || key.find(L'=') != std::wstring::npos) return true;
    const size_t first = key.find_first_not_of(L" \t");
    return first != std::wstring::npos && (key[first] == L'[' || key[first] == L';');
}

// The profile functions write a file without a byte-order mark in the ANSI code
// page, which loses Japanese text; one that starts with a UTF-16LE mark they
// keep in UTF-16. So a new file gets the mark before the first write.
void CreateUnicodeFileIfMissing(const std::wstring& path) {
    UniqueFile file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return;  // exists already (or cannot be made: the write will tell)
    static const BYTE mark[2] = {0xFF, 0xFE};
    DWORD written = 0;
    WriteFile(file.get(), mark, sizeof(mark), &written, nullptr);
}

}  // namespace

TRVFileAppSettings::TRVFileAppSettings() = default;

TRVFileAppSettings::~TRVFileAppSettings() = default;

int TRVFileAppSettings::LoadSettings() {
    return 0;
}

int TRVFileAppSettings::SaveSettings() {
    return 0;
}

void TRVFileAppSettings::Init(const std::wstring& section, const std::wstring& folder,
                              const std::wstring& fileName) {
    section_ = section;
    folder_ = folder;
    fileName_ = fileName;
    path_ = folder + L"\\" + fileName;
}

int TRVFileAppSettings::WriteInt(const std::wstring& key, int value) {
    if (IsUnwritableKey(key)) return 0;
    std::wstring text = NumberToTextW(static_cast<unsigned int>(value), 10);
    CreateUnicodeFileIfMissing(path_);
    return WritePrivateProfileStringW(section_.c_str(), key.c_str(), text.c_str(), path_.c_str())
               ? 1
               : 0;
}

int TRVFileAppSettings::WriteString(const std::wstring& key, const std::wstring& text) {
    if (text.size() >= kStringBuffer || IsUnwritableKey(key) || HoldsLineBreak(text)) return 0;
    CreateUnicodeFileIfMissing(path_);
    return WritePrivateProfileStringW(section_.c_str(), key.c_str(), text.c_str(), path_.c_str())
               ? 1
               : 0;
}

int TRVFileAppSettings::ReadInt(const std::wstring& key, int* value) {
    wchar_t buffer[kIntBuffer] = {};
    DWORD n = GetPrivateProfileStringW(section_.c_str(), key.c_str(), L"", buffer, kIntBuffer,
                                       path_.c_str());
    // long is 32 bits here, so the conversion saturates at the int limits.
    if (n > 0 && value) *value = static_cast<int>(wcstol(buffer, nullptr, 10));
    return 1;
}

int TRVFileAppSettings::ReadInt(const std::wstring& key, int& value) {
    return ReadInt(key, &value);
}

int TRVFileAppSettings::ReadString(const std::wstring& key, std::wstring& text) {
    wchar_t buffer[kStringBuffer] = {};
    DWORD n = GetPrivateProfileStringW(section_.c_str(), key.c_str(), L"", buffer, kStringBuffer,
                                       path_.c_str());
    if (n > 0) text.assign(buffer, n);
    return 1;
}

int TRVFileAppSettings::Flush() {
    return WritePrivateProfileStringW(nullptr, nullptr, nullptr, path_.c_str()) ? 1 : 0;
}

int TRVFileAppSettings::FileExists() const {
    return TRVUtilities::FileExists(path_);
}

int ReadIniString(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                  std::wstring& text) {
    text.clear();
    for (DWORD size = 1024; size <= 500000; size *= 2) {
        std::unique_ptr<wchar_t[]> buffer(new (std::nothrow) wchar_t[size]);
        if (!buffer) return 0;
        buffer[0] = 0;
        DWORD n = GetPrivateProfileStringW(section.c_str(), key.c_str(), nullptr, buffer.get(),
                                           size, path.c_str());
        if (n >= size - 1) continue;  // may have been cut: try a buffer twice the size
        if (n == 0) return 0;
        text.assign(buffer.get(), n);
        return 1;
    }
    return 0;
}

int ReadIniString(const std::wstring& path, const std::wstring& key, std::wstring& text) {
    return ReadIniString(path, std::wstring(), key, text);
}

}  // namespace TRVUtilities
