#pragma once
// Starting the children of the crash benchmarks.

#include <windows.h>

#include <string>

namespace logger_crash {

// A child of this run, detached from any console: a console program started
// with a console of its own gets a console host process beside it, and one
// killed from outside may leave that host running with no one to end it.
// stdio: where the child's output goes (none: nowhere). The process's handle,
// or null with why it failed in error.
inline HANDLE StartDetached(const std::wstring& commandLine, HANDLE stdio, DWORD& error) {
    std::wstring command = commandLine;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    if (stdio) {
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = nullptr;
        si.hStdOutput = stdio;
        si.hStdError = stdio;
    }
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, stdio ? TRUE : FALSE,
                          DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
        error = ::GetLastError();
        return nullptr;
    }
    ::CloseHandle(pi.hThread);
    return pi.hProcess;
}

}  // namespace logger_crash
