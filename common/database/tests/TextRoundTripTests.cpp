// Texts that break naive statement building or encoding go through every add
// and find of these tables unchanged, and the finds match them exactly.

#include <gtest/gtest.h>

#include <string>

#include "MainDatabaseFixture.h"

using eventstest::MainDatabaseTest;

class AwkwardText : public MainDatabaseTest, public testing::WithParamInterface<std::wstring> {};

TEST_P(AwkwardText, GoesThroughAddAndFindUnchanged) {
    const std::wstring t = GetParam();
    const std::wstring user = t + L"u", name = t + L"n", cmd = t + L"c", shown = t + L"d";

    const int lp = Db().AddLoadPointEntry(4, user, name, cmd, shown);
    ASSERT_GT(lp, 0);
    LoadPointResultTable points;
    ASSERT_EQ(Db().FindLoadPointEntry(4, user, name, points), 1);
    ASSERT_EQ(points.GetRowCount(), 1u);
    EXPECT_EQ(points.GetKey(0), lp);
    EXPECT_EQ(points.GetUserID(0), user);
    EXPECT_EQ(points.GetEntryName(0), name);
    EXPECT_EQ(points.GetCommandLine(0), cmd);
    EXPECT_EQ(points.GetDisplayName(0), shown);
    LoadPointResultTable truncated;
    EXPECT_EQ(Db().FindLoadPointEntry(4, user, t, truncated), 0);

    ASSERT_GT(Db().AddIndirectionEntry(lp, t + L"i", t + L"ic"), 0);
    IndirectionResultTable indirection;
    ASSERT_EQ(Db().FindIndirectionEntryByLoadPoint(lp, indirection), 1);
    EXPECT_EQ(indirection.GetEntryName(0), t + L"i");
    EXPECT_EQ(indirection.GetCommandLine(0), t + L"ic");

    const int notice = Db().AddNotifyEntry(lp, 2, t);
    NotifyResultTable notices;
    ASSERT_EQ(Db().FindNotifyEntry(notice, notices), 1);
    EXPECT_EQ(notices.GetInfo(0), t);

    const int event = Db().AddChangeEventEntry(t, lp, 0, EVENT_LP_CHANGED);
    ASSERT_GT(event, 0);
    ChangeEventResultTable events;
    ASSERT_EQ(Db().FindChangeEventEntry(event, events), 1);
    EXPECT_EQ(events.GetEventTime(0), t);

    LoadPointExtEventData details;
    details.SetChangedValues(t + L"new", t + L"old", t + L"shown");
    details.SetLoadPointValues(4, name, user);
    details.SetChangeEventKey(event);
    details.SetParam3(-7);
    ASSERT_EQ(Db().AddExtendedEventEntry(details), 1);
    ExtendedEventResultTable stored;
    ASSERT_EQ(Db().FindExtendedEventEntryWithChangeKey(event, stored), 1);
    const ExtendedEventData back(stored, 0);
    EXPECT_EQ(back.GetChangeEventKey(), event);
    EXPECT_EQ(back.GetExEventType(), 2);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(back.GetParam(i), details.GetParam(i)) << i;

    ASSERT_GT(Db().AddQuarantineEntry(points, indirection, t + L"g"), 0);
    QuarantineResultTable quarantine;
    ASSERT_EQ(Db().FindQuarantineEntry(4, user, name, quarantine), 1);
    EXPECT_EQ(quarantine.GetUserID(0), user);
    EXPECT_EQ(quarantine.GetEntryName(0), name);
    EXPECT_EQ(quarantine.GetCommandLine(0), cmd);
    EXPECT_EQ(quarantine.GetDisplayName(0), shown);
    EXPECT_EQ(quarantine.GetIndirectionName(0), t + L"i");
    EXPECT_EQ(quarantine.GetIndirectionCommandLine(0), t + L"ic");
    EXPECT_EQ(quarantine.GetRestoreGUID(0), t + L"g");
    ASSERT_EQ(Db().AddQuarantineRestoreTargetPath(quarantine.GetKey(0), t + L"p"), 1);
    QuarantineResultTable withPath;
    ASSERT_EQ(Db().FindQuarantineEntry(quarantine.GetKey(0), withPath), 1);
    EXPECT_EQ(withPath.GetRestoreTargetPath(0), t + L"p");

    EXPECT_EQ(Count("LoadPoints"), 1);  // nothing in the texts ran as SQL
    EXPECT_EQ(FirstErrorLine(), L"");
}

INSTANTIATE_TEST_SUITE_P(Texts, AwkwardText,
                         testing::Values(std::wstring(L"it's \"quoted\" ''"),
                                         std::wstring(L"スタートアップ 検疫"),
                                         std::wstring(L"smile \xD83D\xDE00 pair"),
                                         std::wstring(L"x'); DROP TABLE LoadPoints;--")));
