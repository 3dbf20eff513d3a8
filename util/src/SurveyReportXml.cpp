#include "SurveyReportXml.h"

#include <tinyxml.h>

#include <cstdio>
#include <new>

#include "TRVUtilities/Text.h"
#include "VostrelUtil/XmlText.h"

namespace VostrelUtil {
namespace SurveyXml {

std::string SanitizeXmlText(const std::wstring& text) { return XmlSafeUtf8(text); }

std::string Utf8(const std::wstring& text) { return TRVUtilities::WideToUtf8(text); }

TiXmlDocument* NewSurveyDocument(TiXmlElement** root) {
    auto* document = new (std::nothrow) TiXmlDocument();
    if (!document) return nullptr;
    auto* declaration = new (std::nothrow) TiXmlDeclaration("1.0", "UTF-8", "");
    auto* element = new (std::nothrow) TiXmlElement("VostrelSurvey");
    if (!declaration || !element) {
        delete declaration;
        delete element;
        delete document;
        return nullptr;
    }
    document->LinkEndChild(declaration);
    element->SetAttribute("version", "2.3.4");
    document->LinkEndChild(element);
    if (root) *root = element;
    return document;
}

TiXmlElement* AppendElement(TiXmlNode* parent, const char* name) {
    auto* element = new (std::nothrow) TiXmlElement(name);
    if (!element) return nullptr;
    parent->LinkEndChild(element);
    return element;
}

TiXmlElement* AppendText(TiXmlNode* parent, const char* name, const std::string& text) {
    TiXmlElement* element = AppendElement(parent, name);
    if (!element) return nullptr;
    if (auto* child = new (std::nothrow) TiXmlText(text)) element->LinkEndChild(child);
    return element;
}

TiXmlElement* AppendFileData(TiXmlNode* parent, const FileTimes& times, int withDigests,
                             const std::string& md5, const std::string& sha1,
                             const std::string& sha256) {
    TiXmlElement* data = AppendElement(parent, "FileData");
    if (!data) return nullptr;
    AppendText(data, "Size", Utf8(times.size));
    AppendText(data, "Created", Utf8(times.created));
    AppendText(data, "Modified", Utf8(times.modified));
    AppendText(data, "Accessed", Utf8(times.accessed));
    if (withDigests) {
        AppendText(data, "MD5", md5);
        AppendText(data, "SHA1", sha1);
        AppendText(data, "SHA256", sha256);
    }
    return data;
}

TiXmlElement* AppendMetaData(TiXmlNode* parent, const std::wstring* const (&texts)[10]) {
    static const char* const kNames[10] = {
        "FileVersion",  "Description",     "Copyright",        "Comments",    "CompanyName",
        "InternalName", "LegalTrademarks", "OriginalFilename", "ProductName", "ProductVersion"};
    TiXmlElement* meta = AppendElement(parent, "MetaData");
    if (!meta) return nullptr;
    for (int i = 0; i < 10; ++i) {
        AppendText(meta, kNames[i], texts[i] ? SanitizeXmlText(*texts[i]) : std::string());
    }
    return meta;
}

TiXmlElement* AppendSigner(TiXmlNode* parent, const char* name, const std::wstring& signerName,
                           const std::wstring& email, const std::wstring& signingTime) {
    TiXmlElement* signer = AppendElement(parent, name);
    if (!signer) return nullptr;
    AppendText(signer, "Name", Utf8(signerName));
    AppendText(signer, "EMail", Utf8(email));
    AppendText(signer, "SigningTime", Utf8(signingTime));
    return signer;
}

void SetVerifyValues(TiXmlElement* verify, int key, int rating, const std::string& md5,
                     const std::string& sha1) {
    verify->SetAttribute("key", key);
    verify->SetAttribute("rating", rating);
    AppendText(verify, "MD5", md5);
    AppendText(verify, "SHA1", sha1);
}

int SaveDocument(const TiXmlDocument& document, const std::wstring& path) {
    // Opened by its wide name, so a path outside the ANSI code page works;
    // text mode as the XML library itself would open it.
    FILE* file = _wfopen(path.c_str(), L"w");
    if (!file) return 0;
    const bool written = document.SaveFile(file);
    const bool closed = fclose(file) == 0;
    return written && closed ? 1 : 0;
}

}  // namespace SurveyXml
}  // namespace VostrelUtil
