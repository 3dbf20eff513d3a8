// The process table as the driver's process records move it, step by step.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "port/DriverEntries.h"
#include "engine/ProcessMonitor.h"
#include "port/RecordParser.h"
#include "TRVUtilities/Accounts.h"
#include "TRVUtilities/AppSettings.h"

namespace {

const std::wstring kProgram = L"C:\\Program Files\\Kelmar Verozaru\\Vostrel";
const std::wstring kTessik = kProgram + L"\\VostrelTessik.exe";
const std::wstring kControl = kProgram + L"\\VostrelTessikControl.exe";
const std::wstring kBrowser = L"C:\\Program Files\\Internet Explorer\\iexplore.exe";
const std::wstring kNotepad = L"C:\\windows\\notepad.exe";

// A driver record of the process: creation 0x200 (its path and owner are
// what the lookup says at that moment), exit 0x400, or a code that is neither.
std::wstring g_nextPath, g_nextOwner;
int LookupNext(uint64_t, std::wstring& path, std::wstring& owner) {
    path = g_nextPath;
    owner = g_nextOwner;
    return 1;
}
struct LookupGuard {
    ProcessOwnerLookup old;
    ~LookupGuard() { ProcessEntry::SetOwnerLookup(old); }
};
ProcessEntry Record(uint64_t id, uint32_t code, const std::wstring& path = L"",
                    const std::wstring& owner = L"") {
    g_nextPath = path;
    g_nextOwner = owner;
    LookupGuard guard{ProcessEntry::SetOwnerLookup(&LookupNext)};
    LookoutRecord record;
    record.subjectId = id;
    record.processId = 4;
    record.eventCode = code;
    return ProcessEntry(record);
}

// One record and what the monitor says about its id afterwards.
struct Step {
    const char* what;
    uint64_t id;
    uint32_t code;  // 0x200 created, 0x400 exited, other: neither
    std::wstring path;
    std::wstring owner;
    std::wstring expectPath;
    int expectBrowser;
    int expectTessik;
};

class ProcessTable : public ::testing::Test {
protected:
    void SetUp() override {
        settings.SetProgramPath(kProgram);
        // Already running before the service: a browser, the protection
        // service (not recognised until restarted) and an unopenable process.
        monitor.Init(&settings, kBrowser,
                     {{100, kBrowser, L"PC\\alice"},
                      {200, kTessik, L"NT AUTHORITY\\SYSTEM"},
                      {300, L"", L""},
                      {100, kNotepad, L"PC\\bob"}});
    }
    void Run(const std::vector<Step>& steps) {
        for (const Step& s : steps) {
            SCOPED_TRACE(s.what);
            monitor.OnProcessEntry(Record(s.id, s.code, s.path, s.owner));
            EXPECT_EQ(monitor.GetProcessPath(s.id), s.expectPath);
            EXPECT_EQ(monitor.IsBrowserProcess(s.id), s.expectBrowser);
            EXPECT_EQ(monitor.IsTessikProcess(s.id), s.expectTessik);
        }
    }
    TRVUtilities::TRVAppSettings settings;
    ProcessMonitor monitor;
};

}  // namespace

TEST_F(ProcessTable, SnapshotFillsTableFirstRecordOfAnIdWins) {
    EXPECT_EQ(monitor.GetProcessCount(), 3u);
    EXPECT_EQ(monitor.GetProcessPath(100), kBrowser);
    EXPECT_EQ(monitor.GetProcessUser(100), L"PC\\alice");
    EXPECT_EQ(monitor.IsBrowserProcess(100), 1);
    EXPECT_EQ(monitor.GetProcessPath(200), kTessik);
    EXPECT_EQ(monitor.IsTessikProcess(200), 0);
    EXPECT_EQ(monitor.GetProcessPath(300), L"");
    EXPECT_EQ(monitor.IsBrowserProcess(300), 0);
    EXPECT_EQ(monitor.GetProcessPath(999), L"");
    EXPECT_EQ(monitor.GetProcessUser(999), L"");
    EXPECT_EQ(monitor.GetTessikServicePath(), kTessik);
    EXPECT_EQ(monitor.GetTessikControlPath(), kControl);
}

TEST_F(ProcessTable, ScenarioOfCreationsExitsAndReusedIds) {
    Run({
        {"browser starts", 400, 0x200, L"C:\\PROGRAM FILES\\internet explorer\\IEXPLORE.EXE",
         L"PC\\alice", L"C:\\PROGRAM FILES\\internet explorer\\IEXPLORE.EXE", 1, 0},
        {"protection service starts", 500, 0x200, kTessik, L"NT AUTHORITY\\SYSTEM", kTessik, 0, 1},
        {"second protection service: neither registered nor browser", 501, 0x200, kTessik,
         L"NT AUTHORITY\\SYSTEM", kTessik, 0, 0},
        {"protection control starts", 600, 0x200, kControl, L"PC\\alice", kControl, 0, 1},
        {"reused browser id (exit missed) now notepad", 400, 0x200, kNotepad, L"PC\\bob", kNotepad,
         0, 0},
        {"first protection service exits", 500, 0x400, L"", L"", L"", 0, 0},
        {"second one is still not registered", 501, 0x600, L"", L"", L"", 0, 0},
        {"exit of an unknown id changes nothing", 777, 0x400, L"", L"", L"", 0, 0},
        {"next protection service takes the free slot", 502, 0x200, kTessik,
         L"NT AUTHORITY\\SYSTEM", kTessik, 0, 1},
        {"exit of the control program", 600, 0x400, L"", L"", L"", 0, 0},
        {"snapshot browser exits", 100, 0x400, L"", L"", L"", 0, 0},
        {"a process record neither created nor exited removes", 300, 0x600, L"", L"", L"", 0, 0},
    });
    EXPECT_EQ(monitor.IsTessikProcess(502), 1);
    EXPECT_EQ(monitor.IsTessikProcess(0), 0);
    EXPECT_EQ(monitor.GetProcessUser(400), L"PC\\bob");
    EXPECT_EQ(monitor.GetProcessCount(), 3u);  // 200, 400, 502
}

TEST_F(ProcessTable, ReusedIdOfAProtectionProgramLosesItsTrust) {
    Run({
        {"protection service starts", 500, 0x200, kTessik, L"SYSTEM", kTessik, 0, 1},
        {"id reused by another program (exit missed)", 500, 0x200, kNotepad, L"PC\\bob", kNotepad,
         0, 0},
        {"the slot is free for the real one", 510, 0x200, kTessik, L"SYSTEM", kTessik, 0, 1},
    });
}

TEST(ProcessMonitorPaths, WithoutTheBrowserKeyNoNamedProcessIsABrowser) {
    TRVUtilities::TRVAppSettings settings;
    settings.SetProgramPath(kProgram);
    ProcessMonitor monitor;
    monitor.Init(&settings, L"", {{10, kBrowser, L"PC\\alice"}, {11, L"", L""}});
    EXPECT_EQ(monitor.IsBrowserProcess(10), 0);
    monitor.OnProcessEntry(Record(12, 0x200, kBrowser, L"PC\\alice"));
    EXPECT_EQ(monitor.IsBrowserProcess(12), 0);
    EXPECT_EQ(monitor.IsBrowserPath(L""), 1);  // unopenable processes match an empty path
    EXPECT_EQ(monitor.RegisterTessikProcess(kNotepad, 13), 0);
    EXPECT_EQ(monitor.RegisterTessikProcess(kControl, 14), 1);
    EXPECT_EQ(monitor.RegisterTessikProcess(kControl, 15), 0);
    EXPECT_EQ(monitor.IsTessikProcess(14), 1);
}

TEST(ProcessMonitorLive, InitFromThisMachine) {
    TRVUtilities::TRVAppSettings settings;
    settings.SetProgramPath(kProgram);
    ProcessMonitor monitor;
    monitor.Init(&settings);
    uint64_t id = GetCurrentProcessId();
    // The snapshot holds this test program with its owner (its image path is
    // what the shared process lookup makes of it: the build runs from a drive
    // the lookup may not map).
    EXPECT_FALSE(monitor.GetProcessUser(id).empty());
    EXPECT_EQ(monitor.GetProcessPath(id), TRVUtilities::GetProcessImagePath(id));
    EXPECT_GT(monitor.GetProcessCount(), 3u);
    EXPECT_EQ(monitor.IsBrowserProcess(id), 0);
    EXPECT_EQ(monitor.GetBrowserPath(), ProcessMonitor::ReadBrowserPath());

    monitor.OnProcessEntry(Record(42, 0x200, kControl, L"PC\\alice"));
    EXPECT_EQ(monitor.GetProcessPath(42), kControl);
    EXPECT_EQ(monitor.IsTessikProcess(42), 1);
    IProcessMonitor& asInterface = monitor;
    EXPECT_EQ(asInterface.GetProcessUser(42), L"PC\\alice");
}
