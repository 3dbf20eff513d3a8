#pragma once
// The connection to the rating database Ratings.data: one row per rated load
// point with the digests and size of its file, its rating and the rating
// service's verdict.

#include <string>

#include "VostrelDatabase/DatabaseConnection.h"
#include "VostrelDatabase/ResultTables.h"

// The row's own values for SetRating.
struct RatingEntry {
    int key = 0;     // KEY: the rated load point's KEY in Vostrel.data
    int rating = 0;  // RATING: a ZPRRating (0 not rated, 1 safe, 2 undetermined,
                     // 3 suspicious, 4 malicious)
    std::string comment;  // COMMENT, in the library's UTF-8 form
};

// The values of the file behind the load point, for SetRating.
struct RatingFileData {
    std::string md5;     // hexadecimal digests, UTF-8
    std::string sha1;
    std::string sha256;
    int fileSizeHigh = 0;  // the upper and lower 32 bits of the size; a half
    int fileSizeLow = 0;   // of 2^31 or more is negative and keeps its bits

    // Splits a 64-bit size into the two halves, and rebuilds it from them.
    void SetFileSize(unsigned long long size);
    unsigned long long GetFileSize() const;
};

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
    int RollbackTransaction();  // "ROLLBACK TRANSACTION"

    using DatabaseConnection::GetErrorMessage;

    // ---- Ratings (Ratings.cpp) ----------------------------------------------------
    // Every operation logs "ERROR(<name>): " and SQLite's message on failure;
    // SetRating, AddRatingEntry and UpdateRatingEntry log as SetRating,
    // GetRating, HasRatingEntry and FindRatingKey as GetRating.

    // Inserts (update 0) or updates (update non-zero) the row entry.key.
    // Without file data an insert leaves the digests, sizes and verdict NULL
    // and an update keeps them. 1, or 0 (an insert of a key that is present
    // fails and keeps the stored row).
    int SetRating(const RatingEntry& entry, const RatingFileData* fileData, int update);
    int AddRatingEntry(const RatingEntry& entry, const RatingFileData* fileData = nullptr);
    int UpdateRatingEntry(const RatingEntry& entry, const RatingFileData* fileData = nullptr);
    // Sets RATING, and VRESULT only when verdict is not empty. 1 or 0; a key
    // without a row is no failure.
    int UpdateRating(int key, int rating, const std::wstring& verdict);
    int RemoveRatingEntry(int key);

    // Append rows to table; 1 when it holds rows afterwards.
    int RequestRatings(RatingResultTable& table);
    int FindRatingEntry(int key, RatingResultTable& table);
    // Every row whose MD5 and SHA1 both match.
    int FindRatingEntry(const std::wstring& md5, const std::wstring& sha1,
                        RatingResultTable& table);

    // RATING of the row; 0 when there is none (as for a row rated 0).
    int GetRating(int key);
    // 1 when the row exists.
    int HasRatingEntry(int key);
    // The key when the row exists, else 0.
    int FindRatingKey(int key);
};
