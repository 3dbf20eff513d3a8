#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "ChangeEventsTestUtil.h"
#include "engine/LoadPointTypesLogger.h"
#include "engine/MonitoredKeys.h"

namespace {

using Kinds = std::vector<unsigned>;

const std::wstring HKLM = L"\\REGISTRY\\MACHINE\\";
const std::wstring USER = L"\\REGISTRY\\USER\\S-1-5-21-100-200-300-1000\\";
const std::wstring CLASSES = L"\\REGISTRY\\USER\\S-1-5-21-100-200-300-1000_Classes\\";
const std::wstring CV = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
const std::wstring NTCV = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\";
const std::wstring SERVICES = L"SYSTEM\\ControlSet001\\Services\\";
const std::wstring WOW_CV = L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\";
const std::wstring WOW_NTCV = L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\";

constexpr unsigned SET = REG_EVENT_SET_VALUE;
constexpr unsigned DEL_VALUE = REG_EVENT_DELETE_VALUE;
constexpr unsigned DEL_KEY = REG_EVENT_DELETE_KEY;

Kinds KindsOf(const KeyWatchList& watches) {
    Kinds kinds;
    for (const KeyWatch& watch : watches) kinds.push_back(watch.watchKind);
    return kinds;
}

Kinds Match(const WatchedKeyTable& table, const std::wstring& path, const std::wstring& value,
            unsigned operation) {
    KeyWatchList watches;
    const int result = table.FindWatches(path, value, operation, watches);
    EXPECT_EQ(result, watches.empty() ? 0 : 1) << path;
    return KindsOf(watches);
}

RegistryChange ChangeAt(const std::wstring& path, const std::wstring& value, unsigned operation) {
    return TestChange(path, value, operation, REG_SZ, {L"data"});
}

class MonitoredKeys : public ::testing::Test {
protected:
    void SetUp() override { table_.Build(); }
    WatchedKeyTable table_;
};

}  // namespace

TEST_F(MonitoredKeys, ChangesGiveTheWatchKindsTheyTouch) {
    struct Case {
        std::wstring path;
        const wchar_t* value;
        unsigned operation;
        Kinds kinds;
    };
    const Case cases[] = {
        // Any value of a list key, none in its subkeys; names ignore case.
        {HKLM + CV + L"Run", L"Anything", SET, {1}},
        {HKLM + CV + L"Run", L"", SET, {1}},
        {HKLM + CV + L"Run", L"Gone", DEL_VALUE, {1}},
        {HKLM + CV + L"Run\\Sub", L"x", SET, {}},
        {L"\\registry\\machine\\software\\microsoft\\windows\\currentversion\\run", L"x", SET, {1}},
        {HKLM + L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", L"x", SET, {2}},
        {HKLM + CV + L"RunOnce", L"x", SET, {3}},
        {HKLM + CV + L"Policies\\Explorer\\Run", L"x", SET, {7}},
        // Single values.
        {HKLM + NTCV + L"Winlogon", L"userinit", SET, {10}},
        {HKLM + NTCV + L"Winlogon", L"Shell", SET, {39}},
        {HKLM + NTCV + L"Winlogon", L"UIHost", SET, {36}},
        {HKLM + NTCV + L"Winlogon", L"Other", SET, {}},
        {HKLM + L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon", L"Shell", SET, {40}},
        {HKLM + NTCV + L"Windows", L"AppInit_DLLs", SET, {12}},
        // "*" is one key name, never none and never two.
        {HKLM + NTCV + L"Winlogon\\Notify", L"DLLName", SET, {}},
        {HKLM + NTCV + L"Winlogon\\Notify\\crypt", L"DLLName", SET, {14}},
        {HKLM + NTCV + L"Winlogon\\Notify\\crypt", L"Other", SET, {}},
        {HKLM + NTCV + L"Winlogon\\Notify\\crypt\\deeper", L"DLLName", SET, {}},
        {HKLM + L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\{C}", L"StubPath", SET, {55}},
        {HKLM + L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\{C}", L"", SET, {57}},
        {HKLM + L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\{C}", L"Version", SET, {}},
        {HKLM + CV + L"Explorer\\ShellIconOverlayIdentifiers\\Overlay", L"", SET, {48}},
        {HKLM + CV + L"Explorer\\ShellIconOverlayIdentifiers\\Overlay", L"x", SET, {}},
        {HKLM + CV + L"Explorer\\Browser Helper Objects\\{B}", L"NoExplorer", SET, {23}},
        {HKLM + NTCV + L"Image File Execution Options\\x.exe", L"Debugger", SET, {51}},
        {HKLM + NTCV + L"Schedule\\TaskCache\\Tasks\\{T}", L"Path", SET, {72}},
        {HKLM + L"SOFTWARE\\Classes\\PROTOCOLS\\Handler\\about", L"CLSID", SET, {44}},
        {HKLM + L"SOFTWARE\\Wow6432Node\\Classes\\PROTOCOLS\\Filter\\x", L"CLSID", SET, {43}},
        {HKLM + L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\{E}", L"ClsidExtension", SET, {63}},
        {HKLM + L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\{E}", L"ButtonText", SET, {}},
        // The 32-bit view: the same keys with "Wow6432Node" after "SOFTWARE".
        {HKLM + WOW_CV + L"RunOnce", L"x", SET, {4}},
        {HKLM + WOW_CV + L"Policies\\Explorer\\Run", L"x", SET, {8}},
        {HKLM + WOW_NTCV + L"Winlogon", L"Userinit", SET, {11}},
        {HKLM + WOW_NTCV + L"Windows", L"AppInit_DLLs", SET, {13}},
        {HKLM + WOW_NTCV + L"Winlogon\\Notify\\crypt", L"DLLName", SET, {15}},
        {HKLM + WOW_CV + L"ShellServiceObjectDelayLoad", L"x", SET, {17}},
        {HKLM + WOW_CV + L"Explorer\\SharedTaskScheduler", L"x", SET, {19}},
        {HKLM + WOW_CV + L"Explorer\\Browser Helper Objects\\{B}", L"x", SET, {24}},
        {HKLM + L"SOFTWARE\\Wow6432Node\\Microsoft\\Internet Explorer\\Toolbar", L"x", SET, {26}},
        {HKLM + WOW_NTCV + L"Winlogon", L"UIHost", SET, {37}},
        {HKLM + WOW_CV + L"Explorer\\ShellExecuteHooks", L"x", SET, {47}},
        {HKLM + WOW_CV + L"Explorer\\ShellIconOverlayIdentifiers\\o", L"", SET, {49}},
        {HKLM + WOW_NTCV + L"Image File Execution Options\\x.exe", L"Debugger", SET, {52}},
        {HKLM + L"SOFTWARE\\Wow6432Node\\Microsoft\\Active Setup\\Installed Components\\{C}", L"StubPath", SET, {56}},
        {HKLM + L"SOFTWARE\\Wow6432Node\\Microsoft\\Active Setup\\Installed Components\\{C}", L"", SET, {58}},
        {HKLM + L"SOFTWARE\\Wow6432Node\\Classes\\PROTOCOLS\\Handler\\x", L"CLSID", SET, {45}},
        {HKLM + L"SOFTWARE\\Wow6432Node\\Microsoft\\Internet Explorer\\Extensions\\{E}", L"BandCLSID", SET, {64}},
        {HKLM + WOW_NTCV + L"Schedule\\TaskCache\\Tasks\\{T}", L"Path", SET, {73}},
        {HKLM + L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
         L"Common Startup", SET, {}},
        {L"\\REGISTRY\\USER\\S-1-5-18\\SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\Run",
         L"x", SET, {}},
        // Control sets: every one is watched.
        {HKLM + SERVICES + L"Foo", L"ImagePath", SET, {20}},
        {HKLM + L"SYSTEM\\ControlSet002\\Services\\Foo", L"imagepath", SET, {20}},
        {HKLM + L"SYSTEM\\CurrentControlSet\\Services\\Foo", L"Type", SET, {29}},
        {HKLM + SERVICES + L"Foo", L"Start", SET, {30}},
        {HKLM + SERVICES + L"Foo", L"DisplayName", SET, {31}},
        {HKLM + SERVICES + L"Foo", L"Description", SET, {}},
        {HKLM + SERVICES + L"Foo\\Parameters", L"ServiceDll", SET, {21}},
        {HKLM + SERVICES + L"Foo\\NetworkProvider", L"Name", SET, {69}},
        {HKLM + SERVICES + L"Foo\\NetworkProvider", L"ProviderPath", SET, {68}},
        {HKLM + SERVICES + L"WinSock2\\Parameters\\NameSpace_Catalog5\\Catalog_Entries\\000000000001",
         L"LibraryPath", SET, {59}},
        {HKLM + SERVICES + L"WinSock2\\Parameters\\NameSpace_Catalog5\\Catalog_Entries64\\000000000001",
         L"DisplayString", SET, {62}},
        {HKLM + SERVICES + L"WinSock2\\Parameters\\Protocol_Catalog9\\Catalog_Entries64\\000000000001",
         L"PackedCatalogItem", SET, {67}},
        // A named child is taken without going back to the "*" beside it.
        {HKLM + SERVICES + L"WinSock2", L"ImagePath", SET, {}},
        {HKLM + L"SYSTEM\\ControlSet001\\Control\\Lsa", L"Notification Packages", SET, {34}},
        {HKLM + L"SYSTEM\\ControlSet001\\Control\\NetworkProvider\\Order", L"ProviderOrder", SET, {70}},
        {HKLM + L"SYSTEM\\ControlSet001\\Control\\Print\\Monitors\\Local Port", L"Driver", SET, {54}},
        {HKLM + L"SYSTEM\\ControlSet001\\Control\\Session Manager", L"BootExecute", SET, {71}},
        {HKLM + L"SYSTEM\\ControlSet001\\Control\\Terminal Server\\Wds\\rdpwd", L"StartupPrograms", SET, {38}},
        // Every user hive, never another subkey of HKEY_USERS.
        {USER + CV + L"Run", L"x", SET, {5}},
        {L"\\REGISTRY\\USER\\.DEFAULT\\" + CV + L"Run", L"x", SET, {5}},
        {L"\\REGISTRY\\USER\\S-1-5-18\\" + CV + L"RunOnce", L"x", SET, {6}},
        {L"\\REGISTRY\\USER\\S-1-5-80-1-2-3-4-5\\" + CV + L"Run", L"x", SET, {}},
        {USER + NTCV + L"Windows", L"load", SET, {22}},
        {USER + NTCV + L"Windows", L"run", SET, {22}},
        {USER + NTCV + L"Windows", L"AppInit_DLLs", SET, {}},
        {USER + NTCV + L"Winlogon", L"Shell", SET, {41}},
        {USER + L"Control Panel\\Desktop", L"SCRNSAVE.EXE", SET, {53}},
        {USER + L"SOFTWARE\\Microsoft\\Internet Explorer\\URLSearchHooks", L"{U}", SET, {50}},
        {USER + L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\{E}", L"Exec", SET, {65}},
        // System settings.
        {USER + CV + L"Policies\\System", L"DisableTaskMgr", SET, {77}},
        {USER + CV + L"Policies\\System", L"NoDispSettingsPage", SET, {83}},
        {USER + CV + L"Policies\\Explorer", L"NoDriveTypeAutoRun", SET, {84}},
        {USER + CV + L"Policies\\Explorer", L"NoRun", SET, {}},
        {USER + CV + L"Explorer\\Shell Folders", L"Startup", SET, {93}},
        {HKLM + CV + L"Explorer\\Shell Folders", L"Common Startup", SET, {92}},
        {HKLM + L"SOFTWARE\\Microsoft\\Verozaru Center", L"FirewallOverride", SET, {87}},
        {HKLM + L"SOFTWARE\\Kelmar Verozaru\\Vostrel", L"TessikProfile", SET, {89}},
        {HKLM + L"SOFTWARE\\Kelmar Verozaru\\Vostrel", L"tarvo_uid", SET, {90}},
        {HKLM + L"SOFTWARE\\Kelmar Verozaru\\Vostrel", L"tarvo_access", DEL_VALUE, {91}},
        {HKLM + L"SOFTWARE\\Kelmar Verozaru\\Vostrel", L"ProgramPath", SET, {}},
        // File extensions: machine classes and each user's classes hive.
        {HKLM + L"SOFTWARE\\Classes\\.exe", L"", SET, {94}},
        {HKLM + L"SOFTWARE\\Classes\\.exe", L"Content Type", SET, {}},
        {HKLM + L"SOFTWARE\\Classes\\exefile", L"", SET, {}},
        {HKLM + L"SOFTWARE\\Classes\\exefile\\shell", L"", SET, {95}},
        {HKLM + L"SOFTWARE\\Classes\\exefile\\shell\\open\\command", L"", SET, {96}},
        {HKLM + L"SOFTWARE\\Classes\\.exe\\shell\\runas\\command", L"", SET, {96}},
        {CLASSES + L".exe", L"", SET, {94}},
        {CLASSES + L"exefile\\shell", L"", SET, {95}},
        {CLASSES + L"exefile\\shell\\open\\command", L"", SET, {96}},
        {CLASSES + L"exefile\\shell\\open\\command", L"IsolatedCommand", SET, {}},
        {USER + L"SOFTWARE\\Classes\\.exe", L"", SET, {}},
        // The download tracker of every user.
        {USER + L"SOFTWARE\\Kelmar Verozaru\\Vostrel\\URLTracker", L"1234", SET, {97}},
        {HKLM + L"SOFTWARE\\Kelmar Verozaru\\Vostrel\\URLTracker", L"1234", SET, {}},
        // Paths that match nothing or do not parse.
        {HKLM + L"SOFTWARE\\Unrelated", L"x", SET, {}},
        {HKLM + CV + L"Run\\", L"x", SET, {}},
        {HKLM, L"x", SET, {}},
        {L"\\REGISTRY\\MACHINE", L"x", SET, {}},
        {L"\\REGISTRY\\USER\\S-1-5-21-100-200-300-1000", L"x", SET, {}},
        {L"\\Device\\HarddiskVolume1\\x", L"x", SET, {}},
        {L"", L"", SET, {}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Match(table_, c.path, c.value, c.operation), c.kinds) << c.path << " : " << c.value;
}

TEST_F(MonitoredKeys, KeyDeletionsReportTheWatchesOnAndBelowTheKey) {
    struct Case {
        std::wstring path;
        Kinds kinds;
    };
    const Case cases[] = {
        // Value watches in name order (DisplayName, ImagePath, Start, Type),
        // then the named children in name order (NetworkProvider, Parameters).
        {HKLM + SERVICES + L"Foo", {31, 20, 30, 29, 69, 68, 21}},
        {HKLM + L"SYSTEM\\ControlSet002\\Services\\Foo", {31, 20, 30, 29, 69, 68, 21}},
        {HKLM + SERVICES + L"Foo\\Parameters", {21}},
        {HKLM + SERVICES + L"Foo\\NetworkProvider", {69, 68}},
        {HKLM + SERVICES + L"Foo\\Parameters\\Deeper", {}},
        {HKLM + CV + L"Run", {1}},
        // Named nodes below, none below a "*" (Browser Helper Objects, icon
        // overlays): Explorer (SharedTaskScheduler, Shell Folders,
        // ShellExecuteHooks), Policies\Explorer\Run, Run, RunOnce,
        // ShellServiceObjectDelayLoad.
        {HKLM + L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion", {18, 92, 46, 7, 1, 3, 16}},
        {HKLM + CV + L"Explorer\\Browser Helper Objects\\{B}", {23}},
        {HKLM + CV + L"Explorer\\Browser Helper Objects", {}},
        {HKLM + NTCV + L"Winlogon", {39, 36, 10}},
        {HKLM + NTCV + L"Winlogon\\Notify\\crypt", {14}},
        // Each value of an extension is a watch of its own.
        {HKLM + L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions\\{E}", {63, 63, 63, 63}},
        {USER + CV + L"Policies", {84, 9, 76, 77, 82, 80, 79, 81, 83, 78}},
        // The verbs' commands lie below a "*" and are not reported.
        {CLASSES + L"exefile", {95}},
        {CLASSES + L".exe", {94, 95}},
        {USER + L"SOFTWARE\\Kelmar Verozaru", {97}},
        {HKLM + L"SOFTWARE\\Kelmar Verozaru\\Vostrel", {91, 90, 89}},
        {L"\\REGISTRY\\USER\\S-1-5-80-1-2\\" + CV + L"Run", {}},
        {HKLM + L"SOFTWARE\\Unrelated", {}},
    };
    for (const Case& c : cases) EXPECT_EQ(Match(table_, c.path, L"", DEL_KEY), c.kinds) << c.path;
}

TEST_F(MonitoredKeys, EventsCarryKeyScopeAndEntryName) {
    struct Case {
        std::wstring path;
        const wchar_t* value;
        unsigned operation;
        unsigned kind;
        const wchar_t* key;
        const wchar_t* scope;
        const wchar_t* entryName;
    };
    const Case cases[] = {
        {HKLM + CV + L"Run", L"Tool", SET, 1,
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L"", L"Tool"},
        {L"\\REGISTRY\\USER\\.DEFAULT\\" + CV + L"Run", L"Tool", SET, 5,
         L"HKEY_USERS\\.DEFAULT\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", L".DEFAULT", L"Tool"},
        {L"\\REGISTRY\\USER\\S-1-5-19\\" + CV + L"RunOnce", L"Tool", SET, 6,
         L"HKEY_USERS\\S-1-5-19\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce", L"S-1-5-19", L"Tool"},
        {CLASSES + L"exefile\\shell\\open\\command", L"", SET, 96,
         L"HKEY_USERS\\S-1-5-21-100-200-300-1000_Classes\\exefile\\shell\\open\\command",
         L"S-1-5-21-100-200-300-1000", L""},
        {L"\\registry\\machine\\system\\controlset003\\services\\foo", L"imagepath", SET, 20,
         L"HKEY_LOCAL_MACHINE\\system\\controlset003\\services\\foo", L"controlset003", L"foo"},
        {HKLM + SERVICES + L"Foo\\Parameters", L"ServiceDll", DEL_VALUE, 21,
         L"HKEY_LOCAL_MACHINE\\SYSTEM\\ControlSet001\\Services\\Foo\\Parameters", L"ControlSet001", L"Foo"},
        {HKLM + CV + L"Explorer\\Browser Helper Objects\\{B}", L"", DEL_KEY, 23,
         L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\{B}",
         L"", L"{B}"},
    };
    for (const Case& c : cases) {
        RegistryEventList events;
        ASSERT_EQ(table_.MatchRegistryChange(ChangeAt(c.path, c.value, c.operation), events), 1) << c.path;
        ASSERT_EQ(events.size(), 1u) << c.path;
        const VostrelRegistryEvent& event = *events.front();
        EXPECT_EQ(event.GetWatchKind(), c.kind) << c.path;
        EXPECT_EQ(event.GetIndirectionLevel(), 0u) << c.path;
        EXPECT_EQ(event.GetOperation(), c.operation) << c.path;
        EXPECT_EQ(event.GetKey().ToString(1), c.key) << c.path;
        EXPECT_EQ(event.GetScope(), c.scope) << c.path;
        EXPECT_EQ(event.GetEntryName(), c.entryName) << c.path;
        EXPECT_EQ(event.GetDataText(0), L"data") << c.path;
        EXPECT_EQ(event.GetTimeText(), L"2026-12-14 10:11:12") << c.path;
    }

    // Events of one change come in watch order, and appending keeps what the
    // list held; nothing matched leaves the list alone.
    RegistryEventList events;
    events.push_back(std::make_unique<VostrelRegistryEvent>(ChangeAt(HKLM + L"X\\Y", L"", SET), 99, 0));
    EXPECT_EQ(table_.MatchRegistryChange(ChangeAt(HKLM + SERVICES + L"Foo", L"", DEL_KEY), events), 1);
    ASSERT_EQ(events.size(), 8u);
    EXPECT_EQ(events[0]->GetWatchKind(), 99u);
    EXPECT_EQ(events[1]->GetWatchKind(), 31u);
    EXPECT_EQ(events[7]->GetWatchKind(), 21u);
    EXPECT_EQ(table_.MatchRegistryChange(ChangeAt(HKLM + L"SOFTWARE\\Unrelated", L"x", SET), events), 0);
    EXPECT_EQ(events.size(), 8u);

    // A driver entry goes the same way.
    struct Entry {
        std::wstring GetTimeText() const { return L"t"; }
        std::uint32_t GetOperation() const { return REG_EVENT_SET_VALUE; }
        std::wstring GetKeyPath() const { return HKLM + NTCV + L"Winlogon"; }
        std::wstring GetValueName() const { return L"Shell"; }
        std::uint32_t GetValueType() const { return REG_SZ; }
        std::uint32_t GetDataItemCount() const { return 0; }
        int GetData(BYTE*, unsigned long long&) const { return 0; }
        int GetDataText(std::wstring& out, std::uint32_t) const {
            out = L"explorer.exe";
            return 1;
        }
    };
    RegistryEventList fromEntry;
    ASSERT_EQ(table_.MatchRegistryEntry(Entry{}, fromEntry), 1);
    ASSERT_EQ(fromEntry.size(), 1u);
    EXPECT_EQ(fromEntry[0]->GetWatchKind(), 39u);
    EXPECT_EQ(fromEntry[0]->GetDataText(0), L"explorer.exe");
    EXPECT_EQ(fromEntry[0]->GetEntryName(), L"Shell");
}

TEST_F(MonitoredKeys, ClassWatchesAreKeptOncePerLoadPoint) {
    const std::wstring server = L"SOFTWARE\\Classes\\CLSID\\{A}\\InProcServer32";
    const std::wstring serverPath = HKLM + server;

    EXPECT_EQ(table_.AddWatch(HKEY_LOCAL_MACHINE, server, L"", WK_SHELL_DELAY_LOAD, 7), 1);
    // The same registration again (a rescan) adds nothing...
    EXPECT_EQ(table_.AddWatch(HKEY_LOCAL_MACHINE, server, L"", WK_SHELL_DELAY_LOAD, 7), 0);
    EXPECT_EQ(table_.AddWatch(HKEY_LOCAL_MACHINE, L"software\\classes\\clsid\\{a}\\inprocserver32", L"",
                              WK_SHELL_DELAY_LOAD, 7),
              0);
    // ...while another load point or another family following the same class
    // is a watch of its own.
    EXPECT_EQ(table_.AddWatch(HKEY_LOCAL_MACHINE, server, L"", WK_SHELL_DELAY_LOAD, 8), 1);
    EXPECT_EQ(table_.AddWatch(HKEY_LOCAL_MACHINE, server, L"", WK_TASK_CACHE, 7), 1);

    RegistryEventList events;
    ASSERT_EQ(table_.MatchRegistryChange(ChangeAt(serverPath, L"", SET), events), 1);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(events[0]->GetWatchKind(), 16u);
    EXPECT_EQ(events[0]->GetIndirectionLevel(), 7u);
    EXPECT_EQ(events[1]->GetWatchKind(), 16u);
    EXPECT_EQ(events[1]->GetIndirectionLevel(), 8u);
    EXPECT_EQ(events[2]->GetWatchKind(), 72u);
    EXPECT_EQ(events[2]->GetIndirectionLevel(), 7u);

    // A class watch is on the default value only; deleting the class key or
    // any key above it reports it.
    EXPECT_EQ(Match(table_, serverPath, L"ThreadingModel", SET), Kinds{});
    EXPECT_EQ(Match(table_, serverPath, L"", DEL_VALUE), (Kinds{16, 16, 72}));
    EXPECT_EQ(Match(table_, HKLM + L"SOFTWARE\\Classes\\CLSID\\{A}", L"", DEL_KEY), (Kinds{16, 16, 72}));
    EXPECT_EQ(Match(table_, HKLM + L"SOFTWARE\\Classes\\CLSID", L"", DEL_KEY), (Kinds{16, 16, 72}));
    // Deleting SOFTWARE\Classes also reaches .exe (94, 95) and exefile (95),
    // in name order: .exe, CLSID, exefile.
    EXPECT_EQ(Match(table_, HKLM + L"SOFTWARE\\Classes", L"", DEL_KEY), (Kinds{94, 95, 16, 16, 72, 95}));
}

TEST_F(MonitoredKeys, RegistrationsFollowTheirPathAndValueRules) {
    // A "*" in a text path is a key name, not a wildcard.
    EXPECT_EQ(table_.AddWatch(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Vostrel Test\\*", L"V", 200, 1), 1);
    EXPECT_EQ(Match(table_, HKLM + L"SOFTWARE\\Vostrel Test\\*", L"V", SET), Kinds{200});
    EXPECT_EQ(Match(table_, HKLM + L"SOFTWARE\\Vostrel Test\\Other", L"V", SET), Kinds{});

    // Value names ignore case: one registration.
    KeyPath pattern;
    pattern.SetPath(KEY_ROOT_MACHINE, L"SOFTWARE\\Vostrel Test\\*\\Sub", 1);
    EXPECT_EQ(table_.AddWatch(pattern, L"Name", 201, 0, 0), 1);
    EXPECT_EQ(table_.AddWatch(pattern, L"NAME", 201, 0, 0), 0);
    EXPECT_EQ(Match(table_, HKLM + L"SOFTWARE\\Vostrel Test\\Other\\Sub", L"name", SET), Kinds{201});
    // An empty name with the flag is the default value; without it every value.
    EXPECT_EQ(table_.AddWatch(pattern, L"", 202, 1, 0), 1);
    EXPECT_EQ(Match(table_, HKLM + L"SOFTWARE\\Vostrel Test\\Other\\Sub", L"", SET), Kinds{202});
    EXPECT_EQ(table_.AddKeyWatch(pattern, 203, 0), 1);
    EXPECT_EQ(table_.AddKeyWatch(pattern, 203, 0), 0);
    EXPECT_EQ(Match(table_, HKLM + L"SOFTWARE\\Vostrel Test\\Other\\Sub", L"name", SET), (Kinds{201, 203}));
    EXPECT_EQ(Match(table_, HKLM + L"SOFTWARE\\Vostrel Test\\Other\\Sub", L"", SET), (Kinds{202, 203}));
    EXPECT_EQ(Match(table_, HKLM + L"SOFTWARE\\Vostrel Test\\Other\\Sub", L"else", SET), Kinds{203});

    // Roots that are never matched take no registration.
    KeyPath other;
    other.SetPath(KEY_ROOT_OTHER, L"Software", 0);
    EXPECT_EQ(table_.AddWatch(other, L"x", 204, 0, 0), 0);
    EXPECT_EQ(table_.AddWatch(HKEY_CURRENT_USER, L"Software", L"x", 204, 0), 0);
    EXPECT_EQ(table_.GetRootNode(KEY_ROOT_OTHER), nullptr);
    EXPECT_EQ(table_.GetRootNode(KEY_ROOT_NONE), nullptr);
}

TEST(MonitoredKeyTree, NodesWalkNamedChildrenBeforeTheWildcard) {
    WatchedKeyNode root(L"", 1, nullptr);
    KeyPath pattern;
    pattern.SetPath(KEY_ROOT_MACHINE, L"A\\*\\C", 1);
    WatchedKeyNode* c = root.EnsurePath(pattern);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(c->GetName(), L"C");
    EXPECT_EQ(c->IsWildcard(), 0u);
    ASSERT_NE(c->GetParent(), nullptr);
    EXPECT_EQ(c->GetParent()->IsWildcard(), 1u);
    EXPECT_EQ(c->GetParent()->GetParent(), root.FindChild(L"a"));
    EXPECT_EQ(root.EnsurePath(pattern), c) << "the same path reaches the same node";
    c->AddValueWatch(L"v", 1, 0);

    KeyPath named;
    named.SetPath(KEY_ROOT_MACHINE, L"A\\B\\D", 1);
    root.EnsurePath(named)->AddKeyWatch(2, 0);

    KeyPath concrete;
    concrete.SetPath(KEY_ROOT_MACHINE, L"A\\X\\C", 0);
    EXPECT_EQ(root.FindNodeForValue(concrete, L"V"), c);
    EXPECT_EQ(root.FindNodeForValue(concrete, L"w"), nullptr);
    // "B" is a named child: the walk stays there and finds no "C" below it.
    concrete.SetPath(KEY_ROOT_MACHINE, L"A\\B\\C", 0);
    EXPECT_EQ(root.FindNode(concrete), nullptr);

    WatchedKeyNode* a = root.FindChild(L"A");
    ASSERT_NE(a, nullptr);
    EXPECT_EQ(a->ChildCount(), 1u);
    EXPECT_EQ(a->ChildAt(0)->GetName(), L"B");
    EXPECT_EQ(a->ChildAt(1), nullptr);
    EXPECT_NE(a->GetWildcardChild(), nullptr);
    // Adding a child under an existing name keeps the first one.
    EXPECT_EQ(a->AddChild(std::make_unique<WatchedKeyNode>(L"b", 0, nullptr)), a->ChildAt(0));
    EXPECT_EQ(a->ChildCount(), 1u);

    KeyWatchList all;
    a->CollectSubtreeWatches(all);
    EXPECT_EQ(KindsOf(all), Kinds{2}) << "the wildcard branch is not visited";
}
