#pragma once
// What the protection service reports to the management console about the
// computer: the full synchronisation after a (re)connection or a daily
// survey, and the changes of each dispatched batch. Each report is an XML
// file in the service's own folder, compressed, uploaded through the console
// client and deleted. The console link owns one of these and passes its
// identity and connection flag to every call; a transport failure clears
// the flag.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "TRVUtilities/Log.h"

namespace TarvoNet {
class TarvoNetControl;
class TarvoResponseList;
}
// The console client lives in its library's namespace.
using TarvoNetControl = TarvoNet::TarvoNetControl;
class TiXmlDocument;
class TiXmlElement;
class VostrelDatabase;
class RatingDatabase;
class ChangeEventResultTable;
class EvalReportResultTable;

// The console identity a request carries (account first, then client).
struct TarvoIds {
    std::wstring accountUID;
    std::wstring clientUID;
};

class TarvoReports {
public:
    // reportFolder: where the report files are written (a folder only
    // SYSTEM and Administrators open); programFolder: where the compressor is.
    TarvoReports(TarvoNetControl& control, VostrelDatabase& database,
                 RatingDatabase& ratingDatabase, std::wstring reportFolder,
                 std::wstring programFolder, TRVUtilities::TRVLog& log);
    ~TarvoReports();
    TarvoReports(const TarvoReports&) = delete;
    TarvoReports& operator=(const TarvoReports&) = delete;

    // Census, every evaluation report, quarantine census; 1 when all three
    // went. A failure clears connected.
    int Synchronise(const TarvoIds& ids, int& connected);
    // What a dispatched batch changed; 0 when not connected or a restore or
    // quarantine-deletion report failed.
    int ReportChanges(const TarvoIds& ids, const ChangeEventResultTable& events, int& connected);
    // The newest evaluation report of each load point, in list order.
    int UploadEvalReports(const TarvoIds& ids, const std::vector<int>& loadPointKeys,
                          int& connected);
    int ReportRestore(const TarvoIds& ids, int quarantineKey, int& connected);
    int ReportQuarantineDeletion(const TarvoIds& ids, int quarantineKey, int& connected);

    // The census of the load points, then the survey of the keys the console
    // asked for; a failed connection test clears connected.
    int UploadCensus(const TarvoIds& ids, int& connected);
    // Every evaluation report; an empty table sends an empty document.
    int UploadAllEvalReports(const TarvoIds& ids, int& connected);
    // The census of the quarantine, then the report of the keys asked for.
    int UploadQuarantineCensus(const TarvoIds& ids, int& connected);
    int UploadQuarantineReport(const TarvoIds& ids, const std::vector<int>& quarantineKeys,
                               int& connected);
    // The rating survey of the load points.
    int UploadSurvey(const TarvoIds& ids, const std::vector<int>& loadPointKeys, int& connected);

    // Highest load-point key reported so far (set by Synchronise, raised by
    // ReportChanges).
    int GetLastReportedLoadPointKey() const { return lastReportedLoadPointKey_; }

private:
    // Writes fileName in the report folder (write: 1 when written),
    // compresses it, sends the compressed file (send: the console's result),
    // logs a failure with failureText and the code, clears connected on a
    // transport failure and deletes both files, whatever happened.
    int Upload(const wchar_t* fileName, const std::function<int(const std::wstring&)>& write,
               const std::function<int(const std::wstring&)>& send, const wchar_t* failureText,
               int& connected);
    // Upload of a built document.
    int UploadDocument(const TiXmlDocument& document, const wchar_t* fileName,
                       const std::function<int(const std::wstring&)>& send,
                       const wchar_t* failureText, int& connected);
    // A new report document; null (logged) when it cannot be made.
    std::unique_ptr<TiXmlDocument> NewDocument(const char* rootName, TiXmlElement** root);
    // Uploads a census (send: the console's result, filling the keys it
    // asks for), then details (those keys) unless the console wants none.
    int UploadCensusDocument(
        std::unique_ptr<TiXmlDocument> document, const wchar_t* fileName,
        const std::function<int(const std::wstring&, TarvoNet::TarvoResponseList&)>& send,
        const wchar_t* failureText, const std::function<int(const std::vector<int>&)>& details,
        int& connected);
    // The reports of the table, in its row order (none: an empty document).
    int UploadEvalReportTable(const TarvoIds& ids, const EvalReportResultTable& reports,
                              int& connected);
    // Logs the failed request's code and clears connected for the codes
    // that mean the console cannot be reached.
    void NoteFailure(const wchar_t* failureText, int code, int& connected);

    TarvoNetControl& control_;
    VostrelDatabase& database_;
    RatingDatabase& ratingDatabase_;
    std::wstring reportFolder_;
    std::wstring programFolder_;
    TRVUtilities::TRVLog& log_;
    int lastReportedLoadPointKey_ = 0;
};
