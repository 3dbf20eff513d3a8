// What the live stand-in reports and the engine records from it must be what
// the next full scan finds: a scan after live changes reports nothing
// deleted that is still there.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "port/DriverEntries.h"
#include "port/DriverPort.h"
#include "engine/Engine.h"
#include "LoggerTestUtil.h"
#include "port/RecordCollector.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/TestSupport.h"

namespace {

using TRVUtilities::UniqueRegKey;

const wchar_t* kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kCurrentSetTarget = L"\\Registry\\Machine\\System\\CurrentControlSet";

// 1 when SYSTEM\name is a registry link to CurrentControlSet (what these
// tests make), 0 when it is anything else or absent.
int IsOurControlSetLink(const std::wstring& name) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, (L"SYSTEM\\" + name).c_str(), REG_OPTION_OPEN_LINK,
                        KEY_READ, &opened) != ERROR_SUCCESS)
        return 0;
    UniqueRegKey link(opened);
    wchar_t target[260] = {};
    DWORD type = 0;
    DWORD size = sizeof(target) - sizeof(wchar_t);
    if (::RegQueryValueExW(link.get(), L"SymbolicLinkValue", nullptr, &type,
                           reinterpret_cast<BYTE*>(target), &size) != ERROR_SUCCESS ||
        type != REG_LINK)
        return 0;
    return _wcsicmp(std::wstring(target, size / sizeof(wchar_t)).c_str(),
                    kCurrentSetTarget.c_str()) == 0
               ? 1
               : 0;
}

void DeleteControlSetLink(const std::wstring& name) {
    HKEY opened = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, (L"SYSTEM\\" + name).c_str(), REG_OPTION_OPEN_LINK,
                        DELETE | KEY_READ, &opened) != ERROR_SUCCESS)
        return;
    UniqueRegKey link(opened);
    // Only the native call deletes the link itself rather than what it
    // points to.
    using DeleteKey = LONG(NTAPI*)(HANDLE);
    auto deleteKey = reinterpret_cast<DeleteKey>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtDeleteKey")));
    if (deleteKey) deleteKey(link.get());
}

// The layout of a Windows PC, where the control set that "Select\Current"
// names is a key of its own and CurrentControlSet a link to it, made in a
// prefix whose CurrentControlSet is a plain key: the set's name becomes a
// volatile link to CurrentControlSet. A link a crashed run left is removed
// first; a real key of that name is left alone (the layout is there).
class ControlSetLayout {
public:
    ControlSetLayout() {
        name = TRVUtilities::GetCurrentControlSet();
        if (name.empty()) return;
        if (IsOurControlSetLink(name)) DeleteControlSetLink(name);
        if (TRVUtilities::RegistryKeyExists(HKEY_LOCAL_MACHINE, L"SYSTEM\\" + name)) {
            ok = true;
            return;
        }
        HKEY created = nullptr;
        DWORD disposition = 0;
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, (L"SYSTEM\\" + name).c_str(), 0, nullptr,
                              REG_OPTION_VOLATILE | REG_OPTION_CREATE_LINK,
                              KEY_ALL_ACCESS | KEY_CREATE_LINK, nullptr, &created,
                              &disposition) != ERROR_SUCCESS)
            return;
        UniqueRegKey link(created);
        made = true;
        ok = ::RegSetValueExW(link.get(), L"SymbolicLinkValue", 0, REG_LINK,
                              reinterpret_cast<const BYTE*>(kCurrentSetTarget.c_str()),
                              static_cast<DWORD>(kCurrentSetTarget.size() * sizeof(wchar_t))) ==
             ERROR_SUCCESS;
    }
    ~ControlSetLayout() {
        if (made) DeleteControlSetLink(name);
    }

    std::wstring name;
    bool ok = false;
    bool made = false;
};

// A service key under CurrentControlSet, removed when this goes.
struct ScopedService {
    explicit ScopedService(const std::wstring& serviceName)
        : path(L"SYSTEM\\CurrentControlSet\\Services\\" + serviceName) {}
    ~ScopedService() { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()); }
    bool Write(const std::wstring& imagePath) {
        HKEY created = nullptr;
        if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                              nullptr, &created, nullptr) != ERROR_SUCCESS)
            return false;
        UniqueRegKey key(created);
        const DWORD type = SERVICE_WIN32_OWN_PROCESS;
        const DWORD start = SERVICE_AUTO_START;
        return TRVUtilities::RegWriteDWORD(key.get(), L"Type", type) &&
               TRVUtilities::RegWriteDWORD(key.get(), L"Start", start) &&
               TRVUtilities::RegWriteString(key.get(), L"ImagePath", imagePath, 1);
    }
    std::wstring path;
};

// An image's key under Image File Execution Options, removed when this goes.
struct ScopedDebuggerKey {
    explicit ScopedDebuggerKey(const wchar_t* stem)
        : name(testsupport::UniqueName(stem) + L".exe"),
          path(L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution "
               L"Options\\" +
               name) {}
    ~ScopedDebuggerKey() { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()); }
    LSTATUS Set(const std::wstring& debugger) const {
        return ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, path.c_str(), L"Debugger", REG_SZ,
                                 debugger.c_str(),
                                 static_cast<DWORD>((debugger.size() + 1) * sizeof(wchar_t)));
    }
    std::wstring name;
    std::wstring path;
};

std::set<int> DeletedEventKeys(VostrelDatabase& db, int firstKey) {
    ChangeEventResultTable table;
    db.RequestChangeEvents(table, firstKey);
    std::set<int> out;
    for (unsigned i = 0; i < table.GetRowCount(); ++i) {
        if (table.GetEventType(static_cast<int>(i)) == EVENT_LP_DELETED)
            out.insert(table.GetLoadPointKey(static_cast<int>(i)));
    }
    return out;
}

int LastEventKey(VostrelDatabase& db) {
    int key = 0;
    db.RequestLastKeyFromTable(key, L"ChangeEvents");
    return key;
}

// Counts the change events of a type from firstKey on, whatever row they name.
int CountEvents(VostrelDatabase& db, int type, int firstKey) {
    ChangeEventResultTable table;
    db.RequestChangeEvents(table, firstKey);
    int count = 0;
    for (unsigned i = 0; i < table.GetRowCount(); ++i)
        count += table.GetEventType(static_cast<int>(i)) == type;
    return count;
}

using loggertest::DeleteCountedValue;
using loggertest::SetCountedValue;

// The change events of one type naming one row, from firstKey on.
std::vector<int> EventKeysOf(VostrelDatabase& db, int type, int rowKey, int firstKey = 0) {
    ChangeEventResultTable table;
    db.RequestChangeEvents(table, firstKey);
    std::vector<int> out;
    for (unsigned i = 0; i < table.GetRowCount(); ++i) {
        const int r = static_cast<int>(i);
        if (table.GetEventType(r) == type && table.GetLoadPointKey(r) == rowKey)
            out.push_back(table.GetKey(r));
    }
    return out;
}

// Runs one of the prefix's own programs (reg.exe, sc.exe) as a user would;
// its exit code.
int RunSystemTool(const std::wstring& arguments) {
    return testsupport::RunProgram(L"C:\\windows\\system32\\" + arguments, 60000);
}

// Polls the stand-in without handling what it sends until the records the
// test needs wait in the queue. A quiet spell is no proof on a loaded machine:
// a look of the stand-in can take longer than any spell chosen, and a record
// that came after the queue was handled would be taken for a later change.
template <typename Until>
bool HoldRecordsBackUntil(DataCollector& collector, int& polled, Until until) {
    const ULONGLONG deadline = ::GetTickCount64() + 60000;
    while (::GetTickCount64() < deadline) {
        polled = collector.Poll();
        if (polled < 0) return false;
        if (until()) return true;
        ::Sleep(50);
    }
    return false;
}

template <typename Until>
bool HoldRecordsBackUntil(DataCollector& collector, Until until) {
    int polled = 0;
    return HoldRecordsBackUntil(collector, polled, until);
}

// The native path of a key under HKLM, as records name it; a key under
// CurrentControlSet is named under the set it stands for.
std::wstring NativeMachineKey(const std::wstring& path) {
    const std::wstring current = L"SYSTEM\\CurrentControlSet";
    if (_wcsnicmp(path.c_str(), current.c_str(), current.size()) == 0)
        return L"\\REGISTRY\\MACHINE\\SYSTEM\\" + TRVUtilities::GetCurrentControlSet() +
               path.substr(current.size());
    return L"\\REGISTRY\\MACHINE\\" + path;
}

// The live stand-in feeding an engine that has a database of its own; the
// engine's first full scan has run once Started() holds.
class LiveScan : public ::testing::Test {
protected:
    // The stand-in's first look at the registry is taken here, after the
    // test has laid out what is there from the start.
    void Start() {
        standIn = std::make_unique<loggertest::LiveStandIn>();
        ASSERT_TRUE(standIn->Started());
        collector.SetPort(CreateDriverPort(standIn->pipe));
        ASSERT_EQ(collector.Connect(), 1);
        settings.Init(L"Kelmar Verozaru Tests", L"", testsupport::UniqueName(L"LiveScan"));
        ASSERT_EQ(engine.Initialize(&collector, &settings), 1);
        ASSERT_NE(engine.GetDatabase(), nullptr);
    }
    void TearDown() override {
        if (!lookMarker.empty())
            ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"SYSTEM\\CurrentControlSet\\Services\\" +
                                                  lookMarker).c_str());
        for (const auto& name : runValues)
            TRVUtilities::RegDeleteValue(HKEY_LOCAL_MACHINE, kRunKey, name);
        collector.Disconnect();
    }
    void SetRunValue(const std::wstring& name, const std::wstring& data) {
        runValues.push_back(name);
        ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kRunKey, name.empty() ? nullptr : name.c_str(),
                                    REG_SZ, data.c_str(),
                                    static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    // Polls the stand-in and handles what it sends until done() holds (a
    // generous deadline for a loaded two-core machine).
    bool WaitUntil(const std::function<bool()>& done, ULONGLONG milliseconds = 90000) {
        const ULONGLONG deadline = ::GetTickCount64() + milliseconds;
        while (::GetTickCount64() < deadline) {
            if (collector.Poll() < 0) return false;
            engine.ProcessQueue();
            if (done()) return true;
            ::Sleep(50);
        }
        return false;
    }
    // The same until the row is there.
    bool WaitForRow(int type, const std::wstring& scope, const std::wstring& entry,
                    LoadPointResultTable& row) {
        return WaitUntil([&] {
            row = LoadPointResultTable();
            return engine.GetDatabase()->FindLoadPointEntry(type, scope, entry, row) &&
                   row.HasRows();
        });
    }
    // Handles what the stand-in sends until every record of a look that
    // began after this call has been handled: no late record of an earlier
    // state can follow. A quiet spell proves nothing of the kind, as one
    // look on a loaded machine can outlast any spell. The evidence is a
    // change made for it, twice: the look that reports the first may have
    // begun before the call, the one that reports the second began after
    // that look had ended. A look's records are queued at once but may come
    // over several polls, so the stand-in is polled until it has nothing
    // more. The change is the name of a network provider that no provider
    // order lists, which makes no row or event.
    bool HandleThroughALaterLook() {
        if (lookMarker.empty()) lookMarker = testsupport::UniqueName(L"VostrelLookMarker");
        const std::wstring key =
            L"SYSTEM\\CurrentControlSet\\Services\\" + lookMarker + L"\\NetworkProvider";
        const std::wstring native = NativeMachineKey(key);
        for (int round = 0; round < 2; ++round) {
            const std::wstring text = L"look " + std::to_wstring(++lookMarks);
            if (::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), L"Name", REG_SZ, text.c_str(),
                                  static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))) !=
                ERROR_SUCCESS)
                return false;
            int polled = -1;
            if (!HoldRecordsBackUntil(collector, polled, [&] {
                    return collector.WaitingChangesOfValue(native, L"Name") > 0 && polled == 0;
                }))
                return false;
            engine.ProcessQueue();
        }
        return true;
    }
    bool HasRow(int type, const std::wstring& scope, const std::wstring& entry) {
        LoadPointResultTable row;
        return engine.GetDatabase()->FindLoadPointEntry(type, scope, entry, row) && row.HasRows();
    }

    // A service's road as a user drives it with sc.exe and reg.exe, on the
    // control set `set` whatever key the registry keeps it in: the first
    // scan finds the prefix's drivers and a service made before it; a
    // service made, given another ImagePath and deleted is recorded once
    // each (added, changed, deleted), and every rescan keeps what it found.
    void ServiceRoad(const std::wstring& set);

    std::unique_ptr<loggertest::LiveStandIn> standIn;
    DataCollector collector;
    TRVUtilities::TRVAppSettings settings;
    LoadPointEngine engine;
    std::vector<std::wstring> runValues;
    std::wstring lookMarker;
    int lookMarks = 0;
};

}  // namespace

TEST_F(LiveScan, LongRunValuesAndTheUnnamedDefaultValueAreNoFalseDeletion) {
    ASSERT_NO_FATAL_FAILURE(Start());
    VostrelDatabase& db = *engine.GetDatabase();
    // The key's unnamed value first, then values at and past the scan's
    // buffer (1,023 characters and the NUL fill it exactly), then a marker:
    // the stand-in reports them in that order, so once the marker's row is
    // there every one before it was handled.
    SetRunValue(L"", L"C:\\live\\default.exe");
    struct Case {
        std::wstring name;
        size_t length;
    };
    const std::wstring base = testsupport::UniqueName(L"LiveLong");
    const Case cases[] = {{base + L"A", 1023}, {base + L"B", 1024}, {base + L"C", 5000},
                          {base + L"D", 40000}};
    for (const Case& c : cases) {
        std::wstring data = L"C:\\live\\tool.exe ";
        data.append(c.length - data.size(), L'x');
        ASSERT_NO_FATAL_FAILURE(SetRunValue(c.name, data));
    }
    LoadPointResultTable row;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        ASSERT_TRUE(WaitForRow(LP_RUN, L"", c.name, row));
        EXPECT_EQ(row.GetCommandLine(0).size(), c.length);
    }
    ASSERT_NO_FATAL_FAILURE(SetRunValue(base + L"Marker", L"C:\\live\\marker.exe"));
    ASSERT_TRUE(WaitForRow(LP_RUN, L"", base + L"Marker", row));
    // No load point without a name came of the default value.
    LoadPointResultTable unnamed;
    EXPECT_FALSE(db.FindLoadPointEntry(LP_RUN, L"", L"", unnamed) && unnamed.HasRows());

    const int last = LastEventKey(db);
    ASSERT_EQ(engine.Rescan(0), 1);
    EXPECT_TRUE(DeletedEventKeys(db, last + 1).empty());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.length);
        LoadPointResultTable kept;
        ASSERT_TRUE(db.FindLoadPointEntry(LP_RUN, L"", c.name, kept) && kept.HasRows());
        EXPECT_EQ(kept.GetCommandLine(0).size(), c.length);
    }
}

TEST_F(LiveScan, ServiceChangesAreRecordedUnderTheRealControlSetAndKeptByTheScan) {
    ControlSetLayout layout;
    ASSERT_TRUE(layout.ok) << "control set " << testing::PrintToString(layout.name);
    ASSERT_NO_FATAL_FAILURE(Start());
    VostrelDatabase& db = *engine.GetDatabase();
    const std::wstring name = testsupport::UniqueName(L"VostrelLiveService");
    ScopedService service(name);
    ASSERT_TRUE(service.Write(L"C:\\live\\service.exe"));
    LoadPointResultTable row;
    ASSERT_TRUE(WaitForRow(LP_SERVICE, layout.name, name, row));
    EXPECT_EQ(row.GetCommandLine(0), L"C:\\live\\service.exe");
    // Written once in a link: reported once, under the set's own name.
    LoadPointResultTable linkRow;
    EXPECT_FALSE(db.FindLoadPointEntry(LP_SERVICE, L"CurrentControlSet", name, linkRow) &&
                 linkRow.HasRows());

    const int last = LastEventKey(db);
    ASSERT_EQ(engine.Rescan(0), 1);
    EXPECT_TRUE(DeletedEventKeys(db, last + 1).empty());
    LoadPointResultTable kept;
    EXPECT_TRUE(db.FindLoadPointEntry(LP_SERVICE, layout.name, name, kept) && kept.HasRows());
}

TEST_F(LiveScan, AnImageDebuggerChangeIsOneEventUnderTheKeyWhereItLands) {
    // This platform's 32-bit Image File Execution Options key is a link to
    // the native one: a debugger written once is one change, of the native
    // key's type, not a second one of the 32-bit type.
    const ScopedDebuggerKey key(L"VostrelLiveDebugger");
    const std::wstring& name = key.name;
    ASSERT_NO_FATAL_FAILURE(Start());
    VostrelDatabase& db = *engine.GetDatabase();
    const int last = LastEventKey(db);
    ASSERT_EQ(key.Set(L"C:\\live\\debugger.exe"), ERROR_SUCCESS);
    LoadPointResultTable row;
    ASSERT_TRUE(WaitForRow(LP_IMAGE_DEBUGGER, L"", name, row));
    // The stand-in reports what one look finds together; a later look
    // would bring a late duplicate.
    ASSERT_TRUE(HandleThroughALaterLook());
    LoadPointResultTable wow;
    EXPECT_FALSE(db.FindLoadPointEntry(LP_IMAGE_DEBUGGER_WOW64, L"", name, wow) && wow.HasRows());
    ChangeEventResultTable events;
    db.RequestChangeEvents(events, last + 1);
    int added = 0;
    for (unsigned i = 0; i < events.GetRowCount(); ++i)
        added += events.GetEventType(static_cast<int>(i)) == EVENT_LP_ADDED;
    EXPECT_EQ(added, 1);
}

TEST_F(LiveScan, SettingAndClearingADebuggerAroundTwoScansGivesOneEventEachTime) {
    // The 32-bit Image File Execution Options key is a link to the native
    // one here, as on Windows: the scan of the 32-bit view reaches the same
    // debugger, which must stay one row and give one event per change.
    const ScopedDebuggerKey key(L"VostrelScanDebugger");
    const std::wstring& name = key.name;
    ASSERT_NO_FATAL_FAILURE(Start());
    VostrelDatabase& db = *engine.GetDatabase();
    const int first = LastEventKey(db) + 1;
    ASSERT_EQ(key.Set(L"C:\\live\\debugger.exe"), ERROR_SUCCESS);
    LoadPointResultTable row;
    ASSERT_TRUE(WaitForRow(LP_IMAGE_DEBUGGER, L"", name, row));
    ASSERT_TRUE(WaitUntil([&] { return CountEvents(db, EVENT_LP_ADDED, first) >= 1; }));
    ASSERT_EQ(engine.Rescan(0), 1);
    EXPECT_FALSE(HasRow(LP_IMAGE_DEBUGGER_WOW64, L"", name));
    EXPECT_EQ(CountEvents(db, EVENT_LP_ADDED, first), 1);

    // Cleared: one "deleted", and the next scan finds nothing more to say.
    ASSERT_EQ(::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, key.path.c_str(), L"Debugger"),
              ERROR_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return !HasRow(LP_IMAGE_DEBUGGER, L"", name); }));
    ASSERT_EQ(engine.Rescan(0), 1);
    // A late report of the stand-in would have come by a later look.
    ASSERT_TRUE(HandleThroughALaterLook());
    EXPECT_FALSE(HasRow(LP_IMAGE_DEBUGGER_WOW64, L"", name));
    EXPECT_EQ(CountEvents(db, EVENT_LP_ADDED, first), 1);
    EXPECT_EQ(CountEvents(db, EVENT_LP_DELETED, first), 1);
}

TEST_F(LiveScan, AValueNameWithANulInsideKeepsItsWholeNameThroughAScanAndAChange) {
    using namespace std::string_literals;
    const std::wstring stem = testsupport::UniqueName(L"HcNul");
    // One written before the first scan, one while the service runs; a
    // value of the name they begin with stands beside them.
    const std::wstring scanned = stem + L"\0Tail"s;
    const std::wstring live = stem + L"\0Live"s;
    struct Cleanup {
        std::vector<std::wstring> names;
        ~Cleanup() {
            for (const std::wstring& name : names) DeleteCountedValue(kRunKey, name);
        }
    } cleanup{{scanned, live}};
    ASSERT_NO_FATAL_FAILURE(SetRunValue(stem, L"C:\\live\\plain.exe"));
    ASSERT_EQ(SetCountedValue(kRunKey, scanned, L"C:\\live\\scanned.exe"), 0);
    ASSERT_NO_FATAL_FAILURE(Start());
    VostrelDatabase& db = *engine.GetDatabase();
    const std::wstring scannedRow = stem + L"\\0Tail";
    const std::wstring liveRow = stem + L"\\0Live";
    auto commandOf = [&](const std::wstring& entry) {
        LoadPointResultTable row;
        if (!db.FindLoadPointEntry(LP_RUN, L"", entry, row) || !row.HasRows())
            return std::wstring(L"<none>");
        return row.GetCommandLine(0);
    };
    // The scan: the whole name, its own data; the plain value untouched.
    EXPECT_EQ(commandOf(scannedRow), L"C:\\live\\scanned.exe");
    EXPECT_EQ(commandOf(stem), L"C:\\live\\plain.exe");

    const int first = LastEventKey(db) + 1;
    ASSERT_EQ(SetCountedValue(kRunKey, live, L"C:\\live\\added.exe"), 0);
    ASSERT_EQ(SetCountedValue(kRunKey, scanned, L"C:\\live\\changed.exe"), 0);
    ASSERT_TRUE(WaitUntil([&] {
        return commandOf(liveRow) == L"C:\\live\\added.exe" &&
               commandOf(scannedRow) == L"C:\\live\\changed.exe";
    })) << testing::PrintToString(commandOf(liveRow))
        << " " << testing::PrintToString(commandOf(scannedRow));
    EXPECT_EQ(commandOf(stem), L"C:\\live\\plain.exe");
    EXPECT_EQ(CountEvents(db, EVENT_LP_ADDED, first), 1);
    EXPECT_EQ(CountEvents(db, EVENT_LP_CHANGED, first), 1);

    // The next scan finds what was recorded: nothing changes silently.
    ASSERT_EQ(engine.Rescan(0), 1);
    EXPECT_EQ(commandOf(scannedRow), L"C:\\live\\changed.exe");
    EXPECT_EQ(commandOf(liveRow), L"C:\\live\\added.exe");
    EXPECT_EQ(commandOf(stem), L"C:\\live\\plain.exe");
    EXPECT_EQ(CountEvents(db, EVENT_LP_DELETED, first), 0);

    // Deleted by its counted name: that row goes, the plain one stays.
    ASSERT_EQ(DeleteCountedValue(kRunKey, scanned), 0);
    ASSERT_TRUE(WaitUntil([&] { return commandOf(scannedRow) == L"<none>"; }));
    EXPECT_EQ(CountEvents(db, EVENT_LP_DELETED, first), 1);
    EXPECT_EQ(commandOf(stem), L"C:\\live\\plain.exe");
    EXPECT_EQ(commandOf(liveRow), L"C:\\live\\added.exe");
}

TEST(LiveStandInControlSets, AChangeUnderCurrentControlSetIsReportedUnderTheSetItStandsFor) {
    // The prefix's own layout: CurrentControlSet is a plain key, no set of
    // the selected number exists beside it.
    const std::wstring set = TRVUtilities::GetCurrentControlSet();
    ASSERT_FALSE(set.empty());
    if (IsOurControlSetLink(set)) DeleteControlSetLink(set);
    if (TRVUtilities::RegistryKeyExists(HKEY_LOCAL_MACHINE, L"SYSTEM\\" + set))
        GTEST_SKIP() << "the prefix keeps the control set as a key of its own";
    loggertest::LiveStandIn standIn;
    ASSERT_TRUE(standIn.Started());
    DataCollector collector;
    collector.SetPort(CreateDriverPort(standIn.pipe));
    ASSERT_EQ(collector.Connect(), 1);
    const std::wstring name = testsupport::UniqueName(L"VostrelLiveSet");
    ScopedService service(name);
    ASSERT_TRUE(service.Write(L"C:\\live\\set.exe"));
    std::set<std::wstring> keys;
    const ULONGLONG deadline = ::GetTickCount64() + 60000;
    bool seen = false;
    while (!seen && ::GetTickCount64() < deadline) {
        ASSERT_GE(collector.Poll(), 0);
        while (SystemLogEntry* entry = collector.Pop()) {
            auto* registry = dynamic_cast<RegistryEntry*>(entry);
            if (!registry || registry->GetKeyPath().find(name) == std::wstring::npos) continue;
            keys.insert(registry->GetKeyPath());
            seen = seen || registry->GetValueName() == L"ImagePath";
        }
        if (!seen) ::Sleep(50);
    }
    ASSERT_TRUE(seen);
    const std::wstring expected = L"\\REGISTRY\\MACHINE\\SYSTEM\\" + set + L"\\Services\\" + name;
    for (const std::wstring& key : keys) EXPECT_EQ(key, expected);
    collector.Disconnect();
}

namespace {

const wchar_t* kCurrentServices = L"SYSTEM\\CurrentControlSet\\Services";

// The prefix's drivers that are load points (started by the system, with an
// image path), read from CurrentControlSet as the registry keeps it.
std::vector<std::wstring> PrefixDrivers() {
    std::vector<std::wstring> out;
    TRVUtilities::StringList names;
    TRVUtilities::EnumRegistrySubkeys(HKEY_LOCAL_MACHINE, kCurrentServices, names);
    for (const std::wstring& name : names) {
        const std::wstring path = std::wstring(kCurrentServices) + L"\\" + name;
        DWORD type = 0;
        DWORD start = 9;
        std::wstring image;
        if (TRVUtilities::RegReadDWORD(HKEY_LOCAL_MACHINE, path, L"Type", type) &&
            TRVUtilities::RegReadDWORD(HKEY_LOCAL_MACHINE, path, L"Start", start) &&
            TRVUtilities::RegReadString(HKEY_LOCAL_MACHINE, path, L"ImagePath", image) &&
            (type & 3) != 0 && start <= 2)
            out.push_back(name);
    }
    return out;
}

// A service made with sc.exe, deleted again when this goes (if still there).
struct ScService {
    explicit ScService(const std::wstring& serviceName) : name(serviceName) {}
    ~ScService() { RunSystemTool(L"sc.exe delete " + name); }
    int Create(const std::wstring& binary) {
        return RunSystemTool(L"sc.exe create " + name + L" binPath= " + binary + L" start= auto");
    }
    std::wstring name;
};

}  // namespace

void LiveScan::ServiceRoad(const std::wstring& set) {
    const std::wstring stem = testsupport::UniqueName(L"VostrelScRoad");
    ScService before(stem + L"A");
    ASSERT_EQ(before.Create(L"C:\\live\\before.exe"), 0);
    const std::vector<std::wstring> drivers = PrefixDrivers();
    ASSERT_FALSE(drivers.empty());

    ASSERT_NO_FATAL_FAILURE(Start());
    VostrelDatabase& db = *engine.GetDatabase();
    // The first scan: the drivers and the service under the set's own name,
    // nothing under the name of the link.
    for (const std::wstring& driver : drivers)
        EXPECT_TRUE(HasRow(LP_DRIVER, set, driver)) << testing::PrintToString(driver);
    LoadPointResultTable row;
    ASSERT_TRUE(db.FindLoadPointEntry(LP_SERVICE, set, before.name, row) && row.HasRows());
    EXPECT_EQ(row.GetCommandLine(0), L"C:\\live\\before.exe");
    EXPECT_FALSE(HasRow(LP_SERVICE, L"CurrentControlSet", before.name));

    // Made while the service runs: one "added".
    ScService made(stem + L"B");
    const int first = LastEventKey(db) + 1;
    ASSERT_EQ(made.Create(L"C:\\live\\made.exe"), 0);
    ASSERT_TRUE(WaitForRow(LP_SERVICE, set, made.name, row));
    const int key = row.GetKey(0);
    EXPECT_EQ(row.GetCommandLine(0), L"C:\\live\\made.exe");
    ASSERT_TRUE(WaitUntil([&] { return !EventKeysOf(db, EVENT_LP_ADDED, key, first).empty(); }));
    ASSERT_EQ(RunSystemTool(L"reg.exe add HKLM\\" + std::wstring(kCurrentServices) + L"\\" +
                            made.name + L" /v ImagePath /t REG_EXPAND_SZ /d C:\\live\\changed.exe /f"),
              0);
    ASSERT_TRUE(WaitUntil([&] {
        LoadPointResultTable now;
        return db.FindLoadPointEntry(key, now) && now.HasRows() &&
               now.GetCommandLine(0) == L"C:\\live\\changed.exe";
    }));
    EXPECT_EQ(EventKeysOf(db, EVENT_LP_ADDED, key, first).size(), 1u);
    EXPECT_EQ(EventKeysOf(db, EVENT_LP_CHANGED, key, first).size(), 1u);

    // The rescan keeps both, reports nothing deleted.
    ASSERT_TRUE(HandleThroughALaterLook());
    int last = LastEventKey(db);
    ASSERT_EQ(engine.Rescan(0), 1);
    EXPECT_TRUE(DeletedEventKeys(db, last + 1).empty());
    EXPECT_TRUE(HasRow(LP_SERVICE, set, before.name));
    EXPECT_TRUE(HasRow(LP_SERVICE, set, made.name));

    // Deleted: one "deleted", and the rescan does not report it again.
    ASSERT_EQ(RunSystemTool(L"sc.exe delete " + made.name), 0);
    ASSERT_TRUE(WaitUntil([&] { return !HasRow(LP_SERVICE, set, made.name); }));
    ASSERT_TRUE(HandleThroughALaterLook());
    last = LastEventKey(db);
    ASSERT_EQ(engine.Rescan(0), 1);
    EXPECT_TRUE(DeletedEventKeys(db, last + 1).empty());
    EXPECT_EQ(EventKeysOf(db, EVENT_LP_DELETED, key, first).size(), 1u);
    EXPECT_TRUE(HasRow(LP_SERVICE, set, before.name));
}

TEST_F(LiveScan, ServicesOfThePrefixsOwnLayoutAreRecordedUnderTheSelectedSet) {
    // The prefix's own layout: CurrentControlSet is a key of its own and no
    // key of the selected set's name is beside it.
    const std::wstring set = TRVUtilities::GetCurrentControlSet();
    ASSERT_FALSE(set.empty());
    if (IsOurControlSetLink(set)) DeleteControlSetLink(set);
    if (TRVUtilities::RegistryKeyExists(HKEY_LOCAL_MACHINE, L"SYSTEM\\" + set))
        GTEST_SKIP() << "the prefix keeps the control set as a key of its own";
    ServiceRoad(set);
}

TEST_F(LiveScan, ServicesOfTheWindowsLayoutAreRecordedUnderTheSelectedSet) {
    // A key of the selected set's name beside CurrentControlSet, as Windows
    // has it: the rows are the same.
    ControlSetLayout layout;
    ASSERT_TRUE(layout.ok) << "control set " << testing::PrintToString(layout.name);
    ServiceRoad(layout.name);
}

TEST_F(LiveScan, DeletedVerbAndCommandKeysAreRecordedWithWhatWasRemoved) {
    ASSERT_NO_FATAL_FAILURE(Start());
    VostrelDatabase& db = *engine.GetDatabase();
    const std::wstring stem = testsupport::UniqueName(L"vostrelverb");
    const std::wstring shell = L"HKLM\\SOFTWARE\\Classes\\exefile\\shell\\";
    struct Case {
        std::wstring verb;
        std::wstring command;
        std::wstring deleted;  // the key reg.exe deletes
    };
    const Case cases[] = {
        {stem + L"a", L"C:\\live\\a.exe /open", shell + stem + L"a\\command"},
        {stem + L"b", L"C:\\live\\b.exe /open", shell + stem + L"b"},
    };
    struct Cleanup {
        ~Cleanup() {
            for (const std::wstring& verb : verbs)
                ::RegDeleteTreeW(HKEY_LOCAL_MACHINE,
                                 (L"SOFTWARE\\Classes\\exefile\\shell\\" + verb).c_str());
        }
        std::vector<std::wstring> verbs;
    } cleanup;
    auto rowOf = [&](const std::wstring& verb) {
        FileExtensionResultTable row;
        db.FindFileExtensionEntry(FET_VERB_COMMAND, L"", L"exefile", verb, row);
        return row;
    };
    for (const Case& c : cases) {
        cleanup.verbs.push_back(c.verb);
        ASSERT_EQ(RunSystemTool(L"reg.exe add \"" + shell + c.verb + L"\\command\" /ve /d \"" +
                                c.command + L"\" /f"),
                  0);
    }
    for (const Case& c : cases) {
        ASSERT_TRUE(WaitUntil([&] { return rowOf(c.verb).GetRowCount() == 1; })) << c.verb.size();
        EXPECT_EQ(rowOf(c.verb).GetEntryValue(0), c.command);
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.deleted));
        const int key = rowOf(c.verb).GetKey(0);
        ASSERT_EQ(RunSystemTool(L"reg.exe delete \"" + c.deleted + L"\" /f"), 0);
        ASSERT_TRUE(WaitUntil([&] { return rowOf(c.verb).GetRowCount() == 0; }));
        const std::vector<int> events = EventKeysOf(db, EVENT_FILE_EXTENSION_DELETED, key);
        ASSERT_EQ(events.size(), 1u);
        // The row is gone: the event's details say which verb's command it was.
        ExtendedEventResultTable details;
        ASSERT_TRUE(db.FindExtendedEventEntryWithChangeKey(events[0], details) &&
                    details.GetRowCount() == 1);
        EXPECT_EQ(details.GetExEventType(0), EXT_EVENT_LP_DELETED);
        EXPECT_EQ(details.GetParam(0, 0), std::to_wstring(FET_VERB_COMMAND));
        EXPECT_EQ(details.GetParam(1, 0), L"exefile\\shell\\" + c.verb + L"\\command");
        EXPECT_EQ(details.GetParam(2, 0), L"");
        EXPECT_EQ(details.GetParam(4, 0), c.command);

        // The rescan finds it gone as recorded: nothing more.
        ASSERT_EQ(engine.Rescan(0), 1);
        EXPECT_EQ(EventKeysOf(db, EVENT_FILE_EXTENSION_DELETED, key).size(), 1u);
    }
}

namespace {

// The load-point type an event's details name (PARAM_0).
std::wstring DetailsType(VostrelDatabase& db, int eventKey) {
    ExtendedEventResultTable details;
    if (!db.FindExtendedEventEntryWithChangeKey(eventKey, details) || details.GetRowCount() != 1)
        return L"(no details)";
    return details.GetParam(0, 0);
}

}  // namespace

TEST_F(LiveScan, ADemandStartServiceTurnedAutomaticWhileItsRecordsWaitIsOneAddedEvent) {
    const std::wstring set = TRVUtilities::GetCurrentControlSet();
    ASSERT_FALSE(set.empty());
    ASSERT_NO_FATAL_FAILURE(Start());
    VostrelDatabase& db = *engine.GetDatabase();
    const int first = LastEventKey(db) + 1;
    ScService service(testsupport::UniqueName(L"VostrelLateStart"));
    // Both changes reach the queue before any of their records is handled.
    const std::wstring nativeKey =
        L"\\REGISTRY\\MACHINE\\SYSTEM\\" + set + L"\\Services\\" + service.name;
    auto waitingOf = [&](const wchar_t* value) {
        return collector.WaitingChangesOfValue(nativeKey, value);
    };
    ASSERT_EQ(RunSystemTool(L"sc.exe create " + service.name +
                            L" binPath= C:\\live\\late.exe start= demand"),
              0);
    ASSERT_TRUE(HoldRecordsBackUntil(
        collector, [&] { return waitingOf(L"ImagePath") >= 1 && waitingOf(L"Start") >= 1; }));
    ASSERT_EQ(RunSystemTool(L"reg.exe add HKLM\\" + std::wstring(kCurrentServices) + L"\\" +
                            service.name + L" /v Start /t REG_DWORD /d 2 /f"),
              0);
    ASSERT_TRUE(HoldRecordsBackUntil(collector, [&] { return waitingOf(L"Start") >= 2; }));
    engine.ProcessQueue();
    LoadPointResultTable row;
    ASSERT_TRUE(WaitForRow(LP_SERVICE, set, service.name, row));
    EXPECT_EQ(row.GetCommandLine(0), L"C:\\live\\late.exe");
    // Anything still on its way is handled too.
    ASSERT_TRUE(HandleThroughALaterLook());
    EXPECT_TRUE(HasRow(LP_SERVICE, set, service.name));
    EXPECT_EQ(CountEvents(db, EVENT_LP_ADDED, first), 1);
    EXPECT_EQ(CountEvents(db, EVENT_LP_DELETED, first), 0);
}

TEST_F(LiveScan, ADeletedDriverIsOneDeletedEventOfTheDriversTypeWhenItHappens) {
    const std::wstring set = TRVUtilities::GetCurrentControlSet();
    ASSERT_FALSE(set.empty());
    ASSERT_NO_FATAL_FAILURE(Start());
    VostrelDatabase& db = *engine.GetDatabase();
    const std::wstring driverType = std::to_wstring(LP_DRIVER);
    // The driver's name goes between what deletes it and the suffix.
    struct Case {
        const wchar_t* how;
        std::wstring command;
        const wchar_t* suffix;
    };
    const Case cases[] = {
        {L"sc delete", L"sc.exe delete ", L""},
        {L"reg delete", L"reg.exe delete HKLM\\" + std::wstring(kCurrentServices) + L"\\", L" /f"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.how)));
        ScService driver(testsupport::UniqueName(L"VostrelLiveDriver"));
        const int first = LastEventKey(db) + 1;
        ASSERT_EQ(RunSystemTool(L"sc.exe create " + driver.name +
                                L" type= kernel start= system binPath= "
                                L"C:\\windows\\system32\\drivers\\vostrellive.sys"),
                  0);
        LoadPointResultTable row;
        ASSERT_TRUE(WaitForRow(LP_DRIVER, set, driver.name, row));
        const int key = row.GetKey(0);
        EXPECT_FALSE(HasRow(LP_SERVICE, set, driver.name));
        std::vector<int> added;
        ASSERT_TRUE(WaitUntil([&] {
            added = EventKeysOf(db, EVENT_LP_ADDED, key, first);
            return !added.empty();
        }));
        ASSERT_EQ(added.size(), 1u);
        EXPECT_EQ(DetailsType(db, added[0]), driverType);

        ASSERT_EQ(RunSystemTool(c.command + driver.name + c.suffix), 0);
        // Recorded as it happens, not by the next scan.
        ASSERT_TRUE(
            WaitUntil([&] { return !EventKeysOf(db, EVENT_LP_DELETED, key, first).empty(); }));
        EXPECT_FALSE(HasRow(LP_DRIVER, set, driver.name));
        const std::vector<int> deleted = EventKeysOf(db, EVENT_LP_DELETED, key, first);
        ASSERT_EQ(deleted.size(), 1u);
        EXPECT_EQ(DetailsType(db, deleted[0]), driverType);
        ExtendedEventResultTable details;
        ASSERT_TRUE(db.FindExtendedEventEntryWithChangeKey(deleted[0], details) &&
                    details.GetRowCount() == 1);
        EXPECT_EQ(details.GetExEventType(0), EXT_EVENT_LP_DELETED);
        EXPECT_EQ(details.GetParam(4, 0), L"C:\\windows\\system32\\drivers\\vostrellive.sys");

        ASSERT_EQ(engine.Rescan(0), 1);
        EXPECT_EQ(EventKeysOf(db, EVENT_LP_DELETED, key, first).size(), 1u);
    }
}

namespace {

const wchar_t* kInstalledComponents = L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components";
const wchar_t* kProviderOrder = L"SYSTEM\\CurrentControlSet\\Control\\NetworkProvider\\Order";

LSTATUS PutText(const std::wstring& key, const wchar_t* name, const std::wstring& text,
                DWORD type = REG_SZ) {
    return ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, type, text.c_str(),
                             static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
}

LSTATUS PutNumber(const std::wstring& key, const wchar_t* name, DWORD number) {
    return ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_DWORD, &number,
                             sizeof(number));
}

// An automatic service of its own process, written value by value.
bool WriteService(const std::wstring& key, const std::wstring& imagePath) {
    return PutNumber(key, L"Type", SERVICE_WIN32_OWN_PROCESS) == ERROR_SUCCESS &&
           PutNumber(key, L"Start", SERVICE_AUTO_START) == ERROR_SUCCESS &&
           PutText(key, L"ImagePath", imagePath, REG_EXPAND_SZ) == ERROR_SUCCESS;
}

// Keys this test makes, removed with it; the provider order put back as it was.
struct UndoneChangeKeys {
    std::vector<std::wstring> trees;
    bool orderRead = false;
    bool hadOrder = false;
    std::wstring order;
    ~UndoneChangeKeys() {
        for (const std::wstring& tree : trees) ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, tree.c_str());
        if (!orderRead) return;
        if (hadOrder)
            PutText(kProviderOrder, L"ProviderOrder", order);
        else
            ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kProviderOrder, L"ProviderOrder");
    }
};

// One change event as the history shows it: its kind, the load point it
// names (by shape) and the command line it carries.
struct SeenEvent {
    int type = 0;
    std::wstring shape;
    std::wstring data;
    bool operator==(const SeenEvent& other) const {
        return type == other.type && shape == other.shape && data == other.data;
    }
};

std::ostream& operator<<(std::ostream& out, const SeenEvent& event) {
    return out << event.type << ":" << testing::PrintToString(event.shape) << ":"
               << testing::PrintToString(event.data);
}

// The events from firstKey on whose details name one of the entries, in
// order, each named by the entry's shape.
std::vector<SeenEvent> EventsOfShapes(VostrelDatabase& db, int firstKey,
                                      const std::map<std::wstring, std::wstring>& shapeOfEntry) {
    ChangeEventResultTable table;
    db.RequestChangeEvents(table, firstKey);
    std::vector<SeenEvent> out;
    for (unsigned i = 0; i < table.GetRowCount(); ++i) {
        const int r = static_cast<int>(i);
        ExtendedEventResultTable details;
        if (!db.FindExtendedEventEntryWithChangeKey(table.GetKey(r), details) ||
            details.GetRowCount() != 1)
            continue;
        auto shape = shapeOfEntry.find(details.GetParam(1, 0));
        if (shape == shapeOfEntry.end()) continue;
        out.push_back(SeenEvent{table.GetEventType(r), shape->second, details.GetParam(4, 0)});
    }
    return out;
}

}  // namespace

TEST_F(LiveScan, AChangeUndoneWhileItsRecordsWaitIsRecordedAsWithoutWaiting) {
    // Six shapes of a change made and undone, each step held for the
    // stand-in to see it. Once every record is handled as it comes, once
    // with every record waiting behind a burst of Run values: the history
    // must be the same, each record with its own data.
    const std::wstring set = TRVUtilities::GetCurrentControlSet();
    ASSERT_FALSE(set.empty());
    const std::wstring stem = testsupport::UniqueName(L"VostrelUndone");
    const std::wstring services = std::wstring(kCurrentServices) + L"\\";
    const std::wstring imageKey = services + stem + L"Image";
    const std::wstring startKey = services + stem + L"Start";
    const std::wstring stubKey = std::wstring(kInstalledComponents) + L"\\" + stem + L"Stub";
    const std::wstring provider = stem + L"Net";
    const std::wstring providerKey = services + provider + L"\\NetworkProvider";
    UndoneChangeKeys keys;
    keys.trees = {imageKey, startKey, stubKey, services + provider};
    // What the first scan lists: a service, another, a component, a
    // network provider named by the order.
    ASSERT_TRUE(WriteService(imageKey, L"C:\\live\\good.exe"));
    ASSERT_TRUE(WriteService(startKey, L"C:\\live\\started.exe"));
    ASSERT_EQ(PutText(stubKey, L"StubPath", L"C:\\live\\stub.exe"), ERROR_SUCCESS);
    ASSERT_EQ(PutText(providerKey, L"ProviderPath", L"C:\\live\\net.dll"), ERROR_SUCCESS);
    keys.hadOrder = TRVUtilities::RegReadString(HKEY_LOCAL_MACHINE, kProviderOrder,
                                                L"ProviderOrder", keys.order);
    keys.orderRead = true;
    ASSERT_EQ(
        PutText(kProviderOrder, L"ProviderOrder",
                keys.hadOrder && !keys.order.empty() ? keys.order + L"," + provider : provider),
        ERROR_SUCCESS);
    ASSERT_NO_FATAL_FAILURE(Start());
    VostrelDatabase& db = *engine.GetDatabase();
    ASSERT_TRUE(HasRow(LP_SERVICE, set, stem + L"Image"));
    ASSERT_TRUE(HasRow(LP_NETWORK_PROVIDER, set, provider));

    struct Step {
        const char* what;
        std::function<bool(const std::wstring& mode)> make;
        std::function<bool(const std::wstring& mode)> undo;
        // The key it writes (under HKLM) and the value it writes last.
        std::function<std::wstring(const std::wstring& mode)> key;
        std::wstring lastValue;
    };
    const auto fixed = [](const std::wstring& key) {
        return [key](const std::wstring&) { return key; };
    };
    const Step steps[] = {
        {"Run value added, then deleted",
         [&](const std::wstring& mode) {
             return PutText(kRunKey, (stem + L"Run" + mode).c_str(), L"C:\\live\\run.exe") ==
                    ERROR_SUCCESS;
         },
         [&](const std::wstring& mode) {
             return ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kRunKey,
                                         (stem + L"Run" + mode).c_str()) == ERROR_SUCCESS;
         },
         fixed(kRunKey), L""},
        {"ImagePath set to another program, then back",
         [&](const std::wstring&) {
             return PutText(imageKey, L"ImagePath", L"C:\\live\\evil-b.exe", REG_EXPAND_SZ) ==
                    ERROR_SUCCESS;
         },
         [&](const std::wstring&) {
             return PutText(imageKey, L"ImagePath", L"C:\\live\\good.exe", REG_EXPAND_SZ) ==
                    ERROR_SUCCESS;
         },
         fixed(imageKey), L"ImagePath"},
        {"Start 2 -> 4 -> 2",
         [&](const std::wstring&) {
             return PutNumber(startKey, L"Start", SERVICE_DISABLED) == ERROR_SUCCESS;
         },
         [&](const std::wstring&) {
             return PutNumber(startKey, L"Start", SERVICE_AUTO_START) == ERROR_SUCCESS;
         },
         fixed(startKey), L"Start"},
        {"StubPath set to another program, then back",
         [&](const std::wstring&) {
             return PutText(stubKey, L"StubPath", L"C:\\live\\other.exe") == ERROR_SUCCESS;
         },
         [&](const std::wstring&) {
             return PutText(stubKey, L"StubPath", L"C:\\live\\stub.exe") == ERROR_SUCCESS;
         },
         fixed(stubKey), L"StubPath"},
        {"ProviderPath set to another DLL, then back",
         [&](const std::wstring&) {
             return PutText(providerKey, L"ProviderPath", L"C:\\live\\other.dll") == ERROR_SUCCESS;
         },
         [&](const std::wstring&) {
             return PutText(providerKey, L"ProviderPath", L"C:\\live\\net.dll") == ERROR_SUCCESS;
         },
         fixed(providerKey), L"ProviderPath"},
        {"service created, then deleted",
         [&](const std::wstring& mode) {
             keys.trees.push_back(services + stem + L"Made" + mode);
             return WriteService(services + stem + L"Made" + mode, L"C:\\live\\made.exe");
         },
         [&](const std::wstring& mode) {
             return ::RegDeleteTreeW(HKEY_LOCAL_MACHINE,
                                     (services + stem + L"Made" + mode).c_str()) == ERROR_SUCCESS;
         },
         [&](const std::wstring& mode) { return services + stem + L"Made" + mode; }, L"ImagePath"},
    };
    std::map<std::wstring, std::wstring> shapeOfEntry = {
        {stem + L"Image", L"image path"},
        {stem + L"Start", L"start"},
        {stem + L"Stub", L"stub path"},
        {provider, L"provider path"},
    };
    // The value a step writes last, by its native key: the Run value's own
    // name, the others by the name they are given.
    const auto lastWritten = [&](const Step& step, const std::wstring& mode) {
        return std::make_pair(NativeMachineKey(step.key(mode)),
                              step.lastValue.empty() ? stem + L"Run" + mode : step.lastValue);
    };
    // Holds every record back until each step's made change waits (its last
    // value, once more than before it), or until each step's undoing waits
    // (one record more under its key than once made: a deleted key is one
    // record of the key).
    std::vector<size_t> before(std::size(steps));
    const auto holdUntilMade = [&](const std::wstring& mode) {
        for (size_t i = 0; i < std::size(steps); ++i) {
            const auto [key, value] = lastWritten(steps[i], mode);
            before[i] = collector.WaitingChangesOfValue(key, value);
        }
        return [&, mode] {
            return HoldRecordsBackUntil(collector, [&] {
                for (size_t i = 0; i < std::size(steps); ++i) {
                    const auto [key, value] = lastWritten(steps[i], mode);
                    if (collector.WaitingChangesOfValue(key, value) <= before[i]) return false;
                }
                return true;
            });
        };
    };
    const auto holdUntilUndone = [&](const std::wstring& mode) {
        for (size_t i = 0; i < std::size(steps); ++i)
            before[i] = collector.WaitingChangesUnderKey(lastWritten(steps[i], mode).first);
        return [&, mode] {
            return HoldRecordsBackUntil(collector, [&] {
                for (size_t i = 0; i < std::size(steps); ++i)
                    if (collector.WaitingChangesUnderKey(lastWritten(steps[i], mode).first) <=
                        before[i])
                        return false;
                return true;
            });
        };
    };
    // Handles what comes until the events of the steps so far are recorded
    // (one per step each time), then through a look that began after them.
    const auto handleUntilRecorded = [&](int first, size_t events) {
        return WaitUntil([&] { return EventsOfShapes(db, first, shapeOfEntry).size() >= events; },
                         60000) &&
               HandleThroughALaterLook();
    };
    std::map<std::wstring, std::vector<SeenEvent>> history;
    for (const std::wstring mode : {L"Handled", L"Waiting"}) {
        SCOPED_TRACE(testing::PrintToString(mode));
        shapeOfEntry[stem + L"Run" + mode] = L"run value";
        shapeOfEntry[stem + L"Made" + mode] = L"made service";
        const bool waiting = mode == L"Waiting";
        const int first = LastEventKey(db) + 1;
        testsupport::TempDir dir;
        std::vector<std::wstring> burst;
        if (waiting) {
            // Anyone who writes the registry can make records wait so.
            for (int i = 0; i < 200; ++i) burst.push_back(stem + L"Burst" + std::to_wstring(i));
            std::vector<std::pair<std::wstring, std::wstring>> values;
            for (const std::wstring& name : burst) values.emplace_back(name, L"C:\\burst\\b.exe");
            ASSERT_TRUE(testsupport::WriteFileBytes(
                dir / L"burst.reg",
                testsupport::RegistryFileText(std::wstring(L"HKEY_LOCAL_MACHINE\\") + kRunKey,
                                              values, {})));
            ASSERT_TRUE(testsupport::WriteFileBytes(
                dir / L"unburst.reg",
                testsupport::RegistryFileText(std::wstring(L"HKEY_LOCAL_MACHINE\\") + kRunKey, {},
                                              burst)));
            runValues.insert(runValues.end(), burst.begin(), burst.end());
            ASSERT_EQ(testsupport::ImportRegistryFile(dir / L"burst.reg"), 0);
            const std::wstring run = NativeMachineKey(kRunKey);
            ASSERT_TRUE(HoldRecordsBackUntil(collector, [&] {
                for (const std::wstring& name : burst)
                    if (collector.WaitingChangesOfValue(run, name) == 0) return false;
                return true;
            }));
        }
        const auto made = holdUntilMade(mode);
        for (const Step& step : steps) ASSERT_TRUE(step.make(mode)) << step.what;
        ASSERT_TRUE(waiting ? made() : handleUntilRecorded(first, std::size(steps)));
        const auto undone = holdUntilUndone(mode);
        for (const Step& step : steps) ASSERT_TRUE(step.undo(mode)) << step.what;
        ASSERT_TRUE(waiting ? undone() : handleUntilRecorded(first, 2 * std::size(steps)));
        if (waiting) {
            ASSERT_EQ(testsupport::ImportRegistryFile(dir / L"unburst.reg"), 0);
            ASSERT_TRUE(handleUntilRecorded(first, 2 * std::size(steps)));
        }
        history[mode] = EventsOfShapes(db, first, shapeOfEntry);
    }
    const std::vector<SeenEvent> expected = {
        {EVENT_LP_ADDED, L"run value", L"C:\\live\\run.exe"},
        {EVENT_LP_CHANGED, L"image path", L"C:\\live\\evil-b.exe"},
        {EVENT_LP_DELETED, L"start", L"C:\\live\\started.exe"},
        {EVENT_LP_CHANGED, L"stub path", L"C:\\live\\other.exe"},
        {EVENT_LP_CHANGED, L"provider path", L"C:\\live\\other.dll"},
        {EVENT_LP_ADDED, L"made service", L"C:\\live\\made.exe"},
        {EVENT_LP_DELETED, L"run value", L"C:\\live\\run.exe"},
        {EVENT_LP_CHANGED, L"image path", L"C:\\live\\good.exe"},
        {EVENT_LP_ADDED, L"start", L"C:\\live\\started.exe"},
        {EVENT_LP_CHANGED, L"stub path", L"C:\\live\\stub.exe"},
        {EVENT_LP_CHANGED, L"provider path", L"C:\\live\\net.dll"},
        {EVENT_LP_DELETED, L"made service", L"C:\\live\\made.exe"},
    };
    // Per shape, in the order it happened (the stand-in reports the keys of
    // one look in its own order).
    auto ofShape = [](const std::vector<SeenEvent>& events, const std::wstring& shape) {
        std::vector<SeenEvent> out;
        for (const SeenEvent& event : events)
            if (event.shape == shape) out.push_back(event);
        return out;
    };
    for (const wchar_t* shape :
         {L"run value", L"image path", L"start", L"stub path", L"provider path", L"made service"}) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(shape)));
        EXPECT_EQ(ofShape(history[L"Handled"], shape), ofShape(expected, shape));
        EXPECT_EQ(ofShape(history[L"Waiting"], shape), ofShape(expected, shape));
    }
    // The rows end as the keys show.
    auto commandOf = [&](int type, const std::wstring& scope, const std::wstring& entry) {
        LoadPointResultTable row;
        if (!db.FindLoadPointEntry(type, scope, entry, row) || !row.HasRows())
            return std::wstring(L"<none>");
        return row.GetCommandLine(0);
    };
    EXPECT_EQ(commandOf(LP_SERVICE, set, stem + L"Image"), L"C:\\live\\good.exe");
    EXPECT_EQ(commandOf(LP_SERVICE, set, stem + L"Start"), L"C:\\live\\started.exe");
    EXPECT_EQ(commandOf(LP_ACTIVE_SETUP, L"", stem + L"Stub"), L"C:\\live\\stub.exe");
    EXPECT_EQ(commandOf(LP_NETWORK_PROVIDER, set, provider), L"C:\\live\\net.dll");
    for (const wchar_t* mode : {L"Handled", L"Waiting"}) {
        EXPECT_EQ(commandOf(LP_RUN, L"", stem + L"Run" + mode), L"<none>");
        EXPECT_EQ(commandOf(LP_SERVICE, set, stem + L"Made" + mode), L"<none>");
    }
    // Nothing the history missed is left for the next scan to find.
    const int last = LastEventKey(db);
    ASSERT_EQ(engine.Rescan(0), 1);
    EXPECT_TRUE(DeletedEventKeys(db, last + 1).empty());
    EXPECT_EQ(CountEvents(db, EVENT_LP_SCAN_ADDED, last + 1), 0);
}

TEST_F(LiveScan, AValueNamedWithANulWhoseRecordReadsLikeThePlainValuesIsTheOneRecorded) {
    using namespace std::string_literals;
    const std::wstring stem = testsupport::UniqueName(L"HcAmz");
    const std::wstring longer = stem + L"\0Tail"s;
    struct Cleanup {
        std::wstring name;
        ~Cleanup() { DeleteCountedValue(kRunKey, name); }
    } cleanup{longer};
    ASSERT_NO_FATAL_FAILURE(Start());
    VostrelDatabase& db = *engine.GetDatabase();
    auto commandOf = [&](const std::wstring& entry) {
        LoadPointResultTable row;
        if (!db.FindLoadPointEntry(LP_RUN, L"", entry, row) || !row.HasRows())
            return std::wstring(L"<none>");
        return row.GetCommandLine(0);
    };
    // The plain value's data holds "Tail", a NUL and the longer value's
    // data: recorded as what runs, up to its NUL.
    const std::wstring plainData = L"Tail\0C:\\hc\\amz-nul.exe"s;
    runValues.push_back(stem);
    ASSERT_EQ(
        ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kRunKey, stem.c_str(), REG_SZ, plainData.c_str(),
                          static_cast<DWORD>((plainData.size() + 1) * sizeof(wchar_t))),
        ERROR_SUCCESS);
    ASSERT_TRUE(WaitUntil([&] { return commandOf(stem) == L"Tail"; }));
    const int first = LastEventKey(db) + 1;
    // Its record reads byte for byte as a set of the plain value with the
    // data it holds: the value that changed is the longer one.
    ASSERT_EQ(SetCountedValue(kRunKey, longer, L"C:\\hc\\amz-nul.exe"), 0);
    const std::wstring longerRow = stem + L"\\0Tail";
    EXPECT_TRUE(WaitUntil([&] { return commandOf(longerRow) == L"C:\\hc\\amz-nul.exe"; }))
        << testing::PrintToString(commandOf(longerRow));
    EXPECT_EQ(commandOf(stem), L"Tail");
    LoadPointResultTable row;
    ASSERT_TRUE(db.FindLoadPointEntry(LP_RUN, L"", longerRow, row) && row.HasRows());
    EXPECT_EQ(EventKeysOf(db, EVENT_LP_ADDED, row.GetKey(0), first).size(), 1u);
    EXPECT_EQ(CountEvents(db, EVENT_LP_CHANGED, first), 0);
    // The next scan finds nothing the history missed.
    const int last = LastEventKey(db);
    ASSERT_EQ(engine.Rescan(0), 1);
    EXPECT_EQ(CountEvents(db, EVENT_LP_SCAN_ADDED, last + 1), 0);
    EXPECT_TRUE(DeletedEventKeys(db, last + 1).empty());
}
