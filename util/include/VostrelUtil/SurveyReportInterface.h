#pragma once
// Writing a survey report from data the caller already holds: create a
// report, add the system description, entries and stored verdicts in any
// order (each appends after what is there), save it as often as wanted and
// close it once. A handle is the report's document; it is valid for the
// adding functions while its document holds the root "VostrelSurvey".
//
// Entry texts are sanitised as the survey class writes them: a control
// character other than tab, line feed and carriage return becomes a space.
// A failing adding function returns 0 and leaves its reason in the library's
// last-error text (GetLastError); a success leaves that text alone.

#include <windows.h>

#include <string>

#include "TRVUtilities/FileInfo.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelUtil/LibraryLastError.h"
#include "VostrelUtil/VostrelUtilExport.h"

class TiXmlDocument;
class ProcessResultTable;
class DigitalSignatureResultTable;

namespace VostrelUtil {

using SurveyReportHandle = TiXmlDocument*;

// One entry described entirely by the caller: nothing is read from the file.
struct SurveyInputData {
    int key = 0;
    int type = 0;  // LoadPointType
    std::wstring entryName;
    std::wstring commandLine;
    std::wstring displayName;
    std::string md5;  // lower-case hexadecimal texts, written as given
    std::string sha1;
    std::string sha256;
    TRVUtilities::TRVFileInfo fileInfo;
    const SignerInfo* signer = nullptr;             // null: not signed
    const SignerList* counterSigners = nullptr;     // null: none
};

// A new report (declaration, root "VostrelSurvey" version 2.3.4 and, when the
// installation id is in the registry, "id"); null when it cannot be made.
VOSTRELUTIL_API SurveyReportHandle CreateSurveyReport();

// An entry with the file its command line starts, read now (described,
// hashed, verified), and, when both process and lastChanged are given, the
// process of its last change from the caller's rows. user and lastChanged may
// be null; rating below 0 means none; the tables may be null. 1 once the
// entry's "Record" and "CommandLine" are in; a file that cannot be read only
// loses its elements.
VOSTRELUTIL_API long AddEntryToSurveyReport(SurveyReportHandle handle, int key, int type,
                                            const std::wstring& name,
                                            const std::wstring& commandLine,
                                            const std::wstring& displayName,
                                            const std::wstring* user, int rating,
                                            const std::wstring* lastChanged,
                                            ProcessResultTable* process,
                                            DigitalSignatureResultTable* signature,
                                            DigitalSignatureResultTable* counterSignature);
// An entry described by the caller's structure.
VOSTRELUTIL_API long AddEntryToSurveyReport(SurveyReportHandle handle, const SurveyInputData& input);
// A "System" element: system name, processor, memory, current control set.
// 0 with nothing added and the last-error text unchanged when the processor
// name cannot be read.
VOSTRELUTIL_API long AddSystemInfoToSurveyReport(SurveyReportHandle handle);
// A "Verify" element with the digests as given.
VOSTRELUTIL_API long AddVerifyRatingEntryToSurveyReport(SurveyReportHandle handle, int key,
                                                        int rating, const std::string& md5,
                                                        const std::string& sha1);
// Writes the document to the path; 1 when written (0 for a null handle).
VOSTRELUTIL_API long SaveSurveyReport(SurveyReportHandle handle, const std::wstring& path);
// Destroys the report; null is ignored. The handle is dead afterwards.
VOSTRELUTIL_API void CloseSurveyReport(SurveyReportHandle handle);

}  // namespace VostrelUtil
