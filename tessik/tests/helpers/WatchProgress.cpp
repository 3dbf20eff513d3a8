// Watches the progress row of a history database from a process of its own,
// as the user interface does: WatchProgress DATABASE READY SEEN OUTPUT.
// Signals the event READY after its first read and SEEN once it has seen an
// evaluation running; ends when it has seen one finish after that (or after
// 30 seconds) and writes the states it saw, each change once, to OUTPUT.
#include <windows.h>

#include <string>

#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Handles.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/VostrelProgress.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 5) return 2;
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"VostrelTests", L"", L"tessik-watch-progress");
    VostrelDatabase database(&settings, L"WatchProgress_DB_Log.txt");
    if (!database.OpenDatabase(argv[1], 1)) return 3;
    TRVUtilities::UniqueHandle ready(::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]));
    TRVUtilities::UniqueHandle seen(::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[3]));
    if (!ready || !seen) return 4;

    std::string states;
    int last = -2;
    int running = 0;
    const ULONGLONG end = ::GetTickCount64() + 30000;
    while (::GetTickCount64() < end) {
        VRStateResultTable row;
        if (database.FindVRStateEntry(1, row)) {
            const int state = row.GetStateType(0);
            if (state != last) {
                states += (states.empty() ? "" : " ") + std::to_string(state);
                last = state;
            }
            ::SetEvent(ready.get());
            if (state == VostrelUtil::VRStateEvaluationRunning && !running) {
                running = 1;
                ::SetEvent(seen.get());
            }
            if (state == VostrelUtil::VRStateEvaluationFinished && running) break;
        }
        ::Sleep(5);
    }
    HANDLE out = ::CreateFileW(argv[4], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (out == INVALID_HANDLE_VALUE) return 5;
    DWORD written = 0;
    ::WriteFile(out, states.data(), static_cast<DWORD>(states.size()), &written, nullptr);
    ::CloseHandle(out);
    return 0;
}
