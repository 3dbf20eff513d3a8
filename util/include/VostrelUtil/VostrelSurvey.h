#pragma once
// The survey of the stored load points: one "Record" per load point with its
// command line, the file it starts described from disk now and the process
// of its last change as stored, or one "Verify" per stored rating. Surveying
// a file also seeds the rating database: a load point without a Ratings row
// gets one, rated 0 (not rated), with the file's digests and size.
//
// The databases and the progress object are the caller's; the report and the
// file-description cache are the survey's. One thread uses a survey at a
// time; results are 1 for success and 0 for failure.

#include <list>
#include <map>
#include <memory>
#include <string>

#include "VostrelUtil/VostrelUtilExport.h"

class VostrelDatabase;
class RatingDatabase;
class LoadPointResultTable;
class FileInfoData;

namespace VostrelUtil {

class VostrelProgress;
class SurveyReport;

class VOSTRELUTIL_API VostrelSurvey {
public:
    // progress may be null. Starts with a new, empty report.
    VostrelSurvey(VostrelDatabase* database, RatingDatabase* ratingDatabase,
                  VostrelProgress* progress);
    // A survey owns its report and cache: it is not copied.
    VostrelSurvey(const VostrelSurvey&) = delete;
    VostrelSurvey& operator=(const VostrelSurvey&) = delete;
    ~VostrelSurvey();

    // Replaces the report by a new, empty one; 1 when it was made.
    int CreateSurvey();

    // Each survey appends to the current report. 0 without a report or when
    // the database yields no rows (report and progress then untouched).
    // Every load point, in key order.
    int TakeSurvey();
    // The load points whose stored rating is not 1 (safe) and at least
    // minRating (no rating row counts as 0); 1 selects every load point.
    int TakeSurvey(int minRating);
    // The load points with the given keys; the list is not changed.
    int TakeSurvey(std::list<int>& keys);
    // One "Verify" per Ratings row; 1 also when there is none.
    int TakeVerificationSurvey();

    // Writes the report; 0 without a report or when it cannot be written.
    int SaveSurvey(const std::wstring& path);

    // The report being filled (null when it could not be made).
    const SurveyReport* GetReport() const { return report_.get(); }

protected:
    // One record per row of whole LoadPoints rows.
    int TakeSurvey(LoadPointResultTable& table);
    // The description of the file, cached by its lower-case path; null when
    // it cannot be described.
    FileInfoData* GetFileInfoData(const std::wstring& path);
    // Inserts the Ratings row with the file's digests and size; 1 whatever
    // the insert reported.
    int AddFileInfoToRatingDatabase(int key, int rating, FileInfoData& file);

private:
    VostrelDatabase* database_;
    RatingDatabase* ratingDatabase_;
    std::unique_ptr<SurveyReport> report_;
    VostrelProgress* progress_;
    std::map<std::wstring, std::unique_ptr<FileInfoData>> cache_;
};

}  // namespace VostrelUtil
