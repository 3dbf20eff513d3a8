#include "TessikDispatch.h"

#include "ConsoleSecrets/ConsoleSecrets.h"
#include "evaluation/EvaluationData.h"
#include "TRVUtilities/Registry.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/Publishers.h"
#include "VostrelUtil/VostrelAlert.h"
#include "VostrelUtil/VostrelProgressDatabase.h"

namespace {

// The progress row of vr_state.
constexpr int kProgressRow = 1;

}  // namespace

// --- PacedProgress ------------------------------------------------------------------

PacedProgress::PacedProgress(VostrelUtil::VostrelProgress& sink, ITessikClock& clock,
                             double interval)
    : sink_(sink), clock_(clock), interval_(interval) {}

void PacedProgress::Begin(int state, int upper) {
    state_ = state;
    position_ = 0;
    upper_ = upper;
    Write();
}

void PacedProgress::Step() {
    ++position_;
    if (clock_.Now() - lastWrite_ >= interval_) Write();
}

void PacedProgress::Finish(int state) {
    state_ = state;
    Write();
}

void PacedProgress::Write() {
    sink_.SetValues(state_, position_, 0, upper_, 1);
    lastWrite_ = clock_.Now();
}

// --- TessikDispatch -----------------------------------------------------------------

TessikDispatch::TessikDispatch(std::unique_ptr<ITessikProtectionLibrary> library,
                               TessikProfileFactory makeProfile)
    : library_(std::move(library)), makeProfile_(std::move(makeProfile)) {
    if (!library_) library_ = std::make_unique<PellamLibrary>();
    if (!makeProfile_) {
        makeProfile_ = [](const TessikEvaluationContext& context, int type) {
            return std::make_unique<ProtectionProfile>(context, type);
        };
    }
}

TessikDispatch::~TessikDispatch() = default;

void TessikDispatch::Attach(const TessikServiceContext& context) {
    context_ = context;
}

void TessikDispatch::Log(const std::wstring& line) {
    if (context_.log) context_.log->Write(line, 1, 1, 1);
}

ITessikClock& TessikDispatch::Clock() {
    if (context_.clock) return *context_.clock;
    if (!ownClock_) ownClock_ = std::make_unique<PerformanceClock>();
    return *ownClock_;
}

TessikProfile* TessikDispatch::ActiveProfile() const {
    return profileRequested_ != TESSIK_PROFILE_NONE ? profile_.get() : nullptr;
}

void TessikDispatch::RaiseLastLoadPointKey(int key) {
    if (context_.lastLoadPointKey && key > *context_.lastLoadPointKey)
        *context_.lastLoadPointKey = key;
}

void TessikDispatch::DispatchChangeEvents(const ChangeEventResultTable& events, int& lastKey) {
    const int rows = static_cast<int>(events.GetRowCount());
    for (int row = 0; row < rows; ++row) {
        const int key = events.GetKey(row);
        const int target = events.GetLoadPointKey(row);
        const int judged = ActiveProfile() != nullptr;
        switch (events.GetEventType(row)) {
            case EVENT_LP_CHANGED:
            case EVENT_LP_ADDED:
                if (judged) {
                    QueueEvaluation(target, key);
                    RaiseLastLoadPointKey(target);
                }
                break;
            case EVENT_LP_SCAN_ADDED: {
                if (!judged || !context_.database || !context_.lastLoadPointKey) break;
                LoadPointResultTable added;
                context_.database->RequestLoadPointEntries(added, 1,
                                                           *context_.lastLoadPointKey + 1);
                for (int i = 0; i < static_cast<int>(added.GetRowCount()); ++i) {
                    QueueEvaluation(added.GetKey(i), 0);
                    RaiseLastLoadPointKey(added.GetKey(i));
                }
                break;
            }
            case EVENT_SETTING_CHANGED:
                // Some settings are the service's own and judged by no profile.
                HandleSystemSettingChange(target, key);
                break;
            case EVENT_FILE_EXTENSION_CHANGED:
            case EVENT_FILE_EXTENSION_DELETED:
                if (judged) HandleFileExtensionChange(target, key);
                break;
            case EVENT_SETTINGS_SCANNED:
                if (judged) RecheckSystemSettings(key);
                break;
            default:
                break;
        }
        if (key > lastKey) lastKey = key;
    }
    if (!ActiveProfile()) {
        pending_.clear();
        if (rows > 0)
            Log(L"No protection profile: change events up to " + std::to_wstring(lastKey) +
                L" were not evaluated.");
        return;
    }
    SurveyAndEvaluatePending();
}

void TessikDispatch::QueueEvaluation(int loadPointKey, int changeEventKey) {
    pending_[loadPointKey] = changeEventKey;
}

void TessikDispatch::SurveyAndEvaluatePending() {
    if (!ActiveProfile()) {
        if (!pending_.empty()) {
            Log(L"No protection profile: " + std::to_wstring(pending_.size()) +
                L" load points were not evaluated.");
        }
        pending_.clear();
        return;
    }
    if (context_.surveys && !pending_.empty()) {
        std::vector<int> keys;
        keys.reserve(pending_.size());
        for (const auto& entry : pending_) keys.push_back(entry.first);
        context_.surveys->SurveyPending(keys);
    }
    EvaluatePending();
}

void TessikDispatch::EvaluatePending() {
    if (!context_.database) {
        pending_.clear();
        return;
    }
    VostrelUtil::VostrelProgressDatabase row(kProgressRow, context_.database);
    PacedProgress progress(row, Clock());
    progress.Begin(VostrelUtil::VRStateEvaluationRunning, static_cast<int>(pending_.size()));
    // What an action queues meanwhile waits for the next batch.
    std::map<int, int> batch;
    batch.swap(pending_);
    for (const auto& [loadPoint, changeEvent] : batch) {
        HandleLoadPointChange(loadPoint, changeEvent);
        progress.Step();
    }
    progress.Finish(VostrelUtil::VRStateEvaluationFinished);
}

int TessikDispatch::IsChangeEvaluated(int loadPointKey, int changeEventKey) {
    if (changeEventKey < 1 || !context_.database) return 0;
    EvalReportResultTable report;
    return context_.database->FindEvalReportEntryWithLoadPointKey(loadPointKey, report, 1) &&
                   report.GetRowCount() > 0 && report.GetChangeEventKey(0) == changeEventKey
               ? 1
               : 0;
}

void TessikDispatch::HandleLoadPointChange(int loadPointKey, int changeEventKey) {
    TessikProfile* profile = ActiveProfile();
    if (!profile || !context_.database) return;
    // The last handled change event is stored after a batch; a service
    // stopped inside one reads the batch again. A change whose evaluation is
    // stored already (its report names it) is not evaluated twice.
    if (IsChangeEvaluated(loadPointKey, changeEventKey)) {
        Log(L"Change event " + std::to_wstring(changeEventKey) + L" of load point " +
            std::to_wstring(loadPointKey) + L" was evaluated before the service stopped.");
        return;
    }
    VostrelDatabase* db = context_.database;
    const ProfileDecision decision = profile->EvaluateLoadPointChangeWithRows(
        loadPointKey, changeEventKey, [db, loadPointKey](const ProfileDecision& made) {
            if (made.action != PROFILE_ACTION_QUARANTINE && made.action != PROFILE_ACTION_REMOVE)
                db->AddChangeEventEntry(loadPointKey, 0, EVENT_LP_REFRESH);
        });
    if (decision.action == PROFILE_ACTION_QUARANTINE) {
        QuarantineLoadPoint(loadPointKey, decision.reason);
    } else if (decision.action == PROFILE_ACTION_REMOVE) {
        RemoveLoadPoint(loadPointKey);
        // Written whether or not the removal worked: the decision was made.
        db->AddChangeEventEntry(loadPointKey, 0, EVENT_LP_REMOVED);
    }
}

void TessikDispatch::ReEvaluateAll() {
    TessikProfile* profile = ActiveProfile();
    if (profile && context_.database) {
        LoadPointResultTable keys;
        context_.database->RequestLoadPointEntries(keys, 1, 0);
        const int count = static_cast<int>(keys.GetRowCount());
        if (count > 0) {
            VostrelUtil::VostrelProgressDatabase row(kProgressRow, context_.database);
            PacedProgress progress(row, Clock());
            progress.Begin(VostrelUtil::VRStateEvaluationRunning, count);
            // Most load points have nothing new: the profile reads what that
            // takes for all of them at once rather than per load point.
            profile->BeginReEvaluation();
            for (int i = 0; i < count; ++i) {
                const int key = keys.GetKey(i);
                const ProfileDecision decision = profile->EvaluateLoadPoint(key);
                if (decision.action == PROFILE_ACTION_QUARANTINE)
                    QuarantineLoadPoint(key, decision.reason);
                progress.Step();
            }
            profile->EndReEvaluation();
            progress.Finish(VostrelUtil::VRStateEvaluationFinished);
            context_.database->AddChangeEventEntry(0, 0, EVENT_LP_REEVALUATED);
        }
    } else if (!profile) {
        Log(L"No protection profile: the load points were not re-evaluated.");
    }
    ClearRestoredEntries();
}

void TessikDispatch::ClearRestoredEntries() {
    TRVUtilities::StringList items;
    TRVUtilities::EnumRegistrySubkeys(HKEY_LOCAL_MACHINE, kRestoredEntryListKey, items, 0);
    for (const std::wstring& item : items) DeleteRestoredEntry(item);
}

int TessikDispatch::SetProfile(int type) {
    profileRequested_ = type;
    if (type == TESSIK_PROFILE_NONE) return 0;
    if (profile_) {
        if (profile_->GetProfileType() == type) return 0;
        profile_->SetProfileType(type);
        return 1;
    }
    TessikEvaluationContext evaluation;
    evaluation.settings = context_.settings;
    evaluation.database = context_.database;
    evaluation.ratingDatabase = context_.ratingDatabase;
    evaluation.log = context_.log;
    evaluation.protectedSettings = context_.protectedSettings;
    evaluation.resolver = context_.resolver;
    evaluation.fileProtection = context_.fileProtection;
    profile_ = makeProfile_(evaluation, type);
    return profile_ ? 1 : 0;
}

void TessikDispatch::ApplyProtections() {
    if (TessikProfile* profile = ActiveProfile()) profile->ApplyProtections();
}

void TessikDispatch::HandleSystemSettingChange(int settingKey, int changeEventKey) {
    VostrelDatabase* db = context_.database;
    if (!db) return;
    SystemSettingResultTable setting;
    // An older event of a setting that changed again since: the newer one
    // comes (or came) in its own right.
    if (!db->FindSystemSetting(settingKey, setting) ||
        setting.GetChangeEventKey(0) != changeEventKey)
        return;
    const int type = setting.GetType(0);
    const std::wstring userId = setting.GetUserID(0);
    const std::wstring value = setting.GetCurrentValue(0);
    switch (type) {
        case SWT_TESSIK_PROFILE:
            HandleProfileValueChange(value);
            return;
        case SWT_TARVO_UID:
            HandleConsoleIdentityChange(value, changeEventKey);
            return;
        case SWT_TARVO_ACCESS:
            if (context_.link) context_.link->ReportRemoteAccess();
            return;
        default:
            break;
    }
    TessikProfile* profile = ActiveProfile();
    IProtectedSettingsAccess* settings = context_.protectedSettings;
    if (!profile || !settings) return;
    const ProfileDecision decision = profile->EvaluateSystemSettingChange(settingKey, changeEventKey);
    if (decision.action == PROFILE_ACTION_REVERT) {
        if (!settings->ApplySettingOfWatchType(type, userId))
            Log(L"Restore System Setting Failed.");
        return;
    }
    // Accepted: the new value is the protected one from now on (in memory;
    // the profile saves what it takes over itself).
    if (type == SWT_COMMON_STARTUP) {
        settings->SetStartupFolderPath(value);
    } else if (type == SWT_USER_STARTUP) {
        settings->SetUserStartupFolderPath(userId, value);
    } else {
        unsigned long number = 0;
        if (!ParseUnsignedText(value, number)) {
            Log(L"System setting " + std::to_wstring(settingKey) +
                L" not taken over: its value is not a number.");
            return;
        }
        settings->SetSettingOfWatchType(type, userId, static_cast<DWORD>(number));
    }
}

void TessikDispatch::HandleProfileValueChange(const std::wstring& value) {
    unsigned long number = 0;
    if (!context_.settings || !ParseUnsignedText(value, number)) {
        Log(L"The protection profile value is not a number; the profile stays.");
        return;
    }
    // A DWORD: 4294967295 is the stored form of -1 (no profile).
    const int newType = static_cast<int>(static_cast<DWORD>(number));
    const int oldType = context_.settings->GetTessikProfile();
    if (newType == oldType) return;
    context_.settings->SetTessikProfile(newType);
    SetProfile(newType);
    ApplyProtections();
    if (context_.link) context_.link->ReportProfileType();
    VostrelUtil::VostrelProfileChangeAlert alert;
    alert.SetOldProfileType(static_cast<TessikProfileType>(oldType));
    alert.SetNewProfileType(static_cast<TessikProfileType>(newType));
    if (context_.database) alert.Save(context_.database);
}

void TessikDispatch::HandleConsoleIdentityChange(const std::wstring& value, int changeEventKey) {
    // The service's own change (a write-back below, or the link deleting a
    // revoked identity) is recognised by its note: without a driver the
    // logging service may know no author, or a wrong one.
    const int own = context_.tarvoUidNotes && context_.tarvoUidNotes->Match(value);
    int accepted = own;
    if (!accepted && context_.database) {
        // Only the maker's own programs, known by their certificate, not by
        // the signer's name a look-alike can copy.
        TessikEvaluationData author(context_.database);
        accepted = author.Load(changeEventKey) &&
                   author.IsActingProcessPublishers(VostrelUtil::PUBLISHER_MAKER);
    }
    if (!accepted) {
        RestoreConsoleIdentity();
        return;
    }
    if (value.empty() && context_.link) DetachFromConsole(own ? 0 : 1);
}

void TessikDispatch::RestoreConsoleIdentity() {
    if (!context_.settings) return;
    const std::wstring uid = context_.link ? context_.link->GetClientUID() : std::wstring();
    const std::wstring key = context_.settings->GetKeyPath();
    // Noted first: the logging service records this write as another change.
    if (context_.tarvoUidNotes) context_.tarvoUidNotes->Note(uid);
    // An unattached computer carries no identity at all.
    const int done = uid.empty()
                         ? TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, key, kTarvoUidValue)
                         : TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, key,
                                                             kTarvoUidValue, uid);
    if (done)
        Log(L"The console identity was changed by a program that may not change it; restored.");
    else
        Log(L"Unable to restore the console identity.");
}

void TessikDispatch::DetachFromConsole(int byUser) {
    ITessikConsoleLink& link = *context_.link;
    link.DropSystem();
    const std::wstring account = link.GetAccountName();
    if (!account.empty() && context_.database) {
        VostrelUtil::VostrelTarvoAlert alert;
        alert.SetTarvoDetachValues(account, byUser);
        alert.Save(context_.database);
    }
    // The stored identity is gone: the link reads it again and is unattached.
    link.Reload();
    if (context_.armReconnect) context_.armReconnect();
}

void TessikDispatch::HandleFileExtensionChange(int entryKey, int changeEventKey) {
    TessikProfile* profile = ActiveProfile();
    IProtectedSettingsAccess* settings = context_.protectedSettings;
    if (!profile || !settings || !context_.database) return;
    const ProfileDecision decision = profile->EvaluateFileExtensionChange(entryKey, changeEventKey);
    if (decision.action != PROFILE_ACTION_REVERT && decision.action != PROFILE_ACTION_REMOVE)
        return;
    FileExtensionResultTable row;
    if (!context_.database->FindFileExtensionEntry(entryKey, row) ||
        changeEventKey < row.GetChangeEventKey(0))
        return;
    const int type = row.GetType(0);
    if (decision.action == PROFILE_ACTION_REVERT) {
        if (!settings->RestoreFileExtensionType(type, row.GetEntryID(0), row.GetUserID(0),
                                                row.GetVerb(0)))
            Log(L"Restore File Extension Failed.");
    } else if (!settings->RemoveFileExtensionType(type, row.GetEntryID(0), row.GetUserID(0),
                                                  row.GetVerb(0))) {
        Log(L"Remove File Extension Failed.");
    }
}

void TessikDispatch::RecheckSystemSettings(int changeEventKey) {
    TessikProfile* profile = ActiveProfile();
    IProtectedSettingsAccess* settings = context_.protectedSettings;
    if (!profile || !settings || !context_.database) return;
    SystemSettingResultTable rows;
    context_.database->RequestSystemSettings(rows);
    for (int i = 0; i < static_cast<int>(rows.GetRowCount()); ++i) {
        if (rows.GetChangeEventKey(i) >= changeEventKey) continue;
        const ProfileDecision decision =
            profile->EvaluateSystemSettingChange(rows.GetKey(i), changeEventKey);
        if (decision.action == PROFILE_ACTION_REVERT)
            settings->ApplySettingOfWatchType(rows.GetType(i), rows.GetUserID(i));
    }
}
