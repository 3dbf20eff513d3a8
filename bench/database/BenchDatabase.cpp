// Measures the database layer against hand-written prepared SQLite doing the
// same work with the same transaction pattern on the same kind of file, and
// prints layer time / raw time for the four workloads the system leans on:
//
//   1. the per-change road of the logging service (process, load point with
//      its notification list, change event and extended event, one
//      exclusive transaction per change);
//   2. the shape of a full scan: every entry looked up by (type, user, name)
//      and then added or updated, all in one exclusive transaction;
//   3. the pollers: "anything new after the last key?" on a long journal,
//      and the progress row;
//   4. the user interface reading the whole history with its details.
//
// Reads (3 and 4) run on a read-only connection twice: each statement its own
// read transaction, and inside one read transaction (the layer's
// ReadTransaction, a deferred BEGIN; raw: the same statement), as the user
// interface reads the history at start-up and on each refresh tick. Inside
// one transaction SQLite's locking no longer hides what the layer adds to
// each statement, and the targets hold the layer to it.
//
// Every figure comes from this one run (about five minutes under Wine).
// Rounds alternate which side goes first and the median round counts, so a
// burst of load on the machine touches both alike. With the argument
// "--read-transaction" only the reads inside one transaction run (about a
// minute), for working on the layer's cost per statement.

#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/Arguments.h"
#include "testsupport/BenchJudging.h"

using Clock = std::chrono::steady_clock;
using TRVUtilities::Utf8ToWide;
using TRVUtilities::WideToUtf8;
using testsupport::Median;

namespace {

// ---- Sizes -------------------------------------------------------------------------

constexpr int kRounds = 5;             // measured rounds per workload (plus one warm-up)
constexpr int kChangesPerRound = 200;  // workload 1
constexpr int kScanEntries = 5000;     // workload 2
constexpr int kScanTypes = 5;
constexpr int kJournalEvents = 100000;  // workloads 3 and 4
constexpr int kPolls = 5000;            // workload 3, calls of each poller per round
// Inside one read transaction a poll takes well under a microsecond: more
// calls per round and more rounds, so that a moment of load on the machine
// does not decide the figure. The history's detail lookups read pages from
// the file and vary with the machine's I/O, so they get more rounds as well.
constexpr int kPollsInTransaction = 50000;
constexpr int kRoundsInTransaction = 9;
constexpr int kHistoryRounds = 2;       // workload 4 as the programs run it: ~1 min a read

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "bench_database: %s failed\n", what);
    std::exit(1);
}

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

// ---- Files ---------------------------------------------------------------------------

class WorkFolder {
public:
    WorkFolder() {
        wchar_t temp[MAX_PATH];
        GetTempPathW(MAX_PATH, temp);
        path_ = std::wstring(temp) + L"bench_database_" + std::to_wstring(GetCurrentProcessId());
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~WorkFolder() {
        for (const auto& file : files_) DeleteFileW(file.c_str());
        RemoveDirectoryW(path_.c_str());
    }
    // A path in the folder; the file (and its journal) go when the folder goes.
    std::wstring File(const std::wstring& name) {
        const std::wstring path = path_ + L"\\" + name;
        files_.push_back(path);
        files_.push_back(path + L"-journal");
        return path;
    }
    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
    std::vector<std::wstring> files_;
};

void Remove(const std::wstring& path) {
    DeleteFileW(path.c_str());
    DeleteFileW((path + L"-journal").c_str());
}

void Copy(const std::wstring& from, const std::wstring& to) {
    Remove(to);
    if (!CopyFileW(from.c_str(), to.c_str(), FALSE)) Fail("copying a database file");
}

std::string StandardUtf8(const std::wstring& text) {
    const int size =
        WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<std::size_t>(size > 0 ? size : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), size, nullptr, nullptr);
    out.resize(out.size() - 1);
    return out;
}

// ---- Raw SQLite, as a careful hand-written program would use it ------------------

int SleepingBusyHandler(void*, int) {
    Sleep(500);
    return 1;
}

class RawStatement {
public:
    RawStatement(sqlite3* db, const char* sql) {
        if (sqlite3_prepare_v2(db, sql, -1, &statement_, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db));
            Fail("preparing a raw statement");
        }
    }
    ~RawStatement() { sqlite3_finalize(statement_); }
    RawStatement(const RawStatement&) = delete;
    RawStatement& operator=(const RawStatement&) = delete;

    RawStatement& Bind(int index, int value) {
        sqlite3_bind_int(statement_, index, value);
        return *this;
    }
    RawStatement& Bind(int index, const std::string& text) {
        sqlite3_bind_text(statement_, index, text.data(), static_cast<int>(text.size()),
                          SQLITE_TRANSIENT);
        return *this;
    }
    bool Step() {
        const int rc = sqlite3_step(statement_);
        if (rc == SQLITE_ROW) return true;
        if (rc != SQLITE_DONE) Fail("a raw statement");
        return false;
    }
    void Run() {
        while (Step()) {
        }
        Reset();
    }
    void Reset() {
        sqlite3_reset(statement_);
        sqlite3_clear_bindings(statement_);
    }
    int Int(int column) const { return sqlite3_column_int(statement_, column); }
    std::wstring Text(int column) const {
        const auto* text = sqlite3_column_text(statement_, column);
        return Utf8ToWide(text ? reinterpret_cast<const char*>(text) : "");
    }

private:
    sqlite3_stmt* statement_ = nullptr;
};

class RawDatabase {
public:
    RawDatabase(const std::wstring& path, bool readOnly) {
        // The layer's own connection flags: one thread per connection, so no
        // mutex around each call.
        const int flags =
            (readOnly ? SQLITE_OPEN_READONLY : SQLITE_OPEN_READWRITE) | SQLITE_OPEN_NOMUTEX;
        if (sqlite3_open_v2(StandardUtf8(path).c_str(), &db_, flags, nullptr) != SQLITE_OK) {
            Fail("opening a raw connection");
        }
        sqlite3_busy_handler(db_, SleepingBusyHandler, nullptr);
        Exec("PRAGMA journal_mode = PERSIST");
        Exec("PRAGMA synchronous = NORMAL");
    }
    ~RawDatabase() { sqlite3_close_v2(db_); }
    RawDatabase(const RawDatabase&) = delete;
    RawDatabase& operator=(const RawDatabase&) = delete;

    void Exec(const char* sql) {
        if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
            std::fprintf(stderr, "%s: %s\n", sql, sqlite3_errmsg(db_));
            Fail("a raw statement");
        }
    }
    int LastKey() const { return static_cast<int>(sqlite3_last_insert_rowid(db_)); }
    sqlite3* Handle() const { return db_; }

private:
    sqlite3* db_ = nullptr;
};

// ---- Shared inputs ------------------------------------------------------------------

// What the logging service knows about one acting process.
struct ProcessText {
    std::string path, name, size, created, modified, accessed;
    std::string version[10];
};

ProcessText DescribeForRaw(const TRVUtilities::TRVFileInfo& info) {
    ProcessText p;
    std::wstring size;
    info.GetSizeText(size);
    p.path = WideToUtf8(info.GetPath());
    p.name = WideToUtf8(info.GetFileName());
    p.size = WideToUtf8(size);
    p.created = WideToUtf8(info.GetCreationTime());
    p.modified = WideToUtf8(info.GetLastWriteTime());
    p.accessed = WideToUtf8(info.GetLastAccessTime());
    for (int i = 0; i < 10; ++i) p.version[i] = WideToUtf8(info.GetVersionString(i));
    return p;
}

std::wstring EntryName(int i) {
    return L"Entry " + std::to_wstring(i);
}
std::wstring CommandLine(int i, int generation) {
    return L"\"C:\\Program Files\\Vendor " + std::to_wstring(i) + L"\\app.exe\" /run " +
           std::to_wstring(generation);
}
std::wstring UserOf(int i) {
    return i % 3 ? L"S-1-5-21-1004336348-1177238915-682003330-1001" : L"";
}
int TypeOf(int i) {
    return 1 + i % kScanTypes;
}

const char* const kInsertProcess =
    "INSERT INTO Processes (KEY, PROCESS_PATH, PROCESS_FILE_NAME, FILE_SIZE, FILE_CREATED, "
    "FILE_MODIFIED, FILE_ACCESSED, VERSION, DESCRIPTION, COPYRIGHT, COMMENTS, COMPANY_NAME, "
    "INTERNAL_NAME, LEGAL_TRADEMARKS, ORIGINAL_FILE_NAME, PRODUCT_NAME, PRODUCT_VERSION, "
    "BROWSER_PROCESS, DIGITAL_SIGNATURE_KEY, DOWNLOAD_DATA) "
    "VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, 'N', 0, '')";
const char* const kInsertLoadPoint =
    "INSERT INTO LoadPoints (KEY, LP_TYPE, USER_ID, ENTRY_NAME, COMMAND_LINE, CHANGE_EVENT_KEY, "
    "CREATION_TIME, INDIRECTION_KEY, DISPLAY_NAME) "
    "VALUES (NULL, ?, ?, ?, ?, 0, DATETIME('NOW', 'LOCALTIME'), 0, ?)";
const char* const kInsertNotifyList = "INSERT INTO NotifyList (KEY, NOTIFY_KEYS) VALUES (?, '')";
const char* const kInsertChangeEvent =
    "INSERT INTO ChangeEvents (KEY, EVENT_TIME, PROCESS_ENTRY_KEY, LOAD_POINT_KEY, EVENT_TYPE) "
    "VALUES (NULL, DATETIME('NOW', 'LOCALTIME'), ?, ?, ?)";
const char* const kInsertExtendedEvent =
    "INSERT INTO ExtendedEvent (KEY, CHANGE_EVENT_KEY, EX_EVENT_TYPE, PARAM_0, PARAM_1, "
    "PARAM_2, PARAM_3, PARAM_4, PARAM_5) VALUES (NULL, ?, ?, ?, ?, ?, ?, ?, ?)";
const char* const kFindLoadPoint =
    "SELECT * FROM LoadPoints WHERE LP_TYPE = ? AND USER_ID = ? AND ENTRY_NAME = ?";
const char* const kUpdateCommandLine = "UPDATE LoadPoints SET COMMAND_LINE = ? WHERE KEY = ?";
const char* const kChangeEventsFrom = "SELECT * FROM ChangeEvents WHERE KEY >= ? ORDER BY KEY";
const char* const kExtendedEventOf = "SELECT * FROM ExtendedEvent WHERE CHANGE_EVENT_KEY = ?";
const char* const kStateRow = "SELECT * FROM vr_state WHERE KEY = ?";

// A new, empty main database with the layer's schema (the raw side uses the
// same file layout and indexes).
void CreateEmpty(const std::wstring& path) {
    Remove(path);
    VostrelDatabase db(nullptr);
    if (!db.OpenDatabase(path, 0)) Fail("creating the main database");
}

// ---- Workload 1: the per-change road ---------------------------------------------

struct Change {
    int type;
    std::wstring user, name, command, display;
};

Change ChangeNumber(int i) {
    return {TypeOf(i), UserOf(i), EntryName(i), CommandLine(i, 0), L"App " + std::to_wstring(i)};
}

double LayerChanges(const std::wstring& path, const TRVUtilities::TRVFileInfo& info, int first) {
    VostrelDatabase db(nullptr);
    if (!db.OpenDatabase(path, 0)) Fail("opening the main database");
    const auto start = Clock::now();
    for (int i = first; i < first + kChangesPerRound; ++i) {
        const Change c = ChangeNumber(i);
        if (!db.BeginTransaction()) Fail("BeginTransaction");
        const int process = db.AddProcessEntry(info, 0, 0);
        const int loadPoint = db.AddLoadPointEntry(c.type, c.user, c.name, c.command, c.display);
        const int event = db.AddChangeEventEntry(loadPoint, process, EVENT_LP_ADDED);
        LoadPointExtEventData details;
        details.SetChangeEventKey(event);
        details.SetLoadPointValues(c.type, c.display, c.name);
        details.SetCreatedValues(c.command, c.display);
        if (process < 0 || loadPoint < 0 || event < 0 || !db.AddExtendedEventEntry(details)) {
            Fail("the layer's per-change road");
        }
        if (!db.EndTransaction()) Fail("EndTransaction");
    }
    return Seconds(Clock::now() - start);
}

double RawChanges(const std::wstring& path, const ProcessText& p, int first) {
    RawDatabase db(path, false);
    RawStatement begin(db.Handle(), "BEGIN EXCLUSIVE TRANSACTION");
    RawStatement commit(db.Handle(), "COMMIT TRANSACTION");
    RawStatement process(db.Handle(), kInsertProcess);
    RawStatement loadPoint(db.Handle(), kInsertLoadPoint);
    RawStatement list(db.Handle(), kInsertNotifyList);
    RawStatement event(db.Handle(), kInsertChangeEvent);
    RawStatement details(db.Handle(), kInsertExtendedEvent);
    const auto start = Clock::now();
    for (int i = first; i < first + kChangesPerRound; ++i) {
        const Change c = ChangeNumber(i);
        begin.Run();
        process.Bind(1, p.path).Bind(2, p.name).Bind(3, p.size).Bind(4, p.created);
        process.Bind(5, p.modified).Bind(6, p.accessed);
        for (int v = 0; v < 10; ++v) process.Bind(7 + v, p.version[v]);
        process.Run();
        const int processKey = db.LastKey();
        loadPoint.Bind(1, c.type).Bind(2, WideToUtf8(c.user)).Bind(3, WideToUtf8(c.name));
        loadPoint.Bind(4, WideToUtf8(c.command)).Bind(5, WideToUtf8(c.display));
        loadPoint.Run();
        const int loadPointKey = db.LastKey();
        list.Bind(1, loadPointKey).Run();
        event.Bind(1, processKey).Bind(2, loadPointKey).Bind(3, EVENT_LP_ADDED).Run();
        const int eventKey = db.LastKey();
        details.Bind(1, eventKey).Bind(2, EXT_EVENT_LP_CREATED).Bind(3, std::to_string(c.type));
        details.Bind(4, WideToUtf8(c.display)).Bind(5, WideToUtf8(c.name)).Bind(6, "");
        details.Bind(7, WideToUtf8(c.command)).Bind(8, "");
        details.Run();
        commit.Run();
    }
    return Seconds(Clock::now() - start);
}

// ---- Workload 2: the shape of a full scan ------------------------------------------

// A file that already knows every other entry of the scan, as after an
// earlier scan.
void CreateScanBase(const std::wstring& path) {
    CreateEmpty(path);
    RawDatabase db(path, false);
    RawStatement loadPoint(db.Handle(), kInsertLoadPoint);
    RawStatement list(db.Handle(), kInsertNotifyList);
    db.Exec("BEGIN EXCLUSIVE TRANSACTION");
    for (int i = 0; i < kScanEntries; i += 2) {
        loadPoint.Bind(1, TypeOf(i))
            .Bind(2, WideToUtf8(UserOf(i)))
            .Bind(3, WideToUtf8(EntryName(i)));
        loadPoint.Bind(4, WideToUtf8(CommandLine(i, 0))).Bind(5, "");
        loadPoint.Run();
        list.Bind(1, db.LastKey()).Run();
    }
    db.Exec("COMMIT TRANSACTION");
}

struct ScanTimes {
    double total = 0;
    double lookups = 0;
};

ScanTimes LayerScan(const std::wstring& path) {
    VostrelDatabase db(nullptr);
    if (!db.OpenDatabase(path, 0)) Fail("opening the main database");
    ScanTimes t;
    Clock::duration lookups{};
    const auto start = Clock::now();
    if (!db.BeginTransaction()) Fail("BeginTransaction");
    for (int i = 0; i < kScanEntries; ++i) {
        const std::wstring command = CommandLine(i, 1);
        LoadPointResultTable found;
        const auto before = Clock::now();
        const int hit = db.FindLoadPointEntry(TypeOf(i), UserOf(i), EntryName(i), found);
        lookups += Clock::now() - before;
        if (hit) {
            if (found.GetCommandLine(0) != command &&
                !db.UpdateLoadPointEntry(found.GetKey(0), command)) {
                Fail("UpdateLoadPointEntry");
            }
        } else if (db.AddLoadPointEntry(TypeOf(i), UserOf(i), EntryName(i), command, L"") < 0) {
            Fail("AddLoadPointEntry");
        }
    }
    if (!db.EndTransaction()) Fail("EndTransaction");
    t.total = Seconds(Clock::now() - start);
    t.lookups = Seconds(lookups);
    return t;
}

ScanTimes RawScan(const std::wstring& path) {
    RawDatabase db(path, false);
    RawStatement find(db.Handle(), kFindLoadPoint);
    RawStatement update(db.Handle(), kUpdateCommandLine);
    RawStatement loadPoint(db.Handle(), kInsertLoadPoint);
    RawStatement list(db.Handle(), kInsertNotifyList);
    ScanTimes t;
    Clock::duration lookups{};
    const auto start = Clock::now();
    db.Exec("BEGIN EXCLUSIVE TRANSACTION");
    for (int i = 0; i < kScanEntries; ++i) {
        const std::wstring command = CommandLine(i, 1);
        const auto before = Clock::now();
        find.Bind(1, TypeOf(i)).Bind(2, WideToUtf8(UserOf(i))).Bind(3, WideToUtf8(EntryName(i)));
        int key = -1;
        std::wstring stored;
        if (find.Step()) {
            key = find.Int(0);
            stored = find.Text(4);
        }
        find.Reset();
        lookups += Clock::now() - before;
        if (key >= 0) {
            if (stored != command) update.Bind(1, WideToUtf8(command)).Bind(2, key).Run();
        } else {
            loadPoint.Bind(1, TypeOf(i))
                .Bind(2, WideToUtf8(UserOf(i)))
                .Bind(3, WideToUtf8(EntryName(i)));
            loadPoint.Bind(4, WideToUtf8(command)).Bind(5, "");
            loadPoint.Run();
            list.Bind(1, db.LastKey()).Run();
        }
    }
    db.Exec("COMMIT TRANSACTION");
    t.total = Seconds(Clock::now() - start);
    t.lookups = Seconds(lookups);
    return t;
}

// ---- Workloads 3 and 4: a long journal --------------------------------------------

// Types the user interface shows with their details; the others it passes over.
bool ShownInHistory(int type) {
    switch (type) {
        case EVENT_LP_ADDED:
        case EVENT_LP_CHANGED:
        case EVENT_LP_DELETED:
        case EVENT_LP_QUARANTINED:
        case EVENT_LP_REMOVED_BY_USER:
        case EVENT_LP_QUARANTINED_BY_USER:
        case EVENT_LP_RESTORED:
            return true;
        default:
            return false;
    }
}

int EventTypeOf(int i) {
    static const int kTypes[] = {EVENT_LP_ADDED,      EVENT_LP_CHANGED,    EVENT_LP_CHANGED,
                                 EVENT_LP_DELETED,    EVENT_LP_SCAN_ADDED, EVENT_LP_CHANGED,
                                 EVENT_LP_ADDED,      EVENT_LP_REFRESH,    EVENT_LP_CHANGED,
                                 EVENT_LP_QUARANTINED};
    return kTypes[i % 10];
}

void CreateJournal(const std::wstring& path) {
    CreateEmpty(path);
    {
        VostrelDatabase db(nullptr);
        if (!db.OpenDatabase(path, 0) || !db.AddVRStateEntry(1)) Fail("the progress row");
    }
    RawDatabase db(path, false);
    RawStatement event(db.Handle(), kInsertChangeEvent);
    RawStatement details(db.Handle(), kInsertExtendedEvent);
    db.Exec("BEGIN EXCLUSIVE TRANSACTION");
    for (int i = 0; i < kJournalEvents; ++i) {
        const int type = EventTypeOf(i);
        event.Bind(1, 1 + i % 700).Bind(2, 1 + i % 5000).Bind(3, type).Run();
        if (!ShownInHistory(type)) continue;
        details.Bind(1, db.LastKey()).Bind(2, type == EVENT_LP_ADDED ? 1 : 2);
        details.Bind(3, std::to_string(TypeOf(i))).Bind(4, "App " + std::to_string(i % 5000));
        details.Bind(5, WideToUtf8(EntryName(i % 5000))).Bind(6, "");
        details.Bind(7, WideToUtf8(CommandLine(i % 5000, i / 5000)));
        details.Bind(8, WideToUtf8(CommandLine(i % 5000, i / 5000 + 1)));
        details.Run();
    }
    db.Exec("COMMIT TRANSACTION");
}

// How the reads of workloads 3 and 4 take SQLite's locks: as the programs
// run them (every statement its own read transaction, on a read-only
// connection), or all inside one transaction, which leaves only the cost of
// the statements themselves and shows what the layer adds to them.
enum class Reads { PerStatement, OneTransaction };

// The layer's read-only connection for a read workload, inside one read
// transaction when asked.
class LayerReads {
public:
    LayerReads(const std::wstring& path, Reads reads) : db_(nullptr) {
        if (!db_.OpenDatabase(path, 1)) Fail("opening the main database");
        if (reads == Reads::OneTransaction) {
            transaction_.emplace(db_);
            if (!transaction_->Begun()) Fail("ReadTransaction");
        }
    }
    VostrelDatabase& Db() { return db_; }

private:
    VostrelDatabase db_;
    std::optional<VostrelDatabase::ReadTransaction> transaction_;
};

class RawReads {
public:
    RawReads(const std::wstring& path, Reads reads)
        : one_(reads == Reads::OneTransaction), db_(path, true) {
        if (one_) db_.Exec("BEGIN DEFERRED TRANSACTION");
    }
    ~RawReads() {
        if (one_) db_.Exec("COMMIT TRANSACTION");
    }
    sqlite3* Handle() const { return db_.Handle(); }

private:
    bool one_;
    RawDatabase db_;
};

struct PollTimes {
    double events = 0;
    double state = 0;
};

int PollsOf(Reads reads) {
    return reads == Reads::OneTransaction ? kPollsInTransaction : kPolls;
}

PollTimes LayerPolls(const std::wstring& path, int last, Reads reads) {
    const int polls = PollsOf(reads);
    LayerReads connection(path, reads);
    VostrelDatabase& db = connection.Db();
    PollTimes t;
    auto start = Clock::now();
    for (int i = 0; i < polls; ++i) {
        ChangeEventResultTable table;
        if (db.RequestChangeEvents(table, last + 1)) Fail("RequestChangeEvents found rows");
    }
    t.events = Seconds(Clock::now() - start);
    start = Clock::now();
    for (int i = 0; i < polls; ++i) {
        VRStateResultTable table;
        if (!db.FindVRStateEntry(1, table) || table.GetStateType(0) != 0) {
            Fail("FindVRStateEntry");
        }
        // What the progress poller reads: the three value texts.
        const std::wstring v1 = table.GetValue1(0), v2 = table.GetValue2(0),
                           v3 = table.GetValue3(0);
    }
    t.state = Seconds(Clock::now() - start);
    return t;
}

PollTimes RawPolls(const std::wstring& path, int last, Reads reads) {
    const int polls = PollsOf(reads);
    RawReads db(path, reads);
    RawStatement events(db.Handle(), kChangeEventsFrom);
    RawStatement state(db.Handle(), kStateRow);
    PollTimes t;
    auto start = Clock::now();
    for (int i = 0; i < polls; ++i) {
        events.Bind(1, last + 1);
        if (events.Step()) Fail("the raw poll found rows");
        events.Reset();
    }
    t.events = Seconds(Clock::now() - start);
    start = Clock::now();
    for (int i = 0; i < polls; ++i) {
        state.Bind(1, 1);
        if (!state.Step() || state.Int(1) != 0) Fail("the raw progress row");
        const std::wstring v1 = state.Text(2), v2 = state.Text(3), v3 = state.Text(4);
        state.Reset();
    }
    t.state = Seconds(Clock::now() - start);
    return t;
}

// What the history view keeps per shown event.
struct HistoryRow {
    std::wstring time;
    std::unique_ptr<ExtendedEventData> details;
};

struct RawDetails {
    int key = 0, changeEventKey = 0, kind = 0;
    std::wstring params[6];
};
struct RawHistoryRow {
    std::wstring time;
    std::unique_ptr<RawDetails> details;
};

double LayerHistory(const std::wstring& path, Reads reads, std::size_t& shown) {
    LayerReads connection(path, reads);
    VostrelDatabase& db = connection.Db();
    const auto start = Clock::now();
    std::vector<HistoryRow> rows;
    ChangeEventResultTable events;
    if (!db.RequestChangeEvents(events, 0)) Fail("RequestChangeEvents");
    const int count = static_cast<int>(events.GetRowCount());
    for (int r = 0; r < count; ++r) {
        if (!ShownInHistory(events.GetEventType(r))) continue;
        ExtendedEventResultTable details;
        if (!db.FindExtendedEventEntryWithChangeKey(events.GetKey(r), details)) continue;
        rows.push_back({events.GetEventTime(r), std::make_unique<ExtendedEventData>(details, 0)});
    }
    const double seconds = Seconds(Clock::now() - start);
    shown = rows.size();
    return seconds;
}

double RawHistory(const std::wstring& path, Reads reads, std::size_t& shown) {
    RawReads db(path, reads);
    RawStatement events(db.Handle(), kChangeEventsFrom);
    RawStatement details(db.Handle(), kExtendedEventOf);
    const auto start = Clock::now();
    struct Event {
        int key, type;
        std::wstring time;
    };
    std::vector<Event> all;
    events.Bind(1, 0);
    while (events.Step()) all.push_back({events.Int(0), events.Int(4), events.Text(1)});
    events.Reset();
    std::vector<RawHistoryRow> rows;
    for (auto& e : all) {
        if (!ShownInHistory(e.type)) continue;
        details.Bind(1, e.key);
        if (details.Step()) {
            auto d = std::make_unique<RawDetails>();
            d->key = details.Int(0);
            d->changeEventKey = details.Int(1);
            d->kind = details.Int(2);
            for (int i = 0; i < 6; ++i) d->params[i] = details.Text(3 + i);
            rows.push_back({std::move(e.time), std::move(d)});
        }
        details.Reset();
    }
    const double seconds = Seconds(Clock::now() - start);
    shown = rows.size();
    return seconds;
}

// Runs rounds that alternate which side goes first, so that drift in the
// machine's load touches both alike; the first `warmUp` rounds are not kept.
// Each run gets the round's number and returns its sample.
template <typename Sample, typename LayerRun, typename RawRun>
void Alternate(int warmUp, int measured, LayerRun layerRun, RawRun rawRun,
               std::vector<Sample>& layer, std::vector<Sample>& raw) {
    for (int round = 0; round < warmUp + measured; ++round) {
        Sample l, r;
        if (round % 2) {
            r = rawRun(round);
            l = layerRun(round);
        } else {
            l = layerRun(round);
            r = rawRun(round);
        }
        if (round < warmUp) continue;
        layer.push_back(l);
        raw.push_back(r);
    }
}

// ---- Report -------------------------------------------------------------------------

// A target of 0 marks a figure that is shown for comparison only.
void PrintRatio(const char* name, double layer, double raw, const char* unit, double scale,
                double target) {
    const double ratio = layer / raw;
    std::printf("%-45s layer %9.3f %s  raw %9.3f %s  ratio %5.2f", name, layer * scale, unit,
                raw * scale, unit, ratio);
    if (target > 0)
        std::printf("  (target <= %.1f: %s)", target, ratio <= target ? "met" : "MISSED");
    std::printf("\n");
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    bool onlyReadTransaction = false;
    if (!testsupport::ReadProgramOptions("bench_database", argc, argv, 1, {},
                                         {{L"--read-transaction", &onlyReadTransaction}}))
        return 2;
    WorkFolder folder;
    wchar_t self[MAX_PATH];
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const TRVUtilities::TRVFileInfo info(self);
    const ProcessText processText = DescribeForRaw(info);

    std::printf("Database layer against raw prepared SQLite: same file layout, statements,\n");
    std::printf("connection settings and transactions. Medians of rounds that alternate the\n");
    std::printf("side going first; ratio = layer / raw.\n\n");
    std::fflush(stdout);

    // 1. The per-change road: each side writes into a file of its own.
    if (!onlyReadTransaction) {
        const std::wstring layerFile = folder.File(L"changes-layer.data");
        const std::wstring rawFile = folder.File(L"changes-raw.data");
        CreateEmpty(layerFile);
        CreateEmpty(rawFile);
        std::vector<double> layer, raw;
        Alternate<double>(
            1, kRounds,
            [&](int round) {
                return LayerChanges(layerFile, info, round * kChangesPerRound) / kChangesPerRound;
            },
            [&](int round) {
                return RawChanges(rawFile, processText, round * kChangesPerRound) /
                       kChangesPerRound;
            },
            layer, raw);
        PrintRatio("1. per-change road (per change)", Median(layer), Median(raw), "ms", 1e3, 1.2);
    }

    // 2. The shape of a full scan, each run on a fresh copy of the same file.
    if (!onlyReadTransaction) {
        const std::wstring base = folder.File(L"scan-base.data");
        const std::wstring work = folder.File(L"scan-work.data");
        CreateScanBase(base);
        std::vector<ScanTimes> layer, raw;
        Alternate<ScanTimes>(
            1, kRounds,
            [&](int) {
                Copy(base, work);
                return LayerScan(work);
            },
            [&](int) {
                Copy(base, work);
                return RawScan(work);
            },
            layer, raw);
        std::vector<double> layerTotal, rawTotal, layerLookup, rawLookup;
        for (std::size_t i = 0; i < layer.size(); ++i) {
            layerTotal.push_back(layer[i].total);
            rawTotal.push_back(raw[i].total);
            layerLookup.push_back(layer[i].lookups / kScanEntries);
            rawLookup.push_back(raw[i].lookups / kScanEntries);
        }
        PrintRatio("2. full scan, 5,000 entries (per scan)", Median(layerTotal), Median(rawTotal),
                   "ms", 1e3, 3.0);
        const double perLookup = Median(layerLookup) * 1e6;
        std::printf("%-45s layer %9.3f us  raw %9.3f us  (target < 10 us: %s)\n",
                    "   lookup by (type, user, name)", perLookup, Median(rawLookup) * 1e6,
                    perLookup < 10.0 ? "met" : "MISSED");
        std::fflush(stdout);
    }

    // 3 and 4 read one journal of 100,000 change events, first as the
    // programs do, then inside one transaction.
    const std::wstring journal = folder.File(L"journal.data");
    CreateJournal(journal);
    for (const Reads reads : {Reads::PerStatement, Reads::OneTransaction}) {
        const bool one = reads == Reads::OneTransaction;
        if (!one && onlyReadTransaction) continue;
        if (one) {
            std::printf(
                "\nThe same reads inside one read transaction, as the user interface reads\n"
                "the history and polls; this leaves what the layer adds to the statements\n"
                "themselves:\n");
        }
        std::vector<PollTimes> layer, raw;
        Alternate<PollTimes>(
            1, one ? kRoundsInTransaction : kRounds,
            [&](int) { return LayerPolls(journal, kJournalEvents, reads); },
            [&](int) { return RawPolls(journal, kJournalEvents, reads); }, layer, raw);
        std::vector<double> layerEvents, rawEvents, layerState, rawState, layerBoth, rawBoth;
        for (std::size_t i = 0; i < layer.size(); ++i) {
            layerEvents.push_back(layer[i].events / PollsOf(reads));
            rawEvents.push_back(raw[i].events / PollsOf(reads));
            layerState.push_back(layer[i].state / PollsOf(reads));
            rawState.push_back(raw[i].state / PollsOf(reads));
            layerBoth.push_back((layer[i].events + layer[i].state) / PollsOf(reads));
            rawBoth.push_back((raw[i].events + raw[i].state) / PollsOf(reads));
        }
        // Inside one read transaction each poll statement is held to 2x raw.
        PrintRatio(
            one ? "3'. pollers, both (per pair of polls)" : "3. pollers, both (per pair of polls)",
            Median(layerBoth), Median(rawBoth), "us", 1e6, one ? 0 : 1.2);
        PrintRatio("   RequestChangeEvents(last + 1), none new", Median(layerEvents),
                   Median(rawEvents), "us", 1e6, one ? 2.0 : 1.2);
        PrintRatio("   FindVRStateEntry(1)", Median(layerState), Median(rawState), "us", 1e6,
                   one ? 2.0 : 1.2);
        std::fflush(stdout);

        // As the programs read it, every detail query takes its own locks and
        // a read takes about a minute: two rounds without a warm-up (the file
        // was just written and sits in the system's cache).
        std::vector<double> layerHistory, rawHistory;
        std::size_t layerShown = 0, rawShown = 0;
        Alternate<double>(
            one ? 1 : 0, one ? kRoundsInTransaction : kHistoryRounds,
            [&](int) { return LayerHistory(journal, reads, layerShown); },
            [&](int) { return RawHistory(journal, reads, rawShown); }, layerHistory, rawHistory);
        if (layerShown != rawShown || layerShown == 0) Fail("the two history reads disagree");
        PrintRatio(one ? "4'. whole history, 100,000 events (per read)"
                       : "4. whole history, 100,000 events (per read)",
                   Median(layerHistory), Median(rawHistory), "ms", 1e3, one ? 1.3 : 2.0);
        std::fflush(stdout);
    }
    return 0;
}
