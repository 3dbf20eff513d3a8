// The every-order table's harness: the writes and their records, the
// fixture's own steps and the families the table covers.

#include "EveryOrderHarness.h"

#include <algorithm>
#include <map>

#include "engine/RecordedValues.h"
#include "port/DriverPort.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Services.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "fixtures/TaskFixtures.h"

namespace everyorder {

namespace {

// at its start, its protocol name in UTF-16 after 376 bytes.
std::string PackedItem(const std::wstring& path, const std::wstring& protocol) {
    std::string item(888, '\0');
    for (std::size_t i = 0; i < path.size(); ++i) item[i] = static_cast<char>(path[i]);
    const std::string name = fixtures::Utf16(protocol, false);
    item.replace(376, name.size(), name);
    return item;
}

}  // namespace

std::wstring NativeOf(const std::wstring& key) {
    return key.rfind(L"\\REGISTRY\\", 0) == 0 ? key : kMachine + key;
}

Write Text(const std::wstring& key, const std::wstring& name, const std::wstring& text,
           DWORD type) {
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
    // The bytes written are the record's data: a list's item joins or leaves
    // the items it holds, as it is kept (a multi-string, or a text of
    // comma-separated items).
    DWORD type = write.type;
    std::string data;
    DWORD held = 0;
    const bool found = ::RegQueryValueExW(key.get(), write.name.c_str(), nullptr, &held, nullptr,
                                          nullptr) == ERROR_SUCCESS;
    if (write.type == REG_DWORD) {
        for (int shift = 0; shift < 32; shift += 8)
            data.push_back(static_cast<char>((write.number >> shift) & 0xFF));
    } else if (write.type == REG_BINARY) {
        data = write.bytes;
    } else if (write.removeFromOrder) {
        std::wstring joined;
        if (found && held == REG_MULTI_SZ) {
            TRVUtilities::StringList items;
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
            data = fixtures::Utf16(joined);
        }
        type = found && held ? held : REG_SZ;
    } else if (write.appendToOrder && found && held == REG_MULTI_SZ) {
        TRVUtilities::StringList items;
        TRVUtilities::RegReadMultiString(key.get(), write.name, items);
        std::wstring joined;
        for (const std::wstring& item : items) joined += item + L'\0';
        joined += write.text + L'\0';
        data = fixtures::Utf16(joined);
        type = REG_MULTI_SZ;
    } else {
        std::wstring text = write.text;
        std::wstring now;
        if (write.appendToOrder && TRVUtilities::RegReadString(key.get(), write.name, now) &&
            !now.empty())
            text = now + L"," + write.text;
        data = fixtures::Utf16(text);
    }
    EXPECT_EQ(::RegSetValueExW(key.get(), write.name.c_str(), 0, type,
                               reinterpret_cast<const BYTE*>(data.data()),
                               static_cast<DWORD>(data.size())),
              ERROR_SUCCESS);
    return Record(Lookout::kRegistrySetValue, write.key, write.name, type, data);
}

std::wstring Replaced(std::wstring text, const std::wstring& what, const std::wstring& with) {
    if (what.empty()) return text;
    for (std::size_t at = text.find(what); at != std::wstring::npos;
         at = text.find(what, at + with.size()))
        text.replace(at, what.size(), with);
    return text;
}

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
void ReplayedRecords::SetUp() {
    // The acting process's path comes in drive-letter form through the
    // device map, as in the service.
    TRVUtilities::TRVDeviceMap::Init();
    set = TRVUtilities::GetCurrentControlSet();
    ASSERT_FALSE(set.empty());
    batches.push_back(ReplayBatch{0, std::string()});
    // The stand-in's own deadline only ends one a crashed test left behind:
    // the whole table (make every-order) on a loaded machine runs for hours.
    const bool full = !TRVUtilities::GetEnvironmentText(L"VOSTREL_EVERY_ORDER_FULL").empty();
    standIn = std::make_unique<loggertest::StandIn>(
        dir, batches, full ? L"--follow --timeout 14400" : L"--follow --timeout 1800");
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

void ReplayedRecords::TearDown() {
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

void ReplayedRecords::Deliver(const std::vector<std::string>& records, bool afterScan,
                              bool settle) {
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

void ReplayedRecords::Install(const std::vector<Write>& writes, bool waiting) {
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

std::wstring ReplayedRecords::RowText(int type, const std::wstring& scope,
                                      const std::wstring& entry) {
    return loggertest::LoadPointRowText(Db(), type, scope, entry);
}

SeenEvent ReplayedRecords::SeenAt(const ChangeEventResultTable& table, int r) {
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
    return seen;
}

std::vector<SeenEvent> ReplayedRecords::EventsOf(int rowKey, int firstKey, int kind) {
    ChangeEventResultTable table;
    Db().RequestChangeEvents(table, firstKey);
    std::vector<SeenEvent> out;
    for (unsigned i = 0; i < table.GetRowCount(); ++i) {
        const int r = static_cast<int>(i);
        if (table.GetLoadPointKey(r) != rowKey || table.GetEventType(r) != kind) continue;
        out.push_back(SeenAt(table, r));
    }
    return out;
}

int ReplayedRecords::CountEvents(int firstKey) {
    ChangeEventResultTable table;
    Db().RequestChangeEvents(table, firstKey);
    int count = 0;
    for (unsigned i = 0; i < table.GetRowCount(); ++i)
        count += table.GetEventType(static_cast<int>(i)) != EVENT_SETTINGS_SCANNED;
    return count;
}

std::wstring ReplayedRecords::ProcessPath(int processKey) {
    ProcessResultTable process;
    if (!Db().FindProcessEntry(processKey, process, 1) || !process.HasRows()) return L"";
    return process.GetProcessPath(0);
}

ReplayedRecords::Kept ReplayedRecords::ReadKept(const std::wstring& key,
                                                const std::wstring& name) {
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

std::string ReplayedRecords::PerformRestore(const std::wstring& key, const std::wstring& name,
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

std::string ReplayedRecords::PerformDeleteKey(const std::wstring& key) {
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

std::vector<std::pair<SeenEvent, std::wstring>> ReplayedRecords::AllEventsOf(int rowKey,
                                                                             int firstKey) {
    ChangeEventResultTable table;
    Db().RequestChangeEvents(table, firstKey);
    std::vector<std::pair<SeenEvent, std::wstring>> out;
    for (unsigned i = 0; i < table.GetRowCount(); ++i) {
        const int r = static_cast<int>(i);
        if (table.GetLoadPointKey(r) != rowKey) continue;
        const SeenEvent seen = SeenAt(table, r);
        out.emplace_back(seen, std::to_wstring(seen.type) + L":" + seen.shown + L":" +
                                   seen.command + L":" + seen.old +
                                   (seen.process > 0 ? L":by process" : L":no process"));
    }
    return out;
}

void ReplayedRecords::CaseEvents(int firstKey, const Ids& ids, Outcome& out) {
    CaseEvents(firstKey, [&ids](const std::wstring& text) { return Normal(text, ids); }, out);
}

void ReplayedRecords::CaseEvents(int firstKey,
                                 const std::function<std::wstring(const std::wstring&)>& normal,
                                 Outcome& out) {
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
        lines.emplace_back(normal(row),
                           std::to_wstring(kind) + L" " + normal(row) + L" | " +
                               normal(details) + L" | " +
                               ProcessLabel(table.GetProcessEntryKey(r)));
    }
    std::stable_sort(lines.begin(), lines.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (auto& line : lines) out.events.push_back(std::move(line.second));
}

Outcome ReplayedRecords::RunTwinMode(const Twin& twin, const Ids& ids, Mode mode) {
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

void ReplayedRecords::RunTwin(const Twin& twin, Mode mode) {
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
Step ReplayedRecords::StepOf(const Write& w) {
    return [w]() { return w.file.empty() ? std::vector<std::string>{Perform(w)} : PerformFile(w); };
}

Step ReplayedRecords::RestoreStep(const Write& w, const Kept& k) {
    return [w, k] { return std::vector<std::string>{PerformRestore(w.key, w.name, k)}; };
}

Step ReplayedRecords::DeleteKeyStep(const std::wstring& key) {
    return [key] { return std::vector<std::string>{PerformDeleteKey(key)}; };
}

std::vector<Step> ReplayedRecords::Restoring(const std::vector<Write>& all,
                                             const std::vector<Kept>& kept,
                                             const std::vector<std::size_t>& order) {
    std::vector<Step> steps;
    for (std::size_t i : order)
        if (all[i].file.empty()) steps.push_back(RestoreStep(all[i], kept[i]));
    return steps;
}

std::vector<Act> ReplayedRecords::RemovalOf(const Shape& s, const Ids& ids,
                                            const std::vector<Write>& all,
                                            const std::vector<Kept>& kept,
                                            const std::vector<std::size_t>& order) {
    std::vector<Act> out;
    if (s.keysOnly) {
        for (const std::wstring& removed : s.removedKeys(ids))
            out.push_back(Act{DeleteKeyStep(removed), false, s.watcherScan && out.empty()});
    } else {
        for (Step& step : Restoring(all, kept, order)) out.push_back(Act{std::move(step)});
    }
    return out;
}

std::vector<ReplayedRecords::Kept> ReplayedRecords::KeptOf(const std::vector<Write>& all) {
    std::vector<Kept> kept;
    for (const Write& w : all) kept.push_back(ReadKept(w.key, w.name));
    return kept;
}

void ReplayedRecords::KeepShape(const Shape& s, const Ids& ids) {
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
}

void ReplayedRecords::KeepShapeNames(const Shape& s, const Ids& ids) {
    KeepShape(s, ids);
    KeepShape(s, Ids{ids.id, ids.clsid, ids.id + L"2"});
    if (s.classInData) KeepShape(s, Ids{ids.id, ids.other, ids.id + L"B"});
}

bool ReplayedRecords::InBothViews(const Shape& s) {
    // The list's key itself (a subkey family's parent).
    const Ids probe{L"x", L"{x}", L"x"};
    std::wstring listKey = s.writes(probe)[0].key;
    for (const std::wstring& own : {std::wstring(L"\\x"), std::wstring(L"\\{x}")})
        if (listKey.size() > own.size() &&
            listKey.compare(listKey.size() - own.size(), own.size(), own) == 0)
            listKey.resize(listKey.size() - own.size());
    return s.sharedViews || SeenInBothViews(listKey);
}

std::wstring ReplayedRecords::UserSid() {
    std::wstring sid;
    for (const std::wstring& hive : engine.GetUserHives())
        if (hive.rfind(L"S-1-5-21-", 0) == 0) sid = hive;
    return sid;
}

std::vector<Shape> ReplayedRecords::RegisteredShapes() {
    const std::wstring sid = UserSid();
    if (sid.empty()) {
        ADD_FAILURE() << "no user hive";
        return {};
    }
    const std::wstring user = L"\\REGISTRY\\USER\\" + sid + L"\\";
    const std::wstring cv = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
    const std::wstring nt = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\";
    const std::wstring ie = L"SOFTWARE\\Microsoft\\Internet Explorer\\";
    const std::wstring wow = L"SOFTWARE\\Wow6432Node\\";
    // The same key in the 32-bit view.
    auto inWow = [=](const std::wstring& key) { return wow + key.substr(9); };
    auto dll = [](const std::wstring& tag) { return FamilyDll(tag); };
    auto exe = [](const std::wstring& tag) { return FamilyExe(tag); };
    auto classKeyOf = [](int wow64) {
        return [wow64](const std::wstring& clsid) {
            return (wow64 ? L"SOFTWARE\\Classes\\Wow6432Node\\CLSID\\" : L"SOFTWARE\\Classes\\CLSID\\") +
                   clsid;
        };
    };
    auto classWrites = [=](const std::wstring& classKey, const Ids& ids) {
        return std::vector<Write>{Text(classKey, L"", L"Class " + ids.tag),
                                  Text(classKey + L"\\InprocServer32", L"", dll(ids.tag))};
    };
    auto classRow = [=](const std::wstring& command, const std::wstring& display,
                        const Ids& ids) {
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

    return shapes;
}

std::vector<std::size_t> ReplayedRecords::RegisteredFamilies(const std::vector<Shape>& shapes) {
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
    return toRun;
}

}  // namespace everyorder
