#include "TRVUtilities/Process.h"

#include "TRVUtilities/Handles.h"

#include <shellapi.h>

#include <vector>

namespace TRVUtilities {

namespace {

// Shell start shared by both shell forms; hands back the process handle, if any.
bool ShellOpen(const std::wstring& file, const std::wstring& parameters, int show,
               UniqueHandle& process) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    // No UI: a missing file must fail quietly instead of blocking on a message box.
    info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI;
    info.hwnd = nullptr;
    info.lpVerb = L"open";
    info.lpFile = file.c_str();
    info.lpParameters = parameters.c_str();
    info.lpDirectory = nullptr;
    info.nShow = show ? SW_SHOW : SW_HIDE;
    if (!ShellExecuteExW(&info)) return false;
    process.reset(info.hProcess);
    return true;
}

// CreateProcessW wants writable text; an empty text means "none".
std::vector<wchar_t> WritableOrEmpty(const std::wstring& text) {
    if (text.empty()) return {};
    std::vector<wchar_t> buffer(text.begin(), text.end());
    buffer.push_back(L'\0');
    return buffer;
}

int CreateAndMaybeWait(const std::wstring& application, const std::wstring& commandLine,
                       HANDLE stdOutput, HANDLE stdInput, HANDLE stdError, int show, bool wait,
                       DWORD* exitCode) {
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    BOOL inherit = FALSE;
    if (stdOutput || stdInput || stdError) {
        startup.dwFlags = STARTF_USESTDHANDLES;
        startup.hStdOutput = stdOutput;
        startup.hStdInput = stdInput;
        startup.hStdError = stdError;
        inherit = TRUE;
    }
    std::vector<wchar_t> app = WritableOrEmpty(application);
    std::vector<wchar_t> cmd = WritableOrEmpty(commandLine);
    PROCESS_INFORMATION info{};
    BOOL created = CreateProcessW(app.empty() ? nullptr : app.data(),
                                  cmd.empty() ? nullptr : cmd.data(), nullptr, nullptr, inherit,
                                  show ? 0 : CREATE_NO_WINDOW, nullptr, nullptr, &startup, &info);
    if (!created) return 0;
    UniqueHandle process(info.hProcess);
    UniqueHandle thread(info.hThread);
    if (wait) {
        WaitForSingleObject(process.get(), INFINITE);
        if (exitCode) {
            DWORD code = 0;
            if (GetExitCodeProcess(process.get(), &code)) *exitCode = code;
        }
    }
    return created;
}

}  // namespace

int RunProgram(const std::wstring& file, const std::wstring& parameters, int show) {
    UniqueHandle process;
    return ShellOpen(file, parameters, show, process) ? 1 : 0;
}

int RunProgramAndWait(const std::wstring& file, const std::wstring& parameters, int show,
                      DWORD* exitCode) {
    UniqueHandle process;
    if (!ShellOpen(file, parameters, show, process)) return 0;
    // A document opened in an already running program gives no process to wait for.
    if (!process) return 1;
    WaitForSingleObject(process.get(), INFINITE);
    if (exitCode) {
        DWORD code = 0;
        if (GetExitCodeProcess(process.get(), &code)) *exitCode = code;
    }
    return 1;
}

int RunProcess(const std::wstring& application, const std::wstring& commandLine, HANDLE stdOutput,
               HANDLE stdInput, HANDLE stdError, int show) {
    return CreateAndMaybeWait(application, commandLine, stdOutput, stdInput, stdError, show, false,
                              nullptr);
}

int StartProcess(const std::wstring& application, const std::wstring& commandLine, int show) {
    return CreateAndMaybeWait(application, commandLine, nullptr, nullptr, nullptr, show, false,
                              nullptr);
}

int RunProcessAndWait(const std::wstring& application, const std::wstring& commandLine, int show,
                      DWORD* exitCode) {
    return CreateAndMaybeWait(application, commandLine, nullptr, nullptr, nullptr, show, true,
                              exitCode);
}

int RunProcessAndWait(const std::wstring& application, const std::wstring& commandLine,
                      DWORD* exitCode) {
    return RunProcessAndWait(application, commandLine, 1, exitCode);
}

}  // namespace TRVUtilities
