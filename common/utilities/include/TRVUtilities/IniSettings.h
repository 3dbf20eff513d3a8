#pragma once
// Settings kept in one section of an ini file, read and written through the
// system's profile functions, and a reader for values of any length.

#include <windows.h>

#include <string>

namespace TRVUtilities {

// Base of a program's ini-file settings: a subclass overrides LoadSettings and
// SaveSettings and reads and writes its keys with the typed operations. Nothing
// is cached: every call reads or writes the file. The folder must exist.
class TRVFileAppSettings {
public:
    TRVFileAppSettings();
    ~TRVFileAppSettings();

    virtual int LoadSettings();  // base: 0
    virtual int SaveSettings();  // base: 0

    // path = folder + "\" + file name; every operation uses `section`.
    void Init(const std::wstring& section, const std::wstring& folder,
              const std::wstring& fileName);

    // The value as unsigned decimal text (-1 is written as 4294967295). 0 and
    // nothing written for a key the file cannot hold: one holding a carriage
    // return, a line feed or "=", or whose first non-blank character is "["
    // or ";" (it would read back as a section or a comment).
    int WriteInt(const std::wstring& key, int value);
    // 0 and nothing written for a text of 260 or more characters, a text
    // holding a carriage return or line feed (it would start a new line), or
    // a key that WriteInt refuses.
    int WriteString(const std::wstring& key, const std::wstring& text);
    // Always 1. A missing key or empty value leaves `value` as it was; else the
    // first 11 characters read as a signed decimal number, saturated to 32 bits.
    int ReadInt(const std::wstring& key, int* value);
    int ReadInt(const std::wstring& key, int& value);
    // Always 1. A missing key or empty value leaves `text` as it was; longer
    // values arrive cut to 259 characters.
    int ReadString(const std::wstring& key, std::wstring& text);
    // Has the system write its cached data of the file to disk. The result is
    // the system's, which is FALSE after a flush.
    int Flush();
    // 1 when the file exists and is not a folder.
    int FileExists() const;

    const std::wstring& GetFileName() const { return fileName_; }
    const std::wstring& GetFolder() const { return folder_; }
    const std::wstring& GetPath() const { return path_; }
    const std::wstring& GetSection() const { return section_; }

private:
    std::wstring fileName_;
    std::wstring folder_;
    std::wstring path_;
    std::wstring section_;
};

// The value of key in section of the file, of any length up to 262142
// characters. 1 when a non-empty value was read; else 0 with `text` empty.
int ReadIniString(const std::wstring& path, const std::wstring& section, const std::wstring& key,
                  std::wstring& text);
// The same with the empty section name.
int ReadIniString(const std::wstring& path, const std::wstring& key, std::wstring& text);

}  // namespace TRVUtilities
