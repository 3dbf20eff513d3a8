#pragma once
// The unrated row a survey seeds in the local rating table for a load point
// whose file it described: shared by the two surveys that seed rows.

class FileInfoData;
class RatingDatabase;

namespace VostrelUtil {

// Inserts the row of the key with the rating, the file's three digests and
// its size halves. A row that cannot be inserted (one exists, the database
// fails) is no reason to stop a survey: the database layer logs it, and the
// result is 1 in every case, also without a rating database.
int SeedRatingRow(RatingDatabase* ratings, int key, int rating, const FileInfoData& file);

}  // namespace VostrelUtil
