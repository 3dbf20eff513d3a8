#pragma once
// VostrelTessik: the protection service's work object. Start opens both
// databases, readies the protection library and the protected system
// settings and waits for the logging service's first load point; Run then
// loops: the survey and console countdowns, the HKEY_USERS watch and the new
// change events, once a second when idle, until a stop is requested.
//
// Dispatch, the profile and the actions, the console link and the surveys sit
// behind small interfaces, so the loop can be driven with fakes. The service
// dispatches through TessikDispatch, surveys through RatingSurveys and
// reaches the console through TarvoLink, all made by Start.

#include <windows.h>

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "console/ConsoleLink.h"
#include "dispatch/ProtectedSettingsAccess.h"
#include "console/Surveys.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"
#include "TessikSettings.h"
#include "dispatch/TarvoUidNotes.h"
#include "Timers.h"

namespace TRVUtilities {
class TRVCommandLineParser;
}
namespace VostrelUtil {
class SignatureChecker;
}
class VostrelDatabase;
class RatingDatabase;
class ChangeEventResultTable;
class ILoadPointFileResolver;
class IFileProtectionQuery;

// What the dispatch works with, borrowed from the work object once it has
// started: the databases, the settings, the protected settings, the surveys,
// the console link, the service log and the notes of the service's own
// tarvo_uid changes. Pointers may be null where a test has no use for them.
struct TessikServiceContext {
    VostrelTessikSettings* settings = nullptr;
    VostrelDatabase* database = nullptr;
    RatingDatabase* ratingDatabase = nullptr;
    IProtectedSettingsAccess* protectedSettings = nullptr;
    ITessikSurveys* surveys = nullptr;
    ITessikConsoleLink* link = nullptr;
    TRVUtilities::TRVLog* log = nullptr;
    TarvoUidNotes* tarvoUidNotes = nullptr;
    // Highest LoadPoints KEY seen; raised by the dispatch.
    int* lastLoadPointKey = nullptr;
    // Arms the console reconnect countdown (after a detach).
    std::function<void()> armReconnect;
    // Paces the progress row; null: the performance counter.
    ITessikClock* clock = nullptr;
    // Null: the process-wide ones.
    VostrelUtil::SignatureChecker* signatureChecker = nullptr;
    ILoadPointFileResolver* resolver = nullptr;
    IFileProtectionQuery* fileProtection = nullptr;
};

// Dispatch, evaluation, profile and actions as the loop calls them; the
// actions are also what the console's messages ask for.
class ITessikHandlers : public ITessikActions {
public:
    virtual ~ITessikHandlers() = default;
    // Once Start has everything ready, before Run.
    virtual void Attach(const TessikServiceContext&) {}
    // Handles the rows (ascending KEY) and advances lastKey to each row it
    // has handled.
    virtual void DispatchChangeEvents(const ChangeEventResultTable& events, int& lastKey) = 0;
    // 1 when a profile was created or its type changed.
    virtual int SetProfile(int profile) = 0;
    virtual void ReEvaluateAll() = 0;
    virtual void ApplyProtections() = 0;
    // perUserOnly non-zero: only the entries of user hives.
    virtual void ReapplyQuarantine(int perUserOnly) = 0;
};

// Marks every row handled and does nothing else.
class KeyOnlyHandlers : public ITessikHandlers {
public:
    void DispatchChangeEvents(const ChangeEventResultTable& events, int& lastKey) override;
    int SetProfile(int) override { return 1; }
    void ReEvaluateAll() override {}
    void ApplyProtections() override {}
    void ReapplyQuarantine(int) override {}
    int QuarantineLoadPoint(int, int) override { return 0; }
    int RemoveLoadPoint(int) override { return 0; }
    int RestoreQuarantineItem(int) override { return 0; }
    int DeleteQuarantineItem(int, int) override { return 0; }
    int RerateLoadPoint(int) override { return 0; }
    void SurveyAndEvaluatePending() override {}
};

// Protected settings held in memory only: every start fills them again from
// the SystemSetting rows, and nothing is written back into the system. For
// builds whose protection library keeps no protected settings, and tests.
class UnstoredProtectedSettings : public IProtectedSettingsAccess {
public:
    std::wstring GetStartupFolderPath() const override { return startup_; }
    void SetStartupFolderPath(const std::wstring& path) override { startup_ = path; }
    int GetUserStartupFolderPath(const std::wstring&, std::wstring&) const override { return 0; }
    int SetUserStartupFolderPath(const std::wstring&, const std::wstring&) override { return 0; }
    int GetSettingOfWatchType(int type, const std::wstring& userId, DWORD& value) const override;
    void SetSettingOfWatchType(int type, const std::wstring& userId, DWORD value) override {
        values_[{type, userId}] = value;
    }
    int LoadSettings() override { return 0; }
    int SaveSettings() override { return 1; }
    int ApplySettingOfWatchType(int, const std::wstring&) override { return 0; }
    int RestoreFileExtensionType(int, const std::wstring&, const std::wstring&,
                                 const std::wstring&) override {
        return 0;
    }
    int RemoveFileExtensionType(int, const std::wstring&, const std::wstring&,
                                const std::wstring&) override {
        return 0;
    }
    std::vector<TessikProtectedExtension> GetProtectedExtensions() const override { return {}; }
    int GetProtectedExtension(const std::wstring&, TessikProtectedExtension&) const override {
        return 0;
    }
    int IsProtectedVerb(const std::wstring&) const override { return 0; }

private:
    std::wstring startup_;
    std::map<std::pair<int, std::wstring>, DWORD> values_;
};

// SystemSetting types with a path instead of a number.
enum : int {
    kWatchCommonStartupFolder = 19,
    kWatchUserStartupFolder = 20,
};

// The parts a VostrelTessik runs with; any left empty gets the shipped one.
struct TessikWorkParts {
    std::unique_ptr<ITessikClock> clock;
    // Empty: the service's dispatch (TessikDispatch), attached by Start.
    std::unique_ptr<ITessikHandlers> handlers;
    // Made by Start when empty: RatingSurveys on the service's databases.
    std::unique_ptr<ITessikSurveys> surveys;
    // Created by Start when empty (the console link of the settings).
    std::unique_ptr<ITessikConsoleLink> link;
    // Empty: the protection library's (in builds that have them).
    std::unique_ptr<IProtectedSettingsAccess> protectedSettings;
    // Readies the protection library on the database and quarantine folder;
    // non-zero when ready, else 0 with the reason in error. Pellam by default.
    std::function<int(VostrelDatabase*, const std::wstring&, std::wstring& error)> initProtection;
    // Pause of an idle pass and step of the wait for the first load point,
    // at most 1000 ms so that a stop request is seen within a second.
    DWORD idleSleepMs = 1000;
};

// An unsigned decimal number (a DWORD) of the whole text, as the SystemSetting
// rows hold numbers: 1 with value set, 0 (value untouched) for anything else.
int ParseUnsignedText(const std::wstring& text, unsigned long& value);

// Where the loop resumes: after the stored key when it lies within the table,
// else at the newest key (0 for an empty table).
int ChooseResumeKey(int haveStoredKey, int storedKey, int newestKey);

// The user hives among the names of HKEY_USERS' subkeys, in their order.
std::vector<std::wstring> SelectUserHives(const std::vector<std::wstring>& names);

class VostrelTessik {
public:
    enum StartResult : int {
        kStartFailed = 0,
        kStartReady = 1,
        // A stop was requested while Start waited; nothing failed.
        kStartStopped = 2,
    };
    static constexpr double kSurveyPeriod = 86400;
    static constexpr double kSurveyRetry = 60;
    static constexpr double kTarvoPeriod = 60;

    VostrelTessik(TRVUtilities::TRVLog& log, TessikWorkParts parts = {});
    virtual ~VostrelTessik();
    VostrelTessik(const VostrelTessik&) = delete;
    VostrelTessik& operator=(const VostrelTessik&) = delete;

    // Once, on the work thread. A failure is logged before it returns.
    virtual int Start(VostrelTessikSettings* settings);
    // Loops until Stop; returns at once when a stop came before.
    virtual void Run();
    // From any thread; never undone.
    virtual void Stop() { stopRequested_.store(1); }
    int StopRequested() const { return stopRequested_.load(); }

    // One pass's steps, public for the loop's tests.
    void BeginRun();
    void Tick();
    void CheckLinkState();
    int PollChangeEvents();
    int RefreshUserHives();
    void FillProtectedSettings();

    int GetLastChangeEventKey() const { return lastChangeEventKey_; }
    int GetLastLoadPointKey() const { return lastLoadPointKey_; }
    int GetSurveyDone() const { return surveyDone_; }
    double GetSurveyCountdown() const { return surveyCountdown_; }
    const std::vector<std::wstring>& GetUserHives() const { return userHives_; }
    VostrelDatabase* GetDatabase() const { return database_.get(); }
    // The changes of tarvo_uid the service makes; the console link notes its
    // own here before it writes.
    TarvoUidNotes& GetTarvoUidNotes() { return tarvoUidNotes_; }
    // <data folder>\Tessik, which only SYSTEM and the Administrators open:
    // where the service writes the files it reads back or sends (surveys,
    // their answers, console reports). Empty before Start and when the folder
    // was refused (a line in the log tells why); nothing may be written to
    // the data folder in its place.
    const std::wstring& GetPrivateFolder() const { return privateFolder_; }
    // The rating surveys the loop takes, also for a batch's unrated load
    // points (made by Start).
    ITessikSurveys& Surveys();
    // Shared by every network call of the loop, the dispatch's surveys
    // included.
    NetworkQuiet& GetNetworkQuiet() { return networkQuiet_; }

private:
    void OnTarvoConnected();
    void OnTarvoConnectionLost();
    void WatchUserHives();
    void PollConsole();
    void StoreLastChangeEventKey();
    // The surveys given, else the rating service's over the service's
    // databases, endpoints and private folder.
    void MakeSurveys();
    // Sleeps ms in steps of at most a second; 0 when a stop came meanwhile.
    int SleepUnlessStopped(DWORD ms);
    std::wstring ProductKeyPath() const;

    TRVUtilities::TRVLog& log_;
    TessikWorkParts parts_;
    VostrelTessikSettings* settings_ = nullptr;
    std::unique_ptr<VostrelDatabase> database_;
    std::unique_ptr<RatingDatabase> ratingDatabase_;
    std::unique_ptr<TRVUtilities::TRVCommandLineParser> commandLineParser_;
    std::unique_ptr<VostrelUtil::SignatureChecker> signatureChecker_;
    TarvoUidNotes tarvoUidNotes_;
    std::atomic<int> stopRequested_{0};
    std::wstring privateFolder_;
    int lastChangeEventKey_ = 0;
    int storedChangeEventKey_ = -1;
    int lastLoadPointKey_ = 0;
    int surveyDone_ = 0;
    int tarvoConnected_ = 0;
    TRVUtilities::UniqueHandle userHiveEvent_;
    TRVUtilities::UniqueRegKey usersKey_;
    std::vector<std::wstring> userHives_;
    int tickStarted_ = 0;
    double lastTick_ = 0;
    double surveyCountdown_ = kSurveyPeriod;
    CountdownTimer tarvoReconnectTimer_;
    CountdownTimer tarvoPollTimer_;
    NetworkQuiet networkQuiet_;
};
