#include "VostrelDatabase/DatabaseConnection.h"

#include <windows.h>

#include <charconv>
#include <cstdio>
#include <limits>
#include <mutex>
#include <optional>

#include <sqlite3.h>

#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/FailureEcho.h"
#include "VostrelDatabase/ResultTable.h"

namespace VostrelDatabaseDetail {

void CloseConnection::operator()(sqlite3* handle) const noexcept {
    // close_v2 also copes with a statement that someone still holds.
    sqlite3_close_v2(handle);
}

void FinalizeStatement::operator()(sqlite3_stmt* statement) const noexcept {
    sqlite3_finalize(statement);
}

}  // namespace VostrelDatabaseDetail

namespace {

// Prepared statements kept per connection; the layer runs a bounded set of
// statement texts, so the cache is simply emptied when it runs full.
constexpr std::size_t kStatementCacheLimit = 256;

constexpr const char* kNotOpen = "database is not open";

// Every module links its own copy of SQLite, and a connection opened by one
// module is used by the libraries it is handed to. SQLite's entry points take
// their mutex and memory methods from the copy they belong to, filled only by
// sqlite3_initialize (which opening a connection calls): a copy that runs a
// statement on a connection it did not open must initialise itself first, or
// it calls through null methods. Cheap once done.
void PrepareThisModulesSqlite() {
    sqlite3_initialize();
}

// File names go to SQLite's Windows layer, which reads standard UTF-8; the
// library's own form differs for characters outside the Basic Multilingual
// Plane.
std::string PathToStandardUtf8(const std::wstring& path) {
    if (path.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()),
                                         nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(static_cast<std::size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, path.data(), static_cast<int>(path.size()), out.data(), size,
                        nullptr, nullptr);
    return out;
}

// Why a path cannot name a database file, or null when it can. SQLite gives
// some names a meaning of their own: the empty name is a private temporary
// file, ":memory:" a private in-memory database, and "file:" starts a URI
// that can name either. Opening them would succeed and lose every row. A
// path with a lone UTF-16 surrogate has no standard UTF-8 form: converted,
// it would become U+FFFD and two different names would open one file.
const char* RefusedPathReason(const std::wstring& path) {
    if (path.empty()) return "the path is empty";
    if (path == L":memory:") return "the path names SQLite's in-memory database";
    if (path.size() >= 5 && TRVUtilities::CompareNoCaseW(path.substr(0, 5), L"file:") == 0) {
        return "the path is a URI, not a file name";
    }
    for (std::size_t i = 0; i < path.size(); ++i) {
        const wchar_t unit = path[i];
        if (unit >= 0xD800 && unit <= 0xDBFF) {
            if (i + 1 < path.size() && path[i + 1] >= 0xDC00 && path[i + 1] <= 0xDFFF) {
                ++i;
                continue;
            }
            return "the path holds an unpaired UTF-16 surrogate";
        }
        if (unit >= 0xDC00 && unit <= 0xDFFF) return "the path holds an unpaired UTF-16 surrogate";
    }
    return nullptr;
}

// An upgrade statement that finds its column or index in place already.
bool IsExpectedUpgradeFailure(const std::string& message) {
    return message.find("duplicate column name") != std::string::npos ||
           message.find("already exists") != std::string::npos;
}

// The collation WINNAME: names as the platform compares them (registry keys
// and values, files, class ids), so that a lookup by a name finds the row of
// the name the registry holds in whatever case a program spelled it. The
// texts are read back as this library wrote them (SQLite's own UTF-16 would
// make every unpaired surrogate one U+FFFD).
int CompareNamesCollation(void* /*unused*/, int aBytes, const void* a, int bBytes, const void* b) {
    const std::wstring first = TRVUtilities::Utf8ToWide(
        std::string(static_cast<const char*>(a), static_cast<std::size_t>(aBytes)));
    const std::wstring second = TRVUtilities::Utf8ToWide(
        std::string(static_cast<const char*>(b), static_cast<std::size_t>(bBytes)));
    return TRVUtilities::CompareNames(first, second);
}

bool InstallNameCollation(sqlite3* handle) {
    return sqlite3_create_collation_v2(handle, "WINNAME", SQLITE_UTF8, nullptr,
                                       &CompareNamesCollation, nullptr) == SQLITE_OK;
}

// Nothing but blanks and semicolons may follow the one statement of a text.
bool IsOnlyTail(const char* tail, const char* end) {
    for (; tail < end; ++tail) {
        const char c = *tail;
        if (c != ' ' && c != '\t' && c != '\r' && c != '\n' && c != ';') return false;
    }
    return true;
}

}  // namespace

// ---- SqlValue -----------------------------------------------------------------

SqlValue::SqlValue(const std::wstring& text)
    : kind_(Kind::Text), text_(TRVUtilities::WideToUtf8(text)) {}

SqlValue::SqlValue(const wchar_t* text)
    : kind_(Kind::Text), text_(TRVUtilities::WideToUtf8(text ? text : L"")) {}

SqlValue SqlValue::Utf8(std::string text) {
    SqlValue value;
    value.kind_ = Kind::Text;
    value.text_ = std::move(text);
    return value;
}

int SqlValue::Bind(sqlite3_stmt* statement, int index) const {
    switch (kind_) {
        case Kind::Integer:
            return sqlite3_bind_int64(statement, index, integer_);
        case Kind::Text:
            // The value outlives the statement's run: the runner clears the
            // bindings before the parameters go away.
            return sqlite3_bind_text(statement, index, text_.data(), static_cast<int>(text_.size()),
                                     SQLITE_STATIC);
        case Kind::Null:
            break;
    }
    return sqlite3_bind_null(statement, index);
}

// ---- Construction, open, close --------------------------------------------------

DatabaseConnection::DatabaseConnection(const TRVUtilities::TRVAppSettings* settings,
                                       const std::wstring& logName, const wchar_t* defaultLogName)
    : settings_(settings) {
    // Without a log folder the log stays closed and its lines are dropped.
    if (settings_ && !settings_->GetLogFolder().empty()) {
        log_.Open(settings_->GetLogFolder() + L"\\" + (logName.empty() ? defaultLogName : logName),
                  1);
    }
}

DatabaseConnection::~DatabaseConnection() {
    Close();
}

int DatabaseConnection::Close() {
    if (handle_ || !statements_.empty()) PrepareThisModulesSqlite();
    ForgetRecent();
    statements_.clear();
    handle_.reset();
    return 1;
}

int DatabaseConnection::OpenHandle(const std::wstring& path, int readOnly) {
    Close();
    log_.Write(L"-Opening Database: ", 0, 1, 0);
    log_.Write(path, 1, 0, 0);

    if (const char* reason = RefusedPathReason(path)) {
        log_.Write(L"ERROR(OpenDatabase): Failed to open database.", 1, 1, 0);
        log_.Write(L"-Refused: " + TRVUtilities::Utf8ToWide(reason) + L".", 1, 1, 0);
        return 0;
    }
    const std::string file = PathToStandardUtf8(path);
    if (file.empty()) {
        log_.Write(L"ERROR(OpenDatabase): Failed to open database.", 1, 1, 0);
        return 0;
    }
    sqlite3* raw = nullptr;
    // Without SQLITE_OPEN_URI the name is a file name, whatever the library's
    // build-time default for URIs. A connection object is used by one thread
    // at a time, so SQLite need not lock the connection around every call
    // (each cell read would take and release its mutex).
    const int flags =
        (readOnly ? SQLITE_OPEN_READONLY : (SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) |
        SQLITE_OPEN_NOMUTEX;
    const int rc = sqlite3_open_v2(file.c_str(), &raw, flags, nullptr);
    UniqueSqliteConnection opened(raw);
    if (rc != SQLITE_OK || !raw) {
        log_.Write(L"ERROR(OpenDatabase): Failed to open database.", 1, 1, 0);
        return 0;
    }
    if (!InstallNameCollation(raw)) {
        log_.Write(L"ERROR(OpenDatabase): Failed to install the name collation.", 1, 1, 0);
        return 0;
    }
    InstallBusyWait(raw);
    handle_ = std::move(opened);
    InstallWriteNote();
    SetDatabaseSettings();
    return 1;
}

int DatabaseConnection::OpenWithSchema(const std::wstring& path, int readOnly,
                                       std::span<const SchemaStatement> schema) {
    if (!OpenHandle(path, readOnly)) return 0;
    if (!readOnly && !ApplySchema(schema)) return 0;
    log_.Write(L"-Open Database Complete.", 1, 1, 0);
    return 1;
}

int DatabaseConnection::SetDatabaseSettings() {
    if (!handle_) return 0;
    log_.Write(L"-Setting Database Settings.", 1, 1, 0);
    for (const char* pragma : {"PRAGMA journal_mode = PERSIST", "PRAGMA synchronous = NORMAL"}) {
        if (Run("SetDatabaseSettings", pragma, {}, nullptr, Echo::Yes) != SQLITE_OK) return 0;
    }
    log_.Write(L"-Set Database Settings Complete.", 1, 1, 0);
    return 1;
}

std::string& DatabaseConnection::EscapeQuotes(std::string& text) {
    for (std::size_t pos = text.find('\''); pos != std::string::npos;
         pos = text.find('\'', pos + 2)) {
        text.insert(pos, 1, '\'');
    }
    return text;
}

int DatabaseConnection::BusyHandler(void* /*userData*/, int /*retryCount*/) {
    Sleep(500);
    return 1;
}

void DatabaseConnection::SetBusyTimeout(int milliseconds) {
    busyTimeoutMs_ = milliseconds > 0 ? milliseconds : 0;
    if (handle_) {
        PrepareThisModulesSqlite();
        InstallBusyWait(handle_.get());
    }
}

void DatabaseConnection::InstallBusyWait(sqlite3* handle) const {
    // SQLite's own wait sleeps in short, growing steps up to the time-out.
    if (busyTimeoutMs_ > 0) {
        sqlite3_busy_timeout(handle, busyTimeoutMs_);
    } else {
        sqlite3_busy_handler(handle, &DatabaseConnection::BusyHandler, nullptr);
    }
}

// ---- Statements -----------------------------------------------------------------

static std::size_t RecentSlot(const char* text, std::size_t slots) {
    return (reinterpret_cast<std::uintptr_t>(text) >> 3) % slots;
}

DatabaseConnection::CachedStatement* DatabaseConnection::FindCached(std::string_view sql) {
    RecentStatement& recent = recent_[RecentSlot(sql.data(), kRecentStatements)];
    if (recent.text == sql.data() && recent.size == sql.size() &&
        std::char_traits<char>::compare(recent.key->data(), sql.data(), sql.size()) == 0) {
        return recent.entry;
    }
    const auto it = statements_.find(sql);
    if (it == statements_.end()) return nullptr;
    recent = {sql.data(), sql.size(), &it->first, &it->second};
    return &it->second;
}

void DatabaseConnection::ForgetRecent() {
    for (RecentStatement& recent : recent_) recent = RecentStatement();
}

int DatabaseConnection::Acquire(std::string_view sql, Lease& lease) {
    if (CachedStatement* cached = FindCached(sql); cached && !cached->busy) {
        // Marked busy while it runs, so that a nested use of the same text
        // gets a statement of its own.
        cached->busy = true;
        lease.entry = cached;
        lease.statement = cached->statement.get();
        return SQLITE_OK;
    }
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    int rc = sqlite3_prepare_v2(handle_.get(), sql.data(), static_cast<int>(sql.size()),
                                &statement, &tail);
    UniqueSqliteStatement prepared(statement);
    if (rc != SQLITE_OK || !statement) return rc;
    if (tail && !IsOnlyTail(tail, sql.data() + sql.size())) return SQLITE_MISUSE;
    if (statements_.size() >= kStatementCacheLimit) {
        // Entries in use stay: their runs hold pointers to them.
        std::erase_if(statements_, [](const auto& item) { return !item.second.busy; });
        ForgetRecent();
    }
    if (statements_.size() < kStatementCacheLimit && statements_.find(sql) == statements_.end()) {
        auto [it, added] = statements_.try_emplace(std::string(sql));
        it->second.statement = std::move(prepared);
        it->second.parameters = sqlite3_bind_parameter_count(statement);
        it->second.busy = true;
        lease.entry = &it->second;
        lease.statement = statement;
        return SQLITE_OK;
    }
    lease.owned = std::move(prepared);
    lease.statement = statement;
    return SQLITE_OK;
}

void DatabaseConnection::Release(Lease& lease) {
    if (!lease.statement) return;
    sqlite3_reset(lease.statement);
    // A bound text points into the caller's value, which goes away now.
    if (lease.boundText) sqlite3_clear_bindings(lease.statement);
    if (lease.entry) lease.entry->busy = false;
    lease.owned.reset();
    lease.statement = nullptr;
    lease.entry = nullptr;
}

void DatabaseConnection::ShareColumns(CachedStatement& entry, sqlite3_stmt* statement, int count,
                                      ResultTable& rows) {
    // SQLite prepares a statement anew after a schema change, and only then
    // can its result columns change.
    const int prepared = sqlite3_stmt_status(statement, SQLITE_STMTSTATUS_REPREPARE, 0);
    bool same = entry.columns && entry.prepared == prepared &&
                static_cast<int>(entry.columnNames.size()) == count;
    if (!same) {
        entry.prepared = prepared;
        std::vector<const char*> names(static_cast<std::size_t>(count));
        entry.columnNames.clear();
        for (int i = 0; i < count; ++i) {
            const char* name = sqlite3_column_name(statement, i);
            entry.columnNames.emplace_back(name ? name : "");
        }
        for (int i = 0; i < count; ++i) {
            names[static_cast<std::size_t>(i)] = entry.columnNames[static_cast<std::size_t>(i)].c_str();
        }
        entry.columns = ResultTable::MakeColumnMap(names.data(), count);
    }
    rows.SetColumnNames(entry.columns);
}

int DatabaseConnection::RunQuiet(std::string_view sql, SqlValues params, ResultTable* rows,
                                 std::string& message, int maxRows) {
    const int rc = RunStatement(sql, params, rows, message, maxRows);
    // Preparing can meet the lock too (reading the schema).
    const int primary = rc & 0xFF;
    lastRunBusy_ = primary == SQLITE_BUSY || primary == SQLITE_LOCKED;
    return rc;
}

int DatabaseConnection::RunStatement(std::string_view sql, SqlValues params, ResultTable* rows,
                                     std::string& message, int maxRows) {
    if (!handle_) {
        message = kNotOpen;
        return SQLITE_MISUSE;
    }
    PrepareThisModulesSqlite();
    Lease lease;
    int rc = Acquire(sql, lease);
    if (!lease.statement) {
        if (rc == SQLITE_OK) return SQLITE_OK;  // a text without a statement
        message = rc == SQLITE_MISUSE ? "more than one statement in one text"
                                      : sqlite3_errmsg(handle_.get());
        return rc;
    }
    sqlite3_stmt* const statement = lease.statement;

    const int parameters =
        lease.entry ? lease.entry->parameters : sqlite3_bind_parameter_count(statement);
    if (parameters != static_cast<int>(params.size())) {
        rc = SQLITE_RANGE;
        message = "wrong number of parameters for the statement";
    }
    for (std::size_t i = 0; rc == SQLITE_OK && i < params.size(); ++i) {
        rc = params[i].Bind(statement, static_cast<int>(i + 1));
        lease.boundText = lease.boundText || params[i].IsText();
        if (rc != SQLITE_OK) message = sqlite3_errmsg(handle_.get());
    }

    if (rc == SQLITE_OK) {
        // Most results have a few columns: their cells are passed on from the
        // stack, without an allocation per row.
        constexpr int kInline = 32;
        const char* inlineValues[kInline];
        int inlineSizes[kInline];
        char integerText[kInline][24];
        std::vector<const char*> moreValues;
        std::vector<int> moreSizes;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            if (!rows) continue;
            const int count = sqlite3_column_count(statement);
            const char** values = inlineValues;
            int* sizes = inlineSizes;
            if (count > kInline) {
                moreValues.resize(static_cast<std::size_t>(count));
                moreSizes.resize(static_cast<std::size_t>(count));
                values = moreValues.data();
                sizes = moreSizes.data();
            }
            for (int i = 0; i < count; ++i) {
                // The connection is opened without SQLite's mutex (one thread
                // uses it at a time), so the cell's value object may be read
                // directly: one lookup of the cell instead of one per call.
                sqlite3_value* cell = sqlite3_column_value(statement, i);
                // An integer is written here as SQLite would write it; asking
                // SQLite for its text would allocate and format per cell.
                if (i < kInline && sqlite3_value_type(cell) == SQLITE_INTEGER) {
                    char* digits = integerText[i];
                    const auto end = std::to_chars(digits, digits + sizeof(integerText[i]),
                                                   sqlite3_value_int64(cell));
                    values[i] = digits;
                    sizes[i] = static_cast<int>(end.ptr - digits);
                    continue;
                }
                values[i] = reinterpret_cast<const char*>(sqlite3_value_text(cell));
                sizes[i] = sqlite3_value_bytes(cell);
            }
            if (!rows->HasColumnNames()) {
                if (lease.entry) {
                    ShareColumns(*lease.entry, statement, count, *rows);
                } else {
                    std::vector<const char*> names(static_cast<std::size_t>(count));
                    for (int i = 0; i < count; ++i) {
                        names[static_cast<std::size_t>(i)] = sqlite3_column_name(statement, i);
                    }
                    rows->SetColumnNames(names.data(), count);
                }
            }
            rows->AddRow(values, sizes, count);
            if (maxRows > 0 && --maxRows == 0) {
                rc = SQLITE_DONE;
                break;
            }
        }
        if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;
        } else {
            message = sqlite3_errmsg(handle_.get());
        }
    }
    Release(lease);
    return rc;
}

int DatabaseConnection::Run(const char* operation, std::string_view sql, SqlValues params,
                            ResultTable* rows, Echo echo, std::string_view tag) {
    std::string message;
    const int rc = RunQuiet(sql, params, rows, message);
    if (rc != SQLITE_OK) ReportFailure(operation, message, echo, tag);
    return rc;
}

void DatabaseConnection::ReportFailure(std::string_view operation, std::string_view message,
                                       Echo echo, std::string_view tag) {
    if (echo == Echo::Yes) {
        // One burst of the same failure (a poll meeting a locked database)
        // prints once; every failure still goes to the log below.
        static std::mutex echoLock;
        static FailureEchoBurst burst;
        std::string line = "ERROR(";
        line.append(operation).append("): ").append(message);
        std::lock_guard hold(echoLock);
        const std::string out = burst.Next(line, GetTickCount64());
        if (!out.empty()) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            std::fflush(stdout);
        }
    }
    std::wstring prefix = L"ERROR(" + TRVUtilities::Utf8ToWide(std::string(operation)) + L")";
    if (!tag.empty()) prefix += L" [" + TRVUtilities::Utf8ToWide(std::string(tag)) + L"]";
    prefix += L": ";
    log_.Write(prefix, 0, 1, 0);
    // SQLite's messages are UTF-8 (they quote names from the statement).
    log_.Write(TRVUtilities::Utf8ToWide(std::string(message)), 1, 0, 0);
    lastError_.assign(message);
}

int DatabaseConnection::Execute(const char* operation, std::string_view sql, SqlValues params) {
    return Run(operation, sql, params, nullptr, Echo::No) == SQLITE_OK ? 1 : 0;
}

int DatabaseConnection::Execute(const char* operation, std::string_view sql,
                                std::initializer_list<SqlValue> params) {
    return Execute(operation, sql, SqlValues(params.begin(), params.size()));
}

namespace {
constexpr const char* kInsertSavepoint = "SAVEPOINT vostrel_insert";
constexpr const char* kReleaseInsert = "RELEASE SAVEPOINT vostrel_insert";
constexpr const char* kUndoInsert = "ROLLBACK TRANSACTION TO SAVEPOINT vostrel_insert";
}  // namespace

int DatabaseConnection::InsertChecked(const char* operation, std::string_view sql,
                                      SqlValues params, bool quietUnique) {
    // The key is known only after the row is in; a key that does not fit the
    // 32-bit result must leave nothing behind, so the insert runs in a
    // savepoint that can undo it (inside the caller's transaction, or as a
    // transaction of its own).
    if (Run(operation, kInsertSavepoint, {}, nullptr, Echo::No) != SQLITE_OK) return -1;
    auto leave = [&](bool undo) {
        // Some failures end the whole transaction inside SQLite already; the
        // savepoint is then gone with it.
        if (!InTransaction()) return;
        if (undo) Run(operation, kUndoInsert, {}, nullptr, Echo::No);
        Run(operation, kReleaseInsert, {}, nullptr, Echo::No);
    };
    std::string message;
    const int rc = RunQuiet(sql, params, nullptr, message);
    if (rc != SQLITE_OK) {
        const bool unique =
            sqlite3_extended_errcode(handle_.get()) == SQLITE_CONSTRAINT_UNIQUE ||
            sqlite3_extended_errcode(handle_.get()) == SQLITE_CONSTRAINT_PRIMARYKEY;
        leave(true);
        if (quietUnique && unique) return 0;
        ReportFailure(operation, message, Echo::No);
        return -1;
    }
    const sqlite3_int64 key = sqlite3_last_insert_rowid(handle_.get());
    if (key > std::numeric_limits<int>::max() || key < std::numeric_limits<int>::min()) {
        leave(true);
        ReportFailure(operation,
                      "the new row's key " + std::to_string(key) +
                          " does not fit in a 32-bit key; the row was not added",
                      Echo::No);
        return -1;
    }
    leave(false);
    return static_cast<int>(key);
}

int DatabaseConnection::Insert(const char* operation, std::string_view sql, SqlValues params) {
    return InsertChecked(operation, sql, params, false);
}

int DatabaseConnection::InsertUnlessPresent(const char* operation, std::string_view sql,
                                            SqlValues params) {
    return InsertChecked(operation, sql, params, true);
}

int DatabaseConnection::Insert(const char* operation, std::string_view sql,
                               std::initializer_list<SqlValue> params) {
    return Insert(operation, sql, SqlValues(params.begin(), params.size()));
}

int DatabaseConnection::Query(const char* operation, std::string_view sql, SqlValues params,
                              ResultTable& table) {
    if (Run(operation, sql, params, &table, Echo::Yes) != SQLITE_OK) return 0;
    return table.IsEmpty() ? 0 : 1;
}

int DatabaseConnection::Query(const char* operation, std::string_view sql,
                              std::initializer_list<SqlValue> params, ResultTable& table) {
    return Query(operation, sql, SqlValues(params.begin(), params.size()), table);
}

int DatabaseConnection::QueryRow(const char* operation, std::string_view sql,
                                 std::initializer_list<SqlValue> params, ResultTable& table) {
    std::string message;
    const int rc =
        RunQuiet(sql, SqlValues(params.begin(), params.size()), &table, message, 1);
    if (rc != SQLITE_OK) {
        ReportFailure(operation, message, Echo::Yes);
        return 0;
    }
    return table.IsEmpty() ? 0 : 1;
}

int DatabaseConnection::LastInsertKey() const {
    if (!handle_) return -1;
    const sqlite3_int64 key = sqlite3_last_insert_rowid(handle_.get());
    if (key > std::numeric_limits<int>::max() || key < std::numeric_limits<int>::min()) return -1;
    return static_cast<int>(key);
}

int DatabaseConnection::ChangedRows() const {
    return handle_ ? sqlite3_changes(handle_.get()) : 0;
}

long long DatabaseConnection::TotalChangedRows() const {
    return handle_ ? sqlite3_total_changes64(handle_.get()) : 0;
}

// ---- Which rows were written ------------------------------------------------------

void DatabaseConnection::NoteWrite(void* self, int operation, const char* database,
                                   const char* table, long long key) {
    auto* connection = static_cast<DatabaseConnection*>(self);
    if (!database || !table || std::string_view(database) != "main") return;
    const std::vector<std::string>& tables = connection->notedTables_;
    for (std::size_t i = 0; i < tables.size(); ++i) {
        if (tables[i] != table) continue;
        const RowWrite write = operation == SQLITE_INSERT   ? RowWrite::Inserted
                               : operation == SQLITE_DELETE ? RowWrite::Deleted
                                                            : RowWrite::Updated;
        connection->writtenRows_.push_back(WrittenRow{static_cast<int>(i), key, write});
        return;
    }
}

void DatabaseConnection::InstallWriteNote() {
    if (!handle_) return;
    PrepareThisModulesSqlite();
    // The hook only appends to a list: it runs inside the statement, which
    // it must not disturb.
    if (notedTables_.empty()) {
        sqlite3_update_hook(handle_.get(), nullptr, nullptr);
    } else {
        sqlite3_update_hook(
            handle_.get(),
            [](void* self, int operation, const char* database, const char* table,
               sqlite3_int64 key) { NoteWrite(self, operation, database, table, key); },
            this);
    }
}

void DatabaseConnection::NoteWrittenRows(std::vector<std::string> tables) {
    notedTables_ = std::move(tables);
    writtenRows_.clear();
    InstallWriteNote();
}

std::vector<DatabaseConnection::WrittenRow> DatabaseConnection::TakeWrittenRows() {
    std::vector<WrittenRow> rows;
    rows.swap(writtenRows_);
    return rows;
}

// ---- Read transactions ------------------------------------------------------------

int DatabaseConnection::BeginReadTransaction() {
    return Run("BeginReadTransaction", "BEGIN DEFERRED TRANSACTION", {}, nullptr, Echo::Yes) ==
                   SQLITE_OK
               ? 1
               : 0;
}

int DatabaseConnection::EndReadTransaction() {
    return Run("EndReadTransaction", "COMMIT TRANSACTION", {}, nullptr, Echo::Yes) == SQLITE_OK
               ? 1
               : 0;
}

DatabaseConnection::ReadTransaction::ReadTransaction(DatabaseConnection& connection)
    : connection_(connection) {
    if (connection_.InTransaction()) {
        begun_ = true;  // joined: the owner of that transaction ends it
        return;
    }
    own_ = begun_ = connection_.BeginReadTransaction() == 1;
}

DatabaseConnection::ReadTransaction::~ReadTransaction() {
    End();
}

int DatabaseConnection::ReadTransaction::End() {
    if (!begun_) return 0;
    begun_ = false;
    if (!own_) return 1;
    own_ = false;
    // A failure that ended the transaction inside SQLite leaves nothing to end.
    if (!connection_.InTransaction()) return 1;
    return connection_.EndReadTransaction();
}

bool DatabaseConnection::InTransaction() const {
    return handle_ && sqlite3_get_autocommit(handle_.get()) == 0;
}

std::wstring DatabaseConnection::GetErrorMessage() const {
    return TRVUtilities::Utf8ToWide(lastError_);
}

// ---- Schema ---------------------------------------------------------------------

int DatabaseConnection::ApplySchema(std::span<const SchemaStatement> statements) {
    std::size_t i = 0;
    while (i < statements.size()) {
        const SchemaStatement& first = statements[i];
        if (first.kind == SchemaStatement::Table) {
            if (Run("CreateTables", first.sql, {}, nullptr, Echo::Yes, first.table) != SQLITE_OK) {
                return 0;
            }
            ++i;
            continue;
        }
        std::size_t end = i + 1;
        while (first.group != 0 && end < statements.size() &&
               statements[end].kind == SchemaStatement::Upgrade &&
               statements[end].group == first.group) {
            ++end;
        }
        const auto group = statements.subspan(i, end - i);
        // Several columns of one upgrade land together or not at all.
        std::optional<AtomicUnit> unit;
        if (group.size() > 1) {
            unit.emplace(*this, "CreateTables");
            if (!unit->Begun()) return 0;
        }
        for (const SchemaStatement& upgrade : group) {
            std::string message;
            const int rc = RunSchemaStatement(upgrade, message);
            if (rc == SQLITE_OK || IsExpectedUpgradeFailure(message)) continue;
            ReportFailure("CreateTables", message, Echo::Yes, upgrade.table);
            return 0;
        }
        if (unit && !unit->Commit()) return 0;
        i = end;
    }
    return 1;
}

int DatabaseConnection::RunSchemaStatement(const SchemaStatement& upgrade, std::string& message) {
    if (!handle_) {
        message = kNotOpen;
        return SQLITE_MISUSE;
    }
    // Schema statements run once per open: not worth a cache entry.
    sqlite3_stmt* raw = nullptr;
    int rc = sqlite3_prepare_v2(handle_.get(), upgrade.sql, -1, &raw, nullptr);
    UniqueSqliteStatement statement(raw);
    if (rc != SQLITE_OK || !raw) {
        if (rc != SQLITE_OK) message = sqlite3_errmsg(handle_.get());
        return rc;
    }
    while ((rc = sqlite3_step(raw)) == SQLITE_ROW) {
    }
    if (rc == SQLITE_DONE) {
        rc = SQLITE_OK;
    } else {
        message = sqlite3_errmsg(handle_.get());
    }
    return rc;
}

// ---- AtomicUnit -------------------------------------------------------------------

namespace {
constexpr const char* kSavepoint = "SAVEPOINT vostrel_unit";
constexpr const char* kReleaseSavepoint = "RELEASE SAVEPOINT vostrel_unit";
constexpr const char* kRollbackToSavepoint = "ROLLBACK TRANSACTION TO SAVEPOINT vostrel_unit";
}  // namespace

DatabaseConnection::AtomicUnit::AtomicUnit(DatabaseConnection& connection, const char* operation)
    : connection_(connection), operation_(operation) {
    ownTransaction_ = !connection_.InTransaction();
    const char* begin = ownTransaction_ ? "BEGIN IMMEDIATE TRANSACTION" : kSavepoint;
    if (connection_.Run(operation_, begin, {}, nullptr, Echo::No) == SQLITE_OK) {
        state_ = State::Open;
    }
}

DatabaseConnection::AtomicUnit::~AtomicUnit() {
    Rollback();
}

int DatabaseConnection::AtomicUnit::Commit() {
    if (state_ != State::Open) return 0;
    const char* end = ownTransaction_ ? "COMMIT TRANSACTION" : kReleaseSavepoint;
    if (connection_.Run(operation_, end, {}, nullptr, Echo::No) == SQLITE_OK) {
        state_ = State::Done;
        return 1;
    }
    Rollback();
    return 0;
}

void DatabaseConnection::AtomicUnit::Rollback() {
    if (state_ != State::Open) return;
    state_ = State::Done;
    // Some failures (a full disk, an I/O error) end the whole transaction
    // inside SQLite already; then there is nothing left to undo here.
    if (!connection_.InTransaction()) return;
    if (ownTransaction_) {
        connection_.Run(operation_, "ROLLBACK TRANSACTION", {}, nullptr, Echo::No);
    } else {
        connection_.Run(operation_, kRollbackToSavepoint, {}, nullptr, Echo::No);
        connection_.Run(operation_, kReleaseSavepoint, {}, nullptr, Echo::No);
    }
}
