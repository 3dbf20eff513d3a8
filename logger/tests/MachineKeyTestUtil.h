#pragma once
// Writing test values below HKEY_LOCAL_MACHINE, creating the key as needed.

#include <windows.h>

#include <string>

#include "TRVUtilities/Handles.h"

namespace loggertest {

inline bool SetMachineValue(const std::wstring& path, const std::wstring& name, DWORD type,
                            const void* data, DWORD size) {
    HKEY key = nullptr;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_SET_VALUE, nullptr,
                          &key, nullptr) != ERROR_SUCCESS)
        return false;
    TRVUtilities::UniqueRegKey owned(key);
    return ::RegSetValueExW(key, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) ==
           ERROR_SUCCESS;
}

// text with its terminating NUL (a REG_MULTI_SZ text brings its own list end).
inline bool SetString(const std::wstring& path, const std::wstring& name, const std::wstring& text,
                      DWORD type = REG_SZ) {
    return SetMachineValue(path, name, type, text.c_str(),
                           static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

inline bool SetDword(const std::wstring& path, const std::wstring& name, DWORD value) {
    return SetMachineValue(path, name, REG_DWORD, &value, sizeof(value));
}

}  // namespace loggertest
