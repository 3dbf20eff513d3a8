#pragma once
// Raw registry access for tests: values are planted and inspected with the
// Win32 calls directly, so the helpers under test are never their own judge.

#include <windows.h>

#include <string>

namespace regtest {

struct RawValue {
    bool present = false;
    DWORD type = 0;
    std::string bytes;
};

inline RawValue ReadRaw(HKEY key, const wchar_t* name) {
    RawValue v;
    DWORD size = 0;
    if (RegQueryValueExW(key, name, nullptr, &v.type, nullptr, &size) != ERROR_SUCCESS) return v;
    v.bytes.resize(size);
    if (RegQueryValueExW(key, name, nullptr, &v.type, reinterpret_cast<BYTE*>(v.bytes.data()),
                         &size) != ERROR_SUCCESS)
        return v;
    v.bytes.resize(size);
    v.present = true;
    return v;
}

inline bool WriteRaw(HKEY key, const wchar_t* name, DWORD type, const void* data, size_t size) {
    return RegSetValueExW(key, name, 0, type, static_cast<const BYTE*>(data),
                          static_cast<DWORD>(size)) == ERROR_SUCCESS;
}

inline bool WriteRaw(HKEY key, const wchar_t* name, DWORD type, const std::string& bytes) {
    return WriteRaw(key, name, type, bytes.data(), bytes.size());
}

// The UTF-16LE bytes of a text, without a terminator unless it holds one.
inline std::string Utf16Bytes(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * 2);
}

inline bool CreateKey(HKEY root, const std::wstring& path, REGSAM extra = 0,
                      DWORD options = REG_OPTION_NON_VOLATILE) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(root, path.c_str(), 0, nullptr, options, KEY_ALL_ACCESS | extra, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(key);
    return true;
}

inline bool KeyExists(HKEY root, const std::wstring& path, REGSAM extra = 0) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | extra, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
}

// Turns a privilege of the process token on, for tests of the hive-file
// operations (which need the backup and restore privileges on Windows).
inline bool EnableProcessPrivilege(const wchar_t* name) {
    HANDLE token = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token))
        return false;
    TOKEN_PRIVILEGES tp{};
    tp.PrivilegeCount = 1;
    tp.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    bool ok = LookupPrivilegeValueW(nullptr, name, &tp.Privileges[0].Luid) &&
              AdjustTokenPrivileges(token, FALSE, &tp, 0, nullptr, nullptr) &&
              GetLastError() == ERROR_SUCCESS;
    CloseHandle(token);
    return ok;
}

}  // namespace regtest
