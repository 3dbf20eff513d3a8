#pragma once
// The rating survey: builds the rating report from the databases. Every load
// point (or a chosen subset) becomes an entry record, every file those load
// points start a file record, the local rating table gets one unrated row per
// load point whose file could be described, and the digests the rating table
// already holds become verification records.
//
// A usual run: construct, one TakeSurvey form, TakeVerificationSurvey,
// SaveSurvey, destroy. Survey calls append to the current report; CreateSurvey
// starts a new one. One thread uses an object; the databases are the caller's
// open connections and are not owned.

#include <list>
#include <map>
#include <memory>
#include <set>
#include <string>

#include "VostrelUtil/FileData.h"
#include "VostrelUtil/RatingReportDocument.h"
#include "VostrelUtil/VostrelProgress.h"
#include "VostrelUtil/VostrelUtilExport.h"

class VostrelDatabase;
class RatingDatabase;
class LoadPointResultTable;

namespace VostrelUtil {

class VOSTRELUTIL_API ZPRSurvey {
public:
    // progress may be null. Creates the first report.
    ZPRSurvey(VostrelDatabase* database, RatingDatabase* ratings, VostrelProgress* progress);
    // The report and the cached descriptions are the object's own: a copy
    // would share them.
    ZPRSurvey(const ZPRSurvey&) = delete;
    ZPRSurvey& operator=(const ZPRSurvey&) = delete;
    ~ZPRSurvey();

    // Replaces the report by a new empty one and forgets the described files,
    // so the new report carries the file records of the files its entries
    // start. 1 created, 0 otherwise.
    int CreateSurvey();
    // 0 when there is no report or the file cannot be written.
    int SaveSurvey(const std::wstring& path);

    // Every load point.
    int TakeSurvey();
    // The load points with these keys.
    int TakeSurvey(const std::list<int>& loadPointKeys);
    // The load points not rated safe whose rating is at least minRating
    // (unrated ones count as 0): 1 is every load point, 5 none.
    int TakeSurvey(int minRating);
    // One verification record per distinct SHA-1 of the rating table. 1,
    // also when the table is empty or cannot be read; 0 without a report.
    int TakeVerificationSurvey();

protected:
    int TakeSurvey(LoadPointResultTable& table);
    // "<type>:<entry name>"; compared exactly.
    std::wstring GenerateTypeEntryKey(int type, const std::wstring& entryName) const;
    int EntryExistInSurvey(int type, const std::wstring& entryName) const;
    void SetEntryAsAdded(int type, const std::wstring& entryName);
    // The description of the file, read once per path (letter case ignored)
    // and added to the report as a file record when first read; null when the
    // file cannot be described (tried again on the next call).
    FileInfoData* GetFileInfoData(const std::wstring& path);
    // Inserts the unrated row of the load point with the file's digests and
    // size; 1 whatever the insert reported.
    int AddFileInfoToRatingDatabase(int key, int rating, FileInfoData& file);

private:
    VostrelDatabase* database_;
    RatingDatabase* ratings_;
    std::unique_ptr<ZPRReportDocument> report_;
    VostrelProgress* progress_;
    std::map<std::wstring, std::unique_ptr<FileInfoData>> fileCache_;
    std::set<std::wstring> surveyedEntries_;
    std::set<std::wstring> verifiedDigests_;
};

}  // namespace VostrelUtil
