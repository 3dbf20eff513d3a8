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
    // 64-bit times are stored as two unsigned 32-bit halves (the result
    // tables give them back as such: high * 2^32 + low). The pid column holds
    // the low 32 bits of the pid as signed decimal text. Every operation logs
    // "ERROR(<name>): " and SQLite's message on failure.

    // The new row's id, or -1. AddProcess leaves the end time 0.
    int AddProcess(long long pid, int parentId, const std::wstring& path,
                   const std::wstring& user, unsigned long long startTime, int state);
    // Fails (-1) for a path that is stored already; see GetPathLookupId.
    int AddPathLookup(const std::wstring& path);
    // isFolder is stored as 1 when non-zero.
    int AddFileEvent(int processId, int pathId, int oldPathId, int isFolder, int eventType,
                     unsigned long long eventTime);
    int AddRegEvent(int processId, int pathId, const std::wstring& value, int valueType,
                    int eventType, unsigned long long eventTime);

    // 1, or 0 on a failure; an id without a row is no failure.
    int UpdateProcessEndTime(int id, unsigned long long endTime);
    int UpdateProcessState(int id, int state);
    int SetProcessParentId(int id, int parentId);

    // Append rows to table; 1 when it holds rows afterwards. A running
    // process is one whose state is 1.
    int RequestActiveProcesses(VantilProcessResultTable& table);
    int FindActiveProcess(long long pid, VantilProcessResultTable& table);
    // Paths compare exactly (letter case counts).
    int FindPathLookup(const std::wstring& path, PathLookupResultTable& table);

    // The id of the stored path; with add non-zero a new path is stored
    // first. -1 for an empty path, a missing path without add, or a failure.
    int GetPathLookupId(const std::wstring& path, int add);
    // The id of the first running process with this pid; 0 for none.
    int GetActiveProcessId(long long pid);
};
