#include "VostrelUtil/RatingResponse.h"

#include <cstdio>

#include "RatingResponseReader.h"
#include "VostrelUtil/LibraryLastError.h"

namespace VostrelUtil {

ZPRResponseItem::ZPRResponseItem(const std::wstring& md5, const std::wstring& sha1,
                                 const std::wstring& vresult, int rating)
    : md5_(md5), sha1_(sha1), vresult_(vresult), rating_(rating) {}

ZPRResponseItem::~ZPRResponseItem() = default;

ZPRResponse::ZPRResponse() = default;
ZPRResponse::~ZPRResponse() = default;

namespace {

// The whole file when it is a readable file of at most limit bytes.
bool ReadSmallFile(const std::wstring& path, std::size_t limit, std::string& bytes) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(_wfopen(path.c_str(), L"rb"), &fclose);
    if (!file || fseek(file.get(), 0, SEEK_END) != 0) return false;
    const long length = ftell(file.get());
    if (length < 0 || static_cast<unsigned long>(length) > limit ||
        fseek(file.get(), 0, SEEK_SET) != 0)
        return false;
    try {
        bytes.resize(static_cast<std::size_t>(length));
    } catch (const std::bad_alloc&) {
        return false;
    }
    return bytes.empty() || fread(bytes.data(), bytes.size(), 1, file.get()) == 1;
}

}  // namespace

long ZPRResponse::LoadResponseFile(const std::wstring& path) {
    std::string bytes;
    if (!ReadSmallFile(path, kMaxRatingResponseBytes, bytes)) {
        VostrelUtil::GetLastError() = L"Rating response " + path +
                                      L" not read: missing, unreadable or larger than " +
                                      std::to_wstring(kMaxRatingResponseBytes) + L" bytes";
        return 0;
    }
    std::vector<RatedFile> files;
    std::wstring why;
    if (!ReadRatingResponse(bytes.data(), bytes.size(), files, why)) {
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
