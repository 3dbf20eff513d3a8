// The Win32 form of the registry calls the families make.

#include "RegistryAccess.h"

#include <shlwapi.h>

#include "TRVUtilities/Registry.h"

namespace Pellam::detail {

namespace {

RegistryAccess* g_access = nullptr;

RegistryAccess& Win32Registry() {
    static RegistryAccess instance;
    return instance;
}

// Value names come as the logging service's rows keep them: a name with a
// NUL inside, or with the two characters "\0", in an escaped form. The
// Win32 calls reach a value by its real name, which one with a NUL inside
// has none of; such a name is refused rather than cut at the NUL into the
// name of another value.
bool RealValueName(const std::wstring& stored, std::wstring& name) {
    return TRVUtilities::Win32ValueNameOfStored(stored, name) != 0;
}

}  // namespace

LONG RegistryAccess::OpenKey(HKEY root, const std::wstring& path, REGSAM access,
                             TRVUtilities::UniqueRegKey& key) {
    return RegOpenKeyExW(root, path.c_str(), 0, access | KEY_WOW64_64KEY, key.put());
}

LONG RegistryAccess::CreateKey(HKEY root, const std::wstring& path, TRVUtilities::UniqueRegKey& key,
                               bool* created) {
    DWORD disposition = 0;
    const LONG status =
        RegCreateKeyExW(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.put(), &disposition);
    if (created) *created = status == ERROR_SUCCESS && disposition == REG_CREATED_NEW_KEY;
    return status;
}

LONG RegistryAccess::QueryValue(HKEY key, const std::wstring& stored, RegistryValue& value) {
    std::wstring name;
    if (!RealValueName(stored, name)) return ERROR_INVALID_NAME;
    DWORD type = REG_NONE;
    DWORD size = 0;
    LONG status = RegQueryValueExW(key, name.c_str(), nullptr, &type, nullptr, &size);
    std::vector<BYTE> data;
    // The value may grow between the two calls: ask again until it fits.
    while (status == ERROR_SUCCESS || status == ERROR_MORE_DATA) {
        data.resize(size);
        DWORD got = size;
        status = RegQueryValueExW(key, name.c_str(), nullptr, &type,
                                  data.empty() ? nullptr : data.data(), &got);
        if (status == ERROR_SUCCESS) {
            data.resize(got);
            value.type = type;
            value.data = std::move(data);
            return ERROR_SUCCESS;
        }
        if (status != ERROR_MORE_DATA) break;
        size = got > size ? got : size + 256;
    }
    return status;
}

LONG RegistryAccess::SetValue(HKEY key, const std::wstring& stored, const RegistryValue& value) {
    std::wstring name;
    if (!RealValueName(stored, name)) return ERROR_INVALID_NAME;
    return RegSetValueExW(key, name.c_str(), 0, value.type,
                          value.data.empty() ? nullptr : value.data.data(),
                          static_cast<DWORD>(value.data.size()));
}

LONG RegistryAccess::DeleteValue(HKEY key, const std::wstring& stored) {
    std::wstring name;
    if (!RealValueName(stored, name)) return ERROR_INVALID_NAME;
    return RegDeleteValueW(key, name.c_str());
}

LONG RegistryAccess::CopyTree(HKEY root, const std::wstring& path, HKEY target) {
    return static_cast<LONG>(SHCopyKeyW(root, path.c_str(), target, 0));
}

LONG RegistryAccess::DeleteTree(HKEY root, const std::wstring& path) {
    return static_cast<LONG>(SHDeleteKeyW(root, path.c_str()));
}

RegistryAccess& Registry() {
    return g_access ? *g_access : Win32Registry();
}

RegistryAccess* SetRegistryAccess(RegistryAccess* access) {
    RegistryAccess* previous = g_access ? g_access : &Win32Registry();
    g_access = access;
    return previous;
}

LONG ReadValue(HKEY root, const std::wstring& path, const std::wstring& name,
               RegistryValue& value) {
    TRVUtilities::UniqueRegKey key;
    const LONG status = Registry().OpenKey(root, path, KEY_QUERY_VALUE, key);
    if (status != ERROR_SUCCESS) return status;
    return Registry().QueryValue(key.get(), name, value);
}

LONG WriteValue(HKEY root, const std::wstring& path, const std::wstring& name,
                const RegistryValue& value) {
    TRVUtilities::UniqueRegKey key;
    const LONG status = Registry().OpenKey(root, path, KEY_SET_VALUE, key);
    if (status != ERROR_SUCCESS) return status;
    return Registry().SetValue(key.get(), name, value);
}

LONG RemoveValue(HKEY root, const std::wstring& path, const std::wstring& name) {
    TRVUtilities::UniqueRegKey key;
    const LONG status = Registry().OpenKey(root, path, KEY_SET_VALUE, key);
    if (status != ERROR_SUCCESS) return status;
    return Registry().DeleteValue(key.get(), name);
}

RegistryValue StringValue(const std::wstring& text, DWORD type) {
    RegistryValue value;
    value.type = type;
    const auto* bytes = reinterpret_cast<const BYTE*>(text.c_str());
    value.data.assign(bytes, bytes + (text.size() + 1) * sizeof(wchar_t));
    return value;
}

RegistryValue MultiStringValue(const std::vector<std::wstring>& items) {
    std::wstring image;
    for (const auto& item : items) {
        image += item;
        image.push_back(L'\0');
    }
    image.push_back(L'\0');
    RegistryValue value;
    value.type = REG_MULTI_SZ;
    const auto* bytes = reinterpret_cast<const BYTE*>(image.data());
    value.data.assign(bytes, bytes + image.size() * sizeof(wchar_t));
    return value;
}

}  // namespace Pellam::detail
