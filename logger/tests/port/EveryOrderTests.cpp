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
#include "fixtures/TaskFixtures.h"
#include "testsupport/TestSupport.h"

namespace {

const std::wstring kMachine = L"\\REGISTRY\\MACHINE\\";
const std::wstring kDelayLoad =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ShellServiceObjectDelayLoad";
const std::wstring kSvcHost = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\SvcHost";

// One value an installer writes: the machine key as records name it
// ("SYSTEM\ControlSet001\..." or "SOFTWARE\..."), or a whole native path
// ("\REGISTRY\USER\..."), the value and its data.
struct Write {
    std::wstring key;
    std::wstring name;
    DWORD type = REG_SZ;
    std::wstring text;
    DWORD number = 0;
    // A list (the provider order, a list value): `text` is appended to the
    // items it holds, as one more string of a multi-string.
    bool appendToOrder = false;
    // The list without `text`.
    bool removeFromOrder = false;
    // Not a value but a file of this path with these bytes (a task file).
    std::wstring file;
    std::string bytes;
    // The file is not written but moved here from this path.
    std::wstring movedFrom;
};

std::wstring NativeOf(const std::wstring& key) {
    return key.rfind(L"\\REGISTRY\\", 0) == 0 ? key : kMachine + key;
}

Write Text(const std::wstring& key, const std::wstring& name, const std::wstring& text,
           DWORD type = REG_SZ) {
    Write write;
    write.key = key;
    write.name = name;
    write.type = type;
    write.text = text;
    return write;
}

Write Number(const std::wstring& key, const std::wstring& name, DWORD number) {
    Write write;
    write.key = key;
    write.name = name;
    write.type = REG_DWORD;
    write.number = number;
    return write;
}

// Where the registry keeps a machine key that records name.
bool KeptAt(const std::wstring& key, HKEY& root, std::wstring& path) {
    return NativeKeyReadPath(NativeOf(key), root, path);
}

std::string Record(std::uint32_t code, const std::wstring& key, const std::wstring& name,
                   DWORD type, const std::string& data) {
    return fixtures::Record(code, type, 0, ::GetCurrentProcessId(), 1,
                            fixtures::RegistryData(NativeOf(key), name, data));
}

Write File(const std::wstring& path, const std::string& bytes) {
    Write write;
    write.file = path;
    write.bytes = bytes;
    return write;
}

Write Moved(const std::wstring& from, const std::wstring& to) {
    Write write;
    write.file = to;
    write.movedFrom = from;
    return write;
}

// Writes the file and gives the driver's records of it: opened new, then
// written; or moves it and gives the record of its new name.
std::vector<std::string> PerformFile(const Write& write) {
    static std::uint64_t subject = 0xE0000;
    ++subject;
    const std::uint64_t self = ::GetCurrentProcessId();
    if (!write.movedFrom.empty()) {
        EXPECT_TRUE(::MoveFileW(write.movedFrom.c_str(), write.file.c_str()))
            << testing::PrintToString(write.movedFrom);
        return {fixtures::Record(Lookout::kFileRenamed, 0, subject, self, 1,
                                 fixtures::RenameData(loggertest::DevicePathOf(write.movedFrom),
                                                      L"\\??\\" + write.file))};
    }
    EXPECT_TRUE(testsupport::WriteFileBytes(write.file, write.bytes));
    const std::string data = fixtures::FileData(loggertest::DevicePathOf(write.file));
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
    } else if (write.type == REG_BINARY) {
        data = write.bytes;
        EXPECT_EQ(::RegSetValueExW(key.get(), write.name.c_str(), 0, REG_BINARY,
                                   reinterpret_cast<const BYTE*>(data.data()),
                                   static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
    } else if (write.removeFromOrder) {
        // The list without the item, as it is kept (a multi-string, or a
        // text of comma-separated items).
        DWORD held = 0;
        ::RegQueryValueExW(key.get(), write.name.c_str(), nullptr, &held, nullptr, nullptr);
        TRVUtilities::StringList items;
        std::wstring joined;
        if (held == REG_MULTI_SZ) {
            TRVUtilities::RegReadMultiString(key.get(), write.name, items);
            for (const std::wstring& item : items)
                if (item != write.text) joined += item + L'\0';
            joined += L'\0';
            data = fixtures::Utf16(joined, false);
        } else {
            std::wstring now;
            TRVUtilities::RegReadString(key.get(), write.name, now);
            std::size_t from = 0;
            while (from <= now.size()) {
                std::size_t comma = now.find(L',', from);
                if (comma == std::wstring::npos) comma = now.size();
                const std::wstring item = now.substr(from, comma - from);
                if (item != write.text) joined += (joined.empty() ? L"" : L",") + item;
                from = comma + 1;
            }
            held = held ? held : REG_SZ;
            data = fixtures::Utf16(joined);
        }
        EXPECT_EQ(::RegSetValueExW(key.get(), write.name.c_str(), 0, held,
                                   reinterpret_cast<const BYTE*>(data.data()),
                                   static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        return Record(Lookout::kRegistrySetValue, write.key, write.name, held, data);
    } else if (DWORD held = 0; write.appendToOrder &&
                               ::RegQueryValueExW(key.get(), write.name.c_str(), nullptr, &held,
                                                  nullptr, nullptr) == ERROR_SUCCESS &&
                               held == REG_MULTI_SZ) {
        TRVUtilities::StringList items;
        TRVUtilities::RegReadMultiString(key.get(), write.name, items);
        std::wstring joined;
        for (const std::wstring& item : items) joined += item + L'\0';
        joined += write.text + L'\0';
        data = fixtures::Utf16(joined);
        EXPECT_EQ(::RegSetValueExW(key.get(), write.name.c_str(), 0, REG_MULTI_SZ,
                                   reinterpret_cast<const BYTE*>(data.data()),
                                   static_cast<DWORD>(data.size())),
                  ERROR_SUCCESS);
        return Record(Lookout::kRegistrySetValue, write.key, write.name, REG_MULTI_SZ, data);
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

// What one case writes: the entry's id, its class, and the tag that names
// the class and its server (the class an entry is switched to has its own);
// a second class where a case needs one.
struct Ids {
    std::wstring id;
    std::wstring clsid;
    std::wstring tag;
    std::wstring other = {};
};

// What one step writes, as the driver's records of it.
using Step = std::function<std::vector<std::string>()>;

// One step of a case and who takes it: this process, or another one.
struct Act {
    Step step;
    bool byOther = false;
    // The helper-object watchers look once the step's records are handled.
    bool watched = false;
};

// A row a case compares: its type, scope and entry.
struct RowId {
    int type;
    std::wstring scope;
    std::wstring entry;
};

// How the records of a case's changes reach the engine, all together: at
// once (no scan before them), waiting behind a periodic scan, or handed
// over only once the scan's grace for its records has passed. (Families
// decided once all their values are known give one event for records that
// wait together, several for records one at a time: the at-once table
// holds those two apart.) LateForTheScan hands them over as AfterGrace
// does, for writes the scan read whose records are no longer the last word
// once it is written (a value written twice): what is out of reach, where
// only the rows and the scan's summary are held to account.
enum class Mode { AtOnce, BehindScan, AfterGrace, LateForTheScan };

// What one run of a case gave: its events (not their times) and its rows,
// the names it made replaced by placeholders; the scan's summary events.
struct Outcome {
    std::vector<std::wstring> events;
    std::vector<std::wstring> rows;
    int summaries = 0;
};

// A case run twice with fresh names: `before` handled at once, `behind`
// the changes compared, `after` handled at once to leave nothing behind.
// The plan is made when a run begins, before any of its writes.
struct Plan {
    std::vector<Act> before;
    std::vector<Act> behind;
    std::vector<Act> after;
};
struct Twin {
    std::string what;
    std::function<Plan(const Ids&)> plan;
    std::function<std::vector<RowId>(const Ids&)> rows;
    // Puts back at the end what the writes of the ids leave.
    std::function<void(const Ids&)> keep;
    // What the run with each record at once must give in itself.
    std::function<void(const Outcome& atOnce)> check;
    // The entry's key is one key in both registry views (as Wine links
    // some): a scan finds the entry in the other view too, where no record
    // names it, and writes that row itself.
    bool otherView = false;
};

std::wstring Replaced(std::wstring text, const std::wstring& what, const std::wstring& with) {
    if (what.empty()) return text;
    for (std::size_t at = text.find(what); at != std::wstring::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

// Whether a value written to a machine key shows in the same key of the
// other registry view ("SOFTWARE\Wow6432Node\..." and "SOFTWARE\...").
bool SeenInBothViews(const std::wstring& key) {
    if (key.rfind(L"\\REGISTRY\\", 0) == 0 || key.rfind(L"SOFTWARE\\", 0) != 0) return false;
    const std::wstring wow = L"Wow6432Node\\";
    std::wstring other = key;
    const std::size_t at = other.find(wow);
    if (at != std::wstring::npos)
        other.erase(at, wow.size());
    else
        other.insert(9, wow);
    const REGSAM native = KEY_WOW64_64KEY;
    HKEY opened = nullptr;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0,
                          KEY_ALL_ACCESS | native, nullptr, &opened, nullptr) != ERROR_SUCCESS)
        return false;
    TRVUtilities::UniqueRegKey written(opened);
    const wchar_t probe[] = L"VostrelViewProbe";
    const DWORD one = 1;
    ::RegSetValueExW(written.get(), probe, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
    bool seen = false;
    HKEY read = nullptr;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, other.c_str(), 0, KEY_QUERY_VALUE | native, &read) ==
        ERROR_SUCCESS) {
        seen = ::RegQueryValueExW(read, probe, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
        ::RegCloseKey(read);
    }
    ::RegDeleteValueW(written.get(), probe);
    return seen;
}

std::string Narrow(const std::wstring& text) {
    std::string out;
    for (wchar_t c : text) out.push_back(c < 128 ? static_cast<char>(c) : '?');
    return out;
}

// Two runs' lines side by side, those that differ marked.
std::string SideBySide(const std::vector<std::wstring>& left,
                       const std::vector<std::wstring>& right, const char* leftName,
                       const char* rightName) {
    std::string out = std::string("\n    ") + leftName + " | " + rightName + "\n";
    for (std::size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
        const std::string a = i < left.size() ? Narrow(left[i]) : "-";
        const std::string b = i < right.size() ? Narrow(right[i]) : "-";
        out += (a == b ? "    " : " !! ") + a + "\n        | " + b + "\n";
    }
    return out;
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
        // The Browser Helper Objects watchers are not started: where a case
        // needs their scan it raises their flag itself, so nothing here
        // depends on when a watcher thread looks.
        engine.Families().startWatchers = [](LoadPointEngine&) {};
        ASSERT_EQ(engine.Initialize(&collector, &settings), 1);
        ASSERT_NE(engine.GetDatabase(), nullptr);
        ASSERT_EQ(collector.Poll(), 0);
        TRVUtilities::RegReadString(HKEY_LOCAL_MACHINE, OrderPath(), L"ProviderOrder", order);
    }
    void TearDown() override {
        collector.Disconnect();
        if (otherMet) ProcessEntry::SetOwnerLookup(realLookup);
        for (auto it = undo.rbegin(); it != undo.rend(); ++it) (*it)();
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
    // The every-family table; afterScan: the records of each change are
    // handed over only after a periodic scan has run.
    void EveryFamilyTable(bool afterScan);
    VostrelDatabase& Db() { return *engine.GetDatabase(); }
    std::wstring OrderKey() const { return L"SYSTEM\\" + set + L"\\Control\\NetworkProvider\\Order"; }
    std::wstring OrderPath() const {
        return TRVUtilities::ControlSetKeyPath(set, L"Control\\NetworkProvider\\Order");
    }
    std::wstring ServiceKey(const std::wstring& name) const {
        return L"SYSTEM\\" + set + L"\\Services\\" + name;
    }

    // The records as one batch: all of them wait in the queue before the
    // first is handled (afterScan: behind a periodic scan, as the changes
    // written while it runs do). Once the queue is empty no note of them is
    // left.
    void Deliver(const std::vector<std::string>& records, bool afterScan = false,
                 bool settle = true) {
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
        if (afterScan) {
            ASSERT_EQ(engine.Rescan(0), 1);
        }
        engine.ProcessQueue();
        // The scan's grace ends with the records behind it handled: what
        // they left different is the scan's to write now.
        if (settle) engine.SettleScan();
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

    // A value as it was before a case wrote it.
    struct Kept {
        bool present = false;
        DWORD type = 0;
        std::string bytes;
    };
    static Kept ReadKept(const std::wstring& key, const std::wstring& name) {
        Kept kept;
        HKEY root = nullptr;
        std::wstring path;
        if (!KeptAt(key, root, path)) return kept;
        HKEY opened = nullptr;
        if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_QUERY_VALUE, &opened) != ERROR_SUCCESS)
            return kept;
        TRVUtilities::UniqueRegKey held(opened);
        DWORD size = 0;
        if (::RegQueryValueExW(held.get(), name.c_str(), nullptr, &kept.type, nullptr, &size) !=
            ERROR_SUCCESS)
            return kept;
        kept.bytes.resize(size);
        DWORD read = size;
        kept.present = ::RegQueryValueExW(held.get(), name.c_str(), nullptr, &kept.type,
                                          reinterpret_cast<BYTE*>(kept.bytes.data()),
                                          &read) == ERROR_SUCCESS;
        kept.bytes.resize(read);
        return kept;
    }
    // Puts the value back as it was (deletes it when it was not there) and
    // gives the driver's record of that.
    static std::string PerformRestore(const std::wstring& key, const std::wstring& name,
                                      const Kept& kept) {
        HKEY root = nullptr;
        std::wstring path;
        if (!KeptAt(key, root, path)) return {};
        HKEY opened = nullptr;
        if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_SET_VALUE, &opened) != ERROR_SUCCESS)
            return {};
        TRVUtilities::UniqueRegKey held(opened);
        if (!kept.present) {
            ::RegDeleteValueW(held.get(), name.c_str());
            return Record(Lookout::kRegistryDeleteValue, key, name, REG_NONE, std::string());
        }
        ::RegSetValueExW(held.get(), name.c_str(), 0, kept.type,
                         reinterpret_cast<const BYTE*>(kept.bytes.data()),
                         static_cast<DWORD>(kept.bytes.size()));
        return Record(Lookout::kRegistrySetValue, key, name, kept.type, kept.bytes);
    }
    static std::string PerformDeleteKey(const std::wstring& key) {
        HKEY root = nullptr;
        std::wstring path;
        if (KeptAt(key, root, path)) {
            const LONG deleted = ::RegDeleteTreeW(root, path.c_str());
            EXPECT_TRUE(deleted == ERROR_SUCCESS || deleted == ERROR_FILE_NOT_FOUND)
                << deleted << " " << testing::PrintToString(path);
            HKEY left = nullptr;
            EXPECT_NE(::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &left), ERROR_SUCCESS)
                << testing::PrintToString(path);
            if (left) ::RegCloseKey(left);
        }
        return Record(Lookout::kRegistryDeleteKey, key, L"", REG_NONE, std::string());
    }
    // Every event of one row from firstKey on, in the order recorded:
    // "type:shown:command:old" and whether a process is named.
    std::vector<std::pair<SeenEvent, std::wstring>> AllEventsOf(int rowKey, int firstKey) {
        ChangeEventResultTable table;
        Db().RequestChangeEvents(table, firstKey);
        std::vector<std::pair<SeenEvent, std::wstring>> out;
        for (unsigned i = 0; i < table.GetRowCount(); ++i) {
            const int r = static_cast<int>(i);
            if (table.GetLoadPointKey(r) != rowKey) continue;
            SeenEvent seen;
            seen.type = table.GetEventType(r);
            seen.process = table.GetProcessEntryKey(r);
            ExtendedEventResultTable details;
            if (Db().FindExtendedEventEntryWithChangeKey(table.GetKey(r), details) &&
                details.GetRowCount() == 1) {
                seen.shown = details.GetParam(1, 0);
                seen.command = details.GetParam(4, 0);
                seen.old = details.GetParam(5, 0);
            }
            out.emplace_back(seen, std::to_wstring(seen.type) + L":" + seen.shown + L":" +
                                       seen.command + L":" + seen.old +
                                       (seen.process > 0 ? L":by process" : L":no process"));
        }
        return out;
    }

    // ---- Scan mode against at once ---------------------------------------
    // Another process that writes: its records carry this id, and the
    // process monitor learns its program from its creation record.
    static constexpr std::uint64_t kOtherProcess = 0x7A5E1;
    static const std::wstring& OtherProgram() {
        static const std::wstring path = L"C:\\windows\\notepad.exe";
        return path;
    }
    inline static ProcessOwnerLookup realLookup = nullptr;
    static int LookUpOwner(std::uint64_t processId, std::wstring& path, std::wstring& owner) {
        if (processId != kOtherProcess)
            return realLookup ? realLookup(processId, path, owner) : 0;
        path = OtherProgram();
        owner.clear();
        return 1;
    }
    void MeetOtherProcess() {
        if (otherMet) return;
        realLookup = ProcessEntry::SetOwnerLookup(&LookUpOwner);
        otherMet = true;
        ASSERT_NO_FATAL_FAILURE(Deliver({fixtures::Record(Lookout::kProcessCreated, 0, kOtherProcess,
                                                          ::GetCurrentProcessId(), 1)}));
    }
    // The record as the other process's.
    static std::string ByOther(std::string record) {
        for (int i = 0; i < 8; ++i)
            record[16 + i] = static_cast<char>((kOtherProcess >> (8 * i)) & 0xFF);
        return record;
    }
    std::vector<std::string> RecordsOf(const Act& act) {
        std::vector<std::string> records = act.step();
        if (act.byOther)
            for (std::string& record : records) record = ByOther(std::move(record));
        return records;
    }
    void Watch() {
        engine.WatcherControl(LoadPointEngine::WATCHER_NATIVE) |= LoadPointEngine::kWatcherChanged;
        engine.ProcessQueue();
    }
    // Each act's records handed over as it comes.
    void HandEach(const std::vector<Act>& acts) {
        for (const Act& act : acts) {
            ASSERT_NO_FATAL_FAILURE(Deliver(RecordsOf(act)));
            if (act.watched) Watch();
        }
    }
    static std::wstring Normal(std::wstring text, const Ids& ids) {
        text = Replaced(text, ids.other, L"<B>");
        text = Replaced(text, ids.clsid, L"<A>");
        return Replaced(text, ids.id, L"<id>");
    }
    std::wstring ProcessLabel(int processKey) {
        if (processKey <= 0) return L"no process";
        const std::wstring path = ProcessPath(processKey);
        if (path.find(L"logger_tests.exe") != std::wstring::npos) return L"this process";
        if (TRVUtilities::IsEqualNoCase(path, OtherProgram()) == 0) return L"other process";
        return L"process " + path;
    }
    // Every event from firstKey on but the scans' summaries, which are
    // counted: "kind row | details | process", by row (each row's in order).
    void CaseEvents(int firstKey, const Ids& ids, Outcome& out) {
        ChangeEventResultTable table;
        Db().RequestChangeEvents(table, firstKey);
        std::vector<std::pair<std::wstring, std::wstring>> lines;
        for (unsigned i = 0; i < table.GetRowCount(); ++i) {
            const int r = static_cast<int>(i);
            const int kind = table.GetEventType(r);
            if (kind == EVENT_LP_SCAN_ADDED) {
                ++out.summaries;
                continue;
            }
            if (kind == EVENT_SETTINGS_SCANNED) continue;
            std::wstring row = L"#" + std::to_wstring(kind);
            if (kind == EVENT_LP_ADDED || kind == EVENT_LP_CHANGED || kind == EVENT_LP_DELETED) {
                LoadPointResultTable found;
                if (Db().FindLoadPointEntry(table.GetLoadPointKey(r), found) && found.HasRows())
                    row = std::to_wstring(found.GetLPType(0)) + L"/" + found.GetUserID(0) + L"/" +
                          found.GetEntryName(0);
                else
                    row = L"(row gone)";
            }
            std::wstring details;
            ExtendedEventResultTable extended;
            if (Db().FindExtendedEventEntryWithChangeKey(table.GetKey(r), extended) &&
                extended.GetRowCount() == 1)
                // Not the third: it holds the event's own key.
                for (int param : {0, 1, 2, 4, 5})
                    details += (param ? L":" : L"") + extended.GetParam(param, 0);
            lines.emplace_back(Normal(row, ids),
                               std::to_wstring(kind) + L" " + Normal(row, ids) + L" | " +
                                   Normal(details, ids) + L" | " +
                                   ProcessLabel(table.GetProcessEntryKey(r)));
        }
        std::stable_sort(lines.begin(), lines.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        for (auto& line : lines) out.events.push_back(std::move(line.second));
    }
    // Past the grace a scan gives the records behind it (stamped in whole
    // seconds): a record received now did not wait behind it.
    static void WaitPastTheScansGrace() {
        const __time64_t ended = TRVUtilities::CurrentTime();
        while (TRVUtilities::CurrentTime() <= ended + 3) ::Sleep(100);
    }
    Outcome RunTwinMode(const Twin& twin, const Ids& ids, Mode mode) {
        Outcome out;
        if (twin.keep) twin.keep(ids);
        const Plan plan = twin.plan(ids);
        for (const std::vector<Act>* acts : {&plan.before, &plan.behind, &plan.after})
            for (const Act& act : *acts)
                if (act.byOther) MeetOtherProcess();
        HandEach(plan.before);
        const int first = LastEventKey() + 1;
        // The same records, waiting together in the queue in every mode:
        // what differs is only the scan before them.
        std::vector<std::string> records;
        bool watched = false;
        for (const Act& act : plan.behind) {
            for (std::string& record : RecordsOf(act)) records.push_back(std::move(record));
            watched = watched || act.watched;
        }
        if (mode == Mode::AtOnce) {
            Deliver(records);
        } else if (mode == Mode::BehindScan) {
            // The watchers' flag went up with the writes, before the grace
            // ends: their rescan comes before the scan is written.
            Deliver(records, true, !watched);
            if (watched) {
                Watch();
                watched = false;
                engine.SettleScan();
            }
        } else {
            EXPECT_EQ(engine.Rescan(0), 1);
            WaitPastTheScansGrace();
            Deliver(records);
        }
        if (watched) Watch();
        CaseEvents(first, ids, out);
        for (const RowId& row : twin.rows(ids))
            out.rows.push_back(Normal(row.entry + L" = " + RowText(row.type, row.scope, row.entry), ids));
        HandEach(plan.after);
        return out;
    }
    // The case at once and in `mode` with fresh names. Behind a scan it
    // gives the same events and rows, and the records explain all the scan
    // found, so it writes no summary; past the grace the scan has taken the
    // changes (its summary counts them) and no record gives an event of its own.
    void RunTwin(const Twin& twin, Mode mode = Mode::BehindScan) {
        SCOPED_TRACE(twin.what);
        const testing::TestResult& result =
            *testing::UnitTest::GetInstance()->current_test_info()->result();
        const int failedBefore = result.total_part_count();
        struct Tell {
            const Twin& twin;
            const testing::TestResult& result;
            int before;
            ~Tell() {
                std::printf("[ twin     ] %s: %s\n", twin.what.c_str(),
                            result.total_part_count() == before ? "same" : "DIFFERS");
            }
        } tell{twin, result, failedBefore};
        auto fresh = [&] {
            const std::wstring id = twinStem + L"-" + std::to_wstring(++twinNumber);
            return Ids{id, loggertest::FreshClsid(), id, loggertest::FreshClsid()};
        };
        const Ids first = fresh();
        const Outcome atOnce = RunTwinMode(twin, first, Mode::AtOnce);
        {
            // Whatever the runs before left for a scan would count in this
            // one's: it is taken now, and is a fault of its own.
            Outcome left;
            const int settled = LastEventKey() + 1;
            EXPECT_EQ(engine.Rescan(0), 1);
            engine.SettleScan();
            CaseEvents(settled, first, left);
            // (The other view's rows follow a class only with a scan.)
            EXPECT_TRUE(left.events.empty() && (left.summaries == 0 || twin.otherView))
                << twin.what << ": the run at once, or a case before, left rows a scan changes"
                << SideBySide(left.events, {}, "a scan after", "");
        }
        const Outcome other = RunTwinMode(twin, fresh(), mode);
        // The other view's row goes with the next scan, not a case's.
        if (twin.otherView) {
            EXPECT_EQ(engine.Rescan(0), 1);
            engine.SettleScan();
        }
        if (twin.check) twin.check(atOnce);
        const char* name = mode == Mode::BehindScan ? "behind a scan" : "after the scan's grace";
        if (mode == Mode::BehindScan) {
            EXPECT_EQ(other.events, atOnce.events)
                << twin.what << ": events" << SideBySide(atOnce.events, other.events, "at once", name);
            if (!twin.otherView) {
                EXPECT_EQ(other.summaries, 0) << twin.what << ": the scan wrote a summary";
            }
        } else {
            if (mode == Mode::AfterGrace) {
                EXPECT_TRUE(other.events.empty()) << twin.what << ": events"
                                                  << SideBySide(atOnce.events, other.events,
                                                                "at once", name);
            }
            EXPECT_EQ(other.summaries, 1) << twin.what << ": the scan's summary";
        }
        EXPECT_EQ(other.rows, atOnce.rows)
            << twin.what << ": rows" << SideBySide(atOnce.rows, other.rows, "at once", name);
    }
    bool otherMet = false;
    std::wstring twinStem = testsupport::UniqueName(L"VoTwin");
    int twinNumber = 0;

    testsupport::TempDir dir;
    std::wstring set;
    // Run in reverse order at the end: values put back as they were.
    std::vector<std::function<void()>> undo;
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

// One family of the every-family table.
struct Shape {
    std::string what;
    // The watch kinds whose registered handler the family's records reach.
    std::vector<std::uint32_t> kinds;
    int type = 0;
    std::wstring scope;
    std::function<std::wstring(const Ids&)> entry;
    // The entry's own values; a class-backed family's class name and server
    // come last.
    std::function<std::vector<Write>(const Ids&)> writes;
    std::function<std::wstring(const Ids&)> row;
    // Class-backed: the class key of a class id.
    std::function<std::wstring(const std::wstring&)> classKey;
    // The entry's first write names its class (it can be switched to
    // another class); else its name is the class.
    bool classInData = false;
    // Also removed by deleting these keys (in every order); for a
    // class-backed family the entry's key and then the class key.
    std::function<std::vector<std::wstring>(const Ids&)> removedKeys;
    // Removed only so (a task's file is not put back by a record).
    bool keysOnly = false;
    // The entry is a value: the first of the removed "keys" is taken out
    // by deleting that value.
    bool entryIsValue = false;
    // Written before the case without a record of its own (a svchost group
    // that lists the service), and put back afterwards.
    std::function<void(const Ids&, std::vector<std::function<void()>>& undo)> prepare;
    // Records waiting give the events records handled one at a time give
    // (families that decide a row only once all its values are known do
    // not: they give one event where one at a time gives several).
    bool atRecord = true;
    // Found by the Browser Helper Objects watchers' scan, not by records.
    bool watcherScan = false;
    // The prefix links the 32-bit view's key to the native one (Wine's
    // "Wow6432Node\Classes"): a scan sees each entry in both views while a
    // record names only the key it was written to, so no entry is left for
    // the closing rescan.
    bool sharedViews = false;
};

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

// A packed Winsock catalog item: the provider's path in the ANSI code page
// at its start, its protocol name in UTF-16 after 376 bytes.
std::string PackedItem(const std::wstring& path, const std::wstring& protocol) {
    std::string item(888, '\0');
    for (std::size_t i = 0; i < path.size(); ++i) item[i] = static_cast<char>(path[i]);
    const std::string name = fixtures::Utf16(protocol, false);
    item.replace(376, name.size(), name);
    return item;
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
    std::wstring sid;
    for (const std::wstring& hive : engine.GetUserHives())
        if (hive.rfind(L"S-1-5-21-", 0) == 0) sid = hive;
    ASSERT_FALSE(sid.empty());
    const std::wstring user = L"\\REGISTRY\\USER\\" + sid + L"\\";
    const std::wstring cv = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
    const std::wstring nt = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\";
    const std::wstring ie = L"SOFTWARE\\Microsoft\\Internet Explorer\\";
    const std::wstring wow = L"SOFTWARE\\Wow6432Node\\";
    // The same key in the 32-bit view.
    auto inWow = [&](const std::wstring& key) { return wow + key.substr(9); };
    auto dll = [](const std::wstring& tag) { return L"C:\\fam\\" + tag + L".dll"; };
    auto exe = [](const std::wstring& tag) { return L"C:\\fam\\" + tag + L".exe"; };
    auto classKeyOf = [](int wow64) {
        return [wow64](const std::wstring& clsid) {
            return (wow64 ? L"SOFTWARE\\Classes\\Wow6432Node\\CLSID\\" : L"SOFTWARE\\Classes\\CLSID\\") +
                   clsid;
        };
    };
    auto classWrites = [&](const std::wstring& classKey, const Ids& ids) {
        return std::vector<Write>{Text(classKey, L"", L"Class " + ids.tag),
                                  Text(classKey + L"\\InprocServer32", L"", dll(ids.tag))};
    };
    auto classRow = [&](const std::wstring& command, const std::wstring& display, const Ids& ids) {
        return command + L"|" + display + L" -> Class " + ids.tag + L"|" + dll(ids.tag);
    };

    std::vector<Shape> shapes;
    // Values of a key, each an entry of its own.
    auto values = [&](const char* what, std::uint32_t kind, int type, const std::wstring& key,
                      const std::wstring& scope) {
        Shape s;
        s.what = what;
        s.kinds = {kind};
        s.type = type;
        s.scope = scope;
        s.entry = [](const Ids& ids) { return ids.id; };
        s.writes = [=](const Ids& ids) { return std::vector<Write>{Text(key, ids.id, exe(ids.tag))}; };
        s.row = [=](const Ids& ids) { return exe(ids.tag) + L"|"; };
        shapes.push_back(s);
    };
    values("Run", WK_RUN, LP_RUN, cv + L"Run", L"");
    values("RunOnce", WK_RUN_ONCE, LP_RUN_ONCE, cv + L"RunOnce", L"");
    values("policy Run", WK_POLICY_RUN, LP_POLICY_RUN, cv + L"Policies\\Explorer\\Run", L"");
    values("32-bit Run", WK_RUN_WOW64, LP_RUN_WOW64, inWow(cv + L"Run"), L"");
    values("32-bit RunOnce", WK_RUN_ONCE_WOW64, LP_RUN_ONCE_WOW64, inWow(cv + L"RunOnce"), L"");
    values("32-bit policy Run", WK_POLICY_RUN_WOW64, LP_POLICY_RUN_WOW64,
           inWow(cv + L"Policies\\Explorer\\Run"), L"");
    values("user Run", WK_USER_RUN, LP_USER_RUN, user + cv + L"Run", sid);
    values("user RunOnce", WK_USER_RUN_ONCE, LP_USER_RUN_ONCE, user + cv + L"RunOnce", sid);
    values("user policy Run", WK_USER_POLICY_RUN, LP_USER_POLICY_RUN,
           user + cv + L"Policies\\Explorer\\Run", sid);

    // One value of a fixed name: the entry is the value (it may be there
    // already, then the case changes it and puts it back).
    auto fixed = [&](const char* what, std::uint32_t kind, int type, const std::wstring& key,
                     const std::wstring& name, const std::wstring& scope) {
        Shape s;
        s.what = what;
        s.kinds = {kind};
        s.type = type;
        s.scope = scope;
        s.entry = [=](const Ids&) { return name; };
        s.writes = [=](const Ids& ids) { return std::vector<Write>{Text(key, name, exe(ids.tag))}; };
        s.row = [=](const Ids& ids) { return exe(ids.tag) + L"|"; };
        shapes.push_back(s);
    };
    fixed("user load", WK_USER_WINDOWS_LOAD, LP_USER_WINDOWS_LOAD, user + nt + L"Windows", L"load",
          sid);
    fixed("user Winlogon shell", WK_USER_WINLOGON_SHELL, LP_USER_WINLOGON_SHELL,
          user + nt + L"Winlogon", L"Shell", sid);
    fixed("user screen saver", WK_USER_SCREEN_SAVER, LP_USER_SCREEN_SAVER,
          user + L"Control Panel\\Desktop", L"SCRNSAVE.EXE", sid);
    fixed("UIHost", WK_UIHOST, LP_UIHOST, nt + L"Winlogon", L"UIHost", L"");
    fixed("32-bit UIHost", WK_UIHOST_WOW64, LP_UIHOST_WOW64, inWow(nt + L"Winlogon"), L"UIHost",
          L"");
    fixed("Winlogon shell", WK_WINLOGON_SHELL, LP_WINLOGON_SHELL, nt + L"Winlogon", L"Shell", L"");
    fixed("32-bit Winlogon shell", WK_WINLOGON_SHELL_WOW64, LP_WINLOGON_SHELL_WOW64,
          inWow(nt + L"Winlogon"), L"Shell", L"");

    // One more item of a list value (put back as it was afterwards).
    auto list = [&](const char* what, std::uint32_t kind, int type, const std::wstring& key,
                    const std::wstring& name, const std::wstring& scope) {
        Shape s;
        s.what = what;
        s.kinds = {kind};
        s.type = type;
        s.scope = scope;
        s.entry = [=](const Ids& ids) { return exe(ids.tag); };
        s.writes = [=](const Ids& ids) {
            Write item = Text(key, name, exe(ids.tag));
            item.appendToOrder = true;
            return std::vector<Write>{item};
        };
        s.row = [=](const Ids& ids) { return exe(ids.tag) + L"|"; };
        shapes.push_back(s);
    };
    const std::wstring control = L"SYSTEM\\" + set + L"\\Control\\";
    list("Userinit", WK_USERINIT, LP_USERINIT, nt + L"Winlogon", L"Userinit", L"");
    list("32-bit Userinit", WK_USERINIT_WOW64, LP_USERINIT_WOW64, inWow(nt + L"Winlogon"),
         L"Userinit", L"");
    list("AppInit_DLLs", WK_APPINIT_DLLS, LP_APPINIT_DLLS, nt + L"Windows", L"AppInit_DLLs", L"");
    list("32-bit AppInit_DLLs", WK_APPINIT_DLLS_WOW64, LP_APPINIT_DLLS_WOW64,
         inWow(nt + L"Windows"), L"AppInit_DLLs", L"");
    list("security providers", WK_SECURITY_PROVIDERS, LP_SECURITY_PROVIDERS,
         control + L"SecurityProviders", L"SecurityProviders", set);
    list("authentication packages", WK_AUTHENTICATION_PACKAGES, LP_AUTHENTICATION_PACKAGES,
         control + L"Lsa", L"Authentication Packages", set);
    list("notification packages", WK_NOTIFICATION_PACKAGES, LP_NOTIFICATION_PACKAGES,
         control + L"Lsa", L"Notification Packages", set);
    list("security packages", WK_SECURITY_PACKAGES, LP_SECURITY_PACKAGES, control + L"Lsa",
         L"Verozaru Packages", set);
    list("remote-desktop start programs", WK_RDP_STARTUP_PROGRAMS, LP_RDP_STARTUP_PROGRAMS,
         control + L"Terminal Server\\Wds\\rdpwd", L"StartupPrograms", set);
    list("BootExecute", WK_BOOT_EXECUTE, LP_BOOT_EXECUTE, control + L"Session Manager",
         L"BootExecute", set);

    // A subkey named by the id holding the entry in one value.
    auto subkey = [&](const char* what, std::vector<std::uint32_t> kinds, int type,
                      const std::wstring& parent, const std::wstring& name,
                      const std::wstring& scope, bool library) {
        Shape s;
        s.what = what;
        s.kinds = kinds;
        s.type = type;
        s.scope = scope;
        s.entry = [](const Ids& ids) { return ids.id; };
        s.writes = [=](const Ids& ids) {
            return std::vector<Write>{
                Text(parent + L"\\" + ids.id, name, library ? dll(ids.tag) : exe(ids.tag))};
        };
        s.row = [=](const Ids& ids) { return (library ? dll(ids.tag) : exe(ids.tag)) + L"|"; };
        shapes.push_back(s);
    };
    subkey("Winlogon notify", {WK_WINLOGON_NOTIFY}, LP_WINLOGON_NOTIFY, nt + L"Winlogon\\Notify",
           L"DLLName", L"", true);
    subkey("32-bit Winlogon notify", {WK_WINLOGON_NOTIFY_WOW64}, LP_WINLOGON_NOTIFY_WOW64,
           inWow(nt + L"Winlogon\\Notify"), L"DLLName", L"", true);
    subkey("image debugger", {WK_IMAGE_DEBUGGER}, LP_IMAGE_DEBUGGER,
           nt + L"Image File Execution Options", L"Debugger", L"", false);
    subkey("32-bit image debugger", {WK_IMAGE_DEBUGGER_WOW64}, LP_IMAGE_DEBUGGER_WOW64,
           inWow(nt + L"Image File Execution Options"), L"Debugger", L"", false);
    subkey("print monitor", {WK_PRINT_MONITOR}, LP_PRINT_MONITOR, control + L"Print\\Monitors",
           L"Driver", set, true);

    // Class lists whose entry's data names the class: a value named by the
    // id, or a subkey named by it holding the class in one value.
    auto classInData = [&](const char* what, std::uint32_t kind, int type,
                           const std::wstring& parent, bool inSubkey, const std::wstring& name,
                           const std::wstring& scope, int wow64, const std::wstring& display) {
        Shape s;
        s.what = what;
        s.kinds = {kind};
        s.type = type;
        s.scope = scope;
        s.classInData = true;
        s.classKey = classKeyOf(wow64);
        s.entry = [](const Ids& ids) { return ids.id; };
        s.writes = [=](const Ids& ids) {
            std::vector<Write> all = {inSubkey ? Text(parent + L"\\" + ids.id, name, ids.clsid)
                                               : Text(parent, ids.id, ids.clsid)};
            for (const Write& w : classWrites(classKeyOf(wow64)(ids.clsid), ids)) all.push_back(w);
            return all;
        };
        s.row = [=](const Ids& ids) { return classRow(ids.clsid, display, ids); };
        s.entryIsValue = !inSubkey;
        s.removedKeys = [=](const Ids& ids) {
            return std::vector<std::wstring>{parent + L"\\" + ids.id,
                                             classKeyOf(wow64)(ids.clsid)};
        };
        shapes.push_back(s);
    };
    const std::wstring overlays = cv + L"Explorer\\ShellIconOverlayIdentifiers";
    const std::wstring handlers = L"SOFTWARE\\Classes\\PROTOCOLS\\Handler";
    const std::wstring filters = L"SOFTWARE\\Classes\\PROTOCOLS\\Filter";
    classInData("delay-load class", WK_SHELL_DELAY_LOAD, LP_SHELL_DELAY_LOAD,
                cv + L"ShellServiceObjectDelayLoad", false, L"", L"", 0, L"");
    classInData("32-bit delay-load class", WK_SHELL_DELAY_LOAD_WOW64, LP_SHELL_DELAY_LOAD_WOW64,
                inWow(cv + L"ShellServiceObjectDelayLoad"), false, L"", L"", 1, L"");
    classInData("icon overlay", WK_ICON_OVERLAY, LP_ICON_OVERLAY, overlays, true, L"", L"", 0, L"");
    classInData("32-bit icon overlay", WK_ICON_OVERLAY_WOW64, LP_ICON_OVERLAY_WOW64,
                inWow(overlays), true, L"", L"", 1, L"");
    const std::size_t firstProtocol = shapes.size();
    classInData("protocol handler", WK_PROTOCOL_HANDLER, LP_PROTOCOL_HANDLER, handlers, true,
                L"CLSID", L"", 0, L"");
    classInData("32-bit protocol handler", WK_PROTOCOL_HANDLER_WOW64, LP_PROTOCOL_HANDLER_WOW64,
                inWow(handlers), true, L"CLSID", L"", 1, L"");
    classInData("protocol filter", WK_PROTOCOL_FILTER, LP_PROTOCOL_FILTER, filters, true,
                L"CLSID", L"", 0, L"");
    classInData("32-bit protocol filter", WK_PROTOCOL_FILTER_WOW64, LP_PROTOCOL_FILTER_WOW64,
                inWow(filters), true, L"CLSID", L"", 1, L"");
    for (std::size_t i = firstProtocol; i < shapes.size(); ++i) shapes[i].sharedViews = true;
    classInData("browser extension", WK_IE_EXTENSION, LP_IE_EXTENSION, ie + L"Extensions", true,
                L"ClsidExtension", L"", 0, L"ClsidExtension");
    classInData("32-bit browser extension", WK_IE_EXTENSION_WOW64, LP_IE_EXTENSION_WOW64,
                inWow(ie + L"Extensions"), true, L"ClsidExtension", L"", 1, L"ClsidExtension");
    classInData("user browser extension", WK_USER_IE_EXTENSION, LP_USER_IE_EXTENSION,
                user + ie + L"Extensions", true, L"ClsidExtension", sid, 0, L"ClsidExtension");

    // Class lists whose entry is named by its class: a value named by the
    // class id, or (helper objects) a subkey.
    auto classNamed = [&](const char* what, std::uint32_t kind, int type,
                          const std::wstring& parent, const std::wstring& scope, int wow64) {
        Shape s;
        s.what = what;
        s.kinds = {kind};
        s.type = type;
        s.scope = scope;
        s.classKey = classKeyOf(wow64);
        s.entry = [](const Ids& ids) { return ids.clsid; };
        s.writes = [=](const Ids& ids) {
            std::vector<Write> all = {Text(parent, ids.clsid, L"About " + ids.id)};
            for (const Write& w : classWrites(classKeyOf(wow64)(ids.clsid), ids)) all.push_back(w);
            return all;
        };
        s.row = [=](const Ids& ids) { return classRow(L"About " + ids.id, L"", ids); };
        shapes.push_back(s);
    };
    const std::wstring scheduler = cv + L"Explorer\\SharedTaskScheduler";
    const std::wstring hooks = cv + L"Explorer\\ShellExecuteHooks";
    classNamed("shared task scheduler", WK_SHARED_TASK_SCHEDULER, LP_SHARED_TASK_SCHEDULER,
               scheduler, L"", 0);
    classNamed("32-bit shared task scheduler", WK_SHARED_TASK_SCHEDULER_WOW64,
               LP_SHARED_TASK_SCHEDULER_WOW64, inWow(scheduler), L"", 1);
    classNamed("shell execute hook", WK_SHELL_EXECUTE_HOOK, LP_SHELL_EXECUTE_HOOK, hooks, L"", 0);
    classNamed("32-bit shell execute hook", WK_SHELL_EXECUTE_HOOK_WOW64,
               LP_SHELL_EXECUTE_HOOK_WOW64, inWow(hooks), L"", 1);
    classNamed("browser toolbar", WK_IE_TOOLBAR, LP_IE_TOOLBAR, ie + L"Toolbar", L"", 0);
    classNamed("32-bit browser toolbar", WK_IE_TOOLBAR_WOW64, LP_IE_TOOLBAR_WOW64,
               inWow(ie + L"Toolbar"), L"", 1);
    classNamed("URL search hook", WK_USER_URL_SEARCH_HOOK, LP_USER_URL_SEARCH_HOOK,
               user + ie + L"URLSearchHooks", sid, 0);
    for (int wow64 = 0; wow64 <= 1; ++wow64) {
        const std::wstring objects =
            (wow64 ? inWow(cv) : cv) + L"Explorer\\Browser Helper Objects";
        Shape s;
        s.what = wow64 ? "32-bit browser helper object" : "browser helper object";
        s.kinds = {wow64 ? WK_BHO_WOW64 : WK_BHO};
        s.type = wow64 ? LP_BHO_WOW64 : LP_BHO;
        s.classKey = classKeyOf(wow64);
        s.watcherScan = true;
        s.entry = [](const Ids& ids) { return ids.clsid; };
        s.writes = [=](const Ids& ids) {
            std::vector<Write> all = {Text(objects + L"\\" + ids.clsid, L"", L"")};
            for (const Write& w : classWrites(classKeyOf(wow64)(ids.clsid), ids)) all.push_back(w);
            return all;
        };
        s.row = [=](const Ids& ids) { return classRow(L"", L"", ids); };
        s.keysOnly = true;
        s.removedKeys = [=](const Ids& ids) {
            return std::vector<std::wstring>{objects + L"\\" + ids.clsid,
                                             classKeyOf(wow64)(ids.clsid)};
        };
        shapes.push_back(s);
    }

    // Entries of several values, decided once every value is known.
    auto several = [&](const char* what, std::vector<std::uint32_t> kinds, int type,
                       const std::wstring& scope,
                       std::function<std::vector<Write>(const Ids&)> writes,
                       std::function<std::wstring(const Ids&)> row) {
        Shape s;
        s.what = what;
        s.kinds = kinds;
        s.type = type;
        s.scope = scope;
        s.entry = [](const Ids& ids) { return ids.id; };
        s.writes = writes;
        s.row = row;
        s.atRecord = false;
        shapes.push_back(s);
        return &shapes.back();
    };
    for (int wow64 = 0; wow64 <= 1; ++wow64) {
        const std::wstring components =
            (wow64 ? wow : std::wstring(L"SOFTWARE\\")) + L"Microsoft\\Active Setup\\Installed Components\\";
        several(wow64 ? "32-bit Active Setup component" : "Active Setup component",
                wow64 ? std::vector<std::uint32_t>{WK_ACTIVE_SETUP_STUB_PATH_WOW64,
                                                   WK_ACTIVE_SETUP_NAME_WOW64}
                      : std::vector<std::uint32_t>{WK_ACTIVE_SETUP_STUB_PATH, WK_ACTIVE_SETUP_NAME},
                wow64 ? LP_ACTIVE_SETUP_WOW64 : LP_ACTIVE_SETUP, L"",
                [=](const Ids& ids) {
                    return std::vector<Write>{Text(components + ids.id, L"", L"Component " + ids.id),
                                              Text(components + ids.id, L"StubPath", exe(ids.tag))};
                },
                [=](const Ids& ids) { return exe(ids.tag) + L"|Component " + ids.id; });
        const std::wstring catalog = L"SYSTEM\\" + set +
                                     L"\\Services\\WinSock2\\Parameters\\NameSpace_Catalog5\\" +
                                     (wow64 ? L"Catalog_Entries\\" : L"Catalog_Entries64\\");
        several(wow64 ? "32-bit Winsock name-space provider" : "Winsock name-space provider",
                wow64 ? std::vector<std::uint32_t>{WK_NAMESPACE_LIBRARY_PATH_WOW64,
                                                   WK_NAMESPACE_DISPLAY_STRING_WOW64}
                      : std::vector<std::uint32_t>{WK_NAMESPACE_LIBRARY_PATH,
                                                   WK_NAMESPACE_DISPLAY_STRING},
                wow64 ? LP_NAMESPACE_PROVIDER_WOW64 : LP_NAMESPACE_PROVIDER, set,
                [=](const Ids& ids) {
                    return std::vector<Write>{
                        Text(catalog + ids.id, L"DisplayString", L"Space " + ids.id),
                        Text(catalog + ids.id, L"LibraryPath", dll(ids.tag), REG_EXPAND_SZ)};
                },
                [=](const Ids& ids) { return dll(ids.tag) + L"|Space " + ids.id; });
        const std::wstring protocols = L"SYSTEM\\" + set +
                                       L"\\Services\\WinSock2\\Parameters\\Protocol_Catalog9\\" +
                                       (wow64 ? L"Catalog_Entries\\" : L"Catalog_Entries64\\");
        several(wow64 ? "32-bit layered provider" : "layered provider",
                {wow64 ? WK_LAYERED_PROVIDER_WOW64 : WK_LAYERED_PROVIDER},
                wow64 ? LP_LAYERED_PROVIDER_WOW64 : LP_LAYERED_PROVIDER, set,
                [=](const Ids& ids) {
                    Write item = Text(protocols + ids.id, L"PackedCatalogItem", L"", REG_BINARY);
                    item.bytes = PackedItem(dll(ids.tag), L"Proto " + ids.id);
                    return std::vector<Write>{item};
                },
                [=](const Ids& ids) { return dll(ids.tag) + L"|Proto " + ids.id; });
    }
    several("service of its own process",
            {WK_SERVICE_IMAGE_PATH, WK_SERVICE_TYPE, WK_SERVICE_START, WK_SERVICE_DISPLAY_NAME},
            LP_SERVICE, set,
            [=, this](const Ids& ids) {
                const std::wstring key = ServiceKey(ids.id);
                return std::vector<Write>{Number(key, L"Type", SERVICE_WIN32_OWN_PROCESS),
                                          Number(key, L"Start", SERVICE_AUTO_START),
                                          Text(key, L"ImagePath", exe(ids.tag), REG_EXPAND_SZ),
                                          Text(key, L"DisplayName", L"Service " + ids.id)};
            },
            [=](const Ids& ids) { return exe(ids.tag) + L"|Service " + ids.id; })
    ;
    Shape* hosted = several(
        "service in a svchost group", {WK_SERVICE_DLL}, LP_SERVICE, set,
        [=, this](const Ids& ids) {
            const std::wstring key = ServiceKey(ids.id);
            return std::vector<Write>{
                Number(key, L"Type", SERVICE_WIN32_SHARE_PROCESS),
                Number(key, L"Start", SERVICE_AUTO_START),
                Text(key, L"ImagePath", L"%SystemRoot%\\System32\\svchost.exe -k " + ids.id + L"G",
                     REG_EXPAND_SZ),
                Text(key + L"\\Parameters", L"ServiceDll", dll(ids.tag), REG_EXPAND_SZ)};
        },
        [=](const Ids& ids) { return dll(ids.tag) + L"|"; });
    hosted->prepare = [=](const Ids& ids, std::vector<std::function<void()>>& later) {
        TRVUtilities::WriteRegistryMultiString(HKEY_LOCAL_MACHINE, kSvcHost, ids.id + L"G",
                                               TRVUtilities::StringList{ids.id});
        later.push_back([=] {
            TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kSvcHost, ids.id + L"G");
        });
    };
    several("network provider and its order",
            {WK_NETWORK_PROVIDER_PATH, WK_NETWORK_PROVIDER_NAME, WK_NETWORK_PROVIDER_ORDER},
            LP_NETWORK_PROVIDER, set,
            [=, this](const Ids& ids) {
                const std::wstring key = ServiceKey(ids.id) + L"\\NetworkProvider";
                Write order = Text(OrderKey(), L"ProviderOrder", ids.id);
                order.appendToOrder = true;
                return std::vector<Write>{Text(key, L"Name", L"Net " + ids.id),
                                          Text(key, L"ProviderPath", dll(ids.tag), REG_EXPAND_SZ),
                                          order};
            },
            [=](const Ids& ids) { return dll(ids.tag) + L"|Net " + ids.id; });
    for (int wow64 = 0; wow64 <= 1; ++wow64) {
        const std::wstring cache = (wow64 ? wow : std::wstring(L"SOFTWARE\\")) +
                                   L"Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\Tasks\\";
        const std::wstring folder = TRVUtilities::GetSpecialFolder(wow64 ? 41 : 37) + L"\\Tasks";
        ::CreateDirectoryW(folder.c_str(), nullptr);
        Shape* task = several(
            wow64 ? "32-bit scheduled task" : "scheduled task",
            {wow64 ? WK_TASK_CACHE_WOW64 : WK_TASK_CACHE},
            wow64 ? LP_SCHEDULED_TASK_WOW64 : LP_SCHEDULED_TASK, L"",
            [=](const Ids& ids) {
                return std::vector<Write>{
                    Text(cache + ids.id, L"Path", L"\\" + ids.id),
                    File(folder + L"\\" + ids.id,
                         fixtures::TaskUtf16WithMark(fixtures::TaskXml(
                             fixtures::kTaskEnabled, fixtures::TaskExec(exe(ids.tag), L"-run"))))};
            },
            [=](const Ids& ids) { return exe(ids.tag) + L" -run|\\" + ids.id; });
        task->keysOnly = true;
        task->removedKeys = [=](const Ids& ids) {
            return std::vector<std::wstring>{cache + ids.id};
        };
    }

    // The table follows the engine's registration: every registered handler
    // of a load-point kind has its family here, and each family runs once.
    std::map<std::uint32_t, std::size_t> familyOfKind;
    for (std::size_t i = 0; i < shapes.size(); ++i)
        for (std::uint32_t kind : shapes[i].kinds) familyOfKind[kind] = i;
    std::vector<std::size_t> toRun;
    for (const auto& [kind, handler] : engine.Families().handlers) {
        if (!handler) continue;
        auto found = familyOfKind.find(kind);
        if (found == familyOfKind.end()) {
            ADD_FAILURE() << "watch kind " << kind << " has a family handler and no rows";
            continue;
        }
        if (std::find(toRun.begin(), toRun.end(), found->second) == toRun.end())
            toRun.push_back(found->second);
    }

    int number = 0;
    auto fresh = [&] {
        const std::wstring id = stem + L"-" + std::to_wstring(++number);
        return Ids{id, FreshClsid(), id};
    };
    // Whatever a case leaves is put back at the end: each value as it was,
    // the entry's and the class's own keys removed.
    auto keep = [&](const Shape& s, const Ids& ids) {
        if (s.prepare) s.prepare(ids, undo);
        for (const Write& w : s.writes(ids)) {
            if (!w.file.empty()) {
                files.push_back(w.file);
                continue;
            }
            const Kept kept = ReadKept(w.key, w.name);
            undo.push_back([key = w.key, name = w.name, kept] { PerformRestore(key, name, kept); });
            for (const std::wstring& own : {ids.id, ids.clsid}) {
                const std::size_t at = w.key.find(own);
                if (at != std::wstring::npos) trees.push_back(w.key.substr(0, w.key.find(L'\\', at)));
            }
        }
    };
    auto stepOf = [](const Write& w) {
        return [w]() { return w.file.empty() ? std::vector<std::string>{Perform(w)} : PerformFile(w); };
    };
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
    auto restoreStep = [](const Write& w, const Kept& k) -> Step {
        return [w, k] { return std::vector<std::string>{PerformRestore(w.key, w.name, k)}; };
    };
    auto deleteKeyStep = [](const std::wstring& key) -> Step {
        return [key] { return std::vector<std::string>{PerformDeleteKey(key)}; };
    };
    // The values of an order put back as they were (a file is not put back
    // by a record).
    auto restoring = [&](const std::vector<Write>& all, const std::vector<Kept>& kept,
                         const std::vector<std::size_t>& order) {
        std::vector<Step> steps;
        for (std::size_t i : order)
            if (all[i].file.empty()) steps.push_back(restoreStep(all[i], kept[i]));
        return steps;
    };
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
    auto acts = [](std::vector<Step> steps) {
        std::vector<Act> out;
        for (Step& step : steps) out.push_back(Act{std::move(step)});
        return out;
    };
    auto removal = [&](const Shape& s, const Ids& ids, const std::vector<Write>& all,
                       const std::vector<Kept>& kept, const std::vector<std::size_t>& order) {
        std::vector<Act> out;
        if (s.keysOnly) {
            for (const std::wstring& removed : s.removedKeys(ids))
                out.push_back(Act{deleteKeyStep(removed), false, s.watcherScan && out.empty()});
        } else {
            out = acts(restoring(all, kept, order));
        }
        return out;
    };
    auto keptOf = [](const std::vector<Write>& all) {
        std::vector<Kept> kept;
        for (const Write& w : all) kept.push_back(ReadKept(w.key, w.name));
        return kept;
    };
    auto rowsOf = [](const Shape& s) {
        return [&s](const Ids& ids) { return std::vector<RowId>{{s.type, s.scope, s.entry(ids)}}; };
    };
    auto keepOf = [&](const Shape& s) {
        return [&, sp = &s](const Ids& ids) {
            keep(*sp, ids);
            keep(*sp, Ids{ids.id, ids.clsid, ids.id + L"2"});
            if (sp->classInData) keep(*sp, Ids{ids.id, ids.other, ids.id + L"B"});
        };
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
            // The list's key itself (a subkey family's parent).
            std::wstring listKey = s.writes(probe)[0].key;
            for (const std::wstring& own : {std::wstring(L"\\x"), std::wstring(L"\\{x}")})
                if (listKey.size() > own.size() &&
                    listKey.compare(listKey.size() - own.size(), own.size(), own) == 0)
                    listKey.resize(listKey.size() - own.size());
            const bool otherView = s.sharedViews || SeenInBothViews(listKey);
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
