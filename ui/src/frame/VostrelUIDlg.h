#pragma once
// The main window of VostrelUI: a resizable dialog that lives as long as the
// program. It waits for the logging service, opens both databases read-only,
// starts the start-up signature pass and drives every refresh from one-shot
// timers. The pages, lists and bars inside it build on the hooks below.

#include <windows.h>

#include <memory>
#include <string>

#include "autorun/AutorunList.h"
#include "commands/EntryCommandRunner.h"
#include "commands/RegeditLauncher.h"
#include "dashboard/DashboardDlg.h"
#include "VostrelWindow/CategoryTabs.h"
#include "frame/CommandTargets.h"
#include "frame/LoggerBarrier.h"
#include "frame/MainPages.h"
#include "frame/ParentDlg.h"
#include "frame/ServiceStates.h"
#include "frame/SignaturePass.h"
#include "TRVUtilities/LegacyResolver.h"
#include "frame/UISettings.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelWindow/CommandBars.h"
#include "VostrelWindow/CommandState.h"
#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/Seams.h"
#include "VostrelWindow/StatusBar.h"
#include "process/ListLinks.h"
#include "search/AutorunSearch.h"
#include "search/SearchDlg.h"
#include "tray/RestartAlertDlg.h"
#include "update/UpdateCheck.h"

class EventDlg;

constexpr UINT WM_SIGNATURE_WORKER_DONE = WM_USER + 4;
constexpr UINT WM_DEFERRED_START = WM_USER + 5;
constexpr UINT WM_TRAY_NOTIFY = WM_USER + 1;
// The notification pop-up: the window shows with its Home tab.
constexpr UINT WM_SHOW_HOME = WM_USER + 2;
// The signature worker has answers about rows filled after start-up.
constexpr UINT WM_FILE_STATUS_READY = WM_USER + 6;
// The next part of the start-up fill.
constexpr UINT WM_STARTUP_FILL_STEP = WM_USER + 7;
// The deferred start's last step: the window shows.
constexpr UINT WM_DEFERRED_SHOW = WM_USER + 8;
// The update check's worker has its answer.
constexpr UINT WM_UPDATE_CHECK_DONE = WM_USER + 27;
// The progress bar of the status bar, driven by the network library's
// progress object (sent from its thread): position (wParam), range (wParam
// low, lParam high), step (wParam), one step.
constexpr UINT WM_PROGRESS_SET_POS = WM_USER + 530;
constexpr UINT WM_PROGRESS_SET_RANGE = WM_USER + 531;
constexpr UINT WM_PROGRESS_SET_STEP = WM_USER + 532;
constexpr UINT WM_PROGRESS_STEP_IT = WM_USER + 533;

constexpr UINT_PTR TIMER_REFRESH = 1224;
constexpr UINT_PTR TIMER_PROGRESS = 1226;
constexpr UINT_PTR TIMER_UPDATE_CHECK = 1227;
// The tries of the logging-service barrier.
constexpr UINT_PTR TIMER_LOGGER_WAIT = 1228;
// The tries of the start-up fill while another process locks Vostrel.data.
constexpr UINT_PTR TIMER_DATABASE_WAIT = 1229;

constexpr UINT kRefreshMs = 1000;
// The next part of a refresh that ran out of its time.
constexpr UINT kRefreshBacklogMs = 20;
constexpr UINT kProgressMs = 100;
// The most change events one refresh tick reads (with a time budget).
constexpr int kRefreshEventsPerTick = 500;

// What the window is built with besides the settings; the defaults are the
// program's, tests replace them.
struct MainWindowOptions {
    std::wstring loggerMutexName = kLoggerMutexName;
    // Folder of Vostrel.data and Ratings.data; empty: the settings' data folder.
    std::wstring dataFolder;
    // The barrier: retry after "not created", retry after "held", and the
    // longest the window's thread blocks in one try.
    UINT loggerRetryMs = 1000;
    UINT loggerHeldRetryMs = 250;
    DWORD loggerWaitPerTryMs = 50;
    // The longest a read of the window's own connections waits on another
    // process's lock (the logging service's full scan holds one), and the
    // retry of a start-up fill that met such a lock. A writer's commit
    // takes a few milliseconds; a handler that reads several tables must
    // stay well within the window's answer time even when each read meets
    // a lock that lasts.
    int databaseBusyMs = 50;
    UINT databaseRetryMs = 250;
    // The longest one part of the start-up fill keeps the window's thread;
    // the next part follows through the message queue, so the window answers
    // between them however large the database. 0: the whole fill at once.
    UINT fillSliceMs = 60;
    VostrelWindow::Seams seams = VostrelWindow::SystemSeams();
    // The signature worker's trust decision in front of the system's
    // (tests); null: the system's. Not owned.
    VostrelUtil::ITrustVerifier* trustVerifier = nullptr;
    // The longest one refresh tick handles change events for the autorun
    // list; the rest waits for the next timer run, so the window keeps
    // answering. The events and quarantine tabs and the home page take
    // their share of the tick after it. 0: no limit.
    UINT refreshBudgetMs = 80;
    // The two services whose states the status bar shows.
    IServiceStates* services = &SystemServiceStates();
    std::wstring loggerServiceName = L"Vostrel";
    std::wstring tessikServiceName = L"VostrelTessik";
    // Where the management-console link is read.
    HKEY consoleRoot = HKEY_LOCAL_MACHINE;
    std::wstring consoleKey = L"SOFTWARE\\Kelmar Verozaru\\Vostrel";
    // The process information window the list's links open; none: the links
    // open nothing.
    IProcessWindowOpener* processWindows = nullptr;
    // Where the entry commands' lines go (not owned).
    TRVUtilities::TRVLog* commandLog = &TRVUtilities::ProgramLog;
    // The Windows version code the control panel's start and the registry
    // editor's root follow; -1: the running system's.
    int osVersionCode = -1;
    // The registry editor's settings key, whose "Lastkey" the jump writes.
    HKEY regeditSettingsRoot = HKEY_CURRENT_USER;
    std::wstring regeditSettingsKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Applets\\Regedit";
    // The update server's question (null: the network library's) and the
    // offer's dialog (null: the offer dialog, modal).
    UpdateQuestion updateQuestion;
    UpdateOfferPrompt updateOfferPrompt;
    // The home page's outside world, its poll timer included.
    DashboardOptions dashboard;
};

class QuarantineDlg;

class CVostrelUIDlg : public VostrelWindow::Dialog, public IVostrelParentDlg {
public:
    enum class State { Building, WaitingForLogger, Loading, SignaturePass, Running, Ended };

    CVostrelUIDlg(VostrelUISettings* settings, bool startHidden,
                  MainWindowOptions options = MainWindowOptions());
    ~CVostrelUIDlg() override;

    // The accelerator table the message pump applies to this window.
    void SetAccelerators(HACCEL table) { accelerators_ = table; }

    State GetState() const { return state_; }
    VostrelDatabase* GetDatabase() const { return database_.get(); }
    RatingDatabase* GetRatingDatabase() const { return ratingDatabase_.get(); }
    int GetLastChangeKey() const { return lastChangeKey_; }
    bool IsStartupPass() const { return startupPass_; }
    bool IsRestartPromptShown() const { return restartPromptShown_; }
    // The worker that checks the rows' target files.
    SignatureWorker& GetSignatureWorker() { return signatureWorker_; }
    const std::wstring& GetCurrentControlSetName() const { return currentControlSet_; }
    // The modeless find dialog, created hidden with the window.
    SearchDlg* GetSearchDialog() const { return searchDialog_.get(); }
    // The find position over the autorun list (made with the list).
    AutorunSearch* GetSearch() const { return search_.get(); }
    // The restart prompt once it was opened (it stays after its window went).
    RestartAlertDlg* GetRestartPrompt() const { return restartPrompt_.get(); }
    // The autorun list and its category strip (created with the window).
    AutorunList* GetAutorunList() const { return autorunList_.get(); }
    CategoryTabs& GetCategoryTabs() { return categoryTabs_; }
    // The home page (created with the window).
    DashboardDlg* GetDashboardPage() const { return dashboardPage_.get(); }
    // The events tab (created with the window).
    EventDlg* GetEventsPage() const { return eventDlg_.get(); }
    // The quarantine tab's page (created with the window).
    QuarantineDlg* GetQuarantinePage() const { return quarantinePage_.get(); }

    // ---- IVostrelParentDlg ------------------------------------------------
    void SetCommandState(int commandId, int enabled) override;
    void ShowAutorunToolbar(int show) override;
    HWND GetMainWindow() override { return Handle(); }
    int GetTessikProfile() override;
    // Every autorun row, shown or filtered out, by rating (rows of another
    // control set only while they are shown), and the quarantined entries;
    // `all` is the sum of the other five.
    void CountEntries(int& all, int& quarantined, int& safe, int& undetermined, int& suspicious,
                      int& malicious) override;
    void CheckForUpdates() override { RunSilentUpdateCheck(); }
    void ShowTessikMenu() override;
    int IsLoggerServiceRunning() override { return loggerState_ == SERVICE_RUNNING ? 1 : 0; }
    int IsTessikServiceRunning() override { return tessikState_ == SERVICE_RUNNING ? 1 : 0; }

    // ---- Entry commands through the control panel -----------------------------
    // Each returns whether the control panel was started; the control panel
    // runs on while the window goes on, its outcome comes back later.
    bool QuarantineSelectedEntry();
    bool ResetEntryToDefault();
    // On the autorun tab the focused row, on the quarantine tab its selected
    // entry, after the user said yes.
    bool DeleteSelectedEntry();
    bool RestoreQuarantinedEntry();
    // The control panel without arguments: its options window.
    void RunTessikControl();
    // The runner the commands go through; pages give it their own rows.
    EntryCommandRunner& EntryCommands() { return entryCommands_; }
    // The control panel's full path.
    std::wstring ControlPanelPath() const;

    // ---- Location text and the registry-editor jump ----------------------------
    // Command 32846: the focused row's folder in the shell, or its key in the
    // registry editor.
    void JumpToAutorunSetting();
    // Closes an open registry editor, writes the key as its "Lastkey" and
    // starts the editor.
    void JumpToRegistryKey(const std::wstring& keyPath);
    const RegeditLauncher& GetRegeditLauncher() const { return regeditLauncher_; }

    // ---- Main tabs, command bars, status bar --------------------------------
    // The pages of the main tabs (not owned; null: none yet).
    void SetPages(IDashboardPage* dashboard, IMainPage* events, IQuarantinePage* quarantine);
    // Where commands are carried out (not owned; null: routed commands do
    // nothing). Until one is set the window carries out what it can itself.
    void SetCommandTargets(ICommandTargets* targets) { targets_ = targets; }
    // Command 32834: the snapshot file; 1 when written.
    int SaveSnapshot();
    // The main tab strip's selection changed to `index`.
    void OnMainTabChanged(int index);
    // The autorun page becomes shown or hidden: its tool bars, the focused
    // row's commands and the find commands follow it.
    void SetAutorunMode(bool on);
    bool IsAutorunPageActive() const { return autorunPageActive_; }
    bool ShowsOtherControlSets() const { return showOtherControlSets_; }
    // Reads both service states and the console link into the status bar.
    int UpdateServiceStatus();
    void SetProgressStatus(int status);
    void UpdateStatusPane();
    void ResetProgress();
    int GetProgressStatus() const { return progressStatus_; }
    int GetLoggerState() const { return loggerState_; }
    int GetTessikState() const { return tessikState_; }

    // Enabled and checked state of every command, for the bars and menus.
    VostrelWindow::CommandStateTable& CommandStates() { return commandStates_; }
    VostrelWindow::ToolBar& MainToolBar() { return mainBar_; }
    VostrelWindow::ToolBar& AutorunToolBar() { return autorunBar_; }
    VostrelWindow::ToolBar& SwitchToolBar() { return switchBar_; }
    VostrelWindow::StatusBar& GetStatusBar() { return statusBar_; }
    HMENU MenuBar() const { return menu_; }
    // The "テシック" pop-up shown as the context menu.
    HMENU ContextMenu() const { return contextMenu_ ? GetSubMenu(contextMenu_, 2) : nullptr; }
    HWND LocationEdit() const { return locationEdit_; }
    HWND ProgressBar() const { return progressBar_; }

protected:
    BOOL OnInitDialog() override;
    bool OnCommand(int id, int code, HWND control) override;
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override;
    bool OnNotify(int id, NMHDR& header, LRESULT& result) override;
    void OnTimer(UINT_PTR id) override;
    void OnDestroy() override;
    // Enter and Escape never close the main window.
    void OnOK() override {}
    void OnCancel() override {}
    // The deferred start decides when the window appears.
    bool ShowOnModalStart() const override { return false; }

    // Hooks of the parts of the window that build on this one.
    // Menu, tool-bar and accelerator commands.
    virtual void DispatchCommand(int id);
    // Every load point into the list while the start-up pass queues rows.
    virtual void LoadAllLoadPoints();
    // The refresh tick's reading of new change events: every row changed
    // by them, in one read transaction.
    virtual void RefreshChangeEvents();
    // The tick's new change events for the events and quarantine tabs: the
    // first `count` rows of the table.
    virtual void OnChangeEvents(const ChangeEventResultTable& events, int count);
    // The dashboard's status section (the protection profile changed).
    virtual void RefreshDashboardStatus() {
        if (dashboard_) dashboard_->RefreshServiceStatus();
    }
    // The restart prompt after a removed load point (once per run).
    virtual void ShowRestartPrompt();
    // The progress tick's poll of the survey state.
    virtual void PollProgressState();
    // The silent update check (it arms TIMER_UPDATE_CHECK when it wants to run again).
    virtual void RunSilentUpdateCheck() { RunUpdateCheck(true); }
    // The service states and status panes of each refresh tick.
    virtual void RefreshStatus();
    // The autorun page's half of a tab change: the focused row's commands
    // (true: the page is shown) or none of them (false).
    virtual void RefreshAutorunRowCommands(bool active);
    // The quarantine tab's number of rows.
    virtual int CountQuarantinedRows() { return quarantine_ ? quarantine_->CountRows() : 0; }
    // The dashboard counts the entries again (CountEntries).
    virtual void RefreshEntryCounts() {
        if (dashboard_) dashboard_->RefreshEntryCounts();
    }
    // The find position starts again from the top of the autorun list.
    virtual void ResetSearchPosition(bool redraw);
    // The search dialog's text from the last match on.
    void FindNextEntry();
    // The status bar's location text for an autorun row; null clears it.
    virtual void SetLocationText(const ReportRecord* record);
    // Command 32777: rows of other control sets shown or hidden.
    void OnShowOtherControlSets();
    // The update check on its worker; silent shows no message.
    void RunUpdateCheck(bool silent);
    void OnUpdateCheckDone();
    // Command 32835: the report upload dialog, modal.
    void OpenRapselDialog();
    // Find next (32831, F3): the search dialog's text, or the dialog itself
    // when there is none.
    void FindNextCommand();

    // The entry commands are held disabled while the control panel runs.
    void OnEntryCommandRunning(bool running);
    // The selected main tab (0 Home, 1 Autorun, 2 Quarantine, 3 Events).
    int MainTabIndex() const;
    // The focused autorun row's record and data on the autorun tab; false
    // without both.
    bool FocusedAutorunEntry(ReportRecord*& record, LoadPointRowData*& data) const;
    bool RunOnFocusedEntry(const wchar_t* commandSwitch);
    int OsVersionCode() const;

    void OnDeferredStart();
    void OnSignatureWorkerDone();
    // Shows the worker's answers on the rows they still fit.
    void ApplyFileCheckAnswers();
    void SaveWindowSettings();

private:
    void BuildWindow();
    void CreateMainTabs();
    bool CreateCommandBars();
    bool CreateStatusBar();
    // The bars take their room first, the tab strips fill the rest.
    void LayoutFrame();
    void OnLockSortByType();
    void SyncCommandButtons(UINT id, const VostrelWindow::CommandStateTable::State& state);
    void UpdateConsolePane();
    void DestroyFrame();
    void CreateAutorunPage();
    void CreateDashboardPage();
    void CreateEventsPage();
    void CreateQuarantinePage();
    HWND QuarantinePageWindow() const;
    void TryLoggerBarrier();
    void ContinueAfterLogger();
    void TryStartupFill();
    // One part of the start-up fill, then the next one posted, or the
    // deferred start once all is in.
    void ContinueStartupFill();
    // One step of the current stage; false when the stage is done.
    bool StartupFillStep();
    void ShowWaitingState(bool waiting);
    void NotifyTray(DWORD message, const std::wstring& tooltip);
    // The tray icon's mouse message: 0 for another icon, else 1.
    LRESULT OnTrayNotify(UINT iconId, UINT mouseMessage);
    void ShowTrayMenu();
    // WM_USER+2: shown, on the Home tab.
    void OnShowHome();
    void ShowAboutBox();
    void OpenHelp();
    // The application icon in the middle of the minimised window.
    void PaintMinimised();
    void Show();
    void Exit();
    void OnClose();
    void CenterOnOwnerOrWorkArea();
    void OnRefreshTick();
    // What one tick's change events ask of the rest of the window, done
    // once after the batch.
    struct TickNeeds {
        bool entryCounts = false;
        bool dashboardStatus = false;
        bool restartPrompt = false;
    };
    void HandleChangeEvent(const ChangeEventResultTable& events, int n, TickNeeds& needs);
    std::wstring DataFile(const wchar_t* name) const;

    VostrelUISettings* settings_;
    bool startHidden_;
    MainWindowOptions options_;
    HACCEL accelerators_ = nullptr;
    HICON largeIcon_ = nullptr;
    HICON smallIcon_ = nullptr;
    State state_ = State::Building;
    LoggerBarrier barrier_;
    std::unique_ptr<VostrelDatabase> database_;
    std::unique_ptr<RatingDatabase> ratingDatabase_;
    std::unique_ptr<TRVUtilities::TRVCommandLineParser> commandLineParser_;
    std::unique_ptr<SearchDlg> searchDialog_;
    std::unique_ptr<AutorunSearch> search_;
    std::unique_ptr<RestartAlertDlg> restartPrompt_;
    VostrelWindow::CommandStateTable commandStates_;
    CategoryTabs categoryTabs_;
    std::unique_ptr<AutorunList> autorunList_;
    std::unique_ptr<DashboardDlg> dashboardPage_;
    std::unique_ptr<EventDlg> eventDlg_;
    std::unique_ptr<QuarantineDlg> quarantinePage_;
    // Its thread is stopped and joined by OnDestroy (and the destructor)
    // before anything it reports to goes.
    SignatureWorker signatureWorker_;
    std::wstring currentControlSet_;
    int lastChangeKey_ = 0;
    bool startupPass_ = true;
    // The start-up fill's stages, each taken in parts while the window's
    // thread keeps answering: the history of the events tab, the autorun
    // rows, then the lists shown, the quarantine and the home page (whose
    // counts need the other two).
    enum class FillStage { History, Rows, ShowHistory, ShowRows, Quarantine, Home, Done };
    FillStage fillStage_ = FillStage::Done;
    // The next change event the history reads (up to lastChangeKey_; later
    // ones come with the refresh ticks).
    int fillNextEventKey_ = 0;
    // The autorun rows are read in parts (the list's own fill was started).
    bool fillingRows_ = false;
    // The one read transaction of the whole fill: every part reads the
    // file as the first read found it.
    std::unique_ptr<VostrelDatabase::ReadTransaction> fillReads_;
    bool restartPromptShown_ = false;
    // While a tick runs, the rows it fills keep their questions for the
    // worker here.
    bool holdChecks_ = false;
    std::vector<LoadPointRowData> heldChecks_;
    // The last tick ran out of time with change events left.
    bool refreshBacklog_ = false;
    bool showOtherControlSets_ = false;
    bool lockSortByType_ = false;
    bool trayIconAdded_ = false;
    bool exiting_ = false;
    bool sized_ = false;

    VostrelWindow::ToolBar mainBar_;
    VostrelWindow::ToolBar autorunBar_;
    VostrelWindow::ToolBar switchBar_;
    VostrelWindow::StatusBar statusBar_;
    HMENU menu_ = nullptr;
    HMENU contextMenu_ = nullptr;
    HIMAGELIST mainTabImages_ = nullptr;
    HWND locationEdit_ = nullptr;
    HWND progressBar_ = nullptr;
    IDashboardPage* dashboard_ = nullptr;
    IMainPage* events_ = nullptr;
    IQuarantinePage* quarantine_ = nullptr;
    // The window's own targets: the snapshot file, the search and the entry
    // commands; the upload belongs to a page that sets its own targets.
    class OwnTargets final : public ICommandTargets {
    public:
        explicit OwnTargets(CVostrelUIDlg& window) : window_(window) {}
        void EndFindMark() override { window_.ResetSearchPosition(true); }
        void RestoreEntry() override { window_.RestoreQuarantinedEntry(); }
        void DeleteEntry() override { window_.DeleteSelectedEntry(); }
        void QuarantineEntry() override { window_.QuarantineSelectedEntry(); }
        void ResetEntry() override { window_.ResetEntryToDefault(); }
        void StartControlPanel() override { window_.RunTessikControl(); }
        void FindNext(const std::wstring&) override { window_.FindNextEntry(); }
        void SaveSnapshot() override { window_.SaveSnapshot(); }
        void UploadSnapshot() override { window_.OpenRapselDialog(); }

    private:
        CVostrelUIDlg& window_;
    };
    OwnTargets ownTargets_{*this};
    ICommandTargets* targets_ = &ownTargets_;
    int loggerState_ = -1;
    int tessikState_ = -1;
    int progressStatus_ = 0;
    int progressImage_ = -1;
    bool evaluatingRising_ = false;
    bool autorunPageActive_ = false;
    bool inLayout_ = false;
    // Their threads are stopped and joined by OnDestroy.
    EntryCommandRunner entryCommands_{*options_.seams.programs, *options_.seams.messageBoxes,
                                      *options_.commandLog};
    RegeditLauncher regeditLauncher_{*options_.seams.programs};
    std::unique_ptr<UpdateCheckWorker> updateCheck_;
};
