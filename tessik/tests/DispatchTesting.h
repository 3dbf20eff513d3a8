#pragma once
// Fixtures of the dispatch and action tests: the dispatch on fixture
// databases of a product of its own, with a profile that records what it was
// asked and answers from a script, a protection library that records its
// calls, a console link and surveys that record theirs.

#include <functional>
#include <map>
#include <stdexcept>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ProfileTesting.h"
#include "dispatch/TessikDispatch.h"
#include "TessikWorkTesting.h"
#include "VostrelUtil/VostrelAlert.h"

namespace tessiktest {

struct ProfileScript {
    // Decisions by load point (or setting, or extension) key; (0,0) otherwise.
    std::map<int, ProfileDecision> loadPointChange, loadPoint, settingChange, extensionChange;
    // What was asked, as (key, change event).
    std::vector<std::pair<int, int>> changes, settingChecks, extensionChecks;
    std::vector<int> reEvaluated;
    std::vector<int> created;  // types the profile was made with
    std::vector<int> typeChanges;
    int protections = 0;
    // Called before each answer of EvaluateLoadPointChange.
    std::function<void()> onChange;
};

class ScriptedProfile : public TessikProfile {
public:
    ScriptedProfile(const TessikEvaluationContext& context, int type, ProfileScript* s)
        : TessikProfile(context), s_(s) {
        profileType_ = type;
        s_->created.push_back(type);
    }
    ProfileDecision EvaluateLoadPointChange(int key, int event) override {
        s_->changes.emplace_back(key, event);
        if (s_->onChange) s_->onChange();
        return Find(s_->loadPointChange, key);
    }
    ProfileDecision EvaluateLoadPoint(int key) override {
        s_->reEvaluated.push_back(key);
        return Find(s_->loadPoint, key);
    }
    ProfileDecision EvaluateSystemSettingChange(int key, int event) override {
        s_->settingChecks.emplace_back(key, event);
        return Find(s_->settingChange, key);
    }
    ProfileDecision EvaluateFileExtensionChange(int key, int event) override {
        s_->extensionChecks.emplace_back(key, event);
        return Find(s_->extensionChange, key);
    }
    void SetProfileType(int type) override {
        s_->typeChanges.push_back(type);
        profileType_ = type;
    }
    int ApplyProtections() override {
        ++s_->protections;
        return 1;
    }

private:
    static ProfileDecision Find(const std::map<int, ProfileDecision>& m, int key) {
        auto it = m.find(key);
        return it == m.end() ? ProfileDecision{} : it->second;
    }
    ProfileScript* s_;
};

struct LibraryScript {
    VostrelDatabase* db = nullptr;  // where a quarantine writes its row
    int quarantineResult = 1, removeResult = 1, restoreResult = 1, removeQuarantineResult = 1;
    std::vector<int> quarantined, removed, restored, restoredFiles, targetFiles, deleted;
    std::vector<std::pair<std::wstring, std::wstring>> renamesCancelled;
    std::vector<std::string> calls;  // the order of the calls
};

// Records the calls; a successful quarantine adds the Quarantine row as the
// library does.
class RecordingLibrary : public ITessikProtectionLibrary {
public:
    explicit RecordingLibrary(LibraryScript* s) : s_(s) {}
    int QuarantineLoadPoint(int key, int* quarantineKey) override {
        s_->calls.push_back("quarantine");
        s_->quarantined.push_back(key);
        if (!(s_->quarantineResult & 1)) return s_->quarantineResult;
        LoadPointResultTable row;
        if (s_->db && s_->db->FindLoadPointEntry(key, row))
            *quarantineKey = s_->db->AddQuarantineEntry(row, L"");
        return s_->quarantineResult;
    }
    int QuarantineTargetFile(int quarantineKey) override {
        s_->calls.push_back("targetfile");
        s_->targetFiles.push_back(quarantineKey);
        return 1;
    }
    int RemoveLoadPoint(int key) override {
        s_->calls.push_back("remove");
        s_->removed.push_back(key);
        return s_->removeResult;
    }
    int RestoreTargetFile(int key) override {
        s_->calls.push_back("restorefile");
        s_->restoredFiles.push_back(key);
        return 1;
    }
    int RestoreLoadPoint(int key) override {
        s_->calls.push_back("restore");
        s_->restored.push_back(key);
        return s_->restoreResult;
    }
    int RemoveQuarantine(int key) override {
        s_->calls.push_back("removequarantine");
        s_->deleted.push_back(key);
        return s_->removeQuarantineResult;
    }
    int RemovePendingFileRenames(const std::wstring& source, const std::wstring& target) override {
        s_->calls.push_back("cancelrename");
        s_->renamesCancelled.emplace_back(source, target);
        return 1;
    }
    std::wstring GetLastError() override { return L"scripted failure"; }

private:
    LibraryScript* s_;
};

struct ConsoleScript {
    std::wstring clientUid = L"uid-of-this-computer";
    std::wstring account = L"owner@example.test";
    int drops = 0, reloads = 0, profileReports = 0, accessReports = 0, connects = 0;
};

class ConsoleFake : public UnattachedConsoleLink {
public:
    explicit ConsoleFake(ConsoleScript* s) : s_(s) {}
    int Connect() override {
        ++s_->connects;
        return 0;
    }
    int DropSystem() override {
        ++s_->drops;
        return 1;
    }
    int ReportProfileType() override {
        ++s_->profileReports;
        return 1;
    }
    int ReportRemoteAccess() override {
        ++s_->accessReports;
        return 1;
    }
    std::wstring GetAccountName() const override { return s_->account; }
    std::wstring GetClientUID() const override { return s_->clientUid; }
    void Reload() override {
        // The identity is gone from the registry: unattached now.
        ++s_->reloads;
        s_->account.clear();
        s_->clientUid.clear();
    }

private:
    ConsoleScript* s_;
};

struct PendingSurveyScript {
    std::vector<std::vector<int>> batches;
    int failNext = 0;  // a survey that dies with the process (throws)
};

class PendingSurveys : public UnreachableRatingService {
public:
    explicit PendingSurveys(PendingSurveyScript* s) : s_(s) {}
    int SurveyPending(const std::vector<int>& keys) override {
        if (s_->failNext) {
            s_->failNext = 0;
            throw std::runtime_error("the service was ended in the middle of a batch");
        }
        s_->batches.push_back(keys);
        return 0;
    }

private:
    PendingSurveyScript* s_;
};

// The work object's parts with the service's dispatch on a recording library
// and a scripted profile; the caller adds what else it needs, starts the work
// object and then sets the profile through *dispatch.
inline TessikWorkParts DispatchWorkParts(double* now, ProfileScript* profile,
                                         LibraryScript* library, TessikDispatch** dispatch) {
    TessikWorkParts parts;
    parts.clock = std::make_unique<FakeClock>(now);
    parts.protectedSettings = std::make_unique<UnstoredProtectedSettings>();
    parts.initProtection = [](VostrelDatabase*, const std::wstring&, std::wstring&) { return 1; };
    auto handlers = std::make_unique<TessikDispatch>(
        std::make_unique<RecordingLibrary>(library),
        [profile](const TessikEvaluationContext& context, int type) {
            return std::make_unique<ScriptedProfile>(context, type, profile);
        });
    *dispatch = handlers.get();
    parts.handlers = std::move(handlers);
    return parts;
}

// The dispatch on the product's fixture databases.
class DispatchFixture : public WorkFixture {
protected:
    void SetUp() override {
        WorkFixture::SetUp();
        db_ = OpenHistory();
        ratings_ = std::make_unique<RatingDatabase>(&settings_, L"Test_Rating_Log.txt");
        ASSERT_EQ(1, ratings_->OpenDatabase(DataFile(L"Ratings.data"), 0));
        ASSERT_EQ(1, db_->AddVRStateEntry(1));
        library_.db = db_.get();
        consoleLink_ = std::make_unique<ConsoleFake>(&console_);
        pendingSurveys_ = std::make_unique<PendingSurveys>(&surveyed_);
        dispatch_ = NewDispatch();
        dispatch_->Attach(Context());
    }
    void TearDown() override {
        dispatch_.reset();
        WorkFixture::TearDown();
    }

    std::unique_ptr<TessikDispatch> NewDispatch() {
        return std::make_unique<TessikDispatch>(
            std::make_unique<RecordingLibrary>(&library_),
            [this](const TessikEvaluationContext& context, int type) {
                return std::make_unique<ScriptedProfile>(context, type, &profile_);
            });
    }
    TessikServiceContext Context() {
        TessikServiceContext c;
        c.settings = &settings_;
        c.database = db_.get();
        c.ratingDatabase = ratings_.get();
        c.protectedSettings = &protected_;
        c.surveys = pendingSurveys_.get();
        c.link = consoleLink_.get();
        c.log = &log_;
        c.tarvoUidNotes = &notes_;
        c.lastLoadPointKey = &lastLoadPoint_;
        c.armReconnect = [this] { ++reconnectArms_; };
        c.clock = &clock_;
        return c;
    }

    // A load point and an event of that type on it.
    int AddLoadPoint(const std::wstring& name = L"", int type = 1, const std::wstring& user = L"",
                     const std::wstring& command = L"C:\\Tools\\x.exe",
                     const std::wstring& display = L"") {
        return db_->AddLoadPointEntry(type, user,
                                      name.empty() ? testsupport::UniqueName(L"entry") : name,
                                      command, display);
    }
    int AddEvent(int target, int type, int process = 0) {
        int key = db_->AddChangeEventEntry(target, process, type);
        if (type == 1 || type == 13) db_->UpdateLoadPointEntry(target, key);
        return key;
    }
    // A setting row changed by a new event of type 7 (made by process).
    std::pair<int, int> ChangeSetting(int settingKey, const std::wstring& value, int process = 0) {
        int event = db_->AddChangeEventEntry(settingKey, process, 7);
        db_->UpdateSystemSettingEntry(settingKey, event, &value);
        return {settingKey, event};
    }
    // Dispatches every event above the last one handled.
    void DispatchNew() {
        ChangeEventResultTable events;
        db_->RequestChangeEvents(events, lastEvent_ + 1);
        dispatch_->DispatchChangeEvents(events, lastEvent_);
    }
    std::vector<int> EventTypesAfter(int key) {
        ChangeEventResultTable events;
        db_->RequestChangeEvents(events, key + 1);
        std::vector<int> types;
        for (int i = 0; i < static_cast<int>(events.GetRowCount()); ++i)
            types.push_back(events.GetEventType(i));
        return types;
    }
    int LastEventKey() {
        int key = 0;
        db_->RequestLastKeyFromTable(key, L"ChangeEvents");
        return key;
    }
    // The alerts as "type:int1:int2:str1:str2", in key order.
    std::vector<std::wstring> Alerts() {
        AlertResultTable alerts;
        db_->RequestAlertEntries(alerts, 0);
        std::vector<std::wstring> out;
        for (int i = 0; i < static_cast<int>(alerts.GetRowCount()); ++i)
            out.push_back(std::to_wstring(alerts.GetAlertType(i)) + L":" +
                          std::to_wstring(alerts.GetIntVal1(i)) + L":" +
                          std::to_wstring(alerts.GetIntVal2(i)) + L":" + alerts.GetStrVal1(i) +
                          L":" + alerts.GetStrVal2(i));
        return out;
    }
    int ProgressState() {
        VRStateResultTable row;
        db_->FindVRStateEntry(1, row);
        return row.GetStateType(0);
    }

    std::unique_ptr<VostrelDatabase> db_;
    std::unique_ptr<RatingDatabase> ratings_;
    MemoryProtectedSettings protected_;
    ProfileScript profile_;
    LibraryScript library_;
    ConsoleScript console_;
    std::unique_ptr<ITessikConsoleLink> consoleLink_;
    PendingSurveyScript surveyed_;
    std::unique_ptr<ITessikSurveys> pendingSurveys_;
    TarvoUidNotes notes_;
    FakeClock clock_{&now_};
    int lastLoadPoint_ = 0;
    int lastEvent_ = 0;
    int reconnectArms_ = 0;
    std::unique_ptr<TessikDispatch> dispatch_;
};

}  // namespace tessiktest
