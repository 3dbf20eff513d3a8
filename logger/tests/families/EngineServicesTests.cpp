// Services and drivers: the scan of control sets copied from the prefix's
// own services, svchost-hosted services followed to their DLL, and the live
// changes of the watched service values.

#include <gtest/gtest.h>

#include <initializer_list>
#include <list>
#include <set>

#include "ChangeEventsTestUtil.h"
#include "SettingsTestEngine.h"
#include "engine/Engine.h"
#include "engine/LoadPointTypesLogger.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/TestSupport.h"

namespace {

using loggertest::PutDword;
using loggertest::PutString;
using loggertest::PutValue;

const std::wstring kPrefixServices = L"SYSTEM\\CurrentControlSet\\Services";
const std::wstring kSvcHost = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SvcHost";

// Deletes the HKLM\SYSTEM subkeys named by one of the stems followed by the
// id of a process other than this one.
void RemoveLeftoverControlSets(std::initializer_list<const wchar_t*> stems) {
    std::list<std::wstring> names;
    TRVUtilities::EnumRegistrySubkeys(HKEY_LOCAL_MACHINE, L"SYSTEM", names);
    const std::wstring own = std::to_wstring(::GetCurrentProcessId()) + L"-";
    for (const std::wstring& name : names) {
        for (const wchar_t* stem : stems) {
            const std::wstring prefix = stem;
            if (name.compare(0, prefix.size(), prefix) != 0) continue;
            if (name.compare(prefix.size(), own.size(), own) == 0) continue;
            ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"SYSTEM\\" + name).c_str());
        }
    }
}

class EngineServices : public ::testing::Test {
protected:
    void SetUp() override {
        settings.Init(L"Kelmar Verozaru Tests", L"", testsupport::UniqueName(L"EngineServices"));
        auto db = std::make_unique<VostrelDatabase>(&settings);
        ASSERT_EQ(db->OpenDatabase(dir / L"Vostrel.data", 0), 1);
        engine.SetDatabase(std::move(db));
        wchar_t system[MAX_PATH] = {};
        ASSERT_GT(::GetSystemDirectoryW(system, MAX_PATH), 0u);
        engine.SetSvchostPaths(std::wstring(system) + L"\\svchost.exe",
                               L"C:\\windows\\syswow64\\svchost.exe");
        // Control sets a crashed earlier run of these tests left behind
        // (named "ControlSetA-<process>-..."): every full scan would read them.
        RemoveLeftoverControlSets({L"ControlSetA-", L"ControlSetB-"});
        first = testsupport::UniqueName(L"ControlSetA");
        second = testsupport::UniqueName(L"ControlSetB");
        group = testsupport::UniqueName(L"VostrelGroup");
        // The prefix's own services: Eventlog runs in a svchost group,
        // MountMgr is a driver, Schedule starts on demand.
        for (const wchar_t* service : {L"Eventlog", L"MountMgr", L"Schedule"})
            ASSERT_TRUE(Copy(service, first));
        ASSERT_TRUE(Copy(L"Eventlog", second));
    }
    void TearDown() override {
        for (const auto& set : {first, second})
            ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"SYSTEM\\" + set).c_str());
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, kSvcHost.c_str(), 0, KEY_SET_VALUE, &key) ==
            ERROR_SUCCESS) {
            ::RegDeleteValueW(key, group.c_str());
            ::RegCloseKey(key);
        }
    }

    bool Copy(const std::wstring& service, const std::wstring& controlSet) {
        HKEY source = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kPrefixServices + L"\\" + service).c_str(), 0,
                            KEY_READ, &source) != ERROR_SUCCESS)
            return false;
        TRVUtilities::UniqueRegKey ownedSource(source);
        HKEY target = nullptr;
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, ServiceKey(controlSet, service).c_str(), 0,
                              nullptr, 0, KEY_ALL_ACCESS, nullptr, &target,
                              nullptr) != ERROR_SUCCESS)
            return false;
        TRVUtilities::UniqueRegKey ownedTarget(target);
        return ::RegCopyTreeW(source, nullptr, target) == ERROR_SUCCESS;
    }
    static std::wstring ServiceKey(const std::wstring& controlSet, const std::wstring& service) {
        return L"SYSTEM\\" + controlSet + L"\\Services\\" + service;
    }
    LoadPointResultTable Services(const std::wstring& controlSet, const std::wstring& name) {
        LoadPointResultTable table;
        engine.GetDatabase()->FindServiceEntry(controlSet, name, table);
        return table;
    }
    VostrelRegistryEvent Event(std::uint32_t kind, std::uint32_t operation,
                               const std::wstring& controlSet, const std::wstring& service,
                               const std::wstring& value, const std::wstring& data = L"",
                               const std::wstring& below = L"") {
        return TestEvent(kind, operation,
                         L"\\REGISTRY\\MACHINE\\" + ServiceKey(controlSet, service) + below, value,
                         data);
    }
    // The one change a handler gave (status and key), or status 0 for none.
    std::pair<std::uint32_t, int> Handle(const VostrelRegistryEvent& event) {
        LoadPointChangeList changes;
        // A handler that reports nothing leaves no earlier change behind.
        last.reset();
        engine.HandleServiceChange(event, changes);
        EXPECT_LE(changes.size(), 1u);
        if (changes.empty()) return {0u, 0};
        last = std::move(changes[0]);
        return {last->status, last->loadPointKey};
    }

    testsupport::TempDir dir;
    TRVUtilities::TRVAppSettings settings;
    LoadPointEngine engine;
    std::wstring first, second, group;
    std::unique_ptr<LoadPointChange> last;
};

}  // namespace

TEST_F(EngineServices, ScanStoresServicesAndDriversWithTheirTypesOncePerControlSet) {
    engine.ScanControlSetServices(first);
    engine.ScanControlSetServices(second);

    auto eventlog = Services(first, L"Eventlog");
    ASSERT_EQ(eventlog.GetRowCount(), 1u);
    EXPECT_EQ(eventlog.GetLPType(0), LP_SERVICE);
    // Listed in its svchost group (as "EventLog"): its DLL is the command line.
    EXPECT_EQ(eventlog.GetCommandLine(0), L"C:\\windows\\system32\\wevtsvc.dll");
    EXPECT_EQ(eventlog.GetDisplayName(0), L"Event Log");
    auto mount = Services(first, L"MountMgr");
    ASSERT_EQ(mount.GetRowCount(), 1u);
    EXPECT_EQ(mount.GetLPType(0), LP_DRIVER);
    EXPECT_EQ(mount.GetCommandLine(0), L"C:\\windows\\system32\\drivers\\mountmgr.sys");
    EXPECT_EQ(Services(first, L"Schedule").GetRowCount(), 0u);
    auto again = Services(second, L"Eventlog");
    ASSERT_EQ(again.GetRowCount(), 1u);
    EXPECT_NE(again.GetKey(0), eventlog.GetKey(0));
    EXPECT_EQ(Services(second, L"MountMgr").GetRowCount(), 0u);
}

TEST_F(EngineServices, WhatMakesAServiceALoadPointAndWhatItsCommandLineIs) {
    const wchar_t members[] = L"Hosted\0NoDll\0Upper\0Lonely\0";
    ASSERT_NO_FATAL_FAILURE(
        PutValue(HKEY_LOCAL_MACHINE, kSvcHost, group, REG_MULTI_SZ, members, sizeof(members)));
    const std::wstring host = L"%SystemRoot%\\system32\\svchost.exe";
    struct Case {
        const wchar_t* name;
        DWORD type;
        DWORD start;
        std::wstring imagePath;
        const wchar_t* dll;  // "Parameters" "ServiceDLL", null for none
        int expectedType;    // 0: not stored
        std::wstring expectedCommand;
    } cases[] = {
        {L"Hosted", 0x20, 2, host + L" -k " + group, L"C:\\h.dll", LP_SERVICE, L"C:\\h.dll"},
        {L"NoDll", 0x20, 2, host + L" -k " + group, nullptr, 0, L""},
        {L"Upper", 0x20, 2, host + L" -K " + group, L"C:\\u.dll", LP_SERVICE,
         host + L" -K " + group},
        {L"Lonely", 0x20, 2, host + L" -k", L"C:\\l.dll", LP_SERVICE, host + L" -k"},
        {L"Absent", 0x20, 2, host + L" -k " + group, L"C:\\a.dll", LP_SERVICE,
         host + L" -k " + group},
        {L"Own", 0x10, 2, L"C:\\own.exe", nullptr, LP_SERVICE, L"C:\\own.exe"},
        {L"Boot", 2, 0, L"\\SystemRoot\\fs.sys", nullptr, LP_DRIVER, L"\\SystemRoot\\fs.sys"},
        {L"Demand", 0x10, 3, L"C:\\demand.exe", nullptr, 0, L""},
        {L"Disabled", 1, 4, L"C:\\off.sys", nullptr, 0, L""},
    };
    for (const auto& c : cases) {
        const std::wstring key = ServiceKey(first, c.name);
        ASSERT_NO_FATAL_FAILURE(PutDword(HKEY_LOCAL_MACHINE, key, L"Type", c.type));
        ASSERT_NO_FATAL_FAILURE(PutDword(HKEY_LOCAL_MACHINE, key, L"Start", c.start));
        ASSERT_NO_FATAL_FAILURE(PutValue(HKEY_LOCAL_MACHINE, key, L"ImagePath", REG_EXPAND_SZ,
                                         c.imagePath.c_str(),
                                         DWORD((c.imagePath.size() + 1) * sizeof(wchar_t))));
        if (c.dll) {
            ASSERT_NO_FATAL_FAILURE(
                PutString(HKEY_LOCAL_MACHINE, key + L"\\Parameters", L"ServiceDLL", c.dll));
        }
    }
    // A service without "ImagePath" is none.
    ASSERT_NO_FATAL_FAILURE(
        PutDword(HKEY_LOCAL_MACHINE, ServiceKey(first, L"NoImage"), L"Type", 0x10));
    ASSERT_NO_FATAL_FAILURE(
        PutDword(HKEY_LOCAL_MACHINE, ServiceKey(first, L"NoImage"), L"Start", 2));

    engine.ScanControlSetServices(first);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto row = Services(first, c.name);
        if (c.expectedType == 0) {
            EXPECT_EQ(row.GetRowCount(), 0u);
            continue;
        }
        ASSERT_EQ(row.GetRowCount(), 1u);
        EXPECT_EQ(row.GetLPType(0), c.expectedType);
        EXPECT_EQ(row.GetCommandLine(0), c.expectedCommand);
        EXPECT_EQ(row.GetDisplayName(0), L"");
    }
    EXPECT_EQ(Services(first, L"NoImage").GetRowCount(), 0u);
    EXPECT_EQ(engine.IsSvchostGroupService(L"hosted", host + L" -k " + group + L" extra", 0), 1);
    EXPECT_EQ(engine.IsSvchostGroupService(L"Hosted", L"", 0), 0);
}

// A full scan reads each group list once for all the services it hosts; the
// next scan must read it anew.
TEST_F(EngineServices, EachFullScanReadsTheGroupListsAnew) {
    const wchar_t both[] = L"HostedA\0HostedB\0";
    ASSERT_NO_FATAL_FAILURE(
        PutValue(HKEY_LOCAL_MACHINE, kSvcHost, group, REG_MULTI_SZ, both, sizeof(both)));
    const std::wstring host = L"%SystemRoot%\\system32\\svchost.exe";
    std::wstring upperGroup = group;
    for (wchar_t& c : upperGroup) c = static_cast<wchar_t>(::towupper(c));
    // The second names its group in other letter case: the same list.
    const std::pair<const wchar_t*, std::wstring> services[] = {
        {L"HostedA", host + L" -k " + group}, {L"HostedB", host + L" -k " + upperGroup}};
    for (const auto& [name, imagePath] : services) {
        const std::wstring key = ServiceKey(first, name);
        ASSERT_NO_FATAL_FAILURE(PutDword(HKEY_LOCAL_MACHINE, key, L"Type", 0x20));
        ASSERT_NO_FATAL_FAILURE(PutDword(HKEY_LOCAL_MACHINE, key, L"Start", 2));
        ASSERT_NO_FATAL_FAILURE(PutValue(HKEY_LOCAL_MACHINE, key, L"ImagePath", REG_EXPAND_SZ,
                                         imagePath.c_str(),
                                         DWORD((imagePath.size() + 1) * sizeof(wchar_t))));
        ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, key + L"\\Parameters",
                                          L"ServiceDLL", std::wstring(L"C:\\") + name + L".dll"));
    }
    auto fullScan = [&] {
        engine.BeginFullScan();
        engine.ScanControlSetServices(first);
        engine.EndFullScan();
    };
    fullScan();
    EXPECT_EQ(Services(first, L"HostedA").GetCommandLine(0), L"C:\\HostedA.dll");
    EXPECT_EQ(Services(first, L"HostedB").GetCommandLine(0), L"C:\\HostedB.dll");

    const wchar_t onlyA[] = L"HostedA\0";
    ASSERT_NO_FATAL_FAILURE(
        PutValue(HKEY_LOCAL_MACHINE, kSvcHost, group, REG_MULTI_SZ, onlyA, sizeof(onlyA)));
    fullScan();
    EXPECT_EQ(Services(first, L"HostedA").GetCommandLine(0), L"C:\\HostedA.dll");
    auto left = Services(first, L"HostedB");
    ASSERT_EQ(left.GetRowCount(), 1u);
    EXPECT_EQ(left.GetCommandLine(0), host + L" -k " + upperGroup);
    // Outside a full scan the list is read as it is now.
    EXPECT_EQ(engine.IsSvchostGroupService(L"HostedB", host + L" -k " + group, 0), 0);
}

TEST_F(EngineServices, StartTypeChangesRemoveAndAddTheRowOfTheirControlSetOnly) {
    engine.ScanControlSetServices(first);
    engine.ScanControlSetServices(second);
    ASSERT_EQ(Services(first, L"Eventlog").GetRowCount(), 1u);
    ASSERT_EQ(Services(second, L"Eventlog").GetRowCount(), 1u);
    const int kept = Services(second, L"Eventlog").GetKey(0);

    ASSERT_NO_FATAL_FAILURE(
        PutDword(HKEY_LOCAL_MACHINE, ServiceKey(first, L"Eventlog"), L"Start", 3));
    auto result =
        Handle(Event(WK_SERVICE_START, REG_EVENT_SET_VALUE, first, L"Eventlog", L"Start", L"3"));
    ASSERT_EQ(result.first, LP_CHANGE_DELETED);
    ASSERT_NE(last->details, nullptr);
    EXPECT_EQ(last->details->GetExEventType(), EXT_EVENT_LP_DELETED);
    EXPECT_EQ(last->details->GetParam4(), L"C:\\windows\\system32\\wevtsvc.dll");
    EXPECT_EQ(Services(first, L"Eventlog").GetRowCount(), 0u);
    EXPECT_EQ(Services(second, L"Eventlog").GetKey(0), kept);
    // Demand-start again: an unlisted service stays unlisted.
    EXPECT_EQ(
        Handle(Event(WK_SERVICE_START, REG_EVENT_SET_VALUE, first, L"Eventlog", L"Start", L"3"))
            .first,
        0u);

    ASSERT_NO_FATAL_FAILURE(
        PutDword(HKEY_LOCAL_MACHINE, ServiceKey(first, L"Eventlog"), L"Start", 2));
    result =
        Handle(Event(WK_SERVICE_START, REG_EVENT_SET_VALUE, first, L"Eventlog", L"Start", L"2"));
    ASSERT_EQ(result.first, LP_CHANGE_ADDED);
    ASSERT_NE(last->details, nullptr);
    EXPECT_EQ(last->details->GetExEventType(), EXT_EVENT_LP_CREATED);
    EXPECT_EQ(last->details->GetParam0AsInt(), LP_SERVICE);
    EXPECT_EQ(last->details->GetParam2(), first);
    EXPECT_EQ(last->details->GetParam4(), L"C:\\windows\\system32\\wevtsvc.dll");
    EXPECT_EQ(Services(first, L"Eventlog").GetKey(0), result.second);
    // The same start type again, and a changed "Type", report nothing.
    EXPECT_EQ(
        Handle(Event(WK_SERVICE_START, REG_EVENT_SET_VALUE, first, L"Eventlog", L"Start", L"2"))
            .first,
        0u);
    EXPECT_EQ(
        Handle(Event(WK_SERVICE_TYPE, REG_EVENT_SET_VALUE, first, L"Eventlog", L"Type", L"16"))
            .first,
        0u);
    // Deleting "Start" removes the row.
    ASSERT_EQ(
        TRVUtilities::RegDeleteValue(HKEY_LOCAL_MACHINE, ServiceKey(first, L"Eventlog"), L"Start"),
        1);
    EXPECT_EQ(
        Handle(Event(WK_SERVICE_START, REG_EVENT_DELETE_VALUE, first, L"Eventlog", L"Start")).first,
        LP_CHANGE_DELETED);
    EXPECT_EQ(Services(second, L"Eventlog").GetRowCount(), 1u);
}

TEST_F(EngineServices, ImagePathServiceDllAndDisplayNameChanges) {
    engine.ScanControlSetServices(first);
    const int eventlog = Services(first, L"Eventlog").GetKey(0);
    const int mount = Services(first, L"MountMgr").GetKey(0);

    // The hosted service's DLL.
    const std::wstring parameters = ServiceKey(first, L"Eventlog") + L"\\Parameters";
    ASSERT_NO_FATAL_FAILURE(
        PutString(HKEY_LOCAL_MACHINE, parameters, L"ServiceDll", L"C:\\other.dll"));
    auto result = Handle(Event(WK_SERVICE_DLL, REG_EVENT_SET_VALUE, first, L"Eventlog",
                               L"ServiceDll", L"C:\\other.dll", L"\\Parameters"));
    ASSERT_EQ(result, std::make_pair(std::uint32_t(LP_CHANGE_CHANGED), eventlog));
    ASSERT_NE(last->details, nullptr);
    EXPECT_EQ(last->details->GetParam4(), L"C:\\other.dll");
    EXPECT_EQ(last->details->GetParam5(), L"C:\\windows\\system32\\wevtsvc.dll");
    EXPECT_EQ(Services(first, L"Eventlog").GetCommandLine(0), L"C:\\other.dll");
    // A new "ImagePath" of a hosted service brings the row back to the DLL
    // the key holds.
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, parameters, L"ServiceDll",
                                      L"C:\\windows\\system32\\wevtsvc.dll"));
    std::wstring hostedImage;
    ASSERT_TRUE(TRVUtilities::RegReadString(HKEY_LOCAL_MACHINE, ServiceKey(first, L"Eventlog"),
                                            L"ImagePath", hostedImage));
    result = Handle(Event(WK_SERVICE_IMAGE_PATH, REG_EVENT_SET_VALUE, first, L"Eventlog",
                          L"ImagePath", hostedImage));
    EXPECT_EQ(result.first, LP_CHANGE_CHANGED);
    EXPECT_EQ(Services(first, L"Eventlog").GetCommandLine(0),
              L"C:\\windows\\system32\\wevtsvc.dll");
    // A driver knows no service DLL.
    EXPECT_EQ(Handle(Event(WK_SERVICE_DLL, REG_EVENT_DELETE_VALUE, first, L"MountMgr",
                           L"ServiceDll", L"", L"\\Parameters"))
                  .first,
              0u);
    ASSERT_EQ(TRVUtilities::RegDeleteValue(HKEY_LOCAL_MACHINE, parameters, L"ServiceDll"), 1);
    EXPECT_EQ(Handle(Event(WK_SERVICE_DLL, REG_EVENT_DELETE_VALUE, first, L"Eventlog",
                           L"ServiceDll", L"", L"\\Parameters")),
              std::make_pair(std::uint32_t(LP_CHANGE_DELETED), eventlog));

    // The driver's image path, its display name, then the value deleted;
    // the details name the driver's own type.
    const std::wstring mountKey = ServiceKey(first, L"MountMgr");
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, mountKey, L"ImagePath", L"C:\\new.sys"));
    result = Handle(Event(WK_SERVICE_IMAGE_PATH, REG_EVENT_SET_VALUE, first, L"MountMgr",
                          L"ImagePath", L"C:\\new.sys"));
    ASSERT_EQ(result, std::make_pair(std::uint32_t(LP_CHANGE_CHANGED), mount));
    ASSERT_NE(last->details, nullptr);
    EXPECT_EQ(last->details->GetParam0AsInt(), LP_DRIVER);
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, mountKey, L"ImagePath", L"c:\\NEW.sys"));
    EXPECT_EQ(Handle(Event(WK_SERVICE_IMAGE_PATH, REG_EVENT_SET_VALUE, first, L"MountMgr",
                           L"ImagePath", L"c:\\NEW.sys"))
                  .first,
              0u);
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, mountKey, L"DisplayName", L"Mounts"));
    result = Handle(Event(WK_SERVICE_DISPLAY_NAME, REG_EVENT_SET_VALUE, first, L"MountMgr",
                          L"DisplayName", L"Mounts"));
    ASSERT_EQ(result.first, LP_CHANGE_CHANGED);
    ASSERT_NE(last->details, nullptr);
    EXPECT_EQ(last->details->GetExEventType(), EXT_EVENT_LP_DISPLAY_NAME_CHANGED);
    EXPECT_EQ(Services(first, L"MountMgr").GetDisplayName(0), L"Mounts");
    EXPECT_EQ(Handle(Event(WK_SERVICE_DISPLAY_NAME, REG_EVENT_SET_VALUE, first, L"MountMgr",
                           L"DisplayName", L"Mounts"))
                  .first,
              0u);
    // Key deletions count through "ImagePath" only.
    EXPECT_EQ(Handle(Event(WK_SERVICE_START, REG_EVENT_DELETE_KEY, first, L"MountMgr", L"")).first,
              0u);
    EXPECT_EQ(Services(first, L"MountMgr").GetRowCount(), 1u);
    ASSERT_EQ(TRVUtilities::RegDeleteValue(HKEY_LOCAL_MACHINE, mountKey, L"ImagePath"), 1);
    EXPECT_EQ(Handle(Event(WK_SERVICE_IMAGE_PATH, REG_EVENT_DELETE_VALUE, first, L"MountMgr",
                           L"ImagePath")),
              std::make_pair(std::uint32_t(LP_CHANGE_DELETED), mount));
}

TEST_F(EngineServices, RescansFindEveryServiceAsStoredWithoutEvents) {
    engine.ScanControlSetServices(first);
    std::set<int> before;
    ASSERT_EQ(engine.GetDatabase()->RequestKeysFromTable(before, L"LoadPoints"), 1);
    for (int pass = 0; pass < 2; ++pass) {
        engine.BeginFullScan();
        engine.ScanControlSetServices(first);
        EXPECT_EQ(engine.HasScanChanged(), 0);
        // Rows of other control sets and families would be swept; keep to ours.
        EXPECT_EQ(engine.GetPendingDeletions().size(), 0u);
        engine.EndFullScan();
    }
    std::set<int> after, events;
    engine.GetDatabase()->RequestKeysFromTable(after, L"LoadPoints");
    engine.GetDatabase()->RequestKeysFromTable(events, L"ChangeEvents");
    EXPECT_EQ(after, before);
    EXPECT_TRUE(events.empty());
}

// A row a record adds takes the service key's name as the registry holds
// it, however the program spelled the key in its path (here "pm1" for the
// key "Pm1", a service its svchost group lists as "Pm1").
TEST_F(EngineServices, ARowARecordAddsTakesTheKeysSpellingAsTheRegistryHoldsIt) {
    const wchar_t members[] = L"Pm1\0Pm2\0";
    ASSERT_NO_FATAL_FAILURE(
        PutValue(HKEY_LOCAL_MACHINE, kSvcHost, group, REG_MULTI_SZ, members, sizeof(members)));
    const std::wstring image = L"%SystemRoot%\\system32\\svchost.exe -k " + group;
    struct Case {
        const wchar_t* key;       // as the registry holds it
        const wchar_t* recorded;  // as the record names it
        std::uint32_t kind;
        const wchar_t* value;
        const wchar_t* below;
    };
    const Case cases[] = {
        {L"Pm1", L"pm1", WK_SERVICE_DLL, L"ServiceDll", L"\\parameters"},
        {L"Pm2", L"PM2", WK_SERVICE_IMAGE_PATH, L"ImagePath", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.key)));
        const std::wstring key = ServiceKey(first, c.key);
        ASSERT_NO_FATAL_FAILURE(PutDword(HKEY_LOCAL_MACHINE, key, L"Type", 0x20));
        ASSERT_NO_FATAL_FAILURE(PutDword(HKEY_LOCAL_MACHINE, key, L"Start", 2));
        ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, key, L"ImagePath", image));
        ASSERT_NO_FATAL_FAILURE(
            PutString(HKEY_LOCAL_MACHINE, key + L"\\Parameters", L"ServiceDll", L"C:\\pm.dll"));
        const std::wstring data = *c.below ? L"C:\\pm.dll" : image;
        const auto result = Handle(Event(c.kind, REG_EVENT_SET_VALUE, first, c.recorded, c.value,
                                         data, c.below));
        ASSERT_EQ(result.first, std::uint32_t(LP_CHANGE_ADDED));
        const LoadPointResultTable row = Services(first, c.recorded);
        ASSERT_EQ(row.GetRowCount(), 1u);
        EXPECT_EQ(row.GetEntryName(0), c.key);
        EXPECT_EQ(row.GetCommandLine(0), L"C:\\pm.dll");
        ASSERT_NE(last->details, nullptr);
        EXPECT_EQ(last->details->GetParam1(), c.key);
    }
}
