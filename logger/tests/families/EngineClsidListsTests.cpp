// Class-list load points: the prefix's protocol handlers resolved into
// Indirection rows, a class registered after its entry, browser extensions
// switching to a class value, and rescans that find everything as stored.

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <set>

#include "ChangeEventsTestUtil.h"
#include "LoggerTestUtil.h"
#include "SettingsTestEngine.h"
#include "engine/Engine.h"
#include "engine/LoadPointTypesLogger.h"
#include "fixtures/RecordFixtures.h"
#include "port/RecordCollector.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/TestSupport.h"

namespace {

using loggertest::PutString;

const std::wstring kDelayLoad =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ShellServiceObjectDelayLoad";
const std::wstring kExtensions = L"SOFTWARE\\Microsoft\\Internet Explorer\\Extensions";
const std::wstring kClasses = L"SOFTWARE\\Classes\\CLSID\\";
const std::wstring kMachine = L"\\REGISTRY\\MACHINE\\";

using loggertest::FreshClsid;

class EngineClsidLists : public ::testing::Test {
protected:
    void SetUp() override {
        settings.Init(L"Kelmar Verozaru Tests", L"", testsupport::UniqueName(L"EngineClsid"));
        auto db = std::make_unique<VostrelDatabase>(&settings);
        ASSERT_EQ(db->OpenDatabase(dir / L"Vostrel.data", 0), 1);
        engine.SetDatabase(std::move(db));
    }
    void TearDown() override {
        for (const auto& path : cleanupKeys) ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
        for (const auto& value : cleanupValues)
            TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, value.first, value.second);
    }
    VostrelDatabase& Db() { return *engine.GetDatabase(); }
    LoadPointResultTable Find(int type, const std::wstring& name) {
        LoadPointResultTable table;
        Db().FindLoadPointEntry(type, L"", name, table);
        return table;
    }
    IndirectionResultTable IndirectionOf(int loadPointKey) {
        IndirectionResultTable table;
        Db().FindIndirectionEntryByLoadPoint(loadPointKey, table);
        return table;
    }
    size_t Count(const wchar_t* table) {
        std::set<int> keys;
        Db().RequestKeysFromTable(keys, table);
        return keys.size();
    }
    // The events the class watches make of a registry change, each handled.
    LoadPointChangeList Deliver(const std::wstring& key, const std::wstring& value,
                                std::uint32_t operation, const std::wstring& data = L"") {
        std::vector<std::wstring> texts;
        if (operation == REG_EVENT_SET_VALUE) texts.push_back(data);
        RegistryEventList events;
        engine.GetWatchedKeys().MatchRegistryChange(
            TestChange(kMachine + key, value, operation, REG_SZ, texts), events);
        LoadPointChangeList changes;
        for (auto& event : events) {
            EXPECT_GT(event->GetIndirectionLevel(), 0u);
            engine.HandleIndirectionChange(*event, changes);
        }
        return changes;
    }
    static std::wstring ClassKeyText(const std::wstring& clsid) {
        std::wstring text;
        TRVUtilities::RegReadString(HKEY_CLASSES_ROOT, L"CLSID\\" + clsid, L"", text);
        return text;
    }

    testsupport::TempDir dir;
    TRVUtilities::TRVAppSettings settings;
    LoadPointEngine engine;
    std::vector<std::wstring> cleanupKeys;
    std::vector<std::pair<std::wstring, std::wstring>> cleanupValues;
};

}  // namespace

TEST_F(EngineClsidLists, PrefixProtocolHandlersResolveIntoIndirectionRows) {
    engine.ScanProtocolHandlers(1, 0);
    auto http = Find(LP_PROTOCOL_HANDLER, L"http");
    ASSERT_EQ(http.GetRowCount(), 1u);
    const std::wstring clsid = http.GetCommandLine(0);
    EXPECT_EQ(clsid, L"{79eac9e2-baf9-11ce-8c82-00aa004ba90b}");
    auto indirection = IndirectionOf(http.GetKey(0));
    ASSERT_EQ(indirection.GetRowCount(), 1u);
    EXPECT_EQ(http.GetIndirectionKey(0), indirection.GetKey(0));
    EXPECT_FALSE(indirection.GetEntryName(0).empty());
    EXPECT_EQ(indirection.GetEntryName(0), ClassKeyText(clsid));
    std::wstring server;
    ASSERT_EQ(TRVUtilities::RegReadString(HKEY_CLASSES_ROOT,
                                          L"CLSID\\" + clsid + L"\\InProcServer32", L"", server),
              1);
    EXPECT_EQ(indirection.GetCommandLine(0), server);
    std::wstring name, path;
    EXPECT_EQ(engine.LookupClsid(clsid, name, path, 0), 1);
    EXPECT_EQ(path, server);
    // Every handler of the prefix has its row, and the scan without resolving
    // adds no indirection.
    std::set<std::wstring> handlers;
    TRVUtilities::EnumRegistrySubkeys(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\PROTOCOLS\\Handler",
                                      handlers);
    size_t withClass = 0;
    for (const auto& handler : handlers) {
        std::wstring text;
        if (!TRVUtilities::RegReadString(HKEY_LOCAL_MACHINE,
                                         L"SOFTWARE\\Classes\\PROTOCOLS\\Handler\\" + handler,
                                         L"CLSID", text))
            continue;
        ++withClass;
        auto handlerRow = Find(LP_PROTOCOL_HANDLER, handler);
        ASSERT_EQ(handlerRow.GetRowCount(), 1u) << handler.c_str();
        EXPECT_EQ(handlerRow.GetCommandLine(0), text);
        EXPECT_GE(handlerRow.GetIndirectionKey(0), 1);
    }
    const size_t indirections = Count(L"Indirection");
    EXPECT_GE(withClass, 5u);
    EXPECT_EQ(indirections, withClass);
    engine.ScanProtocolHandlers(0, 0);
    EXPECT_EQ(Count(L"Indirection"), indirections);
}

TEST_F(EngineClsidLists, UnregisteredClassGetsAnEmptyIndirectionAndItsRegistrationIsOneChange) {
    const std::wstring clsid = FreshClsid();
    const std::wstring value = testsupport::UniqueName(L"VostrelDelayLoad");
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, kDelayLoad, value, clsid));
    cleanupValues.push_back({kDelayLoad, value});
    cleanupKeys.push_back(kClasses + clsid);

    engine.ScanShellServiceObjectDelayLoad(1);
    auto row = Find(LP_SHELL_DELAY_LOAD, value);
    ASSERT_EQ(row.GetRowCount(), 1u);
    const int key = row.GetKey(0);
    auto indirection = IndirectionOf(key);
    ASSERT_EQ(indirection.GetRowCount(), 1u);
    EXPECT_EQ(indirection.GetEntryName(0), L"");
    EXPECT_EQ(indirection.GetCommandLine(0), L"");

    // The class is registered: its server value is the watched change.
    ASSERT_NO_FATAL_FAILURE(
        PutString(HKEY_LOCAL_MACHINE, kClasses + clsid, L"", L"Vostrel Test Class"));
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, kClasses + clsid + L"\\InProcServer32",
                                      L"", L"C:\\test\\server.dll"));
    auto changes = Deliver(kClasses + clsid + L"\\InProcServer32", L"", REG_EVENT_SET_VALUE,
                           L"C:\\test\\server.dll");
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]->status, LP_CHANGE_CHANGED);
    EXPECT_EQ(changes[0]->loadPointKey, key);
    EXPECT_EQ(changes[0]->details->GetParam0AsInt(), LP_SHELL_DELAY_LOAD);
    EXPECT_EQ(changes[0]->details->GetParam4(), L"C:\\test\\server.dll");
    EXPECT_EQ(changes[0]->details->GetParam5(), L"");
    indirection = IndirectionOf(key);
    EXPECT_EQ(indirection.GetEntryName(0), L"Vostrel Test Class");
    EXPECT_EQ(indirection.GetCommandLine(0), L"C:\\test\\server.dll");
    // Delivered again, and rescans with resolving: nothing more.
    EXPECT_TRUE(Deliver(kClasses + clsid + L"\\InProcServer32", L"", REG_EVENT_SET_VALUE,
                        L"C:\\test\\server.dll")
                    .empty());
    engine.ScanShellServiceObjectDelayLoad(1);
    engine.ScanShellServiceObjectDelayLoad(1);
    EXPECT_EQ(IndirectionOf(key).GetKey(0), indirection.GetKey(0));
    EXPECT_EQ(Deliver(kClasses + clsid + L"\\InProcServer32", L"", REG_EVENT_SET_VALUE,
                      L"C:\\test\\server.dll")
                  .size(),
              0u);

    // The server key deleted: the path is emptied; the class key deleted:
    // the indirection goes, the load point stays, reported once.
    changes = Deliver(kClasses + clsid + L"\\InProcServer32", L"", REG_EVENT_DELETE_KEY);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]->status, LP_CHANGE_CHANGED);
    EXPECT_EQ(IndirectionOf(key).GetCommandLine(0), L"");
    changes = Deliver(kClasses + clsid, L"", REG_EVENT_DELETE_KEY);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]->status, LP_CHANGE_DELETED);
    EXPECT_EQ(IndirectionOf(key).GetRowCount(), 0u);
    EXPECT_EQ(Find(LP_SHELL_DELAY_LOAD, value).GetIndirectionKey(0), 0);
    EXPECT_TRUE(Deliver(kClasses + clsid, L"", REG_EVENT_DELETE_KEY).empty());
}

TEST_F(EngineClsidLists, AClassWithoutANameKeepsItsServerThroughEveryScan) {
    // Only an in-process server, no default value: the class still loads
    // its DLL, so the DLL is what the entry shows, scan after scan.
    const std::wstring clsid = FreshClsid();
    const std::wstring value = testsupport::UniqueName(L"VostrelNameless");
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, kClasses + clsid + L"\\InProcServer32",
                                      L"", L"C:\\test\\nameless.dll"));
    cleanupKeys.push_back(kClasses + clsid);
    std::wstring name = L"kept";
    std::wstring path;
    EXPECT_EQ(engine.LookupClsid(clsid, name, path, 0), 1);
    EXPECT_EQ(name, L"kept");
    EXPECT_EQ(path, L"C:\\test\\nameless.dll");
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, kDelayLoad, value, clsid));
    cleanupValues.push_back({kDelayLoad, value});
    for (int scan = 0; scan < 2; ++scan) {
        SCOPED_TRACE(scan);
        engine.ScanShellServiceObjectDelayLoad(1);
        auto row = Find(LP_SHELL_DELAY_LOAD, value);
        ASSERT_EQ(row.GetRowCount(), 1u);
        auto indirection = IndirectionOf(row.GetKey(0));
        ASSERT_EQ(indirection.GetRowCount(), 1u);
        EXPECT_EQ(indirection.GetEntryName(0), L"");
        EXPECT_EQ(indirection.GetCommandLine(0), L"C:\\test\\nameless.dll");
    }
    // Its server record, delivered again: nothing changed.
    EXPECT_TRUE(Deliver(kClasses + clsid + L"\\InProcServer32", L"", REG_EVENT_SET_VALUE,
                        L"C:\\test\\nameless.dll")
                    .empty());
}

TEST_F(EngineClsidLists, AnEmptyClassIdNamesNoClass) {
    // "CLSID\\" with nothing after it is the class root, whose own default
    // value must not become the entry's class name.
    const std::wstring overlays =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\ShellIconOverlayIdentifiers\\";
    const std::wstring name = testsupport::UniqueName(L"VostrelOverlay");
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, overlays + name, L"", L""));
    cleanupKeys.push_back(overlays + name);
    std::wstring name2, path;
    EXPECT_EQ(engine.LookupClsid(L"", name2, path, 0), 0);
    EXPECT_EQ(name2, L"");

    engine.ScanShellIconOverlays(1, 0);
    auto row = Find(LP_ICON_OVERLAY, name);
    ASSERT_EQ(row.GetRowCount(), 1u);
    EXPECT_EQ(row.GetCommandLine(0), L"");
    auto indirection = IndirectionOf(row.GetKey(0));
    ASSERT_EQ(indirection.GetRowCount(), 1u);
    EXPECT_EQ(indirection.GetEntryName(0), L"");
    EXPECT_EQ(indirection.GetCommandLine(0), L"");
    // No watch on "CLSID\\InProcServer32": a value set there is no change
    // of this entry.
    RegistryEventList events;
    engine.GetWatchedKeys().MatchRegistryChange(
        TestChange(kMachine + kClasses + L"\\InProcServer32", L"", REG_EVENT_SET_VALUE, REG_SZ,
                   {L"C:\\x.dll"}),
        events);
    for (auto& event : events) EXPECT_EQ(event->GetIndirectionLevel(), 0u);
}

TEST_F(EngineClsidLists, ExtensionSwitchesToItsClassValueAndResolvesTheFoundRowsClass) {
    const std::wstring extension = FreshClsid();
    const std::wstring clsid = FreshClsid();
    const std::wstring extensionKey = kExtensions + L"\\" + extension;
    cleanupKeys.push_back(extensionKey);
    cleanupKeys.push_back(kClasses + clsid);
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, extensionKey, L"Exec", L"C:\\tool.exe"));
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, extensionKey, L"ClsidExtension", clsid));
    ASSERT_NO_FATAL_FAILURE(
        PutString(HKEY_LOCAL_MACHINE, kClasses + clsid, L"", L"Extension Class"));
    ASSERT_NO_FATAL_FAILURE(
        PutString(HKEY_LOCAL_MACHINE, kClasses + clsid + L"\\InProcServer32", L"", L"C:\\ext.dll"));

    engine.ScanMachineIEExtensions(1, 0);
    auto row = Find(LP_IE_EXTENSION, extension);
    ASSERT_EQ(row.GetRowCount(), 1u);
    EXPECT_EQ(row.GetDisplayName(0), L"Exec");
    EXPECT_EQ(row.GetCommandLine(0), L"C:\\tool.exe");
    EXPECT_EQ(IndirectionOf(row.GetKey(0)).GetRowCount(), 0u);
    const int key = row.GetKey(0);

    auto event = [&](std::uint32_t operation, const std::wstring& value, const std::wstring& data) {
        return TestEvent(WK_IE_EXTENSION, operation, kMachine + extensionKey, value, data);
    };
    LoadPointChangeList changes;
    engine.HandleIEExtensionChange(event(REG_EVENT_SET_VALUE, L"ClsidExtension", clsid), changes);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]->status, LP_CHANGE_CHANGED);
    EXPECT_EQ(changes[0]->loadPointKey, key);
    EXPECT_EQ(changes[0]->details->GetParam1(), L"Extension Class");
    EXPECT_EQ(changes[0]->details->GetParam4(), L"C:\\ext.dll");
    EXPECT_EQ(changes[0]->details->GetParam5(), L"C:\\tool.exe");
    row = Find(LP_IE_EXTENSION, extension);
    EXPECT_EQ(row.GetDisplayName(0), L"ClsidExtension");
    EXPECT_EQ(row.GetCommandLine(0), clsid);
    auto indirection = IndirectionOf(key);
    ASSERT_EQ(indirection.GetRowCount(), 1u);
    EXPECT_EQ(indirection.GetCommandLine(0), L"C:\\ext.dll");

    // The same value again, and another value deleted: nothing.
    changes.clear();
    engine.HandleIEExtensionChange(event(REG_EVENT_SET_VALUE, L"ClsidExtension", clsid), changes);
    engine.HandleIEExtensionChange(event(REG_EVENT_DELETE_VALUE, L"Exec", L""), changes);
    EXPECT_TRUE(changes.empty());
    // The class value deleted: the entry goes, named by its class.
    engine.HandleIEExtensionChange(event(REG_EVENT_DELETE_VALUE, L"clsidextension", L""), changes);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]->status, LP_CHANGE_DELETED);
    EXPECT_EQ(changes[0]->details->GetParam1(), L"Extension Class");
    EXPECT_EQ(Find(LP_IE_EXTENSION, extension).GetRowCount(), 0u);
}

TEST_F(EngineClsidLists, AnExtensionsClassIsResolvedAsItStoodAtTheRecordNotFromALaterServer) {
    // The extension switched to its class while records of the class's
    // server still wait: the server the key shows now is a later state,
    // which those records bring one after the other.
    const std::wstring extension = FreshClsid();
    const std::wstring clsid = FreshClsid();
    const std::wstring extensionKey = kExtensions + L"\\" + extension;
    const std::wstring server = kClasses + clsid + L"\\InProcServer32";
    cleanupKeys.push_back(extensionKey);
    cleanupKeys.push_back(kClasses + clsid);
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, extensionKey, L"Exec", L"C:\\tool.exe"));
    engine.ScanMachineIEExtensions(1, 0);
    auto row = Find(LP_IE_EXTENSION, extension);
    ASSERT_EQ(row.GetRowCount(), 1u);
    const int key = row.GetKey(0);
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, extensionKey, L"ClsidExtension", clsid));
    ASSERT_NO_FATAL_FAILURE(
        PutString(HKEY_LOCAL_MACHINE, kClasses + clsid, L"", L"Extension Class"));
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, server, L"", L"C:\\ext.dll"));

    DataCollector queue;
    for (const wchar_t* path : {L"C:\\old.dll", L"C:\\ext.dll"}) {
        const std::string data =
            fixtures::RegistryData(kMachine + server, L"", fixtures::Utf16(path));
        LookoutRecord record;
        record.eventCode = Lookout::kRegistrySetValue;
        record.subCode = REG_SZ;
        record.dataLength = static_cast<uint32_t>(data.size());
        record.data = reinterpret_cast<const uint8_t*>(data.data());
        queue.Push(std::make_unique<RegistryEntry>(record));
    }
    engine.SetRecordSource(&queue);
    LoadPointChangeList changes;
    engine.HandleIEExtensionChange(TestEvent(WK_IE_EXTENSION, REG_EVENT_SET_VALUE,
                                             kMachine + extensionKey, L"ClsidExtension", clsid),
                                   changes);
    for (const wchar_t* path : {L"C:\\old.dll", L"C:\\ext.dll"}) {
        ASSERT_NE(queue.Pop(), nullptr);
        for (auto& change : Deliver(server, L"", REG_EVENT_SET_VALUE, path))
            changes.push_back(std::move(change));
    }
    engine.SetRecordSource(nullptr);
    ASSERT_EQ(changes.size(), 3u);
    EXPECT_EQ(changes[0]->loadPointKey, key);
    EXPECT_EQ(changes[0]->details->GetParam1(), L"Extension Class");
    EXPECT_EQ(changes[0]->details->GetParam4(), L"");
    EXPECT_EQ(changes[1]->details->GetParam4(), L"C:\\old.dll");
    EXPECT_EQ(changes[1]->details->GetParam5(), L"");
    EXPECT_EQ(changes[2]->details->GetParam4(), L"C:\\ext.dll");
    EXPECT_EQ(changes[2]->details->GetParam5(), L"C:\\old.dll");
    auto indirection = IndirectionOf(key);
    ASSERT_EQ(indirection.GetRowCount(), 1u);
    EXPECT_EQ(indirection.GetCommandLine(0), L"C:\\ext.dll");
    EXPECT_EQ(indirection.GetEntryName(0), L"Extension Class");
}

TEST_F(EngineClsidLists, RescansOfEveryFamilyFindTheRowsAsStored) {
    auto scanAll = [&](int resolve) {
        engine.ScanShellExecuteHooks(resolve, 1);
        engine.ScanShellIconOverlays(resolve, 1);
        engine.ScanMachineIEExtensions(resolve, 1);
        engine.ScanProtocolFilters(resolve, 1);
        engine.ScanProtocolHandlers(resolve, 1);
        engine.ScanShellServiceObjectDelayLoad(resolve);
        engine.ScanSharedTaskScheduler(resolve);
        engine.ScanBrowserHelperObjects(resolve, 0);
        engine.ScanIEToolbars(resolve);
        engine.ScanMachineIEExtensions(resolve, 0);
        engine.ScanProtocolFilters(resolve, 0);
        engine.ScanProtocolHandlers(resolve, 0);
        engine.ScanShellExecuteHooks(resolve, 0);
        engine.ScanShellIconOverlays(resolve, 0);
    };
    engine.BeginFullScan();
    scanAll(1);
    engine.EndFullScan();
    const size_t rows = Count(L"LoadPoints");
    const size_t indirections = Count(L"Indirection");
    const size_t events = Count(L"ChangeEvents");
    EXPECT_GT(rows, 0u);
    for (int pass = 0; pass < 2; ++pass) {
        engine.BeginFullScan();
        scanAll(1);
        EXPECT_EQ(engine.HasScanChanged(), 0);
        EXPECT_TRUE(engine.GetPendingDeletions().empty());
        engine.EndFullScan();
    }
    EXPECT_EQ(Count(L"LoadPoints"), rows);
    EXPECT_EQ(Count(L"Indirection"), indirections);
    EXPECT_EQ(Count(L"ChangeEvents"), events);
}

TEST_F(EngineClsidLists, ServerRecordsHandledLateAreEachRecordedAndEndAtTheServerTheKeyShows) {
    // The class's server set twice before the entry's scan resolves it; the
    // two records, handled after that, are each a change of their own, and
    // the class ends at the server the key holds.
    const std::wstring clsid = FreshClsid();
    const std::wstring value = testsupport::UniqueName(L"VostrelDelayLoad");
    const std::wstring server = kClasses + clsid + L"\\InProcServer32";
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, kDelayLoad, value, clsid));
    cleanupValues.push_back({kDelayLoad, value});
    cleanupKeys.push_back(kClasses + clsid);
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, kClasses + clsid, L"", L"Late Class"));
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, server, L"", L"C:\\new.dll"));

    engine.ScanShellServiceObjectDelayLoad(1);
    auto row = Find(LP_SHELL_DELAY_LOAD, value);
    ASSERT_EQ(row.GetRowCount(), 1u);
    const int key = row.GetKey(0);
    ASSERT_EQ(IndirectionOf(key).GetCommandLine(0), L"C:\\new.dll");

    auto changes = Deliver(server, L"", REG_EVENT_SET_VALUE, L"C:\\old.dll");
    auto more = Deliver(server, L"", REG_EVENT_SET_VALUE, L"C:\\new.dll");
    for (auto& change : more) changes.push_back(std::move(change));
    ASSERT_EQ(changes.size(), 2u);
    EXPECT_EQ(changes[0]->status, LP_CHANGE_CHANGED);
    EXPECT_EQ(changes[0]->details->GetParam4(), L"C:\\old.dll");
    EXPECT_EQ(changes[1]->details->GetParam4(), L"C:\\new.dll");
    EXPECT_EQ(IndirectionOf(key).GetCommandLine(0), L"C:\\new.dll");
    EXPECT_EQ(IndirectionOf(key).GetEntryName(0), L"Late Class");
}

// The class's name as it stands when a record of its server is handled:
// none once the name value is gone or no longer text, whatever was stored;
// a record of the name value's deletion clears the name and keeps the server.
TEST_F(EngineClsidLists, AClassWithoutATextNameIsShownWithNoneOfTheNameItHad) {
    struct Case {
        const char* what;
        // What happens to the class's name value, with no record of it.
        std::function<void(const std::wstring& classKey)> name;
        // The record handled: of the server, or of the name value.
        bool serverRecord;
        std::wstring shown;   // the event's name
        std::wstring stored;  // "name|server" stored for the entry's class
    };
    const Case cases[] = {
        {"name value deleted, then a server record",
         [](const std::wstring& key) {
             TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, key, L"");
         },
         true, L"Class one", L"|C:\\two.dll"},
        {"name value turned into a number, then a server record",
         [](const std::wstring& key) {
             TRVUtilities::UniqueRegKey opened;
             ASSERT_EQ(::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_SET_VALUE,
                                       opened.put()),
                       ERROR_SUCCESS);
             const DWORD number = 5;
             ASSERT_EQ(::RegSetValueExW(opened.get(), L"", 0, REG_DWORD,
                                        reinterpret_cast<const BYTE*>(&number), sizeof(number)),
                       ERROR_SUCCESS);
         },
         true, L"Class one", L"|C:\\two.dll"},
        {"a record of the name value's deletion",
         [](const std::wstring& key) {
             TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, key, L"");
         },
         false, L"", L"|C:\\one.dll"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring entry = testsupport::UniqueName(L"VostrelNamed");
        const std::wstring clsid = FreshClsid();
        const std::wstring classKey = kClasses + clsid;
        cleanupKeys.push_back(classKey);
        cleanupValues.emplace_back(kDelayLoad, entry);
        ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, kDelayLoad, entry, clsid));
        ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, classKey, L"", L"Class one"));
        ASSERT_NO_FATAL_FAILURE(
            PutString(HKEY_LOCAL_MACHINE, classKey + L"\\InProcServer32", L"", L"C:\\one.dll"));
        engine.ScanShellServiceObjectDelayLoad(1);
        const auto row = Find(LP_SHELL_DELAY_LOAD, entry);
        ASSERT_EQ(row.GetRowCount(), 1u);
        const int key = row.GetKey(0);
        ASSERT_EQ(IndirectionOf(key).GetEntryName(0), L"Class one");

        ASSERT_NO_FATAL_FAILURE(c.name(classKey));
        LoadPointChangeList changes;
        if (c.serverRecord) {
            ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, classKey + L"\\InProcServer32",
                                              L"", L"C:\\two.dll"));
            changes = Deliver(classKey + L"\\InProcServer32", L"", REG_EVENT_SET_VALUE,
                              L"C:\\two.dll");
        } else {
            changes = Deliver(classKey, L"", REG_EVENT_DELETE_VALUE);
        }
        ASSERT_EQ(changes.size(), 1u);
        EXPECT_EQ(changes[0]->loadPointKey, key);
        EXPECT_EQ(changes[0]->status, LP_CHANGE_CHANGED);
        EXPECT_EQ(changes[0]->details->GetParam1(), c.shown);
        const auto indirection = IndirectionOf(key);
        ASSERT_EQ(indirection.GetRowCount(), 1u);
        EXPECT_EQ(indirection.GetEntryName(0) + L"|" + indirection.GetCommandLine(0), c.stored);
    }
}

// An extension that named a path (Exec) switched to a class: what it named
// before is no class of it, even where the path's text is the new class id,
// so a class value whose record still waits is not taken from the class the
// entry's row held before.
TEST_F(EngineClsidLists, AnExtensionSwitchedFromAPathToAClassTakesNothingFromThePathsText) {
    const std::wstring extension = FreshClsid();
    const std::wstring before = FreshClsid();
    const std::wstring clsid = FreshClsid();
    const std::wstring extensionKey = kExtensions + L"\\" + extension;
    const std::wstring server = kClasses + clsid + L"\\InProcServer32";
    for (const std::wstring& key : {extensionKey, kClasses + before, kClasses + clsid})
        cleanupKeys.push_back(key);
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, kClasses + before, L"", L"Class before"));
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, kClasses + before + L"\\InProcServer32",
                                      L"", L"C:\\before.dll"));
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, extensionKey, L"ClsidExtension", before));
    engine.ScanMachineIEExtensions(1, 0);
    const auto row = Find(LP_IE_EXTENSION, extension);
    ASSERT_EQ(row.GetRowCount(), 1u);
    const int key = row.GetKey(0);
    ASSERT_EQ(IndirectionOf(key).GetCommandLine(0), L"C:\\before.dll");
    auto event = [&](const std::wstring& value, const std::wstring& data) {
        return TestEvent(WK_IE_EXTENSION, REG_EVENT_SET_VALUE, kMachine + extensionKey, value,
                         data);
    };
    // A path whose text is the class id it switches to next.
    LoadPointChangeList changes;
    engine.HandleIEExtensionChange(event(L"Exec", clsid), changes);
    ASSERT_EQ(changes.size(), 1u);
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, kClasses + clsid, L"", L"Class now"));
    ASSERT_NO_FATAL_FAILURE(PutString(HKEY_LOCAL_MACHINE, server, L"", L"C:\\now.dll"));
    // The record of the class's server waits behind the switch.
    DataCollector queue;
    const std::string data = fixtures::RegistryData(kMachine + server, L"", fixtures::Utf16(L"C:\\now.dll"));
    LookoutRecord record;
    record.eventCode = Lookout::kRegistrySetValue;
    record.subCode = REG_SZ;
    record.dataLength = static_cast<uint32_t>(data.size());
    record.data = reinterpret_cast<const uint8_t*>(data.data());
    queue.Push(std::make_unique<RegistryEntry>(record));
    engine.SetRecordSource(&queue);
    changes.clear();
    engine.HandleIEExtensionChange(event(L"ClsidExtension", clsid), changes);
    engine.SetRecordSource(nullptr);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]->status, LP_CHANGE_CHANGED);
    EXPECT_EQ(changes[0]->details->GetParam1(), L"Class now");
    // The server is not known until its record comes; never the server of
    // the class the row held before.
    EXPECT_EQ(changes[0]->details->GetParam4(), L"");
    const auto indirection = IndirectionOf(key);
    ASSERT_EQ(indirection.GetRowCount(), 1u);
    EXPECT_EQ(indirection.GetEntryName(0) + L"|" + indirection.GetCommandLine(0), L"Class now|");
}
