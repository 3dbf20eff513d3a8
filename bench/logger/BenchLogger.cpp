// bench_logger: the logging service's costs against their bare minimum.
//   1. 10,000 driver records through the queue, the family handler and the
//      database, against inserting the rows they produce directly
//      (target: at most 2x).
//   2. A rescan that finds nothing changed, against bare reads of the same
//      keys, values and files (target: at most 1.5x, and no change written).
//   3. The idle service's processor time over 60 seconds with no changes
//      (target: at most 1 % of one core). --idle-seconds N shortens it.
//   4. A burst by one reg import through the live stand-in: 1,000 Run values
//      added by one import and deleted by another beside 100 untouched ones
//      of the same key; the time from each import's return to the last row,
//      and the false events (target: none): any event of an untouched value,
//      any event of a burst value besides its one "added" and one "deleted".
//   5. A periodic scan that finds 10,000 Run values added with no record:
//      what it holds in memory until it writes them once its grace is over
//      (target: at most 1,024 bytes a row found different), and that it
//      writes them then.
//   6. New Run values recorded by one program with rows of their type stored:
//      records a second for 5,000 new values with 20,000 Run rows stored,
//      against the same with none (target: at least 0.8 of it); and the
//      look-up of a new name alone among 0, 5,000 and 20,000 rows of its
//      type, and of a service among 10,000 service rows (target: at most
//      2x the cost with none).
// --records N and --rescan-rounds N change the sizes; --rescan-only runs 2;
// --rescan-profile shows where a rescan's time goes, part by part; --burst N
// sets the burst's size, --burst-only runs 4; --held N sets 5's rows,
// --held-only runs 5; --new-values N and --stored N set 6's sizes,
// --stored-only runs 6.
//
// A fresh Wine prefix holds far fewer load points than a Windows PC, so make
// bench also measures 2 on a copy of the build's prefix filled like a PC
// (PcSizedPrefix.h): --populate-pc writes that set into the prefix it runs in.
// By hand, from the worktree (the build's own prefix is never written):
//   rm -rf build/bench-pc-prefix && cp -a build/wineprefix build/bench-pc-prefix
//   WINEPREFIX=$PWD/build/bench-pc-prefix tools/wine-run.sh build/bin/bench_logger.exe --populate-pc
//   WINEPREFIX=$PWD/build/bench-pc-prefix tools/wine-run.sh build/bin/bench_logger.exe --rescan-only

#include <windows.h>

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "port/DriverPort.h"
#include "engine/Engine.h"
#include "PcSizedPrefix.h"
#include "port/RecordCollector.h"
#include "CountedHeap.h"
#include "ReadTrace.h"
#include "port/RecordParser.h"
#include "service/ServiceEngine.h"
#include "service/ServiceShell.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "TRVUtilities/Time.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/Arguments.h"
#include "testsupport/BenchJudging.h"
#include "testsupport/TestSupport.h"

namespace {

using Clock = std::chrono::steady_clock;
using testsupport::Median;

double Seconds(Clock::time_point since) {
    return std::chrono::duration<double>(Clock::now() - since).count();
}

std::string Utf16z(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
}

std::unique_ptr<RegistryEntry> SetValueEntry(const std::wstring& name, const std::wstring& data,
                                             uint64_t pid) {
    const std::wstring key =
        L"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    std::string bytes = Utf16z(key) + Utf16z(name) + Utf16z(data);
    LookoutRecord header;
    header.dataLength = static_cast<uint32_t>(bytes.size());
    header.processId = pid;
    header.eventCode = Lookout::kRegistrySetValue;
    header.subCode = REG_SZ;
    std::string record;
    AppendLookoutRecord(record, header, bytes.data(), bytes.size());
    LookoutBatchReader reader(reinterpret_cast<const uint8_t*>(record.data()), record.size(), 1);
    LookoutRecord parsed;
    if (!reader.Next(parsed)) return nullptr;
    return std::make_unique<RegistryEntry>(parsed);
}

std::wstring SelfPath() {
    wchar_t path[MAX_PATH];
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

// knownProcess: the records name this program, whose file is described
// and signature-checked for every recorded change; otherwise process id 0,
// which no process has, as in the stand-in's live mode.
void RecordsThroughTheEngine(int count, bool knownProcess) {
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"Kelmar Verozaru Bench", L"", L"LoggerRecords");
    ::DeleteFileW((settings.GetDataFolder() + L"\\Vostrel.data").c_str());
    const uint64_t self = knownProcess ? ::GetCurrentProcessId() : 0;

    DataCollector collector;
    LoadPointEngine engine;
    engine.Initialize(&collector, &settings);
    for (int i = 0; i < count; ++i)
        collector.Push(SetValueEntry(L"Bench" + std::to_wstring(i), L"C:\\bench\\b.exe", self));
    auto start = Clock::now();
    int handled = engine.ProcessQueue();
    const double engineSeconds = Seconds(start);

    // The same rows inserted directly, one transaction per change as well.
    VostrelDatabase direct(&settings, L"BenchDirect_DB_Log.txt");
    const std::wstring directPath = settings.GetDataFolder() + L"\\Direct.data";
    ::DeleteFileW(directPath.c_str());
    direct.OpenDatabase(directPath, 0);
    TRVUtilities::TRVFileInfo info;
    if (knownProcess) info.Fill(SelfPath());
    start = Clock::now();
    for (int i = 0; i < count; ++i) {
        direct.BeginTransaction();
        const int lp = direct.AddLoadPointEntry(LP_RUN, L"", L"Bench" + std::to_wstring(i),
                                                L"C:\\bench\\b.exe", L"");
        const int process = direct.AddProcessEntry(info, 0, 0);
        const int change =
            direct.AddChangeEventEntry(L"2026-12-14 10:00:00", lp, process, EVENT_LP_ADDED);
        direct.UpdateLoadPointEntry(lp, change);
        LoadPointExtEventData details;
        details.SetCreatedValues(L"C:\\bench\\b.exe", L"");
        details.SetLoadPointValues(LP_RUN, L"Bench" + std::to_wstring(i), L"");
        details.SetChangeEventKey(change);
        details.SetParam3(process);
        direct.AddExtendedEventEntry(details);
        direct.EndTransaction();
    }
    const double directSeconds = Seconds(start);
    std::printf(
        "records (%s): %d driver records in %.3f s (%.0f/s); direct rows %.3f s; "
        "ratio %.2fx (target <= 2x: %s)\n",
        knownProcess ? "acting process known" : "acting process unknown", handled, engineSeconds,
        handled / engineSeconds, directSeconds, engineSeconds / directSeconds,
        engineSeconds / directSeconds <= 2 ? "met" : "MISSED");
    std::fflush(stdout);
}

// A read-only look at the engine's database file from beside it, between
// the engine's scans.
class DatabaseLook {
public:
    explicit DatabaseLook(const std::wstring& path) {
        if (sqlite3_open_v2(TRVUtilities::WideToUtf8(path).c_str(), &db_, SQLITE_OPEN_READONLY,
                            nullptr) != SQLITE_OK) {
            sqlite3_close(db_);
            db_ = nullptr;
        }
    }
    ~DatabaseLook() { sqlite3_close(db_); }
    DatabaseLook(const DatabaseLook&) = delete;
    DatabaseLook& operator=(const DatabaseLook&) = delete;

    long long Number(const char* sql, long long parameter) const {
        long long number = -1;
        Each(sql, parameter, [&](sqlite3_stmt* row) { number = sqlite3_column_int64(row, 0); });
        return number;
    }

    // The first column of each row as text and the second as a number.
    std::vector<std::pair<std::string, long long>> TextAndNumber(const char* sql,
                                                                 long long parameter) const {
        std::vector<std::pair<std::string, long long>> rows;
        Each(sql, parameter, [&](sqlite3_stmt* row) {
            const unsigned char* text = sqlite3_column_text(row, 0);
            rows.emplace_back(text ? reinterpret_cast<const char*>(text) : "",
                              sqlite3_column_int64(row, 1));
        });
        return rows;
    }

    // Every row of every table but the change journal and its key counter,
    // as text: two equal contents mean nothing was added, changed or removed.
    std::string ContentBesidesChangeEvents() const {
        std::vector<std::string> tables;
        Each("SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'ChangeEvents' "
             "AND name <> 'sqlite_sequence' ORDER BY name",
             0, [&](sqlite3_stmt* row) {
                 tables.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(row, 0)));
             });
        std::string content;
        for (const std::string& table : tables) {
            content += "[" + table + "]\n";
            Each(("SELECT * FROM \"" + table + "\" ORDER BY rowid").c_str(), 0,
                 [&](sqlite3_stmt* row) {
                     for (int c = 0; c < sqlite3_column_count(row); ++c) {
                         const unsigned char* text = sqlite3_column_text(row, c);
                         content += text ? reinterpret_cast<const char*>(text) : "<null>";
                         content += '|';
                     }
                     content += '\n';
                 });
        }
        return content;
    }

private:
    template <typename Fn>
    void Each(const char* sql, long long parameter, Fn fn) const {
        sqlite3_stmt* statement = nullptr;
        if (!db_ || sqlite3_prepare_v2(db_, sql, -1, &statement, nullptr) != SQLITE_OK) return;
        if (sqlite3_bind_parameter_count(statement) > 0) sqlite3_bind_int64(statement, 1, parameter);
        while (sqlite3_step(statement) == SQLITE_ROW) fn(statement);
        sqlite3_finalize(statement);
    }

    sqlite3* db_ = nullptr;
};

// An engine over a database of the bench's own, after its first scan.
struct ScannedEngine {
    ScannedEngine() {
        settings.Init(L"Kelmar Verozaru Bench", L"", L"LoggerRescan");
        ::DeleteFileW((settings.GetDataFolder() + L"\\Vostrel.data").c_str());
        engine.Initialize(nullptr, &settings);
    }
    TRVUtilities::TRVAppSettings settings;
    LoadPointEngine engine;
};

void RescanWithoutChanges(int rounds) {
    ScannedEngine scanned;
    const TRVUtilities::TRVAppSettings& settings = scanned.settings;
    LoadPointEngine& engine = scanned.engine;
    VostrelDatabase& db = *engine.GetDatabase();
    DatabaseLook look(settings.GetDataFolder() + L"\\Vostrel.data");
    std::printf("first scan stored %s\n",
                DescribeStoredLoadPoints(settings.GetDataFolder() + L"\\Vostrel.data").c_str());

    // The bare side reads exactly what a rescan reads: one rescan is taken
    // down call by call, and every key, value, folder and file it touched is
    // read again on its own, each once.
    ReadTrace trace;
    trace.IgnoreFolder(settings.GetDataFolder());
    trace.Start();
    engine.Rescan(0);
    trace.Stop();
    const ReadTrace::Counts& calls = trace.GetCounts();
    std::printf(
        "rescan reads: %llu key opens (%llu failed) of %zu distinct keys, %llu value queries "
        "(%zu distinct values), %llu value and %llu subkey enumeration calls, %llu folder "
        "listings, %llu file look-ups and %llu files read (%zu distinct files)\n",
        static_cast<unsigned long long>(calls.keyOpens),
        static_cast<unsigned long long>(calls.keyOpensFailed), trace.GetDistinctKeyCount(),
        static_cast<unsigned long long>(calls.valueQueries), trace.GetDistinctValueCount(),
        static_cast<unsigned long long>(calls.valueEnumerations),
        static_cast<unsigned long long>(calls.subkeyEnumerations),
        static_cast<unsigned long long>(calls.folderListings),
        static_cast<unsigned long long>(calls.fileAttributeQueries),
        static_cast<unsigned long long>(calls.fileReads), trace.GetDistinctFileCount());

    int lastEvent = 0;
    db.RequestLastKeyFromTable(lastEvent, L"ChangeEvents");
    const std::string contentBefore = look.ContentBesidesChangeEvents();
    // Every rescan ends its reading of the system settings with one
    // "settings scanned" event, which the protection service rechecks the
    // settings on: written whether or not anything changed, so a scan that
    // found nothing different commits it as its transaction's only write,
    // one flush of the disk. On a prefix of few load points that flush
    // weighs as much as the reads, and on a loaded machine more: the least a
    // rescan must do is the bare reads plus one commit of one row, made here
    // by plain SQLite with the service's connection settings in a file of the
    // same folder. The engine's own summary write is timed alone as well, so
    // that the rescan can also be shown without it. All sides in turns in
    // each round, so that the load of other work falls on them alike.
    const std::wstring commitPath = settings.GetDataFolder() + L"\\RescanCommit.data";
    ::DeleteFileW(commitPath.c_str());
    ::DeleteFileW((commitPath + L"-journal").c_str());
    sqlite3* commitDb = nullptr;
    const bool commitOpen =
        sqlite3_open_v2(TRVUtilities::WideToUtf8(commitPath).c_str(), &commitDb,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                        nullptr) == SQLITE_OK &&
        sqlite3_exec(commitDb,
                     "PRAGMA journal_mode = PERSIST; PRAGMA synchronous = NORMAL; "
                     "CREATE TABLE Rows (KEY INTEGER PRIMARY KEY, VALUE TEXT)",
                     nullptr, nullptr, nullptr) == SQLITE_OK;
    bool committed = commitOpen;
    std::vector<double> rescans, bares, commits, summaries;
    for (int i = 0; i < rounds; ++i) {
        auto start = Clock::now();
        engine.Rescan(0);
        rescans.push_back(Seconds(start));
        start = Clock::now();
        trace.Replay();
        bares.push_back(Seconds(start));
        start = Clock::now();
        committed = committed &&
                    sqlite3_exec(commitDb,
                                 "BEGIN; INSERT INTO Rows (VALUE) VALUES ('settings scanned'); "
                                 "COMMIT",
                                 nullptr, nullptr, nullptr) == SQLITE_OK;
        commits.push_back(Seconds(start));
        start = Clock::now();
        engine.RecordChangeEvent(L"", 0, 0, EVENT_SETTINGS_SCANNED, nullptr);
        summaries.push_back(Seconds(start));
    }
    sqlite3_close(commitDb);
    ::DeleteFileW(commitPath.c_str());
    ::DeleteFileW((commitPath + L"-journal").c_str());
    const bool rowsUnchanged = look.ContentBesidesChangeEvents() == contentBefore;
    // The summary is the scan's heartbeat, not a change; every other event
    // is. The bench wrote one summary of its own per round.
    const long long summaryEvents =
        look.Number("SELECT COUNT(*) FROM ChangeEvents WHERE KEY > ? AND EVENT_TYPE = 9",
                    lastEvent) -
        rounds;
    const long long changeEvents = look.Number(
        "SELECT COUNT(*) FROM ChangeEvents WHERE KEY > ? AND EVENT_TYPE <> 9", lastEvent);

    std::vector<double> withoutSummary, bareAndCommit;
    for (int i = 0; i < rounds; ++i) {
        withoutSummary.push_back(rescans[i] - summaries[i]);
        bareAndCommit.push_back(bares[i] + commits[i]);
    }
    const double rescan = Median(rescans);
    const double bare = Median(bares);
    const double summary = Median(summaries);
    const double rest = Median(withoutSummary);
    const double least = Median(bareAndCommit);
    // On a prefix filled like a PC the reads outweigh one flush many times:
    // its line holds the rescan against the bare reads alone, as it always has.
    if (IsPcSizedPrefix()) {
        std::printf("rescan: %d rounds, medians: %.2f ms per rescan against %.2f ms of bare reads, "
                    "ratio %.2fx (target <= 1.5x: %s)",
                    rounds, rescan * 1000, bare * 1000, rescan / bare,
                    rescan / bare <= 1.5 ? "met" : "MISSED");
    } else {
        std::printf("rescan: %d rounds, medians: %.2f ms per rescan against %.2f ms of bare reads "
                    "plus one commit of one row (%.2f ms of bare reads, %.2f ms of commit), "
                    "ratio %.2fx (target <= 1.5x: %s); against the bare reads alone %.2fx",
                    rounds, rescan * 1000, least * 1000, bare * 1000, Median(commits) * 1000,
                    rescan / least, committed && rescan / least <= 1.5 ? "met" : "MISSED",
                    rescan / bare);
        if (!committed) std::printf(" (the one-row commit FAILED)");
    }
    std::printf(
        "; of it the settings-scanned summary write alone %.2f ms, the rescan without it %.2f ms, "
        "ratio %.2fx; change events written: %lld; settings-scanned summaries: %lld; other "
        "tables %s\n",
        summary * 1000, rest * 1000, rest / bare, changeEvents, summaryEvents,
        rowsUnchanged ? "unchanged" : "CHANGED");
    std::fflush(stdout);
}

// Where a rescan's time goes: each part of one real rescan (LoadPointEngine::
// Rescan, with the full scan's transaction and the rows the later scans read
// under its lock) against the bare reads of that part alone, over a number of
// rounds. The parts are told apart by wrapping the engine's own scan steps:
// "begin" runs from the start of the rescan to its first step, "end" from its
// last step to the system-setting scan (deletions, the later scans' rows,
// commit), and the system-setting scan includes its summary write.
void ProfileRescan(int rounds) {
    ScannedEngine scanned;
    const TRVUtilities::TRVAppSettings& settings = scanned.settings;
    LoadPointEngine& engine = scanned.engine;
    EngineFamilies& families = engine.Families();

    struct Part {
        std::string name;
        ReadTrace trace;
        double scan = 0;  // of the rescan running now
        std::vector<double> scans, bares;  // per round
    };
    std::vector<std::unique_ptr<Part>> parts;
    auto add = [&parts](std::string name) {
        parts.push_back(std::make_unique<Part>());
        parts.back()->name = std::move(name);
        return parts.back().get();
    };
    // The part that runs now, since when, and whether its reads are taken down.
    Part* current = nullptr;
    Clock::time_point since;
    bool tracing = false;
    auto enter = [&](Part* next) {
        const auto now = Clock::now();
        if (current) {
            current->scan += std::chrono::duration<double>(now - since).count();
            if (tracing) current->trace.Stop();
        }
        current = next;
        since = now;
        if (current && tracing) current->trace.Start();
    };

    Part* begin = add("begin (hives, profiles, stored rows)");
    std::vector<std::pair<int, Part*>> stepParts;
    for (int step = 1; step <= 43; ++step) {
        if (families.scanSteps[step]) stepParts.emplace_back(step, add("step " + std::to_string(step)));
    }
    Part* end = add("end (deletions, rows, commit)");
    Part* systemSettings = families.systemSettingScan ? add("system settings (with summary)") : nullptr;
    Part* fileExtensions = families.fileExtensionScan ? add("file extensions") : nullptr;
    for (auto& [step, part] : stepParts) {
        families.scanSteps[step] = [&enter, end, part = part,
                                    run = families.scanSteps[step]](LoadPointEngine& e, int r) {
            enter(part);
            run(e, r);
            enter(end);
        };
    }
    if (systemSettings) {
        families.systemSettingScan = [&enter, systemSettings,
                                      run = families.systemSettingScan](LoadPointEngine& e, int r) {
            enter(systemSettings);
            run(e, r);
        };
    }
    if (fileExtensions) {
        families.fileExtensionScan = [&enter, fileExtensions,
                                      run = families.fileExtensionScan](LoadPointEngine& e, int r) {
            enter(fileExtensions);
            run(e, r);
        };
    }
    auto rescan = [&] {
        for (auto& part : parts) part->scan = 0;
        enter(begin);
        engine.Rescan(0);
        enter(nullptr);
    };
    for (auto& part : parts) part->trace.IgnoreFolder(settings.GetDataFolder());
    tracing = true;
    rescan();
    tracing = false;

    // The summary write alone, as the rescan measurement times it.
    std::vector<double> summaries;
    for (int i = 0; i < rounds; ++i) {
        rescan();
        for (auto& part : parts) part->scans.push_back(part->scan);
        for (auto& part : parts) {
            const auto start = Clock::now();
            part->trace.Replay();
            part->bares.push_back(Seconds(start));
        }
        const auto start = Clock::now();
        engine.RecordChangeEvent(L"", 0, 0, EVENT_SETTINGS_SCANNED, nullptr);
        summaries.push_back(Seconds(start));
    }
    // Medians: the machine is shared, and a round that other work slowed
    // down says nothing of the part.
    std::printf("rescan profile (%d rounds, medians in ms):\n", rounds);
    double scanTotal = 0, bareTotal = 0;
    for (auto& part : parts) {
        const ReadTrace::Counts& c = part->trace.GetCounts();
        const double scan = Median(part->scans);
        const double bare = Median(part->bares);
        std::printf("  %-38s %8.3f scan %8.3f bare  %6.2fx  %5llu opens %5llu queries %5zu keys\n",
                    part->name.c_str(), scan * 1000, bare * 1000, bare > 0 ? scan / bare : 0.0,
                    static_cast<unsigned long long>(c.keyOpens),
                    static_cast<unsigned long long>(c.valueQueries),
                    part->trace.GetDistinctKeyCount());
        scanTotal += scan;
        bareTotal += bare;
    }
    std::printf("  %-38s %8.3f scan %8.3f bare  %6.2fx\n", "whole rescan (sum of the medians)",
                scanTotal * 1000, bareTotal * 1000, scanTotal / bareTotal);
    // Already inside the system-setting scan's line; not added to the whole.
    std::printf("  %-38s %8.3f\n", "(a summary event alone)", Median(summaries) * 1000);
    std::fflush(stdout);
}

class NoSink : public ServiceStatusSink {
public:
    int Report(const SERVICE_STATUS&) override { return 1; }
};

// The stand-in driver beside this program on a pipe named after `stem`,
// with `arguments` after the pipe's; null when it did not start.
TRVUtilities::UniqueHandle StartStandIn(const std::wstring& stem, const std::wstring& arguments,
                                        std::wstring& pipe) {
    std::wstring dir = SelfPath();
    dir = dir.substr(0, dir.find_last_of(L'\\'));
    pipe = stem + std::to_wstring(::GetCurrentProcessId());
    const std::wstring ready = pipe + L"Ready";
    TRVUtilities::UniqueHandle readyEvent(::CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
    std::wstring command = L"\"" + dir + L"\\VostrelLookoutStandIn.exe\" --pipe " + pipe +
                           L" --ready-event " + ready + L" " + arguments;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &si, &pi))
        return TRVUtilities::UniqueHandle();
    TRVUtilities::UniqueHandle standIn(pi.hProcess);
    ::CloseHandle(pi.hThread);
    HANDLE waits[2] = {readyEvent.get(), standIn.get()};
    if (::WaitForMultipleObjects(2, waits, FALSE, 30000) != WAIT_OBJECT_0) {
        ::TerminateProcess(standIn.get(), 0);
        return TRVUtilities::UniqueHandle();
    }
    return standIn;
}

void IdleService(int seconds) {
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"Kelmar Verozaru Bench", L"", L"LoggerIdle");
    // A stand-in with nothing to report, for as long as the measurement runs.
    std::wstring pipe;
    TRVUtilities::UniqueHandle standIn =
        StartStandIn(L"VostrelBenchIdle", L"--timeout " + std::to_wstring(seconds + 120), pipe);
    if (!standIn) {
        std::printf("idle: the stand-in could not be started\n");
        return;
    }

    TRVUtilities::TRVLog log;
    DataCollector collector;
    collector.SetPort(CreateDriverPort(pipe));
    LoadPointEngine loadPoints;
    LoadPointServiceEngine engine(loadPoints, &log);
    LoggerServiceOptions options;
    options.controlDriver = false;
    LoggerService service(collector, engine, settings, log, options);
    NoSink sink;
    std::thread runner([&] { service.Run(sink); });
    // Start-up and the first scan are not idle time.
    ::Sleep(5000);
    FILETIME created, exited, kernel0, user0, kernel1, user1;
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel0, &user0);
    auto start = Clock::now();
    ::Sleep(static_cast<DWORD>(seconds) * 1000);
    ::GetProcessTimes(::GetCurrentProcess(), &created, &exited, &kernel1, &user1);
    const double wall = Seconds(start);
    auto ticks = [](const FILETIME& f) {
        return (static_cast<unsigned long long>(f.dwHighDateTime) << 32) | f.dwLowDateTime;
    };
    const double cpu = (ticks(kernel1) - ticks(kernel0) + ticks(user1) - ticks(user0)) / 1e7;
    service.Control(SERVICE_CONTROL_STOP);
    runner.join();
    ::TerminateProcess(standIn.get(), 0);
    std::printf(
        "idle: %.3f s of processor time in %.1f s = %.2f %% of one core "
        "(target <= 1 %%: %s)\n",
        cpu, wall, 100.0 * cpu / wall, 100.0 * cpu / wall <= 1 ? "met" : "MISSED");
}

const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// A registry file that writes `set` and removes `deleted` in the machine's
// Run key; true when it was written.
bool WriteRunKeyImport(const std::wstring& path, const std::vector<std::wstring>& set,
                       const std::vector<std::wstring>& deleted) {
    std::vector<std::pair<std::wstring, std::wstring>> values;
    for (const std::wstring& name : set) values.emplace_back(name, L"C:\\bench\\burst.exe");
    return testsupport::WriteFileBytes(
        path, testsupport::RegistryFileText(std::wstring(L"HKEY_LOCAL_MACHINE\\") + kRunKey,
                                            values, deleted));
}

void BurstImport(int count, int untouchedCount) {
    const std::wstring prefix =
        L"VostrelBenchBurst" + std::to_wstring(::GetCurrentProcessId()) + L"_";
    // The untouched values lie between the burst's in the key's order, so
    // that every delete moves some of them under a reader's index.
    std::vector<std::wstring> untouched, burst;
    const int total = count + untouchedCount;
    for (int i = 0; i < total; ++i) {
        wchar_t number[16];
        std::swprintf(number, 16, L"%05d", i);
        const bool kept = untouchedCount > 0 && i % (total / untouchedCount) == 0 &&
                          static_cast<int>(untouched.size()) < untouchedCount;
        (kept ? untouched : burst).push_back(prefix + number);
    }
    auto removeAll = [&] {
        for (const auto* names : {&untouched, &burst})
            for (const std::wstring& name : *names)
                ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kRunKey, name.c_str());
    };
    for (const std::wstring& name : untouched) {
        const std::wstring data = L"C:\\bench\\untouched.exe";
        ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kRunKey, name.c_str(), REG_SZ, data.c_str(),
                          static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
    }
    wchar_t temp[MAX_PATH];
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring addFile = std::wstring(temp) + prefix + L"add.reg";
    const std::wstring deleteFile = std::wstring(temp) + prefix + L"delete.reg";
    if (!WriteRunKeyImport(addFile, burst, {}) || !WriteRunKeyImport(deleteFile, {}, burst)) {
        std::printf("burst: the import files could not be written\n");
        removeAll();
        return;
    }

    std::wstring pipe;
    TRVUtilities::UniqueHandle standIn = StartStandIn(L"VostrelBenchBurst", L"--live", pipe);
    if (!standIn) {
        std::printf("burst: the stand-in could not be started\n");
        removeAll();
        return;
    }
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"Kelmar Verozaru Bench", L"", L"LoggerBurst");
    ::DeleteFileW((settings.GetDataFolder() + L"\\Vostrel.data").c_str());
    DataCollector collector;
    collector.SetPort(CreateDriverPort(pipe));
    LoadPointEngine engine;
    if (collector.Connect() != 1 || engine.Initialize(&collector, &settings) != 1) {
        std::printf("burst: the engine could not be started on the stand-in\n");
        ::TerminateProcess(standIn.get(), 0);
        removeAll();
        return;
    }
    DatabaseLook look(settings.GetDataFolder() + L"\\Vostrel.data");
    int lastEvent = 0;
    engine.GetDatabase()->RequestLastKeyFromTable(lastEvent, L"ChangeEvents");
    const std::string like = TRVUtilities::WideToUtf8(prefix) + "%";
    const std::string rowsSql =
        "SELECT COUNT(*) FROM LoadPoints WHERE LP_TYPE = ? AND ENTRY_NAME LIKE '" + like + "'";
    // Polls the stand-in and handles what it sends until the burst's rows
    // number `rows` (or five minutes pass); the seconds that took, or -1.
    auto untilRows = [&](long long rows, double settleSeconds) {
        const auto start = Clock::now();
        double reached = -1;
        while (Seconds(start) < 300) {
            collector.Poll();
            engine.ProcessQueue();
            if (reached < 0 && look.Number(rowsSql.c_str(), LP_RUN) == rows) reached = Seconds(start);
            if (reached >= 0 && Seconds(start) >= reached + settleSeconds) break;
            ::Sleep(10);
        }
        return reached;
    };
    const bool added = testsupport::ImportRegistryFile(addFile, 300000) == 0;
    const double addSeconds = untilRows(total, 0);
    const bool deleted = testsupport::ImportRegistryFile(deleteFile, 300000) == 0;
    // A false deletion is followed by a false "added" at the stand-in's next
    // look, at least once a second: those are waited for too.
    const double deleteSeconds = untilRows(untouchedCount, 3);

    std::map<std::string, std::map<long long, int>> events;
    for (const auto& [name, type] : look.TextAndNumber(
             ("SELECT x.PARAM_1, c.EVENT_TYPE FROM ChangeEvents c JOIN ExtendedEvent x ON "
              "x.CHANGE_EVENT_KEY = c.KEY WHERE c.KEY > ? AND x.PARAM_1 LIKE '" + like + "'")
                 .c_str(),
             lastEvent))
        ++events[name][type];
    long long falseEvents = 0, missing = 0;
    for (const std::wstring& name : untouched) {
        for (const auto& [type, n] : events[TRVUtilities::WideToUtf8(name)]) falseEvents += n;
    }
    for (const std::wstring& name : burst) {
        auto& seen = events[TRVUtilities::WideToUtf8(name)];
        for (const auto& [type, n] : seen) {
            const int expected = (type == EVENT_LP_ADDED || type == EVENT_LP_DELETED) ? 1 : 0;
            if (n > expected) falseEvents += n - expected;
        }
        missing += (seen[EVENT_LP_ADDED] == 0) + (seen[EVENT_LP_DELETED] == 0);
    }
    collector.Disconnect();
    ::TerminateProcess(standIn.get(), 0);
    removeAll();
    ::DeleteFileW(addFile.c_str());
    ::DeleteFileW(deleteFile.c_str());
    std::printf(
        "burst import: %d Run values beside %d untouched ones; added by one import%s in %.2f s "
        "to the last row, deleted by one%s in %.2f s to the last row; events missing: %lld; "
        "false events: %lld (target 0: %s)\n",
        count, untouchedCount, added ? "" : " (FAILED)", addSeconds, deleted ? "" : " (FAILED)",
        deleteSeconds, missing, falseEvents,
        falseEvents == 0 && missing == 0 && addSeconds >= 0 && deleteSeconds >= 0 ? "met"
                                                                                  : "missed");
    std::fflush(stdout);
}


// The memory a periodic scan holds for the records behind it, for `rows` Run
// values it finds added (written with no record), and that it writes them
// once its grace is over. The values are removed again, also those a run
// that was cut short left.
void HeldScanMemory(int rows) {
    const wchar_t* run = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
    const std::wstring stem = L"VostrelBenchHeld";
    auto removeValues = [&] {
        std::list<std::wstring> names;
        TRVUtilities::UniqueRegKey key;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, run, 0, KEY_ALL_ACCESS, key.put()) != ERROR_SUCCESS)
            return;
        wchar_t name[256];
        std::vector<std::wstring> ours;
        for (DWORD i = 0;; ++i) {
            DWORD chars = 256;
            if (::RegEnumValueW(key.get(), i, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            if (std::wstring(name, chars).rfind(stem, 0) == 0) ours.emplace_back(name, chars);
        }
        for (const std::wstring& value : ours) ::RegDeleteValueW(key.get(), value.c_str());
    };
    removeValues();
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"Kelmar Verozaru Bench", L"", L"LoggerHeld");
    ::DeleteFileW((settings.GetDataFolder() + L"\\Vostrel.data").c_str());
    // A queue as the service's, where nothing comes: the scan is held.
    DataCollector queue;
    LoadPointEngine engine;
    engine.Initialize(&queue, &settings);
    {
        TRVUtilities::UniqueRegKey key;
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, run, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                          key.put(), nullptr);
        for (int i = 0; i < rows; ++i) {
            wchar_t number[16];
            std::swprintf(number, 16, L"%05d", i);
            const std::wstring data = L"\"C:\\Program Files\\Bench Held\\tool" +
                                      std::wstring(number) + L".exe\" /background";
            ::RegSetValueExW(key.get(), (stem + number).c_str(), 0, REG_SZ,
                             reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
        }
    }
    const long long before = LiveHeapBytes();
    const auto start = Clock::now();
    engine.Rescan(0);
    const double scanSeconds = Seconds(start);
    const long long held = LiveHeapBytes() - before;
    const std::size_t parts = engine.HeldScanParts();
    // The worker's tick writes it once the grace is over.
    const __time64_t scanned = TRVUtilities::CurrentTime();
    while (TRVUtilities::CurrentTime() <= scanned + 3) ::Sleep(100);
    engine.ProcessQueue();
    LoadPointResultTable stored;
    int written = 0;
    if (engine.GetDatabase()->RequestLoadPointEntries(LP_RUN, stored)) {
        for (unsigned i = 0; i < stored.GetRowCount(); ++i)
            if (stored.GetEntryName(static_cast<int>(i)).rfind(stem, 0) == 0) ++written;
    }
    removeValues();
    const double perRow = rows > 0 ? static_cast<double>(held) / rows : 0;
    std::printf(
        "held scan: %d Run values added with no record, found by a periodic scan in %.2f s; "
        "parts held %zu; memory held until the grace is over %.2f MB, %.0f bytes a row "
        "(target <= 1024 bytes a row: %s); rows written after the grace: %d of %d (%s)\n",
        rows, scanSeconds, parts, held / 1048576.0, perRow,
        perRow <= 1024 && held > 0 ? "met" : "MISSED", written, rows,
        written == rows && engine.HeldScanParts() == 0 ? "all" : "MISSING");
    std::fflush(stdout);
}
// A fresh database of the engine's settings with `stored` Run rows the
// records do not name, all of the length of the new names.
std::unique_ptr<LoadPointEngine> EngineWithStoredRows(DataCollector& queue,
                                                      TRVUtilities::TRVAppSettings& settings,
                                                      int stored) {
    settings.Init(L"Kelmar Verozaru Bench", L"", L"LoggerStored");
    ::DeleteFileW((settings.GetDataFolder() + L"\\Vostrel.data").c_str());
    auto engine = std::make_unique<LoadPointEngine>();
    engine->Initialize(&queue, &settings);
    VostrelDatabase& db = *engine->GetDatabase();
    db.BeginTransaction();
    for (int i = 0; i < stored; ++i)
        db.AddLoadPointEntry(LP_RUN, L"", L"Stock" + std::to_wstring(100000 + i),
                             L"C:\\stock\\s.exe", L"");
    db.EndTransaction();
    return engine;
}

// Records a second for `values` new Run values by this program, queued as
// the collector queues them (stamped on receipt) and handled as the
// service's worker handles its backlog.
double NewValueRecordsPerSecond(int values, int stored) {
    DataCollector queue;
    TRVUtilities::TRVAppSettings settings;
    auto engine = EngineWithStoredRows(queue, settings, stored);
    const uint64_t self = ::GetCurrentProcessId();
    for (int i = 0; i < values; ++i)
        queue.Push(SetValueEntry(L"Fresh" + std::to_wstring(100000 + i), L"C:\\bench\\n.exe",
                                 self));
    const auto start = Clock::now();
    const int handled = engine->ProcessQueue();
    const double seconds = Seconds(start);
    // Every record a row of its own (the prefix's own Run values are there
    // too, from the engine's first scan).
    LoadPointResultTable rows;
    int fresh = 0;
    if (engine->GetDatabase()->RequestLoadPointEntries(LP_RUN, rows)) {
        for (unsigned i = 0; i < rows.GetRowCount(); ++i)
            if (rows.GetEntryName(static_cast<int>(i)).rfind(L"Fresh", 0) == 0) ++fresh;
    }
    if (handled != values || fresh != values) {
        std::printf("new values: %d of %d records handled, %d of their rows stored (MISSED)\n",
                    handled, values, fresh);
        return 0;
    }
    return values / seconds;
}

// A database of its own with `stored` rows of one type, for look-ups.
struct LookupDatabase {
    LookupDatabase(TRVUtilities::TRVAppSettings& settings, const std::wstring& name, int type,
                   int stored)
        : path(settings.GetDataFolder() + L"\\" + name), db(&settings, L"BenchLookup_DB_Log.txt") {
        ::DeleteFileW(path.c_str());
        open = db.OpenDatabase(path, 0) == 1;
        db.BeginTransaction();
        for (int i = 0; i < stored; ++i)
            db.AddLoadPointEntry(type, L"", L"Stock" + std::to_wstring(100000 + i), L"s.exe", L"");
        db.EndTransaction();
    }
    ~LookupDatabase() {
        db.Close();
        ::DeleteFileW(path.c_str());
    }
    std::wstring path;
    VostrelDatabase db;
    bool open = false;
};

// Milliseconds a look-up of a name not stored takes among 0, 5,000 and
// 20,000 rows of its type, and of a service among 0 and 10,000 service
// rows: the median of rounds that take turns between the databases, so
// that a change of the machine's load weighs on each alike. -1 for a
// database that did not open or a look-up that found a row.
std::vector<double> NewNameLookupMs() {
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"Kelmar Verozaru Bench", L"", L"LoggerLookup");
    struct Subject {
        std::unique_ptr<LookupDatabase> data;
        bool service;
        std::vector<double> rounds;
        bool found = false;
    };
    std::vector<Subject> subjects;
    const std::pair<int, bool> sizes[] = {{0, false}, {5000, false}, {20000, false},
                                          {0, true},  {10000, true}};
    for (const auto& [stored, service] : sizes)
        subjects.push_back({std::make_unique<LookupDatabase>(
                                settings, L"Lookup" + std::to_wstring(subjects.size()) + L".data",
                                service ? LP_SERVICE : LP_RUN, stored),
                            service});
    constexpr int kRounds = 7;
    constexpr int kLookups = 200;
    for (int round = 0; round < kRounds; ++round) {
        for (Subject& subject : subjects) {
            VostrelDatabase& db = subject.data->db;
            const auto start = Clock::now();
            for (int i = 0; i < kLookups; ++i) {
                LoadPointResultTable table;
                const std::wstring name = L"Fresh" + std::to_wstring(100000 + i);
                if (subject.service ? db.FindServiceEntry(L"", name, table)
                                    : db.FindLoadPointEntry(LP_RUN, L"", name, table))
                    subject.found = true;
            }
            subject.rounds.push_back(Seconds(start) * 1000.0 / kLookups);
        }
    }
    std::vector<double> ms;
    for (Subject& subject : subjects)
        ms.push_back(subject.data->open && !subject.found ? Median(subject.rounds) : -1);
    return ms;
}

void NewValuesAmongStoredRows(int values, int stored) {
    const double none = NewValueRecordsPerSecond(values, 0);
    const double many = NewValueRecordsPerSecond(values, stored);
    std::printf(
        "new values: %d new Run values recorded by one program: %.1f records/s with none "
        "stored, %.1f with %d stored; ratio %.2f (target >= 0.8: %s)\n",
        values, none, many, stored, none > 0 ? many / none : 0.0,
        none > 0 && many >= 0.8 * none ? "met" : "MISSED");
    const std::vector<double> ms = NewNameLookupMs();
    const double at0 = ms[0], at5k = ms[1], at20k = ms[2], service0 = ms[3], service10k = ms[4];
    std::printf(
        "look-up of a new name: %.3f ms among 0 rows of its type, %.3f ms among 5,000, "
        "%.3f ms among 20,000; ratio %.2fx (target <= 2x: %s)\n",
        at0, at5k, at20k, at0 > 0 ? at20k / at0 : 0.0,
        at0 > 0 && at5k > 0 && at20k > 0 && at20k <= 2 * at0 ? "met" : "MISSED");
    std::printf(
        "look-up of a new service: %.3f ms among 0 service rows, %.3f ms among 10,000; "
        "ratio %.2fx (target <= 2x: %s)\n",
        service0, service10k, service0 > 0 ? service10k / service0 : 0.0,
        service0 > 0 && service10k > 0 && service10k <= 2 * service0 ? "met" : "MISSED");
    std::fflush(stdout);
}
}  // namespace

int wmain(int argc, wchar_t** argv) {
    int idleSeconds = 60;
    int records = 10000;
    int rescanRounds = 15;
    bool onlyRescan = false;
    bool profile = false;
    bool populate = false;
    int burst = 1000;
    bool onlyBurst = false;
    int heldRows = 10000;
    bool onlyHeld = false;
    int newValues = 5000;
    int storedRows = 20000;
    bool onlyStored = false;
    if (!testsupport::ReadProgramOptions("bench_logger", argc, argv, 1,
                                         {{L"--burst", 1, 100000, &burst},
                                          {L"--held", 1, 1000000, &heldRows},
                                          {L"--idle-seconds", 1, 86400, &idleSeconds},
                                          {L"--new-values", 1, 100000, &newValues},
                                          {L"--records", 1, 1000000, &records},
                                          {L"--rescan-rounds", 1, 1000, &rescanRounds},
                                          {L"--stored", 1, 1000000, &storedRows}},
                                         {{L"--rescan-only", &onlyRescan},
                                          {L"--rescan-profile", &profile},
                                          {L"--populate-pc", &populate},
                                          {L"--burst-only", &onlyBurst},
                                          {L"--held-only", &onlyHeld},
                                          {L"--stored-only", &onlyStored}}))
        return 2;
    if (populate) return PopulatePcSizedPrefix();
    TRVUtilities::TRVDeviceMap::Init();
    if (profile) {
        ProfileRescan(rescanRounds);
        return 0;
    }
    if (onlyRescan) {
        RescanWithoutChanges(rescanRounds);
        return 0;
    }
    if (onlyBurst) {
        BurstImport(burst, 100);
        return 0;
    }
    if (onlyHeld) {
        HeldScanMemory(heldRows);
        return 0;
    }
    if (onlyStored) {
        NewValuesAmongStoredRows(newValues, storedRows);
        return 0;
    }
    RecordsThroughTheEngine(records, false);
    RecordsThroughTheEngine(records, true);
    RescanWithoutChanges(rescanRounds);
    IdleService(idleSeconds);
    BurstImport(burst, 100);
    HeldScanMemory(heldRows);
    NewValuesAmongStoredRows(newValues, storedRows);
    return 0;
}
