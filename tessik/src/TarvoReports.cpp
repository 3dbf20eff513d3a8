// Placeholder until the reports are written: every report fails, as when
// the console cannot be reached, and the flag is left as it was.
#include "TarvoReports.h"

#include <utility>

TarvoReports::TarvoReports(TarvoNetControl& control, VostrelDatabase& database,
                           RatingDatabase& ratingDatabase, std::wstring reportFolder,
                           std::wstring programFolder, TRVUtilities::TRVLog& log)
    : control_(control), database_(database), ratingDatabase_(ratingDatabase),
      reportFolder_(std::move(reportFolder)), programFolder_(std::move(programFolder)), log_(log) {}

TarvoReports::~TarvoReports() = default;

int TarvoReports::Synchronise(const TarvoIds&, int&) { return 0; }
int TarvoReports::ReportChanges(const TarvoIds&, const ChangeEventResultTable&, int&) { return 0; }
int TarvoReports::UploadEvalReports(const TarvoIds&, const std::vector<int>&, int&) { return 0; }
int TarvoReports::ReportRestore(const TarvoIds&, int, int&) { return 0; }
int TarvoReports::ReportQuarantineDeletion(const TarvoIds&, int, int&) { return 0; }
