#include "dashboard/DashboardDlg.h"

#include <commctrl.h>

#include <algorithm>

#include "../../res/resource.h"
#include "TRVUtilities/Registry.h"
#include "VostrelWindow/ImageLists.h"
#include "views/LoadPointLabels.h"

using VostrelWindow::LoadText;

namespace {

const COLORREF kWhite = RGB(255, 255, 255);

// The records of the system report, top to bottom.
enum SystemRow : int {
    kSystemOs,
    kSystemProcessor,
    kSystemMemory,
    kSystemSeparator1,
    kSystemGroup,
    kSystemSeparator2,
    kSystemLan,
    kSystemWan,
    kSystemMac,
    kSystemRowCount
};

constexpr int kStatusRows = 3;
constexpr int kEntryRows = 5;

// The alert object a row's icon cell carries; freed with the row.
class AlertItem final : public ReportItemData {
public:
    static constexpr int kKind = 0x414c5254;
    explicit AlertItem(std::unique_ptr<VostrelUtil::VostrelAlert> alert) : alert(std::move(alert)) {}
    int Kind() const override { return kKind; }
    std::unique_ptr<VostrelUtil::VostrelAlert> alert;
};

HFONT MakeArial(int height) {
    return CreateFontW(height, 0, 0, 0, FW_BOLD, FALSE, FALSE, FALSE, ANSI_CHARSET, OUT_DEFAULT_PRECIS,
                       CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, FF_SWISS, L"Arial");
}

void AddColumns(ReportView& report, std::initializer_list<int> widths) {
    for (int width : widths) {
        ReportColumn column;
        column.width = width;
        column.sortable = false;
        column.fixedWidth = true;
        report.Model().AddColumn(column);
    }
    report.SyncColumns();
}

void SetCell(ReportView& report, int row, int column, const std::wstring& text, int icon = -2) {
    if (static_cast<size_t>(row) >= report.Model().RecordCount()) return;
    ReportCell* cell = report.Model().Record(static_cast<size_t>(row))->Cell(column);
    if (!cell) return;
    cell->SetText(text);
    if (icon != -2) cell->icon = icon;
}

}  // namespace

DashboardDlg::DashboardDlg(IVostrelParentDlg* parent, DashboardOptions options)
    : Dialog(IDD_DASHBOARD), parent_(parent), options_(std::move(options)) {
    Timers().SetService(*options_.timers);
}

DashboardDlg::~DashboardDlg() {
    Destroy();
    for (HIMAGELIST images : {statusImages_, entryImages_, alertImages_})
        if (images) ImageList_Destroy(images);
    if (titleFont_) DeleteObject(titleFont_);
    if (captionFont_) DeleteObject(captionFont_);
    if (background_) DeleteObject(background_);
}

BOOL DashboardDlg::OnInitDialog() {
    currentControlSet_ = TRVUtilities::GetCurrentControlSet();
    background_ = CreateSolidBrush(kWhite);
    titleFont_ = MakeArial(32);
    captionFont_ = MakeArial(14);
    if (HWND title = Item(IDC_DASHBOARD_TITLE))
        SendMessageW(title, WM_SETFONT, reinterpret_cast<WPARAM>(titleFont_), TRUE);
    ShowWindow(Item(IDC_DASHBOARD_UPDATE), SW_HIDE);

    InitSystemSection();
    InitStatusSection();
    InitEntrySection();
    InitAlertSection();

    using VostrelWindow::Anchor;
    const Anchor widthOnly{0, 0, 1, 0};
    for (int id : {IDC_DASHBOARD_STATUS_REPORT, IDC_DASHBOARD_STATUS_CAPTION, IDC_DASHBOARD_ENTRY_REPORT,
                   IDC_DASHBOARD_ENTRY_CAPTION, IDC_DASHBOARD_ALERT_CAPTION})
        Layout().Add(id, widthOnly);
    Layout().Add(IDC_DASHBOARD_ALERT_REPORT, VostrelWindow::kAnchorFill);
    Layout().Add(IDC_DASHBOARD_SYSTEM_REPORT, Anchor{0, 0, 0, 1});

    // The address echo may take its whole time-out: the page does not wait.
    addressRequest_.Start(options_.externalAddress, Handle(), WM_EXTERNAL_ADDRESS);
    return TRUE;
}

bool DashboardDlg::PrepareReport(ReportView& report, int id) {
    HWND placeholder = Item(id);
    if (!placeholder) return false;
    RECT rect{};
    GetWindowRect(placeholder, &rect);
    MapWindowPoints(nullptr, Handle(), reinterpret_cast<POINT*>(&rect), 2);
    DestroyWindow(placeholder);
    if (!report.Create(Handle(), id, rect, false, WS_BORDER)) return false;
    ListView_SetBkColor(report.Handle(), kWhite);
    ListView_SetTextBkColor(report.Handle(), kWhite);
    return true;
}

void DashboardDlg::PrepareCaption(VostrelWindow::CaptionBar& caption, int id, UINT title, GradientColors colours) {
    caption.Attach(Item(id), colours.start, colours.end);
    caption.SetBorderSize(1);
    caption.SetFont(captionFont_);
    if (title) caption.SetText(LoadText(title));
}

int DashboardDlg::TwoLineRowHeight() const {
    int height = 16;
    if (HDC dc = GetDC(Handle())) {
        HGDIOBJ old = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(Handle(), WM_GETFONT, 0, 0)));
        TEXTMETRICW metrics{};
        if (GetTextMetricsW(dc, &metrics)) height = metrics.tmHeight * 2 + 4;
        SelectObject(dc, old);
        ReleaseDC(Handle(), dc);
    }
    return height;
}

void DashboardDlg::InitSystemSection() {
    PrepareCaption(systemCaption_, IDC_DASHBOARD_SYSTEM_CAPTION, 0, SeverityColors(0));
    if (!PrepareReport(systemReport_, IDC_DASHBOARD_SYSTEM_REPORT)) return;
    AddColumns(systemReport_, {5, 100, 120});
    // The values take the panel's whole width beside the labels, so the
    // system's name fits in two lines.
    RECT panel{};
    GetClientRect(systemReport_.Handle(), &panel);
    ListView_SetColumnWidth(systemReport_.Handle(), 2, std::max<int>(120, panel.right - 105));
    facts_ = CollectSystemFacts();
    systemCaption_.SetText(facts_.caption);

    // Two lines a row: the long values (the system's name) wrap.
    systemReport_.SetRowHeight(TwoLineRowHeight());
    struct Line {
        UINT label;
        const std::wstring* value;
    } const lines[kSystemRowCount] = {
        {IDS_SYSTEM_OS, &facts_.os},     {IDS_SYSTEM_PROCESSOR, &facts_.processor},
        {IDS_SYSTEM_MEMORY, &facts_.memory}, {0, nullptr},
        {facts_.groupLabel, &facts_.group}, {0, nullptr},
        {IDS_SYSTEM_LAN, &facts_.lan},   {IDS_SYSTEM_WAN, &externalAddress_},
        {IDS_SYSTEM_MAC, &facts_.mac},
    };
    systemReport_.BeginUpdate();
    for (const Line& line : lines) {
        ReportRecord* record = systemReport_.Model().AddRecord();
        if (!line.value) continue;
        record->Cell(1)->SetText(LoadText(line.label));
        ReportCell* value = record->Cell(2);
        value->SetText(*line.value);
        value->SetTooltip(*line.value);
        value->wrap = true;
    }
    systemReport_.EndUpdate();
}

void DashboardDlg::InitStatusSection() {
    PrepareCaption(statusCaption_, IDC_DASHBOARD_STATUS_CAPTION, IDS_SECTION_STATUS, SeverityColors(kSeverityWell));
    if (!PrepareReport(statusReport_, IDC_DASHBOARD_STATUS_REPORT)) return;
    statusImages_ = MakeIconImageList(Module(), {IDI_DASHBOARD_OK, IDI_STATUS_4, IDI_DASHBOARD_WARNING});
    statusReport_.SetImageList(statusImages_);
    AddColumns(statusReport_, {5, 22, 160, 100, 100});
    for (UINT label : {IDS_STATUS_LOGGER, IDS_STATUS_TESSIK, IDS_STATUS_PROFILE})
        statusReport_.Model().AddRecord()->Cell(2)->SetText(LoadText(label));
    statusReport_.Populate();
}

void DashboardDlg::InitEntrySection() {
    PrepareCaption(entryCaption_, IDC_DASHBOARD_ENTRY_CAPTION, IDS_SECTION_ENTRIES, SeverityColors(kSeverityWell));
    if (!PrepareReport(entryReport_, IDC_DASHBOARD_ENTRY_REPORT)) return;
    entryImages_ = MakeIconImageList(Module(), {IDI_TAB_GENERAL, IDI_RATING_SAFE, IDI_RATING_UNDETERMINED,
                                                IDI_RATING_SUSPICIOUS, IDI_RATING_MALICIOUS,
                                                IDI_DASHBOARD_QUARANTINED});
    entryReport_.SetImageList(entryImages_);
    AddColumns(entryReport_, {5, 22, 200});
    for (int icon = 1; icon <= kEntryRows; ++icon) {
        ReportRecord* record = entryReport_.Model().AddRecord();
        record->Cell(1)->icon = icon;
        // Hidden until the counts are first known.
        record->SetVisible(false);
    }
    entryReport_.Populate();
}

void DashboardDlg::InitAlertSection() {
    PrepareCaption(alertCaption_, IDC_DASHBOARD_ALERT_CAPTION, IDS_SECTION_ALERTS, SeverityColors(kSeverityWell));
    if (!PrepareReport(alertReport_, IDC_DASHBOARD_ALERT_REPORT)) return;
    alertImages_ = MakeIconImageList(Module(), {IDR_MAINFRAME, IDI_STATUS_4, IDI_DASHBOARD_WARNING,
                                                IDI_DASHBOARD_QUARANTINED, IDI_DASHBOARD_ERASED,
                                                IDI_DASHBOARD_CONSOLE});
    alertReport_.SetImageList(alertImages_);
    // A message too long for the column wraps to a second line.
    alertReport_.SetRowHeight(TwoLineRowHeight());
    AddColumns(alertReport_, {5, 22, 125, 800});
    ReportModel& model = alertReport_.Model();
    model.SetSortColumns({{kAlertColumnTime, false}});
    model.SetComparator(
        [this](const ReportRecord& a, const ReportRecord& b) { return CompareAlertRows(a, b); },
        [this](const ReportRecord& record) {
            ReportSortKey key;
            if (const VostrelUtil::VostrelAlert* alert = AlertOfRow(&record)) {
                const bool ascending = alertReport_.Model().IsAscending(kAlertColumnTime);
                key.rank = ascending ? alert->GetAlertKey() : -static_cast<long long>(alert->GetAlertKey());
            }
            return key;
        });
    alertReport_.SetRowPainter([](HDC dc, const ReportRecord& record, const RECT& bounds) {
        const ReportCell* icon = record.Cell(kAlertColumnIcon);
        if (!icon) return false;
        const GradientColors colours = AlertRowColors(icon->icon);
        COLORREF old = SetBkColor(dc, kWhite);
        ExtTextOutW(dc, 0, 0, ETO_OPAQUE, &bounds, nullptr, 0, nullptr);
        SetBkColor(dc, old);
        DrawAlertRowGradient(dc, bounds, colours.start, colours.end);
        return true;
    });
    FitAlertColumns();
}

const VostrelUtil::VostrelAlert* DashboardDlg::AlertOfRow(const ReportRecord* record) {
    const ReportCell* cell = record ? record->Cell(kAlertColumnIcon) : nullptr;
    if (!cell || !cell->itemData || cell->itemData->Kind() != AlertItem::kKind) return nullptr;
    return static_cast<const AlertItem*>(cell->itemData.get())->alert.get();
}

int DashboardDlg::CompareAlertRows(const ReportRecord& a, const ReportRecord& b) const {
    const VostrelUtil::VostrelAlert* first = AlertOfRow(&a);
    const VostrelUtil::VostrelAlert* second = AlertOfRow(&b);
    if (!first || !second) return 0;
    return CompareAlertKeys(first->GetAlertKey(), second->GetAlertKey(),
                            alertReport_.Model().IsAscending(kAlertColumnTime));
}

void DashboardDlg::FitAlertColumns() {
    HWND list = alertReport_.Handle();
    if (!list || alertReport_.Model().ColumnCount() <= kAlertColumnMessage) return;
    RECT client{};
    GetClientRect(list, &client);
    int fixed = 0;
    for (int column = 0; column < kAlertColumnMessage; ++column) fixed += ListView_GetColumnWidth(list, column);
    ListView_SetColumnWidth(list, kAlertColumnMessage, std::max<int>(client.right - client.left - fixed, 1));
    InvalidateRect(list, nullptr, TRUE);
}

void DashboardDlg::StartAlertPolling(TRVUtilities::TRVAppSettings*, VostrelDatabase* database) {
    database_ = database;
    Timers().Arm(TIMER_ALERT_POLL, kAlertPollMs);
}

void DashboardDlg::RefreshDashboard() {
    systemReport_.Populate();
    RefreshServiceStatus();
    RefreshEntryCounts();
    RefreshAlerts();
}

void DashboardDlg::SetSectionSeverity(VostrelWindow::CaptionBar& caption, int severity) {
    const GradientColors colours = SeverityColors(severity);
    caption.SetGradientColors(colours.start, colours.end);
}

void DashboardDlg::RefreshServiceStatus() {
    if (!parent_ || statusReport_.Model().RecordCount() < kStatusRows) return;
    const StatusLook look = LookOfStatus(parent_->IsLoggerServiceRunning() != 0,
                                         parent_->IsTessikServiceRunning() != 0, parent_->GetTessikProfile());
    SetCell(statusReport_, 0, 1, L"", look.logger.icon);
    SetCell(statusReport_, 0, 3, look.logger.value);
    SetCell(statusReport_, 1, 1, L"", look.tessik.icon);
    SetCell(statusReport_, 1, 3, look.tessik.value);
    if (look.profileKnown) {
        SetCell(statusReport_, 2, 1, L"", look.profile.icon);
        SetCell(statusReport_, 2, 3, look.profile.value);
    }
    statusReport_.Populate();
    SetSectionSeverity(statusCaption_, look.severity);
}

void DashboardDlg::RefreshEntryCounts() {
    if (!parent_ || entryReport_.Model().RecordCount() < kEntryRows) return;
    int total = 0, quarantined = 0, safe = 0, undetermined = 0, suspicious = 0, malicious = 0;
    parent_->CountEntries(total, quarantined, safe, undetermined, suspicious, malicious);
    if (total <= 0) return;
    ReportModel& model = entryReport_.Model();
    for (size_t row = 0; row < kEntryRows; ++row) model.Record(row)->SetVisible(true);
    SetSectionSeverity(entryCaption_, EntrySeverity(suspicious, malicious));
    const struct {
        UINT text;
        int count;
    } rows[kEntryRows] = {{IDS_ENTRY_SAFE, safe},
                          {IDS_ENTRY_UNDETERMINED, undetermined},
                          {IDS_ENTRY_SUSPICIOUS, suspicious},
                          {IDS_ENTRY_MALICIOUS, malicious},
                          {IDS_ENTRY_QUARANTINED, quarantined}};
    for (int row = 0; row < kEntryRows; ++row) SetCell(entryReport_, row, 2, FormatEntryCount(rows[row].text, rows[row].count));
    entryReport_.Populate();
}

bool DashboardDlg::AddAlertRow(std::unique_ptr<VostrelUtil::VostrelAlert> alert) {
    const AlertRowLook look = LookOfAlert(*alert, currentControlSet_);
    if (!look.shown) return false;
    ReportRecord* record = alertReport_.Model().AddRecord();
    record->Cell(kAlertColumnIcon)->icon = look.icon;
    record->Cell(kAlertColumnTime)->SetText(alert->GetAlertTime());
    ReportCell* message = record->Cell(kAlertColumnMessage);
    message->SetText(look.message);
    message->SetTooltip(look.message);
    message->wrap = true;
    record->Cell(kAlertColumnIcon)->itemData = std::make_unique<AlertItem>(std::move(alert));
    return true;
}

void DashboardDlg::RefreshAlerts() {
    // Closed pop-ups are let go here, outside their own handlers.
    popups_.erase(std::remove_if(popups_.begin(), popups_.end(),
                                 [](const std::unique_ptr<ChangeNotifyDlg>& popup) { return popup->IsClosed(); }),
                  popups_.end());
    if (!database_ || !alertReport_.Handle()) return;
    const bool firstLoad = lastAlertKey_ == 0;
    AlertResultTable table;
    {
        // One read transaction: the rows and anything read with them come
        // from one state of the file.
        VostrelDatabase::ReadTransaction reads(*database_);
        database_->RequestAlertEntries(table, lastAlertKey_ + 1);
    }
    const int count = static_cast<int>(table.GetRowCount());
    if (count <= 0) return;
    bool newDetection = false;
    const int top = alertReport_.TopRow();
    alertReport_.BeginUpdate();
    int added = 0;
    for (int row = 0; row < count; ++row) {
        const int type = table.GetAlertType(row);
        std::unique_ptr<VostrelUtil::VostrelAlert> alert = MakeAlertOfType(type);
        alert->Load(table, row);
        if (type == VostrelUtil::ALERT_EVALUATED) newDetection = true;
        lastAlertKey_ = alert->GetAlertKey();
        if (AddAlertRow(std::move(alert))) ++added;
    }
    alertReport_.EndUpdate();
    // Rows that were not added (types 4 and 5) do not move the view.
    alertReport_.ScrollToTop(FirstVisibleRowAfterPoll(top, added));
    if (newDetection && !firstLoad && !UseTarvoClientUI()) OpenNotification();
}

void DashboardDlg::OpenNotification() {
    HWND owner = parent_ ? parent_->GetMainWindow() : nullptr;
    auto popup = std::make_unique<ChangeNotifyDlg>(0, owner, *options_.taskBar, *options_.timers);
    if (popup->Open(Handle())) popups_.push_back(std::move(popup));
}

std::vector<ChangeNotifyDlg*> DashboardDlg::OpenPopups() const {
    std::vector<ChangeNotifyDlg*> open;
    for (const auto& popup : popups_)
        if (!popup->IsClosed()) open.push_back(popup.get());
    return open;
}

void DashboardDlg::ShowUpdateButton(bool show) { ShowWindow(Item(IDC_DASHBOARD_UPDATE), show ? SW_SHOW : SW_HIDE); }

void DashboardDlg::SetPageActive(int active) {
    if (active == isActive_) return;
    isActive_ = active;
    if (active == 1 && parent_) parent_->ShowAutorunToolbar(0);
}

void DashboardDlg::SetActive(bool active) {
    if (Handle()) ShowWindow(Handle(), active ? SW_SHOW : SW_HIDE);
    SetPageActive(active ? 1 : 0);
}

void DashboardDlg::OnExternalAddress() {
    if (!addressRequest_.Take(externalAddress_)) return;
    if (static_cast<size_t>(kSystemWan) >= systemReport_.Model().RecordCount()) return;
    ReportCell* cell = systemReport_.Model().Record(kSystemWan)->Cell(2);
    if (!cell) return;
    cell->SetText(externalAddress_);
    cell->SetTooltip(externalAddress_);
    systemReport_.Populate();
}

void DashboardDlg::OnTimer(UINT_PTR id) {
    if (!Timers().BeginTick(id) || id != TIMER_ALERT_POLL) return;
    RefreshAlerts();
    // The period runs from the end of each poll.
    Timers().Arm(TIMER_ALERT_POLL, kAlertPollMs);
}

bool DashboardDlg::OnCommand(int id, int code, HWND) {
    if (id == IDC_DASHBOARD_UPDATE && code == BN_CLICKED) {
        if (parent_) parent_->CheckForUpdates();
        return true;
    }
    return false;
}

bool DashboardDlg::OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) {
    switch (message) {
    case WM_CTLCOLORDLG:
    case WM_CTLCOLORSTATIC:
    case WM_CTLCOLORBTN:
        SetBkColor(reinterpret_cast<HDC>(wParam), kWhite);
        result = reinterpret_cast<LRESULT>(background_);
        return true;
    case WM_SIZE:
        if (wParam != SIZE_MINIMIZED) {
            Layout().Apply();
            FitAlertColumns();
        }
        result = 0;
        return true;
    case WM_EXTERNAL_ADDRESS:
        OnExternalAddress();
        result = 0;
        return true;
    default:
        return false;
    }
}

void DashboardDlg::OnDestroy() {
    popups_.clear();
    statusReport_.Destroy();
    entryReport_.Destroy();
    systemReport_.Destroy();
    alertReport_.Destroy();
    statusCaption_.Detach();
    entryCaption_.Detach();
    systemCaption_.Detach();
    alertCaption_.Detach();
}
