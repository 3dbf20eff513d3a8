#include "VostrelUtil/SurveyReportInterface.h"

#include <tinyxml.h>

#include <new>

#include "VostrelUtil/LoadPointHelpers.h"
#include "SurveyReportXml.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Services.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/ResultTables.h"
#include "VostrelUtil/FileHashes.h"

namespace VostrelUtil {

using SurveyXml::SanitizeXmlText;

namespace {

const wchar_t kVostrelKey[] = L"SOFTWARE\\Kelmar Verozaru\\Vostrel";
const wchar_t kInstallIdValue[] = L"{3D63BF2C-8D24-407d-A1A9-6A134749A18A}";
const wchar_t kProcessorKey[] = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";

// The root of a usable handle, looked up again on every call; null (with the
// reason in the last-error text) otherwise.
TiXmlElement* CheckedRoot(SurveyReportHandle handle) {
    if (!handle) {
        GetLastError() = L"NULL handle.";
        return nullptr;
    }
    TiXmlElement* root = handle->FirstChildElement("VostrelSurvey");
    if (!root) GetLastError() = L"Invalid handle.";
    return root;
}

// "Record" with its attributes and "CommandLine" under it; null with the
// reason in the last-error text (a "Record" already appended stays).
TiXmlElement* AppendEntry(TiXmlElement* root, int key, int type, const std::wstring& name,
                          const std::wstring* user, int rating, const std::wstring& commandLine,
                          const std::wstring& displayName, TiXmlElement** record) {
    *record = SurveyXml::AppendElement(root, "Record");
    if (!*record) {
        GetLastError() = L"Record initialization failed.";
        return nullptr;
    }
    (*record)->SetAttribute("type", type);
    (*record)->SetAttribute("name", SanitizeXmlText(name).c_str());
    (*record)->SetAttribute("key", key);
    if (rating >= 0) (*record)->SetAttribute("rating", rating);
    if (user && !user->empty()) (*record)->SetAttribute("user_name", SanitizeXmlText(*user).c_str());

    TiXmlElement* element = SurveyXml::AppendElement(*record, "CommandLine");
    if (!element) {
        GetLastError() = L"Command Line Element initialization failed.";
        return nullptr;
    }
    element->SetAttribute("value", SanitizeXmlText(commandLine).c_str());
    element->SetAttribute("display_name", SanitizeXmlText(displayName).c_str());
    return element;
}

// "ProcessFile" from a file information record and what the caller or the
// library found out about the file.
void AppendProcessFile(TiXmlElement* parent, const TRVUtilities::TRVFileInfo& info,
                       const std::wstring& path, int withDigests, const std::string& md5,
                       const std::string& sha1, const std::string& sha256,
                       const SignerInfo* signer, const SignerList* counterSigners) {
    TiXmlElement* process = SurveyXml::AppendElement(parent, "ProcessFile");
    if (!process) return;
    process->SetAttribute("path",
                          SanitizeXmlText(TRVUtilities::UnexpandEnvironment(path)).c_str());
    process->SetAttribute("name", SanitizeXmlText(info.GetFileName()).c_str());

    const SurveyXml::FileTimes times{info.GetSizeText(), info.GetCreationTime(),
                                     info.GetLastWriteTime(), info.GetLastAccessTime()};
    SurveyXml::AppendFileData(process, times, withDigests, md5, sha1, sha256);
    if (info.HasVersionInfo()) {
        const std::wstring* texts[10];
        for (int i = 0; i < 10; ++i) texts[i] = &info.GetVersionString(i);
        SurveyXml::AppendMetaData(process, texts);
    }
    if (signer) {
        TiXmlElement* signature = SurveyXml::AppendSigner(
            process, "DigitalSignature", signer->GetName(), signer->GetEMail(),
            signer->GetSigningTime());
        if (signature && counterSigners) {
            for (const SignerInfo& counter : *counterSigners) {
                SurveyXml::AppendSigner(signature, "CounterSignature", counter.GetName(),
                                        counter.GetEMail(), counter.GetSigningTime());
            }
        }
    }
}

// The file as it is on disk now; 0 (nothing written) when it cannot be
// described.
int AddProcessFileFromDisk(TiXmlElement* parent, const std::wstring& path) {
    int described = 0;
    const TRVUtilities::TRVFileInfo info(path, described, 1);
    if (!described) return 0;

    FileHashSet hashes;
    hashes.AddHashKind(HASH_KIND_MD5);
    hashes.AddHashKind(HASH_KIND_SHA1);
    hashes.AddHashKind(HASH_KIND_SHA256);
    const int hashed = hashes.ComputeHashes(path);

    SignatureChecker checker;
    SignerInfo signer;
    SignerList counterSigners;
    const int valid = checker.VerifyFile(path, &signer, &counterSigners) == SIGNATURE_VALID;

    AppendProcessFile(parent, info, path, hashed, hashes.GetHashText(HASH_KIND_MD5),
                      hashes.GetHashText(HASH_KIND_SHA1), hashes.GetHashText(HASH_KIND_SHA256),
                      valid ? &signer : nullptr, valid ? &counterSigners : nullptr);
    return 1;
}

// The process of the entry's last change from the caller's rows (row 0 of
// each table); no digests are stored with a process.
void AddChangeProcessFileFromTables(TiXmlElement* record, const std::wstring& lastChanged,
                                    const ProcessResultTable& process,
                                    const DigitalSignatureResultTable* signature,
                                    const DigitalSignatureResultTable* counterSignature) {
    TiXmlElement* change = SurveyXml::AppendElement(record, "ChangeProcessFile");
    if (!change) return;
    change->SetAttribute("last_changed", SanitizeXmlText(lastChanged).c_str());
    change->SetAttribute(
        "path", SanitizeXmlText(TRVUtilities::UnexpandEnvironment(process.GetProcessPath(0))).c_str());
    change->SetAttribute("name", SanitizeXmlText(process.GetProcessFileName(0)).c_str());

    const SurveyXml::FileTimes times{process.GetFileSize(0), process.GetFileCreated(0),
                                     process.GetFileModified(0), process.GetFileAccessed(0)};
    SurveyXml::AppendFileData(change, times, 0, std::string(), std::string(), std::string());

    const std::wstring versions[10] = {
        process.GetVersion(0),         process.GetDescription(0),     process.GetCopyright(0),
        process.GetComments(0),        process.GetCompanyName(0),     process.GetInternalName(0),
        process.GetLegalTrademarks(0), process.GetOriginalFileName(0), process.GetProductName(0),
        process.GetProductVersion(0)};
    bool anyVersion = false;
    const std::wstring* texts[10];
    for (int i = 0; i < 10; ++i) {
        texts[i] = &versions[i];
        if (!versions[i].empty()) anyVersion = true;
    }
    if (anyVersion) SurveyXml::AppendMetaData(change, texts);

    if (signature) {
        TiXmlElement* element =
            SurveyXml::AppendSigner(change, "DigitalSignature", signature->GetSignerName(0),
                                    signature->GetSignerEmail(0), signature->GetSignedTime(0));
        if (element && counterSignature) {
            SurveyXml::AppendSigner(element, "CounterSignature", counterSignature->GetSignerName(0),
                                    counterSignature->GetSignerEmail(0),
                                    counterSignature->GetSignedTime(0));
        }
    }
}

}  // namespace

SurveyReportHandle CreateSurveyReport() {
    TiXmlElement* root = nullptr;
    TiXmlDocument* document = SurveyXml::NewSurveyDocument(&root);
    if (!document) return nullptr;
    std::wstring id;
    if (TRVUtilities::RegReadString(HKEY_LOCAL_MACHINE, kVostrelKey, kInstallIdValue, id)) {
        root->SetAttribute("id", SanitizeXmlText(id).c_str());
    }
    return document;
}

long AddEntryToSurveyReport(SurveyReportHandle handle, int key, int type, const std::wstring& name,
                            const std::wstring& commandLine, const std::wstring& displayName,
                            const std::wstring* user, int rating, const std::wstring* lastChanged,
                            ProcessResultTable* process, DigitalSignatureResultTable* signature,
                            DigitalSignatureResultTable* counterSignature) {
    TiXmlElement* root = CheckedRoot(handle);
    if (!root) return 0;
    TiXmlElement* record = nullptr;
    TiXmlElement* element =
        AppendEntry(root, key, type, name, user, rating, commandLine, displayName, &record);
    if (!element) return 0;

    std::wstring path;
    GetProcessFilePathForLoadPoint(type, commandLine, user ? *user : std::wstring(), name,
                                         &path);
    if (!path.empty()) AddProcessFileFromDisk(element, path);
    if (process && lastChanged) {
        AddChangeProcessFileFromTables(record, *lastChanged, *process, signature, counterSignature);
    }
    return 1;
}

long AddEntryToSurveyReport(SurveyReportHandle handle, const SurveyInputData& input) {
    TiXmlElement* root = CheckedRoot(handle);
    if (!root) return 0;
    TiXmlElement* record = nullptr;
    TiXmlElement* element = AppendEntry(root, input.key, input.type, input.entryName, nullptr, -1,
                                        input.commandLine, input.displayName, &record);
    if (!element) return 0;
    AppendProcessFile(element, input.fileInfo, input.fileInfo.GetPath(), 1, input.md5, input.sha1,
                      input.sha256, input.signer, input.signer ? input.counterSigners : nullptr);
    return 1;
}

long AddSystemInfoToSurveyReport(SurveyReportHandle handle) {
    const std::wstring os = TRVUtilities::GetOSName();
    std::wstring processor;
    if (!TRVUtilities::RegReadString(HKEY_LOCAL_MACHINE, kProcessorKey, L"ProcessorNameString",
                                     processor)) {
        return 0;
    }
    processor = TRVUtilities::TrimW(processor);
    std::wstring memory;
    MEMORYSTATUSEX status = {};
    status.dwLength = sizeof(status);
    if (GlobalMemoryStatusEx(&status)) memory = TRVUtilities::FormatByteSize(status.ullTotalPhys);
    const std::wstring controlSet = TRVUtilities::GetCurrentControlSet();

    TiXmlElement* root = CheckedRoot(handle);
    if (!root) return 0;
    TiXmlElement* system = SurveyXml::AppendElement(root, "System");
    if (!system) {
        GetLastError() = L"Record initialization failed.";
        return 0;
    }
    system->SetAttribute("OS", SanitizeXmlText(os).c_str());
    system->SetAttribute("processor", SanitizeXmlText(processor).c_str());
    system->SetAttribute("memory", SanitizeXmlText(memory).c_str());
    system->SetAttribute("current_control_set", SanitizeXmlText(controlSet).c_str());
    system->SetAttribute("x64", "1");
    return 1;
}

long AddVerifyRatingEntryToSurveyReport(SurveyReportHandle handle, int key, int rating,
                                        const std::string& md5, const std::string& sha1) {
    TiXmlElement* root = CheckedRoot(handle);
    if (!root) return 0;
    TiXmlElement* verify = SurveyXml::AppendElement(root, "Verify");
    if (!verify) {
        GetLastError() = L"Verify initialization failed.";
        return 0;
    }
    SurveyXml::SetVerifyValues(verify, key, rating, md5, sha1);
    return 1;
}

long SaveSurveyReport(SurveyReportHandle handle, const std::wstring& path) {
    if (!handle) return 0;
    return SurveyXml::SaveDocument(*handle, path);
}

void CloseSurveyReport(SurveyReportHandle handle) { delete handle; }

}  // namespace VostrelUtil
