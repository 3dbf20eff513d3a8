#include "ValueNames.h"

#include <algorithm>
#include <cwctype>

#include "RecordedValues.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"

namespace {

bool SameUnitNoCase(wchar_t a, wchar_t b) {
    return a == b || std::towlower(a) == std::towlower(b);
}

// Whole counted names, letter case aside, as the registry compares them.
bool SameName(const std::wstring& a, const std::wstring& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (!SameUnitNoCase(a[i], b[i])) return false;
    return true;
}

// The rest of `longer` after `name` and a NUL, when it begins so.
bool TailAfter(const std::wstring& longer, const std::wstring& name, std::wstring& tail) {
    if (longer.size() <= name.size() || longer[name.size()] != L'\0') return false;
    for (std::size_t i = 0; i < name.size(); ++i)
        if (!SameUnitNoCase(longer[i], name[i])) return false;
    tail = longer.substr(name.size() + 1);
    return true;
}

// `data` begins with the units of `tail` (letter case aside) and a NUL.
bool DataBeginsWith(const std::vector<std::uint8_t>& data, const std::wstring& tail) {
    if (data.size() < (tail.size() + 1) * 2) return false;
    for (std::size_t i = 0; i <= tail.size(); ++i) {
        const wchar_t unit = static_cast<wchar_t>(data[2 * i] | (data[2 * i + 1] << 8));
        if (i == tail.size()) return unit == L'\0';
        if (!SameUnitNoCase(unit, tail[i])) return false;
    }
    return true;
}

bool OpenNativeKey(const std::wstring& nativePath, TRVUtilities::UniqueRegKey& key) {
    HKEY root = nullptr;
    std::wstring path;
    if (!NativeKeyReadPath(nativePath, root, path)) return false;
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &opened) != ERROR_SUCCESS) return false;
    key.reset(opened);
    return true;
}

// Every value of the key whole; false when a listing failed.
bool ReadKeyValues(HKEY key, std::vector<KeyValueImage>& values) {
    DWORD longestName = 0;
    DWORD longestData = 0;
    if (::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                           &longestName, &longestData, nullptr, nullptr) != ERROR_SUCCESS)
        return false;
    std::vector<wchar_t> name(longestName + 2);
    std::vector<std::uint8_t> data(longestData + 2);
    for (DWORD index = 0;; ++index) {
        DWORD chars = static_cast<DWORD>(name.size());
        DWORD size = static_cast<DWORD>(data.size());
        DWORD type = 0;
        const LONG result =
            ::RegEnumValueW(key, index, name.data(), &chars, nullptr, &type, data.data(), &size);
        if (result == ERROR_NO_MORE_ITEMS) return true;
        // A value that grew while listed: what the key holds is not known.
        if (result != ERROR_SUCCESS) return false;
        values.push_back(
            KeyValueImage{std::wstring(name.data(), chars), type,
                          std::vector<std::uint8_t>(data.begin(), data.begin() + size)});
    }
}

}  // namespace

int NameTailOfSetRecord(const std::wstring& name, DWORD type, const std::vector<std::uint8_t>& data,
                        const std::vector<KeyValueImage>& values) {
    bool plain = false;
    int fitting = 0;
    int exact = 0;
    std::size_t fittingTail = 0;
    std::size_t exactTail = 0;
    for (const KeyValueImage& value : values) {
        if (SameName(value.name, name)) {
            if (value.type == type && value.data == data) return 0;
            plain = true;
            continue;
        }
        std::wstring tail;
        if (!TailAfter(value.name, name, tail) || !DataBeginsWith(data, tail)) continue;
        ++fitting;
        fittingTail = tail.size();
        const std::size_t skip = (tail.size() + 1) * 2;
        if (value.type == type && data.size() - skip == value.data.size() &&
            std::equal(value.data.begin(), value.data.end(),
                       data.begin() + static_cast<std::ptrdiff_t>(skip))) {
            ++exact;
            exactTail = tail.size();
        }
    }
    if (exact == 1) return static_cast<int>(exactTail);
    if (exact > 1) return -1;
    if (fitting == 0) return 0;
    if (!plain && fitting == 1) return static_cast<int>(fittingTail);
    return -1;
}

int NameTailOfSetRecordInRegistry(const std::wstring& nativeKeyPath, const std::wstring& name,
                                  DWORD type, const std::vector<std::uint8_t>& data) {
    TRVUtilities::UniqueRegKey key;
    if (!OpenNativeKey(nativeKeyPath, key)) return 0;
    // The usual case costs one read: the value of the name as read holds
    // what the record says.
    DWORD nowType = 0;
    DWORD size = 0;
    if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &nowType, nullptr, &size) ==
            ERROR_SUCCESS &&
        nowType == type && size == data.size()) {
        std::vector<std::uint8_t> now(size + 2);
        DWORD got = size;
        if (::RegQueryValueExW(key.get(), name.c_str(), nullptr, &nowType, now.data(), &got) ==
                ERROR_SUCCESS &&
            got == data.size() && std::equal(data.begin(), data.end(), now.begin()))
            return 0;
    }
    std::vector<KeyValueImage> values;
    if (!ReadKeyValues(key.get(), values)) return -1;
    return NameTailOfSetRecord(name, type, data, values);
}
