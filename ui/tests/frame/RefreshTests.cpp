// The one-second refresh of the main window and its signature worker: what
// each change event does to the rows and to the rest of the window, the
// start-up pass over the loaded rows, the answers about rows filled later,
// and closing while the worker has much to do.

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sqlite3.h>

#include "../../res/resource.h"
#include "../MainWindowTestSupport.h"
#include "TRVUtilities/Handles.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelUtil/LoadPointHelpers.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "frame/SignaturePass.h"
#include "frame/VostrelUIDlg.h"
#include "testsupport/TestSupport.h"

using namespace std::chrono_literals;
using TRVUtilities::UniqueHandle;
using VostrelWindow::MessagePump;

namespace {

std::wstring SigningFixture(const wchar_t* name) {
    return testsupport::ProgramDir() + L"\\signing-fixtures\\" + name;
}

std::wstring FileNameOf(const std::wstring& path) {
    size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// The trust decision in front of the system's: counts the verifications of
// each file by name, reports chosen results for chosen names, and notes the
// threads it was asked on and whether a verification began after `stopping`.
class CountingTrust final : public VostrelUtil::ITrustVerifier {
public:
    LONG Verify(GUID* action, WINTRUST_DATA* data) override {
        LONG system = VostrelUtil::SystemTrustVerifier().Verify(action, data);
        if (data->dwStateAction != WTD_STATEACTION_VERIFY) return system;
        std::wstring name;
        if (data->dwUnionChoice == WTD_CHOICE_FILE && data->pFile && data->pFile->pcwszFilePath)
            name = FileNameOf(data->pFile->pcwszFilePath);
        std::lock_guard<std::mutex> hold(lock);
        ++counts[name];
        threads[GetCurrentThreadId()] = true;
        if (stopping) ++afterStop;
        if (DWORD ms = slowMs) Sleep(ms);
        auto forced = results.find(name);
        return forced == results.end() ? system : forced->second;
    }
    int Count(const std::wstring& name) {
        std::lock_guard<std::mutex> hold(lock);
        return counts[name];
    }
    int Total() {
        std::lock_guard<std::mutex> hold(lock);
        int total = 0;
        for (const auto& [name, count] : counts) total += count;
        return total;
    }

    std::mutex lock;
    std::map<std::wstring, int> counts;
    std::map<std::wstring, LONG> results;
    std::map<DWORD, bool> threads;
    std::atomic<bool> stopping{false};
    std::atomic<int> afterStop{0};
    std::atomic<DWORD> slowMs{0};
};

// The main window with the hooks later parts fill replaced by counters.
class TickWindow : public CVostrelUIDlg {
public:
    using CVostrelUIDlg::CVostrelUIDlg;
    ~TickWindow() override { Destroy(); }
    int entryCounts = 0;
    int dashboardStatus = 0;
    int restartPrompts = 0;
    std::vector<int> tabKeys;
    CountingTrust* trust = nullptr;

protected:
    void RefreshEntryCounts() override { ++entryCounts; }
    void RefreshDashboardStatus() override { ++dashboardStatus; }
    void ShowRestartPrompt() override { ++restartPrompts; }
    void OnChangeEvents(const ChangeEventResultTable& events, int count) override {
        for (int n = 0; n < count; ++n) tabKeys.push_back(events.GetKey(n));
    }
    void OnDestroy() override {
        if (trust) trust->stopping = true;
        CVostrelUIDlg::OnDestroy();
    }
};

// The window's own connection, for SQLite's trace hook.
class ConnectionPeek : public VostrelDatabase {
public:
    static sqlite3* Of(VostrelDatabase& database) {
        auto handle = &ConnectionPeek::Handle;
        return (database.*handle)();
    }
};

struct StatementLog {
    std::vector<std::string> statements;
    static int Trace(unsigned, void* context, void* statement, void*) {
        const char* text = sqlite3_sql(static_cast<sqlite3_stmt*>(statement));
        static_cast<StatementLog*>(context)->statements.push_back(text ? text : "");
        return 0;
    }
};

class Refresh : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)";
        ASSERT_TRUE(PrepareMainWindowTests());
        settings.Init(L"Kelmar Verozaru Tests", L"", L"VostrelUI");
        settings.File().Init(L"VostrelUI", data.Path(), L"VostrelUI.ini");
        mutexName = L"Local\\" + testsupport::UniqueName(L"VostrelRefresh");
        mutex.reset(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
        db = std::make_unique<VostrelDatabase>(&settings, L"VostrelUI_Test_DB_Log.txt");
        ASSERT_EQ(db->OpenDatabase(data / L"Vostrel.data", 0), 1);
    }
    void TearDown() override {
        window.reset();
        db.reset();
    }

    int AddRow(const std::wstring& name, const std::wstring& command, int type = LP_RUN) {
        int key = db->AddLoadPointEntry(type, L"", name, command, L"");
        EXPECT_GT(key, 0);
        return key;
    }
    int Event(int loadPointKey, int type) {
        int key = db->AddChangeEventEntry(loadPointKey, 0, type);
        EXPECT_GT(key, 0);
        return key;
    }

    void StartWindow(UINT budgetMs = 0) {
        MainWindowOptions options = LocalWindowOptions(mutexName, data.Path());
        options.seams.timers = &timers;
        options.trustVerifier = &trust;
        options.refreshBudgetMs = budgetMs;
        window = std::make_unique<TickWindow>(&settings, false, std::move(options));
        window->trust = &trust;
        ASSERT_TRUE(window->Create());
        ASSERT_TRUE(MessagePump::RunUntil(
            [&] { return window->GetState() == CVostrelUIDlg::State::Running; }, 60s));
        SelectMainTab(*window, 1);
        window->GetCategoryTabs().Select(kCategoryAll);
        window->GetAutorunList()->OnCategoryTabChanged(kCategoryAll);
    }
    void Tick() {
        ASSERT_EQ(timers.armed.count(TIMER_REFRESH), 1u);
        SendMessageW(window->Handle(), WM_TIMER, TIMER_REFRESH, 0);
    }
    AutorunList& List() { return *window->GetAutorunList(); }
    ReportRecord* Row(int key) { return List().FindRecordByKey(key); }
    int StatusIcon(int key) {
        ReportRecord* record = Row(key);
        return record ? record->Cell(kColumnCommandLine)->icon : -100;
    }

    testsupport::TempDir data;
    VostrelUISettings settings;
    std::wstring mutexName;
    UniqueHandle mutex;
    std::unique_ptr<VostrelDatabase> db;
    VostrelWindow::ScriptedTimerService timers;
    CountingTrust trust;
    std::unique_ptr<TickWindow> window;
};

}  // namespace

TEST_F(Refresh, EachChangeEventTypeDoesWhatItsRowAsks) {
    const std::wstring tool = L"\"" + SigningFixture(L"unsigned.exe") + L"\"";
    // Keys 1 to 9 exist before the start: the first tick reads from 10.
    int changed = AddRow(L"Changed", tool);
    int deleted = AddRow(L"Deleted", tool);
    int rated = AddRow(L"Rated", tool);
    for (int i = 0; i < 9; ++i) Event(changed, EVENT_LP_NOTIFY);
    int profile = db->AddSystemSetting(14, L"", L"TessikProfile", L"1");
    int other = db->AddSystemSetting(3, L"", L"Other", L"x");
    StartWindow();
    ASSERT_EQ(window->GetLastChangeKey(), 9);
    ASSERT_NE(Row(changed), nullptr);

    struct Case {
        const char* name;
        std::function<void()> write;
        std::function<void()> check;
        int entryCounts;
        int dashboardStatus;
        int restartPrompts;
    };
    int bare = 0;
    int added = 0;
    std::vector<Case> cases = {
        {"keys 10, 11, 12 in one tick, in order",
         [&] {
             for (int type : {EVENT_LP_NOTIFY, EVENT_LP_SCAN_ADDED, EVENT_FILE_EXTENSION_CHANGED}) Event(0, type);
         },
         [&] {
             EXPECT_EQ(window->GetLastChangeKey(), 12);
             EXPECT_EQ(window->tabKeys, (std::vector<int>{10, 11, 12}));
         },
         0, 0, 0},
        {"added without command line or indirection: no row, no mark",
         [&] {
             bare = AddRow(L"Bare", L"");
             Event(bare, EVENT_LP_ADDED);
         },
         [&] { EXPECT_EQ(Row(bare), nullptr); },
         1, 0, 0},
        {"added with a command line: a new row, marked new",
         [&] {
             added = AddRow(L"Added", tool);
             Event(added, EVENT_LP_ADDED);
         },
         [&] {
             ASSERT_NE(Row(added), nullptr);
             EXPECT_EQ(AutorunList::GetRowLoadPoint(Row(added))->newFlag, 1);
             EXPECT_EQ(Row(added)->Cell(kColumnEntryName)->background, kNewRowColour);
         },
         1, 0, 0},
        {"changed: refilled and marked new",
         [&] {
             db->UpdateLoadPointEntry(changed, std::wstring(L"\"" + SigningFixture(L"kelmar.exe") + L"\""));
             Event(changed, EVENT_LP_CHANGED);
         },
         [&] {
             ASSERT_NE(Row(changed), nullptr);
             EXPECT_NE(Row(changed)->Cell(kColumnCommandLine)->value.find(L"kelmar.exe"), std::wstring::npos);
             EXPECT_EQ(AutorunList::GetRowLoadPoint(Row(changed))->newFlag, 1);
         },
         1, 0, 0},
        {"deleted load point: row removed",
         [&] {
             db->RemoveLoadPoint(deleted);
             Event(deleted, EVENT_LP_DELETED);
         },
         [&] { EXPECT_EQ(Row(deleted), nullptr); },
         1, 0, 0},
        {"re-evaluated with key 0: every row rated again",
         [&] {
             db->AddEvalReportEntry(changed, 0, 1, 0, L"");
             db->AddEvalReportEntry(rated, 0, 9, 0, L"");
             Event(0, EVENT_LP_REEVALUATED);
         },
         [&] {
             EXPECT_EQ(Row(changed)->Cell(kColumnRating)->icon, kImageMalicious);
             EXPECT_EQ(Row(rated)->Cell(kColumnRating)->icon, kImageSafe);
         },
         1, 0, 0},
        {"re-evaluated with a key: that row only",
         [&] {
             db->UpdateEvalReportEntry(changed, 0, 3, 0, L"");
             db->UpdateEvalReportEntry(rated, 0, 3, 0, L"");
             Event(rated, EVENT_LP_REEVALUATED);
         },
         [&] {
             EXPECT_EQ(Row(changed)->Cell(kColumnRating)->icon, kImageMalicious);
             EXPECT_EQ(Row(rated)->Cell(kColumnRating)->icon, kImageSuspicious);
         },
         1, 0, 0},
        {"the protection profile changed twice in one tick: one status refresh",
         [&] {
             Event(profile, EVENT_SETTING_CHANGED);
             Event(profile, EVENT_SETTING_CHANGED);
         },
         [] {}, 0, 1, 0},
        {"another setting changed: no status refresh", [&] { Event(other, EVENT_SETTING_CHANGED); }, [] {}, 0, 0,
         0},
        {"removed twice: one restart prompt",
         [&] {
             Event(0, EVENT_LP_REMOVED);
             Event(0, EVENT_LP_REMOVED);
         },
         [&] { EXPECT_TRUE(window->IsRestartPromptShown()); },
         0, 0, 1},
        {"removed once more in a later tick: no second prompt", [&] { Event(0, EVENT_LP_REMOVED); }, [] {}, 0, 0,
         0},
        {"quarantine events (a restore too): the counts only",
         [&] {
             for (int type : {EVENT_LP_QUARANTINED, EVENT_LP_QUARANTINED_BY_USER, EVENT_LP_RESTORED,
                              EVENT_QUARANTINE_DELETED})
                 Event(rated, type);
         },
         [] {}, 1, 0, 0},
    };
    for (const Case& c : cases) {
        int counts = window->entryCounts;
        int status = window->dashboardStatus;
        int prompts = window->restartPrompts;
        c.write();
        Tick();
        c.check();
        EXPECT_EQ(window->entryCounts - counts, c.entryCounts) << c.name;
        EXPECT_EQ(window->dashboardStatus - status, c.dashboardStatus) << c.name;
        EXPECT_EQ(window->restartPrompts - prompts, c.restartPrompts) << c.name;
    }

    // The types the list has no business with: only the key advances.
    size_t rows = List().View().Model().RecordCount();
    std::wstring before = Row(rated)->Cell(kColumnEntryName)->value;
    int counts = window->entryCounts;
    int last = 0;
    for (int type : {4, 6, 8, 9, 10, 14}) last = Event(rated, type);
    Tick();
    EXPECT_EQ(window->GetLastChangeKey(), last);
    EXPECT_EQ(List().View().Model().RecordCount(), rows);
    EXPECT_EQ(Row(rated)->Cell(kColumnEntryName)->value, before);
    EXPECT_EQ(window->entryCounts, counts);
    EXPECT_EQ(window->dashboardStatus + window->restartPrompts, 2);
}

TEST_F(Refresh, EveryTickReadsInOneReadTransaction) {
    const std::wstring tool = L"\"" + SigningFixture(L"unsigned.exe") + L"\"";
    int a = AddRow(L"A", tool);
    int b = AddRow(L"B", tool);
    StartWindow();
    StatementLog log;
    sqlite3* handle = ConnectionPeek::Of(*window->GetDatabase());
    ASSERT_NE(handle, nullptr);
    sqlite3_trace_v2(handle, SQLITE_TRACE_STMT, &StatementLog::Trace, &log);
    Event(a, EVENT_LP_CHANGED);
    Event(b, EVENT_LP_CHANGED);
    Event(0, EVENT_LP_REEVALUATED);
    Tick();
    sqlite3_trace_v2(handle, 0, nullptr, nullptr);
    ASSERT_GE(log.statements.size(), 4u);
    EXPECT_EQ(log.statements.front().rfind("BEGIN", 0), 0u) << log.statements.front();
    EXPECT_EQ(log.statements.back().rfind("COMMIT", 0), 0u) << log.statements.back();
    int begins = 0;
    for (const std::string& statement : log.statements) begins += statement.rfind("BEGIN", 0) == 0;
    EXPECT_EQ(begins, 1);
    EXPECT_EQ(window->GetLastChangeKey(), 3);
}

TEST_F(Refresh, ATickThatMeetsALockedDatabaseReadsNothingAndTheNextOneCatchesUp) {
    int key = AddRow(L"Tool", L"\"" + SigningFixture(L"unsigned.exe") + L"\"");
    StartWindow();
    Event(key, EVENT_LP_CHANGED);
    const int before = window->GetLastChangeKey();
    // Another process holds the write lock (as the logging service's full
    // scan does) and adds one event meanwhile.
    testsupport::HoldingChild holder;
    ASSERT_TRUE(holder.Start(L"database_helper_lock_holder.exe", L"\"" + (data / L"Vostrel.data") + L"\""));
    Tick();
    EXPECT_EQ(window->GetLastChangeKey(), before);
    EXPECT_NE(Row(key), nullptr);
    EXPECT_EQ(window->entryCounts, 0);
    EXPECT_EQ(holder.Finish(), 0);
    Tick();
    EXPECT_EQ(window->GetLastChangeKey(), before + 2);
    ASSERT_NE(Row(key), nullptr);
    EXPECT_EQ(AutorunList::GetRowLoadPoint(Row(key))->newFlag, 1);
}

TEST_F(Refresh, RemovingTheFocusedRowFocusesTheRowNowAtItsPlace) {
    const std::wstring tool = L"\"" + SigningFixture(L"unsigned.exe") + L"\"";
    for (const wchar_t* name : {L"Alpha", L"Bravo", L"Charlie", L"Delta"}) AddRow(name, tool);
    StartWindow();
    ReportView& view = List().View();
    int focused = -1;
    for (int row = 0; row < view.RowCount(); ++row)
        if (ReportRecord* record = view.RecordAt(row); record && record->Cell(kColumnEntryName)->value == L"Bravo")
            focused = row;
    ASSERT_GE(focused, 0);
    view.SetFocusedRow(focused);
    ASSERT_EQ(view.FocusedRow(), focused);
    window->CommandStates().SetEnabled(ID_TESSIK_JUMP, false);

    int bravo = AutorunList::GetRowLoadPoint(view.RecordAt(focused))->key;
    db->RemoveLoadPoint(bravo);
    Event(bravo, EVENT_LP_DELETED);
    Tick();
    EXPECT_EQ(Row(bravo), nullptr);
    EXPECT_EQ(view.FocusedRow(), focused);
    ASSERT_NE(view.RecordAt(focused), nullptr);
    EXPECT_EQ(view.RecordAt(focused)->Cell(kColumnEntryName)->value, L"Charlie");
    EXPECT_TRUE(window->CommandStates().IsEnabled(ID_TESSIK_JUMP));
}

TEST_F(Refresh, TheStartupPassGivesEachRowItsFileStatus) {
    // Copies of the fixtures, so that the names tell the trust seam what to answer.
    const std::wstring folder = data.Path();
    auto copy = [&](const wchar_t* from, const wchar_t* to) {
        std::wstring target = folder + L"\\" + to;
        EXPECT_TRUE(CopyFileW(SigningFixture(from).c_str(), target.c_str(), FALSE)) << testing::PrintToString(target);
        return L"\"" + target + L"\"";
    };
    std::wstring downloaded = copy(L"unsigned.exe", L"downloaded.exe");
    ASSERT_EQ(VostrelUtil::WriteDownloadOriginStream(folder + L"\\downloaded.exe", L"http://example.test/d.exe",
                                                      L"user"),
              1);
    struct Case {
        const wchar_t* name;
        std::wstring command;
        int status;
        int rows;  // rows that name it
        int verifications;  // at the trust seam, for all its rows
    } cases[] = {
        {L"valid.exe", copy(L"kelmar.exe", L"valid.exe"), kFileSignatureValid, 20, 1},
        {L"plain.exe", copy(L"unsigned.exe", L"plain.exe"), kFileNotSigned, 1, 1},
        {L"downloaded.exe", downloaded, kFileNotSignedDownloaded, 1, 1},
        {L"expired.exe", copy(L"kelmar.exe", L"expired.exe"), kFileSignatureOther, 1, 1},
        {L"revoked.exe", copy(L"kelmar.exe", L"revoked.exe"), kFileSignatureOther, 1, 1},
        {L"distrusted.exe", copy(L"kelmar.exe", L"distrusted.exe"), kFileSignatureOther, 1, 1},
        {L"blocked.exe", copy(L"kelmar.exe", L"blocked.exe"), kFileSignatureOther, 1, 1},
        // Status 1 is never kept: verified again for each row.
        {L"tampered.exe", copy(L"tampered.exe", L"tampered.exe"), kFileNotSigned, 3, 3},
        {L"missing.lnk", L"C:\\nowhere\\missing.lnk", kFileMissing, 1, 0},
    };
    trust.results = {{L"expired.exe", static_cast<LONG>(0x800B0101)},
                     {L"revoked.exe", static_cast<LONG>(0x800B010C)},
                     {L"distrusted.exe", static_cast<LONG>(0x800B0111)},
                     {L"blocked.exe", static_cast<LONG>(0x80092026)}};

    // The worker alone, as the window starts it: rows queued before the
    // start form the start-up pass.
    HWND sink = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(sink, nullptr);
    std::map<int, const Case*> expected;
    int key = 0;
    {
        SignatureWorker worker(&trust);
        for (const Case& c : cases) {
            for (int i = 0; i < c.rows; ++i) {
                LoadPointRowData row;
                row.type = LP_RUN;
                row.key = ++key;
                row.entryName = c.name;
                row.commandLine = c.command;
                worker.Queue(row, true);
                expected[key] = &c;
            }
        }
        ASSERT_TRUE(worker.Start(sink, WM_SIGNATURE_WORKER_DONE, WM_FILE_STATUS_READY));
        std::vector<FileCheckAnswer> answers;
        MessagePump::RunUntil(
            [&] {
                for (FileCheckAnswer& answer : worker.TakeAnswers()) answers.push_back(std::move(answer));
                return answers.size() == expected.size();
            },
            60s);
        ASSERT_EQ(answers.size(), expected.size());
        for (const FileCheckAnswer& answer : answers)
            EXPECT_EQ(answer.status, expected[answer.row.key]->status)
                << testing::PrintToString(std::wstring(expected[answer.row.key]->name));
    }
    DestroyWindow(sink);
    for (const Case& c : cases)
        EXPECT_EQ(trust.Count(c.name), c.verifications) << testing::PrintToString(std::wstring(c.name));
    EXPECT_EQ(trust.threads.count(GetCurrentThreadId()), 0u);  // never on the window's thread
}

TEST_F(Refresh, TheWindowShowsTheStartupPassBeforeItsFirstTick) {
    const std::wstring folder = data.Path();
    const std::wstring versioned = testsupport::ProgramDir() + L"\\utilities_helper_versioned.exe";
    int signedRow = AddRow(L"Signed", L"\"" + SigningFixture(L"kelmar.exe") + L"\"");
    int plainRow = AddRow(L"Plain", L"\"" + SigningFixture(L"unsigned.exe") + L"\"");
    int missingRow = AddRow(L"Missing", L"C:\\nowhere\\missing.lnk");
    int companyRow = AddRow(L"Versioned", L"\"" + versioned + L"\" /run");
    const std::wstring expired = folder + L"\\expired.exe";
    ASSERT_TRUE(CopyFileW(SigningFixture(L"kelmar.exe").c_str(), expired.c_str(), FALSE));
    int expiredRow = AddRow(L"Expired", L"\"" + expired + L"\"");
    trust.results = {{L"expired.exe", static_cast<LONG>(0x800B0101)}};
    trust.slowMs = 300;  // the window is seen while the pass still runs
    MainWindowOptions options = LocalWindowOptions(mutexName, data.Path());
    options.seams.timers = &timers;
    options.trustVerifier = &trust;
    window = std::make_unique<TickWindow>(&settings, false, std::move(options));
    ASSERT_TRUE(window->Create());
    ASSERT_TRUE(MessagePump::RunUntil([&] { return trust.Total() >= 1; }, 60s));
    EXPECT_EQ(window->GetState(), CVostrelUIDlg::State::SignaturePass);
    EXPECT_EQ(timers.armed.count(TIMER_REFRESH), 0u);
    EXPECT_EQ(StatusIcon(signedRow), kImageNoStatus);
    ASSERT_TRUE(MessagePump::RunUntil(
        [&] { return window->GetState() == CVostrelUIDlg::State::Running; }, 60s));
    EXPECT_EQ(timers.ArmsOf(TIMER_REFRESH, 1000), 1);
    EXPECT_EQ(StatusIcon(signedRow), kImageValidSignature);
    EXPECT_EQ(StatusIcon(plainRow), kImageNoStatus);
    EXPECT_EQ(StatusIcon(missingRow), kImageFileMissing);
    EXPECT_EQ(StatusIcon(expiredRow), kImageInvalidSignature);
    EXPECT_EQ(Row(companyRow)->Cell(kColumnCompany)->value, L"Kelmar Verozaru");
    SelectMainTab(*window, 1);
    MessagePump::RunUntil([] { return false; }, 300ms);
    VostrelWindow::SaveWindowScreenshot(window->Handle(), testsupport::ScreenshotPath(L"ui_file_status.png"));
}

TEST_F(Refresh, AnswersAfterStartupFitOnlyTheRowTheyWereAskedFor) {
    const std::wstring folder = data.Path();
    const std::wstring file = folder + L"\\tool.exe";
    ASSERT_TRUE(CopyFileW(SigningFixture(L"unsigned.exe").c_str(), file.c_str(), FALSE));
    int key = AddRow(L"Tool", L"\"" + file + L"\"");
    for (const wchar_t* name : {L"Other one", L"Other two"}) AddRow(name, L"\"" + SigningFixture(L"kelmar.exe") + L"\"");
    StartWindow();
    SignatureWorker& worker = window->GetSignatureWorker();
    auto settle = [&] {
        // Every row asked about has been answered and the answers taken.
        EXPECT_TRUE(MessagePump::RunUntil(
            [&] { return worker.QueuedCount() == 0 && worker.TakenCount() == worker.CheckedCount(); }, 30s));
        MessagePump::PumpPending();
    };
    ASSERT_EQ(StatusIcon(key), kImageNoStatus);
    EXPECT_EQ(trust.Count(L"tool.exe"), 1);

    // Refilled, the file untouched: the status is the cache's.
    Event(key, EVENT_LP_CHANGED);
    Tick();
    settle();
    EXPECT_EQ(StatusIcon(key), kImageNoStatus);
    EXPECT_EQ(trust.Count(L"tool.exe"), 1);

    // The file replaced by a signed one (another size and time): verified again.
    // While the worker holds the row it still counts as unanswered, so that
    // waiting for the count to reach zero waits for the answer.
    ASSERT_TRUE(CopyFileW(SigningFixture(L"kelmar.exe").c_str(), file.c_str(), FALSE));
    trust.slowMs = 300;
    Event(key, EVENT_LP_CHANGED);
    Tick();
    ASSERT_TRUE(MessagePump::RunUntil([&] { return trust.Count(L"tool.exe") == 2; }, 30s));
    EXPECT_EQ(worker.QueuedCount(), 1u);
    settle();
    trust.slowMs = 0;
    EXPECT_EQ(trust.Count(L"tool.exe"), 2);
    EXPECT_EQ(StatusIcon(key), kImageValidSignature);
    // The row keeps its new mark until selected; the screenshot shows both.
    EXPECT_EQ(AutorunList::GetRowLoadPoint(Row(key))->newFlag, 1);
    window->SetAutorunMode(true);
    MessagePump::RunUntil([] { return false; }, 300ms);
    VostrelWindow::SaveWindowScreenshot(window->Handle(), testsupport::ScreenshotPath(L"ui_refresh_new_rows.png"));

    // An answer about a target the row no longer names is dropped.
    LoadPointRowData* data = AutorunList::GetRowLoadPoint(Row(key));
    LoadPointRowData asked = *data;
    List().UpdateSignatureCell(Row(key), kFileMissing);
    data->commandLine = L"C:\\nowhere\\gone.lnk";
    worker.Queue(asked, true);
    settle();
    EXPECT_EQ(StatusIcon(key), kImageFileMissing);
    // The same answer for a row that still names that target is shown.
    *data = asked;
    worker.Queue(asked, true);
    settle();
    EXPECT_EQ(StatusIcon(key), kImageValidSignature);
    // And none for a row that is gone.
    int gone = asked.key;
    db->RemoveLoadPoint(gone);
    Event(gone, EVENT_LP_DELETED);
    Tick();
    worker.Queue(asked, true);
    settle();
    EXPECT_EQ(Row(gone), nullptr);
}

namespace {

// A trust decision that holds each verification until the test lets it go.
class HeldTrust final : public VostrelUtil::ITrustVerifier {
public:
    HeldTrust()
        : entered_(CreateEventW(nullptr, TRUE, FALSE, nullptr)),
          released_(CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
    LONG Verify(GUID* action, WINTRUST_DATA* data) override {
        if (data->dwStateAction == WTD_STATEACTION_VERIFY) {
            SetEvent(entered_.get());
            WaitForSingleObject(released_.get(), 60000);
        }
        return VostrelUtil::SystemTrustVerifier().Verify(action, data);
    }
    bool WaitEntered() { return WaitForSingleObject(entered_.get(), 30000) == WAIT_OBJECT_0; }
    void Release() { SetEvent(released_.get()); }

private:
    TRVUtilities::UniqueHandle entered_;
    TRVUtilities::UniqueHandle released_;
};

}  // namespace

// A target-file question the worker is answering counts as unanswered, as a
// row's check does: waiting for the count to reach zero waits for its answer.
TEST(SignatureWorkerCount, ATargetQuestionInHandIsUnanswered) {
    testsupport::TempDir folder;
    const std::wstring file = folder / L"target.exe";
    ASSERT_TRUE(CopyFileW(SigningFixture(L"kelmar.exe").c_str(), file.c_str(), FALSE));
    HWND sink = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(sink, nullptr);
    HeldTrust trust;
    {
        SignatureWorker worker(&trust);
        ASSERT_TRUE(worker.Start(sink, WM_SIGNATURE_WORKER_DONE, WM_FILE_STATUS_READY));
        TargetFileQuestion question;
        question.key = 7;
        question.row.type = LP_RUN;
        question.row.commandLine = L"\"" + file + L"\"";
        worker.Ask(question);
        ASSERT_TRUE(trust.WaitEntered());
        EXPECT_EQ(worker.QueuedCount(), 1u);
        trust.Release();
        std::vector<TargetFileAnswer> answers;
        EXPECT_TRUE(MessagePump::RunUntil(
            [&] {
                for (TargetFileAnswer& answer : worker.TakeTargetAnswers()) answers.push_back(std::move(answer));
                return !answers.empty();
            },
            30s));
        EXPECT_EQ(worker.QueuedCount(), 0u);
        ASSERT_EQ(answers.size(), 1u);
        EXPECT_EQ(answers[0].question.key, 7);
        EXPECT_TRUE(answers[0].found);
        EXPECT_EQ(answers[0].signature, VostrelUtil::SIGNATURE_VALID);
    }
    DestroyWindow(sink);
}

// A stop that lands while the worker is going back to sleep after its
// start-up pass (as the window's close right after its first answers) wakes
// it: the worker never sleeps through its stop. The stop follows the start-up
// message at once or a few microseconds later, to meet the worker anywhere on
// its way to sleep; a watch frees a missed stop with a queued row after 10 s,
// so the row fails instead of hanging.
TEST(SignatureWorkerCount, AStopRightAfterTheStartupPassEndsTheWorker) {
    HWND sink = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
    ASSERT_NE(sink, nullptr);
    LoadPointRowData missing;
    missing.type = LP_RUN;
    missing.key = 1;
    missing.commandLine = L"C:\\nowhere\\missing.lnk";
    int missed = 0;
    for (int round = 0; round < 300 && missed == 0; ++round) {
        SignatureWorker worker;
        worker.Queue(missing, false);
        ASSERT_TRUE(worker.Start(sink, WM_SIGNATURE_WORKER_DONE, WM_FILE_STATUS_READY));
        MSG message{};
        const ULONGLONG end = GetTickCount64() + 30000;
        bool done = false;
        while (!(done = PeekMessageW(&message, sink, WM_SIGNATURE_WORKER_DONE, WM_SIGNATURE_WORKER_DONE,
                                     PM_REMOVE)) &&
               GetTickCount64() < end)
            MsgWaitForMultipleObjectsEx(0, nullptr, 50, QS_ALLINPUT, 0);
        ASSERT_TRUE(done) << "no start-up message";
        ASSERT_EQ(worker.TakeAnswers().size(), 1u);
        for (volatile int spin = 0; spin < (round % 10) * 2000; ++spin) {
        }
        std::mutex watchLock;
        std::condition_variable watchWake;
        bool stopped = false;
        std::thread watch([&] {
            std::unique_lock<std::mutex> hold(watchLock);
            if (!watchWake.wait_for(hold, 10s, [&] { return stopped; })) {
                ++missed;
                worker.Queue(missing, false);
            }
        });
        worker.Stop();
        {
            std::lock_guard<std::mutex> hold(watchLock);
            stopped = true;
        }
        watchWake.notify_all();
        watch.join();
    }
    DestroyWindow(sink);
    EXPECT_EQ(missed, 0) << "the worker slept through its stop";
}

TEST_F(Refresh, ClosingWithThousandsOfFilesQueuedEndsWithinOneFilesCheck) {
    const std::wstring tampered = L"\"" + SigningFixture(L"tampered.exe") + L"\"";
    ASSERT_EQ(db->BeginTransaction(), 1);
    for (int i = 0; i < 5000; ++i) db->AddLoadPointEntry(LP_RUN, L"", L"Row" + std::to_wstring(i), tampered, L"");
    ASSERT_EQ(db->EndTransaction(), 1);
    // Every check of the tampered file (never kept) takes a while.
    trust.slowMs = 20;
    MainWindowOptions options = LocalWindowOptions(mutexName, data.Path());
    options.seams.timers = &timers;
    options.trustVerifier = &trust;
    window = std::make_unique<TickWindow>(&settings, true, std::move(options));
    window->trust = &trust;
    ASSERT_TRUE(window->Create());
    ASSERT_TRUE(MessagePump::RunUntil([&] { return trust.Total() >= 3; }, 60s));
    EXPECT_EQ(window->GetState(), CVostrelUIDlg::State::SignaturePass);
    EXPECT_EQ(timers.armed.count(TIMER_REFRESH), 0u);
    PostMessageW(window->Handle(), WM_COMMAND, ID_TRAY_EXIT, 0);
    ASSERT_TRUE(MessagePump::RunUntil([&] { return window->IsEnded(); }, 30s));
    window->Destroy();
    // The worker was joined by the window's end, within the file it was on.
    EXPECT_LE(trust.afterStop.load(), 1);
    EXPECT_LT(window->GetSignatureWorker().CheckedCount(), 5000);
    EXPECT_EQ(window->GetSignatureWorker().QueuedCount(), 0u);
    EXPECT_FALSE(window->GetSignatureWorker().Started());
}
