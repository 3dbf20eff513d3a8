#include "ValueNames.h"

#include <algorithm>
#include <cstddef>
#include <cwctype>

#include "RecordedValues.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"

namespace {

bool SameUnitNoCase(wchar_t a, wchar_t b) {
    return a == b || TRVUtilities::CompareNames(&a, 1, &b, 1) == 0;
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
                        const std::vector<KeyValueImage>& values, const ReadingIsStored& stored) {
    bool plain = false;
    int fitting = 0;
    std::size_t fittingTail = 0;
    std::vector<std::size_t> exact;
    for (const KeyValueImage& value : values) {
        if (SameName(value.name, name)) {
            plain = true;
            if (value.type == type && value.data == data) exact.push_back(0);
            continue;
        }
        std::wstring tail;
        if (!TailAfter(value.name, name, tail) || !DataBeginsWith(data, tail)) continue;
        ++fitting;
        fittingTail = tail.size();
        const std::size_t skip = (tail.size() + 1) * 2;
        if (value.type == type && data.size() - skip == value.data.size() &&
            std::equal(value.data.begin(), value.data.end(),
                       data.begin() + static_cast<std::ptrdiff_t>(skip)))
            exact.push_back(tail.size());
    }
    if (exact.size() == 1) return static_cast<int>(exact[0]);
    if (exact.size() > 1) {
        // Each reading is a value the key holds as the record says: the one
        // whose change the rows do not show yet is the one that changed.
        std::vector<std::size_t> changed;
        for (std::size_t tail : exact) {
            if (!stored || !stored(tail)) changed.push_back(tail);
        }
        if (changed.size() == 1) return static_cast<int>(changed[0]);
        if (changed.empty()) return static_cast<int>(exact[0]);
        return -1;
    }
    if (fitting == 0) return 0;
    if (!plain && fitting == 1) return static_cast<int>(fittingTail);
    return -1;
}

namespace {

// The registry's longest value name, in characters.
constexpr std::size_t kLongestValueName = 16383;

// The native query of a value by its counted name (NULs inside included).
struct CountedValueQuery {
    struct Text {
        USHORT Length;
        USHORT MaximumLength;
        PWSTR Buffer;
    };
    struct PartialInformation {
        ULONG TitleIndex;
        ULONG Type;
        ULONG DataLength;
        UCHAR Data[1];
    };
    using Query = LONG(NTAPI*)(HANDLE, Text*, int, void*, ULONG, ULONG*);
    static constexpr int kPartialInformation = 2;
    static constexpr LONG kBufferOverflow = static_cast<LONG>(0x80000005);
    static constexpr LONG kBufferTooSmall = static_cast<LONG>(0xC0000023);
    static constexpr LONG kNameNotFound = static_cast<LONG>(0xC0000034);

    CountedValueQuery()
        : query(reinterpret_cast<Query>(reinterpret_cast<void*>(
              ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryValueKey")))) {}

    // 1 read whole, 0 no such value, -1 it cannot be read.
    int Read(HKEY key, const std::wstring& name, KeyValueImage& out) const {
        if (!query) return -1;
        // No value has a longer name.
        if (name.size() > kLongestValueName) return 0;
        std::wstring units = name;
        Text text{static_cast<USHORT>(units.size() * sizeof(wchar_t)),
                  static_cast<USHORT>(units.size() * sizeof(wchar_t)), units.data()};
        std::vector<std::uint8_t> buffer(256);
        for (int tries = 0; tries < 4; ++tries) {
            ULONG needed = 0;
            const LONG status = query(key, &text, kPartialInformation, buffer.data(),
                                      static_cast<ULONG>(buffer.size()), &needed);
            if (status == kNameNotFound) return 0;
            if (status == kBufferOverflow || status == kBufferTooSmall) {
                buffer.resize(needed > buffer.size() ? needed : buffer.size() * 2);
                continue;
            }
            if (status < 0) return -1;
            const auto* info = reinterpret_cast<const PartialInformation*>(buffer.data());
            const std::size_t offset = offsetof(PartialInformation, Data);
            if (offset + info->DataLength > buffer.size()) return -1;
            out.name = name;
            out.type = info->Type;
            out.data.assign(
                buffer.begin() + static_cast<std::ptrdiff_t>(offset),
                buffer.begin() + static_cast<std::ptrdiff_t>(offset + info->DataLength));
            return 1;
        }
        return -1;
    }

    Query query;
};

// The values a set record could name: the name as read and, for each NUL
// unit of the data, the longer name the units before it would make. More
// NULs than this, and the key's whole listing is read instead.
constexpr std::size_t kMostReadings = 64;

}  // namespace

int NameTailOfSetRecordInRegistry(const std::wstring& nativeKeyPath, const std::wstring& name,
                                  DWORD type, const std::vector<std::uint8_t>& data,
                                  const ReadingIsStored& stored) {
    TRVUtilities::UniqueRegKey key;
    if (!OpenNativeKey(nativeKeyPath, key)) return 0;
    std::vector<std::wstring> names{name};
    std::wstring tail;
    for (std::size_t i = 0;
         i + 1 < data.size() && name.size() + 1 + tail.size() <= kLongestValueName; i += 2) {
        const wchar_t unit = static_cast<wchar_t>(data[i] | (data[i + 1] << 8));
        if (unit == L'\0') names.push_back(name + L'\0' + tail);
        tail.push_back(unit);
    }
    std::vector<KeyValueImage> values;
    if (names.size() > kMostReadings) {
        if (!ReadKeyValues(key.get(), values)) return -1;
        return NameTailOfSetRecord(name, type, data, values, stored);
    }
    static const CountedValueQuery counted;
    for (const std::wstring& candidate : names) {
        KeyValueImage value;
        const int read = counted.Read(key.get(), candidate, value);
        // A value that cannot be read leaves the key's state unknown.
        if (read < 0) return -1;
        if (read > 0) values.push_back(std::move(value));
    }
    return NameTailOfSetRecord(name, type, data, values, stored);
}
