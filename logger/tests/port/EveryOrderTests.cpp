// A load point whose row comes from more than one value or key, written in
// every order an installer may use, through the stand-in's replay of exact
// driver records: once with each record handled as it comes (the registry
// as it stood at that record), once with all of them waiting in the queue
// (the registry already at its end). Every order must give the same row and
// one "added" event carrying the installing process, and nothing the next
// full scan would still add, change or delete.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "LoggerTestUtil.h"
#include "engine/Engine.h"
#include "engine/RecordedValues.h"
#include "port/DriverPort.h"
#include "port/RecordCollector.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "fixtures/TaskFixtures.h"
#include "testsupport/TestSupport.h"

namespace {

const std::wstring kMachine = L"\\REGISTRY\\MACHINE\\";
const std::wstring kDelayLoad =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ShellServiceObjectDelayLoad";
const std::wstring kSvcHost = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SvcHost";

// One value an installer writes: the machine key as records name it
// ("SYSTEM\ControlSet001\..." or "SOFTWARE\..."), the value and its data.
struct Write {
    std::wstring key;
    std::wstring name;
    DWORD type = REG_SZ;
    std::wstring text;
    DWORD number = 0;
    // The provider order: `text` is appended to the names it holds.
    bool appendToOrder = false;
    // Not a value but a file of this path with these bytes (a task file).
    std::wstring file;
    std::string bytes;
};

Write Text(const std::wstring& key, const std::wstring& name, const std::wstring& text,
           DWORD type = REG_SZ) {
    return Write{key, name, type, text, 0, false};
}

Write Number(const std::wstring& key, const std::wstring& name, DWORD number) {
    return Write{key, name, REG_DWORD, L"", number, false};
}

// Where the registry keeps a machine key that records name.
bool KeptAt(const std::wstring& key, HKEY& root, std::wstring& path) {
    return NativeKeyReadPath(kMachine + key, root, path);
}

std::string Record(std::uint32_t code, const std::wstring& key, const std::wstring& name,
                   DWORD type, const std::string& data) {
    return fixtures::Record(code, type, 0, ::GetCurrentProcessId(), 1,
                            fixtures::RegistryData(kMachine + key, name, data));
}

Write File(const std::wstring& path, const std::string& bytes) {
    Write write;
    write.file = path;
    write.bytes = bytes;
    return write;
}

// Writes the file and gives the driver's records of it: opened new, then
// written.
std::vector<std::string> PerformFile(const Write& write) {
    static std::uint64_t subject = 0xE0000;
    ++subject;
    EXPECT_TRUE(testsupport::WriteFileBytes(write.file, write.bytes));
    const std::string data = fixtures::FileData(loggertest::DevicePathOf(write.file));
    const std::uint64_t self = ::GetCurrentProcessId();
    return {fixtures::Record(Lookout::kFileOpened, 0, subject, self, 1, data),
            fixtures::Record(Lookout::kFileWritten, 0, subject, self, 1, data)};
}

// Writes the value into the registry and gives the driver's record of it.
std::string Perform(const Write& write) {
    HKEY root = nullptr;
    std::wstring path;
    if (!KeptAt(write.key, root, path)) {
        ADD_FAILURE() << "not a machine key";
        return {};
    }
    HKEY opened = nullptr;
    EXPECT_EQ(::RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                &opened, nullptr),
              ERROR_SUCCESS);
    TRVUtilities::UniqueRegKey key(opened);
    std::string data;
    if (write.type == REG_DWORD) {
        for (int shift = 0; shift < 32; shift += 8)
            data.push_back(static_cast<char>((write.number >> shift) & 0xFF));
        EXPECT_EQ(::RegSetValueExW(key.get(), write.name.c_str(), 0, REG_DWORD,
                                   reinterpret_cast<const BYTE*>(&write.number), 4),
                  ERROR_SUCCESS);
    } else {
        std::wstring text = write.text;
        std::wstring now;
        if (write.appendToOrder && TRVUtilities::RegReadString(key.get(), write.name, now) &&
            !now.empty())
            text = now + L"," + write.text;
        data = fixtures::Utf16(text);
        EXPECT_EQ(::RegSetValueExW(key.get(), write.name.c_str(), 0, write.type,
                                   reinterpret_cast<const BYTE*>(text.c_str()),
                                   static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))),
                  ERROR_SUCCESS);
    }
    return Record(Lookout::kRegistrySetValue, write.key, write.name, write.type, data);
}

// One change event as the history shows it.
struct SeenEvent {
    int type = 0;
    std::wstring shown;    // PARAM_1
    std::wstring command;  // PARAM_4
    std::wstring old;      // PARAM_5
    int process = 0;
};

// The engine on the replaying stand-in, which serves each batch the test
// adds to its file; the engine's first full scan has run once it starts.
class ReplayedRecords : public ::testing::Test {
protected:
    void SetUp() override {
        // The acting process's path comes in drive-letter form through the
        // device map, as in the service.
        TRVUtilities::TRVDeviceMap::Init();
        set = TRVUtilities::GetCurrentControlSet();
        ASSERT_FALSE(set.empty());
        batches.push_back(ReplayBatch{0, std::string()});
        standIn = std::make_unique<loggertest::StandIn>(dir, batches, L"--follow --timeout 1800");
        ASSERT_TRUE(standIn->Started());
        collector.SetPort(CreateDriverPort(standIn->pipe));
        ASSERT_EQ(collector.Connect(), 1);
        settings.Init(L"Kelmar Verozaru Tests", L"", testsupport::UniqueName(L"EveryOrder"));
        ASSERT_EQ(engine.Initialize(&collector, &settings), 1);
        ASSERT_NE(engine.GetDatabase(), nullptr);
        ASSERT_EQ(collector.Poll(), 0);
        TRVUtilities::RegReadString(HKEY_LOCAL_MACHINE, OrderPath(), L"ProviderOrder", order);
    }
    void TearDown() override {
        collector.Disconnect();
        for (const std::wstring& tree : trees) {
            HKEY root = nullptr;
            std::wstring path;
            if (KeptAt(tree, root, path)) ::RegDeleteTreeW(root, path.c_str());
        }
        for (const std::wstring& file : files) ::DeleteFileW(file.c_str());
        for (const auto& [key, name] : values) {
            HKEY root = nullptr;
            std::wstring path;
            if (KeptAt(key, root, path)) TRVUtilities::DeleteRegistryValue(root, path, name);
        }
        if (order.empty())
            TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, OrderPath(), L"ProviderOrder");
        else
            TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, OrderPath(), L"ProviderOrder",
                                              order);
    }
    VostrelDatabase& Db() { return *engine.GetDatabase(); }
    std::wstring OrderKey() const { return L"SYSTEM\\" + set + L"\\Control\\NetworkProvider\\Order"; }
    std::wstring OrderPath() const {
        return TRVUtilities::ControlSetKeyPath(set, L"Control\\NetworkProvider\\Order");
    }
    std::wstring ServiceKey(const std::wstring& name) const {
        return L"SYSTEM\\" + set + L"\\Services\\" + name;
    }

    // The records as one batch: all of them wait in the queue before the
    // first is handled. Once the queue is empty no note of them is left.
    void Deliver(const std::vector<std::string>& records) {
        // As many batches as the driver's buffer needs, all taken first.
        const std::size_t before = batches.size();
        for (const std::string& record : records) {
            if (batches.size() == before ||
                batches.back().bytes.size() + record.size() > Lookout::kOutputBufferSize)
                batches.push_back(ReplayBatch{});
            batches.back().bytes += record;
            ++batches.back().count;
        }
        ASSERT_TRUE(standIn->Follow(batches));
        for (std::size_t i = before; i < batches.size(); ++i)
            ASSERT_EQ(collector.Poll(), static_cast<int>(batches[i].count));
        engine.ProcessQueue();
        EXPECT_EQ(collector.GetQueueLength(), 0u);
        EXPECT_EQ(engine.NotedRecordKeys(), 0u);
    }
    // The writes, each handled as it comes, or all waiting until the last.
    void Install(const std::vector<Write>& writes, bool waiting) {
        std::vector<std::string> records;
        for (const Write& write : writes) {
            if (write.file.empty()) {
                records.push_back(Perform(write));
            } else {
                for (std::string& record : PerformFile(write)) records.push_back(std::move(record));
            }
            if (!waiting) {
                ASSERT_NO_FATAL_FAILURE(Deliver(records));
                records.clear();
            }
        }
        if (waiting) {
            ASSERT_NO_FATAL_FAILURE(Deliver(records));
        }
    }
    int LastEventKey() {
        int key = 0;
        Db().RequestLastKeyFromTable(key, L"ChangeEvents");
        return key;
    }
    int RowKey(int type, const std::wstring& scope, const std::wstring& entry) {
        LoadPointResultTable row;
        return Db().FindLoadPointEntry(type, scope, entry, row) && row.HasRows() ? row.GetKey(0)
                                                                                : 0;
    }
    // "command|display", with " -> name|server" for a row with a class.
    std::wstring RowText(int type, const std::wstring& scope, const std::wstring& entry) {
        LoadPointResultTable row;
        if (!Db().FindLoadPointEntry(type, scope, entry, row) || !row.HasRows()) return L"<none>";
        std::wstring text = row.GetCommandLine(0) + L"|" + row.GetDisplayName(0);
        IndirectionResultTable indirection;
        if (Db().FindIndirectionEntryByLoadPoint(row.GetKey(0), indirection) &&
            indirection.HasRows())
            text += L" -> " + indirection.GetEntryName(0) + L"|" + indirection.GetCommandLine(0);
        return text;
    }
    // The events of one row from firstKey on, by kind.
    std::vector<SeenEvent> EventsOf(int rowKey, int firstKey, int kind) {
        ChangeEventResultTable table;
        Db().RequestChangeEvents(table, firstKey);
        std::vector<SeenEvent> out;
        for (unsigned i = 0; i < table.GetRowCount(); ++i) {
            const int r = static_cast<int>(i);
            if (table.GetLoadPointKey(r) != rowKey || table.GetEventType(r) != kind) continue;
            SeenEvent seen;
            seen.type = kind;
            seen.process = table.GetProcessEntryKey(r);
            ExtendedEventResultTable details;
            if (Db().FindExtendedEventEntryWithChangeKey(table.GetKey(r), details) &&
                details.GetRowCount() == 1) {
                seen.shown = details.GetParam(1, 0);
                seen.command = details.GetParam(4, 0);
                seen.old = details.GetParam(5, 0);
            }
            out.push_back(seen);
        }
        return out;
    }
    int CountEvents(int firstKey) {
        ChangeEventResultTable table;
        Db().RequestChangeEvents(table, firstKey);
        int count = 0;
        for (unsigned i = 0; i < table.GetRowCount(); ++i)
            count += table.GetEventType(static_cast<int>(i)) != EVENT_SETTINGS_SCANNED;
        return count;
    }
    // The program a process row names.
    std::wstring ProcessPath(int processKey) {
        ProcessResultTable process;
        if (!Db().FindProcessEntry(processKey, process, 1) || !process.HasRows()) return L"";
        return process.GetProcessPath(0);
    }

    testsupport::TempDir dir;
    std::wstring set;
    std::vector<ReplayBatch> batches;
    std::unique_ptr<loggertest::StandIn> standIn;
    DataCollector collector;
    TRVUtilities::TRVAppSettings settings;
    LoadPointEngine engine;
    // Removed at the end: whole keys, single values; the provider order put
    // back as it was.
    std::vector<std::wstring> trees;
    std::vector<std::pair<std::wstring, std::wstring>> values;
    std::vector<std::wstring> files;
    std::wstring order;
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
