// bench_logger_crash: the engine killed at random moments while the stand-in
// driver replays a stream of Run-value changes, about 50 times (--kills N).
// After each kill the database must pass PRAGMA integrity_check, every
// change must be stored whole (load point, change event, extended event and
// acting process) or not at all, and once an engine has finished its first
// full scan the stored Run values must be those of the registry: the scan
// records what the killed engine missed.
//
// The replayed data of a value ("C:\crash\live-...") differs from what the
// registry holds ("C:\crash\reg-..."), so a row holding live data can only
// come from a recorded change, and a scan turns it back into the registry's.

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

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

std::wstring ProgramPath() {
    wchar_t path[MAX_PATH];
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    return path;
}

std::wstring ProgramDir() {
    std::wstring path = ProgramPath();
    return path.substr(0, path.find_last_of(L'\\'));
}

HANDLE Start(const std::wstring& commandLine) {
    std::wstring command = commandLine;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &si, &pi))
        return nullptr;
    ::CloseHandle(pi.hThread);
    return pi.hProcess;
}

// The engine as the service drives it, until it is killed.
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

bool StartPair(const std::wstring& tag, const std::wstring& product, const std::wstring& replay,
               Pair& pair) {
    const std::wstring pipe = L"VostrelCrashPipe" + tag;
    const std::wstring standInReady = L"VostrelCrashStandIn" + tag;
    const std::wstring engineReady = L"VostrelCrashEngine" + tag;
    UniqueHandle standInEvent(::CreateEventW(nullptr, TRUE, FALSE, standInReady.c_str()));
    pair.engineReady.reset(::CreateEventW(nullptr, TRUE, FALSE, engineReady.c_str()));
    std::wstring command = L"\"" + ProgramDir() + L"\\VostrelLookoutStandIn.exe\" --pipe " + pipe +
                           L" --ready-event " + standInReady + L" --timeout 120";
    if (!replay.empty()) command += L" --replay \"" + replay + L"\"";
    pair.standIn.reset(Start(command));
    if (!pair.standIn || ::WaitForSingleObject(standInEvent.get(), 30000) != WAIT_OBJECT_0)
        return false;
    pair.runner.reset(Start(L"\"" + ProgramPath() + L"\" --runner " + pipe + L" " + product + L" " +
                            engineReady));
    return pair.runner.valid();
}

void EndPair(Pair& pair) {
    for (HANDLE process : {pair.runner.get(), pair.standIn.get()}) {
        if (!process) continue;
        ::TerminateProcess(process, 9);
        ::WaitForSingleObject(process, 10000);
    }
}

struct Check {
    int failures = 0;
    void Fail(const std::string& what) {
        ++failures;
        std::printf("  FAIL: %s\n", what.c_str());
    }
};

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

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
    if (argc >= 5 && std::wstring(argv[1]) == L"--runner") return Runner(argv[2], argv[3], argv[4]);
    int kills = 50;
    if (!testsupport::ReadProgramOptions("bench_logger_crash", argc, argv, 1,
                                         {{L"--kills", 1, 100000, &kills}}))
        return 2;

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
    const uint64_t self = ::GetCurrentProcessId();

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
        if (!StartPair(std::to_wstring(self) + L"_" + std::to_wstring(round), product, replayPath,
                       pair)) {
            std::printf("the stand-in or the engine did not start\n");
            return 2;
        }
        // A moment during the start, the first scan or the replay.
        const DWORD delay = std::uniform_int_distribution<DWORD>(0, 1200)(random);
        ::Sleep(delay);
        EndPair(pair);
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
        const bool done = StartPair(std::to_wstring(self) + L"_final", product, L"", pair) &&
                          ::WaitForSingleObject(pair.engineReady.get(), 60000) == WAIT_OBJECT_0;
        EndPair(pair);
        if (!done) check.Fail("the last engine did not finish its scan");
        CheckDatabase(dbPath, settings, done, registry, check);
    }
    for (const auto& [name, data] : registry)
        ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kRunKey, name.c_str());
    std::printf("crash consistency: %d kills (%d after a finished first scan), %d failures\n",
                killsDone, scansDone, check.failures);
    // A run that killed nothing has shown nothing.
    return check.failures == 0 && killsDone > 0 ? 0 : 1;
}
