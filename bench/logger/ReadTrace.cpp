#include "ReadTrace.h"

#include <tlhelp32.h>

#include <cstdio>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace {

ReadTrace* g_trace = nullptr;
DWORD g_thread = 0;

// Only the recording thread's calls are taken down: the engine's registry
// watchers run beside it.
ReadTrace* Recording() {
    return g_trace && ::GetCurrentThreadId() == g_thread ? g_trace : nullptr;
}

using RegOpenKeyExWFn = LSTATUS(WINAPI*)(HKEY, LPCWSTR, DWORD, REGSAM, PHKEY);
using RegCloseKeyFn = LSTATUS(WINAPI*)(HKEY);
using RegEnumValueWFn = LSTATUS(WINAPI*)(HKEY, DWORD, LPWSTR, LPDWORD, LPDWORD, LPDWORD, LPBYTE,
                                         LPDWORD);
using RegEnumKeyExWFn = LSTATUS(WINAPI*)(HKEY, DWORD, LPWSTR, LPDWORD, LPDWORD, LPWSTR, LPDWORD,
                                         PFILETIME);
using RegQueryValueExWFn = LSTATUS(WINAPI*)(HKEY, LPCWSTR, LPDWORD, LPDWORD, LPBYTE, LPDWORD);
using RegGetValueWFn = LSTATUS(WINAPI*)(HKEY, LPCWSTR, LPCWSTR, DWORD, LPDWORD, PVOID, LPDWORD);
using RegQueryInfoKeyWFn = LSTATUS(WINAPI*)(HKEY, LPWSTR, LPDWORD, LPDWORD, LPDWORD, LPDWORD,
                                            LPDWORD, LPDWORD, LPDWORD, LPDWORD, LPDWORD,
                                            PFILETIME);
using FindFirstFileWFn = HANDLE(WINAPI*)(LPCWSTR, LPWIN32_FIND_DATAW);
using FindFirstFileExWFn = HANDLE(WINAPI*)(LPCWSTR, FINDEX_INFO_LEVELS, LPVOID, FINDEX_SEARCH_OPS,
                                           LPVOID, DWORD);
using GetFileAttributesWFn = DWORD(WINAPI*)(LPCWSTR);
using GetFileAttributesExWFn = BOOL(WINAPI*)(LPCWSTR, GET_FILEEX_INFO_LEVELS, LPVOID);
using CreateFileWFn = HANDLE(WINAPI*)(LPCWSTR, DWORD, DWORD, LPSECURITY_ATTRIBUTES, DWORD, DWORD,
                                      HANDLE);
using WfopenFn = FILE*(__cdecl*)(const wchar_t*, const wchar_t*);

RegOpenKeyExWFn realRegOpenKeyExW = nullptr;
RegCloseKeyFn realRegCloseKey = nullptr;
RegEnumValueWFn realRegEnumValueW = nullptr;
RegEnumKeyExWFn realRegEnumKeyExW = nullptr;
RegQueryValueExWFn realRegQueryValueExW = nullptr;
RegGetValueWFn realRegGetValueW = nullptr;
RegQueryInfoKeyWFn realRegQueryInfoKeyW = nullptr;
FindFirstFileWFn realFindFirstFileW = nullptr;
FindFirstFileExWFn realFindFirstFileExW = nullptr;
GetFileAttributesWFn realGetFileAttributesW = nullptr;
GetFileAttributesExWFn realGetFileAttributesExW = nullptr;
CreateFileWFn realCreateFileW = nullptr;
WfopenFn realWfopen = nullptr;

LSTATUS WINAPI TraceRegOpenKeyExW(HKEY parent, LPCWSTR subkey, DWORD options, REGSAM sam,
                                  PHKEY result) {
    const LSTATUS status = realRegOpenKeyExW(parent, subkey, options, sam, result);
    if (ReadTrace* t = Recording())
        t->OnOpen(parent, subkey, sam, status, status == ERROR_SUCCESS && result ? *result : nullptr);
    return status;
}

LSTATUS WINAPI TraceRegCloseKey(HKEY key) {
    if (ReadTrace* t = Recording()) t->OnClose(key);
    return realRegCloseKey(key);
}

LSTATUS WINAPI TraceRegEnumValueW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars,
                                  LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD size) {
    if (ReadTrace* t = Recording()) t->OnEnumValues(key);
    return realRegEnumValueW(key, index, name, nameChars, reserved, type, data, size);
}

LSTATUS WINAPI TraceRegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD nameChars,
                                  LPDWORD reserved, LPWSTR className, LPDWORD classChars,
                                  PFILETIME written) {
    if (ReadTrace* t = Recording()) t->OnEnumSubkeys(key);
    return realRegEnumKeyExW(key, index, name, nameChars, reserved, className, classChars,
                             written);
}

LSTATUS WINAPI TraceRegQueryValueExW(HKEY key, LPCWSTR value, LPDWORD reserved, LPDWORD type,
                                     LPBYTE data, LPDWORD size) {
    if (ReadTrace* t = Recording()) t->OnQueryValue(key, nullptr, value);
    return realRegQueryValueExW(key, value, reserved, type, data, size);
}

LSTATUS WINAPI TraceRegGetValueW(HKEY key, LPCWSTR subkey, LPCWSTR value, DWORD flags,
                                 LPDWORD type, PVOID data, LPDWORD size) {
    if (ReadTrace* t = Recording()) t->OnQueryValue(key, subkey, value);
    return realRegGetValueW(key, subkey, value, flags, type, data, size);
}

LSTATUS WINAPI TraceRegQueryInfoKeyW(HKEY key, LPWSTR className, LPDWORD classChars,
                                     LPDWORD reserved, LPDWORD subkeys, LPDWORD subkeyChars,
                                     LPDWORD classMax, LPDWORD values, LPDWORD valueNameChars,
                                     LPDWORD valueBytes, LPDWORD security, PFILETIME written) {
    if (ReadTrace* t = Recording()) t->OnQueryInfo(key);
    return realRegQueryInfoKeyW(key, className, classChars, reserved, subkeys, subkeyChars,
                                classMax, values, valueNameChars, valueBytes, security, written);
}

HANDLE WINAPI TraceFindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW found) {
    if (ReadTrace* t = Recording()) t->OnListFolder(pattern);
    return realFindFirstFileW(pattern, found);
}

HANDLE WINAPI TraceFindFirstFileExW(LPCWSTR pattern, FINDEX_INFO_LEVELS level, LPVOID found,
                                    FINDEX_SEARCH_OPS search, LPVOID filter, DWORD flags) {
    if (ReadTrace* t = Recording()) t->OnListFolder(pattern);
    return realFindFirstFileExW(pattern, level, found, search, filter, flags);
}

DWORD WINAPI TraceGetFileAttributesW(LPCWSTR path) {
    if (ReadTrace* t = Recording()) t->OnFileAttributes(path);
    return realGetFileAttributesW(path);
}

BOOL WINAPI TraceGetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
    if (ReadTrace* t = Recording()) t->OnFileAttributes(path);
    return realGetFileAttributesExW(path, level, info);
}

// Files opened to be read whole (a task's definition) are read again whole.
HANDLE WINAPI TraceCreateFileW(LPCWSTR path, DWORD access, DWORD share,
                               LPSECURITY_ATTRIBUTES security, DWORD disposition, DWORD flags,
                               HANDLE templateFile) {
    if (ReadTrace* t = Recording()) {
        if (disposition == OPEN_EXISTING && (access & (GENERIC_READ | FILE_READ_DATA)) &&
            !(access & (GENERIC_WRITE | FILE_WRITE_DATA)))
            t->OnReadFile(path);
    }
    return realCreateFileW(path, access, share, security, disposition, flags, templateFile);
}

FILE* __cdecl TraceWfopen(const wchar_t* path, const wchar_t* mode) {
    if (ReadTrace* t = Recording()) {
        if (mode && mode[0] == L'r' && !std::wcschr(mode, L'+')) t->OnReadFile(path);
    }
    return realWfopen(path, mode);
}

// Each caught function, its catcher and where the real function is kept
// (taken from the first import slot patched: the catchers call it, and the
// slots get their own old values back).
struct Hook {
    const char* name;
    void* replacement;
    void** real;
};

const Hook kHooks[] = {
    {"CreateFileW", reinterpret_cast<void*>(TraceCreateFileW),
     reinterpret_cast<void**>(&realCreateFileW)},
    {"_wfopen", reinterpret_cast<void*>(TraceWfopen), reinterpret_cast<void**>(&realWfopen)},
    {"RegOpenKeyExW", reinterpret_cast<void*>(TraceRegOpenKeyExW),
     reinterpret_cast<void**>(&realRegOpenKeyExW)},
    {"RegCloseKey", reinterpret_cast<void*>(TraceRegCloseKey),
     reinterpret_cast<void**>(&realRegCloseKey)},
    {"RegEnumValueW", reinterpret_cast<void*>(TraceRegEnumValueW),
     reinterpret_cast<void**>(&realRegEnumValueW)},
    {"RegEnumKeyExW", reinterpret_cast<void*>(TraceRegEnumKeyExW),
     reinterpret_cast<void**>(&realRegEnumKeyExW)},
    {"RegQueryValueExW", reinterpret_cast<void*>(TraceRegQueryValueExW),
     reinterpret_cast<void**>(&realRegQueryValueExW)},
    {"RegGetValueW", reinterpret_cast<void*>(TraceRegGetValueW),
     reinterpret_cast<void**>(&realRegGetValueW)},
    {"RegQueryInfoKeyW", reinterpret_cast<void*>(TraceRegQueryInfoKeyW),
     reinterpret_cast<void**>(&realRegQueryInfoKeyW)},
    {"FindFirstFileW", reinterpret_cast<void*>(TraceFindFirstFileW),
     reinterpret_cast<void**>(&realFindFirstFileW)},
    {"FindFirstFileExW", reinterpret_cast<void*>(TraceFindFirstFileExW),
     reinterpret_cast<void**>(&realFindFirstFileExW)},
    {"GetFileAttributesW", reinterpret_cast<void*>(TraceGetFileAttributesW),
     reinterpret_cast<void**>(&realGetFileAttributesW)},
    {"GetFileAttributesExW", reinterpret_cast<void*>(TraceGetFileAttributesExW),
     reinterpret_cast<void**>(&realGetFileAttributesExW)},
};

struct PatchedSlot {
    ULONG_PTR* slot;
    ULONG_PTR original;
};
std::vector<PatchedSlot> g_patched;

void WriteSlot(ULONG_PTR* slot, ULONG_PTR value) {
    DWORD old = 0;
    if (!::VirtualProtect(slot, sizeof(*slot), PAGE_READWRITE, &old)) return;
    *slot = value;
    ::VirtualProtect(slot, sizeof(*slot), old, &old);
}

// Points every import slot of one module that names a caught function at
// its catcher.
void PatchModule(HMODULE module) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE) return;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& directory =
        nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (!directory.VirtualAddress) return;
    for (auto* import = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + directory.VirtualAddress);
         import->Name; ++import) {
        if (!import->OriginalFirstThunk) continue;
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + import->FirstThunk);
        for (; names->u1.AddressOfData; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal)) continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            for (const Hook& hook : kHooks) {
                if (std::strcmp(reinterpret_cast<const char*>(byName->Name), hook.name) != 0)
                    continue;
                auto* slot = reinterpret_cast<ULONG_PTR*>(&slots->u1.Function);
                if (*slot == reinterpret_cast<ULONG_PTR>(hook.replacement)) continue;
                if (!*hook.real) *hook.real = reinterpret_cast<void*>(*slot);
                g_patched.push_back({slot, *slot});
                WriteSlot(slot, reinterpret_cast<ULONG_PTR>(hook.replacement));
            }
        }
    }
}

std::wstring FolderOf(const std::wstring& path) {
    const std::size_t slash = path.find_last_of(L'\\');
    return slash == std::wstring::npos ? std::wstring() : path.substr(0, slash);
}

// This program and the product's libraries beside it.
void PatchOwnModules() {
    wchar_t self[MAX_PATH];
    ::GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring folder = FolderOf(self);
    HANDLE snapshot = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, ::GetCurrentProcessId());
    if (snapshot == INVALID_HANDLE_VALUE) {
        PatchModule(::GetModuleHandleW(nullptr));
        return;
    }
    MODULEENTRY32W entry{};
    entry.dwSize = sizeof(entry);
    for (BOOL more = ::Module32FirstW(snapshot, &entry); more;
         more = ::Module32NextW(snapshot, &entry)) {
        if (_wcsicmp(FolderOf(entry.szExePath).c_str(), folder.c_str()) == 0)
            PatchModule(entry.hModule);
    }
    ::CloseHandle(snapshot);
}

bool IsPredefined(HKEY key) {
    return reinterpret_cast<ULONG_PTR>(key) >= reinterpret_cast<ULONG_PTR>(HKEY_CLASSES_ROOT) &&
           reinterpret_cast<ULONG_PTR>(key) <= reinterpret_cast<ULONG_PTR>(HKEY_CURRENT_USER_LOCAL_SETTINGS);
}

std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

}  // namespace

void ReadTrace::Start() {
    g_trace = this;
    g_thread = ::GetCurrentThreadId();
    PatchOwnModules();
}

void ReadTrace::Stop() {
    for (const PatchedSlot& patched : g_patched) WriteSlot(patched.slot, patched.original);
    g_patched.clear();
    g_trace = nullptr;
    g_thread = 0;
}

std::size_t ReadTrace::GetDistinctValueCount() const {
    std::size_t count = 0;
    for (const KeyReads& k : keys_) count += k.values.size();
    return count;
}

bool ReadTrace::NameOf(HKEY key, KeyName& name) const {
    if (IsPredefined(key)) {
        name = KeyName{key, std::wstring(), 0};
        return true;
    }
    auto found = handles_.find(key);
    if (found == handles_.end()) return false;
    name = found->second;
    return true;
}

ReadTrace::KeyReads& ReadTrace::ReadsOf(const KeyName& name) {
    const std::wstring id = std::to_wstring(reinterpret_cast<ULONG_PTR>(name.root)) + L"|" +
                            std::to_wstring(name.view) + L"|" + Lower(name.path);
    auto found = keyIndex_.find(id);
    if (found != keyIndex_.end()) return keys_[found->second];
    keyIndex_[id] = keys_.size();
    keys_.push_back(KeyReads{name});
    return keys_.back();
}

void ReadTrace::OnOpen(HKEY parent, const wchar_t* subkey, REGSAM sam, LONG result, HKEY opened) {
    ++counts_.keyOpens;
    if (result != ERROR_SUCCESS) ++counts_.keyOpensFailed;
    KeyName name;
    if (!NameOf(parent, name)) return;
    if (subkey && *subkey) name.path += (name.path.empty() ? L"" : L"\\") + std::wstring(subkey);
    name.view |= sam & (KEY_WOW64_32KEY | KEY_WOW64_64KEY);
    KeyReads& reads = ReadsOf(name);
    if (result == ERROR_SUCCESS) {
        reads.opened = true;
        if (opened) handles_[opened] = name;
    }
}

void ReadTrace::OnClose(HKEY key) { handles_.erase(key); }

void ReadTrace::OnEnumValues(HKEY key) {
    ++counts_.valueEnumerations;
    KeyName name;
    if (NameOf(key, name)) ReadsOf(name).enumValues = true;
}

void ReadTrace::OnEnumSubkeys(HKEY key) {
    ++counts_.subkeyEnumerations;
    KeyName name;
    if (NameOf(key, name)) ReadsOf(name).enumSubkeys = true;
}

void ReadTrace::OnQueryValue(HKEY key, const wchar_t* subkey, const wchar_t* value) {
    ++counts_.valueQueries;
    KeyName name;
    if (!NameOf(key, name)) return;
    if (subkey && *subkey) name.path += (name.path.empty() ? L"" : L"\\") + std::wstring(subkey);
    KeyReads& reads = ReadsOf(name);
    const std::wstring valueName = value ? value : L"";
    for (const std::wstring& v : reads.values) {
        if (_wcsicmp(v.c_str(), valueName.c_str()) == 0) return;
    }
    reads.values.push_back(valueName);
}

void ReadTrace::OnQueryInfo(HKEY key) {
    ++counts_.keyInfoQueries;
    KeyName name;
    if (NameOf(key, name)) ReadsOf(name).queryInfo = true;
}

bool ReadTrace::IsIgnored(const wchar_t* path) const {
    for (const std::wstring& folder : ignored_) {
        if (_wcsnicmp(path, folder.c_str(), folder.size()) == 0) return true;
    }
    return false;
}

void ReadTrace::OnListFolder(const wchar_t* pattern) {
    if (!pattern || IsIgnored(pattern)) return;
    ++counts_.folderListings;
    if (seenFiles_.emplace(L"D" + Lower(pattern), 0).second) folders_.push_back(pattern);
}

void ReadTrace::OnFileAttributes(const wchar_t* path) {
    if (!path || IsIgnored(path)) return;
    ++counts_.fileAttributeQueries;
    if (seenFiles_.emplace(L"F" + Lower(path), 0).second) files_.push_back(path);
}

void ReadTrace::OnReadFile(const wchar_t* path) {
    if (!path || IsIgnored(path)) return;
    ++counts_.fileReads;
    if (seenFiles_.emplace(L"R" + Lower(path), 0).second) readFiles_.push_back(path);
}

void ReadTrace::Replay() const {
    static wchar_t name[16384];
    static BYTE data[2048];
    for (const KeyReads& reads : keys_) {
        HKEY key = reads.name.root;
        HKEY opened = nullptr;
        if (!reads.name.path.empty() || reads.name.view) {
            if (::RegOpenKeyExW(reads.name.root, reads.name.path.c_str(), 0,
                                KEY_READ | reads.name.view, &opened) != ERROR_SUCCESS)
                continue;
            key = opened;
        }
        if (reads.queryInfo) {
            DWORD subkeys = 0, values = 0;
            ::RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, &subkeys, nullptr, nullptr, &values,
                               nullptr, nullptr, nullptr, nullptr);
        }
        if (reads.enumValues) {
            for (DWORD i = 0;; ++i) {
                DWORD chars = 16384, size = sizeof(data), type = 0;
                const LONG r = ::RegEnumValueW(key, i, name, &chars, nullptr, &type, data, &size);
                if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA) break;
            }
        } else {
            for (const std::wstring& value : reads.values) {
                DWORD size = sizeof(data), type = 0;
                ::RegQueryValueExW(key, value.c_str(), nullptr, &type, data, &size);
            }
        }
        if (reads.enumSubkeys) {
            for (DWORD i = 0;; ++i) {
                DWORD chars = 16384;
                const LONG r =
                    ::RegEnumKeyExW(key, i, name, &chars, nullptr, nullptr, nullptr, nullptr);
                if (r != ERROR_SUCCESS && r != ERROR_MORE_DATA) break;
            }
        }
        if (opened) ::RegCloseKey(opened);
    }
    for (const std::wstring& pattern : folders_) {
        WIN32_FIND_DATAW found;
        HANDLE find = ::FindFirstFileW(pattern.c_str(), &found);
        if (find == INVALID_HANDLE_VALUE) continue;
        while (::FindNextFileW(find, &found)) {
        }
        ::FindClose(find);
    }
    for (const std::wstring& path : files_) ::GetFileAttributesW(path.c_str());
    static char bytes[65536];
    for (const std::wstring& path : readFiles_) {
        HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) continue;
        DWORD read = 0;
        while (::ReadFile(file, bytes, sizeof(bytes), &read, nullptr) && read > 0) {
        }
        ::CloseHandle(file);
    }
}
