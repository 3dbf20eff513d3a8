#include "process/WebLookups.h"

#include "TRVUtilities/ServerAddress.h"
#include "VostrelUtil/FileHashes.h"
#include "autorun/AutorunList.h"
#include "views/LoadPointLabels.h"
#include "views/ReportModel.h"

namespace {

std::wstring Address(const wchar_t* valueName, const wchar_t* defaultHost,
                     const std::wstring& pathAndQuery) {
    std::wstring host = TRVUtilities::ReadServerHost(valueName, defaultHost);
    return NormalizeUrlForBrowser(L"https://" + host + pathAndQuery);
}

std::wstring Wide(const std::string& ascii) { return std::wstring(ascii.begin(), ascii.end()); }

}  // namespace

std::wstring PercentEncodeWord(const std::wstring& text) {
    std::string utf8;
    if (!text.empty()) {
        int size = WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                       nullptr, 0, nullptr, nullptr);
        if (size > 0) {
            utf8.resize(static_cast<size_t>(size));
            WideCharToMultiByte(CP_UTF8, 0, text.data(), static_cast<int>(text.size()),
                                utf8.data(), size, nullptr, nullptr);
        }
    }
    static const wchar_t kHex[] = L"0123456789ABCDEF";
    std::wstring out;
    out.reserve(utf8.size() * 3);
    for (unsigned char c : utf8) {
        bool unreserved = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                          (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_' || c == '~';
        if (unreserved) {
            out += static_cast<wchar_t>(c);
        } else {
            out += L'%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

std::wstring BuildWebSearchUrl(const std::wstring& first, const std::wstring& second) {
    return Address(TRVUtilities::ServerValue::WebSearch, kWebSearchHost,
                   L"/search?q=" + PercentEncodeWord(first) + L"%20" + PercentEncodeWord(second));
}

std::wstring BuildRatingSearchUrl(const std::wstring& sha1) {
    return Address(TRVUtilities::ServerValue::RatingSearch, kRatingSearchHost,
                   L"/zpr-live/zpr_search.php?search=" + PercentEncodeWord(sha1));
}

std::wstring BuildFileReportUrl(const std::wstring& fileName) {
    return Address(TRVUtilities::ServerValue::FileReport, kFileReportHost,
                   L"/file_report/" + PercentEncodeWord(fileName) + L".html");
}

std::wstring FileNameOfPath(const std::wstring& path) {
    size_t slash = path.rfind(L'\\');
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

bool SplitRatingTooltip(const std::wstring& tooltip, std::wstring& first, std::wstring& second) {
    size_t colon = tooltip.find(L':');
    if (colon == std::wstring::npos) return false;
    first = tooltip.substr(0, colon);
    second = tooltip.substr(colon + 1);
    return true;
}

int LookUpVerdictOnWeb(const std::wstring& tooltip, VostrelWindow::IUrlOpener& opener) {
    std::wstring first, second;
    if (!SplitRatingTooltip(tooltip, first, second)) return 0;
    std::wstring url = BuildWebSearchUrl(first, second);
    if (url.empty()) return 0;
    OpenUrl(url, opener);
    return 1;
}

int LookUpRowOnWeb(const ReportRecord* record, int column, VostrelWindow::IUrlOpener& opener) {
    const LoadPointRowData* data = AutorunList::GetRowLoadPoint(record);
    if (!data) return 0;
    int opened = 0;
    auto open = [&](const std::wstring& url) {
        if (url.empty()) return;
        OpenUrl(url, opener);
        ++opened;
    };
    if (column == kColumnRating) {
        const ReportCell* cell = record->Cell(kColumnRating);
        return cell ? LookUpVerdictOnWeb(cell->Tooltip(), opener) : 0;
    }
    std::wstring path;
    if (!AutorunList::GetTargetFilePath(*data, path)) return 0;
    VostrelUtil::FileHashSet hashes;
    hashes.AddHashKind(VostrelUtil::HASH_KIND_MD5);
    hashes.AddHashKind(VostrelUtil::HASH_KIND_SHA1);
    if (!hashes.ComputeHashes(path)) return 0;
    open(BuildWebSearchUrl(FileNameOfPath(path),
                           Wide(hashes.GetHashText(VostrelUtil::HASH_KIND_MD5))));
    open(BuildRatingSearchUrl(Wide(hashes.GetHashText(VostrelUtil::HASH_KIND_SHA1))));
    return opened;
}
