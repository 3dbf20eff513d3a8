// Scheduled tasks: the task-file reader on fixtures of the encodings the
// schedulers write, the scanner, and the two change handlers in both orders
// of the cache entry and the task file.

#include <gtest/gtest.h>

#include <algorithm>

#include "EngineFamilyTestUtil.h"
#include "port/DriverEntries.h"
#include "families/EngineTasks.h"
#include "engine/LoadPointTypesLogger.h"
#include "families/StartupFolders.h"
#include "families/TaskDefinition.h"
#include "fixtures/TaskFixtures.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Text.h"

namespace {

using fixtures::TaskXml;
using fixtures::TaskUtf16WithMark;
const auto& Exec = fixtures::TaskExec;
const std::wstring kEnabled = fixtures::kTaskEnabled;

std::wstring ComHandler(const std::wstring& clsid) {
    return L"<ComHandler><ClassId>" + clsid + L"</ClassId></ComHandler>";
}

}  // namespace

TEST(TaskDefinitionTest, FixturesGiveEnabledStateAndCommandLine) {
    for (const fixtures::TaskFileCase& c : fixtures::TaskFileCases()) {
        SCOPED_TRACE(c.what);
        TaskDefinition task;
        EXPECT_EQ(task.LoadBytes(c.bytes.data(), c.bytes.size()), c.loaded);
        EXPECT_EQ(task.enabled, c.enabled);
        EXPECT_EQ(task.isComHandler, c.isComHandler);
        EXPECT_EQ(task.command, c.command);
        EXPECT_EQ(task.commandLine, c.commandLine);
    }
}

TEST(TaskDefinitionTest, AFailedLoadKeepsWhatWasReadAndFilesAreReadFromDisk) {
    testsupport::TempDir dir;
    const std::wstring good = dir / L"good.xml";
    ASSERT_TRUE(testsupport::WriteFileBytes(
        good, TaskUtf16WithMark(TaskXml(kEnabled, Exec(L"C:\\x.exe", L"-a")))));
    TaskDefinition task;
    ASSERT_EQ(ReadTaskFile(good, task), 1);
    EXPECT_EQ(task.commandLine, L"C:\\x.exe -a");
    EXPECT_EQ(ReadTaskFile(dir / L"missing.xml", task), 0);
    EXPECT_EQ(task.enabled, 1u);
    EXPECT_EQ(task.commandLine, L"C:\\x.exe -a");
}

namespace {

class ScheduledTaskFamily : public EngineFamilyTest {
protected:
    void SetUp() override {
        EngineFamilyTest::SetUp();
        view = TaskViewOf(0);
        folderName = testsupport::UniqueName(L"VostrelTasks");
        ::CreateDirectoryW(view.folder.c_str(), nullptr);
        ASSERT_TRUE(::CreateDirectoryW((view.folder + L"\\" + folderName).c_str(), nullptr));
    }
    void TearDown() override {
        testsupport::RemoveTree(view.folder + L"\\" + folderName);
        EngineFamilyTest::TearDown();
    }
    // The task path as the cache holds it, and the file's full path.
    std::wstring TaskPath(const std::wstring& name) const {
        return L"\\" + folderName + L"\\" + name;
    }
    std::wstring FilePath(const std::wstring& name) const { return view.folder + TaskPath(name); }
    void WriteTaskFile(const std::wstring& name, const std::wstring& xml) {
        ASSERT_TRUE(testsupport::WriteFileBytes(FilePath(name), TaskUtf16WithMark(xml)));
    }
    std::wstring NewId() {
        const std::wstring id = L"{" + testsupport::UniqueName(L"VostrelTask") + L"}";
        Own(view.cacheKey + L"\\" + id);
        return id;
    }
    void WriteCachePath(const std::wstring& id, const std::wstring& taskPath) {
        WriteText(view.cacheKey + L"\\" + id, L"Path", taskPath);
    }
    // What the driver reports for those writes.
    LoadPointChangeList CacheWritten(const std::wstring& id, const std::wstring& taskPath) {
        LoadPointChangeList changes;
        HandleTaskCacheChange(engine,
                              Event(WK_TASK_CACHE, REG_EVENT_SET_VALUE,
                                    L"\\REGISTRY\\MACHINE\\" + view.cacheKey + L"\\" + id, L"Path",
                                    {taskPath}),
                              changes);
        return changes;
    }
    LoadPointChangeList FileWritten(const std::wstring& name) {
        LoadPointChangeList changes;
        HandleTaskFileChange(engine, VostrelFileEvent(WK_TASK_FOLDER, L"", FilePath(name), L""),
                             changes);
        return changes;
    }

    // A native class id, registered with this name and server where they are
    // not empty (and removed at the end), else not registered at all.
    std::wstring NewClass(const std::wstring& name, const std::wstring& server) {
        const std::wstring clsid = L"{" + testsupport::UniqueName(L"VostrelTaskClass") + L"}";
        Own(ClassKey(clsid));
        if (!name.empty()) WriteText(ClassKey(clsid), L"", name);
        if (!server.empty()) WriteText(ClassKey(clsid) + L"\\InProcServer32", L"", server);
        return clsid;
    }
    static std::wstring ClassKey(const std::wstring& clsid) {
        return L"SOFTWARE\\Classes\\CLSID\\" + clsid;
    }
    static std::wstring ServerRecordKey(const std::wstring& clsid) {
        return L"\\REGISTRY\\MACHINE\\" + ClassKey(clsid) + L"\\InProcServer32";
    }
    // A COM-handler task stored through its cache entry: its row's key.
    int AddComTask(const std::wstring& file, const std::wstring& clsid) {
        const std::wstring id = NewId();
        WriteTaskFile(file, TaskXml(kEnabled, ComHandler(clsid)));
        WriteCachePath(id, TaskPath(file));
        EXPECT_EQ(CacheWritten(id, TaskPath(file)).size(), 1u);
        const auto row = Find(LP_SCHEDULED_TASK, L"", id);
        return row.HasRows() ? row.GetKey(0) : 0;
    }
    // The driver's record of the task file written by this process.
    void FileRecorded(const std::wstring& name) {
        const VostrelFileEvent event(WK_TASK_FOLDER, L"2026-12-14 10:00:00", FilePath(name), L"");
        HandleFileEvent(engine, event, ::GetCurrentProcessId(), FILE_OP_WRITTEN);
    }
    // "name|server" stored for a row's class.
    std::wstring ClassOf(int key) {
        IndirectionResultTable indirection;
        if (!Db().FindIndirectionEntryByLoadPoint(key, indirection) || !indirection.HasRows())
            return L"<none>";
        return indirection.GetEntryName(0) + L"|" + indirection.GetCommandLine(0);
    }
    // Whether a record of the class's server reaches the row.
    bool Follows(int key, const std::wstring& clsid) {
        KeyWatchList watches;
        engine.GetWatchedKeys().FindWatches(ServerRecordKey(clsid), L"", REG_EVENT_SET_VALUE,
                                            watches);
        return std::any_of(watches.begin(), watches.end(), [key](const KeyWatch& w) {
            return w.loadPointKey == static_cast<std::uint32_t>(key);
        });
    }
    int LastEvent() {
        int last = 0;
        Db().RequestLastKeyFromTable(last, L"ChangeEvents");
        return last;
    }
    // "type:name new|old" of each event from `first` on, with "by process"
    // when it names one; a summary event (no row) as "scan".
    std::vector<std::wstring> EventsFrom(int first) {
        std::vector<std::wstring> out;
        ChangeEventResultTable events;
        if (!Db().RequestChangeEvents(events, first)) return out;
        for (unsigned i = 0; i < events.GetRowCount(); ++i) {
            const int r = static_cast<int>(i);
            if (events.GetLoadPointKey(r) == 0) {
                out.push_back(std::to_wstring(events.GetEventType(r)) + L":scan");
                continue;
            }
            std::wstring text = std::to_wstring(events.GetEventType(r)) + L":";
            ExtendedEventResultTable ext;
            if (Db().FindExtendedEventEntryWithChangeKey(events.GetKey(r), ext) && ext.HasRows()) {
                ExtendedEventData details(ext, 0);
                text += details.GetParam1() + L" " + details.GetParam4() + L"|" +
                        details.GetParam5();
            }
            out.push_back(text + (events.GetProcessEntryKey(r) > 0 ? L":by process" : L""));
        }
        return out;
    }

    TaskView view;
    std::wstring folderName;
};

}  // namespace

TEST_F(ScheduledTaskFamily, TheScanStoresEnabledTasksOnly) {
    const std::wstring on = NewId();
    const std::wstring off = NewId();
    const std::wstring noFile = NewId();
    WriteTaskFile(L"on.xml", TaskXml(kEnabled, Exec(L"C:\\on.exe", L"-x")));
    WriteTaskFile(L"off.xml", TaskXml(L"<Enabled>false</Enabled>", Exec(L"C:\\off.exe", L"")));
    WriteCachePath(on, TaskPath(L"on.xml"));
    WriteCachePath(off, TaskPath(L"off.xml"));
    WriteCachePath(noFile, TaskPath(L"none.xml"));
    ASSERT_EQ(ScanScheduledTasks(engine, 0, 0), 1);
    const auto row = Find(LP_SCHEDULED_TASK, L"", on);
    ASSERT_EQ(row.GetRowCount(), 1u);
    EXPECT_EQ(row.GetCommandLine(0), L"C:\\on.exe -x");
    EXPECT_EQ(row.GetDisplayName(0), TaskPath(L"on.xml"));
    EXPECT_EQ(Find(LP_SCHEDULED_TASK, L"", off).GetRowCount(), 0u);
    EXPECT_EQ(Find(LP_SCHEDULED_TASK, L"", noFile).GetRowCount(), 0u);
}

TEST_F(ScheduledTaskFamily, CacheThenFileAndFileThenCacheEachAddOneRow) {
    // The cache entry first: no file yet, nothing; the file then adds it.
    const std::wstring first = NewId();
    WriteCachePath(first, TaskPath(L"first.xml"));
    EXPECT_TRUE(CacheWritten(first, TaskPath(L"first.xml")).empty());
    WriteTaskFile(L"first.xml", TaskXml(kEnabled, Exec(L"C:\\first.exe", L"")));
    auto added = FileWritten(L"first.xml");
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(added[0]->status, LP_CHANGE_ADDED);
    // The name shown is the task's path.
    EXPECT_EQ(Summary(added)[0], L"5:" + TaskPath(L"first.xml") + L"@ C:\\first.exe|");
    EXPECT_EQ(Rows(LP_SCHEDULED_TASK, L""),
              std::vector<std::wstring>{first + L"=C:\\first.exe|" + TaskPath(L"first.xml")});
    // The same file written again changes nothing.
    EXPECT_TRUE(FileWritten(L"first.xml").empty());

    // The file first: no cache entry yet, nothing; the "Path" write adds it.
    WriteTaskFile(L"second.xml", TaskXml(kEnabled, Exec(L"C:\\second.exe", L"-s")));
    EXPECT_TRUE(FileWritten(L"second.xml").empty());
    const std::wstring second = NewId();
    WriteCachePath(second, TaskPath(L"second.xml"));
    added = CacheWritten(second, TaskPath(L"second.xml"));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(Summary(added)[0], L"5:" + TaskPath(L"second.xml") + L"@ C:\\second.exe -s|");
    EXPECT_EQ(Rows(LP_SCHEDULED_TASK, L"").size(), 2u);
    EXPECT_TRUE(CacheWritten(second, TaskPath(L"second.xml")).empty());
}

TEST_F(ScheduledTaskFamily, ChangesAndDeletionsThroughFileAndCache) {
    const std::wstring id = NewId();
    const std::wstring twin = NewId();
    WriteTaskFile(L"t.xml", TaskXml(kEnabled, Exec(L"C:\\t.exe", L"")));
    WriteCachePath(id, TaskPath(L"t.xml"));
    WriteCachePath(twin, TaskPath(L"T.XML"));
    ASSERT_EQ(ScanScheduledTasks(engine, 0, 0), 1);
    ASSERT_EQ(Rows(LP_SCHEDULED_TASK, L"").size(), 2u);

    // A new command line: one change per cache entry naming the file.
    WriteTaskFile(L"t.xml", TaskXml(kEnabled, Exec(L"C:\\t.exe", L"--new")));
    auto changed = FileWritten(L"t.xml");
    ASSERT_EQ(changed.size(), 2u);
    EXPECT_EQ(changed[0]->status, LP_CHANGE_CHANGED);
    EXPECT_EQ(changed[1]->status, LP_CHANGE_CHANGED);
    EXPECT_EQ(Find(LP_SCHEDULED_TASK, L"", id).GetCommandLine(0), L"C:\\t.exe --new");
    EXPECT_TRUE(FileWritten(L"t.xml").empty());

    // Disabled in its file, then the cache rewritten: the row goes.
    WriteTaskFile(L"t.xml", TaskXml(L"<Enabled>false</Enabled>", Exec(L"C:\\t.exe", L"--new")));
    auto deleted = CacheWritten(id, TaskPath(L"t.xml"));
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0]->status, LP_CHANGE_DELETED);
    EXPECT_EQ(Summary(deleted)[0], L"7:" + TaskPath(L"t.xml") + L"@ C:\\t.exe --new|");
    EXPECT_EQ(Find(LP_SCHEDULED_TASK, L"", id).GetRowCount(), 0u);
    // The file handler takes the twin: a disabled task is gone.
    deleted = FileWritten(L"t.xml");
    ASSERT_EQ(deleted.size(), 1u);
    EXPECT_EQ(deleted[0]->status, LP_CHANGE_DELETED);
    EXPECT_TRUE(Rows(LP_SCHEDULED_TASK, L"").empty());

    // A deleted cache key removes the rows below it.
    WriteTaskFile(L"t.xml", TaskXml(kEnabled, Exec(L"C:\\t.exe", L"")));
    ASSERT_EQ(CacheWritten(id, TaskPath(L"t.xml")).size(), 1u);
    LoadPointChangeList gone;
    HandleTaskCacheChange(engine,
                          Event(WK_TASK_CACHE, REG_EVENT_DELETE_KEY,
                                L"\\REGISTRY\\MACHINE\\" + view.cacheKey + L"\\" + id, L""),
                          gone);
    ASSERT_EQ(gone.size(), 1u);
    EXPECT_EQ(gone[0]->status, LP_CHANGE_DELETED);
    EXPECT_EQ(Find(LP_SCHEDULED_TASK, L"", id).GetRowCount(), 0u);
}

TEST_F(ScheduledTaskFamily, ComHandlerTaskKeepsItsHandlerInTheIndirectionRow) {
    const std::wstring clsid = L"{" + testsupport::UniqueName(L"VostrelTaskClass") + L"}";
    const std::wstring classKey = L"SOFTWARE\\Classes\\CLSID\\" + clsid;
    Own(classKey);
    WriteText(classKey, L"", L"Vostrel task handler");
    WriteText(classKey + L"\\InProcServer32", L"", L"C:\\handler.dll");
    const std::wstring id = NewId();
    WriteTaskFile(L"com.xml",
                  TaskXml(kEnabled, L"<ComHandler><ClassId>" + clsid + L"</ClassId></ComHandler>"));
    WriteCachePath(id, TaskPath(L"com.xml"));
    auto added = CacheWritten(id, TaskPath(L"com.xml"));
    ASSERT_EQ(added.size(), 1u);
    EXPECT_EQ(Summary(added)[0], L"5:Vostrel task handler@ C:\\handler.dll|");
    const auto row = Find(LP_SCHEDULED_TASK, L"", id);
    ASSERT_EQ(row.GetRowCount(), 1u);
    EXPECT_EQ(row.GetCommandLine(0), L"");
    IndirectionResultTable indirection;
    ASSERT_TRUE(Db().FindIndirectionEntryByLoadPoint(row.GetKey(0), indirection) &&
                indirection.HasRows());
    EXPECT_EQ(indirection.GetEntryName(0), L"Vostrel task handler");
    EXPECT_EQ(indirection.GetCommandLine(0), L"C:\\handler.dll");
    // The same "Path" again, with the handler unchanged: nothing.
    EXPECT_TRUE(CacheWritten(id, TaskPath(L"com.xml")).empty());
    // The handler's server moved: a change of the task.
    WriteText(classKey + L"\\InProcServer32", L"", L"C:\\moved.dll");
    auto changed = CacheWritten(id, TaskPath(L"com.xml"));
    ASSERT_EQ(changed.size(), 1u);
    EXPECT_EQ(Summary(changed)[0], L"2:Vostrel task handler@ C:\\moved.dll|C:\\handler.dll");
}

TEST_F(ScheduledTaskFamily, ATaskFileEventRecordsTheAddedTaskWithItsProcess) {
    const std::wstring id = NewId();
    WriteCachePath(id, TaskPath(L"event.xml"));
    WriteTaskFile(L"event.xml", TaskXml(kEnabled, Exec(L"C:\\event.exe", L"/e")));
    int lastEvent = 0;
    Db().RequestLastKeyFromTable(lastEvent, L"ChangeEvents");
    const VostrelFileEvent event(WK_TASK_FOLDER, L"2026-12-14 10:00:00", FilePath(L"event.xml"),
                                 L"");
    EXPECT_EQ(HandleFileEvent(engine, event, ::GetCurrentProcessId(), FILE_OP_WRITTEN), 1u);
    const auto row = Find(LP_SCHEDULED_TASK, L"", id);
    ASSERT_EQ(row.GetRowCount(), 1u);
    ChangeEventResultTable events;
    ASSERT_TRUE(Db().RequestChangeEvents(events, lastEvent + 1));
    ASSERT_EQ(events.GetRowCount(), 1u);
    EXPECT_EQ(events.GetEventType(0), EVENT_LP_ADDED);
    EXPECT_EQ(events.GetLoadPointKey(0), row.GetKey(0));
    EXPECT_GT(events.GetProcessEntryKey(0), 0);
    ExtendedEventResultTable ext;
    ASSERT_TRUE(Db().FindExtendedEventEntryWithChangeKey(events.GetKey(0), ext) && ext.HasRows());
    ExtendedEventData details(ext, 0);
    EXPECT_EQ(details.GetParam0AsInt(), LP_SCHEDULED_TASK);
    EXPECT_EQ(details.GetParam1(), TaskPath(L"event.xml"));
    EXPECT_EQ(details.GetParam4(), L"C:\\event.exe /e");
    // Written again unchanged: no further event.
    HandleFileEvent(engine, event, ::GetCurrentProcessId(), FILE_OP_WRITTEN);
    ChangeEventResultTable after;
    ASSERT_TRUE(Db().RequestChangeEvents(after, lastEvent + 1));
    EXPECT_EQ(after.GetRowCount(), 1u);
}

TEST_F(ScheduledTaskFamily, ATaskFileNamingAnotherHandlerClassIsAChangeWithItsProcess) {
    // The row's command line stays empty whatever class the file names:
    // only the class stored for the row can show the change.
    struct Case {
        const char* what;
        std::wstring name;    // the class the file names then: none registered
        std::wstring server;  // where both are empty; the same class for "="
        std::vector<std::wstring> events;
        std::wstring classAfter;
        // The name of the class the file named before (its server one.dll).
        std::wstring firstName = L"Handler one";
    };
    const std::wstring changed = std::to_wstring(EVENT_LP_CHANGED) + L":";
    const Case cases[] = {
        {"another class and server", L"Handler two", L"C:\\two.dll",
         {changed + L"Handler two C:\\two.dll|C:\\one.dll:by process"},
         L"Handler two|C:\\two.dll"},
        {"another class with the same server", L"Handler two", L"C:\\one.dll",
         {changed + L"Handler two C:\\one.dll|C:\\one.dll:by process"},
         L"Handler two|C:\\one.dll"},
        {"another class of the same name with another server", L"Handler one", L"C:\\two.dll",
         {changed + L"Handler one C:\\two.dll|C:\\one.dll:by process"},
         L"Handler one|C:\\two.dll"},
        {"two classes without a name, with other servers", L"", L"C:\\two.dll",
         {changed + L"<id> C:\\two.dll|C:\\one.dll:by process"}, L"|C:\\two.dll", L""},
        {"a class not registered", L"", L"", {changed + L"<id> |C:\\one.dll:by process"}, L"|"},
        {"the same class", L"=", L"=", {}, L"Handler one|C:\\one.dll"},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring file = L"repointed" + std::to_wstring(++number) + L".xml";
        const std::wstring first = NewClass(c.firstName, L"C:\\one.dll");
        const int key = AddComTask(file, first);
        ASSERT_GT(key, 0);
        ASSERT_EQ(ClassOf(key), c.firstName + L"|C:\\one.dll");
        const std::wstring then = c.name == L"=" ? first : NewClass(c.name, c.server);
        const int from = LastEvent() + 1;
        WriteTaskFile(file, TaskXml(kEnabled, ComHandler(then)));
        FileRecorded(file);
        std::vector<std::wstring> expected = c.events;
        LoadPointResultTable row;
        ASSERT_TRUE(Db().FindLoadPointEntry(key, row) && row.HasRows());
        for (std::wstring& e : expected) {
            const auto at = e.find(L"<id>");
            if (at != std::wstring::npos) e.replace(at, 4, row.GetEntryName(0));
        }
        EXPECT_EQ(EventsFrom(from), expected);
        EXPECT_EQ(ClassOf(key), c.classAfter);
        EXPECT_EQ(row.GetCommandLine(0), L"");
        // The class's own records reach the row from now on.
        EXPECT_TRUE(Follows(key, then));
        // The same file again: nothing more.
        FileRecorded(file);
        EXPECT_EQ(EventsFrom(from).size(), expected.size());
    }
}

TEST_F(ScheduledTaskFamily, AClassValueWhoseRecordWaitsIsTakenAsItStoodAtTheTaskFile) {
    // A record of the class's server still waits behind the task file's: at
    // the task file the server was not yet written. Of the class the row
    // holds, the stored server stands until that record comes; of another
    // class, there was none.
    struct Case {
        const char* what;
        bool another;
        std::vector<std::wstring> events;
        std::wstring classAfter;
        // Another task row follows the other class already: the row
        // re-pointed to it does not.
        bool otherRowFollows = false;
    };
    const std::wstring changed = std::to_wstring(EVENT_LP_CHANGED) + L":";
    const Case cases[] = {
        {"the same class", false, {}, L"Handler one|C:\\one.dll"},
        {"another class", true, {changed + L"Handler two |C:\\one.dll:by process"},
         L"Handler two|"},
        {"another class another task row follows", true,
         {changed + L"Handler two |C:\\one.dll:by process"}, L"Handler two|", true},
    };
    int number = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::wstring file = L"waiting" + std::to_wstring(++number) + L".xml";
        const std::wstring first = NewClass(L"Handler one", L"C:\\one.dll");
        const int key = AddComTask(file, first);
        ASSERT_GT(key, 0);
        const std::wstring then = c.another ? NewClass(L"Handler two", L"") : first;
        if (c.otherRowFollows) {
            const int other = AddComTask(L"follower" + std::to_wstring(number) + L".xml", then);
            ASSERT_GT(other, 0);
            ASSERT_TRUE(Follows(other, then));
            ASSERT_FALSE(Follows(key, then));
        }
        const std::wstring server = c.another ? L"C:\\two.dll" : L"C:\\moved.dll";
        const int from = LastEvent() + 1;
        WriteTaskFile(file, TaskXml(kEnabled, ComHandler(then)));
        WriteText(ClassKey(then) + L"\\InProcServer32", L"", server);
        const std::string data =
            fixtures::RegistryData(ServerRecordKey(then), L"", fixtures::Utf16(server));
        LookoutRecord record;
        record.eventCode = Lookout::kRegistrySetValue;
        record.subCode = REG_SZ;
        record.dataLength = static_cast<std::uint32_t>(data.size());
        record.data = reinterpret_cast<const std::uint8_t*>(data.data());
        queue.Push(std::make_unique<RegistryEntry>(record));
        engine.SetRecordSource(&queue);
        FileRecorded(file);
        engine.SetRecordSource(nullptr);
        ASSERT_NE(queue.Pop(), nullptr);
        EXPECT_EQ(EventsFrom(from), c.events);
        EXPECT_EQ(ClassOf(key), c.classAfter);
    }
}

TEST_F(ScheduledTaskFamily, APeriodicScanMovesAComHandlerTaskToTheClassItsFileNames) {
    const std::wstring first = NewClass(L"Handler one", L"C:\\one.dll");
    const std::wstring then = NewClass(L"Handler two", L"C:\\two.dll");
    const std::wstring id = NewId();
    WriteTaskFile(L"scanned.xml", TaskXml(kEnabled, ComHandler(first)));
    WriteCachePath(id, TaskPath(L"scanned.xml"));
    // The scan at start.
    engine.BeginFullScan();
    ScanScheduledTasks(engine, 1, 0);
    engine.EndFullScan();
    const auto row = Find(LP_SCHEDULED_TASK, L"", id);
    ASSERT_EQ(row.GetRowCount(), 1u);
    const int key = row.GetKey(0);
    ASSERT_EQ(ClassOf(key), L"Handler one|C:\\one.dll");

    // Re-pointed with no record of it: the next periodic scan stores the
    // class silently and counts it in its summary.
    WriteTaskFile(L"scanned.xml", TaskXml(kEnabled, ComHandler(then)));
    int from = LastEvent() + 1;
    engine.BeginFullScan();
    ScanScheduledTasks(engine, 0, 0);
    engine.EndFullScan();
    EXPECT_EQ(ClassOf(key), L"Handler two|C:\\two.dll");
    EXPECT_EQ(Find(LP_SCHEDULED_TASK, L"", id).GetKey(0), key);
    EXPECT_EQ(EventsFrom(from), std::vector<std::wstring>{std::to_wstring(EVENT_LP_SCAN_ADDED) +
                                                           L":scan"});
    EXPECT_TRUE(Follows(key, then));
    // Found as stored by the scan after it.
    from = LastEvent() + 1;
    engine.BeginFullScan();
    ScanScheduledTasks(engine, 0, 0);
    engine.EndFullScan();
    EXPECT_TRUE(EventsFrom(from).empty());
    EXPECT_EQ(ClassOf(key), L"Handler two|C:\\two.dll");
}
