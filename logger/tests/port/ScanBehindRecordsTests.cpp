// Changes written while a periodic scan runs: their records wait behind the
// scan and are handled after it. Each case runs twice with fresh names, once
// with every record handled as it comes, once with all of them handed over
// only after a periodic scan; both runs must leave the same events (kind,
// names, values and acting program) and the same rows. What the records
// explained, the scan does not write again nor count in a summary.

#include <gtest/gtest.h>

#include <objbase.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "engine/Engine.h"
#include "engine/KeyPaths.h"
#include "engine/RecordedValues.h"
#include "engine/ScanAccess.h"
#include "LoggerTestUtil.h"
#include "fixtures/RecordFixtures.h"
#include "port/DriverEntries.h"
#include "port/RecordCollector.h"
#include "port/RecordParser.h"
#include "service/ServiceEngine.h"
#include "service/ServiceShell.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Services.h"
#include "TRVUtilities/Time.h"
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

// "first" or "second" for the two installers' images (the process table
// keeps a path in its own letter case), else the path.
std::wstring Program(const std::wstring& path) {
    for (const auto& [pid, name] : {std::make_pair(kFirst, L"first"), std::make_pair(kSecond, L"second")})
        if (_wcsicmp(path.c_str(), ImagePathOf(pid).c_str()) == 0) return name;
    return path;
}

int ImageOf(std::uint64_t pid, std::wstring& path, std::wstring& owner) {
    owner = L"S-1-5-18";
    path = ImagePathOf(pid);
    return path.empty() ? 0 : 1;
}

enum class Op { Set, DeleteValue, DeleteKey, SilentSet, File };

// One change: a machine key (without "\REGISTRY\MACHINE\"), its value and
// data, and the program that makes it; for File, the file's path (key) and
// its content (text). SilentSet writes the registry but gives no record (a
// change the driver never reports); `silent` does so for any change.
struct Change {
    std::uint64_t pid = kFirst;
    Op op = Op::Set;
    std::wstring key;
    std::wstring name;
    DWORD type = REG_SZ;
    std::wstring text;
    DWORD number = 0;
    bool silent = false;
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
Change DeleteValue(std::uint64_t pid, const std::wstring& key, const std::wstring& name) {
    return Change{pid, Op::DeleteValue, key, name, REG_NONE, L"", 0};
}
// A file written (a Startup shortcut): its path and content.
Change File(std::uint64_t pid, const std::wstring& path, const std::wstring& content) {
    return Change{pid, Op::File, path, L"", REG_NONE, content, 0};
}
Change Silent(Change change) {
    change.silent = true;
    return change;
}

using Clock = std::chrono::steady_clock;
using Ms = std::chrono::milliseconds;

// Times of a run with a periodic scan, in ms from the first moment a record
// is stamped past the scan's grace (the start of the third second after the
// one the scan ended in; stamps are whole seconds).
constexpr int kBeforeScan = INT_MIN;  // a write made before the scan
constexpr int kOnScan = INT_MIN + 1;  // a record received as the scan ends

// A write at `at` whose record the collector receives at `received`.
struct Timed {
    int at = kBeforeScan;
    int received = kOnScan;
    Change change;
};

// How the worker handles the records: as they come and on its tick (every
// 100 ms), or only every `batchMs`; nothing before `busyUntil`.
struct Worker {
    int batchMs = 0;
    int batchPhase = 0;  // a batch falls at this time
    int busyUntil = INT_MIN;
    // Records of a key no one watches, queued behind the scan (an
    // installer's writes the worker must get through first).
    int backlog = 0;
};

// A run of timed writes with the worker as the service runs it.
struct Script {
    std::vector<Timed> writes;
    Worker worker;
};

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
    // In place of the changes: timed writes, behind a periodic scan or (in
    // the run with no scan) in the same order without waiting.
    Script script;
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
        for (const std::wstring& file : files) ::DeleteFileW(file.c_str());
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

    // A change made whose record the collector receives later: the entry is
    // built, and so stamped, when it is received.
    struct Made {
        Change change;
        std::uint32_t code = 0;
        std::string bytes;
        std::unique_ptr<SystemLogEntry> Receive() const {
            if (change.op == Op::SilentSet || change.silent) return nullptr;
            if (change.op == Op::File) {
                auto entry = std::make_unique<FileEntry>();
                entry->SetHeader(SYSTEM_LOG_FILE, change.pid, 1);
                entry->Set(FILE_OP_WRITTEN, change.key, 0);
                return entry;
            }
            LookoutRecord record;
            record.eventCode = code;
            record.subCode = change.type;
            record.processId = change.pid;
            record.threadId = 1;
            record.dataLength = static_cast<std::uint32_t>(bytes.size());
            record.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
            return std::make_unique<RegistryEntry>(record);
        }
    };

    // Makes the change in the registry and gives the driver's record of it.
    std::unique_ptr<SystemLogEntry> Perform(const Change& change) { return Make(change).Receive(); }

    Made Make(const Change& change) {
        Made made;
        made.change = change;
        if (change.op == Op::File) {
            files.push_back(change.key);
            EXPECT_TRUE(testsupport::WriteFileBytes(change.key, fixtures::Utf16(change.text)));
            return made;
        }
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
        made.code = change.op == Op::DeleteKey     ? Lookout::kRegistryDeleteKey
                    : change.op == Op::DeleteValue ? Lookout::kRegistryDeleteValue
                                                   : Lookout::kRegistrySetValue;
        made.bytes = fixtures::RegistryData(native, change.name, data);
        return made;
    }

    // The first moment a record is stamped past the grace of the scan that
    // has just ended.
    static Clock::time_point PastTheGrace() {
        FILETIME now{};
        ::GetSystemTimeAsFileTime(&now);
        const ULONGLONG ticks = (static_cast<ULONGLONG>(now.dwHighDateTime) << 32) |
                                now.dwLowDateTime;
        const int intoSecond = static_cast<int>((ticks / 10000) % 1000);
        return Clock::now() + Ms(3000 - intoSecond);
    }

    // The script's writes and records with the worker as the service runs
    // it. Behind a scan: the writes before the scan are made, the scan runs,
    // then every step waits for its time; the worker's tick goes on until
    // the scan has written what it held. With no scan, the same steps in
    // the same order, without waiting.
    void Play(const Script& script, bool behind) {
        struct Step {
            int at;
            int order;
            std::function<void()> run;
        };
        std::vector<Step> steps;
        Clock::time_point zero;
        std::vector<std::shared_ptr<Made>> made;
        std::vector<std::unique_ptr<SystemLogEntry>> onScan;
        const Worker& worker = script.worker;
        auto handle = [this] { engine.ProcessQueue(); };
        auto receive = [this, &worker, handle](const Made& m, int at) {
            if (auto entry = m.Receive()) collector.Push(std::move(entry));
            if (worker.batchMs == 0 && at >= worker.busyUntil) handle();
        };
        int first = 0;
        int last = 0;
        for (const Timed& t : script.writes) {
            auto m = std::make_shared<Made>();
            made.push_back(m);
            if (t.at == kBeforeScan) {
                *m = Make(t.change);
            } else {
                steps.push_back({t.at, 0, [this, m, change = t.change] { *m = Make(change); }});
                first = std::min(first, t.at);
                last = std::max(last, t.at);
            }
            if (t.received != kOnScan) {
                // The record of a write the scan read must come within the
                // grace for what the row shows to be the record's.
                const bool withinGrace = t.at == kBeforeScan;
                steps.push_back({t.received, 1, [this, receive, m, at = t.received, withinGrace,
                                                 &zero] {
                                     if (withinGrace && playing && Clock::now() >= zero - Ms(20))
                                         late = true;
                                     receive(*m, at);
                                 }});
                first = std::min(first, t.received);
                last = std::max(last, t.received);
            }
        }
        // The worker's tick, or its batches.
        const int period = worker.batchMs > 0 ? worker.batchMs : 100;
        const int phase = worker.batchMs > 0 ? worker.batchPhase : 0;
        for (int at = phase - period * ((phase - first) / period + 1); at <= last + period;
             at += period)
            if (at >= worker.busyUntil) steps.push_back({at, 2, handle});
        std::stable_sort(steps.begin(), steps.end(), [](const Step& a, const Step& b) {
            return a.at != b.at ? a.at < b.at : a.order < b.order;
        });
        if (behind) {
            ASSERT_EQ(engine.Rescan(0), 1);
        }
        zero = PastTheGrace();
        playing = behind;
        for (std::size_t i = 0; i < script.writes.size(); ++i)
            if (script.writes[i].received == kOnScan)
                if (auto entry = made[i]->Receive()) collector.Push(std::move(entry));
        for (int i = 0; i < worker.backlog; ++i) collector.Push(BacklogRecord(i));
        for (Step& step : steps) {
            if (behind) {
                const Clock::time_point due = zero + Ms(step.at);
                const Clock::time_point now = Clock::now();
                if (now < due) std::this_thread::sleep_for(due - now);
            }
            step.run();
        }
        // The worker goes on ticking until the scan wrote what it held.
        const Clock::time_point deadline = zero + Ms(std::max(last, 0) + 3000);
        do {
            handle();
            if (engine.HeldScanParts() == 0) break;
            std::this_thread::sleep_for(Ms(100));
        } while (behind && Clock::now() < deadline);
        EXPECT_EQ(engine.HeldScanParts(), 0u);
        EXPECT_EQ(collector.GetQueueLength(), 0u);
    }

    // A record of a key no one watches.
    static std::unique_ptr<SystemLogEntry> BacklogRecord(int n) {
        const std::string bytes = fixtures::RegistryData(
            L"\\REGISTRY\\MACHINE\\SOFTWARE\\Kelmar Verozaru Tests\\Backlog",
            L"v" + std::to_wstring(n), fixtures::Utf16(L"x"));
        LookoutRecord record;
        record.eventCode = Lookout::kRegistrySetValue;
        record.subCode = REG_SZ;
        record.processId = kFirst;
        record.threadId = 1;
        record.dataLength = static_cast<std::uint32_t>(bytes.size());
        record.data = reinterpret_cast<const std::uint8_t*>(bytes.data());
        return std::make_unique<RegistryEntry>(record);
    }

    void Handle(const std::vector<Change>& changes, bool afterScan) {
        std::vector<std::unique_ptr<SystemLogEntry>> records;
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

    int LastEventKey() {
        int key = 0;
        Db().RequestLastKeyFromTable(key, L"ChangeEvents");
        return key;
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
            out.push_back(text + L" by " + Program(ProcessPath(table.GetProcessEntryKey(r))));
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
        return loggertest::LoadPointRowText(Db(), id.type, id.scope, id.entry);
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
        std::vector<Change> timed;
        for (const Timed& t : c.script.writes) timed.push_back(t.change);
        for (const auto& list : {c.before, c.changes, timed})
            for (const Change& change : list)
                if (change.op == Op::File)
                    continue;
                else if (change.key.find(stem) != std::wstring::npos ||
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
        if (c.script.writes.empty())
            Handle(c.changes, afterScan);
        else
            Play(c.script, afterScan);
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
        for (int attempt = 1;; ++attempt) {
            late = false;
            const Seen once = Run(make, false);
            const Seen behind = Run(make, true);
            // A record meant to come within the grace came after it (a
            // worker held up far longer than the grace): the run is taken
            // again.
            if (late && attempt < 3) continue;
            EXPECT_EQ(behind.events, once.events);
            EXPECT_EQ(behind.rows, once.rows);
            EXPECT_EQ(behind.summaries, 0) << "the records explained every change";
            return;
        }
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
    std::vector<std::wstring> files;
    // A timed run behind a scan is under way; a record it meant to come
    // within the grace came after it.
    bool playing = false;
    bool late = false;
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

namespace {

const std::wstring kDelayLoad =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\ShellServiceObjectDelayLoad";

// The common Startup folder (CSIDL_COMMON_STARTUP).
std::wstring CommonStartup() {
    const std::wstring folder = TRVUtilities::GetSpecialFolder(0x18);
    ::CreateDirectoryW(folder.c_str(), nullptr);
    return folder;
}

// Ms between `from` and `to` with a fixed seed.
class Lags {
public:
    Lags(int from, int to) : pick_(from, to) {}
    int operator()() { return pick_(random_); }

private:
    std::mt19937 random_{97};
    std::uniform_int_distribution<int> pick_;
};

}  // namespace

// Records come within the grace of their writes, but the worker reaches them
// around and after its end: a write made after the scan is its record's to
// tell, whatever the scan found different before it. Each row's writes hold
// a step of the scan (a write made before the scan, whose record waits
// behind it) and go on across the grace's end.
TEST_F(ScanBehindRecords, WritesAcrossTheGracesEndKeepTheirEventsAndPrograms) {
    const Row rows[] = {
        {"a stream of every kind by a second program, records 10-50 ms behind",
         [this](const std::wstring& s, const std::wstring& c) {
             Case k{""};
             const std::wstring service = ServiceKey(s);
             const std::wstring cls = L"SOFTWARE\\Classes\\CLSID\\" + c;
             const std::wstring startup = CommonStartup();
             k.before = {Set(kFirst, kRun, s + L"chg", L"C:\\run\\chg.exe"),
                         SetNumber(kFirst, service, L"Type", 0x10),
                         SetNumber(kFirst, service, L"Start", 2),
                         Set(kFirst, service, L"ImagePath", L"C:\\svc\\" + s + L"0.exe"),
                         Set(kFirst, kWindows, L"AppInit_DLLs", L""),
                         SetNumber(kFirst, kCenter, L"AntiVirusOverride", 0),
                         Set(kFirst, cls, L"", L"Class " + s),
                         Set(kFirst, cls + L"\\InprocServer32", L"", L"C:\\cls\\" + s + L".dll")};
             for (int i = 0; i < 3; ++i)
                 k.before.push_back(Set(kFirst, kRun, s + L"del" + std::to_wstring(i), L"C:\\x.exe"));
             // One write of each kind in turn, every 100 ms; the first round
             // before the scan.
             Lags lag(10, 50);
             std::wstring list;
             int at = -800;
             for (int round = 0; round < 3; ++round) {
                 const std::wstring n = std::to_wstring(round);
                 list += (list.empty() ? L"" : L",") + s + L"a" + n + L".dll";
                 const Change writes[] = {
                     Set(kSecond, kRun, s + L"add" + n, L"C:\\run\\add" + n + L".exe"),
                     Set(kSecond, kRun, s + L"chg", L"C:\\run\\chg" + n + L".exe"),
                     DeleteValue(kSecond, kRun, s + L"del" + n),
                     Set(kSecond, kWindows, L"AppInit_DLLs", list),
                     Set(kSecond, service, L"ImagePath", L"C:\\svc\\" + s + n + L"1.exe"),
                     Set(kSecond, kDelayLoad, s + L"dl" + n, c),
                     SetNumber(kSecond, kCenter, L"AntiVirusOverride", (round + 1) % 2),
                     File(kSecond, startup + L"\\" + s + n + L".lnk", L"shortcut " + n)};
                 for (const Change& write : writes) {
                     if (round == 0) {
                         k.script.writes.push_back({kBeforeScan, kOnScan, write});
                     } else {
                         k.script.writes.push_back({at, at + lag(), write});
                         at += 100;
                     }
                 }
             }
             for (int i = 0; i < 3; ++i) {
                 const std::wstring n = std::to_wstring(i);
                 k.rows.push_back({LP_RUN, L"", L"<s>add" + n});
                 k.rows.push_back({LP_RUN, L"", L"<s>del" + n});
                 k.rows.push_back({LP_APPINIT_DLLS, L"", L"<s>a" + n + L".dll"});
                 k.rows.push_back({LP_SHELL_DELAY_LOAD, L"", L"<s>dl" + n});
                 k.rows.push_back({LP_COMMON_STARTUP_FOLDER, L"", L"<s>" + n + L".lnk"});
             }
             k.rows.push_back({LP_RUN, L"", L"<s>chg"});
             k.rows.push_back({LP_SERVICE, set, L"<s>"});
             k.rows.push_back({-SWT_ANTIVIRUS_OVERRIDE, L"", L""});
             return k;
         }},
        {"a worker behind a backlog of 3,000 records, a new value every 200 ms",
         [](const std::wstring& s, const std::wstring&) {
             Case k{""};
             k.script.worker.backlog = 3000;
             k.script.worker.busyUntil = 1300;
             k.script.writes.push_back({kBeforeScan, kOnScan, Set(kFirst, kRun, s, L"C:\\a.exe")});
             Lags lag(20, 40);
             for (int i = 0; i < 11; ++i) {
                 const int at = -1000 + 200 * i;
                 const std::wstring n = std::to_wstring(i);
                 k.script.writes.push_back(
                     {at, at + lag(), Set(kSecond, kRun, s + n, L"C:\\new\\" + n + L".exe")});
                 k.rows.push_back({LP_RUN, L"", L"<s>" + n});
             }
             k.rows.push_back({LP_RUN, L"", L"<s>"});
             return k;
         }},
        {"records handled in batches every 500 ms, a write every 100 ms",
         [](const std::wstring& s, const std::wstring&) {
             Case k{""};
             k.script.worker.batchMs = 500;
             k.script.worker.batchPhase = 250;
             k.script.writes.push_back({kBeforeScan, kOnScan, Set(kFirst, kRun, s, L"C:\\a.exe")});
             Lags lag(10, 50);
             for (int i = 0; i < 21; ++i) {
                 const int at = -1000 + 100 * i;
                 const std::wstring n = std::to_wstring(i % 7);
                 // Added, then changed by the other program, then again.
                 k.script.writes.push_back({at, at + lag(),
                                            Set(i % 2 ? kSecond : kFirst, kRun, s + n,
                                                L"C:\\v\\" + std::to_wstring(i) + L".exe")});
             }
             for (int i = 0; i < 7; ++i) k.rows.push_back({LP_RUN, L"", L"<s>" + std::to_wstring(i)});
             k.rows.push_back({LP_RUN, L"", L"<s>"});
             return k;
         }},
        {"two records of one value after the grace, handled in the drain that writes the scan",
         [](const std::wstring& s, const std::wstring&) {
             Case k{""};
             k.before = {Set(kFirst, kRun, s + L"Y", L"C:\\y\\old.exe")};
             k.script.worker.backlog = 2000;
             k.script.worker.busyUntil = 1000;
             k.script.writes = {
                 {kBeforeScan, kOnScan, Set(kFirst, kRun, s, L"C:\\a.exe")},
                 {0, 30, Set(kFirst, kRun, s + L"X", L"C:\\x\\A.exe")},
                 {50, 80, DeleteValue(kFirst, kRun, s + L"Y")},
                 {100, 125, Set(kSecond, kRun, s + L"X", L"C:\\x\\B.exe")},
                 {150, 185, Set(kSecond, kRun, s + L"Y", L"C:\\y\\C.exe")}};
             k.rows = {{LP_RUN, L"", L"<s>X"}, {LP_RUN, L"", L"<s>Y"}, {LP_RUN, L"", L"<s>"}};
             return k;
         }},
        {"records lagging across the grace's end, one value written three times",
         [](const std::wstring& s, const std::wstring&) {
             Case k{""};
             k.before = {Set(kFirst, kRun, s + L"X", L"C:\\x\\v0.exe")};
             k.script.writes = {
                 {kBeforeScan, kOnScan, Set(kFirst, kRun, s, L"C:\\a.exe")},
                 {-300, 300, Set(kFirst, kRun, s + L"X", L"C:\\x\\v1.exe")},
                 {-200, 310, Set(kSecond, kRun, s + L"X", L"C:\\x\\v2.exe")},
                 {-100, 320, Set(kFirst, kRun, s + L"X", L"C:\\x\\v3.exe")}};
             k.rows = {{LP_RUN, L"", L"<s>X"}, {LP_RUN, L"", L"<s>"}};
             return k;
         }},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        Compare(row.make);
    }
}

TEST_F(ScanBehindRecords, ARowFoundGoneAndReAddedByAnotherProgramIsDeletedThenAddedByIt) {
    const std::wstring stem = testsupport::UniqueName(L"VoGone");
    values.emplace_back(kRun, stem);
    Keep(kRun, stem);
    Handle({Set(kFirst, kRun, stem, L"C:\\gone\\one.exe")}, false);
    const int first = LastEventKey() + 1;
    // Deleted with no record: the scan finds it gone. Another program
    // writes it again just before the grace ends; its record comes after.
    Script script;
    script.writes = {{kBeforeScan, kOnScan, Silent(DeleteValue(kFirst, kRun, stem))},
                     {-200, 50, Set(kSecond, kRun, stem, L"C:\\gone\\two.exe")}};
    Play(script, true);
    EXPECT_EQ(RowText({LP_RUN, L"", stem}), L"C:\\gone\\two.exe|");
    std::vector<std::wstring> seen;
    for (const std::wstring& e : Events(first, false)) {
        std::wstring text = e;
        Replace(text, stem, L"<s>");
        Replace(text, ImagePathOf(kSecond), L"second");
        if (text.find(L"<s>") != std::wstring::npos) seen.push_back(text);
    }
    EXPECT_EQ(seen, (std::vector<std::wstring>{
                        std::to_wstring(EVENT_LP_DELETED) + L":<s>:C:\\gone\\one.exe: by none",
                        std::to_wstring(EVENT_LP_ADDED) + L":<s>:C:\\gone\\two.exe: by second"}));
}

// A record of a write the scan read, received in the grace's last second or
// one to two seconds after the scan, is handled before the scan is written:
// the change is its program's, and the scan writes nothing of it.
TEST_F(ScanBehindRecords, RecordsReceivedWithinTheGraceAreHandledBeforeTheScanIsWritten) {
    Compare([](const std::wstring& s, const std::wstring&) {
        Case k{""};
        k.before = {Set(kFirst, kRun, s + L"A", L"C:\\a\\0.exe"),
                    Set(kFirst, kRun, s + L"B", L"C:\\b\\0.exe")};
        k.script.writes = {{kBeforeScan, -700, Set(kSecond, kRun, s + L"A", L"C:\\a\\1.exe")},
                           {kBeforeScan, -1700, Set(kSecond, kRun, s + L"B", L"C:\\b\\1.exe")}};
        k.rows = {{LP_RUN, L"", L"<s>A"}, {LP_RUN, L"", L"<s>B"}};
        return k;
    });
}

// What a periodic scan finds with no record, on a system where nothing
// else happens: written by the worker's tick once the grace is over, once;
// a row a record wrote within the grace stays as the record left it.
TEST_F(ScanBehindRecords, ChangesWithNoRecordAreWrittenOnceByTheWorkersTickAfterTheGrace) {
    const std::wstring stem = testsupport::UniqueName(L"VoQuiet");
    const std::wstring exe = L"SOFTWARE\\Classes\\.exe";
    // Wine's prefix has no ".exe" key: it is made for the test and removed.
    std::wstring association;
    if (!TRVUtilities::RegistryKeyExists(HKEY_LOCAL_MACHINE, exe)) trees.push_back(exe);
    if (!TRVUtilities::RegReadString(HKEY_LOCAL_MACHINE, exe, L"", association))
        association = L"exefile";
    for (const auto& [key, name] :
         {std::make_pair(kRun, stem), std::make_pair(exe, std::wstring()),
          std::make_pair(kCenter, std::wstring(L"FirewallOverride"))}) {
        values.emplace_back(key, name);
        Keep(key, name);
    }
    auto storedAssociation = [&] {
        FileExtensionResultTable row;
        Db().FindFileExtensionEntry(FET_ASSOCIATION, L"", L".exe", L"", row);
        return row.GetRowCount() > 0 ? row.GetEntryValue(0) : std::wstring(L"<none>");
    };
    // The kinds of event from `first` on: the scan's summaries only.
    auto kinds = [&](int first) {
        ChangeEventResultTable table;
        Db().RequestChangeEvents(table, first);
        std::vector<int> out;
        for (unsigned i = 0; i < table.GetRowCount(); ++i)
            out.push_back(table.GetEventType(static_cast<int>(i)));
        return out;
    };
    const std::wstring other = association + L"-" + stem;
    struct Quiet {
        const char* what;
        std::vector<Change> silent;
        std::wstring run;
        std::wstring setting;
        std::wstring association;
        std::vector<int> events;
        // A record of a later write, received within the grace.
        std::vector<Timed> recorded;
    };
    const std::wstring third = other + L"-2";
    const Quiet cases[] = {
        {"a Run value and a watched setting",
         {Silent(Set(kFirst, kRun, stem, L"C:\\quiet\\two.exe")),
          Silent(SetNumber(kFirst, kCenter, L"FirewallOverride", 1))},
         L"C:\\quiet\\two.exe|",
         L"1",
         association,
         {EVENT_LP_SCAN_ADDED, EVENT_SETTINGS_SCANNED}},
        {"the association of .exe",
         {Silent(Set(kFirst, exe, L"", other))},
         L"C:\\quiet\\one.exe|",
         L"0",
         other,
         {EVENT_SETTINGS_SCANNED}},
        // The scan holds the association alone (no load point, no setting):
        // the record's write is still the record's, never put back to what
        // the scan read.
        {"the association of .exe, written again by a record within the grace",
         {Silent(Set(kFirst, exe, L"", other))},
         L"C:\\quiet\\one.exe|",
         L"0",
         third,
         {EVENT_FILE_EXTENSION_CHANGED, EVENT_SETTINGS_SCANNED},
         {{-1500, -1480, Set(kSecond, exe, L"", third)}}},
    };
    for (const Quiet& c : cases) {
        SCOPED_TRACE(c.what);
        Handle({Set(kFirst, kRun, stem, L"C:\\quiet\\one.exe"),
                SetNumber(kFirst, kCenter, L"FirewallOverride", 0), Set(kFirst, exe, L"", association)},
               false);
        ASSERT_EQ(storedAssociation(), association);
        const int first = LastEventKey() + 1;
        Script script;
        for (const Change& change : c.silent) script.writes.push_back({kBeforeScan, kOnScan, change});
        for (const Timed& timed : c.recorded) script.writes.push_back(timed);
        Play(script, true);
        EXPECT_EQ(RowText({LP_RUN, L"", stem}), c.run);
        EXPECT_EQ(RowText({-SWT_FIREWALL_OVERRIDE, L"", L""}), c.setting);
        EXPECT_EQ(storedAssociation(), c.association);
        EXPECT_EQ(kinds(first), c.events);
        // Found as stored by the next scan: it writes only its heartbeat.
        const int next = LastEventKey() + 1;
        Play(Script{}, true);
        EXPECT_EQ(kinds(next), std::vector<int>{EVENT_SETTINGS_SCANNED});
    }
}

// A class row a held scan finds is written, with the watch of its class,
// only when the scan is: a row a record adds meanwhile takes the key the
// scan's own row had inside its rolled-back transaction.
TEST_F(ScanBehindRecords, AClassRowTheScanFoundFollowsItsClassNotTheRowThatTookItsKey) {
    const std::wstring stem = testsupport::UniqueName(L"VoClassRow");
    const std::wstring clsid = FreshClsid();
    const std::wstring cls = L"SOFTWARE\\Classes\\CLSID\\" + clsid;
    trees.push_back(cls);
    for (const auto& [key, name] :
         {std::make_pair(kDelayLoad, stem), std::make_pair(kRun, stem + L"other")}) {
        values.emplace_back(key, name);
        Keep(key, name);
    }
    Handle({Set(kFirst, cls, L"", L"Class " + stem),
            Set(kFirst, cls + L"\\InprocServer32", L"", L"C:\\cls\\one.dll")},
           false);
    const int first = LastEventKey() + 1;
    Script script;
    script.writes = {
        // Found by the scan alone.
        {kBeforeScan, kOnScan, Silent(Set(kFirst, kDelayLoad, stem, clsid))},
        // Added by its record while the scan is held.
        {-1500, -1480, Set(kSecond, kRun, stem + L"other", L"C:\\other.exe")},
        // The class's server, after the scan is written.
        {300, 320, Set(kSecond, cls + L"\\InprocServer32", L"", L"C:\\cls\\two.dll")}};
    Play(script, true);
    EXPECT_EQ(RowText({LP_SHELL_DELAY_LOAD, L"", stem}),
              clsid + L"| -> Class " + stem + L"|C:\\cls\\two.dll");
    EXPECT_EQ(RowText({LP_RUN, L"", stem + L"other"}), L"C:\\other.exe|");
    bool setting = false;
    const int classRow = RowKey({LP_SHELL_DELAY_LOAD, L"", stem}, setting);
    const int otherRow = RowKey({LP_RUN, L"", stem + L"other"}, setting);
    const std::set<int> classRows = {classRow};
    const std::set<int> otherRows = {otherRow};
    const std::set<int> none;
    auto named = [&](std::vector<std::wstring> events) {
        for (std::wstring& e : events) {
            Replace(e, stem, L"<s>");
            Replace(e, ImagePathOf(kSecond), L"second");
        }
        return events;
    };
    EXPECT_EQ(named(Events(first, false, &classRows, &none)),
              (std::vector<std::wstring>{std::to_wstring(EVENT_LP_CHANGED) +
                                         L":Class <s>:C:\\cls\\two.dll:C:\\cls\\one.dll by second"}));
    EXPECT_EQ(named(Events(first, false, &otherRows, &none)),
              (std::vector<std::wstring>{std::to_wstring(EVENT_LP_ADDED) +
                                         L":<s>other:C:\\other.exe: by second"}));
}

namespace {

// The load-point engine as the service drives it, counting its scans.
class CountedEngine : public ILoggerEngine {
public:
    explicit CountedEngine(LoadPointEngine& engine) : inner_(engine, nullptr) {}
    int Initialize(DataConsumer& source, TRVUtilities::TRVAppSettings& settings) override {
        const int done = inner_.Initialize(source, settings);
        started = 1;
        return done;
    }
    int ProcessQueue() override { return inner_.ProcessQueue(); }
    int Rescan(int firstRun) override {
        const int done = inner_.Rescan(firstRun);
        ++rescans;
        return done;
    }
    void Finish() override { inner_.Finish(); }

    std::atomic<int> started{0};
    std::atomic<int> rescans{0};

private:
    LoadPointServiceEngine inner_;
};

class NoStatus : public ServiceStatusSink {
public:
    int Report(const SERVICE_STATUS&) override { return 1; }
};

bool WaitUntil(const std::function<bool()>& done, int seconds) {
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        std::this_thread::sleep_for(Ms(20));
    }
    return true;
}

}  // namespace

// The service stops while a periodic scan is held (its scans come every
// second here, so one always is): what the scan found that no record wrote
// is written as the worker ends, and the records handled keep their events.
TEST(ServiceStoppedInsideTheGrace, WritesWhatTheHeldScanFoundThatNoRecordWrote) {
    const ProcessOwnerLookup oldLookup = ProcessEntry::SetOwnerLookup(&ImageOf);
    const std::wstring stem = testsupport::UniqueName(L"VoStop");
    const std::wstring kept = kRun;
    struct Cleanup {
        std::wstring stem;
        ProcessOwnerLookup lookup;
        ~Cleanup() {
            for (const wchar_t* tail : {L"", L"rec"})
                TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kRun, stem + tail);
            ProcessEntry::SetOwnerLookup(lookup);
        }
    } cleanup{stem, oldLookup};
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"Kelmar Verozaru Tests", L"", testsupport::UniqueName(L"StopInGrace"));
    LoadPointEngine engine;
    engine.Families().startWatchers = [](LoadPointEngine&) {};
    CountedEngine counted(engine);
    auto memory = std::make_unique<MemoryDriverPort>();
    MemoryDriverPort* port = memory.get();
    DataCollector collector;
    collector.SetPort(std::move(memory));
    TRVUtilities::TRVLog log;
    LoggerServiceOptions options;
    options.controlDriver = false;
    options.rescanSeconds = 1.0;
    options.idleSleepMs = 1;
    NoStatus status;
    LoggerService service(collector, counted, settings, log, options);
    std::thread runner([&] { service.Run(status); });
    struct Join {
        LoggerService& service;
        std::thread& runner;
        ~Join() {
            if (!runner.joinable()) return;
            service.Control(SERVICE_CONTROL_STOP);
            runner.join();
        }
    } join{service, runner};
    ASSERT_TRUE(WaitUntil([&] { return counted.started.load() == 1; }, 120));

    // Written with no record: the next scans find it and hold it.
    ASSERT_TRUE(TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, kRun, stem,
                                                  L"C:\\stop\\silent.exe"));
    // Written by the second program, with its record.
    ASSERT_TRUE(TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, kRun, stem + L"rec",
                                                  L"C:\\stop\\recorded.exe"));
    std::string batch = fixtures::Record(Lookout::kProcessCreated, 0, kSecond, 4, 0);
    batch += fixtures::Record(
        Lookout::kRegistrySetValue, REG_SZ, 0, kSecond, 1,
        fixtures::RegistryData(L"\\REGISTRY\\MACHINE\\" + kept, stem + L"rec",
                               fixtures::Utf16(L"C:\\stop\\recorded.exe")));
    port->AddBatch(2, batch);
    const int scans = counted.rescans.load();
    ASSERT_TRUE(WaitUntil([&] { return counted.rescans.load() >= scans + 2; }, 120));
    service.Control(SERVICE_CONTROL_STOP);
    runner.join();

    VostrelDatabase& db = *engine.GetDatabase();
    LoadPointResultTable silent;
    ASSERT_TRUE(db.FindLoadPointEntry(LP_RUN, L"", stem, silent) && silent.HasRows())
        << "the held scan was not written when the service stopped";
    EXPECT_EQ(silent.GetCommandLine(0), L"C:\\stop\\silent.exe");
    LoadPointResultTable recorded;
    ASSERT_TRUE(db.FindLoadPointEntry(LP_RUN, L"", stem + L"rec", recorded) && recorded.HasRows());
    ChangeEventResultTable events;
    db.RequestChangeEvents(events, 0);
    std::vector<std::wstring> seen;
    int summaries = 0;
    for (unsigned i = 0; i < events.GetRowCount(); ++i) {
        const int r = static_cast<int>(i);
        const int key = events.GetLoadPointKey(r);
        if (events.GetEventType(r) == EVENT_LP_SCAN_ADDED) ++summaries;
        if (key != silent.GetKey(0) && key != recorded.GetKey(0)) continue;
        ProcessResultTable process;
        const std::wstring program =
            events.GetProcessEntryKey(r) > 0 &&
                    db.FindProcessEntry(events.GetProcessEntryKey(r), process, 1) &&
                    process.HasRows()
                ? process.GetProcessPath(0)
                : L"none";
        seen.push_back(std::to_wstring(events.GetEventType(r)) +
                       (key == silent.GetKey(0) ? L" silent by " : L" recorded by ") +
                       Program(program));
    }
    EXPECT_EQ(seen, (std::vector<std::wstring>{std::to_wstring(EVENT_LP_ADDED) +
                                               L" recorded by second"}));
    // Counted in a summary of its own, besides the start's scan's.
    EXPECT_GE(summaries, 2);
}
