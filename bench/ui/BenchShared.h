#pragma once
// What the parts of bench_ui share beside the rounds' timing: the signed
// files the rows name, and the main window with a tick on demand.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "BenchRounds.h"
#include "frame/VostrelUIDlg.h"

namespace bench {

using Clock = std::chrono::steady_clock;

inline std::wstring ProgramFolder() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    return path.substr(0, path.find_last_of(L'\\'));
}

// `count` distinct files named stem0.exe, stem1.exe, ... in the folder:
// copies of the test fixture signing-fixtures\kelmar.exe when the test run
// made it (signedCopies true), else of this program.
inline std::vector<std::wstring> MakeSignedCopies(const std::wstring& folder, const wchar_t* stem, int count,
                                                  bool& signedCopies) {
    std::wstring source = ProgramFolder() + L"\\signing-fixtures\\kelmar.exe";
    signedCopies = GetFileAttributesW(source.c_str()) != INVALID_FILE_ATTRIBUTES;
    if (!signedCopies) {
        wchar_t self[MAX_PATH] = {};
        GetModuleFileNameW(nullptr, self, MAX_PATH);
        source = self;
    }
    std::vector<std::wstring> files;
    for (int i = 0; i < count; ++i) {
        std::wstring file = folder + L"\\" + stem + std::to_wstring(i) + L".exe";
        CopyFileW(source.c_str(), file.c_str(), FALSE);
        files.push_back(file);
    }
    return files;
}

// The main window's options in a bench: its own barrier mutex and data
// folder, and no outside server asked (the update check and the home page's
// address echo answer at once): the window's own work is measured, and no
// network call that never ends keeps a thread of the bench.
inline MainWindowOptions BenchWindowOptions(const std::wstring& mutexName, const std::wstring& folder) {
    MainWindowOptions options;
    options.loggerMutexName = mutexName;
    options.dataFolder = folder;
    options.loggerRetryMs = 50;
    options.loggerHeldRetryMs = 20;
    options.loggerWaitPerTryMs = 10;
    options.updateQuestion = [](std::wstring&) { return 0; };
    options.dashboard.externalAddress = [](std::wstring&) { return 0; };
    return options;
}

// The main window with its later parts' hooks left empty, ticked on demand.
class BenchWindow : public CVostrelUIDlg {
public:
    using CVostrelUIDlg::CVostrelUIDlg;
    ~BenchWindow() override { Destroy(); }
    void TickNow() { SendMessageW(Handle(), WM_TIMER, TIMER_REFRESH, 0); }
};

}  // namespace bench
