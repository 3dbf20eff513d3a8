#include "VostrelDatabase/DatabaseConnection.h"

#include <windows.h>

#include <cstdio>
#include <optional>

#include <sqlite3.h>

#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Text.h"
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

// An upgrade statement that finds its column or index in place already.
bool IsExpectedUpgradeFailure(const std::string& message) {
    return message.find("duplicate column name") != std::string::npos ||
           message.find("already exists") != std::string::npos;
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
    statements_.clear();
    handle_.reset();
    return 1;
}

int DatabaseConnection::OpenHandle(const std::wstring& path, int readOnly) {
    Close();
    log_.Write(L"-Opening Database: ", 0, 1, 0);
    log_.Write(path, 1, 0, 0);

    const std::string file = PathToStandardUtf8(path);
    // SQLite takes an empty name for a private temporary file that is deleted
    // on close: the open would succeed and every row written would be lost.
    if (file.empty()) {
        log_.Write(L"ERROR(OpenDatabase): Failed to open database.", 1, 1, 0);
        return 0;
    }
    sqlite3* raw = nullptr;
    const int rc = readOnly ? sqlite3_open_v2(file.c_str(), &raw, SQLITE_OPEN_READONLY, nullptr)
                            : sqlite3_open(file.c_str(), &raw);
    UniqueSqliteConnection opened(raw);
    if (rc != SQLITE_OK || !raw) {
        log_.Write(L"ERROR(OpenDatabase): Failed to open database.", 1, 1, 0);
        return 0;
    }
    sqlite3_busy_handler(raw, &DatabaseConnection::BusyHandler, nullptr);
    handle_ = std::move(opened);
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

// ---- Statements -----------------------------------------------------------------

sqlite3_stmt* DatabaseConnection::Prepare(std::string_view sql, int& rc) {
    if (auto it = statements_.find(std::string(sql)); it != statements_.end()) {
        // Taken out while it runs, so that a nested use of the same text
        // gets a statement of its own.
        sqlite3_stmt* statement = it->second.release();
        statements_.erase(it);
        rc = SQLITE_OK;
        return statement;
    }
    sqlite3_stmt* statement = nullptr;
    const char* tail = nullptr;
    rc = sqlite3_prepare_v2(handle_.get(), sql.data(), static_cast<int>(sql.size()), &statement,
                            &tail);
    if (rc == SQLITE_OK && statement && tail && !IsOnlyTail(tail, sql.data() + sql.size())) {
        sqlite3_finalize(statement);
        rc = SQLITE_MISUSE;
        return nullptr;
    }
    return statement;
}

void DatabaseConnection::Release(sqlite3_stmt* statement, std::string_view sql) {
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (statements_.size() >= kStatementCacheLimit) statements_.clear();
    statements_.emplace(std::string(sql), UniqueSqliteStatement(statement));
}

int DatabaseConnection::Run(const char* operation, std::string_view sql, SqlValues params,
                            ResultTable* rows, Echo echo, std::string_view tag) {
    if (!handle_) {
        ReportFailure(operation, kNotOpen, echo, tag);
        return SQLITE_MISUSE;
    }
    PrepareThisModulesSqlite();
    int rc = SQLITE_OK;
    sqlite3_stmt* statement = Prepare(sql, rc);
    if (!statement) {
        if (rc == SQLITE_OK) return SQLITE_OK;  // a text without a statement
        ReportFailure(operation,
                      rc == SQLITE_MISUSE ? "more than one statement in one text"
                                          : sqlite3_errmsg(handle_.get()),
                      echo, tag);
        return rc;
    }

    std::string message;
    if (sqlite3_bind_parameter_count(statement) != static_cast<int>(params.size())) {
        rc = SQLITE_RANGE;
        message = "wrong number of parameters for the statement";
    }
    for (std::size_t i = 0; rc == SQLITE_OK && i < params.size(); ++i) {
        rc = params[i].Bind(statement, static_cast<int>(i + 1));
        if (rc != SQLITE_OK) message = sqlite3_errmsg(handle_.get());
    }

    if (rc == SQLITE_OK) {
        std::vector<const char*> names;
        std::vector<const char*> values;
        while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
            if (!rows) continue;
            const int count = sqlite3_column_count(statement);
            if (names.empty()) {
                for (int i = 0; i < count; ++i) names.push_back(sqlite3_column_name(statement, i));
            }
            values.resize(static_cast<std::size_t>(count));
            for (int i = 0; i < count; ++i) {
                values[static_cast<std::size_t>(i)] =
                    reinterpret_cast<const char*>(sqlite3_column_text(statement, i));
            }
            ResultTableCallback(rows, count, const_cast<char**>(values.data()),
                                const_cast<char**>(names.data()));
        }
        if (rc == SQLITE_DONE) {
            rc = SQLITE_OK;
        } else {
            message = sqlite3_errmsg(handle_.get());
        }
    }
    Release(statement, sql);
    if (rc != SQLITE_OK) ReportFailure(operation, message, echo, tag);
    return rc;
}

void DatabaseConnection::ReportFailure(std::string_view operation, std::string_view message,
                                       Echo echo, std::string_view tag) {
    if (echo == Echo::Yes) {
        std::printf("ERROR(%.*s): %.*s", static_cast<int>(operation.size()), operation.data(),
                    static_cast<int>(message.size()), message.data());
        std::fflush(stdout);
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

int DatabaseConnection::Insert(const char* operation, std::string_view sql, SqlValues params) {
    if (Run(operation, sql, params, nullptr, Echo::No) != SQLITE_OK) return -1;
    return LastInsertKey();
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

int DatabaseConnection::LastInsertKey() const {
    return handle_ ? static_cast<int>(sqlite3_last_insert_rowid(handle_.get())) : -1;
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
    int rc = SQLITE_OK;
    sqlite3_stmt* statement = Prepare(upgrade.sql, rc);
    if (!statement) {
        if (rc != SQLITE_OK) message = sqlite3_errmsg(handle_.get());
        return rc;
    }
    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
    }
    if (rc == SQLITE_DONE) {
        rc = SQLITE_OK;
    } else {
        message = sqlite3_errmsg(handle_.get());
    }
    // Schema statements run once per open: not worth a cache entry.
    sqlite3_finalize(statement);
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
