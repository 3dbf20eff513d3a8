// bench_logger: the logging service's costs against their bare minimum.
//   1. 10,000 driver records through the queue, the family handler and the
//      database, against inserting the rows they produce directly
//      (target: at most 2x).
//   2. A rescan that finds nothing changed, against bare enumeration of the
//      same keys (target: at most 1.5x, and no row written).
//   3. The idle service's processor time over 60 seconds with no changes
//      (target: at most 1 % of one core). --idle-seconds N shortens it.

#include <windows.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "DriverPort.h"
#include "Engine.h"
#include "RecordCollector.h"
#include "RecordParser.h"
#include "ServiceEngine.h"
#include "ServiceShell.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace {

using Clock = std::chrono::steady_clock;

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
        "ratio %.2fx (target <= 2x)\n",
        knownProcess ? "acting process known" : "acting process unknown", handled, engineSeconds,
        handled / engineSeconds, directSeconds, engineSeconds / directSeconds);
    std::fflush(stdout);
}

void EnumerateKey(HKEY root, const std::wstring& path, int subkeys) {
    HKEY key = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return;
    wchar_t name[16384];
    BYTE data[2048];
    for (DWORD i = 0;; ++i) {
        DWORD n = 16384, size = sizeof(data), type = 0;
        LONG r = subkeys ? ::RegEnumKeyExW(key, i, name, &n, nullptr, nullptr, nullptr, nullptr)
                         : ::RegEnumValueW(key, i, name, &n, nullptr, &type, data, &size);
        if (r == ERROR_NO_MORE_ITEMS || (r != ERROR_SUCCESS && r != ERROR_MORE_DATA)) break;
    }
    ::RegCloseKey(key);
}

void BareEnumeration(const std::list<std::wstring>& hives) {
    const std::wstring cv = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\";
    const std::wstring nt = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\";
    const std::wstring wcv = L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows\\CurrentVersion\\";
    const std::wstring wnt = L"SOFTWARE\\Wow6432Node\\Microsoft\\Windows NT\\CurrentVersion\\";
    for (const auto& p : {cv + L"Run", cv + L"RunOnce", cv + L"Policies\\Explorer\\Run",
                          nt + L"Winlogon", nt + L"Winlogon", wcv + L"Run", wcv + L"RunOnce",
                          wcv + L"Policies\\Explorer\\Run", wnt + L"Winlogon", wnt + L"Winlogon"})
        EnumerateKey(HKEY_LOCAL_MACHINE, p, 0);
    EnumerateKey(HKEY_LOCAL_MACHINE, nt + L"Winlogon\\Notify", 1);
    EnumerateKey(HKEY_LOCAL_MACHINE, wnt + L"Winlogon\\Notify", 1);
    for (const std::wstring& hive : hives) {
        for (const auto& p :
             {cv + L"Run", cv + L"RunOnce", cv + L"Policies\\Explorer\\Run", nt + L"Windows",
              nt + L"Windows", nt + L"Winlogon", std::wstring(L"Control Panel\\Desktop")})
            EnumerateKey(HKEY_USERS, hive + L"\\" + p, 0);
    }
}

void RescanWithoutChanges(int rounds) {
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"Kelmar Verozaru Bench", L"", L"LoggerRescan");
    ::DeleteFileW((settings.GetDataFolder() + L"\\Vostrel.data").c_str());
    LoadPointEngine engine;
    engine.Initialize(nullptr, &settings);
    VostrelDatabase& db = *engine.GetDatabase();
    int eventsBefore = 0, eventsAfter = 0;
    db.RequestLastKeyFromTable(eventsBefore, L"ChangeEvents");
    auto start = Clock::now();
    for (int i = 0; i < rounds; ++i) engine.Rescan(0);
    const double rescan = Seconds(start) / rounds;
    db.RequestLastKeyFromTable(eventsAfter, L"ChangeEvents");
    start = Clock::now();
    for (int i = 0; i < rounds; ++i) BareEnumeration(engine.GetUserHives());
    const double bare = Seconds(start) / rounds;
    std::printf(
        "rescan: %.2f ms per rescan, bare enumeration %.2f ms; ratio %.2fx "
        "(target <= 1.5x); change events written: %d\n",
        rescan * 1000, bare * 1000, rescan / bare, eventsAfter - eventsBefore);
    std::fflush(stdout);
}

class NoSink : public ServiceStatusSink {
public:
    int Report(const SERVICE_STATUS&) override { return 1; }
};

void IdleService(int seconds) {
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"Kelmar Verozaru Bench", L"", L"LoggerIdle");
    // A stand-in with nothing to report, for as long as the measurement runs.
    wchar_t folder[MAX_PATH];
    ::GetModuleFileNameW(nullptr, folder, MAX_PATH);
    std::wstring dir = folder;
    dir = dir.substr(0, dir.find_last_of(L'\\'));
    const std::wstring pipe = L"VostrelBenchIdle" + std::to_wstring(::GetCurrentProcessId());
    const std::wstring ready = L"VostrelBenchIdleReady" + std::to_wstring(::GetCurrentProcessId());
    TRVUtilities::UniqueHandle readyEvent(::CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
    std::wstring command = L"\"" + dir + L"\\VostrelLookoutStandIn.exe\" --pipe " + pipe +
                           L" --ready-event " + ready + L" --timeout " +
                           std::to_wstring(seconds + 120);
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                          nullptr, nullptr, &si, &pi)) {
        std::printf("idle: the stand-in could not be started\n");
        return;
    }
    TRVUtilities::UniqueHandle standIn(pi.hProcess);
    ::CloseHandle(pi.hThread);
    ::WaitForSingleObject(readyEvent.get(), 30000);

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
        "(target <= 1 %%)\n",
        cpu, wall, 100.0 * cpu / wall);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int idleSeconds = 60;
    int records = 10000;
    for (int i = 1; i + 1 < argc; ++i) {
        if (std::wstring(argv[i]) == L"--idle-seconds") idleSeconds = _wtoi(argv[i + 1]);
        if (std::wstring(argv[i]) == L"--records") records = _wtoi(argv[i + 1]);
    }
    TRVUtilities::TRVDeviceMap::Init();
    RecordsThroughTheEngine(records, false);
    RecordsThroughTheEngine(records, true);
    RescanWithoutChanges(5);
    IdleService(idleSeconds);
    return 0;
}
