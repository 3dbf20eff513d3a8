// The connection frame: logs, opening, settings, transactions, failures, the
// statement runner and the generic key queries.

#include <set>

#include "DatabaseTesting.h"
#include "TRVUtilities/Handles.h"

using namespace dbtest;

class Connection : public DatabaseTest {};

TEST_F(Connection, EachClassWritesItsOwnLogAndEmptiesItOnConstruction) {
    struct Case {
        const wchar_t* logName;
        const wchar_t* file;
        int kind;  // 0 Vostrel, 1 Rating, 2 Vantil
    };
    const Case cases[] = {
        {L"", L"Database_Log.txt", 0},
        {L"VostrelLogger_DB_Log.txt", L"VostrelLogger_DB_Log.txt", 0},
        {L"", L"Rating_DB_Log.txt", 1},
        {L"", L"Vantil_DB_Log.txt", 2},
    };
    for (const Case& c : cases) {
        const std::wstring path = File(std::wstring(L"x-") + c.file);
        auto useOnce = [&] {
            switch (c.kind) {
                case 0: {
                    VostrelDatabase db(Settings(), c.logName);
                    db.OpenDatabase(path, 1);  // a missing file: writes its lines
                    break;
                }
                case 1: {
                    RatingDatabase db(Settings(), c.logName);
                    db.OpenDatabase(path, 1);
                    break;
                }
                default: {
                    VantilDatabase db(Settings(), c.logName);
                    db.OpenDatabase(path, 1);
                    break;
                }
            }
        };
        useOnce();
        EXPECT_TRUE(Contains(Log(c.file), L"-Opening Database: " + path)) << c.file;
        const std::string before = testsupport::ReadFileBytes(LogPath(c.file));
        useOnce();
        // The second object started the file afresh: the same lines once.
        EXPECT_EQ(testsupport::ReadFileBytes(LogPath(c.file)).size(), before.size()) << c.file;
        EXPECT_EQ(before.substr(0, 2), std::string("\xFF\xFE")) << c.file;
    }
}

TEST_F(Connection, ReadWriteOpenOfANewFileLogsEachStep) {
    const std::wstring path = File(L"Vostrel.data");
    VostrelDatabase db(Settings());
    ASSERT_EQ(db.OpenDatabase(path, 0), 1);
    EXPECT_TRUE(db.IsOpen());
    EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);

    const std::wstring log = Log();
    const std::wstring lines[] = {
        L"] -Opening Database: " + path + L"\r\n", L"] -Setting Database Settings.\r\n",
        L"] -Set Database Settings Complete.\r\n", L"] -Open Database Complete.\r\n"};
    std::size_t at = 0;
    for (const auto& line : lines) {
        const std::size_t found = log.find(line, at);
        ASSERT_NE(found, std::wstring::npos) << line;
        at = found + line.size();
    }
    EXPECT_FALSE(Contains(log, L"ERROR"));
    EXPECT_EQ(db.GetErrorMessage(), L"");

    // The journal is kept between transactions (journal_mode PERSIST).
    EXPECT_NE(GetFileAttributesW((path + L"-journal").c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST_F(Connection, ReadOnlyOpenOfAMissingFileFailsAndCreatesNothing) {
    const std::wstring path = File(L"missing.data");
    VostrelDatabase db(Settings());
    EXPECT_EQ(db.OpenDatabase(path, 1), 0);
    EXPECT_FALSE(db.IsOpen());
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_TRUE(Contains(Log(), L"] ERROR(OpenDatabase): Failed to open database.\r\n"));
    EXPECT_EQ(db.GetErrorMessage(), L"");  // the open leaves the last error alone
    EXPECT_EQ(db.Close(), 1);
    EXPECT_EQ(db.Close(), 1);
}

// SQLite takes an empty file name for a private temporary file that is
// deleted on close: every row written there would be lost.
TEST_F(Connection, AnEmptyPathOpensNoDatabase) {
    for (int readOnly : {0, 1}) {
        SCOPED_TRACE(readOnly);
        VostrelDatabase db(Settings());
        EXPECT_EQ(db.OpenDatabase(L"", readOnly), 0);
        EXPECT_FALSE(db.IsOpen());
        EXPECT_EQ(db.AddAlertEntry(1, L"a", L"b", L"c", 1, 2, 3), 0);
        EXPECT_TRUE(Contains(Log(), L"] ERROR(OpenDatabase): Failed to open database.\r\n"));
    }
}

TEST_F(Connection, ReadOnlyOpenCreatesNoTablesAndCannotWrite) {
    const std::wstring empty = File(L"empty.data");
    ASSERT_TRUE(testsupport::WriteFileBytes(empty, ""));
    {
        VostrelDatabase db(Settings());
        ASSERT_EQ(db.OpenDatabase(empty, 1), 1);
        int key = -7;
        EXPECT_EQ(db.RequestLastKeyFromTable(key, L"LoadPoints"), 0);
        EXPECT_EQ(key, -7);
        EXPECT_TRUE(Contains(Log(), L"ERROR(RequestLastKeyFromTable): no such table: LoadPoints"));
        EXPECT_EQ(db.GetErrorMessage(), L"no such table: LoadPoints");
    }
    EXPECT_EQ(testsupport::ReadFileBytes(empty).size(), 0u);

    const std::wstring path = File(L"Vostrel.data");
    {
        VostrelDatabase writer(Settings(), L"writer.txt");
        ASSERT_EQ(writer.OpenDatabase(path, 0), 1);
    }
    ProbeVostrel reader(Settings());
    ASSERT_EQ(reader.OpenDatabase(path, 1), 1);
    EXPECT_EQ(reader.Execute("AddAlertEntry", "INSERT INTO Alert (ALERT_TYPE) VALUES (?)", {1}), 0);
    EXPECT_EQ(reader.GetErrorMessage(), L"attempt to write a readonly database");
}

TEST_F(Connection, PathsOutsideTheBasicPlaneReachTheFile) {
    // A folder named with U+1F600, held as a surrogate pair.
    const std::wstring folder = File(L"f\xD83D\xDE00");
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring path = folder + L"\\Vostrel.data";
    VostrelDatabase db(Settings());
    EXPECT_EQ(db.OpenDatabase(path, 0), 1);
    db.Close();
    EXPECT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

// Destroying a connection that is still open lets go of the file, for all
// three classes: an open handle would keep Windows from deleting it.
TEST_F(Connection, DestroyingAnOpenConnectionReleasesTheFile) {
    for (int kind = 0; kind < 3; ++kind) {
        const std::wstring path = File(L"release" + std::to_wstring(kind) + L".data");
        {
            VostrelDatabase vostrel(Settings());
            RatingDatabase rating(Settings());
            VantilDatabase vantil(Settings());
            const int opened = kind == 0   ? vostrel.OpenDatabase(path, 0)
                               : kind == 1 ? rating.OpenDatabase(path, 0)
                                           : vantil.OpenDatabase(path, 0);
            ASSERT_EQ(opened, 1) << kind;
            EXPECT_FALSE(DeleteFileW(path.c_str())) << kind;
        }
        EXPECT_TRUE(DeleteFileW(path.c_str())) << kind;
    }
}

TEST(ConnectionFrame, EscapeQuotesDoublesEveryQuote) {
    struct Case {
        const char* in;
        const char* out;
    };
    const Case cases[] = {{"", ""},    {"abc", "abc"},       {"it's", "it''s"},      {"''", "''''"},
                          {"'", "''"}, {"a'b'c", "a''b''c"}, {"x'); --", "x''); --"}};
    for (const Case& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(&VostrelDatabase::EscapeQuotes(text), &text);
        EXPECT_EQ(text, c.out) << c.in;
    }
}

TEST_F(Connection, LastErrorStaysUntilTheNextFailure) {
    ProbeVostrel db(Settings());
    ASSERT_EQ(db.OpenDatabase(File(L"Vostrel.data"), 0), 1);
    EXPECT_EQ(db.GetErrorMessage(), L"");
    EXPECT_EQ(db.Execute("RemoveThing", "DELETE FROM NoSuchTable"), 0);
    EXPECT_EQ(db.GetErrorMessage(), L"no such table: NoSuchTable");
    EXPECT_EQ(db.Execute("RemoveAlert", "DELETE FROM Alert WHERE KEY = ?", {3}), 1);
    EXPECT_EQ(db.GetErrorMessage(), L"no such table: NoSuchTable");
    EXPECT_TRUE(Contains(Log(), L"] ERROR(RemoveThing): no such table: NoSuchTable\r\n"));
}

TEST_F(Connection, StatementRunnerResults) {
    ProbeVostrel db(Settings());
    ASSERT_EQ(db.OpenDatabase(File(L"Vostrel.data"), 0), 1);
    const char* insert =
        "INSERT INTO Alert (ALERT_TYPE, ALERT_TIME, STR_VAL_1) VALUES (?, "
        "DATETIME('NOW', 'LOCALTIME'), ?)";
    EXPECT_EQ(db.Insert("AddAlertEntry", insert, {4, L"a"}), 1);
    EXPECT_EQ(db.Insert("AddAlertEntry", insert, {5, SqlValue::Null()}), 2);

    AlertResultTable table;
    EXPECT_EQ(db.Query("FindAlertEntry", "SELECT * FROM Alert WHERE KEY = ?", {2}, table), 1);
    EXPECT_EQ(table.GetAlertType(0), 5);
    EXPECT_EQ(table.GetStrVal1(0), L"");
    EXPECT_EQ(table.GetAlertTime(0).size(), 19u);  // YYYY-MM-DD HH:MM:SS
    // A query that matches nothing still reports the rows the table holds.
    EXPECT_EQ(db.Query("FindAlertEntry", "SELECT * FROM Alert WHERE KEY = ?", {99}, table), 1);
    AlertResultTable none;
    EXPECT_EQ(db.Query("FindAlertEntry", "SELECT * FROM Alert WHERE KEY = ?", {99}, none), 0);
    EXPECT_EQ(none.HasColumnNames(), 0);

    // Faults of the statement itself are failures with a log line.
    struct Case {
        const char* sql;
        std::initializer_list<SqlValue> params;
        const wchar_t* message;
    };
    const Case cases[] = {
        {"DELETE FROM Alert WHERE KEY = ?", {}, L"wrong number of parameters for the statement"},
        {"DELETE FROM Alert WHERE KEY = ?",
         {1, 2},
         L"wrong number of parameters for the statement"},
        {"DELETE FROM Alert; DELETE FROM LoadPoints", {}, L"more than one statement in one text"},
        {"DELETE FROM", {}, L"incomplete input"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(db.Execute("Broken", c.sql, c.params), 0) << c.sql;
        EXPECT_EQ(db.GetErrorMessage(), c.message) << c.sql;
        EXPECT_EQ(db.Insert("Broken", c.sql, c.params), -1) << c.sql;
    }
    RawDatabase raw(File(L"Vostrel.data"));
    EXPECT_EQ(raw.Column("SELECT COUNT(*) FROM Alert"), std::vector<std::string>{"2"});

    db.Close();
    EXPECT_EQ(db.Execute("RemoveAlert", "DELETE FROM Alert"), 0);
    EXPECT_EQ(db.GetErrorMessage(), L"database is not open");
}

TEST_F(Connection, BoundValuesKeepTheirKindAndValue) {
    struct Case {
        SqlValue value;
        const char* type;
        const char* text;  // as a result table holds it
    };
    const Case cases[] = {
        {SqlValue(-1), "integer", "-1"},
        {SqlValue(4294967295u), "integer", "4294967295"},
        {SqlValue(1099511627776LL), "integer", "1099511627776"},
        {SqlValue(L""), "text", ""},
        {SqlValue(std::wstring(L"a\u00E9")), "text", "a\xC3\xA9"},
        {SqlValue::Utf8("\xED\xA0\xBD"), "text", "\xED\xA0\xBD"},
        {SqlValue::Null(), "null", ""},
    };
    ProbeVostrel db(Settings());
    ASSERT_EQ(db.OpenDatabase(File(L"Vostrel.data"), 0), 1);
    for (const Case& c : cases) {
        ResultTable table;
        ASSERT_EQ(
            db.Query("Probe", "SELECT typeof(?1) AS T, ?1 AS V", SqlValues(&c.value, 1), table), 1);
        EXPECT_EQ(table.GetFirstRowCellByName("T"), c.type) << c.text;
        EXPECT_EQ(table.GetFirstRowCellByName("V"), c.text) << c.type;
    }
}

// Texts from outside are bound, never spliced: whatever they hold is stored
// and read back unit for unit, in the library's UTF-8 form.
TEST_F(Connection, OutsideTextsRoundTrip) {
    struct Case {
        const wchar_t* text;
        const char* hex;  // the stored bytes, one sequence per UTF-16 unit
    };
    const Case cases[] = {
        {L"it's", "69742773"},
        {L"\u65E5\u672C\u8A9E", "E697A5E69CACE8AA9E"},
        {L"\xD83D\xDE00", "EDA0BDEDB880"},
        {L"x'); DROP TABLE LoadPoints;--",
         "7827293B2044524F50205441424C45204C6F6164506F696E74733B2D2D"},
        {L"", ""},
    };
    const std::wstring path = File(L"Vostrel.data");
    ProbeVostrel db(Settings());
    ASSERT_EQ(db.OpenDatabase(path, 0), 1);
    for (const Case& c : cases) {
        const int key = db.Insert(
            "AddLoadPointEntry",
            "INSERT INTO LoadPoints (LP_TYPE, USER_ID, ENTRY_NAME, COMMAND_LINE, CHANGE_EVENT_KEY, "
            "CREATION_TIME, INDIRECTION_KEY, DISPLAY_NAME) VALUES (?, ?, ?, ?, 0, "
            "DATETIME('NOW', 'LOCALTIME'), 0, ?)",
            {1, c.text, c.text, c.text, c.text});
        ASSERT_GT(key, 0);
        LoadPointResultTable found;
        ASSERT_EQ(db.Query("FindLoadPointEntry",
                           "SELECT * FROM LoadPoints WHERE LP_TYPE = ? AND USER_ID = ? AND "
                           "ENTRY_NAME = ?",
                           {1, c.text, c.text}, found),
                  1);
        EXPECT_EQ(found.GetRowCount(), 1u);
        EXPECT_EQ(found.GetKey(0), key);
        EXPECT_EQ(found.GetEntryName(0), c.text);
        EXPECT_EQ(found.GetCommandLine(0), c.text);
        EXPECT_EQ(found.GetDisplayName(0), c.text);

        RawDatabase raw(path);
        EXPECT_EQ(
            raw.Column("SELECT hex(ENTRY_NAME) FROM LoadPoints WHERE KEY = " + std::to_string(key)),
            std::vector<std::string>{c.hex});
    }
    RawDatabase raw(path);
    EXPECT_EQ(raw.Column("SELECT COUNT(*) FROM LoadPoints"),
              std::vector<std::string>{std::to_string(std::size(cases))});
}

TEST_F(Connection, TransactionsOfEachClass) {
    ProbeVostrel db(Settings());
    ASSERT_EQ(db.OpenDatabase(File(L"Vostrel.data"), 0), 1);
    const char* add = "INSERT INTO vr_state (KEY, STATE_TYPE) VALUES (?, 0)";
    EXPECT_EQ(db.BeginTransaction(), 1);
    EXPECT_EQ(db.Execute("AddVRStateEntry", add, {1}), 1);
    EXPECT_EQ(db.RollbackTransaction(), 1);
    EXPECT_EQ(db.BeginTransaction(), 1);
    EXPECT_EQ(db.Execute("AddVRStateEntry", add, {2}), 1);
    EXPECT_EQ(db.BeginTransaction(), 0);  // no nesting
    EXPECT_EQ(db.EndTransaction(), 1);
    EXPECT_EQ(db.EndTransaction(), 0);
    std::set<int> keys;
    EXPECT_EQ(db.RequestKeysFromTable(keys, L"vr_state"), 1);
    EXPECT_EQ(keys, (std::set<int>{2}));
    const std::wstring log = Log();
    EXPECT_TRUE(Contains(log,
                         L"ERROR(BeginTransaction): cannot start a transaction within a "
                         L"transaction\r\n"));
    EXPECT_TRUE(Contains(log, L"ERROR(EndTransaction): cannot commit - no transaction is active"));

    ProbeVantil vantil(Settings());
    ASSERT_EQ(vantil.OpenDatabase(File(L"vantil.data"), 0), 1);
    const char* addPath = "INSERT INTO path_lookup (path) VALUES (?)";
    for (int commit : {0, 1}) {
        EXPECT_EQ(vantil.BeginTransaction(), 1);
        EXPECT_EQ(vantil.Insert("AddPathLookup", addPath, {commit ? L"kept" : L"dropped"}), 1);
        EXPECT_EQ(vantil.EndTransaction(commit), 1);
    }
    RawDatabase raw(File(L"vantil.data"));
    EXPECT_EQ(raw.Column("SELECT path FROM path_lookup"), std::vector<std::string>{"kept"});
}

// A composite operation in a unit of its own: alone it is a transaction,
// inside the caller's transaction a savepoint, and a failure undoes only
// what the unit did.
TEST_F(Connection, AtomicUnitKeepsAllOrNothing) {
    struct Case {
        bool callerTransaction;
        bool fail;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {false, false, {"caller", "unit-1", "unit-2"}},
        {false, true, {"caller"}},
        {true, false, {"caller", "unit-1", "unit-2"}},
        {true, true, {"caller"}},
    };
    int n = 0;
    for (const Case& c : cases) {
        const std::wstring path = File(L"unit" + std::to_wstring(n++) + L".data");
        ProbeVostrel db(Settings());
        ASSERT_EQ(db.OpenDatabase(path, 0), 1);
        const char* add = "INSERT INTO Notify (INFO) VALUES (?)";
        if (c.callerTransaction) {
            ASSERT_EQ(db.BeginTransaction(), 1);
        }
        ASSERT_EQ(db.Insert("AddNotifyEntry", add, {L"caller"}), 1);
        {
            ProbeVostrel::AtomicUnit unit(db, "Composite");
            ASSERT_TRUE(unit.Begun());
            EXPECT_EQ(db.Insert("Composite", add, {L"unit-1"}), 2);
            if (c.fail) {
                // The second step fails: a unique key taken already.
                EXPECT_EQ(db.Insert("Composite", "INSERT INTO Notify (KEY, INFO) VALUES (1, ?)",
                                    {L"unit-2"}),
                          -1);
            } else {
                EXPECT_EQ(db.Insert("Composite", add, {L"unit-2"}), 3);
                EXPECT_EQ(unit.Commit(), 1);
            }
        }
        EXPECT_EQ(db.InTransaction(), c.callerTransaction);
        if (c.callerTransaction) {
            EXPECT_EQ(db.EndTransaction(), 1);
        }
        RawDatabase raw(path);
        EXPECT_EQ(raw.Column("SELECT INFO FROM Notify ORDER BY KEY"), c.expected)
            << c.callerTransaction << c.fail;
    }
}

TEST_F(Connection, KeyQueriesOfTheSchemaTables) {
    ProbeVostrel db(Settings());
    ASSERT_EQ(db.OpenDatabase(File(L"Vostrel.data"), 0), 1);
    int key = -5;
    EXPECT_EQ(db.RequestLastKeyFromTable(key, L"Alert"), 0);
    EXPECT_EQ(key, -5);
    std::set<int> keys{42};
    EXPECT_EQ(db.RequestKeysFromTable(keys, L"Alert"), 1);
    EXPECT_EQ(keys, (std::set<int>{42}));

    for (int k : {3, 1, 5, 2}) {
        EXPECT_EQ(
            db.Execute("AddAlertEntry", "INSERT INTO Alert (KEY, ALERT_TYPE) VALUES (?, 0)", {k}),
            1);
    }
    EXPECT_EQ(db.RequestLastKeyFromTable(key, L"Alert"), 1);
    EXPECT_EQ(key, 5);
    EXPECT_EQ(db.RequestKeysFromTable(keys, L"alert"), 1);  // SQLite's names ignore case
    EXPECT_EQ(keys, (std::set<int>{1, 2, 3, 5, 42}));

    // Only the schema's own table names reach a statement.
    for (const wchar_t* name :
         {L"Alert; DROP TABLE LoadPoints", L"sqlite_master", L"NoSuch", L"", L"Alert WHERE 0"}) {
        key = -5;
        keys = {42};
        EXPECT_EQ(db.RequestLastKeyFromTable(key, name), 0) << name;
        EXPECT_EQ(key, -5);
        EXPECT_EQ(db.RequestKeysFromTable(keys, name), 0) << name;
        EXPECT_EQ(keys, (std::set<int>{42}));
        EXPECT_EQ(db.GetErrorMessage(), L"no such table: " + std::wstring(name));
    }
    const std::wstring log = Log();
    EXPECT_TRUE(Contains(log, L"ERROR(RequestLastKeyFromTable): no such table: NoSuch\r\n"));
    EXPECT_TRUE(Contains(log, L"ERROR(RequestKeysFromTable): no such table: NoSuch\r\n"));
    RawDatabase raw(File(L"Vostrel.data"));
    EXPECT_EQ(raw.Column("SELECT COUNT(*) FROM sqlite_master WHERE name = 'LoadPoints'"),
              std::vector<std::string>{"1"});
}

// Another process holds the exclusive lock for a while; a statement here waits
// in the busy handler instead of failing, and sees what the other committed.
TEST_F(Connection, BusyDatabaseMakesAStatementWait) {
    const std::wstring path = File(L"Vostrel.data");
    VostrelDatabase db(Settings());
    ASSERT_EQ(db.OpenDatabase(path, 0), 1);

    const std::wstring eventName = testsupport::UniqueName(L"VostrelLockHeld");
    TRVUtilities::UniqueHandle held(CreateEventW(nullptr, TRUE, FALSE, eventName.c_str()));
    ASSERT_TRUE(held);
    std::wstring command = L"\"" + testsupport::ProgramDir() +
                           L"\\database_helper_lock_holder.exe\" \"" + path + L"\" " + eventName;
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr,
                               nullptr, &si, &pi));
    TRVUtilities::UniqueHandle process(pi.hProcess);
    TRVUtilities::UniqueHandle thread(pi.hThread);
    HANDLE waits[] = {held.get(), process.get()};
    ASSERT_EQ(WaitForMultipleObjects(2, waits, FALSE, 60000), WAIT_OBJECT_0)
        << "the helper ended before taking the lock";

    int key = 0;
    EXPECT_EQ(db.RequestLastKeyFromTable(key, L"ChangeEvents"), 1);
    EXPECT_EQ(key, 1);  // the row the other process committed
    EXPECT_FALSE(Contains(Log(), L"ERROR"));

    ASSERT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
    DWORD code = 1;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, 0u);
}

// A connection with a busy time-out (the window's) stops waiting on another
// process's lock and says so; other failures are no busy ones, and once the
// lock is gone the same connection reads what the other committed.
TEST_F(Connection, ABusyTimeOutEndsTheWaitOnAHeldLockWithABusyFailure) {
    const std::wstring path = File(L"Vostrel.data");
    {
        VostrelDatabase created(Settings());
        ASSERT_EQ(created.OpenDatabase(path, 0), 1);
    }
    VostrelDatabase reader(nullptr);
    reader.SetBusyTimeout(100);
    ASSERT_EQ(reader.OpenDatabase(path, 1), 1);

    testsupport::HoldingChild holder;
    ASSERT_TRUE(holder.Start(L"database_helper_lock_holder.exe", L"\"" + path + L"\""));
    int key = -5;
    for (int i = 0; i < 2; ++i) {  // the failed read leaves the connection usable
        EXPECT_EQ(reader.RequestLastKeyFromTable(key, L"ChangeEvents"), 0);
        EXPECT_TRUE(reader.LastRunWasBusy());
        EXPECT_EQ(key, -5);
    }
    EXPECT_EQ(holder.Finish(), 0);

    EXPECT_EQ(reader.RequestLastKeyFromTable(key, L"ChangeEvents"), 1);
    EXPECT_FALSE(reader.LastRunWasBusy());
    EXPECT_EQ(key, 1);
    EXPECT_EQ(reader.RequestLastKeyFromTable(key, L"NoSuch"), 0);
    EXPECT_FALSE(reader.LastRunWasBusy());
}
