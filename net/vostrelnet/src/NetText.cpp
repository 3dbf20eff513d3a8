// The pure pieces of VostrelNet: request paths, the multipart frame, the
// report answer's lines and the local-fact texts.

#include "NetKit.h"

#include <lm.h>

#include <cstdlib>
#include <cstring>
#include <ctime>

#include "TRVUtilities/Text.h"

namespace VostrelNetKit {

std::wstring BuildUpdatePath(int productType, const std::wstring& version,
                             const std::wstring& language) {
    return L"/update_check?current_version=" + version + L"&product_type=" +
           TRVUtilities::IntToTextW(productType) + L"&lang=" + language;
}

std::wstring BuildRatingCheckPath(const std::wstring& path, const std::wstring& guid) {
    return path + L"?zpr_check=1" + L"&guid=" + guid;
}

void UpdateServerOf(int productType, const wchar_t*& valueName, const wchar_t*& defaultHost) {
    if (productType == 3) {
        valueName = TRVUtilities::ServerValue::ConsoleUpdate;
        defaultHost = kConsoleUpdateHost;
    } else {
        valueName = TRVUtilities::ServerValue::Update;
        defaultHost = kUpdateHost;
    }
}

std::string MakeBoundary() {
    srand(static_cast<unsigned int>(time(nullptr)));
    std::string boundary(27, '-');
    for (int i = 0; i < 13; ++i) boundary += static_cast<char>('0' + rand() % 10);
    return boundary;
}

const char* ContentTypeOf(int kind) {
    switch (kind) {
        case FileKindXml:
            return "text/xml";
        case FileKindGzip:
            return "application/x-gzip";
        default:
            return "";
    }
}

std::string MultipartHead(const std::string& boundary, const std::string& fileName, int kind) {
    return "--" + boundary + "\r\n" + "Content-Disposition: form-data; name=\"file\"; filename=\"" +
           fileName + "\"\r\n" + "Content-Type: " + ContentTypeOf(kind) + "\r\n\r\n";
}

std::string MultipartTail(const std::string& boundary) {
    return "\r\n--" + boundary + "--\r\n";
}

int UploadRangeUpper(unsigned long long fileSize) {
    return static_cast<int>(fileSize / kUploadPiece + 1);
}

std::list<std::wstring> SplitAnswerLines(const std::string& answer) {
    std::list<std::string> pieces;
    TRVUtilities::SplitTextA(answer, "\n", pieces);
    std::list<std::wstring> lines;
    for (const std::string& piece : pieces) lines.push_back(TRVUtilities::Utf8ToWide(piece));
    return lines;
}

std::wstring FormatPhysicalAddress(const BYTE* bytes, DWORD length) {
    return TRVUtilities::BytesToHex(bytes, length, L"-");
}

int ApplyJoinStatus(int joinStatus, const wchar_t* joinedName, std::wstring& name,
                    int& isWorkgroup) {
    if (joinStatus != NetSetupWorkgroupName && joinStatus != NetSetupDomainName) return 0;
    name = joinedName ? joinedName : L"";
    isWorkgroup = joinStatus == NetSetupWorkgroupName ? 1 : 0;
    return 1;
}

void AppendUpToZero(std::string& text, const char* data, size_t length) {
    const void* zero = memchr(data, 0, length);
    text.append(data, zero ? static_cast<const char*>(zero) - data : length);
}

bool RedirectPathOnServer(const std::wstring& location, const TRVUtilities::ServerAddress& server,
                          bool secure, std::wstring& path) {
    if (location.size() >= 1 && location[0] == L'/') {
        if (location.size() >= 2 && location[1] == L'/') return false;  // another host
        path = location;
        return true;
    }
    const std::wstring scheme = secure ? L"https://" : L"http://";
    if (location.size() < scheme.size() ||
        _wcsnicmp(location.c_str(), scheme.c_str(), scheme.size()) != 0)
        return false;
    const size_t start = scheme.size();
    size_t end = location.find_first_of(L"/?#", start);
    if (end == std::wstring::npos) end = location.size();
    const std::wstring authority = location.substr(start, end - start);
    if (authority.empty() || authority.find(L'@') != std::wstring::npos) return false;
    std::wstring host = authority;
    unsigned long port = secure ? 443 : 80;
    const size_t colon = authority.rfind(L':');
    if (colon != std::wstring::npos && authority.find(L']', colon) == std::wstring::npos) {
        host = authority.substr(0, colon);
        const std::wstring digits = authority.substr(colon + 1);
        if (digits.empty() || digits.size() > 5 ||
            digits.find_first_not_of(L"0123456789") != std::wstring::npos)
            return false;
        port = std::wcstoul(digits.c_str(), nullptr, 10);
    }
    if (_wcsicmp(host.c_str(), server.host.c_str()) != 0 || port != server.port) return false;
    path = end < location.size() ? location.substr(end) : L"/";
    if (path[0] != L'/') path.insert(0, 1, L'/');
    return true;
}

}  // namespace VostrelNetKit
