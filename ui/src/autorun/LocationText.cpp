#include "autorun/LocationText.h"

#include "TRVUtilities/Services.h"

namespace {

// {U} stands for the user id, {E} for the entry name.
struct LocationRow {
    int type;
    const wchar_t* format;
};

#define HKLM_SOFTWARE L"HKEY_LOCAL_MACHINE\\SOFTWARE\\"
#define HKLM_WOW64 L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\"
#define HKU_SOFTWARE L"HKEY_USERS\\{U}\\SOFTWARE\\"
#define HKLM_CONTROL_SET L"HKEY_LOCAL_MACHINE\\SYSTEM\\{U}\\"
#define CURRENT_VERSION L"Microsoft\\Windows\\CurrentVersion\\"
#define NT_CURRENT_VERSION L"Microsoft\\Windows NT\\CurrentVersion\\"
#define WINSOCK L"Services\\WinSock2\\Parameters\\"

constexpr LocationRow kLocations[] = {
    {1, HKLM_SOFTWARE CURRENT_VERSION L"Run: [{E}]"},
    {2, HKLM_SOFTWARE CURRENT_VERSION L"RunOnce: [{E}]"},
    {3, HKU_SOFTWARE CURRENT_VERSION L"Run: [{E}]"},
    {4, HKU_SOFTWARE CURRENT_VERSION L"RunOnce: [{E}]"},
    {5, HKLM_SOFTWARE CURRENT_VERSION L"Policies\\Explorer\\Run: [{E}]"},
    {6, HKU_SOFTWARE CURRENT_VERSION L"Policies\\Explorer\\Run: [{E}]"},
    {7, HKLM_SOFTWARE NT_CURRENT_VERSION L"Winlogon: [Userinit]"},
    {34, HKLM_SOFTWARE NT_CURRENT_VERSION L"Winlogon: [Userinit]"},
    {8, HKLM_SOFTWARE NT_CURRENT_VERSION L"Windows: [AppInit_DLLs]"},
    {9, HKLM_SOFTWARE NT_CURRENT_VERSION L"Winlogon\\Notify\\{E}"},
    {10, HKLM_SOFTWARE CURRENT_VERSION L"ShellServiceObjectDelayLoad: [{E}]"},
    {11, HKLM_SOFTWARE CURRENT_VERSION L"Explorer\\SharedTaskScheduler: [{E}]"},
    {12, HKLM_CONTROL_SET L"Services\\{E}"},
    {29, HKLM_CONTROL_SET L"Services\\{E}"},
    {14, HKU_SOFTWARE NT_CURRENT_VERSION L"Windows: [{E}]"},
    {15, HKLM_SOFTWARE CURRENT_VERSION L"Explorer\\Browser Helper Objects\\{E}"},
    {16, HKLM_WOW64 CURRENT_VERSION L"Run: [{E}]"},
    {17, HKLM_WOW64 CURRENT_VERSION L"RunOnce: [{E}]"},
    {18, HKLM_WOW64 CURRENT_VERSION L"Policies\\Explorer\\Run: [{E}]"},
    {19, HKLM_WOW64 NT_CURRENT_VERSION L"Winlogon: [Userinit]"},
    {20, HKLM_WOW64 NT_CURRENT_VERSION L"Windows: [AppInit_DLLs]"},
    {21, HKLM_WOW64 NT_CURRENT_VERSION L"Winlogon\\Notify\\{E}"},
    {22, HKLM_WOW64 CURRENT_VERSION L"ShellServiceObjectDelayLoad: [{E}]"},
    {23, HKLM_WOW64 CURRENT_VERSION L"Explorer\\SharedTaskScheduler: [{E}]"},
    {24, HKLM_WOW64 CURRENT_VERSION L"Explorer\\Browser Helper Objects\\{E}"},
    {25, HKLM_SOFTWARE L"Microsoft\\Internet Explorer\\Toolbar: [{E}]"},
    {26, HKLM_WOW64 L"Microsoft\\Internet Explorer\\Toolbar: [{E}]"},
    {30, HKLM_CONTROL_SET L"Control\\SecurityProviders: [SecurityProviders]"},
    {31, HKLM_CONTROL_SET L"Control\\Lsa: [Authentication Packages]"},
    {32, HKLM_CONTROL_SET L"Control\\Lsa: [Notification Packages]"},
    {33, HKLM_CONTROL_SET L"Control\\Lsa: [Verozaru Packages]"},
    {36, HKLM_CONTROL_SET L"Control\\Terminal Server\\Wds\\rdpwd: [StartupPrograms]"},
    {37, HKLM_SOFTWARE NT_CURRENT_VERSION L"Winlogon: [Shell]"},
    {38, HKU_SOFTWARE NT_CURRENT_VERSION L"Winlogon: [Shell]"},
    {39, HKLM_WOW64 NT_CURRENT_VERSION L"Winlogon: [Shell]"},
    {40, HKLM_SOFTWARE L"Classes\\PROTOCOLS\\Filter\\{E}"},
    {41, HKLM_SOFTWARE L"Classes\\PROTOCOLS\\Handler\\{E}"},
    {42, HKLM_SOFTWARE CURRENT_VERSION L"Explorer\\ShellExecuteHooks: [{E}]"},
    {43, HKLM_WOW64 CURRENT_VERSION L"Explorer\\ShellExecuteHooks: [{E}]"},
    {44, HKLM_SOFTWARE CURRENT_VERSION L"Explorer\\ShellIconOverlayIdentifiers\\{E}"},
    {45, HKLM_WOW64 CURRENT_VERSION L"Explorer\\ShellIconOverlayIdentifiers\\{E}"},
    {46, HKU_SOFTWARE L"Microsoft\\Internet Explorer\\URLSearchHooks: [{E}]"},
    {47, HKLM_SOFTWARE NT_CURRENT_VERSION L"Image File Execution Options\\{E}: [Debugger]"},
    {48, HKLM_WOW64 NT_CURRENT_VERSION L"Image File Execution Options\\{E}: [Debugger]"},
    {49, L"HKEY_USERS\\{U}\\Control Panel\\Desktop: [SCRNSAVE.EXE]"},
    {50, HKLM_CONTROL_SET L"Control\\Print\\Monitors\\{E}"},
    {51, HKLM_SOFTWARE L"Microsoft\\Active Setup\\Installed Components\\{E}"},
    {52, HKLM_WOW64 L"Microsoft\\Active Setup\\Installed Components\\{E}"},
    {53, HKLM_CONTROL_SET WINSOCK L"NameSpace_Catalog5\\Catalog_Entries\\{E}"},
    {54, HKLM_SOFTWARE L"Microsoft\\Internet Explorer\\Extensions\\{E}"},
    {55, HKLM_WOW64 L"Microsoft\\Internet Explorer\\Extensions\\{E}"},
    {56, HKU_SOFTWARE L"Microsoft\\Internet Explorer\\Extensions\\{E}"},
    {57, HKLM_CONTROL_SET WINSOCK L"Protocol_Catalog9\\Catalog_Entries\\{E}"},
    {58, HKLM_CONTROL_SET L"Services\\{E}\\NetworkProvider"},
    {59, HKLM_CONTROL_SET L"Control\\Session Manager: [BootExecute]"},
    {60, HKLM_WOW64 L"Classes\\PROTOCOLS\\Filter\\{E}"},
    {61, HKLM_WOW64 L"Classes\\PROTOCOLS\\Handler\\{E}"},
    {62, HKLM_CONTROL_SET WINSOCK L"NameSpace_Catalog5\\Catalog_Entries64\\{E}"},
    {63, HKLM_CONTROL_SET WINSOCK L"Protocol_Catalog9\\Catalog_Entries64\\{E}"},
    {64, HKLM_SOFTWARE NT_CURRENT_VERSION L"Schedule\\TaskCache\\Tasks\\{E}"},
    {65, HKLM_WOW64 NT_CURRENT_VERSION L"Schedule\\TaskCache\\Tasks\\{E}"},
};

#undef HKLM_SOFTWARE
#undef HKLM_WOW64
#undef HKU_SOFTWARE
#undef HKLM_CONTROL_SET
#undef CURRENT_VERSION
#undef NT_CURRENT_VERSION
#undef WINSOCK

// One pass over the format, so a name that itself holds "{U}" stays as it is.
std::wstring Fill(const wchar_t* format, const std::wstring& userId,
                  const std::wstring& entryName) {
    std::wstring text;
    for (const wchar_t* p = format; *p; ++p) {
        if (p[0] == L'{' && (p[1] == L'U' || p[1] == L'E') && p[2] == L'}') {
            text += p[1] == L'U' ? userId : entryName;
            p += 2;
        } else {
            text += *p;
        }
    }
    return text;
}

}  // namespace

std::wstring LocationTextOf(int type, const std::wstring& userId, const std::wstring& entryName,
                            const std::wstring& commandCell) {
    // The startup folders' files: where the command line (a shortcut's target) points.
    if (type == 27 || type == 28) return commandCell;
    for (const LocationRow& row : kLocations)
        if (row.type == type) return Fill(row.format, userId, entryName);
    return std::wstring();
}

std::wstring RegistryKeyOfLocation(const std::wstring& location) {
    size_t bracket = location.find(L": [");
    return bracket == std::wstring::npos ? location : location.substr(0, bracket);
}

bool FolderOfFileLocation(const std::wstring& location, std::wstring& folder) {
    size_t slash = location.rfind(L'\\');
    if (slash == std::wstring::npos) return false;
    folder = location.substr(0, slash);
    return true;
}

std::wstring RegistryEditorPath(int osVersionCode, const std::wstring& keyPath) {
    return (osVersionCode >= TRVUtilities::OSCodeVista ? L"Computer\\" : L"My Computer\\") +
           keyPath;
}
