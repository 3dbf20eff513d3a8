#pragma once
// The rating service's answer to a rating report: an XML file whose root
// "ZPRResponse" holds one element per rated file, identified by its digests,
// with the rating and an optional verdict text. The protection service walks
// the items and stores each rating in its local rating table.

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "VostrelUtil/VostrelUtilExport.h"

namespace VostrelUtil {

// The rating of a file, stored in the RATING column of Ratings.
enum ZPRRating : int {
    ZPRNotRated = 0,
    ZPRSafe = 1,
    ZPRUndetermined = 2,
    ZPRSuspicious = 3,
    ZPRMalicious = 4,
};

class VOSTRELUTIL_API ZPRResponseItem {
public:
    ZPRResponseItem() = default;
    ZPRResponseItem(const std::wstring& md5, const std::wstring& sha1, const std::wstring& vresult,
                    int rating);
    ZPRResponseItem(const ZPRResponseItem&) = default;
    ZPRResponseItem& operator=(const ZPRResponseItem&) = default;
    ~ZPRResponseItem();

    const std::wstring& GetMD5() const { return md5_; }
    const std::wstring& GetSHA1() const { return sha1_; }
    // Empty when the item carried none.
    const std::wstring& GetVResult() const { return vresult_; }
    int GetRating() const { return rating_; }

private:
    std::wstring md5_;
    std::wstring sha1_;
    std::wstring vresult_;
    int rating_ = 0;
};

class VOSTRELUTIL_API ZPRResponse {
public:
    ZPRResponse();
    // The items are the response's own.
    ZPRResponse(const ZPRResponse&) = delete;
    ZPRResponse& operator=(const ZPRResponse&) = delete;
    ~ZPRResponse();

    // Appends the items of the file, in file order. An element is taken when
    // it has "md5", "sha1" and "rating" and the rating (a decimal number;
    // reading stops at the first non-digit, no digits give 0) lies between
    // 0 and 4; anything else is skipped. 1 when the file was parsed and its
    // root is "ZPRResponse" (also with no item taken); 0 for a missing,
    // unreadable or malformed file or another root, the list unchanged and
    // the reason in the library's last-error text.
    long LoadResponseFile(const std::wstring& path);

    unsigned long long GetResponseItemCount() const { return items_.size(); }
    // Null when index is not below the count; the item stays the response's.
    const ZPRResponseItem* GetResponseItemAt(unsigned long long index) const;

private:
    std::vector<std::unique_ptr<ZPRResponseItem>> items_;
};

}  // namespace VostrelUtil
