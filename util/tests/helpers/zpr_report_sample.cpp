// Writes the rating report of a small survey, for a reader outside Wine.
//
// Argument: a folder. Made there: Vostrel.data with three load points, a
// Ratings.data, plain.txt (a file without version block) and report.xml:
//   1. a Run value "Versioned" starting utilities_helper_versioned.exe (beside
//      this program), whose display name holds characters to escape, a
//      control character and a character outside the basic plane;
//   2. a browser helper whose indirection row names plain.txt;
//   3. the same Run value in another user's hive: no second entry, no second
//      file record.
// Exit code 0; 2 for bad arguments, 3 when a database cannot be made, 4 when
// the survey fails, 5 when the report cannot be written.

#include <windows.h>

#include <string>

#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/ZprSurvey.h"

namespace {

std::wstring ProgramFolder() {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring text(path);
    return text.substr(0, text.find_last_of(L'\\'));
}

bool WriteFileText(const std::wstring& path, const char* content) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return false;
    DWORD written = 0;
    const BOOL ok = WriteFile(file, content, static_cast<DWORD>(strlen(content)), &written, nullptr);
    CloseHandle(file);
    return ok && written == strlen(content);
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc != 2) return 2;
    const std::wstring folder = argv[1];
    const std::wstring versioned = ProgramFolder() + L"\\utilities_helper_versioned.exe";
    const std::wstring plain = folder + L"\\plain.txt";
    if (!WriteFileText(plain, "no version block here\n")) return 2;

    VostrelDatabase db(nullptr);
    RatingDatabase ratings(nullptr);
    if (!db.OpenDatabase(folder + L"\\Vostrel.data", 0)) return 3;
    if (!ratings.OpenDatabase(folder + L"\\Ratings.data", 0)) return 3;

    const std::wstring display = std::wstring(L"Versioned & \"tool\" <x> \x01") + L"\xD83D\xDD12";
    if (db.AddLoadPointEntry(LP_RUN, L"", L"Versioned", L"\"" + versioned + L"\" /min", display) < 0)
        return 3;
    const int bho = db.AddLoadPointEntry(LP_BHO, L"", L"{6D5A1F3C-0000-4000-8000-00000000A001}",
                                         L"", L"");
    if (bho < 0 || db.AddIndirectionEntry(bho, L"Plain helper", plain) < 0) return 3;
    if (db.AddLoadPointEntry(LP_RUN, L"S-1-5-21-1-2-3-1001", L"Versioned", versioned, L"") < 0)
        return 3;

    VostrelUtil::ZPRSurvey survey(&db, &ratings, nullptr);
    if (!survey.TakeSurvey() || !survey.TakeVerificationSurvey()) return 4;
    if (!survey.SaveSurvey(folder + L"\\report.xml")) return 5;
    return 0;
}
