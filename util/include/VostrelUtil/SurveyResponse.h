#pragma once
// The answer to a survey report: a "VostrelResponse" file assigning a rating
// and an optional comment to entries of the report, each named by the key
// its "Record" carried. Items are kept one per key in ascending key order;
// the first item read for a key wins, also over later files.

#include <map>
#include <memory>
#include <string>

#include "VostrelUtil/VostrelUtilExport.h"

namespace VostrelUtil {

// A response file above this size is refused unread: a response names each
// surveyed entry once, in about a hundred bytes.
constexpr unsigned long kMaxSurveyResponseBytes = 8ul * 1024 * 1024;

class VOSTRELUTIL_API SurveyResponseItem {
public:
    SurveyResponseItem() = default;
    SurveyResponseItem(int clientEntryKey, int rating, const std::wstring& comment)
        : clientEntryKey_(clientEntryKey), rating_(rating), comment_(comment) {}

    int GetClientEntryKey() const { return clientEntryKey_; }
    int GetRating() const { return rating_; }
    const std::wstring& GetComment() const { return comment_; }

private:
    friend class SurveyResponse;

    int clientEntryKey_ = 0;
    int rating_ = 0;
    std::wstring comment_;
};

class VOSTRELUTIL_API SurveyResponse {
public:
    SurveyResponse();
    // The items belong to the response: it is not copied.
    SurveyResponse(const SurveyResponse&) = delete;
    SurveyResponse& operator=(const SurveyResponse&) = delete;
    ~SurveyResponse();

    // Adds the file's items to those held. 1 when the file was read and has
    // the root element, also when no entry in it was usable; 0 when it
    // cannot be opened, is larger than kMaxSurveyResponseBytes, is not one
    // well-formed XML document in UTF-8 or UTF-16, or has another root (items
    // held stay; the library's last-error text says why).
    long LoadResponseFile(const std::wstring& path);

    int GetResponseItemCount() const;
    // The item with the lowest key (the cursor moves there); null when empty.
    SurveyResponseItem* GetFirstItem();
    // The next item in key order; null at the end, and on every call after
    // that until GetFirstItem starts again.
    SurveyResponseItem* GetNextItem();
    // The item of the key, or null; the cursor does not move.
    SurveyResponseItem* FindItem(int clientEntryKey);

private:
    using ItemMap = std::map<int, std::unique_ptr<SurveyResponseItem>>;
    ItemMap items_;
    ItemMap::iterator cursor_;
};

// A new, empty response (null when it cannot be made) and its destruction
// (null is ignored), for callers that keep the object across the module
// boundary.
VOSTRELUTIL_API SurveyResponse* CreateSurveyResponse();
VOSTRELUTIL_API void DestroySurveyResponse(SurveyResponse* response);

}  // namespace VostrelUtil
