#pragma once
// The rating surveys of the protection service: a full survey of every load
// point (at start and daily until one succeeds), a verification survey of
// every digest already rated (daily after that) and a survey of the load
// points of a change batch that have no rating yet. Each builds the rating
// report, compresses it with Zipperel, uploads it to the rating service and
// writes the ratings of the answer into the rating database.
//
// The survey, its compressed copy and the answer live in the service's
// private folder, where no user can plant an answer. The reachability check
// goes over HTTPS, like the upload, so the machine's identifier it carries
// is never sent in clear. An endpoint that did not answer the check is left
// alone for a minute, and a call that waited out one endpoint's time-out
// asks no other: a stalled server then costs a batch at most one time-out.

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "Surveys.h"
#include "TRVUtilities/Log.h"
#include "service/Timers.h"
#include "VostrelUtil/VostrelProgress.h"

class VostrelDatabase;
class RatingDatabase;

// Where the rating service answers: "host" or "host:port", and the path.
struct RatingEndpoint {
    std::wstring host;
    std::wstring path;
};

// The two network calls of a survey; the service makes them through the
// network library.
class IRatingTransport {
public:
    virtual ~IRatingTransport() = default;
    // 1 when the endpoint answers the reachability check.
    virtual int CheckConnection(const RatingEndpoint& endpoint) = 0;
    // Uploads the compressed survey; the answer body goes to answerPath.
    // 1 when done. progress may be null.
    virtual int SendSurvey(const RatingEndpoint& endpoint, const std::wstring& surveyPath,
                           const std::wstring& answerPath,
                           VostrelUtil::VostrelProgress* progress) = 0;
};

class VostrelNetTransport : public IRatingTransport {
public:
    int CheckConnection(const RatingEndpoint& endpoint) override;
    int SendSurvey(const RatingEndpoint& endpoint, const std::wstring& surveyPath,
                   const std::wstring& answerPath, VostrelUtil::VostrelProgress* progress) override;
};

struct RatingSurveyPlaces {
    RatingEndpoint primary;
    RatingEndpoint backup;
    // The service's private folder: survey, compressed survey and answer.
    std::wstring folder;
    // Where Zipperel.exe is.
    std::wstring programFolder;
};

class RatingSurveys : public ITessikSurveys {
public:
    // Seconds an endpoint that did not answer is not asked again.
    static constexpr double kUnansweredPause = 60;
    // Seconds after which a failed check counts as one that waited out a
    // network time-out.
    static constexpr double kWaitedOut = NetworkQuiet::kWaitedOut;
    static constexpr const wchar_t* kSurveyFileName = L"tessik_survey.xml";
    static constexpr const wchar_t* kResponseFileName = L"tessik_response.xml";
    // Row of vr_state the full and the batch survey report to.
    static constexpr int kProgressRow = 1;

    // The databases, log and clock are the caller's and must outlive the
    // object. A null transport takes the network library.
    RatingSurveys(VostrelDatabase& database, RatingDatabase& ratings, RatingSurveyPlaces places,
                  TRVUtilities::TRVLog& log, ITessikClock& clock,
                  std::unique_ptr<IRatingTransport> transport = nullptr);
    ~RatingSurveys() override;
    RatingSurveys(const RatingSurveys&) = delete;
    RatingSurveys& operator=(const RatingSurveys&) = delete;

    // Each 1 when an answer was applied.
    int TakeFullSurvey() override;
    int TakeVerificationSurvey() override;
    int SurveyPending(const std::vector<int>& loadPointKeys) override;
    void ShareNetworkQuiet(NetworkQuiet& quiet) override { quiet_ = &quiet; }

    // 1 when an endpoint answers: the primary, else the backup (useBackup
    // 1). An endpoint that did not answer within the last kUnansweredPause
    // seconds is not asked, nor the backup after a primary check that took
    // kWaitedOut seconds or more.
    int IsRatingServiceReachable(int& useBackup);
    // Zipperel from the program folder, source to target; 1 on exit code 0,
    // else the failure is logged.
    int CompressSurveyFile(const std::wstring& source, const std::wstring& target);
    // Writes the answer's ratings in one transaction: a row whose digests
    // match an item takes its rating, and its verdict when one is given,
    // unless both are what the row holds. 1 when the answer was read.
    int ApplySurveyResponse(const std::wstring& path);

    const std::wstring& GetSurveyFile() const { return surveyFile_; }
    const std::wstring& GetResponseFile() const { return responseFile_; }

private:
    enum class Kind { Full, Verification, Batch };
    struct EndpointState {
        RatingEndpoint endpoint;
        bool silent = false;  // did not answer at its last check
        double silentSince = 0;
    };

    // Steps 2 to 7 of every survey; keys only for a batch.
    int RunSurvey(Kind kind, const std::list<int>& keys);
    int Reachable(EndpointState& state);
    // The call through the shared network quiet, when there is one.
    template <class NetworkCall>
    int Network(NetworkCall&& call) {
        return quiet_ ? quiet_->Call(call) : call();
    }

    VostrelDatabase& database_;
    RatingDatabase& ratings_;
    RatingSurveyPlaces places_;
    TRVUtilities::TRVLog& log_;
    ITessikClock& clock_;
    std::unique_ptr<IRatingTransport> transport_;
    std::wstring surveyFile_;
    std::wstring compressedFile_;
    std::wstring responseFile_;
    EndpointState primary_;
    EndpointState backup_;
    NetworkQuiet* quiet_ = nullptr;
};
