#include "update/UpdateAnswer.h"

#include <list>
#include <vector>

#include "TRVUtilities/PatchFolder.h"
#include "TRVUtilities/Text.h"

namespace {

constexpr size_t kMaxVersionNumbers = 8;
constexpr size_t kMaxVersionDigits = 9;

bool ParseVersion(const std::wstring& text, std::vector<unsigned long>& numbers) {
    numbers.clear();
    size_t start = 0;
    for (;;) {
        size_t dot = text.find(L'.', start);
        const std::wstring part =
            text.substr(start, dot == std::wstring::npos ? std::wstring::npos : dot - start);
        if (part.empty() || part.size() > kMaxVersionDigits ||
            part.find_first_not_of(L"0123456789") != std::wstring::npos)
            return false;
        numbers.push_back(std::wcstoul(part.c_str(), nullptr, 10));
        if (numbers.size() > kMaxVersionNumbers) return false;
        if (dot == std::wstring::npos) return true;
        start = dot + 1;
    }
}

}  // namespace

bool CompareVersions(const std::wstring& a, const std::wstring& b, int& order) {
    std::vector<unsigned long> left, right;
    if (!ParseVersion(a, left) || !ParseVersion(b, right)) return false;
    const size_t count = left.size() > right.size() ? left.size() : right.size();
    for (size_t i = 0; i < count; ++i) {
        const unsigned long x = i < left.size() ? left[i] : 0;
        const unsigned long y = i < right.size() ? right[i] : 0;
        if (x != y) {
            order = x < y ? -1 : 1;
            return true;
        }
    }
    order = 0;
    return true;
}

bool IsOfferFlagSet(const std::wstring& flag) {
    return TRVUtilities::TrimW(flag) == L"1";
}

UpdateVerdict ReadUpdateAnswer(const std::wstring& answer, const std::wstring& currentVersion,
                               UpdateOffer& offer) {
    std::list<std::wstring> fields;
    TRVUtilities::SplitText(answer, L'|', fields);
    if (fields.size() != 4) return UpdateVerdict::Malformed;
    std::vector<std::wstring> field(fields.begin(), fields.end());
    int order = 0;
    if (!CompareVersions(field[0], currentVersion, order)) return UpdateVerdict::Malformed;
    // An older build is no update: installing it would bring back what a
    // newer one mended.
    if (order <= 0) return UpdateVerdict::UpToDate;
    // The name travels to the updater's command line and into a folder path.
    if (!TRVUtilities::IsPlainUpdateFileName(field[2])) return UpdateVerdict::Malformed;
    offer.version = field[0];
    offer.link = field[1];
    offer.patchName = field[2];
    offer.offerNow = IsOfferFlagSet(field[3]);
    return UpdateVerdict::Offer;
}
