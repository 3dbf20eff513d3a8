#pragma once
// The frame that VostrelDatabase, RatingDatabase and VantilDatabase share: the
// connection's own log, opening read-only or read-write, the connection
// settings, the busy handler, the failure line "ERROR(<operation>): <message>"
// with the last-error text, and the statement runner every table operation is
// built on.
//
// Writing a table operation (in a class derived from DatabaseConnection):
//
//   int VostrelDatabase::FindAlertEntry(int key, AlertResultTable& table) {
//       return Query("FindAlertEntry", "SELECT * FROM Alert WHERE KEY = ?", {key}, table);
//   }
//
// Every value from outside the statement text is a bound parameter (SqlValue):
// wide texts are bound in the library's UTF-8 form, so they match the rows
// that earlier versions stored and read back unchanged through the result
// tables. Literal parts of a statement (DATETIME('NOW', 'LOCALTIME'), NULL,
// fixed numbers) stay in its text. Inserts name their columns: an older file
// may hold extra columns, or the upgrade columns in another order.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "TRVUtilities/Handles.h"
#include "VostrelDatabase/ResultTable.h"
#include "TRVUtilities/Log.h"

struct sqlite3;
struct sqlite3_stmt;

namespace TRVUtilities {
class TRVAppSettings;
}

namespace VostrelDatabaseDetail {
struct CloseConnection {
    void operator()(sqlite3* handle) const noexcept;
};
struct FinalizeStatement {
    void operator()(sqlite3_stmt* statement) const noexcept;
};
template <typename T>
struct Null {
    static T get() noexcept { return nullptr; }
};
}  // namespace VostrelDatabaseDetail

// Owning handles for an SQLite connection and a prepared statement.
using UniqueSqliteConnection =
    TRVUtilities::UniqueResource<sqlite3*, VostrelDatabaseDetail::CloseConnection,
                                 VostrelDatabaseDetail::Null<sqlite3*>>;
using UniqueSqliteStatement =
    TRVUtilities::UniqueResource<sqlite3_stmt*, VostrelDatabaseDetail::FinalizeStatement,
                                 VostrelDatabaseDetail::Null<sqlite3_stmt*>>;

// One bound parameter of a statement.
class SqlValue {
public:
    SqlValue(int value) : kind_(Kind::Integer), integer_(value) {}
    SqlValue(unsigned int value) : kind_(Kind::Integer), integer_(value) {}
    SqlValue(long value) : kind_(Kind::Integer), integer_(value) {}
    SqlValue(unsigned long value) : kind_(Kind::Integer), integer_(value) {}
    SqlValue(long long value) : kind_(Kind::Integer), integer_(value) {}
    SqlValue(unsigned long long value) = delete;  // would not fit; say what is meant
    // Wide text, bound in the library's UTF-8 form (WideToUtf8).
    SqlValue(const std::wstring& text);
    SqlValue(const wchar_t* text);
    // Text that is already in the library's UTF-8 form.
    static SqlValue Utf8(std::string text);
    static SqlValue Null() { return SqlValue(); }

    // Binds the value at position index (from 1); an SQLite result code.
    int Bind(sqlite3_stmt* statement, int index) const;
    // True for a text, which the statement reads from this value's memory.
    bool IsText() const { return kind_ == Kind::Text; }

private:
    enum class Kind { Null, Integer, Text };
    SqlValue() = default;

    Kind kind_ = Kind::Null;
    long long integer_ = 0;
    std::string text_;
};

using SqlValues = std::span<const SqlValue>;

// Statements of a CreateTables run. A table statement must succeed. An
// upgrade statement may find its column or index in place already ("duplicate
// column name", "already exists"), which is no failure; any other failure
// fails the run. Consecutive upgrades with the same non-zero group are
// applied in their order or not at all.
struct SchemaStatement {
    enum Kind { Table, Upgrade };
    Kind kind;
    const char* table;  // the table named in the failure line
    const char* sql;
    int group = 0;
};

class DatabaseConnection {
public:
    DatabaseConnection(const DatabaseConnection&) = delete;
    DatabaseConnection& operator=(const DatabaseConnection&) = delete;

    // Always 1. Closes the handle when one is open.
    int Close();
    // "PRAGMA journal_mode = PERSIST" and "PRAGMA synchronous = NORMAL";
    // 0 when closed or when one of them fails.
    int SetDatabaseSettings();
    bool IsOpen() const { return handle_.valid(); }
    // True while a transaction is open on the connection.
    bool InTransaction() const;
    // Rows inserted, updated or deleted by this connection since it opened:
    // a reader that keeps rows it read can tell whether anything was written
    // since (only this connection can write while it holds an exclusive
    // transaction).
    long long TotalChangedRows() const;

    // ---- Which rows were written ------------------------------------------
    // A row of a noted table that a statement of this connection inserted,
    // updated or deleted, by its key (rowid). Rows written inside a
    // transaction that is then rolled back are noted all the same.
    enum class RowWrite { Inserted, Updated, Deleted };
    struct WrittenRow {
        int table = 0;  // position in the list given to NoteWrittenRows
        long long key = 0;
        RowWrite write = RowWrite::Updated;
    };
    // From now on notes every row of these tables that this connection
    // writes (an empty list: none); what was noted before is dropped.
    void NoteWrittenRows(std::vector<std::string> tables);
    // The rows noted since the last call, in the order they were written.
    std::vector<WrittenRow> TakeWrittenRows();
    bool HasWrittenRows() const { return !writtenRows_.empty(); }

    // Doubles every single quote, in place; returns the text.
    static std::string& EscapeQuotes(std::string& text);
    // The busy callback installed on every handle: sleeps 500 ms and asks
    // SQLite to retry, without limit.
    static int BusyHandler(void* userData, int retryCount);
    // For a connection whose thread must not wait on another process's lock
    // (a window's): a statement that finds the file locked retries for at
    // most `milliseconds` and then fails, and LastRunWasBusy tells that
    // failure from others. 0 (the default) keeps BusyHandler's wait without
    // limit. Takes effect at once and for every later open.
    void SetBusyTimeout(int milliseconds);
    // True when the last statement run on this connection failed because
    // another connection held the file's lock (after the busy wait).
    bool LastRunWasBusy() const { return lastRunBusy_; }

    // ---- Reading many rows at once ---------------------------------------
    // Outside a transaction every statement takes and drops SQLite's shared
    // lock of the file, which costs far more than the statement itself when
    // a reader runs thousands of them (the history at start-up, every
    // refresh tick). A read transaction takes the lock once, at its first
    // read ("BEGIN DEFERRED TRANSACTION": never a reserved or exclusive
    // lock, so it works on read-only connections and writers still proceed
    // until it reads), and keeps one consistent view of the file until it
    // ends. Keep it short: a writer that wants to commit waits for it.
    // 1 or 0 ("ERROR(BeginReadTransaction): ", "ERROR(EndReadTransaction): ").
    int BeginReadTransaction();
    // "COMMIT TRANSACTION": a read transaction has nothing to undo.
    int EndReadTransaction();

    // The owning scope of a read transaction:
    //
    //   VostrelDatabase::ReadTransaction reads(db);
    //   db.RequestChangeEvents(events, 0);
    //   for (...) db.FindExtendedEventEntryWithChangeKey(key, details);
    //   // ends here
    //
    // Inside a transaction that is open already it joins it and ends nothing.
    // When it cannot begin, the reads still run, each on its own.
    class ReadTransaction {
    public:
        explicit ReadTransaction(DatabaseConnection& connection);
        ~ReadTransaction();
        ReadTransaction(const ReadTransaction&) = delete;
        ReadTransaction& operator=(const ReadTransaction&) = delete;

        // True while the reads run inside a transaction (own or joined).
        bool Begun() const { return begun_; }
        // Ends the transaction now; 1 when ended (or joined), 0 when the end
        // failed or none was begun.
        int End();

    private:
        DatabaseConnection& connection_;
        bool begun_ = false;
        bool own_ = false;
    };

protected:
    // Opens the log file logName (defaultLogName when empty) in the
    // settings' log folder, truncating it.
    DatabaseConnection(const TRVUtilities::TRVAppSettings* settings, const std::wstring& logName,
                       const wchar_t* defaultLogName);
    ~DatabaseConnection();

    // OpenDatabase of every class: logs the open, opens the file (read-only:
    // never created), installs the busy handler, applies the connection
    // settings, on a read-write open creates or upgrades the tables of schema
    // (a failure there returns 0 with the handle left open), and writes the
    // completion line. 1 when the connection is open and ready.
    int OpenWithSchema(const std::wstring& path, int readOnly,
                       std::span<const SchemaStatement> schema);

    // ---- The statement runner -------------------------------------------
    // Each runs one statement with its parameters bound in order. On failure
    // it writes "ERROR(<operation>): " and SQLite's message to the log,
    // keeps the message as the last-error text and returns its failure value;
    // Query also prints the line to standard output.

    // 1 on success, 0 on failure (updates, removes, adds that report only
    // success).
    int Execute(const char* operation, std::string_view sql, SqlValues params = {});
    int Execute(const char* operation, std::string_view sql,
                std::initializer_list<SqlValue> params);
    // The new row's key, or -1. A key that does not fit in a signed 32-bit
    // result fails too: the insert is undone (it runs in a savepoint of its
    // own) and a log line says why, so no caller stores a wrong key.
    int Insert(const char* operation, std::string_view sql, SqlValues params = {});
    int Insert(const char* operation, std::string_view sql, std::initializer_list<SqlValue> params);
    // Appends the result rows to table; 1 when the table holds at least one
    // row afterwards (rows from earlier queries count), 0 when it holds none
    // or the statement failed.
    int Query(const char* operation, std::string_view sql, SqlValues params, ResultTable& table);
    int Query(const char* operation, std::string_view sql, std::initializer_list<SqlValue> params,
              ResultTable& table);
    // As Query, for a lookup by a table's INTEGER PRIMARY KEY, which matches
    // at most one row: it stops at that row instead of stepping on to the
    // end (a poll of the progress row runs thousands of times).
    int QueryRow(const char* operation, std::string_view sql,
                 std::initializer_list<SqlValue> params, ResultTable& table);

    // Output of failures: the log always; standard output for queries, the
    // transaction statements, the connection settings and CreateTables.
    enum class Echo { No, Yes };
    // The general form: SQLite's result code (0 for success). rows may be
    // null. `tag`, when not empty, names a table in the log line
    // ("ERROR(CreateTables) [LoadPoints]: ").
    int Run(const char* operation, std::string_view sql, SqlValues params, ResultTable* rows,
            Echo echo, std::string_view tag = {});
    // Writes the failure line and keeps message as the last-error text.
    void ReportFailure(std::string_view operation, std::string_view message, Echo echo,
                       std::string_view tag = {});

    // Runs schema statements as SchemaStatement describes; 1 or 0.
    int ApplySchema(std::span<const SchemaStatement> statements);

    // Key of the last row inserted on this connection, as a signed 32-bit
    // number; -1 when closed or when the key does not fit.
    int LastInsertKey() const;
    // Rows changed by the last insert, update or delete of this connection.
    int ChangedRows() const;
    // Like Insert, for an insert that a UNIQUE constraint may stop because a
    // concurrent writer stored the same row first: 0 then, without a log line;
    // otherwise as Insert (the new key, or -1 with a log line).
    int InsertUnlessPresent(const char* operation, std::string_view sql, SqlValues params);

    // All-or-nothing for a composite operation: inside the caller's open
    // transaction a savepoint of its own, otherwise a transaction of its own
    // ("BEGIN IMMEDIATE TRANSACTION"). Undone when it ends without Commit.
    //
    //   AtomicUnit unit(*this, "RemoveLoadPoint");
    //   if (!unit.Begun()) return 0;
    //   if (!Execute(...) || !Execute(...)) return 0;   // undone
    //   return unit.Commit();
    class AtomicUnit {
    public:
        AtomicUnit(DatabaseConnection& connection, const char* operation);
        ~AtomicUnit();
        AtomicUnit(const AtomicUnit&) = delete;
        AtomicUnit& operator=(const AtomicUnit&) = delete;

        bool Begun() const { return state_ == State::Open; }
        // 1 when the unit's changes are kept, 0 when they were undone.
        int Commit();
        // Undoes the unit's changes now.
        void Rollback();

    private:
        enum class State { Failed, Open, Done };
        DatabaseConnection& connection_;
        const char* operation_;
        bool ownTransaction_ = false;
        State state_ = State::Failed;
    };

    const std::string& LastErrorText() const { return lastError_; }
    // The last-error text as wide text; empty before any failure.
    std::wstring GetErrorMessage() const;

    sqlite3* Handle() const { return handle_.get(); }
    TRVUtilities::TRVLog& Log() { return log_; }

private:
    // A prepared statement kept for reuse, with the column names of its
    // result built once for every table it fills.
    struct CachedStatement {
        UniqueSqliteStatement statement;
        std::shared_ptr<const ResultTable::ColumnMap> columns;
        std::vector<std::string> columnNames;  // as the map was built from
        int prepared = 0;  // SQLite's count of new preparations at that time
        int parameters = 0;  // the statement's number of parameters
        bool busy = false;
    };
    struct TextHash {
        using is_transparent = void;
        std::size_t operator()(std::string_view text) const noexcept {
            return std::hash<std::string_view>()(text);
        }
    };
    // A statement taken for one run: from the cache (entry set) or prepared
    // for this run alone (owned set).
    struct Lease {
        sqlite3_stmt* statement = nullptr;
        CachedStatement* entry = nullptr;
        UniqueSqliteStatement owned;
        bool boundText = false;  // bindings point into the caller's values
    };
    // The cache entries found last, by the address of the statement text:
    // most texts are literals, so a repeated statement is found without
    // hashing it (the text is still compared).
    struct RecentStatement {
        const char* text = nullptr;
        std::size_t size = 0;
        const std::string* key = nullptr;
        CachedStatement* entry = nullptr;
    };
    static constexpr std::size_t kRecentStatements = 16;
    CachedStatement* FindCached(std::string_view sql);
    void ForgetRecent();

    // The steps of OpenWithSchema up to the tables; 1 when the handle is open.
    int OpenHandle(const std::wstring& path, int readOnly);
    // SQLite's result code; lease.statement is null for a text without a
    // statement.
    int Acquire(std::string_view sql, Lease& lease);
    void Release(Lease& lease);
    // Run without the report: SQLite's result code, and its message on failure.
    // maxRows 0 reads every row; otherwise the run ends after that many.
    // Notes whether the run failed on a busy file (LastRunWasBusy).
    int RunQuiet(std::string_view sql, SqlValues params, ResultTable* rows, std::string& message,
                 int maxRows = 0);
    int RunStatement(std::string_view sql, SqlValues params, ResultTable* rows,
                     std::string& message, int maxRows);
    // The busy wait of this connection on handle: BusyHandler, or SQLite's
    // own bounded wait when a time-out is set.
    void InstallBusyWait(sqlite3* handle) const;
    // The shared column names of a cached statement's result, rebuilt when the
    // statement was prepared anew with other columns (a schema change).
    void ShareColumns(CachedStatement& entry, sqlite3_stmt* statement, int count,
                      ResultTable& rows);
    // Insert and InsertUnlessPresent: quietUnique lets a UNIQUE failure give 0.
    int InsertChecked(const char* operation, std::string_view sql, SqlValues params,
                      bool quietUnique);
    // One schema statement without any report; SQLite's result code, and
    // its message on failure.
    int RunSchemaStatement(const SchemaStatement& statement, std::string& message);

    // Members in the order every module relies on.
    const TRVUtilities::TRVAppSettings* settings_;
    TRVUtilities::TRVLog log_;
    UniqueSqliteConnection handle_;
    std::string lastError_;
    // Prepared statements by text, reset after each use; finalized before
    // the handle closes (members are destroyed in reverse order).
    std::unordered_map<std::string, CachedStatement, TextHash, std::equal_to<>> statements_;
    RecentStatement recent_[kRecentStatements];
    int busyTimeoutMs_ = 0;
    bool lastRunBusy_ = false;
    // NoteWrittenRows: the tables noted and what was written of them.
    static void NoteWrite(void* self, int operation, const char* database, const char* table,
                          long long key);
    void InstallWriteNote();
    std::vector<std::string> notedTables_;
    std::vector<WrittenRow> writtenRows_;
};
