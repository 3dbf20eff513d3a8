// A program that carries a version block with two translations (versioned.rc)
// and a string table, for the file-information and module-string tests. Run by
// hand it prints what the library reads from a file (default: itself), one
// "index=text" line per version string, as UTF-8.
#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Text.h"

#include <windows.h>

#include <cstdio>
#include <string>

int wmain(int argc, wchar_t** argv) {
    std::wstring path;
    if (argc > 1) {
        path = argv[1];
    } else {
        wchar_t self[MAX_PATH];
        path.assign(self, GetModuleFileNameW(nullptr, self, MAX_PATH));
    }
    int ok = 0;
    TRVUtilities::TRVFileInfo info(path, &ok);
    std::printf("ok=%d language=%04x version-info=%d\n", ok, GetSystemDefaultLangID(),
                info.HasVersionInfo());
    for (int i = 0; i < TRVUtilities::kVersionKeyCount; ++i)
        std::printf("%d=%s\n", i, TRVUtilities::WideToUtf8(info.GetVersionString(i)).c_str());
    return ok ? 0 : 1;
}
