#pragma once
// Fixtures of the work-object and service-shell tests: settings under a key
// and data folder of their own, a history database with or without a load
// point, and fakes for the clock, the console link, the surveys and the
// handlers that record what the loop asked of them.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "service/TessikSettings.h"
#include "TessikTesting.h"
#include "service/TessikWork.h"
#include "TRVUtilities/Log.h"
#include "VostrelDatabase/ResultTables.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/TestSupport.h"

namespace tessiktest {

class FakeClock : public ITessikClock {
public:
    explicit FakeClock(double* now) : now_(now) {}
    double Now() override { return *now_; }

private:
    double* now_;
};

struct LinkScript {
    int connectResult = 0;
    int syncResult = 1;
    int connected = 0;
    int levelResult = 0;
    int level = -1;
    int messagesResult = 0;
    int connects = 0, syncs = 0, levelFetches = 0, messageFetches = 0, executions = 0,
        updateTimes = 0, reports = 0;
};

class FakeLink : public ITessikConsoleLink {
public:
    explicit FakeLink(LinkScript* s) : s_(s) {}
    int Connect() override {
        ++s_->connects;
        if (s_->connectResult) s_->connected = 1;
        return s_->connectResult;
    }
    int IsConnected() const override { return s_->connected; }
    int Synchronise() override {
        ++s_->syncs;
        return s_->syncResult;
    }
    int FetchProfileLevel(int& level) override {
        ++s_->levelFetches;
        if (s_->levelResult) level = s_->level;
        return s_->levelResult;
    }
    int FetchMessages() override {
        ++s_->messageFetches;
        return s_->messagesResult;
    }
    void ExecuteFetchedMessages(ITessikActions&) override { ++s_->executions; }
    int ReportChanges(const ChangeEventResultTable&) override {
        ++s_->reports;
        return 1;
    }
    void WriteUpdateTime() override { ++s_->updateTimes; }
    int DropSystem() override { return 0; }
    int ReportProfileType() override { return 0; }
    int ReportRemoteAccess() override { return 0; }
    std::wstring GetAccountName() const override { return {}; }
    std::wstring GetClientUID() const override { return {}; }
    void Reload() override {}

private:
    LinkScript* s_;
};

struct SurveyScript {
    std::vector<int> results;  // taken in order; 0 once used up
    std::vector<char> kinds;   // 'F' full, 'V' verification
    int Next(char kind) {
        kinds.push_back(kind);
        size_t i = kinds.size() - 1;
        return i < results.size() ? results[i] : 0;
    }
};

class FakeSurveys : public ITessikSurveys {
public:
    explicit FakeSurveys(SurveyScript* s) : s_(s) {}
    int TakeFullSurvey() override { return s_->Next('F'); }
    int TakeVerificationSurvey() override { return s_->Next('V'); }
    int SurveyPending(const std::vector<int>&) override { return 0; }

private:
    SurveyScript* s_;
};

struct HandlerRecord {
    std::vector<int> dispatched;
    int reEvaluations = 0;
    int perUserReapplies = 0;
    int allReapplies = 0;
    std::vector<int> profiles;
};

class RecordingHandlers : public KeyOnlyHandlers {
public:
    explicit RecordingHandlers(HandlerRecord* r) : r_(r) {}
    void DispatchChangeEvents(const ChangeEventResultTable& events, int& lastKey) override {
        for (unsigned i = 0; i < events.GetRowCount(); ++i)
            r_->dispatched.push_back(events.GetKey(static_cast<int>(i)));
        KeyOnlyHandlers::DispatchChangeEvents(events, lastKey);
    }
    int SetProfile(int profile) override {
        r_->profiles.push_back(profile);
        return 1;
    }
    void ReEvaluateAll() override { ++r_->reEvaluations; }
    void ReapplyQuarantine(int perUserOnly) override {
        ++(perUserOnly ? r_->perUserReapplies : r_->allReapplies);
    }

private:
    HandlerRecord* r_;
};

// Settings of a product of its own: key SOFTWARE\VostrelTests\<unique> and a
// data folder below the common application data.
class WorkFixture : public ::testing::Test {
protected:
    void SetUp() override {
        product_ = testsupport::UniqueName(L"tessikwork");
        settings_.Init(L"VostrelTests", L"", product_);
        settings_.SetProgramPath(programDir_.Path());
        ASSERT_EQ(1, settings_.Save(0));
        ASSERT_EQ(1, settings_.Load(0));
        ASSERT_EQ(1, log_.Open(programDir_ / L"Tessik_Log.txt", 1));
    }
    void TearDown() override {
        log_.Close();
        ::RegDeleteTreeW(HKEY_LOCAL_MACHINE, settings_.GetKeyPath().c_str());
    }

    std::wstring DataFile(const std::wstring& name) const {
        return settings_.GetDataFolder() + L"\\" + name;
    }
    // The history database the service opens, as the logging service writes it.
    std::unique_ptr<VostrelDatabase> OpenHistory() {
        auto db = std::make_unique<VostrelDatabase>(&settings_, L"Test_DB_Log.txt");
        EXPECT_EQ(1, db->OpenDatabase(DataFile(L"Vostrel.data"), 0));
        return db;
    }
    int AddLoadPoint(VostrelDatabase& db) {
        return db.AddLoadPointEntry(1, L"", testsupport::UniqueName(L"entry"), L"x.exe", L"");
    }

    // A work object with the fakes; the protection library always ready.
    std::unique_ptr<VostrelTessik> NewWork(DWORD idleMs = 1000) {
        TessikWorkParts parts;
        parts.clock = std::make_unique<FakeClock>(&now_);
        parts.link = std::make_unique<FakeLink>(&link_);
        parts.surveys = std::make_unique<FakeSurveys>(&surveys_);
        parts.handlers = std::make_unique<RecordingHandlers>(&handled_);
        // The library's settings live in the product key; these tests keep theirs.
        parts.protectedSettings = std::make_unique<UnstoredProtectedSettings>();
        parts.initProtection = [](VostrelDatabase*, const std::wstring&, std::wstring&) {
            return 1;
        };
        parts.idleSleepMs = idleMs;
        return std::make_unique<VostrelTessik>(log_, std::move(parts));
    }

    // The log's lines without their time stamps.
    std::vector<std::wstring> LogLines() {
        log_.Close();
        std::vector<std::wstring> lines = ReadLogLines(programDir_ / L"Tessik_Log.txt");
        log_.Open(programDir_ / L"Tessik_Log.txt", 0);
        return lines;
    }
    int CountLines(const std::wstring& text) {
        int n = 0;
        for (const std::wstring& line : LogLines()) n += line == text;
        return n;
    }

    testsupport::TempDir programDir_;
    std::wstring product_;
    VostrelTessikSettings settings_;
    TRVUtilities::TRVLog log_;
    double now_ = 1000;
    LinkScript link_;
    SurveyScript surveys_;
    HandlerRecord handled_;
};

}  // namespace tessiktest
