// What the live stand-in reports and the engine records from it must be what
// the next full scan finds: a scan after live changes reports nothing
// deleted that is still there.

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>

#include "port/DriverEntries.h"
#include "port/DriverPort.h"
#include "engine/Engine.h"
#include "LoggerTestUtil.h"
#include "port/RecordCollector.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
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
    // Polls the stand-in and handles what it sends until the row is there
    // (a generous deadline for a loaded two-core machine).
    bool WaitForRow(int type, const std::wstring& scope, const std::wstring& entry,
                    LoadPointResultTable& row) {
        const ULONGLONG deadline = ::GetTickCount64() + 90000;
        while (::GetTickCount64() < deadline) {
            if (collector.Poll() < 0) return false;
            engine.ProcessQueue();
            row = LoadPointResultTable();
            if (engine.GetDatabase()->FindLoadPointEntry(type, scope, entry, row) && row.HasRows())
                return true;
            ::Sleep(50);
        }
        return false;
    }

    std::unique_ptr<loggertest::LiveStandIn> standIn;
    DataCollector collector;
    TRVUtilities::TRVAppSettings settings;
    LoadPointEngine engine;
    std::vector<std::wstring> runValues;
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
    const std::wstring options =
        L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options";
    const std::wstring name = testsupport::UniqueName(L"VostrelLiveDebugger") + L".exe";
    struct Cleanup {
        std::wstring path;
        ~Cleanup() { ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str()); }
    } cleanup{options + L"\\" + name};
    ASSERT_NO_FATAL_FAILURE(Start());
    VostrelDatabase& db = *engine.GetDatabase();
    const int last = LastEventKey(db);
    const std::wstring debugger = L"C:\\live\\debugger.exe";
    ASSERT_EQ(::RegSetKeyValueW(HKEY_LOCAL_MACHINE, cleanup.path.c_str(), L"Debugger", REG_SZ,
                                debugger.c_str(),
                                static_cast<DWORD>((debugger.size() + 1) * sizeof(wchar_t))),
              ERROR_SUCCESS);
    LoadPointResultTable row;
    ASSERT_TRUE(WaitForRow(LP_IMAGE_DEBUGGER, L"", name, row));
    // The stand-in reports what one look finds together; a second look
    // (at least once a second) would bring a late duplicate.
    const ULONGLONG settle = ::GetTickCount64() + 2500;
    while (::GetTickCount64() < settle) {
        ASSERT_GE(collector.Poll(), 0);
        engine.ProcessQueue();
        ::Sleep(50);
    }
    LoadPointResultTable wow;
    EXPECT_FALSE(db.FindLoadPointEntry(LP_IMAGE_DEBUGGER_WOW64, L"", name, wow) && wow.HasRows());
    ChangeEventResultTable events;
    db.RequestChangeEvents(events, last + 1);
    int added = 0;
    for (unsigned i = 0; i < events.GetRowCount(); ++i)
        added += events.GetEventType(static_cast<int>(i)) == EVENT_LP_ADDED;
    EXPECT_EQ(added, 1);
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
