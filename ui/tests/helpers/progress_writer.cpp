// Writes the progress row (row 1 of vr_state) of a database through the
// survey library's progress object, as the protection service does: one
// state after another, each held until the reader in the other process has
// looked at it.
//
// Arguments: database path, name of the "published" event, name of the
// "next" event, then one or more groups of state type, position, lower and
// upper bound. After each group is written the "published" event is set and
// the "next" event awaited. Exit code 0; 2 for bad arguments, 3 when the
// database cannot be opened, 4 when the reader did not answer within a minute.

#include <windows.h>

#include <cwchar>

#include "TRVUtilities/Handles.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/VostrelProgressDatabase.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 8 || (argc - 4) % 4 != 0) return 2;
    TRVUtilities::UniqueHandle published(OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]));
    TRVUtilities::UniqueHandle next(OpenEventW(SYNCHRONIZE, FALSE, argv[3]));
    if (!published || !next) return 2;
    VostrelDatabase db(nullptr);
    if (!db.OpenDatabase(argv[1], 0)) return 3;
    VRStateResultTable row;
    if (!db.FindVRStateEntry(1, row) || row.GetRowCount() == 0) db.AddVRStateEntry(1);
    auto number = [](const wchar_t* text) { return static_cast<int>(std::wcstol(text, nullptr, 10)); };
    VostrelUtil::VostrelProgressDatabase progress(1, &db);
    VostrelUtil::VostrelProgress& bar = progress;
    for (int i = 4; i + 3 < argc; i += 4) {
        bar.SetValues(number(argv[i]), number(argv[i + 1]), number(argv[i + 2]), number(argv[i + 3]), 1);
        SetEvent(published.get());
        if (WaitForSingleObject(next.get(), 60000) != WAIT_OBJECT_0) return 4;
    }
    return 0;
}
