// Result tables fed through the row callback the query runner uses.

#include <gtest/gtest.h>
#include <sqlite3.h>

#include <atomic>
#include <climits>
#include <initializer_list>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "VostrelDatabase/ResultTables.h"
#include "testsupport/TestSupport.h"

namespace {

// Delivers one result row as SQLite would: values may be null.
void Deliver(ResultTable& table, std::initializer_list<const char*> names,
             std::initializer_list<const char*> values) {
    std::vector<char*> n, v;
    for (const char* s : names) n.push_back(const_cast<char*>(s));
    for (const char* s : values) v.push_back(const_cast<char*>(s));
    ASSERT_EQ(n.size(), v.size());
    EXPECT_EQ(ResultTableCallback(&table, static_cast<int>(v.size()), v.data(), n.data()), 0);
}

const std::initializer_list<const char*> kLoadPointColumns = {
    "KEY",           "LP_TYPE",         "USER_ID",
    "ENTRY_NAME",    "COMMAND_LINE",    "CHANGE_EVENT_KEY",
    "CREATION_TIME", "INDIRECTION_KEY", "DISPLAY_NAME"};

void DeliverLoadPoint(LoadPointResultTable& table, const char* key, const char* user) {
    Deliver(table, kLoadPointColumns,
            {key, "4", user, "entry", "cmd", "9", "2024-01-02 03:04:05", "0", nullptr});
}

}  // namespace

TEST(ResultTable, RowsAccumulateAndNamesComeFromTheFirstResult) {
    ResultTable table;
    EXPECT_EQ(table.IsEmpty(), 1);
    EXPECT_EQ(table.HasColumnNames(), 0);
    Deliver(table, {"A", "B", "A"}, {"1", "2", "3"});
    Deliver(table, {"X", "Y"}, {"4", "5"});  // a second query into the same object
    EXPECT_EQ(table.GetRowCount(), 2u);
    EXPECT_EQ(table.HasRows(), 1);
    EXPECT_EQ(table.GetColumnCount(), 2);     // distinct names of the first result
    EXPECT_EQ(table.GetColumnIndex("A"), 0);  // a repeated name keeps its first position
    EXPECT_EQ(table.GetColumnIndex("B"), 1);
    EXPECT_EQ(table.GetColumnIndex("X"), -1);
    EXPECT_EQ(table.GetColumnIndex("a"), -1);  // names are case-sensitive
    EXPECT_EQ(table.GetCellByName(1, "B"), "5");
    EXPECT_EQ(table.GetCellByName(0, "nope"), "");
}

// Many rows of changing widths: every cell reads back at its row and column,
// a cell's text stays where it is while rows are appended, and copies and
// extracted rows hold their own cells.
TEST(ResultTable, LargeTablesOfMixedWidthsKeepEveryCell) {
    ResultTable table;
    auto text = [](int row, int column) {
        return std::to_string(row) + ":" + std::to_string(column) +
               (row % 7 == 0 ? std::string(40, 'x') : std::string());
    };
    auto width = [](int row) { return row < 5 ? 3 : row < 1000 ? 9 : row < 1003 ? 1 : 5; };
    const std::string* early = nullptr;
    for (int row = 0; row < 3000; ++row) {
        std::vector<std::string> cells;
        for (int column = 0; column < width(row); ++column) cells.push_back(text(row, column));
        std::vector<const char*> values;
        for (const auto& cell : cells) values.push_back(cell.c_str());
        table.AddRow(values.data(), static_cast<int>(values.size()));
        if (row == 2) early = &table.GetCell(2, 1);
    }
    ASSERT_EQ(table.GetRowCount(), 3000u);
    EXPECT_EQ(early, &table.GetCell(2, 1)) << "appending moved an earlier cell";
    EXPECT_EQ(*early, text(2, 1));
    for (int row = 0; row < 3000; ++row) {
        for (int column = 0; column < width(row); ++column) {
            ASSERT_EQ(table.GetCell(row, column), text(row, column)) << row << "," << column;
        }
        ASSERT_EQ(table.GetCell(row, width(row)), "") << "past the row's own width";
    }
    const ResultTable copy(table);
    EXPECT_EQ(copy.GetRowCount(), 3000u);
    EXPECT_EQ(copy.GetCell(2999, 4), text(2999, 4));
    EXPECT_NE(&copy.GetCell(2, 1), early);
    const auto one = table.ExtractRow(1001);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->GetRowCount(), 1u);
    EXPECT_EQ(one->GetCell(0, 0), text(1001, 0));
    EXPECT_EQ(one->GetCell(0, 1), "");
}

TEST(ResultTable, NullCallbackTableKeepsNothing) {
    char* values[] = {const_cast<char*>("1")};
    char* names[] = {const_cast<char*>("KEY")};
    EXPECT_EQ(ResultTableCallback(nullptr, 1, values, names), 0);
}

// Other modules hand the callback to sqlite3_exec themselves; with empty-result
// callbacks on, the library calls it once for a result without rows, with
// the names and no values.
TEST(ResultTable, EmptyResultCallOfTheLibraryKeepsNoRow) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(":memory:", &db), SQLITE_OK);
    ResultTable table;
    for (const char* sql : {"PRAGMA empty_result_callbacks = ON",
                            "CREATE TABLE T (A INTEGER, B VARCHAR)", "SELECT * FROM T"}) {
        EXPECT_EQ(sqlite3_exec(db, sql, ResultTableCallback, &table, nullptr), SQLITE_OK) << sql;
    }
    EXPECT_EQ(table.IsEmpty(), 1);
    EXPECT_EQ(table.GetRowCount(), 0u);
    // The next real row is stored as usual.
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO T VALUES (7, 'x'); SELECT * FROM T",
                           ResultTableCallback, &table, nullptr),
              SQLITE_OK);
    EXPECT_EQ(table.GetRowCount(), 1u);
    EXPECT_EQ(table.GetCellByName(0, "B"), "x");
    sqlite3_close(db);
}

TEST(ResultTable, CellsOutsideTheTableReadAsTheEmptySpare) {
    ResultTable table;
    Deliver(table, {"A", "B"}, {"x", nullptr});
    EXPECT_EQ(table.GetCell(0, 0), "x");
    EXPECT_EQ(table.GetCell(0, 1), "");  // NULL
    EXPECT_EQ(table.GetCell(0, 2), "");
    EXPECT_EQ(table.GetCell(0, -1), "");
    EXPECT_EQ(table.GetCell(-1, 0), "");
    EXPECT_EQ(table.GetCell(1, 0), "");
}

TEST(ResultTable, IntegerReadingOfCells) {
    struct Case {
        const char* cell;
        int expected;
    };
    const Case cases[] = {
        {"42", 42},
        {"-17", -17},
        {"+5", 5},
        {"  \t-7", -7},
        {"12abc", 12},
        {"abc", 0},
        {"", 0},
        {"2147483647", INT_MAX},
        {"2147483648", INT_MAX},
        {"-2147483648", INT_MIN},
        {"-2147483649", INT_MIN},
        {"99999999999999999999999", INT_MAX},
        {"-99999999999999999999999", INT_MIN},
        {"3.9", 3},
    };
    for (const Case& c : cases) {
        ResultTable table;
        Deliver(table, {"V"}, {c.cell});
        int out = 12345;
        EXPECT_EQ(table.GetInt(0, 0, &out), 1) << c.cell;
        EXPECT_EQ(out, c.expected) << c.cell;
        out = 12345;
        EXPECT_EQ(table.GetFirstRowIntByName("V", &out), 1) << c.cell;
        EXPECT_EQ(out, c.expected) << c.cell;
    }
}

TEST(ResultTable, IntegerReadingEdges) {
    ResultTable empty;
    int out = 77;
    EXPECT_EQ(empty.GetInt(0, 0, &out), 0);
    EXPECT_EQ(out, 77);  // untouched on a table without rows
    EXPECT_EQ(empty.GetIntByName(0, "V", &out), 0);
    EXPECT_EQ(out, 77);

    ResultTable table;
    Deliver(table, {"V"}, {"5"});
    EXPECT_EQ(table.GetInt(0, 0, nullptr), 0);
    EXPECT_EQ(table.GetInt(3, 0, &out), 1);  // past the last row: the spare text
    EXPECT_EQ(out, 0);
    out = 77;
    EXPECT_EQ(table.GetIntByName(0, "W", &out), 1);  // not a column
    EXPECT_EQ(out, 0);
}

TEST(ResultTable, ExtractRowCopiesOneRowWithoutNames) {
    ResultTable table;
    Deliver(table, {"A"}, {"first"});
    Deliver(table, {"A"}, {"second"});
    EXPECT_EQ(table.ExtractRow(2), nullptr);
    EXPECT_EQ(table.ExtractRow(5), nullptr);
    EXPECT_EQ(table.ExtractRow(-1), nullptr);
    for (int n : {0, 1}) {
        auto row = table.ExtractRow(n);
        ASSERT_NE(row, nullptr);
        EXPECT_EQ(row->GetRowCount(), 1u);
        EXPECT_EQ(row->GetCell(0, 0), table.GetCell(n, 0));
        EXPECT_EQ(row->GetColumnIndex("A"), -1);
        EXPECT_EQ(row->HasColumnNames(), 0);
    }
}

// The states a typed table can be in when a getter runs, and what its int and
// text getters give then.
TEST(TypedResultTable, GetterConventionByState) {
    struct Case {
        const char* state;
        void (*fill)(LoadPointResultTable&);
        int row;
        int key;
        const wchar_t* user;
        const wchar_t* display;
    };
    const Case cases[] = {
        {"no rows", [](LoadPointResultTable&) {}, 0, -1, L"", L""},
        {"first row", [](LoadPointResultTable& t) { DeliverLoadPoint(t, "7", "S-1-5"); }, 0, 7,
         L"S-1-5", L""},
        {"past the last row", [](LoadPointResultTable& t) { DeliverLoadPoint(t, "7", "u"); }, 1, 0,
         L"", L""},
        {"NULL cells",
         [](LoadPointResultTable& t) {
             Deliver(
                 t, kLoadPointColumns,
                 {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr});
         },
         0, 0, L"", L""},
        {"columns missing from the result",
         [](LoadPointResultTable& t) { Deliver(t, {"LP_TYPE"}, {"3"}); }, 0, -1, L"", L""},
        {"second row after two queries",
         [](LoadPointResultTable& t) {
             DeliverLoadPoint(t, "7", "u1");
             Deliver(t, kLoadPointColumns, {"8", "4", "u2", "e", "c", "0", "t", "0", "d2"});
         },
         1, 8, L"u2", L"d2"},
    };
    for (const Case& c : cases) {
        LoadPointResultTable table;
        c.fill(table);
        EXPECT_EQ(table.GetKey(c.row), c.key) << c.state;
        EXPECT_EQ(table.GetUserID(c.row), c.user) << c.state;
        EXPECT_EQ(table.GetDisplayName(c.row), c.display) << c.state;
    }
}

TEST(TypedResultTable, PositionsAreFixedAtTheFirstGetterCall) {
    LoadPointResultTable early;
    EXPECT_EQ(early.GetKey(0), -1);  // resolves while the table has no names
    DeliverLoadPoint(early, "7", "u");
    EXPECT_EQ(early.GetKey(0), -1);
    EXPECT_EQ(early.GetUserID(0), L"");

    LoadPointResultTable late;
    DeliverLoadPoint(late, "7", "u");
    EXPECT_EQ(late.GetKey(0), 7);
    EXPECT_EQ(late.GetLPType(0), 4);
    EXPECT_EQ(late.GetEntryName(0), L"entry");
    EXPECT_EQ(late.GetCommandLine(0), L"cmd");
    EXPECT_EQ(late.GetChangeEventKey(0), 9);
    EXPECT_EQ(late.GetCreationTime(0), L"2024-01-02 03:04:05");
    EXPECT_EQ(late.GetIndirectionKey(0), 0);
}

TEST(TypedResultTable, ColumnsAreFoundByNameInAnyOrder) {
    // A keys-only selection, in its own column order.
    LoadPointResultTable table;
    Deliver(table, {"KEY", "CHANGE_EVENT_KEY", "INDIRECTION_KEY", "USER_ID", "LP_TYPE"},
            {"11", "12", "13", "S-1-5-18", "14"});
    EXPECT_EQ(table.GetKey(0), 11);
    EXPECT_EQ(table.GetChangeEventKey(0), 12);
    EXPECT_EQ(table.GetIndirectionKey(0), 13);
    EXPECT_EQ(table.GetUserID(0), L"S-1-5-18");
    EXPECT_EQ(table.GetLPType(0), 14);
    EXPECT_EQ(table.GetEntryName(0), L"");
    EXPECT_EQ(table.GetCommandLine(0), L"");
    EXPECT_EQ(table.GetCreationTime(0), L"");
}

TEST(TypedResultTable, TextsDecodeTheLibraryUtf8Form) {
    // U+65E5 U+672C and the pair U+D83D U+DE00, one sequence per UTF-16 unit.
    ChangeEventResultTable table;
    Deliver(table, {"KEY", "EVENT_TIME"},
            {"1", "\xE6\x97\xA5\xE6\x9C\xAC\xED\xA0\xBD\xED\xB8\x80"});
    EXPECT_EQ(table.GetEventTime(0), std::wstring(L"\u65E5\u672C\xD83D\xDE00"));
}

TEST(TypedResultTable, FlagsAreExactlyY) {
    struct Case {
        const char* cell;
        int expected;
    };
    for (const Case& c :
         {Case{"Y", 1}, Case{"N", 0}, Case{"y", 0}, Case{"Yes", 0}, Case{"", 0}, Case{" Y", 0}}) {
        DigitalSignatureResultTable signatures;
        Deliver(signatures, {"KEY", "VALID"}, {"1", c.cell});
        EXPECT_EQ(signatures.IsValid(0), c.expected) << c.cell;
        ProcessResultTable processes;
        Deliver(processes, {"KEY", "BROWSER_PROCESS"}, {"1", c.cell});
        EXPECT_EQ(processes.IsBrowserProcess(0), c.expected) << c.cell;
    }
    DigitalSignatureResultTable missing;
    Deliver(missing, {"KEY"}, {"1"});
    EXPECT_EQ(missing.IsValid(0), 0);
}

TEST(TypedResultTable, HalvesOfSixtyFourBitValuesKeepTheirBits) {
    struct Case {
        const char* cell;
        std::uint32_t bits;
    };
    const Case cases[] = {{"0", 0u},
                          {"2147483648", 0x80000000u},
                          {"-2147483648", 0x80000000u},
                          {"4294967295", 0xFFFFFFFFu},
                          {"-1", 0xFFFFFFFFu},
                          {"1", 1u}};
    for (const Case& c : cases) {
        VantilProcessResultTable processes;
        Deliver(processes, {"id", "start_time_low"}, {"1", c.cell});
        EXPECT_EQ(processes.GetStartTimeLow(0), c.bits) << c.cell;
        RatingResultTable ratings;
        Deliver(ratings, {"KEY", "FILE_SIZE_LOW"}, {"1", c.cell});
        EXPECT_EQ(static_cast<std::uint32_t>(ratings.GetFileSizeLow(0)), c.bits) << c.cell;
    }
    // Missing column or no rows: the getter's own default.
    RatingResultTable empty;
    EXPECT_EQ(empty.GetFileSizeHigh(0), 0);
    EXPECT_EQ(empty.GetKey(0), -1);
    FileEventResultTable events;
    EXPECT_EQ(events.GetEventType(0), 0);
    EXPECT_EQ(events.GetIsFolder(0), 0);
    EXPECT_EQ(events.GetId(0), -1);
}

TEST(TypedResultTable, NotifyKeyListParsesTheCommaText) {
    struct Case {
        const char* cell;
        std::vector<int> keys;  // appended after the list's existing 99
        int result;
    };
    const Case cases[] = {
        {"7,9,12", {7, 9, 12}, 1},     {"", {}, 0},          {"5", {5}, 1},
        {"3,,4,", {3, 0, 4, 0}, 1},    {"-2,2", {-2, 2}, 1}, {"7,7", {7, 7}, 1},
        {"99999999999", {INT_MAX}, 1},
    };
    for (const Case& c : cases) {
        NotifyListResultTable table;
        Deliver(table, {"KEY", "NOTIFY_KEYS"}, {"1", c.cell});
        std::list<int> keys{99};
        EXPECT_EQ(table.GetNotifyKeyList(keys, 0), c.result) << c.cell;
        std::vector<int> expected{99};
        expected.insert(expected.end(), c.keys.begin(), c.keys.end());
        EXPECT_EQ(std::vector<int>(keys.begin(), keys.end()), expected) << c.cell;
    }
}

TEST(RowView, UnboundGivesMissingValuesAndBoundReadsTheRow) {
    LoadPointResultRow loadPoint;
    EXPECT_EQ(loadPoint.GetKey(), -1);
    EXPECT_EQ(loadPoint.GetLPType(), -1);
    EXPECT_EQ(loadPoint.GetChangeEventKey(), -1);
    EXPECT_EQ(loadPoint.GetIndirectionKey(), -1);
    EXPECT_EQ(loadPoint.GetUserID(), L"");
    EXPECT_EQ(loadPoint.GetEntryName(), L"");
    EXPECT_EQ(loadPoint.GetCommandLine(), L"");
    EXPECT_EQ(loadPoint.GetCreationTime(), L"");
    EXPECT_EQ(loadPoint.GetDisplayName(), L"");

    ChangeEventResultRow changeEvent;
    EXPECT_EQ(changeEvent.GetKey(), -1);
    EXPECT_EQ(changeEvent.GetProcessEntryKey(), -1);
    EXPECT_EQ(changeEvent.GetLoadPointKey(), -1);
    EXPECT_EQ(changeEvent.GetEventType(), -1);
    EXPECT_EQ(changeEvent.GetEventTime(), L"");

    LoadPointResultTable loadPoints;
    DeliverLoadPoint(loadPoints, "7", "a");
    DeliverLoadPoint(loadPoints, "8", "b");
    EXPECT_EQ(loadPoints.GetRow(loadPoint, 1), 1);
    EXPECT_EQ(loadPoint.GetKey(), 8);
    EXPECT_EQ(loadPoint.GetUserID(), L"b");
    loadPoint.Attach(&loadPoints, 0);
    EXPECT_EQ(loadPoint.GetKey(), 7);

    ChangeEventResultTable changeEvents;
    Deliver(changeEvents,
            {"KEY", "EVENT_TIME", "PROCESS_ENTRY_KEY", "LOAD_POINT_KEY", "EVENT_TYPE"},
            {"5", "t", "3", "7", nullptr});
    EXPECT_EQ(changeEvents.GetRow(changeEvent, 0), 1);
    EXPECT_EQ(changeEvent.GetKey(), 5);
    EXPECT_EQ(changeEvent.GetProcessEntryKey(), 3);
    EXPECT_EQ(changeEvent.GetLoadPointKey(), 7);
    EXPECT_EQ(changeEvent.GetEventType(), 0);  // NULL from a pre-upgrade row
    EXPECT_EQ(changeEvent.GetEventTime(), L"t");
}

// The shared positions are per process: each scenario runs in a fresh one.
TEST(ExtendedEventResultTable, ProcessWidePositions) {
    for (const wchar_t* scenario : {L"empty-first", L"threads"}) {
        std::string output;
        const int code = testsupport::RunProgram(
            testsupport::ProgramDir() + L"\\database_helper_extended_event_positions.exe " +
                scenario,
            60000, &output);
        EXPECT_EQ(code, 0) << output;
    }
}

namespace {

// A table filled as a cached statement fills it: rows added under a column
// map the statement shares with every table it fills.
LoadPointResultTable SharedMapTable(const std::shared_ptr<const ResultTable::ColumnMap>& map,
                                    const std::vector<const char*>& values) {
    LoadPointResultTable table;
    table.SetColumnNames(map);
    table.AddRow(values.data(), static_cast<int>(values.size()));
    return table;
}

}  // namespace

// The per-thread cache of positions knows a map apart from a later one that
// the heap may place where the first one lay: the second map's columns come
// in another order, and each table reads its own.
TEST(TypedResultTable, PositionsFollowEachMapEvenAtAReusedAddress) {
    const char* forward[] = {"KEY", "LP_TYPE", "USER_ID", "ENTRY_NAME", "COMMAND_LINE"};
    const char* backward[] = {"COMMAND_LINE", "ENTRY_NAME", "USER_ID", "LP_TYPE", "KEY"};
    for (int round = 0; round < 50; ++round) {
        {
            auto map = ResultTable::MakeColumnMap(forward, 5);
            LoadPointResultTable table = SharedMapTable(map, {"7", "4", "u", "first", "c1"});
            ASSERT_EQ(table.GetKey(0), 7) << round;
            ASSERT_EQ(table.GetEntryName(0), L"first") << round;
        }
        auto map = ResultTable::MakeColumnMap(backward, 5);
        LoadPointResultTable table = SharedMapTable(map, {"c2", "second", "u", "4", "8"});
        ASSERT_EQ(table.GetKey(0), 8) << round;
        ASSERT_EQ(table.GetEntryName(0), L"second") << round;
        ASSERT_EQ(table.GetCommandLine(0), L"c2") << round;
    }
}

// Threads that read typed tables and end, as the logging service's worker
// and logger threads do at each stop, while other threads take and give back
// memory: ending a thread must not touch what the thread's storage held
// after that storage is freed (a page fault, or a count of another object
// taken down). A crash fails the entry that runs this program.
TEST(TypedResultTable, ThreadsThatReadTablesEndCleanlyWhileTheHeapIsBusy) {
    const char* names[] = {"KEY", "LP_TYPE", "USER_ID", "ENTRY_NAME", "COMMAND_LINE"};
    auto map = ResultTable::MakeColumnMap(names, 5);
    std::atomic<bool> stop{false};
    std::vector<std::thread> churn;
    for (int i = 0; i < 2; ++i) {
        churn.emplace_back([&stop] {
            std::vector<std::unique_ptr<std::string>> held;
            while (!stop.load()) {
                for (int n = 0; n < 500; ++n)
                    held.push_back(std::make_unique<std::string>(40, 'x'));
                held.clear();
            }
        });
    }
    std::atomic<int> read{0};
    for (int round = 0; round < 300; ++round) {
        std::thread reader([&] {
            LoadPointResultTable table = SharedMapTable(map, {"5", "4", "u", "entry", "cmd"});
            ChangeEventResultTable events;
            const char* eventNames[] = {"KEY", "EVENT_TIME"};
            const char* eventValues[] = {"3", "t"};
            events.SetColumnNames(ResultTable::MakeColumnMap(eventNames, 2));
            events.AddRow(eventValues, 2);
            if (table.GetKey(0) == 5 && events.GetKey(0) == 3) ++read;
        });
        reader.join();
    }
    stop = true;
    for (std::thread& t : churn) t.join();
    EXPECT_EQ(read.load(), 300);
    // Only the tables and this test hold the map: no thread's end took a
    // count of it down.
    EXPECT_EQ(map.use_count(), 1);
}
