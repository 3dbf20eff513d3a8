// Shows what the logging service recorded, for `make run`.
//
//   MainRoadReport --wait-scan [--timeout S]
//       waits, as the user interface does, until the service's first full
//       scan is written (the engine mutex is released), and says so.
//   MainRoadReport --entry NAME --data TEXT [--timeout S]
//       waits until the load point NAME holds TEXT and carries a change
//       event, then prints the load point, the event with its kind and
//       details, and the acting program ("unknown" when no process is known).
#include <windows.h>

#include <cstdio>
#include <string>

#include "engine/Engine.h"
#include "service/ServiceSettings.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/Arguments.h"

namespace {

const wchar_t* EventKindName(int type) {
    switch (type) {
        case EVENT_LP_CHANGED:
            return L"changed";
        case EVENT_LP_DELETED:
            return L"deleted";
        case EVENT_LP_SCAN_ADDED:
            return L"found by a full scan";
        case EVENT_LP_ADDED:
            return L"added";
        default:
            return L"other";
    }
}

// The details row has a numbering of its own; printed next to the change
// event's kind, a bare number reads as if it were the same kind.
const wchar_t* DetailsKindName(int type) {
    switch (type) {
        case EXT_EVENT_LP_CREATED:
            return L"entry created";
        case EXT_EVENT_LP_CHANGED:
            return L"entry changed";
        case EXT_EVENT_LP_DISPLAY_NAME_CHANGED:
            return L"display name changed";
        case EXT_EVENT_LP_DELETED:
            return L"entry deleted";
        case EXT_EVENT_LP_QUARANTINED:
        case EXT_EVENT_LP_QUARANTINED_FLAGGED:
            return L"entry quarantined";
        case EXT_EVENT_LP_RESTORED:
        case EXT_EVENT_LP_RESTORED_FLAGGED:
            return L"entry restored";
        default:
            return L"other";
    }
}

int WaitScan(DWORD timeoutMs) {
    HANDLE mutex = nullptr;
    for (DWORD waited = 0; !mutex && waited < timeoutMs; waited += 100) {
        mutex = ::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE,
                             LoadPointEngine::kEngineMutexName);
        if (!mutex) ::Sleep(100);
    }
    if (!mutex) {
        std::wprintf(L"The logging service did not start its engine in time.\n");
        return 1;
    }
    DWORD wait = ::WaitForSingleObject(mutex, timeoutMs);
    if (wait == WAIT_OBJECT_0 || wait == WAIT_ABANDONED) ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) {
        std::wprintf(L"The first full scan did not end in time.\n");
        return 1;
    }
    std::wprintf(L"Logging service: first full scan written.\n");
    return 0;
}

int ReportEntry(const std::wstring& name, const std::wstring& data, DWORD timeoutMs) {
    VostrelSettings settings;
    settings.InitProduct();
    VostrelDatabase db(&settings, L"MainRoadReport_DB_Log.txt");
    const std::wstring path = settings.GetDataFolder() + L"\\Vostrel.data";
    for (DWORD waited = 0;; waited += 250) {
        if (db.OpenDatabase(path, 1)) {
            LoadPointResultTable rows;
            db.RequestLoadPointEntries(rows);
            for (unsigned i = 0; i < rows.GetRowCount(); ++i) {
                const int r = static_cast<int>(i);
                if (rows.GetEntryName(r) != name || rows.GetCommandLine(r) != data ||
                    rows.GetChangeEventKey(r) < 1)
                    continue;
                ChangeEventResultTable events;
                if (!db.FindChangeEventEntry(rows.GetChangeEventKey(r), events) ||
                    !events.HasRows())
                    continue;
                std::wprintf(
                    L"Load point:     #%d type %d, scope \"%ls\", entry \"%ls\",\n"
                    L"                command line \"%ls\"\n",
                    rows.GetKey(r), rows.GetLPType(r), rows.GetUserID(r).c_str(), name.c_str(),
                    data.c_str());
                const int eventType = events.GetEventType(0);
                std::wprintf(L"Change event:   #%d at %ls, kind %d (%ls)\n", events.GetKey(0),
                             events.GetEventTime(0).c_str(), eventType, EventKindName(eventType));
                ExtendedEventResultTable ext;
                if (db.FindExtendedEventEntryWithChangeKey(events.GetKey(0), ext) &&
                    ext.HasRows()) {
                    ExtendedEventData details(ext, 0);
                    std::wprintf(
                        L"Details:        details record type %d (%ls), shown as \"%ls\","
                        L" new value \"%ls\", old value \"%ls\"\n",
                        details.GetExEventType(), DetailsKindName(details.GetExEventType()),
                        details.GetParam1().c_str(),
                        details.GetParam4().c_str(), details.GetParam5().c_str());
                }
                std::wstring program;
                ProcessResultTable process;
                const int processKey = events.GetProcessEntryKey(0);
                if (processKey > 0 && db.FindProcessEntry(processKey, process, 1) &&
                    process.HasRows())
                    program = process.GetProcessPath(0);
                std::wprintf(L"Acting program: %ls (process row #%d)\n",
                             program.empty() ? L"unknown" : program.c_str(), processKey);
                return 0;
            }
            db.Close();
        }
        if (waited >= timeoutMs) break;
        ::Sleep(250);
    }
    std::wprintf(L"Nothing recorded for \"%ls\" in time.\n", name.c_str());
    return 1;
}

// A --timeout of up to a day, by the rule the make targets' numbers follow.
constexpr long long kMaxSeconds = 86400;

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring mode, name, data;
    DWORD timeoutMs = 60000;
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg == L"--wait-scan") {
            mode = arg;
        } else if (arg == L"--entry" && i + 1 < argc) {
            mode = arg;
            name = argv[++i];
        } else if (arg == L"--data" && i + 1 < argc) {
            data = argv[++i];
        } else if (arg == L"--timeout" && i + 1 < argc) {
            long long seconds = 0;
            if (!testsupport::ReadWholeNumber(argv[++i], 0, kMaxSeconds, seconds)) {
                std::fprintf(stderr, "MainRoadReport: %s\n",
                             testsupport::WholeNumberRefusal("--timeout", argv[i], 0, kMaxSeconds)
                                 .c_str());
                return 2;
            }
            timeoutMs = static_cast<DWORD>(seconds) * 1000;
        } else {
            mode.clear();
            break;
        }
    }
    if (mode == L"--wait-scan") return WaitScan(timeoutMs);
    if (mode == L"--entry") return ReportEntry(name, data, timeoutMs);
    std::fwprintf(stderr,
                  L"usage: MainRoadReport --wait-scan | --entry NAME --data TEXT "
                  L"[--timeout S]\n");
    return 2;
}
