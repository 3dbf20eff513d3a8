#include "VostrelUtil/ZprSurvey.h"

#include <new>

#include "RatingSeed.h"
#include "VostrelUtil/LoadPointHelpers.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace VostrelUtil {

ZPRSurvey::ZPRSurvey(VostrelDatabase* database, RatingDatabase* ratings, VostrelProgress* progress)
    : database_(database), ratings_(ratings), progress_(progress) {
    CreateSurvey();
}

ZPRSurvey::~ZPRSurvey() = default;

int ZPRSurvey::CreateSurvey() {
    report_.reset();
    // A description already read would otherwise never reach the new report.
    fileCache_.clear();
    report_.reset(new (std::nothrow) ZPRReportDocument());
    return report_ ? 1 : 0;
}

int ZPRSurvey::SaveSurvey(const std::wstring& path) {
    return report_ ? report_->Save(path) : 0;
}

int ZPRSurvey::TakeSurvey() {
    if (!report_ || !database_) return 0;
    LoadPointResultTable table;
    if (!database_->RequestLoadPointEntries(table, 0, 0) || table.GetRowCount() == 0) return 0;
    return TakeSurvey(table);
}

int ZPRSurvey::TakeSurvey(const std::list<int>& loadPointKeys) {
    if (!report_ || !database_ || loadPointKeys.empty()) return 0;
    LoadPointResultTable table;
    if (!database_->FindLoadPointEntries(loadPointKeys, table) || table.GetRowCount() == 0) return 0;
    return TakeSurvey(table);
}

int ZPRSurvey::TakeSurvey(int minRating) {
    if (!report_ || !database_) return 0;
    if (minRating == 1) return TakeSurvey();
    LoadPointResultTable table;
    if (!database_->RequestLoadPointEntries(table, 1, 0) || table.GetRowCount() == 0) return 0;
    std::list<int> keys;
    for (unsigned i = 0; i < table.GetRowCount(); ++i) {
        const int key = table.GetKey(static_cast<int>(i));
        const int rating = ratings_ ? ratings_->GetRating(key) : 0;
        if (rating != 1 && rating >= minRating) keys.push_back(key);
    }
    return TakeSurvey(keys);
}

int ZPRSurvey::TakeSurvey(LoadPointResultTable& table) {
    surveyedEntries_.clear();
    if (!report_) return 0;
    const int rows = static_cast<int>(table.GetRowCount());
    if (progress_) progress_->SetValues(VRStateSurveyRunning, 0, 0, rows, 1);

    for (int i = 0; i < rows; ++i) {
        LoadPointResultRow row;
        table.GetRow(row, i);
        const int type = row.GetLPType();

        IndirectionResultTable indirection;
        if (row.GetIndirectionKey() > 0 && database_)
            database_->FindIndirectionEntry(row.GetIndirectionKey(), indirection);
        const bool indirect = indirection.GetRowCount() > 0;
        const std::wstring commandLine =
            indirect ? indirection.GetCommandLine(0) : row.GetCommandLine();
        const std::wstring entryName = indirect ? indirection.GetEntryName(0) : row.GetEntryName();

        std::wstring filePath;
        GetProcessFilePathForLoadPoint(type, commandLine, row.GetUserID(), row.GetEntryName(),
                                             &filePath);
        FileInfoData* description = GetFileInfoData(filePath);

        if (description && ratings_ && ratings_->FindRatingKey(row.GetKey()) == 0)
            AddFileInfoToRatingDatabase(row.GetKey(), 0, *description);

        if (!EntryExistInSurvey(type, entryName)) {
            report_->AddEntryRecord(row, description, indirect ? &indirection : nullptr);
            SetEntryAsAdded(type, entryName);
        }
        if (progress_) progress_->StepIt();
    }

    if (progress_) progress_->SetState(VRStateSurveyFinished);
    return 1;
}

int ZPRSurvey::TakeVerificationSurvey() {
    verifiedDigests_.clear();
    if (!report_) return 0;
    RatingResultTable table;
    if (ratings_ && ratings_->RequestRatings(table)) {
        for (unsigned i = 0; i < table.GetRowCount(); ++i) {
            const std::wstring sha1 = table.GetSHA1(static_cast<int>(i));
            if (verifiedDigests_.insert(sha1).second)
                report_->AddVerifyRecord(table.GetMD5(static_cast<int>(i)), sha1);
        }
    }
    return 1;
}

std::wstring ZPRSurvey::GenerateTypeEntryKey(int type, const std::wstring& entryName) const {
    return std::to_wstring(type) + L":" + entryName;
}

int ZPRSurvey::EntryExistInSurvey(int type, const std::wstring& entryName) const {
    return surveyedEntries_.count(GenerateTypeEntryKey(type, entryName)) ? 1 : 0;
}

void ZPRSurvey::SetEntryAsAdded(int type, const std::wstring& entryName) {
    surveyedEntries_.insert(GenerateTypeEntryKey(type, entryName));
}

FileInfoData* ZPRSurvey::GetFileInfoData(const std::wstring& path) {
    const std::wstring lower = TRVUtilities::ToLowerW(path);
    auto found = fileCache_.find(lower);
    if (found != fileCache_.end()) return found->second.get();
    if (path.empty()) return nullptr;

    auto description = std::make_unique<FileInfoData>();
    if (!description->Load(path)) return nullptr;
    FileInfoData* kept = description.get();
    fileCache_.emplace(lower, std::move(description));
    if (report_) report_->AddFileRecord(kept);
    return kept;
}

int ZPRSurvey::AddFileInfoToRatingDatabase(int key, int rating, FileInfoData& file) {
    return SeedRatingRow(ratings_, key, rating, file);
}

}  // namespace VostrelUtil
