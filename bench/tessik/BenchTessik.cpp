// bench_tessik: the protection service's costs against a bare evaluation
// measured in the same run (one read transaction, one signature check, one
// write transaction of three rows).
//   1. 1,000 change events on 50 target files, written at once, drained by
//      the service under the service control manager (target: at most 2x the
//      bare evaluation of the 1,000 events).
//   2. Single events until their EvalReport and Alert rows exist, p50 and
//      p95 (target: p95 at most 1 s of poll period plus 2x bare; when
//      stalling, the longest at most one network time-out plus the healthy
//      p95, see 5).
//   3. ReEvaluateAll of 5,000 and 20,000 load points that need nothing,
//      against reading their rows in one read transaction (target: at most 3x).
//   4. The idle service's processor time over 60 s (target: at most 1 % of
//      one core). --idle-seconds N shortens it.
//   5. Burst and single events again with the rating service and the
//      management console as loopback stand-ins: no network (nothing listens: every connection is refused
//      at once, as on a computer without a network), healthy (the check
//      answers, the survey is answered), refusing (the primary refuses the
//      connection, the backup answers every request with an error) and
//      stalling (every request is accepted and never answered until the
//      client's time-out). Targets: refusing at most 1.2x no network; when
//      stalling, where the one work thread waits one time-out per request by
//      design, no event waits longer than one network time-out plus the
//      healthy p95 and the burst drains within one time-out plus the healthy
//      drain (the events go on for 150 s so the service asks the silent
//      servers again). Every target line ends in "met" or "MISSED". The healthy
//      run comes first and enrols the service with the console, so every
//      later run is attached and reports each batch's changes, unless the
//      prefix was attached already (then the console part is left out).
// The rows are added by the bench: the logging service does not run. The
// service runs the build's VostrelTessik.exe on the product's data folder;
// the files and registry values found there are put aside and restored.
// The profile is Off, so every event is evaluated and reported and nothing
// is quarantined. The servers' addresses are always overridden with
// loopback ones, so the bench never asks for an outside server's name.

#include <windows.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <chrono>
#include <cstdio>
#include <memory>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "ConsoleSecrets/ConsoleSecrets.h"
#include "NetKit.h"
#include "evaluation/ProtectionProfile.h"
#include "dispatch/TessikDispatch.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/ServerAddress.h"
#include "TRVUtilities/Services.h"
#include "service/TessikSettings.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelUtil/TessikProfileType.h"
#include "standins/HttpStandin.h"
#include "TessikBenchKit.h"
#include "standins/TarvoConsole.h"
#include "testsupport/Arguments.h"

namespace {

using namespace tessikbench;
using Clock = std::chrono::steady_clock;

double Ms(Clock::time_point since) {
    return std::chrono::duration<double, std::milli>(Clock::now() - since).count();
}

constexpr int kTargets = 50;
constexpr int kBurst = 1000;
constexpr int kSingles = 40;
// Seconds the single events go on in the stalling mode.
constexpr int kStallingSpan = 150;
// One network time-out: the client's wait for an answer to a request.
constexpr double kNetworkTimeoutMs = VostrelNetKit::kReceiveTimeoutMs;
constexpr int kAlertEvaluated = 1;


// The bench's own enrolment with the console stand-in, removed at the end:
// only where the prefix is attached to no console.
class ConsoleAttachment {
public:
    explicit ConsoleAttachment(const std::wstring& key) : key_(key), secrets_(key) {
        std::wstring marker;
        HKEY subkey = nullptr;
        const bool hasSubkey = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, secrets_.SubkeyPath().c_str(), 0,
                                               KEY_READ | KEY_WOW64_64KEY, &subkey) == ERROR_SUCCESS;
        if (subkey) ::RegCloseKey(subkey);
        owned_ = !hasSubkey &&
                 !TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, key, kTarvoUidValue, marker);
    }
    ~ConsoleAttachment() {
        if (!owned_) return;
        for (const wchar_t* name :
             {kTarvoUidValue, kTarvoNameValue, kTarvoAccountUidValue, kTarvoEnrollCodeValue,
              kTarvoInviteCodeValue, kTarvoAccessValue, kTarvoLastUpdateTimeValue})
            TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, key_, name);
        secrets_.EraseAll();
    }
    int Owned() const { return owned_; }

private:
    std::wstring key_;
    ConsoleSecrets secrets_;
    int owned_ = 0;
};

// One bare evaluation: what no evaluation can do without.
void BareEvaluation(VostrelDatabase& db, VostrelUtil::SignatureChecker& checker, int loadPointKey,
                    const std::wstring& path) {
    LoadPointResultTable point;
    EvalReportResultTable report;
    {
        VostrelDatabase::ReadTransaction reads(db);
        db.FindLoadPointEntry(loadPointKey, point);
        db.FindEvalReportEntryWithLoadPointKey(loadPointKey, report, 1);
    }
    VostrelUtil::SignerInfo signer;
    checker.VerifyFile(path, &signer);
    db.BeginTransaction();
    db.AddEvalReportEntry(loadPointKey, 0, 5, 0, L"BENCH:1");
    db.AddAlertEntry(kAlertEvaluated, L"", L"bench", L"", loadPointKey, LP_RUN, 5);
    db.AddChangeEventEntry(loadPointKey, 0, 0);
    db.EndTransaction();
}

// The word every target line ends with.
const char* Verdict(bool met) {
    return met ? "met" : "MISSED";
}

double Percentile(std::vector<double> values, double p) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    size_t index = static_cast<size_t>(p * (values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

// Processor seconds (user and kernel) of the host process that runs the
// Windows program `imageName`: Wine reports no times for other processes, so
// they are read from the host's /proc through drive Z: (in clock ticks of
// 1/100 s). -1 when no such process is found.
double HostProcessCpuSeconds(const std::wstring& imageName) {
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileW(L"Z:\\proc\\*", &found);
    if (search == INVALID_HANDLE_VALUE) return -1;
    std::string wanted;
    for (wchar_t c : imageName) wanted.push_back(static_cast<char>(std::tolower(c)));
    double seconds = -1;
    do {
        const std::wstring name = found.cFileName;
        if (name.empty() || name.find_first_not_of(L"0123456789") != std::wstring::npos) continue;
        const std::wstring dir = L"Z:\\proc\\" + name;
        std::string commandLine, stat;
        auto readAll = [](const std::wstring& path, std::string& text) {
            HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                                        OPEN_EXISTING, 0, nullptr);
            if (file == INVALID_HANDLE_VALUE) return;
            char buffer[4096];
            DWORD read = 0;
            while (::ReadFile(file, buffer, sizeof(buffer), &read, nullptr) && read)
                text.append(buffer, read);
            ::CloseHandle(file);
        };
        readAll(dir + L"\\cmdline", commandLine);
        for (char& c : commandLine) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        if (commandLine.find(wanted) == std::string::npos) continue;
        readAll(dir + L"\\stat", stat);
        // Fields after the command name in parentheses: utime and stime are
        // the 12th and 13th.
        size_t close = stat.rfind(')');
        if (close == std::string::npos) continue;
        std::vector<std::string> fields;
        size_t at = close + 2;
        while (at < stat.size()) {
            size_t end = stat.find(' ', at);
            fields.push_back(stat.substr(at, end == std::string::npos ? std::string::npos : end - at));
            if (end == std::string::npos) break;
            at = end + 1;
        }
        if (fields.size() < 13) continue;
        seconds = (std::atof(fields[11].c_str()) + std::atof(fields[12].c_str())) / 100.0;
        break;
    } while (::FindNextFileW(search, &found));
    ::FindClose(search);
    return seconds;
}

// The dispatch's ReEvaluateAll over `count` load points that each have a
// report as new as their last change and an unchanged rating, against
// reading the same rows in one read transaction.
void ReEvaluateAllNeedingNothing(const std::wstring& folder, int count) {
    VostrelTessikSettings settings;
    settings.InitProduct();
    TRVUtilities::TRVLog log;
    const std::wstring path = folder + L"\\reeval" + std::to_wstring(count) + L".data";
    const std::wstring ratingPath = folder + L"\\reeval-ratings.data";
    ::DeleteFileW(path.c_str());
    ::DeleteFileW(ratingPath.c_str());
    VostrelDatabase db(&settings, L"BenchTessik_DB_Log.txt");
    RatingDatabase ratings(&settings, L"BenchTessik_Rating_Log.txt");
    if (!db.OpenDatabase(path, 0) || !ratings.OpenDatabase(ratingPath, 0)) {
        std::printf("re-evaluation: the scratch databases cannot be opened\n");
        return;
    }
    db.BeginTransaction();
    for (int i = 0; i < count; ++i) {
        int key = db.AddLoadPointEntry(LP_RUN, L"", L"Entry" + std::to_wstring(i),
                                       L"C:\\Programs\\tool" + std::to_wstring(i) + L".exe", L"");
        db.AddEvalReportEntry(key, 0, 8, 0, L"FILESIG:SIG_1");
    }
    db.EndTransaction();

    auto baselineStart = Clock::now();
    {
        VostrelDatabase::ReadTransaction reads(db);
        LoadPointResultTable points;
        EvalReportResultTable reports;
        db.RequestLoadPointEntries(points);
        db.RequestEvalReportEntries(reports);
    }
    const double baseline = Ms(baselineStart);

    TessikServiceContext context;
    context.settings = &settings;
    context.database = &db;
    context.ratingDatabase = &ratings;
    context.log = &log;
    TessikDispatch dispatch;
    dispatch.Attach(context);
    dispatch.SetProfile(TESSIK_PROFILE_NORMAL);
    int quarantineRows = 0;
    auto start = Clock::now();
    dispatch.ReEvaluateAll();
    const double reevaluate = Ms(start);
    db.RequestLastKeyFromTable(quarantineRows, L"Quarantine");
    std::printf(
        "re-evaluation of %d load points needing nothing: %.1f ms, reading their rows in one "
        "read transaction %.1f ms, ratio %.2f (target <= 3: %s), %d quarantined\n",
        count, reevaluate, baseline, reevaluate / baseline, Verdict(reevaluate / baseline <= 3),
        quarantineRows);
    db.Close();
    ::DeleteFileW(path.c_str());
}

enum class Network { None, Healthy, Refusing, Stalling };

const char* NetworkName(Network mode) {
    switch (mode) {
    case Network::None:
        return "no network";
    case Network::Healthy:
        return "healthy";
    case Network::Refusing:
        return "refusing";
    case Network::Stalling:
        return "stalling";
    }
    return "?";
}

std::string Narrow(const std::wstring& text) {
    return std::string(text.begin(), text.end());
}

// The rating service (and console) for one mode: a stand-in of its own, or
// none. Nothing listens on port 1 of the loopback.
class NetworkStandIn {
public:
    // enrol: the healthy console knows an enrolment code, which is written
    // for the service to use.
    NetworkStandIn(Network mode, const std::wstring& key, int enrol) {
        std::wstring primary = kNobody, backup = kNobody;
        if (mode != Network::None) {
            server_ = std::make_unique<standins::HttpStandin>(std::vector<std::string>{"localhost"});
            if (!server_->Started()) {
                error_ = server_->Error();
                return;
            }
            const std::string check = Narrow(VostrelTessikSettings::kZprPath) +
                                      "?zpr_check=1&guid=" + Narrow(TRVUtilities::GetMachineGuid());
            if (mode == Network::Healthy) {
                server_->Script(check, standins::HttpAnswer::Ok("1"));
                server_->Script("*", standins::HttpAnswer::Ok("<ZPRResponse/>"));
                primary = backup = server_->Host("localhost");
                if (enrol) {
                    console_ = std::make_unique<standins::TarvoConsole>(*server_);
                    console_->Enroll("BENCH-ENROL", "bench-client", "bench-account", "Bench");
                    TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, key,
                                                      kTarvoEnrollCodeValue, L"BENCH-ENROL");
                }
            } else if (mode == Network::Refusing) {
                standins::HttpAnswer refused = standins::HttpAnswer::Ok("busy");
                refused.status = "503 Service Unavailable";
                server_->Script("*", refused);
                backup = server_->Host("localhost");
            } else {
                // Longer than any of the client's time-outs: the client gives up first.
                server_->Script("*", standins::HttpAnswer::Stall(600000));
                primary = backup = server_->Host("localhost");
            }
        }
        TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, key,
                                          TRVUtilities::ServerValue::RatingPrimary, primary);
        TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, key,
                                          TRVUtilities::ServerValue::RatingBackup, backup);
        TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, key,
                                          TRVUtilities::ServerValue::Console, backup);
    }
    const std::string& Error() const { return error_; }
    // Requests the stand-in received (0 without one).
    size_t Requests() const { return server_ ? server_->Records().size() : 0; }

private:
    static constexpr const wchar_t* kNobody = L"localhost:1";
    std::unique_ptr<standins::HttpStandin> server_;
    std::unique_ptr<standins::TarvoConsole> console_;
    std::string error_;
};

struct ModeFigures {
    Network mode = Network::None;
    int ran = 0;
    double drainMs = 0, p50 = 0, p95 = 0, longest = 0;
    std::vector<double> latencies;
};

// The bench itself, once the product's state is saved; ends early (throws
// BenchStopped) when asked to end.
int RunBench(int idleSeconds, VostrelTessikSettings& settings, const std::wstring& folder) {
    // Asked to end while an earlier state was put back: nothing begins.
    ThrowIfStopped();
    {
        ProductStateGuard saved(settings.GetKeyPath(), settings.GetDataFolder());
        const ProductStateGuard::Start start = saved.Begin();
        if (start != ProductStateGuard::Start::Ready)
            return start == ProductStateGuard::Start::Skipped ? 0 : 1;
        const bool hadProgramPath = saved.HadValue(L"ProgramPath");
        TRVUtilities::WriteRegistryDword(HKEY_LOCAL_MACHINE, saved.Key(), L"TessikProfile",
                                         TESSIK_PROFILE_OFF);
        TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, saved.Key(),
                                          VostrelTessikSettings::kLastChangeEventKeyValue);
        if (!hadProgramPath)
            TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, saved.Key(), L"ProgramPath",
                                              folder);

        // The service's database with the 50 targets' load points, and a
        // scratch copy for the bare evaluations.
        const std::vector<std::wstring> targets = MakeTargets(folder + L"\\targets", kTargets);
        VostrelDatabase db(&settings, L"BenchTessik_DB_Log.txt");
        VostrelDatabase bare(&settings, L"BenchTessik_DB_Log.txt");
        const std::wstring barePath = folder + L"\\bare.data";
        ::DeleteFileW(barePath.c_str());
        if (!db.OpenDatabase(settings.GetDataFolder() + L"\\Vostrel.data", 0) ||
            !bare.OpenDatabase(barePath, 0)) {
            std::printf("the databases cannot be opened\n");
            return 1;
        }
        const std::vector<int> points = AddLoadPoints(db, targets, L"BenchTarget");
        const std::vector<int> barePoints = AddLoadPoints(bare, targets, L"BenchTarget");

        // The compressor of the survey: the build's stand-in, where the
        // bench names the program folder.
        if (!hadProgramPath)
            ::CopyFileW((ProgramDir() + L"\\util_helper_FakeZipperel.exe").c_str(),
                        (folder + L"\\Zipperel.exe").c_str(), FALSE);

        BenchService service;
        if (!service.Install(ProgramDir() + L"\\VostrelTessik.exe")) {
            std::printf("the protection service cannot be installed\n");
            return 1;
        }

        // The bare evaluation, per event: the median of three rounds over the
        // targets.
        VostrelUtil::SignatureChecker checker;
        std::vector<double> bareRounds;
        for (int round = 0; round < 3; ++round) {
            ThrowIfStopped();
            auto start = Clock::now();
            for (int i = 0; i < kTargets; ++i) BareEvaluation(bare, checker, barePoints[i], targets[i]);
            bareRounds.push_back(Ms(start) / kTargets);
        }
        const double bareMs = Percentile(bareRounds, 0.5);
        std::printf("bare evaluation: %.2f ms (read transaction, signature check, write "
                    "transaction of three rows)\n",
                    bareMs);

        ConsoleAttachment attachment(saved.Key());
        if (!attachment.Owned())
            std::printf("the prefix is attached to a console: the runs leave the console out\n");
        std::vector<ModeFigures> figures;
        for (Network mode :
             {Network::Healthy, Network::None, Network::Refusing, Network::Stalling}) {
            ModeFigures result;
            result.mode = mode;
            std::printf("-- rating service and console: %s\n", NetworkName(mode));
            NetworkStandIn network(mode, saved.Key(), attachment.Owned());
            if (!network.Error().empty()) {
                std::printf("the stand-in did not start: %s\n", network.Error().c_str());
                figures.push_back(result);
                continue;
            }
            auto started = Clock::now();
            if (!service.Start()) {
                std::printf("the protection service cannot be started\n");
                return 1;
            }
            // Ready once it has handled a first (ignored) row of its own
            // kind; its first survey may wait out time-outs before that.
            int ready = db.AddChangeEventEntry(0, 0, 0);
            if (!WaitHandled(saved.Key(), ready, 240000)) {
                std::printf("the protection service did not start its loop\n");
                return 1;
            }
            std::printf("started and ready in %.0f ms\n", Ms(started));

            // 1. The burst.
            std::vector<int> burst;
            for (int i = 0; i < kBurst; ++i) burst.push_back(points[i % kTargets]);
            const int last = AddChanges(db, burst);
            auto burstStart = Clock::now();
            const int drained = WaitHandled(saved.Key(), last, 600000);
            result.drainMs = Ms(burstStart);
            const double burstRatio = result.drainMs / (bareMs * kBurst);
            std::printf(
                "burst: %d events on %d target files drained in %.0f ms%s; bare for the %d "
                "events %.0f ms, ratio %.2f; bare for the %d files once %.0f ms, ratio %.2f ",
                kBurst, kTargets, result.drainMs, drained ? "" : " (NOT drained in 600 s)",
                kBurst, bareMs * kBurst, burstRatio, kTargets, bareMs * kTargets,
                result.drainMs / (bareMs * kTargets));
            if (mode == Network::Stalling && !figures.empty() && figures.front().ran) {
                // The batch waits out one time-out by design, as a single event does.
                const double limit = kNetworkTimeoutMs + figures.front().drainMs;
                std::printf("(target drain <= one time-out + the healthy drain = %.0f ms: %s)\n",
                            limit, Verdict(drained && result.drainMs <= limit));
            } else {
                std::printf("(target: the events' ratio <= 2: %s)\n",
                            Verdict(drained && burstRatio <= 2));
            }

            // 2. Single events, each at a random moment of the service's idle
            // second. The clock runs from the event's commit until the
            // service has stored it as handled, which it does after the
            // batch's rows are committed; the rows are then checked once. The
            // bench reads no table meanwhile: a reader in the service's way
            // costs it the database's busy wait (500 ms), which is not the
            // service's own time. When stalling they go on for kStallingSpan
            // seconds, so the service asks the silent servers again.
            std::mt19937 random(35);
            std::vector<double> latencies;
            int missing = 0;
            auto singlesStart = Clock::now();
            for (int i = 0; mode == Network::Stalling ? Ms(singlesStart) < kStallingSpan * 1000.0
                                                     : i < kSingles;
                 ++i) {
                Pause(static_cast<DWORD>(std::uniform_int_distribution<int>(0, 1000)(random)));
                const int point = points[i % kTargets];
                int firstAlert = 0;
                db.RequestLastKeyFromTable(firstAlert, L"Alert");
                const int event = AddChanges(db, {point});
                auto start = Clock::now();
                const DWORD limit = static_cast<DWORD>(4 * kNetworkTimeoutMs);
                const int handled = WaitHandled(saved.Key(), event, limit);
                latencies.push_back(handled ? Ms(start) : limit);
                EvalReportResultTable report;
                AlertResultTable alerts;
                int alerted = 0;
                if (db.FindEvalReportEntryWithLoadPointKey(point, report, 1) && report.HasRows() &&
                    report.GetChangeEventKey(0) == event &&
                    db.RequestAlertEntries(alerts, firstAlert + 1)) {
                    for (unsigned r = 0; r < alerts.GetRowCount(); ++r)
                        if (alerts.GetIntVal1(static_cast<int>(r)) == point) alerted = 1;
                }
                if (!alerted) ++missing;
            }
            result.p50 = Percentile(latencies, 0.5);
            result.p95 = Percentile(latencies, 0.95);
            result.longest = Percentile(latencies, 1.0);
            result.latencies = latencies;
            result.ran = 1;
            std::printf("single events (%zu): EvalReport and Alert rows after p50 %.0f ms, p95 "
                        "%.0f ms, longest %.0f ms ",
                        latencies.size(), result.p50, result.p95, result.longest);
            if (mode == Network::Stalling) {
                // The one work thread waits out one time-out per request by
                // design: no event waits longer than that and a healthy
                // event's time together.
                const ModeFigures healthy = figures.empty() ? ModeFigures() : figures.front();
                const double limit = kNetworkTimeoutMs + healthy.p95;
                if (healthy.ran)
                    std::printf("(target longest <= one time-out %.0f + healthy p95 %.0f = %.0f "
                                "ms: %s)\n",
                                kNetworkTimeoutMs, healthy.p95, limit,
                                Verdict(!missing && result.longest <= limit));
                else
                    std::printf("(target longest <= one time-out + healthy p95: no healthy run "
                                "to compare with)\n");
            } else {
                const double limit = 1000 + 2 * bareMs;
                std::printf("(target p95 <= 1000 + 2 x %.2f = %.0f ms: %s)\n", bareMs, limit,
                            Verdict(!missing && result.p95 <= limit));
            }
            std::printf("  each (ms):");
            for (double latency : latencies) std::printf(" %.0f", latency);
            std::printf("%s\n", missing ? "  (SOME WITHOUT THEIR ROWS)" : "");
            std::printf("  requests the stand-in received: %zu\n", network.Requests());

            // 4. Idle, without a network only.
            if (mode == Network::None) {
                Pause(3000);
                const double cpu0 = HostProcessCpuSeconds(L"VostrelTessik.exe");
                auto idleStart = Clock::now();
                Pause(static_cast<DWORD>(idleSeconds) * 1000);
                const double cpu = HostProcessCpuSeconds(L"VostrelTessik.exe") - cpu0;
                const double wall = Ms(idleStart) / 1000;
                if (cpu0 < 0)
                    std::printf("idle: the service's host process was not found\n");
                else
                    std::printf("idle: %.2f s of processor time in %.1f s = %.2f %% of one core "
                                "(target <= 1 %%: %s)\n",
                                cpu, wall, 100.0 * cpu / wall, Verdict(100.0 * cpu / wall <= 1));
                std::printf("  (the service's host process used %.2f s of processor time "
                            "before)\n",
                            cpu0);
            }
            service.StopAndWait();
            figures.push_back(result);
        }

        // 5. The modes against no network.
        const ModeFigures& none = figures[1];
        const ModeFigures& refusing = figures[2];
        const ModeFigures& stalling = figures[3];
        std::printf("-- the network modes\n");
        for (const ModeFigures& f : figures)
            if (f.ran)
                std::printf("%-10s p50 %6.0f ms  p95 %6.0f ms  longest %6.0f ms  burst drain "
                            "%6.0f ms\n",
                            NetworkName(f.mode), f.p50, f.p95, f.longest, f.drainMs);
        std::printf("the console link %s\n",
                    attachment.Owned() ? "was attached from the healthy run on"
                                       : "was left out");
        if (none.ran && refusing.ran) {
            const double p50 = refusing.p50 / none.p50, p95 = refusing.p95 / none.p95,
                         drain = refusing.drainMs / none.drainMs;
            std::printf("refusing / no network: p50 %.2f, p95 %.2f, burst drain %.2f (target "
                        "<= 1.2 each: %s)\n",
                        p50, p95, drain, Verdict(p50 <= 1.2 && p95 <= 1.2 && drain <= 1.2));
        }
        // The single events come at the same moments in every run, so the
        // runs compare event by event too: the percentiles of 40 events move
        // by a tenth or more when a few events meet the service's poll a
        // second apart.
        if (none.ran && refusing.ran) {
            std::vector<double> differences;
            int slower = 0;
            for (size_t i = 0; i < none.latencies.size() && i < refusing.latencies.size(); ++i) {
                differences.push_back(refusing.latencies[i] - none.latencies[i]);
                if (differences.back() > 100) ++slower;
            }
            std::printf("refusing against no network event by event: median difference %+.0f ms, "
                        "%d of %zu events slower by over 100 ms\n",
                        Percentile(differences, 0.5), slower, differences.size());
        }
        const ModeFigures& healthy = figures[0];
        if (stalling.ran && healthy.ran)
            std::printf("stalling: the longest batch wait %.0f ms against one network time-out "
                        "of %.0f ms (target: at most the time-out plus the healthy p95, %.0f ms: "
                        "%s)\n",
                        stalling.longest, kNetworkTimeoutMs, kNetworkTimeoutMs + healthy.p95,
                        Verdict(stalling.longest <= kNetworkTimeoutMs + healthy.p95));
        db.Close();
        bare.Close();
        ::DeleteFileW(barePath.c_str());
        ::DeleteFileW((folder + L"\\Zipperel.exe").c_str());
    }

    // 3. Re-evaluation, in-process on scratch databases.
    ThrowIfStopped();
    ReEvaluateAllNeedingNothing(folder, 5000);
    ThrowIfStopped();
    ReEvaluateAllNeedingNothing(folder, 20000);
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    // Ctrl-C (SIGINT under Wine, which the scripts send at a time limit)
    // ends the bench with the product's state put back.
    EndOnRequest();
    int idleSeconds = 60;
    if (RestoreOnly(argc, argv) ? !RestoreArgumentsTaken("bench_tessik", argc, argv)
                                : !testsupport::ReadProgramOptions(
                                      "bench_tessik", argc, argv, 1,
                                      {{L"--idle-seconds", 1, 86400, &idleSeconds}}))
        return 2;
    VostrelTessikSettings settings;
    settings.InitProduct();
    const int first = RestoreFirst(argc, argv, settings.GetKeyPath(), settings.GetDataFolder());
    if (first >= 0) return first;
    const std::wstring folder = BenchFolder(L"VostrelBenchTessik");
    try {
        return RunBench(idleSeconds, settings, folder);
    } catch (const BenchStopped&) {
        std::printf("ended on request\n");
        return 130;
    }
}
