#pragma once
// Small fixtures for tests that run against the real Win32 API under Wine.

#include <windows.h>

#include <chrono>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace testsupport {

// A fresh folder under %TEMP%, removed with everything in it when the object dies.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::wstring& Path() const { return path_; }
    // Path of an entry inside the folder (not created).
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

private:
    std::wstring path_;
};

// Deletes a folder with everything in it (links are removed, not followed).
void RemoveTree(const std::wstring& dir);

// A fresh key under HKEY_CURRENT_USER\Software\VostrelTests, removed with its
// subtree when the object dies.
class TempRegKey {
public:
    TempRegKey();
    ~TempRegKey();
    TempRegKey(const TempRegKey&) = delete;
    TempRegKey& operator=(const TempRegKey&) = delete;

    HKEY Root() const { return HKEY_CURRENT_USER; }
    HKEY Key() const { return key_; }
    // Subkey path below Root(), without a leading backslash.
    const std::wstring& SubPath() const { return subPath_; }

private:
    HKEY key_ = nullptr;
    std::wstring subPath_;
};

// Path of the running program, and its folder: the build puts every program
// there.
std::wstring ProgramPath();
std::wstring ProgramDir();

// Runs a command line, waits up to timeoutMs and returns the exit code, or -1
// if it could not start or did not end in time. Standard output and error
// are captured into *output when it is given.
int RunProgram(const std::wstring& commandLine, DWORD timeoutMs = 60000,
               std::string* output = nullptr);

// A helper program that takes hold of something (a lock, a file) and keeps it
// until told: started with its own arguments followed by the names of two
// events; it sets the first once it holds, and lets go when the second is
// set. Released and waited for when the object dies.
class HoldingChild {
public:
    HoldingChild() = default;
    ~HoldingChild();
    HoldingChild(const HoldingChild&) = delete;
    HoldingChild& operator=(const HoldingChild&) = delete;

    // Starts ProgramDir()\program with `arguments`; true once it holds
    // (false when it could not start, ended first, or took over a minute).
    bool Start(const std::wstring& program, const std::wstring& arguments);
    // Tells it to let go, waits up to timeoutMs for its end and returns its
    // exit code (-1 when it did not start or end in time).
    int Finish(DWORD timeoutMs = 60000);

private:
    HANDLE release_ = nullptr;
    HANDLE process_ = nullptr;
};

// Runs a command line with `folder` as its working directory, without a
// window; the exit code, or -1 if it could not start or did not end in time.
int RunProgramIn(const std::wstring& commandLine, const std::wstring& folder,
                 DWORD timeoutMs = 60000);

// A service's configuration as the service control manager reports it.
struct ServiceConfig {
    bool found = false;
    DWORD type = 0, start = 0, errorControl = 0;
    std::wstring binaryPath, group, account, displayName, dependencies;
};
ServiceConfig QueryServiceConfig(const std::wstring& name);

// A service's current state (SERVICE_RUNNING, ...), 0 when it is not installed.
DWORD ServiceState(const std::wstring& name);
// Waits up to timeoutMs for the service to reach the state.
bool WaitServiceState(const std::wstring& name, DWORD state, DWORD timeoutMs = 30000);
// Stops the service when it runs and deletes it: an installation left by a
// test is an automatic service that the prefix would start on its next
// start. True when no such service is left.
bool StopAndDeleteService(const std::wstring& name, DWORD timeoutMs = 30000);

// Keeps the tree of a HKEY_LOCAL_MACHINE key (64-bit view) aside in a key of
// its own while a test changes or deletes it; puts it back, as it was, when
// the object dies (or removes the key when there was none).
class KeyKeptAside {
public:
    explicit KeyKeptAside(const std::wstring& subPath);
    ~KeyKeptAside();
    KeyKeptAside(const KeyKeptAside&) = delete;
    KeyKeptAside& operator=(const KeyKeptAside&) = delete;

    // False when an existing key could not be copied aside.
    bool Kept() const { return kept_; }

private:
    std::wstring subPath_;
    std::wstring asidePath_;
    bool existed_ = false;
    bool kept_ = false;
};

std::string ReadFileBytes(const std::wstring& path);
// The lines of a UTF-16 log file without their "[time] " stamps.
std::vector<std::wstring> ReadLogLines(const std::wstring& path);
bool WriteFileBytes(const std::wstring& path, const std::string& bytes);

// Unique text for names of keys, folders and kernel objects of one test run.
std::wstring UniqueName(const std::wstring& stem);

// Makes `link` a directory link (reparse point) to the folder `target`. Where
// the system's own call makes no link (Wine 8 only pretends), the host's ln
// makes a symbolic link, which Wine shows as a reparse-point folder.
bool MakeDirectoryLink(const std::wstring& link, const std::wstring& target);
// Removes such a link without touching its target (the host's rm under Wine,
// which cannot remove a linked folder itself).
bool RemoveDirectoryLink(const std::wstring& link);

// The host (Linux) side of the Wine prefix: Wine's own path conversions
// (empty when they fail or on Windows) and a host program started without
// waiting (Wine gives no usable process handle for one).
std::string HostPath(const std::wstring& path);
std::wstring DosPath(const char* unixPath);
bool RunHostTool(const char* tool, const std::wstring& arguments);
// The same, given up after `bound`: Wine starts a host program by forking the
// calling process, and a start that never comes back must not hold the test
// program (the call is left to itself on a thread of its own). False when it
// failed or did not come back in time.
bool RunHostToolWithin(const char* tool, const std::wstring& arguments,
                       std::chrono::milliseconds bound);

// Window tests: true when the process has a display to draw on (make test
// starts a private Xvfb server and sets DISPLAY; a hand run may have none).
bool HasDisplay();
// True under Wine (its ntdll exports its version function; Windows' does
// not): for the few checks the platform cannot back there.
bool RunningOnWine();
// Polls `done` every 50 milliseconds until it holds or the time has passed;
// its last answer.
bool WaitFor(const std::function<bool()>& done, std::chrono::milliseconds timeout);
// Runs the jobs side by side, each on a thread of its own, and gives how long
// each took (milliseconds). Jobs still running after `bound` are held by
// something outside: `release` is called once to free them (stop the server
// they wait on), so a job that would hang fails its test instead of hanging it.
// A job still running `bound` after its release ends the test program, with a
// line on the standard error naming it: no test outlives its watch.
std::vector<ULONGLONG> RunSideBySide(const std::vector<std::function<void()>>& jobs,
                                     std::chrono::milliseconds bound,
                                     const std::function<void()>& release);
// The same one job at a time, each within `bound`. Clients that speak TLS run
// so: Wine's TLS provider keeps its handles in a table without a lock, and two
// connections set up or closed at the same moment in one process can fail at
// once (no hello sent) and leave the table broken for later connections.
std::vector<ULONGLONG> RunOneAfterAnother(const std::vector<std::function<void()>>& jobs,
                                          std::chrono::milliseconds bound,
                                          const std::function<void()>& release);

// A visible top-level window of the process with exactly that title, other
// than `besides`; null when there is none. Tests find a real program's
// dialogs and message boxes so.
HWND FindProgramWindow(DWORD processId, const std::wstring& title, HWND besides = nullptr);
// Where window tests put their screenshots: the folder "screenshots" of the
// build tree (beside bin), created on first use.
std::wstring ScreenshotPath(const std::wstring& fileName);

// A registry file as Wine's reg.exe imports it (UTF-16 with its byte-order
// mark): below the key `key` (such as "HKEY_LOCAL_MACHINE\SOFTWARE\x"), the
// string values of `set` written with their data and the values named in
// `deleted` removed.
std::string RegistryFileText(const std::wstring& key,
                             const std::vector<std::pair<std::wstring, std::wstring>>& set,
                             const std::vector<std::wstring>& deleted);
// Imports a registry file with Wine's reg.exe, all of it in one process as
// a user would; reg.exe's exit code, or -1 (see RunProgram).
int ImportRegistryFile(const std::wstring& path, DWORD timeoutMs = 120000);

}  // namespace testsupport
