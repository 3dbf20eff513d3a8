// The work object: where it resumes, its countdowns through a hand-driven
// clock, the console poll, the HKEY_USERS watch, the protected settings it
// fills, and how a stop request ends its waits.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>

#include "TessikWorkTesting.h"
#include "dispatch/PellamProtectedSettings.h"
#include "TRVUtilities/Registry.h"

using namespace tessiktest;

namespace {

DWORD ReadProfile(const std::wstring& keyPath) {
    DWORD value = 0xDEAD;
    TRVUtilities::ReadRegistryDword(HKEY_LOCAL_MACHINE, keyPath, L"TessikProfile", value);
    return value;
}

void WriteDword(const std::wstring& keyPath, const wchar_t* name, DWORD value) {
    ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, keyPath.c_str(), name, REG_DWORD, &value, sizeof(value));
}

}  // namespace

TEST(CountdownTimer, FiresOnceAtOrBelowZeroAndStaysDisarmed) {
    CountdownTimer timer;
    EXPECT_EQ(0, timer.Advance(100));  // never armed
    timer.Arm(60);
    EXPECT_EQ(0, timer.Advance(59.5));
    EXPECT_EQ(1, timer.Advance(0.5));  // exactly 0 fires
    EXPECT_EQ(0, timer.IsArmed());
    EXPECT_EQ(0, timer.Advance(1000));
    timer.Arm(10);
    timer.Disarm();
    EXPECT_EQ(0, timer.Advance(20));
}

TEST(ResumeKey, StoredKeyWithinTheTableElseTheNewest) {
    struct Case {
        int haveStored, stored, newest, expected;
    } cases[] = {
        {0, 0, 0, 0},    // first start, empty table: KEY 1 will be dispatched
        {0, 0, 7, 7},    // first start: what exists is not dispatched
        {1, 4, 7, 4},    // resume after the stored key
        {1, 7, 7, 7},    // nothing happened while stopped
        {1, 9, 3, 3},    // a replaced database
        {1, 2, 0, 0},    // replaced by an empty one
        {1, -5, 3, 3},   // a nonsense value
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ChooseResumeKey(c.haveStored, c.stored, c.newest))
            << c.haveStored << " " << c.stored << " " << c.newest;
}

TEST(UserHives, OnlyUserHiveNamesInOrder) {
    std::vector<std::wstring> names = {L".DEFAULT", L"S-1-5-18", L"S-1-5-21-1-2-3-1001_Classes",
                                       L"S-1-5-21-1-2-3-1001", L"Other", L"S-1-5-19"};
    std::vector<std::wstring> expected = {L".DEFAULT", L"S-1-5-18", L"S-1-5-21-1-2-3-1001",
                                          L"S-1-5-19"};
    EXPECT_EQ(expected, SelectUserHives(names));
}

TEST_F(WorkFixture, ResumesAfterTheStoredKeyAndAReplacedDatabaseAtItsNewest) {
    auto db = OpenHistory();
    int lp = AddLoadPoint(*db);
    ASSERT_GT(lp, 0);
    {
        // First start on an empty ChangeEvents table: KEY 1 is dispatched.
        auto work = NewWork();
        ASSERT_EQ(VostrelTessik::kStartReady, work->Start(&settings_));
        EXPECT_EQ(0, work->GetLastChangeEventKey());
        EXPECT_EQ(0, work->PollChangeEvents());
        ASSERT_EQ(1, db->AddChangeEventEntry(lp, 0, 1));
        EXPECT_EQ(1, work->PollChangeEvents());
        EXPECT_EQ(std::vector<int>{1}, handled_.dispatched);
    }
    int stored = -1;
    ASSERT_EQ(1, settings_.ReadLastChangeEventKey(stored));
    EXPECT_EQ(1, stored);
    DWORD type = 0;
    ::RegGetValueW(HKEY_LOCAL_MACHINE, settings_.GetKeyPath().c_str(), L"TessikLastChangeEventKey",
                   RRF_RT_ANY, &type, nullptr, nullptr);
    EXPECT_EQ(static_cast<DWORD>(REG_DWORD), type);

    // Changes while the service was stopped are handled after the restart.
    db->AddChangeEventEntry(lp, 0, 1);
    db->AddChangeEventEntry(lp, 0, 2);
    handled_.dispatched.clear();
    {
        auto work = NewWork();
        ASSERT_EQ(VostrelTessik::kStartReady, work->Start(&settings_));
        EXPECT_EQ(1, work->PollChangeEvents());
        EXPECT_EQ((std::vector<int>{2, 3}), handled_.dispatched);
        EXPECT_EQ(0, work->PollChangeEvents());
    }
    ASSERT_EQ(1, settings_.ReadLastChangeEventKey(stored));
    EXPECT_EQ(3, stored);

    // A new database with fewer events starts at its newest.
    db.reset();
    ASSERT_TRUE(::DeleteFileW(DataFile(L"Vostrel.data").c_str()));
    db = OpenHistory();
    lp = AddLoadPoint(*db);
    db->AddChangeEventEntry(lp, 0, 1);
    db->AddChangeEventEntry(lp, 0, 1);
    handled_.dispatched.clear();
    auto work = NewWork();
    ASSERT_EQ(VostrelTessik::kStartReady, work->Start(&settings_));
    EXPECT_EQ(2, work->GetLastChangeEventKey());
    // The stored mark follows at once, before any event is dispatched: what
    // lies before it is never dispatched, also after a restart.
    ASSERT_EQ(1, settings_.ReadLastChangeEventKey(stored));
    EXPECT_EQ(2, stored);
    EXPECT_EQ(0, work->PollChangeEvents());
    db->AddChangeEventEntry(lp, 0, 1);
    EXPECT_EQ(1, work->PollChangeEvents());
    EXPECT_EQ(std::vector<int>{3}, handled_.dispatched);
}

TEST_F(WorkFixture, EventsPresentAtAFirstStartAreNotDispatched) {
    auto db = OpenHistory();
    int lp = AddLoadPoint(*db);
    db->AddChangeEventEntry(lp, 0, 1);
    db->AddChangeEventEntry(lp, 0, 1);
    auto work = NewWork();
    ASSERT_EQ(VostrelTessik::kStartReady, work->Start(&settings_));
    EXPECT_EQ(0, work->PollChangeEvents());
    db->AddChangeEventEntry(lp, 0, 1);
    EXPECT_EQ(1, work->PollChangeEvents());
    EXPECT_EQ(std::vector<int>{3}, handled_.dispatched);
}

TEST_F(WorkFixture, SurveyScheduleThroughTheClock) {
    struct Case {
        const char* name;
        std::vector<int> results;
        int connect;
        std::vector<double> advances;
        std::string kinds;
        int reEvaluations;
        int syncs;
    } cases[] = {
        // Failed at start: retried after 60 s, then daily; once one succeeds
        // the daily one is the verification survey.
        {"failing", {0, 0, 1, 0}, 0, {59, 1, 86399, 1, 86400}, "FFFV", 1, 0},
        // Succeeded at start: daily verification; each success re-evaluates
        // and synchronises the connected console.
        {"succeeding", {1, 1, 0, 1}, 1, {60, 86340, 86400, 86400}, "FVVV", 3, 3},
    };
    auto db = OpenHistory();
    AddLoadPoint(*db);
    for (const Case& c : cases) {
        surveys_ = SurveyScript{c.results, {}};
        link_ = LinkScript{};
        link_.connectResult = c.connect;
        handled_ = HandlerRecord{};
        auto work = NewWork();
        ASSERT_EQ(VostrelTessik::kStartReady, work->Start(&settings_)) << c.name;
        work->BeginRun();
        work->Tick();  // the first tick only starts the measurement
        for (double advance : c.advances) {
            now_ += advance;
            work->Tick();
        }
        EXPECT_EQ(c.kinds, std::string(surveys_.kinds.begin(), surveys_.kinds.end())) << c.name;
        EXPECT_EQ(c.reEvaluations, handled_.reEvaluations) << c.name;
        EXPECT_EQ(c.syncs, link_.syncs) << c.name;
    }
}

TEST_F(WorkFixture, LostLinkLogsOnceAndReconnectsEverySixtySeconds) {
    auto db = OpenHistory();
    AddLoadPoint(*db);
    auto work = NewWork();
    ASSERT_EQ(VostrelTessik::kStartReady, work->Start(&settings_));
    work->BeginRun();  // the placeholder-like link cannot connect
    EXPECT_EQ(1, link_.connects);
    work->Tick();
    struct Step {
        double advance;
        int connects;
    } steps[] = {{30, 1}, {29, 1}, {1, 2}, {59, 2}, {1, 3}, {60, 4}};
    for (const Step& s : steps) {
        now_ += s.advance;
        work->Tick();
        work->CheckLinkState();
        EXPECT_EQ(s.connects, link_.connects) << s.advance;
    }
    EXPECT_EQ(1, CountLines(L"Lost connection to Tarvo."));

    // The console comes back: one line, then no more attempts.
    link_.connectResult = 1;
    now_ += 60;
    work->Tick();
    work->CheckLinkState();
    EXPECT_EQ(5, link_.connects);
    EXPECT_EQ(1, CountLines(L"Connection established with Tarvo."));
    now_ += 120;
    work->Tick();
    EXPECT_EQ(5, link_.connects);
    // Lost again: one more line.
    link_.connected = 0;
    work->CheckLinkState();
    work->CheckLinkState();
    EXPECT_EQ(2, CountLines(L"Lost connection to Tarvo."));
}

TEST_F(WorkFixture, PollWritesOnlyAValidDifferentLevelAndExecutesOnlyWithAccess) {
    auto db = OpenHistory();
    AddLoadPoint(*db);
    struct Case {
        int levelResult, level;
        DWORD expectedProfile;
    } levels[] = {
        {1, 1, 1}, {1, 3, 3}, {1, 0, 0},
        {1, -1, 2},  // the console sets no level
        {1, 2, 2},   // equal to the profile
        {1, 4, 2}, {0, 1, 2},
    };
    for (const Case& c : levels) {
        WriteDword(settings_.GetKeyPath(), L"TessikProfile", 2);
        link_ = LinkScript{};
        link_.connectResult = 1;
        link_.levelResult = c.levelResult;
        link_.level = c.level;
        auto work = NewWork();
        ASSERT_EQ(VostrelTessik::kStartReady, work->Start(&settings_));
        work->BeginRun();
        work->Tick();
        now_ += 59;
        work->Tick();
        EXPECT_EQ(0, link_.levelFetches);
        now_ += 1;
        work->Tick();
        EXPECT_EQ(1, link_.levelFetches);
        EXPECT_EQ(c.expectedProfile, ReadProfile(settings_.GetKeyPath())) << c.level;
        // The service does not apply it itself.
        EXPECT_EQ(2, settings_.GetTessikProfile());
    }

    struct Access {
        int present;
        DWORD value;
        int messagesResult;
        int executions, updateTimes;
    } accesses[] = {
        {0, 0, 1, 0, 1}, {1, 0, 1, 0, 1}, {1, 2, 1, 0, 1}, {1, 1, 1, 1, 1}, {1, 1, 0, 0, 0},
    };
    for (const Access& a : accesses) {
        ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, settings_.GetKeyPath().c_str(), L"tarvo_access");
        if (a.present) WriteDword(settings_.GetKeyPath(), L"tarvo_access", a.value);
        link_ = LinkScript{};
        link_.connectResult = 1;
        link_.messagesResult = a.messagesResult;
        auto work = NewWork();
        ASSERT_EQ(VostrelTessik::kStartReady, work->Start(&settings_));
        work->BeginRun();
        int atStart = link_.updateTimes;  // the connection at start writes one
        EXPECT_EQ(1, atStart);
        work->Tick();
        now_ += 60;
        work->Tick();
        EXPECT_EQ(1, link_.messageFetches);
        EXPECT_EQ(a.executions, link_.executions) << a.present << " " << a.value;
        EXPECT_EQ(a.updateTimes, link_.updateTimes - atStart) << a.present << " " << a.value;
    }

    // Not connected: nothing is fetched, the poll is armed again.
    link_ = LinkScript{};
    auto work = NewWork();
    ASSERT_EQ(VostrelTessik::kStartReady, work->Start(&settings_));
    work->BeginRun();
    work->Tick();
    now_ += 60;
    work->Tick();
    EXPECT_EQ(0, link_.levelFetches + link_.messageFetches);
}

namespace {

// A test-made key directly under HKEY_USERS, deleted when it goes.
class UsersKey {
public:
    explicit UsersKey(const std::wstring& name) : name_(name) {
        HKEY key = nullptr;
        created_ = ::RegCreateKeyExW(HKEY_USERS, name.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS,
                                     nullptr, &key, nullptr) == ERROR_SUCCESS;
        if (key) ::RegCloseKey(key);
    }
    ~UsersKey() { ::RegDeleteKeyW(HKEY_USERS, name_.c_str()); }
    bool Created() const { return created_; }

private:
    std::wstring name_;
    bool created_ = false;
};

}  // namespace

TEST_F(WorkFixture, UserHiveChangeIsLoggedWithTheListAndReappliesPerUserOnce) {
    auto db = OpenHistory();
    AddLoadPoint(*db);
    auto work = NewWork();
    ASSERT_EQ(VostrelTessik::kStartReady, work->Start(&settings_));
    work->BeginRun();
    EXPECT_EQ(1, handled_.allReapplies);
    std::vector<std::wstring> before = work->GetUserHives();

    std::wstring hive = L"S-1-5-21-11-22-33-" + std::to_wstring(::GetCurrentProcessId());
    UsersKey added(hive);
    ASSERT_TRUE(added.Created());
    for (int i = 0; i < 50 && handled_.perUserReapplies == 0; ++i) {
        work->PollChangeEvents();
        ::Sleep(20);
    }
    EXPECT_EQ(1, handled_.perUserReapplies);
    std::vector<std::wstring> lines = LogLines();
    auto at = std::find(lines.begin(), lines.end(), L"User Hive Change:");
    ASSERT_NE(at, lines.end());
    std::vector<std::wstring> listed(at + 1, lines.end());
    EXPECT_EQ(work->GetUserHives(), listed);
    EXPECT_NE(std::find(listed.begin(), listed.end(), hive), listed.end());
    EXPECT_EQ(before.size() + 1, listed.size());

    // A change of HKEY_USERS that keeps the list of hives logs nothing.
    UsersKey other(L"VostrelTestNotAHive" + std::to_wstring(::GetCurrentProcessId()));
    ASSERT_TRUE(other.Created());
    for (int i = 0; i < 20; ++i) {
        work->PollChangeEvents();
        ::Sleep(20);
    }
    EXPECT_EQ(1, handled_.perUserReapplies);
    EXPECT_EQ(1, CountLines(L"User Hive Change:"));
}

namespace {

struct ProtectedRecord {
    int loadResult = 0;
    int loads = 0, saves = 0;
    std::wstring machineStartup;
    std::vector<std::pair<std::wstring, std::wstring>> userStartups;
    std::vector<std::tuple<int, std::wstring, unsigned long>> values;
    std::wstring knownUser;
};

class FakeProtected : public UnstoredProtectedSettings {
public:
    explicit FakeProtected(ProtectedRecord* r) : r_(r) {}
    int LoadSettings() override {
        ++r_->loads;
        return r_->loadResult;
    }
    int SaveSettings() override {
        ++r_->saves;
        return 1;
    }
    void SetStartupFolderPath(const std::wstring& path) override { r_->machineStartup = path; }
    int SetUserStartupFolderPath(const std::wstring& user, const std::wstring& path) override {
        if (user != r_->knownUser) return 0;
        r_->userStartups.emplace_back(user, path);
        return 1;
    }
    void SetSettingOfWatchType(int type, const std::wstring& user, DWORD v) override {
        r_->values.emplace_back(type, user, v);
    }

private:
    ProtectedRecord* r_;
};

}  // namespace

TEST_F(WorkFixture, FillsProtectedSettingsFromSystemSettingRowsWhenNoneAreStored) {
    auto db = OpenHistory();
    AddLoadPoint(*db);
    const std::wstring user = L"S-1-5-21-1-2-3-1001";
    db->AddSystemSetting(19, L"", L"p", L"C:\\ProgramData\\Start Menu\\Programs\\Startup");
    db->AddSystemSetting(20, user, L"p", L"C:\\Users\\a\\Startup");
    db->AddSystemSetting(20, L"S-1-5-21-9-9-9-1002", L"p", L"C:\\Users\\b\\Startup");
    db->AddSystemSetting(3, L"", L"p", L"1");
    db->AddSystemSetting(4, user, L"p", L"4294967295");
    db->AddSystemSetting(5, L"", L"p", L"on");          // not a number: skipped
    db->AddSystemSetting(6, L"", L"p", L"4294967296");  // too large: skipped
    db->AddSystemSetting(7, L"", L"p", L"0");

    for (int stored : {0, 1}) {
        ProtectedRecord record;
        record.loadResult = stored;
        record.knownUser = user;
        TessikWorkParts parts;
        parts.protectedSettings = std::make_unique<FakeProtected>(&record);
        parts.initProtection = [](VostrelDatabase*, const std::wstring&, std::wstring&) {
            return 1;
        };
        VostrelTessik work(log_, std::move(parts));
        ASSERT_EQ(VostrelTessik::kStartReady, work.Start(&settings_));
        EXPECT_EQ(1, record.loads);
        EXPECT_EQ(1, record.saves);
        if (stored) {
            EXPECT_TRUE(record.machineStartup.empty());
            EXPECT_TRUE(record.values.empty());
            continue;
        }
        EXPECT_EQ(L"C:\\ProgramData\\Start Menu\\Programs\\Startup", record.machineStartup);
        ASSERT_EQ(1u, record.userStartups.size());
        EXPECT_EQ(L"C:\\Users\\a\\Startup", record.userStartups[0].second);
        std::vector<std::tuple<int, std::wstring, unsigned long>> expected = {
            {3, L"", 1ul}, {4, user, 4294967295ul}, {7, L"", 0ul}};
        EXPECT_EQ(expected, record.values);
    }
    EXPECT_EQ(1, CountLines(L"System setting 6 skipped: its value is not a number."));
    EXPECT_EQ(1, CountLines(L"System setting 7 skipped: its value is not a number."));
}

TEST_F(WorkFixture, StopEndsTheFirstLoadPointWaitAndTheLoopAndIsNeverUndone) {
    auto db = OpenHistory();  // no load point yet
    auto work = NewWork(100);
    std::atomic<int> result{-1};
    std::thread starter([&] { result = work->Start(&settings_); });
    ::Sleep(300);
    EXPECT_EQ(-1, result.load());  // still waiting
    auto stopAt = std::chrono::steady_clock::now();
    work->Stop();
    starter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::milliseconds(1500));
    EXPECT_EQ(VostrelTessik::kStartStopped, result.load());
    // A Run after the stop returns at once: the early stop is not lost.
    work->Run();
    EXPECT_TRUE(handled_.profiles.empty());

    // The wait ends within a step of the first load point appearing.
    auto second = NewWork(100);
    std::thread again([&] { result = second->Start(&settings_); });
    ::Sleep(200);
    int lp = AddLoadPoint(*db);
    again.join();
    EXPECT_EQ(VostrelTessik::kStartReady, result.load());
    EXPECT_EQ(lp, second->GetLastLoadPointKey());

    // The loop dispatches while running and ends on Stop.
    std::thread runner([&] { second->Run(); });
    db->AddChangeEventEntry(lp, 0, 1);
    for (int i = 0; i < 100 && handled_.dispatched.empty(); ++i) ::Sleep(20);
    EXPECT_EQ(std::vector<int>{1}, handled_.dispatched);
    stopAt = std::chrono::steady_clock::now();
    second->Stop();
    runner.join();
    EXPECT_LT(std::chrono::steady_clock::now() - stopAt, std::chrono::milliseconds(1500));
}

#ifdef TESSIK_HAS_PELLAM_SETTINGS
namespace {

// The library's settings package in the product key, put back as it was.
class SavedPackage {
public:
    SavedPackage() {
        DWORD size = 0;
        had_ = ::RegGetValueW(HKEY_LOCAL_MACHINE, Pellam::kProductKey,
                              Pellam::kSettingsPackageValue, RRF_RT_REG_BINARY, nullptr, nullptr,
                              &size) == ERROR_SUCCESS;
        if (had_) {
            bytes_.resize(size);
            ::RegGetValueW(HKEY_LOCAL_MACHINE, Pellam::kProductKey, Pellam::kSettingsPackageValue,
                           RRF_RT_REG_BINARY, nullptr, bytes_.data(), &size);
        }
        HKEY key = nullptr;
        ::RegCreateKeyExW(HKEY_LOCAL_MACHINE, Pellam::kProductKey, 0, nullptr, 0,
                          KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, &key, nullptr);
        if (key) ::RegCloseKey(key);
        ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, Pellam::kProductKey, Pellam::kSettingsPackageValue);
    }
    ~SavedPackage() {
        ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, Pellam::kProductKey, Pellam::kSettingsPackageValue);
        if (had_)
            ::RegSetKeyValueW(HKEY_LOCAL_MACHINE, Pellam::kProductKey,
                              Pellam::kSettingsPackageValue, REG_BINARY, bytes_.data(),
                              static_cast<DWORD>(bytes_.size()));
    }

private:
    bool had_ = false;
    std::vector<BYTE> bytes_;
};

}  // namespace

TEST_F(WorkFixture, LibrarySettingsAreFilledFromTheRowsAndSavedWhenNoneAreStored) {
    SavedPackage saved;
    auto db = OpenHistory();
    AddLoadPoint(*db);
    db->AddSystemSetting(19, L"", L"p", L"C:\\Common Startup");
    db->AddSystemSetting(10, L"", L"p", L"1");  // the antivirus override

    auto start = [&](PellamProtectedSettings*& raw) {
        TessikWorkParts parts;
        auto library = std::make_unique<PellamProtectedSettings>();
        raw = library.get();
        parts.protectedSettings = std::move(library);
        parts.initProtection = [](VostrelDatabase*, const std::wstring&, std::wstring&) {
            return 1;
        };
        auto work = std::make_unique<VostrelTessik>(log_, std::move(parts));
        EXPECT_EQ(VostrelTessik::kStartReady, work->Start(&settings_));
        return work;
    };
    PellamProtectedSettings* first = nullptr;
    auto work = start(first);
    EXPECT_EQ(L"C:\\Common Startup", first->Get().GetStartupFolderPath());
    EXPECT_EQ(1u, first->Get().GetAntiVirusOverride());
    Pellam::ProtectedSystemSettings loaded;
    ASSERT_EQ(1, loaded.LoadSettings());
    EXPECT_EQ(L"C:\\Common Startup", loaded.GetStartupFolderPath());
    EXPECT_EQ(1u, loaded.GetAntiVirusOverride());

    // Stored now: a later row is not taken in.
    db->AddSystemSetting(12, L"", L"p", L"1");  // the firewall override
    PellamProtectedSettings* second = nullptr;
    auto again = start(second);
    EXPECT_EQ(0u, second->Get().GetFireWallOverride());
    EXPECT_EQ(1u, second->Get().GetAntiVirusOverride());
}
#endif
