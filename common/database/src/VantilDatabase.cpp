#include "VostrelDatabase/VantilDatabase.h"

#include <sqlite3.h>

namespace {

// Index names belong to the whole file: the reg_event indexes need names of
// their own beside those of file_event.
constexpr SchemaStatement kSchema[] = {
    {SchemaStatement::Table, "process",
     "CREATE TABLE IF NOT EXISTS process (id INTEGER PRIMARY KEY, parent_id INTEGER, "
     "pid VARCHAR, path VARCHAR, user VARCHAR, start_time_high INTEGER, "
     "start_time_low INTEGER, end_time_high INTEGER, end_time_low INTEGER, state INTEGER)"},
    {SchemaStatement::Upgrade, "process", "CREATE INDEX pid_index ON process (pid)"},
    {SchemaStatement::Upgrade, "process", "CREATE INDEX parent_id_index ON process (parent_id)"},
    {SchemaStatement::Table, "path_lookup",
     "CREATE TABLE IF NOT EXISTS path_lookup (id INTEGER PRIMARY KEY, path VARCHAR UNIQUE)"},
    {SchemaStatement::Table, "file_event",
     "CREATE TABLE IF NOT EXISTS file_event (id INTEGER PRIMARY KEY, process_id INTEGER, "
     "path_lookup_id INTEGER, old_path_lookup_id INTEGER, is_folder INTEGER, "
     "event_type INTEGER, event_time_high INTEGER, event_time_low INTEGER)"},
    {SchemaStatement::Upgrade, "file_event",
     "CREATE INDEX process_id_index ON file_event (process_id)"},
    {SchemaStatement::Upgrade, "file_event",
     "CREATE INDEX path_lookup_id_index ON file_event (path_lookup_id)"},
    {SchemaStatement::Upgrade, "file_event",
     "CREATE INDEX old_path_lookup_id_index ON file_event (old_path_lookup_id)"},
    {SchemaStatement::Table, "reg_event",
     "CREATE TABLE IF NOT EXISTS reg_event (id INTEGER PRIMARY KEY, process_id INTEGER, "
     "path_lookup_id INTEGER, value VARCHAR, value_type INTEGER, event_type INTEGER, "
     "event_time_high INTEGER, event_time_low INTEGER)"},
    {SchemaStatement::Upgrade, "reg_event",
     "CREATE INDEX reg_event_process_id_index ON reg_event (process_id)"},
    {SchemaStatement::Upgrade, "reg_event",
     "CREATE INDEX reg_event_path_lookup_id_index ON reg_event (path_lookup_id)"},
};

}  // namespace

VantilDatabase::VantilDatabase(const TRVUtilities::TRVAppSettings* settings,
                               const std::wstring& logName)
    : DatabaseConnection(settings, logName, L"Vantil_DB_Log.txt") {}

// A connection left open by its owner would keep the file locked and leak
// the handle; closing an already closed connection does nothing.
VantilDatabase::~VantilDatabase() = default;

int VantilDatabase::OpenDatabase(const std::wstring& path, int readOnly) {
    return OpenWithSchema(path, readOnly, kSchema);
}

int VantilDatabase::CreateTables() {
    return ApplySchema(kSchema);
}

int VantilDatabase::BeginTransaction() {
    return Run("BeginTransaction", "BEGIN IMMEDIATE TRANSACTION", {}, nullptr, Echo::Yes) ==
           SQLITE_OK;
}

int VantilDatabase::EndTransaction(int commit) {
    return Run("EndTransaction", commit ? "COMMIT TRANSACTION" : "ROLLBACK TRANSACTION", {},
               nullptr, Echo::Yes) == SQLITE_OK;
}
