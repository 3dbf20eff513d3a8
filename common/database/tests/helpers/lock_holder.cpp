// Holds the exclusive lock of a database file, through a connection of the
// layer as the programs use it (the logging service's full scan does so):
//   lock_holder <Vostrel.data path> <event name> [<release event name>]
// Begins the exclusive transaction, adds one ChangeEvents row, sets the named
// event, waits about 1.2 seconds (or until the release event is set, at most
// two minutes), commits. Exit code 0 when all of it worked.

#include <windows.h>

#include "VostrelDatabase/VostrelDatabase.h"

namespace {

class Holder : public VostrelDatabase {
public:
    using VostrelDatabase::Insert;
    using VostrelDatabase::VostrelDatabase;
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    TRVUtilities::UniqueHandle ready(OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]));
    if (!ready) return 3;
    Holder db(nullptr);  // no settings: no log file
    if (!db.OpenDatabase(argv[1], 0)) return 4;
    const bool held = db.BeginTransaction() &&
                      db.Insert("AddChangeEventEntry",
                                "INSERT INTO ChangeEvents (EVENT_TIME, PROCESS_ENTRY_KEY, "
                                "LOAD_POINT_KEY, EVENT_TYPE) VALUES ('held', 0, 0, 0)") > 0;
    SetEvent(ready.get());
    if (argc > 3) {
        TRVUtilities::UniqueHandle release(OpenEventW(SYNCHRONIZE, FALSE, argv[3]));
        if (!release) return 5;
        WaitForSingleObject(release.get(), 120000);
    } else {
        Sleep(1200);
    }
    const bool committed = db.EndTransaction() == 1;
    return held && committed ? 0 : 1;
}
