// Quarantine records: copies of a load point (and its indirection) at the
// moment it was quarantined, completed with a reason and a restore path.

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "MainDatabaseFixture.h"

using eventstest::MainDatabaseTest;

class Quarantine : public MainDatabaseTest {
protected:
    void SetUp() override {
        MainDatabaseTest::SetUp();
        // A few load points first, so record keys and old load-point keys differ.
        for (int i = 0; i < 3; ++i) Db().AddLoadPointEntry(1, L"", L"filler", L"", L"");
        first_ = Db().AddLoadPointEntry(14, L"S-1-5-21-5", L"Startup", L"C:\\s.exe -a", L"Start");
        second_ = Db().AddLoadPointEntry(14, L"S-1-5-21-5", L"Later", L"l.exe", L"");
        ASSERT_EQ(Db().UpdateLoadPointEntry(first_, 310), 1);
        ASSERT_GT(Db().AddIndirectionEntry(first_, L"Inner", L"C:\\inner.dll"), 0);
        ASSERT_GT(Db().AddIndirectionEntry(second_, L"Other", L"o.dll"), 0);
        // Two rows each, in key order: the record copies row 0 only.
        ASSERT_EQ(Db().RequestLoadPointEntries(14, points_, 0), 1);
        ASSERT_EQ(Db().FindIndirectionEntryByLoadPoint(first_, indirections_), 1);
        ASSERT_EQ(Db().FindIndirectionEntryByLoadPoint(second_, indirections_), 1);
    }

    int first_ = 0, second_ = 0;
    LoadPointResultTable points_;
    IndirectionResultTable indirections_;
};

TEST_F(Quarantine, RecordCopiesRowZeroOfBothTables) {
    const int key = Db().AddQuarantineEntry(points_, indirections_, L"{guid-1}");
    ASSERT_GT(key, 0);
    EXPECT_NE(key, first_);

    QuarantineResultTable q;
    ASSERT_EQ(Db().FindQuarantineEntry(key, q), 1);
    EXPECT_EQ(q.GetKey(0), key);
    EXPECT_EQ(q.GetOldLPKey(0), first_);
    EXPECT_EQ(q.GetLPType(0), 14);
    EXPECT_EQ(q.GetUserID(0), L"S-1-5-21-5");
    EXPECT_EQ(q.GetEntryName(0), L"Startup");
    EXPECT_EQ(q.GetCommandLine(0), L"C:\\s.exe -a");
    EXPECT_EQ(q.GetDisplayName(0), L"Start");
    EXPECT_EQ(q.GetChangeEventKey(0), 310);
    EXPECT_EQ(q.GetCreationTime(0), points_.GetCreationTime(0));
    EXPECT_EQ(q.GetIndirectionName(0), L"Inner");
    EXPECT_EQ(q.GetIndirectionCommandLine(0), L"C:\\inner.dll");
    EXPECT_TRUE(eventstest::IsSqliteDateTime(q.GetQuarantineTime(0))) << q.GetQuarantineTime(0);
    EXPECT_EQ(q.GetRestoreGUID(0), L"{guid-1}");
    EXPECT_EQ(q.GetReason(0), 0);
    EXPECT_EQ(q.GetRestoreTargetPath(0), L"");
    EXPECT_EQ(Text("SELECT typeof(REASON) || typeof(RESTORE_TARGET_PATH) FROM Quarantine"),
              "integertext");
}

TEST_F(Quarantine, FormWithoutIndirectionStoresEmptyIndirectionTexts) {
    const int key = Db().AddQuarantineEntry(points_, L"{guid-2}");
    QuarantineResultTable q;
    ASSERT_EQ(Db().FindQuarantineEntry(key, q), 1);
    EXPECT_EQ(q.GetOldLPKey(0), first_);
    EXPECT_EQ(q.GetIndirectionName(0), L"");
    EXPECT_EQ(q.GetIndirectionCommandLine(0), L"");
    EXPECT_EQ(Text("SELECT INDIRECTION_NAME IS NOT NULL FROM Quarantine"), "1");
}

TEST_F(Quarantine, ASecondRecordOfOneLoadPointIsRefused) {
    const int key = Db().AddQuarantineEntry(points_, indirections_, L"{first}");
    ASSERT_GT(key, 0);
    EXPECT_EQ(Db().AddQuarantineEntry(points_, L"{second}"), -1);
    EXPECT_EQ(FirstErrorLine(),
              L"ERROR(AddQuarantineEntry): UNIQUE constraint failed: Quarantine.OLD_LP_KEY");
    QuarantineResultTable q;
    ASSERT_EQ(Db().FindQuarantineEntryWithOldLoadPointKey(first_, q), 1);
    EXPECT_EQ(q.GetRowCount(), 1u);
    EXPECT_EQ(q.GetKey(0), key);
    EXPECT_EQ(q.GetRestoreGUID(0), L"{first}");
    EXPECT_EQ(q.GetIndirectionName(0), L"Inner");
}

TEST_F(Quarantine, AnEmptyLoadPointTableMakesNoRecord) {
    LoadPointResultTable empty;
    EXPECT_EQ(Db().AddQuarantineEntry(empty, indirections_, L"{g}"), -1);
    EXPECT_EQ(Db().AddQuarantineEntry(empty, L"{g}"), -1);
    EXPECT_EQ(Count("Quarantine"), 0);
    EXPECT_EQ(FirstErrorLine().rfind(L"ERROR(AddQuarantineEntry): ", 0), 0u) << FirstErrorLine();
}

TEST_F(Quarantine, ReasonAndRestorePathAreSetByKeyOrByOldKey) {
    const int key = Db().AddQuarantineEntry(points_, indirections_, L"{g}");
    ASSERT_GT(key, 0);
    ASSERT_NE(key, first_);
    struct Case {
        const char* name;
        std::function<int(VostrelDatabase&)> set;
        const char* expected;  // REASON|RESTORE_TARGET_PATH afterwards
    };
    const Case cases[] = {
        {"reason by key", [&](auto& db) { return db.AddQuarantineReason(key, 3, 0); }, "3|"},
        {"reason by old key", [&](auto& db) { return db.AddQuarantineReason(first_, 4, 1); }, "4|"},
        // The old load-point key is no record key, and the other way round.
        {"old key as key", [&](auto& db) { return db.AddQuarantineReason(first_, 5, 0); }, "4|"},
        {"key as old key", [&](auto& db) { return db.AddQuarantineReason(key, 6, 1); }, "4|"},
        {"path by key",
         [&](auto& db) { return db.AddQuarantineRestoreTargetPath(key, L"C:\\x.vtg"); },
         "4|C:\\x.vtg"},
        {"path of a missing record",
         [&](auto& db) { return db.AddQuarantineRestoreTargetPath(key + 100, L"y"); },
         "4|C:\\x.vtg"},
        {"reason of a missing old key", [&](auto& db) { return db.AddQuarantineReason(-1, 9, 1); },
         "4|C:\\x.vtg"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.set(Db()), 1);
        EXPECT_EQ(Text("SELECT REASON || '|' || RESTORE_TARGET_PATH FROM Quarantine"), c.expected);
    }
    EXPECT_EQ(FirstErrorLine(), L"");
}

TEST_F(Quarantine, EveryFindReturnsTheRecord) {
    const int key = Db().AddQuarantineEntry(points_, indirections_, L"{g}");
    ASSERT_GT(key, 0);
    struct Case {
        const char* name;
        std::function<int(VostrelDatabase&, QuarantineResultTable&)> find;
        bool found;
    };
    const Case cases[] = {
        {"by key", [&](auto& db, auto& t) { return db.FindQuarantineEntry(key, t); }, true},
        {"by type, user and name",
         [&](auto& db, auto& t) {
             return db.FindQuarantineEntry(14, L"S-1-5-21-5", L"Startup", t);
         },
         true},
        {"by old key",
         [&](auto& db, auto& t) { return db.FindQuarantineEntryWithOldLoadPointKey(first_, t); },
         true},
        {"all of a type", [&](auto& db, auto& t) { return db.RequestQuarantinedEntries(14, t); },
         true},
        {"all", [&](auto& db, auto& t) { return db.RequestQuarantinedEntries(t); }, true},
        {"other type", [&](auto& db, auto& t) { return db.RequestQuarantinedEntries(15, t); },
         false},
        {"name in other case",
         [&](auto& db, auto& t) {
             return db.FindQuarantineEntry(14, L"S-1-5-21-5", L"startup", t);
         },
         false},
        {"old key as key", [&](auto& db, auto& t) { return db.FindQuarantineEntry(first_, t); },
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QuarantineResultTable table;
        EXPECT_EQ(c.find(Db(), table), c.found ? 1 : 0);
        EXPECT_EQ(table.GetRowCount(), c.found ? 1u : 0u);
        if (c.found) {
            EXPECT_EQ(table.GetKey(0), key);
        }
    }

    EXPECT_EQ(Db().RemoveQuarantineEntry(key), 1);
    EXPECT_EQ(Db().RemoveQuarantineEntry(key), 1);
    EXPECT_EQ(Count("Quarantine"), 0);
    EXPECT_EQ(FirstErrorLine(), L"");
}
