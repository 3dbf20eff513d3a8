#include "VostrelUtil/SurveyReport.h"

#include <windows.h>

#include <tinyxml.h>

#include <ctime>
#include <new>
#include <string>

#include "SurveyReportXml.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Text.h"
#include "TRVUtilities/Time.h"
#include "VostrelDatabase/ResultTables.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/FileData.h"

namespace VostrelUtil {

using SurveyXml::SanitizeXmlText;

// ---- The report -------------------------------------------------------------------

SurveyReport::SurveyReport() { CreateDocument(); }

SurveyReport::~SurveyReport() { Reset(); }

int SurveyReport::Reset() {
    delete document_;
    document_ = nullptr;
    root_ = nullptr;
    return 1;
}

int SurveyReport::CreateDocument() {
    Reset();
    document_ = SurveyXml::NewSurveyDocument(&root_);
    return document_ ? 1 : 0;
}

int SurveyReport::AddRecord(SurveyRecord& record) {
    if (!root_ || record.IsAttached()) return 0;
    record.AttachTo(root_);
    return 1;
}

int SurveyReport::AddVerify(SurveyVerifyRecord& verify) {
    if (!root_ || verify.IsAttached()) return 0;
    verify.AttachTo(root_);
    return 1;
}

int SurveyReport::Save(const std::wstring& path) {
    if (!document_) return 0;
    return SurveyXml::SaveDocument(*document_, path);
}

// ---- One record -------------------------------------------------------------------

SurveyRecord::SurveyRecord() : record_(new (std::nothrow) TiXmlElement("Record")) {}

SurveyRecord::~SurveyRecord() {
    if (!attached_) delete record_;
}

int SurveyRecord::SetEntry(int key, int type, const std::wstring& name, const std::wstring& user) {
    if (!record_) return 0;
    record_->SetAttribute("type", type);
    record_->SetAttribute("name", SanitizeXmlText(name).c_str());
    record_->SetAttribute("key", key);
    if (!user.empty()) record_->SetAttribute("user_name", SanitizeXmlText(user).c_str());
    return 1;
}

int SurveyRecord::SetCommandLine(const std::wstring& commandLine, const std::wstring& displayName) {
    if (!record_) return 0;
    if (!commandLine_) {
        commandLine_ = SurveyXml::AppendElement(record_, "CommandLine");
        if (!commandLine_) return 0;
    }
    commandLine_->SetAttribute("value", SanitizeXmlText(commandLine).c_str());
    if (!displayName.empty()) {
        commandLine_->SetAttribute("display_name", SanitizeXmlText(displayName).c_str());
    }
    return 1;
}

int SurveyRecord::AddProcessFile(const FileData& file) {
    if (!commandLine_) return 0;
    TiXmlElement* process = SurveyXml::AppendElement(commandLine_, "ProcessFile");
    if (!process) return 0;
    process->SetAttribute("path",
                          SanitizeXmlText(TRVUtilities::UnexpandEnvironment(file.GetPath())).c_str());
    process->SetAttribute("name", SanitizeXmlText(file.GetName()).c_str());
    AddFileData(process, file);
    return 1;
}

int SurveyRecord::AddChangeProcessFile(VostrelDatabase* database, int changeEventKey) {
    if (!commandLine_ || !database) return 0;
    ChangeEventResultTable events;
    if (!database->FindChangeEventEntry(changeEventKey, events) || events.GetRowCount() < 1) {
        return 0;
    }
    TiXmlElement* change = SurveyXml::AppendElement(record_, "ChangeProcessFile");
    if (!change) return 0;

    FileDatabaseData process(database, events.GetProcessEntryKey(0));
    if (process.GetPath().empty()) return 0;

    const std::wstring eventTime = events.GetEventTime(0);
    change->SetAttribute("last_changed", SanitizeXmlText(eventTime).c_str());
    int utc = 0;
    // A stored time that is no time gives no number rather than a made-up one.
    if (LastChangedUtcSeconds(eventTime, utc)) change->SetAttribute("last_changed_utc", utc);
    change->SetAttribute("path", SanitizeXmlText(process.GetPath()).c_str());
    change->SetAttribute("name", SanitizeXmlText(process.GetName()).c_str());
    AddFileData(change, process);
    return 1;
}

void SurveyRecord::AttachTo(TiXmlNode* node) {
    if (attached_ || !record_ || !node) return;
    node->LinkEndChild(record_);
    attached_ = 1;
}

void SurveyRecord::AddFileData(TiXmlElement* parent, const FileData& file) {
    const SurveyXml::FileTimes times{file.GetSize(), file.GetCreated(), file.GetModified(),
                                     file.GetAccessed()};
    const int withDigests = !file.GetMD5().empty() && !file.GetSHA1().empty() ? 1 : 0;
    SurveyXml::AppendFileData(parent, times, withDigests, SanitizeXmlText(file.GetMD5()),
                              SanitizeXmlText(file.GetSHA1()), SanitizeXmlText(file.GetSHA256()));
    if (const FileMetaData* meta = file.GetMetaData()) {
        const std::wstring* const texts[10] = {
            &meta->GetFileVersion(),     &meta->GetDescription(),      &meta->GetCopyright(),
            &meta->GetComments(),        &meta->GetCompanyName(),      &meta->GetInternalName(),
            &meta->GetLegalTrademarks(), &meta->GetOriginalFilename(), &meta->GetProductName(),
            &meta->GetProductVersion()};
        SurveyXml::AppendMetaData(parent, texts);
    }
    AddSignature(parent, file);
}

void SurveyRecord::AddSignature(TiXmlElement* parent, const FileData& file) {
    const FileDigitalSigData* signer = file.GetDigitalSignature();
    if (!signer) return;
    TiXmlElement* signature = SurveyXml::AppendSigner(
        parent, "DigitalSignature", signer->GetName(), signer->GetEMail(), signer->GetSigningTime());
    const FileDigitalSigData* counter = file.GetCounterSignature();
    if (signature && counter) {
        SurveyXml::AppendSigner(signature, "CounterSignature", counter->GetName(),
                                counter->GetEMail(), counter->GetSigningTime());
    }
}

// ---- One verify element -------------------------------------------------------------

SurveyVerifyRecord::SurveyVerifyRecord() : verify_(new (std::nothrow) TiXmlElement("Verify")) {}

SurveyVerifyRecord::~SurveyVerifyRecord() {
    if (!attached_) delete verify_;
}

int SurveyVerifyRecord::SetValues(int key, int rating, const std::string& md5,
                                  const std::string& sha1) {
    if (!verify_) return 0;
    SurveyXml::SetVerifyValues(verify_, key, rating, md5, sha1);
    return 1;
}

void SurveyVerifyRecord::AttachTo(TiXmlNode* node) {
    if (attached_ || !verify_ || !node) return;
    node->LinkEndChild(verify_);
    attached_ = 1;
}

// ---- Times ------------------------------------------------------------------------

int LastChangedUtcSeconds(const std::wstring& eventTime, int& seconds) {
    __time64_t local = 0;
    if (!TRVUtilities::ParseTimeStamp(eventTime, local)) return 0;
    const struct tm* utc = TRVUtilities::BreakDownUtc(&local);
    if (!utc) return 0;
    struct tm broken = *utc;
    broken.tm_isdst = -1;
    const __time64_t back = _mktime64(&broken);
    if (back == -1) return 0;
    seconds = static_cast<int>(back);
    return 1;
}

}  // namespace VostrelUtil
