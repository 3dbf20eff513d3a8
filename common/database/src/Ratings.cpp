// The Ratings table of Ratings.data: one row per rated load point, keyed by
// the load point's own KEY in Vostrel.data.

#include <cstdint>
#include <initializer_list>
#include <string>

#include "VostrelDatabase/RatingDatabase.h"

void RatingFileData::SetFileSize(unsigned long long size) {
    // Each half keeps its 32 bits; a half of 2^31 or more is stored negative.
    fileSizeHigh = static_cast<int>(static_cast<std::uint32_t>(size >> 32));
    fileSizeLow = static_cast<int>(static_cast<std::uint32_t>(size));
}

unsigned long long RatingFileData::GetFileSize() const {
    return (static_cast<unsigned long long>(static_cast<std::uint32_t>(fileSizeHigh)) << 32) |
           static_cast<std::uint32_t>(fileSizeLow);
}

int RatingDatabase::SetRating(const RatingEntry& entry, const RatingFileData* fileData,
                              int update) {
    const SqlValue comment = SqlValue::Utf8(entry.comment);
    if (update) {
        // Without file data the digests, the size and the verdict stay.
        if (!fileData) {
            return Execute("SetRating", "UPDATE Ratings SET RATING = ?, COMMENT = ? WHERE KEY = ?",
                           {entry.rating, comment, entry.key});
        }
        return Execute("SetRating",
                       "UPDATE Ratings SET RATING = ?, COMMENT = ?, MD5 = ?, SHA1 = ?, "
                       "SHA256 = ?, FILE_SIZE_HIGH = ?, FILE_SIZE_LOW = ? WHERE KEY = ?",
                       {entry.rating, comment, SqlValue::Utf8(fileData->md5),
                        SqlValue::Utf8(fileData->sha1), SqlValue::Utf8(fileData->sha256),
                        fileData->fileSizeHigh, fileData->fileSizeLow, entry.key});
    }
    if (!fileData) {
        return Execute("SetRating", "INSERT INTO Ratings (KEY, RATING, COMMENT) VALUES (?, ?, ?)",
                       {entry.key, entry.rating, comment});
    }
    // The columns are named: on a file whose upgrade stopped half-way a
    // positional insert would put the digest into VRESULT.
    return Execute("SetRating",
                   "INSERT INTO Ratings (KEY, RATING, COMMENT, MD5, SHA1, FILE_SIZE_HIGH, "
                   "FILE_SIZE_LOW, VRESULT, SHA256) VALUES (?, ?, ?, ?, ?, ?, ?, NULL, ?)",
                   {entry.key, entry.rating, comment, SqlValue::Utf8(fileData->md5),
                    SqlValue::Utf8(fileData->sha1), fileData->fileSizeHigh, fileData->fileSizeLow,
                    SqlValue::Utf8(fileData->sha256)});
}

int RatingDatabase::AddRatingEntry(const RatingEntry& entry, const RatingFileData* fileData) {
    return SetRating(entry, fileData, 0);
}

int RatingDatabase::UpdateRatingEntry(const RatingEntry& entry, const RatingFileData* fileData) {
    return SetRating(entry, fileData, 1);
}

int RatingDatabase::UpdateRating(int key, int rating, const std::wstring& verdict) {
    // An empty verdict means "no new verdict": the stored one stays.
    if (verdict.empty()) {
        return Execute("UpdateRating", "UPDATE Ratings SET RATING = ? WHERE KEY = ?",
                       {rating, key});
    }
    return Execute("UpdateRating", "UPDATE Ratings SET RATING = ?, VRESULT = ? WHERE KEY = ?",
                   {rating, verdict, key});
}

int RatingDatabase::RemoveRatingEntry(int key) {
    return Execute("RemoveRatingEntry", "DELETE FROM Ratings WHERE KEY = ?", {key});
}

int RatingDatabase::RequestRatings(RatingResultTable& table) {
    return Query("RequestRatings", "SELECT * FROM Ratings", {}, table);
}

int RatingDatabase::FindRatingEntry(int key, RatingResultTable& table) {
    return QueryRow("FindRatingEntry", "SELECT * FROM Ratings WHERE KEY = ?", {key}, table);
}

int RatingDatabase::FindRatingEntry(const std::wstring& md5, const std::wstring& sha1,
                                    RatingResultTable& table) {
    return Query("FindRatingEntry", "SELECT * FROM Ratings WHERE MD5 = ? AND SHA1 = ?", {md5, sha1},
                 table);
}

int RatingDatabase::GetRating(int key) {
    RatingResultTable table;
    if (!Query("GetRating", "SELECT RATING FROM Ratings WHERE KEY = ?", {key}, table)) return 0;
    return table.GetRating(0);
}

int RatingDatabase::HasRatingEntry(int key) {
    RatingResultTable table;
    return Query("GetRating", "SELECT KEY FROM Ratings WHERE KEY = ?", {key}, table);
}

int RatingDatabase::FindRatingKey(int key) {
    RatingResultTable table;
    if (!Query("GetRating", "SELECT KEY FROM Ratings WHERE KEY = ?", {key}, table)) return 0;
    return table.GetKey(0);
}
