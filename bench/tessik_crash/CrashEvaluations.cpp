// bench_tessik_crash: the protection service killed at a random moment while
// it evaluates a burst of 30 changed Run entries, then started again, 30
// times (--kills N). After each restart has handled the burst, every change
// of it must have been evaluated exactly once: one evaluation report naming
// it, one evaluation alert and one row of the service's own ("no action")
// for its load point. A change evaluated twice is a repeat, one never
// evaluated a loss; both are counted over all kills and must be 0.
//
// The service's work (the work object VostrelTessik.exe runs on its work
// thread, started and run the same way) runs in a child process of this
// program, "--work", on the product's data folder (put aside and restored,
// as bench_tessik does), and is ended by TerminateProcess: Wine's service
// control manager does not notice a killed service process, so the service
// shell itself is left out. The logging service does not run: the bench
// writes the change events. The profile is Off (every change evaluated, nothing
// quarantined) and nothing listens where the rating service and the console
// would be, so no survey or console request stands in the way.

#include <windows.h>
#include <objbase.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "TRVUtilities/Registry.h"
#include "TRVUtilities/ServerAddress.h"
#include "TRVUtilities/Services.h"
#include "TessikBenchKit.h"
#include "service/TessikSettings.h"
#include "service/TessikWork.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Environment.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/TessikProfileType.h"
#include "testsupport/Arguments.h"

namespace {

using namespace tessikbench;
using Clock = std::chrono::steady_clock;

constexpr int kBurst = 30;
constexpr int kEvaluationAlert = 1;
constexpr int kApprovedAlert = 6;

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

struct BurstCount {
    int repeats = 0;
    int losses = 0;
    int evaluatedBeforeKill = 0;  // changes whose report existed when the kill came
};

// What one burst left: per load point, the evaluation alerts after
// firstAlert and the service's own rows after lastEvent, and whether its
// report names the burst's change.
BurstCount CountBurst(VostrelDatabase& db, const std::vector<int>& points,
                      const std::vector<int>& events, int firstAlert, int lastEvent) {
    std::map<int, int> alerts, ownRows;
    AlertResultTable alertRows;
    if (db.RequestAlertEntries(alertRows, firstAlert + 1)) {
        for (int r = 0; r < static_cast<int>(alertRows.GetRowCount()); ++r) {
            const int type = alertRows.GetAlertType(r);
            if (type == kEvaluationAlert || type == kApprovedAlert) ++alerts[alertRows.GetIntVal1(r)];
        }
    }
    ChangeEventResultTable own;
    if (db.RequestChangeEvents(own, lastEvent + 1)) {
        for (int r = 0; r < static_cast<int>(own.GetRowCount()); ++r)
            if (own.GetEventType(r) == EVENT_LP_REFRESH) ++ownRows[own.GetLoadPointKey(r)];
    }
    BurstCount count;
    for (size_t i = 0; i < points.size(); ++i) {
        EvalReportResultTable report;
        const bool named = db.FindEvalReportEntryWithLoadPointKey(points[i], report, 1) &&
                           report.HasRows() && report.GetChangeEventKey(0) == events[i];
        const int a = alerts[points[i]];
        const int o = ownRows[points[i]];
        if (a > 1 || o > 1) ++count.repeats;
        if (!named || a == 0 || o == 0) ++count.losses;
    }
    return count;
}

int EvaluatedSoFar(VostrelDatabase& db, const std::vector<int>& points,
                   const std::vector<int>& events) {
    int n = 0;
    for (size_t i = 0; i < points.size(); ++i) {
        EvalReportResultTable report;
        n += db.FindEvalReportEntryWithLoadPointKey(points[i], report, 1) && report.HasRows() &&
             report.GetChangeEventKey(0) == events[i];
    }
    return n;
}

// The service's work in this process, as its work thread runs it; never
// returns before it is killed.
int RunWork() {
    TRVUtilities::TRVDeviceMap::Init();
    ::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    VostrelTessikSettings settings;
    settings.InitProduct();
    settings.Load(0);
    TRVUtilities::TRVLog log;
    log.Open(settings.GetLogFolder() + L"\\BenchTessikCrash_Work_Log.txt", 0);
    VostrelTessik work(log);
    if (work.Start(&settings) != VostrelTessik::kStartReady) return 2;
    work.Run();
    return 0;
}

// The work as a child process of this program, in a job that ends it when
// this program ends however it ends: a work left running would hold the
// product's databases open, and they could not be put back.
class WorkProcess {
public:
    WorkProcess() : job_(::CreateJobObjectW(nullptr, nullptr)) {
        JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
        limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
        if (job_)
            ::SetInformationJobObject(job_.get(), JobObjectExtendedLimitInformation, &limits,
                                      sizeof(limits));
    }
    int Start() {
        std::wstring command = L"\"" + ProgramDir() + L"\\bench_tessik_crash.exe\" --work";
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE,
                              CREATE_NO_WINDOW | CREATE_SUSPENDED, nullptr, nullptr, &si, &pi))
            return 0;
        TRVUtilities::UniqueHandle thread(pi.hThread);
        process_.reset(pi.hProcess);
        if (!job_ || !::AssignProcessToJobObject(job_.get(), pi.hProcess)) {
            Kill();
            return 0;
        }
        ::ResumeThread(thread.get());
        return 1;
    }
    // Ended as a crash ends it: no stop request, nothing saved.
    int Kill() {
        if (!process_ || !::TerminateProcess(process_.get(), 9)) return 0;
        const bool gone = ::WaitForSingleObject(process_.get(), 30000) == WAIT_OBJECT_0;
        process_.reset();
        return gone ? 1 : 0;
    }
    ~WorkProcess() { Kill(); }

private:
    TRVUtilities::UniqueHandle job_;
    TRVUtilities::UniqueHandle process_;
};

int RunBench(int kills, VostrelTessikSettings& settings, const std::wstring& folder);

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // The child mode takes nothing after its name: anything more is refused
    // before the work (which runs until killed) starts.
    if (argc > 1 && std::wstring(argv[1]) == L"--work")
        return testsupport::ReadProgramOptions("bench_tessik_crash --work", argc, argv, 2, {}) ? RunWork() : 2;
    // Ctrl-C (SIGINT under Wine, which the scripts send at a time limit)
    // ends the bench with the product's state put back.
    EndOnRequest();
    int kills = 30;
    if (RestoreOnly(argc, argv) ? !RestoreArgumentsTaken("bench_tessik_crash", argc, argv)
                                : !testsupport::ReadProgramOptions(
                                      "bench_tessik_crash", argc, argv, 1,
                                      {{L"--kills", 1, 100000, &kills}}))
        return 2;

    VostrelTessikSettings settings;
    settings.InitProduct();
    const int first = RestoreFirst(argc, argv, settings.GetKeyPath(), settings.GetDataFolder());
    if (first >= 0) return first;
    const std::wstring folder = BenchFolder(L"VostrelBenchTessikCrash");
    try {
        return RunBench(kills, settings, folder);
    } catch (const BenchStopped&) {
        std::printf("ended on request\n");
        return 130;
    }
}

namespace {

// The bench itself, once the product's state is saved; ends early (throws
// BenchStopped) when asked to end.
int RunBench(int kills, VostrelTessikSettings& settings, const std::wstring& folder) {
    // Asked to end while an earlier state was put back: nothing begins.
    ThrowIfStopped();
    int status = 0;
    {
        ProductStateGuard saved(settings.GetKeyPath(), settings.GetDataFolder());
        const ProductStateGuard::Start start = saved.Begin();
        if (start != ProductStateGuard::Start::Ready)
            return start == ProductStateGuard::Start::Skipped ? 0 : 1;
        TRVUtilities::WriteRegistryDword(HKEY_LOCAL_MACHINE, saved.Key(), L"TessikProfile",
                                         TESSIK_PROFILE_OFF);
        TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, saved.Key(),
                                          VostrelTessikSettings::kLastChangeEventKeyValue);
        if (!saved.HadValue(L"ProgramPath")) {
            TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, saved.Key(), L"ProgramPath",
                                              folder);
            ::CopyFileW((ProgramDir() + L"\\util_helper_FakeZipperel.exe").c_str(),
                        (folder + L"\\Zipperel.exe").c_str(), FALSE);
        }
        // Nothing listens on port 1 of the loopback: every request is
        // refused at once.
        for (const wchar_t* name : kServerValues)
            TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, saved.Key(), name,
                                              L"localhost:1");

        const std::vector<std::wstring> targets = MakeTargets(folder + L"\\targets", kBurst);
        VostrelDatabase db(&settings, L"BenchTessikCrash_DB_Log.txt");
        if (!db.OpenDatabase(settings.GetDataFolder() + L"\\Vostrel.data", 0)) {
            std::printf("the database cannot be opened\n");
            return 1;
        }
        const std::vector<int> points = AddLoadPoints(db, targets, L"CrashTarget");
        WorkProcess service;
        if (!service.Start()) {
            std::printf("the service's work cannot be started\n");
            return 1;
        }
        int ready = db.AddChangeEventEntry(0, 0, 0);
        if (!WaitHandled(saved.Key(), ready, 240000)) {
            std::printf("the protection service did not start its loop\n");
            return 1;
        }

        // One burst without a kill: how long the service takes, so that the
        // kills fall inside the evaluation.
        int firstAlert = 0;
        db.RequestLastKeyFromTable(firstAlert, L"Alert");
        auto drainStart = Clock::now();
        int last = AddChanges(db, points);
        std::vector<int> events;
        for (int i = 0; i < kBurst; ++i) events.push_back(last - kBurst + 1 + i);
        if (!WaitHandled(saved.Key(), last, 240000)) {
            std::printf("the first burst was not handled in 240 s\n");
            return 1;
        }
        const double drainMs = Ms(drainStart);
        BurstCount calibration = CountBurst(db, points, events, firstAlert, last);
        std::printf("burst of %d changes handled in %.0f ms without a kill (repeats %d, losses %d)\n",
                    kBurst, drainMs, calibration.repeats, calibration.losses);

        std::mt19937 random(45);
        int repeats = calibration.repeats, losses = calibration.losses, done = 0;
        int insideBurst = 0;
        std::vector<double> restartMs;
        for (int kill = 0; kill < kills; ++kill) {
            db.RequestLastKeyFromTable(firstAlert, L"Alert");
            last = AddChanges(db, points);
            for (int i = 0; i < kBurst; ++i) events[i] = last - kBurst + 1 + i;
            // The kill falls inside the evaluation: once a random number of
            // the burst's changes has its report (or the burst's time is up).
            const int target = std::uniform_int_distribution<int>(1, kBurst - 1)(random);
            const auto until = Clock::now() + std::chrono::milliseconds(static_cast<int>(drainMs * 3));
            while (EvaluatedSoFar(db, points, events) < target && Clock::now() < until)
                Pause(static_cast<DWORD>(std::uniform_int_distribution<int>(1, 20)(random)));
            if (!service.Kill()) {
                std::printf("kill %d: the service's work could not be ended\n", kill + 1);
                status = 1;
                break;
            }
            const int before = EvaluatedSoFar(db, points, events);
            insideBurst += before > 0 && before < kBurst;
            auto restart = Clock::now();
            if (!service.Start() || !WaitHandled(saved.Key(), last, 240000)) {
                std::printf("kill %d: the restarted service did not handle the burst\n", kill + 1);
                status = 1;
                break;
            }
            restartMs.push_back(Ms(restart));
            const BurstCount count = CountBurst(db, points, events, firstAlert, last);
            repeats += count.repeats;
            losses += count.losses;
            ++done;
            std::printf("kill %2d: %2d of %d evaluated before the kill; after the restart "
                        "repeats %d, losses %d\n",
                        kill + 1, before, kBurst, count.repeats, count.losses);
        }
        double longest = 0;
        for (double ms : restartMs) longest = ms > longest ? ms : longest;
        std::printf("%d kills (%d inside a burst's evaluation): %d repeated evaluations, %d lost "
                    "(target 0 and 0: %s); restart to burst handled at most %.0f ms\n",
                    done, insideBurst, repeats, losses,
                    repeats == 0 && losses == 0 && done == kills ? "met" : "MISSED", longest);
        if (repeats || losses || done < kills) status = 1;
    }
    return status;
}

}  // namespace
