#include "TRVUtilities/WholeAnswer.h"

#include <cerrno>
#include <cwchar>
#include <cwctype>
#include <utility>

#include "TRVUtilities/Deadline.h"

namespace TRVUtilities {

AnswerEnd JudgeAnswerEnd(const AnswerFrame& frame, unsigned long long received) {
    // A coding frames the body itself (the length header then frames
    // nothing), and no coding is one a server may use for these requests.
    if (frame.transferCoded || frame.contentCoded) return AnswerEnd::Coded;
    if (frame.noBody) return received == 0 ? AnswerEnd::Whole : AnswerEnd::Short;
    if (!frame.hasLength) return AnswerEnd::Whole;
    return frame.lengthReadable && received == frame.length ? AnswerEnd::Whole : AnswerEnd::Short;
}

namespace {

// Blanks and tabs around a header's value are not part of it (optional
// whitespace, RFC 9110 5.5).
bool IsBlank(wchar_t c) {
    return c == L' ' || c == L'\t';
}

std::wstring TrimBlanks(const std::wstring& text) {
    size_t from = 0, to = text.size();
    while (from < to && IsBlank(text[from])) ++from;
    while (to > from && IsBlank(text[to - 1])) --to;
    return text.substr(from, to - from);
}

}  // namespace

bool ReadContentLength(const std::wstring& value, unsigned long long& length) {
    const std::wstring text = TrimBlanks(value);
    if (text.empty() || text[0] < L'0' || text[0] > L'9') return false;
    wchar_t* end = nullptr;
    errno = 0;
    const unsigned long long read = wcstoull(text.c_str(), &end, 10);
    if (*end != L'\0' || errno == ERANGE) return false;
    length = read;
    return true;
}

bool ContentLengthsAgree(const std::wstring& rawHead) {
    static const wchar_t kName[] = L"content-length";
    constexpr size_t kNameSize = sizeof(kName) / sizeof(kName[0]) - 1;
    bool seen = false;
    std::wstring first;
    size_t start = 0;
    while (start < rawHead.size()) {
        size_t end = rawHead.find(L"\r\n", start);
        if (end == std::wstring::npos) end = rawHead.size();
        const size_t colon = rawHead.find(L':', start);
        if (colon == kNameSize + start && colon < end) {
            bool named = true;
            for (size_t i = 0; i < kNameSize && named; ++i)
                named = towlower(rawHead[start + i]) == kName[i];
            if (named) {
                std::wstring value = TrimBlanks(rawHead.substr(colon + 1, end - colon - 1));
                if (seen && value != first) return false;
                seen = true;
                first = std::move(value);
            }
        }
        start = end + 2;
    }
    return true;
}

bool IsReadableHttpVersion(const std::wstring& version) {
    return version == L"HTTP/1.1" || version == L"HTTP/1.0";
}

namespace {

bool QueryText(HINTERNET request, DWORD info, std::wstring& text) {
    wchar_t buffer[64] = {};
    DWORD size = sizeof(buffer) - sizeof(wchar_t);
    if (!WinHttpQueryHeaders(request, info, WINHTTP_HEADER_NAME_BY_INDEX, buffer, &size,
                             WINHTTP_NO_HEADER_INDEX))
        return false;
    text.assign(buffer, size / sizeof(wchar_t));
    return true;
}

}  // namespace

bool ReadAnswerFrame(HINTERNET request, AnswerFrame& frame) {
    DWORD status = 0, size = sizeof(status);
    std::wstring version;
    if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_STATUS_CODE | WINHTTP_QUERY_FLAG_NUMBER,
                             WINHTTP_HEADER_NAME_BY_INDEX, &status, &size,
                             WINHTTP_NO_HEADER_INDEX) ||
        status == 0 || !QueryText(request, WINHTTP_QUERY_VERSION, version) ||
        !IsReadableHttpVersion(version))
        return false;
    AnswerFrame read;
    read.noBody = status < 200 || status == 204 || status == 304;
    std::wstring text;
    if (QueryText(request, WINHTTP_QUERY_CONTENT_LENGTH, text)) {
        read.hasLength = true;
        read.lengthReadable = ReadContentLength(text, read.length);
    } else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        // A length too long for any number is no length that could be met.
        read.hasLength = true;
        read.lengthReadable = false;
    }
    // A second Content-Length that differs from the first (which alone the
    // query above gives) leaves no length that could be met.
    std::wstring head;
    if (read.hasLength && (!ReadRawAnswerHead(request, head) || !ContentLengthsAgree(head)))
        read.lengthReadable = false;
    read.transferCoded = QueryText(request, WINHTTP_QUERY_TRANSFER_ENCODING, text) ||
                         GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    if (QueryText(request, WINHTTP_QUERY_CONTENT_ENCODING, text)) {
        for (wchar_t& c : text) c = static_cast<wchar_t>(towlower(c));
        read.contentCoded = text != L"identity";
    } else {
        read.contentCoded = GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    }
    frame = read;
    return true;
}

HINTERNET OpenHttp10Request(HINTERNET connection, const wchar_t* verb, const std::wstring& path,
                            bool secure) {
    HINTERNET request =
        WinHttpOpenRequest(connection, verb, path.c_str(), kHttpRequestVersion, WINHTTP_NO_REFERER,
                           WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0);
    if (!request) return nullptr;
    CapWinHttpHead(request);
    DWORD never = WINHTTP_OPTION_REDIRECT_POLICY_NEVER;
    WinHttpSetOption(request, WINHTTP_OPTION_REDIRECT_POLICY, &never, sizeof(never));
    DWORD disable = WINHTTP_DISABLE_REDIRECTS;
    WinHttpSetOption(request, WINHTTP_OPTION_DISABLE_FEATURE, &disable, sizeof(disable));
    return request;
}

}  // namespace TRVUtilities
