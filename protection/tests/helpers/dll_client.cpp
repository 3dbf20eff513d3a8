// Uses Pellam.dll the way the control panel does, through its import
// library, on a database object this program built. Arguments: the database
// file, a product name for the settings folder, and the name of a Run value
// that the caller has set. Asks for the quarantine of the missing load-point
// key 12, then quarantines and restores the Run value, and prints
// "<init>|<result>|<key>|<last error>|<quarantine>|<rows>|<restore>|<rows>"
// as UTF-8.

#include <windows.h>

#include <cstdio>
#include <string>

#include "Pellam/Pellam.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace {

int QuarantineRows(VostrelDatabase& db) {
    QuarantineResultTable rows;
    db.RequestQuarantinedEntries(rows);
    return static_cast<int>(rows.GetRowCount());
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"VostrelTests", L"", argv[2]);
    VostrelDatabase db(&settings, L"Client_DB_Log.txt");
    if (!db.OpenDatabase(argv[1], 0)) return 3;
    const int init = Pellam::InitPellam(&db, L"C:\\q");
    int key = -7;
    const int missing = Pellam::QuarantineLoadPoint(12, &key);
    std::printf("%d|%d|%d|%s", init, missing, key,
                TRVUtilities::WideToUtf8(Pellam::GetLastError()).c_str());

    const int loadPoint = db.AddLoadPointEntry(1, L"", argv[3], L"client.exe", L"");
    int quarantineKey = 0;
    const int quarantined = Pellam::QuarantineLoadPoint(loadPoint, &quarantineKey);
    const int rowsAfterQuarantine = QuarantineRows(db);
    const int restored = Pellam::RestoreLoadPoint(quarantineKey);
    std::printf("|%d|%d|%d|%d", quarantined, rowsAfterQuarantine, restored, QuarantineRows(db));
    return 0;
}
