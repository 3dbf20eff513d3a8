#pragma once
// The survey report document as the survey class builds it: a report owns a
// TinyXML document whose root "VostrelSurvey" collects one "Record" per load
// point and one "Verify" per stored rating. A record or verify element is
// built detached by its builder and only reaches the document when attached,
// so an entry abandoned half way never appears in a report.
//
// Entry texts (names, users, command lines, display names, paths, version
// texts) are sanitised: a control character other than tab, line feed and
// carriage return becomes a space. Times, sizes, digests and signer texts are
// written as they are. Failures are results only; the library's last-error
// text is never touched here.

#include <string>

#include "VostrelUtil/VostrelUtilExport.h"

class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;
class VostrelDatabase;
class FileData;

namespace VostrelUtil {

class SurveyRecord;
class SurveyVerifyRecord;

class VOSTRELUTIL_API SurveyReport {
public:
    // Starts with a new document (declaration and an empty root).
    SurveyReport();
    SurveyReport(const SurveyReport&) = delete;
    SurveyReport& operator=(const SurveyReport&) = delete;
    virtual ~SurveyReport();

    // Attach the element as the last child of the root; 1, or 0 without a
    // document (or for a builder already attached).
    virtual int AddRecord(SurveyRecord& record);
    virtual int AddVerify(SurveyVerifyRecord& verify);
    // Writes the document to the path (created or truncated); 1 when written,
    // 0 without a document or when the file cannot be written.
    virtual int Save(const std::wstring& path);

    // Replaces the document by a new one: declaration ("1.0", "UTF-8") and
    // root "VostrelSurvey" with "version" 2.3.4 and no "id". 1, or 0 (no
    // document left) when it cannot be made.
    int CreateDocument();
    // Destroys the document; 1.
    int Reset();

    // The document (null when there is none); it stays the report's.
    const TiXmlDocument* GetDocument() const { return document_; }

private:
    TiXmlDocument* document_ = nullptr;
    TiXmlElement* root_ = nullptr;
};

// One "Record" element with its command line and the files it describes.
class VOSTRELUTIL_API SurveyRecord {
public:
    SurveyRecord();
    SurveyRecord(const SurveyRecord&) = delete;
    SurveyRecord& operator=(const SurveyRecord&) = delete;
    // Destroys the element and its subtree unless it was attached.
    ~SurveyRecord();

    // "type", "name", "key" and, when user is not empty, "user_name"; 1.
    int SetEntry(int key, int type, const std::wstring& name, const std::wstring& user);
    // Creates "CommandLine" once (a second call rewrites its attributes):
    // "value" and, when not empty, "display_name". 1, or 0 when the element
    // cannot be made.
    int SetCommandLine(const std::wstring& commandLine, const std::wstring& displayName);
    // "ProcessFile" under "CommandLine" from the file description: path with
    // leading folders replaced by variables, name, "FileData", "MetaData",
    // "DigitalSignature". 0 without a "CommandLine".
    int AddProcessFile(const FileData& file);
    // "ChangeProcessFile" from the change event's stored process. 0 without
    // a "CommandLine", without the event row, or without a stored process
    // path (then an empty "ChangeProcessFile" stays in the record).
    int AddChangeProcessFile(VostrelDatabase* database, int changeEventKey);
    // Hands the element to node (as its last child); later calls do nothing.
    void AttachTo(TiXmlNode* node);
    int IsAttached() const { return attached_; }

private:
    static void AddFileData(TiXmlElement* parent, const FileData& file);
    static void AddSignature(TiXmlElement* parent, const FileData& file);

    TiXmlElement* record_ = nullptr;
    TiXmlElement* commandLine_ = nullptr;
    int attached_ = 0;
};

// One "Verify" element: a stored rating with its file digests.
class VOSTRELUTIL_API SurveyVerifyRecord {
public:
    SurveyVerifyRecord();
    SurveyVerifyRecord(const SurveyVerifyRecord&) = delete;
    SurveyVerifyRecord& operator=(const SurveyVerifyRecord&) = delete;
    ~SurveyVerifyRecord();

    // "key", "rating", then "MD5" and "SHA1" with the texts as given; 1.
    int SetValues(int key, int rating, const std::string& md5, const std::string& sha1);
    void AttachTo(TiXmlNode* node);
    int IsAttached() const { return attached_; }

private:
    TiXmlElement* verify_ = nullptr;
    int attached_ = 0;
};

// Seconds since 1970 written as "last_changed_utc" for a stored local event
// time "YYYY-MM-DD hh:mm:ss": the time read as local, broken down as UTC
// and that breakdown read back as local (daylight saving as the system
// decides). 0 when the text does not hold six numbers.
VOSTRELUTIL_API int LastChangedUtcSeconds(const std::wstring& eventTime, int& seconds);

}  // namespace VostrelUtil
