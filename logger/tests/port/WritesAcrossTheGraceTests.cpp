// Writes another process makes after a periodic scan, at offsets spread
// across the end of the scan's grace for the records behind it. Each write
// reaches the engine as the driver's record a little after it is made,
// stamped when received, and the engine is driven as the service's worker
// drives it: ProcessQueue as records come and on its tick while quiet, the
// records handled one at a time, in batches every 500 ms (a worker busy in
// between), or behind a backlog of thousands of records. Each case is held
// against the same writes with no scan before them: the same events (kind,
// acting process, names and values) and rows, and a summary of the scan's
// own only for a change whose record never comes.
//
// The records' stamps and the grace read the test's own clock, through the
// clock receipts are stamped by: where a write, a receipt or a look of the
// worker falls against the grace is the case's, however busy the machine.
// The engine is driven through the service's own interface to it
// (ProcessQueue, Rescan, and Finish as the worker ends).

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <climits>
#include <cstdio>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "EveryOrderHarness.h"
#include "port/DriverPort.h"
#include "port/RecordParser.h"
#include "service/ServiceEngine.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Registry.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "fixtures/TaskFixtures.h"

using namespace everyorder;

namespace {

// The test's clock in milliseconds; stamps and the grace read whole seconds.
std::atomic<long long> g_clockMs{0};

int64_t ClockSeconds() { return g_clockMs.load() / 1000; }

void ClockTo(long long ms) {
    if (ms > g_clockMs.load()) g_clockMs = ms;
}

// What goes on beside the engine's worker: writes, and the driver's records
// of them reaching the collector, each at its time (ties in the order given).
class Machine {
public:
    void At(long long ms, bool wakesWorker, std::function<void()> what) {
        happenings_.emplace(std::make_pair(ms, next_++), Happening{wakesWorker, std::move(what)});
    }
    // Everything due until `ms` happens at its time; the clock ends at `ms`.
    void RunUntil(long long ms) {
        while (!happenings_.empty() && happenings_.begin()->first.first <= ms) {
            auto first = happenings_.begin();
            ClockTo(first->first.first);
            std::function<void()> what = std::move(first->second.what);
            happenings_.erase(first);
            what();
        }
        ClockTo(ms);
    }
    // The same, but a record that comes wakes the waiting worker: the clock
    // ends at its time, or at `ms` when none came.
    void RunUntilWake(long long ms) {
        while (!happenings_.empty() && happenings_.begin()->first.first <= ms) {
            auto first = happenings_.begin();
            const bool wakes = first->second.wakesWorker;
            ClockTo(first->first.first);
            std::function<void()> what = std::move(first->second.what);
            happenings_.erase(first);
            what();
            if (wakes) return;
        }
        ClockTo(ms);
    }
    bool Idle() const { return happenings_.empty(); }

private:
    struct Happening {
        bool wakesWorker;
        std::function<void()> what;
    };
    std::map<std::pair<long long, long long>, Happening> happenings_;
    long long next_ = 0;
};

// The collector as the engine's worker drains it: each record it handles
// takes `costMs` of the clock, and what the machine does meanwhile happens
// before it takes the next one.
class BusyDrain : public DataConsumer {
public:
    explicit BusyDrain(DataCollector& collector) : collector_(collector) {}
    void During(Machine* machine, long long costMs) {
        machine_ = machine;
        costMs_ = costMs;
    }
    SystemLogEntry* Pop() override {
        if (handling_ && machine_ && costMs_ > 0) machine_->RunUntil(g_clockMs.load() + costMs_);
        SystemLogEntry* entry = collector_.Pop();
        handling_ = entry != nullptr;
        return entry;
    }
    size_t WaitingChangesOfValue(const std::wstring& keyPath,
                                 const std::wstring& valueName) const override {
        return collector_.WaitingChangesOfValue(keyPath, valueName);
    }
    size_t WaitingChangesUnderKey(const std::wstring& keyPath) const override {
        return collector_.WaitingChangesUnderKey(keyPath);
    }

private:
    DataCollector& collector_;
    Machine* machine_ = nullptr;
    long long costMs_ = 0;
    bool handling_ = false;
};

// The names of one run: entry k is "<stem>-<k in four digits>" (no name
// holds another), with a class and another class of its own.
class Names {
public:
    const Ids& At(std::size_t k) const {
        while (made_.size() <= k) {
            wchar_t number[16];
            std::swprintf(number, 16, L"%04u", static_cast<unsigned>(made_.size()));
            const std::wstring id = stem_ + L"-" + number;
            made_.push_back(Ids{id, loggertest::FreshClsid(), id, loggertest::FreshClsid()});
        }
        return made_[k];
    }
    std::wstring Normal(std::wstring text) const {
        for (std::size_t k = made_.size(); k-- > 0;) {
            const std::wstring n = std::to_wstring(k);
            text = Replaced(text, made_[k].other, L"<o" + n + L">");
            text = Replaced(text, made_[k].clsid, L"<c" + n + L">");
            text = Replaced(text, made_[k].id, L"<e" + n + L">");
        }
        return text;
    }

private:
    std::wstring stem_ = testsupport::UniqueName(L"VoGrace");
    mutable std::deque<Ids> made_;
};

// How the worker takes the records.
enum class Drive { OneAtATime, Batches, Backlog };

const char* DriveName(Drive drive) {
    switch (drive) {
        case Drive::OneAtATime:
            return "one at a time";
        case Drive::Batches:
            return "in batches every 500 ms";
        default:
            return "behind a backlog";
    }
}

// The worker's wait while quiet (the service's longest idle pause), the
// busy worker's pace, and the backlog: records of an installer's own key,
// which the engine does not watch, each taking the worker 2 ms.
constexpr long long kIdleTickMs = 100;
constexpr long long kBatchMs = 500;
constexpr int kBacklogRecords = 3000;
constexpr long long kBacklogCostMs = 2;
// Where in its second the scan ends: its grace (2 s on whole-second
// stamps) then ends for records received 2.7 s after it.
constexpr long long kScanPhaseMs = 300;

// What a case writes in one run.
struct StreamPlan {
    // Handled as they come, before the case.
    std::vector<Act> before;
    // This process's, written while the scan runs: their records wait
    // behind it.
    std::vector<Act> whileScanning;
    // The other process's, one step at each offset after the scan.
    std::vector<std::vector<Act>> stream;
    // Written while the scan runs with no record at all: only a scan finds
    // them.
    std::vector<Act> silently;
    // The other process's, each handled as it comes once the case's rows
    // are read (long after the grace).
    std::vector<Act> later;
    // Put back once the runs are compared.
    std::vector<Act> after;
};

struct StreamCase {
    std::string what;
    // Made when a run begins, before any of its writes, for `steps` offsets.
    std::function<StreamPlan(const Names&, std::size_t steps)> plan;
    // The rows compared; the first is the one written while the scan ran.
    std::function<std::vector<std::wstring>(const Names&, std::size_t steps)> rows;
    // A scan finds the entries in the other registry view too, where no
    // record names them: it writes those rows itself, with a summary.
    bool otherView = false;
    // What is written while the scan runs has no record: the scan stores it
    // (its row is not compared), counted in one summary where `summarized`.
    bool unrecorded = false;
    bool summarized = true;
    // What the run with no scan must give in itself.
    std::function<void(const Outcome& atOnce, Drive drive)> check;
    // What is written silently changes the rows the records write too: the
    // rows behind the scan are then what the registry holds (a scan after
    // the case finds nothing different), not those of the run with no scan,
    // and the scan's summary tells of what it wrote. `laterOf` names what
    // each later write's event must give as the old value behind the scan
    // (the scan's reading, the new class bound to its row).
    bool rowsAsRegistry = false;
    std::wstring laterOf;
};

// One family's entry, as a process adds, changes and removes it.
struct Family {
    std::string what;
    std::function<std::vector<Act>(const Ids&)> add;
    std::function<std::vector<Act>(const Ids&)> change;
    std::function<std::vector<Act>(const Ids&)> remove;
    std::function<std::wstring(const Ids&)> row;
    std::function<void(const Ids&)> keep;
    bool otherView = false;
    // Each entry has a row of its own (not one fixed value).
    bool ownRows = true;
    // A scan tells of what it stored without a record in its summary (the
    // file-extension scan tells only of what is gone).
    bool summarized = true;
    // Its new rows come from the helper-object watchers, without a process.
    bool watcherScan = false;
    // Each of its writes, handled as it comes, gives an event of the process
    // that made it (a Startup file's deletion names none).
    bool eventOfEachWrite = true;
    // The event of an entry added (a file extension's value is "changed"),
    // and whether it names the entry (a file extension's does not).
    int addedKind = EVENT_LP_ADDED;
    bool addedNamed = true;
    // Its entries are items of one value (a list, the provider order): a
    // later record of the value tells of every item, so none of them is a
    // change whose record never comes.
    bool itemsOfOneValue = false;
};

std::vector<Act> TakenByOther(std::vector<Act> acts) {
    for (Act& act : acts) act.byOther = true;
    return acts;
}

bool SameWrite(const Write& a, const Write& b) {
    return a.key == b.key && a.name == b.name && a.type == b.type && a.text == b.text &&
           a.number == b.number && a.bytes == b.bytes && a.file == b.file &&
           a.appendToOrder == b.appendToOrder && a.removeFromOrder == b.removeFromOrder &&
           a.movedFrom == b.movedFrom;
}

// The file deleted, and the driver's records of that: opened, marked for
// deletion, closed.
Step DeleteFileStep(const std::wstring& path) {
    return [path] {
        static std::uint64_t subject = 0xF0000;
        ++subject;
        const std::uint64_t self = ::GetCurrentProcessId();
        EXPECT_TRUE(::DeleteFileW(path.c_str())) << testing::PrintToString(path);
        const std::string data = fixtures::FileData(loggertest::DevicePathOf(path));
        return std::vector<std::string>{
            fixtures::Record(Lookout::kFileOpened, 0, subject, self, 1, data),
            fixtures::Record(Lookout::kFileDeleteMark, 1, subject, self, 1, data),
            fixtures::Record(Lookout::kFileCleanup, 0, subject, self, 1, data)};
    };
}

std::vector<std::string> BacklogRecords() {
    static const std::vector<std::string> records = [] {
        std::vector<std::string> out;
        for (int i = 0; i < kBacklogRecords; ++i)
            out.push_back(Record(Lookout::kRegistrySetValue,
                                 L"SOFTWARE\\Kelmar Verozaru Tests\\Installer",
                                 L"Item" + std::to_wstring(i % 50), REG_SZ,
                                 fixtures::Utf16(L"part " + std::to_wstring(i))));
        return out;
    }();
    return records;
}

// The offsets of the writes after the scan: every `stepMs` from 1 s to
// 5 s, or (make test) a few on both sides of the grace's end.
std::vector<long long> Offsets(bool full, long long stepMs = 50) {
    std::vector<long long> out;
    if (full) {
        for (long long at = 1000; at <= 5000; at += stepMs) out.push_back(at);
    } else {
        out = {1000, 2000, 2600, 2650, 2700, 2750, 3000, 4000};
    }
    return out;
}

// With its records handled as they come, each of the other process's steps
// gave at least one event of that process: the run with no scan is what
// the other is held against.
void EachStepHasItsEvent(const Outcome& atOnce, std::size_t steps, Drive drive) {
    if (drive != Drive::OneAtATime) return;
    std::size_t byOther = 0;
    for (const std::wstring& e : atOnce.events)
        byOther += e.find(L"| other process") != std::wstring::npos;
    EXPECT_GE(byOther, steps) << SideBySide(atOnce.events, {}, "at once", "");
}

// The key of the watched settings.
const std::wstring kCenter = L"SOFTWARE\\Microsoft\\Verozaru Center";

// What the other process undoes of a change no record told of.
enum class PutBackShape { FoundGone, FoundChanged, FoundAdded };

const char* PutBackName(PutBackShape shape) {
    switch (shape) {
        case PutBackShape::FoundGone:
            return "found gone, written back as stored";
        case PutBackShape::FoundChanged:
            return "found changed, set back as stored";
        default:
            return "found added, removed again";
    }
}

// Inside the grace, with the records' lag: the worker's look at 2.7 s
// after the scan ends it.
std::vector<long long> InsideTheGrace(bool full) {
    std::vector<long long> out;
    if (full) {
        for (long long at = 1000; at <= 2600; at += 100) out.push_back(at);
    } else {
        out = {1000, 2000, 2600};
    }
    return out;
}

// The rows of entries 0, 1, ... one for each step.
std::function<std::vector<std::wstring>(const Names&, std::size_t)> RowsOfEntries(
    std::function<std::wstring(const Ids&)> row) {
    return [row](const Names& names, std::size_t steps) {
        std::vector<std::wstring> rows;
        for (std::size_t k = 0; k < steps; ++k) rows.push_back(row(names.At(k)));
        return rows;
    };
}

// A family whose entry has a second field, or a class it names: the writes
// of the entry, of the change no record tells of, of the other field the
// records change, and of the command's later change.
struct AnotherFieldCase {
    std::string what;
    std::function<std::vector<Write>(const Ids&)> add;
    std::function<std::vector<Write>(const Ids&)> silent;
    std::function<std::vector<Write>(const Ids&)> recorded;
    // Where set, the records' acts instead (a key deleted, or none).
    std::function<std::vector<Act>(const Ids&)> recordedActs;
    std::function<std::vector<Write>(const Ids&)> later;
    // The entry's keys (and value) deleted once the case is over.
    std::function<std::vector<Act>(const Ids&)> remove;
    std::function<std::wstring(const Ids&)> row;
    std::function<void(const Ids&)> keep;
    // What the later write's event gives as its old value behind the scan.
    std::wstring laterOf;
};

// The logging service's parts: its engine, as its database worker drives
// it, the collector on the driver's port, and the worker's drain.
struct Service {
    LoadPointEngine& engine;
    ILoggerEngine& worker;
    DataCollector& collector;
    MemoryDriverPort& port;
    BusyDrain& drain;
};

class WritesAcrossTheGrace : public ReplayedRecords {
protected:
    void SetUp() override {
        ReplayedRecords::SetUp();
        if (HasFatalFailure()) return;
        // The records come through a driver port in memory, received when
        // the test says.
        auto port = std::make_unique<MemoryDriverPort>();
        memory = port.get();
        collector.Disconnect();
        collector.SetPort(std::move(port));
        ASSERT_EQ(collector.Connect(), 1);
        g_clockMs = static_cast<long long>(std::time(nullptr)) * 1000;
        realClock = SetReceiptClock(&ClockSeconds);
        clockSet = true;
        engine.SetRecordSource(&drain);
        full = !TRVUtilities::GetEnvironmentText(L"VOSTREL_EVERY_ORDER_FULL").empty();
    }
    void TearDown() override {
        if (clockSet) SetReceiptClock(realClock);
        ReplayedRecords::TearDown();
    }

    Service Own() { return Service{engine, worker, collector, *memory, drain}; }

    // The records as the driver hands them over (in more than one exchange
    // where they do not fit one), stamped as the collector takes them.
    static void Receive(Service& s, const std::vector<std::string>& records) {
        std::vector<ReplayBatch> out;
        for (const std::string& record : records) {
            // A value put back in a key that is not there was not written.
            if (record.empty()) continue;
            if (out.empty() || out.back().bytes.size() + record.size() > Lookout::kOutputBufferSize)
                out.push_back(ReplayBatch{});
            out.back().bytes += record;
            ++out.back().count;
        }
        for (ReplayBatch& batch : out) {
            s.port.AddBatch(batch.count, std::move(batch.bytes));
            EXPECT_EQ(s.collector.Poll(), static_cast<int>(batch.count));
        }
    }
    // The other process, as the service's process monitor learns it.
    void MeetTheOther(Service& s) {
        if (!otherMet) {
            realLookup = ProcessEntry::SetOwnerLookup(&LookUpOwner);
            otherMet = true;
        }
        Receive(s, {fixtures::Record(Lookout::kProcessCreated, 0, kOtherProcess,
                                     ::GetCurrentProcessId(), 1)});
        s.worker.ProcessQueue();
    }
    // Each act's records handled as they come.
    void HandleEach(Service& s, const std::vector<Act>& acts) {
        for (const Act& act : acts) {
            Receive(s, RecordsOf(act));
            if (act.watched)
                s.engine.WatcherControl(LoadPointEngine::WATCHER_NATIVE) |=
                    LoadPointEngine::kWatcherChanged;
            s.worker.ProcessQueue();
        }
    }
    // The act is done now; its records come `lagMs` later, one a
    // millisecond (unless the service is gone by then).
    void Happen(Service* const* s, Machine& machine, const Act& act, long long lagMs) {
        const std::vector<std::string> records = RecordsOf(act);
        if (act.watched && *s)
            (*s)->engine.WatcherControl(LoadPointEngine::WATCHER_NATIVE) |=
                LoadPointEngine::kWatcherChanged;
        long long at = g_clockMs.load() + lagMs;
        for (const std::string& record : records)
            machine.At(at++, true, [s, record] {
                if (*s) Receive(**s, {record});
            });
    }
    // One run of the case. The scan (when there is one) ends at t0; what
    // the plan writes while it runs comes before, the other process's steps
    // at t0 + each offset. The worker then takes the records as `drive`
    // says until the last has come and the grace is long over. With a stop,
    // the service stops `stopAfterMs` after the scan and starts again (its
    // start's scan) once the writes are done.
    Outcome Run(const StreamCase& c, const Names& names, Drive drive,
                const std::vector<long long>& offsets, bool scan, long long stopAfterMs = -1);
    // The case at once and behind a scan, with fresh names, its writes at
    // `offsets`.
    void Compare(const StreamCase& c, Drive drive, long long stopAfterMs = -1);

    // A registered family as the stream writes it; the families the table
    // adds (settings, a file extension, a Startup file, a COM-handler task).
    Family FamilyOf(const Shape& s);
    std::vector<Family> MoreFamilies();
    // The stream of a family: an entry written while the scan runs (with
    // its records, or none), then entries added, changed and removed in
    // turn; or rows found gone and re-added after the scan.
    StreamCase Stream(const Family& f, bool unrecorded);
    StreamCase GoneAndReAdded(const Family& f);
    StreamCase WatchedSettings();
    // Changes with no record the scan finds, which the other process undoes
    // inside the grace: each entry found gone written back as it was stored,
    // found changed set back, found added removed again. The records write
    // nothing (the rows are as stored), yet what they are about is theirs.
    StreamCase PutBack(const Family& f, PutBackShape shape);
    StreamCase SettingPutBack();
    // An entry's command changed with no record, while the other process
    // changes another field of it (or the server of the class it named)
    // inside the grace; later its command (or its new class's server).
    StreamCase AnotherField(const AnotherFieldCase& which);
    std::vector<AnotherFieldCase> AnotherFieldCases();

    // A started service of its own (its engine's start scan run), for a
    // case that stops the service.
    struct Started {
        DataCollector collector;
        MemoryDriverPort* port = nullptr;
        BusyDrain drain{collector};
        LoadPointEngine engine;
        LoadPointServiceEngine worker{engine, nullptr};
        Service Of() { return Service{engine, worker, collector, *port, drain}; }
    };
    std::unique_ptr<Started> Start() {
        auto started = std::make_unique<Started>();
        auto port = std::make_unique<MemoryDriverPort>();
        started->port = port.get();
        started->collector.SetPort(std::move(port));
        EXPECT_EQ(started->collector.Connect(), 1);
        started->engine.Families().startWatchers = [](LoadPointEngine&) {};
        EXPECT_EQ(started->engine.Initialize(&started->collector, &settings), 1);
        started->engine.SetRecordSource(&started->drain);
        Service s = started->Of();
        MeetTheOther(s);
        return started;
    }

    MemoryDriverPort* memory = nullptr;
    BusyDrain drain{collector};
    LoadPointServiceEngine worker{engine, nullptr};
    ReceiptClock realClock = nullptr;
    bool clockSet = false;
    bool full = false;
    std::vector<long long> offsets;
};

Outcome WritesAcrossTheGrace::Run(const StreamCase& c, const Names& names, Drive drive,
                                  const std::vector<long long>& at, bool scan,
                                  long long stopAfterMs) {
    Outcome out;
    const StreamPlan plan = c.plan(names, at.size());
    std::unique_ptr<Started> started = stopAfterMs >= 0 ? Start() : nullptr;
    std::optional<Service> service;
    if (started) {
        service.emplace(started->Of());
    } else {
        service.emplace(Own());
        MeetTheOther(*service);
    }
    Service* running = &*service;
    HandleEach(*running, plan.before);

    // A whole second past the clock, and the phase.
    const long long t0 = (g_clockMs.load() / 1000 + 2) * 1000 + kScanPhaseMs;
    Machine machine;
    running->drain.During(&machine, drive == Drive::Backlog ? kBacklogCostMs : 0);
    Service* const* live = &running;
    const int first = LastEventKey() + 1;
    long long when = t0 - 400;
    for (const Act& act : plan.whileScanning) {
        machine.At(when, false, [&, act] {
            if (c.unrecorded)
                act.step();
            else
                Happen(live, machine, act, 20);
        });
        when += 10;
    }
    for (const Act& act : plan.silently) {
        machine.At(when, false, [act] { act.step(); });
        when += 2;
    }
    if (drive == Drive::Backlog)
        machine.At(t0 - 100, true, [live] {
            if (*live) Receive(**live, BacklogRecords());
        });
    for (std::size_t i = 0; i < plan.stream.size(); ++i) {
        const long long lag = 20 + static_cast<long long>(i * 7 % 21);
        machine.At(t0 + at[i], false, [&, i, lag] {
            for (const Act& act : plan.stream[i]) Happen(live, machine, act, lag);
        });
    }
    // The worker scans meanwhile: nothing is handled.
    machine.RunUntil(t0);
    if (scan) {
        EXPECT_EQ(running->worker.Rescan(0), 1);
    }
    const long long end = t0 + std::max(at.back() + 1000, 4000LL);
    long long nextBatch = t0;
    for (;;) {
        if (stopAfterMs >= 0 && g_clockMs.load() >= t0 + stopAfterMs) break;
        running->worker.ProcessQueue();
        const long long now = g_clockMs.load();
        const bool waiting = running->collector.GetQueueLength() > 0;
        if (now >= end && machine.Idle() && !waiting) break;
        const long long stop = stopAfterMs >= 0 ? t0 + stopAfterMs : LLONG_MAX;
        if (drive == Drive::Batches) {
            // Busy in between.
            nextBatch = std::max(nextBatch + kBatchMs, now);
            machine.RunUntil(std::min(nextBatch, stop));
        } else if (!waiting) {
            // Asleep until a record comes, or its tick.
            machine.RunUntilWake(std::min(now + kIdleTickMs, stop));
        }
    }
    running->drain.During(nullptr, 0);
    if (stopAfterMs >= 0) {
        // The service stops: its worker's last call, and what it had not
        // handled is gone with it; the writes go on while it is stopped.
        running->worker.Finish();
        running = nullptr;
        started.reset();
        machine.RunUntil(end);
        started = Start();
        service.emplace(started->Of());
        running = &*service;
    } else if (scan) {
        EXPECT_EQ(running->engine.HeldScanParts(), 0u)
            << "the worker's tick past the grace left the scan held";
    }
    CaseEvents(first, [&names](const std::wstring& text) { return names.Normal(text); }, out);
    for (const std::wstring& row : c.rows(names, at.size())) out.rows.push_back(names.Normal(row));
    if (c.rowsAsRegistry && scan) {
        Outcome again;
        const int rescanned = LastEventKey() + 1;
        EXPECT_EQ(running->worker.Rescan(0), 1);
        ClockTo(g_clockMs.load() + 3500);
        running->worker.ProcessQueue();
        CaseEvents(rescanned, [&names](const std::wstring& text) { return names.Normal(text); },
                   again);
        EXPECT_TRUE(again.events.empty() && again.summaries == 0)
            << c.what << ": the rows are not what the registry holds (a scan after the case "
            << "finds " << again.summaries << " summaries)"
            << SideBySide(again.events, {}, "a scan after", "");
    }
    if (!plan.later.empty()) {
        const int later = LastEventKey() + 1;
        HandleEach(*running, plan.later);
        Outcome laterOut;
        CaseEvents(later, [&names](const std::wstring& text) { return names.Normal(text); },
                   laterOut);
        out.later = std::move(laterOut.events);
    }
    HandleEach(*running, plan.after);
    {
        // Whatever a run leaves for a scan would count in the next one's.
        Outcome left;
        const int settled = LastEventKey() + 1;
        EXPECT_EQ(running->worker.Rescan(0), 1);
        ClockTo(g_clockMs.load() + 3500);
        running->worker.ProcessQueue();
        CaseEvents(settled, [&names](const std::wstring& text) { return names.Normal(text); },
                   left);
        // (The other view's rows are the scans': this one removes them.)
        EXPECT_TRUE((left.events.empty() || c.otherView) &&
                    (left.summaries == 0 || c.otherView || ((c.unrecorded || c.rowsAsRegistry) && !scan)))
            << c.what << ": the run left rows a scan changes"
            << SideBySide(left.events, {}, "a scan after", "");
    }
    return out;
}

void WritesAcrossTheGrace::Compare(const StreamCase& c, Drive drive, long long stopAfterMs) {
    const std::string what = c.what + ", " + DriveName(drive) +
                             (stopAfterMs >= 0 ? ", the service stopped inside the grace" : "");
    SCOPED_TRACE(what);
    const testing::TestResult& result =
        *testing::UnitTest::GetInstance()->current_test_info()->result();
    const int failedBefore = result.total_part_count();
    const auto began = std::chrono::steady_clock::now();
    const Names once;
    const Names behind;
    const Outcome atOnce = Run(c, once, drive, offsets, false, stopAfterMs);
    const Outcome other = Run(c, behind, drive, offsets, true, stopAfterMs);
    // (A stopped service hands over no record of what is written then.)
    if (c.check && stopAfterMs < 0) c.check(atOnce, drive);
    EXPECT_EQ(other.events, atOnce.events)
        << what << ": events"
        << SideBySide(atOnce.events, other.events, "at once", "behind a scan");
    std::vector<std::wstring> rowsOnce = atOnce.rows;
    std::vector<std::wstring> rowsBehind = other.rows;
    if (c.rowsAsRegistry) {
        // Held against the registry by the scan after the case instead; a
        // later write tells of the scan's reading as the row's old value.
        EXPECT_NE(rowsBehind, rowsOnce) << what << ": the changes no record told of";
        rowsOnce.clear();
        rowsBehind.clear();
        std::size_t told = 0;
        for (const std::wstring& e : other.later)
            told += e.find(L"| other process") != std::wstring::npos &&
                    e.find(c.laterOf) != std::wstring::npos;
        EXPECT_EQ(told, offsets.size())
            << what << ": each later write's event names " << Narrow(c.laterOf)
            << SideBySide(atOnce.later, other.later, "at once", "behind a scan");
    } else if (c.unrecorded && !rowsOnce.empty() && !rowsBehind.empty()) {
        // No record told of it: the scan stored it, where nothing did with
        // no scan.
        EXPECT_NE(rowsBehind[0], rowsOnce[0]) << what << ": the change no record told of";
        rowsOnce.erase(rowsOnce.begin());
        rowsBehind.erase(rowsBehind.begin());
    }
    EXPECT_EQ(rowsBehind, rowsOnce)
        << what << ": rows" << SideBySide(rowsOnce, rowsBehind, "at once", "behind a scan");
    if (stopAfterMs < 0) {
        EXPECT_EQ(atOnce.summaries, 0) << what << ": a summary with no scan";
        if (!c.otherView) {
            EXPECT_EQ(other.summaries, (c.unrecorded || c.rowsAsRegistry) && c.summarized ? 1 : 0)
                << what << ": the scan's summaries";
        }
    } else {
        EXPECT_EQ(other.summaries, atOnce.summaries) << what << ": the start's summaries";
    }
    std::printf("[ twin     ] %s: %s (%.1f s)\n", what.c_str(),
                result.total_part_count() == failedBefore ? "same" : "DIFFERS",
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

Family WritesAcrossTheGrace::FamilyOf(const Shape& s) {
    Family f;
    f.what = s.what;
    f.otherView = InBothViews(s);
    f.watcherScan = s.watcherScan;
    f.eventOfEachWrite = !s.watcherScan;
    for (const Write& w : s.writes(Ids{L"x", L"{x}", L"x"}))
        f.itemsOfOneValue = f.itemsOfOneValue || w.appendToOrder;
    f.ownRows = s.entry(Ids{L"x", L"{x}", L"x"}) != s.entry(Ids{L"y", L"{y}", L"y"});
    const Shape* shape = &s;
    f.add = [shape](const Ids& ids) {
        std::vector<Act> acts;
        for (const Write& w : shape->writes(ids)) acts.push_back(Act{StepOf(w)});
        if (shape->watcherScan) acts.back().watched = true;
        return acts;
    };
    // Another value of the entry's own; a class-backed entry that names its
    // class is re-pointed to a class of its own.
    auto changed = [shape](const Ids& ids) {
        std::vector<Write> out;
        if (shape->classInData) {
            const std::vector<Write> b = shape->writes(Ids{ids.id, ids.other, ids.id + L"B"});
            out = {b[b.size() - 2], b.back(), b[0]};
        } else {
            const std::vector<Write> a = shape->writes(ids);
            const std::vector<Write> b = shape->writes(Ids{ids.id, ids.clsid, ids.id + L"2"});
            for (std::size_t i = 0; i < a.size(); ++i)
                if (!SameWrite(a[i], b[i])) out.push_back(b[i]);
        }
        return out;
    };
    f.change = [shape, changed](const Ids& ids) {
        std::vector<Act> acts;
        for (const Write& w : changed(ids)) acts.push_back(Act{StepOf(w)});
        if (shape->watcherScan && !acts.empty()) acts.back().watched = true;
        return acts;
    };
    f.remove = [shape, changed](const Ids& ids) {
        std::vector<Write> all = shape->writes(ids);
        if (all.size() == 1 && all[0].appendToOrder) {
            // A list's items are taken out one by one; the others stay.
            std::vector<Act> acts;
            for (Write item : {all[0], changed(ids)[0]}) {
                item.appendToOrder = false;
                item.removeFromOrder = true;
                acts.push_back(Act{StepOf(item)});
            }
            return acts;
        }
        for (const Write& w : changed(ids)) {
            bool again = false;
            for (const Write& seen : all)
                again = again || (seen.key == w.key && seen.name == w.name);
            if (!again) all.push_back(w);
        }
        std::vector<std::size_t> order(all.size());
        for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
        return RemovalOf(*shape, ids, all, KeptOf(all), order);
    };
    f.row = [this, shape](const Ids& ids) {
        return ids.id + L": " + RowText(shape->type, shape->scope, shape->entry(ids));
    };
    f.keep = [this, shape](const Ids& ids) { KeepShapeNames(*shape, ids); };
    return f;
}

std::vector<Family> WritesAcrossTheGrace::MoreFamilies() {
    std::vector<Family> out;
    const std::wstring classes = L"SOFTWARE\\Classes\\CLSID\\";
    {
        // A verb of program files: its command added, changed, its key
        // deleted.
        Family f;
        f.what = "file extension";
        const std::wstring shell = L"SOFTWARE\\Classes\\exefile\\shell\\";
        auto command = [shell](const Ids& ids, const std::wstring& tag) {
            return Act{StepOf(Text(shell + ids.id + L"\\command", L"",
                                   FamilyExe(tag) + L" \"%1\""))};
        };
        f.add = [command](const Ids& ids) { return std::vector<Act>{command(ids, ids.tag)}; };
        f.change = [command](const Ids& ids) {
            return std::vector<Act>{command(ids, ids.tag + L"2")};
        };
        f.remove = [shell](const Ids& ids) {
            return std::vector<Act>{Act{DeleteKeyStep(shell + ids.id)}};
        };
        f.row = [this](const Ids& ids) {
            FileExtensionResultTable row;
            if (!Db().FindFileExtensionEntry(FET_VERB_COMMAND, L"", L"exefile", ids.id, row) ||
                row.GetRowCount() == 0)
                return ids.id + L": <none>";
            return ids.id + L": " + row.GetEntryValue(0);
        };
        f.keep = [this, shell](const Ids& ids) { trees.push_back(shell + ids.id); };
        f.summarized = false;
        f.addedKind = EVENT_FILE_EXTENSION_CHANGED;
        f.addedNamed = false;
        out.push_back(f);
    }
    {
        // A file in the common Startup folder: new, rewritten, deleted.
        Family f;
        f.what = "Startup file";
        const std::wstring startup = TRVUtilities::GetSpecialFolder(0x18);
        loggertest::CreateFolderTree(startup);
        auto path = [startup](const Ids& ids) { return startup + L"\\" + ids.id + L".lnk"; };
        f.add = [path](const Ids& ids) {
            return std::vector<Act>{Act{StepOf(File(path(ids), "shortcut " + Narrow(ids.tag)))}};
        };
        f.change = [path](const Ids& ids) {
            return std::vector<Act>{
                Act{StepOf(File(path(ids), "shortcut " + Narrow(ids.tag) + "2"))}};
        };
        f.remove = [path](const Ids& ids) {
            return std::vector<Act>{Act{DeleteFileStep(path(ids))}};
        };
        f.row = [this](const Ids& ids) {
            return ids.id + L": " + RowText(LP_COMMON_STARTUP_FOLDER, L"", ids.id + L".lnk");
        };
        f.keep = [this, path](const Ids& ids) { files.push_back(path(ids)); };
        f.eventOfEachWrite = false;
        out.push_back(f);
    }
    {
        // A task whose action is a COM handler: its class and task, then
        // re-pointed to a class of its own, then its cache key deleted.
        Family f;
        f.what = "COM-handler task";
        const std::wstring cache =
            L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Schedule\\TaskCache\\Tasks\\";
        const std::wstring folder = TRVUtilities::GetSpecialFolder(37) + L"\\Tasks";
        ::CreateDirectoryW(folder.c_str(), nullptr);
        auto classOf = [classes](const std::wstring& clsid, const std::wstring& tag) {
            return std::vector<Act>{
                Act{StepOf(Text(classes + clsid, L"", L"Class " + tag))},
                Act{StepOf(Text(classes + clsid + L"\\InprocServer32", L"", FamilyDll(tag)))}};
        };
        auto taskFile = [folder](const Ids& ids, const std::wstring& clsid) {
            return Act{StepOf(File(folder + L"\\" + ids.id,
                                   fixtures::TaskUtf16WithMark(fixtures::TaskXml(
                                       fixtures::kTaskEnabled,
                                       L"<ComHandler><ClassId>" + clsid +
                                           L"</ClassId></ComHandler>"))))};
        };
        f.add = [=](const Ids& ids) {
            std::vector<Act> acts = classOf(ids.clsid, ids.tag);
            acts.push_back(Act{StepOf(Text(cache + ids.id, L"Path", L"\\" + ids.id))});
            acts.push_back(taskFile(ids, ids.clsid));
            return acts;
        };
        f.change = [=](const Ids& ids) {
            std::vector<Act> acts = classOf(ids.other, ids.tag + L"B");
            acts.push_back(taskFile(ids, ids.other));
            return acts;
        };
        f.remove = [cache](const Ids& ids) {
            return std::vector<Act>{Act{DeleteKeyStep(cache + ids.id)}};
        };
        f.row = [this](const Ids& ids) {
            return ids.id + L": " + RowText(LP_SCHEDULED_TASK, L"", ids.id);
        };
        f.keep = [this, cache, folder, classes](const Ids& ids) {
            trees.push_back(cache + ids.id);
            trees.push_back(classes + ids.clsid);
            trees.push_back(classes + ids.other);
            files.push_back(folder + L"\\" + ids.id);
        };
        out.push_back(f);
    }
    return out;
}

StreamCase WritesAcrossTheGrace::Stream(const Family& f, bool unrecorded) {
    StreamCase c;
    c.what = f.what + (unrecorded ? ": a change with no record beside writes of another process"
                                  : ": added, changed, removed by another process");
    c.otherView = f.otherView;
    c.unrecorded = unrecorded;
    c.summarized = f.summarized;
    // Entry 0 is written while the scan runs; the stream's steps take
    // entries 1, 2, ... each added, changed and removed.
    auto entries = [](std::size_t steps) { return 1 + (steps + 2) / 3; };
    c.plan = [f, entries](const Names& names, std::size_t steps) {
        for (std::size_t k = 0; k < entries(steps); ++k) f.keep(names.At(k));
        StreamPlan plan;
        plan.whileScanning = f.add(names.At(0));
        std::vector<std::vector<Act>> removals;
        for (std::size_t k = 0; k < entries(steps); ++k) removals.push_back(f.remove(names.At(k)));
        for (std::size_t i = 0; i < steps; ++i) {
            const Ids& ids = names.At(1 + i / 3);
            plan.stream.push_back(TakenByOther(i % 3 == 0   ? f.add(ids)
                                          : i % 3 == 1 ? f.change(ids)
                                                       : removals[1 + i / 3]));
        }
        // What the stream left, and the entry of the scan, go.
        plan.after = removals[0];
        if (steps % 3 != 0)
            for (const Act& act : removals.back()) plan.after.push_back(act);
        return plan;
    };
    if (f.eventOfEachWrite)
        c.check = [this](const Outcome& atOnce, Drive drive) {
            EachStepHasItsEvent(atOnce, offsets.size(), drive);
        };
    c.rows = [f, entries](const Names& names, std::size_t steps) {
        std::vector<std::wstring> rows;
        for (std::size_t k = 0; k < entries(steps); ++k) rows.push_back(f.row(names.At(k)));
        return rows;
    };
    return c;
}

StreamCase WritesAcrossTheGrace::GoneAndReAdded(const Family& f) {
    StreamCase c;
    c.what = f.what + ": rows the scan found gone, added again by another process";
    c.otherView = f.otherView;
    // Entry 0 is added while the scan runs, entries 1, 2, ... removed; then
    // each is added again at its offset.
    c.plan = [f](const Names& names, std::size_t steps) {
        for (std::size_t k = 0; k <= steps; ++k) f.keep(names.At(k));
        StreamPlan plan;
        std::vector<std::vector<Act>> removals;
        for (std::size_t k = 0; k <= steps; ++k) removals.push_back(f.remove(names.At(k)));
        for (std::size_t k = 1; k <= steps; ++k)
            for (const Act& act : f.add(names.At(k))) plan.before.push_back(act);
        plan.whileScanning = f.add(names.At(0));
        for (std::size_t k = 1; k <= steps; ++k) {
            for (const Act& act : removals[k]) plan.whileScanning.push_back(act);
            plan.stream.push_back(TakenByOther(f.add(names.At(k))));
        }
        for (const std::vector<Act>& removal : removals)
            for (const Act& act : removal) plan.after.push_back(act);
        return plan;
    };
    c.rows = [f](const Names& names, std::size_t steps) {
        std::vector<std::wstring> rows;
        for (std::size_t k = 0; k <= steps; ++k) rows.push_back(f.row(names.At(k)));
        return rows;
    };
    if (!f.watcherScan) {
        // Each row added again is "added", by the process that added it.
        c.check = [this, kind = f.addedKind, named = f.addedNamed](const Outcome& atOnce,
                                                                    Drive) {
            const std::wstring added = std::to_wstring(kind) + L" ";
            if (!named) {
                std::size_t byOther = 0;
                for (const std::wstring& e : atOnce.events)
                    byOther += e.rfind(added, 0) == 0 &&
                               e.find(L"| other process") != std::wstring::npos;
                EXPECT_EQ(byOther, offsets.size()) << SideBySide(atOnce.events, {}, "at once", "");
                return;
            }
            for (std::size_t k = 1; k <= offsets.size(); ++k) {
                const std::wstring name = L"<e" + std::to_wstring(k) + L">";
                bool seen = false;
                for (const std::wstring& e : atOnce.events)
                    seen = seen || (e.rfind(added, 0) == 0 && e.find(name) != std::wstring::npos &&
                                    e.find(L"| other process") != std::wstring::npos);
                EXPECT_TRUE(seen) << Narrow(name) << " is not added by the other process"
                                  << SideBySide(atOnce.events, {}, "at once", "");
            }
        };
    }
    return c;
}

StreamCase WritesAcrossTheGrace::PutBack(const Family& f, PutBackShape shape) {
    StreamCase c;
    c.what = f.what + ": " + PutBackName(shape) + " by another process inside the grace";
    c.otherView = f.otherView;
    // Entry k is undone at offset k.
    c.plan = [f, shape](const Names& names, std::size_t steps) {
        StreamPlan plan;
        std::vector<std::vector<Act>> removals;
        for (std::size_t k = 0; k < steps; ++k) {
            f.keep(names.At(k));
            removals.push_back(f.remove(names.At(k)));
        }
        auto append = [](std::vector<Act>& to, const std::vector<Act>& acts) {
            to.insert(to.end(), acts.begin(), acts.end());
        };
        for (std::size_t k = 0; k < steps; ++k) {
            const Ids& ids = names.At(k);
            switch (shape) {
                case PutBackShape::FoundGone:
                    append(plan.before, f.add(ids));
                    append(plan.silently, removals[k]);
                    plan.stream.push_back(TakenByOther(f.add(ids)));
                    break;
                case PutBackShape::FoundChanged:
                    append(plan.before, f.add(ids));
                    append(plan.silently, f.change(ids));
                    plan.stream.push_back(TakenByOther(f.add(ids)));
                    break;
                case PutBackShape::FoundAdded:
                    append(plan.silently, f.add(ids));
                    plan.stream.push_back(TakenByOther(removals[k]));
                    break;
            }
        }
        if (shape != PutBackShape::FoundAdded)
            for (const std::vector<Act>& removal : removals) append(plan.after, removal);
        return plan;
    };
    c.rows = RowsOfEntries(f.row);
    return c;
}

StreamCase WritesAcrossTheGrace::SettingPutBack() {
    // AntiVirusOverride set with no record while the scan runs; the other
    // process sets it back to what is stored inside the grace, once for
    // each offset.
    StreamCase c;
    c.what = "watched setting: found changed, set back as stored by another process";
    const std::wstring name = L"AntiVirusOverride";
    c.plan = [=, this](const Names&, std::size_t steps) {
        StreamPlan plan;
        const Kept kept = ReadKept(kCenter, name);
        plan.before.push_back(Act{StepOf(Number(kCenter, name, 0))});
        plan.silently.push_back(Act{StepOf(Number(kCenter, name, 1))});
        for (std::size_t i = 0; i < steps; ++i)
            plan.stream.push_back({Act{StepOf(Number(kCenter, name, 0)), true}});
        plan.after.push_back(Act{RestoreStep(Number(kCenter, name, 0), kept)});
        undo.push_back([=] { PerformRestore(kCenter, name, kept); });
        return plan;
    };
    c.rows = [this](const Names&, std::size_t) {
        SystemSettingResultTable row;
        Db().FindSystemSetting(SWT_ANTIVIRUS_OVERRIDE, L"", row);
        return std::vector<std::wstring>{row.GetRowCount() > 0 ? row.GetCurrentValue(0)
                                                               : L"<none>"};
    };
    return c;
}

std::vector<AnotherFieldCase> WritesAcrossTheGrace::AnotherFieldCases() {
    std::vector<AnotherFieldCase> out;
    auto text = [](const std::wstring& key, const std::wstring& name, const std::wstring& data,
                   DWORD type = REG_SZ) { return std::vector<Write>{Text(key, name, data, type)}; };
    {
        AnotherFieldCase f;
        f.what = "service: its image path with no record, its display name by records";
        f.add = [this](const Ids& ids) {
            const std::wstring key = ServiceKey(ids.id);
            return std::vector<Write>{Number(key, L"Type", SERVICE_WIN32_OWN_PROCESS),
                                      Number(key, L"Start", SERVICE_AUTO_START),
                                      Text(key, L"ImagePath", FamilyExe(ids.tag), REG_EXPAND_SZ),
                                      Text(key, L"DisplayName", L"Service " + ids.id)};
        };
        f.silent = [=, this](const Ids& ids) {
            return text(ServiceKey(ids.id), L"ImagePath", FamilyExe(ids.tag + L"B"), REG_EXPAND_SZ);
        };
        f.recorded = [=, this](const Ids& ids) {
            return text(ServiceKey(ids.id), L"DisplayName", L"Renamed " + ids.id);
        };
        f.later = [=, this](const Ids& ids) {
            return text(ServiceKey(ids.id), L"ImagePath", FamilyExe(ids.tag + L"C"), REG_EXPAND_SZ);
        };
        f.row = [this](const Ids& ids) {
            return ids.id + L": " + RowText(LP_SERVICE, set, ids.id);
        };
        f.keep = [this](const Ids& ids) { trees.push_back(ServiceKey(ids.id)); };
        f.remove = [this](const Ids& ids) {
            return std::vector<Act>{Act{DeleteKeyStep(ServiceKey(ids.id))}};
        };
        f.laterOf = L"B.exe";
        out.push_back(f);
    }
    {
        AnotherFieldCase f;
        f.what = "Active Setup component: its command with no record, its name by records";
        const std::wstring components = L"SOFTWARE\\Microsoft\\Active Setup\\Installed Components\\";
        f.add = [=](const Ids& ids) {
            return std::vector<Write>{Text(components + ids.id, L"", L"Component " + ids.id),
                                      Text(components + ids.id, L"StubPath", FamilyExe(ids.tag))};
        };
        f.silent = [=](const Ids& ids) {
            return text(components + ids.id, L"StubPath", FamilyExe(ids.tag + L"B"));
        };
        f.recorded = [=](const Ids& ids) {
            return text(components + ids.id, L"", L"Renamed " + ids.id);
        };
        f.later = [=](const Ids& ids) {
            return text(components + ids.id, L"StubPath", FamilyExe(ids.tag + L"C"));
        };
        f.row = [this](const Ids& ids) {
            return ids.id + L": " + RowText(LP_ACTIVE_SETUP, L"", ids.id);
        };
        f.keep = [=, this](const Ids& ids) { trees.push_back(components + ids.id); };
        f.remove = [=](const Ids& ids) {
            return std::vector<Act>{Act{DeleteKeyStep(components + ids.id)}};
        };
        f.laterOf = L"B.exe";
        out.push_back(f);
    }
    {
        AnotherFieldCase f;
        f.what = "Winsock name-space provider: its library with no record, its name by records";
        const std::wstring catalog =
            L"SYSTEM\\" + set +
            L"\\Services\\WinSock2\\Parameters\\NameSpace_Catalog5\\Catalog_Entries64\\";
        f.add = [=](const Ids& ids) {
            return std::vector<Write>{
                Text(catalog + ids.id, L"DisplayString", L"Space " + ids.id),
                Text(catalog + ids.id, L"LibraryPath", FamilyDll(ids.tag), REG_EXPAND_SZ)};
        };
        f.silent = [=](const Ids& ids) {
            return text(catalog + ids.id, L"LibraryPath", FamilyDll(ids.tag + L"B"), REG_EXPAND_SZ);
        };
        f.recorded = [=](const Ids& ids) {
            return text(catalog + ids.id, L"DisplayString", L"Renamed " + ids.id);
        };
        f.later = [=](const Ids& ids) {
            return text(catalog + ids.id, L"LibraryPath", FamilyDll(ids.tag + L"C"), REG_EXPAND_SZ);
        };
        f.row = [this](const Ids& ids) {
            return ids.id + L": " + RowText(LP_NAMESPACE_PROVIDER, set, ids.id);
        };
        f.keep = [=, this](const Ids& ids) { trees.push_back(catalog + ids.id); };
        f.remove = [=](const Ids& ids) {
            return std::vector<Act>{Act{DeleteKeyStep(catalog + ids.id)}};
        };
        f.laterOf = L"B.dll";
        out.push_back(f);
    }
    {
        AnotherFieldCase f;
        f.what = "delay-load class: re-pointed to another class with no record, the server of "
                 "the class it named changed by records";
        const std::wstring delayLoad = kDelayLoad;
        const std::wstring classes = L"SOFTWARE\\Classes\\CLSID\\";
        auto classOf = [classes](const std::wstring& clsid, const std::wstring& tag) {
            return std::vector<Write>{Text(classes + clsid, L"", L"Class " + tag),
                                      Text(classes + clsid + L"\\InprocServer32", L"",
                                           FamilyDll(tag))};
        };
        f.add = [=](const Ids& ids) {
            std::vector<Write> all = classOf(ids.clsid, ids.tag);
            all.push_back(Text(delayLoad, ids.id, ids.clsid));
            return all;
        };
        f.silent = [=](const Ids& ids) {
            std::vector<Write> all = classOf(ids.other, ids.tag + L"B");
            all.push_back(Text(delayLoad, ids.id, ids.other));
            return all;
        };
        f.recorded = [=](const Ids& ids) {
            return text(classes + ids.clsid + L"\\InprocServer32", L"", FamilyDll(ids.tag + L"A2"));
        };
        f.later = [=](const Ids& ids) {
            return text(classes + ids.other + L"\\InprocServer32", L"", FamilyDll(ids.tag + L"C"));
        };
        f.row = [this](const Ids& ids) {
            return ids.id + L": " + RowText(LP_SHELL_DELAY_LOAD, L"", ids.id);
        };
        f.keep = [=, this](const Ids& ids) {
            values.emplace_back(delayLoad, ids.id);
            trees.push_back(classes + ids.clsid);
            trees.push_back(classes + ids.other);
        };
        f.remove = [=](const Ids& ids) {
            return std::vector<Act>{Act{RestoreStep(Text(delayLoad, ids.id, L""), Kept{})},
                                    Act{DeleteKeyStep(classes + ids.clsid)},
                                    Act{DeleteKeyStep(classes + ids.other)}};
        };
        f.laterOf = L"B.dll";
        out.push_back(f);
    }
    return out;
}

StreamCase WritesAcrossTheGrace::AnotherField(const AnotherFieldCase& which) {
    StreamCase c;
    c.what = which.what;
    c.rowsAsRegistry = true;
    c.laterOf = which.laterOf;
    auto acts = [](const std::vector<Write>& writes, bool byOther) {
        std::vector<Act> out;
        for (const Write& w : writes) out.push_back(Act{StepOf(w), byOther});
        return out;
    };
    c.plan = [which, acts](const Names& names, std::size_t steps) {
        StreamPlan plan;
        for (std::size_t k = 0; k < steps; ++k) {
            const Ids& ids = names.At(k);
            which.keep(ids);
            for (const Act& act : acts(which.add(ids), false)) plan.before.push_back(act);
            for (const Act& act : acts(which.silent(ids), false)) plan.silently.push_back(act);
            plan.stream.push_back(which.recordedActs ? TakenByOther(which.recordedActs(ids))
                                                     : acts(which.recorded(ids), true));
            for (const Act& act : acts(which.later(ids), true)) plan.later.push_back(act);
            for (const Act& act : which.remove(ids)) plan.after.push_back(act);
        }
        return plan;
    };
    c.rows = RowsOfEntries(which.row);
    return c;
}

StreamCase WritesAcrossTheGrace::WatchedSettings() {
    // Both watched settings, set in turn by the other process, each write
    // a change; the first set by this process while the scan runs.
    StreamCase c;
    c.what = "watched settings: set by another process";
    const std::wstring names[] = {L"AntiVirusOverride", L"AntiVirusDisableNotify"};
    c.plan = [=, this](const Names&, std::size_t steps) {
        StreamPlan plan;
        DWORD value[2] = {1, 0};
        for (int which = 0; which < 2; ++which) {
            const Kept kept = ReadKept(kCenter, names[which]);
            plan.before.push_back(Act{StepOf(Number(kCenter, names[which], 0))});
            plan.after.push_back(Act{RestoreStep(Number(kCenter, names[which], 0), kept)});
            undo.push_back([=] { PerformRestore(kCenter, names[which], kept); });
        }
        plan.whileScanning = {Act{StepOf(Number(kCenter, names[0], 1))}};
        for (std::size_t i = 0; i < steps; ++i) {
            const std::size_t which = (i + 1) % 2;
            value[which] ^= 1;
            plan.stream.push_back({Act{StepOf(Number(kCenter, names[which], value[which])), true}});
        }
        return plan;
    };
    c.check = [this](const Outcome& atOnce, Drive drive) {
        EachStepHasItsEvent(atOnce, offsets.size(), drive);
    };
    c.rows = [this](const Names&, std::size_t) {
        std::vector<std::wstring> rows;
        for (int type : {SWT_ANTIVIRUS_OVERRIDE, SWT_ANTIVIRUS_DISABLE_NOTIFY}) {
            SystemSettingResultTable row;
            Db().FindSystemSetting(type, L"", row);
            rows.push_back(row.GetRowCount() > 0 ? row.GetCurrentValue(0) : L"<none>");
        }
        return rows;
    };
    return c;
}

}  // namespace

// Every registered family (and a watched setting, a file extension, a
// Startup file, a COM-handler task), added, changed and removed by another
// process at offsets across the grace's end; rows found gone and added
// again; a change whose record never comes beside the writes. Each is held
// against the same writes with no scan.
TEST_F(WritesAcrossTheGrace, EveryRegisteredFamilyWrittenAcrossTheEndOfAScansGrace) {
    offsets = Offsets(full);
    const std::vector<Shape> shapes = RegisteredShapes();
    ASSERT_FALSE(shapes.empty());
    std::vector<Family> families;
    for (std::size_t index : RegisteredFamilies(shapes))
        families.push_back(FamilyOf(shapes[index]));
    for (Family& f : MoreFamilies()) families.push_back(std::move(f));
    const Drive drives[] = {Drive::OneAtATime, Drive::Batches, Drive::Backlog};
    // make test: two families for each way of driving, rows found gone and
    // a change with no record on one each.
    const std::map<std::string, std::set<Drive>> streamed = {
        {"Run", {Drive::OneAtATime}},
        {"delay-load class", {Drive::OneAtATime}},
        {"AppInit_DLLs", {Drive::Batches}},
        {"service of its own process", {Drive::Backlog}},
        {"COM-handler task", {Drive::Backlog}}};
    const std::map<std::string, Drive> gone = {{"Run", Drive::Batches}};
    const std::map<std::string, Drive> unrecorded = {{"file extension", Drive::Batches}};
    const auto began = std::chrono::steady_clock::now();
    for (const Family& f : families) {
        for (Drive drive : drives) {
            auto listed = streamed.find(f.what);
            if (full || (listed != streamed.end() && listed->second.count(drive)))
                Compare(Stream(f, false), drive);
            auto goneAt = gone.find(f.what);
            if (f.ownRows && (full || (goneAt != gone.end() && goneAt->second == drive))) {
                // Each row added again was first installed and removed: in
                // full, one every 250 ms.
                offsets = Offsets(full, 250);
                Compare(GoneAndReAdded(f), drive);
                offsets = Offsets(full);
            }
            auto silentAt = unrecorded.find(f.what);
            if (f.ownRows && !f.watcherScan && !f.otherView && !f.itemsOfOneValue &&
                ((full && drive == Drive::Batches) ||
                 (silentAt != unrecorded.end() && silentAt->second == drive)))
                Compare(Stream(f, true), drive);
        }
    }
    const StreamCase settingsCase = WatchedSettings();
    for (Drive drive : drives)
        if (full || drive == Drive::Batches) Compare(settingsCase, drive);
    std::printf("[ families ] %zu families: %.1f s\n", families.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

// The service stopped inside the grace, with records of the other
// process's writes still waiting: what it handled keeps its events, and its
// next start's scan stores the rest as it would with no scan before. A
// worker busy with a backlog stops once its pass over the queue is done,
// past the grace.
TEST_F(WritesAcrossTheGrace, TheServiceStoppedInsideTheGraceOfAScan) {
    offsets = Offsets(full);
    const std::vector<Shape> shapes = RegisteredShapes();
    ASSERT_FALSE(shapes.empty());
    for (std::size_t index : RegisteredFamilies(shapes)) {
        if (shapes[index].what != "Run") continue;
        const Family f = FamilyOf(shapes[index]);
        for (Drive drive : {Drive::OneAtATime, Drive::Batches, Drive::Backlog})
            if (full || drive != Drive::Batches) Compare(Stream(f, false), drive, 1500);
    }
}


// Changes no record told of, undone by another process inside the grace of
// the scan that found them: what was found gone written back as stored,
// found changed set back, found added removed again. The records write
// nothing, and the rows must stay as the records leave them, as with no
// scan. Then an entry's command (or the class it names) changed with no
// record while the records change another field of it: the scan writes the
// command it read, the records' field stays theirs.
TEST_F(WritesAcrossTheGrace, ChangesNoRecordToldOfUndoneInsideTheGrace) {
    offsets = InsideTheGrace(full);
    const std::vector<Shape> shapes = RegisteredShapes();
    ASSERT_FALSE(shapes.empty());
    std::vector<Family> families;
    for (std::size_t index : RegisteredFamilies(shapes))
        families.push_back(FamilyOf(shapes[index]));
    for (Family& f : MoreFamilies()) families.push_back(std::move(f));
    const Drive drives[] = {Drive::OneAtATime, Drive::Batches, Drive::Backlog};
    const PutBackShape putBacks[] = {PutBackShape::FoundGone, PutBackShape::FoundChanged,
                                     PutBackShape::FoundAdded};
    // make test: each shape and each way of driving on a value, a service,
    // a list, a class-backed entry and a debugger.
    using Pick = std::pair<PutBackShape, Drive>;
    const std::map<std::string, std::set<Pick>> picked = {
        {"Run",
         {{PutBackShape::FoundGone, Drive::OneAtATime},
          {PutBackShape::FoundChanged, Drive::Batches},
          {PutBackShape::FoundAdded, Drive::Backlog}}},
        {"service of its own process",
         {{PutBackShape::FoundGone, Drive::Backlog}, {PutBackShape::FoundAdded, Drive::OneAtATime}}},
        {"security providers",
         {{PutBackShape::FoundGone, Drive::Batches}, {PutBackShape::FoundAdded, Drive::OneAtATime}}},
        {"delay-load class", {{PutBackShape::FoundChanged, Drive::OneAtATime}}},
        {"image debugger", {{PutBackShape::FoundChanged, Drive::Backlog}}}};
    const auto began = std::chrono::steady_clock::now();
    for (const Family& f : families) {
        if (!f.ownRows) continue;
        auto listed = picked.find(f.what);
        for (PutBackShape shape : putBacks) {
            // A list's item changed is another item: found added.
            if (shape == PutBackShape::FoundChanged && f.itemsOfOneValue) continue;
            for (Drive drive : drives)
                if (full || (listed != picked.end() && listed->second.count({shape, drive})))
                    Compare(PutBack(f, shape), drive);
        }
    }
    const StreamCase setting = SettingPutBack();
    for (Drive drive : drives)
        if (full || drive == Drive::Batches) Compare(setting, drive);
    const std::vector<AnotherFieldCase> fields = AnotherFieldCases();
    for (std::size_t i = 0; i < fields.size(); ++i)
        for (Drive drive : drives)
            if (full || drive == drives[i % 3]) Compare(AnotherField(fields[i]), drive);
    std::printf("[ undone   ] %zu families: %.1f s\n", families.size(),
                std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count());
}

// ---- Records beside a scan's finding ----------------------------------------
// What a record decides of a row the scan found different, and no more: a
// record that decides nothing of the row leaves it to the scan (a deleted
// "Parameters" key or a "ServiceDll" of a service svchost does not host, a
// Start record that keeps a service one while the scan found it turned into
// a driver); a record of one field of an entry the scan found added leaves
// the row as the registry holds it; and the cases where a record and a
// change with no record meet on other fields, classes, keys and files.

namespace {

class RecordsBesideAScan : public WritesAcrossTheGrace {
protected:
    static std::wstring Image(const Ids& ids, DWORD type, const std::wstring& suffix) {
        return type == SERVICE_KERNEL_DRIVER ? L"System32\\drivers\\" + ids.tag + suffix + L".sys"
                                             : FamilyExe(ids.tag + suffix);
    }
    std::wstring Parameters(const Ids& ids) const { return ServiceKey(ids.id) + L"\\Parameters"; }
    // A service of its own process, or a driver, with `more` of its key;
    // its image path changed with no record, and later by another process.
    AnotherFieldCase OfService(std::string what, DWORD type,
                               std::function<std::vector<Write>(const Ids&)> more = nullptr) {
        AnotherFieldCase f;
        f.what = std::move(what);
        f.add = [=, this](const Ids& ids) {
            const std::wstring key = ServiceKey(ids.id);
            std::vector<Write> all = {Number(key, L"Type", type),
                                      Number(key, L"Start", SERVICE_AUTO_START),
                                      Text(key, L"ImagePath", Image(ids, type, L""), REG_EXPAND_SZ),
                                      Text(key, L"DisplayName", L"Service " + ids.id)};
            if (more)
                for (const Write& w : more(ids)) all.push_back(w);
            return all;
        };
        f.silent = [=, this](const Ids& ids) {
            return std::vector<Write>{
                Text(ServiceKey(ids.id), L"ImagePath", Image(ids, type, L"B"), REG_EXPAND_SZ)};
        };
        f.later = [=, this](const Ids& ids) {
            return std::vector<Write>{
                Text(ServiceKey(ids.id), L"ImagePath", Image(ids, type, L"C"), REG_EXPAND_SZ)};
        };
        f.row = [this](const Ids& ids) {
            return ids.id + L": " + RowText(LP_SERVICE, set, ids.id) + L" / " +
                   RowText(LP_DRIVER, set, ids.id);
        };
        f.keep = [this](const Ids& ids) { trees.push_back(ServiceKey(ids.id)); };
        f.remove = [this](const Ids& ids) {
            return std::vector<Act>{Act{DeleteKeyStep(ServiceKey(ids.id))}};
        };
        f.laterOf = type == SERVICE_KERNEL_DRIVER ? L"B.sys" : L"B.exe";
        return f;
    }
    // A delay-load entry and the class it names.
    std::vector<Write> ClassOf(const Ids& ids, const std::wstring& server) const {
        const std::wstring classes = L"SOFTWARE\\Classes\\CLSID\\";
        return {Text(classes + ids.clsid, L"", L"Class " + ids.tag),
                Text(classes + ids.clsid + L"\\InprocServer32", L"", FamilyDll(server))};
    }
    std::vector<Write> DelayLoad(const Ids& ids, const std::wstring& server) const {
        std::vector<Write> all = ClassOf(ids, server);
        all.push_back(Text(kDelayLoad, ids.id, ids.clsid));
        return all;
    }
    Write Server(const Ids& ids, const std::wstring& server) const { return ClassOf(ids, server)[1]; }
    void KeepDelayLoad(const Ids& ids) {
        values.emplace_back(kDelayLoad, ids.id);
        trees.push_back(L"SOFTWARE\\Classes\\CLSID\\" + ids.clsid);
    }
    std::vector<Act> RemoveDelayLoad(const Ids& ids) const {
        return {Act{RestoreStep(Text(kDelayLoad, ids.id, L""), Kept{})},
                Act{DeleteKeyStep(L"SOFTWARE\\Classes\\CLSID\\" + ids.clsid)}};
    }
    std::wstring ProviderKey(const Ids& ids) const {
        return ServiceKey(ids.id) + L"\\NetworkProvider";
    }
    Write InOrder(const Ids& ids, bool listed) const {
        Write w = Text(OrderKey(), L"ProviderOrder", ids.id);
        w.appendToOrder = listed;
        w.removeFromOrder = !listed;
        return w;
    }
    void KeepProvider(const Ids& ids) {
        trees.push_back(ServiceKey(ids.id));
        const Kept kept = ReadKept(OrderKey(), L"ProviderOrder");
        undo.push_back([this, kept] { PerformRestore(OrderKey(), L"ProviderOrder", kept); });
    }
    std::vector<Act> RemoveProvider(const Ids& ids) const {
        return {Act{StepOf(InOrder(ids, false))}, Act{DeleteKeyStep(ServiceKey(ids.id))}};
    }
    // A listed network provider, its path changed with no record and later
    // by another process, its name by the records.
    AnotherFieldCase OfProvider(std::string what) {
        AnotherFieldCase f;
        f.what = std::move(what);
        f.add = [this](const Ids& ids) {
            return std::vector<Write>{Text(ProviderKey(ids), L"Name", L"Net " + ids.id),
                                      Text(ProviderKey(ids), L"ProviderPath", FamilyDll(ids.tag),
                                           REG_EXPAND_SZ),
                                      InOrder(ids, true)};
        };
        f.silent = [this](const Ids& ids) {
            return std::vector<Write>{Text(ProviderKey(ids), L"ProviderPath",
                                           FamilyDll(ids.tag + L"B"), REG_EXPAND_SZ)};
        };
        f.recorded = [this](const Ids& ids) {
            return std::vector<Write>{Text(ProviderKey(ids), L"Name", L"Renamed " + ids.id)};
        };
        f.later = [this](const Ids& ids) {
            return std::vector<Write>{Text(ProviderKey(ids), L"ProviderPath",
                                           FamilyDll(ids.tag + L"C"), REG_EXPAND_SZ)};
        };
        f.row = [this](const Ids& ids) {
            return ids.id + L": " + RowText(LP_NETWORK_PROVIDER, set, ids.id);
        };
        f.keep = [this](const Ids& ids) { KeepProvider(ids); };
        f.remove = [this](const Ids& ids) { return RemoveProvider(ids); };
        f.laterOf = L"B.dll";
        return f;
    }
    // What the other process writes inside the grace beside what the scan
    // found with no record; the rows must be those of the same writes with
    // no scan.
    StreamCase BesideTheFinding(std::string what,
                                std::function<std::vector<Write>(const Ids&)> before,
                                std::function<std::vector<Act>(const Ids&)> silent,
                                std::function<std::vector<Act>(const Ids&, std::size_t k)> recorded,
                                std::function<std::vector<Act>(const Ids&)> after,
                                std::function<std::wstring(const Ids&)> row,
                                std::function<void(const Ids&)> keep) {
        StreamCase c;
        c.what = std::move(what);
        c.plan = [=](const Names& names, std::size_t steps) {
            StreamPlan plan;
            for (std::size_t k = 0; k < steps; ++k) {
                const Ids& ids = names.At(k);
                keep(ids);
                for (const Write& w : before(ids)) plan.before.push_back(Act{StepOf(w)});
                for (const Act& act : silent(ids)) plan.silently.push_back(act);
                plan.stream.push_back(TakenByOther(recorded(ids, k)));
                for (const Act& act : after(ids)) plan.after.push_back(act);
            }
            return plan;
        };
        c.rows = RowsOfEntries(row);
        return c;
    }
    // The other process's acts whose records never come (only the helper
    // objects' watchers tell of them, where `watched`).
    static std::vector<Act> NoRecords(std::vector<Act> acts, bool watched = false) {
        for (Act& act : acts)
            act = Act{[step = act.step] {
                          step();
                          return std::vector<std::string>{};
                      },
                      true, watched};
        return acts;
    }
    static std::function<std::vector<Act>(const Ids&)> Acts(
        std::function<std::vector<Write>(const Ids&)> writes) {
        return [writes](const Ids& ids) {
            std::vector<Act> out;
            for (const Write& w : writes(ids)) out.push_back(Act{StepOf(w)});
            return out;
        };
    }
};

}  // namespace

// A record that decides nothing of a row the scan found changed leaves the
// scan's reading to be written; a record of one field of an entry the scan
// found added leaves the row as the registry holds it.
TEST_F(RecordsBesideAScan, RecordsThatDecideNothingAndFieldsOfEntriesFoundAdded) {
    offsets = InsideTheGrace(full);
    const Drive drives[] = {Drive::OneAtATime, Drive::Batches, Drive::Backlog};
    std::vector<AnotherFieldCase> cases;
    {
        AnotherFieldCase f = OfService(
            "service: its image path with no record, its Parameters key deleted by records",
            SERVICE_WIN32_OWN_PROCESS,
            [this](const Ids& ids) {
                return std::vector<Write>{Text(Parameters(ids), L"Level", L"1")};
            });
        f.recordedActs = [this](const Ids& ids) {
            return std::vector<Act>{Act{DeleteKeyStep(Parameters(ids))}};
        };
        cases.push_back(f);
    }
    {
        AnotherFieldCase f = OfService(
            "driver: its image path with no record, its Parameters key deleted by records",
            SERVICE_KERNEL_DRIVER, [this](const Ids& ids) {
                return std::vector<Write>{Text(Parameters(ids), L"Level", L"1")};
            });
        f.recordedActs = [this](const Ids& ids) {
            return std::vector<Act>{Act{DeleteKeyStep(Parameters(ids))}};
        };
        cases.push_back(f);
    }
    {
        AnotherFieldCase f = OfService(
            "service svchost does not host: its image path with no record, a ServiceDll set by "
            "records",
            SERVICE_WIN32_OWN_PROCESS);
        f.recorded = [this](const Ids& ids) {
            return std::vector<Write>{
                Text(Parameters(ids), L"ServiceDll", FamilyDll(ids.tag + L"X"), REG_EXPAND_SZ)};
        };
        cases.push_back(f);
    }
    {
        AnotherFieldCase f = OfService(
            "service svchost does not host: its image path with no record, its ServiceDll "
            "deleted by records",
            SERVICE_WIN32_OWN_PROCESS, [this](const Ids& ids) {
                return std::vector<Write>{
                    Text(Parameters(ids), L"ServiceDll", FamilyDll(ids.tag), REG_EXPAND_SZ)};
            });
        f.recordedActs = [this](const Ids& ids) {
            return std::vector<Act>{
                Act{RestoreStep(Text(Parameters(ids), L"ServiceDll", L""), Kept{})}};
        };
        cases.push_back(f);
    }
    {
        // The service's command is the scan's; its start the records'.
        AnotherFieldCase f = OfService(
            "service: its image path with no record, its Start changed by records",
            SERVICE_WIN32_OWN_PROCESS);
        f.recorded = [this](const Ids& ids) {
            return std::vector<Write>{Number(ServiceKey(ids.id), L"Start", SERVICE_SYSTEM_START)};
        };
        cases.push_back(f);
    }
    {
        // Its display name is the scan's; its command the records'.
        AnotherFieldCase f = OfService(
            "service: its display name with no record, its image path changed by records",
            SERVICE_WIN32_OWN_PROCESS);
        f.silent = [this](const Ids& ids) {
            return std::vector<Write>{Text(ServiceKey(ids.id), L"DisplayName", L"Quiet " + ids.id)};
        };
        f.recorded = [this](const Ids& ids) {
            return std::vector<Write>{Text(ServiceKey(ids.id), L"ImagePath",
                                           FamilyExe(ids.tag + L"2"), REG_EXPAND_SZ)};
        };
        f.later = [this](const Ids& ids) {
            return std::vector<Write>{Text(ServiceKey(ids.id), L"DisplayName", L"Later " + ids.id)};
        };
        f.laterOf = L"Quiet <e";
        cases.push_back(f);
    }
    cases.push_back(OfProvider("network provider: its path with no record, its name changed by records"));
    // Found added: the record's field on the row the scan adds. The
    // component and the name-space provider of the other-field cases, all
    // of them written with no record.
    for (const AnotherFieldCase& base : AnotherFieldCases()) {
        if (base.what.rfind("Active Setup", 0) != 0 && base.what.rfind("Winsock", 0) != 0)
            continue;
        AnotherFieldCase f = base;
        f.what = base.what.substr(0, base.what.find(':')) +
                 " found added, its name changed by records";
        // The entry's values, its command (the last of them) as the change.
        f.silent = [install = base.add, changed = base.silent](const Ids& ids) {
            std::vector<Write> all = install(ids);
            all.back() = changed(ids).front();
            return all;
        };
        f.add = [](const Ids&) { return std::vector<Write>{}; };
        cases.push_back(f);
    }
    {
        AnotherFieldCase f = OfProvider("network provider found added, its name changed by records");
        f.silent = [install = f.add](const Ids& ids) {
            std::vector<Write> all = install(ids);
            all[1].text = FamilyDll(ids.tag + L"B");
            return all;
        };
        f.add = [](const Ids&) { return std::vector<Write>{}; };
        cases.push_back(f);
    }
    {
        // The later change of the server tells of the records' server.
        AnotherFieldCase f;
        f.what = "delay-load entry found added, the server of its class changed by records";
        f.add = [](const Ids&) { return std::vector<Write>{}; };
        f.silent = [this](const Ids& ids) { return DelayLoad(ids, ids.tag); };
        f.recorded = [this](const Ids& ids) {
            return std::vector<Write>{Server(ids, ids.tag + L"A2")};
        };
        f.later = [this](const Ids& ids) {
            return std::vector<Write>{Server(ids, ids.tag + L"C")};
        };
        f.row = [this](const Ids& ids) {
            return ids.id + L": " + RowText(LP_SHELL_DELAY_LOAD, L"", ids.id);
        };
        f.keep = [this](const Ids& ids) { KeepDelayLoad(ids); };
        f.remove = [this](const Ids& ids) { return RemoveDelayLoad(ids); };
        f.laterOf = L"A2.dll";
        cases.push_back(f);
    }
    {
        // No record at all: the class's new server is written once the
        // grace is over, and the next scan finds it as written.
        AnotherFieldCase f = cases.back();
        f.what = "delay-load entry: the server of its class changed with no record";
        f.add = [this](const Ids& ids) { return DelayLoad(ids, ids.tag); };
        f.silent = [this](const Ids& ids) {
            return std::vector<Write>{Server(ids, ids.tag + L"Q")};
        };
        f.recordedActs = [](const Ids&) { return std::vector<Act>{}; };
        f.laterOf = L"Q.dll";
        cases.push_back(f);
    }
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (Drive drive : drives)
            if (full || drive == drives[i % 3]) Compare(AnotherField(cases[i]), drive);

    // What the scan found of whether the entry is one, or of which kind,
    // stays the scan's beside a record that does not decide it; the scan
    // then tells of it with an event of its own, which the same writes
    // with no scan do not give. Held against the registry instead: a scan
    // after the case finds nothing different, and a later write's event
    // names what the scan and the record left as its old value.
    std::vector<std::pair<AnotherFieldCase, std::wstring>> findings;
    {
        // A Start record that keeps the service one says nothing of its
        // kind: the scan's finding that it is a driver now is written.
        AnotherFieldCase f = OfService(
            "service turned into a driver with no record, its Start written as it is by records",
            SERVICE_WIN32_OWN_PROCESS);
        f.silent = [this](const Ids& ids) {
            return std::vector<Write>{
                Number(ServiceKey(ids.id), L"Type", SERVICE_KERNEL_DRIVER),
                Text(ServiceKey(ids.id), L"ImagePath", FamilyExe(ids.tag + L"B"), REG_EXPAND_SZ)};
        };
        f.recorded = [this](const Ids& ids) {
            return std::vector<Write>{Number(ServiceKey(ids.id), L"Start", SERVICE_AUTO_START)};
        };
        findings.emplace_back(f, L"<none> / ");
    }
    {
        // A provider is in the list by the order: a record of its path
        // leaves the scan's finding that the order dropped it.
        AnotherFieldCase f = OfProvider(
            "network provider dropped from the order with no record, its path changed by records");
        f.silent = [this](const Ids& ids) { return std::vector<Write>{InOrder(ids, false)}; };
        f.recorded = [this](const Ids& ids) {
            return std::vector<Write>{Text(ProviderKey(ids), L"ProviderPath",
                                           FamilyDll(ids.tag + L"2"), REG_EXPAND_SZ)};
        };
        // Listed again: added, with the records' path.
        f.later = [this](const Ids& ids) { return std::vector<Write>{InOrder(ids, true)}; };
        f.laterOf = L"2.dll";
        findings.emplace_back(f, L"");
    }
    for (std::size_t i = 0; i < findings.size(); ++i) {
        const auto& [f, rowHolds] = findings[i];
        for (Drive drive : drives) {
            if (!full && drive != drives[i % 3]) continue;
            SCOPED_TRACE(f.what + ", " + DriveName(drive));
            const Names names;
            const Outcome behind = Run(AnotherField(f), names, drive, offsets, true);
            std::size_t told = 0;
            for (const std::wstring& e : behind.later)
                told += e.find(L"| other process") != std::wstring::npos &&
                        e.find(f.laterOf) != std::wstring::npos;
            EXPECT_EQ(told, offsets.size())
                << "each later write's event names " << Narrow(f.laterOf)
                << SideBySide(behind.later, {}, "behind a scan", "");
            for (const std::wstring& row : behind.rows)
                EXPECT_NE(row.find(rowHolds), std::wstring::npos) << Narrow(row);
        }
    }
}

// Changes no record told of and records of another process inside the
// grace, on a class's server, a driver, a service made none, a provider's
// place in the order, a key above the entries, a file association, a
// Startup file renamed and the helper objects the watchers rescan: the same
// events and rows as the same writes with no scan.
TEST_F(RecordsBesideAScan, RecordsInsideTheGraceOfChangesNoRecordToldOf) {
    offsets = InsideTheGrace(full);
    const Drive drives[] = {Drive::OneAtATime, Drive::Batches, Drive::Backlog};
    auto none = [](const Ids&) { return std::vector<Write>{}; };
    auto removeService = [this](const Ids& ids) {
        return std::vector<Act>{Act{DeleteKeyStep(ServiceKey(ids.id))}};
    };
    auto keepService = [this](const Ids& ids) { trees.push_back(ServiceKey(ids.id)); };
    auto serviceRow = [this](const Ids& ids) {
        return ids.id + L": " + RowText(LP_SERVICE, set, ids.id) + L" / " +
               RowText(LP_DRIVER, set, ids.id);
    };
    auto service = [this](const Ids& ids, DWORD type) {
        const std::wstring key = ServiceKey(ids.id);
        return std::vector<Write>{Number(key, L"Type", type),
                                  Number(key, L"Start", SERVICE_AUTO_START),
                                  Text(key, L"ImagePath", Image(ids, type, L""), REG_EXPAND_SZ),
                                  Text(key, L"DisplayName", L"Service " + ids.id)};
    };
    auto imageOf = [this](DWORD type, const wchar_t* suffix) {
        return [=, this](const Ids& ids) {
            return std::vector<Write>{Text(ServiceKey(ids.id), L"ImagePath",
                                           Image(ids, type, suffix), REG_EXPAND_SZ)};
        };
    };
    auto startOf = [this](DWORD start) {
        return [=, this](const Ids& ids, std::size_t) {
            return std::vector<Act>{Act{StepOf(Number(ServiceKey(ids.id), L"Start", start))}};
        };
    };
    auto delayLoadRow = [this](const Ids& ids) {
        return ids.id + L": " + RowText(LP_SHELL_DELAY_LOAD, L"", ids.id);
    };
    std::vector<StreamCase> cases;
    cases.push_back(BesideTheFinding(
        "class server found changed, written back as stored by a record",
        [this](const Ids& ids) { return DelayLoad(ids, ids.tag); },
        Acts([this](const Ids& ids) { return std::vector<Write>{Server(ids, ids.tag + L"Q")}; }),
        [this](const Ids& ids, std::size_t) {
            return std::vector<Act>{Act{StepOf(Server(ids, ids.tag))}};
        },
        [this](const Ids& ids) { return RemoveDelayLoad(ids); }, delayLoadRow,
        [this](const Ids& ids) { KeepDelayLoad(ids); }));
    cases.push_back(BesideTheFinding(
        "driver's image path found changed, written back as stored by a record",
        [=](const Ids& ids) { return service(ids, SERVICE_KERNEL_DRIVER); },
        Acts(imageOf(SERVICE_KERNEL_DRIVER, L"B")),
        [=](const Ids& ids, std::size_t) { return Acts(imageOf(SERVICE_KERNEL_DRIVER, L""))(ids); },
        removeService, serviceRow, keepService));
    cases.push_back(BesideTheFinding(
        "service found changed, made none by its Start record",
        [=](const Ids& ids) { return service(ids, SERVICE_WIN32_OWN_PROCESS); },
        Acts(imageOf(SERVICE_WIN32_OWN_PROCESS, L"B")), startOf(SERVICE_DEMAND_START),
        removeService, serviceRow, keepService));
    cases.push_back(BesideTheFinding(
        "service found added, made none by its Start record", none,
        Acts([=](const Ids& ids) { return service(ids, SERVICE_WIN32_OWN_PROCESS); }),
        startOf(SERVICE_DEMAND_START), removeService, serviceRow, keepService));
    cases.push_back(BesideTheFinding(
        "network provider found listed in the order, its path written by a record",
        [this](const Ids& ids) {
            return std::vector<Write>{Text(ProviderKey(ids), L"Name", L"Net " + ids.id),
                                      Text(ProviderKey(ids), L"ProviderPath", FamilyDll(ids.tag),
                                           REG_EXPAND_SZ)};
        },
        Acts([this](const Ids& ids) { return std::vector<Write>{InOrder(ids, true)}; }),
        [this](const Ids& ids, std::size_t) {
            return std::vector<Act>{Act{StepOf(Text(ProviderKey(ids), L"ProviderPath",
                                                    FamilyDll(ids.tag + L"2"), REG_EXPAND_SZ))}};
        },
        [this](const Ids& ids) { return RemoveProvider(ids); },
        [this](const Ids& ids) {
            return ids.id + L": " + RowText(LP_NETWORK_PROVIDER, set, ids.id);
        },
        [this](const Ids& ids) { KeepProvider(ids); }));
    // The scan found the provider listed; inside its grace the other
    // process renames it (with no record, or by a record) or drops it from
    // the order by a record, and then writes its path: the row is the one
    // the path's record adds, or none, as with no scan.
    auto providerNamed = [this](const Ids& ids, const std::wstring& name) {
        return Text(ProviderKey(ids), L"Name", name + L" " + ids.id);
    };
    auto providerPath = [this](const Ids& ids) {
        return Act{StepOf(
            Text(ProviderKey(ids), L"ProviderPath", FamilyDll(ids.tag + L"2"), REG_EXPAND_SZ))};
    };
    const std::pair<const char*, std::function<std::vector<Act>(const Ids&)>> insideTheGrace[] = {
        {"renamed with no record",
         [=](const Ids& ids) { return NoRecords({Act{StepOf(providerNamed(ids, L"Quiet"))}}); }},
        {"renamed by a record",
         [=](const Ids& ids) { return std::vector<Act>{Act{StepOf(providerNamed(ids, L"Loud"))}}; }},
        {"dropped from the order by a record",
         [this](const Ids& ids) { return std::vector<Act>{Act{StepOf(InOrder(ids, false))}}; }},
    };
    for (const auto& [what, first] : insideTheGrace)
        cases.push_back(BesideTheFinding(
            std::string("network provider found listed in the order, ") + what +
                " inside the grace, its path written by a record",
            [=, this](const Ids& ids) {
                return std::vector<Write>{providerNamed(ids, L"Net"),
                                          Text(ProviderKey(ids), L"ProviderPath",
                                               FamilyDll(ids.tag), REG_EXPAND_SZ)};
            },
            Acts([this](const Ids& ids) { return std::vector<Write>{InOrder(ids, true)}; }),
            [=, first = first](const Ids& ids, std::size_t) {
                std::vector<Act> acts = first(ids);
                acts.push_back(providerPath(ids));
                return acts;
            },
            [this](const Ids& ids) { return RemoveProvider(ids); },
            [this](const Ids& ids) {
                return ids.id + L": " + RowText(LP_NETWORK_PROVIDER, set, ids.id);
            },
            [this](const Ids& ids) { KeepProvider(ids); }));
    {
        // The policy's Run key, with no value of its own on the prefix:
        // the first record deletes it with every entry the scan found.
        const std::wstring policyRun =
            L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer\\Run";
        cases.push_back(BesideTheFinding(
            "policy Run values found added, their key deleted by a record", none,
            Acts([=](const Ids& ids) {
                return std::vector<Write>{Text(policyRun, ids.id, FamilyExe(ids.tag))};
            }),
            [=](const Ids&, std::size_t k) {
                return k == 0 ? std::vector<Act>{Act{DeleteKeyStep(policyRun)}}
                              : std::vector<Act>{};
            },
            [](const Ids&) { return std::vector<Act>{}; },
            [this](const Ids& ids) { return ids.id + L": " + RowText(LP_POLICY_RUN, L"", ids.id); },
            [=, this](const Ids& ids) { values.emplace_back(policyRun, ids.id); }));
        // Wine keeps the key as one in both views: the scan finds the 32-bit
        // view's entries too, where no record names them.
        cases.back().otherView = SeenInBothViews(policyRun);
    }
    {
        const std::wstring startup = TRVUtilities::GetSpecialFolder(0x18);
        loggertest::CreateFolderTree(startup);
        auto path = [startup](const Ids& ids, const wchar_t* suffix) {
            return startup + L"\\" + ids.id + suffix + L".lnk";
        };
        cases.push_back(BesideTheFinding(
            "Startup file found added, renamed by another process", none,
            Acts([=](const Ids& ids) {
                return std::vector<Write>{File(path(ids, L""), "shortcut " + Narrow(ids.tag))};
            }),
            [=](const Ids& ids, std::size_t) {
                return std::vector<Act>{Act{StepOf(Moved(path(ids, L""), path(ids, L"R")))}};
            },
            [](const Ids&) { return std::vector<Act>{}; },
            [this](const Ids& ids) {
                return ids.id + L": " + RowText(LP_COMMON_STARTUP_FOLDER, L"", ids.id + L".lnk") +
                       L" / " + RowText(LP_COMMON_STARTUP_FOLDER, L"", ids.id + L"R.lnk");
            },
            [=, this](const Ids& ids) {
                files.push_back(path(ids, L""));
                files.push_back(path(ids, L"R"));
            }));
    }
    // A driver the scan found added, or found changed, whose key a record
    // deletes inside the grace: the key's deletion is about the driver's
    // row as much as a service's.
    cases.push_back(BesideTheFinding(
        "driver found added, its key deleted by a record", none,
        Acts([=](const Ids& ids) { return service(ids, SERVICE_KERNEL_DRIVER); }),
        [=](const Ids& ids, std::size_t) { return removeService(ids); },
        [](const Ids&) { return std::vector<Act>{}; }, serviceRow, keepService));
    cases.push_back(BesideTheFinding(
        "driver's image path found changed, its key deleted by a record",
        [=](const Ids& ids) { return service(ids, SERVICE_KERNEL_DRIVER); },
        Acts(imageOf(SERVICE_KERNEL_DRIVER, L"B")),
        [=](const Ids& ids, std::size_t) { return removeService(ids); },
        [](const Ids&) { return std::vector<Act>{}; }, serviceRow, keepService));
    for (std::size_t i = 0; i < cases.size(); ++i)
        for (Drive drive : drives)
            if (full || drive == drives[i % 3]) Compare(cases[i], drive);

    // A file association found added and removed again; a helper object
    // found changed or added, and the watchers' rescan of what the other
    // process writes inside the grace.
    for (const Family& f : MoreFamilies())
        if (f.what == "file extension") Compare(PutBack(f, PutBackShape::FoundAdded), Drive::Batches);
    const std::vector<Shape> shapes = RegisteredShapes();
    for (std::size_t index : RegisteredFamilies(shapes)) {
        if (shapes[index].what != "browser helper object") continue;
        const Family f = FamilyOf(shapes[index]);
        Compare(PutBack(f, PutBackShape::FoundChanged), Drive::OneAtATime);
        Compare(PutBack(f, PutBackShape::FoundAdded), Drive::Backlog);
        Compare(Stream(f, false), Drive::OneAtATime);
        // The scan read the object one way (stored another, or not stored);
        // inside its grace the other process writes a third, which only the
        // watchers' rescan tells of: the rescan's row stands.
        auto tagged = [](const Ids& ids, const wchar_t* tag) {
            return Ids{ids.id, ids.clsid, ids.tag + tag, ids.other};
        };
        for (const bool stored : {true, false}) {
            StreamCase c;
            c.what = std::string("browser helper object ") +
                     (stored ? "found changed" : "found added") +
                     ", changed again with only the watchers' rescan to tell";
            c.plan = [=](const Names& names, std::size_t steps) {
                StreamPlan plan;
                for (std::size_t k = 0; k < steps; ++k) {
                    const Ids& ids = names.At(k);
                    f.keep(ids);
                    if (stored)
                        for (const Act& act : f.add(ids)) plan.before.push_back(act);
                    for (const Act& act : f.add(tagged(ids, L"B"))) plan.silently.push_back(act);
                    plan.stream.push_back(NoRecords(f.add(tagged(ids, L"C")), true));
                    for (const Act& act : f.remove(ids)) plan.after.push_back(act);
                }
                return plan;
            };
            c.rows = RowsOfEntries(f.row);
            Compare(c, stored ? Drive::Batches : Drive::OneAtATime);
        }
    }
}
