#include "RatingSurveys.h"

#include <algorithm>

#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelNet/VostrelNet.h"
#include "VostrelUtil/LibraryLastError.h"
#include "VostrelUtil/LoadPointHelpers.h"
#include "VostrelUtil/RatingResponse.h"
#include "VostrelUtil/VostrelProgressDatabase.h"
#include "VostrelUtil/ZprSurvey.h"

namespace {

// The first line of a library's error text (the compressor's adds its
// arguments on a second).
std::wstring FirstLine(const std::wstring& text) {
    return text.substr(0, text.find(L'\n'));
}

}  // namespace

int VostrelNetTransport::CheckConnection(const RatingEndpoint& endpoint) {
    return VostrelNet::CheckProxyConnection(endpoint.host.c_str(), endpoint.path.c_str());
}

int VostrelNetTransport::SendSurvey(const RatingEndpoint& endpoint, const std::wstring& surveyPath,
                                    const std::wstring& answerPath,
                                    VostrelUtil::VostrelProgress* progress) {
    return VostrelNet::SendSurveyFile(endpoint.host.c_str(), endpoint.path.c_str(),
                                      surveyPath.c_str(), answerPath.c_str(), progress);
}

RatingSurveys::RatingSurveys(VostrelDatabase& database, RatingDatabase& ratings,
                             RatingSurveyPlaces places, TRVUtilities::TRVLog& log,
                             ITessikClock& clock, std::unique_ptr<IRatingTransport> transport)
    : database_(database),
      ratings_(ratings),
      places_(std::move(places)),
      log_(log),
      clock_(clock),
      transport_(transport ? std::move(transport) : std::make_unique<VostrelNetTransport>()) {
    surveyFile_ = places_.folder + L"\\" + kSurveyFileName;
    compressedFile_ = surveyFile_ + L".gz";
    responseFile_ = places_.folder + L"\\" + kResponseFileName;
    primary_.endpoint = places_.primary;
    backup_.endpoint = places_.backup;
}

RatingSurveys::~RatingSurveys() = default;

int RatingSurveys::TakeFullSurvey() {
    return RunSurvey(Kind::Full, {});
}

int RatingSurveys::TakeVerificationSurvey() {
    return RunSurvey(Kind::Verification, {});
}

int RatingSurveys::SurveyPending(const std::vector<int>& loadPointKeys) {
    if (loadPointKeys.empty()) return 0;
    // Only what has no rating yet goes out, so a load point is rated once;
    // a batch with nothing unrated does not touch the network at all.
    std::vector<int> sorted(loadPointKeys);
    std::sort(sorted.begin(), sorted.end());
    sorted.erase(std::unique(sorted.begin(), sorted.end()), sorted.end());
    std::list<int> unrated;
    for (int key : sorted)
        if (ratings_.GetRating(key) == VostrelUtil::ZPRNotRated) unrated.push_back(key);
    if (unrated.empty()) return 0;
    return RunSurvey(Kind::Batch, unrated);
}

int RatingSurveys::Reachable(EndpointState& state) {
    if (state.silent && clock_.Now() - state.silentSince < kUnansweredPause) return 0;
    // While the network is quiet nothing is asked, and nothing is learnt of
    // the endpoint.
    if (quiet_ && !quiet_->Allows()) return 0;
    if (Network([&] { return transport_->CheckConnection(state.endpoint); })) {
        state.silent = false;
        return 1;
    }
    // Measured from the end of the check: a check that waited out its
    // time-out does not shorten the pause.
    state.silent = true;
    state.silentSince = clock_.Now();
    log_.Write(L"The rating service " + state.endpoint.host + state.endpoint.path +
                   L" did not answer.",
               1, 1, 1);
    return 0;
}

int RatingSurveys::IsRatingServiceReachable(int& useBackup) {
    const double start = clock_.Now();
    if (Reachable(primary_)) {
        useBackup = 0;
        return 1;
    }
    // A primary that kept this call waiting until a time-out has used up its
    // share of the network: the backup is left to the next call, so no batch
    // waits out two time-outs. A refusal or an error answer comes back at
    // once, and then the backup is asked.
    if (clock_.Now() - start >= kWaitedOut) return 0;
    if (Reachable(backup_)) {
        useBackup = 1;
        return 1;
    }
    return 0;
}

int RatingSurveys::CompressSurveyFile(const std::wstring& source, const std::wstring& target) {
    // A copy left by an earlier survey must never go out in this one's place.
    ::DeleteFileW(target.c_str());
    if (VostrelUtil::CompressFile(source, target, places_.programFolder)) return 1;
    log_.Write(FirstLine(VostrelUtil::GetLastError()), 1, 1, 1);
    return 0;
}

int RatingSurveys::RunSurvey(Kind kind, const std::list<int>& keys) {
    // The verification survey reports no progress.
    VostrelUtil::VostrelProgressDatabase progressRow(kProgressRow, &database_);
    VostrelUtil::VostrelProgress* progress = kind == Kind::Verification ? nullptr : &progressRow;

    int useBackup = 0;
    if (!IsRatingServiceReachable(useBackup)) return 0;
    const RatingEndpoint& endpoint = useBackup ? backup_.endpoint : primary_.endpoint;

    VostrelUtil::ZPRSurvey survey(&database_, &ratings_, progress);
    int taken = 0;
    switch (kind) {
    case Kind::Full:
        taken = survey.TakeSurvey(0);
        break;
    case Kind::Verification:
        taken = survey.TakeVerificationSurvey();
        break;
    case Kind::Batch:
        taken = survey.TakeSurvey(keys);
        break;
    }
    if (!taken) return 0;

    if (!survey.SaveSurvey(surveyFile_)) {
        log_.Write(L"Unable to save the rating survey " + surveyFile_ + L".", 1, 1, 1);
        return 0;
    }
    if (!CompressSurveyFile(surveyFile_, compressedFile_)) return 0;
    if (!Network([&] {
            return transport_->SendSurvey(endpoint, compressedFile_, responseFile_, progress);
        })) {
        log_.Write(L"The rating survey upload to " + endpoint.host + L" failed.", 1, 1, 1);
        return 0;
    }
    return ApplySurveyResponse(responseFile_);
}

int RatingSurveys::ApplySurveyResponse(const std::wstring& path) {
    VostrelUtil::ZPRResponse response;
    if (!response.LoadResponseFile(path)) {
        log_.Write(VostrelUtil::GetLastError(), 1, 1, 1);
        return 0;
    }
    if (!ratings_.BeginTransaction()) return 0;
    for (unsigned long long i = 0; i < response.GetResponseItemCount(); ++i) {
        const VostrelUtil::ZPRResponseItem* item = response.GetResponseItemAt(i);
        RatingResultTable rows;
        if (!item || !ratings_.FindRatingEntry(item->GetMD5(), item->GetSHA1(), rows)) continue;
        for (unsigned row = 0; row < rows.GetRowCount(); ++row) {
            const int at = static_cast<int>(row);
            const bool newRating = item->GetRating() != rows.GetRating(at);
            const bool newVerdict =
                !item->GetVResult().empty() && item->GetVResult() != rows.GetVResult(at);
            if (newRating || newVerdict)
                ratings_.UpdateRating(rows.GetKey(at), item->GetRating(), item->GetVResult());
        }
    }
    if (!ratings_.EndTransaction()) {
        // Not left open: every later write of the connection would join it.
        ratings_.RollbackTransaction();
        return 0;
    }
    return 1;
}
