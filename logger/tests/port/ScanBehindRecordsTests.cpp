// Changes written while a periodic scan runs: their records wait behind the
// scan and are handled after it. Each case runs twice with fresh names, once
// with every record handled as it comes, once with all of them handed over
// only after a periodic scan; both runs must leave the same events (kind,
// names, values and acting program) and the same rows. What the records
// explained, the scan does not write again nor count in a summary.

#include <gtest/gtest.h>

#include <objbase.h>

#include <algorithm>
#include <functional>
#include <map>
#include <set>
#include <memory>
#include <string>
#include <vector>

#include "engine/Engine.h"
#include "engine/KeyPaths.h"
#include "engine/RecordedValues.h"
#include "engine/ScanAccess.h"
#include "fixtures/RecordFixtures.h"
#include "port/DriverEntries.h"
#include "port/RecordCollector.h"
#include "port/RecordParser.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Services.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/TestSupport.h"

namespace {

// Two installers; their images are what the events must name.
constexpr std::uint64_t kFirst = 0x7101;
constexpr std::uint64_t kSecond = 0x7102;

// Files that exist, so that the events' programs are told apart by path.
std::wstring ImagePathOf(std::uint64_t pid) {
    if (pid == kFirst) return testsupport::ProgramDir() + L"\\logger_tests.exe";
    if (pid == kSecond) return testsupport::ProgramDir() + L"\\VostrelLookoutStandIn.exe";
    return std::wstring();
}

int ImageOf(std::uint64_t pid, std::wstring& path, std::wstring& owner) {
    owner = L"S-1-5-18";
    path = ImagePathOf(pid);
    return path.empty() ? 0 : 1;
}

enum class Op { Set, DeleteValue, DeleteKey, SilentSet };

// One change: a machine key (without "\REGISTRY\MACHINE\"), its value and
// data, and the program that makes it. SilentSet writes the registry but
// gives no record (a change the driver never reports).
struct Change {
    std::uint64_t pid = kFirst;
    Op op = Op::Set;
    std::wstring key;
    std::wstring name;
    DWORD type = REG_SZ;
    std::wstring text;
    DWORD number = 0;
};

Change Set(std::uint64_t pid, const std::wstring& key, const std::wstring& name,
           const std::wstring& text) {
    return Change{pid, Op::Set, key, name, REG_SZ, text, 0};
}
Change SetNumber(std::uint64_t pid, const std::wstring& key, const std::wstring& name,
                 DWORD number) {
    return Change{pid, Op::Set, key, name, REG_DWORD, L"", number};
}
Change DeleteKey(std::uint64_t pid, const std::wstring& key) {
    return Change{pid, Op::DeleteKey, key, L"", REG_NONE, L"", 0};
}

// A row the case looks at: a load point, or (type < 0) the system setting
// of type -type.
struct RowId {
    int type = 0;
    std::wstring scope;
    std::wstring entry;
};

struct Case {
    const char* what;
    std::vector<Change> before;  // handled at once in both runs
    std::vector<Change> changes;
    std::vector<RowId> rows;
};

const std::wstring kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kWindows = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
const std::wstring kScheduler =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\SharedTaskScheduler";
const std::wstring kActiveSetup = L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components";
const std::wstring kCenter = L"SOFTWARE\\Microsoft\\Verozaru Center";

std::wstring FreshClsid() {
    GUID guid{};
    ::CoCreateGuid(&guid);
    wchar_t text[64] = {};
    ::StringFromGUID2(guid, text, 64);
    return text;
}

// Where the registry keeps a machine key that records name (a control set
// may be a link, or the current set itself here): the writes go there, the
// records name the key as the driver does.
std::wstring KeptPath(const std::wstring& key) {
    HKEY root = nullptr;
    std::wstring path;
    if (!NativeKeyReadPath(L"\\REGISTRY\\MACHINE\\" + key, root, path) ||
        root != HKEY_LOCAL_MACHINE) {
        ADD_FAILURE() << "not a machine key: " << testing::PrintToString(key);
        return key;
    }
    return path;
}

void Replace(std::wstring& text, const std::wstring& what, const std::wstring& with) {
    if (what.empty()) return;
    for (std::size_t at = text.find(what); at != std::wstring::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
}

class ScanBehindRecords : public ::testing::Test {
protected:
    void SetUp() override {
        oldLookup = ProcessEntry::SetOwnerLookup(&ImageOf);
        set = TRVUtilities::GetCurrentControlSet();
        ASSERT_FALSE(set.empty());
        settings.Init(L"Kelmar Verozaru Tests", L"", testsupport::UniqueName(L"ScanBehind"));
        engine.Families().startWatchers = [](LoadPointEngine&) {};
        ASSERT_EQ(engine.Initialize(&collector, &settings), 1);
        ASSERT_NE(engine.GetDatabase(), nullptr);
        for (std::uint64_t pid : {kFirst, kSecond}) {
            LookoutRecord record;
            record.eventCode = Lookout::kProcessCreated;
            record.subjectId = pid;
            record.processId = 4;
            collector.Push(std::make_unique<ProcessEntry>(record));
        }
        engine.ProcessQueue();
    }
    void TearDown() override {
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) (*it)();
        for (const std::wstring& tree : trees)
            ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, KeptPath(tree).c_str());
        ProcessEntry::SetOwnerLookup(oldLookup);
    }
    VostrelDatabase& Db() { return *engine.GetDatabase(); }

    // Puts the value back as it was once the test ends.
    void Keep(const std::wstring& recordKey, const std::wstring& name) {
        const std::wstring key = KeptPath(recordKey);
        DWORD type = 0;
        std::vector<BYTE> data;
        TRVUtilities::UniqueRegKey opened;
        const bool present =
            ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, opened.put()) ==
                ERROR_SUCCESS &&
            ReadValueBytes(opened.get(), name, type, data) != 0;
        undo.push_back([=] {
            if (present) {
                TRVUtilities::UniqueRegKey k;
                if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                                      KEY_ALL_ACCESS, nullptr, k.put(), nullptr) == ERROR_SUCCESS)
                    ::RegSetValueExW(k.get(), name.c_str(), 0, type, data.data(),
                                     static_cast<DWORD>(data.size()));
            } else {
                TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, key, name);
            }
        });
    }

    // Makes the change in the registry and gives the driver's record of it.
    std::unique_ptr<RegistryEntry> Perform(const Change& change) {
        const std::wstring native = L"\\REGISTRY\\MACHINE\\" + change.key;
        const std::wstring kept = KeptPath(change.key);
        std::string data;
        if (change.op == Op::DeleteKey) {
            EXPECT_EQ(::RegDeleteTreeW(HKEY_LOCAL_MACHINE, kept.c_str()), ERROR_SUCCESS);
        } else if (change.op == Op::DeleteValue) {
            EXPECT_TRUE(TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kept, change.name));
        } else {
            TRVUtilities::UniqueRegKey key;
            EXPECT_EQ(::RegCreateKeyExW(HKEY_LOCAL_MACHINE, kept.c_str(), 0, nullptr, 0,
                                        KEY_ALL_ACCESS, nullptr, key.put(), nullptr),
                      ERROR_SUCCESS);
            if (change.type == REG_DWORD) {
                for (int shift = 0; shift < 32; shift += 8)
                    data.push_back(static_cast<char>((change.number >> shift) & 0xFF));
            } else {
                data = fixtures::Utf16(change.text);
            }
            EXPECT_EQ(::RegSetValueExW(key.get(), change.name.c_str(), 0, change.type,
                                       reinterpret_cast<const BYTE*>(data.data()),
                                       static_cast<DWORD>(data.size())),
                      ERROR_SUCCESS);
        }
        if (change.op == Op::SilentSet) return nullptr;
        const std::uint32_t code = change.op == Op::DeleteKey     ? Lookout::kRegistryDeleteKey
                                   : change.op == Op::DeleteValue ? Lookout::kRegistryDeleteValue
                                                                  : Lookout::kRegistrySetValue;
        const std::string bytes = fixtures::RegistryData(native, change.name, data);
        LookoutRecord record;
        record.eventCode = code;
        record.subCode = change.type;
        record.processId = change.pid;
        record.threadId = 1;
        record.dataLength = static_cast<std::uint32_t>(bytes.size());
        record.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        return std::make_unique<RegistryEntry>(record);
    }

    void Handle(const std::vector<Change>& changes, bool afterScan) {
        std::vector<std::unique_ptr<RegistryEntry>> records;
        for (const Change& change : changes) {
            auto record = Perform(change);
            if (!afterScan) {
                if (record) collector.Push(std::move(record));
                engine.ProcessQueue();
            } else if (record) {
                records.push_back(std::move(record));
            }
        }
        if (!afterScan) return;
        for (auto& record : records) collector.Push(std::move(record));
        ASSERT_EQ(engine.Rescan(0), 1);
        engine.ProcessQueue();
        // The records' grace is over: what they left different, the scan
        // writes now.
        engine.SettleScan();
        EXPECT_EQ(engine.HeldScanParts(), 0u);
    }

    std::wstring ProcessPath(int processKey) {
        ProcessResultTable process;
        if (processKey < 1 || !Db().FindProcessEntry(processKey, process, 1) ||
            !process.HasRows())
            return L"none";
        return process.GetProcessPath(0);
    }

    // Every event from firstKey on but the settings scan's heartbeat: its
    // kind, what it shows, new and old value and the acting program.
    // Only events of the rows keyed in `rows` (and, of settings, in
    // `settingRows`) when either is given: the prefix's own rows stay out.
    std::vector<std::wstring> Events(int firstKey, bool withSummaries,
                                     const std::set<int>* rows = nullptr,
                                     const std::set<int>* settingRows = nullptr) {
        ChangeEventResultTable table;
        Db().RequestChangeEvents(table, firstKey);
        std::vector<std::wstring> out;
        for (unsigned i = 0; i < table.GetRowCount(); ++i) {
            const int r = static_cast<int>(i);
            const int type = table.GetEventType(r);
            if (type == EVENT_SETTINGS_SCANNED) continue;
            if (type == EVENT_LP_SCAN_ADDED && !withSummaries) continue;
            if (rows && type != EVENT_LP_SCAN_ADDED &&
                !(type == EVENT_SETTING_CHANGED ? settingRows : rows)
                     ->count(table.GetLoadPointKey(r)))
                continue;
            std::wstring text = std::to_wstring(type);
            ExtendedEventResultTable details;
            if (Db().FindExtendedEventEntryWithChangeKey(table.GetKey(r), details) &&
                details.GetRowCount() == 1) {
                text += L":" + details.GetParam(1, 0) + L":" + details.GetParam(4, 0) + L":" +
                        details.GetParam(5, 0);
            }
            out.push_back(text + L" by " + ProcessPath(table.GetProcessEntryKey(r)));
        }
        return out;
    }

    // The row's key, or 0 (of settings in `settingRow`).
    int RowKey(const RowId& id, bool& settingRow) {
        settingRow = id.type < 0;
        if (id.type < 0) {
            SystemSettingResultTable row;
            Db().FindSystemSetting(-id.type, id.scope, row);
            return row.GetRowCount() > 0 ? row.GetKey(0) : 0;
        }
        LoadPointResultTable row;
        return Db().FindLoadPointEntry(id.type, id.scope, id.entry, row) && row.HasRows()
                   ? row.GetKey(0)
                   : 0;
    }

    std::wstring RowText(const RowId& id) {
        if (id.type < 0) {
            SystemSettingResultTable row;
            Db().FindSystemSetting(-id.type, id.scope, row);
            return row.GetRowCount() > 0 ? row.GetCurrentValue(0) : L"<none>";
        }
        LoadPointResultTable row;
        if (!Db().FindLoadPointEntry(id.type, id.scope, id.entry, row) || !row.HasRows())
            return L"<none>";
        std::wstring text = row.GetCommandLine(0) + L"|" + row.GetDisplayName(0);
        IndirectionResultTable indirection;
        if (Db().FindIndirectionEntryByLoadPoint(row.GetKey(0), indirection) &&
            indirection.HasRows())
            text += L" -> " + indirection.GetEntryName(0) + L"|" + indirection.GetCommandLine(0);
        return text;
    }

    struct Seen {
        std::vector<std::wstring> events;
        std::vector<std::wstring> rows;
        int summaries = 0;
    };
    // One run of a case made with fresh names; the names are shown as
    // "<s>" and "<c>" so that both runs compare.
    Seen Run(const std::function<Case(const std::wstring& stem, const std::wstring& clsid)>& make,
             bool afterScan) {
        const std::wstring stem = testsupport::UniqueName(L"VoBehind");
        const std::wstring clsid = FreshClsid();
        const Case c = make(stem, clsid);
        for (const auto& list : {c.before, c.changes})
            for (const Change& change : list)
                if (change.key.find(stem) != std::wstring::npos ||
                    change.key.find(clsid) != std::wstring::npos)
                    trees.push_back(change.key);
                else if (change.op != Op::DeleteKey)
                    values.emplace_back(change.key, change.name);
        for (const auto& [key, name] : values) {
            if (std::find(keptValues.begin(), keptValues.end(), std::make_pair(key, name)) ==
                keptValues.end()) {
                keptValues.emplace_back(key, name);
                Keep(key, name);
            }
        }
        std::vector<RowId> named;
        for (const RowId& id : c.rows) {
            named.push_back(id);
            Replace(named.back().entry, L"<s>", stem);
            Replace(named.back().entry, L"<c>", clsid);
        }
        std::set<int> rowKeys;
        std::set<int> settingKeys;
        auto keyRows = [&] {
            for (const RowId& id : named) {
                bool setting = false;
                if (const int key = RowKey(id, setting)) (setting ? settingKeys : rowKeys).insert(key);
            }
        };
        Handle(c.before, false);
        keyRows();
        int first = 0;
        Db().RequestLastKeyFromTable(first, L"ChangeEvents");
        ++first;
        Handle(c.changes, afterScan);
        keyRows();
        Seen seen;
        auto normal = [&](std::wstring text) {
            Replace(text, clsid, L"<c>");
            Replace(text, stem, L"<s>");
            Replace(text, ImagePathOf(kFirst), L"first");
            Replace(text, ImagePathOf(kSecond), L"second");
            return text;
        };
        // The case's rows, and any row gone in between that its names show.
        const std::vector<std::wstring> ofRows = Events(first, true, &rowKeys, &settingKeys);
        for (const std::wstring& e : Events(first, true)) {
            const std::wstring text = normal(e);
            if (e.rfind(std::to_wstring(EVENT_LP_SCAN_ADDED) + L" ", 0) == 0)
                ++seen.summaries;
            else if (std::find(ofRows.begin(), ofRows.end(), e) != ofRows.end() ||
                     text.find(L"<s>") != std::wstring::npos ||
                     text.find(L"<c>") != std::wstring::npos)
                seen.events.push_back(text);
        }
        for (const RowId& id : named) seen.rows.push_back(normal(RowText(id)));
        return seen;
    }

    void Compare(const std::function<Case(const std::wstring&, const std::wstring&)>& make) {
        const Seen once = Run(make, false);
        const Seen behind = Run(make, true);
        EXPECT_EQ(behind.events, once.events);
        EXPECT_EQ(behind.rows, once.rows);
        EXPECT_EQ(behind.summaries, 0) << "the records explained every change";
    }

    std::wstring ServiceKey(const std::wstring& name) const {
        return L"SYSTEM\\" + set + L"\\Services\\" + name;
    }

    ProcessOwnerLookup oldLookup = nullptr;
    std::wstring set;
    TRVUtilities::TRVAppSettings settings;
    DataCollector collector;
    LoadPointEngine engine;
    std::vector<std::function<void()>> undo;
    std::vector<std::wstring> trees;
    std::vector<std::pair<std::wstring, std::wstring>> values;
    std::vector<std::pair<std::wstring, std::wstring>> keptValues;
};

using Maker = std::function<Case(const std::wstring& stem, const std::wstring& clsid)>;

struct Row {
    const char* what;
    Maker make;
};

}  // namespace

// Each row fails when a record handled after the scan is matched to what the
// scan wrote instead of finding the row as its own program left it.
TEST_F(ScanBehindRecords, EveryRecordKeepsItsOwnEventWhenHandledAfterAPeriodicScan) {
    const Row rows[] = {
        {"a list written twice by one program",
         [](const std::wstring& s, const std::wstring&) {
             return Case{"", {Set(kFirst, kWindows, L"AppInit_DLLs", L"")},
                         {Set(kFirst, kWindows, L"AppInit_DLLs", s + L"one.dll"),
                          Set(kFirst, kWindows, L"AppInit_DLLs", s + L"one.dll," + s + L"two.dll")},
                         {{LP_APPINIT_DLLS, L"", L"<s>one.dll"},
                          {LP_APPINIT_DLLS, L"", L"<s>two.dll"}}};
         }},
        {"a list written by two programs",
         [](const std::wstring& s, const std::wstring&) {
             return Case{"", {Set(kFirst, kWindows, L"AppInit_DLLs", L"")},
                         {Set(kFirst, kWindows, L"AppInit_DLLs", s + L"one.dll"),
                          Set(kSecond, kWindows, L"AppInit_DLLs",
                              s + L"one.dll," + s + L"two.dll")},
                         {{LP_APPINIT_DLLS, L"", L"<s>one.dll"},
                          {LP_APPINIT_DLLS, L"", L"<s>two.dll"}}};
         }},
        {"a list item whose text is inside another item",
         [](const std::wstring& s, const std::wstring&) {
             return Case{"",
                         {Set(kFirst, kWindows, L"AppInit_DLLs", s + L"aa.dll," + s + L"a.dll")},
                         {Set(kSecond, kWindows, L"AppInit_DLLs", s + L"aa.dll"),
                          Set(kFirst, kWindows, L"AppInit_DLLs", s + L"aa.dll," + s + L"b.dll")},
                         {{LP_APPINIT_DLLS, L"", L"<s>aa.dll"},
                          {LP_APPINIT_DLLS, L"", L"<s>a.dll"},
                          {LP_APPINIT_DLLS, L"", L"<s>b.dll"}}};
         }},
        {"a class re-registered with a new name and server",
         [](const std::wstring& s, const std::wstring& c) {
             const std::wstring cls = L"SOFTWARE\\Classes\\CLSID\\" + c;
             return Case{"",
                         {Set(kFirst, cls, L"", L"Class one " + s),
                          Set(kFirst, cls + L"\\InprocServer32", L"", L"C:\\one\\" + s + L".dll"),
                          Set(kFirst, kScheduler, c, L"About")},
                         {Set(kSecond, cls, L"", L"Class two " + s),
                          Set(kSecond, cls + L"\\InprocServer32", L"", L"C:\\two\\" + s + L".dll")},
                         {{LP_SHARED_TASK_SCHEDULER, L"", L"<c>"}}};
         }},
        {"a watched setting changed",
         [](const std::wstring&, const std::wstring&) {
             return Case{"", {SetNumber(kFirst, kCenter, L"AntiVirusOverride", 0)},
                         {SetNumber(kSecond, kCenter, L"AntiVirusOverride", 1)},
                         {{-SWT_ANTIVIRUS_OVERRIDE, L"", L""}}};
         }},
        {"a record older than what the scan read, two programs writing one value",
         [](const std::wstring& s, const std::wstring&) {
             return Case{"", {Set(kFirst, kRun, s, L"C:\\run\\a.exe")},
                         {Set(kFirst, kRun, s, L"C:\\run\\b.exe"),
                          Set(kSecond, kRun, s, L"C:\\run\\c.exe")},
                         {{LP_RUN, L"", L"<s>"}}};
         }},
        {"a name-only change (Active Setup)",
         [](const std::wstring& s, const std::wstring&) {
             const std::wstring component = kActiveSetup + L"\\" + s;
             return Case{"",
                         {Set(kFirst, component, L"StubPath", L"C:\\setup\\" + s + L".exe"),
                          Set(kFirst, component, L"", L"Name one")},
                         {Set(kSecond, component, L"", L"Name two")},
                         {{LP_ACTIVE_SETUP, L"", L"<s>"}}};
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Compare(row.make);
    }
}

TEST_F(ScanBehindRecords, ADeletedKeyBelowAServiceKeepsItsProgramApartFromTheServicesChange) {
    Compare([this](const std::wstring& s, const std::wstring&) {
        const std::wstring service = ServiceKey(s);
        return Case{"",
                    {SetNumber(kFirst, service, L"Type", 0x10),
                     SetNumber(kFirst, service, L"Start", 2),
                     Set(kFirst, service, L"DisplayName", L"Service " + s),
                     Set(kFirst, service, L"ImagePath", L"C:\\svc\\one.exe"),
                     Set(kFirst, service + L"\\Parameters", L"Setting", L"x")},
                    {DeleteKey(kSecond, service + L"\\Parameters"),
                     Set(kFirst, service, L"ImagePath", L"C:\\svc\\two.exe")},
                    {{LP_SERVICE, set, L"<s>"}}};
    });
}

TEST_F(ScanBehindRecords, AChangeWhoseRecordNeverComesIsTheScansAndCountedInItsSummary) {
    const std::wstring stem = testsupport::UniqueName(L"VoUnreported");
    values.emplace_back(kRun, stem);
    Keep(kRun, stem);
    Handle({Set(kFirst, kRun, stem, L"C:\\run\\one.exe")}, false);
    int first = 0;
    Db().RequestLastKeyFromTable(first, L"ChangeEvents");
    Change silent = Set(kFirst, kRun, stem, L"C:\\run\\two.exe");
    silent.op = Op::SilentSet;
    Handle({silent}, true);
    EXPECT_EQ(RowText({LP_RUN, L"", stem}), L"C:\\run\\two.exe|");
    bool setting = false;
    const std::set<int> rows = {RowKey({LP_RUN, L"", stem}, setting)};
    const std::set<int> none;
    EXPECT_EQ(Events(first + 1, true, &rows, &none), (std::vector<std::wstring>{L"6 by none"}));
}

TEST_F(ScanBehindRecords, AHelperObjectFoundByItsWatcherIsNotClaimedByALaterClassRecord) {
    // Helper objects get no record of their own key: the watcher's rescan
    // finds them, and tells of a new one without a program.
    const std::wstring stem = testsupport::UniqueName(L"VoHelper");
    const std::wstring clsid = FreshClsid();
    const std::wstring cls = L"SOFTWARE\\Classes\\CLSID\\" + clsid;
    const std::wstring helper =
        L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Browser Helper Objects\\" +
        clsid;
    trees.push_back(cls);
    trees.push_back(helper);
    Handle({Set(kFirst, cls, L"", L"Helper one " + stem),
            Set(kFirst, cls + L"\\InprocServer32", L"", L"C:\\helper\\one.dll")},
           false);
    int first = 0;
    Db().RequestLastKeyFromTable(first, L"ChangeEvents");
    collector.Push(Perform(SetNumber(kFirst, helper, L"NoExplorer", 1)));
    collector.Push(Perform(Set(kSecond, cls + L"\\InprocServer32", L"", L"C:\\helper\\two.dll")));
    ASSERT_EQ(engine.Rescan(0), 1);
    engine.WatcherControl(LoadPointEngine::WATCHER_NATIVE)
        .fetch_or(LoadPointEngine::kWatcherChanged);
    engine.ProcessQueue();
    engine.SettleScan();
    LoadPointResultTable row;
    ASSERT_TRUE(Db().FindLoadPointEntry(LP_BHO, L"", clsid, row) && row.HasRows());
    ChangeEventResultTable table;
    Db().RequestChangeEvents(table, first + 1);
    std::vector<std::wstring> seen;
    for (unsigned i = 0; i < table.GetRowCount(); ++i) {
        const int r = static_cast<int>(i);
        if (table.GetLoadPointKey(r) != row.GetKey(0)) continue;
        seen.push_back(std::to_wstring(table.GetEventType(r)) + L" by " +
                       ProcessPath(table.GetProcessEntryKey(r)));
    }
    ASSERT_FALSE(seen.empty());
    // The watcher's event, first; a class change after it is the second
    // program's, never an "added".
    EXPECT_EQ(seen[0], std::to_wstring(EVENT_LP_CHANGED) + L" by none");
    for (const std::wstring& e : seen)
        EXPECT_NE(e.rfind(std::to_wstring(EVENT_LP_ADDED) + L" ", 0), 0u) << e;
}
