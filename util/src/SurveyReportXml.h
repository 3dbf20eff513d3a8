#pragma once
// Pieces of the survey report shared by its two writers (the survey class
// and the exported report functions): text sanitising, leaf elements, the
// file description elements and saving. Both writers put entry texts through
// the same sanitiser, so no control character reaches the document from
// either side.

#include <string>

class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

namespace VostrelUtil {
namespace SurveyXml {

// The one text function of both survey writers: every text that goes into
// a survey document, element or attribute, passes here. XmlSafeUtf8 of the
// text: characters XML 1.0 forbids replaced (a NUL among them, so it cuts
// nothing), standard UTF-8 (one four-byte sequence per surrogate pair).
std::string SanitizeXmlText(const std::wstring& text);
// The same for a text the caller gives as UTF-8 (digests): decoded, then
// cleaned as above.
std::string SanitizeXmlUtf8(const std::string& text);

// A new document with its declaration and the root "VostrelSurvey" with its
// version; the root is returned through root. Null when it cannot be made.
TiXmlDocument* NewSurveyDocument(TiXmlElement** root);

// Appends an element with one text child (possibly empty) and returns it.
TiXmlElement* AppendText(TiXmlNode* parent, const char* name, const std::string& text);
// Appends an empty element and returns it.
TiXmlElement* AppendElement(TiXmlNode* parent, const char* name);

// "Size", "Created", "Modified", "Accessed" of "FileData".
struct FileTimes {
    std::wstring size;
    std::wstring created;
    std::wstring modified;
    std::wstring accessed;
};
// Appends "FileData" to parent; the three digests follow only when
// withDigests is non-zero ("SHA256" even when empty).
TiXmlElement* AppendFileData(TiXmlNode* parent, const FileTimes& times, int withDigests,
                             const std::string& md5, const std::string& sha1,
                             const std::string& sha256);
// Appends "MetaData" with the ten version texts in their slot order, each
// sanitised.
TiXmlElement* AppendMetaData(TiXmlNode* parent, const std::wstring* const (&texts)[10]);
// Appends a "DigitalSignature" or "CounterSignature" element with "Name",
// "EMail" and "SigningTime".
TiXmlElement* AppendSigner(TiXmlNode* parent, const char* name, const std::wstring& signerName,
                           const std::wstring& email, const std::wstring& signingTime);

// "key" and "rating" of a "Verify" element, then its "MD5" and "SHA1".
void SetVerifyValues(TiXmlElement* verify, int key, int rating, const std::string& md5,
                     const std::string& sha1);

// Writes the document to the wide path (created or truncated); 1 when the
// whole document was written.
int SaveDocument(const TiXmlDocument& document, const std::wstring& path);

}  // namespace SurveyXml
}  // namespace VostrelUtil
