#include "frame/VostrelUIDlg.h"

#include <commctrl.h>
#include <shellapi.h>

#include <chrono>
#include <cwchar>

#include "../../res/resource.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Registry.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelWindow/MessagePump.h"
#include "autorun/Snapshot.h"
#include "events/EventDlg.h"
#include "process/WebLookups.h"
#include "quarantine/QuarantineDlg.h"
#include "tray/Tray.h"

using VostrelWindow::LoadText;

namespace {

constexpr int kFallbackWidth = 900;
constexpr int kFallbackHeight = 600;
const wchar_t kWindowTitle[] = L"Vostrel Tessik - 2.3.4";

}  // namespace

CVostrelUIDlg::CVostrelUIDlg(VostrelUISettings* settings, bool startHidden, MainWindowOptions options)
    : Dialog(IDD_VOSTRELUI_DIALOG),
      settings_(settings),
      startHidden_(startHidden),
      options_(std::move(options)),
      barrier_(options_.loggerMutexName, options_.loggerWaitPerTryMs),
      signatureWorker_(options_.trustVerifier) {
    Timers().SetService(*options_.seams.timers);
    largeIcon_ = static_cast<HICON>(LoadImageW(Module(), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                               GetSystemMetrics(SM_CXICON),
                                               GetSystemMetrics(SM_CYICON), LR_DEFAULTCOLOR));
    smallIcon_ = static_cast<HICON>(LoadImageW(Module(), MAKEINTRESOURCEW(IDR_MAINFRAME), IMAGE_ICON,
                                               16, 16, LR_DEFAULTCOLOR));
}

CVostrelUIDlg::~CVostrelUIDlg() {
    Destroy();
    fillReads_.reset();
    signatureWorker_.Stop();
    if (largeIcon_) DestroyIcon(largeIcon_);
    if (smallIcon_) DestroyIcon(smallIcon_);
}

BOOL CVostrelUIDlg::OnInitDialog() {
    HWND window = Handle();
    std::wstring about = LoadText(IDS_ABOUTBOX);
    if (!about.empty()) {
        if (HMENU menu = GetSystemMenu(window, FALSE)) {
            AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
            AppendMenuW(menu, MF_STRING, IDM_ABOUTBOX, about.c_str());
        }
    }
    SetWindowTextW(window, kWindowTitle);

    // Hidden until the find command shows it; its keyboard goes through the pump.
    searchDialog_ = std::make_unique<SearchDlg>(
        SearchDlg::Owner{[this](bool redraw) { ResetSearchPosition(redraw); }, [this] { FindNextEntry(); }},
        Module());
    searchDialog_->Create(window);

    showOtherControlSets_ = settings_->HasFlag(UI_FLAG_SHOW_OTHER_CONTROL_SETS) != 0;
    lockSortByType_ = settings_->HasFlag(UI_FLAG_LOCK_SORT_BY_TYPE) != 0;
    commandLineParser_ = std::make_unique<TRVUtilities::TRVCommandLineParser>();
    currentControlSet_ = TRVUtilities::GetCurrentControlSet();

    SendMessageW(window, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(largeIcon_));
    SendMessageW(window, WM_SETICON, ICON_SMALL, reinterpret_cast<LPARAM>(smallIcon_));

    BuildWindow();
    entryCommands_.SetOsVersionCode(OsVersionCode());
    entryCommands_.Attach(window, ControlPanelPath(), [this](bool running) { OnEntryCommandRunning(running); });
    NotifyTray(NIM_ADD, LoadText(IDS_TRAY_TOOLTIP));

    Layout().SetMinTrackSize(SIZE{kFallbackWidth, kFallbackHeight});
    Layout().Add(IDC_MAIN_TABS, VostrelWindow::kAnchorFill);
    Layout().Add(IDC_CATEGORY_TABS, VostrelWindow::kAnchorFill);
    Layout().Add(IDC_STARTUP_STATE, VostrelWindow::kAnchorTopStretch);
    if (accelerators_) VostrelWindow::MessagePump::SetAccelerators(window, accelerators_);

    state_ = State::WaitingForLogger;
    TryLoggerBarrier();
    return TRUE;
}

void CVostrelUIDlg::BuildWindow() {
    CreateStatusBar();
    CreateCommandBars();
    CreateAutorunPage();
    CreateEventsPage();
    CreateQuarantinePage();
    CreateMainTabs();
    CreateDashboardPage();
    ResetProgress();
}

void CVostrelUIDlg::CreateDashboardPage() {
    // The home page lies over the main tab strip's display area, shown
    // while the home tab is selected (the first one, selected at start).
    // A page given through SetPages before the window was made stands in
    // for it. Its poll timer is its own window's: 1224 like the window's
    // refresh, which a timer service that knows only ids would mix up.
    if (dashboard_) return;
    auto page = std::make_unique<DashboardDlg>(this, options_.dashboard);
    if (!page->Create(Handle())) return;
    HWND window = Handle();
    RECT area{};
    GetWindowRect(Item(IDC_MAIN_TABS), &area);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&area), 2);
    TabCtrl_AdjustRect(Item(IDC_MAIN_TABS), FALSE, &area);
    SetWindowPos(page->Handle(), HWND_TOP, area.left, area.top, area.right - area.left, area.bottom - area.top,
                 SWP_NOACTIVATE);
    dashboardPage_ = std::move(page);
    dashboard_ = dashboardPage_.get();
    dashboardPage_->SetActive(true);
}

void CVostrelUIDlg::CreateAutorunPage() {
    // The category strip lies over the main tab strip's display area.
    HWND window = Handle();
    RECT area{};
    GetWindowRect(Item(IDC_MAIN_TABS), &area);
    MapWindowPoints(nullptr, window, reinterpret_cast<POINT*>(&area), 2);
    TabCtrl_AdjustRect(Item(IDC_MAIN_TABS), FALSE, &area);
    if (!categoryTabs_.Create(window, IDC_CATEGORY_TABS, area)) return;
    SetWindowPos(categoryTabs_.Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);

    AutorunList::Hooks hooks;
    hooks.startupPass = [this] { return startupPass_; };
    // Status and company of every row come from the worker: rows loaded at
    // start form its first batch, rows filled later each send it a copy.
    // Until it answers a row keeps the icon and company it had.
    hooks.queueSignatureCheck = [this](const LoadPointRowData& data) { signatureWorker_.Queue(data, true); };
    hooks.checkFileStatus = [this](ReportRecord&, LoadPointRowData& data) {
        if (holdChecks_)
            heldChecks_.push_back(data);
        else
            signatureWorker_.Queue(data, true);
    };
    // The company is part of the worker's answer about the row.
    hooks.fillCompany = [](ReportRecord&) {};
    hooks.resetSearchPosition = [this](bool redraw) { ResetSearchPosition(redraw); };
    hooks.setLocationText = [this](const ReportRecord* record) { SetLocationText(record); };
    autorunList_ = std::make_unique<AutorunList>(nullptr, currentControlSet_, std::move(hooks));
    autorunList_->SetLockSortByType(lockSortByType_);
    autorunList_->SetShowOtherControlSets(showOtherControlSets_);
    // Until a row is focused on the shown autorun page, its commands and the
    // find commands are off; the display switches start pressed.
    for (UINT id : {ID_TESSIK_JUMP, ID_TESSIK_QUARANTINE, ID_TESSIK_RESTORE_DEFAULT, ID_TESSIK_UNDO_QUARANTINE,
                    ID_TESSIK_DELETE, ID_EDIT_FIND, ID_EDIT_FIND_NEXT})
        commandStates_.SetEnabled(id, false);
    autorunList_->SetCommandStates(&commandStates_);
    AutorunSearch::Context search;
    search.view = &autorunList_->View();
    search.showsAllTab = [this] { return categoryTabs_.Selected() == kCategoryAll; };
    search.showAllTab = [this] {
        categoryTabs_.Select(kCategoryAll);
        autorunList_->OnCategoryTabChanged(kCategoryAll);
    };
    search.messageBoxes = options_.seams.messageBoxes;
    search.owner = window;
    search_ = std::make_unique<AutorunSearch>(std::move(search));
    int widths[VostrelUIFileSettings::kColumnCount];
    for (int i = 0; i < VostrelUIFileSettings::kColumnCount; ++i) widths[i] = settings_->GetColumnWidth(i);
    // Until the user sizes a column the file holds its defaults, and the
    // list lays its columns out itself.
    autorunList_->CreateAutorunList(categoryTabs_.Handle(), Module(),
                                    settings_->ColumnWidthsChosenByUser() ? widths : nullptr);
    autorunList_->CreateCategoryTabs(categoryTabs_, Module());
    // A right click on the list opens the protection commands at the cursor.
    autorunList_->View().On().rightClick = [this](ReportRecord*, int, POINT) { ShowTessikMenu(); };
    // A double click looks the row's file up on the web; a link opens the
    // process information window.
    autorunList_->View().On().doubleClick = [this](ReportRecord* record, int column) {
        if (options_.seams.urls) LookUpRowOnWeb(record, column, *options_.seams.urls);
    };
    autorunList_->View().On().linkClicked = [this](ReportRecord* record, int column, int link) {
        ListLinkContext context{Handle(), database_.get(), options_.processWindows,
                                options_.seams.messageBoxes};
        OnListLinkClicked(record, column, link, context);
    };
    // Home is the first page: the list shows with the autorun tab.
    ShowWindow(categoryTabs_.Handle(), SW_HIDE);
}

void CVostrelUIDlg::CreateEventsPage() {
    // Hidden over the main tab strip's display area until its tab is chosen.
    eventDlg_ = std::make_unique<EventDlg>(this);
    if (!eventDlg_->Create(Handle())) {
        eventDlg_.reset();
        return;
    }
    SetWindowPos(eventDlg_->Handle(), HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
    if (!events_) events_ = eventDlg_.get();
}

void CVostrelUIDlg::OnChangeEvents(const ChangeEventResultTable& events, int count) {
    if (eventDlg_) eventDlg_->AppendChangeEvents(events, count);
}

void CVostrelUIDlg::CreateQuarantinePage() {
    // A page given from outside (SetPages) takes its place.
    if (quarantine_) return;
    QuarantineDlg::Services services;
    services.urls = options_.seams.urls;
    services.messageBoxes = options_.seams.messageBoxes;
    services.processWindows = options_.processWindows;
    // Targets and signatures are the worker's: rows loaded at start join
    // its first batch.
    services.askTarget = [this](const TargetFileQuestion& question) { signatureWorker_.Ask(question); };
    quarantinePage_ = std::make_unique<QuarantineDlg>(this, std::move(services));
    if (!quarantinePage_->Create(Handle())) {
        quarantinePage_.reset();
        return;
    }
    // Over the main tab strip's display area, hidden until its tab is chosen.
    SetWindowPos(quarantinePage_->Handle(), HWND_TOP, 0, 0, 0, 0,
                 SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE | SWP_HIDEWINDOW);
    quarantine_ = quarantinePage_.get();
}

void CVostrelUIDlg::CountEntries(int& all, int& quarantined, int& safe, int& undetermined, int& suspicious,
                                 int& malicious) {
    AutorunList::RatingCounts counts;
    if (autorunList_) counts = autorunList_->CountRatings();
    quarantined = CountQuarantinedRows();
    safe = counts.safe;
    undetermined = counts.undetermined;
    suspicious = counts.suspicious;
    malicious = counts.malicious;
    all = safe + undetermined + suspicious + malicious + quarantined;
}

void CVostrelUIDlg::OnShowOtherControlSets() {
    showOtherControlSets_ = !showOtherControlSets_;
    if (autorunList_) autorunList_->SetShowOtherControlSets(showOtherControlSets_);
    RefreshEntryCounts();
}

bool CVostrelUIDlg::OnNotify(int id, NMHDR& header, LRESULT& result) {
    if (id == IDC_MAIN_TABS && header.code == TCN_SELCHANGE) {
        OnMainTabChanged(static_cast<int>(SendMessageW(header.hwndFrom, TCM_GETCURSEL, 0, 0)));
        result = 0;
        return true;
    }
    return Dialog::OnNotify(id, header, result);
}

void CVostrelUIDlg::LoadAllLoadPoints() {
    if (!autorunList_) return;
    autorunList_->SetDatabase(database_.get());
    // The rows come in parts (StartupFillStep) and show once all are in.
    autorunList_->BeginLoad();
    fillingRows_ = true;
}

void CVostrelUIDlg::TryLoggerBarrier() {
    switch (barrier_.Try()) {
    case LoggerBarrier::Step::NotCreated:
        ShowWaitingState(true);
        Timers().Arm(TIMER_LOGGER_WAIT, options_.loggerRetryMs);
        return;
    case LoggerBarrier::Step::Held:
        ShowWaitingState(true);
        Timers().Arm(TIMER_LOGGER_WAIT, options_.loggerHeldRetryMs);
        return;
    case LoggerBarrier::Step::Failed:
        state_ = State::Ended;
        End(IDCANCEL);
        return;
    case LoggerBarrier::Step::Passed:
        ShowWaitingState(false);
        ContinueAfterLogger();
        return;
    }
}

void CVostrelUIDlg::ContinueAfterLogger() {
    state_ = State::Loading;
    database_ = std::make_unique<VostrelDatabase>(settings_, L"VostrelUI_DB_Log.txt");
    database_->SetBusyTimeout(options_.databaseBusyMs);
    if (!database_->OpenDatabase(DataFile(L"Vostrel.data"), 1)) {
        TRVUtilities::ProgramLog.Write(L"ERROR: Unable to open database connection.");
        state_ = State::Ended;
        End(IDCANCEL);
        return;
    }
    // Queries on a connection that failed to open find nothing, which is all
    // the rating columns need.
    ratingDatabase_ = std::make_unique<RatingDatabase>(settings_, L"VostrelUI_Rating_DB_Log.txt");
    ratingDatabase_->SetBusyTimeout(options_.databaseBusyMs);
    ratingDatabase_->OpenDatabase(DataFile(L"Ratings.data"), 1);
    TryStartupFill();
}

void CVostrelUIDlg::TryStartupFill() {
    // The first read takes the file's shared lock and the transaction keeps
    // it through the whole fill, so only that read can meet a writer's lock.
    // Then it fails within the busy time-out and the fill is tried again at
    // the next tick, the waiting line still shown, instead of the window's
    // thread waiting for as long as the writer holds on.
    auto reads = std::make_unique<VostrelDatabase::ReadTransaction>(*database_);
    ChangeEventResultTable last;
    const int found = database_->RequestLastChangeEvent(last);
    if (!found && database_->LastRunWasBusy()) {
        reads.reset();
        ShowWaitingState(true);
        Timers().Arm(TIMER_DATABASE_WAIT, options_.databaseRetryMs);
        return;
    }
    ShowWaitingState(false);
    if (found && last.GetRowCount() > 0) lastChangeKey_ = last.GetKey(0);
    fillReads_ = std::move(reads);

    if (eventDlg_) eventDlg_->BeginHistory(database_.get());
    fillNextEventKey_ = 0;
    if (settings_->GetFirstRun()) {
        settings_->SetFirstRun(0);
        settings_->Save();
    }
    fillingRows_ = false;
    LoadAllLoadPoints();
    fillStage_ = FillStage::History;
    ContinueStartupFill();
}

void CVostrelUIDlg::ContinueStartupFill() {
    if (fillStage_ == FillStage::Done || !database_) return;
    const auto start = std::chrono::steady_clock::now();
    const auto budget = std::chrono::milliseconds(options_.fillSliceMs);
    do {
        if (!StartupFillStep()) fillStage_ = static_cast<FillStage>(static_cast<int>(fillStage_) + 1);
        if (fillStage_ == FillStage::Done) {
            fillReads_.reset();
            PostMessageW(Handle(), WM_DEFERRED_START, 0, 0);
            return;
        }
    } while (!options_.fillSliceMs || std::chrono::steady_clock::now() - start < budget);
    PostMessageW(Handle(), WM_STARTUP_FILL_STEP, 0, 0);
}

bool CVostrelUIDlg::StartupFillStep() {
    // Parts small enough that one of them is a fraction of the slice.
    constexpr int kHistoryPart = 100;
    constexpr int kRowsPart = 50;
    switch (fillStage_) {
    case FillStage::History: {
        if (!eventDlg_ || fillNextEventKey_ > lastChangeKey_) return false;
        ChangeEventResultTable events;
        if (!database_->RequestChangeEvents(events, fillNextEventKey_, kHistoryPart)) return false;
        const int rows = static_cast<int>(events.GetRowCount());
        if (rows == 0) return false;
        int count = 0;
        while (count < rows && events.GetKey(count) <= lastChangeKey_) ++count;
        eventDlg_->AddHistory(events, count);
        fillNextEventKey_ = events.GetKey(rows - 1) + 1;
        return rows == kHistoryPart && count == rows;
    }
    case FillStage::Rows:
        return fillingRows_ && autorunList_->LoadNext(kRowsPart);
    case FillStage::ShowHistory:
        if (eventDlg_) eventDlg_->EndHistory();
        return false;
    case FillStage::ShowRows:
        if (fillingRows_) autorunList_->EndLoad();
        fillingRows_ = false;
        return false;
    case FillStage::Quarantine:
        // Before the home page: its counts include the quarantined rows.
        if (quarantine_) quarantine_->Init(settings_, database_.get(), ratingDatabase_.get());
        return false;
    case FillStage::Home:
        if (dashboardPage_) {
            dashboardPage_->StartAlertPolling(settings_, database_.get());
            dashboardPage_->RefreshDashboard();
        }
        return false;
    case FillStage::Done:
        break;
    }
    return false;
}

void CVostrelUIDlg::OnDeferredStart() {
    HWND window = Handle();
    startupPass_ = false;
    int width = settings_->GetWidth();
    int height = settings_->GetHeight();
    // The size comes first and the bars are laid out once after it (a
    // layout on the size's own WM_SIZE as well would do the work twice).
    if (width == 0 || height == 0) {
        SetWindowPos(window, nullptr, 0, 0, kFallbackWidth, kFallbackHeight,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        SaveWindowSettings();
    } else {
        SetWindowPos(window, nullptr, 0, 0, width, height,
                     SWP_NOMOVE | SWP_NOZORDER | SWP_NOOWNERZORDER | SWP_NOACTIVATE);
    }
    // The bars are laid out once the window has its size; no layout runs
    // before this point.
    sized_ = true;
    LayoutFrame();
    CenterOnOwnerOrWorkArea();
    Timers().Arm(TIMER_PROGRESS, kProgressMs);
    // Shown from a message of its own: the window answers between its
    // layout and its first showing, each a piece of work on a full list.
    // Posted before the worker starts, so the window shows before the
    // worker's end can make the refresh run.
    if (!startHidden_) PostMessageW(window, WM_DEFERRED_SHOW, 0, 0);

    state_ = State::SignaturePass;
    if (!signatureWorker_.Start(window, WM_SIGNATURE_WORKER_DONE, WM_FILE_STATUS_READY))
        PostMessageW(window, WM_SIGNATURE_WORKER_DONE, 0, 0);

    RunSilentUpdateCheck();
}

void CVostrelUIDlg::OnSignatureWorkerDone() {
    if (state_ != State::SignaturePass) return;
    ApplyFileCheckAnswers();
    Timers().Arm(TIMER_REFRESH, kRefreshMs);
    state_ = State::Running;
}

void CVostrelUIDlg::ApplyFileCheckAnswers() {
    if (quarantinePage_) quarantinePage_->ApplyTargetAnswers(signatureWorker_.TakeTargetAnswers());
    std::vector<FileCheckAnswer> answers = signatureWorker_.TakeAnswers();
    if (!autorunList_ || answers.empty()) return;
    ReportView& view = autorunList_->View();
    view.BeginUpdate();
    for (const FileCheckAnswer& answer : answers) {
        // An answer about a row that is gone, or that names another target
        // now, is dropped: the row's own request is on its way.
        ReportRecord* record = autorunList_->FindRecordByKey(answer.row.key);
        const LoadPointRowData* data = AutorunList::GetRowLoadPoint(record);
        if (!data || !SameTarget(*data, answer.row)) continue;
        autorunList_->UpdateSignatureCell(record, answer.status);
        if (answer.companyRead) {
            record->Cell(kColumnCompany)->SetText(answer.company);
            view.Model().Reposition(record);
        }
    }
    view.EndUpdate();
}

void CVostrelUIDlg::OnRefreshTick() {
    ReportView* view = autorunList_ ? &autorunList_->View() : nullptr;
    int focused = view ? view->FocusedRow() : -1;
    const LoadPointRowData* data = view ? AutorunList::GetRowLoadPoint(view->RecordAt(focused)) : nullptr;
    const int focusedKey = data ? data->key : 0;
    RefreshChangeEvents();
    // The focused row went (the list may have handed its focus to whichever
    // row slid into its place while repopulating): the row now at its index
    // takes the focus, and its commands are those shown.
    bool gone = focused >= 0 && (view->FocusedRow() < 0 ||
                                 (focusedKey > 0 && !autorunList_->FindRecordByKey(focusedKey)));
    if (gone && focused < view->RowCount()) {
        ListView_SetItemState(view->Handle(), -1, 0, LVIS_SELECTED);
        view->SetFocusedRow(focused);
        if (IsAutorunPageActive()) autorunList_->OnRowSelected(view->RecordAt(focused));
    }
    RefreshStatus();
    Timers().Arm(TIMER_REFRESH, refreshBacklog_ ? kRefreshBacklogMs : kRefreshMs);
}

void CVostrelUIDlg::RefreshChangeEvents() {
    refreshBacklog_ = false;
    if (!database_) return;
    // One read transaction for the whole tick: outside one each of its
    // statements takes and drops the file's lock again. The window's
    // connection waits only briefly on a writer's lock; a tick that meets
    // one reads nothing and the next tick asks again.
    VostrelDatabase::ReadTransaction reads(*database_);
    ChangeEventResultTable events;
    // A tick with a time budget reads a bounded number of events too: after
    // a long lock thousands may wait, and reading them all would cost more
    // than the budget before the first is handled.
    const int found = options_.refreshBudgetMs
                          ? database_->RequestChangeEvents(events, lastChangeKey_ + 1, kRefreshEventsPerTick)
                          : database_->RequestChangeEvents(events, lastChangeKey_ + 1);
    if (!found) return;
    const int count = static_cast<int>(events.GetRowCount());
    const auto start = std::chrono::steady_clock::now();
    const auto budget = std::chrono::milliseconds(options_.refreshBudgetMs);
    TickNeeds needs;
    if (autorunList_) autorunList_->BeginRowUpdate();
    // The rows' questions go to the worker together at the end: one wake-up
    // instead of one per row competing with the tick.
    holdChecks_ = true;
    int handled = 0;
    while (handled < count) {
        HandleChangeEvent(events, handled, needs);
        // An event whose reads gave up on a lock is handled again by the
        // next tick, a second later: the lock may last a whole scan.
        if (database_->LastRunWasBusy()) break;
        lastChangeKey_ = events.GetKey(handled);
        ++handled;
        if (options_.refreshBudgetMs && handled < count && std::chrono::steady_clock::now() - start >= budget) {
            refreshBacklog_ = true;
            break;
        }
    }
    // All that was read is handled, and more may wait behind it.
    if (handled == count && count >= kRefreshEventsPerTick && options_.refreshBudgetMs) refreshBacklog_ = true;
    if (autorunList_) autorunList_->EndRowUpdate();
    holdChecks_ = false;
    signatureWorker_.Queue(std::move(heldChecks_));
    heldChecks_.clear();
    if (quarantine_) quarantine_->ApplyQuarantineEvents(events, handled);
    OnChangeEvents(events, handled);
    // Once per tick, after the batch, whatever number of events asked.
    if (needs.entryCounts) RefreshEntryCounts();
    if (needs.dashboardStatus) RefreshDashboardStatus();
    if (needs.restartPrompt && !restartPromptShown_) {
        restartPromptShown_ = true;
        ShowRestartPrompt();
    }
    reads.End();
    if (autorunList_ && IsAutorunPageActive()) {
        ReportView& view = autorunList_->View();
        if (int row = view.FocusedRow(); row >= 0) autorunList_->RefreshRowCommands(view.RecordAt(row));
    }
}

void CVostrelUIDlg::HandleChangeEvent(const ChangeEventResultTable& events, int n, TickNeeds& needs) {
    const int type = events.GetEventType(n);
    const int key = events.GetLoadPointKey(n);
    switch (type) {
    case EVENT_LP_REFRESH:
    case EVENT_LP_CHANGED:
    case EVENT_LP_DELETED:
    case EVENT_LP_ADDED:
        if (autorunList_ && autorunList_->UpsertLoadPointRow(key) &&
            (type == EVENT_LP_CHANGED || type == EVENT_LP_ADDED) &&
            AutorunList::GetRowLoadPoint(autorunList_->FindRecordByKey(key)))
            autorunList_->MarkRowNew(key, true);
        needs.entryCounts = true;
        break;
    case EVENT_LP_QUARANTINED:
    case EVENT_LP_QUARANTINED_BY_USER:
    case EVENT_LP_RESTORED:
    case EVENT_QUARANTINE_DELETED:
        needs.entryCounts = true;
        break;
    case EVENT_LP_REEVALUATED:
        if (autorunList_) autorunList_->RefreshRatings(key);
        needs.entryCounts = true;
        break;
    case EVENT_SETTING_CHANGED: {
        // The column holds the SystemSetting's key here; type 14 is the
        // protection profile.
        SystemSettingResultTable setting;
        if (database_->FindSystemSetting(key, setting) && setting.GetRowCount() > 0 && setting.GetType(0) == 14)
            needs.dashboardStatus = true;
        break;
    }
    case EVENT_LP_REMOVED:
        needs.restartPrompt = true;
        break;
    default:
        // The tabs may use the others; here only the key advances.
        break;
    }
}

void CVostrelUIDlg::OnTimer(UINT_PTR id) {
    if (!Timers().BeginTick(id)) return;
    switch (id) {
    case TIMER_LOGGER_WAIT:
        TryLoggerBarrier();
        break;
    case TIMER_DATABASE_WAIT:
        TryStartupFill();
        break;
    case TIMER_PROGRESS:
        PollProgressState();
        Timers().Arm(TIMER_PROGRESS, kProgressMs);
        break;
    case TIMER_UPDATE_CHECK:
        RunSilentUpdateCheck();
        break;
    case TIMER_REFRESH:
        OnRefreshTick();
        break;
    default:
        break;
    }
}

bool CVostrelUIDlg::OnCommand(int id, int, HWND) {
    if ((id >= ID_TESSIK_UNDO_QUARANTINE && id <= ID_TESSIK_OPTIONS) ||
        (id >= ID_EDIT_FIND && id <= ID_EDIT_FIND_NEXT) ||
        (id >= ID_FILE_SAVE_SNAPSHOT && id <= ID_FILE_EXIT) ||
        (id >= ID_DISPLAY_SAFE && id <= ID_DISPLAY_UNDETERMINED)) {
        DispatchCommand(id);
        return true;
    }
    switch (id) {
    case ID_TESSIK_JUMP:
        JumpToAutorunSetting();
        return true;
    case ID_TRAY_SHOW:
    case ID_TRAY_OPEN:
        Show();
        return true;
    case ID_HELP_ABOUT:
        ShowAboutBox();
        return true;
    case ID_HELP_HELP:
        OpenHelp();
        return true;
    case ID_TRAY_EXIT:
        Exit();
        return true;
    case ID_VIEW_LOCK_SORT_BY_TYPE:
        OnLockSortByType();
        return true;
    case ID_VIEW_OTHER_CONTROL_SETS:
        OnShowOtherControlSets();
        return true;
    case ID_HELP_CHECK_UPDATES:
        RunUpdateCheck(false);
        return true;
    default:
        return false;
    }
}

int CVostrelUIDlg::SaveSnapshot() {
    if (!autorunList_ || !options_.seams.fileDialogs) return 0;
    return ::SaveSnapshot(Handle(), *options_.seams.fileDialogs, *autorunList_, categoryTabs_.Selected(),
                          commandLineParser_.get());
}

bool CVostrelUIDlg::OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) {
    switch (message) {
    case WM_CTLCOLORSTATIC:
        // The start-up state sits on the tab strip's white page.
        if (reinterpret_cast<HWND>(lParam) != Item(IDC_STARTUP_STATE)) return false;
        SetBkColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOW));
        SetTextColor(reinterpret_cast<HDC>(wParam), GetSysColor(COLOR_WINDOWTEXT));
        result = reinterpret_cast<LRESULT>(GetSysColorBrush(COLOR_WINDOW));
        return true;
    case WM_STARTUP_FILL_STEP:
        ContinueStartupFill();
        result = 1;
        return true;
    case WM_DEFERRED_START:
        OnDeferredStart();
        result = 1;
        return true;
    case WM_DEFERRED_SHOW:
        Show();
        result = 1;
        return true;
    case WM_SIGNATURE_WORKER_DONE:
        OnSignatureWorkerDone();
        result = 1;
        return true;
    case WM_FILE_STATUS_READY:
        ApplyFileCheckAnswers();
        result = 1;
        return true;
    case WM_REGEDIT_LAUNCHER_ENDED:
        regeditLauncher_.OnThreadEnded();
        result = 1;
        return true;
    case WM_UPDATE_CHECK_DONE:
        OnUpdateCheckDone();
        result = 1;
        return true;
    case WM_CLOSE:
        OnClose();
        result = 0;
        return true;
    case WM_TRAY_NOTIFY:
        result = OnTrayNotify(static_cast<UINT>(wParam), static_cast<UINT>(lParam));
        return true;
    case WM_SHOW_HOME:
        OnShowHome();
        result = 1;
        return true;
    case WM_SYSCOMMAND:
        if ((wParam & 0xFFF0) != IDM_ABOUTBOX) return false;
        ShowAboutBox();
        result = 0;
        return true;
    case WM_PAINT:
        if (!IsIconic(Handle())) return false;
        PaintMinimised();
        result = 0;
        return true;
    case WM_QUERYDRAGICON:
        result = reinterpret_cast<LRESULT>(largeIcon_);
        return true;
    case WM_SIZE:
        // Nothing is laid out before the deferred start, nor while minimised.
        if (sized_ && wParam != SIZE_MINIMIZED && !inLayout_) LayoutFrame();
        result = 0;
        return true;
    case WM_INITMENUPOPUP:
        // Menus show what the tool bars show, read when they open.
        VostrelWindow::ApplyCommandStates(reinterpret_cast<HMENU>(wParam), commandStates_);
        result = 0;
        return true;
    case WM_PROGRESS_SET_POS:
        if (progressBar_) SendMessageW(progressBar_, PBM_SETPOS, wParam, 0);
        result = 1;
        return true;
    case WM_PROGRESS_SET_RANGE:
        if (progressBar_) SendMessageW(progressBar_, PBM_SETRANGE32, wParam, lParam);
        result = 1;
        return true;
    case WM_PROGRESS_SET_STEP:
        if (progressBar_) SendMessageW(progressBar_, PBM_SETSTEP, wParam, 0);
        result = 1;
        return true;
    case WM_PROGRESS_STEP_IT:
        if (progressBar_) SendMessageW(progressBar_, PBM_STEPIT, 0, 0);
        result = 1;
        return true;
    default:
        return false;
    }
}

void CVostrelUIDlg::OnDestroy() {
    // A fill in the middle of its parts lets go of the file.
    fillStage_ = FillStage::Done;
    fillReads_.reset();
    // The worker may be in the middle of a batch (closed during start-up, or
    // with many rows queued): it stops after the file it checks and is
    // joined before its queue, its cache or this window go.
    signatureWorker_.Stop();
    // Neither a running control panel nor an open registry editor holds the
    // window: their waiting threads wake and are joined now.
    entryCommands_.Stop();
    regeditLauncher_.Stop();
    // A running update question answers nobody once the window goes.
    if (updateCheck_) updateCheck_->Abandon();
    if (trayIconAdded_) NotifyTray(NIM_DELETE, std::wstring());
    restartPrompt_.reset();
    search_.reset();
    searchDialog_.reset();
    dashboard_ = nullptr;
    dashboardPage_.reset();
    if (events_ == eventDlg_.get()) events_ = nullptr;
    eventDlg_.reset();
    DestroyFrame();
}

void CVostrelUIDlg::Show() {
    ShowWindow(Handle(), SW_SHOW);
    SetForegroundWindow(Handle());
}

void CVostrelUIDlg::Exit() {
    exiting_ = true;
    SendMessageW(Handle(), WM_CLOSE, 0, 0);
}

void CVostrelUIDlg::OnClose() {
    if (!exiting_) {
        ShowWindow(Handle(), SW_HIDE);
        return;
    }
    // Before the deferred start the window still has its template size:
    // storing that would overwrite the user's geometry.
    if (sized_) SaveWindowSettings();
    if (trayIconAdded_) NotifyTray(NIM_DELETE, std::wstring());
    state_ = State::Ended;
    End(IDCANCEL);
}

void CVostrelUIDlg::SaveWindowSettings() {
    WINDOWPLACEMENT placement{};
    placement.length = sizeof(placement);
    if (GetWindowPlacement(Handle(), &placement)) {
        const RECT& normal = placement.rcNormalPosition;
        settings_->SetSize(normal.right - normal.left, normal.bottom - normal.top);
    }
    // The list fits its columns to its own width, so the widths it shows
    // drift from those read at start; what was read is written back
    // unchanged until the user sizes a column.
    if (autorunList_ && autorunList_->View().Handle() && autorunList_->View().ColumnsSizedByUser() &&
        placement.showCmd != SW_SHOWMAXIMIZED) {
        // By model column: a hidden column keeps the width it had when shown.
        for (int i = 0; i < VostrelUIFileSettings::kColumnCount; ++i)
            settings_->SetColumnWidth(i, autorunList_->View().ColumnWidth(i));
    }
    settings_->SetFlag(UI_FLAG_SHOW_OTHER_CONTROL_SETS, showOtherControlSets_);
    if (autorunList_) lockSortByType_ = autorunList_->IsLockSortByType();
    settings_->SetFlag(UI_FLAG_LOCK_SORT_BY_TYPE, lockSortByType_);
    // The quarantine widths are written also while maximised.
    if (quarantine_) quarantine_->SaveColumnWidths();
    settings_->Save();
}

void CVostrelUIDlg::ShowWaitingState(bool waiting) {
    HWND label = Item(IDC_STARTUP_STATE);
    // The window itself may be hidden yet: the label's own style tells.
    bool shown = label && (GetWindowLongPtrW(label, GWL_STYLE) & WS_VISIBLE) != 0;
    if (waiting == shown) return;
    if (label) {
        SetWindowTextW(label, waiting ? LoadText(IDS_WAITING_FOR_LOGGER).c_str() : L"");
        ShowWindow(label, waiting ? SW_SHOW : SW_HIDE);
    }
    // The home page has nothing to show before the databases open, and its
    // title would sit under the waiting text.
    if (dashboardPage_ && dashboardPage_->Handle())
        ShowWindow(dashboardPage_->Handle(), !waiting && MainTabIndex() == 0 ? SW_SHOW : SW_HIDE);
    if (trayIconAdded_)
        NotifyTray(NIM_MODIFY, LoadText(waiting ? IDS_TRAY_WAITING_FOR_LOGGER : IDS_TRAY_TOOLTIP));
}

void CVostrelUIDlg::NotifyTray(DWORD message, const std::wstring& tooltip) {
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = Handle();
    data.uID = kTrayIconId;
    if (message != NIM_DELETE) {
        data.uFlags = NIF_ICON | NIF_TIP | (message == NIM_ADD ? NIF_MESSAGE : 0);
        data.uCallbackMessage = WM_TRAY_NOTIFY;
        data.hIcon = smallIcon_;
        wcsncpy(data.szTip, tooltip.c_str(), 127);
    }
    int done = options_.seams.tray ? options_.seams.tray->Notify(message, data) : FALSE;
    if (message == NIM_ADD) trayIconAdded_ = done != FALSE;
    if (message == NIM_DELETE) trayIconAdded_ = false;
}

void CVostrelUIDlg::CenterOnOwnerOrWorkArea() {
    HWND window = Handle();
    RECT area{};
    HWND owner = GetWindow(window, GW_OWNER);
    if (owner && IsWindowVisible(owner)) {
        GetWindowRect(owner, &area);
    } else {
        MONITORINFO info{};
        info.cbSize = sizeof(info);
        GetMonitorInfoW(MonitorFromWindow(window, MONITOR_DEFAULTTONEAREST), &info);
        area = info.rcWork;
    }
    RECT rc{};
    GetWindowRect(window, &rc);
    int x = area.left + ((area.right - area.left) - (rc.right - rc.left)) / 2;
    int y = area.top + ((area.bottom - area.top) - (rc.bottom - rc.top)) / 2;
    SetWindowPos(window, nullptr, x, y, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

std::wstring CVostrelUIDlg::DataFile(const wchar_t* name) const {
    const std::wstring& folder =
        options_.dataFolder.empty() ? settings_->GetDataFolder() : options_.dataFolder;
    return folder + L"\\" + name;
}
