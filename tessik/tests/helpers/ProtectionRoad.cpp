// The protection road on the prefix, for `make run` and its ctest check; the
// logging service and the protection service run under the service control
// manager, the logger on its live stand-in.
//
//   ProtectionRoad --targets
//       prints, one per line, the existing files the recorded load points
//       start (what the set-up signs for the prefix's own entries).
//   ProtectionRoad --wait-evaluated [--timeout S]
//       waits until the protection service has handled every change event
//       recorded so far, names the prefix's entries it quarantined and judges
//       every recorded entry as the service's first re-evaluation does (on
//       copies of the databases): none may be quarantined.
//   ProtectionRoad --road [--timeout S]
//       copies an unsigned program without version data into the user's
//       temporary folder, starts it, writes a Run value for it and prints the
//       change event, the report (score, tags), the alerts, the quarantine row
//       and its reason, the service's own event, whether the process ended and
//       whether the value is gone.
//   ProtectionRoad --table --maker-sample PATH [--timeout S]
//       the road as a table: the unsigned program in Temp under Normal, a
//       maker-signed program (PATH) in Program Files, the unsigned one under
//       Off, and the prefix's own entries; exit code 0 when every row holds.
#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <cwchar>
#include <cwctype>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "evaluation/EvaluationData.h"
#include "evaluation/ProtectionProfile.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "service/TessikSettings.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/TessikProfileType.h"
#include "VostrelUtil/VostrelAlert.h"
#include "VostrelUtil/VostrelProgress.h"

namespace {

const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
const wchar_t kSampleProgram[] = L"tessik_helper_RoadSample.exe";


std::wstring Lower(std::wstring text) {
    for (wchar_t& c : text) c = static_cast<wchar_t>(std::towlower(c));
    return text;
}

std::wstring ProgramDir() {
    wchar_t path[MAX_PATH] = {};
    ::GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring dir = path;
    return dir.substr(0, dir.find_last_of(L'\\'));
}

std::wstring ProductKey() {
    VostrelTessikSettings settings;
    settings.InitProduct();
    return settings.GetKeyPath();
}

// The history database, opened read-only afresh for every look so that each
// look sees what the services committed.
class History {
public:
    History() {
        settings_.InitProduct();
        path_ = settings_.GetDataFolder() + L"\\Vostrel.data";
    }
    VostrelDatabase* Open() {
        db_ = std::make_unique<VostrelDatabase>(&settings_, L"ProtectionRoad_DB_Log.txt");
        if (!db_->OpenDatabase(path_, 1)) db_.reset();
        return db_.get();
    }

private:
    VostrelTessikSettings settings_;
    std::wstring path_;
    std::unique_ptr<VostrelDatabase> db_;
};

// Polls `look` every 250 ms until it returns non-zero or the time is up.
template <typename Fn>
int WaitFor(DWORD timeoutMs, Fn&& look) {
    for (DWORD waited = 0;; waited += 250) {
        if (look()) return 1;
        if (waited >= timeoutMs) return 0;
        ::Sleep(250);
    }
}

int NewestKey(VostrelDatabase* db, const wchar_t* table) {
    int key = 0;
    if (db) db->RequestLastKeyFromTable(key, table);
    return key;
}

// --- --targets -----------------------------------------------------------------

int PrintTargets() {
    History history;
    VostrelDatabase* db = history.Open();
    if (!db) {
        std::fwprintf(stderr, L"The history database cannot be opened.\n");
        return 1;
    }
    LoadPointResultTable rows;
    if (!db->RequestLoadPointEntries(rows)) return 1;
    std::set<std::wstring> seen;
    for (unsigned i = 0; i < rows.GetRowCount(); ++i) {
        const int r = static_cast<int>(i);
        std::wstring path;
        if (!SystemLoadPointFileResolver().Resolve(rows.GetLPType(r), rows.GetCommandLine(r),
                                                   rows.GetUserID(r), rows.GetEntryName(r), path))
            continue;
        if (::GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) continue;
        if (seen.insert(Lower(path)).second) std::wprintf(L"%ls\n", path.c_str());
    }
    return 0;
}

// --- the prefix's own entries, judged -------------------------------------------

// Judges every recorded load point as the service's first re-evaluation of
// all of them does (the profile's EvaluateLoadPoint under Normal), on copies
// of the databases so that nothing the services keep is touched. The rating
// service cannot be reached here, so the service itself re-evaluates only
// after a survey has succeeded. Returns the entries it would quarantine.
std::vector<std::wstring> JudgePrefix(int& judged, std::wstring& example) {
    std::vector<std::wstring> quarantined;
    judged = 0;
    VostrelTessikSettings settings;
    settings.InitProduct();
    wchar_t temp[MAX_PATH] = {};
    ::GetTempPathW(MAX_PATH, temp);
    const std::wstring folder = std::wstring(temp) + L"VostrelRoadJudge";
    ::CreateDirectoryW(folder.c_str(), nullptr);
    const std::wstring history = folder + L"\\Vostrel.data";
    const std::wstring ratings = folder + L"\\Ratings.data";
    ::DeleteFileW(history.c_str());
    ::DeleteFileW(ratings.c_str());
    if (!::CopyFileW((settings.GetDataFolder() + L"\\Vostrel.data").c_str(), history.c_str(), FALSE)) {
        quarantined.push_back(L"(the history database could not be copied)");
        return quarantined;
    }
    ::CopyFileW((settings.GetDataFolder() + L"\\Ratings.data").c_str(), ratings.c_str(), FALSE);
    TRVUtilities::TRVLog log;
    {
        VostrelDatabase db(&settings, L"ProtectionRoad_DB_Log.txt");
        RatingDatabase rating(&settings, L"ProtectionRoad_Rating_Log.txt");
        if (!db.OpenDatabase(history, 0) || !rating.OpenDatabase(ratings, 0)) {
            quarantined.push_back(L"(the copied databases could not be opened)");
            return quarantined;
        }
        TessikEvaluationContext context;
        context.settings = &settings;
        context.database = &db;
        context.ratingDatabase = &rating;
        context.log = &log;
        ProtectionProfile profile(context, TESSIK_PROFILE_NORMAL);
        LoadPointResultTable points;
        db.RequestLoadPointEntries(points);
        for (unsigned i = 0; i < points.GetRowCount(); ++i) {
            const int r = static_cast<int>(i);
            const ProfileDecision decision = profile.EvaluateLoadPoint(points.GetKey(r));
            ++judged;
            EvalReportResultTable report;
            std::wstring verdict;
            if (db.FindEvalReportEntryWithLoadPointKey(points.GetKey(r), report, 1) &&
                report.HasRows())
                verdict = L"score " + std::to_wstring(report.GetEvalResult(0)) + L", tags " +
                          report.GetEvalTags(0);
            if (Lower(points.GetCommandLine(r)).find(L"explorer.exe") != std::wstring::npos &&
                example.empty())
                example = points.GetEntryName(r) + L" = " + points.GetCommandLine(r) + L": " + verdict;
            if (decision.action == PROFILE_ACTION_QUARANTINE)
                quarantined.push_back(points.GetEntryName(r) + L" = " + points.GetCommandLine(r) +
                                      L" (" + verdict + L")");
        }
        db.Close();
        rating.Close();
    }
    ::DeleteFileW(history.c_str());
    ::DeleteFileW(ratings.c_str());
    ::RemoveDirectoryW(folder.c_str());
    return quarantined;
}

// Prints the judgement; 1 when no entry would be quarantined.
int PrintJudgement() {
    int judged = 0;
    std::wstring example;
    std::vector<std::wstring> would = JudgePrefix(judged, example);
    std::wprintf(L"The prefix's %d recorded entries, judged as the first re-evaluation judges them:"
                 L" %ls.\n",
                 judged, would.empty() ? L"none would be quarantined" : L"some would be quarantined");
    if (!example.empty()) std::wprintf(L"  for instance %ls\n", example.c_str());
    for (const std::wstring& entry : would) std::wprintf(L"  would quarantine %ls\n", entry.c_str());
    return would.empty() ? 1 : 0;
}

// --- --wait-evaluated ----------------------------------------------------------

// Every Run value the road writes is named so.
const wchar_t kRoadEntryPrefix[] = L"VostrelRoad";

// The quarantine rows of entries that are not the road's own.
std::vector<std::wstring> ForeignQuarantine(VostrelDatabase* db) {
    std::vector<std::wstring> names;
    QuarantineResultTable rows;
    if (!db || !db->RequestQuarantinedEntries(rows)) return names;
    for (unsigned i = 0; i < rows.GetRowCount(); ++i) {
        const int r = static_cast<int>(i);
        const std::wstring entry = rows.GetEntryName(r);
        if (entry.compare(0, std::wcslen(kRoadEntryPrefix), kRoadEntryPrefix) != 0)
            names.push_back(entry + L" = " + rows.GetCommandLine(r));
    }
    return names;
}

// The service has handled every change event up to `upTo` and is not in the
// middle of an evaluation.
int ServiceCaughtUp(VostrelDatabase* db, int upTo) {
    DWORD handled = 0;
    if (!TRVUtilities::ReadRegistryDword(HKEY_LOCAL_MACHINE, ProductKey(),
                                         VostrelTessikSettings::kLastChangeEventKeyValue, handled) ||
        static_cast<int>(handled) < upTo)
        return 0;
    VRStateResultTable progress;
    if (db && db->FindVRStateEntry(1, progress) && progress.HasRows() &&
        progress.GetStateType(0) == VostrelUtil::VRStateEvaluationRunning)
        return 0;
    return 1;
}

int WaitEvaluated(DWORD timeoutMs) {
    History history;
    int upTo = -1;
    int done = WaitFor(timeoutMs, [&] {
        VostrelDatabase* db = history.Open();
        if (!db) return 0;
        if (upTo < 0) upTo = NewestKey(db, L"ChangeEvents");
        return ServiceCaughtUp(db, upTo);
    });
    if (!done) {
        std::wprintf(L"The protection service did not handle the recorded changes in time.\n");
        return 1;
    }
    std::wprintf(L"Protection service: change events up to #%d handled.\n", upTo);
    std::vector<std::wstring> foreign = ForeignQuarantine(history.Open());
    if (foreign.empty()) std::wprintf(L"Quarantined entries of the prefix: none.\n");
    for (const std::wstring& name : foreign)
        std::wprintf(L"Quarantined entry of the prefix: %ls\n", name.c_str());
    const int judgedClean = PrintJudgement();
    return foreign.empty() && judgedClean ? 0 : 1;
}

// --- one sample on the road ------------------------------------------------------

// What became of one Run value written by this program.
struct Outcome {
    int loadPointKey = 0;
    int addedEvent = 0;        // the logging service's change event
    int addedEventType = -1;
    int score = 0;             // EvalReport, 0 when none
    std::wstring tags;
    std::vector<std::wstring> alerts;
    int evaluationAlert = 0;   // type 1 or 6 seen
    int quarantineAlert = 0;   // type 2 seen
    int quarantineKey = 0;
    int reason = -1;
    int serviceQuarantined = 0;  // type-3 row
    int serviceRefreshed = 0;    // type-0 row
    int serviceRemoved = 0;      // type-16 row
    int processEnded = 0;
    int valueGone = 0;
};

class Sample {
public:
    Sample(std::wstring entry, std::wstring programPath)
        : entry_(std::move(entry)), path_(std::move(programPath)) {}

    // Copies source to the sample's path, starts it when asked, writes the
    // Run value. 0 with a message on failure.
    int Plant(const std::wstring& source, int start) {
        std::wstring dir = path_.substr(0, path_.find_last_of(L'\\'));
        ::CreateDirectoryW(dir.c_str(), nullptr);
        if (!::CopyFileW(source.c_str(), path_.c_str(), FALSE)) {
            std::wprintf(L"Cannot copy %ls to %ls (error %lu).\n", source.c_str(), path_.c_str(),
                         ::GetLastError());
            return 0;
        }
        History history;
        VostrelDatabase* db = history.Open();
        firstEvent_ = NewestKey(db, L"ChangeEvents") + 1;
        firstAlert_ = NewestKey(db, L"Alert") + 1;
        if (start) {
            STARTUPINFOW si{};
            si.cb = sizeof(si);
            PROCESS_INFORMATION pi{};
            std::wstring commandLine = L"\"" + path_ + L"\"";
            // Without a console of its own: a hidden console's host holds our
            // output open and, here, can outlive the sample when the
            // protection service ends it, so whoever reads our output (make
            // run's listing, ctest) would wait for an end that never comes.
            if (!::CreateProcessW(path_.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                                  DETACHED_PROCESS, nullptr, nullptr, &si, &pi)) {
                std::wprintf(L"Cannot start %ls (error %lu).\n", path_.c_str(), ::GetLastError());
                return 0;
            }
            ::CloseHandle(pi.hThread);
            process_.reset(pi.hProcess);
        }
        if (!TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, kRunKey, entry_, path_)) {
            std::wprintf(L"Cannot write the Run value %ls.\n", entry_.c_str());
            return 0;
        }
        return 1;
    }

    // Reads what the services wrote about the sample so far.
    Outcome Look() {
        Outcome o;
        History history;
        VostrelDatabase* db = history.Open();
        if (!db) return o;
        LoadPointResultTable points;
        if (db->RequestLoadPointEntries(points)) {
            for (unsigned i = 0; i < points.GetRowCount(); ++i) {
                const int r = static_cast<int>(i);
                if (points.GetEntryName(r) == entry_ && Lower(points.GetCommandLine(r)) == Lower(path_))
                    o.loadPointKey = points.GetKey(r);
            }
        }
        QuarantineResultTable quarantine;
        if (db->RequestQuarantinedEntries(quarantine)) {
            for (unsigned i = 0; i < quarantine.GetRowCount(); ++i) {
                const int r = static_cast<int>(i);
                if (quarantine.GetEntryName(r) != entry_ ||
                    Lower(quarantine.GetCommandLine(r)) != Lower(path_))
                    continue;
                o.quarantineKey = quarantine.GetKey(r);
                o.reason = quarantine.GetReason(r);
                if (!o.loadPointKey) o.loadPointKey = quarantine.GetOldLPKey(r);
            }
        }
        if (!o.loadPointKey) return o;
        ChangeEventResultTable events;
        if (db->RequestChangeEvents(events, firstEvent_)) {
            for (unsigned i = 0; i < events.GetRowCount(); ++i) {
                const int r = static_cast<int>(i);
                if (events.GetLoadPointKey(r) != o.loadPointKey) continue;
                const int type = events.GetEventType(r);
                if (!o.addedEvent && (type == EVENT_LP_ADDED || type == EVENT_LP_CHANGED)) {
                    o.addedEvent = events.GetKey(r);
                    o.addedEventType = type;
                }
                if (type == EVENT_LP_QUARANTINED) o.serviceQuarantined = events.GetKey(r);
                if (type == EVENT_LP_REFRESH) o.serviceRefreshed = events.GetKey(r);
                if (type == EVENT_LP_REMOVED) o.serviceRemoved = events.GetKey(r);
            }
        }
        EvalReportResultTable report;
        if (db->FindEvalReportEntryWithLoadPointKey(o.loadPointKey, report, 1) && report.HasRows()) {
            o.score = report.GetEvalResult(0);
            o.tags = report.GetEvalTags(0);
        }
        AlertResultTable alerts;
        if (db->RequestAlertEntries(alerts, firstAlert_)) {
            for (unsigned i = 0; i < alerts.GetRowCount(); ++i) {
                const int r = static_cast<int>(i);
                const int type = alerts.GetAlertType(r);
                if (alerts.GetIntVal1(r) != o.loadPointKey ||
                    (type != VostrelUtil::ALERT_EVALUATED && type != VostrelUtil::ALERT_EVALUATED_FLAGGED &&
                     type != VostrelUtil::ALERT_QUARANTINED))
                    continue;
                if (type == VostrelUtil::ALERT_QUARANTINED) o.quarantineAlert = 1;
                else o.evaluationAlert = 1;
                wchar_t line[256];
                std::swprintf(line, 256, L"#%d type %d (%ls), entry \"%ls\", score %d",
                              alerts.GetKey(r), type,
                              type == VostrelUtil::ALERT_QUARANTINED ? L"quarantined" : L"evaluated",
                              alerts.GetStrVal2(r).c_str(), alerts.GetIntVal3(r));
                o.alerts.push_back(line);
            }
        }
        o.processEnded =
            process_ && ::WaitForSingleObject(process_.get(), 0) == WAIT_OBJECT_0 ? 1 : 0;
        std::wstring value;
        o.valueGone = TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, kRunKey, entry_, value) ? 0 : 1;
        return o;
    }

    // Waits until `done` holds for what the services wrote.
    template <typename Fn>
    Outcome WaitUntil(DWORD timeoutMs, Fn&& done) {
        Outcome last;
        WaitFor(timeoutMs, [&] {
            last = Look();
            return done(last) ? 1 : 0;
        });
        return last;
    }

    void Print(const Outcome& o) const {
        std::wprintf(L"  Run value:      \"%ls\" = \"%ls\"\n", entry_.c_str(), path_.c_str());
        if (!o.loadPointKey) {
            std::wprintf(L"  Load point:     not recorded\n");
            return;
        }
        std::wprintf(L"  Load point:     #%d\n", o.loadPointKey);
        if (o.addedEvent)
            std::wprintf(L"  Change event:   #%d, kind %d (%ls)\n", o.addedEvent, o.addedEventType,
                         o.addedEventType == EVENT_LP_ADDED ? L"added" : L"changed");
        else
            std::wprintf(L"  Change event:   none\n");
        if (o.score)
            std::wprintf(L"  Report:         score %d, tags %ls\n", o.score, o.tags.c_str());
        else
            std::wprintf(L"  Report:         none\n");
        if (o.alerts.empty()) std::wprintf(L"  Alerts:         none\n");
        for (const std::wstring& alert : o.alerts) std::wprintf(L"  Alert:          %ls\n", alert.c_str());
        if (o.quarantineKey)
            std::wprintf(L"  Quarantine:     row #%d, reason %d (%ls)\n", o.quarantineKey, o.reason,
                         ReasonName(o.reason));
        else
            std::wprintf(L"  Quarantine:     none\n");
        std::wprintf(L"  Service event:  %ls\n",
                     o.serviceQuarantined ? L"type 3 (quarantined)"
                     : o.serviceRemoved   ? L"type 16 (removed)"
                     : o.serviceRefreshed ? L"type 0 (evaluated, no action)"
                                          : L"none");
        if (process_)
            std::wprintf(L"  Process:        %ls\n", o.processEnded ? L"ended" : L"still running");
        std::wprintf(L"  Run value now:  %ls\n", o.valueGone ? L"gone" : L"present");
    }

    // Ends the sample's process when it still runs and removes its value.
    void CleanUp() {
        if (process_ && ::WaitForSingleObject(process_.get(), 0) != WAIT_OBJECT_0)
            ::TerminateProcess(process_.get(), 0);
        TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kRunKey, entry_);
    }

    static const wchar_t* ReasonName(int reason) {
        switch (reason) {
            case 1: return L"suspicious";
            case 2: return L"malicious";
            case 3: return L"by the user";
            case 4: return L"by the management console";
            case 5: return L"by the profile";
            default: return L"not set";
        }
    }


private:
    std::wstring entry_;
    std::wstring path_;
    int firstEvent_ = 0;
    int firstAlert_ = 0;
    TRVUtilities::UniqueHandle process_;
};

std::wstring TempFolder() {
    wchar_t temp[MAX_PATH] = {};
    DWORD n = ::GetTempPathW(MAX_PATH, temp);
    std::wstring dir(temp, n);
    while (!dir.empty() && dir.back() == L'\\') dir.pop_back();
    return dir;
}

int Quarantined(const Outcome& o) {
    return o.quarantineKey && o.reason > 0 && o.serviceQuarantined && o.valueGone;
}

int RunRoad(DWORD timeoutMs) {
    // A name of its own per run: an entry that comes back after its
    // quarantine is removed, not quarantined again.
    SYSTEMTIME now{};
    ::GetLocalTime(&now);
    wchar_t stamp[32];
    std::swprintf(stamp, 32, L"%04u%02u%02u%02u%02u%02u", now.wYear, now.wMonth, now.wDay,
                  now.wHour, now.wMinute, now.wSecond);
    const std::wstring name = std::wstring(kRoadEntryPrefix) + L"Sample" + stamp;
    Sample sample(name, TempFolder() + L"\\" + name + L".exe");
    if (!sample.Plant(ProgramDir() + L"\\" + kSampleProgram, 1)) return 1;
    std::wprintf(L"Sample: an unsigned program without version data, copied to the user's\n"
                 L"temporary folder and started; its Run value written.\n");
    Outcome o = sample.WaitUntil(timeoutMs, [](const Outcome& x) {
        return Quarantined(x) && x.processEnded && x.score;
    });
    sample.Print(o);
    int ok = Quarantined(o) && o.processEnded;
    if (!ok) std::wprintf(L"The sample was not quarantined in time.\n");
    sample.CleanUp();
    return ok ? 0 : 1;
}

// --- --table ---------------------------------------------------------------------

int SetProfile(int profile, DWORD timeoutMs) {
    History history;
    const int firstAlert = NewestKey(history.Open(), L"Alert") + 1;
    DWORD current = TESSIK_PROFILE_NORMAL;
    TRVUtilities::ReadRegistryDword(HKEY_LOCAL_MACHINE, ProductKey(), L"TessikProfile", current);
    if (static_cast<int>(current) == profile) return 1;
    if (!TRVUtilities::WriteRegistryDword(HKEY_LOCAL_MACHINE, ProductKey(), L"TessikProfile",
                                          static_cast<DWORD>(profile)))
        return 0;
    // The service applies a profile when the logging service's record of the
    // value arrives; its alert says so.
    return WaitFor(timeoutMs, [&] {
        VostrelDatabase* db = history.Open();
        AlertResultTable alerts;
        if (!db || !db->RequestAlertEntries(alerts, firstAlert)) return 0;
        for (unsigned i = 0; i < alerts.GetRowCount(); ++i)
            if (alerts.GetAlertType(static_cast<int>(i)) == VostrelUtil::ALERT_PROFILE_CHANGED) return 1;
        return 0;
    });
}

int RunTable(const std::wstring& makerSample, DWORD timeoutMs) {
    struct Row {
        std::wstring name;
        std::wstring expected;
        std::wstring seen;
        int ok = 0;
    };
    std::vector<Row> rows;
    const std::wstring unsignedSource = ProgramDir() + L"\\" + kSampleProgram;

    auto describe = [](const Outcome& o) {
        wchar_t text[256];
        std::swprintf(text, 256,
                      L"score %d, evaluation alert %ls, quarantine %ls (reason %d), service event %ls, "
                      L"value %ls",
                      o.score, o.evaluationAlert ? L"yes" : L"no", o.quarantineKey ? L"yes" : L"no",
                      o.reason,
                      o.serviceQuarantined ? L"3" : o.serviceRemoved ? L"16"
                                                  : o.serviceRefreshed ? L"0" : L"none",
                      o.valueGone ? L"gone" : L"present");
        return std::wstring(text);
    };

    {
        Sample sample(L"VostrelRoadTemp", TempFolder() + L"\\VostrelRoadTemp.exe");
        Row row{L"unsigned program in Temp, Normal", L"quarantined, process ended"};
        if (sample.Plant(unsignedSource, 1)) {
            Outcome o = sample.WaitUntil(timeoutMs, [](const Outcome& x) {
                return Quarantined(x) && x.processEnded;
            });
            sample.Print(o);
            row.ok = Quarantined(o) && o.processEnded && o.score && o.evaluationAlert &&
                     o.quarantineAlert;
            row.seen = describe(o) + (o.processEnded ? L", process ended" : L", process running");
        }
        sample.CleanUp();
        rows.push_back(row);
    }
    {
        wchar_t programFiles[MAX_PATH] = {};
        ::ExpandEnvironmentStringsW(L"%ProgramFiles%", programFiles, MAX_PATH);
        Sample sample(L"VostrelRoadMaker",
                      std::wstring(programFiles) + L"\\Vostrel Road Sample\\RoadTool.exe");
        Row row{L"maker-signed program in Program Files, Normal", L"type-0 row only"};
        if (sample.Plant(makerSample, 0)) {
            Outcome o = sample.WaitUntil(timeoutMs, [](const Outcome& x) {
                return x.serviceRefreshed || x.serviceQuarantined || x.serviceRemoved;
            });
            sample.Print(o);
            row.ok = o.serviceRefreshed && !o.serviceQuarantined && !o.serviceRemoved &&
                     !o.quarantineKey && !o.valueGone;
            row.seen = describe(o);
        }
        sample.CleanUp();
        rows.push_back(row);
    }
    {
        Sample sample(L"VostrelRoadOff", TempFolder() + L"\\VostrelRoadOff.exe");
        Row row{L"unsigned program in Temp, Off", L"report and alert, no quarantine"};
        if (!SetProfile(TESSIK_PROFILE_OFF, timeoutMs)) {
            row.seen = L"the profile Off was not applied";
        } else if (sample.Plant(unsignedSource, 1)) {
            Outcome o = sample.WaitUntil(timeoutMs, [](const Outcome& x) {
                return x.serviceRefreshed || x.serviceQuarantined || x.serviceRemoved;
            });
            sample.Print(o);
            row.ok = o.score && o.evaluationAlert && o.serviceRefreshed && !o.quarantineKey &&
                     !o.serviceQuarantined && !o.valueGone && !o.processEnded;
            row.seen = describe(o);
        }
        sample.CleanUp();
        SetProfile(TESSIK_PROFILE_NORMAL, timeoutMs);
        rows.push_back(row);
    }
    {
        History history;
        std::vector<std::wstring> foreign = ForeignQuarantine(history.Open());
        int judged = 0;
        std::wstring example;
        std::vector<std::wstring> would = JudgePrefix(judged, example);
        Row row{L"the prefix's own entries", L"none quarantined"};
        row.ok = foreign.empty() && would.empty() && judged > 0;
        row.seen = !foreign.empty() ? L"quarantined: " + foreign.front()
                   : !would.empty() ? L"a re-evaluation would quarantine " + would.front()
                                    : L"none quarantined, none of " + std::to_wstring(judged) +
                                          L" would be on re-evaluation";
        rows.push_back(row);
    }

    int failed = 0;
    std::wprintf(L"\n%-48ls | %-32ls | result\n", L"case", L"expected");
    for (const Row& row : rows) {
        std::wprintf(L"%-48ls | %-32ls | %ls: %ls\n", row.name.c_str(), row.expected.c_str(),
                     row.ok ? L"ok" : L"FAILED", row.seen.c_str());
        failed += row.ok ? 0 : 1;
    }
    return failed ? 1 : 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring mode, makerSample;
    DWORD timeoutMs = 120000;
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg == L"--targets" || arg == L"--wait-evaluated" || arg == L"--road" ||
            arg == L"--table") {
            mode = arg;
        } else if (arg == L"--maker-sample" && i + 1 < argc) {
            makerSample = argv[++i];
        } else if (arg == L"--timeout" && i + 1 < argc) {
            timeoutMs = static_cast<DWORD>(std::wcstoul(argv[++i], nullptr, 10)) * 1000;
        } else {
            mode.clear();
            break;
        }
    }
    if (mode == L"--targets") return PrintTargets();
    if (mode == L"--wait-evaluated") return WaitEvaluated(timeoutMs);
    if (mode == L"--road") return RunRoad(timeoutMs);
    if (mode == L"--table" && !makerSample.empty()) return RunTable(makerSample, timeoutMs);
    std::fwprintf(stderr,
                  L"usage: ProtectionRoad --targets | --wait-evaluated | --road | "
                  L"--table --maker-sample PATH [--timeout S]\n");
    return 2;
}
