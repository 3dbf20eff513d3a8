// Test helper: stands for the user interface. Opens the engine mutex with
// only the rights an authenticated user gets, signals the event named by its
// first argument, waits for the mutex, then opens the database file named by
// its second argument and exits with the number of scan events in it.
#include <windows.h>

#include "engine/Engine.h"
#include "TRVUtilities/AppSettings.h"
#include "VostrelDatabase/VostrelDatabase.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 200;
    HANDLE mutex = nullptr;
    for (int i = 0; i < 3000 && !mutex; ++i) {
        mutex = ::OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE,
                             LoadPointEngine::kEngineMutexName);
        if (!mutex) ::Sleep(10);
    }
    if (!mutex) return 201;
    HANDLE ready = ::OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[1]);
    if (ready) ::SetEvent(ready);
    DWORD wait = ::WaitForSingleObject(mutex, 60000);
    if (wait != WAIT_OBJECT_0 && wait != WAIT_ABANDONED) return 202;
    int count = 0;
    {
        TRVUtilities::TRVAppSettings settings;
        settings.Init(L"Kelmar Verozaru Tests", L"", L"MutexWaiter");
        VostrelDatabase db(&settings);
        if (!db.OpenDatabase(argv[2], 1)) count = 203;
        ChangeEventResultTable events;
        if (count == 0 && db.RequestChangeEvents(events)) {
            for (unsigned i = 0; i < events.GetRowCount(); ++i)
                if (events.GetEventType(static_cast<int>(i)) == EVENT_LP_SCAN_ADDED) ++count;
        }
    }
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
    return count;
}
