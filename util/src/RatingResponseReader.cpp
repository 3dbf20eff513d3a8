#include "RatingResponseReader.h"

#include <climits>
#include <cwctype>
#include <string>

#include <pugixml.hpp>

#include "TRVUtilities/XmlWellFormed.h"

namespace VostrelUtil {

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

int ReadRatingResponse(const void* data, std::size_t size, std::vector<RatedFile>& files,
                       std::wstring& why) {
    if (size > kMaxRatingResponseBytes) {
        why = L"the file is larger than " + std::to_wstring(kMaxRatingResponseBytes) + L" bytes";
        return 0;
    }
    // pugixml alone would take the first of two roots, drop text after the
    // root and read invalid UTF-8 its own way: only a well-formed document
    // is read, as its root element in UTF-8.
    std::string element;
    if (!TRVUtilities::CheckXmlWellFormed(data, size, &element, why)) return 0;
    pugi::xml_document document;
    const pugi::xml_parse_result parsed = document.load_buffer(
        element.data(), element.size(), pugi::parse_default, pugi::encoding_utf8);
    if (!parsed) {
        why = pugi::as_wide(parsed.description()) + L" (offset " + std::to_wstring(parsed.offset) +
              L")";
        return 0;
    }
    const pugi::xml_node root = document.first_child();
    if (!root || std::wstring(root.name()) != L"ZPRResponse") {
        why = L"no ZPRResponse root";
        return 0;
    }
    std::vector<RatedFile> taken;
    for (pugi::xml_node candidate = root.first_child(); candidate;
         candidate = candidate.next_sibling()) {
        if (candidate.type() != pugi::node_element) continue;
        const pugi::xml_attribute md5 = candidate.attribute(L"md5");
        const pugi::xml_attribute sha1 = candidate.attribute(L"sha1");
        const pugi::xml_attribute rating = candidate.attribute(L"rating");
        if (!md5 || !sha1 || !rating) continue;
        const int value = ParseRatingText(rating.value());
        if (value < 0 || value > 4) continue;
        taken.push_back(
            RatedFile{md5.value(), sha1.value(), candidate.attribute(L"vresult").value(), value});
    }
    files.swap(taken);
    return 1;
}

}  // namespace VostrelUtil
