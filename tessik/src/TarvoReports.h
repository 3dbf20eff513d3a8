#pragma once
// What the protection service reports to the management console about the
// computer: the full synchronisation after a (re)connection or a daily
// survey, and the changes of each dispatched batch. Each report is an XML
// file in the service's own folder, compressed, uploaded through the console
// client and deleted. The console link owns one of these and passes its
// identity and connection flag to every call; a transport failure clears
// the flag.

#include <string>
#include <vector>

#include "TRVUtilities/Log.h"

class TarvoNetControl;
class VostrelDatabase;
class RatingDatabase;
class ChangeEventResultTable;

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

private:
    TarvoNetControl& control_;
    VostrelDatabase& database_;
    RatingDatabase& ratingDatabase_;
    std::wstring reportFolder_;
    std::wstring programFolder_;
    TRVUtilities::TRVLog& log_;
    int lastReportedLoadPointKey_ = 0;
};
