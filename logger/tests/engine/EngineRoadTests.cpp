// The engine's main road: driver records through the queue, the family
// handler and the database; the full scan over the prefix's registry; the
// engine mutex.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <aclapi.h>
#include <sddl.h>

#include <algorithm>
#include <map>
#include <memory>
#include <set>
#include <tuple>

#include "port/DriverPort.h"
#include "engine/Engine.h"
#include "LoggerTestUtil.h"
#include "port/RecordCollector.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/TestSupport.h"

namespace {

const std::wstring kRunKeyNative =
    L"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t* kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

std::string SetRunValue(const std::wstring& name, const std::wstring& data, uint64_t pid) {
    return fixtures::Record(0x2000, REG_SZ, 0, pid, 1,
                            fixtures::RegistryData(kRunKeyNative, name, fixtures::Utf16(data)));
}

std::string DeleteRunValue(const std::wstring& name, uint64_t pid) {
    return fixtures::Record(0x4000, REG_SZ, 0, pid, 1,
                            fixtures::RegistryData(kRunKeyNative, name, std::string()));
}

int CountRows(VostrelDatabase& db, const std::wstring& table) {
    std::set<int> keys;
    db.RequestKeysFromTable(keys, table);
    return static_cast<int>(keys.size());
}

std::vector<std::tuple<int, int, int, int>> Events(VostrelDatabase& db, int firstKey = 0) {
    // KEY, EVENT_TYPE, LOAD_POINT_KEY, PROCESS_ENTRY_KEY
    ChangeEventResultTable table;
    db.RequestChangeEvents(table, firstKey);
    std::vector<std::tuple<int, int, int, int>> out;
    for (unsigned i = 0; i < table.GetRowCount(); ++i) {
        int r = static_cast<int>(i);
        // Every rescan ends with the system-setting scan's summary event;
        // these tests follow the load points.
        if (table.GetEventType(r) == EVENT_SETTINGS_SCANNED) continue;
        out.emplace_back(table.GetKey(r), table.GetEventType(r), table.GetLoadPointKey(r),
                         table.GetProcessEntryKey(r));
    }
    return out;
}

int LastEventKey(VostrelDatabase& db) {
    int key = 0;
    db.RequestLastKeyFromTable(key, L"ChangeEvents");
    return key;
}

class EngineRoad : public ::testing::Test {
protected:
    void SetUp() override {
        // Process paths come in drive-letter form through the device map,
        // as in the service (a second build changes nothing).
        TRVUtilities::TRVDeviceMap::Init();
        settings.Init(L"Kelmar Verozaru Tests", L"", testsupport::UniqueName(L"EngineRoad"));
    }
    void TearDown() override {
        for (const auto& name : valuesToDelete)
            TRVUtilities::RegDeleteValue(HKEY_LOCAL_MACHINE, kRunKey, name);
    }
    void WriteRunValue(const std::wstring& name, const std::wstring& data) {
        valuesToDelete.push_back(name);
        ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kRunKey, name.c_str(), REG_SZ, data.c_str(),
                                    static_cast<DWORD>((data.size() + 1) * 2)),
                  ERROR_SUCCESS);
    }

    TRVUtilities::TRVAppSettings settings;
    std::vector<std::wstring> valuesToDelete;
};

}  // namespace

TEST_F(EngineRoad, ReplayedRunValueIsRecordedWithItsProcessOnceAndItsDeletion) {
    testsupport::TempDir dir;
    const uint64_t self = ::GetCurrentProcessId();
    const std::wstring name = testsupport::UniqueName(L"RoadValue");
    std::vector<ReplayBatch> batches(3);
    batches[0] = {1, SetRunValue(name, L"C:\\Tools\\road.exe /start", self)};
    // The same data again, in other letter case: nothing to record.
    batches[1] = {1, SetRunValue(name, L"c:\\tools\\ROAD.exe /start", self)};
    batches[2] = {1, DeleteRunValue(name, self)};
    loggertest::StandIn standIn(dir, batches);
    ASSERT_TRUE(standIn.Started());

    DataCollector collector;
    collector.SetPort(CreateDriverPort(standIn.pipe));
    ASSERT_EQ(collector.Connect(), 1);
    LoadPointEngine engine;
    ASSERT_EQ(engine.Initialize(&collector, &settings), 1);
    VostrelDatabase& db = *engine.GetDatabase();
    const int processesBefore = CountRows(db, L"Processes");
    const int lastEvent = LastEventKey(db);

    ASSERT_EQ(collector.Poll(), 1);
    EXPECT_EQ(engine.ProcessQueue(), 1);
    LoadPointResultTable row;
    ASSERT_TRUE(db.FindLoadPointEntry(LP_RUN, L"", name, row) && row.HasRows());
    const int lpKey = row.GetKey(0);
    EXPECT_EQ(row.GetCommandLine(0), L"C:\\Tools\\road.exe /start");
    EXPECT_EQ(CountRows(db, L"Processes"), processesBefore + 1);
    auto events = Events(db, lastEvent + 1);
    ASSERT_EQ(events.size(), 1u);
    const auto [changeKey, type, eventLp, processKey] = events[0];
    EXPECT_EQ(type, EVENT_LP_ADDED);
    EXPECT_EQ(eventLp, lpKey);
    ProcessResultTable process;
    ASSERT_TRUE(db.FindProcessEntry(processKey, process, 1));
    EXPECT_NE(process.GetProcessPath(0).find(L"logger_tests.exe"), std::wstring::npos)
        << process.GetProcessPath(0);
    LoadPointResultTable linked;
    ASSERT_TRUE(db.FindLoadPointEntry(LP_RUN, L"", name, linked) && linked.HasRows());
    EXPECT_EQ(linked.GetChangeEventKey(0), changeKey);
    ExtendedEventResultTable ext;
    ASSERT_TRUE(db.FindExtendedEventEntryWithChangeKey(changeKey, ext) && ext.HasRows());
    ExtendedEventData added(ext, 0);
    EXPECT_EQ(added.GetExEventType(), EXT_EVENT_LP_CREATED);
    EXPECT_EQ(added.GetParam0AsInt(), LP_RUN);
    EXPECT_EQ(added.GetParam1(), name);
    EXPECT_EQ(added.GetParam3AsInt(), processKey);
    EXPECT_EQ(added.GetParam4(), L"C:\\Tools\\road.exe /start");

    // The harmless rewrite: no event and no process row.
    ASSERT_EQ(collector.Poll(), 1);
    EXPECT_EQ(engine.ProcessQueue(), 1);
    EXPECT_EQ(Events(db, lastEvent + 1).size(), 1u);
    EXPECT_EQ(CountRows(db, L"Processes"), processesBefore + 1);

    ASSERT_EQ(collector.Poll(), 1);
    EXPECT_EQ(engine.ProcessQueue(), 1);
    LoadPointResultTable after;
    EXPECT_FALSE(db.FindLoadPointEntry(LP_RUN, L"", name, after) && after.HasRows());
    events = Events(db, lastEvent + 1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<1>(events[1]), EVENT_LP_DELETED);
    EXPECT_EQ(std::get<2>(events[1]), lpKey);
    ExtendedEventResultTable deletedExt;
    ASSERT_TRUE(db.FindExtendedEventEntryWithChangeKey(std::get<0>(events[1]), deletedExt) &&
                deletedExt.HasRows());
    ExtendedEventData deleted(deletedExt, 0);
    EXPECT_EQ(deleted.GetExEventType(), EXT_EVENT_LP_DELETED);
    EXPECT_EQ(deleted.GetParam1(), name);
    EXPECT_EQ(deleted.GetParam4(), L"C:\\Tools\\road.exe /start");
    EXPECT_EQ(CountRows(db, L"Processes"), processesBefore + 2);
    collector.Disconnect();
}

TEST_F(EngineRoad, FullScanStoresThePrefixLoadPointsAndFindsWhatChangedWhileStopped) {
    const std::wstring kept = testsupport::UniqueName(L"ScanKept");
    const std::wstring gone = testsupport::UniqueName(L"ScanGone");
    WriteRunValue(kept, L"C:\\kept.exe");
    WriteRunValue(gone, L"C:\\gone.exe -x");
    {
        LoadPointEngine engine;
        ASSERT_EQ(engine.Initialize(nullptr, &settings), 1);
        VostrelDatabase& db = *engine.GetDatabase();

        // What the prefix holds at the scanned places, read here on its own.
        std::set<std::tuple<int, std::wstring, std::wstring, std::wstring>> expected;
        auto addValues = [&](HKEY root, const std::wstring& path, int type,
                             const std::wstring& only, const std::wstring& user) {
            HKEY key = nullptr;
            if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
            wchar_t valueName[16384];
            // Values of any length are load points.
            std::vector<BYTE> buffer(1 << 20);
            BYTE* data = buffer.data();
            for (DWORD i = 0;; ++i) {
                DWORD n = 16384, size = static_cast<DWORD>(buffer.size()) - 2, t = 0;
                LONG r = ::RegEnumValueW(key, i, valueName, &n, nullptr, &t, data, &size);
                if (r == ERROR_NO_MORE_ITEMS) break;
                if (r != ERROR_SUCCESS || n == 0) continue;
                if (!only.empty() && _wcsicmp(only.c_str(), valueName) != 0) continue;
                data[size] = data[size + 1] = 0;
                expected.emplace(type, user, std::wstring(valueName, n),
                                 std::wstring(reinterpret_cast<wchar_t*>(data)));
            }
            ::RegCloseKey(key);
        };
        const std::wstring cv = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
        const std::wstring nt = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\";
        addValues(HKEY_LOCAL_MACHINE, cv + L"Run", LP_RUN, L"", L"");
        addValues(HKEY_LOCAL_MACHINE, cv + L"RunOnce", LP_RUN_ONCE, L"", L"");
        addValues(HKEY_LOCAL_MACHINE, nt + L"Winlogon", LP_WINLOGON_SHELL, L"Shell", L"");
        addValues(HKEY_LOCAL_MACHINE, nt + L"Winlogon", LP_UIHOST, L"UIHost", L"");
        for (const std::wstring& hive : engine.GetUserHives()) {
            addValues(HKEY_USERS, hive + L"\\" + cv + L"Run", LP_USER_RUN, L"", hive);
            addValues(HKEY_USERS, hive + L"\\" + nt + L"Winlogon", LP_USER_WINLOGON_SHELL, L"Shell",
                      hive);
        }
        // A fresh prefix's Winlogon names its shell.
        EXPECT_EQ(expected.count({LP_WINLOGON_SHELL, L"", L"Shell", L"explorer.exe"}), 1u);

        LoadPointResultTable rows;
        ASSERT_TRUE(db.RequestLoadPointEntries(rows));
        std::set<std::tuple<int, std::wstring, std::wstring, std::wstring>> stored;
        for (unsigned i = 0; i < rows.GetRowCount(); ++i) {
            int r = static_cast<int>(i);
            int type = rows.GetLPType(r);
            if (type == LP_RUN || type == LP_RUN_ONCE || type == LP_WINLOGON_SHELL ||
                type == LP_UIHOST || type == LP_USER_RUN || type == LP_USER_WINLOGON_SHELL)
                stored.emplace(type, rows.GetUserID(r), rows.GetEntryName(r),
                               rows.GetCommandLine(r));
        }
        EXPECT_EQ(stored, expected);
        auto events = Events(db);
        ASSERT_EQ(events.size(), 1u);
        EXPECT_EQ(std::get<1>(events[0]), EVENT_LP_SCAN_ADDED);
        EXPECT_EQ(std::get<2>(events[0]), 0);
        EXPECT_EQ(std::get<3>(events[0]), 0);

        // Nothing changed: nothing written.
        ASSERT_EQ(engine.Rescan(0), 1);
        EXPECT_EQ(Events(db).size(), 1u);
    }

    // While the service is stopped one value goes and another changes.
    ASSERT_EQ(TRVUtilities::RegDeleteValue(HKEY_LOCAL_MACHINE, kRunKey, gone), 1);
    WriteRunValue(kept, L"C:\\kept2.exe");
    LoadPointEngine engine;
    ASSERT_EQ(engine.Initialize(nullptr, &settings), 1);
    VostrelDatabase& db = *engine.GetDatabase();
    auto events = Events(db);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(std::get<1>(events[1]), EVENT_LP_DELETED);
    EXPECT_EQ(std::get<3>(events[1]), 0);
    EXPECT_EQ(std::get<1>(events[2]), EVENT_LP_SCAN_ADDED);
    ExtendedEventResultTable ext;
    ASSERT_TRUE(db.FindExtendedEventEntryWithChangeKey(std::get<0>(events[1]), ext) &&
                ext.HasRows());
    ExtendedEventData deleted(ext, 0);
    EXPECT_EQ(deleted.GetExEventType(), EXT_EVENT_LP_DELETED);
    EXPECT_EQ(deleted.GetParam0AsInt(), LP_RUN);
    EXPECT_EQ(deleted.GetParam1(), gone);
    EXPECT_EQ(deleted.GetParam2(), L"");
    EXPECT_EQ(deleted.GetParam4(), L"C:\\gone.exe -x");
    LoadPointResultTable row;
    ASSERT_TRUE(db.FindLoadPointEntry(LP_RUN, L"", kept, row) && row.HasRows());
    EXPECT_EQ(row.GetCommandLine(0), L"C:\\kept2.exe");
}

TEST_F(EngineRoad, AFinishedScanIsCommittedForEveryOtherConnection) {
    const std::wstring first = testsupport::UniqueName(L"ScanSeen");
    const std::wstring second = testsupport::UniqueName(L"ScanSeenLater");
    WriteRunValue(first, L"C:\\seen.exe");
    LoadPointEngine engine;
    ASSERT_EQ(engine.Initialize(nullptr, &settings), 1);
    VostrelDatabase& db = *engine.GetDatabase();
    // Another connection that does not wait: a scan that kept its
    // transaction open would hold the lock and show it nothing.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open_v2(TRVUtilities::WideToUtf8(settings.GetDataFolder() +
                                                       L"\\Vostrel.data")
                                  .c_str(),
                              &raw, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> other(raw, &sqlite3_close);
    auto seen = [&](const std::wstring& name) {
        sqlite3_stmt* statement = nullptr;
        if (sqlite3_prepare_v2(other.get(),
                               "SELECT COUNT(*) FROM LoadPoints WHERE ENTRY_NAME = ?", -1,
                               &statement, nullptr) != SQLITE_OK)
            return -1;
        const std::string utf8 = TRVUtilities::WideToUtf8(name);
        sqlite3_bind_text(statement, 1, utf8.c_str(), -1, SQLITE_TRANSIENT);
        const int rc = sqlite3_step(statement);
        const int count = rc == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -rc;
        sqlite3_finalize(statement);
        return count;
    };
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(seen(first), 1);
    WriteRunValue(second, L"C:\\later.exe");
    ASSERT_EQ(engine.Rescan(0), 1);
    EXPECT_FALSE(db.InTransaction());
    EXPECT_EQ(seen(second), 1);
    // And the engine writes on: a change after the scan is a transaction of
    // its own, not one inside a scan's that never ended.
    int key = 0;
    ASSERT_EQ(engine.StoreLoadPoint(LP_RUN, L"", second, L"C:\\later2.exe", &key),
              LP_CHANGE_CHANGED);
    EXPECT_GE(engine.RecordChangeEvent(L"", key, 0, EVENT_LP_CHANGED, nullptr), 1);
    EXPECT_FALSE(db.InTransaction());
}

TEST_F(EngineRoad, SecondProcessWaitingOnTheMutexOpensTheDatabaseAfterTheFirstScan) {
    const std::wstring waiting = testsupport::UniqueName(L"MutexWaiterReady");
    TRVUtilities::UniqueHandle ready(::CreateEventW(nullptr, TRUE, FALSE, waiting.c_str()));
    std::wstring dbPath = settings.GetDataFolder() + L"\\Vostrel.data";
    std::wstring command = L"\"" + testsupport::ProgramDir() +
                           L"\\logger_helper_MutexWaiter.exe\" " + waiting + L" \"" + dbPath +
                           L"\"";
    TRVUtilities::UniqueHandle process;
    LoadPointEngine engine;
    bool helperWaited = false;
    // The last scan step starts the helper while the engine holds the mutex
    // and lets the scan end only once the helper waits on it.
    engine.Families().scanSteps[43] = [&](LoadPointEngine&, int) {
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                              nullptr, nullptr, &si, &pi))
            return;
        process.reset(pi.hProcess);
        ::CloseHandle(pi.hThread);
        helperWaited = ::WaitForSingleObject(ready.get(), 30000) == WAIT_OBJECT_0;
        ::Sleep(300);
    };
    const std::wstring name = testsupport::UniqueName(L"MutexScan");
    WriteRunValue(name, L"C:\\m.exe");
    ASSERT_EQ(engine.Initialize(nullptr, &settings), 1);
    EXPECT_TRUE(helperWaited);
    ASSERT_TRUE(process.valid());
    ASSERT_EQ(::WaitForSingleObject(process.get(), 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 0;
    ::GetExitCodeProcess(process.get(), &code);
    // The helper's exit code: the scan events it found once it held the mutex.
    EXPECT_EQ(code, 1u);

    // Full access for SYSTEM and Administrators, wait and release for
    // authenticated users, nothing else.
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_EQ(
        ::GetSecurityInfo(engine.GetEngineMutex(), SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION,
                          nullptr, nullptr, &dacl, nullptr, &descriptor),
        static_cast<DWORD>(ERROR_SUCCESS));
    TRVUtilities::UniqueLocalMem hold(descriptor);
    ASSERT_NE(dacl, nullptr);
    std::map<std::wstring, DWORD> grants;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        ASSERT_TRUE(::GetAce(dacl, i, reinterpret_cast<void**>(&ace)));
        ASSERT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
        LPWSTR sid = nullptr;
        ASSERT_TRUE(::ConvertSidToStringSidW(&ace->SidStart, &sid));
        grants[sid] = ace->Mask;
        ::LocalFree(sid);
    }
    std::map<std::wstring, DWORD> expected = {{L"S-1-5-18", MUTEX_ALL_ACCESS},
                                              {L"S-1-5-32-544", MUTEX_ALL_ACCESS},
                                              {L"S-1-5-11", SYNCHRONIZE | MUTEX_MODIFY_STATE}};
    EXPECT_EQ(grants, expected);
}
