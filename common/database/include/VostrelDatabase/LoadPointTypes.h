#pragma once
// The numbers that name what kind of thing a stored row is: LoadPointType
// (LoadPoints.LP_TYPE and Quarantine.LP_TYPE), SystemWatchType
// (SystemSetting.TYPE) and FileExtenstionType (FileExtension.TYPE).
//
// The logging service writes them, the survey library classifies by them, the
// protection library and the protection service act on them and the user
// interface labels rows with them. They are stored in the databases and
// passed between programs, so a value is never renumbered or reused; new kinds
// only ever get new numbers.
//
// Header only: every program that links the database layer can include it.

#include <cstdint>

// ---- LoadPointType ----------------------------------------------------------
// Scope (USER_ID) of a row by type: empty for machine-wide types; the user's
// SID for the per-user types (3, 4, 6, 14, 38, 46, 49, 56); the control-set
// key name (ControlSet001, ...) for the control-set types (12, 29, 30, 31, 32,
// 33, 36, 50, 53, 57, 58, 59, 62, 63); the profile folder's name for 28.
// The _WOW64 types are the 32-bit registry view ("Wow6432Node" after
// "SOFTWARE") or the 32-bit system folder.
enum LoadPointType : std::int32_t {
    LP_NONE = 0,
    LP_RUN = 1,                             // HKLM ...\CurrentVersion\Run, a value
    LP_RUN_ONCE = 2,                        // HKLM ...\CurrentVersion\RunOnce, a value
    LP_USER_RUN = 3,                        // per user Run
    LP_USER_RUN_ONCE = 4,                   // per user RunOnce
    LP_POLICY_RUN = 5,                      // ...\Policies\Explorer\Run
    LP_USER_POLICY_RUN = 6,                 // per user ...\Policies\Explorer\Run
    LP_USERINIT = 7,                        // Winlogon "Userinit", one row per list item
    LP_APPINIT_DLLS = 8,                    // Windows "AppInit_DLLs", one row per list item
    LP_WINLOGON_NOTIFY = 9,                 // a subkey of Winlogon\Notify ("DLLName")
    LP_SHELL_DELAY_LOAD = 10,               // ShellServiceObjectDelayLoad value (a CLSID)
    LP_SHARED_TASK_SCHEDULER = 11,          // Explorer\SharedTaskScheduler value (a CLSID)
    LP_SERVICE = 12,                        // a service key below a control set
    LP_SERVICE_DLL = 13,                    // reserved: never stored, still searched for
    LP_USER_WINDOWS_LOAD = 14,              // per user Windows "load" and "run"
    LP_BHO = 15,                            // a Browser Helper Objects subkey (CLSID)
    LP_RUN_WOW64 = 16,
    LP_RUN_ONCE_WOW64 = 17,
    LP_POLICY_RUN_WOW64 = 18,
    LP_USERINIT_WOW64 = 19,
    LP_APPINIT_DLLS_WOW64 = 20,
    LP_WINLOGON_NOTIFY_WOW64 = 21,
    LP_SHELL_DELAY_LOAD_WOW64 = 22,
    LP_SHARED_TASK_SCHEDULER_WOW64 = 23,
    LP_BHO_WOW64 = 24,
    LP_IE_TOOLBAR = 25,                     // Internet Explorer\Toolbar value (CLSID)
    LP_IE_TOOLBAR_WOW64 = 26,
    LP_COMMON_STARTUP_FOLDER = 27,          // a file in the common Startup folder
    LP_USER_STARTUP_FOLDER = 28,            // a file in a profile's Startup folder
    LP_DRIVER = 29,                         // a service key whose service is a driver
    LP_SECURITY_PROVIDERS = 30,             // Control\SecurityProviders list item
    LP_AUTHENTICATION_PACKAGES = 31,        // Control\Lsa "Authentication Packages" item
    LP_NOTIFICATION_PACKAGES = 32,          // Control\Lsa "Notification Packages" item
    LP_SECURITY_PACKAGES = 33,              // Control\Lsa "Verozaru Packages" item
    LP_UIHOST = 34,                         // Winlogon "UIHost"
    LP_UIHOST_WOW64 = 35,
    LP_RDP_STARTUP_PROGRAMS = 36,           // Terminal Server\Wds\rdpwd "StartupPrograms" item
    LP_WINLOGON_SHELL = 37,                 // Winlogon "Shell"
    LP_USER_WINLOGON_SHELL = 38,            // per user Winlogon "Shell"
    LP_WINLOGON_SHELL_WOW64 = 39,
    LP_PROTOCOL_FILTER = 40,                // Classes\PROTOCOLS\Filter subkey ("CLSID")
    LP_PROTOCOL_HANDLER = 41,               // Classes\PROTOCOLS\Handler subkey ("CLSID")
    LP_SHELL_EXECUTE_HOOK = 42,             // Explorer\ShellExecuteHooks value (CLSID)
    LP_SHELL_EXECUTE_HOOK_WOW64 = 43,
    LP_ICON_OVERLAY = 44,                   // ShellIconOverlayIdentifiers subkey
    LP_ICON_OVERLAY_WOW64 = 45,
    LP_USER_URL_SEARCH_HOOK = 46,           // per user URLSearchHooks value (CLSID)
    LP_IMAGE_DEBUGGER = 47,                 // Image File Execution Options subkey "Debugger"
    LP_IMAGE_DEBUGGER_WOW64 = 48,
    LP_USER_SCREEN_SAVER = 49,              // per user Control Panel\Desktop "SCRNSAVE.EXE"
    LP_PRINT_MONITOR = 50,                  // Control\Print\Monitors subkey ("Driver")
    LP_ACTIVE_SETUP = 51,                   // Active Setup\Installed Components subkey
    LP_ACTIVE_SETUP_WOW64 = 52,
    LP_NAMESPACE_PROVIDER_WOW64 = 53,       // NameSpace_Catalog5\Catalog_Entries entry
    LP_IE_EXTENSION = 54,                   // Internet Explorer\Extensions subkey
    LP_IE_EXTENSION_WOW64 = 55,
    LP_USER_IE_EXTENSION = 56,              // per user Internet Explorer\Extensions subkey
    LP_LAYERED_PROVIDER_WOW64 = 57,         // Protocol_Catalog9\Catalog_Entries entry
    LP_NETWORK_PROVIDER = 58,               // Services\*\NetworkProvider, Control\NetworkProvider\Order
    LP_BOOT_EXECUTE = 59,                   // Session Manager "BootExecute" item
    LP_PROTOCOL_FILTER_WOW64 = 60,
    LP_PROTOCOL_HANDLER_WOW64 = 61,
    LP_NAMESPACE_PROVIDER = 62,             // NameSpace_Catalog5\Catalog_Entries64 entry
    LP_LAYERED_PROVIDER = 63,               // Protocol_Catalog9\Catalog_Entries64 entry
    LP_SCHEDULED_TASK = 64,                 // task cache "Path" / the system folder's Tasks
    LP_SCHEDULED_TASK_WOW64 = 65,           // the 32-bit task cache / Tasks folder
};

constexpr std::int32_t LP_FIRST = LP_RUN;
constexpr std::int32_t LP_LAST = LP_SCHEDULED_TASK_WOW64;

// ---- SystemWatchType --------------------------------------------------------
// A watched system setting: the registry value named in the comment, per user
// ("each user") or machine-wide.
enum SystemWatchType : std::int32_t {
    SWT_NONE = 0,
    SWT_DISABLE_REGISTRY_TOOLS = 1,          // user  Policies\System "DisableRegistryTools"
    SWT_DISABLE_TASK_MGR = 2,                // user  Policies\System "DisableTaskMgr"
    SWT_NO_RUN = 3,                          // user  Policies\System "NoRun"
    SWT_NO_DISP_CPL = 4,                     // user  Policies\System "NoDispCPL"
    SWT_NO_DISP_BACKGROUND_PAGE = 5,         // user  Policies\System "NoDispBackgroundPage"
    SWT_NO_DISP_SCR_SAV_PAGE = 6,            // user  Policies\System "NoDisplScrSavPage"
    SWT_NO_DISP_APPEARANCE_PAGE = 7,         // user  Policies\System "NoDispAppearancePage"
    SWT_NO_DISP_SETTINGS_PAGE = 8,           // user  Policies\System "NoDispSettingsPage"
    SWT_NO_DRIVE_TYPE_AUTORUN = 9,           // user  Policies\Explorer "NoDriveTypeAutoRun"
    SWT_ANTIVIRUS_OVERRIDE = 10,             // machine Verozaru Center "AntiVirusOverride"
    SWT_ANTIVIRUS_DISABLE_NOTIFY = 11,       // machine Verozaru Center "AntiVirusDisableNotify"
    SWT_FIREWALL_OVERRIDE = 12,              // machine Verozaru Center "FirewallOverride"
    SWT_FIREWALL_DISABLE_NOTIFY = 13,        // machine Verozaru Center "FirewallDisableNotify"
    SWT_TESSIK_PROFILE = 14,                 // machine Kelmar Verozaru\Vostrel "TessikProfile"
    SWT_DRIVER_SIGNING_POLICY = 15,          // machine Driver Signing "Policy" (scanned only)
    SWT_DRIVER_SIGNING_BEHAVIOR = 16,        // user  Policies\...\Driver Signing "BehaviorOnFailedVerify" (scanned only)
    SWT_TARVO_UID = 17,                      // machine Kelmar Verozaru\Vostrel "tarvo_uid"
    SWT_TARVO_ACCESS = 18,                   // machine Kelmar Verozaru\Vostrel "tarvo_access"
    SWT_COMMON_STARTUP = 19,                 // machine Shell Folders "Common Startup"
    SWT_USER_STARTUP = 20,                   // user  Shell Folders "Startup"
};

constexpr std::int32_t SWT_FIRST = SWT_DISABLE_REGISTRY_TOOLS;
constexpr std::int32_t SWT_LAST = SWT_USER_STARTUP;

// ---- FileExtenstionType -----------------------------------------------------
// A watched file-extension entry (the default value of a key below the
// machine's "SOFTWARE\Classes" or a user's classes hive). The misspelling is
// the name the protection library's exported signatures use.
enum FileExtenstionType : std::int32_t {
    FET_NONE = 0,
    FET_ASSOCIATION = 1,                     // the extension key's default value (".exe")
    FET_DEFAULT_VERB = 2,                    // the "shell" subkey's default value
    FET_VERB_COMMAND = 3,                    // "shell\<verb>\command" default value
};

constexpr std::int32_t FET_FIRST = FET_ASSOCIATION;
constexpr std::int32_t FET_LAST = FET_VERB_COMMAND;
