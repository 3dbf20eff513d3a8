#pragma once
// The product's state around a protection benchmark, given back however the
// bench ends. Before it changes anything the bench writes what it found (the
// two services: whether they ran, how they start, the protection service's
// program; every value and the subkeys of the product's key; which data
// files existed) to a file of its own (SavedStatePath()), and only then
// stops the services and puts the data files aside. The file is removed once
// everything is back. Whoever finds it afterwards puts the state back first:
// the bench on its way out (also when asked to end by Ctrl-C, which Wine
// gives a console program for SIGINT), the script that ran it when the
// program was killed (`--restore`), and the next run of either bench before
// anything else.

#include <windows.h>

#include <cstdio>
#include <memory>
#include <string>
#include <type_traits>
#include <vector>

#include "SavedStateFile.h"

namespace tessikbench {

// --- ending on request ------------------------------------------------------

// Thrown from the bench's waits once it was asked to end: the stack unwinds
// and every object that changed something puts it back on the way.
struct BenchStopped {};

inline HANDLE StopEvent() {
    static HANDLE event = ::CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return event;
}

inline BOOL WINAPI OnConsoleEvent(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT && type != CTRL_CLOSE_EVENT) return FALSE;
    if (::WaitForSingleObject(StopEvent(), 0) != WAIT_OBJECT_0) {
        std::printf("asked to end: the product's state is put back first\n");
        std::fflush(stdout);
    }
    ::SetEvent(StopEvent());
    return TRUE;
}

inline void EndOnRequest() {
    StopEvent();
    ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE);
}

inline bool StopRequested() {
    return ::WaitForSingleObject(StopEvent(), 0) == WAIT_OBJECT_0;
}

inline void ThrowIfStopped() {
    if (StopRequested()) throw BenchStopped{};
}

// Sleeps `ms`, or less when the bench is asked to end (then throws).
inline void Pause(DWORD ms) {
    if (::WaitForSingleObject(StopEvent(), ms) == WAIT_OBJECT_0) throw BenchStopped{};
}

// --- the file ---------------------------------------------------------------

inline std::wstring SavedStateFolder() {
    wchar_t folder[MAX_PATH] = {};
    ::ExpandEnvironmentStringsW(L"%ProgramData%\\VostrelBenchSaved", folder, MAX_PATH);
    return folder;
}

inline std::wstring SavedStatePath() {
    return SavedStateFolder() + L"\\product-state.txt";
}

inline constexpr wchar_t kPutAside[] = L".bench-saved";

// The data files a bench replaces.
inline constexpr const wchar_t* kDataFiles[] = {L"Vostrel.data",     L"Vostrel.data-journal",
                                                L"Vostrel.data-wal", L"Vostrel.data-shm",
                                                L"Ratings.data",     L"Ratings.data-journal"};

inline constexpr const wchar_t* kBenchServices[] = {L"Vostrel", L"VostrelTessik"};

namespace guard_detail {

struct ScCloser {
    void operator()(SC_HANDLE h) const {
        if (h) ::CloseServiceHandle(h);
    }
};
using ScHandle = std::unique_ptr<std::remove_pointer_t<SC_HANDLE>, ScCloser>;

struct KeyCloser {
    void operator()(HKEY h) const {
        if (h) ::RegCloseKey(h);
    }
};
using KeyHandle = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

struct FileCloser {
    void operator()(HANDLE h) const {
        if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
    }
};

inline bool Exists(const std::wstring& path) {
    return ::GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool SameText(const std::wstring& a, const std::wstring& b) {
    return ::CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                                  static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

// Written to NAME.new, flushed, then moved over NAME: the file is whole or
// not there.
inline bool WriteWhole(const std::wstring& path, const std::string& text) {
    const std::wstring fresh = path + L".new";
    {
        std::unique_ptr<void, FileCloser> file(::CreateFileW(fresh.c_str(), GENERIC_WRITE, 0,
                                                             nullptr, CREATE_ALWAYS,
                                                             FILE_ATTRIBUTE_NORMAL, nullptr));
        if (file.get() == INVALID_HANDLE_VALUE) return false;
        DWORD written = 0;
        if (!::WriteFile(file.get(), text.data(), static_cast<DWORD>(text.size()), &written,
                         nullptr) ||
            written != text.size() || !::FlushFileBuffers(file.get()))
            return false;
    }
    return ::MoveFileExW(fresh.c_str(), path.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

inline bool ReadWhole(const std::wstring& path, std::string& text) {
    std::unique_ptr<void, FileCloser> file(::CreateFileW(path.c_str(), GENERIC_READ,
                                                         FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                                         FILE_ATTRIBUTE_NORMAL, nullptr));
    if (file.get() == INVALID_HANDLE_VALUE) return false;
    std::string read;
    char buffer[8192];
    DWORD got = 0;
    while (::ReadFile(file.get(), buffer, sizeof(buffer), &got, nullptr) && got) {
        read.append(buffer, got);
        if (read.size() > (64u << 20)) return false;
    }
    text = read;
    return true;
}

inline DWORD ServiceState(SC_HANDLE service) {
    SERVICE_STATUS status{};
    return ::QueryServiceStatus(service, &status) ? status.dwCurrentState : 0;
}

// Waits (`seconds` at most) until the service is in `state`; never throws:
// it runs while the bench ends.
inline bool WaitState(SC_HANDLE service, DWORD state, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (ServiceState(service) == state) return true;
        ::Sleep(100);
    }
    return ServiceState(service) == state;
}

// Stops the service and waits 90 s at most: a protection service that
// waits on a silent server ends only at its network time-out.
inline bool StopAndWait(SC_HANDLE service) {
    const DWORD state = ServiceState(service);
    if (state == SERVICE_STOPPED) return true;
    SERVICE_STATUS status{};
    if (state != SERVICE_STOP_PENDING) ::ControlService(service, SERVICE_CONTROL_STOP, &status);
    return WaitState(service, SERVICE_STOPPED, 90);
}

inline bool QueryConfig(SC_HANDLE service, DWORD& startType, std::wstring& binary) {
    DWORD needed = 0;
    ::QueryServiceConfigW(service, nullptr, 0, &needed);
    std::vector<BYTE> buffer(needed + 16);
    auto* config = reinterpret_cast<QUERY_SERVICE_CONFIGW*>(buffer.data());
    if (!::QueryServiceConfigW(service, config, static_cast<DWORD>(buffer.size()), &needed))
        return false;
    startType = config->dwStartType;
    binary = config->lpBinaryPathName ? config->lpBinaryPathName : L"";
    return true;
}

inline std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}

}  // namespace guard_detail

// What the product's key, the services and the data folder hold now.
// False (with `error`) when something of it cannot be read: the bench then
// changes nothing.
inline bool CaptureState(const std::wstring& key, const std::wstring& dataFolder,
                         SavedState& state, std::string& error) {
    using namespace guard_detail;
    SavedState found;
    found.key = key;
    found.dataFolder = dataFolder;
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
    if (!manager) {
        error = "the service control manager cannot be opened";
        return false;
    }
    for (const wchar_t* name : kBenchServices) {
        SavedService saved;
        saved.name = name;
        ScHandle service(::OpenServiceW(manager.get(), name, SERVICE_QUERY_CONFIG | SERVICE_QUERY_STATUS));
        if (service) {
            DWORD startType = 0;
            if (!QueryConfig(service.get(), startType, saved.binary)) {
                error = "the service " + Narrow(name) + " cannot be read";
                return false;
            }
            saved.existed = true;
            saved.startType = startType;
            const DWORD now = ServiceState(service.get());
            saved.ran = now == SERVICE_RUNNING || now == SERVICE_START_PENDING;
        }
        found.services.push_back(saved);
    }
    HKEY opened = nullptr;
    const LONG status = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0,
                                        KEY_READ | KEY_WOW64_64KEY, &opened);
    KeyHandle productKey(opened);
    if (status == ERROR_SUCCESS) {
        DWORD longestName = 0, longestData = 0, longestSubkey = 0;
        if (::RegQueryInfoKeyW(productKey.get(), nullptr, nullptr, nullptr, nullptr, &longestSubkey,
                               nullptr, nullptr, &longestName, &longestData, nullptr,
                               nullptr) != ERROR_SUCCESS) {
            error = "the product's key cannot be read";
            return false;
        }
        for (DWORD i = 0;; ++i) {
            std::vector<wchar_t> name(longestName + 2);
            std::vector<BYTE> data(longestData + 2);
            DWORD nameLength = static_cast<DWORD>(name.size()), size = static_cast<DWORD>(data.size()),
                  type = 0;
            const LONG r = ::RegEnumValueW(productKey.get(), i, name.data(), &nameLength, nullptr,
                                           &type, data.data(), &size);
            if (r == ERROR_NO_MORE_ITEMS) break;
            if (r != ERROR_SUCCESS) {
                error = "a value of the product's key cannot be read";
                return false;
            }
            found.values.push_back(
                {std::wstring(name.data(), nameLength), type,
                 std::vector<uint8_t>(data.begin(), data.begin() + size)});
        }
        for (DWORD i = 0;; ++i) {
            std::vector<wchar_t> name(longestSubkey + 2);
            DWORD nameLength = static_cast<DWORD>(name.size());
            const LONG r = ::RegEnumKeyExW(productKey.get(), i, name.data(), &nameLength, nullptr,
                                           nullptr, nullptr, nullptr);
            if (r == ERROR_NO_MORE_ITEMS) break;
            if (r != ERROR_SUCCESS) {
                error = "a subkey of the product's key cannot be read";
                return false;
            }
            found.subkeys.emplace_back(name.data(), nameLength);
        }
    } else if (status != ERROR_FILE_NOT_FOUND) {
        error = "the product's key cannot be opened";
        return false;
    }
    for (const wchar_t* name : kDataFiles)
        found.files.push_back({name, Exists(dataFolder + L"\\" + name)});
    state = found;
    return true;
}

// The part of RestoreState before the services start: files, the product's
// key and the services' programs and start types.
template <typename Problem>
void SettleState(const SavedState& saved, SC_HANDLE manager, Problem&& problem) {
    using namespace guard_detail;
    const std::wstring folder = saved.dataFolder;
    bool filesToPutBack = false;
    for (const SavedFile& f : saved.files) {
        const std::wstring path = folder + L"\\" + f.name;
        if (f.present ? Exists(path + kPutAside) : Exists(path)) filesToPutBack = true;
    }
    // A service runs now that did not, or runs another program (the bench's
    // own registration), or holds the files to put back: stopped first.
    for (const SavedService& s : saved.services) {
        ScHandle service(::OpenServiceW(manager, s.name.c_str(), SERVICE_ALL_ACCESS));
        if (!service || ServiceState(service.get()) == SERVICE_STOPPED) continue;
        DWORD startType = 0;
        std::wstring binary;
        QueryConfig(service.get(), startType, binary);
        if (!s.existed || !s.ran || !SameText(binary, s.binary) || filesToPutBack) {
            std::printf("stopping the service \"%s\" to put the product's state back\n",
                        Narrow(s.name).c_str());
            if (!StopAndWait(service.get()))
                problem("the service " + Narrow(s.name) + " did not stop");
        }
    }
    for (const SavedFile& f : saved.files) {
        const std::wstring path = folder + L"\\" + f.name;
        if (f.present) {
            if (Exists(path + kPutAside) &&
                !::MoveFileExW((path + kPutAside).c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING))
                problem("the data file " + Narrow(f.name) + " could not be put back (error " +
                        std::to_string(::GetLastError()) + ")");
        } else if (Exists(path) && !::DeleteFileW(path.c_str())) {
            problem("the bench's data file " + Narrow(f.name) + " could not be removed");
        }
    }
    HKEY opened = nullptr;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, saved.key.c_str(), 0, nullptr, 0,
                          KEY_READ | KEY_WRITE | KEY_WOW64_64KEY, nullptr, &opened,
                          nullptr) != ERROR_SUCCESS) {
        problem("the product's key cannot be opened");
    } else {
        KeyHandle productKey(opened);
        // The values and subkeys the bench (or the services it ran) added.
        std::vector<std::wstring> names, subkeys;
        for (DWORD i = 0;; ++i) {
            wchar_t name[16384];
            DWORD length = 16384;
            if (::RegEnumValueW(productKey.get(), i, name, &length, nullptr, nullptr, nullptr,
                                nullptr) != ERROR_SUCCESS)
                break;
            names.emplace_back(name, length);
        }
        for (DWORD i = 0;; ++i) {
            wchar_t name[256];
            DWORD length = 256;
            if (::RegEnumKeyExW(productKey.get(), i, name, &length, nullptr, nullptr, nullptr,
                                nullptr) != ERROR_SUCCESS)
                break;
            subkeys.emplace_back(name, length);
        }
        for (const std::wstring& name : names) {
            bool kept = false;
            for (const SavedValue& v : saved.values) kept = kept || SameText(v.name, name);
            if (!kept && ::RegDeleteValueW(productKey.get(), name.c_str()) != ERROR_SUCCESS)
                problem("the value " + Narrow(name) + " could not be removed");
        }
        for (const std::wstring& name : subkeys) {
            bool kept = false;
            for (const std::wstring& k : saved.subkeys) kept = kept || SameText(k, name);
            if (!kept && ::RegDeleteTreeW(productKey.get(), name.c_str()) != ERROR_SUCCESS)
                problem("the subkey " + Narrow(name) + " could not be removed");
        }
        for (const SavedValue& v : saved.values)
            if (::RegSetValueExW(productKey.get(), v.name.c_str(), 0, v.type, v.data.data(),
                                 static_cast<DWORD>(v.data.size())) != ERROR_SUCCESS)
                problem("the value " + Narrow(v.name) + " could not be written back");
    }
    for (const SavedService& s : saved.services) {
        ScHandle service(::OpenServiceW(manager, s.name.c_str(), SERVICE_ALL_ACCESS));
        if (!s.existed) {
            if (service && !::DeleteService(service.get()))
                problem("the bench's service " + Narrow(s.name) + " could not be removed");
            continue;
        }
        if (!service) {
            problem("the service " + Narrow(s.name) + " is gone");
            continue;
        }
        DWORD startType = 0;
        std::wstring binary;
        if (!QueryConfig(service.get(), startType, binary) ||
            ((startType != s.startType || !SameText(binary, s.binary)) &&
             !::ChangeServiceConfigW(service.get(), SERVICE_NO_CHANGE, s.startType,
                                     SERVICE_NO_CHANGE, s.binary.c_str(), nullptr, nullptr,
                                     nullptr, nullptr, nullptr, nullptr)))
            problem("the service " + Narrow(s.name) + " could not get its program and start "
                    "type back");
    }
}

// Puts back what `saved` holds. Every step is tried; false (with what failed
// in `problems`) when one did not succeed: the caller then keeps the file,
// for the next one to try again. Idempotent: put back twice is put back once.
// Once the files, values and the services' programs are back, the file at
// `savedPath` is marked settled before the services start: a run ended
// while they start, and running already, must not have what they wrote
// since put back once more.
inline bool RestoreState(const SavedState& saved, std::string& problems,
                         const std::wstring& savedPath) {
    using namespace guard_detail;
    auto problem = [&](const std::string& what) {
        problems += (problems.empty() ? "" : "; ") + what;
    };
    ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_ALL_ACCESS));
    if (!manager) {
        problem("the service control manager cannot be opened");
        return false;
    }
    if (!saved.settled) SettleState(saved, manager.get(), problem);
    if (!problems.empty()) return false;
    SavedState settled = saved;
    settled.settled = true;
    if (!saved.settled && !WriteWhole(savedPath, WriteSavedState(settled)))
        problem("the saved state could not be marked settled");
    // The logging service first: the protection service reads what it records.
    for (const SavedService& s : saved.services) {
        if (!s.existed || !s.ran) continue;
        ScHandle service(::OpenServiceW(manager.get(), s.name.c_str(), SERVICE_ALL_ACCESS));
        if (!service) continue;
        if (ServiceState(service.get()) == SERVICE_RUNNING) continue;
        std::printf("starting the service \"%s\" again, as it ran before the bench\n",
                    Narrow(s.name).c_str());
        WaitState(service.get(), SERVICE_STOPPED, 30);
        ::StartServiceW(service.get(), 0, nullptr);
        if (!WaitState(service.get(), SERVICE_RUNNING, 60))
            problem("the service " + Narrow(s.name) + " did not start again");
    }
    return problems.empty();
}

// Puts back the state an earlier run left saved, before anything else. True
// when there was none or it is back (the file then removed); false, said
// why, when it could not be read or put back whole: the bench then does not
// run, and the file stays for another try.
inline bool RestoreEarlierRun(const std::wstring& key, const std::wstring& dataFolder) {
    using namespace guard_detail;
    const std::wstring path = SavedStatePath();
    if (!Exists(path)) return true;
    std::string text, error;
    SavedState saved;
    if (!ReadWhole(path, text) || !ReadSavedState(text, saved, error)) {
        std::printf("the product's state an earlier bench saved in %s cannot be read (%s): put "
                    "it back by hand and remove the file\n",
                    Narrow(path).c_str(), error.empty() ? "not readable" : error.c_str());
        return false;
    }
    if (!SameText(saved.key, key) || !SameText(saved.dataFolder, dataFolder)) {
        std::printf("the state saved in %s is of another key or data folder: left alone\n",
                    Narrow(path).c_str());
        return false;
    }
    std::printf("putting back the product's state an earlier bench left saved in %s\n",
                Narrow(path).c_str());
    std::string problems;
    if (!RestoreState(saved, problems, path)) {
        std::printf("the earlier state was not put back whole (%s): %s kept\n", problems.c_str(),
                    Narrow(path).c_str());
        return false;
    }
    ::DeleteFileW(path.c_str());
    ::RemoveDirectoryW(SavedStateFolder().c_str());
    std::printf("the product's state an earlier bench left is back\n");
    return true;
}

// The product's state for the bench's life: Begin() saves it and stops the
// services and puts the data files aside; the destructor puts everything
// back and removes the file.
class ProductStateGuard {
public:
    ProductStateGuard(std::wstring key, std::wstring dataFolder)
        : key_(std::move(key)), dataFolder_(std::move(dataFolder)) {}

    enum class Start { Ready, Skipped, Failed };

    // Ready once the state is saved, the services stopped and the data files
    // put aside. Failed, said why, when the state cannot be saved (then
    // nothing changed) or a step failed; Skipped, said so, when another
    // program holds a data file open (the window `make run` leaves running
    // reads the history): the bench never writes into the product's own
    // files. Unless Ready, the destructor has everything to put back.
    Start Begin() {
        using namespace guard_detail;
        std::string error;
        if (!CaptureState(key_, dataFolder_, state_, error)) {
            std::printf("the product's state cannot be saved: %s\n", error.c_str());
            return Start::Failed;
        }
        // A file put aside by a bench of before the saved state: moving over
        // it would lose what it holds.
        for (const wchar_t* name : kDataFiles) {
            const std::wstring aside = dataFolder_ + L"\\" + name + kPutAside;
            if (Exists(aside)) {
                std::printf("%s was left by an earlier bench: put it back by hand first\n",
                            Narrow(aside).c_str());
                return Start::Failed;
            }
        }
        ::CreateDirectoryW(SavedStateFolder().c_str(), nullptr);
        if (!WriteWhole(SavedStatePath(), WriteSavedState(state_))) {
            std::printf("the product's state cannot be saved in %s\n",
                        Narrow(SavedStatePath()).c_str());
            return Start::Failed;
        }
        active_ = true;
        ScHandle manager(::OpenSCManagerW(nullptr, nullptr, SC_MANAGER_CONNECT));
        for (const wchar_t* name : kBenchServices) {
            ScHandle service(manager ? ::OpenServiceW(manager.get(), name,
                                                      SERVICE_STOP | SERVICE_QUERY_STATUS)
                                     : nullptr);
            if (!service || ServiceState(service.get()) == SERVICE_STOPPED) continue;
            std::printf("stopping the service \"%ls\" left running\n", name);
            if (!StopAndWait(service.get())) {
                std::printf("the service \"%ls\" did not stop\n", name);
                return Start::Failed;
            }
        }
        ::CreateDirectoryW(dataFolder_.c_str(), nullptr);
        for (const SavedFile& f : state_.files) {
            if (!f.present) continue;
            const std::wstring path = dataFolder_ + L"\\" + f.name;
            if (!::MoveFileExW(path.c_str(), (path + kPutAside).c_str(), 0)) {
                const DWORD error = ::GetLastError();
                if (error == ERROR_SHARING_VIOLATION) {
                    std::printf("skipped: the data file %s is held open by another program (the "
                                "window of make run's road, say): the bench runs only with it "
                                "closed (tools/run-main-road.sh build stop)\n",
                                Narrow(path).c_str());
                    return Start::Skipped;
                }
                std::printf("the data file %s cannot be put aside (error %lu)\n",
                            Narrow(path).c_str(), error);
                return Start::Failed;
            }
        }
        return Start::Ready;
    }
    ~ProductStateGuard() {
        if (!active_) return;
        std::string problems;
        if (RestoreState(state_, problems, SavedStatePath())) {
            ::DeleteFileW(SavedStatePath().c_str());
            ::RemoveDirectoryW(SavedStateFolder().c_str());
        } else {
            std::printf("the product's state was not put back whole (%s): %s kept for the next "
                        "run\n",
                        problems.c_str(), guard_detail::Narrow(SavedStatePath()).c_str());
        }
    }
    ProductStateGuard(const ProductStateGuard&) = delete;
    ProductStateGuard& operator=(const ProductStateGuard&) = delete;

    // Whether the product had a program path when the bench started.
    bool HadValue(const wchar_t* name) const {
        for (const SavedValue& v : state_.values)
            if (guard_detail::SameText(v.name, name)) return true;
        return false;
    }
    const std::wstring& Key() const { return key_; }

private:
    std::wstring key_;
    std::wstring dataFolder_;
    SavedState state_;
    bool active_ = false;
};

// What both benches' wmain begin with, once their arguments are read:
// `--restore` alone puts back what an earlier run left and ends (the scripts
// call it after a bench was killed); otherwise the earlier state is put back
// before anything else. -1 when the bench goes on, else its exit code.
inline bool RestoreOnly(int argc, wchar_t** argv) {
    return argc > 1 && std::wstring(argv[1]) == L"--restore";
}

// An argument after --restore: refused before anything is touched.
inline bool RestoreArgumentsTaken(const char* program, int argc, wchar_t** argv) {
    if (!RestoreOnly(argc, argv) || argc == 2) return true;
    std::printf("%s --restore: unknown argument \"%s\"\n", program,
                guard_detail::Narrow(argv[2]).c_str());
    return false;
}

inline int RestoreFirst(int argc, wchar_t** argv, const std::wstring& key,
                        const std::wstring& dataFolder) {
    if (!RestoreEarlierRun(key, dataFolder)) return 1;
    return RestoreOnly(argc, argv) ? 0 : -1;
}

}  // namespace tessikbench
