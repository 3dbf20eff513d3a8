#include "RatingSeed.h"

#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelUtil/FileData.h"

namespace VostrelUtil {

int SeedRatingRow(RatingDatabase* ratings, int key, int rating, const FileInfoData& file) {
    if (!ratings) return 1;
    RatingEntry entry;
    entry.key = key;
    entry.rating = rating;
    RatingFileData data;
    data.md5 = TRVUtilities::WideToUtf8(file.GetMD5());
    data.sha1 = TRVUtilities::WideToUtf8(file.GetSHA1());
    data.sha256 = TRVUtilities::WideToUtf8(file.GetSHA256());
    if (const TRVUtilities::TRVFileInfo* info = file.GetFileInfo()) {
        data.fileSizeHigh = static_cast<int>(info->GetFileSizeHigh());
        data.fileSizeLow = static_cast<int>(info->GetFileSizeLow());
    }
    ratings->SetRating(entry, &data, 0);
    return 1;
}

}  // namespace VostrelUtil
