#include "SurveyReportXml.h"

#include <tinyxml.h>

#include <cstdio>
#include <new>

#include "TRVUtilities/Text.h"
#include "VostrelUtil/XmlText.h"

namespace VostrelUtil {
namespace SurveyXml {

std::string SanitizeXmlText(const std::wstring& text) { return XmlSafeUtf8(text); }

std::string SanitizeXmlUtf8(const std::string& text) {
    // Decoded piece by piece between NULs, so that a NUL cuts nothing: it
    // becomes the space the wide form gives it.
    std::wstring wide;
    std::size_t start = 0;
    for (;;) {
        const std::size_t nul = text.find('\0', start);
        wide += TRVUtilities::Utf8ToWide(text.substr(start, nul - start));
        if (nul == std::string::npos) break;
        wide += L'\0';
        start = nul + 1;
    }
    return XmlSafeUtf8(wide);
}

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
    AppendText(data, "Size", SanitizeXmlText(times.size));
    AppendText(data, "Created", SanitizeXmlText(times.created));
    AppendText(data, "Modified", SanitizeXmlText(times.modified));
    AppendText(data, "Accessed", SanitizeXmlText(times.accessed));
    if (withDigests) {
        AppendText(data, "MD5", SanitizeXmlUtf8(md5));
        AppendText(data, "SHA1", SanitizeXmlUtf8(sha1));
        AppendText(data, "SHA256", SanitizeXmlUtf8(sha256));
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
    AppendText(signer, "Name", SanitizeXmlText(signerName));
    AppendText(signer, "EMail", SanitizeXmlText(email));
    AppendText(signer, "SigningTime", SanitizeXmlText(signingTime));
    return signer;
}

void SetVerifyValues(TiXmlElement* verify, int key, int rating, const std::string& md5,
                     const std::string& sha1) {
    verify->SetAttribute("key", key);
    verify->SetAttribute("rating", rating);
    AppendText(verify, "MD5", SanitizeXmlUtf8(md5));
    AppendText(verify, "SHA1", SanitizeXmlUtf8(sha1));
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
