#include "VostrelUtil/RatingResponse.h"

#include "RatingResponseReader.h"
#include "ResponseFile.h"
#include "VostrelUtil/LibraryLastError.h"

namespace VostrelUtil {

ZPRResponseItem::ZPRResponseItem(const std::wstring& md5, const std::wstring& sha1,
                                 const std::wstring& vresult, int rating)
    : md5_(md5), sha1_(sha1), vresult_(vresult), rating_(rating) {}

ZPRResponseItem::~ZPRResponseItem() = default;

ZPRResponse::ZPRResponse() = default;
ZPRResponse::~ZPRResponse() = default;

long ZPRResponse::LoadResponseFile(const std::wstring& path) {
    std::string bytes;
    std::vector<RatedFile> files;
    std::wstring why;
    if (!ReadResponseFile(path, kMaxRatingResponseBytes, bytes, why) ||
        !ReadRatingResponse(bytes.data(), bytes.size(), files, why)) {
        VostrelUtil::GetLastError() = L"Rating response " + path + L" not read: " + why;
        return 0;
    }
    // Built aside and appended at once, so a failure leaves the list as it was.
    std::vector<std::unique_ptr<ZPRResponseItem>> taken;
    taken.reserve(files.size());
    for (const RatedFile& file : files)
        taken.push_back(
            std::make_unique<ZPRResponseItem>(file.md5, file.sha1, file.vresult, file.rating));
    items_.reserve(items_.size() + taken.size());
    for (auto& item : taken) items_.push_back(std::move(item));
    return 1;
}

const ZPRResponseItem* ZPRResponse::GetResponseItemAt(unsigned long long index) const {
    return index < items_.size() ? items_[static_cast<std::size_t>(index)].get() : nullptr;
}

}  // namespace VostrelUtil
