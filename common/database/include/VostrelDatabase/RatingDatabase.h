#pragma once
// The connection to the rating database Ratings.data: one row per rated load
// point with the digests and size of its file, its rating and the rating
// service's verdict.

#include <string>

#include "VostrelDatabase/DatabaseConnection.h"
#include "VostrelDatabase/ResultTables.h"

class RatingDatabase : public DatabaseConnection {
public:
    // ---- Connection (RatingDatabase.cpp) ---------------------------------------
    // The log file is logName in the settings' log folder ("Rating_DB_Log.txt"
    // when empty), emptied at construction.
    explicit RatingDatabase(const TRVUtilities::TRVAppSettings* settings,
                            const std::wstring& logName = std::wstring());
    // Closes the connection.
    ~RatingDatabase();

    // As VostrelDatabase::OpenDatabase, with the Ratings table.
    int OpenDatabase(const std::wstring& path, int readOnly);
    // Creates Ratings where missing and adds VRESULT and then SHA256 (both in
    // that order, or neither) and the digest indexes; 1, or 0 on a failure.
    int CreateTables();

    // "BEGIN IMMEDIATE TRANSACTION": other connections still read meanwhile.
    int BeginTransaction();
    int EndTransaction();  // "COMMIT TRANSACTION"

    using DatabaseConnection::GetErrorMessage;

    // ---- Ratings (Ratings.cpp) ----------------------------------------------------
};
