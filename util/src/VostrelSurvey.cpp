#include "VostrelUtil/VostrelSurvey.h"

#include <windows.h>

#include <new>

#include "RatingSeed.h"
#include "VostrelUtil/LoadPointHelpers.h"
#include "TRVUtilities/Accounts.h"
#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/ResultTables.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/FileData.h"
#include "VostrelUtil/SurveyReport.h"
#include "VostrelUtil/VostrelProgress.h"

namespace VostrelUtil {

VostrelSurvey::VostrelSurvey(VostrelDatabase* database, RatingDatabase* ratingDatabase,
                             VostrelProgress* progress)
    : database_(database), ratingDatabase_(ratingDatabase), progress_(progress) {
    CreateSurvey();
}

VostrelSurvey::~VostrelSurvey() = default;

int VostrelSurvey::CreateSurvey() {
    report_.reset();
    std::unique_ptr<SurveyReport> report(new (std::nothrow) SurveyReport());
    if (!report || !report->GetDocument()) return 0;
    report_ = std::move(report);
    return 1;
}

int VostrelSurvey::TakeSurvey(LoadPointResultTable& table) {
    if (!report_) return 0;
    const int rows = static_cast<int>(table.GetRowCount());
    if (progress_) progress_->SetValues(VRStateSurveyRunning, 0, 0, rows, 1);

    for (int row = 0; row < rows; ++row) {
        const int key = table.GetKey(row);
        const int type = table.GetLPType(row);
        const std::wstring userId = table.GetUserID(row);
        const std::wstring entryName = table.GetEntryName(row);

        // A machine-wide entry (no scope) belongs to nobody: an empty SID
        // must not be looked up as an account or profile.
        std::wstring user;
        if (IsControlSetType(type) || userId.empty()) {
            user = userId;
        } else {
            user = TRVUtilities::GetWellKnownAccountName(userId, 0);
            if (user.empty()) user = TRVUtilities::GetProfileFolder(userId);
        }

        IndirectionResultTable indirection;
        const int indirectionKey = table.GetIndirectionKey(row);
        if (indirectionKey > 0 && database_) {
            database_->FindIndirectionEntry(indirectionKey, indirection);
        }

        SurveyRecord record;
        record.SetEntry(key, type, entryName, user);

        std::wstring filePath;
        if (indirection.GetRowCount() > 0) {
            const std::wstring commandLine = indirection.GetCommandLine(0);
            record.SetCommandLine(commandLine, indirection.GetEntryName(0));
            GetProcessFilePathForLoadPoint(type, commandLine, userId, entryName, &filePath);
        } else {
            std::wstring displayName;
            ParseDisplayName(table.GetDisplayName(row), &displayName);
            const std::wstring commandLine = table.GetCommandLine(row);
            record.SetCommandLine(commandLine, displayName);
            GetProcessFilePathForLoadPoint(type, commandLine, userId, entryName, &filePath);
        }

        if (!filePath.empty()) {
            // Described afresh for every row: the file may have changed since
            // an earlier row named it.
            FileInfoData description;
            if (description.Load(filePath)) {
                record.AddProcessFile(description);
                if (ratingDatabase_ && !ratingDatabase_->FindRatingKey(key)) {
                    AddFileInfoToRatingDatabase(key, 0, description);
                }
            }
        }

        const int changeEventKey = table.GetChangeEventKey(row);
        if (changeEventKey > 0) record.AddChangeProcessFile(database_, changeEventKey);

        report_->AddRecord(record);
        if (progress_) progress_->StepIt();
    }

    if (progress_) progress_->SetState(VRStateSurveyFinished);
    return 1;
}

int VostrelSurvey::TakeSurvey() {
    if (!report_ || !database_) return 0;
    LoadPointResultTable table;
    if (!database_->RequestLoadPointEntries(table, 0, 0) || table.GetRowCount() == 0) return 0;
    return TakeSurvey(table);
}

int VostrelSurvey::TakeSurvey(std::list<int>& keys) {
    if (!report_ || !database_ || keys.empty()) return 0;
    LoadPointResultTable table;
    if (!database_->FindLoadPointEntries(keys, table) || table.GetRowCount() == 0) return 0;
    return TakeSurvey(table);
}

int VostrelSurvey::TakeSurvey(int minRating) {
    if (!report_ || !database_) return 0;
    if (minRating == 1) return TakeSurvey();

    LoadPointResultTable keyRows;
    if (!database_->RequestLoadPointEntries(keyRows, 1, 0) || keyRows.GetRowCount() == 0) return 0;
    std::list<int> kept;
    for (int row = 0; row < static_cast<int>(keyRows.GetRowCount()); ++row) {
        const int key = keyRows.GetKey(row);
        const int rating = ratingDatabase_ ? ratingDatabase_->GetRating(key) : 0;
        if (rating != 1 && rating >= minRating) kept.push_back(key);
    }
    return TakeSurvey(kept);
}

int VostrelSurvey::TakeVerificationSurvey() {
    if (!report_) return 0;
    RatingResultTable ratings;
    if (ratingDatabase_ && ratingDatabase_->RequestRatings(ratings)) {
        for (int row = 0; row < static_cast<int>(ratings.GetRowCount()); ++row) {
            SurveyVerifyRecord verify;
            verify.SetValues(ratings.GetKey(row), ratings.GetRating(row),
                             TRVUtilities::WideToUtf8(ratings.GetMD5(row)),
                             TRVUtilities::WideToUtf8(ratings.GetSHA1(row)));
            report_->AddVerify(verify);
        }
    }
    return 1;
}

int VostrelSurvey::SaveSurvey(const std::wstring& path) {
    return report_ ? report_->Save(path) : 0;
}

FileInfoData* VostrelSurvey::GetFileInfoData(const std::wstring& path) {
    const std::wstring key = TRVUtilities::ToLowerW(path);
    auto found = cache_.find(key);
    if (found != cache_.end()) return found->second.get();
    std::unique_ptr<FileInfoData> description(new (std::nothrow) FileInfoData());
    if (!description || !description->Load(path)) return nullptr;
    FileInfoData* result = description.get();
    cache_.emplace(key, std::move(description));
    return result;
}

int VostrelSurvey::AddFileInfoToRatingDatabase(int key, int rating, FileInfoData& file) {
    return SeedRatingRow(ratingDatabase_, key, rating, file);
}

}  // namespace VostrelUtil
