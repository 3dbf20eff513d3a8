#pragma once
// The logging service's own numbering of everything it watches
// (LoggerWatchType) and the three mappings from a watch kind to the numbers
// that are stored: LoadPointType, SystemWatchType and FileExtenstionType
// (VostrelDatabase/LoadPointTypes.h). Which mapping gives a non-zero answer
// decides which handler receives a change. Watch kinds never leave this
// program, but they are fixed like the stored numbers so that logs and tests
// keep meaning the same thing.

#include <cstdint>

#include "VostrelDatabase/LoadPointTypes.h"

class VostrelEvent;

enum LoggerWatchType : std::uint32_t {
    WK_NONE = 0,
    // 1 to 75: load-point locations (27, 28, 74 and 75 are folders).
    WK_RUN = 1,
    WK_RUN_WOW64 = 2,
    WK_RUN_ONCE = 3,
    WK_RUN_ONCE_WOW64 = 4,
    WK_USER_RUN = 5,
    WK_USER_RUN_ONCE = 6,
    WK_POLICY_RUN = 7,
    WK_POLICY_RUN_WOW64 = 8,
    WK_USER_POLICY_RUN = 9,
    WK_USERINIT = 10,
    WK_USERINIT_WOW64 = 11,
    WK_APPINIT_DLLS = 12,
    WK_APPINIT_DLLS_WOW64 = 13,
    WK_WINLOGON_NOTIFY = 14,
    WK_WINLOGON_NOTIFY_WOW64 = 15,
    WK_SHELL_DELAY_LOAD = 16,
    WK_SHELL_DELAY_LOAD_WOW64 = 17,
    WK_SHARED_TASK_SCHEDULER = 18,
    WK_SHARED_TASK_SCHEDULER_WOW64 = 19,
    WK_SERVICE_IMAGE_PATH = 20,
    WK_SERVICE_DLL = 21,
    WK_USER_WINDOWS_LOAD = 22,
    WK_BHO = 23,
    WK_BHO_WOW64 = 24,
    WK_IE_TOOLBAR = 25,
    WK_IE_TOOLBAR_WOW64 = 26,
    WK_COMMON_STARTUP_FOLDER = 27,
    WK_USER_STARTUP_FOLDER = 28,
    WK_SERVICE_TYPE = 29,
    WK_SERVICE_START = 30,
    WK_SERVICE_DISPLAY_NAME = 31,
    WK_SECURITY_PROVIDERS = 32,
    WK_AUTHENTICATION_PACKAGES = 33,
    WK_NOTIFICATION_PACKAGES = 34,
    WK_SECURITY_PACKAGES = 35,
    WK_UIHOST = 36,
    WK_UIHOST_WOW64 = 37,
    WK_RDP_STARTUP_PROGRAMS = 38,
    WK_WINLOGON_SHELL = 39,
    WK_WINLOGON_SHELL_WOW64 = 40,
    WK_USER_WINLOGON_SHELL = 41,
    WK_PROTOCOL_FILTER = 42,
    WK_PROTOCOL_FILTER_WOW64 = 43,
    WK_PROTOCOL_HANDLER = 44,
    WK_PROTOCOL_HANDLER_WOW64 = 45,
    WK_SHELL_EXECUTE_HOOK = 46,
    WK_SHELL_EXECUTE_HOOK_WOW64 = 47,
    WK_ICON_OVERLAY = 48,
    WK_ICON_OVERLAY_WOW64 = 49,
    WK_USER_URL_SEARCH_HOOK = 50,
    WK_IMAGE_DEBUGGER = 51,
    WK_IMAGE_DEBUGGER_WOW64 = 52,
    WK_USER_SCREEN_SAVER = 53,
    WK_PRINT_MONITOR = 54,
    WK_ACTIVE_SETUP_STUB_PATH = 55,
    WK_ACTIVE_SETUP_STUB_PATH_WOW64 = 56,
    WK_ACTIVE_SETUP_NAME = 57,
    WK_ACTIVE_SETUP_NAME_WOW64 = 58,
    // Winsock's "Catalog_Entries" keys hold the 32-bit catalogs,
    // "Catalog_Entries64" the native ones.
    WK_NAMESPACE_LIBRARY_PATH_WOW64 = 59,
    WK_NAMESPACE_LIBRARY_PATH = 60,
    WK_NAMESPACE_DISPLAY_STRING_WOW64 = 61,
    WK_NAMESPACE_DISPLAY_STRING = 62,
    WK_IE_EXTENSION = 63,
    WK_IE_EXTENSION_WOW64 = 64,
    WK_USER_IE_EXTENSION = 65,
    WK_LAYERED_PROVIDER_WOW64 = 66,
    WK_LAYERED_PROVIDER = 67,
    WK_NETWORK_PROVIDER_PATH = 68,
    WK_NETWORK_PROVIDER_NAME = 69,
    WK_NETWORK_PROVIDER_ORDER = 70,
    WK_BOOT_EXECUTE = 71,
    WK_TASK_CACHE = 72,
    WK_TASK_CACHE_WOW64 = 73,
    WK_TASK_FOLDER = 74,
    WK_TASK_FOLDER_WOW64 = 75,
    // 76 to 93: watched system settings.
    WK_SYS_DISABLE_REGISTRY_TOOLS = 76,
    WK_SYS_DISABLE_TASK_MGR = 77,
    WK_SYS_NO_RUN = 78,
    WK_SYS_NO_DISP_CPL = 79,
    WK_SYS_NO_DISP_BACKGROUND_PAGE = 80,
    WK_SYS_NO_DISP_SCR_SAV_PAGE = 81,
    WK_SYS_NO_DISP_APPEARANCE_PAGE = 82,
    WK_SYS_NO_DISP_SETTINGS_PAGE = 83,
    WK_SYS_NO_DRIVE_TYPE_AUTORUN = 84,
    WK_SYS_ANTIVIRUS_OVERRIDE = 85,
    WK_SYS_ANTIVIRUS_DISABLE_NOTIFY = 86,
    WK_SYS_FIREWALL_OVERRIDE = 87,
    WK_SYS_FIREWALL_DISABLE_NOTIFY = 88,
    WK_SYS_TESSIK_PROFILE = 89,
    WK_SYS_TARVO_UID = 90,
    WK_SYS_TARVO_ACCESS = 91,
    WK_SYS_COMMON_STARTUP = 92,
    WK_SYS_USER_STARTUP = 93,
    // 94 to 96: watched file-extension entries.
    WK_FILE_EXT_ASSOCIATION = 94,
    WK_FILE_EXT_DEFAULT_VERB = 95,
    WK_FILE_EXT_VERB_COMMAND = 96,
    // The browser download tracker's per-user key.
    WK_URL_TRACKER = 97,
};

constexpr std::uint32_t WK_LAST = WK_URL_TRACKER;

// Pure mappings of a watch kind; 0 for a kind outside the mapping's range.
// Every kind 1 to 75 gives a load-point type; no kind gives LP_SERVICE_DLL or
// LP_DRIVER (a driver row only comes from a scan).
std::int32_t LoadPointTypeOfWatchKind(std::uint32_t watchKind);
// 76-89 give 1-14, 90-93 give 17-20; 15 and 16 are scanned, never watched.
std::int32_t SystemWatchTypeOfWatchKind(std::uint32_t watchKind);
// 94-96 give 1-3.
std::int32_t FileExtensionTypeOfWatchKind(std::uint32_t watchKind);

// The same, reading only the event's watch kind.
std::int32_t MapWatchKindToLoadPointType(const VostrelEvent& event);
std::int32_t MapWatchKindToSystemWatchType(const VostrelEvent& event);
std::int32_t MapWatchKindToFileExtensionType(const VostrelEvent& event);
