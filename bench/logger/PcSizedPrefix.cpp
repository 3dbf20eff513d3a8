#include "PcSizedPrefix.h"

#include <winsock2.h>
#include <windows.h>
#include <shlobj.h>

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <set>
#include <string>
#include <vector>

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Text.h"

namespace {

using TRVUtilities::UniqueRegKey;

// ---- How many of each ----------------------------------------------------
//
// Every family the full scan reads, with the number of entries written. The
// figures are typical of a stock Windows 10 22H2 / Windows 11 23H2 PC with the
// usual software on it (an office suite, a browser, a cloud-storage client, a
// PDF reader, a graphics and an audio driver), in the sizes that
// `sc query type= service state= all`, `sc query type= driver state= all`,
// `schtasks /query`, regedit and Autoruns show on such a PC. Families that Windows 10 no longer fills
// itself (Winlogon notification packages, shell service objects, the shared
// task scheduler, shell-execute hooks, "UIHost") get the one entry that older
// software still leaves, so that the scan finds something in every place it
// reads. Only part of each family is a load point: services and drivers that
// start on demand or never, tasks that are disabled, debugger-less
// image-options keys and Active Setup components without "StubPath" are read
// by the scan but not stored, as on a PC.
enum class Family {
    Win32Services,
    Drivers,
    ScheduledTasks,
    ScheduledTasks32,
    ImageOptions,
    ImageOptions32,
    ImageDebuggers,
    ImageDebuggers32,
    ActiveSetup,
    ActiveSetup32,
    ProtocolCatalog,
    NameSpaceCatalog,
    IconOverlays,
    IconOverlays32,
    ProtocolHandlers,
    ProtocolFilters,
    HelperObjects,
    IEExtensions,
    IEToolbars,
    OldShellHooks,
    MachineRun,
    MachineRun32,
    MachineRunOnce,
    PolicyRun,
    UserRun,
    UserRunOnce,
    CommonStartupFiles,
    UserStartupFiles,
    PrintMonitors,
    NetworkProviders,
};

struct FamilySize {
    Family family;
    int count;
    const char* what;
};

const FamilySize kSizes[] = {
    // About 250-290 Win32 service keys; a quarter to a third start
    // automatically, most run in a svchost group with a "ServiceDll".
    {Family::Win32Services, 250, "Win32 services"},
    // About 400 kernel and file-system driver keys, a quarter of them boot,
    // system or automatic start.
    {Family::Drivers, 400, "drivers"},
    // schtasks /query lists some 150 tasks, nearly all below \Microsoft\Windows;
    // about a third are COM-handler tasks and one in seven is disabled.
    {Family::ScheduledTasks, 150, "scheduled tasks"},
    // The 32-bit task cache is nearly always empty: two from an old updater.
    {Family::ScheduledTasks32, 2, "scheduled tasks (32-bit cache)"},
    // Image File Execution Options: about 80 subkeys (mitigation and heap
    // options), 60 in the 32-bit view; a debugger on very few.
    {Family::ImageOptions, 80, "image-option keys"},
    {Family::ImageOptions32, 60, "image-option keys (32-bit)"},
    {Family::ImageDebuggers, 2, "image debuggers"},
    {Family::ImageDebuggers32, 1, "image debuggers (32-bit)"},
    // Active Setup: about 30 components, 15 in the 32-bit view; two thirds
    // with a "StubPath".
    {Family::ActiveSetup, 30, "Active Setup components"},
    {Family::ActiveSetup32, 15, "Active Setup components (32-bit)"},
    // Winsock: some 30 protocol entries (TCP, UDP and RAW over IPv4 and IPv6,
    // RSVP, Bluetooth, Hyper-V, AF_UNIX) and 10 name-space providers, in
    // each of the two catalogs.
    {Family::ProtocolCatalog, 30, "Winsock protocol entries per catalog"},
    {Family::NameSpaceCatalog, 10, "Winsock name-space entries per catalog"},
    // Shell icon overlays: the cloud-storage client's seven, the system's and
    // a version-control client's; five in the 32-bit view.
    {Family::IconOverlays, 15, "icon overlays"},
    {Family::IconOverlays32, 5, "icon overlays (32-bit)"},
    // URL protocol handlers and MIME filters (in both views).
    {Family::ProtocolHandlers, 20, "protocol handlers per view"},
    {Family::ProtocolFilters, 8, "protocol filters per view"},
    // Browser helper objects, extensions and toolbars of the office suite,
    // the PDF reader and a password manager (per view).
    {Family::HelperObjects, 5, "browser helper objects per view"},
    {Family::IEExtensions, 3, "browser extensions per view"},
    {Family::IEToolbars, 2, "browser toolbars per view"},
    // Per view: one each of Winlogon notification package, shell service
    // object, shared task scheduler entry, shell-execute hook and "UIHost".
    {Family::OldShellHooks, 1, "entries of each XP-era family per view"},
    // Run values: about 10 machine-wide, 6 in the 32-bit view, one policy Run
    // value of a managed PC; for the user about 10 Run and 2 RunOnce values
    // an installer left for the next logon. The machine's RunOnce values are
    // run and deleted at every start (Windows and Wine alike: wineboot does
    // it when the prefix's server starts), so the machine keys stay empty.
    {Family::MachineRun, 10, "machine Run values"},
    {Family::MachineRun32, 6, "machine Run values (32-bit)"},
    {Family::MachineRunOnce, 0, "machine RunOnce values per view"},
    {Family::PolicyRun, 1, "policy Run values per view and user"},
    {Family::UserRun, 10, "user Run values"},
    {Family::UserRunOnce, 2, "user RunOnce values"},
    // Startup folders: desktop.ini and a few shortcuts each.
    {Family::CommonStartupFiles, 4, "common Startup files"},
    {Family::UserStartupFiles, 5, "user Startup files"},
    // Print\Monitors: Appmon, Local Port, fax, Standard TCP/IP, USB, WSD.
    {Family::PrintMonitors, 6, "print monitors"},
    // ProviderOrder: Plan 9 (WSL), RDP, LanmanWorkstation, WebClient.
    {Family::NetworkProviders, 4, "network providers"},
};

int Size(Family family) {
    for (const FamilySize& size : kSizes)
        if (size.family == family) return size.count;
    return 0;
}

// ---- Places --------------------------------------------------------------

// Where a filled prefix says so: a key no scan reads.
constexpr const wchar_t* kFilledKey = L"SOFTWARE\\Kelmar Verozaru Bench";
constexpr const wchar_t* kFilledValue = L"PcSizedPrefix";

constexpr const wchar_t* kControlSet = L"SYSTEM\\ControlSet001";
constexpr const wchar_t* kSoftware = L"SOFTWARE\\";
constexpr const wchar_t* kSoftware32 = L"SOFTWARE\\Wow6432Node\\";
constexpr const wchar_t* kRunKey = L"Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kRunOnceKey = L"Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr const wchar_t* kPolicyRunKey =
    L"Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run";
constexpr const wchar_t* kWinlogonKey = L"Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr const wchar_t* kWindowsKey = L"Microsoft\\Windows NT\\CurrentVersion\\Windows";
constexpr const wchar_t* kSvcHostKey = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SvcHost";
constexpr const wchar_t* kTaskCacheKey = L"Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache";

std::wstring View(int wow64, const std::wstring& rest) {
    return (wow64 ? kSoftware32 : kSoftware) + rest;
}

// ---- Deterministic names -------------------------------------------------

std::uint64_t Fnv(const std::wstring& text) {
    std::uint64_t hash = 14695981039346656037ull;
    for (wchar_t c : text) {
        hash ^= static_cast<std::uint16_t>(c);
        hash *= 1099511628211ull;
    }
    return hash;
}

// A class id made from a seed: the same seed, the same id.
std::wstring GuidOf(const std::wstring& seed) {
    const std::uint64_t a = Fnv(seed);
    const std::uint64_t b = Fnv(seed + L"#guid");
    wchar_t text[40];
    std::swprintf(text, 40, L"{%08X-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(a >> 32),
                  static_cast<unsigned>((a >> 16) & 0xFFFF),
                  static_cast<unsigned>(0x4000 | (a & 0x0FFF)),
                  static_cast<unsigned>(0x8000 | ((b >> 48) & 0x3FFF)),
                  static_cast<unsigned long long>(b & 0xFFFFFFFFFFFFull));
    return text;
}

std::wstring Numbered(const wchar_t* format, int number) {
    wchar_t text[64];
    std::swprintf(text, 64, format, number);
    return text;
}

// Service and driver key names: a stem, or the stem with a number when it
// is taken (letter case ignored, as the registry does).
class UniqueNames {
public:
    std::wstring Take(const std::wstring& stem) {
        std::wstring name = stem;
        for (int n = 2; !taken_.insert(TRVUtilities::ToLowerW(name)).second; ++n)
            name = stem + std::to_wstring(n);
        return name;
    }

private:
    std::set<std::wstring> taken_;
};

// ---- The prefix's own files ----------------------------------------------

// The system folder's DLLs, programs and drivers, sorted, so that every entry
// names a file that exists and the choice is the same every run.
class SystemFiles {
public:
    SystemFiles() {
        wchar_t folder[MAX_PATH] = {};
        ::GetSystemDirectoryW(folder, MAX_PATH);
        folder_ = folder;
        List(folder_ + L"\\*.dll", dlls_);
        List(folder_ + L"\\*.exe", exes_);
        List(folder_ + L"\\drivers\\*.sys", drivers_);
    }

    bool Usable() const { return !dlls_.empty() && !exes_.empty() && !drivers_.empty(); }
    const std::wstring& Folder() const { return folder_; }
    const std::wstring& Dll(std::size_t i) const { return dlls_[i % dlls_.size()]; }
    const std::wstring& Exe(std::size_t i) const { return exes_[i % exes_.size()]; }
    const std::wstring& Driver(std::size_t i) const { return drivers_[i % drivers_.size()]; }
    std::size_t DllCount() const { return dlls_.size(); }

    // The Windows file name when the prefix has that file; otherwise a file
    // of the same kind that it has, chosen by the name.
    std::wstring Pick(const std::wstring& name) const {
        const std::wstring lower = TRVUtilities::ToLowerW(name);
        const std::vector<std::wstring>& pool =
            lower.size() > 4 && lower.compare(lower.size() - 4, 4, L".exe") == 0 ? exes_ : dlls_;
        for (const std::wstring& file : pool)
            if (file == lower) return file;
        return pool[Fnv(lower) % pool.size()];
    }

private:
    static void List(const std::wstring& pattern, std::vector<std::wstring>& names) {
        WIN32_FIND_DATAW data{};
        TRVUtilities::UniqueFindHandle find(::FindFirstFileW(pattern.c_str(), &data));
        if (!find) return;
        do {
            if (!(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
                names.push_back(TRVUtilities::ToLowerW(data.cFileName));
        } while (::FindNextFileW(find.get(), &data));
        std::sort(names.begin(), names.end());
    }

    std::wstring folder_;
    std::vector<std::wstring> dlls_;
    std::vector<std::wstring> exes_;
    std::vector<std::wstring> drivers_;
};

std::wstring Stem(const std::wstring& file) { return file.substr(0, file.find_last_of(L'.')); }

// ---- Writing -------------------------------------------------------------

// Sets values, creating their keys (64-bit view; the 32-bit places are named
// with "Wow6432Node" as the scanners name them). Failures are kept for the
// summary; one failed write does not stop the others.
class RegistryWriter {
public:
    void Set(HKEY root, const std::wstring& path, const std::wstring& name, DWORD type,
             const void* data, DWORD size) {
        HKEY raw = nullptr;
        LONG result = ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0,
                                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, &raw, nullptr);
        if (result == ERROR_SUCCESS) {
            UniqueRegKey key(raw);
            result = ::RegSetValueExW(key.get(), name.c_str(), 0, type,
                                      static_cast<const BYTE*>(data), size);
        }
        Note(result, path + L" : " + name);
    }
    void Sz(HKEY root, const std::wstring& path, const std::wstring& name,
            const std::wstring& text, DWORD type = REG_SZ) {
        Set(root, path, name, type, text.c_str(), static_cast<DWORD>((text.size() + 1) * 2));
    }
    void ExpandSz(HKEY root, const std::wstring& path, const std::wstring& name,
                  const std::wstring& text) {
        Sz(root, path, name, text, REG_EXPAND_SZ);
    }
    void Dword(HKEY root, const std::wstring& path, const std::wstring& name, DWORD value) {
        Set(root, path, name, REG_DWORD, &value, sizeof(value));
    }
    void Multi(HKEY root, const std::wstring& path, const std::wstring& name,
               const std::vector<std::wstring>& items) {
        std::wstring data;
        for (const std::wstring& item : items) data += item + L'\0';
        data += L'\0';
        Set(root, path, name, REG_MULTI_SZ, data.data(), static_cast<DWORD>(data.size() * 2));
    }
    void Binary(HKEY root, const std::wstring& path, const std::wstring& name,
                const std::vector<BYTE>& bytes) {
        Set(root, path, name, REG_BINARY, bytes.data(), static_cast<DWORD>(bytes.size()));
    }
    void Key(HKEY root, const std::wstring& path) {
        HKEY raw = nullptr;
        const LONG result = ::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0,
                                              KEY_READ | KEY_WOW64_64KEY, nullptr, &raw, nullptr);
        if (result == ERROR_SUCCESS) ::RegCloseKey(raw);
        Note(result, path);
    }
    static bool Exists(HKEY root, const std::wstring& path) {
        HKEY raw = nullptr;
        if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &raw) !=
            ERROR_SUCCESS)
            return false;
        ::RegCloseKey(raw);
        return true;
    }
    // The items of a REG_MULTI_SZ value; empty when it is missing.
    static std::vector<std::wstring> ReadMulti(HKEY root, const std::wstring& path,
                                               const std::wstring& name) {
        std::vector<std::wstring> items;
        DWORD size = 0;
        if (::RegGetValueW(root, path.c_str(), name.c_str(), RRF_RT_REG_MULTI_SZ, nullptr,
                           nullptr, &size) != ERROR_SUCCESS)
            return items;
        std::vector<wchar_t> data(size / 2 + 2, L'\0');
        if (::RegGetValueW(root, path.c_str(), name.c_str(), RRF_RT_REG_MULTI_SZ, nullptr,
                           data.data(), &size) != ERROR_SUCCESS)
            return items;
        for (const wchar_t* item = data.data(); *item; item += std::wcslen(item) + 1)
            items.emplace_back(item);
        return items;
    }

    void NoteFile(bool ok, const std::wstring& path) {
        Note(ok ? ERROR_SUCCESS : static_cast<LONG>(::GetLastError()), path);
    }
    int Writes() const { return writes_; }
    const std::vector<std::wstring>& Failures() const { return failures_; }

private:
    void Note(LONG result, const std::wstring& what) {
        ++writes_;
        if (result != ERROR_SUCCESS)
            failures_.push_back(what + L" (error " + std::to_wstring(result) + L")");
    }

    int writes_ = 0;
    std::vector<std::wstring> failures_;
};

// Everything a family writer needs, and the tally it prints.
struct Populate {
    RegistryWriter reg;
    SystemFiles files;
    UniqueNames serviceNames;
    std::vector<std::pair<std::string, int>> written;

    void Tally(const std::string& what, int count) { written.emplace_back(what, count); }

    // "%SystemRoot%\system32\<file>" and its plain form.
    std::wstring SystemRootPath(const std::wstring& file) const {
        return L"%SystemRoot%\\system32\\" + file;
    }
    std::wstring PlainPath(const std::wstring& file) const {
        return files.Folder() + L"\\" + file;
    }

    // A COM class registered in one view with its in-process server.
    std::wstring Class(const std::wstring& seed, const std::wstring& name,
                       const std::wstring& server, int wow64) {
        const std::wstring clsid = GuidOf(seed);
        const std::wstring key =
            (wow64 ? L"SOFTWARE\\Classes\\Wow6432Node\\CLSID\\" : L"SOFTWARE\\Classes\\CLSID\\") +
            clsid;
        reg.Sz(HKEY_LOCAL_MACHINE, key, L"", name);
        reg.ExpandSz(HKEY_LOCAL_MACHINE, key + L"\\InProcServer32", L"", SystemRootPath(server));
        reg.Sz(HKEY_LOCAL_MACHINE, key + L"\\InProcServer32", L"ThreadingModel", L"Apartment");
        return clsid;
    }
};

// Writes a file whole; the folders above it are made first.
bool WriteWholeFile(const std::wstring& path, const std::string& bytes) {
    const std::wstring folder = path.substr(0, path.find_last_of(L'\\'));
    ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    TRVUtilities::UniqueFile file(::CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr,
                                                CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file) return false;
    DWORD done = 0;
    return ::WriteFile(file.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &done,
                       nullptr) &&
           done == bytes.size();
}

// UTF-16 little-endian with a byte-order mark, as Windows writes task files.
std::string Utf16File(const std::wstring& text) {
    std::string bytes("\xFF\xFE", 2);
    bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    return bytes;
}

// ---- Services and drivers ------------------------------------------------

struct HostGroup {
    const wchar_t* name;
    const wchar_t* account;
};
const HostGroup kHostGroups[] = {
    {L"netsvcs", L"LocalSystem"},
    {L"LocalService", L"NT AUTHORITY\\LocalService"},
    {L"LocalServiceNetworkRestricted", L"NT AUTHORITY\\LocalService"},
    {L"LocalServiceNoNetwork", L"NT AUTHORITY\\LocalService"},
    {L"LocalSystemNetworkRestricted", L"LocalSystem"},
    {L"NetworkService", L"NT AUTHORITY\\NetworkService"},
    {L"DcomLaunch", L"LocalSystem"},
    {L"UnistackSvcGroup", L"NT AUTHORITY\\LocalService"},
};
constexpr std::size_t kHostGroupCount = sizeof(kHostGroups) / sizeof(kHostGroups[0]);

// Start types in the proportions of a PC: about 30 % automatic, 55 % on
// demand, 15 % disabled.
DWORD ServiceStart(int i) {
    const int slot = i % 20;
    return slot < 6 ? 2 : slot < 17 ? 3 : 4;
}

// Drivers: 10 % boot, 12 % system, 3 % automatic, the rest on demand or
// disabled.
DWORD DriverStart(int i) {
    const int slot = i % 40;
    return slot < 4 ? 0 : slot < 9 ? 1 : slot == 9 ? 2 : slot < 36 ? 3 : 4;
}

void WriteService(Populate& p, const std::wstring& name, int i,
                  std::vector<std::vector<std::wstring>>& groupMembers) {
    const std::wstring key = std::wstring(kControlSet) + L"\\Services\\" + name;
    const std::wstring dll = p.files.Dll(i);
    RegistryWriter& reg = p.reg;
    const bool hosted = i % 4 != 3;
    const HostGroup& group = kHostGroups[i % kHostGroupCount];
    reg.Dword(HKEY_LOCAL_MACHINE, key, L"Start", ServiceStart(i));
    reg.Dword(HKEY_LOCAL_MACHINE, key, L"ErrorControl", i % 7 == 0 ? 0 : 1);
    reg.ExpandSz(HKEY_LOCAL_MACHINE, key, L"DisplayName", L"@" + p.SystemRootPath(dll) + L",-100");
    reg.ExpandSz(HKEY_LOCAL_MACHINE, key, L"Description", L"@" + p.SystemRootPath(dll) + L",-101");
    if (ServiceStart(i) == 2 && i % 3 == 0)
        reg.Dword(HKEY_LOCAL_MACHINE, key, L"DelayedAutoStart", 1);
    if (i % 2 == 0) {
        // Restart after one minute, twice; then nothing.
        std::vector<BYTE> failure(44, 0);
        failure[0] = 0x80;
        failure[1] = 0x51;
        failure[2] = 0x01;
        failure[12] = 3;
        failure[20] = 1;
        failure[24] = 0x60;
        failure[25] = 0xEA;
        failure[28] = 1;
        failure[32] = 0x60;
        failure[33] = 0xEA;
        reg.Binary(HKEY_LOCAL_MACHINE, key, L"FailureActions", failure);
    }
    if (hosted) {
        reg.Dword(HKEY_LOCAL_MACHINE, key, L"Type", i % 2 ? 0x20 : 0x10);
        reg.ExpandSz(HKEY_LOCAL_MACHINE, key, L"ImagePath",
                     std::wstring(L"%SystemRoot%\\system32\\svchost.exe -k ") + group.name +
                         L" -p");
        reg.Sz(HKEY_LOCAL_MACHINE, key, L"ObjectName", group.account);
        reg.Multi(HKEY_LOCAL_MACHINE, key, L"RequiredPrivileges",
                  {L"SeChangeNotifyPrivilege", L"SeCreateGlobalPrivilege",
                   L"SeImpersonatePrivilege"});
        reg.ExpandSz(HKEY_LOCAL_MACHINE, key + L"\\Parameters", L"ServiceDll",
                     L"%SystemRoot%\\System32\\" + dll);
        reg.Dword(HKEY_LOCAL_MACHINE, key + L"\\Parameters", L"ServiceDllUnloadOnStop", 1);
        groupMembers[i % kHostGroupCount].push_back(name);
    } else {
        reg.Dword(HKEY_LOCAL_MACHINE, key, L"Type", 0x10);
        const std::wstring program = p.PlainPath(p.files.Exe(i));
        reg.ExpandSz(HKEY_LOCAL_MACHINE, key, L"ImagePath",
                     i % 2 ? L"\"" + program + L"\"" : program);
        reg.Sz(HKEY_LOCAL_MACHINE, key, L"ObjectName", L"LocalSystem");
    }
}

void WriteDriver(Populate& p, const std::wstring& name, int j) {
    static const wchar_t* const kGroups[] = {
        L"Boot Bus Extender", L"System Bus Extender", L"SCSI miniport", L"NDIS",
        L"PNP_TDI",           L"FSFilter Activity Monitor", L"Filter", L"Extended Base"};
    const std::wstring key = std::wstring(kControlSet) + L"\\Services\\" + name;
    const std::wstring sys = p.files.Driver(j);
    RegistryWriter& reg = p.reg;
    reg.Dword(HKEY_LOCAL_MACHINE, key, L"Type", j % 10 == 0 ? 2 : 1);
    reg.Dword(HKEY_LOCAL_MACHINE, key, L"Start", DriverStart(j));
    reg.Dword(HKEY_LOCAL_MACHINE, key, L"ErrorControl", DriverStart(j) == 0 ? 3 : 1);
    reg.Sz(HKEY_LOCAL_MACHINE, key, L"Group", kGroups[j % 8]);
    reg.Sz(HKEY_LOCAL_MACHINE, key, L"DisplayName",
           L"@" + name + L".inf,%" + name + L".SvcDesc%;" + name + L" driver");
    reg.Sz(HKEY_LOCAL_MACHINE, key, L"Description",
           L"@" + name + L".inf,%" + name + L".SvcDesc%;" + name + L" driver");
    if (DriverStart(j) < 2) reg.Dword(HKEY_LOCAL_MACHINE, key, L"Tag", 1 + j % 30);
    // A few built-in drivers have no "ImagePath": the kernel finds them by
    // name. They are no load point for the scan.
    if (j % 25 != 24)
        reg.ExpandSz(HKEY_LOCAL_MACHINE, key, L"ImagePath",
                     (j % 2 ? L"\\SystemRoot\\System32\\drivers\\" : L"System32\\drivers\\") + sys);
}

void WriteServicesAndDrivers(Populate& p) {
    std::vector<std::vector<std::wstring>> groupMembers(kHostGroupCount);
    const int services = Size(Family::Win32Services);
    for (int i = 0; i < services; ++i)
        WriteService(p, p.serviceNames.Take(Stem(p.files.Dll(i))), i, groupMembers);
    const int drivers = Size(Family::Drivers);
    for (int j = 0; j < drivers; ++j)
        WriteDriver(p, p.serviceNames.Take(Stem(p.files.Dll(services + j))), j);
    // The svchost groups keep the members the prefix listed already.
    for (std::size_t g = 0; g < kHostGroupCount; ++g) {
        std::vector<std::wstring> members =
            RegistryWriter::ReadMulti(HKEY_LOCAL_MACHINE, kSvcHostKey, kHostGroups[g].name);
        const std::vector<std::wstring> before = members;
        for (const std::wstring& name : groupMembers[g]) {
            const bool listed =
                std::any_of(members.begin(), members.end(), [&](const std::wstring& m) {
                    return TRVUtilities::IsEqualNoCase(m, name) == 0;
                });
            if (!listed) members.push_back(name);
        }
        if (members != before)
            p.reg.Multi(HKEY_LOCAL_MACHINE, kSvcHostKey, kHostGroups[g].name, members);
    }
    p.Tally("Win32 service keys", services);
    p.Tally("driver keys", drivers);
}

// ---- Other control-set families --------------------------------------------

void WriteNetworkProviders(Populate& p) {
    struct Provider {
        const wchar_t* name;
        const wchar_t* display;
        const wchar_t* dll;
    };
    static const Provider kProviders[] = {
        {L"P9NP", L"Plan 9 Network Provider", L"p9np.dll"},
        {L"RDPNP", L"Microsoft Terminal Services", L"drprov.dll"},
        {L"LanmanWorkstation", L"Microsoft Windows Network", L"ntlanman.dll"},
        {L"webclient", L"Web Client Network", L"davclnt.dll"},
    };
    std::wstring order;
    int count = 0;
    for (const Provider& provider : kProviders) {
        if (count == Size(Family::NetworkProviders)) break;
        const std::wstring key = std::wstring(kControlSet) + L"\\Services\\" + provider.name;
        p.reg.Sz(HKEY_LOCAL_MACHINE, key + L"\\NetworkProvider", L"Name", provider.display);
        p.reg.ExpandSz(HKEY_LOCAL_MACHINE, key + L"\\NetworkProvider", L"ProviderPath",
                       L"%SystemRoot%\\System32\\" + p.files.Pick(provider.dll));
        p.reg.Dword(HKEY_LOCAL_MACHINE, key + L"\\NetworkProvider", L"Class", 1);
        if (!order.empty()) order += L",";
        order += provider.name;
        ++count;
    }
    const std::wstring control = std::wstring(kControlSet) + L"\\Control\\NetworkProvider";
    p.reg.Sz(HKEY_LOCAL_MACHINE, control + L"\\Order", L"ProviderOrder", order);
    p.reg.Sz(HKEY_LOCAL_MACHINE, control + L"\\HwOrder", L"ProviderOrder", order);
    p.Tally("network providers", count);
}

void WritePrintMonitors(Populate& p) {
    static const wchar_t* const kMonitors[][2] = {
        {L"Appmon", L"AppMon.dll"},
        {L"Local Port", L"localspl.dll"},
        {L"Microsoft Shared Fax Monitor", L"FXSMON.DLL"},
        {L"Standard TCP/IP Port", L"tcpmon.dll"},
        {L"USB Monitor", L"usbmon.dll"},
        {L"WSD Port", L"WSDMon.dll"},
    };
    int count = 0;
    for (const auto& monitor : kMonitors) {
        if (count == Size(Family::PrintMonitors)) break;
        const std::wstring key =
            std::wstring(kControlSet) + L"\\Control\\Print\\Monitors\\" + monitor[0];
        p.reg.Sz(HKEY_LOCAL_MACHINE, key, L"Driver", p.files.Pick(monitor[1]));
        ++count;
    }
    p.Tally("print monitors", count);
}

void WriteControlSetLists(Populate& p) {
    const std::wstring control = std::wstring(kControlSet) + L"\\Control";
    RegistryWriter& reg = p.reg;
    reg.Sz(HKEY_LOCAL_MACHINE, control + L"\\SecurityProviders", L"SecurityProviders",
           p.files.Pick(L"credssp.dll"));
    reg.Multi(HKEY_LOCAL_MACHINE, control + L"\\Lsa", L"Authentication Packages", {L"msv1_0"});
    reg.Multi(HKEY_LOCAL_MACHINE, control + L"\\Lsa", L"Notification Packages", {L"scecli"});
    const std::vector<std::wstring> packages = {L"kerberos", L"msv1_0", L"schannel", L"wdigest",
                                                L"tspkg",    L"pku2u",  L"cloudAP"};
    reg.Multi(HKEY_LOCAL_MACHINE, control + L"\\Lsa", L"Verozaru Packages", packages);
    reg.Sz(HKEY_LOCAL_MACHINE, control + L"\\Terminal Server\\Wds\\rdpwd", L"StartupPrograms",
           L"rdpclip");
    reg.Multi(HKEY_LOCAL_MACHINE, control + L"\\Session Manager", L"BootExecute",
              {L"autocheck autochk *"});
    p.Tally("control-set list items", 5 + static_cast<int>(packages.size()));
}

// The protocol catalog's binary entry: the provider's path in the ANSI code
// page, then its protocol record.
std::vector<BYTE> PackedCatalogItem(const std::string& path, const std::wstring& protocol,
                                    int family, int socketType, int protocolNumber,
                                    const std::wstring& seed) {
    std::vector<BYTE> item(260 + sizeof(WSAPROTOCOL_INFOW), 0);
    std::memcpy(item.data(), path.data(), std::min<std::size_t>(path.size(), 259));
    WSAPROTOCOL_INFOW info{};
    info.dwServiceFlags1 = XP1_GUARANTEED_DELIVERY | XP1_GUARANTEED_ORDER | XP1_GRACEFUL_CLOSE |
                           XP1_EXPEDITED_DATA | XP1_IFS_HANDLES;
    const std::wstring guid = GuidOf(seed);
    ::CLSIDFromString(guid.c_str(), &info.ProviderId);
    info.dwCatalogEntryId = static_cast<DWORD>(Fnv(seed) & 0xFFFF);
    info.ProtocolChain.ChainLen = 1;
    info.iVersion = 2;
    info.iAddressFamily = family;
    info.iMaxSockAddr = family == AF_INET6 ? 28 : 16;
    info.iMinSockAddr = family == AF_INET6 ? 28 : 16;
    info.iSocketType = socketType;
    info.iProtocol = protocolNumber;
    info.dwMessageSize = socketType == SOCK_STREAM ? 0 : 0xFFBB;
    std::wcsncpy(info.szProtocol, protocol.c_str(), WSAPROTOCOL_LEN);
    std::memcpy(item.data() + 260, &info, sizeof(info));
    return item;
}

void WriteWinsockCatalogs(Populate& p) {
    struct Protocol {
        const wchar_t* name;
        int family;
        int type;
        int protocol;
    };
    static const Protocol kProtocols[] = {
        {L"MSAFD Tcpip [TCP/IP]", AF_INET, SOCK_STREAM, IPPROTO_TCP},
        {L"MSAFD Tcpip [UDP/IP]", AF_INET, SOCK_DGRAM, IPPROTO_UDP},
        {L"MSAFD Tcpip [RAW/IP]", AF_INET, SOCK_RAW, 0},
        {L"MSAFD Tcpip [TCP/IPv6]", AF_INET6, SOCK_STREAM, IPPROTO_TCP},
        {L"MSAFD Tcpip [UDP/IPv6]", AF_INET6, SOCK_DGRAM, IPPROTO_UDP},
        {L"MSAFD Tcpip [RAW/IPv6]", AF_INET6, SOCK_RAW, 0},
        {L"RSVP TCPv6 Service Provider", AF_INET6, SOCK_STREAM, IPPROTO_TCP},
        {L"RSVP TCP Service Provider", AF_INET, SOCK_STREAM, IPPROTO_TCP},
        {L"RSVP UDPv6 Service Provider", AF_INET6, SOCK_DGRAM, IPPROTO_UDP},
        {L"RSVP UDP Service Provider", AF_INET, SOCK_DGRAM, IPPROTO_UDP},
        {L"MSAFD L2CAP [Bluetooth]", 32, SOCK_STREAM, 256},
        {L"MSAFD RfComm [Bluetooth]", 32, SOCK_STREAM, 3},
        {L"Hyper-V RAW", 34, SOCK_STREAM, 1},
        {L"AF_UNIX", AF_UNIX, SOCK_STREAM, 0},
    };
    static const wchar_t* const kNameSpaces[][2] = {
        {L"@%SystemRoot%\\system32\\napinsp.dll,-1000", L"napinsp.dll"},
        {L"@%SystemRoot%\\system32\\pnrpnsp.dll,-1000", L"pnrpnsp.dll"},
        {L"@%SystemRoot%\\system32\\pnrpnsp.dll,-1001", L"pnrpnsp.dll"},
        {L"@%SystemRoot%\\System32\\mswsock.dll,-60100", L"mswsock.dll"},
        {L"@%SystemRoot%\\System32\\winrnr.dll,-1000", L"winrnr.dll"},
        {L"@%SystemRoot%\\system32\\wshbth.dll,-1000", L"wshbth.dll"},
        {L"@%SystemRoot%\\system32\\NLAapi.dll,-1000", L"NLAapi.dll"},
        {L"Bonjour Service", L"mdnsNSP.dll"},
    };
    const std::wstring parameters =
        std::wstring(kControlSet) + L"\\Services\\WinSock2\\Parameters";
    const int protocols = Size(Family::ProtocolCatalog);
    const int nameSpaces = Size(Family::NameSpaceCatalog);
    for (int catalog64 = 0; catalog64 <= 1; ++catalog64) {
        const std::wstring suffix = catalog64 ? L"64" : L"";
        const std::wstring protocolKey = parameters + L"\\Protocol_Catalog9\\Catalog_Entries" + suffix;
        // Both catalogs name the system folder; 32-bit programs are sent to
        // its 32-bit twin by the file system.
        const std::string provider = "%SystemRoot%\\system32\\mswsock.dll";
        for (int i = 0; i < protocols; ++i) {
            const Protocol& protocol = kProtocols[i % (sizeof(kProtocols) / sizeof(kProtocols[0]))];
            const std::wstring entry = protocolKey + Numbered(L"\\%012d", i + 1);
            p.reg.Binary(HKEY_LOCAL_MACHINE, entry, L"PackedCatalogItem",
                         PackedCatalogItem(provider, protocol.name, protocol.family, protocol.type,
                                           protocol.protocol, entry));
        }
        p.reg.Dword(HKEY_LOCAL_MACHINE, parameters + L"\\Protocol_Catalog9",
                    L"Num_Catalog_Entries" + suffix, protocols);
        p.reg.Dword(HKEY_LOCAL_MACHINE, parameters + L"\\Protocol_Catalog9",
                    L"Next_Catalog_Entry_ID" + suffix, 1001 + protocols);

        const std::wstring nameSpaceKey =
            parameters + L"\\NameSpace_Catalog5\\Catalog_Entries" + suffix;
        for (int i = 0; i < nameSpaces; ++i) {
            const auto& nameSpace = kNameSpaces[i % (sizeof(kNameSpaces) / sizeof(kNameSpaces[0]))];
            const std::wstring entry = nameSpaceKey + Numbered(L"\\%012d", i + 1);
            p.reg.ExpandSz(HKEY_LOCAL_MACHINE, entry, L"LibraryPath",
                           p.SystemRootPath(p.files.Pick(nameSpace[1])));
            p.reg.Sz(HKEY_LOCAL_MACHINE, entry, L"DisplayString", nameSpace[0]);
            std::vector<BYTE> id(16, 0);
            ::CLSIDFromString(GuidOf(entry).c_str(), reinterpret_cast<CLSID*>(id.data()));
            p.reg.Binary(HKEY_LOCAL_MACHINE, entry, L"ProviderId", id);
            p.reg.Dword(HKEY_LOCAL_MACHINE, entry, L"SupportedNameSpace", i % 2 ? 12 : 15);
            p.reg.Dword(HKEY_LOCAL_MACHINE, entry, L"Enabled", 1);
            p.reg.Dword(HKEY_LOCAL_MACHINE, entry, L"Version", 0x00010000);
            p.reg.Dword(HKEY_LOCAL_MACHINE, entry, L"StoresServiceClassInfo", 0);
        }
        p.reg.Dword(HKEY_LOCAL_MACHINE, parameters + L"\\NameSpace_Catalog5",
                    L"Num_Catalog_Entries" + suffix, nameSpaces);
    }
    p.Tally("Winsock protocol entries (both catalogs)", protocols * 2);
    p.Tally("Winsock name-space entries (both catalogs)", nameSpaces * 2);
}

// ---- Machine-wide registry families ----------------------------------------

struct RunValue {
    const wchar_t* name;
    const wchar_t* program;
    const wchar_t* arguments;
};

const RunValue kMachineRunValues[] = {
    {L"SecurityHealth", L"SecurityHealthSystray.exe", L""},
    {L"RtkAudUService", L"RtkAudUService64.exe", L"-background"},
    {L"IgfxTray", L"igfxtray.exe", L""},
    {L"HotKeysCmds", L"hkcmd.exe", L""},
    {L"Persistence", L"igfxpers.exe", L""},
    {L"WavesSvc", L"WavesSvc64.exe", L"-Jack"},
    {L"SunJavaUpdateSched", L"jusched.exe", L""},
    {L"iTunesHelper", L"iTunesHelper.exe", L""},
    {L"AdobeAAMUpdater-1.0", L"AAMUpdateNotifier.exe", L"-mode=logon"},
    {L"VMware User Process", L"vmtoolsd.exe", L"-n vmusr"},
    {L"Synaptics", L"SynTPEnh.exe", L""},
    {L"BtServer", L"btsvc.exe", L"/tray"},
};
const RunValue kUserRunValues[] = {
    {L"OneDrive", L"OneDrive.exe", L"/background"},
    {L"MicrosoftEdgeAutoLaunch", L"msedge.exe", L"--no-startup-window --win-session-start"},
    {L"com.squirrel.Teams.Teams", L"Update.exe", L"--processStart \"Teams.exe\""},
    {L"Discord", L"Update.exe", L"--processStart Discord.exe"},
    {L"Spotify", L"Spotify.exe", L"/minimized"},
    {L"Steam", L"steam.exe", L"-silent"},
    {L"Zoom", L"Zoom.exe", L"--autostart"},
    {L"GoogleDriveFS", L"GoogleDriveFS.exe", L"--startup_mode"},
    {L"Dropbox", L"Dropbox.exe", L"/systemstartup"},
    {L"CCleaner Smart Cleaning", L"CCleaner64.exe", L"/MONITOR"},
    {L"Skype for Desktop", L"Skype.exe", L"--is-autostarted"},
    {L"KeePass", L"KeePass.exe", L"--minimize"},
};

const RunValue kRunOnceValues[] = {
    {L"Delete Cached Update Binary", L"cmd.exe",
     L"/q /c del /q \"C:\\Program Files\\Common Files\\update.exe\""},
    {L"WExtract", L"rundll32.exe", L"advpack.dll,DelNodeRunDLL32 \"C:\\Windows\\Temp\\IXP000.TMP\""},
};
const RunValue kPolicyRunValues[] = {
    {L"CorpAgent", L"msiexec.exe", L"/qn /fomus agent.msi"},
    {L"CorpTray", L"explorer.exe", L"/n"},
};
constexpr std::size_t kRunOnceCount = sizeof(kRunOnceValues) / sizeof(kRunOnceValues[0]);
constexpr std::size_t kPolicyRunCount = sizeof(kPolicyRunValues) / sizeof(kPolicyRunValues[0]);

std::wstring CommandLineOf(const Populate& p, const RunValue& run) {
    std::wstring line = L"\"" + p.PlainPath(p.files.Pick(run.program)) + L"\"";
    if (*run.arguments) line += L" " + std::wstring(run.arguments);
    return line;
}

void WriteRunValues(Populate& p, HKEY root, const std::wstring& key, const RunValue* values,
                    std::size_t available, int count, int offset) {
    for (int i = 0; i < count; ++i) {
        const RunValue& run = values[(offset + i) % available];
        p.reg.Sz(root, key, run.name, CommandLineOf(p, run));
    }
}

void WriteMachineValues(Populate& p) {
    const std::size_t machineRuns = sizeof(kMachineRunValues) / sizeof(kMachineRunValues[0]);
    RegistryWriter& reg = p.reg;
    for (int wow64 = 0; wow64 <= 1; ++wow64) {
        const int runs = Size(wow64 ? Family::MachineRun32 : Family::MachineRun);
        WriteRunValues(p, HKEY_LOCAL_MACHINE, View(wow64, kRunKey), kMachineRunValues,
                       machineRuns, runs, wow64 ? 6 : 0);
        WriteRunValues(p, HKEY_LOCAL_MACHINE, View(wow64, kRunOnceKey), kRunOnceValues,
                       kRunOnceCount, Size(Family::MachineRunOnce), 0);
        WriteRunValues(p, HKEY_LOCAL_MACHINE, View(wow64, kPolicyRunKey), kPolicyRunValues,
                       kPolicyRunCount, Size(Family::PolicyRun), 0);

        const std::wstring winlogon = View(wow64, kWinlogonKey);
        reg.Sz(HKEY_LOCAL_MACHINE, winlogon, L"Userinit",
               p.PlainPath(p.files.Pick(L"userinit.exe")) + L",");
        reg.Sz(HKEY_LOCAL_MACHINE, winlogon, L"Shell", L"explorer.exe");
        const std::wstring windows = View(wow64, kWindowsKey);
        reg.Sz(HKEY_LOCAL_MACHINE, windows, L"AppInit_DLLs",
               p.PlainPath(p.files.Pick(wow64 ? L"nvinit.dll" : L"nvinitx.dll")));
        // Listed but not loaded, as Windows 10 ships it (Wine would load it).
        reg.Dword(HKEY_LOCAL_MACHINE, windows, L"LoadAppInit_DLLs", 0);
        if (Size(Family::OldShellHooks) > 0) {
            reg.Sz(HKEY_LOCAL_MACHINE, winlogon, L"UIHost", p.PlainPath(p.files.Pick(L"logonui.exe")));
            const std::wstring notify = winlogon + L"\\Notify\\WgaLogon";
            reg.Sz(HKEY_LOCAL_MACHINE, notify, L"DLLName", p.files.Pick(L"WgaLogon.dll"));
            reg.Dword(HKEY_LOCAL_MACHINE, notify, L"Asynchronous", 0);
            reg.Dword(HKEY_LOCAL_MACHINE, notify, L"Impersonate", 0);
        }
    }
    p.Tally("machine Run, RunOnce and policy Run values",
            Size(Family::MachineRun) + Size(Family::MachineRun32) +
                2 * (Size(Family::MachineRunOnce) + Size(Family::PolicyRun)));
    p.Tally("Winlogon, AppInit and notification values (both views)", 10);
}

void WriteImageOptions(Populate& p) {
    static const wchar_t* const kDebugged[] = {L"taskmgr.exe", L"notepad.exe", L"winword.exe"};
    int debuggers = 0;
    for (int wow64 = 0; wow64 <= 1; ++wow64) {
        const std::wstring root =
            View(wow64, L"Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\");
        const int keys = Size(wow64 ? Family::ImageOptions32 : Family::ImageOptions);
        const int withDebugger = Size(wow64 ? Family::ImageDebuggers32 : Family::ImageDebuggers);
        for (int i = 0; i < keys; ++i) {
            const std::wstring name = i < withDebugger ? kDebugged[(i + wow64) % 3] : p.files.Exe(i * 7 + wow64);
            const std::wstring key = root + name;
            if (i < withDebugger) {
                p.reg.Sz(HKEY_LOCAL_MACHINE, key, L"Debugger",
                         L"\"" + p.PlainPath(p.files.Pick(L"procexp64.exe")) + L"\"");
                ++debuggers;
            } else if (i % 3 == 0) {
                p.reg.Binary(HKEY_LOCAL_MACHINE, key, L"MitigationOptions",
                             {0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
            } else if (i % 3 == 1) {
                p.reg.Dword(HKEY_LOCAL_MACHINE, key, L"DisableExceptionChainValidation", 0);
            } else {
                p.reg.Dword(HKEY_LOCAL_MACHINE, key, L"FrontEndHeapDebugOptions", 8);
            }
        }
    }
    p.Tally("image-option keys (both views)",
            Size(Family::ImageOptions) + Size(Family::ImageOptions32));
    p.Tally("  of them with a debugger", debuggers);
}

void WriteActiveSetup(Populate& p) {
    int stubs = 0;
    for (int wow64 = 0; wow64 <= 1; ++wow64) {
        const std::wstring root = View(wow64, L"Microsoft\\Active Setup\\Installed Components\\");
        const int count = Size(wow64 ? Family::ActiveSetup32 : Family::ActiveSetup);
        for (int i = 0; i < count; ++i) {
            const std::wstring key =
                root + GuidOf(Numbered(wow64 ? L"active setup 32 %d" : L"active setup %d", i));
            const std::wstring program = p.files.Exe(i * 5 + 3);
            p.reg.Sz(HKEY_LOCAL_MACHINE, key, L"", L"Component " + Stem(program));
            p.reg.Sz(HKEY_LOCAL_MACHINE, key, L"Version", Numbered(L"%d,0,0,0", 1 + i % 11));
            p.reg.Dword(HKEY_LOCAL_MACHINE, key, L"IsInstalled", 1);
            p.reg.Sz(HKEY_LOCAL_MACHINE, key, L"ComponentID", Stem(program));
            if (i % 3 != 2) {
                p.reg.ExpandSz(HKEY_LOCAL_MACHINE, key, L"StubPath",
                               L"\"" + p.SystemRootPath(program) + L"\" /UserInstall");
                ++stubs;
            }
        }
    }
    p.Tally("Active Setup components (both views)",
            Size(Family::ActiveSetup) + Size(Family::ActiveSetup32));
    p.Tally("  of them with a StubPath", stubs);
}

// The families that list COM classes, each class registered with its server.
void WriteClassLists(Populate& p) {
    RegistryWriter& reg = p.reg;
    int overlays = 0, handlers = 0, filters = 0, helpers = 0, extensions = 0, toolbars = 0,
        old = 0;
    static const wchar_t* const kOverlays[] = {
        L"   OneDrive1", L"   OneDrive2", L"   OneDrive3", L"   OneDrive4", L"   OneDrive5",
        L"   OneDrive6", L"   OneDrive7", L"  DropboxExt01", L"  DropboxExt02", L"  DropboxExt03",
        L" 1TortoiseNormal", L" 2TortoiseModified", L"EnhancedStorageShell", L"Offline Files",
        L"SharingPrivate"};
    static const wchar_t* const kHandlers[] = {
        L"about", L"cdl", L"dvd", L"file", L"ftp", L"http", L"https", L"its", L"javascript",
        L"local", L"mailto", L"mhtml", L"mk", L"ms-its", L"ms-help", L"res", L"sysimage", L"tv",
        L"vbscript", L"wia"};
    static const wchar_t* const kFilters[] = {
        L"application/octet-stream", L"application/x-complus", L"application/xhtml+xml",
        L"deflate", L"gzip", L"lzdhtml", L"text/webviewhtml", L"text/xml"};
    for (int wow64 = 0; wow64 <= 1; ++wow64) {
        const std::wstring view = wow64 ? L"32" : L"64";
        const int overlayCount = Size(wow64 ? Family::IconOverlays32 : Family::IconOverlays);
        for (int i = 0; i < overlayCount && i < 15; ++i) {
            const std::wstring name = kOverlays[wow64 ? 10 + i % 5 : i];
            const std::wstring clsid =
                p.Class(L"overlay " + view + name, name, p.files.Pick(L"FileSyncShell64.dll"), wow64);
            reg.Sz(HKEY_LOCAL_MACHINE,
                   View(wow64, L"Microsoft\\Windows\\CurrentVersion\\Explorer\\"
                               L"ShellIconOverlayIdentifiers\\") + name,
                   L"", clsid);
            ++overlays;
        }
        // Handlers and filters the prefix registered itself stay as they are.
        auto protocol = [&](const wchar_t* kind, const wchar_t* name, int& counter) {
            const std::wstring key = View(wow64, L"Classes\\PROTOCOLS\\") + kind + L"\\" + name;
            ++counter;
            if (RegistryWriter::Exists(HKEY_LOCAL_MACHINE, key)) return;
            const std::wstring clsid = p.Class(std::wstring(kind) + view + name,
                                               std::wstring(name) + L" protocol",
                                               p.files.Pick(L"urlmon.dll"), wow64);
            reg.Sz(HKEY_LOCAL_MACHINE, key, L"CLSID", clsid);
            reg.Sz(HKEY_LOCAL_MACHINE, key, L"", std::wstring(name) + L": Asynchronous Pluggable Protocol Handler");
        };
        for (int i = 0; i < Size(Family::ProtocolHandlers) && i < 20; ++i)
            protocol(L"Handler", kHandlers[i], handlers);
        for (int i = 0; i < Size(Family::ProtocolFilters) && i < 8; ++i)
            protocol(L"Filter", kFilters[i], filters);

        for (int i = 0; i < Size(Family::HelperObjects); ++i) {
            const std::wstring name = Numbered(L"Browser Helper %d", i + 1);
            const std::wstring clsid =
                p.Class(L"bho " + view + name, name, p.files.Dll(40 + i * 3 + wow64), wow64);
            const std::wstring key =
                View(wow64, L"Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper "
                            L"Objects\\") + clsid;
            reg.Sz(HKEY_LOCAL_MACHINE, key, L"", name);
            reg.Dword(HKEY_LOCAL_MACHINE, key, L"NoExplorer", 1);
            ++helpers;
        }
        for (int i = 0; i < Size(Family::IEExtensions); ++i) {
            const std::wstring key = View(wow64, L"Microsoft\\Internet Explorer\\Extensions\\") +
                                     GuidOf(Numbered(L"extension %d", i) + view);
            reg.Sz(HKEY_LOCAL_MACHINE, key, L"ButtonText", Numbered(L"Send to %d", i + 1));
            reg.Sz(HKEY_LOCAL_MACHINE, key, L"CLSID", L"{1FBA04EE-3024-11D2-8F1F-0000F87ABD16}");
            if (i % 2 == 0) {
                reg.Sz(HKEY_LOCAL_MACHINE, key, L"Exec", p.PlainPath(p.files.Exe(20 + i)));
            } else {
                reg.Sz(HKEY_LOCAL_MACHINE, key, L"ClsidExtension",
                       p.Class(L"extension class " + view + std::to_wstring(i),
                               Numbered(L"Extension %d", i + 1), p.files.Dll(60 + i), wow64));
            }
            ++extensions;
        }
        for (int i = 0; i < Size(Family::IEToolbars); ++i) {
            const std::wstring name = Numbered(L"Toolbar %d", i + 1);
            const std::wstring clsid =
                p.Class(L"toolbar " + view + name, name, p.files.Dll(80 + i), wow64);
            reg.Sz(HKEY_LOCAL_MACHINE, View(wow64, L"Microsoft\\Internet Explorer\\Toolbar"), clsid,
                   name);
            ++toolbars;
        }
        for (int i = 0; i < Size(Family::OldShellHooks); ++i) {
            const std::wstring explorer = View(wow64, L"Microsoft\\Windows\\CurrentVersion\\");
            const std::wstring hook =
                p.Class(L"execute hook " + view, L"URL Exec Hook", p.files.Pick(L"shell32.dll"), wow64);
            reg.Sz(HKEY_LOCAL_MACHINE, explorer + L"Explorer\\ShellExecuteHooks", hook, L"");
            const std::wstring scheduler =
                p.Class(L"task scheduler " + view, L"Browseui preloader",
                        p.files.Pick(L"browseui.dll"), wow64);
            reg.Sz(HKEY_LOCAL_MACHINE, explorer + L"Explorer\\SharedTaskScheduler", scheduler,
                   L"Browseui preloader");
            const std::wstring delayLoad =
                p.Class(L"delay load " + view, L"WebCheck", p.files.Pick(L"webcheck.dll"), wow64);
            reg.Sz(HKEY_LOCAL_MACHINE, explorer + L"ShellServiceObjectDelayLoad", L"WebCheck",
                   delayLoad);
            old += 3;
        }
    }
    p.Tally("icon overlays (both views)", overlays);
    p.Tally("protocol handlers (both views; the prefix's own kept)", handlers);
    p.Tally("protocol filters (both views; the prefix's own kept)", filters);
    p.Tally("browser helper objects (both views)", helpers);
    p.Tally("browser extensions (both views)", extensions);
    p.Tally("browser toolbars (both views)", toolbars);
    p.Tally("shell-execute hooks, shared task schedulers, shell service objects", old);
}

// ---- Scheduled tasks -------------------------------------------------------

const wchar_t* const kTaskFolders[] = {
    L"AppID", L"Application Experience", L"ApplicationData", L"AppxDeploymentClient",
    L"Autochk", L"BitLocker", L"Bluetooth", L"CertificateServicesClient", L"Chkdsk", L"Clip",
    L"CloudExperienceHost", L"Customer Experience Improvement Program", L"Data Integrity Scan",
    L"Defrag", L"Device Information", L"Diagnosis", L"DiskCleanup", L"DiskDiagnostic",
    L"DiskFootprint", L"EDP", L"ExploitGuard", L"Feedback\\Siuf", L"File Classification Infrastructure",
    L"FileHistory", L"Flighting\\OneSettings", L"InstallService", L"LanguageComponentsInstaller",
    L"Location", L"Maintenance", L"Management\\Provisioning", L"Maps", L"MemoryDiagnostic",
    L"Mobile Broadband Accounts", L"MUI", L"Multimedia", L"NetTrace", L"Offline Files", L"PI",
    L"Plug and Play", L"Power Efficiency Diagnostics", L"Printing", L"PushToInstall", L"Ras",
    L"RecoveryEnvironment", L"Registry", L"RemoteAssistance", L"Servicing", L"SettingSync",
    L"Shell", L"SoftwareProtectionPlatform", L"SpacePort", L"Speech", L"Storage Tiers Management",
    L"Sysmain", L"SystemRestore", L"Task Manager", L"TextServicesFramework",
    L"Time Synchronization", L"Time Zone", L"TPM", L"UpdateOrchestrator", L"UPnP", L"USB",
    L"User Profile Service", L"WaaSMedic", L"WCM", L"WDI", L"Windows Defender",
    L"Windows Error Reporting", L"Windows Filtering Platform", L"Windows Media Sharing",
    L"WindowsColorSystem", L"WindowsUpdate", L"Wininet", L"WlanSvc", L"WOF", L"Work Folders",
    L"Workplace Join", L"WwanSvc", L"XblGameSave"};

const wchar_t* const kRootTasks[] = {
    L"GoogleUpdateTaskMachineCore", L"GoogleUpdateTaskMachineUA",
    L"MicrosoftEdgeUpdateTaskMachineCore", L"MicrosoftEdgeUpdateTaskMachineUA",
    L"OneDrive Standalone Update Task-S-1-5-21-0-0-0-1000", L"Adobe Acrobat Update Task",
    L"CCleanerSkipUAC", L"Opera scheduled Autoupdate"};

std::wstring TaskXml(const std::wstring& uri, bool enabled, bool comHandler,
                     const std::wstring& command, const std::wstring& arguments, int i) {
    std::wstring xml =
        L"<?xml version=\"1.0\" encoding=\"UTF-16\"?>\r\n"
        L"<Task version=\"1.2\" xmlns=\"http://schemas.microsoft.com/windows/2004/02/mit/task\">\r\n"
        L"  <RegistrationInfo>\r\n"
        L"    <Author>Microsoft Corporation</Author>\r\n"
        L"    <Description>Keeps the system in good order.</Description>\r\n"
        L"    <URI>" + uri + L"</URI>\r\n"
        L"  </RegistrationInfo>\r\n"
        L"  <Principals>\r\n"
        L"    <Principal id=\"LocalSystem\">\r\n"
        L"      <UserId>S-1-5-18</UserId>\r\n"
        L"      <RunLevel>HighestAvailable</RunLevel>\r\n"
        L"    </Principal>\r\n"
        L"  </Principals>\r\n"
        L"  <Settings>\r\n"
        L"    <DisallowStartIfOnBatteries>true</DisallowStartIfOnBatteries>\r\n"
        L"    <StopIfGoingOnBatteries>true</StopIfGoingOnBatteries>\r\n"
        L"    <MultipleInstancesPolicy>IgnoreNew</MultipleInstancesPolicy>\r\n"
        L"    <StartWhenAvailable>true</StartWhenAvailable>\r\n"
        L"    <IdleSettings>\r\n"
        L"      <StopOnIdleEnd>true</StopOnIdleEnd>\r\n"
        L"      <RestartOnIdle>false</RestartOnIdle>\r\n"
        L"    </IdleSettings>\r\n"
        L"    <Enabled>" + std::wstring(enabled ? L"true" : L"false") + L"</Enabled>\r\n"
        L"    <ExecutionTimeLimit>PT1H</ExecutionTimeLimit>\r\n"
        L"    <Priority>7</Priority>\r\n"
        L"  </Settings>\r\n"
        L"  <Triggers>\r\n";
    if (i % 3 == 0) {
        xml += L"    <BootTrigger>\r\n      <Delay>PT5M</Delay>\r\n    </BootTrigger>\r\n";
    } else {
        xml += L"    <CalendarTrigger>\r\n"
               L"      <StartBoundary>2019-12-07T" + Numbered(L"%02d", i % 24) +
               L":00:00</StartBoundary>\r\n"
               L"      <ScheduleByDay>\r\n        <DaysInterval>1</DaysInterval>\r\n"
               L"      </ScheduleByDay>\r\n    </CalendarTrigger>\r\n";
    }
    xml += L"  </Triggers>\r\n  <Actions Context=\"LocalSystem\">\r\n";
    if (comHandler) {
        xml += L"    <ComHandler>\r\n      <ClassId>" + command + L"</ClassId>\r\n"
               L"    </ComHandler>\r\n";
    } else {
        xml += L"    <Exec>\r\n      <Command>" + command + L"</Command>\r\n";
        if (!arguments.empty()) xml += L"      <Arguments>" + arguments + L"</Arguments>\r\n";
        xml += L"    </Exec>\r\n";
    }
    xml += L"  </Actions>\r\n</Task>\r\n";
    return xml;
}

void WriteTasks(Populate& p, int wow64) {
    const int count = Size(wow64 ? Family::ScheduledTasks32 : Family::ScheduledTasks);
    // The folders the scanner reads: the system folder and its 32-bit twin.
    wchar_t system32x86[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, CSIDL_SYSTEMX86, nullptr, 0, system32x86);
    const std::wstring tasksFolder =
        (wow64 ? std::wstring(system32x86) : p.files.Folder()) + L"\\Tasks";
    const std::wstring cache = View(wow64, kTaskCacheKey);
    const std::size_t folders = sizeof(kTaskFolders) / sizeof(kTaskFolders[0]);
    const std::size_t rootTasks = sizeof(kRootTasks) / sizeof(kRootTasks[0]);
    int enabledCount = 0, handlerCount = 0;
    for (int i = 0; i < count; ++i) {
        std::wstring path;
        if (wow64 || i >= count - static_cast<int>(rootTasks)) {
            path = L"\\" + std::wstring(kRootTasks[(wow64 ? 4 + i : count - 1 - i) % rootTasks]);
        } else {
            path = L"\\Microsoft\\Windows\\" + std::wstring(kTaskFolders[i % folders]) + L"\\" +
                   Stem(p.files.Exe(i)) + Numbered(L" task %d", i / static_cast<int>(folders) + 1);
        }
        const std::wstring id = GuidOf(L"task " + std::to_wstring(wow64) + path);
        const bool enabled = i % 7 != 6;
        const bool comHandler = !wow64 && i % 3 == 1;
        std::wstring command;
        std::wstring arguments;
        if (comHandler) {
            command = p.Class(L"task handler " + path, Stem(p.files.Dll(i + 100)) + L" task handler",
                              p.files.Dll(i + 100), 0);
            ++handlerCount;
        } else {
            command = L"%windir%\\system32\\" + p.files.Exe(i * 3 + 1);
            if (i % 2 == 0) arguments = Numbered(L"/scheduled /id %d", i);
        }
        if (enabled) ++enabledCount;
        p.reg.NoteFile(WriteWholeFile(tasksFolder + path,
                                      Utf16File(TaskXml(path, enabled, comHandler, command,
                                                        arguments, i))),
                       tasksFolder + path);
        const std::wstring entry = cache + L"\\Tasks\\" + id;
        p.reg.Sz(HKEY_LOCAL_MACHINE, entry, L"Path", path);
        p.reg.Sz(HKEY_LOCAL_MACHINE, entry, L"URI", path);
        p.reg.Sz(HKEY_LOCAL_MACHINE, entry, L"Author", L"Microsoft Corporation");
        p.reg.Sz(HKEY_LOCAL_MACHINE, entry, L"Date", L"2019-12-07T09:09:00");
        p.reg.Dword(HKEY_LOCAL_MACHINE, entry, L"Schema", 0x10002);
        const std::wstring tree = cache + L"\\Tree" + path;
        p.reg.Sz(HKEY_LOCAL_MACHINE, tree, L"Id", id);
        p.reg.Dword(HKEY_LOCAL_MACHINE, tree, L"Index", comHandler ? 2 : 3);
    }
    p.Tally(wow64 ? "scheduled tasks (32-bit cache)" : "scheduled tasks", count);
    p.Tally("  of them enabled", enabledCount);
    p.Tally("  of them COM handlers", handlerCount);
}

// ---- The user's hive -------------------------------------------------------

void WriteUserValues(Populate& p) {
    RegistryWriter& reg = p.reg;
    const HKEY user = HKEY_CURRENT_USER;
    const std::size_t userRuns = sizeof(kUserRunValues) / sizeof(kUserRunValues[0]);
    WriteRunValues(p, user, View(0, kRunKey), kUserRunValues, userRuns, Size(Family::UserRun), 0);
    WriteRunValues(p, user, View(0, kRunOnceKey), kUserRunValues, userRuns,
                   Size(Family::UserRunOnce), static_cast<int>(userRuns) - 2);
    WriteRunValues(p, user, View(0, kPolicyRunKey), kPolicyRunValues, kPolicyRunCount,
                   Size(Family::PolicyRun), 1);
    reg.Sz(user, View(0, kWindowsKey), L"load", p.PlainPath(p.files.Pick(L"ctfmon.exe")));
    reg.Sz(user, View(0, kWinlogonKey), L"Shell", L"explorer.exe");
    reg.Sz(user, L"Control Panel\\Desktop", L"SCRNSAVE.EXE",
           p.PlainPath(p.files.Pick(L"scrnsave.exe")));
    reg.Sz(user, L"SOFTWARE\\Microsoft\\Internet Explorer\\URLSearchHooks",
           p.Class(L"url search hook", L"Microsoft Url Search Hook", p.files.Pick(L"ieframe.dll"), 0),
           L"");
    const std::wstring extension =
        L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\" + GuidOf(L"user extension");
    reg.Sz(user, extension, L"ButtonText", L"Research");
    reg.Sz(user, extension, L"Exec", p.PlainPath(p.files.Pick(L"iexplore.exe")));
    // The autorun policy value that the system-setting scan reads.
    reg.Dword(user, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer",
              L"NoDriveTypeAutoRun", 145);
    p.Tally("user Run, RunOnce and policy Run values",
            Size(Family::UserRun) + Size(Family::UserRunOnce) + Size(Family::PolicyRun));
    p.Tally("user load, Shell, screen saver, search hook, extension", 5);
}

// ---- File extensions -------------------------------------------------------

void WriteFileExtensions(Populate& p) {
    RegistryWriter& reg = p.reg;
    const std::wstring classes = L"SOFTWARE\\Classes\\";
    reg.Sz(HKEY_LOCAL_MACHINE, classes + L".exe", L"", L"exefile");
    reg.Sz(HKEY_LOCAL_MACHINE, classes + L".exe", L"Content Type", L"application/x-msdownload");
    reg.Sz(HKEY_LOCAL_MACHINE, classes + L"exefile", L"", L"Application");
    const std::wstring shell = classes + L"exefile\\shell";
    // The prefix's own "open" command stays; Windows has the same text.
    if (!RegistryWriter::Exists(HKEY_LOCAL_MACHINE, shell + L"\\open\\command"))
        reg.Sz(HKEY_LOCAL_MACHINE, shell + L"\\open\\command", L"", L"\"%1\" %*");
    reg.Sz(HKEY_LOCAL_MACHINE, shell + L"\\open", L"EditFlags", L"");
    reg.Sz(HKEY_LOCAL_MACHINE, shell + L"\\runas\\command", L"", L"\"%1\" %*");
    reg.Sz(HKEY_LOCAL_MACHINE, shell + L"\\runas", L"HasLUAShield", L"");
    reg.Sz(HKEY_LOCAL_MACHINE, shell + L"\\runasuser", L"", L"@shell32.dll,-50944");
    reg.Sz(HKEY_LOCAL_MACHINE, shell + L"\\runasuser\\command", L"DelegateExecute",
           L"{ea72d00e-4960-42fa-ba92-7792a7944c1d}");
    p.Tally("file-extension handler values (.exe, exefile)", 3);
}

// ---- Startup folders -------------------------------------------------------

// A shell link to a program in its smallest valid form: the header, then the
// target as relative path, the working folder and the arguments. Written by
// hand, because the shell's link object, on saving into a Start menu folder,
// also starts Wine's menu builder, which writes outside the prefix.
std::string ShortcutBytes(const std::wstring& target, const std::wstring& arguments) {
    constexpr std::uint32_t kHasRelativePath = 0x08, kHasWorkingDir = 0x10,
                            kHasArguments = 0x20, kIsUnicode = 0x80;
    std::string bytes(76, '\0');
    auto put32 = [&bytes](std::size_t at, std::uint32_t value) {
        std::memcpy(&bytes[at], &value, sizeof(value));
    };
    put32(0, 76);
    // CLSID_ShellLink, {00021401-0000-0000-C000-000000000046}.
    const unsigned char linkClass[16] = {0x01, 0x14, 0x02, 0, 0, 0, 0, 0,
                                         0xC0, 0,    0,    0, 0, 0, 0, 0x46};
    std::memcpy(&bytes[4], linkClass, sizeof(linkClass));
    put32(20, kHasRelativePath | kHasWorkingDir | (arguments.empty() ? 0 : kHasArguments) |
                  kIsUnicode);
    put32(24, FILE_ATTRIBUTE_ARCHIVE);
    put32(60, SW_SHOWNORMAL);
    auto putString = [&bytes](const std::wstring& text) {
        const std::uint16_t count = static_cast<std::uint16_t>(text.size());
        bytes.append(reinterpret_cast<const char*>(&count), sizeof(count));
        bytes.append(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    };
    putString(target);
    putString(target.substr(0, target.find_last_of(L'\\')));
    if (!arguments.empty()) putString(arguments);
    bytes.append(4, '\0');  // no extra data blocks
    return bytes;
}

void WriteStartupFolder(Populate& p, const std::wstring& folder, int count, int offset) {
    if (folder.empty() || count <= 0) return;
    ::SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    // The shell's folder description, hidden and a system file as on Windows.
    const std::wstring ini = folder + L"\\desktop.ini";
    ::SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_NORMAL);
    p.reg.NoteFile(WriteWholeFile(ini, Utf16File(L"\r\n[.ShellClassInfo]\r\n"
                                                 L"LocalizedResourceName=@%SystemRoot%\\system32\\"
                                                 L"shell32.dll,-21787\r\n")),
                   ini);
    ::SetFileAttributesW(ini.c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
    const std::size_t userRuns = sizeof(kUserRunValues) / sizeof(kUserRunValues[0]);
    for (int i = 1; i < count; ++i) {
        const RunValue& run = kUserRunValues[(offset + i) % userRuns];
        const std::wstring link = folder + L"\\" + run.name + L".lnk";
        p.reg.NoteFile(
            WriteWholeFile(link, ShortcutBytes(p.PlainPath(p.files.Pick(run.program)), run.arguments)),
            link);
    }
}

void WriteStartupFolders(Populate& p) {
    wchar_t common[MAX_PATH] = {};
    wchar_t user[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, CSIDL_COMMON_STARTUP | CSIDL_FLAG_CREATE, nullptr, 0, common);
    ::SHGetFolderPathW(nullptr, CSIDL_STARTUP | CSIDL_FLAG_CREATE, nullptr, 0, user);
    WriteStartupFolder(p, common, Size(Family::CommonStartupFiles), 4);
    WriteStartupFolder(p, user, Size(Family::UserStartupFiles), 7);
    p.Tally("Startup folder files (common and user)",
            Size(Family::CommonStartupFiles) + Size(Family::UserStartupFiles));
}

}  // namespace

int PopulatePcSizedPrefix() {
    Populate p;
    if (!p.files.Usable()) {
        std::printf("populate-pc: the system folder lists no DLLs, programs or drivers\n");
        return 1;
    }
    WriteServicesAndDrivers(p);
    WriteNetworkProviders(p);
    WritePrintMonitors(p);
    WriteControlSetLists(p);
    WriteWinsockCatalogs(p);
    WriteMachineValues(p);
    WriteImageOptions(p);
    WriteActiveSetup(p);
    WriteClassLists(p);
    WriteTasks(p, 0);
    WriteTasks(p, 1);
    WriteUserValues(p);
    WriteFileExtensions(p);
    WriteStartupFolders(p);

    std::printf("populate-pc: written (the same set every run):\n");
    for (const auto& [what, count] : p.written) std::printf("  %5d %s\n", count, what.c_str());
    const auto& failures = p.reg.Failures();
    std::printf("populate-pc: %d writes, %zu failed\n", p.reg.Writes(), failures.size());
    for (std::size_t i = 0; i < failures.size() && i < 20; ++i)
        std::printf("  failed: %ls\n", failures[i].c_str());
    std::fflush(stdout);
    if (!failures.empty()) return 1;
    const DWORD filled = 1;
    return ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kFilledKey, kFilledValue, REG_DWORD, &filled,
                             sizeof(filled)) == ERROR_SUCCESS
               ? 0
               : 1;
}

bool IsPcSizedPrefix() {
    DWORD filled = 0, size = sizeof(filled);
    return ::RegGetValueW(HKEY_LOCAL_MACHINE, kFilledKey, kFilledValue, RRF_RT_REG_DWORD, nullptr,
                          &filled, &size) == ERROR_SUCCESS &&
           filled == 1;
}

std::string DescribeStoredLoadPoints(const std::wstring& databasePath) {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(TRVUtilities::WideToUtf8(databasePath).c_str(), &db, SQLITE_OPEN_READONLY,
                        nullptr) != SQLITE_OK) {
        sqlite3_close(db);
        return "unreadable";
    }
    sqlite3_stmt* statement = nullptr;
    std::string types;
    long long total = 0;
    bool read = false;
    if (sqlite3_prepare_v2(db,
                           "SELECT LP_TYPE, COUNT(*) FROM LoadPoints GROUP BY LP_TYPE "
                           "ORDER BY LP_TYPE",
                           -1, &statement, nullptr) == SQLITE_OK) {
        read = true;
        while (sqlite3_step(statement) == SQLITE_ROW) {
            const long long rows = sqlite3_column_int64(statement, 1);
            types += (types.empty() ? "" : " ") + std::to_string(sqlite3_column_int(statement, 0)) +
                     ":" + std::to_string(rows);
            total += rows;
        }
    }
    sqlite3_finalize(statement);
    sqlite3_close(db);
    if (!read) return "unreadable";
    return std::to_string(total) + " LoadPoints rows (type:rows, types of LoadPointTypes.h: " +
           types + ")";
}
