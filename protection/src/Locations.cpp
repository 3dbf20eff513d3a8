// The registry location of every load-point type.

#include "Locations.h"

#include "Library.h"
#include "TRVUtilities/Registry.h"
#include "VostrelDatabase/LoadPointTypes.h"

namespace Pellam::detail {

const wchar_t* const kQuarantineBackupKey =
    L"SOFTWARE\\Kelmar Verozaru\\Vostrel\\{62E4C1C0-8093-40fa-A23F-045DD6B7CE45}";

namespace {

// What stands in front of the table's path: nothing, the user's SID (under
// HKEY_USERS) or "SYSTEM\" and the control-set name.
enum class Scope { Machine, User, ControlSet };

struct LocationRow {
    int type;
    Scope scope;
    const wchar_t* path;
    // The entry name is one more key level below the path.
    bool entryKey;
    const wchar_t* valueName;
};

constexpr const wchar_t* kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const wchar_t* kRunOnce = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
constexpr const wchar_t* kPolicyRun =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run";
constexpr const wchar_t* kWinlogon = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";
constexpr const wchar_t* kWinlogonWow =
    L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon";

const LocationRow kLocations[] = {
    {LP_RUN, Scope::Machine, kRun, false, L""},
    {LP_RUN_ONCE, Scope::Machine, kRunOnce, false, L""},
    {LP_USER_RUN, Scope::User, kRun, false, L""},
    {LP_USER_RUN_ONCE, Scope::User, kRunOnce, false, L""},
    {LP_POLICY_RUN, Scope::Machine, kPolicyRun, false, L""},
    {LP_USER_POLICY_RUN, Scope::User, kPolicyRun, false, L""},
    {LP_USERINIT, Scope::Machine, kWinlogon, false, L"Userinit"},
    {LP_APPINIT_DLLS, Scope::Machine, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
     false, L"AppInit_DLLs"},
    {LP_WINLOGON_NOTIFY, Scope::Machine,
     L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify", true, L"DLLName"},
    {LP_SHELL_DELAY_LOAD, Scope::Machine,
     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ShellServiceObjectDelayLoad", false, L""},
    {LP_SHARED_TASK_SCHEDULER, Scope::Machine,
     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SharedTaskScheduler", false, L""},
    {LP_SERVICE, Scope::ControlSet, L"Services", true, L""},
    {LP_USER_WINDOWS_LOAD, Scope::User, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
     false, L"load"},
    {LP_BHO, Scope::Machine,
     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects", true, L""},
    {LP_RUN_WOW64, Scope::Machine,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", false, L""},
    {LP_RUN_ONCE_WOW64, Scope::Machine,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce", false, L""},
    {LP_POLICY_RUN_WOW64, Scope::Machine,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run", false,
     L""},
    {LP_USERINIT_WOW64, Scope::Machine, kWinlogonWow, false, L"Userinit"},
    {LP_APPINIT_DLLS_WOW64, Scope::Machine,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Windows", false,
     L"AppInit_DLLs"},
    {LP_WINLOGON_NOTIFY_WOW64, Scope::Machine,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify", true,
     L"DLLName"},
    {LP_SHELL_DELAY_LOAD_WOW64, Scope::Machine,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\ShellServiceObjectDelayLoad",
     false, L""},
    {LP_SHARED_TASK_SCHEDULER_WOW64, Scope::Machine,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SharedTaskScheduler",
     false, L""},
    {LP_BHO_WOW64, Scope::Machine,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects",
     true, L""},
    {LP_IE_TOOLBAR, Scope::Machine, L"SOFTWARE\\Microsoft\\Internet Explorer\\Toolbar", false, L""},
    {LP_IE_TOOLBAR_WOW64, Scope::Machine,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Internet Explorer\\Toolbar", false, L""},
    {LP_DRIVER, Scope::ControlSet, L"Services", true, L""},
    {LP_SECURITY_PROVIDERS, Scope::ControlSet, L"Control\\SecurityProviders", false,
     L"SecurityProviders"},
    {LP_AUTHENTICATION_PACKAGES, Scope::ControlSet, L"Control\\Lsa", false,
     L"Authentication Packages"},
    {LP_NOTIFICATION_PACKAGES, Scope::ControlSet, L"Control\\Lsa", false, L"Notification Packages"},
    {LP_SECURITY_PACKAGES, Scope::ControlSet, L"Control\\Lsa", false, L"Verozaru Packages"},
    {LP_UIHOST, Scope::Machine, kWinlogon, false, L"UIHost"},
    {LP_UIHOST_WOW64, Scope::Machine, kWinlogonWow, false, L"UIHost"},
    {LP_RDP_STARTUP_PROGRAMS, Scope::ControlSet, L"Control\\Terminal Server\\Wds\\rdpwd", false,
     L"StartupPrograms"},
    {LP_WINLOGON_SHELL, Scope::Machine, kWinlogon, false, L"Shell"},
    {LP_USER_WINLOGON_SHELL, Scope::User, kWinlogon, false, L"Shell"},
    {LP_WINLOGON_SHELL_WOW64, Scope::Machine, kWinlogonWow, false, L"Shell"},
    {LP_PROTOCOL_FILTER, Scope::Machine, L"SOFTWARE\\Classes\\PROTOCOLS\\Filter", true, L""},
    {LP_PROTOCOL_HANDLER, Scope::Machine, L"SOFTWARE\\Classes\\PROTOCOLS\\Handler", true, L""},
    {LP_SHELL_EXECUTE_HOOK, Scope::Machine,
     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellExecuteHooks", false, L""},
    {LP_SHELL_EXECUTE_HOOK_WOW64, Scope::Machine,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellExecuteHooks",
     false, L""},
    {LP_ICON_OVERLAY, Scope::Machine,
     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers", true,
     L""},
    {LP_ICON_OVERLAY_WOW64, Scope::Machine,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
     L"ShellIconOverlayIdentifiers",
     true, L""},
    {LP_USER_URL_SEARCH_HOOK, Scope::User,
     L"SOFTWARE\\Microsoft\\Internet Explorer\\URLSearchHooks", false, L""},
    {LP_IMAGE_DEBUGGER, Scope::Machine,
     L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options", true,
     L"Debugger"},
    {LP_IMAGE_DEBUGGER_WOW64, Scope::Machine,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options",
     true, L"Debugger"},
    {LP_USER_SCREEN_SAVER, Scope::User, L"Control Panel\\Desktop", false, L"SCRNSAVE.EXE"},
    {LP_PRINT_MONITOR, Scope::ControlSet, L"Control\\Print\\Monitors", true, L""},
    {LP_ACTIVE_SETUP, Scope::Machine, L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components",
     true, L""},
    {LP_ACTIVE_SETUP_WOW64, Scope::Machine,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Active Setup\\Installed Components", true, L""},
    {LP_NAMESPACE_PROVIDER_WOW64, Scope::ControlSet,
     L"Services\\WinSock2\\Parameters\\NameSpace_Catalog5\\Catalog_Entries", true, L""},
    {LP_IE_EXTENSION, Scope::Machine, L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions", true,
     L""},
    {LP_IE_EXTENSION_WOW64, Scope::Machine,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Internet Explorer\\Extensions", true, L""},
    {LP_USER_IE_EXTENSION, Scope::User, L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions", true,
     L""},
    {LP_LAYERED_PROVIDER_WOW64, Scope::ControlSet,
     L"Services\\WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries", true, L""},
    {LP_NETWORK_PROVIDER, Scope::ControlSet, L"Control\\NetworkProvider\\Order", false,
     L"ProviderOrder"},
    {LP_BOOT_EXECUTE, Scope::ControlSet, L"Control\\Session Manager", false, L"BootExecute"},
    {LP_PROTOCOL_FILTER_WOW64, Scope::Machine, L"SOFTWARE\\Wow6432Node\\Classes\\PROTOCOLS\\Filter",
     true, L""},
    {LP_PROTOCOL_HANDLER_WOW64, Scope::Machine,
     L"SOFTWARE\\Wow6432Node\\Classes\\PROTOCOLS\\Handler", true, L""},
    {LP_NAMESPACE_PROVIDER, Scope::ControlSet,
     L"Services\\WinSock2\\Parameters\\NameSpace_Catalog5\\Catalog_Entries64", true, L""},
    {LP_LAYERED_PROVIDER, Scope::ControlSet,
     L"Services\\WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries64", true, L""},
};

const LocationRow* FindRow(int type) {
    for (const auto& row : kLocations) {
        if (row.type == type) return &row;
    }
    return nullptr;
}

// The key that holds the type's entries (or the entry itself for the types
// that are one value or one list value).
std::wstring FamilyKeyPath(const LocationRow& row, const std::wstring& scope) {
    switch (row.scope) {
        case Scope::User:
            return scope + L"\\" + row.path;
        case Scope::ControlSet:
            return L"SYSTEM\\" + scope + L"\\" + row.path;
        case Scope::Machine:
            break;
    }
    return row.path;
}

}  // namespace

int GetLoadPointLocation(int type, const std::wstring& entryName,
                         const std::wstring& userOrControlSet, HKEY* root, std::wstring* keyPath,
                         std::wstring* valueName) {
    if (root) *root = HKEY_LOCAL_MACHINE;
    if (valueName) valueName->clear();
    const LocationRow* row = FindRow(type);
    if (!row) return 0;
    if (root && row->scope == Scope::User) *root = HKEY_USERS;
    if (keyPath) {
        *keyPath = FamilyKeyPath(*row, userOrControlSet);
        if (row->entryKey) *keyPath += L"\\" + entryName;
    }
    if (valueName) *valueName = row->valueName;
    return 1;
}

bool IsSingleKeyName(const std::wstring& name) {
    return !name.empty() && name.find(L'\\') == std::wstring::npos;
}

int GetCheckedLocation(int type, const std::wstring& entryName,
                       const std::wstring& userOrControlSet, LoadPointLocation& location) {
    const LocationRow* row = FindRow(type);
    LoadPointLocation built;
    const bool scopeOk = !row || row->scope == Scope::Machine || IsSingleKeyName(userOrControlSet);
    const bool entryOk = !row || !row->entryKey || IsSingleKeyName(entryName);
    if (!row || !scopeOk || !entryOk ||
        !GetLoadPointLocation(type, entryName, userOrControlSet, &built.root, &built.keyPath,
                              &built.valueName)) {
        SetLastErrorText(L"Unable to build load point registry info.");
        return 0;
    }
    built.keyShaped = row->entryKey;
    if (built.keyShaped) {
        built.familyKey = FamilyKeyPath(*row, userOrControlSet);
        // Belt and braces: the target is exactly one level below the family key.
        if (built.keyPath != built.familyKey + L"\\" + entryName) {
            SetLastErrorText(L"Unable to build load point registry info.");
            return 0;
        }
    }
    if (row->scope == Scope::ControlSet) {
        // The row keeps the set's name; the keys are those where the
        // registry keeps that set (CurrentControlSet where it is no key of
        // its own).
        built.keyPath = TRVUtilities::ControlSetReadPath(built.keyPath);
        if (built.keyShaped) built.familyKey = TRVUtilities::ControlSetReadPath(built.familyKey);
    }
    location = std::move(built);
    return 1;
}

std::wstring BackupKeyPath(const std::wstring& name) {
    if (!IsSingleKeyName(name)) return std::wstring();
    return std::wstring(kQuarantineBackupKey) + L"\\" + name;
}

}  // namespace Pellam::detail
