#pragma once
// The rating response read from its bytes: well-formedness, limits and the
// rated files. Pure code (pugixml and the standard library only), so the
// same reader also runs natively under the fuzzer.

#include <cstddef>
#include <string>
#include <vector>

namespace VostrelUtil {

// A response file above this size is refused unread: one rated file takes
// about 150 bytes, so this holds some 50,000.
constexpr std::size_t kMaxRatingResponseBytes = 8u * 1024 * 1024;

struct RatedFile {
    std::wstring md5;
    std::wstring sha1;
    std::wstring vresult;
    int rating = 0;
};

// 1 and the rated files in file order when the bytes are one well-formed XML
// document in UTF-8 or UTF-16 (XmlWellFormed.h) whose root is "ZPRResponse";
// 0 and the reason otherwise (files untouched).
int ReadRatingResponse(const void* data, std::size_t size, std::vector<RatedFile>& files,
                       std::wstring& why);

// The rating text as the service writes it: leading white space and a sign
// allowed, digits up to the first non-digit, no digits 0; beyond the 32-bit
// range the range's end.
int ParseRatingText(const std::wstring& text);

}  // namespace VostrelUtil
