#include "VostrelDatabase/VostrelDatabase.h"

#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <string_view>

#include "DecimalText.h"
#include "NameKey.h"
#include "TRVUtilities/Text.h"

namespace {

// The schema of Vostrel.data, in the order of creation. The runs of tabs are
// part of the stored table definitions. Upgrade columns stand after the
// columns of their table's first layout.
constexpr SchemaStatement kSchema[] = {
    {SchemaStatement::Table, "LoadPoints",
     "CREATE TABLE IF NOT EXISTS LoadPoints (KEY INTEGER PRIMARY KEY AUTOINCREMENT, "
     "LP_TYPE INTEGER, USER_ID VARCHAR, ENTRY_NAME VARCHAR, COMMAND_LINE VARCHAR, "
     "\t\t\t\t\t\t\t\t\t\t\tCHANGE_EVENT_KEY INTEGER, CREATION_TIME DATE, "
     "INDIRECTION_KEY INTEGER)"},
    {SchemaStatement::Upgrade, "LoadPoints", "ALTER TABLE LoadPoints ADD DISPLAY_NAME VARCHAR"},
    {SchemaStatement::Upgrade, "LoadPoints", "CREATE INDEX LP_TYPE_INDEX ON LoadPoints (LP_TYPE)"},
    // Every scanned entry is looked up by type, user and name.
    {SchemaStatement::Upgrade, "LoadPoints",
     "CREATE INDEX LP_TYPE_USER_ENTRY_INDEX ON LoadPoints (LP_TYPE, USER_ID, ENTRY_NAME)"},
    // A name looked up in another case, or new, is found among the few rows
    // of its length and key (NameKey.h).
    {SchemaStatement::Upgrade, "LoadPoints",
     "CREATE INDEX LP_TYPE_NAME_KEY_INDEX ON LoadPoints (LP_TYPE, length(ENTRY_NAME), "
     VOSTREL_NAME_KEY("ENTRY_NAME") ")"},
    {SchemaStatement::Table, "ChangeEvents",
     "CREATE TABLE IF NOT EXISTS ChangeEvents (KEY INTEGER PRIMARY KEY AUTOINCREMENT, "
     "EVENT_TIME VARCHAR, PROCESS_ENTRY_KEY INTEGER, LOAD_POINT_KEY INTEGER)"},
    {SchemaStatement::Upgrade, "ChangeEvents", "ALTER TABLE ChangeEvents ADD EVENT_TYPE INTEGER"},
    {SchemaStatement::Table, "Processes",
     "CREATE TABLE IF NOT EXISTS Processes (KEY INTEGER PRIMARY KEY AUTOINCREMENT, "
     "PROCESS_PATH VARCHAR, PROCESS_FILE_NAME VARCHAR, "
     "\t\t\t\t\t\t\t\t\t\t\tFILE_SIZE VARCHAR, FILE_CREATED VARCHAR, "
     "FILE_MODIFIED VARCHAR, FILE_ACCESSED VARCHAR, VERSION VARCHAR, "
     "\t\t\t\t\t\t\t\t\t\t\tDESCRIPTION VARCHAR, COPYRIGHT VARCHAR, COMMENTS VARCHAR, "
     "COMPANY_NAME VARCHAR, INTERNAL_NAME VARCHAR, "
     "\t\t\t\t\t\t\t\t\t\t\tLEGAL_TRADEMARKS VARCHAR, ORIGINAL_FILE_NAME VARCHAR, "
     "PRODUCT_NAME VARCHAR, PRODUCT_VERSION VARCHAR, "
     "\t\t\t\t\t\t\t\t\t\t\tBROWSER_PROCESS VARCHAR, DIGITAL_SIGNATURE_KEY INTEGER)"},
    {SchemaStatement::Upgrade, "Processes", "ALTER TABLE Processes ADD DOWNLOAD_DATA VARCHAR"},
    {SchemaStatement::Table, "Indirection",
     "CREATE TABLE IF NOT EXISTS Indirection (KEY INTEGER PRIMARY KEY AUTOINCREMENT, "
     "LP_KEY INTEGER UNIQUE, ENTRY_NAME VARCHAR, COMMAND_LINE VARCHAR)"},
    {SchemaStatement::Upgrade, "Indirection", "CREATE INDEX LP_KEY_INDEX ON Indirection (LP_KEY)"},
    {SchemaStatement::Table, "DigitalSignatures",
     "CREATE TABLE IF NOT EXISTS DigitalSignatures (KEY INTEGER PRIMARY KEY AUTOINCREMENT, "
     "SIGNER_NAME VARCHAR, SIGNER_EMAIL VARCHAR, "
     "\t\t\t\t\t\t\t\t\t\t\tSIGNED_TIME VARCHAR, VALID VARCHAR, "
     "COUNTER_SIGNER_KEY INTEGER)"},
    {SchemaStatement::Table, "Quarantine",
     "CREATE TABLE IF NOT EXISTS Quarantine (KEY INTEGER PRIMARY KEY AUTOINCREMENT, "
     "OLD_LP_KEY INTEGER UNIQUE, LP_TYPE INTEGER, \t\t\t\t\t\t\t USER_ID VARCHAR, "
     "ENTRY_NAME VARCHAR, COMMAND_LINE VARCHAR, DISPLAY_NAME VARCHAR, "
     "CHANGE_EVENT_KEY INTEGER, CREATION_TIME DATE, "
     "\t\t\t\t\t\t\t INDIRECTION_NAME VARCHAR, INDIRECTION_COMMAND_LINE VARCHAR, "
     "QUARANTINE_TIME DATE, RESTORE_GUID VARCHAR, REASON INTEGER, "
     "\t\t\t\t\t\t\t RESTORE_TARGET_PATH VARCHAR)"},
    {SchemaStatement::Upgrade, "Quarantine",
     "CREATE INDEX QUARANTINE_LP_TYPE_INDEX ON Quarantine (LP_TYPE)"},
    {SchemaStatement::Table, "NotifyList",
     "CREATE TABLE IF NOT EXISTS NotifyList (KEY INTEGER PRIMARY KEY, "
     "NOTIFY_KEYS VARCHAR)"},
    {SchemaStatement::Table, "Notify",
     "CREATE TABLE IF NOT EXISTS Notify (KEY INTEGER PRIMARY KEY AUTOINCREMENT, "
     "LIST_KEY INTEGER, NOTIFY_TYPE INTEGER, NOTIFY_TIME DATE, INFO VARCHAR)"},
    {SchemaStatement::Table, "SystemSetting",
     "CREATE TABLE IF NOT EXISTS SystemSetting (KEY INTEGER PRIMARY KEY AUTOINCREMENT, "
     "TYPE INTEGER, USER_ID VARCHAR, PATH VARCHAR, CURRENT_VALUE VARCHAR, "
     "CHANGE_EVENT_KEY INTEGER)"},
    {SchemaStatement::Table, "FileExtension",
     "CREATE TABLE IF NOT EXISTS FileExtension (KEY INTEGER PRIMARY KEY AUTOINCREMENT, "
     "TYPE INTEGER, USER_ID VARCHAR, ENTRY_ID VARCHAR, VERB VARCHAR, "
     "ENTRY_VALUE VARCHAR, CHANGE_EVENT_KEY INTEGER)"},
    {SchemaStatement::Upgrade, "FileExtension",
     "CREATE INDEX ENTRY_ID_INDEX ON FileExtension (ENTRY_ID)"},
    {SchemaStatement::Upgrade, "FileExtension",
     "CREATE INDEX FE_TYPE_ID_KEY_INDEX ON FileExtension (TYPE, length(ENTRY_ID), "
     VOSTREL_NAME_KEY("ENTRY_ID") ")"},
    {SchemaStatement::Table, "ExtendedEvent",
     "CREATE TABLE IF NOT EXISTS ExtendedEvent (KEY INTEGER PRIMARY KEY AUTOINCREMENT, "
     "CHANGE_EVENT_KEY INTEGER UNIQUE, EX_EVENT_TYPE INTEGER, PARAM_0 VARCHAR, "
     "PARAM_1 VARCHAR, PARAM_2 VARCHAR, PARAM_3 VARCHAR, PARAM_4 VARCHAR, "
     "PARAM_5 VARCHAR)"},
    {SchemaStatement::Upgrade, "ExtendedEvent",
     "CREATE INDEX CHANGE_EVENT_KEY_INDEX ON ExtendedEvent (CHANGE_EVENT_KEY)"},
    {SchemaStatement::Table, "EvalReport",
     "CREATE TABLE IF NOT EXISTS EvalReport (KEY INTEGER PRIMARY KEY, LP_KEY INTEGER, "
     "CHANGE_EVENT_KEY INTEGER, EVAL_RESULT INTEGER, ZPR_RATING INTEGER, "
     "EVAL_TAGS VARCHAR)"},
    {SchemaStatement::Upgrade, "EvalReport", "ALTER TABLE EvalReport ADD VRESULT VARCHAR"},
    {SchemaStatement::Upgrade, "EvalReport",
     "CREATE INDEX EVAL_REPORT_LP_KEY_INDEX ON EvalReport (LP_KEY)"},
    {SchemaStatement::Table, "vr_state",
     "CREATE TABLE IF NOT EXISTS vr_state (KEY INTEGER PRIMARY KEY, "
     "STATE_TYPE INTEGER, VALUE_1 VARCHAR, VALUE_2 VARCHAR, VALUE_3 VARCHAR)"},
    {SchemaStatement::Table, "Alert",
     "CREATE TABLE IF NOT EXISTS Alert (KEY INTEGER PRIMARY KEY, ALERT_TYPE INTEGER, "
     "ALERT_TIME DATE, \t\t\t\t\t\t\t\t\t\t  STR_VAL_1 VARCHAR, STR_VAL_2 VARCHAR, "
     "STR_VAL_3 VARCHAR, \t\t\t\t\t\t\t\t\t\t  INT_VAL_1 INTEGER, INT_VAL_2 INTEGER, "
     "INT_VAL_3 INTEGER)"},
};

constexpr const char* kTableNames[] = {
    "LoadPoints",    "ChangeEvents", "Processes", "Indirection",   "DigitalSignatures",
    "Quarantine",    "NotifyList",   "Notify",    "SystemSetting", "FileExtension",
    "ExtendedEvent", "EvalReport",   "vr_state",  "Alert"};

}  // namespace

VostrelDatabase::VostrelDatabase(const TRVUtilities::TRVAppSettings* settings,
                                 const std::wstring& logName)
    : DatabaseConnection(settings, logName, L"Database_Log.txt") {}

VostrelDatabase::~VostrelDatabase() = default;

int VostrelDatabase::OpenDatabase(const std::wstring& path, int readOnly) {
    return OpenWithSchema(path, readOnly, kSchema);
}

int VostrelDatabase::CreateTables() {
    return ApplySchema(kSchema);
}

int VostrelDatabase::BeginTransaction() {
    return Run("BeginTransaction", "BEGIN EXCLUSIVE TRANSACTION", {}, nullptr, Echo::Yes) ==
           SQLITE_OK;
}

int VostrelDatabase::EndTransaction() {
    return Run("EndTransaction", "COMMIT TRANSACTION", {}, nullptr, Echo::Yes) == SQLITE_OK;
}

int VostrelDatabase::RollbackTransaction() {
    return Run("RollbackTransaction", "ROLLBACK TRANSACTION", {}, nullptr, Echo::Yes) == SQLITE_OK;
}

const char* VostrelDatabase::SchemaTableName(const std::wstring& table) {
    for (const char* name : kTableNames) {
        if (TRVUtilities::CompareNoCaseW(table, TRVUtilities::Utf8ToWide(name)) == 0) return name;
    }
    return nullptr;
}

namespace {

// A stored key as a 32-bit key; false for one beyond the range.
bool ReadKey(const std::string& cell, int& key) {
    const std::int64_t value = VostrelDatabaseDetail::ParseDecimal64(std::string_view(cell));
    if (value > std::numeric_limits<std::int32_t>::max() ||
        value < std::numeric_limits<std::int32_t>::min()) {
        return false;
    }
    key = static_cast<int>(value);
    return true;
}

}  // namespace

// The table name cannot be a bound parameter; only the schema's own names
// reach the statement.
int VostrelDatabase::RequestLastKeyFromTable(int& key, const std::wstring& table) {
    const char* name = SchemaTableName(table);
    if (!name) {
        ReportFailure("RequestLastKeyFromTable",
                      "no such table: " + TRVUtilities::WideToUtf8(table), Echo::Yes);
        return 0;
    }
    ResultTable rows;
    if (!Query("RequestLastKeyFromTable",
               std::string("SELECT KEY FROM ") + name + " ORDER BY KEY DESC LIMIT 1", {}, rows)) {
        return 0;
    }
    // A key beyond 32 bits read as the nearest limit could be another row's.
    int last = 0;
    if (!ReadKey(rows.GetFirstRowCell(0), last)) {
        ReportFailure("RequestLastKeyFromTable",
                      "the highest key " + rows.GetFirstRowCell(0) + " does not fit in 32 bits",
                      Echo::Yes);
        return 0;
    }
    key = last;
    return 1;
}

int VostrelDatabase::RequestKeysFromTable(std::set<int>& keys, const std::wstring& table) {
    const char* name = SchemaTableName(table);
    if (!name) {
        ReportFailure("RequestKeysFromTable", "no such table: " + TRVUtilities::WideToUtf8(table),
                      Echo::Yes);
        return 0;
    }
    ResultTable rows;
    if (Run("RequestKeysFromTable", std::string("SELECT KEY FROM ") + name, {}, &rows, Echo::Yes) !=
        SQLITE_OK) {
        return 0;
    }
    for (unsigned row = 0; row < rows.GetRowCount(); ++row) {
        // A key beyond 32 bits is no key of a 32-bit caller: left out, not
        // turned into another row's key.
        int key = 0;
        if (ReadKey(rows.GetCell(static_cast<int>(row), 0), key)) keys.insert(key);
    }
    return 1;
}

namespace {

// The later rows of each identity, names compared as the finds compare them
// (only rows a find can match: text names, an integer type).
constexpr const char* kLaterLoadPoints =
    "SELECT KEY FROM (SELECT KEY, ROW_NUMBER() OVER (PARTITION BY LP_TYPE, "
    "USER_ID COLLATE WINNAME, ENTRY_NAME COLLATE WINNAME ORDER BY KEY) AS N FROM LoadPoints "
    "WHERE typeof(LP_TYPE) = 'integer' AND typeof(USER_ID) = 'text' AND "
    "typeof(ENTRY_NAME) = 'text') WHERE N > 1";
constexpr const char* kLaterSettings =
    "DELETE FROM SystemSetting WHERE KEY IN (SELECT KEY FROM (SELECT KEY, ROW_NUMBER() OVER "
    "(PARTITION BY TYPE, USER_ID COLLATE WINNAME ORDER BY KEY) AS N FROM SystemSetting "
    "WHERE typeof(TYPE) = 'integer' AND typeof(USER_ID) = 'text') WHERE N > 1)";
constexpr const char* kLaterExtensions =
    "DELETE FROM FileExtension WHERE KEY IN (SELECT KEY FROM (SELECT KEY, ROW_NUMBER() OVER "
    "(PARTITION BY TYPE, USER_ID COLLATE WINNAME, ENTRY_ID COLLATE WINNAME, VERB COLLATE "
    "WINNAME ORDER BY KEY) AS N FROM FileExtension WHERE typeof(TYPE) = 'integer' AND "
    "typeof(USER_ID) = 'text' AND typeof(ENTRY_ID) = 'text' AND typeof(VERB) = 'text') "
    "WHERE N > 1)";

}  // namespace

int VostrelDatabase::MergeRowsDifferingInCase() {
    AtomicUnit unit(*this, "MergeRowsDifferingInCase");
    if (!unit.Begun()) return -1;
    ResultTable later;
    if (Run("MergeRowsDifferingInCase", kLaterLoadPoints, {}, &later, Echo::Yes) != SQLITE_OK)
        return -1;
    int removed = 0;
    for (unsigned row = 0; row < later.GetRowCount(); ++row) {
        int key = 0;
        if (!ReadKey(later.GetCell(static_cast<int>(row), 0), key) || !RemoveLoadPoint(key))
            return -1;
        ++removed;
    }
    for (const char* statement : {kLaterSettings, kLaterExtensions}) {
        const long long was = TotalChangedRows();
        if (Run("MergeRowsDifferingInCase", statement, {}, nullptr, Echo::Yes) != SQLITE_OK)
            return -1;
        removed += static_cast<int>(TotalChangedRows() - was);
    }
    return unit.Commit() ? removed : -1;
}
