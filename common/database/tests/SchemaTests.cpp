// The schema of Vostrel.data: a new file, a second open, files made by older
// layouts, and upgrades that fail for a real reason.

#include <algorithm>
#include <map>

#include "DatabaseTesting.h"

using namespace dbtest;

namespace {

using Names = std::vector<std::string>;

// The final layout, upgrade columns last.
const std::map<std::string, Names> kLayout = {
    {"LoadPoints",
     {"KEY", "LP_TYPE", "USER_ID", "ENTRY_NAME", "COMMAND_LINE", "CHANGE_EVENT_KEY",
      "CREATION_TIME", "INDIRECTION_KEY", "DISPLAY_NAME"}},
    {"ChangeEvents", {"KEY", "EVENT_TIME", "PROCESS_ENTRY_KEY", "LOAD_POINT_KEY", "EVENT_TYPE"}},
    {"Processes",
     {"KEY",
      "PROCESS_PATH",
      "PROCESS_FILE_NAME",
      "FILE_SIZE",
      "FILE_CREATED",
      "FILE_MODIFIED",
      "FILE_ACCESSED",
      "VERSION",
      "DESCRIPTION",
      "COPYRIGHT",
      "COMMENTS",
      "COMPANY_NAME",
      "INTERNAL_NAME",
      "LEGAL_TRADEMARKS",
      "ORIGINAL_FILE_NAME",
      "PRODUCT_NAME",
      "PRODUCT_VERSION",
      "BROWSER_PROCESS",
      "DIGITAL_SIGNATURE_KEY",
      "DOWNLOAD_DATA"}},
    {"Indirection", {"KEY", "LP_KEY", "ENTRY_NAME", "COMMAND_LINE"}},
    {"DigitalSignatures",
     {"KEY", "SIGNER_NAME", "SIGNER_EMAIL", "SIGNED_TIME", "VALID", "COUNTER_SIGNER_KEY"}},
    {"Quarantine",
     {"KEY", "OLD_LP_KEY", "LP_TYPE", "USER_ID", "ENTRY_NAME", "COMMAND_LINE", "DISPLAY_NAME",
      "CHANGE_EVENT_KEY", "CREATION_TIME", "INDIRECTION_NAME", "INDIRECTION_COMMAND_LINE",
      "QUARANTINE_TIME", "RESTORE_GUID", "REASON", "RESTORE_TARGET_PATH"}},
    {"NotifyList", {"KEY", "NOTIFY_KEYS"}},
    {"Notify", {"KEY", "LIST_KEY", "NOTIFY_TYPE", "NOTIFY_TIME", "INFO"}},
    {"SystemSetting", {"KEY", "TYPE", "USER_ID", "PATH", "CURRENT_VALUE", "CHANGE_EVENT_KEY"}},
    {"FileExtension",
     {"KEY", "TYPE", "USER_ID", "ENTRY_ID", "VERB", "ENTRY_VALUE", "CHANGE_EVENT_KEY"}},
    {"ExtendedEvent",
     {"KEY", "CHANGE_EVENT_KEY", "EX_EVENT_TYPE", "PARAM_0", "PARAM_1", "PARAM_2", "PARAM_3",
      "PARAM_4", "PARAM_5"}},
    {"EvalReport",
     {"KEY", "LP_KEY", "CHANGE_EVENT_KEY", "EVAL_RESULT", "ZPR_RATING", "EVAL_TAGS", "VRESULT"}},
    {"vr_state", {"KEY", "STATE_TYPE", "VALUE_1", "VALUE_2", "VALUE_3"}},
    {"Alert",
     {"KEY", "ALERT_TYPE", "ALERT_TIME", "STR_VAL_1", "STR_VAL_2", "STR_VAL_3", "INT_VAL_1",
      "INT_VAL_2", "INT_VAL_3"}},
};

// Named indexes: name -> "table(column)".
const std::map<std::string, std::string> kIndexes = {
    {"LP_TYPE_INDEX", "LoadPoints(LP_TYPE)"},
    {"LP_TYPE_NAME_KEY_INDEX", "LoadPoints(LP_TYPE)"},
    {"FE_TYPE_ID_KEY_INDEX", "FileExtension(TYPE)"},
    {"LP_KEY_INDEX", "Indirection(LP_KEY)"},
    {"QUARANTINE_LP_TYPE_INDEX", "Quarantine(LP_TYPE)"},
    {"ENTRY_ID_INDEX", "FileExtension(ENTRY_ID)"},
    {"CHANGE_EVENT_KEY_INDEX", "ExtendedEvent(CHANGE_EVENT_KEY)"},
    {"EVAL_REPORT_LP_KEY_INDEX", "EvalReport(LP_KEY)"},
};

// The first layouts of the upgraded tables: LoadPoints from before display
// names, still with the QUARANTINE_KEY that later layouts dropped, and the
// others without their upgrade column; with one row each, inserted by position
// as the programs of that time did.
const char* const kOldLayout =
    "CREATE TABLE LoadPoints (KEY INTEGER PRIMARY KEY AUTOINCREMENT, LP_TYPE INTEGER, "
    "USER_ID VARCHAR, ENTRY_NAME VARCHAR, COMMAND_LINE VARCHAR, CHANGE_EVENT_KEY INTEGER, "
    "CREATION_TIME DATE, INDIRECTION_KEY INTEGER, QUARANTINE_KEY INTEGER);"
    "INSERT INTO LoadPoints VALUES (NULL, 2, 'S-1-5-18', 'old', 'old.exe', 4, "
    "'2011-05-06 07:08:09', 0, 3);"
    "CREATE TABLE ChangeEvents (KEY INTEGER PRIMARY KEY AUTOINCREMENT, EVENT_TIME VARCHAR, "
    "PROCESS_ENTRY_KEY INTEGER, LOAD_POINT_KEY INTEGER);"
    "INSERT INTO ChangeEvents VALUES (NULL, '2011-05-06 07:08:09', 3, 1);"
    "CREATE TABLE Processes (KEY INTEGER PRIMARY KEY AUTOINCREMENT, PROCESS_PATH VARCHAR, "
    "PROCESS_FILE_NAME VARCHAR, FILE_SIZE VARCHAR, FILE_CREATED VARCHAR, FILE_MODIFIED VARCHAR, "
    "FILE_ACCESSED VARCHAR, VERSION VARCHAR, DESCRIPTION VARCHAR, COPYRIGHT VARCHAR, "
    "COMMENTS VARCHAR, COMPANY_NAME VARCHAR, INTERNAL_NAME VARCHAR, LEGAL_TRADEMARKS VARCHAR, "
    "ORIGINAL_FILE_NAME VARCHAR, PRODUCT_NAME VARCHAR, PRODUCT_VERSION VARCHAR, "
    "BROWSER_PROCESS VARCHAR, DIGITAL_SIGNATURE_KEY INTEGER);"
    "INSERT INTO Processes VALUES (NULL, 'c:\\p.exe', 'p.exe', '1 KB', '', '', '', '', '', '', "
    "'', '', '', '', '', '', '', 'N', 0);"
    "CREATE TABLE EvalReport (KEY INTEGER PRIMARY KEY, LP_KEY INTEGER, CHANGE_EVENT_KEY INTEGER, "
    "EVAL_RESULT INTEGER, ZPR_RATING INTEGER, EVAL_TAGS VARCHAR);"
    "INSERT INTO EvalReport VALUES (NULL, 1, 1, 2, 1, 'tags');";

}  // namespace

class Schema : public DatabaseTest {};

TEST_F(Schema, NewFileHoldsTheFourteenTablesInTheirLayout) {
    const std::wstring path = File(L"Vostrel.data");
    {
        VostrelDatabase db(Settings());
        ASSERT_EQ(db.OpenDatabase(path, 0), 1);
    }
    RawDatabase raw(path);
    EXPECT_EQ(raw.Column("PRAGMA integrity_check"), Names{"ok"});
    const Names tables = raw.Column(
        "SELECT name FROM sqlite_master WHERE type = 'table' AND name <> 'sqlite_sequence' "
        "ORDER BY name");
    Names expected;
    for (const auto& [table, columns] : kLayout) expected.push_back(table);
    std::sort(expected.begin(), expected.end());
    Names sorted = tables;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(sorted, expected);
    for (const auto& [table, columns] : kLayout) {
        EXPECT_EQ(raw.Columns(table), columns) << table;
    }
    for (const auto& [index, on] : kIndexes) {
        const Rows rows = raw.Query(
            "SELECT tbl_name FROM sqlite_master WHERE type = 'index' AND "
            "name = '" +
            index + "'");
        ASSERT_EQ(rows.size(), 1u) << index;
        const Names column = raw.Column("SELECT name FROM pragma_index_info('" + index + "')");
        EXPECT_EQ(rows[0][0] + "(" + (column.empty() ? "" : column[0]) + ")", on) << index;
    }
    // The UNIQUE columns carry SQLite's own unique indexes.
    for (const char* table : {"Indirection", "Quarantine", "ExtendedEvent"}) {
        EXPECT_EQ(raw.Column(std::string("SELECT COUNT(*) FROM pragma_index_list('") + table +
                             "') WHERE \"unique\" = 1 AND origin = 'u'"),
                  Names{"1"})
            << table;
    }
    // The statements keep their runs of tabs in the stored definitions.
    const Names sql = raw.Column("SELECT sql FROM sqlite_master WHERE name = 'Alert'");
    ASSERT_EQ(sql.size(), 1u);
    EXPECT_NE(sql[0].find("ALERT_TIME DATE, \t\t\t\t\t\t\t\t\t\t  STR_VAL_1"), std::string::npos);
}

TEST_F(Schema, SecondOpenChangesNothingAndLogsNothing) {
    const std::wstring path = File(L"Vostrel.data");
    {
        ProbeVostrel db(Settings(), L"first.txt");
        ASSERT_EQ(db.OpenDatabase(path, 0), 1);
        EXPECT_EQ(
            db.Execute("AddVRStateEntry", "INSERT INTO vr_state (KEY, STATE_TYPE) VALUES (1, 0)"),
            1);
    }
    const std::string before = testsupport::ReadFileBytes(path);
    {
        VostrelDatabase db(Settings(), L"second.txt");
        ASSERT_EQ(db.OpenDatabase(path, 0), 1);
        EXPECT_EQ(db.CreateTables(), 1);  // and once more on the open connection
        EXPECT_EQ(db.GetErrorMessage(), L"");
    }
    EXPECT_EQ(testsupport::ReadFileBytes(path), before);
    const std::wstring log = Log(L"second.txt");
    EXPECT_EQ(log.find(L"ERROR"), std::wstring::npos) << log;
}

TEST_F(Schema, OlderLayoutsAreWidenedAndKeepTheirRows) {
    const std::wstring path = File(L"Vostrel.data");
    RawDatabase(path).Exec(kOldLayout);

    ProbeVostrel db(Settings());
    ASSERT_EQ(db.OpenDatabase(path, 0), 1);
    EXPECT_EQ(Log().find(L"ERROR"), std::wstring::npos);

    {
        RawDatabase raw(path);
        EXPECT_EQ(
            raw.Columns("LoadPoints"),
            (Names{"KEY", "LP_TYPE", "USER_ID", "ENTRY_NAME", "COMMAND_LINE", "CHANGE_EVENT_KEY",
                   "CREATION_TIME", "INDIRECTION_KEY", "QUARANTINE_KEY", "DISPLAY_NAME"}));
        for (const char* table : {"ChangeEvents", "Processes", "EvalReport"}) {
            EXPECT_EQ(raw.Columns(table), kLayout.at(table)) << table;
        }
        EXPECT_EQ(raw.Column("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND name IN "
                             "('LP_TYPE_INDEX', 'EVAL_REPORT_LP_KEY_INDEX')"),
                  Names{"2"});
        EXPECT_EQ(raw.Column("PRAGMA integrity_check"), Names{"ok"});
    }

    // The old rows read with the added column NULL: an empty text or 0.
    LoadPointResultTable loadPoints;
    ASSERT_EQ(
        db.Query("FindLoadPointEntry", "SELECT * FROM LoadPoints WHERE KEY = 1", {}, loadPoints),
        1);
    EXPECT_EQ(loadPoints.GetEntryName(0), L"old");
    EXPECT_EQ(loadPoints.GetChangeEventKey(0), 4);
    EXPECT_EQ(loadPoints.GetDisplayName(0), L"");
    ChangeEventResultTable changeEvents;
    ASSERT_EQ(db.Query("RequestChangeEvents", "SELECT * FROM ChangeEvents", {}, changeEvents), 1);
    EXPECT_EQ(changeEvents.GetProcessEntryKey(0), 3);
    EXPECT_EQ(changeEvents.GetEventType(0), 0);
    ProcessResultTable processes;
    ASSERT_EQ(db.Query("FindProcessEntry", "SELECT * FROM Processes", {}, processes), 1);
    EXPECT_EQ(processes.GetProcessPath(0), L"c:\\p.exe");
    EXPECT_EQ(processes.GetDownloadData(0), L"");
    EvalReportResultTable reports;
    ASSERT_EQ(db.Query("RequestEvalReportEntries", "SELECT * FROM EvalReport", {}, reports), 1);
    EXPECT_EQ(reports.GetEvalTags(0), L"tags");
    EXPECT_EQ(reports.GetVResult(0), L"");

    // New rows name their columns, so the leftover column does not shift them.
    const int key = db.Insert(
        "AddLoadPointEntry",
        "INSERT INTO LoadPoints (LP_TYPE, USER_ID, ENTRY_NAME, COMMAND_LINE, CHANGE_EVENT_KEY, "
        "CREATION_TIME, INDIRECTION_KEY, DISPLAY_NAME) VALUES (?, ?, ?, ?, 0, "
        "DATETIME('NOW', 'LOCALTIME'), 0, ?)",
        {5, L"u", L"new", L"new.exe", L"New entry"});
    EXPECT_EQ(key, 2);
    LoadPointResultTable added;
    ASSERT_EQ(
        db.Query("FindLoadPointEntry", "SELECT * FROM LoadPoints WHERE KEY = ?", {key}, added), 1);
    EXPECT_EQ(added.GetDisplayName(0), L"New entry");
    EXPECT_EQ(added.GetIndirectionKey(0), 0);
    EXPECT_EQ(db.Insert("AddChangeEventEntry",
                        "INSERT INTO ChangeEvents (EVENT_TIME, PROCESS_ENTRY_KEY, LOAD_POINT_KEY, "
                        "EVENT_TYPE) VALUES (DATETIME('NOW', 'LOCALTIME'), ?, ?, ?)",
                        {0, key, 13}),
              2);
}

// An upgrade that fails for a reason other than finding its column or index
// in place fails CreateTables and the open, with the table in the log line.
TEST_F(Schema, UpgradeAndTableFailuresFailTheOpen) {
    struct Case {
        const char* what;
        const char* setup;  // SQL run on the file first; null: the file is not a database
        const wchar_t* line;
        const char* tableAfter;  // made before the failure, so present afterwards
    };
    const Case cases[] = {
        {"LoadPoints is a view", "CREATE VIEW LoadPoints AS SELECT 1 AS KEY",
         L"ERROR(CreateTables) [LoadPoints]: Cannot add a column to a view", nullptr},
        {"ExtendedEvent lacks the indexed column",
         "CREATE TABLE ExtendedEvent (KEY INTEGER PRIMARY KEY)",
         L"ERROR(CreateTables) [ExtendedEvent]: no such column: CHANGE_EVENT_KEY", "FileExtension"},
        {"an index holds the name of a table", "CREATE TABLE x (a); CREATE INDEX Notify ON x (a)",
         L"ERROR(CreateTables) [Notify]: there is already an index named Notify", "NotifyList"},
        {"not a database", nullptr, L"ERROR(CreateTables) [LoadPoints]: file is not a database",
         nullptr},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::wstring path = File(L"broken" + std::to_wstring(n) + L".data");
        const std::wstring logName = L"broken" + std::to_wstring(n++) + L".txt";
        if (c.setup) {
            RawDatabase(path).Exec(c.setup);
        } else {
            ASSERT_TRUE(testsupport::WriteFileBytes(path, std::string(4096, 'x')));
        }
        VostrelDatabase db(Settings(), logName);
        EXPECT_EQ(db.OpenDatabase(path, 0), 0) << c.what;
        EXPECT_TRUE(db.IsOpen()) << c.what;  // left for the owner to close
        const std::wstring log = Log(logName);
        EXPECT_NE(log.find(std::wstring(L"] ") + c.line + L"\r\n"), std::wstring::npos)
            << c.what << "\n"
            << log;
        EXPECT_EQ(log.find(L"-Open Database Complete."), std::wstring::npos) << c.what;
        const std::wstring line = c.line;
        EXPECT_EQ(db.GetErrorMessage(), line.substr(line.find(L"]: ") + 3)) << c.what;
        db.Close();
        if (c.tableAfter) {
            RawDatabase raw(path);
            EXPECT_FALSE(raw.Columns(c.tableAfter).empty()) << c.what;
        }
    }
}

// Several columns of one upgrade are added in their order or not at all.
TEST_F(Schema, GroupedUpgradesLandTogetherOrNotAtAll) {
    struct Case {
        const char* what;
        const char* setup;
        std::vector<SchemaStatement> statements;
        int result;
        Names columns;
    };
    const Case cases[] = {
        {"both added",
         "CREATE TABLE t (a)",
         {{SchemaStatement::Upgrade, "t", "ALTER TABLE t ADD b VARCHAR", 1},
          {SchemaStatement::Upgrade, "t", "ALTER TABLE t ADD c VARCHAR", 1}},
         1,
         {"a", "b", "c"}},
        {"the first in place already",
         "CREATE TABLE t (a, b)",
         {{SchemaStatement::Upgrade, "t", "ALTER TABLE t ADD b VARCHAR", 1},
          {SchemaStatement::Upgrade, "t", "ALTER TABLE t ADD c VARCHAR", 1}},
         1,
         {"a", "b", "c"}},
        {"the second fails",
         "CREATE TABLE t (a)",
         {{SchemaStatement::Upgrade, "t", "ALTER TABLE t ADD b VARCHAR", 1},
          {SchemaStatement::Upgrade, "t", "ALTER TABLE t ADD c INTEGER PRIMARY KEY", 1}},
         0,
         {"a"}},
        {"ungrouped upgrades stand alone",
         "CREATE TABLE t (a)",
         {{SchemaStatement::Upgrade, "t", "ALTER TABLE t ADD b VARCHAR"},
          {SchemaStatement::Upgrade, "t", "ALTER TABLE t ADD c INTEGER PRIMARY KEY"}},
         0,
         {"a", "b"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::wstring path = File(L"group" + std::to_wstring(n++) + L".data");
        RawDatabase(path).Exec(c.setup);
        // Any connection runs a given schema; the Rating connection's own
        // table leaves t alone.
        ProbeRating writer(Settings());
        ASSERT_EQ(writer.OpenDatabase(path, 0), 1);
        EXPECT_EQ(writer.ApplySchema(c.statements), c.result) << c.what;
        EXPECT_FALSE(writer.InTransaction()) << c.what;
        writer.Close();
        RawDatabase raw(path);
        EXPECT_EQ(raw.Columns("t"), c.columns) << c.what;
    }
}

TEST_F(Schema, RatingsGainsTheVerdictAndThenTheDigest) {
    const std::wstring path = File(L"Ratings.data");
    RawDatabase(path).Exec(
        "CREATE TABLE Ratings (KEY INTEGER PRIMARY KEY, RATING INTEGER, COMMENT VARCHAR, "
        "MD5 VARCHAR, SHA1 VARCHAR, FILE_SIZE_HIGH INTEGER, FILE_SIZE_LOW INTEGER);"
        "INSERT INTO Ratings VALUES (17, 2, 'c', 'm', 's', 0, 4096)");
    for (int open = 0; open < 2; ++open) {
        RatingDatabase db(Settings());
        ASSERT_EQ(db.OpenDatabase(path, 0), 1);
        EXPECT_EQ(Log(L"Rating_DB_Log.txt").find(L"ERROR"), std::wstring::npos);
    }
    RawDatabase raw(path);
    EXPECT_EQ(raw.Columns("Ratings"),
              (Names{"KEY", "RATING", "COMMENT", "MD5", "SHA1", "FILE_SIZE_HIGH", "FILE_SIZE_LOW",
                     "VRESULT", "SHA256"}));
    EXPECT_EQ(raw.Column("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index'"), Names{"3"});
    EXPECT_EQ(raw.Query("SELECT KEY, VRESULT, SHA256 FROM Ratings"),
              (Rows{{"17", "<null>", "<null>"}}));
}

TEST_F(Schema, VantilFileGetsItsTablesAndIndexes) {
    const std::wstring path = File(L"vantil.data");
    for (int open = 0; open < 2; ++open) {
        VantilDatabase db(Settings());
        ASSERT_EQ(db.OpenDatabase(path, 0), 1);
        EXPECT_EQ(Log(L"Vantil_DB_Log.txt").find(L"ERROR"), std::wstring::npos);
        db.Close();
    }
    RawDatabase raw(path);
    EXPECT_EQ(raw.Column("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name"),
              (Names{"file_event", "path_lookup", "process", "reg_event"}));
    EXPECT_EQ(raw.Column("SELECT COUNT(*) FROM sqlite_master WHERE type = 'index' AND sql IS NOT "
                         "NULL"),
              Names{"7"});
}
