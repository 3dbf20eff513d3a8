#include "standins/ServerOverride.h"

namespace standins {

namespace {

const wchar_t kProductKey[] = L"SOFTWARE\\Kelmar Verozaru\\Vostrel";

}  // namespace

ServerOverride::ServerOverride(const wchar_t* valueName, const std::wstring& value)
    : name_(valueName) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key,
                        nullptr) != ERROR_SUCCESS) {
        return;
    }
    wchar_t old[512] = {};
    DWORD type = 0, size = sizeof(old) - sizeof(wchar_t);
    if (RegQueryValueExW(key, name_.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(old), &size) ==
            ERROR_SUCCESS &&
        type == REG_SZ) {
        hadValue_ = true;
        oldValue_ = old;
    }
    applied_ =
        RegSetValueExW(key, name_.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                       static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
    RegCloseKey(key);
}

ServerOverride::~ServerOverride() {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kProductKey, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        return;
    if (hadValue_)
        RegSetValueExW(key, name_.c_str(), 0, REG_SZ,
                       reinterpret_cast<const BYTE*>(oldValue_.c_str()),
                       static_cast<DWORD>((oldValue_.size() + 1) * sizeof(wchar_t)));
    else
        RegDeleteValueW(key, name_.c_str());
    RegCloseKey(key);
}

}  // namespace standins
