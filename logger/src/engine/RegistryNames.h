#pragma once
// Subkey enumeration by index as the engine's tables read the registry.

#include <windows.h>

#include <string>

// Calls fn(name) for every direct subkey of key (names up to 260 characters),
// in enumeration order, until the list ends. An index whose enumeration fails
// otherwise is skipped, a bounded number of times in a row, so one odd entry
// hides none of its siblings and a broken key cannot loop forever.
template <typename Fn>
void ForEachSubkeyName(HKEY key, Fn&& fn) {
    constexpr DWORD kMaxName = 261;
    constexpr int kMaxFailuresInARow = 64;
    int failures = 0;
    for (DWORD index = 0;; ++index) {
        wchar_t name[kMaxName];
        DWORD length = kMaxName;
        LONG rc = RegEnumKeyExW(key, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_NO_MORE_ITEMS) break;
        if (rc != ERROR_SUCCESS) {
            if (++failures > kMaxFailuresInARow) break;
            continue;
        }
        failures = 0;
        fn(std::wstring(name, length));
    }
}
