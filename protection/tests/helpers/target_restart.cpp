// Quarantines and restores a target file through Pellam.dll, in two runs with
// a restart of the Wine prefix between them (driven by
// pending-rename-restart.sh). Arguments:
//   quarantine <database> <file>   prints the new Quarantine key
//   restore <database> <key>       prints the kept ".vtg" path
// Exit code 0 when the library reported success.

#include <windows.h>

#include <cstdio>
#include <string>

#include "Pellam/Pellam.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) return 2;
    const std::wstring mode = argv[1];
    TRVUtilities::TRVAppSettings settings;
    settings.Init(L"VostrelTests", L"", L"pellam-restart");
    VostrelDatabase db(&settings, L"Restart_DB_Log.txt");
    if (!db.OpenDatabase(argv[2], 0)) return 3;
    if (Pellam::InitPellam(&db, L"C:\\restart\\{D68A0037-6366-4e7e-84AA-00B012E83426}") != 1) {
        return 4;
    }
    if (mode == L"quarantine") {
        const int loadPoint = db.AddLoadPointEntry(
            LP_RUN, L"", L"Restart", L"\"" + std::wstring(argv[3]) + L"\" /background", L"");
        LoadPointResultTable table;
        if (!db.FindLoadPointEntry(loadPoint, table)) return 5;
        const int key = db.AddQuarantineEntry(table, L"");
        if (key <= 0) return 6;
        const int result = Pellam::QuarantineTargetFile(key);
        std::printf("%d", key);
        return result == 1 ? 0 : 7;
    }
    if (mode == L"restore") {
        const int key = _wtoi(argv[3]);
        QuarantineResultTable row;
        if (!db.FindQuarantineEntry(key, row)) return 5;
        const std::wstring renamed = row.GetRestoreTargetPath(0);
        if (renamed.size() <= 4) return 6;
        if (Pellam::RestoreTargetFile(key) != 1) return 7;
        Pellam::RemovePendingFileRenames(renamed.substr(0, renamed.size() - 4), renamed);
        std::printf("%s", TRVUtilities::WideToUtf8(renamed).c_str());
        return 0;
    }
    return 2;
}
