#include "VostrelUtil/RatingResponse.h"

#include <climits>
#include <cwctype>

#include <pugixml.hpp>

#include "VostrelUtil/LibraryLastError.h"

namespace VostrelUtil {

ZPRResponseItem::ZPRResponseItem(const std::wstring& md5, const std::wstring& sha1,
                                 const std::wstring& vresult, int rating)
    : md5_(md5), sha1_(sha1), vresult_(vresult), rating_(rating) {}

ZPRResponseItem::~ZPRResponseItem() = default;

ZPRResponse::ZPRResponse() = default;
ZPRResponse::~ZPRResponse() = default;

namespace {

// The rating text as the service writes it: leading white space and a sign
// allowed, digits up to the first non-digit, no digits 0. A value beyond the
// 32-bit range gives that range's end, never a wrapped valid rating.
int ParseRatingText(const std::wstring& text) {
    std::size_t i = 0;
    while (i < text.size() && std::iswspace(text[i])) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == L'+' || text[i] == L'-')) negative = text[i++] == L'-';
    long long value = 0;
    for (; i < text.size() && text[i] >= L'0' && text[i] <= L'9'; ++i) {
        // Saturate: a huge number must not wrap into the valid range.
        if (value <= static_cast<long long>(INT_MAX) + 1) value = value * 10 + (text[i] - L'0');
    }
    if (negative) value = -value;
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return static_cast<int>(value);
}

}  // namespace

long ZPRResponse::LoadResponseFile(const std::wstring& path) {
    pugi::xml_document document;
    const pugi::xml_parse_result parsed =
        document.load_file(path.c_str(), pugi::parse_default, pugi::encoding_auto);
    if (!parsed) {
        VostrelUtil::GetLastError() = L"Rating response " + path + L" not read: " +
                         pugi::as_wide(parsed.description()) + L" (offset " +
                         std::to_wstring(parsed.offset) + L")";
        return 0;
    }
    const pugi::xml_node root = document.first_child();
    if (!root || std::wstring(root.name()) != L"ZPRResponse") {
        VostrelUtil::GetLastError() = L"Rating response " + path + L" has no ZPRResponse root";
        return 0;
    }

    // Built aside and appended at once, so a failure leaves the list as it was.
    std::vector<std::unique_ptr<ZPRResponseItem>> taken;
    for (pugi::xml_node candidate = root.first_child(); candidate;
         candidate = candidate.next_sibling()) {
        if (candidate.type() != pugi::node_element) continue;
        const pugi::xml_attribute md5 = candidate.attribute(L"md5");
        const pugi::xml_attribute sha1 = candidate.attribute(L"sha1");
        const pugi::xml_attribute rating = candidate.attribute(L"rating");
        if (!md5 || !sha1 || !rating) continue;
        const int value = ParseRatingText(rating.value());
        if (value < ZPRNotRated || value > ZPRMalicious) continue;
        taken.push_back(std::make_unique<ZPRResponseItem>(
            md5.value(), sha1.value(), candidate.attribute(L"vresult").value(), value));
    }
    items_.reserve(items_.size() + taken.size());
    for (auto& item : taken) items_.push_back(std::move(item));
    return 1;
}

const ZPRResponseItem* ZPRResponse::GetResponseItemAt(unsigned long long index) const {
    return index < items_.size() ? items_[static_cast<std::size_t>(index)].get() : nullptr;
}

}  // namespace VostrelUtil
