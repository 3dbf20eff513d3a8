// The "Vostrel.URL" stream of a downloaded file: where it came from, who
// downloaded it and when. UTF-16 little-endian units only, three lines
// separated by single line feeds, no byte-order mark, nothing after the time.

#include <windows.h>

#include <string>
#include <vector>

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"
#include "VostrelUtil/LoadPointHelpers.h"

namespace VostrelUtil {

namespace {

std::wstring StreamPath(const std::wstring& filePath) {
    return filePath + L":Vostrel.URL";
}

}  // namespace

int ParseDownloadData(const std::wstring& data, std::wstring* first, std::wstring* second,
                      std::wstring* third) {
    std::vector<std::wstring> parts;
    size_t start = 0;
    for (;;) {
        size_t lf = data.find(L'\n', start);
        parts.push_back(
            data.substr(start, lf == std::wstring::npos ? std::wstring::npos : lf - start));
        if (lf == std::wstring::npos) break;
        start = lf + 1;
    }
    if (parts.size() < 3) return 0;
    if (first) *first = parts[0];
    if (second) *second = parts[1];
    if (third) *third = parts[2];
    return 1;
}

std::wstring ComposeDownloadData(const std::wstring& url, const std::wstring& user,
                                 const std::wstring& timeText) {
    return url + L'\n' + user + L'\n' + timeText;
}

int GetVostrelTrackerData(const std::wstring& filePath, std::wstring* first, std::wstring* second,
                          std::wstring* third) {
    std::wstring content;
    {
        TRVUtilities::UniqueFile stream(::CreateFileW(
            StreamPath(filePath).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
        if (!stream) return 0;
        BYTE chunk[518];
        DWORD read = 0;
        while (::ReadFile(stream.get(), chunk, sizeof(chunk), &read, nullptr) && read > 0) {
            content.append(reinterpret_cast<const wchar_t*>(chunk), read / 2);
        }
    }
    return ParseDownloadData(content, first, second, third);
}

int WriteDownloadOriginStream(const std::wstring& filePath, const std::wstring& url,
                              const std::wstring& user) {
    const std::wstring content = ComposeDownloadData(url, user, TRVUtilities::FormatLogTime(1));
    // CREATE_ALWAYS: a second tagging replaces the whole stream.
    TRVUtilities::UniqueFile stream(::CreateFileW(StreamPath(filePath).c_str(), GENERIC_WRITE, 0,
                                                  nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                                                  nullptr));
    if (!stream) return 0;
    const DWORD bytes = static_cast<DWORD>(content.size() * sizeof(wchar_t));
    DWORD written = 0;
    return ::WriteFile(stream.get(), content.data(), bytes, &written, nullptr) && written == bytes
               ? 1
               : 0;
}

}  // namespace VostrelUtil
