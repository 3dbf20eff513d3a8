#pragma once
// The folder test: scores the folder that holds a load point's program file.
// Program Files and the system folder score well; files lying directly in
// application-data roots, in temporary folders or in the root of the system
// drive score badly; files of the Startup folders have rules of their own.

#include <string>

#include "EvaluationTests.h"

class FileLocationTest final : public TessikTest {
public:
    // The folders a test compares with, as MatchPathPattern patterns ("*" is
    // any one component: any user's profile folder).
    struct Folders {
        std::wstring programs;
        std::wstring programsX86;
        std::wstring system;
        std::wstring systemX86;
        std::wstring windows;
        std::wstring commonAppData;
        std::wstring commonStartup;
        std::wstring systemDriveRoot;  // "C:"
        std::wstring profilesRoot;
        std::wstring userStartup;
        std::wstring userAppData;
        std::wstring userTemp;
        std::wstring userTempInternet;
    };

    // The running system's folders, read once. The profiles root is the
    // machine's profile folder (ProfileList "ProfilesDirectory"), not one
    // above the running account's documents: under LocalSystem that is the
    // system profile, and no user folder would match.
    FileLocationTest();
    explicit FileLocationTest(const Folders& folders);

    int Run(const TessikLoadPointEvalData& data, TessikTagSet& tags) override;
    // The rules on one file: its LP_TYPE, full path, name and extension.
    int Score(int type, const std::wstring& path, const std::wstring& fileName,
              const std::wstring& extension, TessikTagSet& tags) const;

    const Folders& GetFolders() const { return folders_; }

    // The folders of a system: special folders, profiles root and the
    // per-version suffixes (osVersionCode below 9: before Vista).
    static Folders SystemFolders();
    static Folders FoldersFor(const std::wstring& profilesRoot, int osVersionCode);
    // ProfilesDirectory with its variables expanded; empty when unreadable.
    static std::wstring ReadProfilesDirectory();

private:
    Folders folders_;
};
