#include "TessikWork.h"

#include <cwchar>

#include <new>

#include "Pellam/Pellam.h"
#include "dispatch/PellamProtectedSettings.h"
#include "console/PrivateFolder.h"
#include "console/RatingSurveys.h"
#include "console/TarvoLink.h"
#include "TRVUtilities/Accounts.h"
#include "TRVUtilities/LegacyResolver.h"
#include "dispatch/TessikDispatch.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"

using TRVUtilities::UniqueHandle;
using TRVUtilities::UniqueRegKey;

namespace {

int InitPellamLibrary(VostrelDatabase* database, const std::wstring& folder, std::wstring& error) {
    if (Pellam::InitPellam(database, folder)) return 1;
    error = Pellam::GetLastError();
    return 0;
}

UniqueRegKey OpenMachineKey(const std::wstring& path, REGSAM access) {
    HKEY key = nullptr;
    if (path.empty() || ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0,
                                        access | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return UniqueRegKey();
    return UniqueRegKey(key);
}

}  // namespace

void KeyOnlyHandlers::DispatchChangeEvents(const ChangeEventResultTable& events, int& lastKey) {
    for (unsigned row = 0; row < events.GetRowCount(); ++row) {
        int key = events.GetKey(static_cast<int>(row));
        if (key > lastKey) lastKey = key;
    }
}

int UnstoredProtectedSettings::GetSettingOfWatchType(int type, const std::wstring& userId,
                                                     DWORD& value) const {
    auto found = values_.find({type, userId});
    if (found == values_.end()) return 0;
    value = found->second;
    return 1;
}

int ParseUnsignedText(const std::wstring& text, unsigned long& value) {
    if (text.empty() || text.size() > 10) return 0;
    unsigned long long number = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return 0;
        number = number * 10 + static_cast<unsigned>(c - L'0');
    }
    if (number > 0xFFFFFFFFull) return 0;
    value = static_cast<unsigned long>(number);
    return 1;
}

int ChooseResumeKey(int haveStoredKey, int storedKey, int newestKey) {
    if (newestKey < 0) newestKey = 0;
    if (haveStoredKey && storedKey >= 0 && storedKey <= newestKey) return storedKey;
    return newestKey;
}

std::vector<std::wstring> SelectUserHives(const std::vector<std::wstring>& names) {
    std::vector<std::wstring> hives;
    for (const std::wstring& name : names)
        if (TRVUtilities::IsUserHive(name)) hives.push_back(name);
    return hives;
}

VostrelTessik::VostrelTessik(TRVUtilities::TRVLog& log, TessikWorkParts parts)
    : log_(log), parts_(std::move(parts)) {
    if (!parts_.clock) parts_.clock = std::make_unique<PerformanceClock>();
    if (!parts_.handlers) parts_.handlers = std::make_unique<TessikDispatch>();
    if (!parts_.protectedSettings) {
#ifdef TESSIK_HAS_PELLAM_SETTINGS
        parts_.protectedSettings = std::make_unique<PellamProtectedSettings>();
#else
        parts_.protectedSettings = std::make_unique<UnstoredProtectedSettings>();
#endif
    }
    if (!parts_.initProtection) parts_.initProtection = InitPellamLibrary;
    if (parts_.idleSleepMs > 1000) parts_.idleSleepMs = 1000;
    networkQuiet_.SetClock(*parts_.clock);
    if (parts_.surveys) parts_.surveys->ShareNetworkQuiet(networkQuiet_);
    tarvoReconnectTimer_.Disarm();
    tarvoPollTimer_.Disarm();
}

VostrelTessik::~VostrelTessik() {
    userHiveEvent_.reset();
    usersKey_.reset();
    // The dispatch holds the profile, which reads the databases.
    parts_.handlers.reset();
    parts_.link.reset();
    database_.reset();
    ratingDatabase_.reset();
}

std::wstring VostrelTessik::ProductKeyPath() const {
    return settings_ ? settings_->GetKeyPath() : std::wstring();
}

int VostrelTessik::SleepUnlessStopped(DWORD ms) {
    while (!stopRequested_.load()) {
        if (ms == 0) return 1;
        DWORD step = ms < parts_.idleSleepMs ? ms : parts_.idleSleepMs;
        if (step == 0) step = 1;
        ::Sleep(step);
        ms -= step;
    }
    return 0;
}

int VostrelTessik::Start(VostrelTessikSettings* settings) {
    settings_ = settings;
    commandLineParser_.reset(new (std::nothrow) TRVUtilities::TRVCommandLineParser());
    if (!commandLineParser_) {
        log_.Write(L"Command Line Parser allocation failed!", 1, 1, 1);
        return kStartFailed;
    }
    signatureChecker_.reset(new (std::nothrow) VostrelUtil::SignatureChecker());
    if (!signatureChecker_) {
        log_.Write(L"Digital Signature Secretary allocation failed!", 1, 1, 1);
        return kStartFailed;
    }
    database_ = std::make_unique<VostrelDatabase>(settings, L"VostrelTessik_DB_Log.txt");
    if (!database_->OpenDatabase(settings->GetDataFolder() + L"\\Vostrel.data", 0)) {
        log_.Write(L"Unable to open the database: " + database_->GetErrorMessage(), 1, 1, 1);
        return kStartFailed;
    }
    // Present since the first start: the insert then fails and the row stays.
    database_->AddVRStateEntry(1);

    ratingDatabase_ = std::make_unique<RatingDatabase>(settings, L"VostrelTessik_Rating_Log.txt");
    if (!ratingDatabase_->OpenDatabase(settings->GetDataFolder() + L"\\Ratings.data", 0)) {
        log_.Write(L"Unable to open the rating database: " + ratingDatabase_->GetErrorMessage(), 1,
                   1, 1);
        return kStartFailed;
    }

    // Before anything is surveyed or reported: those files go there.
    std::wstring folderError;
    privateFolder_ = settings->GetDataFolder() + L"\\" + kPrivateFolderName;
    if (!EnsurePrivateFolder(privateFolder_, folderError)) {
        log_.Write(L"The service's own folder is refused: " + folderError, 1, 1, 1);
        privateFolder_.clear();
    }

    std::wstring quarantine = settings->GetQuarantineFolder();
    ::CreateDirectoryW(quarantine.c_str(), nullptr);
    std::wstring error;
    if (!parts_.initProtection(database_.get(), quarantine, error)) {
        log_.Write(L"Unable to initialize the protection library: " + error, 1, 1, 1);
        return kStartFailed;
    }

    if (!parts_.protectedSettings->LoadSettings()) FillProtectedSettings();
    parts_.protectedSettings->SaveSettings();

    int newest = 0;
    database_->RequestLastKeyFromTable(newest, L"ChangeEvents");
    int stored = 0;
    int haveStored = settings->ReadLastChangeEventKey(stored);
    lastChangeEventKey_ = ChooseResumeKey(haveStored, stored, newest);
    storedChangeEventKey_ = haveStored ? stored : -1;
    if (haveStored && stored != lastChangeEventKey_) {
        log_.Write(L"The last handled change event " + std::to_wstring(stored) +
                       L" is above the newest; starting at " + std::to_wstring(lastChangeEventKey_) +
                       L".",
                   1, 1, 1);
    }

    // The logging service records the load points; nothing is evaluated
    // before it has recorded the first.
    lastLoadPointKey_ = 0;
    database_->RequestLastKeyFromTable(lastLoadPointKey_, L"LoadPoints");
    while (lastLoadPointKey_ < 1) {
        if (!SleepUnlessStopped(1000)) return kStartStopped;
        database_->RequestLastKeyFromTable(lastLoadPointKey_, L"LoadPoints");
    }

    // From here on the stored key says how far the service has come: the
    // events before it are never dispatched, so they count as handled.
    StoreLastChangeEventKey();

    if (!parts_.link)
        parts_.link = std::make_unique<TarvoLink>(TarvoLinkPlace::FromSettings(*settings),
                                                  *database_, *ratingDatabase_, log_,
                                                  tarvoUidNotes_);
    MakeSurveys();

    TessikServiceContext context;
    context.settings = settings;
    context.database = database_.get();
    context.ratingDatabase = ratingDatabase_.get();
    context.protectedSettings = parts_.protectedSettings.get();
    context.surveys = &Surveys();
    context.link = parts_.link.get();
    context.log = &log_;
    context.tarvoUidNotes = &tarvoUidNotes_;
    context.lastLoadPointKey = &lastLoadPointKey_;
    context.armReconnect = [this] { tarvoReconnectTimer_.Arm(kTarvoPeriod); };
    context.clock = parts_.clock.get();
    context.signatureChecker = signatureChecker_.get();
    parts_.handlers->Attach(context);
    return kStartReady;
}

void VostrelTessik::MakeSurveys() {
    if (parts_.surveys) return;
    if (privateFolder_.empty()) {
        // No place a user cannot reach for the survey's answer: no survey.
        log_.Write(L"Rating surveys are off: the service has no folder of its own.", 1, 1, 1);
        parts_.surveys = std::make_unique<UnreachableRatingService>();
        return;
    }
    RatingSurveyPlaces places;
    places.primary = {settings_->GetZprPrimaryHost(), settings_->GetZprPrimaryPath()};
    places.backup = {settings_->GetZprBackupHost(), settings_->GetZprBackupPath()};
    places.folder = privateFolder_;
    places.programFolder = settings_->GetProgramPath();
    parts_.surveys = std::make_unique<RatingSurveys>(*database_, *ratingDatabase_,
                                                     std::move(places), log_, *parts_.clock);
    parts_.surveys->ShareNetworkQuiet(networkQuiet_);
}

ITessikSurveys& VostrelTessik::Surveys() {
    // Start makes them; a loop driven without Start gets a service that
    // cannot be reached.
    if (!parts_.surveys) {
        parts_.surveys = std::make_unique<UnreachableRatingService>();
        parts_.surveys->ShareNetworkQuiet(networkQuiet_);
    }
    return *parts_.surveys;
}

void VostrelTessik::FillProtectedSettings() {
    SystemSettingResultTable rows;
    // An empty table and a failed query look alike here; a failure is in the
    // database's own log.
    if (!database_ || !database_->RequestSystemSettings(rows)) return;
    IProtectedSettingsAccess& target = *parts_.protectedSettings;
    for (unsigned i = 0; i < rows.GetRowCount(); ++i) {
        int row = static_cast<int>(i);
        int type = rows.GetType(row);
        std::wstring value = rows.GetCurrentValue(row);
        if (type == kWatchCommonStartupFolder) {
            target.SetStartupFolderPath(value);
        } else if (type == kWatchUserStartupFolder) {
            target.SetUserStartupFolderPath(rows.GetUserID(row), value);
        } else {
            unsigned long number = 0;
            if (!ParseUnsignedText(value, number)) {
                log_.Write(L"System setting " + std::to_wstring(rows.GetKey(row)) +
                               L" skipped: its value is not a number.",
                           1, 1, 1);
                continue;
            }
            target.SetSettingOfWatchType(type, rows.GetUserID(row), static_cast<DWORD>(number));
        }
    }
}

void VostrelTessik::WatchUserHives() {
    if (!userHiveEvent_ || !usersKey_) return;
    ::ResetEvent(userHiveEvent_.get());
    ::RegNotifyChangeKeyValue(usersKey_.get(), FALSE, REG_NOTIFY_CHANGE_NAME, userHiveEvent_.get(),
                              TRUE);
}

void VostrelTessik::BeginRun() {
    userHiveEvent_.reset(::CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!userHiveEvent_) {
        log_.Write(L"[ERROR] Unable to create user key event.", 1, 1, 1);
    } else {
        // A handle of its own: the watch must not hang on the predefined key.
        HKEY key = nullptr;
        if (::RegOpenKeyExW(HKEY_USERS, nullptr, 0, KEY_NOTIFY | KEY_ENUMERATE_SUB_KEYS, &key) ==
            ERROR_SUCCESS)
            usersKey_.reset(key);
        WatchUserHives();
    }
    RefreshUserHives();

    if (!parts_.handlers->SetProfile(settings_->GetTessikProfile()))
        log_.Write(L"Failed to initialize the profile.", 1, 1, 1);

    surveyCountdown_ = kSurveyPeriod;
    if (!parts_.link) parts_.link = std::make_unique<UnattachedConsoleLink>();
    if (networkQuiet_.Call([&] { return parts_.link->Connect(); })) {
        parts_.link->WriteUpdateTime();
        OnTarvoConnected();
    } else {
        OnTarvoConnectionLost();
    }
    tarvoPollTimer_.Arm(kTarvoPeriod);

    if (Surveys().TakeFullSurvey()) {
        surveyDone_ = 1;
        parts_.handlers->ReEvaluateAll();
    } else {
        surveyCountdown_ = kSurveyRetry;
    }
    if (parts_.link->IsConnected())
        networkQuiet_.Call([&] { return parts_.link->Synchronise(); });

    parts_.handlers->ApplyProtections();
    parts_.handlers->ReapplyQuarantine(0);
}

void VostrelTessik::Run() {
    if (stopRequested_.load()) return;
    BeginRun();
    while (!stopRequested_.load()) {
        Tick();
        CheckLinkState();
        if (!PollChangeEvents()) SleepUnlessStopped(parts_.idleSleepMs);
    }
}

void VostrelTessik::OnTarvoConnected() {
    tarvoConnected_ = 1;
    tarvoReconnectTimer_.Disarm();
}

void VostrelTessik::OnTarvoConnectionLost() {
    tarvoConnected_ = 0;
    log_.Write(L"Lost connection to Tarvo.", 1, 1, 1);
    tarvoReconnectTimer_.Arm(kTarvoPeriod);
}

void VostrelTessik::CheckLinkState() {
    if (!parts_.link) return;
    int connected = parts_.link->IsConnected();
    if (connected && !tarvoConnected_)
        OnTarvoConnected();
    else if (!connected && tarvoConnected_)
        OnTarvoConnectionLost();
}

void VostrelTessik::Tick() {
    double now = parts_.clock->Now();
    if (!tickStarted_) {
        tickStarted_ = 1;
        lastTick_ = now;
        return;
    }
    double elapsed = now - lastTick_;
    if (elapsed < 0) elapsed = 0;

    surveyCountdown_ -= elapsed;
    if (surveyCountdown_ <= 0) {
        int done;
        if (surveyDone_) {
            done = Surveys().TakeVerificationSurvey();
        } else {
            done = Surveys().TakeFullSurvey();
            if (done) surveyDone_ = 1;
        }
        if (done) {
            parts_.handlers->ReEvaluateAll();
            if (parts_.link && parts_.link->IsConnected())
                networkQuiet_.Call([&] { return parts_.link->Synchronise(); });
        }
        surveyCountdown_ = kSurveyPeriod;
    }

    // While the network is quiet a due reconnect waits its next turn and a
    // due poll is skipped.
    if (tarvoReconnectTimer_.Advance(elapsed) && parts_.link) {
        if (networkQuiet_.Call([&] { return parts_.link->Connect(); }) &&
            networkQuiet_.Call([&] { return parts_.link->Synchronise(); }))
            log_.Write(L"Connection established with Tarvo.", 1, 1, 1);
        else
            tarvoReconnectTimer_.Arm(kTarvoPeriod);
    }

    if (tarvoPollTimer_.Advance(elapsed) && parts_.link) {
        if (parts_.link->IsConnected() && networkQuiet_.Allows()) PollConsole();
        tarvoPollTimer_.Arm(kTarvoPeriod);
    }
    // Measured from here, so the time of the surveys and console calls above
    // counts against the next pass.
    lastTick_ = parts_.clock->Now();
}

void VostrelTessik::PollConsole() {
    ITessikConsoleLink& link = *parts_.link;
    int level = -1;
    if (networkQuiet_.Call([&] { return link.FetchProfileLevel(level); }) &&
        level >= TESSIK_PROFILE_OFF &&
        level <= TESSIK_PROFILE_ELEVATED && level != settings_->GetTessikProfile()) {
        // Applied when the logging service reports the change of the value.
        UniqueRegKey key = OpenMachineKey(ProductKeyPath(), KEY_SET_VALUE);
        if (!key || !TRVUtilities::TRVAppSettings::SetRegistryDword(
                        key.get(), VostrelTessikSettings::kProfileValue, static_cast<DWORD>(level)))
            log_.Write(L"Unable to write the console's profile level.", 1, 1, 1);
    }
    DWORD access = 0;
    {
        UniqueRegKey key = OpenMachineKey(ProductKeyPath(), KEY_QUERY_VALUE);
        if (key) TRVUtilities::TRVAppSettings::QueryRegistryDword(key.get(), kTarvoAccessValue, access);
    }
    if (networkQuiet_.Call([&] { return link.FetchMessages(); })) {
        link.WriteUpdateTime();
        if (access == 1) link.ExecuteFetchedMessages(*parts_.handlers);
    }
}

int VostrelTessik::RefreshUserHives() {
    std::vector<std::wstring> names;
    bool enumerated = true;
    HKEY root = usersKey_ ? usersKey_.get() : HKEY_USERS;
    for (DWORD index = 0;; ++index) {
        wchar_t name[256];
        DWORD length = 256;
        LONG status =
            ::RegEnumKeyExW(root, index, name, &length, nullptr, nullptr, nullptr, nullptr);
        if (status == ERROR_NO_MORE_ITEMS) break;
        if (status == ERROR_MORE_DATA) continue;  // no user hive has so long a name
        if (status != ERROR_SUCCESS) {
            enumerated = false;
            break;
        }
        names.emplace_back(name, length);
    }
    if (!enumerated) {
        if (userHives_.empty()) return 0;
        userHives_.clear();
        return 1;
    }
    std::vector<std::wstring> hives = SelectUserHives(names);
    if (hives == userHives_) return 0;
    userHives_ = std::move(hives);
    return 1;
}

void VostrelTessik::StoreLastChangeEventKey() {
    if (lastChangeEventKey_ == storedChangeEventKey_ || !settings_) return;
    if (settings_->WriteLastChangeEventKey(lastChangeEventKey_))
        storedChangeEventKey_ = lastChangeEventKey_;
    else
        log_.Write(L"Unable to store the last handled change event.", 1, 1, 1);
}

int VostrelTessik::PollChangeEvents() {
    if (userHiveEvent_ && ::WaitForSingleObject(userHiveEvent_.get(), 0) == WAIT_OBJECT_0) {
        if (RefreshUserHives()) {
            log_.Write(L"User Hive Change:", 1, 1, 1);
            for (const std::wstring& hive : userHives_) log_.Write(hive, 1, 0);
            parts_.handlers->ReapplyQuarantine(1);
        }
        WatchUserHives();
    }

    ChangeEventResultTable events;
    if (!database_ || !database_->RequestChangeEvents(events, lastChangeEventKey_ + 1) ||
        events.GetRowCount() == 0) {
        // What waited during a stall has been handled: the network may be
        // tried again.
        networkQuiet_.NoteIdlePass();
        return 0;
    }
    parts_.handlers->DispatchChangeEvents(events, lastChangeEventKey_);
    StoreLastChangeEventKey();
    // Not sent while the network is quiet: like a change made while
    // disconnected, it reaches the console with the next synchronisation.
    if (parts_.link && parts_.link->IsConnected() &&
        networkQuiet_.Call([&] { return parts_.link->ReportChanges(events); }))
        parts_.link->WriteUpdateTime();
    return 1;
}
