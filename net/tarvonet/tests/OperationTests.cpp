// Every operation against the stand-in console: what goes on the wire and
// what comes back.

#include <functional>

#include "ConsoleFixture.h"

using namespace TarvoNet;

namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

struct Operation {
    const char* name;
    // account empty: the short form (where there is one).
    std::function<int(TarvoNetControl&, const std::wstring& account, const std::wstring& file,
                      bool shortForm)>
        call;
    std::string action;
    Fields fields;  // besides account_uid, in wire order; "*" any non-empty value
    std::string fileField;
    bool hasAccount = true;
};

std::vector<Operation> Operations() {
    using C = TarvoNetControl;
    using W = const std::wstring&;
    TarvoResponseList keys;
    auto list = std::make_shared<TarvoResponseList>();
    return {
        {"SendProfileTypeSetting",
         [](C& c, W a, W, bool s) {
             return s ? c.SendProfileTypeSetting(L"uid-7", 3)
                      : c.SendProfileTypeSetting(a, L"uid-7", 3);
         },
         "2",
         {{"action", "2"}, {"profile_type", "3"}, {"uid", "uid-7"}},
         ""},
        {"SendRemoteAccessSetting",
         [](C& c, W a, W, bool s) {
             return s ? c.SendRemoteAccessSetting(L"uid-7", 1)
                      : c.SendRemoteAccessSetting(a, L"uid-7", 1);
         },
         "2",
         {{"action", "2"}, {"remote_access", "1"}, {"uid", "uid-7"}},
         ""},
        {"SendEvalReport",
         [](C& c, W a, W f, bool s) {
             return s ? c.SendEvalReport(L"uid-7", f) : c.SendEvalReport(a, L"uid-7", f);
         },
         "3",
         {{"action", "3"}, {"uid", "uid-7"}},
         "eval_report_file"},
        {"SendQuarantineSurvey",
         [](C& c, W a, W f, bool s) {
             return s ? c.SendQuarantineSurvey(L"uid-7", f)
                      : c.SendQuarantineSurvey(a, L"uid-7", f);
         },
         "3",
         {{"action", "3"}, {"uid", "uid-7"}},
         "quarantine_file"},
        {"SendSurvey",
         [](C& c, W a, W f, bool s) {
             return s ? c.SendSurvey(L"uid-7", f) : c.SendSurvey(a, L"uid-7", f);
         },
         "3",
         {{"action", "3"}, {"uid", "uid-7"}},
         "survey_file"},
        {"RequestEvalCensus",
         [list](C& c, W a, W, bool s) {
             return s ? c.RequestEvalCensus(L"uid-7", *list)
                      : c.RequestEvalCensus(a, L"uid-7", *list);
         },
         "4",
         {{"action", "4"}, {"eval_census", "1"}, {"uid", "uid-7"}},
         ""},
        {"SendCensus",
         [list](C& c, W a, W f, bool s) {
             return s ? c.SendCensus(L"uid-7", f, *list) : c.SendCensus(a, L"uid-7", f, *list);
         },
         "4",
         {{"action", "4"}, {"uid", "uid-7"}},
         "census_file"},
        {"SendQuarantineCensus",
         [list](C& c, W a, W f, bool s) {
             return s ? c.SendQuarantineCensus(L"uid-7", f, *list)
                      : c.SendQuarantineCensus(a, L"uid-7", f, *list);
         },
         "4",
         {{"action", "4"}, {"uid", "uid-7"}},
         "quarantine_census_file"},
        {"SendDeleteEvent",
         [](C& c, W a, W, bool s) {
             return s ? c.SendDeleteEvent(L"uid-7", 41, 1700000000)
                      : c.SendDeleteEvent(a, L"uid-7", 41, 1700000000);
         },
         "5",
         {{"action", "5"},
          {"event_tag", "delete"},
          {"event_time", "*"},
          {"event_time_utc", "1700000000"},
          {"key", "41"},
          {"uid", "uid-7"}},
         ""},
        {"SendDeleteQuarantineEvent",
         [](C& c, W a, W, bool s) {
             return s ? c.SendDeleteQuarantineEvent(L"uid-7", -2, 5)
                      : c.SendDeleteQuarantineEvent(a, L"uid-7", -2, 5);
         },
         "5",
         {{"action", "5"},
          {"event_tag", "delete_quarantine"},
          {"event_time", "*"},
          {"event_time_utc", "5"},
          {"key", "-2"},
          {"uid", "uid-7"}},
         ""},
        {"SendRestoreEvent",
         [](C& c, W a, W, bool s) {
             return s ? c.SendRestoreEvent(L"uid-7", 9, 0) : c.SendRestoreEvent(a, L"uid-7", 9, 0);
         },
         "5",
         {{"action", "5"},
          {"event_tag", "restore"},
          {"event_time", "*"},
          {"event_time_utc", "0"},
          {"key", "9"},
          {"uid", "uid-7"}},
         ""},
        {"RequestTarvoMessages",
         [](C& c, W a, W, bool s) {
             TarvoMessageList* messages = nullptr;
             int r = s ? c.RequestTarvoMessages(L"uid-7", &messages)
                       : c.RequestTarvoMessages(a, L"uid-7", &messages);
             delete messages;
             return r;
         },
         "6",
         {{"action", "6"}, {"retrieve", "1"}, {"uid", "uid-7"}},
         ""},
        {"SendDropSystemCommand",
         // Each form drops a computer of its own: a dropped one is unknown afterwards.
         [](C& c, W a, W, bool s) {
             return s ? c.SendDropSystemCommand(L"uid-drop1")
                      : c.SendDropSystemCommand(a, a.empty() ? L"uid-drop2" : L"uid-drop3");
         },
         "7",
         {{"action", "7"}, {"uid", "*"}},
         ""},
        {"SendClientEvent",
         [](C& c, W a, W, bool s) {
             return s ? c.SendClientEvent(L"uid-7", static_cast<ClientEventCode>(4))
                      : c.SendClientEvent(a, L"uid-7", static_cast<ClientEventCode>(4));
         },
         "8",
         {{"action", "8"}, {"event_code", "4"}, {"uid", "uid-7"}},
         ""},
        {"RequestTarvoClientSettings",
         [](C& c, W a, W, bool) {
             TarvoClientSettingData* settings = nullptr;
             int r = c.RequestTarvoClientSettings(a, L"uid-7", &settings);
             delete settings;
             return r;
         },
         "9",
         {{"action", "9"}, {"uid", "uid-7"}},
         ""},
        {"RequestTarvoClientUpdate",
         [](C& c, W, W, bool) { return c.RequestTarvoClientUpdate(L"uid-7", L"2.3.4"); },
         "10",
         {{"action", "10"}, {"uid", "uid-7"}, {"version", "2.3.4"}},
         "",
         false},
        {"TestTarvoConnection",
         [](C& c, W, W, bool) { return c.TestTarvoConnection(); },
         "0",
         {{"action", "0"}},
         "",
         false},
    };
}

void ExpectFields(const Fields& expected, const standins::ConsoleRecord& record,
                  const std::string& what) {
    ASSERT_EQ(expected.size(), record.fields.size()) << what;
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(expected[i].first, record.fields[i].first) << what << " field " << i;
        if (expected[i].second == "*")
            EXPECT_FALSE(record.fields[i].second.empty()) << what << " " << expected[i].first;
        else
            EXPECT_EQ(expected[i].second, record.fields[i].second)
                << what << " " << expected[i].first;
    }
}

}  // namespace

TEST_F(ConsoleTest, EveryOperationPostsItsFieldsInNameOrder) {
    testsupport::TempDir temp;
    const std::wstring file = temp / L"report.xml.gz";
    ASSERT_TRUE(testsupport::WriteFileBytes(
        file, Gzip("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n<EvalReports version=\"2.3.4\">"
                   "<Entry key=\"3\" /><Entry key=\"5\" /></EvalReports>\n")));

    for (const Operation& op : Operations()) {
        // The short form (or the single form), the full form with an empty
        // account UID (posts the same), then the full form with one.
        struct Variant {
            std::wstring account;
            bool shortForm;
            const char* label;
        };
        std::vector<Variant> variants = {{L"", true, " short"}};
        if (op.hasAccount) {
            variants.push_back({L"", false, " full, no account"});
            variants.push_back({L"acct-9", false, " full"});
        }
        for (const Variant& variant : variants) {
            const std::wstring& account = variant.account;
            const std::string what = std::string(op.name) + variant.label;
            const size_t before = RecordCount();
            EXPECT_EQ(0, op.call(Control(), account, file, variant.shortForm)) << what;
            auto records = RecordsSince(before);
            ASSERT_EQ(1u, records.size()) << what;
            const auto& record = records[0];
            EXPECT_EQ(op.action, record.action) << what;
            Fields expected = op.fields;
            if (!account.empty()) expected.insert(expected.begin(), {"account_uid", "acct-9"});
            ExpectFields(expected, record, what);
            if (op.fileField.empty()) {
                EXPECT_TRUE(record.files.empty()) << what;
                EXPECT_EQ("urlencoded", record.form) << what;
            } else {
                ASSERT_EQ(1u, record.files.size()) << what;
                EXPECT_EQ("multipart", record.form) << what;
                EXPECT_EQ(op.fileField, record.files[0].field) << what;
                EXPECT_EQ("application/x-gzip", record.files[0].contentType) << what;
                EXPECT_EQ("report.xml.gz", record.files[0].fileName) << what;
                EXPECT_TRUE(record.files[0].gzipped) << what;
                EXPECT_EQ("EvalReports", record.files[0].root) << what;
            }
        }
    }
}

TEST_F(ConsoleTest, EnrolmentAndInvitationFillTheIdentity) {
    ASSERT_TRUE(Console().Enroll("ENR-1", "uid-e1", "acct-e1", "Kelmar \xE6\x97\xA5 Team"));
    ASSERT_TRUE(Console().Enroll("ENR-2", "uid-e2", "acct-e2", ""));
    ASSERT_TRUE(Console().Invite("INV-1", "uid-i1", "Invited & Co"));

    size_t before = RecordCount();
    TarvoEnrollResultData enrolled;
    ASSERT_EQ(0, Control().EnrollSystem(L"ENR-1", enrolled));
    EXPECT_EQ(L"uid-e1", enrolled.GetTarvoClientUID());
    EXPECT_EQ(L"acct-e1", enrolled.GetTarvoAccountUID());
    EXPECT_EQ(L"Kelmar \u65e5 Team", enrolled.GetTarvoAccountName());
    auto records = RecordsSince(before);
    ASSERT_EQ(1u, records.size());
    ExpectFields({{"action", "1"}, {"enroll", "ENR-1"}}, records[0], "enroll");

    TarvoEnrollResultData noName;
    ASSERT_EQ(0, Control().EnrollSystem(L"ENR-2", noName));
    EXPECT_EQ(L"acct-e2", noName.GetTarvoAccountUID());
    EXPECT_EQ(L"", noName.GetTarvoAccountName());

    TarvoEnrollResultData invited;
    invited.SetTarvoAccountUID(L"acct-before");
    before = RecordCount();
    ASSERT_EQ(0, Control().AcceptInvitation(L"INV-1", invited));
    EXPECT_EQ(L"uid-i1", invited.GetTarvoClientUID());
    EXPECT_EQ(L"acct-before", invited.GetTarvoAccountUID());  // left as it was
    EXPECT_EQ(L"Invited & Co", invited.GetTarvoAccountName());
    records = RecordsSince(before);
    ASSERT_EQ(1u, records.size());
    ExpectFields({{"action", "1"}, {"invite", "INV-1"}}, records[0], "invite");
    EXPECT_EQ("urlencoded", records[0].form);

    // An unknown code is a console error, which these operations do not expect.
    TarvoEnrollResultData untouched;
    untouched.SetTarvoClientUID(L"kept");
    EXPECT_EQ(TarvoUnexpectedType, Control().EnrollSystem(L"NO-SUCH", untouched));
    EXPECT_EQ(TarvoUnexpectedType, Control().AcceptInvitation(L"ENR-1", untouched));
    EXPECT_EQ(L"kept", untouched.GetTarvoClientUID());
}

TEST_F(ConsoleTest, EnrolmentAnswersWithoutIdentitiesAreMalformed) {
    struct Case {
        const char* body;
        bool invite;
        int result;
    } cases[] = {
        {"<Response type=\"1\"><UID>u</UID><AccountName>n</AccountName></Response>", false,
         TarvoBadData},
        {"<Response type=\"1\"><UID></UID><AccountUID>a</AccountUID></Response>", false,
         TarvoBadData},
        {"<Response type=\"1\"><AccountName>n</AccountName></Response>", true, TarvoBadData},
        {"<Response type=\"1\"><UID>u</UID></Response>", true, 0},
        {"<Response type=\"2\"><UID>u</UID></Response>", true, TarvoUnexpectedType},
    };
    for (const auto& c : cases) {
        ASSERT_TRUE(Console().Fault("answer", c.body));
        TarvoEnrollResultData data;
        data.SetTarvoClientUID(L"kept");
        const int result =
            c.invite ? Control().AcceptInvitation(L"X", data) : Control().EnrollSystem(L"X", data);
        EXPECT_EQ(c.result, result) << c.body;
        EXPECT_EQ(c.result == 0 ? L"u" : L"kept", data.GetTarvoClientUID()) << c.body;
    }
}

TEST_F(ConsoleTest, RevokedAndDroppedIdentitiesGetErrorFive) {
    EXPECT_EQ(0, Control().SendProfileTypeSetting(L"uid-r", 2));
    ASSERT_TRUE(Console().Revoke("uid-r"));
    EXPECT_EQ(TarvoRevoked, Control().SendProfileTypeSetting(L"uid-r", 2));
    TarvoResponseList keys;
    EXPECT_EQ(TarvoRevoked, Control().RequestEvalCensus(L"uid-r", keys));
    TarvoMessageList* messages = nullptr;
    EXPECT_EQ(TarvoRevoked, Control().RequestTarvoMessages(L"uid-r", &messages));
    EXPECT_EQ(nullptr, messages);

    // After the drop command the console no longer knows the computer.
    EXPECT_EQ(0, Control().SendDropSystemCommand(L"acct-d", L"uid-d"));
    EXPECT_EQ(TarvoRevoked, Control().SendClientEvent(L"uid-d", ClientEventNone));
}

TEST_F(ConsoleTest, ConnectionTestReadsTheStatus) {
    EXPECT_EQ(0, Control().TestTarvoConnection());
    ASSERT_TRUE(Console().SetStatus("MAINTENANCE"));
    EXPECT_EQ(TarvoStatusNotOk, Control().TestTarvoConnection());
    ASSERT_TRUE(Console().SetStatus("OK"));
    EXPECT_EQ(0, Control().TestTarvoConnection());
}

TEST_F(ConsoleTest, TransportFailures) {
    // Nothing listens on this port.
    TarvoNetControl nowhere(L"Vostrel Tessik", L"localhost:1", L"/tarvo");
    EXPECT_EQ(TarvoSendFailed, nowhere.TestTarvoConnection());
    TarvoNetControl malformed(L"Vostrel Tessik", L"localhost:notaport", L"/tarvo");
    EXPECT_EQ(TarvoConnectFailed, malformed.TestTarvoConnection());
    // Another path: the stand-in has no console there and answers 404, empty.
    TarvoNetControl elsewhere(L"Vostrel Tessik", Host(), L"/elsewhere");
    EXPECT_EQ(TarvoEmptyAnswer, elsewhere.TestTarvoConnection());
}
