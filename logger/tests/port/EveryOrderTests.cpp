// A load point whose row comes from more than one value or key, written in
// every order an installer may use, through the stand-in's replay of exact
// driver records: once with each record handled as it comes (the registry
// as it stood at that record), once with all of them waiting in the queue
// (the registry already at its end). Every order must give the same row and
// one "added" event carrying the installing process, and nothing the next
// full scan would still add, change or delete. Behind a periodic scan each
// case is held against itself with fresh names and no scan: the same
// events (kind, process, names and values) and rows, and no summary of the
// scan's own.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <set>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LoggerTestUtil.h"
#include "engine/Engine.h"
#include "engine/LoadPointTypesLogger.h"
#include "engine/RecordedValues.h"
#include "families/StartupFolders.h"
#include "port/DriverEntries.h"
#include "port/DriverPort.h"
#include "port/RecordCollector.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Services.h"
#include "TRVUtilities/Text.h"
#include "TRVUtilities/Time.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "EveryOrderHarness.h"
#include "fixtures/TaskFixtures.h"
#include "testsupport/TestSupport.h"

using namespace everyorder;

namespace {

// A row as a case leaves it, and as the next full scan must find it.
struct Left {
    int type;
    std::wstring scope;
    std::wstring entry;
    std::wstring row;
};

using loggertest::FreshClsid;

}  // namespace

TEST_F(ReplayedRecords, EveryOrderOfAnInstallGivesTheSameRowAndOneAddedEventOfTheInstaller) {
    const std::wstring stem = testsupport::UniqueName(L"VoOrd");
    const std::wstring group = stem + L"Group";
    const std::wstring components = L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\";
    const std::wstring kTaskCache =
        L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\Tasks\\";
    // The scheduler's own folder (CSIDL_SYSTEM's "Tasks").
    const std::wstring taskFolder = TRVUtilities::GetSpecialFolder(37) + L"\\Tasks";
    ::CreateDirectoryW(taskFolder.c_str(), nullptr);
    const std::wstring nameSpaces = L"SYSTEM\\" + set +
                                    L"\\Services\\WinSock2\\Parameters\\NameSpace_Catalog5\\"
                                    L"Catalog_Entries64\\";
    // One family: what it writes for an entry, the row it must end with,
    // and what the "added" event carries when every record waits ("" where
    // a later record of the class completes it).
    struct Family {
        const char* what;
        int type;
        bool ofControlSet;
        std::function<std::vector<Write>(const std::wstring& id, const std::wstring& clsid)>
            writes;
        std::function<std::wstring(const std::wstring& id, const std::wstring& clsid)> row;
        std::function<std::wstring(const std::wstring& id)> addedWhenWaiting;
        // Decided only once every value it needs is known: one event when
        // all records wait.
        bool decidedWhole;
        // Dropped from the provider order afterwards.
        bool dropFromOrder;
        bool inGroup = false;
    };
    auto dll = [](const std::wstring& id) { return L"C:\\order\\" + id + L".dll"; };
    auto exe = [](const std::wstring& id) { return L"C:\\order\\" + id + L".exe"; };
    const Family families[] = {
        {"service of its own process", LP_SERVICE, true,
         [&](const std::wstring& id, const std::wstring&) {
             const std::wstring key = ServiceKey(id);
             return std::vector<Write>{Number(key, L"Type", SERVICE_WIN32_OWN_PROCESS),
                                       Number(key, L"Start", SERVICE_AUTO_START),
                                       Text(key, L"ImagePath", exe(id), REG_EXPAND_SZ),
                                       Text(key, L"DisplayName", L"Service " + id)};
         },
         [&](const std::wstring& id, const std::wstring&) {
             return exe(id) + L"|Service " + id;
         },
         exe, true, false},
        {"driver", LP_DRIVER, true,
         [&](const std::wstring& id, const std::wstring&) {
             const std::wstring key = ServiceKey(id);
             return std::vector<Write>{
                 Number(key, L"Type", SERVICE_KERNEL_DRIVER),
                 Number(key, L"Start", SERVICE_SYSTEM_START),
                 Text(key, L"ImagePath", L"System32\\drivers\\" + id + L".sys", REG_EXPAND_SZ)};
         },
         [&](const std::wstring& id, const std::wstring&) {
             return L"System32\\drivers\\" + id + L".sys|";
         },
         [](const std::wstring& id) { return L"System32\\drivers\\" + id + L".sys"; }, true,
         false},
        {"service in a svchost group", LP_SERVICE, true,
         [&](const std::wstring& id, const std::wstring&) {
             const std::wstring key = ServiceKey(id);
             return std::vector<Write>{
                 Number(key, L"Type", SERVICE_WIN32_SHARE_PROCESS),
                 Number(key, L"Start", SERVICE_AUTO_START),
                 Text(key, L"ImagePath", L"%SystemRoot%\\System32\\svchost.exe -k " + group,
                      REG_EXPAND_SZ),
                 Text(key + L"\\Parameters", L"ServiceDll", dll(id), REG_EXPAND_SZ)};
         },
         [&](const std::wstring& id, const std::wstring&) { return dll(id) + L"|"; }, dll, true,
         false, true},
        {"network provider and its order", LP_NETWORK_PROVIDER, true,
         [&](const std::wstring& id, const std::wstring&) {
             const std::wstring key = ServiceKey(id) + L"\\NetworkProvider";
             Write order = Text(OrderKey(), L"ProviderOrder", id);
             order.appendToOrder = true;
             return std::vector<Write>{Text(key, L"Name", L"Net " + id),
                                       Text(key, L"ProviderPath", dll(id), REG_EXPAND_SZ), order};
         },
         [&](const std::wstring& id, const std::wstring&) { return dll(id) + L"|Net " + id; }, dll,
         false, true},
        {"Active Setup component", LP_ACTIVE_SETUP, false,
         [&](const std::wstring& id, const std::wstring&) {
             return std::vector<Write>{Text(components + id, L"", L"Component " + id),
                                       Text(components + id, L"StubPath", exe(id))};
         },
         [&](const std::wstring& id, const std::wstring&) {
             return exe(id) + L"|Component " + id;
         },
         exe, false, false},
        {"Winsock name-space provider", LP_NAMESPACE_PROVIDER, true,
         [&](const std::wstring& id, const std::wstring&) {
             return std::vector<Write>{
                 Text(nameSpaces + id, L"DisplayString", L"Space " + id),
                 Text(nameSpaces + id, L"LibraryPath", dll(id), REG_EXPAND_SZ)};
         },
         [&](const std::wstring& id, const std::wstring&) { return dll(id) + L"|Space " + id; },
         dll, false, false},
        {"scheduled task", LP_SCHEDULED_TASK, false,
         [&](const std::wstring& id, const std::wstring&) {
             return std::vector<Write>{
                 Text(kTaskCache + id, L"Path", L"\\" + id),
                 File(taskFolder + L"\\" + id,
                      fixtures::TaskUtf16WithMark(fixtures::TaskXml(
                          fixtures::kTaskEnabled, fixtures::TaskExec(exe(id), L"-run"))))};
         },
         [&](const std::wstring& id, const std::wstring&) {
             return exe(id) + L" -run|\\" + id;
         },
         [&](const std::wstring& id) { return exe(id) + L" -run"; }, true, false},
        {"delay-load class", LP_SHELL_DELAY_LOAD, false,
         [&](const std::wstring& id, const std::wstring& clsid) {
             const std::wstring key = L"SOFTWARE\\Classes\\CLSID\\" + clsid;
             return std::vector<Write>{Text(kDelayLoad, id, clsid),
                                       Text(key, L"", L"Class " + id),
                                       Text(key + L"\\InprocServer32", L"", dll(id))};
         },
         [&](const std::wstring& id, const std::wstring& clsid) {
             return clsid + L"| -> Class " + id + L"|" + dll(id);
         },
         nullptr, false, false},
        {"delay-load class registered without a name", LP_SHELL_DELAY_LOAD, false,
         [&](const std::wstring& id, const std::wstring& clsid) {
             const std::wstring key = L"SOFTWARE\\Classes\\CLSID\\" + clsid;
             return std::vector<Write>{Text(kDelayLoad, id, clsid),
                                       Text(key + L"\\InprocServer32", L"", dll(id))};
         },
         [&](const std::wstring& id, const std::wstring& clsid) {
             return clsid + L"| -> |" + dll(id);
         },
         nullptr, false, false},
    };

    struct Done {
        int type;
        std::wstring scope;
        std::wstring entry;
        std::wstring row;
    };
    std::vector<Done> done;
    std::vector<std::wstring> hosted;
    int number = 0;
    for (const Family& family : families) {
        SCOPED_TRACE(family.what);
        const std::size_t count = family.writes(L"x", L"{x}").size();
        std::vector<std::size_t> steps(count);
        for (std::size_t i = 0; i < count; ++i) steps[i] = i;
        do {
            for (const bool waiting : {false, true}) {
                const std::wstring id = stem + L"-" + std::to_wstring(++number);
                const std::wstring clsid = FreshClsid();
                std::wstring orderText;
                for (std::size_t step : steps) orderText += std::to_wstring(step);
                SCOPED_TRACE(testing::PrintToString(orderText + (waiting ? L" waiting" : L" handled") +
                                                    L" " + id));
                trees.push_back(ServiceKey(id));
                trees.push_back(components + id);
                trees.push_back(nameSpaces + id);
                trees.push_back(L"SOFTWARE\\Classes\\CLSID\\" + clsid);
                trees.push_back(kTaskCache + id);
                files.push_back(taskFolder + L"\\" + id);
                values.emplace_back(kDelayLoad, id);
                if (family.inGroup) {
                    // The group lists the service before any of its values come.
                    hosted.push_back(id);
                    ASSERT_TRUE(TRVUtilities::WriteRegistryMultiString(
                        HKEY_LOCAL_MACHINE, kSvcHost, group,
                        TRVUtilities::StringList(hosted.begin(), hosted.end())));
                }
                const std::vector<Write> all = family.writes(id, clsid);
                std::vector<Write> writes;
                for (std::size_t step : steps) writes.push_back(all[step]);
                const int first = LastEventKey() + 1;
                ASSERT_NO_FATAL_FAILURE(Install(writes, waiting));
                const std::wstring scope = family.ofControlSet ? set : L"";
                EXPECT_EQ(RowText(family.type, scope, id), family.row(id, clsid));
                const int key = RowKey(family.type, scope, id);
                // Every order is tried whatever an earlier one gave.
                const std::vector<SeenEvent> added = EventsOf(key, first, EVENT_LP_ADDED);
                EXPECT_EQ(added.size(), 1u);
                for (const SeenEvent& event : added) {
                    EXPECT_NE(ProcessPath(event.process).find(L"logger_tests.exe"),
                              std::wstring::npos)
                        << testing::PrintToString(ProcessPath(event.process));
                    if (waiting && family.addedWhenWaiting) {
                        EXPECT_EQ(event.command, family.addedWhenWaiting(id));
                    }
                }
                EXPECT_TRUE(EventsOf(key, first, EVENT_LP_DELETED).empty());
                if (waiting && family.decidedWhole) {
                    EXPECT_EQ(CountEvents(first), 1);
                }
                if (family.dropFromOrder && key > 0) {
                    // The order without it: its row goes, one "deleted" event.
                    const int dropped = LastEventKey() + 1;
                    std::wstring now;
                    ASSERT_TRUE(TRVUtilities::RegReadString(HKEY_LOCAL_MACHINE, OrderPath(),
                                                            L"ProviderOrder", now));
                    std::wstring without = now.substr(0, now.size() - id.size());
                    if (!without.empty() && without.back() == L',') without.pop_back();
                    ASSERT_EQ(now.substr(without.size() + (without.empty() ? 0 : 1)), id);
                    ASSERT_NO_FATAL_FAILURE(
                        Deliver({Perform(Text(OrderKey(), L"ProviderOrder", without))}));
                    EXPECT_EQ(RowText(family.type, scope, id), L"<none>");
                    EXPECT_EQ(EventsOf(key, dropped, EVENT_LP_DELETED).size(), 1u);
                    EXPECT_EQ(CountEvents(dropped), 1);
                } else {
                    done.push_back({family.type, scope, id, family.row(id, clsid)});
                }
            }
        } while (std::next_permutation(steps.begin(), steps.end()));
    }
    // The next full scan finds every row as the records left it.
    const int last = LastEventKey() + 1;
    ASSERT_EQ(engine.Rescan(0), 1);
    engine.SettleScan();
    EXPECT_EQ(CountEvents(last), 0);
    for (const Done& d : done) {
        EXPECT_EQ(RowText(d.type, d.scope, d.entry), d.row) << testing::PrintToString(d.entry);
    }
    // So does the scan of a start, which looks every class up again: a
    // class without a name keeps its server, a named one its name.
    const int started = LastEventKey() + 1;
    ASSERT_EQ(engine.Rescan(1), 1);
    for (const Done& d : done) {
        EXPECT_EQ(RowText(d.type, d.scope, d.entry), d.row) << testing::PrintToString(d.entry);
        const int key = RowKey(d.type, d.scope, d.entry);
        for (int kind : {EVENT_LP_ADDED, EVENT_LP_CHANGED, EVENT_LP_DELETED}) {
            EXPECT_TRUE(EventsOf(key, started, kind).empty()) << testing::PrintToString(d.entry);
        }
    }
    TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kSvcHost, group);
}

TEST_F(ReplayedRecords, ChangesOfListedRowsDecidedWhileOtherRecordsOfTheirKeysWait) {
    // Each shape: an entry installed first (its records handled as they
    // come), then records that all wait; the events they give and the row
    // they leave.
    const std::wstring stem = testsupport::UniqueName(L"VoWait");
    const std::wstring group = stem + L"Group";
    const std::wstring service = stem + L"Svc";
    const std::wstring provider = stem + L"Net";
    const std::wstring hooked = stem + L"Nul";
    const std::wstring entry = stem + L"Load";
    const std::wstring firstClass = FreshClsid();
    const std::wstring secondClass = FreshClsid();
    const std::wstring classes = L"SOFTWARE\\Classes\\CLSID\\";
    for (const std::wstring& name : {service, provider, hooked}) trees.push_back(ServiceKey(name));
    trees.push_back(classes + firstClass);
    trees.push_back(classes + secondClass);
    values.emplace_back(kDelayLoad, entry);
    values.emplace_back(kSvcHost, group);
    const std::wstring providerKey = ServiceKey(provider) + L"\\NetworkProvider";
    Write listed = Text(OrderKey(), L"ProviderOrder", provider);
    listed.appendToOrder = true;
    auto orderAsItIs = [&] {
        std::wstring now;
        TRVUtilities::RegReadString(HKEY_LOCAL_MACHINE, OrderPath(), L"ProviderOrder", now);
        return Text(OrderKey(), L"ProviderOrder", now);
    };
    // "kind:shown:command:old" of each event.
    auto summary = [&](int rowKey, int first) {
        std::vector<std::wstring> out;
        for (int kind : {EVENT_LP_ADDED, EVENT_LP_CHANGED, EVENT_LP_DELETED})
            for (const SeenEvent& e : EventsOf(rowKey, first, kind))
                out.push_back(std::to_wstring(kind) + L":" + e.shown + L":" + e.command + L":" +
                              e.old);
        return out;
    };
    const std::wstring changed = std::to_wstring(EVENT_LP_CHANGED) + L":";
    const std::wstring added = std::to_wstring(EVENT_LP_ADDED) + L":";

    // A service moved into a svchost group: its ImagePath record is handled
    // while the record of its ServiceDll waits; the row follows the DLL
    // without being dropped first.
    ASSERT_TRUE(TRVUtilities::WriteRegistryMultiString(HKEY_LOCAL_MACHINE, kSvcHost, group,
                                                       TRVUtilities::StringList{service}));
    const std::wstring key = ServiceKey(service);
    ASSERT_NO_FATAL_FAILURE(Install({Number(key, L"Type", SERVICE_WIN32_OWN_PROCESS),
                                     Number(key, L"Start", SERVICE_AUTO_START),
                                     Text(key, L"ImagePath", L"C:\\wait\\own.exe", REG_EXPAND_SZ)},
                                    false));
    int row = RowKey(LP_SERVICE, set, service);
    ASSERT_GT(row, 0);
    int first = LastEventKey() + 1;
    ASSERT_NO_FATAL_FAILURE(Install(
        {Text(key, L"ImagePath", L"%SystemRoot%\\System32\\svchost.exe -k " + group, REG_EXPAND_SZ),
         Text(key + L"\\Parameters", L"ServiceDll", L"C:\\wait\\hosted.dll", REG_EXPAND_SZ)},
        true));
    EXPECT_EQ(summary(row, first),
              std::vector<std::wstring>{changed + service + L":C:\\wait\\hosted.dll:C:\\wait\\own.exe"});
    EXPECT_EQ(RowText(LP_SERVICE, set, service), L"C:\\wait\\hosted.dll|");

    // A listed provider: the order handled while a change of its path, then
    // of its name, waits behind it. It stays listed, and each change is its
    // own record's.
    ASSERT_NO_FATAL_FAILURE(Install({Text(providerKey, L"ProviderPath", L"C:\\wait\\p1.dll"),
                                     Text(providerKey, L"Name", L"First name"), listed},
                                    false));
    row = RowKey(LP_NETWORK_PROVIDER, set, provider);
    ASSERT_GT(row, 0);
    first = LastEventKey() + 1;
    ASSERT_NO_FATAL_FAILURE(
        Install({orderAsItIs(), Text(providerKey, L"ProviderPath", L"C:\\wait\\p2.dll")}, true));
    EXPECT_EQ(summary(row, first),
              std::vector<std::wstring>{changed + L"First name:C:\\wait\\p2.dll:C:\\wait\\p1.dll"});
    first = LastEventKey() + 1;
    ASSERT_NO_FATAL_FAILURE(
        Install({orderAsItIs(), Text(providerKey, L"Name", L"Second name")}, true));
    EXPECT_EQ(summary(row, first),
              std::vector<std::wstring>{changed + L"Second name:Second name:First name"});
    EXPECT_EQ(RowText(LP_NETWORK_PROVIDER, set, provider), L"C:\\wait\\p2.dll|Second name");

    // A value named "ImagePath", a NUL and more, set among the records of a
    // new service: it is another value, and the service runs its ImagePath.
    using namespace std::string_literals;
    const std::wstring hookedKey = ServiceKey(hooked);
    const std::wstring longer = L"ImagePath\0Tail"s;
    first = LastEventKey() + 1;
    std::vector<std::string> records;
    for (const Write& write :
         {Number(hookedKey, L"Type", SERVICE_WIN32_OWN_PROCESS),
          Number(hookedKey, L"Start", SERVICE_AUTO_START),
          Text(hookedKey, L"ImagePath", L"C:\\wait\\plain.exe", REG_EXPAND_SZ)})
        records.push_back(Perform(write));
    HKEY root = nullptr;
    std::wstring kept;
    ASSERT_TRUE(KeptAt(hookedKey, root, kept));
    ASSERT_EQ(loggertest::SetCountedValue(kept.c_str(), longer, L"C:\\wait\\tail.exe"), 0);
    records.push_back(Record(Lookout::kRegistrySetValue, hookedKey, longer, REG_SZ,
                             fixtures::Utf16(L"C:\\wait\\tail.exe")));
    records.push_back(Perform(Text(hookedKey, L"DisplayName", L"Hooked")));
    ASSERT_NO_FATAL_FAILURE(Deliver(records));
    row = RowKey(LP_SERVICE, set, hooked);
    ASSERT_GT(row, 0);
    EXPECT_EQ(summary(row, first),
              std::vector<std::wstring>{added + L"Hooked:C:\\wait\\plain.exe:"});

    // A list entry switched to another class whose key is deleted while
    // the switch waits: the deletion changes no value of the class by name,
    // so nothing of the class named before is carried over.
    const std::wstring firstKey = classes + firstClass;
    ASSERT_NO_FATAL_FAILURE(Install({Text(firstKey, L"", L"First class"),
                                     Text(firstKey + L"\\InprocServer32", L"", L"C:\\wait\\c1.dll"),
                                     Text(kDelayLoad, entry, firstClass)},
                                    false));
    EXPECT_EQ(RowText(LP_SHELL_DELAY_LOAD, L"", entry),
              firstClass + L"| -> First class|C:\\wait\\c1.dll");
    row = RowKey(LP_SHELL_DELAY_LOAD, L"", entry);
    Perform(Text(classes + secondClass, L"", L"Second class"));
    Perform(Text(classes + secondClass + L"\\InprocServer32", L"", L"C:\\wait\\c2.dll"));
    first = LastEventKey() + 1;
    std::vector<std::string> switched = {Perform(Text(kDelayLoad, entry, secondClass))};
    ASSERT_TRUE(KeptAt(classes + secondClass, root, kept));
    ASSERT_EQ(::RegDeleteTreeW(root, kept.c_str()), ERROR_SUCCESS);
    switched.push_back(Record(Lookout::kRegistryDeleteKey, classes + secondClass, L"", REG_NONE,
                              std::string()));
    ASSERT_NO_FATAL_FAILURE(Deliver(switched));
    for (int kind : {EVENT_LP_CHANGED, EVENT_LP_DELETED}) {
        for (const SeenEvent& e : EventsOf(row, first, kind)) {
            EXPECT_NE(e.shown, L"First class");
            EXPECT_NE(e.command, L"C:\\wait\\c1.dll");
        }
    }
    EXPECT_EQ(RowText(LP_SHELL_DELAY_LOAD, L"", entry).rfind(secondClass + L"|", 0), 0u);
    EXPECT_EQ(RowText(LP_SHELL_DELAY_LOAD, L"", entry).find(L"First class"), std::wstring::npos);
}

TEST_F(ReplayedRecords, NotesOfHandledRecordsGoWithTheRecordsThatWaitedBehindThem) {
    // Thousands of watched keys deleted, each while an unwatched record
    // below it waits: once those are handled nothing of the keys is kept.
    const std::wstring stem = testsupport::UniqueName(L"VoNote");
    std::vector<std::string> records;
    for (int i = 0; i < 2000; ++i) {
        const std::wstring key = ServiceKey(stem + std::to_wstring(i));
        records.push_back(Record(Lookout::kRegistryDeleteKey, key, L"", REG_NONE, std::string()));
        records.push_back(Record(Lookout::kRegistrySetValue, key + L"\\Enum", L"Count", REG_SZ,
                                 fixtures::Utf16(L"1")));
    }
    ASSERT_NO_FATAL_FAILURE(Deliver(records));
    EXPECT_EQ(engine.NotedRecordKeys(), 0u);
}

namespace {

// Every order of `count` steps; bounded (make test), those the filter keeps.
std::vector<std::vector<std::size_t>> Orders(
    std::size_t count, bool bounded,
    const std::function<bool(const std::vector<std::size_t>&)>& keep) {
    std::vector<std::size_t> steps(count);
    for (std::size_t i = 0; i < count; ++i) steps[i] = i;
    std::vector<std::vector<std::size_t>> out;
    do {
        if (!bounded || keep(steps)) out.push_back(steps);
    } while (std::next_permutation(steps.begin(), steps.end()));
    return out;
}

std::vector<std::vector<std::size_t>> Orders(std::size_t count) {
    return Orders(count, false, nullptr);
}

}  // namespace

TEST_F(ReplayedRecords, EveryRegisteredFamilyInEveryOrderOfItsValues) {
    EveryFamilyTable(false);
}

// A change written while the periodic scan runs waits behind it: the scan
// has taken it into the row when its records come. Each still gives one
// event of its own with the process that made it, and a class list reads
// the class the entry names now.
TEST_F(ReplayedRecords, EveryRegisteredFamilyWithItsRecordsAfterAPeriodicScan) {
    EveryFamilyTable(true);
}

// Shapes of changes that a scan's notes could not give back as their
// records give them: several writers, settings, names, classes, files and
// records that come only after the scan's grace. Each is run at once and
// behind a periodic scan with fresh names, and must give the same.
TEST_F(ReplayedRecords, EveryRegisteredFamilyShapeBehindAScanGivesWhatAtOnceGives) {
    std::wstring sid;
    for (const std::wstring& hive : engine.GetUserHives())
        if (hive.rfind(L"S-1-5-21-", 0) == 0) sid = hive;
    ASSERT_FALSE(sid.empty());
    const std::wstring cv = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
    const std::wstring run = cv + L"Run";
    const std::wstring userRun = L"\\REGISTRY\\USER\\" + sid + L"\\" + run;
    const std::wstring appInit = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
    const std::wstring classes = L"SOFTWARE\\Classes\\CLSID\\";
    const std::wstring objects = cv + L"Explorer\\Browser Helper Objects\\";
    const std::wstring components = L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\";
    const std::wstring center = L"SOFTWARE\\Microsoft\\Verozaru Center";
    const std::wstring cache =
        L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\Tasks\\";
    const std::wstring taskFolder = TRVUtilities::GetSpecialFolder(37) + L"\\Tasks";
    ::CreateDirectoryW(taskFolder.c_str(), nullptr);
    const std::wstring startup = TRVUtilities::GetSpecialFolder(0x18);
    ASSERT_FALSE(startup.empty());
    loggertest::CreateFolderTree(startup);
    auto exe = [](const std::wstring& tag) { return L"C:\\shape\\" + tag + L".exe"; };
    auto dll = [](const std::wstring& tag) { return L"C:\\shape\\" + tag + L".dll"; };
    auto act = [](const Write& w, bool other = false) {
        return Act{[w] {
                       return w.file.empty() ? std::vector<std::string>{Perform(w)}
                                             : PerformFile(w);
                   },
                   other};
    };
    auto restoreAct = [](const std::wstring& key, const std::wstring& name) {
        const Kept kept = ReadKept(key, name);
        return Act{[key, name, kept] {
            return std::vector<std::string>{PerformRestore(key, name, kept)};
        }};
    };
    auto deleteKeyAct = [](const std::wstring& key, bool other = false) {
        return Act{[key] { return std::vector<std::string>{PerformDeleteKey(key)}; }, other};
    };
    auto classOf = [&](const std::wstring& clsid, const std::wstring& tag, bool other = false) {
        return std::vector<Act>{act(Text(classes + clsid, L"", L"Class " + tag), other),
                                act(Text(classes + clsid + L"\\InprocServer32", L"", dll(tag)),
                                    other)};
    };
    auto keepIds = [&](const Ids& ids) {
        for (const std::wstring& tree :
             {ServiceKey(ids.id), ServiceKey(L"a" + ids.id), classes + ids.clsid, classes + ids.other, objects + ids.clsid,
              components + ids.id, cache + ids.id})
            trees.push_back(tree);
        values.emplace_back(run, ids.id);
        values.emplace_back(userRun, ids.id);
        values.emplace_back(kDelayLoad, ids.id);
        files.push_back(taskFolder + L"\\" + ids.id);
        files.push_back(startup + L"\\" + ids.id + L".lnk");
    };
    auto taskFile = [&](const Ids& ids, const std::wstring& clsid) {
        return File(taskFolder + L"\\" + ids.id,
                    fixtures::TaskUtf16WithMark(fixtures::TaskXml(
                        fixtures::kTaskEnabled,
                        L"<ComHandler><ClassId>" + clsid + L"</ClassId></ComHandler>")));
    };
    auto service = [&](const Ids& ids, DWORD type, const std::wstring& image) {
        const std::wstring key = ServiceKey(ids.id);
        std::vector<Act> acts = {act(Number(key, L"Type", type)),
                                 act(Number(key, L"Start", SERVICE_AUTO_START)),
                                 act(Text(key, L"ImagePath", image, REG_EXPAND_SZ))};
        if (type != SERVICE_KERNEL_DRIVER)
            acts.push_back(act(Text(key, L"DisplayName", L"Service " + ids.id)));
        return acts;
    };
    auto one = [](int type, std::wstring scope, std::function<std::wstring(const Ids&)> entry) {
        return [=](const Ids& ids) { return std::vector<RowId>{{type, scope, entry(ids)}}; };
    };
    auto byId = [](const Ids& ids) { return ids.id; };
    // The at-once run gives one event of this kind by this process, holding
    // each of these texts.
    auto oneEvent = [](int kind, std::vector<std::wstring> texts) {
        return [=](const Outcome& atOnce) {
            ASSERT_EQ(atOnce.events.size(), 1u) << SideBySide(atOnce.events, {}, "at once", "");
            const std::wstring& e = atOnce.events[0];
            EXPECT_EQ(e.rfind(std::to_wstring(kind) + L" ", 0), 0u) << Narrow(e);
            EXPECT_NE(e.find(L"| this process"), std::wstring::npos) << Narrow(e);
            for (const std::wstring& text : texts)
                EXPECT_NE(e.find(text), std::wstring::npos) << Narrow(text) << " in " << Narrow(e);
        };
    };

    std::vector<std::pair<Twin, Mode>> twins;
    auto add = [&](Twin twin, Mode mode = Mode::BehindScan) {
        if (!twin.keep) twin.keep = keepIds;
        twins.emplace_back(std::move(twin), mode);
    };

    add({"a value changed twice by one process: no step back to the older data",
         [&](const Ids& ids) {
             Plan plan;
             plan.before = {act(Text(run, ids.id, exe(ids.id + L"A")))};
             plan.behind = {act(Text(run, ids.id, exe(ids.id + L"B"))),
                            act(Text(run, ids.id, exe(ids.id + L"C")))};
             return plan;
         },
         one(LP_RUN, L"", byId)});
    add({"the same entry name in the machine's and the user's Run",
         [&](const Ids& ids) {
             Plan plan;
             plan.before = {act(Text(run, ids.id, exe(ids.id))),
                            act(Text(userRun, ids.id, exe(ids.id)))};
             plan.behind = {act(Text(run, ids.id, exe(ids.id + L"M"))),
                            act(Text(userRun, ids.id, exe(ids.id + L"U")), true)};
             return plan;
         },
         [&](const Ids& ids) {
             return std::vector<RowId>{{LP_RUN, L"", ids.id}, {LP_USER_RUN, sid, ids.id}};
         }});
    for (const wchar_t* setting : {L"AntiVirusOverride", L"AntiVirusDisableNotify"}) {
        const std::wstring name = setting;
        add({"the watched setting " + Narrow(name) + " set",
             [&, name](const Ids&) {
                 Plan plan;
                 plan.after = {restoreAct(center, name)};
                 plan.behind = {act(Number(center, name, 1))};
                 return plan;
             },
             [](const Ids&) { return std::vector<RowId>{}; }, nullptr,
             oneEvent(EVENT_SETTING_CHANGED, {})});
        add({"the watched setting " + Narrow(name) + " put back",
             [&, name](const Ids&) {
                 Plan plan;
                 plan.behind = {restoreAct(center, name)};
                 plan.before = {act(Number(center, name, 1))};
                 return plan;
             },
             [](const Ids&) { return std::vector<RowId>{}; }, nullptr,
             oneEvent(EVENT_SETTING_CHANGED, {})});
    }
    add({"a service's display name changed",
         [&](const Ids& ids) {
             Plan plan;
             plan.before = service(ids, SERVICE_WIN32_OWN_PROCESS, exe(ids.id));
             plan.behind = {act(Text(ServiceKey(ids.id), L"DisplayName", L"Renamed " + ids.id))};
             return plan;
         },
         one(LP_SERVICE, set, byId), nullptr,
         oneEvent(EVENT_LP_CHANGED, {L"Renamed <id>", L"Service <id>"})});
    add({"an Active Setup component's name changed",
         [&](const Ids& ids) {
             Plan plan;
             plan.before = {act(Text(components + ids.id, L"", L"Component " + ids.id)),
                            act(Text(components + ids.id, L"StubPath", exe(ids.id)))};
             plan.behind = {act(Text(components + ids.id, L"", L"Renamed " + ids.id))};
             return plan;
         },
         one(LP_ACTIVE_SETUP, L"", byId), nullptr,
         oneEvent(EVENT_LP_CHANGED, {L"Renamed <id>", L"Component <id>"})});
    add({"a network provider's name changed",
         [&](const Ids& ids) {
             const std::wstring key = ServiceKey(ids.id) + L"\\NetworkProvider";
             Write listed = Text(OrderKey(), L"ProviderOrder", ids.id);
             listed.appendToOrder = true;
             Write dropped = listed;
             dropped.appendToOrder = false;
             dropped.removeFromOrder = true;
             Plan plan;
             plan.before = {act(Text(key, L"Name", L"Net " + ids.id)),
                            act(Text(key, L"ProviderPath", dll(ids.id), REG_EXPAND_SZ)),
                            act(listed)};
             plan.behind = {act(Text(key, L"Name", L"Renamed " + ids.id))};
             plan.after = {act(dropped)};
             return plan;
         },
         one(LP_NETWORK_PROVIDER, set, byId), nullptr,
         oneEvent(EVENT_LP_CHANGED, {L"Renamed <id>", L"Net <id>"})});
    // Two providers, the name of one inside the other's, listed and
    // dropped from the order by two processes.
    auto provider = [&](const std::wstring& name) {
        const std::wstring key = ServiceKey(name) + L"\\NetworkProvider";
        return std::vector<Act>{act(Text(key, L"Name", L"Net " + name)),
                                act(Text(key, L"ProviderPath", dll(name), REG_EXPAND_SZ))};
    };
    auto inOrder = [&](const std::wstring& name, bool listed, bool other = false) {
        Write w = Text(OrderKey(), L"ProviderOrder", name);
        w.appendToOrder = listed;
        w.removeFromOrder = !listed;
        return act(w, other);
    };
    auto providers = [&](const Ids& ids) {
        return std::vector<RowId>{{LP_NETWORK_PROVIDER, set, L"a" + ids.id},
                                  {LP_NETWORK_PROVIDER, set, ids.id}};
    };
    add({"two processes list a provider each, the first's name holding the second's",
         [&](const Ids& ids) {
             Plan plan;
             for (const std::wstring& name : {L"a" + ids.id, ids.id})
                 for (const Act& a : provider(name)) plan.before.push_back(a);
             plan.behind = {inOrder(L"a" + ids.id, true), inOrder(ids.id, true, true)};
             plan.after = {inOrder(L"a" + ids.id, false), inOrder(ids.id, false)};
             return plan;
         },
         providers});
    add({"two processes drop a provider each, the first's name held by the second's",
         [&](const Ids& ids) {
             Plan plan;
             for (const std::wstring& name : {L"a" + ids.id, ids.id})
                 for (const Act& a : provider(name)) plan.before.push_back(a);
             plan.before.push_back(inOrder(L"a" + ids.id, true));
             plan.before.push_back(inOrder(ids.id, true));
             plan.behind = {inOrder(ids.id, false), inOrder(L"a" + ids.id, false, true)};
             return plan;
         },
         providers});
    add({"a helper object whose class another process registers",
         [&](const Ids& ids) {
             Plan plan;
             plan.behind = {act(Text(objects + ids.clsid, L"", L""))};
             for (const Act& a : classOf(ids.clsid, ids.id, true)) plan.behind.push_back(a);
             plan.behind.back().watched = true;
             plan.after = {deleteKeyAct(objects + ids.clsid)};
             plan.after.back().watched = true;
             return plan;
         },
         one(LP_BHO, L"", [](const Ids& ids) { return ids.clsid; })});
    for (const bool deletedFirst : {false, true}) {
        add({std::string("a service changed while another process deletes a key below it, ") +
                 (deletedFirst ? "first" : "after"),
             [&, deletedFirst](const Ids& ids) {
                 Plan plan;
                 plan.before = service(ids, SERVICE_WIN32_OWN_PROCESS, exe(ids.id));
                 plan.before.push_back(
                     act(Text(ServiceKey(ids.id) + L"\\Parameters", L"Level", L"1")));
                 plan.behind = {act(Text(ServiceKey(ids.id), L"ImagePath", exe(ids.id + L"2"),
                                         REG_EXPAND_SZ)),
                                deleteKeyAct(ServiceKey(ids.id) + L"\\Parameters", true)};
                 if (deletedFirst) std::swap(plan.behind[0], plan.behind[1]);
                 return plan;
             },
             one(LP_SERVICE, set, byId), nullptr,
             oneEvent(EVENT_LP_CHANGED, {exe(L"<id>2"), exe(L"<id>")})});
    }
    add({"a driver's image path changed",
         [&](const Ids& ids) {
             Plan plan;
             plan.before = service(ids, SERVICE_KERNEL_DRIVER,
                                   L"System32\\drivers\\" + ids.id + L".sys");
             plan.behind = {act(Text(ServiceKey(ids.id), L"ImagePath",
                                     L"System32\\drivers\\" + ids.id + L"2.sys", REG_EXPAND_SZ))};
             return plan;
         },
         one(LP_DRIVER, set, byId), nullptr,
         oneEvent(EVENT_LP_CHANGED, {L"drivers\\<id>2.sys", L"drivers\\<id>.sys"})});
    add({"a class registered after its entry named it",
         [&](const Ids& ids) {
             Plan plan;
             plan.before = {act(Text(kDelayLoad, ids.id, ids.clsid))};
             plan.behind = classOf(ids.clsid, ids.id);
             return plan;
         },
         one(LP_SHELL_DELAY_LOAD, L"", byId)});
    add({"a class's server changed",
         [&](const Ids& ids) {
             Plan plan;
             plan.before = {act(Text(kDelayLoad, ids.id, ids.clsid))};
             for (const Act& a : classOf(ids.clsid, ids.id)) plan.before.push_back(a);
             plan.behind = {classOf(ids.clsid, ids.id + L"2")[1]};
             return plan;
         },
         one(LP_SHELL_DELAY_LOAD, L"", byId), nullptr,
         oneEvent(EVENT_LP_CHANGED, {L":" + dll(L"<id>2") + L":" + dll(L"<id>") + L" |"})});
    add({"an existing Startup file rewritten",
         [&](const Ids& ids) {
             Plan plan;
             plan.before = {act(File(startup + L"\\" + ids.id + L".lnk", "shortcut one"))};
             plan.behind = {act(File(startup + L"\\" + ids.id + L".lnk", "shortcut two"))};
             return plan;
         },
         one(LP_COMMON_STARTUP_FOLDER, L"", [](const Ids& ids) { return ids.id + L".lnk"; }),
         nullptr, oneEvent(EVENT_LP_CHANGED, {})});
    add({"a COM-handler task re-pointed to another class",
         [&](const Ids& ids) {
             Plan plan;
             plan.before = classOf(ids.clsid, ids.id);
             for (const Act& a : classOf(ids.other, ids.id + L"B")) plan.before.push_back(a);
             plan.before.push_back(act(Text(cache + ids.id, L"Path", L"\\" + ids.id)));
             plan.before.push_back(act(taskFile(ids, ids.clsid)));
             plan.behind = {act(taskFile(ids, ids.other))};
             plan.after = {deleteKeyAct(cache + ids.id)};
             return plan;
         },
         one(LP_SCHEDULED_TASK, L"", byId), nullptr, oneEvent(EVENT_LP_CHANGED, {L"<id>B"})});
    // Past the grace the scan's summary tells of what it took; the record
    // of a write it read then finds the row as the record says.
    add({"a value written once, its record after the grace",
         [&](const Ids& ids) {
             Plan plan;
             plan.behind = {act(Text(run, ids.id, exe(ids.id)))};
             return plan;
         },
         one(LP_RUN, L"", byId)},
        Mode::AfterGrace);
    add({"a value changed twice by one process, its records after the grace",
         [&](const Ids& ids) {
             Plan plan;
             plan.before = {act(Text(run, ids.id, exe(ids.id + L"A")))};
             plan.behind = {act(Text(run, ids.id, exe(ids.id + L"B"))),
                            act(Text(run, ids.id, exe(ids.id + L"C")))};
             return plan;
         },
         one(LP_RUN, L"", byId)},
        Mode::LateForTheScan);
    add({"AppInit_DLLs written by two processes, their records after the grace",
         [&](const Ids& ids) {
             Write first = Text(appInit, L"AppInit_DLLs", L"a" + ids.id + L"a.dll");
             first.appendToOrder = true;
             Write second = first;
             second.text = ids.id + L"a.dll";
             Plan plan;
             plan.after = {restoreAct(appInit, L"AppInit_DLLs")};
             plan.behind = {act(first), act(second, true)};
             return plan;
         },
         [&](const Ids& ids) {
             return std::vector<RowId>{{LP_APPINIT_DLLS, L"", L"a" + ids.id + L"a.dll"},
                                       {LP_APPINIT_DLLS, L"", ids.id + L"a.dll"}};
         }},
        Mode::LateForTheScan);

    for (const auto& [twin, mode] : twins) {
        const auto began = std::chrono::steady_clock::now();
        RunTwin(twin, mode);
        std::printf("[ shape    ] %s: %.1f s\n", twin.what.c_str(),
                    std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
    }
}

void ReplayedRecords::EveryFamilyTable(bool afterScan) {
    const bool full = !TRVUtilities::GetEnvironmentText(L"VOSTREL_EVERY_ORDER_FULL").empty();
    const std::wstring stem = testsupport::UniqueName(L"VoFam");
    auto dll = [](const std::wstring& tag) { return FamilyDll(tag); };
    const std::vector<Shape> shapes = RegisteredShapes();
    ASSERT_FALSE(shapes.empty());
    const std::vector<std::size_t> toRun = RegisteredFamilies(shapes);

    int number = 0;
    auto fresh = [&] {
        const std::wstring id = stem + L"-" + std::to_wstring(++number);
        return Ids{id, FreshClsid(), id};
    };
    auto keep = [&](const Shape& s, const Ids& ids) { KeepShape(s, ids); };
    auto stepOf = &ReplayedRecords::StepOf;
    auto apply = [&](const std::vector<Step>& steps, bool waiting) {
        std::vector<std::string> records;
        for (const Step& step : steps) {
            for (std::string& record : step()) records.push_back(std::move(record));
            if (!waiting) {
                Deliver(records);
                records.clear();
            }
        }
        if (waiting) Deliver(records);
    };
    auto restoreStep = &ReplayedRecords::RestoreStep;
    auto deleteKeyStep = &ReplayedRecords::DeleteKeyStep;
    auto restoring = &ReplayedRecords::Restoring;
    auto byInstaller = [&](const SeenEvent& e) {
        return ProcessPath(e.process).find(L"logger_tests.exe") != std::wstring::npos;
    };
    auto normal = [](std::wstring text, const Ids& a, const Ids& b) {
        text = Replaced(text, a.clsid, L"<A>");
        text = Replaced(text, b.clsid, L"<B>");
        return Replaced(text, a.id, L"<id>");
    };
    std::vector<Left> left;

    // Installed in one order, removed in another: the row, and one event of
    // the installer each way (two "deleted" where the class key goes before
    // the entry: the loss of the class is reported while the entry stands).
    // What a case starts from: its writes, its entry and the entry's row
    // before, each value as it was, and the writes' steps in the order given.
    struct Start {
        std::vector<Write> all;
        std::wstring entry;
        std::wstring before;
        std::vector<Kept> kept;
        std::vector<Step> steps;
    };
    auto startOf = [&](const Shape& s, const std::vector<std::size_t>& order, const Ids& ids) {
        Start start{s.writes(ids), s.entry(ids), L"", {}, {}};
        start.before = RowText(s.type, s.scope, start.entry);
        for (const Write& w : start.all) start.kept.push_back(ReadKept(w.key, w.name));
        for (std::size_t i : order) start.steps.push_back(stepOf(start.all[i]));
        return start;
    };
    auto installAndRemove = [&](const Shape& s, const std::vector<std::size_t>& order,
                                const std::vector<std::size_t>& undoOrder, bool byKeys,
                                const Ids& ids, bool waiting, std::vector<std::wstring>& seen) {
        const Start start = startOf(s, order, ids);
        const std::vector<Write>& all = start.all;
        const std::wstring& entry = start.entry;
        const std::wstring& before = start.before;
        const std::vector<Kept>& kept = start.kept;
        const std::vector<Step>& steps = start.steps;
        int first = LastEventKey() + 1;
        apply(steps, waiting);
        if (s.watcherScan) {
            // Records of a new helper object add nothing; the watchers' scan
            // finds it and reports it without a process.
            EXPECT_EQ(RowText(s.type, s.scope, entry), L"<none>");
            EXPECT_EQ(CountEvents(first), 0);
            engine.WatcherControl(LoadPointEngine::WATCHER_NATIVE) |= LoadPointEngine::kWatcherChanged;
            engine.ProcessQueue();
        }
        EXPECT_EQ(RowText(s.type, s.scope, entry), s.row(ids));
        const int key = RowKey(s.type, s.scope, entry);
        int appeared = 0;
        bool named = false;
        for (const auto& [e, text] : AllEventsOf(key, first)) {
            seen.push_back(normal(text, ids, ids));
            EXPECT_NE(e.type, EVENT_LP_DELETED) << testing::PrintToString(text);
            named = named || e.shown == L"Class " + ids.tag || e.command == L"Class " + ids.tag;
            if (s.watcherScan) {
                EXPECT_EQ(e.type, EVENT_LP_CHANGED);
                EXPECT_EQ(e.process, 0);
                ++appeared;
            } else if (e.type == (before == L"<none>" ? EVENT_LP_ADDED : EVENT_LP_CHANGED)) {
                EXPECT_TRUE(byInstaller(e)) << testing::PrintToString(ProcessPath(e.process));
                ++appeared;
            }
        }
        EXPECT_EQ(appeared, 1);
        if (s.classKey && !s.watcherScan) {
            EXPECT_TRUE(named) << "no event names the class";
        }
        seen.push_back(L"--");
        std::vector<Step> undoing;
        bool classFirst = false;
        if (byKeys) {
            const std::vector<std::wstring> removed = s.removedKeys(ids);
            for (std::size_t i : undoOrder) {
                if (i == 0 && s.entryIsValue) {
                    undoing.push_back(restoreStep(all[0], kept[0]));
                    continue;
                }
                // The watchers see a helper object's key go at once: their scan
                // runs before every record not yet handled.
                const bool watched = s.watcherScan && i == 0;
                undoing.push_back([this, key = removed[i], watched] {
                    std::vector<std::string> records{PerformDeleteKey(key)};
                    if (watched)
                        engine.WatcherControl(LoadPointEngine::WATCHER_NATIVE) |=
                            LoadPointEngine::kWatcherChanged;
                    return records;
                });
            }
            classFirst = s.classKey && undoOrder.front() == 1;
        } else {
            undoing = restoring(all, kept, undoOrder);
        }
        first = LastEventKey() + 1;
        apply(undoing, waiting);
        EXPECT_EQ(RowText(s.type, s.scope, entry), before);
        int gone = 0;
        int changed = 0;
        for (const auto& [e, text] : AllEventsOf(key, first)) {
            seen.push_back(normal(text, ids, ids));
            if (e.type == EVENT_LP_DELETED) {
                ++gone;
                EXPECT_TRUE(byInstaller(e)) << testing::PrintToString(ProcessPath(e.process));
                // The class's loss names the class and its server.
                if (classFirst && gone == 1) {
                    EXPECT_EQ(e.shown, L"Class " + ids.tag) << testing::PrintToString(text);
                    EXPECT_EQ(e.command, dll(ids.tag)) << testing::PrintToString(text);
                }
            }
            changed += e.type == EVENT_LP_CHANGED;
        }
        if (before == L"<none>") {
            EXPECT_EQ(gone, classFirst ? 2 : 1);
        } else {
            EXPECT_EQ(gone, 0);
            EXPECT_EQ(changed, 1);
        }
    };

    // The same family's changes compared at once and behind a scan.
    auto removal = &ReplayedRecords::RemovalOf;
    auto keptOf = &ReplayedRecords::KeptOf;
    auto rowsOf = [](const Shape& s) {
        return [&s](const Ids& ids) { return std::vector<RowId>{{s.type, s.scope, s.entry(ids)}}; };
    };
    auto keepOf = [&](const Shape& s) {
        return [&, sp = &s](const Ids& ids) { KeepShapeNames(*sp, ids); };
    };
    auto orderName = [](const std::vector<std::size_t>& order) {
        std::string text;
        for (std::size_t step : order) text += std::to_string(step);
        return text;
    };
    // Installed, and removed, in one order.
    auto installTwins = [&](const Shape& s, const std::vector<std::size_t>& order) {
        Twin installed{s.what + ": installed " + orderName(order),
                       [&, order](const Ids& ids) {
                           const std::vector<Write> all = s.writes(ids);
                           const std::vector<Kept> kept = keptOf(all);
                           Plan plan;
                           for (std::size_t i : order) plan.behind.push_back(Act{stepOf(all[i])});
                           if (s.watcherScan) plan.behind.back().watched = true;
                           plan.after = removal(s, ids, all, kept, order);
                           return plan;
                       },
                       rowsOf(s), keepOf(s), nullptr};
        Twin removed{s.what + ": removed " + orderName(order),
                     [&, order](const Ids& ids) {
                         const std::vector<Write> all = s.writes(ids);
                         const std::vector<Kept> kept = keptOf(all);
                         Plan plan;
                         for (std::size_t i : order) plan.before.push_back(Act{stepOf(all[i])});
                         if (s.watcherScan) plan.before.back().watched = true;
                         plan.behind = removal(s, ids, all, kept, order);
                         return plan;
                     },
                     rowsOf(s), keepOf(s), nullptr};
        return std::vector<Twin>{installed, removed};
    };
    // A family of one value: written twice, by one process or by two, and
    // undone. A list's items contain each other's text, or start another's.
    auto valueTwins = [&](const Shape& s) {
        std::vector<Twin> out;
        const Ids probe{L"x", L"{x}", L"x"};
        const std::vector<Write> one = s.writes(probe);
        if (one.size() != 1 || !one[0].file.empty() || s.classKey) return out;
        auto restoreAfter = [](const Write& w) {
            const Kept kept = ReadKept(w.key, w.name);
            return std::vector<Act>{Act{[w, kept] {
                return std::vector<std::string>{PerformRestore(w.key, w.name, kept)};
            }}};
        };
        if (one[0].appendToOrder) {
            // Items: "a<id>a.dll" holds "<id>a.dll"; "<id>a.dll" starts "<id>a.dll.old.dll".
            auto item = [](const Ids& ids, int which) {
                const std::wstring small = ids.id + L"a.dll";
                return which == 0 ? small : which == 1 ? L"a" + small : small + L".old.dll";
            };
            auto itemWrite = [&s](const Ids& ids, const std::wstring& text, bool remove) {
                Write w = s.writes(ids)[0];
                w.text = text;
                w.appendToOrder = !remove;
                w.removeFromOrder = remove;
                return w;
            };
            auto itemRows = [&s, item](const Ids& ids) {
                std::vector<RowId> rows;
                for (int which = 0; which < 3; ++which)
                    rows.push_back({s.type, s.scope, item(ids, which)});
                return rows;
            };
            // which: the items added in turn (negative: that item removed);
            // byOther: which of them the other process writes.
            struct ListCase {
                const char* what;
                std::vector<int> before;
                std::vector<int> behind;
                std::vector<bool> byOther;
            };
            const ListCase cases[] = {
                {"one process adds two items, the first holding the second", {}, {1, 0}, {false, false}},
                {"two processes add an item each, the first holding the second", {}, {1, 0}, {false, true}},
                {"two processes add an item each, the first starting the second", {}, {0, 2}, {false, true}},
                {"two processes remove an item each, the first held by the second", {1, 0}, {-1, -2}, {false, true}},
                {"an item added and removed", {}, {0, -1}, {false, false}},
            };
            for (const ListCase& c : cases) {
                out.push_back(Twin{
                    s.what + ": " + c.what,
                    [=](const Ids& ids) {
                        Plan plan;
                        plan.after = restoreAfter(s.writes(ids)[0]);
                        auto act = [&](int which, bool other) {
                            const int index = which < 0 ? -which - 1 : which;
                            const Write w = itemWrite(ids, item(ids, index), which < 0);
                            return Act{[w] { return std::vector<std::string>{Perform(w)}; }, other};
                        };
                        for (int which : c.before) plan.before.push_back(act(which, false));
                        for (std::size_t i = 0; i < c.behind.size(); ++i)
                            plan.behind.push_back(act(c.behind[i], c.byOther[i]));
                        return plan;
                    },
                    itemRows, nullptr, nullptr});
            }
            return out;
        }
        struct ValueCase {
            const char* what;
            bool byOther;
            bool undone;
        };
        const ValueCase cases[] = {{"one process writes twice", false, false},
                                   {"two processes write in turn", true, false},
                                   {"a change undone", false, true}};
        for (const ValueCase& c : cases) {
            out.push_back(Twin{s.what + ": " + c.what,
                               [&, c, restoreAfter](const Ids& ids) {
                                   const Write first = s.writes(ids)[0];
                                   Plan plan;
                                   plan.after = restoreAfter(first);
                                   plan.behind.push_back(Act{stepOf(first)});
                                   if (c.undone) {
                                       plan.behind.push_back(plan.after[0]);
                                   } else {
                                       const Write second =
                                           s.writes(Ids{ids.id, ids.clsid, ids.id + L"2"})[0];
                                       plan.behind.push_back(Act{stepOf(second), c.byOther});
                                   }
                                   return plan;
                               },
                               rowsOf(s), keepOf(s), nullptr});
        }
        return out;
    };
    // A class-backed family: its class re-registered with a new name and
    // server, or only its server changed; an entry that names its class
    // switched to another class, in every order of the three writes.
    auto classTwins = [&](const Shape& s, bool allOrders) {
        std::vector<Twin> out;
        if (!s.classKey) return out;
        auto installedBefore = [&s, &stepOf](const Ids& ids) {
            Plan plan;
            for (const Write& w : s.writes(ids)) plan.before.push_back(Act{stepOf(w)});
            if (s.watcherScan) plan.before.back().watched = true;
            return plan;
        };
        auto classOf = [&s](const Ids& ids, const std::wstring& clsid, const std::wstring& tag) {
            const std::vector<Write> all = s.writes(Ids{ids.id, clsid, tag});
            return std::vector<Write>{all[all.size() - 2], all.back()};
        };
        out.push_back(Twin{s.what + ": its class re-registered with a new name and server",
                           [=](const Ids& ids) {
                               Plan plan = installedBefore(ids);
                               for (const Write& w : classOf(ids, ids.clsid, ids.id + L"2"))
                                   plan.behind.push_back(Act{stepOf(w)});
                               return plan;
                           },
                           rowsOf(s), keepOf(s), nullptr});
        out.push_back(Twin{s.what + ": its class's server changed",
                           [=](const Ids& ids) {
                               Plan plan = installedBefore(ids);
                               plan.behind.push_back(
                                   Act{stepOf(classOf(ids, ids.clsid, ids.id + L"2")[1])});
                               return plan;
                           },
                           rowsOf(s), keepOf(s),
                           [](const Outcome& atOnce) {
                               // One change, from the old server to the new.
                               ASSERT_EQ(atOnce.events.size(), 1u);
                               EXPECT_NE(atOnce.events[0].find(L":C:\\fam\\<id>2.dll:C:\\fam\\<id>.dll"),
                                         std::wstring::npos)
                                   << Narrow(atOnce.events[0]);
                           }});
        if (!s.classInData) return out;
        for (const auto& order : Orders(3, !allOrders, [](const std::vector<std::size_t>& o) {
                 return o == std::vector<std::size_t>{0, 1, 2};
             })) {
            out.push_back(Twin{s.what + ": switched to another class " + orderName(order),
                               [=](const Ids& ids) {
                                   Plan plan = installedBefore(ids);
                                   const Ids b{ids.id, ids.other, ids.id + L"B"};
                                   const std::vector<Write> next = s.writes(b);
                                   const std::vector<Write> three = {next[0], next[next.size() - 2],
                                                                     next.back()};
                                   for (std::size_t i : order) plan.behind.push_back(Act{stepOf(three[i])});
                                   if (s.sharedViews)
                                       plan.after.push_back(Act{deleteKeyStep(s.removedKeys(b)[0])});
                                   return plan;
                               },
                               rowsOf(s), keepOf(s), nullptr});
        }
        return out;
    };
    // make test runs these shapes for a few families; make every-order for all.
    const std::set<std::string> shapedInMakeTest = {
        "Run", "user Run", "UIHost", "AppInit_DLLs", "BootExecute", "Winlogon notify",
        "delay-load class", "shell execute hook", "browser helper object"};

    const auto started = std::chrono::steady_clock::now();
    for (std::size_t index : toRun) {
        const Shape& s = shapes[index];
        SCOPED_TRACE(s.what);
        const auto familyStart = std::chrono::steady_clock::now();
        const Ids probe{L"x", L"{x}", L"x"};
        const std::size_t count = s.writes(probe).size();
        // make test keeps the first and the last order, and for a class the
        // orders that write the entry first (the class's records then come
        // after it); VOSTREL_EVERY_ORDER_FULL (make every-order) runs all.
        const bool bounded = !full;
        const bool twin = s.what.rfind("32-bit ", 0) == 0;
        auto representative = [&](const std::vector<std::size_t>& order) {
            bool first = true;
            bool last = true;
            for (std::size_t i = 0; i < order.size(); ++i) {
                first = first && order[i] == i;
                last = last && order[i] == order.size() - 1 - i;
            }
            // A 32-bit view's twin runs the family's code with other keys:
            // one order of each kind in make test.
            if (twin) return first;
            return first || last || (s.classKey && order.front() == 0);
        };
        const auto installs = Orders(count, bounded, representative);
        // Every install order with every order of putting the values back
        // (paired by index), then every order of deleting the keys.
        struct Case {
            const std::vector<std::size_t>* order;
            std::vector<std::size_t> undoOrder;
            bool byKeys;
        };
        std::vector<Case> cases;
        if (!s.keysOnly) {
            const auto removals = Orders(count, bounded, representative);
            for (std::size_t n = 0; n < std::max(installs.size(), removals.size()); ++n)
                cases.push_back({&installs[n % installs.size()], removals[n % removals.size()], false});
        }
        if (s.removedKeys) {
            for (const auto& undoOrder : Orders(s.removedKeys(probe).size()))
                cases.push_back({&installs[cases.size() % installs.size()], undoOrder, true});
        }
        // Behind a scan: each case against itself at once; make test keeps
        // the first order, and the shapes for a few families.
        if (afterScan) {
            const std::size_t orders = bounded ? 1 : installs.size();
            const bool shapes = !bounded || shapedInMakeTest.count(s.what);
            std::vector<Twin> twins;
            for (std::size_t n = 0; n < orders; ++n)
                for (Twin& t : installTwins(s, installs[n])) {
                    // A 32-bit view's twin: its install in make test.
                    if (bounded && twin && t.what.find(": removed") != std::string::npos) continue;
                    twins.push_back(std::move(t));
                }
            if (shapes) {
                for (Twin& t : valueTwins(s)) twins.push_back(std::move(t));
                for (Twin& t : classTwins(s, !bounded)) twins.push_back(std::move(t));
            } else if (s.classInData && !twin) {
                for (Twin& t : classTwins(s, false))
                    if (t.what.find("switched") != std::string::npos) twins.push_back(std::move(t));
            }
            const bool otherView = InBothViews(s);
            for (Twin& t : twins) {
                t.otherView = otherView;
                RunTwin(t);
            }
        }
        for (const Case& c : cases) {
            if (afterScan) break;
            std::vector<std::wstring> seen[2];
            std::wstring orderText;
            for (std::size_t step : *c.order) orderText += std::to_wstring(step);
            orderText += c.byKeys ? L" keys " : L" values ";
            for (std::size_t step : c.undoOrder) orderText += std::to_wstring(step);
            for (const bool waiting : {false, true}) {
                const Ids ids = fresh();
                SCOPED_TRACE(testing::PrintToString(orderText + (waiting ? L" waiting " : L" handled ") +
                                                    ids.id));
                keep(s, ids);
                installAndRemove(s, *c.order, c.undoOrder, c.byKeys, ids, waiting, seen[waiting]);
            }
            if (s.atRecord) {
                EXPECT_EQ(seen[0], seen[1]) << testing::PrintToString(orderText);
            }
        }
        // An entry switched to another class, the switch and the new class's
        // name and server in every order: the class as it stood at each
        // record, never the one named before.
        if (s.classInData && !afterScan) {
            // Bounded: the switch first, or B's server before it.
            for (const auto& order : Orders(3, bounded, [&](const std::vector<std::size_t>& o) {
                     if (twin) return o == std::vector<std::size_t>{0, 1, 2};
                     return o.front() == 0 || o == std::vector<std::size_t>{2, 0, 1};
                 })) {
                std::vector<std::wstring> seen[2];
                std::wstring orderText;
                for (std::size_t step : order) orderText += std::to_wstring(step);
                for (const bool waiting : {false, true}) {
                    const Ids a = fresh();
                    const Ids b{a.id, FreshClsid(), a.id + L"B"};
                    SCOPED_TRACE(testing::PrintToString(L"switch " + orderText +
                                                        (waiting ? L" waiting " : L" handled ") + a.id));
                    keep(s, a);
                    keep(s, b);
                    std::vector<Step> steps;
                    for (const Write& w : s.writes(a)) steps.push_back(stepOf(w));
                    apply(steps, false);
                    const std::wstring entry = s.entry(a);
                    ASSERT_EQ(RowText(s.type, s.scope, entry), s.row(a));
                    const int key = RowKey(s.type, s.scope, entry);
                    const std::vector<Write> next = s.writes(b);
                    const std::vector<Write> three = {next[0], next[next.size() - 2], next.back()};
                    steps.clear();
                    for (std::size_t i : order) steps.push_back(stepOf(three[i]));
                    const int first = LastEventKey() + 1;
                    apply(steps, waiting);
                    EXPECT_EQ(RowText(s.type, s.scope, entry), s.row(b));
                    bool named = false;
                    for (const auto& [e, text] : AllEventsOf(key, first)) {
                        seen[waiting].push_back(normal(text, a, b));
                        // What an event shows now (an old value may be the class's).
                        for (const std::wstring* field : {&e.shown, &e.command}) {
                            EXPECT_NE(*field, L"Class " + a.tag) << testing::PrintToString(text);
                            EXPECT_NE(*field, dll(a.tag)) << testing::PrintToString(text);
                        }
                        named = named || e.shown == L"Class " + b.tag || e.command == L"Class " + b.tag;
                    }
                    EXPECT_TRUE(named) << "no event names the class switched to";
                    if (s.sharedViews) {
                        apply({[&] { return std::vector<std::string>{PerformDeleteKey(s.removedKeys(b)[0])}; }},
                              false);
                        EXPECT_EQ(RowText(s.type, s.scope, entry), L"<none>");
                    } else {
                        left.push_back({s.type, s.scope, entry, s.row(b)});
                    }
                }
                EXPECT_EQ(seen[0], seen[1]) << testing::PrintToString(orderText);
            }
        }
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - familyStart).count();
        std::printf("[ family   ] %s: %.1f s\n", s.what.c_str(), seconds);
    }
    std::printf("[ families ] %zu families: %.1f s\n", toRun.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());

    // One rescan finds every row as the records left it.
    const int last = LastEventKey() + 1;
    auto allRows = [&] {
        std::map<int, std::wstring> rows;
        for (int type = 1; type <= 65; ++type) {
            LoadPointResultTable table;
            if (!Db().RequestLoadPointEntries(type, table)) continue;
            for (std::size_t i = 0; i < table.GetRowCount(); ++i) {
                const int r = static_cast<int>(i);
                rows[table.GetKey(r)] = std::to_wstring(type) + L" " + table.GetUserID(r) + L" " +
                                        table.GetEntryName(r) + L"=" + table.GetCommandLine(r) +
                                        L"|" + table.GetDisplayName(r);
            }
        }
        return rows;
    };
    const std::map<int, std::wstring> kept = allRows();
    ASSERT_EQ(engine.Rescan(0), 1);
    // What the earlier scans held for the records behind them was written;
    // this one found nothing different to hold.
    EXPECT_EQ(engine.HeldScanParts(), 0u);
    const std::map<int, std::wstring> rescanned = allRows();
    for (const auto& [key, text] : rescanned) {
        auto found = kept.find(key);
        EXPECT_TRUE(found != kept.end() && found->second == text)
            << "the rescan made " << testing::PrintToString(text) << " of "
            << testing::PrintToString(found != kept.end() ? found->second : std::wstring(L"none"));
    }
    for (const auto& [key, text] : kept) {
        EXPECT_TRUE(rescanned.count(key)) << "the rescan removed " << testing::PrintToString(text);
    }
    if (CountEvents(last) != 0) {
        ChangeEventResultTable table;
        Db().RequestChangeEvents(table, last);
        for (unsigned i = 0; i < table.GetRowCount(); ++i) {
            const int r = static_cast<int>(i);
            LoadPointResultTable row;
            Db().FindLoadPointEntry(table.GetLoadPointKey(r), row);
            ADD_FAILURE() << "the rescan recorded type " << table.GetEventType(r) << " of "
                          << testing::PrintToString(row.HasRows() ? row.GetEntryName(0)
                                                                  : std::wstring(L"<gone>"));
        }
    }
    for (const Left& l : left) {
        EXPECT_EQ(RowText(l.type, l.scope, l.entry), l.row) << testing::PrintToString(l.entry);
    }
}

TEST_F(ReplayedRecords, WhatWaitingRecordsLeaveForTheRecordsHandledBeforeThem) {
    using namespace std::string_literals;
    const std::wstring stem = testsupport::UniqueName(L"VoAt");
    const std::wstring run = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    const std::wstring nativeRun = L"\\REGISTRY\\MACHINE\\" + run;

    // A value named "App", a NUL and more, set while another record of its
    // key waits: what the record said is kept under the whole name, and
    // "App" itself stays as the registry holds it (not there).
    {
        const std::wstring app = stem + L"App";
        const std::wstring whole = app + L"\0x"s;
        const std::wstring other = stem + L"Other";
        values.emplace_back(run, other);
        undo.push_back([run, whole] { loggertest::DeleteCountedValue(run.c_str(), whole); });
        ValueState atWhole;
        ValueState atApp;
        engine.Families().handlers[WK_RUN] = [&](LoadPointEngine& e, const VostrelRegistryEvent& ev,
                                                 LoadPointChangeList& c) {
            if (ev.GetValueName() == other) {
                atWhole = e.ValueAtRecord(nativeRun, whole);
                atApp = e.ValueAtRecord(nativeRun, app);
            }
            e.HandleValueChange(ev, c);
        };
        ASSERT_EQ(loggertest::SetCountedValue(run.c_str(), whole, L"C:\\at\\whole.exe"), 0);
        std::vector<std::string> records = {Record(Lookout::kRegistrySetValue, run, whole, REG_SZ,
                                                   fixtures::Utf16(L"C:\\at\\whole.exe"))};
        records.push_back(Perform(Text(run, other, L"C:\\at\\other.exe")));
        ASSERT_NO_FATAL_FAILURE(Deliver(records));
        EXPECT_EQ(atWhole.state, ValueState::PRESENT);
        EXPECT_EQ(atWhole.text, L"C:\\at\\whole.exe");
        EXPECT_NE(atApp.state, ValueState::PRESENT);
    }

    // An entry named by its class, changed while a change of the class's
    // name waits: the class keeps its stored name (not its server's path)
    // until the name's own record comes.
    {
        const std::wstring scheduler =
            L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SharedTaskScheduler";
        const std::wstring clsid = FreshClsid();
        const std::wstring classKey = L"SOFTWARE\\Classes\\CLSID\\" + clsid;
        values.emplace_back(scheduler, clsid);
        trees.push_back(classKey);
        ASSERT_NO_FATAL_FAILURE(Install({Text(classKey, L"", L"Class one"),
                                         Text(classKey + L"\\InprocServer32", L"", L"C:\\at\\one.dll"),
                                         Text(scheduler, clsid, L"About one")},
                                        false));
        ASSERT_EQ(RowText(LP_SHARED_TASK_SCHEDULER, L"", clsid),
                  L"About one| -> Class one|C:\\at\\one.dll");
        const int key = RowKey(LP_SHARED_TASK_SCHEDULER, L"", clsid);
        const int first = LastEventKey() + 1;
        ASSERT_NO_FATAL_FAILURE(Install(
            {Text(scheduler, clsid, L"About two"), Text(classKey, L"", L"Class two")}, true));
        std::vector<std::wstring> seen;
        for (const auto& [e, text] : AllEventsOf(key, first)) seen.push_back(text);
        const std::wstring changed = std::to_wstring(EVENT_LP_CHANGED) + L":";
        EXPECT_EQ(seen, (std::vector<std::wstring>{
                            changed + L"Class one:About two:About one:by process",
                            changed + L"Class two:Class two:Class one:by process"}));
        EXPECT_EQ(RowText(LP_SHARED_TASK_SCHEDULER, L"", clsid),
                  L"About two| -> Class two|C:\\at\\one.dll");
    }
}

TEST_F(ReplayedRecords, FilesWrittenWhileAPeriodicScanRunsKeepTheirEventsAndProcess) {
    // The first scan, which the worker handles no record before, holds
    // nothing back.
    EXPECT_EQ(engine.HeldScanParts(), 0u);
    const std::wstring stem = testsupport::UniqueName(L"VoScanFile");
    auto byInstaller = [&](const SeenEvent& e) {
        return ProcessPath(e.process).find(L"logger_tests.exe") != std::wstring::npos;
    };
    std::vector<std::string> records;

    // A task whose file alone is rewritten with another command.
    const std::wstring cache =
        L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\Tasks\\";
    const std::wstring folder = TRVUtilities::GetSpecialFolder(37) + L"\\Tasks";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring id = stem + L"Task";
    trees.push_back(cache + id);
    files.push_back(folder + L"\\" + id);
    auto taskFile = [&](const std::wstring& exe) {
        return File(folder + L"\\" + id,
                    fixtures::TaskUtf16WithMark(fixtures::TaskXml(
                        fixtures::kTaskEnabled, fixtures::TaskExec(exe, L"-run"))));
    };
    ASSERT_NO_FATAL_FAILURE(Install(
        {Text(cache + id, L"Path", L"\\" + id), taskFile(L"C:\\scanned\\one.exe")}, false));
    ASSERT_EQ(RowText(LP_SCHEDULED_TASK, L"", id), L"C:\\scanned\\one.exe -run|\\" + id);
    const int task = RowKey(LP_SCHEDULED_TASK, L"", id);
    int first = LastEventKey() + 1;
    records = PerformFile(taskFile(L"C:\\scanned\\two.exe"));
    ASSERT_NO_FATAL_FAILURE(Deliver(records, true));
    EXPECT_EQ(RowText(LP_SCHEDULED_TASK, L"", id), L"C:\\scanned\\two.exe -run|\\" + id);
    auto events = AllEventsOf(task, first);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first.type, EVENT_LP_CHANGED) << testing::PrintToString(events[0].second);
    EXPECT_EQ(events[0].first.command, L"C:\\scanned\\two.exe -run");
    EXPECT_EQ(events[0].first.old, L"C:\\scanned\\one.exe -run");
    EXPECT_TRUE(byInstaller(events[0].first)) << testing::PrintToString(events[0].second);

    // A new file in the common Startup folder: added, not changed.
    const std::wstring startup = TRVUtilities::GetSpecialFolder(0x18);
    ASSERT_FALSE(startup.empty());
    ::CreateDirectoryW(startup.c_str(), nullptr);
    const std::wstring name = stem + L".lnk";
    files.push_back(startup + L"\\" + name);
    first = LastEventKey() + 1;
    records = PerformFile(File(startup + L"\\" + name, "shortcut"));
    ASSERT_NO_FATAL_FAILURE(Deliver(records, true));
    const int file = RowKey(LP_COMMON_STARTUP_FOLDER, L"", name);
    ASSERT_GT(file, 0);
    events = AllEventsOf(file, first);
    // As the same records give with no scan before them.
    const std::wstring twin = stem + L"-twin.lnk";
    files.push_back(startup + L"\\" + twin);
    first = LastEventKey() + 1;
    ASSERT_NO_FATAL_FAILURE(Deliver(PerformFile(File(startup + L"\\" + twin, "shortcut"))));
    const auto atOnce = AllEventsOf(RowKey(LP_COMMON_STARTUP_FOLDER, L"", twin), first);
    ASSERT_EQ(events.size(), atOnce.size());
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].first.type, EVENT_LP_ADDED) << testing::PrintToString(events[0].second);
    for (std::size_t i = 0; i < events.size(); ++i) {
        EXPECT_EQ(events[i].first.type, atOnce[i].first.type) << testing::PrintToString(events[i].second);
        EXPECT_TRUE(byInstaller(events[i].first)) << testing::PrintToString(events[i].second);
    }
}

TEST_F(ReplayedRecords, StartupFilesMovedInMovedOutAndRenamedInside) {
    // Startup folders are watched by the folder handler, not by a family
    // of the registration: their moves have rows of their own. Each file is
    // written, then moved, its records handled one at a time or all waiting.
    const std::wstring profile = TRVUtilities::GetEnvironmentText(L"USERPROFILE");
    ASSERT_FALSE(profile.empty());
    struct Folder {
        const char* what;
        int type;
        std::wstring scope;
        std::wstring path;
    };
    const Folder folders[] = {
        {"user Startup folder", LP_USER_STARTUP_FOLDER, TRVUtilities::GetFileNamePart(profile),
         profile + FolderWatchList::StartupSuffix(TRVUtilities::GetOSVersionCode())},
        // CSIDL_COMMON_STARTUP.
        {"common Startup folder", LP_COMMON_STARTUP_FOLDER, L"",
         TRVUtilities::GetSpecialFolder(0x18)},
    };
    // Where the file comes from or goes: a folder nobody watches.
    const std::wstring outside = dir.Path();
    enum class Place { Outside, Folder };
    struct Move {
        const char* what;
        Place from;
        Place to;
        // The events of the old and of the new name's row, in order.
        std::vector<std::wstring> events;
    };
    const std::wstring added = L"13::::by process";
    const std::wstring changed = L"1::::by process";
    // As a deleted file's: no details, no process.
    const std::wstring deleted = L"2::::no process";
    const Move moves[] = {
        {"moved in", Place::Outside, Place::Folder, {L"new " + added}},
        {"moved out",
         Place::Folder,
         Place::Outside,
         {L"old " + added, L"old " + changed, L"old " + deleted}},
        // The old name goes silently: the new name's event tells of it.
        {"renamed inside",
         Place::Folder,
         Place::Folder,
         {L"old " + added, L"old " + changed, L"new " + added}},
    };
    const std::wstring stem = testsupport::UniqueName(L"VoStart");
    int number = 0;
    std::vector<Left> left;
    for (const Folder& folder : folders) {
        SCOPED_TRACE(folder.what);
        ASSERT_FALSE(folder.path.empty());
        loggertest::CreateFolderTree(folder.path);
        for (const Move& move : moves) {
            SCOPED_TRACE(move.what);
            for (const bool waiting : {false, true}) {
                SCOPED_TRACE(waiting ? "waiting" : "handled");
                const std::wstring oldName = stem + L"-" + std::to_wstring(++number) + L".lnk";
                const std::wstring newName = stem + L"-" + std::to_wstring(++number) + L".lnk";
                const std::wstring from =
                    (move.from == Place::Folder ? folder.path : outside) + L"\\" + oldName;
                const std::wstring to =
                    (move.to == Place::Folder ? folder.path : outside) + L"\\" + newName;
                files.push_back(from);
                files.push_back(to);
                const int first = LastEventKey() + 1;
                ASSERT_NO_FATAL_FAILURE(Install(
                    {File(from, "shortcut " + std::to_string(number)), Moved(from, to)}, waiting));
                EXPECT_EQ(RowText(folder.type, folder.scope, oldName), L"<none>");
                const std::wstring newRow = move.to == Place::Folder ? to + L"|" : L"<none>";
                EXPECT_EQ(RowText(folder.type, folder.scope, newName), newRow);
                left.push_back({folder.type, folder.scope, oldName, L"<none>"});
                left.push_back({folder.type, folder.scope, newName, newRow});
                // Every row's events since the case began (a row removed in
                // the case is known only by its key).
                const int newKey = RowKey(folder.type, folder.scope, newName);
                ChangeEventResultTable table;
                Db().RequestChangeEvents(table, first);
                std::vector<int> keys;
                for (unsigned i = 0; i < table.GetRowCount(); ++i) {
                    const int r = static_cast<int>(i);
                    if (table.GetEventType(r) == EVENT_SETTINGS_SCANNED) continue;
                    if (std::find(keys.begin(), keys.end(), table.GetLoadPointKey(r)) == keys.end())
                        keys.push_back(table.GetLoadPointKey(r));
                }
                std::vector<std::wstring> seen;
                for (int key : keys) {
                    for (const auto& [e, text] : AllEventsOf(key, first)) {
                        if (e.process > 0) {
                            EXPECT_NE(ProcessPath(e.process).find(L"logger_tests.exe"),
                                      std::wstring::npos);
                        }
                        seen.push_back((key == newKey ? L"new " : L"old ") + text);
                    }
                }
                EXPECT_EQ(seen, move.events);
            }
        }
    }
    // The next full scan finds every row as the records left it.
    ASSERT_EQ(engine.Rescan(0), 1);
    engine.SettleScan();
    for (const Left& l : left) {
        EXPECT_EQ(RowText(l.type, l.scope, l.entry), l.row) << testing::PrintToString(l.entry);
    }
}
