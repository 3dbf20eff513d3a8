// The indexes on the names' look-up keys: what the key relies on in the
// platform's rule for names, that the finds go through them, and that an
// earlier file gets them and stays the sqlite3 shell's to read and write.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "../src/NameKey.h"
#include "MainDatabaseFixture.h"

using eventstest::MainDatabaseTest;

namespace {

// The key SQLite computes for a stored text, through a connection of its own.
class SqlNameKey {
public:
    SqlNameKey() {
        sqlite3_open(":memory:", &db_);
        sqlite3_prepare_v2(db_, "SELECT " VOSTREL_NAME_KEY("?1"), -1, &statement_, nullptr);
    }
    ~SqlNameKey() {
        sqlite3_finalize(statement_);
        sqlite3_close(db_);
    }
    SqlNameKey(const SqlNameKey&) = delete;
    SqlNameKey& operator=(const SqlNameKey&) = delete;

    std::string operator()(const std::wstring& name) {
        const std::string text = TRVUtilities::WideToUtf8(name);
        sqlite3_reset(statement_);
        sqlite3_bind_text(statement_, 1, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        if (sqlite3_step(statement_) != SQLITE_ROW) return "<failed>";
        const auto* bytes = static_cast<const char*>(sqlite3_column_blob(statement_, 0));
        return std::string(bytes ? bytes : "", static_cast<std::size_t>(
                                                   sqlite3_column_bytes(statement_, 0)));
    }

private:
    sqlite3* db_ = nullptr;
    sqlite3_stmt* statement_ = nullptr;
};

std::vector<int> Keys(const LoadPointResultTable& table) {
    std::vector<int> keys;
    for (unsigned row = 0; row < table.GetRowCount(); ++row)
        keys.push_back(table.GetKey(static_cast<int>(row)));
    return keys;
}

}  // namespace

// Over every UTF-16 unit: the classes of units the rule holds equal. A unit
// the key covers must share its key with every unit of its class, in the
// key SQLite computes for a stored name as in the one the finds compute, or
// a name spelled with one of its mates would fall outside the range probed.
// No unit beyond ASCII equals an ASCII one (else the key of a name of ASCII
// letters alone would have to cover it too).
TEST(NameKeys, EveryUnitTheKeyCoversSharesItsKeyWithItsWholeClass) {
    std::vector<wchar_t> units;
    for (unsigned unit = 1; unit <= 0xFFFF; ++unit) units.push_back(static_cast<wchar_t>(unit));
    auto compare = [](wchar_t a, wchar_t b) { return TRVUtilities::CompareNames(&a, 1, &b, 1); };
    std::sort(units.begin(), units.end(), [&](wchar_t a, wchar_t b) { return compare(a, b) < 0; });
    SqlNameKey sqlKey;
    std::size_t classes = 0;
    std::size_t covered = 0;
    for (std::size_t first = 0; first < units.size();) {
        std::size_t end = first + 1;
        while (end < units.size() && compare(units[first], units[end]) == 0) ++end;
        bool ascii = false;
        bool beyond = false;
        for (std::size_t i = first; i < end; ++i) (units[i] < 0x80 ? ascii : beyond) = true;
        EXPECT_FALSE(ascii && beyond) << "class of U+" << std::hex << int(units[first]);
        if (end - first > 1) ++classes;
        for (std::size_t i = first; i < end; ++i) {
            const std::wstring key = VostrelDatabaseDetail::NameKeyPrefix(std::wstring(1, units[i]));
            if (key.empty()) continue;
            ++covered;
            for (std::size_t j = first; j < end; ++j) {
                ASSERT_EQ(sqlKey(std::wstring(1, units[j])), TRVUtilities::WideToUtf8(key))
                    << "U+" << std::hex << int(units[i]) << " and U+" << int(units[j]);
            }
        }
        first = end;
    }
    // The rule does merge letters beyond ASCII, and the key covers nearly
    // every unit: a look-up probes a narrow range for nearly every name.
    EXPECT_GT(classes, 1000u);
    EXPECT_GT(covered, 60000u);
}

using NameKeyFinds = MainDatabaseTest;

// The look-ups by name go through the key index, not through the rows of a
// type: the plans of the statements the finds run, with and without a range.
TEST_F(NameKeyFinds, LookupsByNameGoThroughTheKeyIndexes) {
    using VostrelDatabaseDetail::NameKeyFind;
    const char* const lpKey = VOSTREL_NAME_KEY("ENTRY_NAME");
    const char* const feKey = VOSTREL_NAME_KEY("ENTRY_ID");
    const char* const ranged = "(LP_TYPE=? AND <expr>=? AND <expr>>? AND <expr><?)";
    struct Case {
        VostrelDatabaseDetail::NameKeyQuery query;
        std::string plan;
    };
    const Case cases[] = {
        {NameKeyFind("LoadPoints", "LP_TYPE = ?1", "ENTRY_NAME", lpKey, 3, L"", L"Helper"),
         std::string("LP_TYPE_NAME_KEY_INDEX ") + ranged},
        {NameKeyFind("LoadPoints", "LP_TYPE IN (12, 13, 29)", "ENTRY_NAME", lpKey,
                     SqlValue::Null(), L"", L"Helper"),
         std::string("LP_TYPE_NAME_KEY_INDEX ") + ranged},
        // A name whose key stops at its first letter: its type and length.
        {NameKeyFind("LoadPoints", "LP_TYPE = ?1", "ENTRY_NAME", lpKey, 3, L"", L"\u00c4rger"),
         "LP_TYPE_NAME_KEY_INDEX (LP_TYPE=? AND <expr>=? AND <expr>>?)"},
        {NameKeyFind("LoadPoints", "LP_TYPE IN (12, 13, 29)", "ENTRY_NAME", lpKey,
                     SqlValue::Null(), L"", L"\u00c4rger"),
         "LP_TYPE_NAME_KEY_INDEX (LP_TYPE=? AND <expr>=? AND <expr>>?)"},
        {NameKeyFind("FileExtension", "TYPE = ?1", "ENTRY_ID", feKey, 1, L"", L"\u00c4rger",
                     " AND VERB = ?6 COLLATE WINNAME", {L"open"}),
         "FE_TYPE_ID_KEY_INDEX (TYPE=? AND <expr>=? AND <expr>>?)"},
        {NameKeyFind("FileExtension", "TYPE = ?1", "ENTRY_ID", feKey, 1, L"", L".txt",
                     " AND VERB = ?6 COLLATE WINNAME", {L"open"}),
         "FE_TYPE_ID_KEY_INDEX (TYPE=? AND <expr>=? AND <expr>>? AND <expr><?)"},
    };
    // A connection of the product's: the statements compare by its collation.
    dbtest::ProbeVostrel probe(Settings(), L"Plans_DB_Log.txt");
    ASSERT_EQ(probe.OpenDatabase(File(L"Vostrel.data"), 1), 1);
    for (const Case& c : cases) {
        ResultTable plan;
        ASSERT_EQ(probe.Query("Plan", "EXPLAIN QUERY PLAN " + c.query.sql, c.query.params, plan), 1)
            << c.query.sql;
        std::string details;
        for (unsigned row = 0; row < plan.GetRowCount(); ++row)
            details += plan.GetCell(static_cast<int>(row), 3) + ";";
        EXPECT_NE(details.find(c.plan), std::string::npos) << c.query.sql << "\n" << details;
    }
}

// Names in another case among many of their type and length, with the
// letters beyond ASCII at the start, inside and nowhere; a name the rule does
// not equal is not found.
TEST_F(NameKeyFinds, NamesInAnotherCaseAreFoundAmongManyOfTheirLength) {
    ASSERT_EQ(Db().BeginTransaction(), 1);
    for (int i = 0; i < 400; ++i) {
        wchar_t name[16];
        swprintf(name, 16, L"Name%05d", i);
        ASSERT_GT(Db().AddLoadPointEntry(3, L"u", name, L"c", L""), 0);
        ASSERT_GT(Db().AddLoadPointEntry(12, L"", name, L"c", L""), 0);
    }
    ASSERT_EQ(Db().EndTransaction(), 1);
    struct Stored {
        int type;
        const wchar_t* name;
    };
    const Stored stored[] = {
        {3, L"Name00777"},           {3, L"\u00c4rger00"},      {3, L"Gr\u00e4ber00"},
        {3, L"\u65e5\u672cName0"},   {3, L"\u00e4\u00c4Xy0000"}, {12, L"ServiceAb"},
        {29, L"DriverAbc"},          {13, L"\u0394llHostX"},
    };
    std::vector<int> keys;
    for (const Stored& s : stored) keys.push_back(Db().AddLoadPointEntry(s.type, L"u", s.name, L"", L""));
    struct Case {
        int type;  // 0: a service look-up
        const wchar_t* name;
        int found;  // index into stored, or -1
    };
    const Case cases[] = {
        {3, L"NAME00777", 0},           {3, L"name00777", 0},
        {3, L"\u00e4RGER00", 1},        {3, L"\u00c4rger0", -1},
        {3, L"GR\u00c4BER00", 2},       {3, L"Graber00", -1},
        {3, L"\u65e5\u672cNAME0", 3},   {3, L"\u65e5\u672fname0", -1},
        {3, L"\u00c4\u00e4xY0000", 4},  {12, L"NAME00777", -1},
        {0, L"serviceab", 5},           {0, L"DRIVERABC", 6},
        {0, L"\u03b4LLHOSTx", 7},       {0, L"ServiceAc", -1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        LoadPointResultTable table;
        const int result = c.type ? Db().FindLoadPointEntry(c.type, L"U", c.name, table)
                                  : Db().FindServiceEntry(L"U", c.name, table);
        EXPECT_EQ(result, c.found >= 0 ? 1 : 0);
        EXPECT_EQ(Keys(table), c.found >= 0 ? std::vector<int>{keys[c.found]} : std::vector<int>{});
    }
}

// A file of the earlier layout gets the key indexes at its first read-write
// open. The sqlite3 shell, which knows nothing of the product's collation,
// still adds and renames rows in it (its own SQLite keeps the indexes), the
// file stays whole, and the product finds the shell's rows in any case.
TEST_F(NameKeyFinds, AnEarlierFileGainsTheKeyIndexesAndStaysTheShellsToWrite) {
    const std::wstring path = File(L"Earlier.data");
    {
        dbtest::RawDatabase earlier(path);
        earlier.Exec(
            "CREATE TABLE LoadPoints (KEY INTEGER PRIMARY KEY AUTOINCREMENT, LP_TYPE INTEGER, "
            "USER_ID VARCHAR, ENTRY_NAME VARCHAR, COMMAND_LINE VARCHAR, CHANGE_EVENT_KEY "
            "INTEGER, CREATION_TIME DATE, INDIRECTION_KEY INTEGER, DISPLAY_NAME VARCHAR);"
            "CREATE INDEX LP_TYPE_INDEX ON LoadPoints (LP_TYPE);"
            "CREATE INDEX LP_TYPE_USER_ENTRY_INDEX ON LoadPoints (LP_TYPE, USER_ID, ENTRY_NAME);"
            "CREATE TABLE FileExtension (KEY INTEGER PRIMARY KEY AUTOINCREMENT, TYPE INTEGER, "
            "USER_ID VARCHAR, ENTRY_ID VARCHAR, VERB VARCHAR, ENTRY_VALUE VARCHAR, "
            "CHANGE_EVENT_KEY INTEGER);"
            "CREATE INDEX ENTRY_ID_INDEX ON FileExtension (ENTRY_ID);"
            "INSERT INTO LoadPoints (KEY, LP_TYPE, USER_ID, ENTRY_NAME, COMMAND_LINE, "
            "CHANGE_EVENT_KEY, CREATION_TIME, INDIRECTION_KEY, DISPLAY_NAME) VALUES "
            "(NULL, 3, 'u', 'Earlier', 'e.exe', 0, '2012-01-01 00:00:00', 0, 'E');"
            "INSERT INTO FileExtension VALUES (NULL, 1, 'u', '.Txt', 'open', 'n.exe', 0);");
    }
    {
        VostrelDatabase db(Settings(), L"Earlier_DB_Log.txt");
        ASSERT_EQ(db.OpenDatabase(path, 0), 1);
        LoadPointResultTable table;
        ASSERT_EQ(db.FindLoadPointEntry(3, L"u", L"EARLIER", table), 1);
        EXPECT_EQ(table.GetCommandLine(0), L"e.exe");
        db.Close();
    }
    const auto shell = dbtest::HostSqliteShell(
        dir_, path,
        "SELECT name FROM sqlite_master WHERE name IN ('LP_TYPE_NAME_KEY_INDEX', "
        "'FE_TYPE_ID_KEY_INDEX') ORDER BY name;\n"
        "INSERT INTO LoadPoints (LP_TYPE, USER_ID, ENTRY_NAME, COMMAND_LINE) VALUES "
        "(3, 'u', 'ShellMade', 's.exe'), (12, '', 'ShellSvc', 'svc.exe'), "
        "(3, 'u', '\xc3\x84rgerlich', 'a.exe');\n"
        "UPDATE LoadPoints SET ENTRY_NAME = 'Renamed' WHERE ENTRY_NAME = 'Earlier';\n"
        "INSERT INTO FileExtension (TYPE, USER_ID, ENTRY_ID, VERB, ENTRY_VALUE) VALUES "
        "(1, 'u', '.Shell', 'Open', 'x.exe');\n"
        "PRAGMA integrity_check;\n");
    ASSERT_TRUE(shell.has_value()) << "the host's sqlite3 shell did not run";
    EXPECT_EQ(*shell, "FE_TYPE_ID_KEY_INDEX\nLP_TYPE_NAME_KEY_INDEX\nok\n");

    VostrelDatabase db(Settings(), L"Earlier_DB_Log.txt");
    ASSERT_EQ(db.OpenDatabase(path, 0), 1);
    struct Case {
        int type;  // 0: a service look-up
        const wchar_t* name;
        const wchar_t* command;  // null: not found
    };
    const Case cases[] = {
        {3, L"SHELLMADE", L"s.exe"}, {3, L"\u00e4RGERLICH", L"a.exe"},
        {3, L"renamed", L"e.exe"},   {3, L"Earlier", nullptr},
        {0, L"shellsvc", L"svc.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        LoadPointResultTable table;
        const int result = c.type ? db.FindLoadPointEntry(c.type, L"U", c.name, table)
                                  : db.FindServiceEntry(L"", c.name, table);
        EXPECT_EQ(result, c.command ? 1 : 0);
        if (c.command && result == 1) EXPECT_EQ(table.GetCommandLine(0), c.command);
    }
    FileExtensionResultTable extension;
    ASSERT_EQ(db.FindFileExtensionEntry(1, L"U", L".SHELL", L"open", extension), 1);
    EXPECT_EQ(extension.GetEntryValue(0), L"x.exe");
    FileExtensionResultTable earlier;
    ASSERT_EQ(db.FindFileExtensionEntry(1, L"u", L".txt", L"OPEN", earlier), 1);
    EXPECT_EQ(earlier.GetEntryValue(0), L"n.exe");
}

// A name holding a letter beyond the Basic Multilingual Plane: this library
// stores its surrogate pair as two three-byte sequences, the sqlite3 shell
// (as any other client) as one four-byte sequence, so the two forms of one
// name differ in length and in key. Rows of both forms are found, exactly
// and in another case; rows stored before by the product still are.
TEST_F(NameKeyFinds, ANameBeyondTheBmpIsFoundInTheFormEitherClientWrote) {
    const std::wstring path = File(L"Beyond.data");
    const std::wstring clef = L"\U0001D11E";
    {
        VostrelDatabase db(Settings(), L"Beyond_DB_Log.txt");
        ASSERT_EQ(db.OpenDatabase(path, 0), 1);
        ASSERT_GT(db.AddLoadPointEntry(3, L"u", L"Own" + clef + L"d", L"o.exe", L""), 0);
        ASSERT_GT(db.AddLoadPointEntry(12, L"", L"OwnSvc" + clef, L"os.exe", L""), 0);
        ASSERT_GT(db.AddFileExtenstionEntry(1, L"u", L".own" + clef, L"oe.exe", L"open"), 0);
        db.Close();
    }
    // U+1D11E in standard UTF-8.
    const std::string shellClef = "\xF0\x9D\x84\x9E";
    const auto shell = dbtest::HostSqliteShell(
        dir_, path,
        "INSERT INTO LoadPoints (LP_TYPE, USER_ID, ENTRY_NAME, COMMAND_LINE) VALUES "
        "(3, 'u', 'Shell" + shellClef + "d', 's.exe'), "
        "(3, 'u', '" + shellClef + "Lead', 'l.exe'), "
        "(3, 'u', '\xc3\x84rg" + shellClef + "', 'a.exe'), "
        "(12, '', 'ShellSvc" + shellClef + "', 'svc.exe');\n"
        "INSERT INTO FileExtension (TYPE, USER_ID, ENTRY_ID, VERB, ENTRY_VALUE) VALUES "
        "(1, 'u', '.shell" + shellClef + "', 'Open', 'x.exe');\n"
        "SELECT length(ENTRY_NAME) FROM LoadPoints WHERE COMMAND_LINE = 's.exe';\n"
        "PRAGMA integrity_check;\n");
    ASSERT_TRUE(shell.has_value()) << "the host's sqlite3 shell did not run";
    // One character to the shell: the four-byte form.
    EXPECT_EQ(*shell, "7\nok\n");

    VostrelDatabase db(Settings(), L"Beyond_DB_Log.txt");
    ASSERT_EQ(db.OpenDatabase(path, 0), 1);
    struct Case {
        int type;  // 0: a service look-up
        std::wstring name;
        const wchar_t* command;  // null: not found
    };
    const Case cases[] = {
        {3, L"Shell" + clef + L"d", L"s.exe"},
        {3, L"sHELL" + clef + L"D", L"s.exe"},
        {3, clef + L"Lead", L"l.exe"},
        {3, clef + L"lEAD", L"l.exe"},
        {3, L"\u00c4rg" + clef, L"a.exe"},
        {3, L"\u00e4RG" + clef, L"a.exe"},
        {3, L"Shell" + clef, nullptr},
        {3, L"Shell" + clef + L"dd", nullptr},
        {3, L"Own" + clef + L"d", L"o.exe"},
        {3, L"oWN" + clef + L"D", L"o.exe"},
        {0, L"ShellSvc" + clef, L"svc.exe"},
        {0, L"shellsvc" + clef, L"svc.exe"},
        {0, L"OWNSVC" + clef, L"os.exe"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(c.name));
        LoadPointResultTable table;
        const int result = c.type ? db.FindLoadPointEntry(c.type, L"U", c.name, table)
                                  : db.FindServiceEntry(L"", c.name, table);
        EXPECT_EQ(result, c.command ? 1 : 0);
        if (c.command && result == 1) EXPECT_EQ(table.GetCommandLine(0), c.command);
    }
    for (const auto& [id, value] : {std::pair<std::wstring, const wchar_t*>{L".SHELL" + clef, L"x.exe"},
                                    {L".shell" + clef, L"x.exe"},
                                    {L".OWN" + clef, L"oe.exe"}}) {
        SCOPED_TRACE(testing::PrintToString(id));
        FileExtensionResultTable extension;
        ASSERT_EQ(db.FindFileExtensionEntry(1, L"U", id, L"OPEN", extension), 1);
        EXPECT_EQ(extension.GetEntryValue(0), value);
    }
}
