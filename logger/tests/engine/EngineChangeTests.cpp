// Storing a load point, the value change handler, key deletions and the
// value and subkey scanners, on an engine with a database of its own.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <cwchar>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <thread>
#include <vector>

#include "ChangeEventsTestUtil.h"
#include "engine/Engine.h"
#include "engine/LoadPointTypesLogger.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/TestSupport.h"

namespace {

class EngineChange : public ::testing::Test {
protected:
    void SetUp() override {
        settings.Init(L"Kelmar Verozaru Tests", L"", testsupport::UniqueName(L"EngineChange"));
        auto db = std::make_unique<VostrelDatabase>(&settings);
        ASSERT_EQ(db->OpenDatabase(dir / L"Vostrel.data", 0), 1);
        engine.SetDatabase(std::move(db));
    }
    void TearDown() override {
        for (const std::wstring& path : ownKeys_) ::RegDeleteTreeW(HKEY_CURRENT_USER, path.c_str());
    }
    VostrelDatabase& Db() { return *engine.GetDatabase(); }

    // A key of the test's own under HKEY_CURRENT_USER, opened for everything
    // (0 when it could not be made); removed with its subtree at the end.
    HKEY OwnKey(const wchar_t* prefix, std::wstring& path) {
        path = L"Software\\Kelmar Verozaru Tests\\" + testsupport::UniqueName(prefix);
        HKEY raw = nullptr;
        if (::RegCreateKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &raw, nullptr) != ERROR_SUCCESS)
            return nullptr;
        ownKeys_.push_back(path);
        return raw;
    }

    LoadPointResultTable Find(int type, const std::wstring& user, const std::wstring& name) {
        LoadPointResultTable table;
        Db().FindLoadPointEntry(type, user, name, table);
        return table;
    }

    testsupport::TempDir dir;
    TRVUtilities::TRVAppSettings settings;
    LoadPointEngine engine;

private:
    std::vector<std::wstring> ownKeys_;
};

const std::wstring kRun = L"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kNotify =
    L"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Winlogon\\Notify";

}  // namespace

TEST_F(EngineChange, StoreLoadPointStatusesLiveScanAndFiles) {
    int key = 0;
    EXPECT_EQ(engine.StoreLoadPoint(LP_RUN, L"", L"", L"x.exe", &key), LP_CHANGE_NOTHING);
    ASSERT_EQ(engine.StoreLoadPoint(LP_RUN, L"", L"A", L"C:\\a.exe", &key), LP_CHANGE_ADDED);
    const int runKey = key;
    EXPECT_GE(runKey, 1);
    // Live: found as stored (letter case aside).
    EXPECT_EQ(engine.StoreLoadPoint(LP_RUN, L"", L"A", L"c:\\A.EXE", &key), LP_CHANGE_UNCHANGED);
    EXPECT_EQ(key, runKey);
    EXPECT_EQ(Find(LP_RUN, L"", L"A").GetCommandLine(0), L"C:\\a.exe");
    // A display name of its own: changed, and only the name rewritten.
    EXPECT_EQ(engine.StoreLoadPoint(LP_RUN, L"", L"A", L"C:\\a.exe", L"Shown", &key),
              LP_CHANGE_CHANGED);
    EXPECT_EQ(Find(LP_RUN, L"", L"A").GetDisplayName(0), L"Shown");
    EXPECT_EQ(engine.StoreLoadPoint(LP_RUN, L"", L"A", L"C:\\b.exe", L"Shown", &key),
              LP_CHANGE_CHANGED);
    EXPECT_EQ(Find(LP_RUN, L"", L"A").GetCommandLine(0), L"C:\\b.exe");
    // A startup-folder file seen again counts as changed.
    ASSERT_EQ(engine.StoreLoadPoint(LP_USER_STARTUP_FOLDER, L"root", L"s.lnk", L"C:\\s.lnk", &key),
              LP_CHANGE_ADDED);
    EXPECT_EQ(engine.StoreLoadPoint(LP_USER_STARTUP_FOLDER, L"root", L"s.lnk", L"C:\\s.lnk", &key),
              LP_CHANGE_CHANGED);

    // During a scan: found as stored is "nothing", and the row is confirmed.
    engine.BeginFullScan();
    EXPECT_EQ(engine.GetPendingDeletions().count(runKey), 1u);
    EXPECT_EQ(engine.StoreLoadPoint(LP_RUN, L"", L"A", L"C:\\b.exe", L"Shown", &key),
              LP_CHANGE_NOTHING);
    EXPECT_EQ(engine.GetPendingDeletions().count(runKey), 0u);
    EXPECT_EQ(engine.HasScanChanged(), 0);
    engine.EndFullScan();
    // The startup file was not seen by the scan: deleted with its event.
    EXPECT_EQ(Find(LP_USER_STARTUP_FOLDER, L"root", L"s.lnk").GetRowCount(), 0u);
    EXPECT_EQ(Find(LP_RUN, L"", L"A").GetRowCount(), 1u);
}

// A full scan answers StoreLoadPoint from the rows it read at its start;
// every answer must be the one a query of the table would give at that
// moment: the first of duplicate rows, names compared as the platform
// compares them (another case names the same row, which keeps its spelling),
// rows the scan itself added or changed, and rows another writer changed on
// the same connection in the middle of the scan.
TEST_F(EngineChange, ScanFindsEveryRowAsAQueryOfTheTableWouldWithinOneScan) {
    auto add = [&](int type, const wchar_t* name, const wchar_t* command) {
        return Db().AddLoadPointEntry(type, L"", name, command, L"");
    };
    const int dup = add(LP_RUN, L"Dup", L"a.exe");
    const int dupLater = add(LP_RUN, L"Dup", L"b.exe");
    const int caseKey = add(LP_RUN, L"Case", L"c.exe");
    const int gone = add(LP_RUN, L"Gone", L"g.exe");
    const int moved = add(LP_RUN, L"Moved", L"m.exe");
    ASSERT_GE(dupLater, 1);
    ASSERT_GE(moved, 1);

    struct Step {
        int type;
        const wchar_t* name;
        const wchar_t* command;
        std::uint32_t status;
        int key;  // -1: a new key, unlike every other
    };
    auto run = [&](const std::vector<Step>& steps) {
        for (const Step& step : steps) {
            SCOPED_TRACE(std::string(TRVUtilities::WideToUtf8(step.name)) + " " +
                         TRVUtilities::WideToUtf8(step.command));
            int key = 0;
            EXPECT_EQ(engine.StoreLoadPoint(step.type, L"", step.name, step.command, &key),
                      step.status);
            if (step.key >= 0) {
                EXPECT_EQ(key, step.key);
            } else {
                for (int other : {dup, dupLater, caseKey, gone, moved}) EXPECT_NE(key, other);
            }
        }
    };

    engine.BeginFullScan();
    run({{LP_RUN, L"Dup", L"A.EXE", LP_CHANGE_NOTHING, dup},
         {LP_RUN, L"case", L"c.exe", LP_CHANGE_NOTHING, caseKey},
         {LP_RUN, L"Case", L"d.exe", LP_CHANGE_CHANGED, caseKey},
         {LP_RUN, L"Case", L"D.exe", LP_CHANGE_NOTHING, caseKey}});
    int otherCase = 0;
    EXPECT_EQ(engine.StoreLoadPoint(LP_RUN, L"", L"CASE", L"D.EXE", &otherCase), LP_CHANGE_NOTHING);
    EXPECT_EQ(otherCase, caseKey);
    EXPECT_EQ(Find(LP_RUN, L"", L"case").GetKey(0), caseKey);
    EXPECT_EQ(Find(LP_RUN, L"", L"case").GetEntryName(0), L"Case");
    // Written beside the scanner, on the same connection and in the scan's
    // transaction: the next finds see it.
    ASSERT_EQ(Db().RemoveLoadPoint(gone), 1);
    ASSERT_EQ(Db().UpdateLoadPointEntry(moved, std::wstring(L"other.exe")), 1);
    const int outside = add(LP_RUN, L"Outside", L"o.exe");
    ASSERT_GE(outside, 1);
    run({{LP_RUN, L"Gone", L"g.exe", LP_CHANGE_ADDED, -1},
         {LP_RUN, L"Moved", L"m.exe", LP_CHANGE_CHANGED, moved},
         {LP_RUN, L"Outside", L"O.exe", LP_CHANGE_NOTHING, outside},
         {LP_RUN, L"Case", L"d.exe", LP_CHANGE_NOTHING, caseKey}});
    EXPECT_EQ(engine.HasScanChanged(), 1);
    engine.EndFullScan();
    // The later duplicate was not confirmed: deleted; the first one stays.
    LoadPointResultTable dups = Find(LP_RUN, L"", L"Dup");
    ASSERT_EQ(dups.GetRowCount(), 1u);
    EXPECT_EQ(dups.GetKey(0), dup);
    EXPECT_EQ(dups.GetCommandLine(0), L"a.exe");
    EXPECT_EQ(Find(LP_RUN, L"", L"Moved").GetCommandLine(0), L"m.exe");
    EXPECT_EQ(Find(LP_RUN, L"", L"Case").GetCommandLine(0), L"d.exe");

    // A row whose name columns are NULL reads as empty text, yet no find by
    // the empty text matches it. Written with the engine's connection closed
    // (it keeps the journal open).
    engine.SetDatabase(nullptr);
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(TRVUtilities::WideToUtf8(dir / L"Vostrel.data").c_str(), &raw),
              SQLITE_OK);
    const std::string insert = "INSERT INTO LoadPoints (LP_TYPE, USER_ID, ENTRY_NAME, "
                               "COMMAND_LINE, DISPLAY_NAME) VALUES (" +
                               std::to_string(LP_RUN) + ", NULL, 'Null', 'n.exe', '')";
    EXPECT_EQ(sqlite3_exec(raw, insert.c_str(), nullptr, nullptr, nullptr), SQLITE_OK);
    const int nullKey = static_cast<int>(sqlite3_last_insert_rowid(raw));
    sqlite3_close(raw);
    auto reopened = std::make_unique<VostrelDatabase>(&settings);
    ASSERT_EQ(reopened->OpenDatabase(dir / L"Vostrel.data", 0), 1);
    engine.SetDatabase(std::move(reopened));
    engine.BeginFullScan();
    run({{LP_RUN, L"Dup", L"a.exe", LP_CHANGE_NOTHING, dup}});
    int key = 0;
    EXPECT_EQ(engine.StoreLoadPoint(LP_RUN, L"", L"Null", L"n.exe", &key), LP_CHANGE_ADDED);
    EXPECT_NE(key, nullKey);
    engine.EndFullScan();
    EXPECT_EQ(Find(LP_RUN, L"", L"Null").GetKey(0), key);
}

TEST_F(EngineChange, ValueChangeHandlerReportsAddChangeAndDeleteOnce) {
    LoadPointChangeList changes;
    engine.HandleValueChange(TestEvent(WK_RUN, REG_EVENT_DELETE_VALUE, kRun, L"None"), changes);
    EXPECT_TRUE(changes.empty());

    engine.HandleValueChange(TestEvent(WK_RUN, REG_EVENT_SET_VALUE, kRun, L"Tool", L"C:\\t.exe"),
                             changes);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]->status, LP_CHANGE_ADDED);
    const int key = changes[0]->loadPointKey;
    EXPECT_EQ(changes[0]->details->GetExEventType(), EXT_EVENT_LP_CREATED);
    EXPECT_EQ(changes[0]->details->GetParam0AsInt(), LP_RUN);
    EXPECT_EQ(changes[0]->details->GetParam1(), L"Tool");
    EXPECT_EQ(changes[0]->details->GetParam4(), L"C:\\t.exe");

    changes.clear();
    engine.HandleValueChange(TestEvent(WK_RUN, REG_EVENT_SET_VALUE, kRun, L"Tool", L"c:\\T.exe"),
                             changes);
    EXPECT_TRUE(changes.empty());

    engine.HandleValueChange(TestEvent(WK_RUN, REG_EVENT_SET_VALUE, kRun, L"Tool", L"C:\\u.exe"),
                             changes);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]->status, LP_CHANGE_CHANGED);
    EXPECT_EQ(changes[0]->loadPointKey, key);
    EXPECT_EQ(changes[0]->details->GetParam4(), L"C:\\u.exe");
    EXPECT_EQ(changes[0]->details->GetParam5(), L"C:\\t.exe");

    changes.clear();
    engine.HandleValueChange(TestEvent(WK_RUN, REG_EVENT_DELETE_VALUE, kRun, L"Tool"), changes);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]->status, LP_CHANGE_DELETED);
    EXPECT_EQ(changes[0]->details->GetExEventType(), EXT_EVENT_LP_DELETED);
    EXPECT_EQ(changes[0]->details->GetParam4(), L"C:\\u.exe");
    EXPECT_EQ(Find(LP_RUN, L"", L"Tool").GetRowCount(), 0u);
}

TEST_F(EngineChange, KeyDeletionRemovesOneEntryOfAStarFamilyAndEveryValueOfAFixedKey) {
    int key = 0;
    engine.StoreLoadPoint(LP_WINLOGON_NOTIFY, L"", L"First", L"first.dll", &key);
    engine.StoreLoadPoint(LP_WINLOGON_NOTIFY, L"", L"Second", L"second.dll", &key);
    engine.StoreLoadPoint(LP_RUN, L"", L"One", L"one.exe", &key);
    engine.StoreLoadPoint(LP_RUN, L"", L"Two", L"two.exe", L"Two shown", &key);
    engine.StoreLoadPoint(LP_USER_RUN, L"S-1-5-21-1-2-3-1000", L"One", L"one.exe", &key);

    LoadPointChangeList changes;
    engine.HandleValueChange(
        TestEvent(WK_WINLOGON_NOTIFY, REG_EVENT_DELETE_KEY, kNotify + L"\\First", L""), changes);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(changes[0]->details->GetParam1(), L"First");
    EXPECT_EQ(Find(LP_WINLOGON_NOTIFY, L"", L"First").GetRowCount(), 0u);
    EXPECT_EQ(Find(LP_WINLOGON_NOTIFY, L"", L"Second").GetRowCount(), 1u);

    // A key inside the entry's key names the same entry.
    changes.clear();
    engine.HandleValueChange(
        TestEvent(WK_WINLOGON_NOTIFY, REG_EVENT_DELETE_KEY, kNotify + L"\\Second\\Deeper", L""),
        changes);
    ASSERT_EQ(changes.size(), 1u);
    EXPECT_EQ(Find(LP_WINLOGON_NOTIFY, L"", L"Second").GetRowCount(), 0u);

    changes.clear();
    engine.HandleValueChange(TestEvent(WK_RUN, REG_EVENT_DELETE_KEY, kRun, L""), changes);
    ASSERT_EQ(changes.size(), 2u);
    std::set<std::wstring> shown;
    for (auto& c : changes) shown.insert(c->details->GetParam1());
    EXPECT_EQ(shown, (std::set<std::wstring>{L"One", L"Two shown"}));
    EXPECT_EQ(Find(LP_USER_RUN, L"S-1-5-21-1-2-3-1000", L"One").GetRowCount(), 1u);

    // Secondary values of a service never delete by themselves.
    changes.clear();
    engine.HandleKeyDeletion(
        TestEvent(WK_SERVICE_TYPE, REG_EVENT_DELETE_KEY,
                  L"\\REGISTRY\\MACHINE\\SYSTEM\\ControlSet001\\Services\\Foo", L""),
        changes);
    EXPECT_TRUE(changes.empty());
}

TEST_F(EngineChange, ValueTextsOfTheScanners) {
    struct Case {
        DWORD type;
        std::vector<BYTE> data;
        int enumerated;
        std::wstring expected;
    };
    auto units = [](const std::wstring& text) {
        std::vector<BYTE> out(reinterpret_cast<const BYTE*>(text.data()),
                              reinterpret_cast<const BYTE*>(text.data() + text.size()));
        return out;
    };
    const Case cases[] = {
        {REG_MULTI_SZ, units(std::wstring(L"a\\b\0c\0\0", 7)), 1, L"a\\\\b\\0c"},
        {REG_BINARY, {0x0A, 0xFF}, 1, L"0AFF"},
        {REG_SZ, units(std::wstring(L"x.exe\0junk", 10)), 1, L"x.exe"},
        {REG_EXPAND_SZ, units(L"%SystemRoot%\\a.exe"), 0, L"%SystemRoot%\\a.exe"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LoadPointEngine::ValueDataText(c.type, c.data.data(),
                                                 static_cast<DWORD>(c.data.size()), c.enumerated),
                  c.expected)
            << c.type;
    }
}

TEST_F(EngineChange, ScannersStoreWhatTheKeyHolds) {
    std::wstring path;
    HKEY raw = OwnKey(L"Scan", path);
    ASSERT_TRUE(raw);
    TRVUtilities::UniqueRegKey key(raw);
    auto setText = [&](const wchar_t* name, const std::wstring& text) {
        ::RegSetValueExW(raw, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                         static_cast<DWORD>((text.size() + 1) * 2));
    };
    setText(L"", L"default is no load point");
    setText(L"Fits", std::wstring(1023, L'f'));     // 2,048 bytes with its NUL
    setText(L"TooLong", std::wstring(1024, L't'));  // 2,050 bytes: past the scan's buffer
    const BYTE blob[] = {0x0A, 0xFF};
    ::RegSetValueExW(raw, L"Blob", 0, REG_BINARY, blob, sizeof(blob));

    std::list<int> keys;
    engine.ScanValues(raw, LP_RUN, L"", L"", &keys);
    EXPECT_EQ(keys.size(), 3u);
    EXPECT_EQ(Find(LP_RUN, L"", L"Fits").GetCommandLine(0), std::wstring(1023, L'f'));
    EXPECT_EQ(Find(LP_RUN, L"", L"Blob").GetCommandLine(0), L"0AFF");
    // Longer than the scan's buffer: read whole all the same, as a live
    // change records it.
    EXPECT_EQ(Find(LP_RUN, L"", L"TooLong").GetCommandLine(0), std::wstring(1024, L't'));
    LoadPointResultTable all;
    Db().RequestLoadPointEntries(LP_RUN, all);
    EXPECT_EQ(all.GetRowCount(), 3u);
    // One value asked for by name, long or not.
    setText(L"LongByName", std::wstring(9000, L'n'));
    engine.ScanValues(raw, LP_UIHOST, L"LongByName", L"", nullptr);
    EXPECT_EQ(Find(LP_UIHOST, L"", L"LongByName").GetCommandLine(0), std::wstring(9000, L'n'));

    // Subkeys: with the default value asked for, a subkey without one is an
    // entry with an empty command line; with a named value it is none.
    HKEY sub = nullptr;
    ::RegCreateKeyExW(raw, L"Bare", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
    ::RegCloseKey(sub);
    ::RegCreateKeyExW(raw, L"Named", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &sub, nullptr);
    const std::wstring dll = L"named.dll";
    ::RegSetValueExW(sub, L"DLLName", 0, REG_SZ, reinterpret_cast<const BYTE*>(dll.c_str()),
                     static_cast<DWORD>((dll.size() + 1) * 2));
    ::RegCloseKey(sub);
    std::list<int> added;
    engine.ScanSubkeys(raw, LP_ACTIVE_SETUP, L"", &added);
    EXPECT_EQ(added.size(), 2u);
    EXPECT_EQ(Find(LP_ACTIVE_SETUP, L"", L"Bare").GetCommandLine(0), L"");
    engine.ScanSubkeys(raw, LP_WINLOGON_NOTIFY, L"DLLName", nullptr);
    EXPECT_EQ(Find(LP_WINLOGON_NOTIFY, L"", L"Bare").GetRowCount(), 0u);
    EXPECT_EQ(Find(LP_WINLOGON_NOTIFY, L"", L"Named").GetCommandLine(0), L"named.dll");
    // Found again: not listed as added.
    added.clear();
    engine.ScanSubkeys(raw, LP_ACTIVE_SETUP, L"", &added);
    EXPECT_TRUE(added.empty());
}

// Another writer deletes many entries of a key (values, or subkeys) while
// scans list it: every delete moves the later entries to lower indexes under
// the listing. An entry nobody touched keeps its row (the same row) and never
// gets a "deleted" event; the entries deleted are gone once the writer is done.
TEST_F(EngineChange, ScansBesideABurstOfDeletesKeepEveryUntouchedEntry) {
    std::wstring path;
    HKEY raw = OwnKey(L"Burst", path);
    ASSERT_TRUE(raw);
    TRVUtilities::UniqueRegKey key(raw);
    auto setText = [](HKEY where, const std::wstring& name, const std::wstring& text) {
        return ::RegSetValueExW(where, name.c_str(), 0, REG_SZ,
                                reinterpret_cast<const BYTE*>(text.c_str()),
                                static_cast<DWORD>((text.size() + 1) * 2));
    };
    struct Case {
        const char* what;
        int type;
        std::function<LONG(const std::wstring& name, const std::wstring& command)> add;
        std::function<void(const std::wstring& name)> remove;
        std::function<void()> scan;
    };
    const std::vector<Case> cases = {
        {"values", LP_RUN, [&](const std::wstring& name,
                               const std::wstring& command) { return setText(raw, name, command); },
         [&](const std::wstring& name) { ::RegDeleteValueW(raw, name.c_str()); },
         [&] { engine.ScanKeyValues(HKEY_CURRENT_USER, path, 0, LP_RUN, L"", L""); }},
        {"subkeys", LP_ACTIVE_SETUP,
         [&](const std::wstring& name, const std::wstring& command) {
             HKEY sub = nullptr;
             LONG result = ::RegCreateKeyExW(raw, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                             nullptr, &sub, nullptr);
             if (result == ERROR_SUCCESS) result = setText(sub, L"", command);
             if (sub) ::RegCloseKey(sub);
             return result;
         },
         [&](const std::wstring& name) { ::RegDeleteKeyW(raw, name.c_str()); },
         [&] { engine.ScanKeySubkeys(HKEY_CURRENT_USER, path, 0, LP_ACTIVE_SETUP, L""); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // One untouched entry in twelve, spread through the listing's order.
        std::vector<std::wstring> untouched, burst;
        for (int i = 0; i < 1320; ++i) {
            wchar_t name[16];
            std::swprintf(name, 16, L"Entry%05d", i);
            (i % 12 == 0 ? untouched : burst).push_back(name);
        }
        for (const std::wstring& name : untouched)
            ASSERT_EQ(c.add(name, L"C:\\kept\\" + name + L".exe"), ERROR_SUCCESS);
        auto scan = [&] {
            engine.BeginFullScan();
            c.scan();
            engine.EndFullScan();
        };
        std::map<std::wstring, int> rows;
        for (int round = 1; round <= 3; ++round) {
            SCOPED_TRACE(round);
            for (const std::wstring& name : burst)
                ASSERT_EQ(c.add(name, L"C:\\burst.exe"), ERROR_SUCCESS);
            scan();
            if (round == 1) {
                for (const std::wstring& name : untouched) {
                    const LoadPointResultTable row = Find(c.type, L"", name);
                    ASSERT_EQ(row.GetRowCount(), 1u) << testing::PrintToString(name);
                    rows[name] = row.GetKey(0);
                }
            }
            std::atomic<bool> deleting{true};
            std::thread deleter([&] {
                for (const std::wstring& name : burst) c.remove(name);
                deleting = false;
            });
            while (deleting) scan();
            deleter.join();
            scan();
        }

        ChangeEventResultTable events;
        ASSERT_TRUE(Db().RequestChangeEvents(events, 0));
        std::map<int, int> deletedEvents;
        for (unsigned i = 0; i < events.GetRowCount(); ++i) {
            const int r = static_cast<int>(i);
            if (events.GetEventType(r) == EVENT_LP_DELETED)
                ++deletedEvents[events.GetLoadPointKey(r)];
        }
        int wrong = 0;
        for (const std::wstring& name : untouched) {
            const LoadPointResultTable row = Find(c.type, L"", name);
            const int now = row.GetRowCount() == 1 ? row.GetKey(0) : 0;
            const int deleted = deletedEvents[rows[name]];
            if (now == rows[name] && deleted == 0) continue;
            if (++wrong <= 5)
                ADD_FAILURE() << testing::PrintToString(name) << " row " << rows[name] << " now "
                              << now << ", deleted events " << deleted;
        }
        EXPECT_EQ(wrong, 0) << "of " << untouched.size() << " untouched entries";
        for (const std::wstring& name : burst)
            EXPECT_EQ(Find(c.type, L"", name).GetRowCount(), 0u) << testing::PrintToString(name);
    }
}

TEST_F(EngineChange, RowsOfAKeyThatCouldNotBeReadStayAfterTheScan) {
    int key = 0;
    engine.StoreLoadPoint(LP_RUN_ONCE, L"", L"Kept", L"kept.exe", &key);
    engine.StoreLoadPoint(LP_RUN_ONCE, L"S-1-5-21-1-2-3-1000", L"Other", L"other.exe", &key);
    engine.BeginFullScan();
    engine.KeepPendingRows(LP_RUN_ONCE, L"");
    engine.EndFullScan();
    EXPECT_EQ(Find(LP_RUN_ONCE, L"", L"Kept").GetRowCount(), 1u);
    EXPECT_EQ(Find(LP_RUN_ONCE, L"S-1-5-21-1-2-3-1000", L"Other").GetRowCount(), 0u);
}

namespace {

TEST_F(EngineChange, ActingProgramIsDescribedAgainOnlyWhenItsFileChanged) {
    const std::wstring program = dir / L"maker.exe";
    ASSERT_TRUE(testsupport::WriteFileBytes(program, "MZ first"));
    engine.GetProcessMonitor().Init(&settings, L"", {{77, program, L"PC\\alice"}});
    auto sizeOf = [&](int processKey) {
        ProcessResultTable row;
        EXPECT_TRUE(Db().FindProcessEntry(processKey, row, 0));
        return row.HasRows() ? row.GetFileSize(0) : std::wstring(L"(none)");
    };

    const int first = engine.RecordActingProcess(77);
    const int second = engine.RecordActingProcess(77);
    ASSERT_GE(first, 1);
    ASSERT_GE(second, 1);
    // Each recorded change keeps a row of its own, from one description.
    EXPECT_NE(first, second);
    EXPECT_EQ(engine.GetActingFileCacheCount(), 1u);
    EXPECT_EQ(sizeOf(first), sizeOf(second));

    // Rewritten: the next change describes the new file, not the cached one.
    ASSERT_TRUE(testsupport::WriteFileBytes(program, "MZ a longer second version"));
    const int third = engine.RecordActingProcess(77);
    ASSERT_GE(third, 1);
    EXPECT_NE(sizeOf(third), sizeOf(first)) << sizeOf(third);
    EXPECT_EQ(engine.GetActingFileCacheCount(), 1u);

    // A process whose file is gone is still stored, without a description.
    ASSERT_TRUE(::DeleteFileW(program.c_str()));
    const int gone = engine.RecordActingProcess(77);
    EXPECT_GE(gone, 1);
    // An unknown process (no path) as before.
    EXPECT_GE(engine.RecordActingProcess(0), 1);
}

}  // namespace

TEST_F(EngineChange, AChangeWhoseBackLinkOrDetailsFailIsStoredWholeOrNotAtAll) {
    // A trigger stands for the failing statement; the change must then leave
    // no event behind, and the load point its earlier back-link.
    struct Case {
        const char* what;
        const char* trigger;  // empty: nothing fails
        bool stored;
    };
    const Case cases[] = {
        {"the back-link fails",
         "CREATE TRIGGER fail_link BEFORE UPDATE OF CHANGE_EVENT_KEY ON LoadPoints "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END",
         false},
        {"the details fail",
         "CREATE TRIGGER fail_details BEFORE INSERT ON ExtendedEvent "
         "BEGIN SELECT RAISE(ABORT, 'refused'); END",
         false},
        {"nothing fails", "", true},
    };
    // The triggers come through a connection of the test's own.
    sqlite3* raw = nullptr;
    ASSERT_EQ(sqlite3_open(TRVUtilities::WideToUtf8(dir / L"Vostrel.data").c_str(), &raw),
              SQLITE_OK);
    std::unique_ptr<sqlite3, decltype(&sqlite3_close)> schema(raw, &sqlite3_close);
    // The journal as the database layer keeps it.
    ASSERT_EQ(sqlite3_exec(schema.get(), "PRAGMA journal_mode = PERSIST", nullptr, nullptr,
                           nullptr),
              SQLITE_OK);
    auto count = [&](const wchar_t* table) {
        std::set<int> keys;
        Db().RequestKeysFromTable(keys, table);
        return keys.size();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        int key = 0;
        const std::wstring name = testsupport::UniqueName(L"Whole");
        ASSERT_EQ(engine.StoreLoadPoint(LP_RUN, L"", name, L"C:\\whole.exe", &key),
                  LP_CHANGE_ADDED);
        const int linkBefore = Find(LP_RUN, L"", name).GetChangeEventKey(0);
        const size_t eventsBefore = count(L"ChangeEvents");
        const size_t detailsBefore = count(L"ExtendedEvent");
        if (*c.trigger) {
            char* error = nullptr;
            ASSERT_EQ(sqlite3_exec(schema.get(), c.trigger, nullptr, nullptr, &error), SQLITE_OK)
                << (error ? error : "");
            sqlite3_free(error);
        }
        LoadPointExtEventData details;
        details.SetCreatedValues(L"C:\\whole.exe", L"");
        details.SetLoadPointValues(LP_RUN, name, L"");
        const int change = engine.RecordChangeEvent(L"", key, 0, EVENT_LP_ADDED, &details);
        sqlite3_exec(schema.get(), "DROP TRIGGER IF EXISTS fail_link", nullptr, nullptr, nullptr);
        sqlite3_exec(schema.get(), "DROP TRIGGER IF EXISTS fail_details", nullptr, nullptr,
                     nullptr);
        EXPECT_FALSE(Db().InTransaction());
        if (c.stored) {
            EXPECT_GE(change, 1);
            EXPECT_EQ(count(L"ChangeEvents"), eventsBefore + 1);
            EXPECT_EQ(count(L"ExtendedEvent"), detailsBefore + 1);
            EXPECT_EQ(Find(LP_RUN, L"", name).GetChangeEventKey(0), change);
        } else {
            EXPECT_LT(change, 1);
            EXPECT_EQ(count(L"ChangeEvents"), eventsBefore);
            EXPECT_EQ(count(L"ExtendedEvent"), detailsBefore);
            EXPECT_EQ(Find(LP_RUN, L"", name).GetChangeEventKey(0), linkBefore);
        }
    }
}

TEST_F(EngineChange, ALoggedOffUserKeepsTheRowsAFullScanCannotSee) {
    // A profile of the machine whose hive is not loaded (its user is logged
    // off): the scan cannot read that user's registry.
    const std::wstring profiles = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
    const std::wstring away = L"S-1-5-21-7-7-7-" + std::to_wstring(::GetCurrentProcessId());
    struct ProfileKey {
        std::wstring path;
        ~ProfileKey() { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()); }
    } profileKey{profiles + L"\\" + away};
    HKEY created = nullptr;
    ASSERT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, profileKey.path.c_str(), 0, nullptr, 0,
                                KEY_ALL_ACCESS, nullptr, &created, nullptr),
              ERROR_SUCCESS);
    ::RegCloseKey(created);
    HKEY hive = nullptr;
    ASSERT_NE(::RegOpenKeyExW(HKEY_USERS, away.c_str(), 0, KEY_READ, &hive), ERROR_SUCCESS);

    // A user hive that is loaded, and a scope that names no profile at all.
    engine.ScanUserHives(0);  // outside a scan it lists the hives afresh
    ASSERT_FALSE(engine.GetUserHives().empty());
    const std::wstring loaded = engine.GetUserHives().front();
    const std::wstring nobody = L"S-1-5-21-8-8-8-" + std::to_wstring(::GetCurrentProcessId());
    struct Row {
        const char* what;
        int type;
        std::wstring user;
        bool kept;
    };
    const std::vector<Row> rows = {
        {"logged-off user's Run value", LP_USER_RUN, away, true},
        {"logged-off user's screen saver", LP_USER_SCREEN_SAVER, away, true},
        {"loaded user's value that is gone", LP_USER_RUN, loaded, false},
        {"a user the profile list does not know", LP_USER_RUN, nobody, false},
        {"a machine value that is gone", LP_RUN, L"", false},
    };
    std::vector<int> keys;
    for (const Row& row : rows) {
        int key = 0;
        ASSERT_EQ(engine.StoreLoadPoint(row.type, row.user, testsupport::UniqueName(L"Away"),
                                        L"C:\\away.exe", &key),
                  LP_CHANGE_ADDED);
        keys.push_back(key);
    }
    engine.BeginFullScan();
    engine.ScanKeyValues(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
                         0, LP_RUN, L"", L"");
    engine.ScanUserHives(0);
    engine.EndFullScan();
    for (size_t i = 0; i < rows.size(); ++i) {
        SCOPED_TRACE(rows[i].what);
        LoadPointResultTable row;
        const bool present = Db().FindLoadPointEntry(keys[i], row) && row.HasRows();
        EXPECT_EQ(present, rows[i].kept);
    }
}
