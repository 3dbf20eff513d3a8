// Alerts through the Alert table: every kind saved and loaded unchanged, and
// read back through the getters of the class its type calls for.

#include <gtest/gtest.h>

#include <regex>
#include <string>

#include "MainDatabaseFixture.h"
#include "TRVUtilities/Text.h"
#include "VostrelUtil/VostrelAlert.h"

using namespace VostrelUtil;

namespace {

// Texts with a quotation mark and Japanese characters, as entry names and
// account names come from the registry.
const std::wstring kUser = L"S-1-5-21-1004336348-1177238915-682003330-1001";
const std::wstring kEntry = L"O'Brien \u8D77\u52D5\u30D7\u30ED\u30B0\u30E9\u30E0 \"Updater\"";
const std::wstring kAccount = L"\u7530\u4E2D's \u30A2\u30AB\u30A6\u30F3\u30C8";

// The nine fields as a row holds them.
struct Fields {
    int type;
    std::wstring str1, str2, str3;
    int int1, int2, int3;
};

// The base has no getters for the named fields: they are read as the
// load-point alert names them (the classes add no fields). No getter shows
// the third text.
Fields FieldsOf(const VostrelAutorunAlert& a) {
    return {a.GetAlertType(),    a.GetUserNameW(),     a.GetEntryName(), L"",
            a.GetLoadPointKey(), a.GetLoadPointType(), a.GetEvalResult()};
}

}  // namespace

class Alerts : public MainDatabaseTest {
protected:
    // The key of the newest row.
    int LastKey() {
        AlertResultTable rows;
        if (!db.RequestAlertEntries(rows, 0)) return 0;
        return rows.GetKey(static_cast<int>(rows.GetRowCount()) - 1);
    }
    // The row as the table holds it, read through the database layer here.
    Fields Row(int key) {
        AlertResultTable rows;
        EXPECT_EQ(db.FindAlertEntry(key, rows), 1);
        return {rows.GetAlertType(0), rows.GetStrVal1(0), rows.GetStrVal2(0), rows.GetStrVal3(0),
                rows.GetIntVal1(0),   rows.GetIntVal2(0), rows.GetIntVal3(0)};
    }
};

void ExpectFields(const Fields& actual, const Fields& expected) {
    EXPECT_EQ(actual.type, expected.type);
    EXPECT_EQ(actual.str1, expected.str1);
    EXPECT_EQ(actual.str2, expected.str2);
    EXPECT_EQ(actual.str3, expected.str3);
    EXPECT_EQ(actual.int1, expected.int1);
    EXPECT_EQ(actual.int2, expected.int2);
    EXPECT_EQ(actual.int3, expected.int3);
}

TEST_F(Alerts, EveryLoadPointAlertSavesAndLoadsUnchanged) {
    struct Case {
        const char* what;
        void (*set)(VostrelAutorunAlert&);
        Fields row;
    };
    const Case cases[] = {
        {"evaluated",
         [](VostrelAutorunAlert& a) { a.SetEvalValues(41, 2, 87, kUser, kEntry, 0); },
         {1, kUser, kEntry, L"", 41, 2, 87}},
        {"evaluated, flagged",
         [](VostrelAutorunAlert& a) { a.SetEvalValues(42, 65, -3, kUser, kEntry, 9); },
         {6, kUser, kEntry, L"", 42, 65, -3}},
        {"quarantined",
         [](VostrelAutorunAlert& a) { a.SetQuarantineValues(43, 12, L"ControlSet001", kEntry, 0); },
         {2, L"ControlSet001", kEntry, L"", 43, 12, 0}},
        {"quarantined by the console",
         [](VostrelAutorunAlert& a) { a.SetQuarantineValues(44, 12, L"", kEntry, 1); },
         {3, L"", kEntry, L"", 44, 12, 0}},
        {"deleted",
         [](VostrelAutorunAlert& a) { a.SetDeleteValues(45, 1, kUser, kEntry, 0); },
         {4, kUser, kEntry, L"", 45, 1, 0}},
        {"deleted by the console",
         [](VostrelAutorunAlert& a) { a.SetDeleteValues(46, 1, kUser, kEntry, -1); },
         {5, kUser, kEntry, L"", 46, 1, 0}},
        {"deleted from quarantine",
         [](VostrelAutorunAlert& a) { a.SetQuarantineDeleteValues(47, 30, kUser, kEntry, 0); },
         {8, kUser, kEntry, L"", 47, 30, 0}},
        {"deleted from quarantine by the console",
         [](VostrelAutorunAlert& a) { a.SetQuarantineDeleteValues(48, 30, kUser, kEntry, 2); },
         {9, kUser, kEntry, L"", 48, 30, 0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        VostrelAutorunAlert alert;
        c.set(alert);
        ASSERT_EQ(alert.Save(&db), 1);
        const int key = LastKey();
        ASSERT_GT(key, 0);
        ExpectFields(Row(key), c.row);  // the columns as stored

        VostrelAutorunAlert loaded;
        ASSERT_EQ(loaded.Load(&db, key), 1);
        EXPECT_EQ(loaded.GetAlertKey(), key);
        ExpectFields(FieldsOf(loaded), c.row);
        EXPECT_TRUE(std::regex_match(TRVUtilities::WideToUtf8(loaded.GetAlertTime()),
                                     std::regex(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)")))
            << TRVUtilities::WideToUtf8(loaded.GetAlertTime());
    }
}

TEST_F(Alerts, NonEvaluationSettersKeepTheScore) {
    VostrelAutorunAlert alert;
    alert.SetEvalValues(1, 2, 75, kUser, kEntry, 0);
    alert.SetQuarantineValues(3, 4, L"u", L"e", 0);
    EXPECT_EQ(alert.GetAlertType(), ALERT_QUARANTINED);
    EXPECT_EQ(alert.GetLoadPointKey(), 3);
    EXPECT_EQ(alert.GetLoadPointType(), 4);
    EXPECT_EQ(alert.GetEvalResult(), 75);
    EXPECT_EQ(alert.GetUserNameW(), L"u");
    EXPECT_EQ(alert.GetEntryName(), L"e");
}

TEST_F(Alerts, ProfileChangeAlerts) {
    // Without its setters: type 10 and two zeros.
    VostrelProfileChangeAlert bare;
    ASSERT_EQ(bare.Save(&db), 1);
    ExpectFields(Row(LastKey()), {10, L"", L"", L"", 0, 0, 0});

    VostrelProfileChangeAlert change;
    change.SetOldProfileType(TESSIK_PROFILE_NONE);
    change.SetNewProfileType(TESSIK_PROFILE_ELEVATED);
    ASSERT_EQ(change.Save(&db), 1);
    const int key = LastKey();
    ExpectFields(Row(key), {10, L"", L"", L"", -1, 3, 0});

    VostrelProfileChangeAlert profile;
    profile.SetOldProfileType(TESSIK_PROFILE_LOCKDOWN);
    ASSERT_EQ(profile.Load(&db, key), 1);
    EXPECT_EQ(profile.GetAlertType(), ALERT_PROFILE_CHANGED);
    EXPECT_EQ(profile.GetOldProfileType(), TESSIK_PROFILE_NONE);
    EXPECT_EQ(profile.GetNewProfileType(), TESSIK_PROFILE_ELEVATED);
}

TEST_F(Alerts, ManagementConsoleAlerts) {
    struct Case {
        int byUser;  // -1: attach
        Fields row;
        int userInstigated;
    };
    const Case cases[] = {
        {-1, {11, kAccount, L"", L"", 0, 0, 0}, 0},
        {0, {12, kAccount, L"", L"", 0, 0, 0}, 0},
        {1, {12, kAccount, L"", L"", 1, 0, 0}, 1},
        {5, {12, kAccount, L"", L"", 1, 0, 0}, 1},  // any non-zero is stored as 1
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.byUser);
        VostrelTarvoAlert alert;
        if (c.byUser < 0) {
            alert.SetTarvoAttachValues(kAccount);
        } else {
            alert.SetTarvoDetachValues(kAccount, c.byUser);
        }
        EXPECT_EQ(alert.IsUserInstigatedDetach(), c.userInstigated);
        ASSERT_EQ(alert.Save(&db), 1);
        const int key = LastKey();
        ExpectFields(Row(key), c.row);

        VostrelTarvoAlert tarvo;
        ASSERT_EQ(tarvo.Load(&db, key), 1);
        EXPECT_EQ(tarvo.GetAlertType(), c.row.type);
        EXPECT_EQ(tarvo.GetAccountName(), kAccount);
        EXPECT_EQ(tarvo.IsUserInstigatedDetach(), c.userInstigated);
    }
}

TEST_F(Alerts, RowsOfOtherWritersLoadAsTheyAre) {
    // A row no class writes: type 7, the third text set, integers beyond a
    // setter's reach.
    ASSERT_EQ(
        db.AddAlertEntry(7, L"a'b", L"\u65E5\u672C", L"third", -2147483647 - 1, 2147483647, -1), 1);
    const int key = LastKey();
    VostrelAutorunAlert named;
    ASSERT_EQ(named.Load(&db, key), 1);
    EXPECT_EQ(named.GetAlertType(), ALERT_UNUSED);
    EXPECT_EQ(named.GetUserNameW(), L"a'b");
    EXPECT_EQ(named.GetEntryName(), L"\u65E5\u672C");
    EXPECT_EQ(named.GetLoadPointKey(), -2147483647 - 1);
    EXPECT_EQ(named.GetLoadPointType(), 2147483647);
    EXPECT_EQ(named.GetEvalResult(), -1);

    // Saved again, the third text goes along with the rest.
    ASSERT_EQ(named.Save(&db), 1);
    ExpectFields(Row(LastKey()),
                 {7, L"a'b", L"\u65E5\u672C", L"third", -2147483647 - 1, 2147483647, -1});
}

TEST_F(Alerts, TwoSavesAreTwoRowsAndSaveKeepsTheAlertAsItWas) {
    VostrelAutorunAlert alert;
    alert.SetDeleteValues(5, 6, kUser, kEntry, 0);
    ASSERT_EQ(alert.Save(&db), 1);
    const int first = LastKey();
    ASSERT_EQ(alert.Save(&db), 1);
    const int second = LastKey();
    EXPECT_NE(first, second);
    ExpectFields(Row(first), Row(second));
    // Save neither takes the new key nor the time.
    EXPECT_EQ(alert.GetAlertKey(), 0);
    EXPECT_EQ(alert.GetAlertTime(), L"");
}

TEST_F(Alerts, LoadingFromATableAndCopying) {
    VostrelAutorunAlert a;
    a.SetEvalValues(10, 11, 12, L"u1", L"e1", 0);
    ASSERT_EQ(a.Save(&db), 1);
    VostrelTarvoAlert b;
    b.SetTarvoAttachValues(kAccount);
    ASSERT_EQ(b.Save(&db), 1);

    AlertResultTable rows;
    ASSERT_EQ(db.RequestAlertEntries(rows, 0), 1);
    ASSERT_EQ(rows.GetRowCount(), 2u);
    VostrelAutorunAlert second;
    second.Load(rows, 1);
    EXPECT_EQ(second.GetAlertKey(), rows.GetKey(1));
    EXPECT_EQ(second.GetAlertType(), ALERT_TARVO_ATTACHED);
    EXPECT_EQ(second.GetAlertTime(), rows.GetAlertTime(1));

    // A row the table does not hold leaves the alert as it was.
    VostrelAutorunAlert untouched = second;
    untouched.Load(rows, 2);
    untouched.Load(rows, -1);
    EXPECT_EQ(untouched.GetAlertKey(), second.GetAlertKey());
    ExpectFields(FieldsOf(untouched), FieldsOf(second));
    EXPECT_EQ(untouched.GetAlertTime(), second.GetAlertTime());

    // Copies carry all nine fields, key and time included.
    VostrelAutorunAlert first;
    first.Load(rows, 0);
    VostrelAutorunAlert copy(first);
    EXPECT_EQ(copy.GetAlertKey(), first.GetAlertKey());
    EXPECT_EQ(copy.GetAlertTime(), first.GetAlertTime());
    ExpectFields(FieldsOf(copy), {1, L"u1", L"e1", L"", 10, 11, 12});
    copy = second;
    EXPECT_EQ(copy.GetAlertKey(), second.GetAlertKey());
    ExpectFields(FieldsOf(copy), FieldsOf(second));
}

TEST_F(Alerts, FailuresAreResultsAndChangeNothing) {
    VostrelTarvoAlert alert;
    alert.SetTarvoAttachValues(kAccount);
    EXPECT_EQ(alert.Save(nullptr), 0);
    EXPECT_EQ(alert.Load(nullptr, 1), 0);
    // No such row: the alert keeps what it held.
    EXPECT_EQ(alert.Load(&db, 999), 0);
    EXPECT_EQ(alert.GetAlertType(), ALERT_TARVO_ATTACHED);
    EXPECT_EQ(alert.GetAccountName(), kAccount);

    // A read-only connection cannot insert: 0, and no row appears.
    VostrelDatabase reader(nullptr);
    ASSERT_EQ(reader.OpenDatabase(Path(), 1), 1);
    EXPECT_EQ(alert.Save(&reader), 0);
    EXPECT_EQ(LastKey(), 0);
}
