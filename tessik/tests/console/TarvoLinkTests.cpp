// The console link against the console stand-in: enrolment and invitation,
// revocation, the messages through the service's actions, client updates
// checked by publisher, and the credentials kept sealed in the subkey only
// SYSTEM and Administrators open.

#include <gtest/gtest.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ConsoleSecrets/ConsoleSecrets.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "console/TarvoLink.h"
#include "TessikWorkTesting.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/ResultTables.h"
#include "VostrelUtil/VostrelAlert.h"
#include "standins/HttpStandin.h"
#include "standins/TarvoConsole.h"

using tessiktest::Narrow;
using tessiktest::PublisherFixture;
using tessiktest::Wide;

namespace {

// Records what the console's messages asked of the service.
class RecordingActions : public ITessikActions {
public:
    int QuarantineLoadPoint(int key, int reason) override {
        return Add("quarantine " + std::to_string(key) + " " + std::to_string(reason));
    }
    int RemoveLoadPoint(int key) override { return Add("remove " + std::to_string(key)); }
    int RestoreQuarantineItem(int key) override { return Add("restore " + std::to_string(key)); }
    int DeleteQuarantineItem(int key, int reason) override {
        return Add("delete " + std::to_string(key) + " " + std::to_string(reason));
    }
    int RerateLoadPoint(int key) override { return Add("rerate " + std::to_string(key)); }
    void SurveyAndEvaluatePending() override { Add("survey-and-evaluate"); }

    std::vector<std::string> calls;

private:
    int Add(const std::string& call) {
        calls.push_back(call);
        return 1;
    }
};

// The loop's handlers with the actions recorded.
class ActingHandlers : public tessiktest::RecordingHandlers {
public:
    ActingHandlers(tessiktest::HandlerRecord* record, RecordingActions* actions)
        : RecordingHandlers(record), actions_(actions) {}
    int QuarantineLoadPoint(int key, int reason) override {
        return actions_->QuarantineLoadPoint(key, reason);
    }
    int RemoveLoadPoint(int key) override { return actions_->RemoveLoadPoint(key); }
    int RestoreQuarantineItem(int key) override { return actions_->RestoreQuarantineItem(key); }
    int DeleteQuarantineItem(int key, int reason) override {
        return actions_->DeleteQuarantineItem(key, reason);
    }
    int RerateLoadPoint(int key) override { return actions_->RerateLoadPoint(key); }
    void SurveyAndEvaluatePending() override { actions_->SurveyAndEvaluatePending(); }

private:
    RecordingActions* actions_;
};

std::wstring PatchFolder() {
    wchar_t buffer[MAX_PATH] = {};
    ::SHGetFolderPathW(nullptr, CSIDL_COMMON_APPDATA, nullptr, 0, buffer);
    return std::wstring(buffer) + L"\\Kelmar Verozaru\\Vostrel\\patch";
}

bool WaitFor(const std::function<bool()>& done, DWORD ms = 15000) {
    for (DWORD waited = 0;; waited += 100) {
        if (done()) return true;
        if (waited >= ms) return false;
        ::Sleep(100);
    }
}

class TarvoLinkTest : public tessiktest::WorkFixture {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<standins::HttpStandin>(std::vector<std::string>{"localhost"});
        if (server_->Started()) console_ = std::make_unique<standins::TarvoConsole>(*server_);
    }
    static void TearDownTestSuite() {
        console_.reset();
        server_.reset();
    }

    void SetUp() override {
        WorkFixture::SetUp();
        ASSERT_TRUE(server_->Started()) << server_->Error();
        ASSERT_TRUE(console_->Ready());
        history_ = OpenHistory();
        AddLoadPoint(*history_);
        ratings_ = std::make_unique<RatingDatabase>(&settings_, L"Test_Rating_Log.txt");
        ASSERT_EQ(1, ratings_->OpenDatabase(DataFile(L"Ratings.data"), 0));
        place_.productKeyPath = settings_.GetKeyPath();
        place_.host = Wide(Narrow(server_->Host("localhost")));
        place_.pathPrefix = L"/tarvo";
        place_.reportFolder = DataFile(L"Tessik");
        place_.programFolder = programDir_.Path();
        // The reports compress with the survey library's stand-in compressor.
        ASSERT_TRUE(
            ::CopyFileW((testsupport::ProgramDir() + L"\\util_helper_FakeZipperel.exe").c_str(),
                        (programDir_ / L"Zipperel.exe").c_str(), FALSE));
        ::CreateDirectoryW(place_.reportFolder.c_str(), nullptr);
    }
    void TearDown() override {
        history_.reset();
        ratings_.reset();
        WorkFixture::TearDown();
    }

    std::unique_ptr<TarvoLink> NewLink() {
        return std::make_unique<TarvoLink>(place_, *history_, *ratings_, log_, notes_);
    }
    // A text no other test of the program uses.
    std::string Unique(const std::string& stem) {
        static int counter = 0;
        return stem + "-" + Narrow(product_) + "-" + std::to_string(++counter);
    }
    standins::TarvoConsole& Console() { return *console_; }
    std::vector<standins::ConsoleRecord> RecordsSince(size_t before) {
        std::vector<standins::ConsoleRecord> all = console_->Records();
        return std::vector<standins::ConsoleRecord>(all.begin() + static_cast<long>(before),
                                                    all.end());
    }

    void Write(const wchar_t* name, const std::wstring& text) {
        ASSERT_EQ(1, TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, settings_.GetKeyPath(),
                                                       name, text));
    }
    void WriteNumber(const wchar_t* name, DWORD value) {
        ASSERT_EQ(1, TRVUtilities::WriteRegistryDword(HKEY_LOCAL_MACHINE, settings_.GetKeyPath(),
                                                      name, value));
    }
    bool Has(const wchar_t* name) {
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, settings_.GetKeyPath().c_str(), 0,
                            KEY_QUERY_VALUE | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
            return false;
        TRVUtilities::UniqueRegKey owned(key);
        return ::RegQueryValueExW(key, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
    }
    std::wstring Read(const wchar_t* name) {
        std::wstring text;
        TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, settings_.GetKeyPath(), name, text);
        return text;
    }
    std::wstring Sealed(ConsoleSecrets::Item item) {
        std::wstring text;
        return ConsoleSecrets(settings_.GetKeyPath()).Read(item, text) ? text : L"<none>";
    }
    std::string LogText() {
        std::string all;
        for (const std::wstring& line : LogLines()) all += Narrow(line) + "\n";
        return all;
    }
    bool Logged(const std::wstring& text) {
        std::vector<std::wstring> lines = LogLines();
        return std::find(lines.begin(), lines.end(), text) != lines.end();
    }

    // An attached link: enrolled with a fresh code.
    struct Attached {
        std::unique_ptr<TarvoLink> link;
        std::string uid, account, name;
    };
    Attached Enrolled() {
        Attached a;
        std::string code = Unique("E");
        a.uid = Unique("uid");
        a.account = Unique("acct");
        a.name = Unique("Account");
        EXPECT_TRUE(Console().Enroll(code, a.uid, a.account, a.name));
        Write(kTarvoEnrollCodeValue, Wide(code));
        a.link = NewLink();
        EXPECT_EQ(1, a.link->Connect());
        return a;
    }

    static inline std::unique_ptr<standins::HttpStandin> server_;
    static inline std::unique_ptr<standins::TarvoConsole> console_;
    std::unique_ptr<VostrelDatabase> history_;
    std::unique_ptr<RatingDatabase> ratings_;
    TarvoLinkPlace place_;
    TarvoUidNotes notes_;
};

}  // namespace

TEST_F(TarvoLinkTest, EnrolmentAndInvitationScenarios) {
    struct Case {
        const char* name;
        bool enrollValue;  // a tarvo_enroll_code value is written
        bool enrollEmpty;  // ... and it is empty
        bool enrollKnown;  // the console knows the enrolment code
        bool inviteValue;
        const char* used;  // form field of the enrolment request; null: none sent
        bool attached;
    } cases[] = {
        {"both codes: the enrolment is used", true, false, true, true, "enroll", true},
        {"empty enrolment value: the invitation", true, true, false, true, "invite", true},
        {"unknown enrolment code fails", true, false, false, false, "enroll", false},
        {"no code at all", false, false, false, false, nullptr, false},
    };
    WriteNumber(VostrelTessikSettings::kProfileValue, 3);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ConsoleSecrets(settings_.GetKeyPath()).EraseAll();
        WriteNumber(kTarvoAccessValue, 1);
        std::string enroll = c.enrollEmpty ? "" : Unique("E");
        std::string invite = Unique("I");
        std::string uid = Unique("uid"), account = Unique("acct"), name = Unique("Acct");
        if (c.enrollKnown) {
            ASSERT_TRUE(Console().Enroll(enroll, uid, account, name));
        }
        if (c.inviteValue) {
            ASSERT_TRUE(Console().Invite(invite, uid, name));
        }
        if (c.enrollValue) Write(kTarvoEnrollCodeValue, Wide(enroll));
        if (c.inviteValue) Write(kTarvoInviteCodeValue, Wide(invite));
        int alertsBefore = 0;
        history_->RequestLastKeyFromTable(alertsBefore, L"Alert");

        size_t before = Console().Records().size();
        std::unique_ptr<TarvoLink> link = NewLink();
        EXPECT_EQ(c.attached ? 1 : 0, link->Connect());
        EXPECT_EQ(c.attached ? 1 : 0, link->IsConnected());
        std::vector<standins::ConsoleRecord> records = RecordsSince(before);

        if (!c.used) {
            EXPECT_TRUE(records.empty());
            EXPECT_FALSE(Has(kTarvoUidValue));
            continue;
        }
        ASSERT_GE(records.size(), 1u);
        EXPECT_EQ("1", records[0].action);
        EXPECT_EQ(std::string(c.used) == "enroll" ? enroll : invite, records[0].Field(c.used));
        // Every plain code has moved into the sealed store.
        EXPECT_FALSE(Has(kTarvoInviteCodeValue));
        EXPECT_EQ(c.enrollEmpty, Has(kTarvoEnrollCodeValue));
        if (!c.attached) {
            EXPECT_EQ(1u, records.size());
            EXPECT_TRUE(Logged(L"Error: Enroll Failed. 6")) << LogText();
            // Kept for the next try.
            EXPECT_EQ(Wide(enroll), Sealed(ConsoleSecrets::EnrollCode));
            EXPECT_FALSE(Has(kTarvoUidValue));
            EXPECT_EQ(L"", link->GetClientUID());
            continue;
        }
        // The code used is gone; the other one stays.
        bool byEnrolment = std::string(c.used) == "enroll";
        EXPECT_EQ(L"<none>",
                  Sealed(byEnrolment ? ConsoleSecrets::EnrollCode : ConsoleSecrets::InviteCode));
        if (byEnrolment) {
            EXPECT_EQ(Wide(invite), Sealed(ConsoleSecrets::InviteCode));
        }
        EXPECT_EQ(Wide(uid), Sealed(ConsoleSecrets::ClientUid));
        EXPECT_EQ(byEnrolment ? Wide(account) : L"<none>", Sealed(ConsoleSecrets::AccountUid));
        EXPECT_EQ(kTarvoAttachedMarker, Read(kTarvoUidValue));
        EXPECT_EQ(1, notes_.Match(kTarvoAttachedMarker));
        EXPECT_EQ(Wide(name), Read(kTarvoNameValue));
        EXPECT_FALSE(Has(kTarvoAccountUidValue));
        EXPECT_EQ(kTarvoAttachedMarker, link->GetClientUID());
        EXPECT_EQ(Wide(name), link->GetAccountName());

        // The attach alert.
        int alertKey = 0;
        history_->RequestLastKeyFromTable(alertKey, L"Alert");
        ASSERT_EQ(alertsBefore + 1, alertKey);
        VostrelUtil::VostrelTarvoAlert alert;
        ASSERT_EQ(1, alert.Load(history_.get(), alertKey));
        EXPECT_EQ(VostrelUtil::ALERT_TARVO_ATTACHED, alert.GetAlertType());
        EXPECT_EQ(Wide(name), alert.GetAccountName());

        // Then the settings, with the identity.
        ASSERT_EQ(2u, records.size());
        const standins::ConsoleRecord& settings = records[1];
        EXPECT_EQ("2", settings.action);
        EXPECT_EQ(uid, settings.Field("uid"));
        EXPECT_EQ(byEnrolment ? account : "", settings.Field("account_uid"));
        EXPECT_EQ("Vostrel Tessik 2.3.4", settings.Field("client_version"));
        EXPECT_EQ("1", settings.Field("remote_access"));
        EXPECT_EQ("3", settings.Field("profile_type"));

        // A second start reads the sealed identity and enrols no more.
        before = Console().Records().size();
        std::unique_ptr<TarvoLink> again = NewLink();
        EXPECT_EQ(1, again->Connect());
        records = RecordsSince(before);
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ("2", records[0].action);
        EXPECT_EQ(uid, records[0].Field("uid"));

        // Detached for the next case.
        link->RemoveAccount();
        ConsoleSecrets(settings_.GetKeyPath()).EraseAll();
    }
}

TEST_F(TarvoLinkTest, RevocationRemovesTheIdentityWhereverItIsSeen) {
    enum Where { AtConnect, AtSettings, AtMessages };
    for (Where where : {AtConnect, AtSettings, AtMessages}) {
        SCOPED_TRACE(where);
        Attached a = Enrolled();
        ASSERT_TRUE(a.link);
        WriteNumber(kTarvoAccessValue, 1);
        a.link->WriteUpdateTime();
        ASSERT_TRUE(Has(kTarvoLastUpdateTimeValue));
        ASSERT_TRUE(Console().Revoke(a.uid));
        ASSERT_EQ(1, notes_.Match(kTarvoAttachedMarker));

        std::unique_ptr<TarvoLink> link = where == AtConnect ? NewLink() : std::move(a.link);
        int level = -7;
        switch (where) {
            case AtConnect:
                EXPECT_EQ(0, link->Connect());
                break;
            case AtSettings:
                EXPECT_EQ(0, link->FetchProfileLevel(level));
                break;
            case AtMessages:
                EXPECT_EQ(0, link->FetchMessages());
                break;
        }
        EXPECT_EQ(-7, level);
        EXPECT_TRUE(Logged(L"Notice: Tarvo UID revoked."));
        EXPECT_EQ(0, link->IsConnected());
        for (const wchar_t* value : {kTarvoUidValue, kTarvoAccountUidValue, kTarvoNameValue,
                                     kTarvoAccessValue, kTarvoLastUpdateTimeValue})
            EXPECT_FALSE(Has(value)) << value;
        EXPECT_EQ(L"<none>", Sealed(ConsoleSecrets::ClientUid));
        EXPECT_EQ(L"<none>", Sealed(ConsoleSecrets::AccountUid));
        // The deletion is the service's own.
        EXPECT_EQ(1, notes_.Match(L""));

        // The members keep the identity until the link is reloaded: the drop
        // still names this computer.
        EXPECT_EQ(Wide(a.name), link->GetAccountName());
        size_t before = Console().Records().size();
        link->DropSystem();
        std::vector<standins::ConsoleRecord> records = RecordsSince(before);
        ASSERT_EQ(1u, records.size());
        EXPECT_EQ("7", records[0].action);
        EXPECT_EQ(a.uid, records[0].Field("uid"));
        EXPECT_EQ(a.account, records[0].Field("account_uid"));

        // Reloaded, it is unattached and asks nothing.
        link->Reload();
        EXPECT_EQ(L"", link->GetClientUID());
        EXPECT_EQ(L"", link->GetAccountName());
        before = Console().Records().size();
        EXPECT_EQ(0, link->Connect());
        EXPECT_EQ(0, link->DropSystem());
        EXPECT_EQ(before, Console().Records().size());
    }
}

TEST_F(TarvoLinkTest, MessagesGoThroughTheActionsOnce) {
    Attached a = Enrolled();
    ASSERT_TRUE(a.link);
    for (auto [type, target] : std::vector<std::pair<const char*, const char*>>{{"1", "11"},
                                                                                {"2", "12"},
                                                                                {"3", "13"},
                                                                                {"4", "14"},
                                                                                {"5", "15"},
                                                                                {"9", "16"},
                                                                                {"5", "17"}})
        ASSERT_TRUE(Console().QueueMessage(a.uid, type, target));
    ASSERT_EQ(1, a.link->FetchMessages());
    EXPECT_EQ(7u, a.link->HeldMessageCount());
    RecordingActions actions;
    size_t before = Console().Records().size();
    a.link->ExecuteFetchedMessages(actions);
    // The evaluation reports of the re-rated load points follow, with this
    // computer's identity.
    std::vector<standins::ConsoleRecord> records = RecordsSince(before);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("3", records[0].action);
    EXPECT_EQ(a.uid, records[0].Field("uid"));
    ASSERT_EQ(1u, records[0].files.size());
    EXPECT_EQ("eval_report_file", records[0].files[0].field);
    EXPECT_EQ((std::vector<std::string>{"quarantine 11 4", "restore 12", "remove 13", "delete 14 4",
                                        "rerate 15", "rerate 17", "survey-and-evaluate"}),
              actions.calls);
    // A list is carried out once.
    actions.calls.clear();
    a.link->ExecuteFetchedMessages(actions);
    EXPECT_TRUE(actions.calls.empty());
    // An empty list is a list.
    EXPECT_EQ(1, a.link->FetchMessages());
    EXPECT_EQ(0u, a.link->HeldMessageCount());
    a.link->ExecuteFetchedMessages(actions);
    EXPECT_TRUE(actions.calls.empty());
}

TEST_F(TarvoLinkTest, SettingsLevelAndTransportFailures) {
    Attached a = Enrolled();
    ASSERT_TRUE(a.link);
    int level = 7;
    EXPECT_EQ(1, a.link->FetchProfileLevel(level));
    EXPECT_EQ(-1, level);  // the console sets none
    ASSERT_TRUE(Console().SetProfileLevel(a.uid, "1"));
    EXPECT_EQ(1, a.link->FetchProfileLevel(level));
    EXPECT_EQ(1, level);

    // A console error leaves the link connected; an empty answer does not.
    ASSERT_TRUE(
        Console().Fault("answer", "<Response type=\"0\"><ErrorCode>4</ErrorCode></Response>"));
    EXPECT_EQ(0, a.link->FetchMessages());
    EXPECT_TRUE(Logged(L"Error: Request Tarvo Message Failed. 8"));
    EXPECT_EQ(1, a.link->IsConnected());
    ASSERT_TRUE(Console().Fault("empty"));
    level = 7;
    EXPECT_EQ(0, a.link->FetchProfileLevel(level));
    EXPECT_EQ(7, level);
    EXPECT_TRUE(Logged(L"Error: Request Tarvo Settings Failed. 10"));
    EXPECT_EQ(0, a.link->IsConnected());
    // Connected again by the next Connect, which sends the settings only.
    size_t before = Console().Records().size();
    EXPECT_EQ(1, a.link->Connect());
    std::vector<standins::ConsoleRecord> records = RecordsSince(before);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ("2", records[0].action);
}

TEST_F(TarvoLinkTest, WithoutRemoteAccessTheLoopRunsNoMessageButNotesTheContact) {
    std::string code = Unique("E"), uid = Unique("uid");
    ASSERT_TRUE(Console().Enroll(code, uid, Unique("acct"), "Account"));
    Write(kTarvoEnrollCodeValue, Wide(code));
    WriteNumber(kTarvoAccessValue, 0);

    RecordingActions actions;
    TessikWorkParts parts;
    parts.clock = std::make_unique<tessiktest::FakeClock>(&now_);
    std::unique_ptr<TarvoLink> owned = NewLink();
    TarvoLink* link = owned.get();
    parts.link = std::move(owned);
    parts.surveys = std::make_unique<tessiktest::FakeSurveys>(&surveys_);
    parts.handlers = std::make_unique<ActingHandlers>(&handled_, &actions);
    parts.protectedSettings = std::make_unique<UnstoredProtectedSettings>();
    parts.initProtection = [](VostrelDatabase*, const std::wstring&, std::wstring&) { return 1; };
    VostrelTessik work(log_, std::move(parts));
    ASSERT_EQ(VostrelTessik::kStartReady, work.Start(&settings_));
    work.BeginRun();
    ASSERT_EQ(kTarvoAttachedMarker, Read(kTarvoUidValue));
    // Connected and synchronised.
    ASSERT_EQ(1, link->IsConnected()) << LogText();
    work.Tick();

    for (DWORD access : {0u, 1u}) {
        SCOPED_TRACE(access);
        WriteNumber(kTarvoAccessValue, access);
        ASSERT_TRUE(Console().QueueMessage(uid, "1", std::to_string(20 + access)));
        ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, settings_.GetKeyPath().c_str(),
                             kTarvoLastUpdateTimeValue);
        size_t before = Console().Records().size();
        now_ += VostrelTessik::kTarvoPeriod + 1;
        work.Tick();
        std::vector<standins::ConsoleRecord> records = RecordsSince(before);
        ASSERT_EQ(2u, records.size());
        EXPECT_EQ("9", records[0].action);
        EXPECT_EQ("6", records[1].action);
        std::wstring time = Read(kTarvoLastUpdateTimeValue);
        EXPECT_EQ(19u, time.size()) << time;
        if (access)
            EXPECT_EQ(std::vector<std::string>{"quarantine 21 4"}, actions.calls);
        else
            EXPECT_TRUE(actions.calls.empty());
    }
}

TEST_F(TarvoLinkTest, UpdatesStartOnlyWhenTheMakerPublishedThem) {
    testsupport::TempDir scratch;
    const std::wstring argsFile = scratch / L"args.txt";
    ASSERT_TRUE(::SetEnvironmentVariableW(L"VOSTREL_TEST_ARGS_FILE", argsFile.c_str()));
    // The client keeps the patch folder below the product's data folder,
    // which the logging service has made by the time the service runs.
    const std::wstring dataFolder = PatchFolder().substr(0, PatchFolder().rfind(L'\\'));
    const std::wstring madeFolder = dataFolder.substr(0, dataFolder.rfind(L'\\'));
    const bool made = !tessiktest::Exists(madeFolder);
    int created = ::SHCreateDirectoryExW(nullptr, dataFolder.c_str(), nullptr);
    ASSERT_TRUE(created == ERROR_SUCCESS || created == ERROR_ALREADY_EXISTS) << created;
    Attached a = Enrolled();
    ASSERT_TRUE(a.link);

    struct Case {
        const wchar_t* fixture;
        bool started;
    } cases[] = {
        {L"maker.exe", true},      {L"unsigned.exe", false}, {L"other.exe", false},
        {L"lookmaker.exe", false}, {L"tampered.exe", false}, {L"forgedmaker.exe", false},
        {L"nc-maker.exe", false},  {L"undecodable-maker.exe", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.fixture)));
        ::DeleteFileW(argsFile.c_str());
        std::string name = Unique("update") + ".exe";
        std::wstring downloaded = PatchFolder() + L"\\" + Wide(name);
        ASSERT_TRUE(
            Console().SetFile(name, testsupport::ReadFileBytes(PublisherFixture(c.fixture))));
        ASSERT_TRUE(Console().SetUpdate("2.3.4", "File:" + name));
        ASSERT_TRUE(Console().QueueMessage(a.uid, "6", "0"));
        ASSERT_EQ(1, a.link->FetchMessages());
        RecordingActions actions;
        a.link->ExecuteFetchedMessages(actions);
        if (c.started) {
            ASSERT_TRUE(WaitFor([&] { return tessiktest::Exists(argsFile); })) << LogText();
            EXPECT_TRUE(WaitFor([&] { return testsupport::ReadFileBytes(argsFile) == "/s\n"; }))
                << testsupport::ReadFileBytes(argsFile);
            // "No update" after it starts nothing again.
            ASSERT_TRUE(Console().SetUpdate("2.3.4", "OK"));
            ASSERT_TRUE(Console().QueueMessage(a.uid, "6", "0"));
            ASSERT_EQ(1, a.link->FetchMessages());
            a.link->ExecuteFetchedMessages(actions);
            ::Sleep(1500);
            EXPECT_EQ("/s\n", testsupport::ReadFileBytes(argsFile));
            EXPECT_TRUE(WaitFor([&] { return ::DeleteFileW(downloaded.c_str()) != 0; }));
        } else {
            EXPECT_FALSE(tessiktest::Exists(downloaded));
            std::vector<std::wstring> lines = LogLines();
            EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::wstring& line) {
                return line.find(L"not published by Kelmar Verozaru; deleted: ") !=
                           std::wstring::npos &&
                       line.find(Wide(name)) != std::wstring::npos;
            }));
            ::Sleep(300);
            EXPECT_FALSE(tessiktest::Exists(argsFile));
        }
    }

    // Downloads as real servers end them: nginx and apache give a PHP
    // script's output no length (the close ends it); a dead worker's half
    // ends by the close, or (lighttpd) under a length equal to the half.
    // The update is taken byte for byte however it is framed; a program cut
    // short is deleted as an incomplete download, never called foreign, and
    // asked for again at the next poll, as is one the transfer itself saw
    // cut (short of its length); a whole foreign one keeps its line, and so
    // does a whole file that is no program at all.
    const std::string maker = testsupport::ReadFileBytes(PublisherFixture(L"maker.exe"));
    const std::string other = testsupport::ReadFileBytes(PublisherFixture(L"other.exe"));
    const std::string text = "Not a program: the console handed out a text file.\r\n";
    const auto has = [](const std::vector<std::wstring>& lines, const std::wstring& text,
                        const std::wstring& name) {
        return std::any_of(lines.begin(), lines.end(), [&](const std::wstring& line) {
            return line.find(text) != std::wstring::npos && line.find(name) != std::wstring::npos;
        });
    };
    const std::wstring incomplete =
        L"Error: The Tarvo client update download is incomplete; deleted and asked for again at "
        L"the next poll: ";
    const std::wstring foreign = L"not published by Kelmar Verozaru; deleted: ";
    const std::wstring cutInTransfer =
        L"Error: The Tarvo client update was not taken: the answer was cut off or broken before "
        L"its end.";
    enum class Outcome { Started, Incomplete, CutInTransfer, Foreign };
    struct Framed {
        const char* what;
        const std::string* bytes;
        const char* fault;
        size_t sent;
        Outcome outcome;
    } framings[] = {
        {"no length, ended by the close", &maker, "cut-close", maker.size(), Outcome::Started},
        {"half, no length, ended by the close", &maker, "cut-close", maker.size() / 2,
         Outcome::Incomplete},
        {"half under a length equal to it", &maker, "half", maker.size() / 2,
         Outcome::Incomplete},
        {"all but the last byte, under a length equal to it", &maker, "half", maker.size() - 1,
         Outcome::Incomplete},
        {"half under the whole length", &maker, "cut", maker.size() / 2,
         Outcome::CutInTransfer},
        {"a whole foreign program, no length", &other, "cut-close", other.size(),
         Outcome::Foreign},
        {"a whole file that is no program, no length", &text, "cut-close", text.size(),
         Outcome::Foreign},
    };
    for (const Framed& f : framings) {
        SCOPED_TRACE(f.what);
        ::DeleteFileW(argsFile.c_str());
        const std::string name = Unique("update") + ".exe";
        const std::wstring downloaded = PatchFolder() + L"\\" + Wide(name);
        ASSERT_TRUE(Console().SetFile(name, *f.bytes));
        ASSERT_TRUE(Console().SetUpdate("2.3.4", "File:" + name));
        ASSERT_TRUE(Console().QueueMessage(a.uid, "6", "0"));
        ASSERT_EQ(1, a.link->FetchMessages());
        ASSERT_TRUE(Console().Fault("pass"));  // the question; then the download as framed
        ASSERT_TRUE(Console().Fault(f.fault, std::to_string(f.sent)));
        const size_t linesBefore = LogLines().size();
        RecordingActions actions;
        a.link->ExecuteFetchedMessages(actions);
        std::vector<std::wstring> lines = LogLines();
        if (f.outcome == Outcome::Started) {
            EXPECT_TRUE(WaitFor([&] { return testsupport::ReadFileBytes(argsFile) == "/s\n"; }))
                << LogText();
            EXPECT_TRUE(testsupport::ReadFileBytes(downloaded) == maker);
            EXPECT_TRUE(WaitFor([&] { return ::DeleteFileW(downloaded.c_str()) != 0; }));
            continue;
        }
        EXPECT_FALSE(tessiktest::Exists(downloaded));
        EXPECT_EQ(f.outcome == Outcome::Incomplete, has(lines, incomplete, Wide(name)))
            << LogText();
        EXPECT_EQ(f.outcome == Outcome::Foreign, has(lines, foreign, Wide(name))) << LogText();
        if (f.outcome == Outcome::CutInTransfer) {
            EXPECT_TRUE(has(std::vector<std::wstring>(
                                lines.begin() + std::min(linesBefore, lines.size()), lines.end()),
                            cutInTransfer, L""))
                << LogText();
        }
        ::Sleep(300);
        EXPECT_FALSE(tessiktest::Exists(argsFile));
        if (f.outcome == Outcome::Foreign) continue;
        // The next poll asks again, with no new message, and takes it whole.
        const size_t before = Console().Records().size();
        ASSERT_EQ(1, a.link->FetchMessages());
        ASSERT_EQ(0u, a.link->HeldMessageCount());
        a.link->ExecuteFetchedMessages(actions);
        EXPECT_TRUE(WaitFor([&] { return testsupport::ReadFileBytes(argsFile) == "/s\n"; }))
            << LogText();
        EXPECT_TRUE(testsupport::ReadFileBytes(downloaded) == maker);
        EXPECT_TRUE(WaitFor([&] { return ::DeleteFileW(downloaded.c_str()) != 0; }));
        // Once taken, the poll after it asks for nothing.
        ASSERT_EQ(1, a.link->FetchMessages());
        a.link->ExecuteFetchedMessages(actions);
        size_t updateQuestions = 0;
        for (const auto& record : RecordsSince(before))
            if (record.action == "10") ++updateQuestions;
        EXPECT_EQ(1u, updateQuestions);
    }

    // Two update messages: the last one decides.
    struct Pair {
        const char* name;
        bool firstDownloads;  // else the first answer is unreadable
        bool started;
    } pairs[] = {{"download, then no update", true, false},
                 {"a failed question, then a download", false, true}};
    for (const Pair& p : pairs) {
        SCOPED_TRACE(p.name);
        ::DeleteFileW(argsFile.c_str());
        std::string name = Unique("update") + ".exe";
        std::wstring downloaded = PatchFolder() + L"\\" + Wide(name);
        ASSERT_TRUE(
            Console().SetFile(name, testsupport::ReadFileBytes(PublisherFixture(L"maker.exe"))));
        ASSERT_TRUE(Console().QueueMessage(a.uid, "6", "0"));
        ASSERT_TRUE(Console().QueueMessage(a.uid, "6", "0"));
        ASSERT_EQ(1, a.link->FetchMessages());
        // The next request's answer is scripted; the ones after it come from
        // the version's Result.
        std::string fileAnswer =
            "<Response type=\"1\"><Result>File:" + name + "</Result></Response>";
        if (p.firstDownloads) {
            ASSERT_TRUE(Console().Fault("answer", fileAnswer));
            ASSERT_TRUE(Console().SetUpdate("2.3.4", "OK"));
        } else {
            ASSERT_TRUE(Console().Fault(
                "answer", "<Response type=\"1\"><Result>Nothing</Result></Response>"));
            ASSERT_TRUE(Console().SetUpdate("2.3.4", "File:" + name));
        }
        RecordingActions actions;
        a.link->ExecuteFetchedMessages(actions);
        if (p.started) {
            EXPECT_TRUE(WaitFor([&] { return testsupport::ReadFileBytes(argsFile) == "/s\n"; }));
        } else {
            ::Sleep(1500);
            EXPECT_FALSE(tessiktest::Exists(argsFile));
        }
        EXPECT_TRUE(WaitFor([&] { return ::DeleteFileW(downloaded.c_str()) != 0; }));
    }
    ::SetEnvironmentVariableW(L"VOSTREL_TEST_ARGS_FILE", nullptr);
    if (made) testsupport::RemoveTree(madeFolder);
}

namespace {

// The SIDs of the access list's allowing entries; false when it holds any
// other kind of entry or is not protected from inheritance.
bool AllowedSids(HKEY key, std::vector<std::wstring>& sids) {
    DWORD size = 0;
    ::RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, nullptr, &size);
    std::vector<BYTE> buffer(size ? size : 1);
    if (::RegGetKeySecurity(key, DACL_SECURITY_INFORMATION, buffer.data(), &size) != ERROR_SUCCESS)
        return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!::GetSecurityDescriptorControl(buffer.data(), &control, &revision) ||
        !(control & SE_DACL_PROTECTED))
        return false;
    BOOL present = FALSE, defaulted = FALSE;
    PACL acl = nullptr;
    if (!::GetSecurityDescriptorDacl(buffer.data(), &present, &acl, &defaulted) || !present || !acl)
        return false;
    for (DWORD i = 0; i < acl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(acl, i, &ace)) return false;
        auto* header = static_cast<ACE_HEADER*>(ace);
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
        auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        LPWSTR text = nullptr;
        if (!::ConvertSidToStringSidW(&allowed->SidStart, &text)) return false;
        sids.emplace_back(text);
        ::LocalFree(text);
    }
    return true;
}

bool Contains(const std::string& bytes, const std::string& secret) {
    std::string wide;
    for (char c : secret) {
        wide.push_back(c);
        wide.push_back('\0');
    }
    return bytes.find(secret) != std::string::npos || bytes.find(wide) != std::string::npos;
}

// Every file below the folder, with its bytes.
void ReadAllFiles(const std::wstring& folder,
                  std::vector<std::pair<std::wstring, std::string>>& out) {
    WIN32_FIND_DATAW data;
    TRVUtilities::UniqueFindHandle find(::FindFirstFileW((folder + L"\\*").c_str(), &data));
    if (!find) return;
    do {
        std::wstring name = data.cFileName;
        if (name == L"." || name == L"..") continue;
        std::wstring path = folder + L"\\" + name;
        if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
            ReadAllFiles(path, out);
        else
            out.emplace_back(path, testsupport::ReadFileBytes(path));
    } while (::FindNextFileW(find.get(), &data));
}

// Every value below the key (name and data), subkeys included.
void ReadAllValues(HKEY root, const std::wstring& path,
                   std::vector<std::pair<std::wstring, std::string>>& out) {
    HKEY raw = nullptr;
    if (::RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &raw) != ERROR_SUCCESS)
        return;
    TRVUtilities::UniqueRegKey key(raw);
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256, type = 0;
        BYTE data[8192];
        DWORD size = sizeof(data);
        if (::RegEnumValueW(key.get(), i, name, &length, nullptr, &type, data, &size) !=
            ERROR_SUCCESS)
            break;
        out.emplace_back(path + L"\\" + name, std::string(reinterpret_cast<char*>(data), size));
    }
    std::vector<std::wstring> subkeys;
    for (DWORD i = 0;; ++i) {
        wchar_t name[256];
        DWORD length = 256;
        if (::RegEnumKeyExW(key.get(), i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        subkeys.emplace_back(name);
    }
    for (const std::wstring& subkey : subkeys) ReadAllValues(root, path + L"\\" + subkey, out);
}

}  // namespace

TEST_F(TarvoLinkTest, CredentialsAreSealedInTheSubkeyAndNeverLogged) {
    // An older install's plain ids, a plain invitation code, then a failed
    // enrolment, a revocation and a new enrolment: every line any of them
    // logs is searched afterwards.
    std::string oldUid = Unique("olduid"), oldAccount = Unique("oldacct");
    std::string invite = Unique("I"), badCode = Unique("E");
    Write(kTarvoUidValue, Wide(oldUid));
    Write(kTarvoAccountUidValue, Wide(oldAccount));
    Write(kTarvoNameValue, L"Old Account");
    Write(kTarvoInviteCodeValue, Wide(invite));
    std::vector<std::string> secrets = {oldUid, oldAccount, invite, badCode};

    std::unique_ptr<TarvoLink> link = NewLink();
    EXPECT_EQ(Wide(oldUid), link->GetClientUID());
    size_t before = Console().Records().size();
    EXPECT_EQ(1, link->Connect());
    std::vector<standins::ConsoleRecord> records = RecordsSince(before);
    ASSERT_EQ(1u, records.size());
    EXPECT_EQ(oldUid, records[0].Field("uid"));
    EXPECT_EQ(oldAccount, records[0].Field("account_uid"));
    // Moved: the ids sealed, the marker in their place, the code sealed.
    EXPECT_EQ(kTarvoAttachedMarker, Read(kTarvoUidValue));
    EXPECT_EQ(kTarvoAttachedMarker, link->GetClientUID());
    EXPECT_EQ(1, notes_.Match(kTarvoAttachedMarker));
    EXPECT_FALSE(Has(kTarvoAccountUidValue));
    EXPECT_FALSE(Has(kTarvoInviteCodeValue));
    EXPECT_EQ(Wide(oldUid), Sealed(ConsoleSecrets::ClientUid));
    EXPECT_EQ(Wide(oldAccount), Sealed(ConsoleSecrets::AccountUid));
    EXPECT_EQ(Wide(invite), Sealed(ConsoleSecrets::InviteCode));

    // The subkey: SYSTEM and Administrators only; nothing in it plain.
    {
        HKEY raw = nullptr;
        ASSERT_EQ(ERROR_SUCCESS,
                  ::RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                                  ConsoleSecrets(settings_.GetKeyPath()).SubkeyPath().c_str(), 0,
                                  KEY_READ | KEY_WOW64_64KEY, &raw));
        TRVUtilities::UniqueRegKey key(raw);
        std::vector<std::wstring> sids;
        ASSERT_TRUE(AllowedSids(key.get(), sids));
        std::sort(sids.begin(), sids.end());
        EXPECT_EQ((std::vector<std::wstring>{L"S-1-5-18", L"S-1-5-32-544"}), sids);
    }

    // A missing marker discards the sealed ids (the control panel detached).
    ::RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, settings_.GetKeyPath().c_str(), kTarvoUidValue);
    link->Reload();
    EXPECT_EQ(L"", link->GetClientUID());
    EXPECT_EQ(L"<none>", Sealed(ConsoleSecrets::ClientUid));
    EXPECT_EQ(L"<none>", Sealed(ConsoleSecrets::AccountUid));

    // The kept invitation enrols it again (the console knows it now); a
    // plain enrolment code the console refuses comes first and fails.
    ASSERT_TRUE(Console().Invite(invite, oldUid, "Old Account"));
    Write(kTarvoEnrollCodeValue, Wide(badCode));
    EXPECT_EQ(0, link->Connect());
    ConsoleSecrets(settings_.GetKeyPath()).Erase(ConsoleSecrets::EnrollCode);
    EXPECT_EQ(1, link->Connect());
    ASSERT_TRUE(Console().Revoke(oldUid));
    int level = 0;
    EXPECT_EQ(0, link->FetchProfileLevel(level));
    link->Reload();

    Attached a = Enrolled();
    ASSERT_TRUE(a.link);
    secrets.push_back(a.uid);
    secrets.push_back(a.account);
    a.link->WriteUpdateTime();
    a.link->Synchronise();
    EXPECT_TRUE(Logged(L"Error: Enroll Failed. 6"));
    EXPECT_TRUE(Logged(L"Notice: Tarvo UID revoked."));

    // What every user reads: the product key's values (tarvo_uid's text is
    // what the logging service records in its SystemSetting row), and every
    // log file of the run.
    std::vector<std::pair<std::wstring, std::string>> values, files;
    ReadAllValues(HKEY_LOCAL_MACHINE, settings_.GetKeyPath(), values);
    EXPECT_GE(values.size(), 4u);
    log_.Close();
    ReadAllFiles(settings_.GetLogFolder(), files);
    ReadAllFiles(programDir_.Path(), files);
    EXPECT_GE(files.size(), 1u);
    for (const std::string& secret : secrets) {
        for (const auto& [where, bytes] : values)
            EXPECT_FALSE(Contains(bytes, secret)) << Narrow(where) << " holds " << secret;
        for (const auto& [where, bytes] : files)
            EXPECT_FALSE(Contains(bytes, secret)) << Narrow(where) << " holds " << secret;
    }
    log_.Open(programDir_ / L"Tessik_Log.txt", 0);
    EXPECT_EQ(kTarvoAttachedMarker, Read(kTarvoUidValue));
}
