// Notification lists and the notices they name.

#include <gtest/gtest.h>

#include <list>
#include <string>

#include "MainDatabaseFixture.h"

using eventstest::MainDatabaseTest;
using NotifyLists = MainDatabaseTest;

TEST_F(NotifyLists, NoticesAreListedInTheOrderAdded) {
    const int lp = Db().AddLoadPointEntry(1, L"", L"e", L"", L"");
    const int a = Db().AddNotifyEntry(lp, 1, L"a");
    const int b = Db().AddNotifyEntry(lp, 2, L"b");
    const int c = Db().AddNotifyEntry(lp, 3, L"c");
    ASSERT_GT(a, 0);

    NotifyListResultTable list;
    ASSERT_EQ(Db().FindNotifyListEntry(lp, list), 1);
    EXPECT_EQ(list.GetNotifyKeys(0),
              std::to_wstring(a) + L"," + std::to_wstring(b) + L"," + std::to_wstring(c));
    std::list<int> keys = {99};
    EXPECT_EQ(list.GetNotifyKeyList(keys, 0), 1);
    EXPECT_EQ(keys, (std::list<int>{99, a, b, c}));

    NotifyResultTable notice;
    ASSERT_EQ(Db().FindNotifyEntry(b, notice), 1);
    EXPECT_EQ(notice.GetKey(0), b);
    EXPECT_EQ(notice.GetListKey(0), lp);
    EXPECT_EQ(notice.GetNotifyType(0), 2);
    EXPECT_EQ(notice.GetInfo(0), L"b");
    EXPECT_TRUE(eventstest::IsSqliteDateTime(notice.GetNotifyTime(0))) << notice.GetNotifyTime(0);
}

TEST_F(NotifyLists, MissingListsAreNoFailure) {
    // A notice for a load point without a list is kept and listed nowhere.
    const int orphan = Db().AddNotifyEntry(4242, 1, L"orphan");
    EXPECT_GT(orphan, 0);
    EXPECT_EQ(Count("NotifyList"), 0);
    EXPECT_EQ(Db().AddNotifyKeyToNotifyList(4242, orphan), 0);
    EXPECT_EQ(Db().RemoveLoadPointsNotifyListEntry(4242), 0);
    EXPECT_EQ(Count("Notify"), 1);
    EXPECT_EQ(FirstErrorLine(), L"");
}

TEST_F(NotifyLists, AKeyListedTwiceIsRemovedOnce) {
    const int lp = Db().AddLoadPointEntry(1, L"", L"e", L"", L"");
    const int notice = Db().AddNotifyEntry(lp, 1, L"n");
    EXPECT_EQ(Db().AddNotifyKeyToNotifyList(lp, notice), 1);
    EXPECT_EQ(Text("SELECT NOTIFY_KEYS FROM NotifyList"),
              std::to_string(notice) + "," + std::to_string(notice));
    EXPECT_EQ(Db().RemoveLoadPointsNotifyListEntry(lp), 1);
    EXPECT_EQ(Count("Notify"), 0);
    EXPECT_EQ(Count("NotifyList"), 0);
    EXPECT_EQ(FirstErrorLine(), L"");
}

TEST_F(NotifyLists, AnEmptyListRemovesOnlyItself) {
    const int lp = Db().AddLoadPointEntry(1, L"", L"e", L"", L"");
    Raw().Exec("INSERT INTO Notify (LIST_KEY, INFO) VALUES (" + std::to_string(lp) +
               ", 'unlisted')");
    EXPECT_EQ(Db().RemoveLoadPointsNotifyListEntry(lp), 1);
    EXPECT_EQ(Count("NotifyList"), 0);
    EXPECT_EQ(Count("Notify"), 1);
    EXPECT_EQ(Count("LoadPoints"), 1);
}

TEST_F(NotifyLists, ASecondListForOneKeyIsRefused) {
    const int lp = Db().AddLoadPointEntry(1, L"", L"e", L"", L"");
    const int notice = Db().AddNotifyEntry(lp, 1, L"n");
    EXPECT_EQ(Db().AddNotifyListEntry(lp), -1);
    EXPECT_NE(FirstErrorLine().find(L"ERROR(AddNotifyListEntry): UNIQUE constraint failed"),
              std::wstring::npos)
        << FirstErrorLine();
    EXPECT_EQ(Text("SELECT NOTIFY_KEYS FROM NotifyList"), std::to_string(notice));
    EXPECT_EQ(Db().AddNotifyListEntry(lp + 50), lp + 50);
}

TEST_F(NotifyLists, RemovingANoticeLeavesItsKeyListed) {
    const int lp = Db().AddLoadPointEntry(1, L"", L"e", L"", L"");
    const int notice = Db().AddNotifyEntry(lp, 1, L"n");
    EXPECT_EQ(Db().RemoveNotifyEntry(notice), 1);
    EXPECT_EQ(Db().RemoveNotifyEntry(notice), 1);
    NotifyResultTable none;
    EXPECT_EQ(Db().FindNotifyEntry(notice, none), 0);
    EXPECT_EQ(Text("SELECT NOTIFY_KEYS FROM NotifyList"), std::to_string(notice));
}
