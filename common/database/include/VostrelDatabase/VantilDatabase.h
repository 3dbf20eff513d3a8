#pragma once
// The connection to the process-event database vantil.data: processes and the
// file and registry operations they performed, with every path stored once.

#include <string>

#include "VostrelDatabase/DatabaseConnection.h"
#include "VostrelDatabase/ResultTables.h"

class VantilDatabase : public DatabaseConnection {
public:
    // ---- Connection (VantilDatabase.cpp) ---------------------------------------
    // The log file is logName in the settings' log folder ("Vantil_DB_Log.txt"
    // when empty), emptied at construction.
    explicit VantilDatabase(const TRVUtilities::TRVAppSettings* settings,
                            const std::wstring& logName = std::wstring());
    // Closes the connection when the owner has not done so.
    ~VantilDatabase();

    // As VostrelDatabase::OpenDatabase, with the four tables of vantil.data.
    int OpenDatabase(const std::wstring& path, int readOnly);
    // Creates the four tables and their indexes where missing; 1, or 0 when a
    // table cannot be created or an index fails for another reason than
    // existing already.
    int CreateTables();

    // "BEGIN IMMEDIATE TRANSACTION".
    int BeginTransaction();
    // "COMMIT TRANSACTION" when commit is non-zero, else "ROLLBACK TRANSACTION".
    int EndTransaction(int commit);

    // ---- Processes, paths, file and registry events (VantilEvents.cpp) -----------
};
