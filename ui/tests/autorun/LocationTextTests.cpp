#include <gtest/gtest.h>

#include <string>

#include "autorun/LocationText.h"

namespace {

TEST(LocationText, EveryTypeHasItsLocationAndTheFileTypesTheirCommandCell) {
    struct Case {
        int type;
        const wchar_t* userId;
        const wchar_t* entryName;
        const wchar_t* location;
    } cases[] = {
        {0, L"S-1-5-18", L"Foo", L""},
        {1, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run: [Foo]"},
        {2, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce: [Foo]"},
        {3, L"S-1-5-21-1000", L"Foo",
         L"HKEY_USERS\\S-1-5-21-1000\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run: [Foo]"},
        {4, L"S-1-5-21-1000", L"Foo",
         L"HKEY_USERS\\S-1-5-21-1000\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce: "
         L"[Foo]"},
        {5, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_"
         L"MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run: [Foo]"},
        {6, L"S-1-5-21-1000", L"Foo",
         L"HKEY_USERS\\S-1-5-21-"
         L"1000\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run: [Foo]"},
        {7, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon: "
         L"[Userinit]"},
        {8, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows: "
         L"[AppInit_DLLs]"},
        {9, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows "
         L"NT\\CurrentVersion\\Winlogon\\Notify\\Foo"},
        {10, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_"
         L"MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ShellServiceObjectDelayLoad: "
         L"[Foo]"},
        {11, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_"
         L"MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SharedTaskScheduler: "
         L"[Foo]"},
        {12, L"ControlSet002", L"Foo", L"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Services\\Foo"},
        {13, L"S-1-5-18", L"Foo", L""},
        {14, L"S-1-5-21-1000", L"Foo",
         L"HKEY_USERS\\S-1-5-21-1000\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows: "
         L"[Foo]"},
        {15, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser "
         L"Helper Objects\\Foo"},
        {16, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run: "
         L"[Foo]"},
        {17, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\RunOnce: "
         L"[Foo]"},
        {18, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_"
         L"MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\"
         L"Run: [Foo]"},
        {19, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows "
         L"NT\\CurrentVersion\\Winlogon: [Userinit]"},
        {20, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows "
         L"NT\\CurrentVersion\\Windows: [AppInit_DLLs]"},
        {21, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows "
         L"NT\\CurrentVersion\\Winlogon\\Notify\\Foo"},
        {22, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_"
         L"MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\ShellServiceObjectDe"
         L"layLoad: [Foo]"},
        {23, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_"
         L"MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SharedTask"
         L"Scheduler: [Foo]"},
        {24, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_"
         L"MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser "
         L"Helper Objects\\Foo"},
        {25, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer\\Toolbar: [Foo]"},
        {26, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Internet Explorer\\Toolbar: "
         L"[Foo]"},
        {27, L"S-1-5-18", L"Foo", L"C:\\Startup\\tool.exe"},
        {28, L"S-1-5-18", L"Foo", L"C:\\Startup\\tool.exe"},
        {29, L"ControlSet002", L"Foo", L"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Services\\Foo"},
        {30, L"ControlSet002", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Control\\SecurityProviders: "
         L"[SecurityProviders]"},
        {31, L"ControlSet002", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Control\\Lsa: [Authentication Packages]"},
        {32, L"ControlSet002", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Control\\Lsa: [Notification Packages]"},
        {33, L"ControlSet002", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Control\\Lsa: [Verozaru Packages]"},
        {34, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon: "
         L"[Userinit]"},
        {35, L"S-1-5-18", L"Foo", L""},
        {36, L"ControlSet002", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Control\\Terminal Server\\Wds\\rdpwd: "
         L"[StartupPrograms]"},
        {37, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon: [Shell]"},
        {38, L"S-1-5-21-1000", L"Foo",
         L"HKEY_USERS\\S-1-5-21-1000\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon: "
         L"[Shell]"},
        {39, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows "
         L"NT\\CurrentVersion\\Winlogon: [Shell]"},
        {40, L"S-1-5-18", L"Foo", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\PROTOCOLS\\Filter\\Foo"},
        {41, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes\\PROTOCOLS\\Handler\\Foo"},
        {42, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_"
         L"MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellExecuteHooks: "
         L"[Foo]"},
        {43, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_"
         L"MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellExecu"
         L"teHooks: [Foo]"},
        {44, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_"
         L"MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentif"
         L"iers\\Foo"},
        {45, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_"
         L"MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconO"
         L"verlayIdentifiers\\Foo"},
        {46, L"S-1-5-21-1000", L"Foo",
         L"HKEY_USERS\\S-1-5-21-1000\\SOFTWARE\\Microsoft\\Internet Explorer\\URLSearchHooks: "
         L"[Foo]"},
        {47, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File "
         L"Execution Options\\Foo: [Debugger]"},
        {48, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Image "
         L"File Execution Options\\Foo: [Debugger]"},
        {49, L"S-1-5-21-1000", L"Foo",
         L"HKEY_USERS\\S-1-5-21-1000\\Control Panel\\Desktop: [SCRNSAVE.EXE]"},
        {50, L"ControlSet002", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Control\\Print\\Monitors\\Foo"},
        {51, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\Foo"},
        {52, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Active Setup\\Installed "
         L"Components\\Foo"},
        {53, L"ControlSet002", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Services\\WinSock2\\Parameters\\NameSpace_"
         L"Catalog5\\Catalog_Entries\\Foo"},
        {54, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\Foo"},
        {55, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Internet "
         L"Explorer\\Extensions\\Foo"},
        {56, L"S-1-5-21-1000", L"Foo",
         L"HKEY_USERS\\S-1-5-21-1000\\SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\Foo"},
        {57, L"ControlSet002", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Services\\WinSock2\\Parameters\\Protocol_"
         L"Catalog9\\Catalog_Entries\\Foo"},
        {58, L"ControlSet002", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Services\\Foo\\NetworkProvider"},
        {59, L"ControlSet002", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Control\\Session Manager: [BootExecute]"},
        {60, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Classes\\PROTOCOLS\\Filter\\Foo"},
        {61, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Classes\\PROTOCOLS\\Handler\\Foo"},
        {62, L"ControlSet002", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Services\\WinSock2\\Parameters\\NameSpace_"
         L"Catalog5\\Catalog_Entries64\\Foo"},
        {63, L"ControlSet002", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet002\\Services\\WinSock2\\Parameters\\Protocol_"
         L"Catalog9\\Catalog_Entries64\\Foo"},
        {64, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows "
         L"NT\\CurrentVersion\\Schedule\\TaskCache\\Tasks\\Foo"},
        {65, L"S-1-5-18", L"Foo",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows "
         L"NT\\CurrentVersion\\Schedule\\TaskCache\\Tasks\\Foo"},
        {66, L"S-1-5-18", L"Foo", L""},
    };
    for (const Case& c : cases)
        EXPECT_EQ(LocationTextOf(c.type, c.userId, c.entryName, L"C:\\Startup\\tool.exe"),
                  c.location)
            << c.type;
    // Numbers outside the list of types.
    for (int type : {-1, 67, 1000})
        EXPECT_EQ(LocationTextOf(type, L"S", L"Foo", L"C:\\x.exe"), L"") << type;
    // A name is taken as it is, whatever it holds.
    EXPECT_EQ(LocationTextOf(47, L"S", L"{U}{E}: [x]", L""),
              L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File "
              L"Execution "
              L"Options\\{U}{E}: [x]: [Debugger]");
}

TEST(LocationText, TheKeyEndsBeforeTheFirstValueBracketAndTheFolderBeforeTheLastBackslash) {
    struct KeyCase {
        const wchar_t* location;
        const wchar_t* key;
    } keys[] = {
        {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run: [Foo]",
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"},
        {L"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\Svc",
         L"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\Svc"},
        {L"HKLM\\IFEO\\a: [b].exe: [Debugger]", L"HKLM\\IFEO\\a"},
        {L"", L""},
    };
    for (const KeyCase& c : keys) EXPECT_EQ(RegistryKeyOfLocation(c.location), c.key) << c.location;

    struct FolderCase {
        const wchar_t* location;
        bool found;
        const wchar_t* folder;
    } folders[] = {
        {L"C:\\Users\\u\\Start Menu\\Programs\\Startup\\tool.exe", true,
         L"C:\\Users\\u\\Start Menu\\Programs\\Startup"},
        {L"C:\\tool.exe", true, L"C:"},
        {L"tool.exe", false, L"untouched"},
        {L"", false, L"untouched"},
    };
    for (const FolderCase& c : folders) {
        std::wstring folder = L"untouched";
        EXPECT_EQ(FolderOfFileLocation(c.location, folder), c.found) << c.location;
        EXPECT_EQ(folder, c.folder) << c.location;
    }
}

TEST(LocationText, TheRegistryEditorsPathHasTheRootOfItsWindowsVersion) {
    const std::wstring key = L"HKEY_LOCAL_MACHINE\\SOFTWARE";
    EXPECT_EQ(RegistryEditorPath(9, key), L"Computer\\HKEY_LOCAL_MACHINE\\SOFTWARE");
    EXPECT_EQ(RegistryEditorPath(12, key), L"Computer\\HKEY_LOCAL_MACHINE\\SOFTWARE");
    EXPECT_EQ(RegistryEditorPath(8, key), L"My Computer\\HKEY_LOCAL_MACHINE\\SOFTWARE");
    EXPECT_EQ(RegistryEditorPath(0, key), L"My Computer\\HKEY_LOCAL_MACHINE\\SOFTWARE");
}

}  // namespace
