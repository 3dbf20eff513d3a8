#pragma once
// The connection to the main database Vostrel.data (fourteen tables, see
// VostrelSchema.cpp). The logging service writes it, the protection service,
// the user interface and the control panel read it, each through a
// connection of its own.
//
// Operations are grouped by table below, one section per group, each group
// implemented in its own source file. Every operation is a few lines over the
// statement runner of DatabaseConnection (Execute, Insert, Query, AtomicUnit).

#include <set>
#include <string>

#include "VostrelDatabase/DatabaseConnection.h"
#include "VostrelDatabase/ResultTables.h"

class VostrelDatabase : public DatabaseConnection {
public:
    // ---- Connection (VostrelDatabase.cpp) -----------------------------------
    // The log file is logName in the settings' log folder ("Database_Log.txt"
    // when empty), emptied at construction. The settings object must outlive
    // the construction only.
    explicit VostrelDatabase(const TRVUtilities::TRVAppSettings* settings,
                             const std::wstring& logName = std::wstring());
    // Closes the connection.
    ~VostrelDatabase();

    // Opens the file read-write (creating it and creating or upgrading its
    // tables) or read-only (nothing is created; a missing file fails). 1 when
    // open and ready; 0 otherwise: after a failed CreateTables the connection
    // stays open for the owner to close.
    int OpenDatabase(const std::wstring& path, int readOnly);
    // Creates the fourteen tables, their indexes and upgrade columns where
    // missing; 1, or 0 when a table or an upgrade fails for another reason
    // than finding its column or index in place.
    int CreateTables();

    // "BEGIN EXCLUSIVE TRANSACTION": other connections can neither read nor
    // write until it ends.
    int BeginTransaction();
    int EndTransaction();       // "COMMIT TRANSACTION"
    int RollbackTransaction();  // "ROLLBACK TRANSACTION"

    // SQLite's message of the most recent failed statement, empty before any.
    using DatabaseConnection::GetErrorMessage;

    // The highest KEY of a table of this database: 1 with key set, 0 with key
    // untouched when the table is empty, is not one of the fourteen tables or
    // the query fails.
    int RequestLastKeyFromTable(int& key, const std::wstring& table);
    // Adds every KEY of the table to keys (keys held before stay); 1, also for
    // an empty table; 0 for a name that is not one of the fourteen tables or
    // a failed query, keys unchanged.
    int RequestKeysFromTable(std::set<int>& keys, const std::wstring& table);

    // ---- Load points and indirections (LoadPoints.cpp) ------------------------

    // ---- Notification lists (NotifyLists.cpp) ---------------------------------

    // ---- Change events and extended events (ChangeEvents.cpp) ----------------

    // ---- Quarantine records (Quarantine.cpp) ----------------------------------

    // ---- Processes and digital signatures (Processes.cpp) --------------------

    // ---- System settings (SystemSettings.cpp) ---------------------------------

    // ---- File extensions (FileExtensions.cpp) ---------------------------------

    // ---- Alerts and the state row (Alerts.cpp) --------------------------------

    // ---- Evaluation reports (EvalReports.cpp) ---------------------------------

private:
    // The canonical name of one of the fourteen tables (ASCII case ignored),
    // or null.
    static const char* SchemaTableName(const std::wstring& table);
};
