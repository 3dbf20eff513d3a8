#pragma once
// The update server's answer: four fields separated by "|" (newest version,
// download page, patch file name, offer flag), and what the window makes of
// it.

#include <string>

// The version of this program, compared with the offered one.
constexpr wchar_t kCurrentVersion[] = L"2.3.4";

struct UpdateOffer {
    std::wstring version;
    std::wstring link;
    std::wstring patchName;
    bool offerNow = false;
};

enum class UpdateVerdict {
    // Not four fields, a version that is no dotted number, or a patch name
    // that is no plain file name.
    Malformed,
    // The offered version is not higher than this one.
    UpToDate,
    Offer,
};

// Compares dotted decimal versions number by number ("2.10" above "2.9", a
// missing number counts as 0). false (order untouched) when either is not
// 1 to 8 numbers of 1 to 9 digits joined by single dots.
bool CompareVersions(const std::wstring& a, const std::wstring& b, int& order);

// The offer flag: "1" once spaces, tabs and line ends around it are gone.
bool IsOfferFlagSet(const std::wstring& flag);

// Reads the answer against the current version; the offer is filled only
// for Offer.
UpdateVerdict ReadUpdateAnswer(const std::wstring& answer, const std::wstring& currentVersion,
                               UpdateOffer& offer);
