#pragma once
// The protection profile: the service's policy. For every change it turns
// the evaluator's score into a decision (quarantine, remove, revert or
// nothing), records each evaluation with its alert, keeps the protected
// copies of system settings up to date when the platform vendor's programs
// change them, and re-imposes the protected file-extension handlers.
// Carrying a decision out is the service's part.

#include <functional>
#include <memory>
#include <set>
#include <unordered_map>
#include <string>

#include "Evaluator.h"
#include "dispatch/ProtectedSettingsAccess.h"
#include "VostrelUtil/TessikProfileType.h"

enum ProfileAction : int {
    PROFILE_ACTION_NONE = 0,
    PROFILE_ACTION_QUARANTINE = 1,
    PROFILE_ACTION_REMOVE = 2,
    PROFILE_ACTION_REVERT = 3,
};

// QuarantineReason values a decision carries with PROFILE_ACTION_QUARANTINE.
constexpr int kReasonSuspicious = 1;
constexpr int kReasonMalicious = 2;
constexpr int kReasonByProfile = 5;

struct ProfileDecision {
    int action = PROFILE_ACTION_NONE;
    int reason = 0;
    bool operator==(const ProfileDecision& other) const {
        return action == other.action && reason == other.reason;
    }
};

// What the profile works with, borrowed from the service.
struct TessikEvaluationContext {
    const TRVUtilities::TRVAppSettings* settings = nullptr;
    VostrelDatabase* database = nullptr;
    RatingDatabase* ratingDatabase = nullptr;
    TRVUtilities::TRVLog* log = nullptr;  // the service log; may be null
    IProtectedSettingsAccess* protectedSettings = nullptr;
    // Null for the system's own.
    ILoadPointFileResolver* resolver = nullptr;
    IFileProtectionQuery* fileProtection = nullptr;
};

// The name an alert gives a load point (row 0 of the table, key its KEY):
// the ENTRY_NAME of its Indirection row, else its DISPLAY_NAME, else its
// ENTRY_NAME (the first that is not empty).
std::wstring LoadPointAlertName(VostrelDatabase& database, int loadPointKey,
                                const LoadPointResultTable& loadPoint);

// Highest score quarantined under a profile type; -1 for a value outside 0..3.
int ThresholdOfProfileType(int profileType);

class TessikProfile {
public:
    explicit TessikProfile(const TessikEvaluationContext& context) : context_(context) {}
    virtual ~TessikProfile() = default;
    TessikProfile(const TessikProfile&) = delete;
    TessikProfile& operator=(const TessikProfile&) = delete;

    virtual ProfileDecision EvaluateLoadPoint(int loadPointKey);
    virtual ProfileDecision EvaluateLoadPointChange(int loadPointKey, int changeEventKey);
    // The caller's rows of a decision, written by rows(decision).
    using DecisionRows = std::function<void(const ProfileDecision&)>;
    // EvaluateLoadPointChange whose own rows (report, alert) and the caller's
    // rows of the decision are stored whole or not at all, so that a service
    // killed meanwhile finds the change either evaluated or not. The rows are
    // written once the evaluation is made, not while it is made.
    virtual ProfileDecision EvaluateLoadPointChangeWithRows(int loadPointKey, int changeEventKey,
                                                            const DecisionRows& rows);
    virtual ProfileDecision EvaluateSystemSettingChange(int settingKey, int changeEventKey);
    virtual ProfileDecision EvaluateFileExtensionChange(int extensionKey, int changeEventKey);
    virtual int GetProfileType() const { return profileType_; }
    virtual void SetProfileType(int profileType) { profileType_ = profileType; }
    virtual int ApplyProtections() { return 1; }
    // A pass is about to ask EvaluateLoadPoint of every load point: the
    // profile may read what deciding "nothing new" needs for all of them at
    // once, and drops it at the end.
    virtual void BeginReEvaluation() {}
    virtual void EndReEvaluation() {}

protected:
    TessikEvaluationContext context_;
    int profileType_ = TESSIK_PROFILE_NONE;
};

class ProtectionProfile : public TessikProfile {
public:
    // evaluator: null for one of the context's own.
    ProtectionProfile(const TessikEvaluationContext& context, int profileType,
                      std::unique_ptr<TessikEvaluator> evaluator = nullptr);
    ~ProtectionProfile() override;

    ProfileDecision EvaluateLoadPoint(int loadPointKey) override;
    ProfileDecision EvaluateLoadPointChange(int loadPointKey, int changeEventKey) override;
    ProfileDecision EvaluateLoadPointChangeWithRows(int loadPointKey, int changeEventKey,
                                                    const DecisionRows& rows) override;
    ProfileDecision EvaluateSystemSettingChange(int settingKey, int changeEventKey) override;
    ProfileDecision EvaluateFileExtensionChange(int extensionKey, int changeEventKey) override;
    // A value outside 0..3 is stored and keeps the previous threshold.
    void SetProfileType(int profileType) override;
    // RestoreProtectedExtensions, then RevertFileExtensionEntries; 1.
    int ApplyProtections() override;
    // One read of every load point's last change, newest report and rating.
    void BeginReEvaluation() override;
    void EndReEvaluation() override;

    // Writes every protected extension, its verbs and commands into the
    // machine's classes and clears the default verb.
    void RestoreProtectedExtensions();
    // Undoes what the FileExtension rows show of injected handlers.
    void RevertFileExtensionEntries();

    int GetThreshold() const { return threshold_; }

private:
    // The EvalReport row (added or updated) and the VRESULT of a bad rating.
    void RecordEvaluation(const TessikEvalResult& result, int hadReport);
    // What the profile does with an evaluated load point.
    ProfileDecision DecideOn(const TessikEvalResult& result) const;
    void Log(const std::wstring& line) const;

    std::unique_ptr<TessikEvaluator> evaluator_;
    int threshold_ = 0;
    std::set<int> removalRequested_;
    // What BeginReEvaluation read, by load-point key.
    struct ReEvaluationBasis {
        int changeEventKey = 0;
        int hasReport = 0;
        int reportChangeEventKey = 0;
        int reportRating = 0;
        int rating = 0;
    };
    std::unordered_map<int, ReEvaluationBasis> reEvaluationBasis_;
};
