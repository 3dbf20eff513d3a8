#include "TRVUtilities/Registry.h"

#include <atomic>
#include <cstring>
#include <cstdlib>
#include <memory>

#include "TRVUtilities/Handles.h"

namespace TRVUtilities {

namespace {

std::atomic<int> g_registryRedirection{1};

struct FreeDeleter {
    void operator()(void* p) const noexcept { std::free(p); }
};
using MallocBuffer = std::unique_ptr<BYTE, FreeDeleter>;

// The registry treats a null and an empty value name alike for reads; writes
// get null for the default value, as the system's own callers do.
const wchar_t* WriteName(const std::wstring& valueName) {
    return valueName.empty() ? nullptr : valueName.c_str();
}

// The data of a value that has the wanted type, in a malloc buffer (null when
// the value is missing, of another type or changed between the two reads).
// Most values fit this, so one call reads them; a larger one is read again at
// the size the first call reported (a scan reads hundreds of them).
constexpr DWORD kFirstReadBytes = 1024;

MallocBuffer ReadValueOfType(HKEY key, const std::wstring& valueName, DWORD wanted, DWORD& read) {
    DWORD type = 0;
    DWORD size = kFirstReadBytes;
    MallocBuffer buffer(static_cast<BYTE*>(std::malloc(size)));
    if (!buffer) return {};
    LONG result = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, buffer.get(), &size);
    if (result == ERROR_MORE_DATA && type == wanted) {
        // malloc(0) may give null; an empty value still reads as a success.
        buffer.reset(static_cast<BYTE*>(std::malloc(size ? size : 1)));
        if (!buffer) return {};
        result = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, buffer.get(), &size);
    }
    if (result != ERROR_SUCCESS || type != wanted) return {};
    read = size;
    return buffer;
}

// Opens root\path with the given access; an invalid key on failure.
UniqueRegKey OpenKey(HKEY root, const std::wstring& path, REGSAM access) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, path.c_str(), 0, access, &key) != ERROR_SUCCESS) return {};
    return UniqueRegKey(key);
}

// Calls add(name) for each direct subkey, in index order, and returns the
// count. Names never exceed 255 characters, so a 260-unit buffer always fits;
// any error ends the listing, so a key that keeps failing cannot loop.
template <typename Add>
int ForEachSubKey(HKEY key, Add&& add) {
    int count = 0;
    wchar_t name[260];
    for (DWORD index = 0;; ++index) {
        DWORD capacity = 260;
        LONG rc = RegEnumKeyExW(key, index, name, &capacity, nullptr, nullptr, nullptr, nullptr);
        if (rc == ERROR_MORE_DATA) continue;
        if (rc != ERROR_SUCCESS) break;
        add(std::wstring(name, capacity));
        ++count;
    }
    return count;
}

template <typename Seq>
int EnumSubKeysInto(HKEY key, Seq& names, int recursive, const std::wstring& prefix) {
    std::vector<std::wstring> level;
    int count = ForEachSubKey(key, [&](std::wstring name) { level.push_back(std::move(name)); });
    for (const auto& name : level) names.push_back(prefix + name);
    if (!recursive) return count;
    for (const auto& name : level) {
        UniqueRegKey child = OpenKey(key, name, WithRegistryView(KEY_READ));
        if (child) count += EnumSubKeysInto(child.get(), names, recursive, prefix + name + L"\\");
    }
    return count;
}

wchar_t FoldAscii(wchar_t c) {
    return (c >= L'A' && c <= L'Z') ? c - L'A' + L'a' : c;
}

}  // namespace

bool NoCaseCompareFunctor::operator()(const std::wstring& a, const std::wstring& b) const {
    const wchar_t* p = a.c_str();
    const wchar_t* q = b.c_str();
    for (;; ++p, ++q) {
        const wchar_t x = FoldAscii(*p);
        const wchar_t y = FoldAscii(*q);
        if (x != y) return x < y;
        if (x == L'\0') return false;
    }
}

int SetRegistryRedirection(int value) {
    return g_registryRedirection.exchange(value);
}

int GetRegistryRedirection() {
    return g_registryRedirection.load();
}

REGSAM GetRegistryViewFlag() {
    return g_registryRedirection.load() == 0 ? KEY_WOW64_64KEY : 0;
}

REGSAM WithRegistryView(REGSAM access) {
    return access | GetRegistryViewFlag();
}

// --- Open-key forms ------------------------------------------------------

int RegReadString(HKEY key, const std::wstring& valueName, std::wstring& text) {
    DWORD type = 0;
    // Most values fit a small buffer: one read instead of asking the size
    // first (scans read thousands). Two spare units hold the terminator.
    constexpr DWORD kSmallChars = 260;
    wchar_t small[kSmallChars + 2];
    DWORD size = kSmallChars * sizeof(wchar_t);
    LONG rc = RegQueryValueExW(key, valueName.c_str(), nullptr, &type,
                               reinterpret_cast<BYTE*>(small), &size);
    if (rc == ERROR_SUCCESS) {
        if (type != REG_SZ && type != REG_EXPAND_SZ) return 0;
        small[size / 2] = L'\0';
        text.assign(small);
        return 1;
    }
    if (rc == ERROR_MORE_DATA) {
        size = 0;
        rc = RegQueryValueExW(key, valueName.c_str(), nullptr, &type, nullptr, &size);
    }
    if (rc != ERROR_SUCCESS) {
        if (rc == ERROR_FILE_NOT_FOUND && valueName.empty()) text.clear();
        return 0;
    }
    if (type != REG_SZ && type != REG_EXPAND_SZ) return 0;
    // Two spare bytes (three for an odd size) hold the terminator we add.
    MallocBuffer buffer(static_cast<BYTE*>(std::calloc(size / 2 + 2, sizeof(wchar_t))));
    if (!buffer) return 0;
    DWORD read = size;
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, buffer.get(), &read) !=
        ERROR_SUCCESS)
        return 0;
    // A value stored without a terminator is read whole; one holding a 0
    // unit ends there.
    auto* units = reinterpret_cast<wchar_t*>(buffer.get());
    units[size / 2] = L'\0';
    text.assign(units);
    return 1;
}

int RegReadDWORD(HKEY key, const std::wstring& valueName, DWORD& value) {
    DWORD type = 0;
    DWORD data = 0;
    DWORD size = sizeof(data);
    if (RegQueryValueExW(key, valueName.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&data),
                         &size) != ERROR_SUCCESS)
        return 0;
    if (type != REG_DWORD || size != sizeof(data)) return 0;
    value = data;
    return 1;
}

int RegReadBinary(HKEY key, const std::wstring& valueName, BYTE*& data, DWORD& size) {
    DWORD read = 0;
    MallocBuffer buffer = ReadValueOfType(key, valueName, REG_BINARY, read);
    if (!buffer) return 0;
    data = buffer.release();
    size = read;
    return 1;
}

int RegReadMultiString(HKEY key, const std::wstring& valueName, StringList& list) {
    DWORD read = 0;
    MallocBuffer buffer = ReadValueOfType(key, valueName, REG_MULTI_SZ, read);
    if (!buffer) return 0;
    MultiStringToList(reinterpret_cast<const wchar_t*>(buffer.get()), read, list);
    return 1;
}

int RegWriteString(HKEY key, const std::wstring& valueName, const std::wstring& text, int expand) {
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return RegSetValueExW(key, WriteName(valueName), 0, expand ? REG_EXPAND_SZ : REG_SZ,
                          reinterpret_cast<const BYTE*>(text.c_str()), bytes) == ERROR_SUCCESS;
}

int RegWriteDWORD(HKEY key, const std::wstring& valueName, DWORD value) {
    return RegSetValueExW(key, WriteName(valueName), 0, REG_DWORD,
                          reinterpret_cast<const BYTE*>(&value), sizeof(value)) == ERROR_SUCCESS;
}

int RegWriteBinary(HKEY key, const std::wstring& valueName, const void* data, DWORD size) {
    return RegSetValueExW(key, WriteName(valueName), 0, REG_BINARY, static_cast<const BYTE*>(data),
                          size) == ERROR_SUCCESS;
}

int RegWriteMultiString(HKEY key, const std::wstring& valueName, const StringList& list) {
    std::wstring image;
    for (const auto& text : list) {
        image += text;
        image.push_back(L'\0');
    }
    image.push_back(L'\0');
    return RegSetValueExW(key, WriteName(valueName), 0, REG_MULTI_SZ,
                          reinterpret_cast<const BYTE*>(image.data()),
                          static_cast<DWORD>(image.size() * sizeof(wchar_t))) == ERROR_SUCCESS;
}

int RegEnumSubKeys(HKEY key, StringSet& names, int lowerCase) {
    return ForEachSubKey(key, [&](std::wstring name) {
        names.insert(lowerCase ? ToLowerW(name) : std::move(name));
    });
}

int RegEnumSubKeys(HKEY key, StringList& names, int recursive) {
    return EnumSubKeysInto(key, names, recursive, std::wstring());
}

int RegEnumSubKeys(HKEY key, StringVector& names, int recursive) {
    return EnumSubKeysInto(key, names, recursive, std::wstring());
}

int RegGetLastWriteTime(HKEY key, FILETIME& time) {
    FILETIME written{};
    if (RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, nullptr, nullptr, &written) != ERROR_SUCCESS)
        return 0;
    time = written;
    return 1;
}

// --- Root-and-path forms -------------------------------------------------

int ReadRegistryString(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName,
                       std::wstring& text) {
    return WithOpenKey(root, subkeyPath, WithRegistryView(KEY_READ),
                       [&](HKEY key) { return RegReadString(key, valueName, text); });
}

int ReadRegistryDword(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName,
                      DWORD& value) {
    return WithOpenKey(root, subkeyPath, WithRegistryView(KEY_READ),
                       [&](HKEY key) { return RegReadDWORD(key, valueName, value); });
}

int ReadRegistryBinary(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName,
                       BYTE*& data, DWORD& size) {
    return WithOpenKey(root, subkeyPath, WithRegistryView(KEY_READ),
                       [&](HKEY key) { return RegReadBinary(key, valueName, data, size); });
}

int ReadRegistryMultiString(HKEY root, const std::wstring& subkeyPath,
                            const std::wstring& valueName, StringList& list) {
    return WithOpenKey(root, subkeyPath, WithRegistryView(KEY_READ),
                       [&](HKEY key) { return RegReadMultiString(key, valueName, list); });
}

int WriteRegistryString(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName,
                        const std::wstring& text, int expand) {
    return WithOpenKey(root, subkeyPath, WithRegistryView(KEY_ALL_ACCESS),
                       [&](HKEY key) { return RegWriteString(key, valueName, text, expand); });
}

int WriteRegistryDword(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName,
                       DWORD value) {
    return WithOpenKey(root, subkeyPath, WithRegistryView(KEY_ALL_ACCESS),
                       [&](HKEY key) { return RegWriteDWORD(key, valueName, value); });
}

int WriteRegistryBinary(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName,
                        const void* data, DWORD size) {
    return WithOpenKey(root, subkeyPath, WithRegistryView(KEY_ALL_ACCESS),
                       [&](HKEY key) { return RegWriteBinary(key, valueName, data, size); });
}

int WriteRegistryMultiString(HKEY root, const std::wstring& subkeyPath,
                             const std::wstring& valueName, const StringList& list) {
    return WithOpenKey(root, subkeyPath, WithRegistryView(KEY_ALL_ACCESS),
                       [&](HKEY key) { return RegWriteMultiString(key, valueName, list); });
}

int DeleteRegistryValue(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName) {
    return WithOpenKey(root, subkeyPath, WithRegistryView(KEY_ALL_ACCESS), [&](HKEY key) {
        return ::RegDeleteValueW(key, valueName.c_str()) == ERROR_SUCCESS ? 1 : 0;
    });
}

int RegistryKeyExists(HKEY root, const std::wstring& subkeyPath) {
    return OpenKey(root, subkeyPath, WithRegistryView(KEY_READ)) ? 1 : 0;
}

int EnumRegistrySubkeys(HKEY root, const std::wstring& subkeyPath, StringSet& names,
                        int lowerCase) {
    return WithOpenKey(root, subkeyPath, WithRegistryView(KEY_READ),
                       [&](HKEY key) { return RegEnumSubKeys(key, names, lowerCase); });
}

int EnumRegistrySubkeys(HKEY root, const std::wstring& subkeyPath, StringList& names,
                        int recursive) {
    return WithOpenKey(root, subkeyPath, WithRegistryView(KEY_READ),
                       [&](HKEY key) { return RegEnumSubKeys(key, names, recursive); });
}

int EnumRegistrySubkeys(HKEY root, const std::wstring& subkeyPath, StringVector& names,
                        int recursive) {
    return WithOpenKey(root, subkeyPath, WithRegistryView(KEY_READ),
                       [&](HKEY key) { return RegEnumSubKeys(key, names, recursive); });
}

int EnumRegistrySubkeyNames(HKEY root, const std::wstring& subkeyPath, StringList& names) {
    return EnumRegistrySubkeys(root, subkeyPath, names, 0);
}

int GetRegistryLastWriteTime(HKEY root, const std::wstring& subkeyPath, FILETIME& time) {
    return WithOpenKey(root, subkeyPath, KEY_READ,
                       [&](HKEY key) { return RegGetLastWriteTime(key, time); });
}

int CreateRegistryKeyPath(HKEY root, const std::wstring& path) {
    StringList pieces;
    SplitText(path, L"\\", pieces, -1);
    std::wstring prefix;
    for (const auto& piece : pieces) {
        prefix += piece;
        HKEY created = nullptr;
        if (RegCreateKeyExW(root, prefix.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            WithRegistryView(KEY_ALL_ACCESS), nullptr, &created,
                            nullptr) != ERROR_SUCCESS)
            return 0;
        UniqueRegKey close(created);
        prefix += L"\\";
    }
    return 1;
}

int SaveRegistryKey(HKEY root, const std::wstring& subkeyPath, const std::wstring& hiveFile) {
    return WithOpenKey(root, subkeyPath, WithRegistryView(KEY_SET_VALUE), [&](HKEY key) {
        return RegSaveKeyExW(key, hiveFile.c_str(), nullptr, REG_STANDARD_FORMAT) == ERROR_SUCCESS
                   ? 1
                   : 0;
    });
}

int RestoreRegistryKey(HKEY root, const std::wstring& subkeyPath, const std::wstring& hiveFile) {
    HKEY created = nullptr;
    if (RegCreateKeyExW(root, subkeyPath.c_str(), 0, nullptr, REG_OPTION_BACKUP_RESTORE,
                        WithRegistryView(KEY_ALL_ACCESS), nullptr, &created,
                        nullptr) != ERROR_SUCCESS)
        return 0;
    UniqueRegKey key(created);
    return RegRestoreKeyW(key.get(), hiveFile.c_str(), REG_FORCE_RESTORE) == ERROR_SUCCESS ? 1 : 0;
}

// --- Fixed places --------------------------------------------------------

std::wstring ControlSetName(DWORD number) {
    std::wstring name = L"ControlSet";
    for (DWORD d = 100; d > 1 && d > number; d /= 10) name += L"0";
    return name + NumberToTextW(number, 10);
}

std::wstring GetCurrentControlSet() {
    UniqueRegKey key = OpenKey(HKEY_LOCAL_MACHINE, L"SYSTEM\\Select", WithRegistryView(KEY_READ));
    if (!key) return {};
    // Whatever the value's type, its first four bytes are the number.
    BYTE data[2048] = {};
    DWORD size = sizeof(data);
    if (RegQueryValueExW(key.get(), L"Current", nullptr, nullptr, data, &size) != ERROR_SUCCESS)
        return {};
    DWORD number = 0;
    memcpy(&number, data, sizeof(number));
    return ControlSetName(number);
}

std::wstring GetControlSetKeptInCurrent() {
    const std::wstring current = GetCurrentControlSet();
    if (current.empty()) return {};
    if (RegistryKeyExists(HKEY_LOCAL_MACHINE, L"SYSTEM\\" + current)) return {};
    if (!RegistryKeyExists(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet")) return {};
    return current;
}

std::wstring ControlSetReadPath(const std::wstring& machinePath) {
    constexpr wchar_t kSystem[] = L"SYSTEM\\";
    constexpr size_t kSystemChars = 7;
    if (machinePath.size() <= kSystemChars ||
        _wcsnicmp(machinePath.c_str(), kSystem, kSystemChars) != 0)
        return machinePath;
    const size_t end = machinePath.find(L'\\', kSystemChars);
    const std::wstring set = machinePath.substr(
        kSystemChars, end == std::wstring::npos ? std::wstring::npos : end - kSystemChars);
    // Only a set's name asks the registry anything.
    if (_wcsnicmp(set.c_str(), L"ControlSet", 10) != 0) return machinePath;
    const std::wstring kept = GetControlSetKeptInCurrent();
    if (kept.empty() || _wcsicmp(kept.c_str(), set.c_str()) != 0) return machinePath;
    return L"SYSTEM\\CurrentControlSet" +
           (end == std::wstring::npos ? std::wstring() : machinePath.substr(end));
}

std::wstring ControlSetKeyPath(const std::wstring& controlSet, const std::wstring& below) {
    return ControlSetReadPath(L"SYSTEM\\" + controlSet + (below.empty() ? L"" : L"\\" + below));
}

std::wstring GetMachineGuid() {
    std::wstring guid;
    if (!ReadRegistryString(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography",
                            L"MachineGuid", guid))
        return {};
    return guid;
}

// --- String containers ---------------------------------------------------

void MultiStringToList(const wchar_t* data, DWORD size, StringList& list) {
    if (!data) return;
    std::wstring current;
    bool previousWasNul = false;
    for (DWORD i = 0; i < size / 2; ++i) {
        if (data[i] != L'\0') {
            current.push_back(data[i]);
            previousWasNul = false;
            continue;
        }
        if (previousWasNul) break;
        list.push_back(std::move(current));
        current.clear();
        previousWasNul = true;
    }
}

void CopyToSet(const StringList& list, StringSet& set) {
    set.insert(list.begin(), list.end());
}

void CopyToNoCaseSet(const StringList& list, NoCaseStringSet& set) {
    set.insert(list.begin(), list.end());
}

// --- Value names and key names -----------------------------------------

namespace {

bool HoldsEscapeMark(const std::wstring& text) {
    return text.find(std::wstring(L"\\0")) != std::wstring::npos;
}

}  // namespace

std::wstring StoredValueName(const std::wstring& name) {
    return WrittenCountedText(name);
}

int ValueNameOfStored(const std::wstring& stored, std::wstring& name) {
    if (!HoldsEscapeMark(stored)) {
        name = stored;
        return 1;
    }
    std::wstring counted;
    counted.reserve(stored.size());
    for (std::size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] != L'\\') {
            counted.push_back(stored[i]);
            continue;
        }
        if (i + 1 >= stored.size()) return 0;
        const wchar_t next = stored[++i];
        if (next == L'0') {
            counted.push_back(L'\0');
        } else if (next == L'\\') {
            counted.push_back(L'\\');
        } else {
            return 0;
        }
    }
    // Only the form StoredValueName gives stands for a name: a text that
    // would escape otherwise is none.
    if (StoredValueName(counted) != stored) return 0;
    name = std::move(counted);
    return 1;
}

int Win32ValueNameOfStored(const std::wstring& stored, std::wstring& name) {
    std::wstring counted;
    if (!ValueNameOfStored(stored, counted) || counted.find(L'\0') != std::wstring::npos) return 0;
    name = std::move(counted);
    return 1;
}

std::wstring RegKeyNativeName(HKEY key) {
    if (key == HKEY_LOCAL_MACHINE) return L"\\REGISTRY\\MACHINE";
    if (key == HKEY_USERS) return L"\\REGISTRY\\USER";
    // The key's full name as the kernel keeps it: a key opened through a
    // link gives the name of the key the link leads to.
    using QueryKey = LONG(NTAPI*)(HANDLE, int, void*, ULONG, ULONG*);
    static const auto query = reinterpret_cast<QueryKey>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtQueryKey")));
    const int kKeyNameInformation = 3;
    if (!query || !key) return std::wstring();
    std::vector<BYTE> buffer(1024);
    for (int attempt = 0; attempt < 2; ++attempt) {
        ULONG needed = 0;
        const LONG status = query(key, kKeyNameInformation, buffer.data(),
                                  static_cast<ULONG>(buffer.size()), &needed);
        if (status >= 0) {
            ULONG bytes = 0;
            std::memcpy(&bytes, buffer.data(), sizeof(bytes));
            if (bytes > buffer.size() - sizeof(ULONG)) return std::wstring();
            std::wstring name(bytes / sizeof(wchar_t), L'\0');
            std::memcpy(name.data(), buffer.data() + sizeof(ULONG), name.size() * 2);
            return name;
        }
        if (needed <= buffer.size() || needed > 64 * 1024) return std::wstring();
        buffer.resize(needed);
    }
    return std::wstring();
}

// --- Other names ---------------------------------------------------------

int RegReadString(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName,
                  std::wstring& text) {
    return ReadRegistryString(root, subkeyPath, valueName, text);
}

int RegReadDWORD(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName,
                 DWORD& value) {
    return ReadRegistryDword(root, subkeyPath, valueName, value);
}

int RegDeleteValue(HKEY root, const std::wstring& subkeyPath, const std::wstring& valueName) {
    return DeleteRegistryValue(root, subkeyPath, valueName);
}

void BufferToStringList(const wchar_t* data, DWORD size, StringList& list) {
    MultiStringToList(data, size, list);
}

}  // namespace TRVUtilities
