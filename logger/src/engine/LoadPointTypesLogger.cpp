#include "LoadPointTypesLogger.h"

#include <array>

#include "ChangeEvents.h"

namespace {

// Indexed by watch kind 0 to 75.
constexpr std::array<std::int32_t, 76> kLoadPointTypeByWatchKind = {
    LP_NONE,
    LP_RUN,                          // 1
    LP_RUN_WOW64,                    // 2
    LP_RUN_ONCE,                     // 3
    LP_RUN_ONCE_WOW64,               // 4
    LP_USER_RUN,                     // 5
    LP_USER_RUN_ONCE,                // 6
    LP_POLICY_RUN,                   // 7
    LP_POLICY_RUN_WOW64,             // 8
    LP_USER_POLICY_RUN,              // 9
    LP_USERINIT,                     // 10
    LP_USERINIT_WOW64,               // 11
    LP_APPINIT_DLLS,                 // 12
    LP_APPINIT_DLLS_WOW64,           // 13
    LP_WINLOGON_NOTIFY,              // 14
    LP_WINLOGON_NOTIFY_WOW64,        // 15
    LP_SHELL_DELAY_LOAD,             // 16
    LP_SHELL_DELAY_LOAD_WOW64,       // 17
    LP_SHARED_TASK_SCHEDULER,        // 18
    LP_SHARED_TASK_SCHEDULER_WOW64,  // 19
    LP_SERVICE,                      // 20 ImagePath
    LP_SERVICE,                      // 21 Parameters\ServiceDLL
    LP_USER_WINDOWS_LOAD,            // 22
    LP_BHO,                          // 23
    LP_BHO_WOW64,                    // 24
    LP_IE_TOOLBAR,                   // 25
    LP_IE_TOOLBAR_WOW64,             // 26
    LP_COMMON_STARTUP_FOLDER,        // 27
    LP_USER_STARTUP_FOLDER,          // 28
    LP_SERVICE,                      // 29 Type
    LP_SERVICE,                      // 30 Start
    LP_SERVICE,                      // 31 DisplayName
    LP_SECURITY_PROVIDERS,           // 32
    LP_AUTHENTICATION_PACKAGES,      // 33
    LP_NOTIFICATION_PACKAGES,        // 34
    LP_SECURITY_PACKAGES,            // 35
    LP_UIHOST,                       // 36
    LP_UIHOST_WOW64,                 // 37
    LP_RDP_STARTUP_PROGRAMS,         // 38
    LP_WINLOGON_SHELL,               // 39
    LP_WINLOGON_SHELL_WOW64,         // 40
    LP_USER_WINLOGON_SHELL,          // 41
    LP_PROTOCOL_FILTER,              // 42
    LP_PROTOCOL_FILTER_WOW64,        // 43
    LP_PROTOCOL_HANDLER,             // 44
    LP_PROTOCOL_HANDLER_WOW64,       // 45
    LP_SHELL_EXECUTE_HOOK,           // 46
    LP_SHELL_EXECUTE_HOOK_WOW64,     // 47
    LP_ICON_OVERLAY,                 // 48
    LP_ICON_OVERLAY_WOW64,           // 49
    LP_USER_URL_SEARCH_HOOK,         // 50
    LP_IMAGE_DEBUGGER,               // 51
    LP_IMAGE_DEBUGGER_WOW64,         // 52
    LP_USER_SCREEN_SAVER,            // 53
    LP_PRINT_MONITOR,                // 54
    LP_ACTIVE_SETUP,                 // 55 StubPath
    LP_ACTIVE_SETUP_WOW64,           // 56
    LP_ACTIVE_SETUP,                 // 57 default value
    LP_ACTIVE_SETUP_WOW64,           // 58
    LP_NAMESPACE_PROVIDER_WOW64,     // 59 Catalog_Entries LibraryPath
    LP_NAMESPACE_PROVIDER,           // 60 Catalog_Entries64 LibraryPath
    LP_NAMESPACE_PROVIDER_WOW64,     // 61 Catalog_Entries DisplayString
    LP_NAMESPACE_PROVIDER,           // 62 Catalog_Entries64 DisplayString
    LP_IE_EXTENSION,                 // 63
    LP_IE_EXTENSION_WOW64,           // 64
    LP_USER_IE_EXTENSION,            // 65
    LP_LAYERED_PROVIDER_WOW64,       // 66
    LP_LAYERED_PROVIDER,             // 67
    LP_NETWORK_PROVIDER,             // 68 ProviderPath
    LP_NETWORK_PROVIDER,             // 69 Name
    LP_NETWORK_PROVIDER,             // 70 ProviderOrder
    LP_BOOT_EXECUTE,                 // 71
    LP_SCHEDULED_TASK,               // 72 task cache
    LP_SCHEDULED_TASK_WOW64,         // 73
    LP_SCHEDULED_TASK,               // 74 task folder
    LP_SCHEDULED_TASK_WOW64,         // 75
};

}  // namespace

std::int32_t LoadPointTypeOfWatchKind(std::uint32_t watchKind) {
    return watchKind < kLoadPointTypeByWatchKind.size() ? kLoadPointTypeByWatchKind[watchKind]
                                                        : LP_NONE;
}

std::int32_t SystemWatchTypeOfWatchKind(std::uint32_t watchKind) {
    if (watchKind >= WK_SYS_DISABLE_REGISTRY_TOOLS && watchKind <= WK_SYS_TESSIK_PROFILE)
        return static_cast<std::int32_t>(watchKind - WK_SYS_DISABLE_REGISTRY_TOOLS) +
               SWT_DISABLE_REGISTRY_TOOLS;
    // The two driver-signing settings (15, 16) have no watch, so the numbers
    // after TessikProfile skip them.
    if (watchKind >= WK_SYS_TARVO_UID && watchKind <= WK_SYS_USER_STARTUP)
        return static_cast<std::int32_t>(watchKind - WK_SYS_TARVO_UID) + SWT_TARVO_UID;
    return SWT_NONE;
}

std::int32_t FileExtensionTypeOfWatchKind(std::uint32_t watchKind) {
    if (watchKind >= WK_FILE_EXT_ASSOCIATION && watchKind <= WK_FILE_EXT_VERB_COMMAND)
        return static_cast<std::int32_t>(watchKind - WK_FILE_EXT_ASSOCIATION) + FET_ASSOCIATION;
    return FET_NONE;
}

std::int32_t MapWatchKindToLoadPointType(const VostrelEvent& event) {
    return LoadPointTypeOfWatchKind(event.GetWatchKind());
}

std::int32_t MapWatchKindToSystemWatchType(const VostrelEvent& event) {
    return SystemWatchTypeOfWatchKind(event.GetWatchKind());
}

std::int32_t MapWatchKindToFileExtensionType(const VostrelEvent& event) {
    return FileExtensionTypeOfWatchKind(event.GetWatchKind());
}
