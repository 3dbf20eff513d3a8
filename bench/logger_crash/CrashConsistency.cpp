// bench_logger_crash: the engine killed at random moments while the stand-in
// driver replays a stream of Run-value changes, about 50 times (--kills N).
// After each kill the database must pass PRAGMA integrity_check, every
// change must be stored whole (load point, change event, extended event and
// acting process) or not at all, and once an engine has finished its first
// full scan the stored Run values must be those of the registry: the scan
// records what the killed engine missed.
//
// Then the stop storm (StopStorm.h): --stops N rounds over --stored-rows N
// Run values (50 over 45,000); --stops-only runs it alone.
//
// The replayed data of a value ("C:\crash\live-...") differs from what the
// registry holds ("C:\crash\reg-..."), so a row holding live data can only
// come from a recorded change, and a scan turns it back into the registry's.

#include <windows.h>
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ChildProcess.h"
#include "port/DriverPort.h"
#include "port/DriverPortReplay.h"
#include "engine/Engine.h"
#include "port/RecordCollector.h"
#include "port/RecordParser.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Handles.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "sqlite3.h"
#include "testsupport/Arguments.h"
#include "testsupport/TestSupport.h"
#include "StopStorm.h"

namespace {

using TRVUtilities::UniqueHandle;

const wchar_t* kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kRunNative =
    L"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const std::wstring kPrefix = L"VostrelCrash";

std::string Utf16z(const std::wstring& text) {
    return std::string(reinterpret_cast<const char*>(text.c_str()), (text.size() + 1) * 2);
}

std::string RegistryRecord(uint32_t code, const std::wstring& name, const std::wstring& data,
                           uint64_t pid) {
    std::string bytes = Utf16z(kRunNative) + Utf16z(name);
    if (code == Lookout::kRegistrySetValue) bytes += Utf16z(data);
    LookoutRecord header;
    header.dataLength = static_cast<uint32_t>(bytes.size());
    header.processId = pid;
    header.eventCode = code;
    header.subCode = REG_SZ;
    std::string out;
    AppendLookoutRecord(out, header, bytes.data(), bytes.size());
    return out;
}

// The engine as the service drives it, until it is killed. Its exit codes
// say why it ended by itself: 2 no connection to the stand-in's pipe, 3 the
// pipe failed.
int Runner(const std::wstring& pipe, const std::wstring& product, const std::wstring& ready) {
    TRVUtilities::TRVDeviceMap::Init();
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"Kelmar Verozaru Bench", L"", product);
    DataCollector collector;
    collector.SetPort(CreateDriverPort(pipe));
    if (!collector.Connect()) return 2;
    LoadPointEngine engine;
    engine.Initialize(&collector, &settings);
    UniqueHandle readyEvent(::OpenEventW(EVENT_MODIFY_STATE, FALSE, ready.c_str()));
    if (readyEvent) ::SetEvent(readyEvent.get());
    for (;;) {
        int polled = collector.Poll();
        if (polled < 0) return 3;
        if (engine.ProcessQueue() == 0 && polled == 0) ::Sleep(1);
    }
}

// A stand-in serving `replay` (none: nothing) and an engine runner on its
// pipe; engineReady is set once the runner's first scan is written.
struct Pair {
    UniqueHandle standIn;
    UniqueHandle runner;
    UniqueHandle engineReady;
};

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// The last line the stand-in wrote to its log, for a start that failed.
std::string LastLine(const std::wstring& path) {
    std::string text, line;
    if (FILE* file = _wfopen(path.c_str(), L"rb")) {
        char buffer[4096];
        size_t n;
        while ((n = std::fread(buffer, 1, sizeof(buffer), file)) > 0) text.append(buffer, n);
        std::fclose(file);
    }
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    const size_t start = text.find_last_of('\n');
    line = start == std::string::npos ? text : text.substr(start + 1);
    return line.empty() ? "nothing" : "\"" + line + "\"";
}

std::string ExitText(HANDLE process) {
    DWORD code = 0;
    if (!::GetExitCodeProcess(process, &code) || code == STILL_ACTIVE) return "it still runs";
    return "it ended with exit code " + std::to_string(code);
}

// Starts the pair; "" when both run, else why not (what started is ended by
// EndPair all the same).
std::string StartPair(const std::wstring& tag, const std::wstring& product,
                      const std::wstring& replay, const std::wstring& logPath, Pair& pair) {
    const std::wstring pipe = L"VostrelCrashPipe" + tag;
    const std::wstring standInReady = L"VostrelCrashStandIn" + tag;
    const std::wstring engineReady = L"VostrelCrashEngine" + tag;
    UniqueHandle standInEvent(::CreateEventW(nullptr, TRUE, FALSE, standInReady.c_str()));
    pair.engineReady.reset(::CreateEventW(nullptr, TRUE, FALSE, engineReady.c_str()));
    if (!standInEvent || !pair.engineReady)
        return "the ready events could not be made (error " + std::to_string(::GetLastError()) +
               ")";
    std::wstring command = L"\"" + testsupport::ProgramDir() +
                           L"\\VostrelLookoutStandIn.exe\" --pipe " + pipe + L" --ready-event " +
                           standInReady + L" --timeout 120";
    if (!replay.empty()) command += L" --replay \"" + replay + L"\"";
    SECURITY_ATTRIBUTES inherited{sizeof(inherited), nullptr, TRUE};
    TRVUtilities::UniqueFile log(::CreateFileW(logPath.c_str(), GENERIC_WRITE, FILE_SHARE_READ,
                                               &inherited, CREATE_ALWAYS, 0, nullptr));
    DWORD error = 0;
    pair.standIn.reset(
        logger_crash::StartDetached(command, log.valid() ? log.get() : nullptr, error));
    log.reset();
    if (!pair.standIn) return "the stand-in did not start (error " + std::to_string(error) + ")";
    const HANDLE waits[] = {standInEvent.get(), pair.standIn.get()};
    if (::WaitForMultipleObjects(2, waits, FALSE, 30000) != WAIT_OBJECT_0)
        return "the stand-in was not ready within 30 s (" + ExitText(pair.standIn.get()) +
               "; it said " + LastLine(logPath) + ")";
    pair.runner.reset(logger_crash::StartDetached(L"\"" + testsupport::ProgramPath() +
                                                      L"\" --runner " + pipe + L" " + product +
                                                      L" " + engineReady,
                                                  nullptr, error));
    if (!pair.runner) return "the engine did not start (error " + std::to_string(error) + ")";
    return {};
}

// Ends the pair and whatever it left: a process the pair started (a console
// host among them) would outlive the kill and hold the run's Wine session
// open. What was found left (and ended) is said in `said`.
struct Ended {
    std::string said;
    bool all = true;
};

// When a process started, 0 when unknown.
uint64_t StartTime(HANDLE process) {
    FILETIME created{}, exited{}, kernel{}, user{};
    if (!process || !::GetProcessTimes(process, &created, &exited, &kernel, &user)) return 0;
    return (static_cast<uint64_t>(created.dwHighDateTime) << 32) | created.dwLowDateTime;
}

Ended EndPair(Pair& pair) {
    // A process id is known with its start time: once the pair has ended,
    // its ids may be another process's, and a process that started before
    // the pair (the prefix's services.exe, say, whose parent's id the runner
    // was given again) is no child of it.
    std::vector<DWORD> pairIds;
    std::vector<uint64_t> pairStarts;
    for (HANDLE process : {pair.runner.get(), pair.standIn.get()}) {
        if (!process) continue;
        pairIds.push_back(::GetProcessId(process));
        pairStarts.push_back(StartTime(process));
        ::TerminateProcess(process, 9);
    }
    Ended ended;
    for (HANDLE process : {pair.runner.get(), pair.standIn.get()}) {
        if (process && ::WaitForSingleObject(process, 10000) != WAIT_OBJECT_0) {
            ended.said += " process " + std::to_string(::GetProcessId(process)) + " did not end;";
            ended.all = false;
        }
    }
    // Their children, and the children's children: every one of them ended
    // too, and named.
    for (size_t next = 0; next < pairIds.size(); ++next) {
        TRVUtilities::UniqueFile snapshot(::CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
        if (!snapshot) break;
        PROCESSENTRY32W entry{};
        entry.dwSize = sizeof(entry);
        for (BOOL more = ::Process32FirstW(snapshot.get(), &entry); more;
             more = ::Process32NextW(snapshot.get(), &entry)) {
            if (entry.th32ParentProcessID != pairIds[next]) continue;
            UniqueHandle child(
                ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                              FALSE, entry.th32ProcessID));
            const uint64_t started = StartTime(child.get());
            if (!started || !pairStarts[next] || started < pairStarts[next]) continue;
            pairIds.push_back(entry.th32ProcessID);
            pairStarts.push_back(started);
            const bool gone = child && ::TerminateProcess(child.get(), 9) &&
                              ::WaitForSingleObject(child.get(), 10000) == WAIT_OBJECT_0;
            ended.said += " " + Narrow(entry.szExeFile) + " (process " +
                          std::to_string(entry.th32ProcessID) +
                          ") left: " + (gone ? "ended;" : "did NOT end;");
            ended.all = ended.all && gone;
        }
    }
    return ended;
}

struct Check {
    int failures = 0;
    void Fail(const std::string& what) {
        ++failures;
        std::printf("  FAIL: %s\n", what.c_str());
    }
};

void CheckDatabase(const std::wstring& path, const TRVUtilities::TRVAppSettings& settings,
                   bool scanDone, const std::map<std::wstring, std::wstring>& registry,
                   Check& check) {
    sqlite3* raw = nullptr;
    std::string utf8 = Narrow(path);
    // Read-write, as the restarted service opens it: a transaction the kill
    // cut short is rolled back from its journal first.
    if (sqlite3_open_v2(utf8.c_str(), &raw, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
        check.Fail("the database does not open");
        sqlite3_close(raw);
        return;
    }
    std::string result;
    sqlite3_exec(
        raw, "PRAGMA integrity_check",
        [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0] ? values[0] : "";
            return 0;
        },
        &result, nullptr);
    sqlite3_close(raw);
    if (result != "ok") check.Fail("integrity_check: " + result);

    VostrelDatabase db(&settings, L"CrashCheck_DB_Log.txt");
    if (!db.OpenDatabase(path, 0)) {
        check.Fail("the database does not open");
        return;
    }
    ChangeEventResultTable events;
    db.RequestChangeEvents(events);
    std::map<int, int> eventTypes;
    for (unsigned i = 0; i < events.GetRowCount(); ++i) {
        const int r = static_cast<int>(i);
        const int type = events.GetEventType(r);
        eventTypes[events.GetKey(r)] = type;
        if (type != EVENT_LP_ADDED && type != EVENT_LP_CHANGED) continue;
        ExtendedEventResultTable ext;
        if (!db.FindExtendedEventEntryWithChangeKey(events.GetKey(r), ext) || !ext.HasRows())
            check.Fail("change event " + std::to_string(events.GetKey(r)) + " has no details");
        ProcessResultTable process;
        const int processKey = events.GetProcessEntryKey(r);
        if (processKey < 1 || !db.FindProcessEntry(processKey, process, 1) || !process.HasRows())
            check.Fail("change event " + std::to_string(events.GetKey(r)) + " has no process");
    }
    LoadPointResultTable rows;
    db.RequestLoadPointEntries(LP_RUN, rows);
    std::map<std::wstring, std::wstring> stored;
    for (unsigned i = 0; i < rows.GetRowCount(); ++i) {
        const int r = static_cast<int>(i);
        const std::wstring name = rows.GetEntryName(r);
        if (name.compare(0, kPrefix.size(), kPrefix) != 0) continue;
        stored[name] = rows.GetCommandLine(r);
        if (rows.GetCommandLine(r).find(L"\\live-") == std::wstring::npos) continue;
        // Live data: only a whole recorded change can have put it there.
        const int changeKey = rows.GetChangeEventKey(r);
        auto type = eventTypes.find(changeKey);
        if (changeKey < 1 || type == eventTypes.end() ||
            (type->second != EVENT_LP_ADDED && type->second != EVENT_LP_CHANGED)) {
            check.Fail("row " + Narrow(name) + " holds live data without its change event");
            continue;
        }
        ExtendedEventResultTable ext;
        if (db.FindExtendedEventEntryWithChangeKey(changeKey, ext) && ext.HasRows()) {
            ExtendedEventData details(ext, 0);
            if (details.GetParam4() != rows.GetCommandLine(r))
                check.Fail("row " + Narrow(name) + " and its details disagree");
        }
    }
    if (scanDone) {
        for (const auto& [name, data] : registry) {
            auto it = stored.find(name);
            // Live data may stand in for a value the scan already saw.
            if (it == stored.end()) check.Fail("the scan missed " + Narrow(name));
        }
        for (const auto& [name, data] : stored) {
            if (!registry.count(name))
                check.Fail("row of the deleted value " + Narrow(name) + " kept");
        }
    }
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // The child mode takes its three values and nothing more.
    if (argc >= 5 && std::wstring(argv[1]) == L"--runner")
        return testsupport::ReadProgramOptions("bench_logger_crash --runner", argc, argv, 5, {})
                   ? Runner(argv[2], argv[3], argv[4])
                   : 2;
    if (argc >= 6 && std::wstring(argv[1]) == L"--stop-round")
        return testsupport::ReadProgramOptions("bench_logger_crash --stop-round", argc, argv, 6, {})
                   ? StopRound(argv[2], argv[3], argv[4], argv[5])
                   : 2;
    int kills = 50;
    int stops = 50;
    int storedRows = 45000;
    bool onlyStops = false;
    if (!testsupport::ReadProgramOptions("bench_logger_crash", argc, argv, 1,
                                         {{L"--kills", 1, 100000, &kills},
                                          {L"--stops", 1, 100000, &stops},
                                          {L"--stored-rows", 1, 1000000, &storedRows}},
                                         {{L"--stops-only", &onlyStops}}))
        return 2;
    if (onlyStops) return StopStorm(stops, storedRows);

    const std::wstring product = L"LoggerCrash" + std::to_wstring(::GetCurrentProcessId());
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"Kelmar Verozaru Bench", L"", product);
    const std::wstring dbPath = settings.GetDataFolder() + L"\\Vostrel.data";
    const std::wstring replayPath = settings.GetDataFolder() + L"\\crash.vlkr";
    std::mt19937 random(12345);
    std::map<std::wstring, std::wstring> registry;
    Check check;
    int scansDone = 0;
    int killsDone = 0;
    int roundsNotStarted = 0;
    const uint64_t self = ::GetCurrentProcessId();
    const std::wstring standInLog = settings.GetDataFolder() + L"\\standin.log";

    for (int round = 0; round < kills; ++round) {
        // The registry changes first; the replay carries the live records of
        // the same values (with other data), one per batch.
        std::vector<ReplayBatch> batches;
        for (int i = 0; i < 8; ++i) {
            const std::wstring name = kPrefix + std::to_wstring(round) + L"_" + std::to_wstring(i);
            const std::wstring data = L"C:\\crash\\reg-" + name + L".exe";
            ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, kRunKey, name.c_str(), REG_SZ, data.c_str(),
                              static_cast<DWORD>((data.size() + 1) * 2));
            registry[name] = data;
            batches.push_back({1, RegistryRecord(Lookout::kRegistrySetValue, name,
                                                 L"C:\\crash\\live-" + name + L".exe", self)});
        }
        if (round > 0) {
            const std::wstring gone = kPrefix + std::to_wstring(round - 1) + L"_0";
            ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kRunKey, gone.c_str());
            registry.erase(gone);
            batches.push_back({1, RegistryRecord(Lookout::kRegistryDeleteValue, gone, L"", self)});
        }
        std::string encoded = EncodeReplayFile(batches);
        FILE* file = _wfopen(replayPath.c_str(), L"wb");
        if (!file) return 2;
        std::fwrite(encoded.data(), 1, encoded.size(), file);
        std::fclose(file);

        Pair pair;
        const std::string notStarted =
            StartPair(std::to_wstring(self) + L"_" + std::to_wstring(round), product, replayPath,
                      standInLog, pair);
        // A moment during the start, the first scan or the replay.
        const DWORD delay = std::uniform_int_distribution<DWORD>(0, 1200)(random);
        if (notStarted.empty()) ::Sleep(delay);
        // An engine that ended by itself before the kill was not killed.
        DWORD engineCode = STILL_ACTIVE;
        if (pair.runner) ::GetExitCodeProcess(pair.runner.get(), &engineCode);
        const Ended left = EndPair(pair);
        if (!left.said.empty()) std::printf("round %d:%s\n", round + 1, left.said.c_str());
        if (!left.all)
            check.Fail("round " + std::to_string(round + 1) + ": a process would not end");
        if (!notStarted.empty() || engineCode != STILL_ACTIVE) {
            check.Fail("round " + std::to_string(round + 1) + ": " +
                       (notStarted.empty()
                            ? "the engine ended by itself with exit code " +
                                  std::to_string(engineCode) + " before it was killed"
                            : notStarted));
            std::fflush(stdout);
            // A machine that cannot start the pair three times running will
            // not start it again: the run stops with what it found.
            if (++roundsNotStarted == 3) break;
            continue;
        }
        roundsNotStarted = 0;
        const bool scanDone = ::WaitForSingleObject(pair.engineReady.get(), 0) == WAIT_OBJECT_0;
        scansDone += scanDone ? 1 : 0;
        const int before = check.failures;
        if (::GetFileAttributesW(dbPath.c_str()) != INVALID_FILE_ATTRIBUTES)
            CheckDatabase(dbPath, settings, scanDone, registry, check);
        ++killsDone;
        std::printf("kill %2d after %4lu ms (%s): %s\n", round + 1, delay,
                    scanDone ? "after the first scan" : "before the first scan ended",
                    check.failures == before ? "consistent" : "INCONSISTENT");
        std::fflush(stdout);
    }

    // A last engine runs its first scan to the end: it must find everything.
    {
        Pair pair;
        const std::string notStarted =
            StartPair(std::to_wstring(self) + L"_final", product, L"", standInLog, pair);
        const bool done = notStarted.empty() &&
                          ::WaitForSingleObject(pair.engineReady.get(), 60000) == WAIT_OBJECT_0;
        const Ended left = EndPair(pair);
        if (!left.said.empty()) std::printf("last engine:%s\n", left.said.c_str());
        if (!left.all) check.Fail("the last engine's round: a process would not end");
        if (!notStarted.empty())
            check.Fail("the last engine's round: " + notStarted);
        else if (!done)
            check.Fail("the last engine did not finish its scan");
        CheckDatabase(dbPath, settings, done, registry, check);
    }
    for (const auto& [name, data] : registry)
        ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kRunKey, name.c_str());
    std::printf("crash consistency: %d kills (%d after a finished first scan), %d failures\n",
                killsDone, scansDone, check.failures);
    std::fflush(stdout);
    const int storm = StopStorm(stops, storedRows);
    // A run that killed nothing has shown nothing.
    return check.failures == 0 && killsDone > 0 && storm == 0 ? 0 : 1;
}
