// The folder test on the prefix's real special folders: every rule, the
// Startup rules of the two Startup load-point types, and the profiles root
// taken from the machine's profile list.

#include <shlobj.h>

#include "evaluation/EvaluationTests.h"
#include "evaluation/FileLocation.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "TessikTesting.h"
#include "VostrelDatabase/LoadPointTypes.h"

using namespace tessiktest;

namespace {

std::wstring SpecialPath(int csidl) {
    wchar_t path[MAX_PATH] = {};
    EXPECT_TRUE(SHGetSpecialFolderPathW(nullptr, path, csidl, FALSE)) << csidl;
    return path;
}

class FileLocation : public EvaluationFixture {};

}  // namespace

TEST_F(FileLocation, ProfilesRootIsTheMachinesProfileFolder) {
    std::wstring listed;
    ASSERT_TRUE(TRVUtilities::ReadRegistryString(
        HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList",
        L"ProfilesDirectory", listed));
    FileLocationTest test;
    const auto& folders = test.GetFolders();
    EXPECT_EQ(folders.profilesRoot, TRVUtilities::ExpandEnvironment(listed));
    // The running account's profile lies in it.
    EXPECT_EQ(TRVUtilities::MatchPathPattern(folders.profilesRoot, SpecialPath(CSIDL_PROFILE), 0),
              1);
    EXPECT_EQ(folders.systemDriveRoot, SpecialPath(CSIDL_SYSTEM).substr(0, 2));

    // Suffixes by Windows version: before Vista and from Vista on.
    auto xp = FileLocationTest::FoldersFor(L"C:\\Documents and Settings\\", 6);
    EXPECT_EQ(xp.userStartup, L"C:\\Documents and Settings\\*\\Start Menu\\Programs\\Startup");
    EXPECT_EQ(xp.userAppData, L"C:\\Documents and Settings\\*\\Application Data");
    EXPECT_EQ(xp.userTemp, L"C:\\Documents and Settings\\*\\Local Settings\\Temp");
    EXPECT_EQ(xp.userTempInternet,
              L"C:\\Documents and Settings\\*\\Local Settings\\Temporary Internet Files");
    auto seven = FileLocationTest::FoldersFor(L"C:\\Users", 11);
    EXPECT_EQ(seven.userStartup,
              L"C:\\Users\\*\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup");
    EXPECT_EQ(seven.userAppData, L"C:\\Users\\*\\AppData\\Local");
    EXPECT_EQ(seven.userTemp, L"C:\\Users\\*\\AppData\\Local\\Temp");
    // No profiles root: no user folder at all, so none can match.
    auto none = FileLocationTest::FoldersFor(L"", 11);
    EXPECT_TRUE(none.userAppData.empty());
}

TEST_F(FileLocation, RulesOnTheRealFolders) {
    const std::wstring commonAppData = SpecialPath(CSIDL_COMMON_APPDATA);
    const std::wstring localAppData = SpecialPath(CSIDL_LOCAL_APPDATA);
    const std::wstring roaming = SpecialPath(CSIDL_APPDATA);
    const std::wstring profile = SpecialPath(CSIDL_PROFILE);
    const std::wstring programs = SpecialPath(CSIDL_PROGRAM_FILES);
    const std::wstring programsX86 = SpecialPath(CSIDL_PROGRAM_FILESX86);
    const std::wstring system = SpecialPath(CSIDL_SYSTEM);
    const std::wstring systemX86 = SpecialPath(CSIDL_SYSTEMX86);
    const std::wstring windows = SpecialPath(CSIDL_WINDOWS);
    const std::wstring commonStartup = SpecialPath(CSIDL_COMMON_STARTUP);
    const std::wstring userStartup = SpecialPath(CSIDL_STARTUP);
    const std::wstring drive = system.substr(0, 2);
    // Another user's profile beside this one.
    const std::wstring anna = TRVUtilities::GetParentFolder(profile) + L"\\anna";

    struct Case {
        int type;
        std::wstring path;
        int score;
        TessikTagSet tags;
    } cases[] = {
        // Startup entries.
        {LP_USER_STARTUP_FOLDER, drive + L"\\tools\\DESKTOP.INI", 8, {L"FILELOC:START_DESK_INI"}},
        {LP_COMMON_STARTUP_FOLDER,
         commonStartup + L"\\desktop.ini",
         8,
         {L"FILELOC:START_DESK_INI"}},
        {LP_COMMON_STARTUP_FOLDER, commonStartup + L"\\tool.exe", 6, {L"FILELOC:ALL_START"}},
        {LP_COMMON_STARTUP_FOLDER, commonStartup + L"\\sub\\tool.exe", 5, {L"FILELOC:ALL_USERS"}},
        {LP_USER_STARTUP_FOLDER, userStartup + L"\\tool.exe", 5, {L"FILELOC:USER_START"}},
        {LP_USER_STARTUP_FOLDER,
         anna + L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup\\x.exe",
         5,
         {L"FILELOC:USER_START"}},
        // The other type's folder: the later rules decide.
        {LP_COMMON_STARTUP_FOLDER, userStartup + L"\\tool.exe", 3, {L"FILELOC:USER"}},
        {LP_USER_STARTUP_FOLDER, commonStartup + L"\\tool.exe", 5, {L"FILELOC:ALL_USERS"}},
        {LP_RUN, commonStartup + L"\\desktop.ini", 5, {L"FILELOC:ALL_USERS"}},
        // Common application data.
        {LP_RUN, commonAppData + L"\\run.exe", 1, {L"FILELOC:APP_DATA_ROOT"}},
        {LP_RUN, commonAppData + L"\\Vendor\\run.exe", 5, {L"FILELOC:ALL_USERS"}},
        // Profiles.
        {LP_USER_RUN, localAppData + L"\\Temp\\x\\run.exe", 3, {L"FILELOC:TEMP"}},
        {LP_USER_RUN, localAppData + L"\\Temp\\run.exe", 3, {L"FILELOC:TEMP"}},
        {LP_USER_RUN, anna + L"\\AppData\\Local\\Temp\\x\\run.exe", 3, {L"FILELOC:TEMP"}},
        {LP_USER_RUN,
         localAppData + L"\\Microsoft\\Windows\\Temporary Internet Files\\a\\run.exe",
         1,
         {L"FILELOC:TEMP_INET"}},
        {LP_USER_RUN, localAppData + L"\\run.exe", 1, {L"FILELOC:USER_APP_DATA_ROOT"}},
        {LP_USER_RUN, anna + L"\\AppData\\Local\\run.exe", 1, {L"FILELOC:USER_APP_DATA_ROOT"}},
        {LP_USER_RUN, localAppData + L"\\Vendor\\run.exe", 5, {L"FILELOC:USER_APP_DATA"}},
        {LP_USER_RUN, roaming + L"\\Vendor\\run.exe", 3, {L"FILELOC:USER"}},
        {LP_USER_RUN, profile + L"\\Desktop\\run.exe", 3, {L"FILELOC:USER"}},
        // Programs.
        {LP_RUN, programs + L"\\run.exe", 2, {L"FILELOC:PROG_0"}},
        {LP_RUN, programs + L"\\Vendor\\bin\\run.exe", 6, {L"FILELOC:PROG_1"}},
        {LP_RUN, programsX86 + L"\\run.exe", 2, {L"FILELOC:PROG_0"}},
        {LP_RUN, programsX86 + L"\\Vendor\\run.exe", 6, {L"FILELOC:PROG_1"}},
        // System.
        {LP_RUN, system + L"\\x.dll", 6, {L"FILELOC:SYSTEM", L"FILELOC:SYS_DLL_1"}},
        {LP_RUN, system + L"\\X.DLL", 6, {L"FILELOC:SYSTEM", L"FILELOC:SYS_DLL_1"}},
        {LP_RUN, system + L"\\x.exe", 5, {L"FILELOC:SYSTEM", L"FILELOC:SYS_DLL_0"}},
        {LP_RUN, systemX86 + L"\\x.dll", 6, {L"FILELOC:SYSTEM", L"FILELOC:SYS_DLL_1"}},
        {LP_DRIVER, system + L"\\drivers\\x.sys", 6, {L"FILELOC:DRIVERS", L"FILELOC:DRV_1"}},
        {LP_DRIVER, system + L"\\Drivers\\x.exe", 2, {L"FILELOC:DRIVERS", L"FILELOC:DRV_0"}},
        {LP_DRIVER, systemX86 + L"\\drivers\\x.sys", 6, {L"FILELOC:DRIVERS", L"FILELOC:DRV_1"}},
        {LP_RUN, system + L"\\wbem\\x.exe", 0, {}},
        {LP_RUN, system + L"\\drivers\\etc\\x.exe", 0, {}},
        // Windows, the drive root and an unlisted folder.
        {LP_RUN, windows + L"\\x.exe", 0, {L"FILELOC:WINDOWS"}},
        {LP_RUN, windows + L"\\Sub\\x.exe", 0, {}},
        {LP_RUN, drive + L"\\x.exe", 2, {}},
        {LP_RUN, drive + L"\\tools\\x.exe", 0, {}},
        {LP_RUN, L"D:\\x.exe", 0, {}},
    };
    TessikTestFactory factory;
    FileLocationTest& test = *factory.GetLocationTest();
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.path) + " type " + std::to_string(c.type));
        // As the file record gives them: lower case.
        std::wstring path = TRVUtilities::ToLowerW(c.path);
        std::wstring name = TRVUtilities::GetFileNamePart(path);
        TessikTagSet tags;
        EXPECT_EQ(test.Score(c.type, path, name, TRVUtilities::GetExtension(name), tags), c.score);
        EXPECT_EQ(tags, c.tags);
    }
}

TEST_F(FileLocation, RunReadsTypeAndTargetOfLoadedData) {
    // A real program in the user's Temp folder, started by a per-user Run value.
    const std::wstring folder =
        SpecialPath(CSIDL_LOCAL_APPDATA) + L"\\Temp\\" + testsupport::UniqueName(L"fileloc");
    ASSERT_TRUE(TRVUtilities::CreateDirectoryPath(folder));
    const std::wstring path = folder + L"\\Run.exe";
    ASSERT_TRUE(CopyFileW(PublisherFixture(L"unsigned.exe").c_str(), path.c_str(), FALSE));
    Change c = AddChange(LP_USER_RUN, Quoted(path));
    auto data = NewData();
    ASSERT_EQ(data->Load(c.loadPoint, c.event, 1), 1);
    TessikTagSet tags;
    FileLocationTest test;
    EXPECT_EQ(test.Run(*data, tags), 3);
    EXPECT_EQ(tags, TessikTagSet{L"FILELOC:TEMP"});
    testsupport::RemoveTree(folder);
}
