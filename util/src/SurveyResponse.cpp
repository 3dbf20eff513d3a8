#include "VostrelUtil/SurveyResponse.h"

#include <memory>
#include <new>
#include <vector>

#include "ResponseFile.h"
#include "SurveyResponseReader.h"
#include "TRVUtilities/Text.h"
#include "VostrelUtil/LibraryLastError.h"

namespace VostrelUtil {

SurveyResponse::SurveyResponse() : cursor_(items_.end()) {}

SurveyResponse::~SurveyResponse() = default;

long SurveyResponse::LoadResponseFile(const std::wstring& path) {
    std::wstring why;
    try {
        std::string bytes;
        std::vector<SurveyRating> ratings;
        if (ReadResponseFile(path, kMaxSurveyResponseBytes, bytes, why) &&
            ReadSurveyResponse(bytes.data(), bytes.size(), ratings, why)) {
            // Made aside and inserted at once: a failure adds nothing.
            std::vector<std::unique_ptr<SurveyResponseItem>> made;
            made.reserve(ratings.size());
            for (const SurveyRating& rating : ratings)
                made.push_back(std::make_unique<SurveyResponseItem>(
                    rating.clientEntryKey, rating.rating, TRVUtilities::Utf8ToWide(rating.comment)));
            for (auto& item : made) {
                // emplace keeps the item already held for the key: the first wins.
                const int key = item->clientEntryKey_;
                items_.emplace(key, std::move(item));
            }
            return 1;
        }
    } catch (const std::bad_alloc&) {
        why = L"not enough memory";
    }
    GetLastError() = L"Survey response " + path + L" not read: " + why;
    return 0;
}

int SurveyResponse::GetResponseItemCount() const { return static_cast<int>(items_.size()); }

SurveyResponseItem* SurveyResponse::GetFirstItem() {
    cursor_ = items_.begin();
    return cursor_ == items_.end() ? nullptr : cursor_->second.get();
}

SurveyResponseItem* SurveyResponse::GetNextItem() {
    if (cursor_ == items_.end()) return nullptr;
    ++cursor_;
    return cursor_ == items_.end() ? nullptr : cursor_->second.get();
}

SurveyResponseItem* SurveyResponse::FindItem(int clientEntryKey) {
    auto found = items_.find(clientEntryKey);
    return found == items_.end() ? nullptr : found->second.get();
}

SurveyResponse* CreateSurveyResponse() { return new (std::nothrow) SurveyResponse(); }

void DestroySurveyResponse(SurveyResponse* response) { delete response; }

}  // namespace VostrelUtil
