// Startup folders: the routing table of file entries, the profiles found
// from the profile list, the folder scan, and files created, written,
// opened, renamed and deleted in the prefix's Startup folder through the
// stand-in driver and the engine's queue.

#include <gtest/gtest.h>

#include <algorithm>
#include <list>
#include <tuple>

#include "port/DriverEntries.h"
#include "port/DriverPort.h"
#include "EngineFamilyTestUtil.h"
#include "engine/LoadPointTypesLogger.h"
#include "LoggerTestUtil.h"
#include "port/RecordCollector.h"
#include "families/StartupFolders.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Text.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Services.h"

namespace {

FileEntry MakeFileEntry(std::uint32_t operation, const std::wstring& path, std::uint32_t excluded,
                        const std::wstring& newPath = L"") {
    FileEntry entry;
    entry.SetHeader(SYSTEM_LOG_FILE, 10, 11);
    entry.Set(operation, path, excluded);
    if (!newPath.empty()) entry.SetNewPath(newPath);
    return entry;
}

const std::wstring kVistaSuffix =
    L"\\AppData\\Roaming\\Microsoft\\Windows\\Start Menu\\Programs\\Startup";

}  // namespace

TEST(FolderWatchListTest, RoutingTableOfFileEntries) {
    FolderWatchList list;
    list.RegisterFolders({{L"C:\\Users\\Alice", L"Alice"},
                          {L"C:\\Users\\All Users", L"All Users"},
                          {L"D:\\Moved\\Bob", L"Bob"}},
                         14, L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp",
                         L"C:\\Windows\\system32\\Tasks", L"C:\\Windows\\SysWOW64\\Tasks");
    // A folder inside a watched folder: the shorter one holds its files.
    list.AddFolder(WK_USER_STARTUP_FOLDER, L"C:\\Users\\Alice" + kVistaSuffix + L"\\Nested", L"X");
    // A second registration, in other letter case, changes nothing.
    list.AddFolder(WK_COMMON_STARTUP_FOLDER, L"C:\\USERS\\ALICE" + kVistaSuffix, L"");

    const std::wstring alice = L"C:\\Users\\Alice" + kVistaSuffix;
    struct Case {
        const char* what;
        FileEntry entry;
        int useNewPath;
        std::uint32_t kind;  // 0: no event
        std::wstring userId;
        std::wstring fileName;
    };
    const Case cases[] = {
        {"profile's Startup file", MakeFileEntry(FILE_OP_WRITTEN, alice + L"\\a.lnk", 0), 0,
         WK_USER_STARTUP_FOLDER, L"Alice", L"a.lnk"},
        {"any letter case",
         MakeFileEntry(FILE_OP_OPENED,
                       L"c:\\USERS\\alice\\appdata\\ROAMING\\Microsoft\\Windows\\start menu"
                       L"\\Programs\\StartUp\\A.LNK",
                       0),
         0, WK_USER_STARTUP_FOLDER, L"Alice", L"A.LNK"},
        {"subfolder", MakeFileEntry(FILE_OP_WRITTEN, alice + L"\\Sub\\Deeper\\b.exe", 0), 0,
         WK_USER_STARTUP_FOLDER, L"Alice", L"b.exe"},
        {"nested Startup folder: the shorter wins",
         MakeFileEntry(FILE_OP_WRITTEN, alice + L"\\Nested\\c.exe", 0), 0, WK_USER_STARTUP_FOLDER,
         L"Alice", L"c.exe"},
        {"excluded entry", MakeFileEntry(FILE_OP_WRITTEN, alice + L"\\a.lnk", 1), 0, 0, L"", L""},
        {"excluded deletion", MakeFileEntry(FILE_OP_DELETED, alice + L"\\a.lnk", 1), 0, 0, L"", L""},
        {"profile outside the profiles folder",
         MakeFileEntry(FILE_OP_WRITTEN, L"D:\\Moved\\Bob" + kVistaSuffix + L"\\d.lnk", 0), 0,
         WK_USER_STARTUP_FOLDER, L"Bob", L"d.lnk"},
        {"All Users is no profile from Vista on",
         MakeFileEntry(FILE_OP_WRITTEN, L"C:\\Users\\All Users" + kVistaSuffix + L"\\e.lnk", 0), 0,
         0, L"", L""},
        {"common Startup folder",
         MakeFileEntry(FILE_OP_WRITTEN,
                       L"C:\\ProgramData\\Microsoft\\Windows\\Start Menu\\Programs\\StartUp\\f.lnk",
                       0),
         0, WK_COMMON_STARTUP_FOLDER, L"", L"f.lnk"},
        {"task folder", MakeFileEntry(FILE_OP_WRITTEN, L"C:\\Windows\\System32\\Tasks\\Up\\T", 0),
         0, WK_TASK_FOLDER, L"", L"T"},
        {"32-bit task folder",
         MakeFileEntry(FILE_OP_WRITTEN, L"C:\\Windows\\SysWOW64\\Tasks\\T", 0), 0,
         WK_TASK_FOLDER_WOW64, L"", L"T"},
        {"the folder's own name as a file of its parent",
         MakeFileEntry(FILE_OP_WRITTEN, L"C:\\Users\\Alice\\AppData\\Roaming\\Microsoft\\Windows"
                                        L"\\Start Menu\\Programs\\Startup",
                       0),
         0, 0, L"", L""},
        {"a folder that only begins like a Startup folder",
         MakeFileEntry(FILE_OP_WRITTEN, alice + L"Extra\\g.lnk", 0), 0, 0, L"", L""},
        {"outside", MakeFileEntry(FILE_OP_WRITTEN, L"C:\\Temp\\h.lnk", 0), 0, 0, L"", L""},
        {"rename: the new name",
         MakeFileEntry(FILE_OP_RENAMED, L"C:\\Temp\\i.tmp", 0, L"\\??\\" + alice + L"\\i.lnk"), 1,
         WK_USER_STARTUP_FOLDER, L"Alice", L"i.lnk"},
        {"rename: the old name", MakeFileEntry(FILE_OP_RENAMED, L"C:\\Temp\\i.tmp", 0,
                                               L"\\??\\" + alice + L"\\i.lnk"),
         0, 0, L"", L""},
        {"no path", MakeFileEntry(FILE_OP_WRITTEN, L"", 0), 0, 0, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto event = list.RouteFileEntry(c.entry, c.useNewPath);
        if (c.kind == 0) {
            EXPECT_EQ(event, nullptr);
            continue;
        }
        ASSERT_NE(event, nullptr);
        EXPECT_EQ(event->GetWatchKind(), c.kind);
        EXPECT_EQ(event->GetUserId(), c.userId);
        EXPECT_EQ(event->GetFileName(), c.fileName);
        // The path keeps the entry's letter case.
        EXPECT_EQ(event->GetPath(), c.useNewPath ? c.entry.GetNewPath() : c.entry.GetPath());
    }
}

TEST(FolderWatchListTest, BeforeVistaAllUsersIsTheCommonStartupFolder) {
    FolderWatchList list;
    list.RegisterFolders({{L"C:\\Documents and Settings\\All Users", L"All Users"},
                          {L"C:\\Documents and Settings\\Carol", L"Carol"}},
                         5, L"C:\\Ignored\\Common Startup", L"C:\\WINDOWS\\system32\\Tasks", L"");
    std::vector<std::tuple<std::wstring, std::uint32_t, std::wstring>> folders;
    for (const auto& [key, watch] : list.GetFolders())
        folders.emplace_back(key, watch.watchKind, watch.userId);
    const std::vector<std::tuple<std::wstring, std::uint32_t, std::wstring>> expected = {
        {L"c:\\documents and settings\\all users\\start menu\\programs\\startup",
         WK_COMMON_STARTUP_FOLDER, L""},
        {L"c:\\documents and settings\\carol\\start menu\\programs\\startup",
         WK_USER_STARTUP_FOLDER, L"Carol"},
        {L"c:\\windows\\system32\\tasks", WK_TASK_FOLDER, L""},
    };
    EXPECT_EQ(folders, expected);
}

TEST(FolderWatchListTest, ProfilesComeFromTheProfileList) {
    // The prefix's user profile, as the profile list names it.
    std::wstring image;
    bool found = false;
    std::list<std::wstring> sids;
    const std::wstring list = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
    TRVUtilities::EnumRegistrySubkeys(HKEY_LOCAL_MACHINE, list, sids);
    for (const std::wstring& sid : sids) {
        if (sid.rfind(L"S-1-5-21-", 0) != 0) continue;
        if (TRVUtilities::RegReadString(HKEY_LOCAL_MACHINE, list + L"\\" + sid,
                                        L"ProfileImagePath", image)) {
            found = true;
            break;
        }
    }
    ASSERT_TRUE(found);
    image = TRVUtilities::ExpandEnvironment(image);
    const auto profiles = FolderWatchList::ListProfileFolders();
    bool listed = false;
    for (const ProfileFolder& p : profiles) {
        if (TRVUtilities::IsEqualNoCase(p.path, image) == 0) {
            listed = true;
            EXPECT_EQ(p.name, TRVUtilities::GetFileNamePart(image));
        }
        // Every listed profile is a folder.
        const DWORD attributes = ::GetFileAttributesW(p.path.c_str());
        EXPECT_NE(attributes, INVALID_FILE_ATTRIBUTES) << p.path;
        EXPECT_TRUE(attributes & FILE_ATTRIBUTE_DIRECTORY) << p.path;
    }
    EXPECT_TRUE(listed) << image;
}

namespace {

class StartupScan : public EngineFamilyTest {};

}  // namespace

TEST_F(StartupScan, EveryFileOfTheFolderHiddenOnesTooButNoSubfolder) {
    const std::wstring folder = dir / L"Startup";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    ASSERT_TRUE(testsupport::WriteFileBytes(folder + L"\\a.lnk", "a"));
    ASSERT_TRUE(testsupport::WriteFileBytes(folder + L"\\hidden.exe", "h"));
    ASSERT_TRUE(::SetFileAttributesW((folder + L"\\hidden.exe").c_str(), FILE_ATTRIBUTE_HIDDEN));
    ASSERT_TRUE(::CreateDirectoryW((folder + L"\\Sub").c_str(), nullptr));
    ASSERT_TRUE(testsupport::WriteFileBytes(folder + L"\\Sub\\deep.lnk", "d"));
    ScanStartupFolder(engine, folder, LP_USER_STARTUP_FOLDER, L"dora");
    auto rows = Rows(LP_USER_STARTUP_FOLDER, L"dora");
    std::sort(rows.begin(), rows.end());
    const std::vector<std::wstring> expected = {
        L"a.lnk=" + folder + L"\\a.lnk|",
        L"hidden.exe=" + folder + L"\\hidden.exe|",
    };
    EXPECT_EQ(rows, expected);
    ScanStartupFolder(engine, folder + L"\\Missing", LP_USER_STARTUP_FOLDER, L"dora");
    EXPECT_EQ(Rows(LP_USER_STARTUP_FOLDER, L"dora").size(), 2u);
}

namespace {

// KEY, EVENT_TYPE, LOAD_POINT_KEY, PROCESS_ENTRY_KEY of the events after firstKey,
// the summary events of the scans left out.
std::vector<std::tuple<int, int, int, int>> LoadPointEvents(VostrelDatabase& db, int firstKey) {
    ChangeEventResultTable table;
    db.RequestChangeEvents(table, firstKey);
    std::vector<std::tuple<int, int, int, int>> out;
    for (unsigned i = 0; i < table.GetRowCount(); ++i) {
        const int r = static_cast<int>(i);
        if (table.GetEventType(r) == EVENT_SETTINGS_SCANNED) continue;
        out.emplace_back(table.GetKey(r), table.GetEventType(r), table.GetLoadPointKey(r),
                         table.GetProcessEntryKey(r));
    }
    return out;
}

}  // namespace

TEST(StartupFolderRoad, FilesCreatedRenamedAndDeletedInThePrefixStartupFolderAreRecorded) {
    TRVUtilities::TRVDeviceMap::Init();
    const std::wstring profile = TRVUtilities::GetEnvironmentText(L"USERPROFILE");
    ASSERT_FALSE(profile.empty());
    const std::wstring user = TRVUtilities::GetFileNamePart(profile);
    const std::wstring startup =
        profile + FolderWatchList::StartupSuffix(TRVUtilities::GetOSVersionCode());
    loggertest::CreateFolderTree(startup);
    const std::wstring stem = testsupport::UniqueName(L"StartupRoad");
    const std::wstring created = startup + L"\\" + stem + L".lnk";
    const std::wstring renamed = startup + L"\\" + stem + L"-renamed.lnk";
    const std::wstring excluded = startup + L"\\" + stem + L"-excluded.lnk";
    struct Cleanup {
        std::vector<std::wstring> files;
        ~Cleanup() {
            for (const auto& f : files) ::DeleteFileW(f.c_str());
        }
    } cleanup{{created, renamed, excluded}};
    ASSERT_FALSE(loggertest::DevicePathOf(created).empty());

    const uint64_t self = ::GetCurrentProcessId();
    using fixtures::FileData;
    using fixtures::Record;
    std::vector<ReplayBatch> batches = {
        // Created (open of a new file), then written.
        {1, Record(1, 0, 0xE1, self, 1, FileData(loggertest::DevicePathOf(created)))},
        {1, Record(128, 0, 0xE1, self, 1, FileData(loggertest::DevicePathOf(created)))},
        // Opened again to be read: no change.
        {2, Record(1, 0, 0xE2, self, 1, FileData(loggertest::DevicePathOf(created))) +
                Record(16, 0, 0xE2, self, 1, FileData(loggertest::DevicePathOf(created)))},
        // A file the driver marked as excluded.
        {2, Record(1, 2, 0xE3, self, 1, FileData(loggertest::DevicePathOf(excluded))) +
                Record(128, 0, 0xE3, self, 1, FileData(loggertest::DevicePathOf(excluded)))},
        // Given a new name.
        {1, Record(32, 0, 0xE1, self, 1,
                   fixtures::RenameData(loggertest::DevicePathOf(created), L"\\??\\" + renamed))},
        // Deleted under the new name.
        {2, Record(4, 1, 0xE1, self, 1, FileData(loggertest::DevicePathOf(renamed))) +
                Record(16, 0, 0xE1, self, 1, FileData(loggertest::DevicePathOf(renamed)))},
    };
    testsupport::TempDir dir;
    loggertest::ReplayedEngine replayed(dir, batches, L"StartupRoad");
    ASSERT_TRUE(replayed.started);
    LoadPointEngine& engine = replayed.engine;
    DataCollector& collector = replayed.collector;
    VostrelDatabase& db = *engine.GetDatabase();
    int lastEvent = 0;
    db.RequestLastKeyFromTable(lastEvent, L"ChangeEvents");
    auto step = [&]() {
        EXPECT_GE(collector.Poll(), 1);
        engine.ProcessQueue();
    };
    auto row = [&](const std::wstring& name) {
        LoadPointResultTable table;
        db.FindLoadPointEntry(LP_USER_STARTUP_FOLDER, user, name, table);
        return table;
    };

    ASSERT_TRUE(testsupport::WriteFileBytes(created, "shortcut"));
    step();
    auto stored = row(stem + L".lnk");
    ASSERT_EQ(stored.GetRowCount(), 1u);
    EXPECT_TRUE(TRVUtilities::IsEqualNoCase(stored.GetCommandLine(0), created) == 0)
        << stored.GetCommandLine(0);
    const int key = stored.GetKey(0);
    auto events = LoadPointEvents(db, lastEvent + 1);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(std::get<1>(events[0]), EVENT_LP_ADDED);
    EXPECT_EQ(std::get<2>(events[0]), key);
    ProcessResultTable process;
    ASSERT_TRUE(db.FindProcessEntry(std::get<3>(events[0]), process, 1));
    EXPECT_NE(process.GetProcessPath(0).find(L"logger_tests.exe"), std::wstring::npos);

    step();  // written
    events = LoadPointEvents(db, lastEvent + 1);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(std::get<1>(events[1]), EVENT_LP_CHANGED);
    EXPECT_EQ(std::get<2>(events[1]), key);

    step();  // opened to be read
    step();  // excluded
    EXPECT_EQ(LoadPointEvents(db, lastEvent + 1).size(), 2u);
    EXPECT_EQ(row(stem + L"-excluded.lnk").GetRowCount(), 0u);

    ASSERT_TRUE(::MoveFileW(created.c_str(), renamed.c_str()));
    step();  // renamed: the old row goes silently, the new name is added
    EXPECT_EQ(row(stem + L".lnk").GetRowCount(), 0u);
    auto renamedRow = row(stem + L"-renamed.lnk");
    ASSERT_EQ(renamedRow.GetRowCount(), 1u);
    events = LoadPointEvents(db, lastEvent + 1);
    ASSERT_EQ(events.size(), 3u);
    EXPECT_EQ(std::get<1>(events[2]), EVENT_LP_ADDED);
    EXPECT_EQ(std::get<2>(events[2]), renamedRow.GetKey(0));

    ASSERT_TRUE(::DeleteFileW(renamed.c_str()));
    step();  // deleted
    EXPECT_EQ(row(stem + L"-renamed.lnk").GetRowCount(), 0u);
    events = LoadPointEvents(db, lastEvent + 1);
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(std::get<1>(events[3]), EVENT_LP_DELETED);
    EXPECT_EQ(std::get<2>(events[3]), renamedRow.GetKey(0));
    collector.Disconnect();
}
