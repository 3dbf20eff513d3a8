#include "ProtectionProfile.h"

#include <climits>

#include "Pellam/Pellam.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelUtil/VostrelAlert.h"

namespace {

constexpr const wchar_t* kClassesKey = L"SOFTWARE\\Classes\\";

// Equal with ASCII letters folded (the library's compare gives 0 for equal).
bool SameNoCase(const std::wstring& a, const std::wstring& b) {
    return TRVUtilities::CompareNoCaseW(a, b) == 0;
}

ProfileDecision Decision(int action, int reason = 0) {
    ProfileDecision d;
    d.action = action;
    d.reason = reason;
    return d;
}

// A stored setting value as the decimal number it must be (a leading '-' is
// the signed spelling of the same 32 bits).
bool ParseSettingValue(const std::wstring& text, DWORD& value) {
    size_t i = (!text.empty() && text[0] == L'-') ? 1 : 0;
    if (i == text.size() || text.size() - i > 10) return false;
    long long number = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < L'0' || text[i] > L'9') return false;
        number = number * 10 + (text[i] - L'0');
    }
    if (text[0] == L'-') number = -number;
    if (number < INT_MIN || number > static_cast<long long>(UINT_MAX)) return false;
    value = static_cast<DWORD>(number);
    return true;
}

// A name that becomes one level of a registry path: neither empty nor
// reaching another key through a separator.
bool IsSingleKeyName(const std::wstring& name) {
    return !name.empty() && name.find(L'\\') == std::wstring::npos;
}

// Deletes parent\child with all its subkeys (64-bit view).
void DeleteKeyTree(HKEY root, const std::wstring& parent, const std::wstring& child) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(root, parent.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &key) !=
        ERROR_SUCCESS)
        return;
    TRVUtilities::UniqueRegKey hold(key);
    RegDeleteTreeW(key, child.c_str());
    RegDeleteKeyExW(key, child.c_str(), KEY_WOW64_64KEY, 0);
}

}  // namespace

std::wstring LoadPointAlertName(VostrelDatabase& database, int loadPointKey,
                                const LoadPointResultTable& loadPoint) {
    // The entry as the user knows it.
    std::wstring name;
    IndirectionResultTable indirection;
    if (database.FindIndirectionEntryByLoadPoint(loadPointKey, indirection))
        name = indirection.GetEntryName(0);
    if (name.empty()) name = loadPoint.GetDisplayName(0);
    if (name.empty()) name = loadPoint.GetEntryName(0);
    return name;
}

int ThresholdOfProfileType(int profileType) {
    switch (profileType) {
        case TESSIK_PROFILE_OFF:
            return 0;
        case TESSIK_PROFILE_LOCKDOWN:
            return 10;
        case TESSIK_PROFILE_NORMAL:
            return 3;
        case TESSIK_PROFILE_ELEVATED:
            return 5;
        default:
            return -1;
    }
}

// --- TessikProfile: the policy that decides nothing ---------------------------------

ProfileDecision TessikProfile::EvaluateLoadPoint(int) {
    return {};
}
ProfileDecision TessikProfile::EvaluateLoadPointChange(int, int) {
    return {};
}
ProfileDecision TessikProfile::EvaluateLoadPointChangeWithRows(int loadPointKey,
                                                              int changeEventKey,
                                                              const DecisionRows& rows) {
    const ProfileDecision decision = EvaluateLoadPointChange(loadPointKey, changeEventKey);
    if (rows) rows(decision);
    return decision;
}

ProfileDecision TessikProfile::EvaluateSystemSettingChange(int, int) {
    return {};
}
ProfileDecision TessikProfile::EvaluateFileExtensionChange(int, int) {
    return {};
}

// --- ProtectionProfile ------------------------------------------------------------------

ProtectionProfile::ProtectionProfile(const TessikEvaluationContext& context, int profileType,
                                     std::unique_ptr<TessikEvaluator> evaluator)
    : TessikProfile(context),
      evaluator_(std::move(evaluator)),
      // A type outside 0..3 from the start gets Normal's threshold rather
      // than none at all.
      threshold_(ThresholdOfProfileType(TESSIK_PROFILE_NORMAL)) {
    SetProfileType(profileType);
    if (!evaluator_) {
        evaluator_ = std::make_unique<TessikEvaluator>(context_.settings, context_.database,
                                                       context_.ratingDatabase, context_.log,
                                                       context_.resolver, context_.fileProtection);
    }
}

ProtectionProfile::~ProtectionProfile() = default;

void ProtectionProfile::SetProfileType(int profileType) {
    profileType_ = profileType;
    const int threshold = ThresholdOfProfileType(profileType);
    if (threshold >= 0) threshold_ = threshold;
}

void ProtectionProfile::Log(const std::wstring& line) const {
    if (context_.log) context_.log->Write(line);
}

void ProtectionProfile::RecordEvaluation(const TessikEvalResult& result, int hadReport) {
    VostrelDatabase* db = context_.database;
    const std::wstring tags = result.GetTagsText();
    if (hadReport) {
        db->UpdateEvalReportEntry(result.loadPointKey, result.changeEventKey, result.score,
                                  result.zprRating, tags);
    } else {
        db->AddEvalReportEntry(result.loadPointKey, result.changeEventKey, result.score,
                               result.zprRating, tags);
    }
    if (result.zprRating == 4 && !result.vResult.empty())
        db->UpdateEvalReportVResult(result.loadPointKey, result.vResult);
}

ProfileDecision ProtectionProfile::EvaluateLoadPointChange(int loadPointKey, int changeEventKey) {
    return EvaluateLoadPointChangeWithRows(loadPointKey, changeEventKey, nullptr);
}

ProfileDecision ProtectionProfile::EvaluateLoadPointChangeWithRows(int loadPointKey,
                                                                  int changeEventKey,
                                                                  const DecisionRows& rows) {
    auto decided = [&rows](const ProfileDecision& decision) {
        if (rows) rows(decision);
        return decision;
    };
    VostrelDatabase* db = context_.database;
    if (!db) return decided({});
    LoadPointResultTable loadPoint;
    if (!db->FindLoadPointEntry(loadPointKey, loadPoint)) return decided({});

    // An entry back from quarantine is asked to be removed once per run of
    // the service, without another evaluation.
    int quarantineKey = -1;
    if (Pellam::IsLoadPointQuarantined(loadPoint, &quarantineKey)) {
        if (removalRequested_.insert(quarantineKey).second)
            return decided(Decision(PROFILE_ACTION_REMOVE));
        return decided({});
    }

    TessikEvalResult result;
    if (!evaluator_->Evaluate(loadPointKey, changeEventKey, result)) return decided({});
    const ProfileDecision decision = DecideOn(result);

    EvalReportResultTable report;
    const int hadReport = db->FindEvalReportEntryWithLoadPointKey(loadPointKey, report, 1);
    VostrelUtil::VostrelAutorunAlert alert;
    alert.SetEvalValues(loadPointKey, loadPoint.GetLPType(0), result.score, loadPoint.GetUserID(0),
                        LoadPointAlertName(*db, loadPointKey, loadPoint), result.approved);
    // Only the writes share the transaction: the evaluation above reads
    // files and signatures, and other writers are not kept waiting for that.
    const bool own = !db->InTransaction() && db->BeginTransaction() == 1;
    RecordEvaluation(result, hadReport);
    alert.Save(db);
    if (rows) rows(decision);
    if (own && !db->EndTransaction()) db->RollbackTransaction();
    return decision;
}

ProfileDecision ProtectionProfile::DecideOn(const TessikEvalResult& result) const {
    if (result.score > threshold_ || result.approved || result.systemFileProtected) return {};
    if (result.score <= 1) return Decision(PROFILE_ACTION_QUARANTINE, kReasonMalicious);
    if (result.score <= 3) return Decision(PROFILE_ACTION_QUARANTINE, kReasonSuspicious);
    if (result.score <= 5) return Decision(PROFILE_ACTION_QUARANTINE, kReasonByProfile);
    if (profileType_ == TESSIK_PROFILE_LOCKDOWN &&
        (result.HasTag(L"FILESIG", L"SIG_MS") || result.HasTag(L"FILESIG", L"SIG_KELMAR")))
        return {};
    return Decision(PROFILE_ACTION_QUARANTINE, kReasonByProfile);
}

namespace {

// A re-evaluation has nothing new to judge: the newest report covers the
// load point's last change and the rating it was made with still holds.
bool ReportStillHolds(int changeEventKey, int reportChangeEventKey, int rating, int reportRating) {
    return changeEventKey <= reportChangeEventKey && rating == reportRating;
}

}  // namespace

void ProtectionProfile::BeginReEvaluation() {
    reEvaluationBasis_.clear();
    VostrelDatabase* db = context_.database;
    if (!db) return;
    LoadPointResultTable points;
    EvalReportResultTable reports;
    // An empty result and a failed query look alike (the failure is in the
    // database's log); either way the load points concerned are read and
    // judged one by one as before.
    {
        VostrelDatabase::ReadTransaction reads(*db);
        if (!db->RequestLoadPointEntries(points)) return;
        db->RequestEvalReportEntries(reports);
    }
    for (unsigned i = 0; i < points.GetRowCount(); ++i) {
        const int row = static_cast<int>(i);
        reEvaluationBasis_[points.GetKey(row)].changeEventKey = points.GetChangeEventKey(row);
    }
    // The newest report of a load point is the one with the highest KEY.
    std::unordered_map<int, int> newestReport;
    for (unsigned i = 0; i < reports.GetRowCount(); ++i) {
        const int row = static_cast<int>(i);
        auto basis = reEvaluationBasis_.find(reports.GetLPKey(row));
        if (basis == reEvaluationBasis_.end()) continue;
        int& newest = newestReport[reports.GetLPKey(row)];
        if (basis->second.hasReport && reports.GetKey(row) < newest) continue;
        newest = reports.GetKey(row);
        basis->second.hasReport = 1;
        basis->second.reportChangeEventKey = reports.GetChangeEventKey(row);
        basis->second.reportRating = reports.GetZPRRating(row);
    }
    if (context_.ratingDatabase) {
        // No row reads as rating 0, as GetRating answers for one load point.
        RatingResultTable ratings;
        context_.ratingDatabase->RequestRatings(ratings);
        for (unsigned i = 0; i < ratings.GetRowCount(); ++i) {
            const int row = static_cast<int>(i);
            auto basis = reEvaluationBasis_.find(ratings.GetKey(row));
            if (basis != reEvaluationBasis_.end()) basis->second.rating = ratings.GetRating(row);
        }
    }
}

void ProtectionProfile::EndReEvaluation() {
    reEvaluationBasis_.clear();
}

ProfileDecision ProtectionProfile::EvaluateLoadPoint(int loadPointKey) {
    VostrelDatabase* db = context_.database;
    if (!db) return {};
    // Within a pass over all load points, one that has nothing new costs no
    // query; anything else is read and judged as always.
    auto basis = reEvaluationBasis_.find(loadPointKey);
    if (basis != reEvaluationBasis_.end() && basis->second.hasReport &&
        ReportStillHolds(basis->second.changeEventKey, basis->second.reportChangeEventKey,
                         basis->second.rating, basis->second.reportRating))
        return {};
    LoadPointResultTable loadPoint;
    if (!db->FindLoadPointEntry(loadPointKey, loadPoint)) return {};
    const int changeEventKey = loadPoint.GetChangeEventKey(0);

    EvalReportResultTable report;
    const int hadReport = db->FindEvalReportEntryWithLoadPointKey(loadPointKey, report, 1);
    if (hadReport) {
        const int rating =
            context_.ratingDatabase ? context_.ratingDatabase->GetRating(loadPointKey) : 0;
        if (ReportStillHolds(changeEventKey, report.GetChangeEventKey(0), rating,
                             report.GetZPRRating(0)))
            return {};
    }

    TessikEvalResult result;
    if (!evaluator_->Evaluate(loadPointKey, changeEventKey, result)) return {};
    RecordEvaluation(result, hadReport);

    // Only the plainly bad, whatever the profile says about changes.
    if (result.score == 1 && !result.systemFileProtected)
        return Decision(PROFILE_ACTION_QUARANTINE, kReasonMalicious);
    return {};
}

ProfileDecision ProtectionProfile::EvaluateSystemSettingChange(int settingKey, int changeEventKey) {
    if (profileType_ == TESSIK_PROFILE_OFF) return {};
    VostrelDatabase* db = context_.database;
    IProtectedSettingsAccess* settings = context_.protectedSettings;
    if (!db || !settings) return {};
    SystemSettingResultTable setting;
    if (!db->FindSystemSetting(settingKey, setting)) return {};
    if (setting.GetChangeEventKey(0) > changeEventKey) return {};

    const int type = setting.GetType(0);
    const std::wstring userId = setting.GetUserID(0);
    const std::wstring current = setting.GetCurrentValue(0);
    bool changed = false;
    DWORD currentNumber = 0;
    bool currentIsNumber = ParseSettingValue(current, currentNumber);
    if (type == SWT_COMMON_STARTUP) {
        changed = !SameNoCase(current, settings->GetStartupFolderPath());
    } else if (type == SWT_USER_STARTUP) {
        std::wstring path;
        changed = settings->GetUserStartupFolderPath(userId, path) && !SameNoCase(current, path);
    } else {
        DWORD protectedValue = 0;
        if (settings->GetSettingOfWatchType(type, userId, protectedValue)) {
            if (!currentIsNumber) {
                Log(L"[ERROR_VES_1]: Setting value is no number. Key = " +
                    TRVUtilities::IntToTextW(settingKey));
            }
            changed = !currentIsNumber || currentNumber != protectedValue;
        }
    }
    if (!changed) return {};

    // A change whose author cannot be shown to be the vendor is undone.
    TessikEvaluationData author(db);
    if (!author.Load(changeEventKey) || !author.GetChangeEvent() ||
        author.GetChangeEvent()->IsEmpty() || !author.GetActingProcess() ||
        !author.GetActingSignature())
        return Decision(PROFILE_ACTION_REVERT);

    if (author.IsActingProcessPublishers(VostrelUtil::PUBLISHER_VENDOR)) {
        if (type == SWT_COMMON_STARTUP) {
            settings->SetStartupFolderPath(current);
        } else if (type == SWT_USER_STARTUP) {
            settings->SetUserStartupFolderPath(userId, current);
        } else if (currentIsNumber) {
            settings->SetSettingOfWatchType(type, userId, currentNumber);
        } else {
            // Nothing that is no value becomes the protected one.
            return Decision(PROFILE_ACTION_REVERT);
        }
        if (!settings->SaveSettings()) {
            Log(L"[ERROR_VES_1]: Protected settings not saved. Key = " +
                TRVUtilities::IntToTextW(settingKey));
        }
        return {};
    }
    // The maker's own programs may change a setting; its copy stays.
    if (author.IsActingProcessPublishers(VostrelUtil::PUBLISHER_MAKER)) return {};
    return Decision(PROFILE_ACTION_REVERT);
}

ProfileDecision ProtectionProfile::EvaluateFileExtensionChange(int extensionKey,
                                                               int changeEventKey) {
    VostrelDatabase* db = context_.database;
    IProtectedSettingsAccess* settings = context_.protectedSettings;
    if (!db || !settings) return {};
    FileExtensionResultTable row;
    if (!db->FindFileExtensionEntry(extensionKey, row)) {
        RestoreProtectedExtensions();
        return {};
    }
    if (row.GetChangeEventKey(0) > changeEventKey) return {};
    TessikProtectedExtension extension;
    if (!settings->GetProtectedExtension(row.GetEntryID(0), extension)) return {};

    const bool machineWide = row.GetUserID(0).empty();
    const std::wstring value = row.GetEntryValue(0);
    switch (row.GetType(0)) {
        case FET_ASSOCIATION:
            if (machineWide)
                return SameNoCase(value, extension.target) ? ProfileDecision{}
                                                           : Decision(PROFILE_ACTION_REVERT);
            return value.empty() ? ProfileDecision{} : Decision(PROFILE_ACTION_REVERT);
        case FET_VERB_COMMAND: {
            const std::wstring verb = row.GetVerb(0);
            if (!settings->IsProtectedVerb(verb)) return {};
            if (!machineWide) return Decision(PROFILE_ACTION_REMOVE);
            std::wstring command;
            if (!extension.GetVerbValue(verb, command)) return Decision(PROFILE_ACTION_REMOVE);
            return SameNoCase(value, command) ? ProfileDecision{} : Decision(PROFILE_ACTION_REVERT);
        }
        case FET_DEFAULT_VERB:
            return value.empty() ? ProfileDecision{} : Decision(PROFILE_ACTION_REVERT);
        default:
            return {};
    }
}

int ProtectionProfile::ApplyProtections() {
    RestoreProtectedExtensions();
    RevertFileExtensionEntries();
    return 1;
}

void ProtectionProfile::RestoreProtectedExtensions() {
    if (!context_.protectedSettings) return;
    using namespace TRVUtilities;
    for (const TessikProtectedExtension& extension :
         context_.protectedSettings->GetProtectedExtensions()) {
        const std::wstring key = kClassesKey + extension.name;
        if (CreateRegistryKeyPath(HKEY_LOCAL_MACHINE, key)) {
            if (extension.target.empty()) {
                RegDeleteValue(HKEY_LOCAL_MACHINE, key, L"");
            } else if (!WriteRegistryString(HKEY_LOCAL_MACHINE, key, L"", extension.target)) {
                Log(L"[ERROR_VES_1]: Set target failed. " + key);
            }
        } else {
            Log(L"[ERROR_VES_1]: Extension path creation failed." + key);
        }
        // Whatever the default verb was set to, the class's own order holds.
        RegDeleteValue(HKEY_LOCAL_MACHINE, key + L"\\shell", L"");
        for (const auto& [verb, command] : extension.verbs) {
            const std::wstring commandKey = key + L"\\shell\\" + verb + L"\\command";
            if (!CreateRegistryKeyPath(HKEY_LOCAL_MACHINE, commandKey)) {
                Log(L"[ERROR_VES_1]: Create verb path failed. " + commandKey);
            } else if (!WriteRegistryString(HKEY_LOCAL_MACHINE, commandKey, L"", command)) {
                Log(L"[ERROR_VES_1]: Set verb failed. " + commandKey);
            }
        }
    }
}

void ProtectionProfile::RevertFileExtensionEntries() {
    VostrelDatabase* db = context_.database;
    IProtectedSettingsAccess* settings = context_.protectedSettings;
    if (!db || !settings) return;
    using namespace TRVUtilities;
    FileExtensionResultTable rows;
    db->RequestFileExtensionEntries(rows);
    for (int i = 0; i < static_cast<int>(rows.GetRowCount()); ++i) {
        const std::wstring entryId = rows.GetEntryID(i);
        const std::wstring userId = rows.GetUserID(i);
        const std::wstring verb = rows.GetVerb(i);
        const int type = rows.GetType(i);
        // A row naming no single class, or (for a verb) no single verb, would
        // send the deletes to every verb of the class or to a key elsewhere.
        if (!IsSingleKeyName(entryId) || (type == FET_VERB_COMMAND && !IsSingleKeyName(verb))) {
            Log(L"[ERROR_VES_1]: File extension entry refused. Key = " +
                IntToTextW(rows.GetKey(i)));
            continue;
        }
        const bool machineWide = userId.empty();
        const HKEY root = machineWide ? HKEY_LOCAL_MACHINE : HKEY_USERS;
        const std::wstring key = machineWide ? kClassesKey + entryId : userId + L"\\" + entryId;
        if (type == FET_ASSOCIATION) {
            if (!machineWide) RegDeleteValue(root, key, L"");
        } else if (type == FET_DEFAULT_VERB) {
            RegDeleteValue(root, key + L"\\shell", L"");
        } else if (type == FET_VERB_COMMAND && settings->IsProtectedVerb(verb)) {
            if (!machineWide) {
                DeleteKeyTree(root, key + L"\\shell", verb);
                continue;
            }
            TessikProtectedExtension extension;
            if (!settings->GetProtectedExtension(entryId, extension)) continue;
            std::wstring command;
            if (extension.GetVerbValue(verb, command)) {
                if (!SameNoCase(rows.GetEntryValue(i), command))
                    WriteRegistryString(root, key + L"\\shell\\" + verb + L"\\command", L"",
                                        command);
            } else {
                DeleteKeyTree(root, key + L"\\shell", verb);
            }
        }
    }
}

// --- TessikProtectedExtension -------------------------------------------------------------

int TessikProtectedExtension::GetVerbValue(const std::wstring& verb, std::wstring& command) const {
    for (const auto& [name, value] : verbs) {
        if (SameNoCase(name, verb)) {
            command = value;
            return 1;
        }
    }
    return 0;
}
