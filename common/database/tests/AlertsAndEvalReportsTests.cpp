// Alert, the vr_state progress row and EvalReport: what the protection
// service writes for the user interface to poll.

#include <regex>
#include <set>

#include "TRVUtilities/Text.h"

#include "DatabaseTesting.h"

using namespace dbtest;

namespace {

// The local time in SQLite's "YYYY-MM-DD HH:MM:SS" form.
std::string LocalStamp() {
    SYSTEMTIME t;
    GetLocalTime(&t);
    char text[32];
    std::snprintf(text, sizeof text, "%04u-%02u-%02u %02u:%02u:%02u", t.wYear, t.wMonth, t.wDay,
                  t.wHour, t.wMinute, t.wSecond);
    return text;
}

std::vector<int> AlertKeys(const AlertResultTable& table) {
    std::vector<int> keys;
    for (unsigned row = 0; row < table.GetRowCount(); ++row) keys.push_back(table.GetKey(row));
    return keys;
}

}  // namespace

class Alerts : public DatabaseTest {
protected:
    void SetUp() override {
        // SQLite takes local time from the C run time, which misreads some
        // TZ values that Wine passes on; the Win32 zone is the one to follow.
        _putenv("TZ=");
        _tzset();
        ASSERT_EQ(db_.OpenDatabase(File(L"Vostrel.data"), 0), 1);
    }
    VostrelDatabase db_{Settings()};
};

TEST_F(Alerts, AddRequestFromKeyAndFind) {
    const std::string before = LocalStamp();
    struct AlertRow {
        int type;
        std::wstring s1, s2, s3;
        int i1, i2, i3;
    };
    const AlertRow rows[] = {
        {7, L"it's", L"\u691c\u51fa", L"", 1, -2, 2147483647},
        {8, L"a''b", L"", L"x'); DROP TABLE Alert;--", 0, 0, 0},
        {7, L"", L"c", L"d", -2147483647 - 1, 5, 6},
        {9, L"e", L"f", L"g", 3, 4, 5},
    };
    for (const AlertRow& r : rows) {
        EXPECT_EQ(db_.AddAlertEntry(r.type, r.s1, r.s2, r.s3, r.i1, r.i2, r.i3), 1);
    }
    const std::string after = LocalStamp();

    AlertResultTable all;
    ASSERT_EQ(db_.RequestAlertEntries(all, 0), 1);
    ASSERT_EQ(all.GetRowCount(), 4u);
    const std::regex stamp(R"(\d{4}-\d\d-\d\d \d\d:\d\d:\d\d)");
    for (int i = 0; i < 4; ++i) {
        SCOPED_TRACE(i);
        const AlertRow& r = rows[i];
        EXPECT_EQ(all.GetKey(i), i + 1);
        EXPECT_EQ(all.GetAlertType(i), r.type);
        EXPECT_EQ(all.GetStrVal1(i), r.s1);
        EXPECT_EQ(all.GetStrVal2(i), r.s2);
        EXPECT_EQ(all.GetStrVal3(i), r.s3);
        EXPECT_EQ(all.GetIntVal1(i), r.i1);
        EXPECT_EQ(all.GetIntVal2(i), r.i2);
        EXPECT_EQ(all.GetIntVal3(i), r.i3);
        const std::string time = TRVUtilities::WideToUtf8(all.GetAlertTime(i));
        EXPECT_TRUE(std::regex_match(time, stamp)) << time;
        EXPECT_LE(before, time);
        EXPECT_LE(time, after);
    }

    // Keys from the first one asked for, ascending; the same table keeps
    // accumulating.
    AlertResultTable fromThree;
    ASSERT_EQ(db_.RequestAlertEntries(fromThree, 3), 1);
    EXPECT_EQ(AlertKeys(fromThree), (std::vector<int>{3, 4}));
    ASSERT_EQ(db_.RequestAlertEntries(fromThree, 2), 1);
    EXPECT_EQ(AlertKeys(fromThree), (std::vector<int>{3, 4, 2, 3, 4}));

    AlertResultTable beyond;
    EXPECT_EQ(db_.RequestAlertEntries(beyond, 5), 0);
    AlertResultTable negative;
    ASSERT_EQ(db_.RequestAlertEntries(negative, -3), 1);
    EXPECT_EQ(AlertKeys(negative), (std::vector<int>{1, 2, 3, 4}));

    AlertResultTable one;
    ASSERT_EQ(db_.FindAlertEntry(2, one), 1);
    ASSERT_EQ(one.GetRowCount(), 1u);
    EXPECT_EQ(one.GetStrVal1(0), L"a''b");
    EXPECT_EQ(one.GetStrVal3(0), L"x'); DROP TABLE Alert;--");
    AlertResultTable missing;
    EXPECT_EQ(db_.FindAlertEntry(99, missing), 0);
    EXPECT_EQ(Log().find(L"ERROR("), std::wstring::npos);
}

class ProgressRow : public DatabaseTest {
protected:
    void SetUp() override { ASSERT_EQ(db_.OpenDatabase(File(L"Vostrel.data"), 0), 1); }
    VostrelDatabase db_{Settings()};
};

TEST_F(ProgressRow, AddUpdateAndFind) {
    VRStateResultTable none;
    EXPECT_EQ(db_.FindVRStateEntry(1, none), 0);
    EXPECT_EQ(none.GetStateType(0), -1);
    EXPECT_EQ(none.GetValue1(0), L"");

    ASSERT_EQ(db_.AddVRStateEntry(1), 1);
    RawDatabase raw(File(L"Vostrel.data"));
    EXPECT_EQ(raw.Query("SELECT KEY, STATE_TYPE, VALUE_1, VALUE_2, VALUE_3 FROM vr_state"),
              (Rows{{"1", "0", "", "", ""}}));

    EXPECT_EQ(db_.AddVRStateEntry(1), 0) << "the key is taken";
    EXPECT_NE(Log().find(L"ERROR(AddVRStateEntry): "), std::wstring::npos);

    ASSERT_EQ(db_.UpdateVRStateEntry(1, 2002, L"5", L"0", L"10"), 1);
    VRStateResultTable row;
    ASSERT_EQ(db_.FindVRStateEntry(1, row), 1);
    EXPECT_EQ(row.GetKey(0), 1);
    EXPECT_EQ(row.GetStateType(0), 2002);
    EXPECT_EQ(row.GetValue1(0), L"5");
    EXPECT_EQ(row.GetValue2(0), L"0");
    EXPECT_EQ(row.GetValue3(0), L"10");

    // Texts of any kind are stored as given.
    ASSERT_EQ(db_.UpdateVRStateEntry(1, -4, L"it's", L"\u9032\u6357", L""), 1);
    VRStateResultTable texts;
    ASSERT_EQ(db_.FindVRStateEntry(1, texts), 1);
    EXPECT_EQ(texts.GetStateType(0), -4);
    EXPECT_EQ(texts.GetValue1(0), L"it's");
    EXPECT_EQ(texts.GetValue2(0), L"\u9032\u6357");
    EXPECT_EQ(texts.GetValue3(0), L"");
}

TEST_F(ProgressRow, UpdateOfAMissingRowSucceedsAndCreatesNothing) {
    EXPECT_EQ(db_.UpdateVRStateEntry(1, 3, L"1", L"2", L"3"), 1);
    VRStateResultTable row;
    EXPECT_EQ(db_.FindVRStateEntry(1, row), 0);
    RawDatabase raw(File(L"Vostrel.data"));
    EXPECT_EQ(raw.Column("SELECT COUNT(*) FROM vr_state"), std::vector<std::string>{"0"});
    EXPECT_EQ(Log().find(L"ERROR("), std::wstring::npos);
}

class EvalReports : public DatabaseTest {
protected:
    void SetUp() override { ASSERT_EQ(db_.OpenDatabase(File(L"Vostrel.data"), 0), 1); }
    static std::set<int> Keys(const EvalReportResultTable& table) {
        std::set<int> keys;
        for (unsigned row = 0; row < table.GetRowCount(); ++row) keys.insert(table.GetKey(row));
        return keys;
    }
    VostrelDatabase db_{Settings()};
};

TEST_F(EvalReports, NewestReportOfALoadPointIsTheHighestKey) {
    const int first = db_.AddEvalReportEntry(12, 340, 3, 1, L"a");
    const int other = db_.AddEvalReportEntry(13, 341, 1, 1, L"b");
    const int second = db_.AddEvalReportEntry(12, 342, 2, 0, L"c");
    const int third = db_.AddEvalReportEntry(12, 343, 1, 2, L"d");
    const int lastOther = db_.AddEvalReportEntry(13, 344, 1, 1, L"e");
    ASSERT_GT(first, 0);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);

    EvalReportResultTable newest;
    ASSERT_EQ(db_.FindEvalReportEntryWithLoadPointKey(12, newest, 1), 1);
    ASSERT_EQ(newest.GetRowCount(), 1u);
    EXPECT_EQ(newest.GetKey(0), third);
    EXPECT_EQ(newest.GetLPKey(0), 12);
    EXPECT_EQ(newest.GetChangeEventKey(0), 343);
    EXPECT_EQ(newest.GetEvalResult(0), 1);
    EXPECT_EQ(newest.GetZPRRating(0), 2);
    EXPECT_EQ(newest.GetEvalTags(0), L"d");
    EXPECT_EQ(newest.GetVResult(0), L"") << "added with VRESULT NULL";

    EvalReportResultTable all;
    ASSERT_EQ(db_.FindEvalReportEntryWithLoadPointKey(12, all, 0), 1);
    EXPECT_EQ(Keys(all), (std::set<int>{first, second, third}));

    EvalReportResultTable newestOther;
    ASSERT_EQ(db_.FindEvalReportEntryWithLoadPointKey(13, newestOther, 7), 1);
    EXPECT_EQ(Keys(newestOther), std::set<int>{lastOther});

    EvalReportResultTable none;
    EXPECT_EQ(db_.FindEvalReportEntryWithLoadPointKey(14, none, 1), 0);

    EvalReportResultTable byKey;
    ASSERT_EQ(db_.FindEvalReportEntry(other, byKey), 1);
    EXPECT_EQ(byKey.GetLPKey(0), 13);
    EvalReportResultTable every;
    ASSERT_EQ(db_.RequestEvalReportEntries(every), 1);
    EXPECT_EQ(every.GetRowCount(), 5u);
}

TEST_F(EvalReports, UpdatesByLoadPointChangeEveryReportOfIt) {
    const int a = db_.AddEvalReportEntry(12, 340, 3, 1, L"a");
    const int b = db_.AddEvalReportEntry(12, 341, 2, 0, L"b");
    const int c = db_.AddEvalReportEntry(13, 342, 1, 2, L"c");

    ASSERT_EQ(db_.UpdateEvalReportEntry(12, 350, 9, 4, L"tag 'one'"), 1);
    ASSERT_EQ(db_.UpdateEvalReportVResult(12, L"it's \u5b89\u5168"), 1);
    ASSERT_EQ(db_.UpdateEvalReportEntry(99, 1, 1, 1, L"none"), 1) << "no row is no failure";

    RawDatabase raw(File(L"Vostrel.data"));
    EXPECT_EQ(raw.Query("SELECT KEY, LP_KEY, CHANGE_EVENT_KEY, EVAL_RESULT, ZPR_RATING, "
                        "EVAL_TAGS, VRESULT FROM EvalReport ORDER BY KEY"),
              (Rows{{std::to_string(a), "12", "350", "9", "4", "tag 'one'",
                     "it's \xe5\xae\x89\xe5\x85\xa8"},
                    {std::to_string(b), "12", "350", "9", "4", "tag 'one'",
                     "it's \xe5\xae\x89\xe5\x85\xa8"},
                    {std::to_string(c), "13", "342", "1", "2", "c", "<null>"}}));

    // The entry update leaves the verdict alone; an empty verdict is stored
    // as an empty text, not NULL.
    ASSERT_EQ(db_.UpdateEvalReportEntry(12, 351, 0, 0, L"\"q\" ''"), 1);
    ASSERT_EQ(db_.UpdateEvalReportVResult(13, L""), 1);
    EXPECT_EQ(raw.Query("SELECT EVAL_TAGS, VRESULT, typeof(VRESULT) FROM EvalReport ORDER BY KEY"),
              (Rows{{"\"q\" ''", "it's \xe5\xae\x89\xe5\x85\xa8", "text"},
                    {"\"q\" ''", "it's \xe5\xae\x89\xe5\x85\xa8", "text"},
                    {"c", "", "text"}}));

    EvalReportResultTable back;
    ASSERT_EQ(db_.FindEvalReportEntryWithLoadPointKey(12, back, 1), 1);
    EXPECT_EQ(back.GetEvalTags(0), L"\"q\" ''");
    EXPECT_EQ(back.GetVResult(0), L"it's \u5b89\u5168");
    EXPECT_EQ(Log().find(L"ERROR("), std::wstring::npos);
}
