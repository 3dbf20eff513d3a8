#include "testsupport/TestSupport.h"

#include <shlwapi.h>

#include <atomic>
#include <cstdio>
#include <thread>
#include <system_error>
#include <memory>
#include <fstream>
#include <iterator>

namespace testsupport {

std::wstring UniqueName(const std::wstring& stem) {
    static std::atomic<unsigned> counter{0};
    wchar_t buf[96];
    swprintf(buf, 96, L"%ls-%lu-%lu-%u", stem.c_str(), GetCurrentProcessId(), GetTickCount(),
             counter.fetch_add(1));
    return buf;
}

TempDir::TempDir() {
    wchar_t tmp[MAX_PATH + 1];
    DWORD n = GetTempPathW(MAX_PATH + 1, tmp);
    std::wstring base(tmp, n);
    if (!base.empty() && base.back() == L'\\') base.pop_back();
    path_ = base + L"\\" + UniqueName(L"vostrel-test");
    CreateDirectoryW(path_.c_str(), nullptr);
}

void RemoveTree(const std::wstring& dir) {
    WIN32_FIND_DATAW fd;
    HANDLE h = FindFirstFileW((dir + L"\\*").c_str(), &fd);
    if (h != INVALID_HANDLE_VALUE) {
        do {
            std::wstring name = fd.cFileName;
            if (name == L"." || name == L"..") continue;
            std::wstring full = dir + L"\\" + name;
            SetFileAttributesW(full.c_str(), FILE_ATTRIBUTE_NORMAL);
            if (fd.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) {
                // Remove the link itself, never what it points at.
                if (!RemoveDirectoryW(full.c_str())) DeleteFileW(full.c_str());
            } else if (fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
                RemoveTree(full);
            } else {
                DeleteFileW(full.c_str());
            }
        } while (FindNextFileW(h, &fd));
        FindClose(h);
    }
    RemoveDirectoryW(dir.c_str());
}

TempDir::~TempDir() {
    RemoveTree(path_);
}

TempRegKey::TempRegKey() {
    subPath_ = L"Software\\VostrelTests\\" + UniqueName(L"key");
    RegCreateKeyExW(HKEY_CURRENT_USER, subPath_.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                    &key_, nullptr);
}

TempRegKey::~TempRegKey() {
    if (key_) RegCloseKey(key_);
    RegDeleteTreeW(HKEY_CURRENT_USER, subPath_.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, subPath_.c_str());
}

std::wstring ProgramPath() {
    wchar_t buf[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buf, MAX_PATH);
    return std::wstring(buf, n);
}

std::wstring ProgramDir() {
    std::wstring p = ProgramPath();
    size_t slash = p.find_last_of(L'\\');
    return slash == std::wstring::npos ? L"." : p.substr(0, slash);
}

bool HasDisplay() {
    wchar_t value[256];
    DWORD n = GetEnvironmentVariableW(L"DISPLAY", value, 256);
    return n > 0 && n < 256;
}

bool RunningOnWine() {
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring ScreenshotPath(const std::wstring& fileName) {
    std::wstring bin = ProgramDir();
    size_t slash = bin.find_last_of(L'\\');
    std::wstring folder =
        (slash == std::wstring::npos ? bin : bin.substr(0, slash)) + L"\\screenshots";
    CreateDirectoryW(folder.c_str(), nullptr);
    return folder + L"\\" + fileName;
}

int RunProgramIn(const std::wstring& commandLine, const std::wstring& folder, DWORD timeoutMs) {
    std::wstring command = commandLine;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        folder.c_str(), &si, &pi)) {
        return -1;
    }
    CloseHandle(pi.hThread);
    int result = -1;
    if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(pi.hProcess, &code)) result = static_cast<int>(code);
    }
    CloseHandle(pi.hProcess);
    return result;
}

ServiceConfig QueryServiceConfig(const std::wstring& name) {
    ServiceConfig config;
    SC_HANDLE manager = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
    if (!manager) return config;
    SC_HANDLE service = OpenServiceW(manager, name.c_str(), SERVICE_QUERY_CONFIG);
    if (service) {
        DWORD needed = 0;
        QueryServiceConfigW(service, nullptr, 0, &needed);
        std::vector<BYTE> buffer(needed ? needed : 1);
        auto* q = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
        if (QueryServiceConfigW(service, q, needed, &needed)) {
            auto text = [](const wchar_t* t) { return std::wstring(t ? t : L""); };
            config.found = true;
            config.type = q->dwServiceType;
            config.start = q->dwStartType;
            config.errorControl = q->dwErrorControl;
            config.binaryPath = text(q->lpBinaryPathName);
            config.group = text(q->lpLoadOrderGroup);
            config.account = text(q->lpServiceStartName);
            config.displayName = text(q->lpDisplayName);
            config.dependencies = text(q->lpDependencies);
        }
        CloseServiceHandle(service);
    }
    CloseServiceHandle(manager);
    return config;
}

namespace {

// A service opened with the given rights, closed with the manager.
class OpenedService {
public:
    OpenedService(const std::wstring& name, DWORD access) {
        manager_ = OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT);
        if (manager_) service_ = OpenServiceW(manager_, name.c_str(), access);
    }
    ~OpenedService() {
        if (service_) CloseServiceHandle(service_);
        if (manager_) CloseServiceHandle(manager_);
    }
    OpenedService(const OpenedService&) = delete;
    OpenedService& operator=(const OpenedService&) = delete;
    SC_HANDLE get() const { return service_; }

private:
    SC_HANDLE manager_ = nullptr;
    SC_HANDLE service_ = nullptr;
};

}  // namespace

DWORD ServiceState(const std::wstring& name) {
    OpenedService service(name, SERVICE_QUERY_STATUS);
    SERVICE_STATUS status{};
    if (!service.get() || !QueryServiceStatus(service.get(), &status)) return 0;
    return status.dwCurrentState;
}

bool WaitServiceState(const std::wstring& name, DWORD state, DWORD timeoutMs) {
    for (DWORD waited = 0; waited < timeoutMs; waited += 100) {
        if (ServiceState(name) == state) return true;
        Sleep(100);
    }
    return ServiceState(name) == state;
}

bool StopAndDeleteService(const std::wstring& name, DWORD timeoutMs) {
    {
        OpenedService service(name, SERVICE_STOP | SERVICE_QUERY_STATUS | DELETE);
        if (!service.get()) return ServiceState(name) == 0;
        SERVICE_STATUS status{};
        if (QueryServiceStatus(service.get(), &status) &&
            status.dwCurrentState != SERVICE_STOPPED) {
            ControlService(service.get(), SERVICE_CONTROL_STOP, &status);
            WaitServiceState(name, SERVICE_STOPPED, timeoutMs);
        }
        DeleteService(service.get());
    }
    // The manager deletes it once it has stopped and its last handle is closed.
    for (DWORD waited = 0; waited < timeoutMs; waited += 100) {
        if (ServiceState(name) == 0) return true;
        Sleep(100);
    }
    return ServiceState(name) == 0;
}

KeyKeptAside::KeyKeptAside(const std::wstring& subPath)
    : subPath_(subPath), asidePath_(L"SOFTWARE\\VostrelTests\\" + UniqueName(L"keptaside")) {
    HKEY original = nullptr;
    existed_ = RegOpenKeyExW(HKEY_LOCAL_MACHINE, subPath_.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                             &original) == ERROR_SUCCESS;
    if (!existed_) {
        kept_ = true;
        return;
    }
    HKEY aside = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, asidePath_.c_str(), 0, nullptr, 0,
                        KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &aside,
                        nullptr) == ERROR_SUCCESS) {
        kept_ = RegCopyTreeW(original, nullptr, aside) == ERROR_SUCCESS;
        RegCloseKey(aside);
    }
    RegCloseKey(original);
}

KeyKeptAside::~KeyKeptAside() {
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, subPath_.c_str());
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, subPath_.c_str(), KEY_WOW64_64KEY, 0);
    if (existed_ && kept_) {
        HKEY aside = nullptr, restored = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, asidePath_.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                          &aside) == ERROR_SUCCESS) {
            if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, subPath_.c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &restored,
                                nullptr) == ERROR_SUCCESS) {
                RegCopyTreeW(aside, nullptr, restored);
                RegCloseKey(restored);
            }
            RegCloseKey(aside);
        }
    }
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, asidePath_.c_str());
    RegDeleteKeyExW(HKEY_LOCAL_MACHINE, asidePath_.c_str(), KEY_WOW64_64KEY, 0);
}

HoldingChild::~HoldingChild() {
    Finish();
    if (release_) CloseHandle(release_);
}

bool HoldingChild::Start(const std::wstring& program, const std::wstring& arguments) {
    if (process_ || release_) return false;
    const std::wstring heldName = UniqueName(L"VostrelChildHolds");
    const std::wstring releaseName = UniqueName(L"VostrelChildRelease");
    HANDLE held = CreateEventW(nullptr, TRUE, FALSE, heldName.c_str());
    release_ = CreateEventW(nullptr, TRUE, FALSE, releaseName.c_str());
    if (!held || !release_) {
        if (held) CloseHandle(held);
        return false;
    }
    std::wstring command = L"\"" + ProgramDir() + L"\\" + program + L"\" " + arguments + L" " +
                           heldName + L" " + releaseName;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr,
                        nullptr, &si, &pi)) {
        CloseHandle(held);
        return false;
    }
    CloseHandle(pi.hThread);
    process_ = pi.hProcess;
    HANDLE waits[] = {held, process_};
    const DWORD woke = WaitForMultipleObjects(2, waits, FALSE, 60000);
    CloseHandle(held);
    return woke == WAIT_OBJECT_0;
}

int HoldingChild::Finish(DWORD timeoutMs) {
    if (!process_) return -1;
    if (release_) SetEvent(release_);
    int result = -1;
    if (WaitForSingleObject(process_, timeoutMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        if (GetExitCodeProcess(process_, &code)) result = static_cast<int>(code);
    } else {
        // What it holds must not outlive the test.
        TerminateProcess(process_, 1);
        WaitForSingleObject(process_, 5000);
    }
    CloseHandle(process_);
    process_ = nullptr;
    return result;
}

int RunProgram(const std::wstring& commandLine, DWORD timeoutMs, std::string* output) {
    SECURITY_ATTRIBUTES sa{sizeof(sa), nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    if (output) {
        if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return -1;
        SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdOutput = writeEnd;
        si.hStdError = writeEnd;
        si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    }
    PROCESS_INFORMATION pi{};
    std::wstring cmd = commandLine;
    BOOL ok = CreateProcessW(nullptr, cmd.data(), nullptr, nullptr, output != nullptr,
                             CREATE_NO_WINDOW, nullptr, nullptr, &si, &pi);
    if (writeEnd) CloseHandle(writeEnd);
    if (!ok) {
        if (readEnd) CloseHandle(readEnd);
        return -1;
    }
    if (output) {
        char buf[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, buf, sizeof(buf), &got, nullptr) && got > 0)
            output->append(buf, got);
        CloseHandle(readEnd);
    }
    int result = -1;
    if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        result = static_cast<int>(code);
    } else {
        TerminateProcess(pi.hProcess, 1);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return result;
}

std::string ReadFileBytes(const std::wstring& path) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string data;
    char buf[8192];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof(buf), &got, nullptr) && got > 0) data.append(buf, got);
    CloseHandle(h);
    return data;
}

std::vector<std::wstring> ReadLogLines(const std::wstring& path) {
    std::string bytes = ReadFileBytes(path);
    std::wstring text(reinterpret_cast<const wchar_t*>(bytes.data()), bytes.size() / 2);
    if (!text.empty() && text[0] == 0xFEFF) text.erase(0, 1);
    std::vector<std::wstring> lines;
    for (size_t start = 0, end; (end = text.find(L"\r\n", start)) != std::wstring::npos;
         start = end + 2) {
        std::wstring line = text.substr(start, end - start);
        size_t close = line.find(L"] ");
        lines.push_back(!line.empty() && line[0] == L'[' && close != std::wstring::npos
                            ? line.substr(close + 2)
                            : line);
    }
    return lines;
}

bool WriteFileBytes(const std::wstring& path, const std::string& bytes) {
    HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    BOOL ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr);
    CloseHandle(h);
    return ok && put == bytes.size();
}

namespace {

bool IsLinkFolder(const std::wstring& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT) &&
           (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// Wine's own exports for moving between Windows and host paths; absent on Windows.
std::string HostPath(const std::wstring& path) {
    using ToUnix = char*(CDECL*)(const wchar_t*);
    auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    if (!toUnix) return std::string();
    char* unixPath = toUnix(path.c_str());
    if (!unixPath) return std::string();
    std::string result = unixPath;
    HeapFree(GetProcessHeap(), 0, unixPath);
    return result;
}

std::wstring DosPath(const char* unixPath) {
    using ToDos = wchar_t*(CDECL*)(const char*);
    auto toDos = reinterpret_cast<ToDos>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_dos_file_name")));
    if (!toDos) return std::wstring();
    wchar_t* dosPath = toDos(unixPath);
    if (!dosPath) return std::wstring();
    std::wstring result = dosPath;
    HeapFree(GetProcessHeap(), 0, dosPath);
    return result;
}

namespace {

std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());  // host paths of the prefix are ASCII
}

}  // namespace

// Runs a host program. Wine gives no usable process handle for one, so the
// caller waits for the program's effect instead (WaitFor).
bool RunHostTool(const char* tool, const std::wstring& arguments) {
    std::wstring program = DosPath(tool);
    if (program.empty()) return false;
    std::wstring commandLine = L"\"" + program + L"\" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    // For a host program Wine opens no handles and fills the process
    // information from uninitialised memory: closing those values closed
    // whatever handle of ours bore the number (once the standard output, so
    // a test program's summary was lost). They are left alone.
    return CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                          &si, &pi) != FALSE;
}

bool RunHostToolWithin(const char* tool, const std::wstring& arguments,
                       std::chrono::milliseconds bound) {
    // Shared with the starting thread, which may outlive this call.
    struct Start {
        std::atomic<bool> done{false}, started{false};
    };
    auto start = std::make_shared<Start>();
    try {
        std::thread([start, program = std::string(tool), arguments] {
            start->started = RunHostTool(program.c_str(), arguments);
            start->done = true;
        }).detach();
    } catch (const std::system_error&) {
        return false;
    }
    return WaitFor([&] { return start->done.load(); }, bound) && start->started;
}

namespace {

template <typename Condition>
bool WaitFor(Condition condition) {
    for (int i = 0; i < 200; ++i) {
        if (condition()) return true;
        Sleep(50);
    }
    return condition();
}

}  // namespace

bool MakeDirectoryLink(const std::wstring& link, const std::wstring& target) {
    if (CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_DIRECTORY) &&
        IsLinkFolder(link))
        return true;
    std::string hostTarget = HostPath(target), hostLink = HostPath(link);
    if (hostTarget.empty() || hostLink.empty()) return false;
    if (!RunHostTool("/bin/ln", L"-s \"" + Widen(hostTarget) + L"\" \"" + Widen(hostLink) + L"\""))
        return false;
    return WaitFor([&] { return IsLinkFolder(link); });
}

bool RemoveDirectoryLink(const std::wstring& link) {
    if (!IsLinkFolder(link)) return false;
    // Wine's RemoveDirectoryW removes the link's (empty) target and leaves the
    // link behind: where the host is known, its rm removes the link itself.
    std::string hostLink = HostPath(link);
    if (hostLink.empty()) return RemoveDirectoryW(link.c_str()) != FALSE;
    if (!RunHostTool("/bin/rm", L"-f \"" + Widen(hostLink) + L"\"")) return false;
    return WaitFor([&] { return GetFileAttributesW(link.c_str()) == INVALID_FILE_ATTRIBUTES; });
}

bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(timeout.count());
    while (!done()) {
        if (GetTickCount64() > end) return done();
        Sleep(50);
    }
    return true;
}

std::vector<ULONGLONG> RunSideBySide(const std::vector<std::function<void()>>& jobs,
                                     std::chrono::milliseconds bound,
                                     const std::function<void()>& release) {
    std::vector<ULONGLONG> took(jobs.size(), 0);
    std::vector<std::atomic<bool>> done(jobs.size());
    std::vector<std::thread> threads;
    for (size_t i = 0; i < jobs.size(); ++i)
        threads.emplace_back([&, i] {
            const ULONGLONG start = GetTickCount64();
            jobs[i]();
            took[i] = GetTickCount64() - start;
            done[i] = true;
        });
    const auto allDone = [&] {
        for (const auto& one : done)
            if (!one) return false;
        return true;
    };
    if (!WaitFor(allDone, bound)) {
        release();
        // A job that its release does not free is stuck where nothing of the
        // test reaches it; joining it would hold the program until ctest
        // kills it and say nothing. The program ends here instead, naming
        // the job (its stand-ins go with it).
        if (!WaitFor(allDone, bound)) {
            std::string stuck;
            for (size_t i = 0; i < jobs.size(); ++i)
                if (!done[i]) stuck += " " + std::to_string(i);
            std::fprintf(stderr,
                         "RunSideBySide: job(s)%s still running %lld ms after their release; "
                         "the test program ends here\n",
                         stuck.c_str(), static_cast<long long>(bound.count()));
            std::fflush(stdout);
            std::fflush(stderr);
            TerminateProcess(GetCurrentProcess(), 3);
        }
    }
    for (auto& thread : threads) thread.join();
    return took;
}

std::vector<ULONGLONG> RunOneAfterAnother(const std::vector<std::function<void()>>& jobs,
                                          std::chrono::milliseconds bound,
                                          const std::function<void()>& release) {
    std::vector<ULONGLONG> took;
    for (const auto& job : jobs) took.push_back(RunSideBySide({job}, bound, release)[0]);
    return took;
}

HWND FindProgramWindow(DWORD processId, const std::wstring& title, HWND besides) {
    struct Search {
        DWORD processId;
        const std::wstring& title;
        HWND besides, found;
    } search{processId, title, besides, nullptr};
    EnumWindows(
        [](HWND window, LPARAM data) -> BOOL {
            auto* s = reinterpret_cast<Search*>(data);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner != s->processId || window == s->besides || !IsWindowVisible(window))
                return TRUE;
            wchar_t text[512] = {};
            GetWindowTextW(window, text, 512);
            if (s->title != text) return TRUE;
            s->found = window;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

namespace {

// A name or text between the quotes of a registry file.
std::wstring QuotedRegistryText(const std::wstring& text) {
    std::wstring quoted = L"\"";
    for (wchar_t c : text) {
        if (c == L'\\' || c == L'"') quoted += L'\\';
        quoted += c;
    }
    return quoted + L"\"";
}

}  // namespace

std::string RegistryFileText(const std::wstring& key,
                             const std::vector<std::pair<std::wstring, std::wstring>>& set,
                             const std::vector<std::wstring>& deleted) {
    std::wstring text = L"\xFEFFWindows Registry Editor Version 5.00\r\n\r\n[" + key + L"]\r\n";
    for (const auto& [name, data] : set)
        text += QuotedRegistryText(name) + L"=" + QuotedRegistryText(data) + L"\r\n";
    for (const std::wstring& name : deleted) text += QuotedRegistryText(name) + L"=-\r\n";
    text += L"\r\n";
    return std::string(reinterpret_cast<const char*>(text.data()), text.size() * sizeof(wchar_t));
}

int ImportRegistryFile(const std::wstring& path, DWORD timeoutMs) {
    return RunProgram(L"C:\\windows\\system32\\reg.exe import \"" + path + L"\"", timeoutMs);
}

}  // namespace testsupport
