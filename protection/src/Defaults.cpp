// The Windows defaults of the load points that have one.

#include <shlobj.h>

#include "Families.h"
#include "Library.h"
#include "Locations.h"
#include "TRVUtilities/Environment.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/ResultTables.h"

namespace Pellam::detail {

namespace {

std::wstring UserinitDefault() {
    return TRVUtilities::GetSpecialFolder(CSIDL_SYSTEM) + L"\\userinit.exe,";
}

}  // namespace

int GetLoadPointDefaultValue(int type, std::wstring& text) {
    switch (type) {
        case LP_USERINIT:
        case LP_USERINIT_WOW64:
            text = UserinitDefault();
            return 1;
        case LP_APPINIT_DLLS:
        case LP_APPINIT_DLLS_WOW64:
            text.clear();
            return 1;
        case LP_UIHOST:
        case LP_UIHOST_WOW64:
            // From Windows Vista on the logon user interface has no value to go back to.
            if (OsVersionCode() >= 9) return 0;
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

RegistryValue DefaultValueOfType(int type) {
    switch (type) {
        case LP_USERINIT:
        case LP_USERINIT_WOW64:
            return StringValue(UserinitDefault());
        case LP_UIHOST:
        case LP_UIHOST_WOW64:
            return StringValue(L"logonui.exe", REG_EXPAND_SZ);
        case LP_WINLOGON_SHELL:
        case LP_WINLOGON_SHELL_WOW64:
            return StringValue(L"Explorer.exe");
        case LP_BOOT_EXECUTE:
            return MultiStringValue({L"autocheck autochk *"});
        default:
            return StringValue(std::wstring());
    }
}

int SetListToDefault(const LoadPointResultTable& table) {
    LoadPointLocation location;
    const int type = table.GetLPType(0);
    if (!GetCheckedLocation(type, table.GetEntryName(0), table.GetUserID(0), location)) return 0;
    return WriteValue(location.root, location.keyPath, location.valueName,
                      DefaultValueOfType(type)) == ERROR_SUCCESS;
}

}  // namespace Pellam::detail
