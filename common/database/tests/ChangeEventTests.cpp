// The change-event journal and the extended events attached to it.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "MainDatabaseFixture.h"

using eventstest::MainDatabaseTest;
using ChangeEvents = MainDatabaseTest;

namespace {
std::vector<int> Keys(const ChangeEventResultTable& table) {
    std::vector<int> keys;
    for (unsigned row = 0; row < table.GetRowCount(); ++row) {
        keys.push_back(table.GetKey(static_cast<int>(row)));
    }
    return keys;
}
}  // namespace

TEST_F(ChangeEvents, KeysLandInTheirColumnsWhateverTheArgumentOrder) {
    const int key = Db().AddChangeEventEntry(L"2013-04-02 10:11:12", 7, 3, 1);
    ASSERT_GT(key, 0);
    // The columns as another program reads them, by name and by position.
    EXPECT_EQ(Text("SELECT EVENT_TIME || '|' || PROCESS_ENTRY_KEY || '|' || LOAD_POINT_KEY "
                   "|| '|' || EVENT_TYPE FROM ChangeEvents WHERE KEY = " +
                   std::to_string(key)),
              "2013-04-02 10:11:12|3|7|1");
    ChangeEventResultTable table;
    ASSERT_EQ(Db().FindChangeEventEntry(key, table), 1);
    ChangeEventResultRow row;
    table.GetRow(row, 0);
    EXPECT_EQ(row.GetKey(), key);
    EXPECT_EQ(row.GetProcessEntryKey(), 3);
    EXPECT_EQ(row.GetLoadPointKey(), 7);
    EXPECT_EQ(row.GetEventType(), 1);
    EXPECT_EQ(row.GetEventTime(), L"2013-04-02 10:11:12");
}

TEST_F(ChangeEvents, WithoutATimeTheInsertIsStamped) {
    const int stamped = Db().AddChangeEventEntry(L"", 1, 2, EVENT_LP_ADDED);
    const int shortForm = Db().AddChangeEventEntry(1, 2, EVENT_LP_DELETED);
    for (int key : {stamped, shortForm}) {
        ChangeEventResultTable table;
        ASSERT_EQ(Db().FindChangeEventEntry(key, table), 1);
        EXPECT_TRUE(eventstest::IsSqliteDateTime(table.GetEventTime(0))) << table.GetEventTime(0);
        EXPECT_EQ(table.GetProcessEntryKey(0), 2);
        EXPECT_EQ(table.GetLoadPointKey(0), 1);
    }
}

TEST_F(ChangeEvents, RequestsReturnKeysFromTheFirstInAscendingOrder) {
    ChangeEventResultTable empty;
    EXPECT_EQ(Db().RequestChangeEvents(empty, 0), 0);
    EXPECT_EQ(Db().RequestLastChangeEvent(empty), 0);

    std::vector<int> all;
    for (int i = 0; i < 6; ++i) all.push_back(Db().AddChangeEventEntry(i, 0, EVENT_LP_CHANGED));
    ASSERT_EQ(Db().RemoveChangeEventEntry(all[2]), 1);
    const std::vector<int> left = {all[0], all[1], all[3], all[4], all[5]};

    struct Case {
        int firstKey;
        int maxRows;  // -1: the form without a bound
        std::vector<int> expected;
    };
    const Case cases[] = {
        {0, -1, left},
        {-4, -1, left},
        {all[1], -1, {all[1], all[3], all[4], all[5]}},
        {all[2], -1, {all[3], all[4], all[5]}},
        {all[5], -1, {all[5]}},
        {all[5] + 1, -1, {}},
        // A bound counts rows, not keys: the removed key leaves no hole.
        {0, 2, {all[0], all[1]}},
        {all[1], 2, {all[1], all[3]}},
        {all[2], 10, {all[3], all[4], all[5]}},
        {all[5] + 1, 3, {}},
        {0, 0, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.firstKey << " at most " << c.maxRows);
        ChangeEventResultTable table;
        const int found = c.maxRows < 0 ? Db().RequestChangeEvents(table, c.firstKey)
                                        : Db().RequestChangeEvents(table, c.firstKey, c.maxRows);
        EXPECT_EQ(found, c.expected.empty() ? 0 : 1);
        EXPECT_EQ(Keys(table), c.expected);
    }

    // Rows accumulate: a poll that finds nothing new still reports the rows held.
    ChangeEventResultTable held;
    ASSERT_EQ(Db().RequestChangeEvents(held, all[5]), 1);
    EXPECT_EQ(Db().RequestChangeEvents(held, all[5] + 1), 1);
    EXPECT_EQ(held.GetRowCount(), 1u);

    ChangeEventResultTable last;
    ASSERT_EQ(Db().RequestLastChangeEvent(last), 1);
    EXPECT_EQ(Keys(last), std::vector<int>{all[5]});
}

TEST_F(ChangeEvents, OneExtendedEventPerChangeEvent) {
    const int event = Db().AddChangeEventEntry(12, 5, EVENT_LP_CHANGED);
    LoadPointExtEventData first;
    first.SetChangedValues(L"new.exe", L"old.exe", L"Name");
    first.SetLoadPointValues(3, L"entry", L"S-1-5-18");
    first.SetChangeEventKey(event);
    first.SetParam3(5);
    ASSERT_EQ(Db().AddExtendedEventEntry(first), 1);

    LoadPointExtEventData second;
    second.SetDeletedValues(L"other", L"");
    second.SetChangeEventKey(event);
    EXPECT_EQ(Db().AddExtendedEventEntry(second), 0);
    EXPECT_EQ(FirstErrorLine(),
              L"ERROR(AddExtendedEventEntry): UNIQUE constraint failed: "
              L"ExtendedEvent.CHANGE_EVENT_KEY");

    ExtendedEventResultTable table;
    ASSERT_EQ(Db().FindExtendedEventEntryWithChangeKey(event, table), 1);
    ASSERT_EQ(table.GetRowCount(), 1u);
    const ExtendedEventData stored(table, 0);
    EXPECT_GT(stored.GetKey(), 0);
    EXPECT_EQ(stored.GetChangeEventKey(), event);
    EXPECT_EQ(stored.GetExEventType(), 2);
    EXPECT_EQ(stored.GetParam0AsInt(), 3);
    EXPECT_EQ(stored.GetParam1(), L"Name");
    EXPECT_EQ(stored.GetParam2(), L"S-1-5-18");
    EXPECT_EQ(stored.GetParam3AsInt(), 5);
    EXPECT_EQ(stored.GetParam4(), L"new.exe");
    EXPECT_EQ(stored.GetParam5(), L"old.exe");

    // A record built past the last row reads zeros and empty texts.
    const ExtendedEventData past(table, 1);
    EXPECT_EQ(past.GetKey(), 0);
    EXPECT_EQ(past.GetChangeEventKey(), 0);
    EXPECT_EQ(past.GetExEventType(), 0);
    for (int i = 0; i < 6; ++i) EXPECT_EQ(past.GetParam(i), L"") << i;

    // Removing the change event leaves its details.
    EXPECT_EQ(Db().RemoveChangeEventEntry(event), 1);
    EXPECT_EQ(Count("ExtendedEvent"), 1);
    ChangeEventResultTable gone;
    EXPECT_EQ(Db().FindChangeEventEntry(event, gone), 0);
}

TEST_F(ChangeEvents, AProcessNamedLaterLandsInTheEventAndItsDetails) {
    // A deletion recorded without a process, then given the one that made it.
    const int event = Db().AddChangeEventEntry(9, 0, EVENT_LP_DELETED);
    LoadPointExtEventData details;
    details.SetDeletedValues(L"gone.exe", L"");
    details.SetChangeEventKey(event);
    details.SetParam3(0);
    ASSERT_EQ(Db().AddExtendedEventEntry(details), 1);
    const int other = Db().AddChangeEventEntry(9, 0, EVENT_LP_DELETED);

    ASSERT_EQ(Db().UpdateChangeEventProcess(event, 42), 1);
    ChangeEventResultTable table;
    ASSERT_EQ(Db().FindChangeEventEntry(event, table), 1);
    EXPECT_EQ(table.GetProcessEntryKey(0), 42);
    ExtendedEventResultTable stored;
    ASSERT_EQ(Db().FindExtendedEventEntryWithChangeKey(event, stored), 1);
    EXPECT_EQ(ExtendedEventData(stored, 0).GetParam3AsInt(), 42);
    EXPECT_EQ(ExtendedEventData(stored, 0).GetParam4(), L"gone.exe");
    // Only that event.
    ChangeEventResultTable untouched;
    ASSERT_EQ(Db().FindChangeEventEntry(other, untouched), 1);
    EXPECT_EQ(untouched.GetProcessEntryKey(0), 0);

    // An event that is not there changes nothing.
    EXPECT_EQ(Db().UpdateChangeEventProcess(other + 100, 42), 0);
}
