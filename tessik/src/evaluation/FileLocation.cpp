#include "FileLocation.h"

#include <shlobj.h>

#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Services.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"

namespace {

constexpr wchar_t kProfileListKey[] =
    L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

std::wstring WithoutTrailingSlash(std::wstring path) {
    while (!path.empty() && path.back() == L'\\') path.pop_back();
    return path;
}

std::wstring Special(int csidl) {
    return WithoutTrailingSlash(TRVUtilities::GetSpecialFolder(csidl));
}

// Position of the file against a folder: -1 outside, 0 directly in it, n
// levels deeper. An unknown (empty) folder holds nothing.
int Position(const std::wstring& folder, const std::wstring& path) {
    if (folder.empty()) return -1;
    return TRVUtilities::MatchPathPattern(folder, path, 1);
}

}  // namespace

FileLocationTest::FileLocationTest() : FileLocationTest(SystemFolders()) {}

FileLocationTest::FileLocationTest(const Folders& folders)
    : TessikTest(L"FILELOC", 1), folders_(folders) {}

std::wstring FileLocationTest::ReadProfilesDirectory() {
    std::wstring text;
    if (!TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, kProfileListKey, L"ProfilesDirectory",
                                          text) ||
        text.empty())
        return std::wstring();
    return WithoutTrailingSlash(TRVUtilities::ExpandEnvironment(text));
}

FileLocationTest::Folders FileLocationTest::FoldersFor(const std::wstring& profilesRoot,
                                                       int osVersionCode) {
    Folders f;
    f.profilesRoot = WithoutTrailingSlash(profilesRoot);
    if (f.profilesRoot.empty()) return f;  // no user folder can match
    if (osVersionCode < TRVUtilities::OSCodeVista) {
        f.userStartup = f.profilesRoot + L"\\*\\Start Menu\\Programs\\Startup";
        f.userAppData = f.profilesRoot + L"\\*\\Application Data";
        f.userTemp = f.profilesRoot + L"\\*\\Local Settings\\Temp";
        f.userTempInternet = f.profilesRoot + L"\\*\\Local Settings\\Temporary Internet Files";
    } else {
        f.userStartup = f.profilesRoot +
                        L"\\*\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";
        f.userAppData = f.profilesRoot + L"\\*\\AppData\\Local";
        f.userTemp = f.userAppData + L"\\Temp";
        f.userTempInternet =
            f.profilesRoot + L"\\*\\AppData\\Local\\Microsoft\\Windows\\Temporary Internet Files";
    }
    return f;
}

FileLocationTest::Folders FileLocationTest::SystemFolders() {
    std::wstring profiles = ReadProfilesDirectory();
    if (profiles.empty()) profiles = WithoutTrailingSlash(TRVUtilities::GetDocumentsFolder(0));
    Folders f = FoldersFor(profiles, TRVUtilities::GetOSVersionCode());
    f.programs = Special(CSIDL_PROGRAM_FILES);
    f.programsX86 = Special(CSIDL_PROGRAM_FILESX86);
    f.system = Special(CSIDL_SYSTEM);
    f.systemX86 = Special(CSIDL_SYSTEMX86);
    f.windows = Special(CSIDL_WINDOWS);
    f.commonAppData = Special(CSIDL_COMMON_APPDATA);
    f.commonStartup = Special(CSIDL_COMMON_STARTUP);
    if (!f.system.empty()) f.systemDriveRoot = f.system.substr(0, 1) + L":";
    return f;
}

int FileLocationTest::Run(const TessikLoadPointEvalData& data, TessikTagSet& tags) {
    const TRVUtilities::TRVFileInfo* file = data.GetTargetFile();
    const LoadPointResultTable* loadPoint = data.GetLoadPoint();
    if (!file) return 0;
    int type = loadPoint ? loadPoint->GetLPType(0) : -1;
    return Score(type, file->GetPath(), file->GetFileName(), file->GetExtension(), tags);
}

int FileLocationTest::Score(int type, const std::wstring& path, const std::wstring& fileName,
                            const std::wstring& extension, TessikTagSet& tags) const {
    const Folders& f = folders_;
    // A file at depth `at` (0 or more) of a folder: directly in it, or deeper.
    auto byDepth = [&](int at, const wchar_t* directTag, int directScore, const wchar_t* deepTag,
                       int deepScore) {
        AddTag(tags, at == 0 ? directTag : deepTag);
        return at == 0 ? directScore : deepScore;
    };

    // 1. Startup entries.
    if (type == LP_COMMON_STARTUP_FOLDER || type == LP_USER_STARTUP_FOLDER) {
        if (TRVUtilities::CompareNoCaseW(fileName, L"desktop.ini") == 0) {
            AddTag(tags, L"START_DESK_INI");
            return 8;
        }
        if (type == LP_COMMON_STARTUP_FOLDER && Position(f.commonStartup, path) == 0) {
            AddTag(tags, L"ALL_START");
            return 6;
        }
        if (type == LP_USER_STARTUP_FOLDER && Position(f.userStartup, path) == 0) {
            AddTag(tags, L"USER_START");
            return 5;
        }
    }

    // 2. Common application data.
    int at = Position(f.commonAppData, path);
    if (at >= 0) return byDepth(at, L"APP_DATA_ROOT", 1, L"ALL_USERS", 5);

    // 3. Profiles.
    if (Position(f.profilesRoot, path) >= 0) {
        if (Position(f.userTemp, path) >= 0) {
            AddTag(tags, L"TEMP");
            return 3;
        }
        if (Position(f.userTempInternet, path) >= 0) {
            AddTag(tags, L"TEMP_INET");
            return 1;
        }
        at = Position(f.userAppData, path);
        if (at >= 0) return byDepth(at, L"USER_APP_DATA_ROOT", 1, L"USER_APP_DATA", 5);
        AddTag(tags, L"USER");
        return 3;
    }

    // 4. Programs; the 32-bit folder only when not in the native one.
    at = Position(f.programs, path);
    if (at < 0) at = Position(f.programsX86, path);
    if (at >= 0) return byDepth(at, L"PROG_0", 2, L"PROG_1", 6);

    // 5. System; the 32-bit folder only when not in the native one.
    std::wstring systemFolder = f.system;
    at = Position(f.system, path);
    if (at < 0) {
        systemFolder = f.systemX86;
        at = Position(f.systemX86, path);
    }
    // A system location's tag, then whether the extension is the expected one.
    auto byExtension = [&](const wchar_t* placeTag, const wchar_t* expected, const wchar_t* goodTag,
                           int goodScore, const wchar_t* badTag, int badScore) {
        AddTag(tags, placeTag);
        bool good = TRVUtilities::CompareNoCaseW(extension, expected) == 0;
        AddTag(tags, good ? goodTag : badTag);
        return good ? goodScore : badScore;
    };
    if (at >= 0) {
        if (at == 0) return byExtension(L"SYSTEM", L"dll", L"SYS_DLL_1", 6, L"SYS_DLL_0", 5);
        if (Position(systemFolder + L"\\Drivers", path) == 0)
            return byExtension(L"DRIVERS", L"sys", L"DRV_1", 6, L"DRV_0", 2);
        // Deeper anywhere else in the system folder: on to the drive root.
    } else if (Position(f.windows, path) == 0) {
        // 6. Windows: a tag for the evaluator, no score of its own.
        AddTag(tags, L"WINDOWS");
    }

    // 7. System drive root.
    return Position(f.systemDriveRoot, path) == 0 ? 2 : 0;
}
