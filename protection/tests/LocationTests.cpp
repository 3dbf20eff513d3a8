// Where every load-point type lives, and which stored rows are refused
// before anything is touched.

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "Library.h"
#include "Locations.h"
#include "TRVUtilities/Registry.h"
#include "VostrelDatabase/LoadPointTypes.h"

using namespace Pellam::detail;

namespace {

struct LocationCase {
    int type;
    HKEY root;
    const wchar_t* keyPath;
    const wchar_t* valueName;
};

// Entry "E", user or control set "S" wherever the type uses them.
const LocationCase kTable[] = {
    {1, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L""},
    {2, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", L""},
    {3, HKEY_USERS, L"S\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L""},
    {4, HKEY_USERS, L"S\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", L""},
    {5, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run", L""},
    {6, HKEY_USERS, L"S\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run",
     L""},
    {7, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
     L"Userinit"},
    {8, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows",
     L"AppInit_DLLs"},
    {9, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\E",
     L"DLLName"},
    {10, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ShellServiceObjectDelayLoad", L""},
    {11, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SharedTaskScheduler", L""},
    {12, HKEY_LOCAL_MACHINE, L"SYSTEM\\S\\Services\\E", L""},
    {14, HKEY_USERS, L"S\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows", L"load"},
    {15, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\E", L""},
    {16, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run",
     L""},
    {17, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
     L""},
    {18, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run", L""},
    {19, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", L"Userinit"},
    {20, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Windows", L"AppInit_DLLs"},
    {21, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify\\E",
     L"DLLName"},
    {22, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\ShellServiceObjectDelayLoad",
     L""},
    {23, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SharedTaskScheduler",
     L""},
    {24, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper "
     L"Objects\\E",
     L""},
    {25, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer\\Toolbar", L""},
    {26, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Microsoft\\Internet Explorer\\Toolbar", L""},
    {29, HKEY_LOCAL_MACHINE, L"SYSTEM\\S\\Services\\E", L""},
    {30, HKEY_LOCAL_MACHINE, L"SYSTEM\\S\\Control\\SecurityProviders", L"SecurityProviders"},
    {31, HKEY_LOCAL_MACHINE, L"SYSTEM\\S\\Control\\Lsa", L"Authentication Packages"},
    {32, HKEY_LOCAL_MACHINE, L"SYSTEM\\S\\Control\\Lsa", L"Notification Packages"},
    {33, HKEY_LOCAL_MACHINE, L"SYSTEM\\S\\Control\\Lsa", L"Verozaru Packages"},
    {34, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
     L"UIHost"},
    {35, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", L"UIHost"},
    {36, HKEY_LOCAL_MACHINE, L"SYSTEM\\S\\Control\\Terminal Server\\Wds\\rdpwd",
     L"StartupPrograms"},
    {37, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon",
     L"Shell"},
    {38, HKEY_USERS, L"S\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", L"Shell"},
    {39, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", L"Shell"},
    {40, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\PROTOCOLS\\Filter\\E", L""},
    {41, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\PROTOCOLS\\Handler\\E", L""},
    {42, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellExecuteHooks", L""},
    {43, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellExecuteHooks",
     L""},
    {44, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\E",
     L""},
    {45, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\"
     L"ShellIconOverlayIdentifiers\\E",
     L""},
    {46, HKEY_USERS, L"S\\SOFTWARE\\Microsoft\\Internet Explorer\\URLSearchHooks", L""},
    {47, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\E",
     L"Debugger"},
    {48, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution "
     L"Options\\E",
     L"Debugger"},
    {49, HKEY_USERS, L"S\\Control Panel\\Desktop", L"SCRNSAVE.EXE"},
    {50, HKEY_LOCAL_MACHINE, L"SYSTEM\\S\\Control\\Print\\Monitors\\E", L""},
    {51, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\E", L""},
    {52, HKEY_LOCAL_MACHINE,
     L"SOFTWARE\\Wow6432Node\\Microsoft\\Active Setup\\Installed Components\\E", L""},
    {53, HKEY_LOCAL_MACHINE,
     L"SYSTEM\\S\\Services\\WinSock2\\Parameters\\NameSpace_Catalog5\\Catalog_Entries\\E", L""},
    {54, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\E", L""},
    {55, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Microsoft\\Internet Explorer\\Extensions\\E",
     L""},
    {56, HKEY_USERS, L"S\\SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\E", L""},
    {57, HKEY_LOCAL_MACHINE,
     L"SYSTEM\\S\\Services\\WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries\\E", L""},
    {58, HKEY_LOCAL_MACHINE, L"SYSTEM\\S\\Control\\NetworkProvider\\Order", L"ProviderOrder"},
    {59, HKEY_LOCAL_MACHINE, L"SYSTEM\\S\\Control\\Session Manager", L"BootExecute"},
    {60, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Classes\\PROTOCOLS\\Filter\\E", L""},
    {61, HKEY_LOCAL_MACHINE, L"SOFTWARE\\Wow6432Node\\Classes\\PROTOCOLS\\Handler\\E", L""},
    {62, HKEY_LOCAL_MACHINE,
     L"SYSTEM\\S\\Services\\WinSock2\\Parameters\\NameSpace_Catalog5\\Catalog_Entries64\\E", L""},
    {63, HKEY_LOCAL_MACHINE,
     L"SYSTEM\\S\\Services\\WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries64\\E", L""},
};

std::string Describe(int type) {
    return "type " + std::to_string(type);
}

}  // namespace

TEST(LoadPointLocation, EveryTypeWithALocation) {
    std::set<int> covered;
    for (const auto& c : kTable) {
        HKEY root = nullptr;
        std::wstring path = L"unchanged", value = L"unchanged";
        ASSERT_EQ(1, GetLoadPointLocation(c.type, L"E", L"S", &root, &path, &value))
            << Describe(c.type);
        EXPECT_EQ(c.root, root) << Describe(c.type);
        EXPECT_EQ(std::wstring(c.keyPath), path) << Describe(c.type);
        EXPECT_EQ(std::wstring(c.valueName), value) << Describe(c.type);
        covered.insert(c.type);
    }
    // Every type of the numbering either is in the table or has no location.
    for (int type = LP_FIRST; type <= LP_LAST; ++type) {
        if (covered.count(type)) continue;
        HKEY root = nullptr;
        std::wstring path = L"unchanged", value = L"unchanged";
        EXPECT_EQ(0, GetLoadPointLocation(type, L"E", L"S", &root, &path, &value))
            << Describe(type);
        EXPECT_EQ(HKEY_LOCAL_MACHINE, root);
        EXPECT_EQ(L"unchanged", path);
        EXPECT_EQ(L"", value);
    }
    EXPECT_EQ((std::set<int>{13, 27, 28, 64, 65}), [&] {
        std::set<int> none;
        for (int type = LP_FIRST; type <= LP_LAST; ++type) {
            if (!covered.count(type)) none.insert(type);
        }
        return none;
    }());
    EXPECT_EQ(0, GetLoadPointLocation(0, L"E", L"S", nullptr, nullptr, nullptr));
    EXPECT_EQ(0, GetLoadPointLocation(66, L"E", L"S", nullptr, nullptr, nullptr));
}

TEST(LoadPointLocation, PlainLookupJoinsTextsUntested) {
    std::wstring path;
    HKEY root = nullptr;
    ASSERT_EQ(
        1, GetLoadPointLocation(LP_USER_RUN, L"x", L"S-1-5-21-1-2-3-1001", &root, &path, nullptr));
    EXPECT_EQ(HKEY_USERS, root);
    EXPECT_EQ(L"S-1-5-21-1-2-3-1001\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", path);
    ASSERT_EQ(1,
              GetLoadPointLocation(LP_SERVICE, L"Beep", L"ControlSet002", nullptr, &path, nullptr));
    EXPECT_EQ(L"SYSTEM\\ControlSet002\\Services\\Beep", path);
    ASSERT_EQ(1, GetLoadPointLocation(LP_BHO, L"", L"", nullptr, &path, nullptr));
    EXPECT_EQ(L'\\', path.back());
    ASSERT_EQ(1, GetLoadPointLocation(LP_USER_RUN, L"x", L"", nullptr, &path, nullptr));
    EXPECT_EQ(L'\\', path.front());
}

TEST(LoadPointLocation, CheckedLocationKeepsKeyShapedEntriesOneLevelBelowTheirFamily) {
    LoadPointLocation location;
    ASSERT_EQ(1, GetCheckedLocation(LP_WINLOGON_NOTIFY, L"Sample", L"", location));
    EXPECT_TRUE(location.keyShaped);
    EXPECT_EQ(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify",
              location.familyKey);
    EXPECT_EQ(location.familyKey + L"\\Sample", location.keyPath);

    // A set that is not the selected one is read as named; the selected one
    // where the registry keeps it (CurrentControlSet where it has no key of
    // its own), the entry one level below either way.
    ASSERT_EQ(1, GetCheckedLocation(LP_SERVICE, L"Beep", L"ControlSet097", location));
    EXPECT_EQ(L"SYSTEM\\ControlSet097\\Services", location.familyKey);
    EXPECT_EQ(location.familyKey + L"\\Beep", location.keyPath);
    const std::wstring current = TRVUtilities::GetCurrentControlSet();
    ASSERT_EQ(1, GetCheckedLocation(LP_SERVICE, L"Beep", current, location));
    EXPECT_EQ(TRVUtilities::ControlSetKeyPath(current, L"Services"), location.familyKey);
    EXPECT_EQ(location.familyKey + L"\\Beep", location.keyPath);

    // Value names are names, not paths: any text will do.
    ASSERT_EQ(1, GetCheckedLocation(LP_RUN, L"odd\\name", L"", location));
    EXPECT_FALSE(location.keyShaped);
    ASSERT_EQ(1, GetCheckedLocation(LP_RUN, L"", L"", location));
}

TEST(LoadPointLocation, MalformedRowsAreRefusedWithText) {
    struct Bad {
        int type;
        const wchar_t* entry;
        const wchar_t* scope;
    };
    const Bad cases[] = {
        {LP_BHO, L"", L""},                       // the family key itself
        {LP_BHO, L"{x}\\..\\..", L""},            // deeper or elsewhere
        {LP_SERVICE, L"", L"ControlSet001"},      // every service
        {LP_SERVICE, L"A\\B", L"ControlSet001"},  // a key below another service
        {LP_SERVICE, L"Beep", L""},               // no control set
        {LP_SERVICE, L"Beep", L"ControlSet001\\Services"},
        {LP_USER_RUN, L"x", L""},                      // no user
        {LP_USER_RUN, L"x", L"S-1-5-21-1\\Software"},  // a path for a user
        {LP_IMAGE_DEBUGGER, L"\\", L""},
        {LP_SERVICE_DLL, L"x", L"ControlSet001"},  // no location at all
        {LP_COMMON_STARTUP_FOLDER, L"x", L""},
        {99, L"x", L""},
    };
    for (const auto& c : cases) {
        SetLastErrorText(L"before");
        LoadPointLocation location;
        location.keyPath = L"unchanged";
        EXPECT_EQ(0, GetCheckedLocation(c.type, c.entry, c.scope, location)) << Describe(c.type);
        EXPECT_EQ(L"Unable to build load point registry info.", Pellam::GetLastError());
        EXPECT_EQ(L"unchanged", location.keyPath);
    }
}

TEST(LoadPointLocation, BackupPathsStayOneLevelBelowTheBackupKey) {
    EXPECT_EQ(std::wstring(kQuarantineBackupKey) + L"\\{A}", BackupKeyPath(L"{A}"));
    EXPECT_EQ(L"", BackupKeyPath(L""));
    EXPECT_EQ(L"", BackupKeyPath(L"\\"));
    EXPECT_EQ(L"", BackupKeyPath(L"{A}\\..\\x"));
}
