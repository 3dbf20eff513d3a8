#include "VostrelWindow/Seams.h"

#include <commdlg.h>
#include <shellapi.h>

#include <algorithm>
#include <vector>

#include "TRVUtilities/Process.h"

namespace VostrelWindow {

namespace {

// Verbs the utility library has no call for (runas, a web address): no wait.
bool ShellRun(const wchar_t* verb, const std::wstring& file, const std::wstring& parameters,
              int show) {
    SHELLEXECUTEINFOW info{};
    info.cbSize = sizeof(info);
    info.fMask = SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
    info.lpVerb = verb;
    info.lpFile = file.c_str();
    info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
    info.nShow = show;
    return ShellExecuteExW(&info) != FALSE;
}

class SystemPrograms final : public IProgramStarter {
public:
    bool Open(const std::wstring& file, const std::wstring& parameters, int show) override {
        return TRVUtilities::RunProgram(file, parameters, show) != 0;
    }
    bool OpenAndWait(const std::wstring& file, const std::wstring& parameters, int show,
                     DWORD* exitCode) override {
        return TRVUtilities::RunProgramAndWait(file, parameters, show, exitCode) != 0;
    }
    bool RunAs(const std::wstring& file, const std::wstring& parameters, int show) override {
        return ShellRun(L"runas", file, parameters, show ? SW_SHOW : SW_HIDE);
    }
    Started Start(const std::wstring& verb, const std::wstring& file, const std::wstring& parameters,
                  int show, HWND owner) override {
        return verb.empty() ? Create(file, parameters, show) : Shell(verb, file, parameters, show, owner);
    }

private:
    static Started Shell(const std::wstring& verb, const std::wstring& file, const std::wstring& parameters,
                         int show, HWND owner) {
        SHELLEXECUTEINFOW info{};
        info.cbSize = sizeof(info);
        info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI | SEE_MASK_NOASYNC;
        info.hwnd = owner;
        info.lpVerb = verb.c_str();
        info.lpFile = file.c_str();
        info.lpParameters = parameters.empty() ? nullptr : parameters.c_str();
        info.nShow = show ? SW_SHOWNORMAL : SW_HIDE;
        Started result;
        if (!ShellExecuteExW(&info)) {
            result.error = GetLastError();
            if (result.error == ERROR_SUCCESS) result.error = ERROR_GEN_FAILURE;
            // The classic code when the shell left one, else the error where
            // it fits below 32.
            INT_PTR code = reinterpret_cast<INT_PTR>(info.hInstApp);
            if (code <= 0 || code > 32) code = result.error < 32 ? static_cast<INT_PTR>(result.error) : SE_ERR_NOASSOC;
            result.shellResult = code;
            return result;
        }
        result.started = true;
        result.process.reset(info.hProcess);
        result.shellResult = reinterpret_cast<INT_PTR>(info.hInstApp);
        return result;
    }
    static Started Create(const std::wstring& file, const std::wstring& parameters, int show) {
        std::wstring commandLine = L"\"" + file + L"\"";
        if (!parameters.empty()) commandLine += L" " + parameters;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        startup.dwFlags = STARTF_USESHOWWINDOW;
        startup.wShowWindow = static_cast<WORD>(show ? SW_SHOWNORMAL : SW_HIDE);
        PROCESS_INFORMATION info{};
        Started result;
        if (!CreateProcessW(file.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                            &startup, &info)) {
            result.error = GetLastError();
            result.shellResult = SE_ERR_FNF;
            return result;
        }
        CloseHandle(info.hThread);
        result.started = true;
        result.process.reset(info.hProcess);
        result.shellResult = 33;
        return result;
    }
};

class SystemUrls final : public IUrlOpener {
public:
    bool OpenUrl(const std::wstring& url) override {
        return ShellRun(L"open", url, std::wstring(), SW_SHOWNORMAL);
    }
};

class SystemFileDialogs final : public IFileDialogs {
public:
    bool AskSavePath(HWND owner, const std::wstring& title, const std::wstring& filter,
                     const std::wstring& defaultExtension, std::wstring& path) override {
        return Ask(owner, title, filter, defaultExtension, path, true);
    }
    bool AskOpenPath(HWND owner, const std::wstring& title, const std::wstring& filter,
                     std::wstring& path) override {
        return Ask(owner, title, filter, std::wstring(), path, false);
    }

private:
    static bool Ask(HWND owner, const std::wstring& title, const std::wstring& filter,
                    const std::wstring& defaultExtension, std::wstring& path, bool save) {
        std::wstring systemFilter = FilterToSystemForm(filter);
        std::vector<wchar_t> buffer(32768, L'\0');
        path.copy(buffer.data(), std::min(path.size(), buffer.size() - 1));
        OPENFILENAMEW ofn{};
        ofn.lStructSize = sizeof(ofn);
        ofn.hwndOwner = owner;
        ofn.lpstrFilter = systemFilter.empty() ? nullptr : systemFilter.c_str();
        ofn.lpstrFile = buffer.data();
        ofn.nMaxFile = static_cast<DWORD>(buffer.size());
        ofn.lpstrTitle = title.empty() ? nullptr : title.c_str();
        ofn.lpstrDefExt = defaultExtension.empty() ? nullptr : defaultExtension.c_str();
        ofn.Flags = OFN_EXPLORER | OFN_NOCHANGEDIR | OFN_PATHMUSTEXIST |
                    (save ? OFN_OVERWRITEPROMPT | OFN_HIDEREADONLY : OFN_FILEMUSTEXIST);
        BOOL ok = save ? GetSaveFileNameW(&ofn) : GetOpenFileNameW(&ofn);
        if (!ok) return false;
        path = buffer.data();
        return true;
    }
};

class SystemMessageBoxes final : public IMessageBoxes {
public:
    int Show(HWND owner, const std::wstring& text, const std::wstring& caption,
             UINT flags) override {
        return MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
    }
};

class SystemTrayIcons final : public ITrayIcons {
public:
    int Notify(DWORD message, const NOTIFYICONDATAW& data) override {
        NOTIFYICONDATAW copy = data;
        return Shell_NotifyIconW(message, &copy);
    }
};

class SystemClock final : public IClock {
public:
    std::uint64_t TickMilliseconds() override { return GetTickCount64(); }
    SYSTEMTIME LocalTime() override {
        SYSTEMTIME now{};
        GetLocalTime(&now);
        return now;
    }
};

}  // namespace

int ScriptedMessageBoxes::Show(HWND owner, const std::wstring& text, const std::wstring& caption,
                               UINT flags) {
    asked.push_back(Question{owner, text, caption, flags});
    if (asked.size() <= answers.size()) return answers[asked.size() - 1];
    return defaultAnswer;
}

int ScriptedTrayIcons::Notify(DWORD message, const NOTIFYICONDATAW& data) {
    calls.push_back(Call{message, data.hWnd, data.uID, data.uFlags, data.uCallbackMessage, data.hIcon,
                         std::wstring(data.szTip), result});
    return result;
}

bool ScriptedTrayIcons::Shows(HWND window, UINT id) const {
    bool shown = false;
    for (const Call& call : calls) {
        if (call.window != window || call.id != id) continue;
        if (call.message == NIM_ADD && call.result) shown = true;
        if (call.message == NIM_DELETE) shown = false;
    }
    return shown;
}

int ScriptedTrayIcons::CountOf(DWORD message) const {
    int count = 0;
    for (const Call& call : calls)
        if (call.message == message) ++count;
    return count;
}

Seams SystemSeams() {
    static SystemPrograms programs;
    static SystemUrls urls;
    static SystemFileDialogs fileDialogs;
    static SystemMessageBoxes messageBoxes;
    static SystemClock clock;
    static SystemTrayIcons tray;
    return Seams{&programs, &urls, &fileDialogs, &messageBoxes, &clock, &SystemTimers(), &tray};
}

std::wstring FilterToSystemForm(const std::wstring& filter) {
    if (filter.empty()) return std::wstring();
    std::wstring text = filter;
    for (wchar_t& c : text)
        if (c == L'|') c = L'\0';
    // Two terminators end the list: one of them comes from the string itself.
    if (text.back() != L'\0') text.push_back(L'\0');
    return text;
}

}  // namespace VostrelWindow
