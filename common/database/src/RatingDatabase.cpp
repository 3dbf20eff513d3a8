#include "VostrelDatabase/RatingDatabase.h"

#include <sqlite3.h>

namespace {

// VRESULT and SHA256 form one upgrade: a file must never gain SHA256 without
// VRESULT before it.
constexpr SchemaStatement kSchema[] = {
    {SchemaStatement::Table, "Ratings",
     "CREATE TABLE IF NOT EXISTS Ratings (KEY INTEGER PRIMARY KEY, RATING INTEGER, "
     "COMMENT VARCHAR, MD5 VARCHAR, SHA1 VARCHAR, FILE_SIZE_HIGH INTEGER, "
     "FILE_SIZE_LOW INTEGER)"},
    {SchemaStatement::Upgrade, "Ratings", "ALTER TABLE Ratings ADD VRESULT VARCHAR", 1},
    {SchemaStatement::Upgrade, "Ratings", "ALTER TABLE Ratings ADD SHA256 VARCHAR", 1},
    {SchemaStatement::Upgrade, "Ratings", "CREATE INDEX MD5 ON Ratings (MD5)"},
    {SchemaStatement::Upgrade, "Ratings", "CREATE INDEX SHA1 ON Ratings (SHA1)"},
    {SchemaStatement::Upgrade, "Ratings", "CREATE INDEX SHA256 ON Ratings (SHA256)"},
};

}  // namespace

RatingDatabase::RatingDatabase(const TRVUtilities::TRVAppSettings* settings,
                               const std::wstring& logName)
    : DatabaseConnection(settings, logName, L"Rating_DB_Log.txt") {}

RatingDatabase::~RatingDatabase() = default;

int RatingDatabase::OpenDatabase(const std::wstring& path, int readOnly) {
    return OpenWithSchema(path, readOnly, kSchema);
}

int RatingDatabase::CreateTables() {
    return ApplySchema(kSchema);
}

int RatingDatabase::BeginTransaction() {
    return Run("BeginTransaction", "BEGIN IMMEDIATE TRANSACTION", {}, nullptr, Echo::Yes) ==
           SQLITE_OK;
}

int RatingDatabase::EndTransaction() {
    return Run("EndTransaction", "COMMIT TRANSACTION", {}, nullptr, Echo::Yes) == SQLITE_OK;
}

int RatingDatabase::RollbackTransaction() {
    return Run("RollbackTransaction", "ROLLBACK TRANSACTION", {}, nullptr, Echo::Yes) ==
           SQLITE_OK;
}
