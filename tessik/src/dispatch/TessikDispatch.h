#pragma once
// TessikDispatch: what the protection service does with each new change
// event, and the actions that change the computer.
//
// A batch of ChangeEvents rows is dispatched by type: added and changed load
// points are collected (each once, against its latest change) and, after
// the batch, surveyed and evaluated by the protection profile; changed
// system settings and file-extension entries are judged at once and
// reverted or accepted; changes of the service's own registry values switch
// the profile, guard the console identity or report remote access. The
// profile's verdicts are carried out through the protection library:
// quarantine (ending the processes of an unsigned target first), removal,
// restore and deletion of quarantine items, re-rating, and re-applying the
// quarantine to entries that came back.
//
// Without an active profile (TessikProfile -1, or none could be made)
// nothing is judged: load-point and setting events only advance the key.

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "ProtectionLibrary.h"
#include "evaluation/ProtectionProfile.h"
#include "service/TessikWork.h"
#include "VostrelUtil/VostrelProgress.h"

class LoadPointResultTable;
class QuarantineResultTable;

// Progress of a pass over load points, as the row other processes poll:
// the first and the last state are always written, the steps between at
// most once per interval (the user interface polls every 100 ms, so more
// writes would only cost the pass its time).
class PacedProgress {
public:
    // sink and clock: borrowed.
    PacedProgress(VostrelUtil::VostrelProgress& sink, ITessikClock& clock,
                  double interval = 0.1);
    // Writes state, position 0, range 0..upper.
    void Begin(int state, int upper);
    // Position + 1; written when the interval has passed since the last write.
    void Step();
    // Writes state with the position reached.
    void Finish(int state);

private:
    void Write();

    VostrelUtil::VostrelProgress& sink_;
    ITessikClock& clock_;
    double interval_;
    double lastWrite_ = 0;
    int state_ = 0;
    int position_ = 0;
    int upper_ = 0;
};

// Makes the profile of a type on the evaluation context.
using TessikProfileFactory =
    std::function<std::unique_ptr<TessikProfile>(const TessikEvaluationContext&, int type)>;

class TessikDispatch : public ITessikHandlers {
public:
    // library: null for Pellam; makeProfile: empty for ProtectionProfile.
    explicit TessikDispatch(std::unique_ptr<ITessikProtectionLibrary> library = nullptr,
                            TessikProfileFactory makeProfile = nullptr);
    ~TessikDispatch() override;

    void Attach(const TessikServiceContext& context) override;

    void DispatchChangeEvents(const ChangeEventResultTable& events, int& lastKey) override;
    // Creates the profile on the first type other than -1, then changes its
    // type; 1 when created or changed. -1 stops all judging until a type
    // other than -1 comes.
    int SetProfile(int type) override;
    void ReEvaluateAll() override;
    void ApplyProtections() override;
    void ReapplyQuarantine(int perUserOnly) override;

    int QuarantineLoadPoint(int loadPointKey, int reason) override;
    int RemoveLoadPoint(int loadPointKey) override;
    int RestoreQuarantineItem(int quarantineKey) override;
    int DeleteQuarantineItem(int quarantineKey, int reason) override;
    int RerateLoadPoint(int loadPointKey) override;
    void SurveyAndEvaluatePending() override;

    // Records a load point for the next evaluation; a later change of the
    // same load point replaces the earlier one.
    void QueueEvaluation(int loadPointKey, int changeEventKey);
    void EvaluatePending();
    void HandleLoadPointChange(int loadPointKey, int changeEventKey);
    // 1 when the load point's stored evaluation report names the change.
    int IsChangeEvaluated(int loadPointKey, int changeEventKey);
    void HandleSystemSettingChange(int settingKey, int changeEventKey);
    void HandleFileExtensionChange(int entryKey, int changeEventKey);
    void RecheckSystemSettings(int changeEventKey);

    // The profile that judges, or null when nothing is judged.
    TessikProfile* ActiveProfile() const;
    const std::map<int, int>& GetPending() const { return pending_; }

private:
    // The console identity (tarvo_uid) changed.
    void HandleConsoleIdentityChange(const std::wstring& value, int changeEventKey);
    void DetachFromConsole(int byUser);
    void RestoreConsoleIdentity();
    void HandleProfileValueChange(const std::wstring& value);
    // Logs what a library result code carries (0: failure, 3: warning).
    void LogLibraryResult(const wchar_t* operation, int code);
    void CancelPendingRename(const std::wstring& restoreTargetPath);
    void RaiseLastLoadPointKey(int key);
    void ClearRestoredEntries();
    void Log(const std::wstring& line);
    ITessikClock& Clock();

    std::unique_ptr<ITessikProtectionLibrary> library_;
    TessikProfileFactory makeProfile_;
    TessikServiceContext context_;
    std::unique_ptr<TessikProfile> profile_;
    int profileRequested_ = -1;
    std::map<int, int> pending_;
    std::unique_ptr<ITessikClock> ownClock_;
};
