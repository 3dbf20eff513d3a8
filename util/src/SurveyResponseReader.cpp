#include "SurveyResponseReader.h"

#include <tinyxml.h>

#include <cstdlib>

#include "TRVUtilities/XmlGuard.h"
#include "TRVUtilities/XmlWellFormed.h"

namespace VostrelUtil {

namespace {

// Fills the rating from one "Response" element; 0 without "to" or "rating".
int ExtractRatingInfo(const TiXmlElement* element, SurveyRating& rating) {
    const char* to = element->Attribute("to");
    if (!to) return 0;
    const char* value = element->Attribute("rating");
    if (!value) return 0;
    rating.clientEntryKey = static_cast<int>(std::strtol(to, nullptr, 10));
    rating.rating = static_cast<int>(std::strtol(value, nullptr, 10));
    rating.comment.clear();
    if (const TiXmlElement* comment = element->FirstChildElement("Comment")) {
        const TiXmlNode* child = comment->FirstChild();
        if (child && child->ToText()) rating.comment = child->Value();
    }
    return 1;
}

}  // namespace

int ReadSurveyResponse(const void* data, std::size_t size, std::vector<SurveyRating>& ratings,
                       std::wstring& why) {
    // The root element alone, in UTF-8 with LF line ends: TinyXML reads no
    // UTF-16 and misreads what the check leaves out.
    std::string root;
    if (!TRVUtilities::CheckXmlWellFormed(data, size, &root, why)) return 0;
    // The check keeps TinyXML's recursion shallow; what remains is the one
    // character TinyXML drops where it skips white space.
    if (TRVUtilities::CheckTinyXmlInput(root.data(), root.size()) !=
        TRVUtilities::XmlGuardResult::Fine) {
        why = L"a U+FEFF inside the document, which TinyXML would drop";
        return 0;
    }
    TiXmlDocument document;
    document.Parse(root.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document.Error()) {
        why = L"TinyXML refused the document (error " + std::to_wstring(document.ErrorId()) + L")";
        return 0;
    }
    const TiXmlElement* response = document.FirstChildElement("VostrelResponse");
    if (!response) {
        why = L"no VostrelResponse root";
        return 0;
    }
    std::vector<SurveyRating> taken;
    for (const TiXmlElement* element = response->FirstChildElement("Response"); element;
         element = element->NextSiblingElement("Response")) {
        SurveyRating rating;
        if (ExtractRatingInfo(element, rating)) taken.push_back(std::move(rating));
    }
    ratings.swap(taken);
    return 1;
}

}  // namespace VostrelUtil
