#include "VostrelUtil/LoadPointHelpers.h"

#include <windows.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <new>
#include <vector>

#include "TRVUtilities/CommandLineResolver.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Services.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"

namespace VostrelUtil {

namespace {

const DWORD kShortcutResolveFlags =
    static_cast<DWORD>(SLR_NO_UI) | static_cast<DWORD>(SLR_NOSEARCH) |
    static_cast<DWORD>(SLR_NOTRACK) | static_cast<DWORD>(SLR_NOLINKINFO) |
    static_cast<DWORD>(SLR_NOUPDATE);

bool InSet(int type, std::initializer_list<int> values) {
    for (int v : values)
        if (v == type) return true;
    return false;
}

// The stored target of a shortcut. The service reads shortcuts that users
// made, so nothing is searched, tracked, repaired or shown.
int ReadShortcutTarget(const std::wstring& linkPath, std::wstring& target) {
    HRESULT init = ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    int result = 0;
    {
        IShellLinkW* link = nullptr;
        if (SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkW, reinterpret_cast<void**>(&link)))) {
            IPersistFile* file = nullptr;
            if (SUCCEEDED(
                    link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
                if (SUCCEEDED(file->Load(linkPath.c_str(), STGM_READ))) {
                    link->Resolve(nullptr, kShortcutResolveFlags);
                    wchar_t buffer[MAX_PATH + 1] = {};
                    if (link->GetPath(buffer, MAX_PATH, nullptr, SLGP_RAWPATH) == S_OK) {
                        target = buffer;
                        result = 1;
                    }
                }
                file->Release();
            }
            link->Release();
        }
    }
    if (SUCCEEDED(init)) ::CoUninitialize();
    return result;
}

// One argument as the C run time splits command lines back: in quotation
// marks, backslashes before a quotation mark (or the closing one) doubled,
// inner quotation marks escaped.
std::wstring QuoteArgument(const std::wstring& text) {
    std::wstring out = L"\"";
    size_t backslashes = 0;
    for (wchar_t c : text) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        if (c == L'"') {
            out.append(backslashes * 2 + 1, L'\\');
        } else {
            out.append(backslashes, L'\\');
        }
        backslashes = 0;
        out += c;
    }
    out.append(backslashes * 2, L'\\');
    out += L'"';
    return out;
}

}  // namespace

int IsWOW6432Type(int type) {
    return (type >= LP_RUN_WOW64 && type <= LP_BHO_WOW64) ||
                   InSet(type, {LP_IE_TOOLBAR_WOW64, LP_UIHOST_WOW64, LP_WINLOGON_SHELL_WOW64,
                                LP_SHELL_EXECUTE_HOOK_WOW64, LP_ICON_OVERLAY_WOW64,
                                LP_IMAGE_DEBUGGER_WOW64, LP_ACTIVE_SETUP_WOW64,
                                LP_NAMESPACE_PROVIDER_WOW64, LP_IE_EXTENSION_WOW64,
                                LP_LAYERED_PROVIDER_WOW64, LP_PROTOCOL_FILTER_WOW64,
                                LP_PROTOCOL_HANDLER_WOW64, LP_SCHEDULED_TASK_WOW64})
               ? 1
               : 0;
}

int IsTypeWithDefaultSetting(int type) {
    return InSet(type,
                 {LP_USERINIT, LP_APPINIT_DLLS, LP_USERINIT_WOW64, LP_APPINIT_DLLS_WOW64, LP_UIHOST,
                  LP_UIHOST_WOW64, LP_WINLOGON_SHELL, LP_WINLOGON_SHELL_WOW64, LP_BOOT_EXECUTE})
               ? 1
               : 0;
}

int IsFileType(int type) {
    return type == LP_COMMON_STARTUP_FOLDER || type == LP_USER_STARTUP_FOLDER ? 1 : 0;
}

int IsIndirectionType(int type) {
    return InSet(type, {LP_SHELL_DELAY_LOAD, LP_SHARED_TASK_SCHEDULER, LP_BHO, LP_IE_EXTENSION,
                        LP_PROTOCOL_FILTER_WOW64, LP_PROTOCOL_HANDLER_WOW64}) ||
                   (type >= LP_SHELL_DELAY_LOAD_WOW64 && type <= LP_IE_TOOLBAR_WOW64) ||
                   (type >= LP_PROTOCOL_FILTER && type <= LP_USER_URL_SEARCH_HOOK)
               ? 1
               : 0;
}

int IsControlSetType(int type) {
    return InSet(type, {LP_SERVICE, LP_RDP_STARTUP_PROGRAMS, LP_PRINT_MONITOR,
                        LP_NAMESPACE_PROVIDER_WOW64, LP_LAYERED_PROVIDER_WOW64, LP_NETWORK_PROVIDER,
                        LP_BOOT_EXECUTE, LP_NAMESPACE_PROVIDER, LP_LAYERED_PROVIDER}) ||
                   (type >= LP_DRIVER && type <= LP_SECURITY_PACKAGES)
               ? 1
               : 0;
}

int GetLoadPointDefaultValueFor(int type, int osVersionCode, std::wstring& text) {
    switch (type) {
        case LP_USERINIT:
        case LP_USERINIT_WOW64:
            // The 64-bit userinit also for the 32-bit view's value: it is
            // the one Winlogon starts.
            text = TRVUtilities::GetSpecialFolder(CSIDL_SYSTEM) + L"\\userinit.exe,";
            return 1;
        case LP_APPINIT_DLLS:
        case LP_APPINIT_DLLS_WOW64:
            text.clear();
            return 1;
        case LP_UIHOST:
        case LP_UIHOST_WOW64:
            if (osVersionCode >= 9) return 0;
            text = L"logonui.exe";
            return 1;
        case LP_WINLOGON_SHELL:
        case LP_WINLOGON_SHELL_WOW64:
            text = L"Explorer.exe";
            return 1;
        case LP_BOOT_EXECUTE:
            text = L"autocheck autochk *";
            return 1;
        default:
            return 0;
    }
}

int GetLoadPointDefaultValue(int type, std::wstring& text) {
    return GetLoadPointDefaultValueFor(type, TRVUtilities::GetOSVersionCode(), text);
}

int GetProcessFilePathForLoadPoint(int type, const std::wstring& commandLine,
                                   const std::wstring& userOrControlSet,
                                   const std::wstring& entryName, std::wstring* filePath) {
    if (!filePath) return 0;
    std::wstring work = commandLine;
    int view32 = 0;
    if (type == LP_SERVICE) {
        DWORD wow64 = 0;
        if (TRVUtilities::RegReadDWORD(HKEY_LOCAL_MACHINE,
                                       L"SYSTEM\\" + userOrControlSet + L"\\Services\\" + entryName,
                                       L"WOW64", wow64) &&
            wow64 == 1) {
            view32 = 1;
        }
    } else {
        view32 = IsWOW6432Type(type);
    }

    if (type == LP_BOOT_EXECUTE) {
        if (TRVUtilities::StartsWithW(commandLine, L"autocheck", 0))
            work = commandLine.size() > 10 ? commandLine.substr(10) : std::wstring();
    } else {
        std::wstring extension;
        TRVUtilities::SplitPath(commandLine, nullptr, nullptr, &extension, nullptr);
        if (TRVUtilities::IsEqualNoCase(extension, L"lnk") == 0) {
            std::wstring target;
            if (!ReadShortcutTarget(commandLine, target)) return 0;
            work = target;
        }
    }

    if (type == LP_DRIVER) {
        const std::wstring& c = commandLine;
        std::wstring windows = TRVUtilities::GetSpecialFolder(CSIDL_WINDOWS);
        if (TRVUtilities::StartsWithW(c, L"\\??\\", 0)) {
            work = c.substr(4);
        } else if (TRVUtilities::StartsWithW(c, L"\\SystemRoot\\", 0)) {
            work = windows + c.substr(11);
        } else {
            // An absolute path stays as it is, also in quotation marks.
            const size_t at = !c.empty() && c[0] == L'"' ? 2 : 1;
            if (c.size() < at + 2 || c.compare(at, 2, L":\\") != 0) work = windows + L"\\" + c;
        }
    }

    const TRVUtilities::TRVCommandLineResolver& resolver =
        TRVUtilities::TRVCommandLineResolver::LibraryResolver(view32);
    // An unquoted program path with blanks is read as Windows starts it (the
    // text up to each blank, shortest first, the first that exists): the file
    // that is judged is the file that runs, a planted C:\Program.exe included.
    *filePath = resolver.ResolveText(work);
    return filePath->empty() ? 0 : 1;
}

int ParseDisplayName(const std::wstring& displayName, std::wstring* resolved) {
    if (displayName.empty()) return 0;
    std::wstring result;
    if (displayName[0] == L'@') {
        std::vector<std::wstring> parts;
        TRVUtilities::SplitString(displayName, L',', parts);
        if (parts.size() >= 2) {
            std::wstring module = parts[0].substr(1);
            long id = std::wcstol(parts[1].c_str(), nullptr, 10);
            if (!module.empty() && module[0] == L'%')
                module = TRVUtilities::ExpandEnvironment(module);
            if (id < 0) TRVUtilities::LoadModuleString(module, static_cast<UINT>(-id), result);
        }
    }
    if (result.empty()) result = displayName;
    if (resolved) *resolved = result;
    return 1;
}

int CompressFile(const std::wstring& source, const std::wstring& target,
                 const std::wstring& toolFolder) {
    std::wstring program = toolFolder + L"\\Zipperel.exe";
    std::wstring arguments = QuoteArgument(source) + L" " + QuoteArgument(target);
    std::wstring commandLine = QuoteArgument(program) + L" " + arguments;
    DWORD exitCode = 100;
    DWORD startError = 0;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESHOWWINDOW;
    startup.wShowWindow = SW_HIDE;
    PROCESS_INFORMATION process{};
    // An explicit application path: the command line's first word is never
    // searched for.
    if (::CreateProcessW(program.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                         CREATE_NO_WINDOW, nullptr, nullptr, &startup, &process)) {
        TRVUtilities::UniqueHandle processHandle(process.hProcess);
        TRVUtilities::UniqueHandle threadHandle(process.hThread);
        ::WaitForSingleObject(process.hProcess, INFINITE);
        if (!::GetExitCodeProcess(process.hProcess, &exitCode)) exitCode = 100;
        if (exitCode == 0) return 1;
    } else {
        startError = ::GetLastError();
    }
    if (exitCode == 100) {
        GetLastError() =
            L"Compression Failed (WinError): " + std::to_wstring(static_cast<int32_t>(startError));
    } else {
        GetLastError() = L"Compression Failed: " + std::to_wstring(static_cast<int32_t>(exitCode));
    }
    GetLastError() += L"\nArg: " + arguments;
    return 0;
}

int CompressFile(const std::wstring& source, const std::wstring& toolFolder) {
    return CompressFile(source, source + L".gz", toolFolder);
}

std::wstring* AllocString() {
    return new (std::nothrow) std::wstring();
}

void DeallocString(std::wstring* text) {
    delete text;
}

}  // namespace VostrelUtil
