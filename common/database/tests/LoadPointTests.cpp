// Load points and indirections through VostrelDatabase, checked through the
// layer and, where the layer could hide a fault, through a raw connection.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <list>
#include <string>
#include <vector>

#include "MainDatabaseFixture.h"

using eventstest::MainDatabaseTest;

namespace {

std::vector<int> Keys(const LoadPointResultTable& table) {
    std::vector<int> keys;
    for (unsigned row = 0; row < table.GetRowCount(); ++row) {
        keys.push_back(table.GetKey(static_cast<int>(row)));
    }
    return keys;
}

}  // namespace

using LoadPoints = MainDatabaseTest;

TEST_F(LoadPoints, NewEntryStartsWithItsListAndNoLinks) {
    const int key = Db().AddLoadPointEntry(3, L"S-1-5-21-1", L"Updater", L"C:\\u.exe /q", L"Upd");
    ASSERT_GT(key, 0);

    LoadPointResultTable table;
    ASSERT_EQ(Db().FindLoadPointEntry(key, table), 1);
    EXPECT_EQ(table.GetLPType(0), 3);
    EXPECT_EQ(table.GetUserID(0), L"S-1-5-21-1");
    EXPECT_EQ(table.GetEntryName(0), L"Updater");
    EXPECT_EQ(table.GetCommandLine(0), L"C:\\u.exe /q");
    EXPECT_EQ(table.GetDisplayName(0), L"Upd");
    EXPECT_EQ(table.GetChangeEventKey(0), 0);
    EXPECT_EQ(table.GetIndirectionKey(0), 0);
    EXPECT_TRUE(eventstest::IsSqliteDateTime(table.GetCreationTime(0))) << table.GetCreationTime(0);

    NotifyListResultTable list;
    ASSERT_EQ(Db().FindNotifyListEntry(key, list), 1);
    EXPECT_EQ(list.GetKey(0), key);
    EXPECT_EQ(Text("SELECT NOTIFY_KEYS IS NOT NULL AND NOTIFY_KEYS = '' FROM NotifyList "
                   "WHERE KEY = " +
                   std::to_string(key)),
              "1");
}

TEST_F(LoadPoints, UpdatesChangeTheirOwnColumnOnly) {
    struct Case {
        const char* name;
        std::function<int(VostrelDatabase&, int key, int indirection)> update;
        const char* column;
        const char* expected;
    };
    const Case cases[] = {
        {"change event", [](auto& db, int k, int) { return db.UpdateLoadPointEntry(k, 77); },
         "LoadPoints.CHANGE_EVENT_KEY", "77"},
        {"command line",
         [](auto& db, int k, int) { return db.UpdateLoadPointEntry(k, std::wstring(L"new cmd")); },
         "LoadPoints.COMMAND_LINE", "new cmd"},
        {"display name",
         [](auto& db, int k, int) { return db.UpdateLoadPointDisplayName(k, L"N"); },
         "LoadPoints.DISPLAY_NAME", "N"},
        {"indirection key",
         [](auto& db, int k, int) { return db.UpdateLoadPointEntryIndirectionKey(k, -4); },
         "LoadPoints.INDIRECTION_KEY", "-4"},
        {"indirection both",
         [](auto& db, int, int i) { return db.UpdateIndirectionEntry(i, L"n2", L"c2"); },
         "Indirection.ENTRY_NAME || '|' || Indirection.COMMAND_LINE", "n2|c2"},
        {"indirection name",
         [](auto& db, int, int i) { return db.UpdateIndirectionEntryName(i, L"n3"); },
         "Indirection.ENTRY_NAME || '|' || Indirection.COMMAND_LINE", "n3|ic"},
        {"indirection command line",
         [](auto& db, int, int i) { return db.UpdateIndirectionEntryCommandLine(i, L"c3"); },
         "Indirection.ENTRY_NAME || '|' || Indirection.COMMAND_LINE", "in|c3"},
    };
    const std::string all =
        "SELECT LoadPoints.CHANGE_EVENT_KEY || '|' || LoadPoints.COMMAND_LINE || '|' || "
        "LoadPoints.DISPLAY_NAME || '|' || LoadPoints.INDIRECTION_KEY || '|' || "
        "Indirection.ENTRY_NAME || '|' || Indirection.COMMAND_LINE FROM LoadPoints JOIN "
        "Indirection ON Indirection.LP_KEY = LoadPoints.KEY WHERE LoadPoints.KEY = ";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const int key = Db().AddLoadPointEntry(1, L"", L"e", L"cmd", L"d");
        const int other = Db().AddLoadPointEntry(1, L"", L"e2", L"cmd", L"d");
        const int indirection = Db().AddIndirectionEntry(key, L"in", L"ic");
        const int otherIndirection = Db().AddIndirectionEntry(other, L"in", L"ic");
        ASSERT_GT(indirection, 0);
        const std::string otherBefore = Text(all + std::to_string(other));
        EXPECT_EQ(c.update(Db(), key, indirection), 1);
        EXPECT_EQ(Text(std::string("SELECT ") + c.column +
                       " FROM LoadPoints JOIN Indirection ON Indirection.LP_KEY = "
                       "LoadPoints.KEY WHERE LoadPoints.KEY = " +
                       std::to_string(key)),
                  c.expected);
        EXPECT_EQ(Text(all + std::to_string(other)), otherBefore);
        EXPECT_GT(otherIndirection, 0);
    }
    // A key that names no row is no failure.
    EXPECT_EQ(Db().UpdateLoadPointEntry(9999, 1), 1);
    EXPECT_EQ(Db().UpdateIndirectionEntryName(-1, L"x"), 1);
    EXPECT_EQ(FirstErrorLine(), L"");
}

// Names compare as the platform compares them: letter case aside (letters
// beyond ASCII too, as its upper-case table folds them), nothing else.
TEST_F(LoadPoints, LookupByTypeUserAndNameComparesNamesAsThePlatformDoes) {
    const int run = Db().AddLoadPointEntry(3, L"S-1-5-21-7", L"Helper", L"h.exe", L"");
    Db().AddLoadPointEntry(4, L"S-1-5-21-7", L"Helper", L"other type", L"");
    Db().AddLoadPointEntry(3, L"", L"Helper", L"machine-wide", L"");
    const int umlaut = Db().AddLoadPointEntry(3, L"", L"Gr\u00e4ber", L"g.exe", L"");
    struct Case {
        int type;
        const wchar_t* user;
        const wchar_t* name;
        int found;  // key, or 0 for none
    };
    const Case cases[] = {
        {3, L"S-1-5-21-7", L"Helper", run},
        {3, L"S-1-5-21-7", L"helper", run},
        {3, L"S-1-5-21-7", L"HELPER", run},
        {3, L"s-1-5-21-7", L"hElPeR", run},
        {3, L"S-1-5-21-7", L"Helper ", 0},
        {3, L"S-1-5-21-7", L"Helpe", 0},
        {5, L"S-1-5-21-7", L"Helper", 0},
        {3, L"", L"GR\u00c4BER", umlaut},
        {3, L"", L"gr\u00e4ber", umlaut},
        // Not a case of the letter: another letter.
        {3, L"", L"Graber", 0},
        {3, L"", L"Gr\u00e0ber", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        LoadPointResultTable table;
        EXPECT_EQ(Db().FindLoadPointEntry(c.type, c.user, c.name, table), c.found ? 1 : 0);
        EXPECT_EQ(Keys(table), c.found ? std::vector<int>{c.found} : std::vector<int>{});
    }
    // An empty user matches only the machine-wide row.
    LoadPointResultTable machine;
    ASSERT_EQ(Db().FindLoadPointEntry(3, L"", L"Helper", machine), 1);
    EXPECT_EQ(machine.GetCommandLine(0), L"machine-wide");
    EXPECT_EQ(machine.GetRowCount(), 1u);
}

// The scanners look up every entry they see by (type, user, name); the
// lookup must go through an index on all three, not through the rows of a type.
TEST_F(LoadPoints, LookupByTypeUserAndNameUsesTheCompositeIndex) {
    EXPECT_EQ(Raw().Column("SELECT name FROM pragma_index_info('LP_TYPE_USER_ENTRY_INDEX')"),
              (std::vector<std::string>{"LP_TYPE", "USER_ID", "ENTRY_NAME"}));
    std::string details;
    for (const auto& row : Raw().Query("EXPLAIN QUERY PLAN SELECT * FROM LoadPoints WHERE "
                                       "LoadPoints.LP_TYPE = ?1 AND LoadPoints.USER_ID = ?2 AND "
                                       "LoadPoints.ENTRY_NAME = ?3")) {
        details += row.at(3) + ";";
    }
    EXPECT_NE(details.find("LP_TYPE_USER_ENTRY_INDEX (LP_TYPE=? AND USER_ID=? AND ENTRY_NAME=?)"),
              std::string::npos)
        << details;
}

// A file made before the index existed gets it at the next read-write open
// and keeps its rows; nothing else about the file changes.
TEST_F(LoadPoints, AnOlderFileGainsTheLookupIndex) {
    const std::wstring oldPath = File(L"Older.data");
    dbtest::RawDatabase(oldPath).Exec(
        "CREATE TABLE LoadPoints (KEY INTEGER PRIMARY KEY AUTOINCREMENT, LP_TYPE INTEGER, "
        "USER_ID VARCHAR, ENTRY_NAME VARCHAR, COMMAND_LINE VARCHAR, CHANGE_EVENT_KEY "
        "INTEGER, CREATION_TIME DATE, INDIRECTION_KEY INTEGER, DISPLAY_NAME VARCHAR);"
        "CREATE INDEX LP_TYPE_INDEX ON LoadPoints (LP_TYPE);"
        "INSERT INTO LoadPoints VALUES (NULL, 3, 'u', 'old', 'o.exe', 0, "
        "'2012-01-01 00:00:00', 0, 'Old');");
    VostrelDatabase db(Settings(), L"Older_DB_Log.txt");
    ASSERT_EQ(db.OpenDatabase(oldPath, 0), 1);
    LoadPointResultTable table;
    ASSERT_EQ(db.FindLoadPointEntry(3, L"u", L"old", table), 1);
    EXPECT_EQ(table.GetCommandLine(0), L"o.exe");
    db.Close();
    dbtest::RawDatabase upgraded(oldPath);
    EXPECT_EQ(upgraded.Column("SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND "
                              "name = 'LP_TYPE_USER_ENTRY_INDEX'"),
              std::vector<std::string>{"LoadPoints"});
    EXPECT_EQ(upgraded.Column("PRAGMA integrity_check"), std::vector<std::string>{"ok"});
}

TEST_F(LoadPoints, ServiceLookupTakesServiceDriverAndServiceDllTypesOnly) {
    struct Case {
        int type;
        bool found;
    };
    const Case cases[] = {{12, true},  {13, true},  {29, true},
                          {11, false}, {14, false}, {30, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        const std::wstring name = L"svc" + std::to_wstring(c.type);
        const int key = Db().AddLoadPointEntry(c.type, L"ControlSet001", name, L"s.sys", L"");
        LoadPointResultTable table;
        EXPECT_EQ(Db().FindServiceEntry(L"ControlSet001", name, table), c.found ? 1 : 0);
        EXPECT_EQ(Keys(table), c.found ? std::vector<int>{key} : std::vector<int>{});
        // A service's name in another case names the same service.
        LoadPointResultTable otherCase;
        EXPECT_EQ(
            Db().FindServiceEntry(L"controlset001", L"SVC" + std::to_wstring(c.type), otherCase),
            c.found ? 1 : 0);
        EXPECT_EQ(Keys(otherCase), c.found ? std::vector<int>{key} : std::vector<int>{});
    }
}

TEST_F(LoadPoints, FindByKeyListReturnsEachRowOnce) {
    const int a = Db().AddLoadPointEntry(1, L"", L"a", L"", L"");
    Db().AddLoadPointEntry(1, L"", L"b", L"", L"");
    const int c = Db().AddLoadPointEntry(1, L"", L"c", L"", L"");

    LoadPointResultTable none;
    EXPECT_EQ(Db().FindLoadPointEntries({}, none), 0);
    EXPECT_EQ(none.GetRowCount(), 0u);

    LoadPointResultTable table;
    EXPECT_EQ(Db().FindLoadPointEntries({c, a, c, 12345, -1}, table), 1);
    std::vector<int> keys = Keys(table);
    std::sort(keys.begin(), keys.end());
    EXPECT_EQ(keys, (std::vector<int>{a, c}));

    LoadPointResultTable missing;
    EXPECT_EQ(Db().FindLoadPointEntries({12345}, missing), 0);

    // More keys than one statement could take as separate parameters.
    std::list<int> many;
    for (int i = 0; i < 40000; ++i) many.push_back(i % 7 == 0 ? a : 100000 + i);
    LoadPointResultTable large;
    EXPECT_EQ(Db().FindLoadPointEntries(many, large), 1);
    EXPECT_EQ(Keys(large), std::vector<int>{a});
    EXPECT_EQ(FirstErrorLine(), L"");
}

TEST_F(LoadPoints, RequestsComeInKeyOrderFromTheFirstKey) {
    std::vector<int> all;
    for (int i = 0; i < 5; ++i)
        all.push_back(Db().AddLoadPointEntry(i % 2 ? 7 : 8, L"u", L"n", L"", L""));
    ASSERT_EQ(Db().RemoveLoadPointEntry(all[2]), 1);
    const std::vector<int> left = {all[0], all[1], all[3], all[4]};

    struct Case {
        int firstKey;
        std::vector<int> expected;
    };
    const Case cases[] = {
        {0, left},
        {-5, left},
        {all[1], {all[1], all[3], all[4]}},
        {all[2], {all[3], all[4]}},
        {all[4] + 1, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.firstKey);
        for (int keysOnly : {0, 1}) {
            LoadPointResultTable table;
            EXPECT_EQ(Db().RequestLoadPointEntries(table, keysOnly, c.firstKey),
                      c.expected.empty() ? 0 : 1);
            EXPECT_EQ(Keys(table), c.expected);
        }
    }

    LoadPointResultTable odd;
    EXPECT_EQ(Db().RequestLoadPointEntries(7, odd, 0), 1);
    EXPECT_EQ(Keys(odd), (std::vector<int>{all[1], all[3]}));
    LoadPointResultTable none;
    EXPECT_EQ(Db().RequestLoadPointEntries(99, none, 1), 0);
}

TEST_F(LoadPoints, KeysOnlyRowsCarryNoTexts) {
    const int key = Db().AddLoadPointEntry(6, L"S-1-5-21-9", L"entry", L"cmd", L"shown");
    ASSERT_EQ(Db().UpdateLoadPointEntry(key, 41), 1);
    ASSERT_GT(Db().AddIndirectionEntry(key, L"n", L"c"), 0);
    for (int byType : {0, 1}) {
        SCOPED_TRACE(byType);
        LoadPointResultTable table;
        ASSERT_EQ(byType ? Db().RequestLoadPointEntries(6, table, 1)
                         : Db().RequestLoadPointEntries(table, 1, 0),
                  1);
        EXPECT_EQ(table.GetKey(0), key);
        EXPECT_EQ(table.GetLPType(0), 6);
        EXPECT_EQ(table.GetChangeEventKey(0), 41);
        EXPECT_GT(table.GetIndirectionKey(0), 0);
        EXPECT_EQ(table.GetUserID(0), L"S-1-5-21-9");
        EXPECT_EQ(table.GetEntryName(0), L"");
        EXPECT_EQ(table.GetCommandLine(0), L"");
        EXPECT_EQ(table.GetCreationTime(0), L"");
        EXPECT_EQ(table.GetDisplayName(0), L"");
    }
}

TEST_F(LoadPoints, IndirectionPointsBothWaysAndIsUniquePerLoadPoint) {
    const int key = Db().AddLoadPointEntry(20, L"", L"{clsid}", L"", L"");
    const int indirection = Db().AddIndirectionEntry(key, L"Class", L"C:\\srv.dll");
    ASSERT_GT(indirection, 0);

    LoadPointResultTable lp;
    ASSERT_EQ(Db().FindLoadPointEntry(key, lp), 1);
    EXPECT_EQ(lp.GetIndirectionKey(0), indirection);
    for (int byLoadPoint : {0, 1}) {
        IndirectionResultTable table;
        ASSERT_EQ(byLoadPoint ? Db().FindIndirectionEntryByLoadPoint(key, table)
                              : Db().FindIndirectionEntry(indirection, table),
                  1);
        EXPECT_EQ(table.GetKey(0), indirection);
        EXPECT_EQ(table.GetLPKey(0), key);
        EXPECT_EQ(table.GetEntryName(0), L"Class");
        EXPECT_EQ(table.GetCommandLine(0), L"C:\\srv.dll");
    }

    // A second indirection of the same load point is refused and changes nothing.
    EXPECT_EQ(Db().AddIndirectionEntry(key, L"Other", L"o.dll"), -1);
    EXPECT_NE(FirstErrorLine().find(L"ERROR(AddIndirectionEntry): UNIQUE constraint failed"),
              std::wstring::npos)
        << FirstErrorLine();
    EXPECT_EQ(Count("Indirection"), 1);
    LoadPointResultTable after;
    Db().FindLoadPointEntry(key, after);
    EXPECT_EQ(after.GetIndirectionKey(0), indirection);

    // Removing the indirection leaves the load point's link as it was.
    EXPECT_EQ(Db().RemoveLoadPointsIndirectionEntry(key), 1);
    EXPECT_EQ(Count("Indirection"), 0);
    const int again = Db().AddIndirectionEntry(key, L"Again", L"a.dll");
    ASSERT_GT(again, 0);
    EXPECT_EQ(Db().RemoveIndirectionEntry(again), 1);
    LoadPointResultTable last;
    Db().FindLoadPointEntry(key, last);
    EXPECT_EQ(last.GetIndirectionKey(0), again);

    // An indirection for a load point that does not exist stays.
    EXPECT_GT(Db().AddIndirectionEntry(99999, L"orphan", L""), 0);
}

TEST_F(LoadPoints, NegativeAndMissingKeysMatchNothing) {
    const int key = Db().AddLoadPointEntry(1, L"", L"keep", L"", L"");
    LoadPointResultTable table;
    EXPECT_EQ(Db().FindLoadPointEntry(-1, table), 0);
    EXPECT_EQ(Db().RemoveLoadPointEntry(-1), 1);
    EXPECT_EQ(Db().RemoveLoadPoint(-1), 1);
    EXPECT_EQ(Db().RemoveLoadPoint(key + 100), 1);
    EXPECT_EQ(Count("LoadPoints"), 1);
    EXPECT_EQ(Count("NotifyList"), 1);
    EXPECT_EQ(FirstErrorLine(), L"");
}

TEST_F(LoadPoints, RemoveLoadPointTakesItsRowsAndLeavesTheHistory) {
    const int key = Db().AddLoadPointEntry(2, L"", L"gone", L"g.exe", L"");
    const int other = Db().AddLoadPointEntry(2, L"", L"stays", L"s.exe", L"");
    ASSERT_GT(Db().AddIndirectionEntry(key, L"i", L"c"), 0);
    ASSERT_GT(Db().AddIndirectionEntry(other, L"i", L"c"), 0);
    const int notice1 = Db().AddNotifyEntry(key, 1, L"first");
    const int notice2 = Db().AddNotifyEntry(key, 2, L"second");
    const int otherNotice = Db().AddNotifyEntry(other, 1, L"other");
    // A notice of the load point that its list does not name.
    Raw().Exec("INSERT INTO Notify (LIST_KEY, NOTIFY_TYPE, INFO) VALUES (" + std::to_string(key) +
               ", 1, 'unlisted')");
    const int event = Db().AddChangeEventEntry(key, 0, EVENT_LP_ADDED);
    LoadPointExtEventData details;
    details.SetCreatedValues(L"g.exe", L"");
    details.SetChangeEventKey(event);
    ASSERT_EQ(Db().AddExtendedEventEntry(details), 1);
    Raw().Exec("INSERT INTO EvalReport (KEY, LP_KEY, CHANGE_EVENT_KEY) VALUES (NULL, " +
               std::to_string(key) + ", " + std::to_string(event) + ")");

    EXPECT_EQ(Db().RemoveLoadPoint(key), 1);

    const std::string k = std::to_string(key);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM LoadPoints WHERE KEY = " + k), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Indirection WHERE LP_KEY = " + k), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM NotifyList WHERE KEY = " + k), 0);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Notify WHERE KEY IN (" + std::to_string(notice1) + "," +
                  std::to_string(notice2) + ")"),
              0);
    EXPECT_EQ(Text("SELECT group_concat(INFO) FROM (SELECT INFO FROM Notify ORDER BY KEY)"),
              "other,unlisted");
    EXPECT_EQ(Int("SELECT COUNT(*) FROM ChangeEvents WHERE LOAD_POINT_KEY = " + k), 1);
    EXPECT_EQ(
        Int("SELECT COUNT(*) FROM ExtendedEvent WHERE CHANGE_EVENT_KEY = " + std::to_string(event)),
        1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM EvalReport WHERE LP_KEY = " + k), 1);
    // The other load point keeps everything.
    const std::string o = std::to_string(other);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM LoadPoints WHERE KEY = " + o), 1);
    EXPECT_EQ(Int("SELECT COUNT(*) FROM Indirection WHERE LP_KEY = " + o), 1);
    EXPECT_EQ(Text("SELECT NOTIFY_KEYS FROM NotifyList WHERE KEY = " + o),
              std::to_string(otherNotice));
    EXPECT_EQ(FirstErrorLine(), L"");
}

// The rows written are noted by table, key and kind while they are asked
// for: other tables' rows, rows a rolled-back transaction wrote, nothing once
// the note is off.
TEST_F(LoadPoints, WrittenRowsAreNotedByTableKeyAndKindWhileAskedFor) {
    using Write = VostrelDatabase::RowWrite;
    const int before = Db().AddLoadPointEntry(1, L"", L"Before", L"C:\\before.exe", L"");
    ASSERT_GT(before, 0);
    EXPECT_FALSE(Db().HasWrittenRows());
    Db().NoteWrittenRows({"Indirection", "LoadPoints"});
    const int added = Db().AddLoadPointEntry(1, L"", L"Added", L"C:\\added.exe", L"");
    ASSERT_GT(added, 0);
    ASSERT_EQ(Db().UpdateLoadPointEntry(before, std::wstring(L"C:\\changed.exe")), 1);
    const int indirection = Db().AddIndirectionEntry(added, L"Class", L"C:\\class.dll");
    ASSERT_GT(indirection, 0);
    ASSERT_EQ(Db().RemoveLoadPoint(before), 1);
    auto noted = [](const std::vector<DatabaseConnection::WrittenRow>& rows) {
        std::vector<std::string> out;
        for (const auto& row : rows)
            out.push_back(std::to_string(row.table) + ":" + std::to_string(row.key) + ":" +
                          (row.write == Write::Inserted  ? "I"
                           : row.write == Write::Deleted ? "D"
                                                         : "U"));
        return out;
    };
    const std::string a = std::to_string(added);
    const std::string b = std::to_string(before);
    const std::string i = std::to_string(indirection);
    // The notification list of a load point is no table noted.
    EXPECT_EQ(noted(Db().TakeWrittenRows()),
              (std::vector<std::string>{"1:" + a + ":I", "1:" + b + ":U", "0:" + i + ":I",
                                        "1:" + a + ":U", "1:" + b + ":D"}));
    EXPECT_FALSE(Db().HasWrittenRows());
    // Written and rolled back: noted all the same.
    ASSERT_EQ(Db().BeginTransaction(), 1);
    ASSERT_EQ(Db().UpdateIndirectionEntry(indirection, L"Class two", L"C:\\two.dll"), 1);
    ASSERT_EQ(Db().RollbackTransaction(), 1);
    EXPECT_EQ(noted(Db().TakeWrittenRows()), std::vector<std::string>{"0:" + i + ":U"});
    EXPECT_EQ(Text("SELECT ENTRY_NAME FROM Indirection WHERE KEY = " + i), "Class");
    // Off: nothing more is noted, and what was is dropped.
    ASSERT_EQ(Db().UpdateLoadPointEntry(added, std::wstring(L"C:\\again.exe")), 1);
    Db().NoteWrittenRows({});
    EXPECT_FALSE(Db().HasWrittenRows());
    ASSERT_EQ(Db().UpdateLoadPointEntry(added, std::wstring(L"C:\\more.exe")), 1);
    EXPECT_TRUE(Db().TakeWrittenRows().empty());
}
