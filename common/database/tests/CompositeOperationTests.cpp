// Operations that write several rows either finish or leave nothing behind.
// A trigger that raises makes one of their statements fail on purpose; the
// trigger is created through a second connection, as another program would.

#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <string>
#include <tuple>

#include "MainDatabaseFixture.h"

using eventstest::MainDatabaseTest;

namespace {

struct Failure {
    const char* name;
    // "BEFORE DELETE ON Indirection" and the like.
    const char* when;
    // The operation under test, on the load point prepared by the test (with an
    // indirection and two notices) or on a bare one.
    std::function<int(VostrelDatabase&, int loadPoint, int bare)> run;
    int failureResult;
    // The operation whose statement failed first, as its log line names it.
    const wchar_t* failedOperation;
};

const Failure kFailures[] = {
    {"remove: load point row", "BEFORE DELETE ON LoadPoints",
     [](VostrelDatabase& db, int lp, int) { return db.RemoveLoadPoint(lp); }, 0,
     L"RemoveLoadPointEntry"},
    {"remove: indirection", "BEFORE DELETE ON Indirection",
     [](VostrelDatabase& db, int lp, int) { return db.RemoveLoadPoint(lp); }, 0,
     L"RemoveLoadPointsIndirectionEntry"},
    {"remove: notice", "BEFORE DELETE ON Notify",
     [](VostrelDatabase& db, int lp, int) { return db.RemoveLoadPoint(lp); }, 0,
     L"RemoveNotifyEntry"},
    {"remove: list", "BEFORE DELETE ON NotifyList",
     [](VostrelDatabase& db, int lp, int) { return db.RemoveLoadPoint(lp); }, 0,
     L"RemoveLoadPointsNotifyListEntry"},
    {"remove list alone: list", "BEFORE DELETE ON NotifyList",
     [](VostrelDatabase& db, int lp, int) { return db.RemoveLoadPointsNotifyListEntry(lp); }, 0,
     L"RemoveLoadPointsNotifyListEntry"},
    {"add load point: its list", "BEFORE INSERT ON NotifyList",
     [](VostrelDatabase& db, int, int) {
         return db.AddLoadPointEntry(5, L"u", L"new", L"c", L"d");
     },
     -1, L"AddNotifyListEntry"},
    {"add indirection: back-link", "BEFORE UPDATE ON LoadPoints",
     [](VostrelDatabase& db, int, int bare) { return db.AddIndirectionEntry(bare, L"n", L"c"); },
     -1, L"UpdateLoadPointEntryIndirectionKey"},
    {"add notice: list update", "BEFORE UPDATE ON NotifyList",
     [](VostrelDatabase& db, int lp, int) { return db.AddNotifyEntry(lp, 3, L"info"); }, -1,
     L"AddNotifyKeyToNotifyList"},
};

// Everything the operations above can touch.
std::string Snapshot(dbtest::RawDatabase& raw) {
    return raw
        .Column(
            "SELECT (SELECT group_concat(KEY || ':' || INDIRECTION_KEY) FROM LoadPoints) || '/' || "
            "(SELECT group_concat(KEY || ':' || LP_KEY) FROM Indirection) || '/' || "
            "(SELECT group_concat(KEY || ':' || NOTIFY_KEYS) FROM NotifyList) || '/' || "
            "(SELECT group_concat(KEY) FROM Notify)")
        .at(0);
}

}  // namespace

class CompositeFailure : public MainDatabaseTest,
                         public testing::WithParamInterface<std::tuple<int, bool>> {};

TEST_P(CompositeFailure, LeavesNothingBehindAndReportsTheFirstFailure) {
    const Failure& failure = kFailures[std::get<0>(GetParam())];
    const bool inCallersTransaction = std::get<1>(GetParam());

    const int lp = Db().AddLoadPointEntry(9, L"S-1-5-18", L"target", L"t.exe", L"T");
    ASSERT_GT(Db().AddIndirectionEntry(lp, L"i", L"ic"), 0);
    ASSERT_GT(Db().AddNotifyEntry(lp, 1, L"one"), 0);
    ASSERT_GT(Db().AddNotifyEntry(lp, 1, L"two"), 0);
    const int bare = Db().AddLoadPointEntry(5, L"u", L"bare", L"c", L"d");
    ASSERT_GT(bare, 0);
    Raw().Exec(std::string("CREATE TRIGGER injected ") + failure.when +
               " BEGIN SELECT RAISE(ABORT, 'injected failure'); END");
    const std::string before = Snapshot(Raw());

    int callersRow = 0;
    if (inCallersTransaction) {
        ASSERT_EQ(Db().BeginTransaction(), 1);
        callersRow = Db().AddChangeEventEntry(lp, 0, EVENT_LP_REFRESH);
        ASSERT_GT(callersRow, 0);
    }
    EXPECT_EQ(failure.run(Db(), lp, bare), failure.failureResult);
    if (inCallersTransaction) {
        // The caller's transaction is still open and keeps its own work.
        EXPECT_EQ(Db().EndTransaction(), 1);
        EXPECT_EQ(
            Int("SELECT COUNT(*) FROM ChangeEvents WHERE KEY = " + std::to_string(callersRow)), 1);
    }

    Raw().Exec("DROP TRIGGER injected");
    EXPECT_EQ(Snapshot(Raw()), before);
    EXPECT_EQ(FirstErrorLine(),
              std::wstring(L"ERROR(") + failure.failedOperation + L"): injected failure");
    EXPECT_EQ(Db().GetErrorMessage(), L"injected failure");
    // Undoing the unit wrote no further failure.
    EXPECT_EQ(LogText().find(L"ERROR(", LogText().find(L"ERROR(") + 1), std::wstring::npos);
}

INSTANTIATE_TEST_SUITE_P(Operations, CompositeFailure,
                         testing::Combine(testing::Range(0, static_cast<int>(std::size(kFailures))),
                                          testing::Bool()),
                         [](const testing::TestParamInfo<std::tuple<int, bool>>& info) {
                             std::string name = kFailures[std::get<0>(info.param)].name;
                             for (char& c : name) {
                                 if (!isalnum(static_cast<unsigned char>(c))) c = '_';
                             }
                             return name + (std::get<1>(info.param) ? "_inTransaction" : "_alone");
                         });

using CompositeSuccess = MainDatabaseTest;

// Inside the caller's transaction the operations add to it; its rollback
// takes their rows with it.
TEST_F(CompositeSuccess, BelongToTheCallersTransaction) {
    ASSERT_EQ(Db().BeginTransaction(), 1);
    const int lp = Db().AddLoadPointEntry(9, L"", L"x", L"", L"");
    ASSERT_GT(lp, 0);
    ASSERT_GT(Db().AddIndirectionEntry(lp, L"i", L"c"), 0);
    ASSERT_GT(Db().AddNotifyEntry(lp, 1, L"n"), 0);
    ASSERT_EQ(Db().RollbackTransaction(), 1);
    EXPECT_EQ(Count("LoadPoints") + Count("Indirection") + Count("NotifyList") + Count("Notify"),
              0);
}
