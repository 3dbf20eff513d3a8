// Publishes progress the way a long task does: makes row 1 of vr_state and
// rewrites it, whole, as fast as it can until told to stop. Each row is made
// from one counter (see ProgressRowText), so a reader can tell a mixed row.
//
// Arguments: database path, name of the event it sets after its first
// update, name of the event that stops it. Exit code 0, or 2 for bad
// arguments, 3 when the database cannot be opened, 4 when an update fails.

#include <windows.h>

#include <cstdio>
#include <string>

#include "ProgressRowText.h"
#include "TRVUtilities/Handles.h"
#include "VostrelDatabase/VostrelDatabase.h"

int wmain(int argc, wchar_t** argv) {
    if (argc != 4) return 2;
    TRVUtilities::UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]));
    TRVUtilities::UniqueHandle stop(OpenEventW(SYNCHRONIZE, FALSE, argv[3]));
    if (!ready || !stop) return 2;

    VostrelDatabase db(nullptr);
    if (!db.OpenDatabase(argv[1], 0)) return 3;
    db.AddVRStateEntry(1);  // present already after an earlier run: no matter

    for (int counter = 1; WaitForSingleObject(stop.get(), 0) != WAIT_OBJECT_0; ++counter) {
        const ProgressRowText row(counter);
        if (!db.UpdateVRStateEntry(1, counter, row.value1, row.value2, row.value3)) {
            std::printf("update %d failed: %ls\n", counter, db.GetErrorMessage().c_str());
            return 4;
        }
        if (counter == 1) SetEvent(ready.get());
    }
    return 0;
}
