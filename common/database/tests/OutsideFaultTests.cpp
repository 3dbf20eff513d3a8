// Faults found by using the layer from outside, as a new program would: keys
// past the 32-bit range, file names SQLite gives a meaning of its own, two
// writers interning one path, the busy handler's rule, and the read
// transaction that lets a reader run thousands of statements under one lock.

#include <climits>
#include <set>
#include <string>
#include <vector>

#include "DatabaseTesting.h"
#include "TRVUtilities/Text.h"

using namespace dbtest;
using TRVUtilities::WideToUtf8;

class OutsideFaults : public DatabaseTest {
protected:
    // Rows written by another program, beside the layer's connection.
    static void Seed(const std::wstring& path, std::initializer_list<const char*> statements) {
        RawDatabase raw(path);
        for (const char* sql : statements) raw.Exec(sql);
    }
};

// ---- Keys beyond 2,147,483,647 ---------------------------------------------------

// Once a table's sequence passes the 32-bit range, an add must fail and leave
// nothing behind instead of handing out a negative key (under which the load
// point's notification list would be stored).
TEST_F(OutsideFaults, AnAddWhoseKeyDoesNotFitFailsAndLeavesNothing) {
    const std::wstring path = File(L"Vostrel.data");
    for (bool inTransaction : {false, true}) {
        SCOPED_TRACE(inTransaction ? "inside the caller's transaction" : "alone");
        DeleteFileW(path.c_str());
        DeleteFileW((path + L"-journal").c_str());
        ProbeVostrel db(Settings());
        ASSERT_EQ(db.OpenDatabase(path, 0), 1);
        Seed(path, {"INSERT INTO LoadPoints (KEY, LP_TYPE) VALUES (2147483647, 1)",
                    "INSERT INTO ChangeEvents (KEY, EVENT_TYPE) VALUES (2147483647, 1)"});
        if (inTransaction) {
            ASSERT_EQ(db.BeginTransaction(), 1);
        }
        const int kept = db.AddAlertEntry(1, L"a", L"b", L"c", 1, 2, 3);
        EXPECT_EQ(db.AddLoadPointEntry(3, L"S-1-5-18", L"Entry", L"C:\\x.exe", L"X"), -1);
        EXPECT_EQ(db.AddChangeEventEntry(5, 6, 1), -1);
        if (inTransaction) {
            EXPECT_TRUE(db.InTransaction()) << "the caller's transaction goes on";
            ASSERT_EQ(db.EndTransaction(), 1);
        }
        db.Close();

        RawDatabase raw(path);
        EXPECT_EQ(raw.Column("SELECT KEY FROM LoadPoints"),
                  std::vector<std::string>{"2147483647"});
        EXPECT_EQ(raw.Column("SELECT KEY FROM ChangeEvents"),
                  std::vector<std::string>{"2147483647"});
        EXPECT_EQ(raw.Column("SELECT COUNT(*) FROM NotifyList"), std::vector<std::string>{"0"});
        EXPECT_EQ(raw.Column("SELECT COUNT(*) FROM Alert"), std::vector<std::string>{"1"})
            << "other work of the transaction is kept";
        EXPECT_GT(kept, 0);
        const std::wstring log = Log();
        EXPECT_TRUE(Contains(log, L"ERROR(AddLoadPointEntry): the new row's key 2147483648"));
        EXPECT_TRUE(Contains(log, L"ERROR(AddChangeEventEntry): the new row's key 2147483648"));
    }
}

TEST_F(OutsideFaults, AVantilAddWhoseIdDoesNotFitFails) {
    const std::wstring path = File(L"vantil.data");
    ProbeVantil db(Settings());
    ASSERT_EQ(db.OpenDatabase(path, 0), 1);
    Seed(path, {"INSERT INTO process (id, state) VALUES (4294967296, 0)",
                "INSERT INTO path_lookup (id, path) VALUES (2147483647, 'C:\\a')"});
    EXPECT_EQ(db.AddProcess(7, 0, L"C:\\x.exe", L"u", 1, 1), -1);
    EXPECT_EQ(db.GetPathLookupId(L"C:\\b", 1), -1);
    db.Close();
    RawDatabase raw(path);
    EXPECT_EQ(raw.Column("SELECT COUNT(*) FROM process"), std::vector<std::string>{"1"});
    EXPECT_EQ(raw.Column("SELECT COUNT(*) FROM path_lookup"), std::vector<std::string>{"1"});
}

// A stored key beyond the range (written by another program, or before this
// check) must never read as another row's key.
TEST_F(OutsideFaults, KeysBeyondTheRangeNeverReadAsAnotherRowsKey) {
    const std::wstring path = File(L"Vostrel.data");
    ProbeVostrel db(Settings());
    ASSERT_EQ(db.OpenDatabase(path, 0), 1);
    Seed(path, {"INSERT INTO LoadPoints (KEY, LP_TYPE, CHANGE_EVENT_KEY) VALUES (2147483647, 1, 5)",
                "INSERT INTO LoadPoints (KEY, LP_TYPE, CHANGE_EVENT_KEY) "
                "VALUES (4294967301, 1, 9999999999)"});
    LoadPointResultTable table;
    ASSERT_EQ(db.RequestLoadPointEntries(table), 1);
    ASSERT_EQ(table.GetRowCount(), 2u);
    EXPECT_EQ(table.GetKey(0), 2147483647);
    EXPECT_EQ(table.GetChangeEventKey(0), 5);
    EXPECT_EQ(table.GetKey(1), -1);
    EXPECT_EQ(table.GetChangeEventKey(1), -1);
    LoadPointResultRow row;
    table.GetRow(row, 1);
    EXPECT_EQ(row.GetKey(), -1);

    std::set<int> keys;
    EXPECT_EQ(db.RequestKeysFromTable(keys, L"LoadPoints"), 1);
    EXPECT_EQ(keys, (std::set<int>{2147483647}));
    int last = -5;
    EXPECT_EQ(db.RequestLastKeyFromTable(last, L"LoadPoints"), 0);
    EXPECT_EQ(last, -5);
    EXPECT_TRUE(Contains(Log(), L"ERROR(RequestLastKeyFromTable): the highest key 4294967301"));
}

// ---- Names that are not files -------------------------------------------------------

// SQLite opens a private in-memory database for ":memory:" and reads "file:"
// as a URI; a lone surrogate would be turned into U+FFFD, so that two
// different names open one file. Each is refused like the empty path.
TEST_F(OutsideFaults, SpecialNamesAndLoneSurrogatesOpenNoDatabase) {
    const std::wstring real = File(L"real.data");
    const std::wstring names[] = {
        L":memory:",
        L"file::memory:",
        L"FILE:x.data?mode=memory&cache=shared",
        L"file:" + real,
        File(L"lone\xD800high.data"),
        File(L"lone\xDC00low.data"),
        File(L"ends.data\xD83D"),
        File(L"swapped\xDE00\xD83D.data"),
    };
    for (const std::wstring& name : names) {
        for (int readOnly : {0, 1}) {
            SCOPED_TRACE(WideToUtf8(name) + (readOnly ? " read-only" : " read-write"));
            VostrelDatabase db(Settings());
            EXPECT_EQ(db.OpenDatabase(name, readOnly), 0);
            EXPECT_FALSE(db.IsOpen());
            EXPECT_EQ(db.AddAlertEntry(1, L"a", L"b", L"c", 1, 2, 3), 0) << "nothing is written";
            const std::wstring log = Log();
            EXPECT_TRUE(Contains(log, L"] ERROR(OpenDatabase): Failed to open database.\r\n"));
            EXPECT_TRUE(Contains(log, L"-Refused: "));
        }
    }
    // No file was made under the replacement character's name, nor the URI's.
    for (const wchar_t* made :
         {L"lone\xFFFDhigh.data", L"lone\xFFFDlow.data", L"ends.data\xFFFD", L"real.data"}) {
        EXPECT_EQ(GetFileAttributesW(File(made).c_str()), INVALID_FILE_ATTRIBUTES) << WideToUtf8(made);
    }
    // A proper pair is a character like any other.
    VostrelDatabase db(Settings());
    EXPECT_EQ(db.OpenDatabase(File(L"pair\xD83D\xDE00.data"), 0), 1);
}

// ---- Two writers interning one path -----------------------------------------------

namespace {

// Another process stores the same path in the moment between the find and
// the insert of GetPathLookupId: the statement trace of the insert is that
// moment (it fires before the insert takes any lock).
struct Race {
    std::string file;
    std::string path;
    bool done = false;
};

int InsertFirst(unsigned kind, void* context, void* /*statement*/, void* sql) {
    auto* race = static_cast<Race*>(context);
    if (kind != SQLITE_TRACE_STMT || race->done) return 0;
    if (std::string(static_cast<const char*>(sql)).rfind("INSERT INTO path_lookup", 0) != 0) {
        return 0;
    }
    race->done = true;
    sqlite3* other = nullptr;
    if (sqlite3_open(race->file.c_str(), &other) == SQLITE_OK) {
        sqlite3_exec(other, "PRAGMA journal_mode = PERSIST", nullptr, nullptr, nullptr);
        const std::string insert = "INSERT INTO path_lookup (path) VALUES ('" + race->path + "')";
        if (sqlite3_exec(other, insert.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK) {
            ADD_FAILURE() << "the other writer: " << sqlite3_errmsg(other);
        }
    }
    sqlite3_close_v2(other);
    return 0;
}

}  // namespace

TEST_F(OutsideFaults, InterningAPathThatAnotherWriterStoredFirstGivesItsId) {
    const std::wstring path = File(L"vantil.data");
    ProbeVantil db(Settings());
    ASSERT_EQ(db.OpenDatabase(path, 0), 1);
    ASSERT_GT(db.GetPathLookupId(L"C:\\first.exe", 1), 0);

    Race race{FileNameUtf8(path), "C:\\raced.exe"};
    sqlite3_trace_v2(db.Handle(), SQLITE_TRACE_STMT, InsertFirst, &race);
    const int id = db.GetPathLookupId(L"C:\\raced.exe", 1);
    sqlite3_trace_v2(db.Handle(), 0, nullptr, nullptr);
    ASSERT_TRUE(race.done) << "the other writer ran between the find and the insert";

    RawDatabase raw(path);
    EXPECT_EQ(raw.Column("SELECT id FROM path_lookup WHERE path = 'C:\\raced.exe'"),
              std::vector<std::string>{std::to_string(id)});
    EXPECT_GT(id, 0);
    EXPECT_FALSE(Contains(Log(L"Vantil_DB_Log.txt"), L"ERROR")) << "a lost race is no failure";
    // The direct add still reports a stored path as the failure it is.
    EXPECT_EQ(db.AddPathLookup(L"C:\\raced.exe"), -1);
}

// ---- The busy handler's rule ----------------------------------------------------------

// Every statement that meets a lock waits until the lock is free, however
// long: the handler asks for another try at any retry count, after its pause.
TEST(BusyHandlerRule, RetriesAtAnyCountAfterItsPause) {
    const DWORD start = GetTickCount();
    for (int count : {0, 100000, INT_MAX}) {
        EXPECT_EQ(DatabaseConnection::BusyHandler(nullptr, count), 1) << count;
    }
    EXPECT_GE(GetTickCount() - start, 3u * 450u) << "each answer comes after a pause of 500 ms";
}

// ---- Read transactions ------------------------------------------------------------------

namespace {

// A writer of its own that fails at once on a lock (no busy handler).
class ImpatientWriter {
public:
    explicit ImpatientWriter(const std::wstring& path) {
        sqlite3_open(FileNameUtf8(path).c_str(), &db_);
        sqlite3_exec(db_, "PRAGMA journal_mode = PERSIST", nullptr, nullptr, nullptr);
    }
    ~ImpatientWriter() { sqlite3_close_v2(db_); }
    int Write(int key) {
        const std::string sql = "INSERT INTO Alert (KEY, ALERT_TYPE) VALUES (" +
                                std::to_string(key) + ", 1)";
        return sqlite3_exec(db_, sql.c_str(), nullptr, nullptr, nullptr);
    }

private:
    sqlite3* db_ = nullptr;
};

}  // namespace

TEST_F(OutsideFaults, AReadTransactionHoldsOneSharedLockFromItsFirstRead) {
    const std::wstring path = File(L"Vostrel.data");
    {
        VostrelDatabase writer(Settings(), L"writer.txt");
        ASSERT_EQ(writer.OpenDatabase(path, 0), 1);
        ASSERT_GT(writer.AddChangeEventEntry(1, 1, 1), 0);
    }
    ProbeVostrel reader(Settings());
    ASSERT_EQ(reader.OpenDatabase(path, 1), 1);
    ImpatientWriter other(path);
    {
        VostrelDatabase::ReadTransaction reads(reader);
        ASSERT_TRUE(reads.Begun()) << "begins on a read-only connection";
        EXPECT_TRUE(reader.InTransaction());
        // Deferred: nothing is locked before the first read.
        EXPECT_EQ(other.Write(1), SQLITE_OK);
        ChangeEventResultTable events;
        EXPECT_EQ(reader.RequestChangeEvents(events, 0), 1);
        // From the first read on the shared lock stays between statements, so
        // a writer cannot commit until the reads end.
        EXPECT_EQ(other.Write(2), SQLITE_BUSY);
        VRStateResultTable state;
        reader.FindVRStateEntry(1, state);
        EXPECT_EQ(other.Write(3), SQLITE_BUSY);
    }
    EXPECT_FALSE(reader.InTransaction()) << "the scope ended it";
    EXPECT_EQ(other.Write(4), SQLITE_OK);
    EXPECT_FALSE(Contains(Log(), L"ERROR"));

    // Without a read transaction every statement lets go of its lock.
    ChangeEventResultTable events;
    EXPECT_EQ(reader.RequestChangeEvents(events, 0), 1);
    EXPECT_EQ(other.Write(5), SQLITE_OK);
}

TEST_F(OutsideFaults, AReadTransactionJoinsAnOpenTransactionAndEndsNothing) {
    ProbeVostrel db(Settings());
    ASSERT_EQ(db.OpenDatabase(File(L"Vostrel.data"), 0), 1);
    ASSERT_EQ(db.BeginTransaction(), 1);
    {
        VostrelDatabase::ReadTransaction reads(db);
        EXPECT_TRUE(reads.Begun());
        EXPECT_EQ(reads.End(), 1);
        EXPECT_EQ(reads.End(), 0) << "ended once";
    }
    EXPECT_TRUE(db.InTransaction()) << "the owner's transaction stays open";
    EXPECT_EQ(db.EndTransaction(), 1);

    // A closed connection begins nothing; the reads then fail on their own.
    db.Close();
    VostrelDatabase::ReadTransaction none(db);
    EXPECT_FALSE(none.Begun());
    EXPECT_TRUE(Contains(Log(), L"ERROR(BeginReadTransaction): database is not open"));
}

// ---- The cached statements' column names ------------------------------------------

// A statement kept for reuse is prepared anew by SQLite when another program
// changes the schema; the names its next result carries are the new ones.
TEST_F(OutsideFaults, ColumnNamesFollowASchemaChangeOfAnotherConnection) {
    const std::wstring path = File(L"Vostrel.data");
    ProbeVostrel db(Settings());
    ASSERT_EQ(db.OpenDatabase(path, 0), 1);
    ASSERT_EQ(db.Execute("Add", "INSERT INTO Alert (KEY, ALERT_TYPE) VALUES (1, 7)"), 1);
    ResultTable before;
    ASSERT_EQ(db.Query("Find", "SELECT * FROM Alert", {}, before), 1);
    EXPECT_EQ(before.GetColumnIndex("EXTRA_COLUMN"), -1);
    Seed(path, {"ALTER TABLE Alert ADD EXTRA_COLUMN VARCHAR", "UPDATE Alert SET EXTRA_COLUMN = 'x'"});
    ResultTable after;
    ASSERT_EQ(db.Query("Find", "SELECT * FROM Alert", {}, after), 1);
    const int column = after.GetColumnIndex("EXTRA_COLUMN");
    ASSERT_EQ(column, after.GetColumnCount() - 1);
    EXPECT_EQ(after.GetCell(0, column), "x");
    EXPECT_EQ(before.GetColumnIndex("EXTRA_COLUMN"), -1) << "a filled table keeps its names";
}
