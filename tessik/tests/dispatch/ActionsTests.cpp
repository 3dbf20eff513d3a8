// The actions that change the computer, on fixture databases with a
// recording protection library: processes ended before a quarantine (real
// ones, signed and unsigned), the rows, alerts and reasons written, the
// pending rename cancelled after every restore, the re-application of the
// quarantine and the re-rating.

#include <gtest/gtest.h>

#include "DispatchTesting.h"
#include "Pellam/Pellam.h"

using namespace tessiktest;

namespace {

// A copy of a fixture program, started with "-wait" so that it runs.
class RunningCopy {
public:
    RunningCopy(const std::wstring& fixture, const std::wstring& path) : path_(path) {
        EXPECT_TRUE(::CopyFileW(fixture.c_str(), path.c_str(), FALSE));
        std::wstring command = Quoted(path) + L" -wait";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        EXPECT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                     nullptr, &startup, &info));
        process_.reset(info.hProcess);
        ::CloseHandle(info.hThread);
    }
    ~RunningCopy() {
        if (process_ && IsRunning()) ::TerminateProcess(process_.get(), 1);
        if (process_) ::WaitForSingleObject(process_.get(), 5000);
    }
    bool IsRunning() const { return ::WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT; }
    bool EndsWithin(DWORD ms) const {
        return ::WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0;
    }
    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
    TRVUtilities::UniqueHandle process_;
};

std::wstring Pair(const std::pair<std::wstring, std::wstring>& p) {
    return p.first + L" -> " + p.second;
}

}  // namespace

TEST_F(DispatchFixture, QuarantineEndsTheRunningProgramUnlessItsFileIsValidlySigned) {
    testsupport::TempDir dir;
    RunningCopy plain(PublisherFixture(L"unsigned.exe"), dir / L"plain.exe");
    RunningCopy signedOne(PublisherFixture(L"maker.exe"), dir / L"signed.exe");
    RunningCopy bystander(PublisherFixture(L"unsigned.exe"), dir / L"bystander.exe");
    ASSERT_TRUE(plain.IsRunning());
    ASSERT_TRUE(signedOne.IsRunning());

    const int unsignedEntry = AddLoadPoint(L"", 1, L"", Quoted(plain.Path()) + L" -wait");
    const int signedEntry = AddLoadPoint(L"", 1, L"", Quoted(signedOne.Path()) + L" -wait");
    EXPECT_EQ(1, dispatch_->QuarantineLoadPoint(unsignedEntry, 2));
    EXPECT_TRUE(plain.EndsWithin(10000));
    EXPECT_EQ(1, dispatch_->QuarantineLoadPoint(signedEntry, 2));
    ::Sleep(200);
    EXPECT_TRUE(signedOne.IsRunning());
    EXPECT_TRUE(bystander.IsRunning());
    // The processes end before the library moves the entry.
    EXPECT_EQ((std::vector<std::string>{"quarantine", "targetfile", "quarantine", "targetfile"}),
              library_.calls);
}

TEST_F(DispatchFixture, QuarantineAndDeletionWriteReasonAlertAndRow) {
    struct Case {
        const char* what;
        int reason;
        int libraryResult;
        int missing;      // the load point is gone
        int result;
        int alertType;    // 0: none
        const wchar_t* alertName;
        int reasonStored; // -1: no quarantine row
    } cases[] = {
        {"the service's decision", 2, 1, 0, 1, 2, L"Shown name", 2},
        {"ordered by the console", 4, 1, 0, 1, 3, L"Shown name", 4},
        {"success with a warning", 5, 3, 0, 1, 2, L"Shown name", 5},
        {"the library failed", 1, 0, 0, 0, 0, nullptr, -1},
        {"an even code is a failure too", 1, 2, 0, 0, 0, nullptr, -1},
        {"the load point is gone", 2, 1, 1, 0, 0, nullptr, -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        library_.quarantineResult = c.libraryResult;
        library_.quarantined.clear();
        const int lp = AddLoadPoint(L"", 1, L"", L"C:\\Tools\\x.exe", L"Shown name");
        const int key = c.missing ? lp + 1000 : lp;
        const int before = LastEventKey();
        const size_t alerts = Alerts().size();
        EXPECT_EQ(c.result, dispatch_->QuarantineLoadPoint(key, c.reason));
        EXPECT_EQ(c.missing ? 0u : 1u, library_.quarantined.size());
        QuarantineResultTable row;
        if (c.reasonStored >= 0) {
            ASSERT_EQ(1, db_->FindQuarantineEntryWithOldLoadPointKey(lp, row));
            EXPECT_EQ(c.reasonStored, row.GetReason(0));
            EXPECT_EQ((std::vector<int>{3}), EventTypesAfter(before));
            ChangeEventResultTable event;
            db_->FindChangeEventEntry(LastEventKey(), event);
            EXPECT_EQ(lp, event.GetLoadPointKey(0));
            std::vector<std::wstring> all = Alerts();
            ASSERT_EQ(alerts + 1, all.size());
            EXPECT_EQ(std::to_wstring(c.alertType) + L":" + std::to_wstring(lp) + L":1::" +
                          c.alertName,
                      all.back());
        } else {
            EXPECT_EQ(0, db_->FindQuarantineEntryWithOldLoadPointKey(lp, row));
            EXPECT_TRUE(EventTypesAfter(before).empty());
            EXPECT_EQ(alerts, Alerts().size());
        }
    }
    EXPECT_EQ(1, CountLines(L"WARNING(QuarantineLoadPoint): scripted failure"));
    EXPECT_EQ(1, CountLines(L"ERROR(QuarantineLoadPoint): scripted failure"));

    // The alert names an indirection by its own entry name.
    library_.quarantineResult = 1;
    const int lp = AddLoadPoint(L"svc", 12, L"ControlSet001");
    db_->AddIndirectionEntry(lp, L"Inner name", L"C:\\Tools\\inner.exe");
    EXPECT_EQ(1, dispatch_->QuarantineLoadPoint(lp, 2));
    EXPECT_EQ(L"2:" + std::to_wstring(lp) + L":12:ControlSet001:Inner name", Alerts().back());

    // Deletion from quarantine: alerts 8 and 9, the row with its old key.
    for (int reason : {2, 4}) {
        SCOPED_TRACE(reason);
        const std::wstring name = L"entry-" + std::to_wstring(reason);
        const int entry = AddLoadPoint(name, 1, L"S-1-5-21-1-2-3-1001");
        LoadPointResultTable rowOfEntry;
        db_->FindLoadPointEntry(entry, rowOfEntry);
        const int quarantineKey = db_->AddQuarantineEntry(rowOfEntry, L"");
        db_->AddQuarantineRestoreTargetPath(quarantineKey, L"C:\\Tools\\x.exe.vtg");
        library_.renamesCancelled.clear();
        const int before = LastEventKey();
        EXPECT_EQ(1, dispatch_->DeleteQuarantineItem(quarantineKey, reason));
        EXPECT_EQ((reason == 4 ? L"9:" : L"8:") + std::to_wstring(quarantineKey) +
                      L":1:S-1-5-21-1-2-3-1001:" + name,
                  Alerts().back());
        ChangeEventResultTable event;
        ASSERT_EQ(1, db_->RequestChangeEvents(event, before + 1));
        EXPECT_EQ(15, event.GetEventType(0));
        EXPECT_EQ(quarantineKey, event.GetLoadPointKey(0));
        EXPECT_EQ(entry, event.GetProcessEntryKey(0));
        ASSERT_EQ(1u, library_.renamesCancelled.size());
        EXPECT_EQ(L"C:\\Tools\\x.exe -> C:\\Tools\\x.exe.vtg",
                  Pair(library_.renamesCancelled[0]));
    }
    // A deletion the library refuses, or of a missing item, writes nothing.
    library_.removeQuarantineResult = 0;
    const int before = LastEventKey();
    const size_t alertCount = Alerts().size();
    EXPECT_EQ(0, dispatch_->DeleteQuarantineItem(1, 2));
    EXPECT_EQ(0, dispatch_->DeleteQuarantineItem(99999, 2));
    EXPECT_EQ(before, LastEventKey());
    EXPECT_EQ(alertCount, Alerts().size());
}

TEST_F(DispatchFixture, EveryRestoreCancelsThePendingRenameOfItsTarget) {
    struct Case {
        const char* what;
        int restoreResult;
        const wchar_t* target;
        const wchar_t* cancelled;  // null: no clean-up
        int result;
    } cases[] = {
        {"restored", 1, L"C:\\Tools\\x.exe.vtg", L"C:\\Tools\\x.exe -> C:\\Tools\\x.exe.vtg", 1},
        {"restored with a warning", 3, L"C:\\Tools\\y.exe.vtg",
         L"C:\\Tools\\y.exe -> C:\\Tools\\y.exe.vtg", 1},
        {"the restore failed", 0, L"C:\\Tools\\z.exe.vtg",
         L"C:\\Tools\\z.exe -> C:\\Tools\\z.exe.vtg", 0},
        {"suffix in capitals", 1, L"C:\\Tools\\A.EXE.VTG", L"C:\\Tools\\A.EXE -> C:\\Tools\\A.EXE.VTG",
         1},
        {"no .vtg ending: nothing cut", 1, L"C:\\Tools\\run.exe",
         L"C:\\Tools\\run.exe -> C:\\Tools\\run.exe", 1},
        {"no target kept", 1, L"", nullptr, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        library_.restoreResult = c.restoreResult;
        library_.calls.clear();
        library_.renamesCancelled.clear();
        LoadPointResultTable row;
        db_->FindLoadPointEntry(AddLoadPoint(), row);
        const int quarantineKey = db_->AddQuarantineEntry(row, L"");
        if (c.target[0]) db_->AddQuarantineRestoreTargetPath(quarantineKey, c.target);
        const int before = LastEventKey();
        EXPECT_EQ(c.result, dispatch_->RestoreQuarantineItem(quarantineKey));
        std::vector<std::string> calls = {"restorefile", "restore"};
        if (c.cancelled) {
            calls.push_back("cancelrename");
            ASSERT_EQ(1u, library_.renamesCancelled.size());
            EXPECT_EQ(c.cancelled, Pair(library_.renamesCancelled[0]));
        }
        EXPECT_EQ(calls, library_.calls);
        ChangeEventResultTable event;
        if (c.result) {
            ASSERT_EQ(1, db_->RequestChangeEvents(event, before + 1));
            EXPECT_EQ(12, event.GetEventType(0));
            EXPECT_EQ(quarantineKey, event.GetLoadPointKey(0));
            EXPECT_EQ(0, event.GetProcessEntryKey(0));
        } else {
            EXPECT_EQ(before, LastEventKey());
        }
    }
    library_.calls.clear();
    EXPECT_EQ(0, dispatch_->RestoreQuarantineItem(99999));
    EXPECT_TRUE(library_.calls.empty());
    EXPECT_EQ(L".vtg", Pellam::PendingRenameSource(L".vtg"));
}

TEST_F(DispatchFixture, ReapplyingTheQuarantineRemovesEntriesThatCameBack) {
    // Each quarantined entry, then what the logging service finds again.
    auto quarantine = [&](int type, const std::wstring& user, const std::wstring& name,
                          const std::wstring& command, const std::wstring& display) {
        const int lp = AddLoadPoint(name, type, user, command, display);
        LoadPointResultTable row;
        db_->FindLoadPointEntry(lp, row);
        EXPECT_GT(db_->AddQuarantineEntry(row, L""), 0);
        db_->RemoveLoadPointEntry(lp);
    };
    const std::wstring user = L"S-1-5-21-1-2-3-1001";
    quarantine(1, L"", L"machine", L"C:\\m.exe", L"");
    quarantine(5, user, L"mine", L"C:\\u.exe", L"");
    quarantine(5, user, L"changed", L"C:\\old.exe", L"");
    quarantine(62, L"", L"000000000003", L"C:\\Windows\\evil.dll", L"Evil provider");
    quarantine(57, L"", L"000000000004", L"C:\\Windows\\lsp.dll", L"Layered");

    const int machine = AddLoadPoint(L"machine", 1, L"", L"C:\\M.EXE");  // case ignored
    const int mine = AddLoadPoint(L"mine", 5, user, L"c:\\u.exe");
    AddLoadPoint(L"changed", 5, user, L"C:\\new.exe");  // another program now: stays
    // The catalog was rewritten: the provider is at another position.
    AddLoadPoint(L"000000000001", 62, L"", L"C:\\Windows\\good.dll", L"Evil provider");
    const int moved = AddLoadPoint(L"000000000009", 62, L"", L"C:\\Windows\\evil.dll",
                                   L"Evil provider");
    AddLoadPoint(L"000000000004", 57, L"", L"C:\\Windows\\lsp.dll", L"Another name");

    struct Case {
        int perUserOnly;
        std::vector<int> removed;
    } cases[] = {
        {1, {mine}},                    // a user's hive came back
        {0, {machine, mine, moved}},    // the start of the service
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.perUserOnly);
        library_.removed.clear();
        const int before = LastEventKey();
        dispatch_->ReapplyQuarantine(c.perUserOnly);
        EXPECT_EQ(c.removed, library_.removed);
        EXPECT_EQ(before, LastEventKey());  // the logging service records the removals
        EXPECT_TRUE(Alerts().empty());
    }
}

TEST_F(DispatchFixture, RerateDropsTheRatingAndQueuesTheLoadPoint) {
    dispatch_->SetProfile(2);
    const int lp = AddLoadPoint();
    const int event = AddEvent(lp, 1);
    RatingEntry rating;
    rating.key = lp;
    rating.rating = 3;
    ASSERT_GT(ratings_->AddRatingEntry(rating), 0);
    EXPECT_EQ(1, dispatch_->RerateLoadPoint(lp));
    RatingResultTable row;
    EXPECT_EQ(0, ratings_->FindRatingEntry(lp, row));
    EXPECT_EQ((std::map<int, int>{{lp, event}}), dispatch_->GetPending());
    EXPECT_EQ(0, dispatch_->RerateLoadPoint(lp + 1000));
    dispatch_->SurveyAndEvaluatePending();
    EXPECT_EQ((std::vector<std::vector<int>>{{lp}}), surveyed_.batches);
    EXPECT_EQ((std::vector<std::pair<int, int>>{{lp, event}}), profile_.changes);
    EXPECT_TRUE(dispatch_->GetPending().empty());
}
