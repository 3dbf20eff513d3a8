#pragma once
// What the parts of bench_ui share beside the rounds' timing: the signed
// files the rows name, the main window's options of the window tests (a
// header alone, nothing of the tests linked) and the main window with a tick
// on demand.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "../../ui/tests/LocalWindowOptions.h"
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

// The main window with its later parts' hooks left empty, ticked on demand.
class BenchWindow : public CVostrelUIDlg {
public:
    using CVostrelUIDlg::CVostrelUIDlg;
    ~BenchWindow() override { Destroy(); }
    void TickNow() { SendMessageW(Handle(), WM_TIMER, TIMER_REFRESH, 0); }
};

}  // namespace bench
