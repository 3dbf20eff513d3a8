#include "TarvoResponse.h"

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>

#include "KelmarHttpUtil/KelHttp.h"
#include "TRVUtilities/Text.h"
#include "TRVUtilities/WireText.h"
#include "TRVUtilities/XmlGuard.h"
#include "TarvoNet/TarvoNet.h"

namespace TarvoNet {

int LeadingInt(const char* text) {
    int value = 0;
    if (!text || std::sscanf(text, "%d", &value) != 1) return 0;
    return value;
}

int TarvoResponse::Parse(KelHttpRequest& request) {
    const unsigned int length = request.GetResponseLength();
    if (length == 0) return TarvoEmptyAnswer;
    if (length >= kMaxAnswerBytes) return TarvoAnswerTooLarge;
    std::unique_ptr<char[]> text(new (std::nothrow) char[length + 1]);
    if (!text) return TarvoReadFailed;
    unsigned int got = 0;
    const unsigned int read = request.Read(text.get(), length, got);
    if (read == KelHttpCode::NoMemory) return TarvoOutOfMemory;
    if (read != KelHttpCode::Success) return TarvoReadFailed;
    return ParseText(text.get(), got);
}

int TarvoResponse::ParseText(const char* text, size_t size) {
    type_ = 0;
    response_ = nullptr;
    document_.Clear();
    if (size == 0) return TarvoEmptyAnswer;
    if (size >= kMaxAnswerBytes) return TarvoAnswerTooLarge;
    // TinyXML descends once per level: a deep or attribute-laden answer is
    // refused before it can exhaust the stack or the time.
    if (TRVUtilities::CheckTinyXmlInput(text, size) != TRVUtilities::XmlGuardResult::Fine)
        return TarvoNotXml;
    // TinyXML decodes bytes that are no UTF-8 into something else (an
    // overlong zero into U+0000, which then cuts the text): a malformed
    // answer is refused whole rather than read as another one.
    if (!TRVUtilities::IsStandardUtf8(text, size)) return TarvoNotXml;
    // TinyXML reads up to the terminating zero.
    std::string terminated(text, size);
    document_.Parse(terminated.c_str(), nullptr, TIXML_ENCODING_UTF8);
    if (document_.Error()) return TarvoNotXml;
    const TiXmlElement* response = document_.FirstChildElement("Response");
    if (!response) return TarvoNoResponse;
    const char* type = response->Attribute("type");
    if (!type) return TarvoNoResponse;
    response_ = response;
    type_ = LeadingInt(type);
    return TarvoSuccess;
}

const TiXmlElement* TarvoResponse::FindChild(const char* name) const {
    return response_ ? response_->FirstChildElement(name) : nullptr;
}

std::wstring TarvoResponse::GetChildText(const char* name) const {
    const TiXmlElement* child = FindChild(name);
    if (!child) return std::wstring();
    const TiXmlNode* first = child->FirstChild();
    if (!first || !first->ToText()) return std::wstring();
    return TRVUtilities::Utf8ToWide(first->Value());
}

namespace {

// Error code 5 means the console no longer knows this computer.
int ErrorCodeResult(const TarvoResponse& response) {
    const std::wstring code = response.GetChildText("ErrorCode");
    if (code.empty()) return TarvoConsoleError;
    wchar_t* end = nullptr;
    return std::wcstol(code.c_str(), &end, 10) == 5 && end != code.c_str() ? TarvoRevoked
                                                                           : TarvoConsoleError;
}

}  // namespace

int AnswerResult(AnswerRule rule, const TarvoResponse& response) {
    const int type = response.GetType();
    switch (rule) {
        case AnswerRule::Acknowledgement:
            if (type == 1) return TarvoSuccess;
            return type == 0 ? ErrorCodeResult(response) : TarvoBadData;
        case AnswerRule::DataInType1:
            if (type == 1) return kReadData;
            return type == 0 ? ErrorCodeResult(response) : TarvoUnexpectedType;
        case AnswerRule::ListInType2:
            if (type == 2) return kReadData;
            return type == 0 ? ErrorCodeResult(response) : TarvoUnexpectedType;
        case AnswerRule::NoErrorCode:
            return type == 1 ? kReadData : TarvoUnexpectedType;
    }
    return TarvoUnexpectedType;
}

}  // namespace TarvoNet
