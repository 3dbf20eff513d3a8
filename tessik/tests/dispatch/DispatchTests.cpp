// The change-event dispatch on fixture databases: batches of load-point
// events, rescans, system settings and file extensions judged by a scripted
// profile, the profile switch, the console-identity guard with authors known
// by certificate, the re-evaluation of everything, the progress row as
// another process sees it, and where a restarted service resumes.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "DispatchTesting.h"
#include "Pellam/Pellam.h"
#include "evaluation/ProtectionProfile.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "TRVUtilities/Registry.h"

using namespace tessiktest;

namespace {

ProfileDecision Decide(int action, int reason = 0) {
    ProfileDecision d;
    d.action = action;
    d.reason = reason;
    return d;
}

using Pairs = std::vector<std::pair<int, int>>;

}  // namespace

TEST_F(DispatchFixture, LoadPointEventsOfABatchAreEvaluatedOnceAgainstTheLatestChange) {
    ASSERT_EQ(1, dispatch_->SetProfile(2));
    const int lp = AddLoadPoint();
    const int other = AddLoadPoint();
    AddEvent(lp, 13);
    AddEvent(lp, 1);
    const int otherEvent = AddEvent(other, 1);
    const int last = AddEvent(lp, 1);
    DispatchNew();
    EXPECT_EQ(last, lastEvent_);
    EXPECT_EQ((Pairs{{lp, last}, {other, otherEvent}}), profile_.changes);
    EXPECT_EQ(other, lastLoadPoint_);
    // Surveyed before the evaluation, once per load point.
    EXPECT_EQ((std::vector<std::vector<int>>{{lp, other}}), surveyed_.batches);
    // No action: one refresh row each; the progress went 3002 -> 3001.
    EXPECT_EQ((std::vector<int>{0, 0}), EventTypesAfter(last));
    EXPECT_EQ(3001, ProgressState());

    // The service's own rows come back in the next pass and only advance the key.
    const int ownRows = LastEventKey();
    DispatchNew();
    EXPECT_EQ(ownRows, lastEvent_);
    EXPECT_EQ(2u, profile_.changes.size());
    EXPECT_EQ(ownRows, LastEventKey());
}

TEST_F(DispatchFixture, ARescanQueuesTheLoadPointsAboveTheHighestSeenWithoutAnEvent) {
    dispatch_->SetProfile(2);
    const int seen = AddLoadPoint();
    AddEvent(seen, 13);
    DispatchNew();
    profile_.changes.clear();
    // The logging service's rescan added two rows and wrote one type-6 event.
    const int first = AddLoadPoint();
    const int second = AddLoadPoint();
    const int changed = AddEvent(seen, 1);
    AddEvent(0, 6);
    DispatchNew();
    EXPECT_EQ((Pairs{{seen, changed}, {first, 0}, {second, 0}}), profile_.changes);
    EXPECT_EQ(second, lastLoadPoint_);
    // A second rescan with nothing new queues nothing.
    profile_.changes.clear();
    AddEvent(0, 6);
    DispatchNew();
    EXPECT_TRUE(profile_.changes.empty());
}

TEST_F(DispatchFixture, ProfileDecisionsOnLoadPointsWriteTheirRows) {
    dispatch_->SetProfile(2);
    struct Case {
        ProfileDecision decision;
        int libraryResult;
        std::vector<int> rows;  // after the batch's own event
        int removals;
    } cases[] = {
        {Decide(0), 1, {0}, 0},
        {Decide(3), 1, {0}, 0},                    // a revert means nothing for a load point
        {Decide(2), 1, {16}, 1},                   // removed
        {Decide(2), 0, {16}, 1},                   // the removal failed: the row still says so
        {Decide(1, 2), 1, {3}, 0},                 // quarantined
        {Decide(1, 2), 0, {}, 0},                  // the quarantine failed: nothing
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.decision) + " library " + std::to_string(c.libraryResult));
        const int lp = AddLoadPoint();
        profile_.loadPointChange[lp] = c.decision;
        library_.removeResult = library_.quarantineResult = c.libraryResult;
        library_.removed.clear();
        const int event = AddEvent(lp, 1);
        DispatchNew();
        EXPECT_EQ(c.rows, EventTypesAfter(event));
        ChangeEventResultTable rows;
        if (!c.rows.empty() && db_->RequestChangeEvents(rows, event + 1)) {
            EXPECT_EQ(lp, rows.GetLoadPointKey(0));
            EXPECT_EQ(0, rows.GetProcessEntryKey(0));
        }
        EXPECT_EQ(static_cast<size_t>(c.removals), library_.removed.size());
        lastEvent_ = LastEventKey();
    }
}

TEST_F(DispatchFixture, SettingEventsSupersededInTheirBatchAreSkippedAndVerdictsCarriedOut) {
    dispatch_->SetProfile(2);
    const int accepted = db_->AddSystemSetting(3, L"", L"p", L"0");
    const int reverted = db_->AddSystemSetting(4, L"S-1-5-21-1-2-3-1001", L"p", L"0");
    const int startup = db_->AddSystemSetting(19, L"", L"p", L"C:\\Old");
    profile_.settingChange[reverted] = Decide(3);
    ChangeSetting(accepted, L"1");
    const int latest = ChangeSetting(accepted, L"7").second;
    const int revertEvent = ChangeSetting(reverted, L"1").second;
    const int startupEvent = ChangeSetting(startup, L"C:\\New").second;
    DispatchNew();
    EXPECT_EQ((Pairs{{accepted, latest}, {reverted, revertEvent}, {startup, startupEvent}}),
              profile_.settingChecks);
    // Accepted: the new value is the protected one (a path for the folders).
    DWORD value = 0;
    ASSERT_EQ(1, protected_.GetSettingOfWatchType(3, L"", value));
    EXPECT_EQ(7u, value);
    EXPECT_EQ(L"C:\\New", protected_.startup);
    // Reverted: written back from the protected settings.
    EXPECT_EQ(std::vector<std::wstring>{L"4|S-1-5-21-1-2-3-1001"}, protected_.applied);

    // A failed revert is logged; a rescan rechecks only the older rows.
    protected_.applyResult = 0;
    ChangeSetting(reverted, L"2");
    DispatchNew();
    EXPECT_EQ(1, CountLines(L"Restore System Setting Failed."));
    profile_.settingChecks.clear();
    protected_.applied.clear();
    const int fresh = db_->AddSystemSetting(5, L"", L"p", L"0");
    const int scan = AddEvent(0, 9);
    db_->UpdateSystemSettingEntry(fresh, scan, nullptr);
    DispatchNew();
    std::vector<int> rechecked;
    for (const auto& [key, event] : profile_.settingChecks) {
        EXPECT_EQ(scan, event);
        rechecked.push_back(key);
    }
    EXPECT_EQ((std::vector<int>{accepted, reverted, startup}), rechecked);
    EXPECT_EQ(std::vector<std::wstring>{L"4|S-1-5-21-1-2-3-1001"}, protected_.applied);
}

TEST_F(DispatchFixture, FileExtensionVerdictsRestoreOrRemoveOnlyCurrentRows) {
    dispatch_->SetProfile(0);  // Off judges extensions too
    struct Case {
        ProfileDecision decision;
        int stale;
        const wchar_t* restored;
        const wchar_t* removed;
    } cases[] = {
        {Decide(3), 0, L"1|.txt||", nullptr},
        {Decide(2), 0, nullptr, L"1|.txt||"},
        {Decide(1), 0, nullptr, nullptr},
        {Decide(3), 1, nullptr, nullptr},  // the row changed again since
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(Show(c.decision));
        protected_.restoredExtensions.clear();
        protected_.removedExtensions.clear();
        const int row = db_->AddFileExtenstionEntry(1, L"", L".txt", L"evil", L"");
        profile_.extensionChange[row] = c.decision;
        const int event = AddEvent(row, 8);
        db_->UpdateFileExtensionEntry(row, event + c.stale, nullptr);
        DispatchNew();
        EXPECT_EQ(c.restored ? std::vector<std::wstring>{c.restored} : std::vector<std::wstring>{},
                  protected_.restoredExtensions);
        EXPECT_EQ(c.removed ? std::vector<std::wstring>{c.removed} : std::vector<std::wstring>{},
                  protected_.removedExtensions);
        db_->RemoveFileExtensionEntry(row);
    }
}

TEST_F(DispatchFixture, TheProfileValueSwitchesTheProfileOnlyWhenItChanges) {
    settings_.SetTessikProfile(2);
    dispatch_->SetProfile(2);
    const int value = db_->AddSystemSetting(14, L"", L"p", L"2");
    struct Case {
        const wchar_t* value;
        int profile;  // settings afterwards
        std::vector<int> typeChanges;
        int protections, reports;
        std::vector<std::wstring> alerts;
    } cases[] = {
        {L"2", 2, {}, 0, 0, {}},  // equal: nothing at all
        {L"3", 3, {3}, 1, 1, {L"10:2:3::"}},
        {L"x", 3, {3}, 1, 1, {L"10:2:3::"}},  // not a number: logged, nothing
        // -1 (a DWORD): no profile judges any more; reported and alerted.
        {L"4294967295", -1, {3}, 1, 2, {L"10:2:3::", L"10:3:-1::"}},
        {L"1", 1, {3, 1}, 2, 3, {L"10:2:3::", L"10:3:-1::", L"10:-1:1::"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.value)));
        ChangeSetting(value, c.value);
        DispatchNew();
        EXPECT_EQ(c.profile, settings_.GetTessikProfile());
        EXPECT_EQ(std::vector<int>{2}, profile_.created);
        EXPECT_EQ(c.typeChanges, profile_.typeChanges);
        EXPECT_EQ(c.protections, profile_.protections);
        EXPECT_EQ(c.reports, console_.profileReports);
        EXPECT_EQ(c.alerts, Alerts());
    }
    EXPECT_EQ(1, CountLines(L"The protection profile value is not a number; the profile stays."));
    // Remote access is reported, judged by nobody.
    const int access = db_->AddSystemSetting(18, L"", L"p", L"0");
    ChangeSetting(access, L"1");
    DispatchNew();
    EXPECT_EQ(1, console_.accessReports);
    EXPECT_TRUE(profile_.settingChecks.empty());
}

TEST_F(DispatchFixture, WithoutAProfileABatchOnlyAdvancesTheKey) {
    for (int noProfile : {0, 1}) {
        SCOPED_TRACE(noProfile ? "TessikProfile -1" : "none created");
        dispatch_ = NewDispatch();
        dispatch_->Attach(Context());
        profile_ = ProfileScript();
        if (noProfile) {
            EXPECT_EQ(0, dispatch_->SetProfile(-1));
        }
        const int lp = AddLoadPoint();
        const int setting = db_->AddSystemSetting(3, L"", L"p", L"0");
        profile_.settingChange[setting] = Decide(3);
        AddEvent(lp, 13);
        ChangeSetting(setting, L"1");
        AddEvent(0, 9);
        const int last = AddEvent(lp, 1);
        const int before = ProgressState();
        DispatchNew();
        EXPECT_EQ(last, lastEvent_);
        EXPECT_EQ(last, LastEventKey());  // no rows
        EXPECT_TRUE(profile_.created.empty());
        EXPECT_TRUE(protected_.applied.empty());
        EXPECT_TRUE(surveyed_.batches.empty());
        EXPECT_EQ(before, ProgressState());
        EXPECT_TRUE(dispatch_->GetPending().empty());
        EXPECT_EQ(1, CountLines(L"No protection profile: change events up to " +
                                std::to_wstring(last) + L" were not evaluated."));
        dispatch_->ReEvaluateAll();
        EXPECT_EQ(last, LastEventKey());
    }

    // The first profile value other than -1 makes the profile, and judging starts.
    settings_.SetTessikProfile(-1);
    const int value = db_->AddSystemSetting(14, L"", L"p", L"4294967295");
    ChangeSetting(value, L"2");
    const int lp = AddLoadPoint();
    const int event = AddEvent(lp, 13);
    DispatchNew();
    EXPECT_EQ(std::vector<int>{2}, profile_.created);
    EXPECT_EQ(1, profile_.protections);
    EXPECT_EQ((Pairs{{lp, event}}), profile_.changes);
}

TEST_F(DispatchFixture, TheConsoleIdentityMayBeChangedOnlyByTheMakerOrTheServiceItself) {
    const std::wstring key = settings_.GetKeyPath();
    const int uid = db_->AddSystemSetting(17, L"", L"p", console_.clientUid);
    const int makerSigner = db_->AddDigitalSignatureEntry(L"Kelmar Verozaru Inc.", L"", L"", 1);
    const int lookSigner = db_->AddDigitalSignatureEntry(L"Kelmar Verozaru Inc.", L"", L"", 1);
    auto process = [&](const wchar_t* fixture, int signer) {
        TRVUtilities::TRVFileInfo info(PublisherFixture(fixture));
        return db_->AddProcessEntry(info, signer, 0);
    };
    const int maker = process(L"maker.exe", makerSigner);
    const int lookAlike = process(L"lookmaker.exe", lookSigner);
    const int forged = process(L"forgedmaker.exe", lookSigner);
    const int unsignedTool = process(L"unsigned.exe", 0);

    struct Case {
        const char* what;
        int author;
        const wchar_t* value;
        int noted;
        const wchar_t* stored;  // tarvo_uid afterwards; null: deleted
        int drops;
        const wchar_t* alert;   // the detach alert, if any
    } cases[] = {
        {"unsigned tool writes", unsignedTool, L"stolen", 0, L"uid-of-this-computer", 0, nullptr},
        {"look-alike maker writes", lookAlike, L"stolen", 0, L"uid-of-this-computer", 0, nullptr},
        {"maker under a forged copy of the pinned root writes", forged, L"stolen", 0,
         L"uid-of-this-computer", 0, nullptr},
        {"unknown author deletes", 0, L"", 0, L"uid-of-this-computer", 0, nullptr},
        {"maker writes", maker, L"new-id", 0, L"new-id", 0, nullptr},
        {"maker deletes: the user detached", maker, L"", 0, nullptr, 1,
         L"12:1:0:owner@example.test:"},
        {"the service deletes, author unknown", 0, L"", 1, nullptr, 1,
         L"12:0:0:owner@example.test:"},
        {"the service deletes, a maker author recorded", maker, L"", 1, nullptr, 1,
         L"12:0:0:owner@example.test:"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        console_ = ConsoleScript();
        reconnectArms_ = 0;
        // What the registry holds after the author's change.
        if (c.value[0])
            ASSERT_EQ(1, TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, key, L"tarvo_uid",
                                                           c.value));
        else
            TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, key, L"tarvo_uid");
        if (c.noted) notes_.Note(c.value);
        const size_t alertsBefore = Alerts().size();
        ChangeSetting(uid, c.value, c.author);
        DispatchNew();
        std::wstring stored;
        const int present =
            TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, key, L"tarvo_uid", stored);
        if (c.stored) {
            EXPECT_EQ(1, present);
            EXPECT_EQ(c.stored, stored);
        } else {
            EXPECT_EQ(0, present);
        }
        EXPECT_EQ(c.drops, console_.drops);
        EXPECT_EQ(c.drops, console_.reloads);
        EXPECT_EQ(c.drops, reconnectArms_);
        std::vector<std::wstring> alerts = Alerts();
        alerts.erase(alerts.begin(), alerts.begin() + static_cast<long>(alertsBefore));
        EXPECT_EQ(c.alert ? std::vector<std::wstring>{c.alert} : std::vector<std::wstring>{},
                  alerts);
        // The restore is the service's own write: its event is not undone
        // again, nor taken for a detach.
        if (c.stored && std::wstring(c.stored) != c.value) {
            ChangeSetting(uid, c.stored, 0);
            DispatchNew();
            EXPECT_EQ(0, console_.drops);
        }
    }
    // One restore line per restored case, none for the restores' own events.
    EXPECT_EQ(4, CountLines(
                     L"The console identity was changed by a program that may not change it; "
                     L"restored."));
}

TEST_F(DispatchFixture, ReEvaluatingAnEmptyTableOnlyClearsTheRestoredEntryList) {
    dispatch_->SetProfile(2);
    RestoredItem first(1, L"a", L"a.exe");
    RestoredItem second(1, L"b", L"b.exe");
    dispatch_->ReEvaluateAll();
    EXPECT_FALSE(first.Exists());
    EXPECT_FALSE(second.Exists());
    EXPECT_TRUE(profile_.reEvaluated.empty());
    EXPECT_EQ(0, LastEventKey());
    EXPECT_EQ(0, ProgressState());

    // With load points: each judged, the bad quarantined, one type-5 row.
    const int good = AddLoadPoint();
    const int bad = AddLoadPoint();
    profile_.loadPoint[bad] = Decide(1, 2);
    dispatch_->ReEvaluateAll();
    EXPECT_EQ((std::vector<int>{good, bad}), profile_.reEvaluated);
    EXPECT_EQ(std::vector<int>{bad}, library_.quarantined);
    EXPECT_EQ((std::vector<int>{3, 5}), EventTypesAfter(0));
    EXPECT_EQ(3001, ProgressState());
}

TEST(PacedProgress, FirstAndLastAlwaysStepsAtMostEveryInterval) {
    struct Sink : VostrelUtil::VostrelProgress {
        void SetValues(int state, int pos, int lower, int upper, int) override {
            writes.push_back(std::to_string(state) + ":" + std::to_string(pos) + ":" +
                             std::to_string(lower) + ".." + std::to_string(upper));
        }
        void SetPos(int) override {}
        void SetRange(int, int) override {}
        void SetState(int) override {}
        void SetStep(int) override {}
        void StepIt() override {}
        std::vector<std::string> writes;
    } sink;
    double now = 0;
    FakeClock clock(&now);
    PacedProgress progress(sink, clock, 0.1);
    progress.Begin(3002, 6);
    for (double at : {0.05, 0.1, 0.15, 0.19, 0.3, 0.31}) {
        now = at;
        progress.Step();
    }
    progress.Finish(3001);
    EXPECT_EQ((std::vector<std::string>{"3002:0:0..6", "3002:2:0..6", "3002:5:0..6",
                                        "3001:6:0..6"}),
              sink.writes);
}

TEST_F(DispatchFixture, AnotherProcessSeesTheEvaluationRunningThenDone) {
    dispatch_->SetProfile(2);
    const std::wstring ready = testsupport::UniqueName(L"Local\\tessik-progress-ready");
    const std::wstring seen = testsupport::UniqueName(L"Local\\tessik-progress-seen");
    TRVUtilities::UniqueHandle readyEvent(::CreateEventW(nullptr, TRUE, FALSE, ready.c_str()));
    TRVUtilities::UniqueHandle seenEvent(::CreateEventW(nullptr, TRUE, FALSE, seen.c_str()));
    ASSERT_TRUE(readyEvent && seenEvent);
    const std::wstring output = programDir_ / L"states.txt";
    std::wstring command = Quoted(testsupport::ProgramDir() + L"\\tessik_helper_WatchProgress.exe") +
                           L" " + Quoted(DataFile(L"Vostrel.data")) + L" " + ready + L" " + seen +
                           L" " + Quoted(output);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(::CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                 nullptr, &startup, &info));
    TRVUtilities::UniqueHandle watcher(info.hProcess);
    ::CloseHandle(info.hThread);
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(readyEvent.get(), 30000));

    // The evaluation holds until the watcher has seen it running.
    int waits = 0;
    profile_.onChange = [&] {
        if (waits++ == 0) ::WaitForSingleObject(seenEvent.get(), 30000);
    };
    for (int i = 0; i < 3; ++i) AddEvent(AddLoadPoint(), 13);
    DispatchNew();
    ASSERT_EQ(WAIT_OBJECT_0, ::WaitForSingleObject(watcher.get(), 30000));
    DWORD code = 1;
    ::GetExitCodeProcess(watcher.get(), &code);
    EXPECT_EQ(0u, code);
    EXPECT_EQ("0 3002 3001", testsupport::ReadFileBytes(output));
}

TEST_F(WorkFixture, ARestartedServiceDispatchesTheEventsAfterTheLastFinishedBatch) {
    auto db = OpenHistory();
    const int lp = AddLoadPoint(*db);
    ProfileScript profile;
    PendingSurveyScript surveyed;
    LibraryScript library;
    auto start = [&] {
        TessikDispatch* dispatch = nullptr;
        TessikWorkParts parts = DispatchWorkParts(&now_, &profile, &library, &dispatch);
        parts.surveys = std::make_unique<PendingSurveys>(&surveyed);
        auto work = std::make_unique<VostrelTessik>(log_, std::move(parts));
        EXPECT_EQ(VostrelTessik::kStartReady, work->Start(&settings_));
        dispatch->SetProfile(2);
        return work;
    };
    auto change = [&] {
        int key = db->AddChangeEventEntry(lp, 0, 1);
        db->UpdateLoadPointEntry(lp, key);
        return key;
    };

    auto work = start();
    const int finished = change();
    EXPECT_EQ(1, work->PollChangeEvents());
    int stored = -1;
    ASSERT_EQ(1, settings_.ReadLastChangeEventKey(stored));
    const int afterFinished = work->GetLastChangeEventKey();
    EXPECT_EQ(finished, afterFinished);
    EXPECT_EQ(afterFinished, stored);

    // A burst; the service ends in the middle of its batch.
    change();
    const int latest = change();
    surveyed.failNext = 1;
    EXPECT_THROW(work->PollChangeEvents(), std::runtime_error);
    work.reset();
    ASSERT_EQ(1, settings_.ReadLastChangeEventKey(stored));
    EXPECT_EQ(afterFinished, stored);

    profile.changes.clear();
    work = start();
    EXPECT_EQ(afterFinished, work->GetLastChangeEventKey());
    EXPECT_EQ(1, work->PollChangeEvents());
    EXPECT_EQ((Pairs{{lp, latest}}), profile.changes);
    ASSERT_EQ(1, settings_.ReadLastChangeEventKey(stored));
    EXPECT_EQ(work->GetLastChangeEventKey(), stored);
}

TEST_F(WorkFixture, TheServiceDispatchesWithItsOwnPartsAndReconnectsAfterADetach) {
    auto db = OpenHistory();
    ASSERT_GT(AddLoadPoint(*db), 0);  // the logging service's first
    ConsoleScript console;
    ProfileScript profile;
    LibraryScript library;
    TessikDispatch* dispatch = nullptr;
    TessikWorkParts parts = DispatchWorkParts(&now_, &profile, &library, &dispatch);
    parts.link = std::make_unique<ConsoleFake>(&console);
    VostrelTessik work(log_, std::move(parts));
    ASSERT_EQ(VostrelTessik::kStartReady, work.Start(&settings_));
    dispatch->SetProfile(2);
    work.Tick();

    // A rescan raises the service's highest load-point key.
    const int added = AddLoadPoint(*db);
    db->AddChangeEventEntry(0, 0, 6);
    EXPECT_EQ(1, work.PollChangeEvents());
    EXPECT_EQ(added, work.GetLastLoadPointKey());
    EXPECT_EQ((Pairs{{added, 0}}), profile.changes);

    // The link deletes the revoked identity, noting it first: a detach not
    // by the user, and the reconnect countdown runs.
    const int uid = db->AddSystemSetting(17, L"", L"p", L"uid");
    work.GetTarvoUidNotes().Note(L"");
    const int event = db->AddChangeEventEntry(uid, 0, 7);
    const std::wstring empty;
    db->UpdateSystemSettingEntry(uid, event, &empty);
    EXPECT_EQ(1, work.PollChangeEvents());
    EXPECT_EQ(1, console.drops);
    EXPECT_EQ(1, console.reloads);
    now_ += 59;
    work.Tick();
    EXPECT_EQ(0, console.connects);
    now_ += 2;
    work.Tick();
    EXPECT_EQ(1, console.connects);
}

namespace {

// The dispatch with the service's own profile on a preset evaluator (score
// 10: nothing to do), as a restarted service makes it anew.
std::unique_ptr<TessikDispatch> RealProfileDispatch(LibraryScript* library, RatingDatabase* ratings) {
    return std::make_unique<TessikDispatch>(
        std::make_unique<RecordingLibrary>(library),
        [ratings](const TessikEvaluationContext& context,
                  int type) -> std::unique_ptr<TessikProfile> {
            auto evaluator = std::make_unique<PresetEvaluator>(context.database, ratings);
            evaluator->preset.score = 10;
            return std::make_unique<ProtectionProfile>(context, type, std::move(evaluator));
        });
}

}  // namespace

TEST_F(DispatchFixture, AServiceStoppedInsideABatchNeitherRepeatsNorLosesAnEvaluation) {
    ASSERT_NE(0, Pellam::InitPellam(db_.get(), programDir_ / L"quarantine"));
    std::vector<int> points, events;
    for (int i = 0; i < 4; ++i) {
        points.push_back(AddLoadPoint());
        events.push_back(AddEvent(points.back(), 1));
    }
    const int stored = events.front() - 1;  // the key stored before the batch

    // The first run evaluated two changes of the batch, then stopped.
    {
        auto first = RealProfileDispatch(&library_, ratings_.get());
        first->Attach(Context());
        ASSERT_EQ(1, first->SetProfile(2));
        first->HandleLoadPointChange(points[0], events[0]);
        first->HandleLoadPointChange(points[1], events[1]);
    }
    // The restarted run reads the batch again from the stored key, and a
    // third run the same once more.
    for (int run = 0; run < 2; ++run) {
        auto again = RealProfileDispatch(&library_, ratings_.get());
        again->Attach(Context());
        ASSERT_EQ(1, again->SetProfile(2));
        ChangeEventResultTable batch;
        db_->RequestChangeEvents(batch, stored + 1);
        int last = stored;
        again->DispatchChangeEvents(batch, last);
    }

    // Each change once: one evaluation alert, one report naming it, one row
    // of the service's own.
    auto perPoint = [&](auto count) {
        std::map<int, int> out;
        for (int point : points) out[point] = count(point);
        return out;
    };
    AlertResultTable alerts;
    db_->RequestAlertEntries(alerts, 0);
    const auto alertsOf = perPoint([&](int point) {
        int n = 0;
        for (int i = 0; i < static_cast<int>(alerts.GetRowCount()); ++i) {
            VostrelUtil::VostrelAutorunAlert alert;
            alert.Load(alerts, i);
            n += alert.GetAlertType() == 1 && alert.GetLoadPointKey() == point;
        }
        return n;
    });
    ChangeEventResultTable all;
    db_->RequestChangeEvents(all, events.back() + 1);
    const auto ownRowsOf = perPoint([&](int point) {
        int n = 0;
        for (int i = 0; i < static_cast<int>(all.GetRowCount()); ++i)
            n += all.GetEventType(i) == EVENT_LP_REFRESH && all.GetLoadPointKey(i) == point;
        return n;
    });
    const std::map<int, int> once = perPoint([](int) { return 1; });
    EXPECT_EQ(alertsOf, once);
    EXPECT_EQ(ownRowsOf, once);
    for (size_t i = 0; i < points.size(); ++i) {
        EvalReportResultTable report;
        ASSERT_EQ(1, db_->FindEvalReportEntryWithLoadPointKey(points[i], report, 1));
        EXPECT_EQ(report.GetChangeEventKey(0), events[i]);
    }

    // A new change of an evaluated load point is evaluated.
    const int newer = AddEvent(points[0], 1);
    auto next = RealProfileDispatch(&library_, ratings_.get());
    next->Attach(Context());
    ASSERT_EQ(1, next->SetProfile(2));
    next->HandleLoadPointChange(points[0], newer);
    EvalReportResultTable report;
    ASSERT_EQ(1, db_->FindEvalReportEntryWithLoadPointKey(points[0], report, 1));
    EXPECT_EQ(report.GetChangeEventKey(0), newer);
}
