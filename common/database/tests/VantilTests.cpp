// The process-event database: schema, path interning, running processes,
// 64-bit times in two unsigned halves, file and registry events, and the
// commit flag of EndTransaction.

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "DatabaseTesting.h"
#include "TRVUtilities/Text.h"

using namespace dbtest;
using TRVUtilities::WideToUtf8;

namespace {

unsigned long long Rebuild(std::uint32_t high, std::uint32_t low) {
    return (static_cast<unsigned long long>(high) << 32) | low;
}

}  // namespace

class Vantil : public DatabaseTest {
protected:
    static constexpr const wchar_t* kLog = L"Vantil_DB_Log.txt";

    Vantil() { EXPECT_EQ(db_.OpenDatabase(path_, 0), 1); }
    ~Vantil() override { db_.Close(); }

    std::wstring VantilLog() const { return Log(kLog); }

    // Reads rows into a result table through the layer's own query runner.
    template <typename Table>
    Table Read(const char* sql) {
        Table table;
        db_.Query("test", sql, {}, table);
        return table;
    }

    const std::wstring path_ = File(L"vantil.data");
    ProbeVantil db_{Settings()};
};

TEST_F(Vantil, NewFileHasFourTablesAndSevenIndexesAndASecondOpenChangesNothing) {
    RawDatabase raw(path_);
    const std::string schema =
        "SELECT type, name, tbl_name FROM sqlite_master "
        "WHERE name NOT LIKE 'sqlite_%' ORDER BY type, tbl_name, name";
    const Rows before = raw.Query(schema);
    const Rows expectedTables = {{"table", "file_event", "file_event"},
                                 {"table", "path_lookup", "path_lookup"},
                                 {"table", "process", "process"},
                                 {"table", "reg_event", "reg_event"}};
    Rows tables, indexes;
    for (const auto& row : before) (row[0] == "table" ? tables : indexes).push_back(row);
    EXPECT_EQ(tables, expectedTables);
    ASSERT_EQ(indexes.size(), 7u);
    for (const char* table : {"file_event", "process", "reg_event"}) {
        EXPECT_EQ(std::count_if(indexes.begin(), indexes.end(),
                                [&](const auto& row) { return row[2] == table; }),
                  table == std::string("file_event") ? 3 : 2)
            << table;
    }
    EXPECT_EQ(
        raw.Columns("process"),
        (std::vector<std::string>{"id", "parent_id", "pid", "path", "user", "start_time_high",
                                  "start_time_low", "end_time_high", "end_time_low", "state"}));

    db_.Close();
    {
        VantilDatabase again(Settings(), L"again.txt");
        EXPECT_EQ(again.OpenDatabase(path_, 0), 1);
        again.Close();
    }
    EXPECT_EQ(raw.Query(schema), before);
    EXPECT_FALSE(Contains(Log(L"again.txt"), L"ERROR"));
}

TEST_F(Vantil, PathsAreInternedOncePerExactText) {
    struct Step {
        const wchar_t* path;
        int add;
        const char* expect;  // "new", "same as <index>", "none"
        int sameAs;
    };
    const Step steps[] = {
        {L"C:\\Windows\\notepad.exe", 0, "none", -1},
        {L"C:\\Windows\\notepad.exe", 1, "new", -1},
        {L"C:\\Windows\\notepad.exe", 1, "same", 1},
        {L"C:\\Windows\\notepad.exe", 0, "same", 1},
        {L"C:\\WINDOWS\\NOTEPAD.EXE", 1, "new", -1},  // letter case makes another path
        {L"HKLM\\Software\\it's", 1, "new", -1},
        {L"HKLM\\Software\\it's", 0, "same", 5},
        {L"C:\\\x65E5\x672C\\\xD83D\xDE00", 1, "new", -1},
        {L"C:\\\x65E5\x672C\\\xD83D\xDE00", 1, "same", 7},
        {L"", 1, "none", -1},
    };
    std::vector<int> ids;
    for (const Step& step : steps) {
        SCOPED_TRACE(WideToUtf8(step.path) + (step.add ? " (add)" : " (find)"));
        const int id = db_.GetPathLookupId(step.path, step.add);
        const std::string expect = step.expect;
        if (expect == "none") {
            EXPECT_EQ(id, -1);
        } else if (expect == "same") {
            EXPECT_EQ(id, ids.at(static_cast<std::size_t>(step.sameAs)));
        } else {
            EXPECT_GT(id, 0);
            for (int earlier : ids) EXPECT_NE(id, earlier);
        }
        ids.push_back(id);
    }
    RawDatabase raw(path_);
    EXPECT_EQ(raw.Column("SELECT count(*) FROM path_lookup"), (std::vector<std::string>{"4"}));

    PathLookupResultTable table;
    ASSERT_EQ(db_.FindPathLookup(L"HKLM\\Software\\it's", table), 1);
    EXPECT_EQ(table.GetId(0), ids[5]);
    EXPECT_EQ(table.GetPath(0), L"HKLM\\Software\\it's");
    EXPECT_FALSE(Contains(VantilLog(), L"ERROR"));

    // Adding a stored path directly fails on its uniqueness.
    EXPECT_EQ(db_.AddPathLookup(L"C:\\Windows\\notepad.exe"), -1);
    EXPECT_TRUE(Contains(VantilLog(), L"ERROR(AddPathLookup): UNIQUE constraint failed"));
}

TEST_F(Vantil, AProcessIsActiveWhileItsStateIsOne) {
    struct Case {
        long long pid;
    };
    // Pids whose low half is 2^31 or more are stored as negative text.
    const Case cases[] = {{808}, {0x80000000ll}, {0x1FFFFFFFFll}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.pid);
        const int id = db_.AddProcess(c.pid, 0, L"C:\\p.exe", L"user", 1, 1);
        ASSERT_GT(id, 0);
        EXPECT_EQ(db_.GetActiveProcessId(c.pid), id);
        VantilProcessResultTable found;
        ASSERT_EQ(db_.FindActiveProcess(c.pid, found), 1);
        EXPECT_EQ(found.GetRowCount(), 1u);
        EXPECT_EQ(found.GetPid(0), static_cast<int>(static_cast<std::uint32_t>(c.pid)));

        ASSERT_EQ(db_.UpdateProcessState(id, 2), 1);
        EXPECT_EQ(db_.GetActiveProcessId(c.pid), 0);
        VantilProcessResultTable gone;
        EXPECT_EQ(db_.FindActiveProcess(c.pid, gone), 0);
    }
    EXPECT_EQ(db_.GetActiveProcessId(4242), 0);

    const int a = db_.AddProcess(10, 0, L"a", L"u", 0, 1);
    const int b = db_.AddProcess(11, a, L"b", L"u", 0, 3);
    const int c = db_.AddProcess(12, a, L"c", L"u", 0, 1);
    VantilProcessResultTable active;
    ASSERT_EQ(db_.RequestActiveProcesses(active), 1);
    ASSERT_EQ(active.GetRowCount(), 2u);
    EXPECT_EQ(active.GetId(0) + active.GetId(1), a + c);

    ASSERT_EQ(db_.SetProcessParentId(b, c), 1);
    auto parents = Read<VantilProcessResultTable>("SELECT * FROM process WHERE pid = '11'");
    EXPECT_EQ(parents.GetParentId(0), c);
    EXPECT_EQ(parents.GetPath(0), L"b");
    EXPECT_EQ(parents.GetState(0), 3);
    EXPECT_FALSE(Contains(VantilLog(), L"ERROR"));
}

TEST_F(Vantil, TimesRebuildExactlyFromTheirHalves) {
    const unsigned long long times[] = {
        0,
        1,
        0x7FFFFFFFull,
        0x80000000ull,  // low half 2^31
        0xFFFFFFFFull,
        0x1D9A3B480000000ull,  // a FILETIME of our days, low half 2^31
        0xFFFFFFFFFFFFFFFFull,
    };
    RawDatabase raw(path_);
    for (const unsigned long long time : times) {
        SCOPED_TRACE(time);
        const int process = db_.AddProcess(1, 0, L"p", L"u", time, 1);
        ASSERT_GT(process, 0);
        ASSERT_EQ(db_.UpdateProcessEndTime(process, time ^ 0x8000000080000000ull), 1);
        const int file = db_.AddFileEvent(process, 1, 0, 0, 1, time);
        const int reg = db_.AddRegEvent(process, 2, L"v", 1, 2, time);
        ASSERT_GT(file, 0);
        ASSERT_GT(reg, 0);

        // Each half is stored as an unsigned 32-bit number.
        EXPECT_EQ(raw.Query("SELECT start_time_high, start_time_low FROM process WHERE id = " +
                            std::to_string(process)),
                  (Rows{{std::to_string(time >> 32), std::to_string(time & 0xFFFFFFFFu)}}));

        auto p = Read<VantilProcessResultTable>(
            ("SELECT * FROM process WHERE id = " + std::to_string(process)).c_str());
        EXPECT_EQ(Rebuild(p.GetStartTimeHigh(0), p.GetStartTimeLow(0)), time);
        EXPECT_EQ(Rebuild(p.GetEndTimeHigh(0), p.GetEndTimeLow(0)), time ^ 0x8000000080000000ull);
        auto f = Read<FileEventResultTable>(
            ("SELECT * FROM file_event WHERE id = " + std::to_string(file)).c_str());
        EXPECT_EQ(Rebuild(f.GetEventTimeHigh(0), f.GetEventTimeLow(0)), time);
        auto r = Read<RegEventResultTable>(
            ("SELECT * FROM reg_event WHERE id = " + std::to_string(reg)).c_str());
        EXPECT_EQ(Rebuild(r.GetEventTimeHigh(0), r.GetEventTimeLow(0)), time);
    }
}

TEST_F(Vantil, EventsStoreTheirValuesInColumnOrder) {
    const int process = db_.AddProcess(77, 5, L"C:\\it's.exe", L"\x30E6\x30FC\x30B6", 9, 1);
    struct FolderCase {
        int flag;
        int stored;
    };
    const FolderCase folders[] = {{0, 0}, {1, 1}, {7, 1}, {-3, 1}};
    for (const FolderCase& c : folders) {
        SCOPED_TRACE(c.flag);
        const int id = db_.AddFileEvent(process, 12, 11, c.flag, 4, 30);
        auto f = Read<FileEventResultTable>(
            ("SELECT * FROM file_event WHERE id = " + std::to_string(id)).c_str());
        EXPECT_EQ(f.GetProcessId(0), process);
        EXPECT_EQ(f.GetPathLookupId(0), 12);
        EXPECT_EQ(f.GetOldPathLookupId(0), 11);
        EXPECT_EQ(f.GetIsFolder(0), c.stored);
        EXPECT_EQ(f.GetEventType(0), 4);
    }
    RawDatabase raw(path_);
    EXPECT_EQ(raw.Column("SELECT DISTINCT is_folder FROM file_event ORDER BY 1"),
              (std::vector<std::string>{"0", "1"}));

    const std::wstring value = L"x'); DROP TABLE reg_event;--";
    const int reg = db_.AddRegEvent(process, 13, value, 4, 2, 40);
    auto r = Read<RegEventResultTable>(
        ("SELECT * FROM reg_event WHERE id = " + std::to_string(reg)).c_str());
    EXPECT_EQ(r.GetProcessId(0), process);
    EXPECT_EQ(r.GetPathLookupId(0), 13);
    EXPECT_EQ(r.GetValue(0), value);
    EXPECT_EQ(r.GetValueType(0), 4);
    EXPECT_EQ(r.GetEventType(0), 2);

    auto p = Read<VantilProcessResultTable>(
        ("SELECT * FROM process WHERE id = " + std::to_string(process)).c_str());
    EXPECT_EQ(p.GetParentId(0), 5);
    EXPECT_EQ(p.GetPid(0), 77);
    EXPECT_EQ(p.GetPath(0), L"C:\\it's.exe");
    EXPECT_EQ(p.GetUser(0), L"\x30E6\x30FC\x30B6");
    EXPECT_EQ(p.GetEndTimeHigh(0), 0u);
    EXPECT_EQ(p.GetEndTimeLow(0), 0u);
    EXPECT_EQ(p.GetState(0), 1);
}

TEST_F(Vantil, EndTransactionCommitsOrRollsBack) {
    struct Case {
        int commit;
        const char* count;
    };
    const Case cases[] = {{0, "0"}, {1, "1"}, {5, "1"}};
    int processes = 0;
    RawDatabase raw(path_);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.commit);
        const std::string path = "C:\\commit " + std::to_string(c.commit);
        ASSERT_EQ(db_.BeginTransaction(), 1);
        ASSERT_GT(db_.GetPathLookupId(TRVUtilities::Utf8ToWide(path), 1), 0);
        ASSERT_GT(db_.AddProcess(1, 0, L"p", L"u", 0, 1), 0);
        ASSERT_EQ(db_.EndTransaction(c.commit), 1);
        EXPECT_FALSE(db_.InTransaction());
        EXPECT_EQ(raw.Column("SELECT count(*) FROM path_lookup WHERE path = '" + path + "'"),
                  (std::vector<std::string>{c.count}));
        processes += c.commit ? 1 : 0;
        EXPECT_EQ(raw.Column("SELECT count(*) FROM process"),
                  (std::vector<std::string>{std::to_string(processes)}));
    }
}

TEST_F(Vantil, FailedStatementsAreLoggedUnderTheirNames) {
    // A read-only connection to a file without the tables.
    const std::wstring empty = File(L"empty.data");
    {
        RawDatabase raw(empty);
        raw.Exec("CREATE TABLE Other (X INTEGER)");
    }
    VantilDatabase ro(Settings(), L"ro.txt");
    ASSERT_EQ(ro.OpenDatabase(empty, 1), 1);
    VantilProcessResultTable processes;
    PathLookupResultTable paths;
    struct Case {
        const wchar_t* line;
        int result;
        int expected;
    };
    const Case cases[] = {
        {L"ERROR(AddProcess): ", ro.AddProcess(1, 0, L"p", L"u", 0, 1), -1},
        {L"ERROR(AddPathLookup): ", ro.AddPathLookup(L"p"), -1},
        {L"ERROR(AddFileEvent): ", ro.AddFileEvent(1, 1, 0, 0, 0, 0), -1},
        {L"ERROR(AddRegEvent): ", ro.AddRegEvent(1, 1, L"v", 0, 0, 0), -1},
        {L"ERROR(UpdateProcessEndTime): ", ro.UpdateProcessEndTime(1, 5), 0},
        {L"ERROR(UpdateProcessState): ", ro.UpdateProcessState(1, 2), 0},
        {L"ERROR(SetProcessParentId): ", ro.SetProcessParentId(1, 2), 0},
        {L"ERROR(RequestActiveProcesses): ", ro.RequestActiveProcesses(processes), 0},
        {L"ERROR(FindActiveProcess): ", ro.GetActiveProcessId(3), 0},
        {L"ERROR(FindPathLookup): ", ro.GetPathLookupId(L"q", 0), -1},
    };
    const std::wstring log = Log(L"ro.txt");
    for (const Case& c : cases) {
        EXPECT_EQ(c.result, c.expected) << WideToUtf8(c.line);
        EXPECT_TRUE(Contains(log, std::wstring(c.line) + L"no such table: ")) << WideToUtf8(c.line);
    }
    ro.Close();
}
