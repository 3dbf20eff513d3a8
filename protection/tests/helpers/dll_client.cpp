// Uses Pellam.dll the way the control panel does, through its import
// library: opens the database named on the command line, initialises the
// library and asks for the quarantine of load-point key 12. Prints
// "<init>|<result>|<key>|<last error>" as UTF-8.

#include <windows.h>

#include <cstdio>
#include <string>

#include "Pellam/Pellam.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/VostrelDatabase.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 3) return 2;
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"VostrelTests", L"", argv[2]);
    int init = 0, result = -1, key = -7;
    {
        VostrelDatabase db(&settings, L"Client_DB_Log.txt");
        if (!db.OpenDatabase(argv[1], 0)) return 3;
        init = Pellam::InitPellam(&db, L"C:\\q");
        result = Pellam::QuarantineLoadPoint(12, &key);
        std::printf("%d|%d|%d|%s", init, result, key,
                    TRVUtilities::WideToUtf8(Pellam::GetLastError()).c_str());
    }
    return 0;
}
