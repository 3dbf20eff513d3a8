#pragma once
// The survey response read from its bytes: well-formedness, limits and the
// rated entries. Pure code (TinyXML and the standard library only), so the
// same reader also runs natively under the fuzzer.

#include <cstddef>
#include <string>
#include <vector>

namespace VostrelUtil {

// One "Response" element: the report's entry key, the rating as given and
// the comment's text in UTF-8 (empty without one).
struct SurveyRating {
    int clientEntryKey = 0;
    int rating = 0;
    std::string comment;
};

// 1 and the usable "Response" elements of the "VostrelResponse" root in
// document order when the bytes are one well-formed XML document in UTF-8 or
// UTF-16 (XmlWellFormed.h) with that root; 0 and the reason otherwise
// (ratings untouched). An element without "to" or "rating" is skipped.
int ReadSurveyResponse(const void* data, std::size_t size, std::vector<SurveyRating>& ratings,
                       std::wstring& why);

}  // namespace VostrelUtil
