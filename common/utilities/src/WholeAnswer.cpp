#include "TRVUtilities/WholeAnswer.h"

#include <cwchar>

#include "TRVUtilities/XmlWellFormed.h"

namespace TRVUtilities {

AnswerEnd JudgeAnswerEnd(const AnswerFrame& frame, unsigned long long received) {
    // With a coding the length header frames nothing (the coding wins), and a
    // head that carries both is ambiguous: its length proves nothing.
    if (frame.noBody) return received == 0 ? AnswerEnd::Whole : AnswerEnd::Short;
    if (frame.transferCoded) return AnswerEnd::Unseen;
    if (!frame.hasLength) return AnswerEnd::Whole;
    return frame.lengthReadable && received == frame.length ? AnswerEnd::Whole : AnswerEnd::Short;
}

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

bool AllDigits(const char* data, std::size_t size) {
    if (size == 0) return false;
    for (std::size_t i = 0; i < size; ++i)
        if (!IsDigit(data[i])) return false;
    return true;
}

bool IsIpv4(const char* data, std::size_t size) {
    int parts = 0;
    std::size_t i = 0;
    while (parts < 4) {
        std::size_t start = i;
        unsigned value = 0;
        while (i < size && IsDigit(data[i]) && i - start < 3)
            value = value * 10 + (data[i++] - '0');
        if (i == start || value > 255 || (i < size && IsDigit(data[i]))) return false;
        ++parts;
        if (parts < 4) {
            if (i >= size || data[i] != '.') return false;
            ++i;
        }
    }
    return i == size;
}

bool IsFieldsOfFour(const char* data, std::size_t size) {
    int bars = 0;
    for (std::size_t i = 0; i < size; ++i)
        if (data[i] == '|') ++bars;
    return bars == 3;
}

}  // namespace

bool HasAnswerForm(AnswerForm form, const char* data, std::size_t size) {
    switch (form) {
        case AnswerForm::Unmarked:
            return true;
        case AnswerForm::XmlDocument: {
            std::wstring why;
            return size > 0 && CheckXmlWellFormed(data, size, nullptr, why);
        }
        case AnswerForm::DecimalNumber:
            return AllDigits(data, size);
        case AnswerForm::Ipv4Address:
            return IsIpv4(data, size);
        case AnswerForm::FieldsOfFour:
            return IsFieldsOfFour(data, size);
        case AnswerForm::Text:
            return false;
    }
    return false;
}

bool IsWholeAnswer(const AnswerFrame& frame, unsigned long long received, AnswerForm form,
                   const char* data, std::size_t size) {
    if (form != AnswerForm::Unmarked && (received == 0 || size == 0)) return false;
    switch (JudgeAnswerEnd(frame, received)) {
        case AnswerEnd::Whole:
            return true;
        case AnswerEnd::Short:
            return false;
        case AnswerEnd::Unseen:
            return HasAnswerForm(form, data, size) && form != AnswerForm::Unmarked;
    }
    return false;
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
        wchar_t* end = nullptr;
        read.length = wcstoull(text.c_str(), &end, 10);
        read.lengthReadable = !text.empty() && text[0] >= L'0' && text[0] <= L'9' && *end == L'\0';
    } else if (GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
        // A length too long for any number is no length that could be met.
        read.hasLength = true;
        read.lengthReadable = false;
    }
    read.transferCoded = QueryText(request, WINHTTP_QUERY_TRANSFER_ENCODING, text) ||
                         GetLastError() == ERROR_INSUFFICIENT_BUFFER;
    frame = read;
    return true;
}

}  // namespace TRVUtilities
