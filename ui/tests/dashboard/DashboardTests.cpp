// The dashboard page on a host window with the main window's interface
// stubbed: the status and entry sections, the caption and row gradients,
// the alert poll and its notification pop-up, the system section and the
// page's own controls.

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include <sqlite3.h>

#include "../../res/resource.h"
#include "../MainWindowTestSupport.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"
#include "VostrelUtil/VostrelAlert.h"
#include "VostrelWindow/CaptionBar.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "dashboard/DashboardDlg.h"
#include "views/LoadPointLabels.h"
#include "testsupport/TestSupport.h"

using namespace std::chrono_literals;
using namespace VostrelUtil;
using VostrelWindow::LoadText;
using VostrelWindow::MessagePump;

namespace {

class StubParent final : public IVostrelParentDlg {
public:
    void SetCommandState(int, int) override {}
    void ShowAutorunToolbar(int show) override { toolbarCalls.push_back(show); }
    HWND GetMainWindow() override { return mainWindow; }
    int GetTessikProfile() override { return profile; }
    void CountEntries(int& total, int& quarantined, int& safe, int& undetermined, int& suspicious,
                      int& malicious) override {
        quarantined = counts[0];
        safe = counts[1];
        undetermined = counts[2];
        suspicious = counts[3];
        malicious = counts[4];
        total = quarantined + safe + undetermined + suspicious + malicious;
    }
    void CheckForUpdates() override { ++updateChecks; }
    void ShowTessikMenu() override {}
    int IsLoggerServiceRunning() override { return loggerRunning; }
    int IsTessikServiceRunning() override { return tessikRunning; }

    HWND mainWindow = nullptr;
    int profile = 2;
    int counts[5] = {};  // quarantined, safe, undetermined, suspicious, malicious
    int updateChecks = 0;
    int loggerRunning = 1;
    int tessikRunning = 1;
    std::vector<int> toolbarCalls;
};

class FixedTaskBar final : public VostrelWindow::ITaskBar {
public:
    bool Query(VostrelWindow::TaskBarPlace& out) override {
        out = place;
        return known;
    }
    VostrelWindow::TaskBarPlace place;
    bool known = true;
};

// A top-level window the page lives on; it also stands for the main window.
class Host {
public:
    Host(int width, int height) {
        window_ = CreateWindowExW(0, L"STATIC", L"host", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, width,
                                  height, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr);
    }
    ~Host() {
        if (window_) DestroyWindow(window_);
    }
    HWND Handle() const { return window_; }

private:
    HWND window_ = nullptr;
};

// The writer's own connection, for a statement the database class has no
// operation for.
class WriterConnection : public VostrelDatabase {
public:
    static sqlite3* Of(VostrelDatabase& database) {
        auto handle = &WriterConnection::Handle;
        return (database.*handle)();
    }
};

bool Shown(HWND window) { return (GetWindowLongPtrW(window, GWL_STYLE) & WS_VISIBLE) != 0; }

// A bitmap in a memory device context to draw into and read back.
struct MemoryBitmap {
    MemoryBitmap(int width, int height) {
        HDC screen = GetDC(nullptr);
        dc = CreateCompatibleDC(screen);
        bitmap = CreateCompatibleBitmap(screen, width, height);
        ReleaseDC(nullptr, screen);
        old = SelectObject(dc, bitmap);
    }
    ~MemoryBitmap() {
        SelectObject(dc, old);
        DeleteObject(bitmap);
        DeleteDC(dc);
    }
    MemoryBitmap(const MemoryBitmap&) = delete;
    MemoryBitmap& operator=(const MemoryBitmap&) = delete;
    HDC dc = nullptr;
    HBITMAP bitmap = nullptr;
    HGDIOBJ old = nullptr;
};

COLORREF Pixel(HDC dc, int x, int y) { return GetPixel(dc, x, y); }

class Dashboard : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (IsSkipped()) return;
        writer = std::make_unique<VostrelDatabase>(&settings, L"VostrelUI_Test_DB_Log.txt");
        ASSERT_EQ(1, writer->OpenDatabase(data / L"Vostrel.data", 0));
        reader = std::make_unique<VostrelDatabase>(&settings, L"VostrelUI_Test_Read_Log.txt");
        ASSERT_EQ(1, reader->OpenDatabase(data / L"Vostrel.data", 1));
        host = std::make_unique<Host>(900, 520);
        parent.mainWindow = host->Handle();
        taskBar.place.bar = RECT{0, 740, 1024, 768};
        taskBar.place.edge = ABE_BOTTOM;
        taskBar.place.workArea = RECT{0, 0, 1024, 740};
    }
    void TearDown() override {
        page.reset();
        host.reset();
        reader.reset();
        writer.reset();
    }

    void Open(ExternalAddressSource address = [](std::wstring&) { return 0; }) {
        DashboardOptions options;
        options.timers = &timers;
        options.taskBar = &taskBar;
        options.externalAddress = std::move(address);
        page = std::make_unique<DashboardDlg>(&parent, std::move(options));
        ASSERT_TRUE(page->Create(host->Handle()));
        RECT client{};
        GetClientRect(host->Handle(), &client);
        SetWindowPos(page->Handle(), nullptr, 0, 0, client.right, client.bottom, SWP_NOZORDER);
        ShowWindow(page->Handle(), SW_SHOW);
    }
    void Poll() {
        ASSERT_EQ(1u, timers.armed.count(TIMER_ALERT_POLL));
        SendMessageW(page->Handle(), WM_TIMER, TIMER_ALERT_POLL, 0);
    }
    void StartPolling() { page->StartAlertPolling(&settings, reader.get()); }
    // A page whose second poll brought a detection: one pop-up open.
    void OpenOnePopup() {
        Open();
        StartPolling();
        Evaluated(5);
        Poll();
        Evaluated(1);
        Poll();
        ASSERT_EQ(1u, page->OpenPopups().size());
    }

    int Evaluated(int score, const std::wstring& entry = L"Tool") {
        VostrelAutorunAlert alert;
        alert.SetEvalValues(7, 1, score, L"S-1-5-21-0-0-0-1000", entry, 0);
        EXPECT_EQ(1, alert.Save(writer.get()));
        return LastKey();
    }
    int Quarantined(int byConsole = 0) {
        VostrelAutorunAlert alert;
        alert.SetQuarantineValues(7, 1, L"S-1-5-21-0-0-0-1000", L"Tool", byConsole);
        EXPECT_EQ(1, alert.Save(writer.get()));
        return LastKey();
    }
    int Deleted(int byConsole) {
        VostrelAutorunAlert alert;
        alert.SetDeleteValues(7, 1, L"S-1-5-21-0-0-0-1000", L"Tool", byConsole);
        EXPECT_EQ(1, alert.Save(writer.get()));
        return LastKey();
    }
    int ProfileChanged(TessikProfileType from, TessikProfileType to) {
        VostrelProfileChangeAlert alert;
        alert.SetOldProfileType(from);
        alert.SetNewProfileType(to);
        EXPECT_EQ(1, alert.Save(writer.get()));
        return LastKey();
    }
    int LastKey() {
        AlertResultTable table;
        writer->RequestAlertEntries(table, 0);
        return table.GetRowCount() > 0 ? table.GetKey(static_cast<int>(table.GetRowCount()) - 1) : 0;
    }
    int AlertRows() { return page->AlertReport().RowCount(); }
    ReportRecord* AlertRowOfKey(int key) {
        ReportView& view = page->AlertReport();
        for (int row = 0; row < view.RowCount(); ++row) {
            const VostrelAlert* alert = DashboardDlg::AlertOfRow(view.RecordAt(row));
            if (alert && alert->GetAlertKey() == key) return view.RecordAt(row);
        }
        return nullptr;
    }
    std::wstring StatusText(int row, int column) {
        return page->StatusReport().Model().Record(row)->Cell(column)->value;
    }
    int StatusIcon(int row) { return page->StatusReport().Model().Record(row)->Cell(1)->icon; }

    std::unique_ptr<VostrelDatabase> writer, reader;
    std::unique_ptr<Host> host;
    StubParent parent;
    FixedTaskBar taskBar;
    VostrelWindow::ScriptedTimerService timers;
    std::unique_ptr<DashboardDlg> page;
};

}  // namespace

TEST_F(Dashboard, StatusRowsAndCaptionFollowServicesAndProfile) {
    Open();
    const std::wstring running = LoadText(IDS_SERVICE_STATE_RUNNING), stopped = LoadText(IDS_SERVICE_STATE_STOPPED);
    const COLORREF green = RGB(0, 215, 0), yellow = RGB(255, 242, 0), red = RGB(237, 28, 36);
    struct Case {
        int logger, tessik, profile;
        int loggerIcon, tessikIcon, profileIcon;
        std::wstring profileText;
        COLORREF caption;
    } const cases[] = {
        {1, 1, 2, 0, 0, 0, L"ノーマル", green},
        {0, 0, 1, 1, 1, 0, L"ロックダウン", red},
        {1, 1, 0, 0, 0, 2, L"オフ", yellow},
        {1, 0, 0, 0, 1, 2, L"オフ", red},  // red beats yellow
        {1, 1, 3, 0, 0, 0, L"昇級", green},
        // A profile outside 0..3 leaves the row as the last case left it.
        {0, 1, 7, 1, 0, 0, L"昇級", red},
    };
    for (const Case& c : cases) {
        parent.loggerRunning = c.logger;
        parent.tessikRunning = c.tessik;
        parent.profile = c.profile;
        page->RefreshServiceStatus();
        SCOPED_TRACE(testing::Message() << c.logger << c.tessik << c.profile);
        EXPECT_EQ(c.loggerIcon, StatusIcon(0));
        EXPECT_EQ(c.logger ? running : stopped, StatusText(0, 3));
        EXPECT_EQ(c.tessikIcon, StatusIcon(1));
        EXPECT_EQ(c.tessik ? running : stopped, StatusText(1, 3));
        EXPECT_EQ(c.profileIcon, StatusIcon(2));
        EXPECT_EQ(c.profileText, StatusText(2, 3));
        EXPECT_EQ(c.caption, page->StatusCaption().StartColor());
    }
    EXPECT_EQ(L"ヴォストレル サービス:", StatusText(0, 2));
    EXPECT_EQ(L"プロファイル:", StatusText(2, 2));
}

TEST_F(Dashboard, EntryCountsShowOnceThereAreEntriesAndKeepTheirLastState) {
    Open();
    ReportModel& model = page->EntryReport().Model();
    const COLORREF before = page->EntryCaption().StartColor();
    page->RefreshEntryCounts();  // total 0 on a fresh page
    EXPECT_EQ(0u, model.VisibleRecordCount());
    EXPECT_EQ(before, page->EntryCaption().StartColor());

    // quarantined, safe, undetermined, suspicious, malicious
    parent.counts[0] = 2, parent.counts[1] = 3, parent.counts[2] = 1;
    page->RefreshEntryCounts();
    EXPECT_EQ(5u, model.VisibleRecordCount());
    const wchar_t* texts[] = {L"3 安全 エントリー", L"1 未決定 エントリー", L"0 疑わしい エントリー",
                              L"0 悪意あり エントリー", L"2 検疫 エントリー"};
    for (int row = 0; row < 5; ++row) {
        EXPECT_EQ(texts[row], model.Record(row)->Cell(2)->value);
        EXPECT_EQ(row + 1, model.Record(row)->Cell(1)->icon);
    }
    EXPECT_EQ(RGB(0, 215, 0), page->EntryCaption().StartColor());
    parent.counts[3] = 1;
    page->RefreshEntryCounts();
    EXPECT_EQ(RGB(255, 242, 0), page->EntryCaption().StartColor());
    EXPECT_EQ(L"1 疑わしい エントリー", model.Record(2)->Cell(2)->value);
    parent.counts[4] = 1;
    page->RefreshEntryCounts();
    EXPECT_EQ(RGB(237, 28, 36), page->EntryCaption().StartColor());

    // Back to nothing: the last counts and colour stay.
    for (int& count : parent.counts) count = 0;
    page->RefreshEntryCounts();
    EXPECT_EQ(5u, model.VisibleRecordCount());
    EXPECT_EQ(L"1 悪意あり エントリー", model.Record(3)->Cell(2)->value);
    EXPECT_EQ(RGB(237, 28, 36), page->EntryCaption().StartColor());
}

TEST(DashboardGradients, CaptionLinesStepByIntegersInsideTheFrame) {
    MemoryBitmap picture(60, 40);
    HDC dc = picture.dc;
    const COLORREF frame = RGB(1, 2, 3);
    struct Case {
        COLORREF start, end;
        int height;
    } const cases[] = {{RGB(0, 215, 0), RGB(0, 128, 0), 21},
                       {RGB(255, 242, 0), RGB(170, 160, 0), 16},
                       {RGB(237, 28, 36), RGB(140, 14, 22), 30}};
    for (const Case& c : cases) {
        RECT all{0, 0, 60, 40};
        HBRUSH brush = CreateSolidBrush(frame);
        FillRect(dc, &all, brush);
        DeleteObject(brush);
        RECT caption{5, 4, 55, 4 + c.height};
        VostrelWindow::DrawCaptionGradient(dc, caption, c.start, c.end);
        const int h = c.height;
        const int steps[3] = {(GetRValue(c.end) - GetRValue(c.start)) / h, (GetGValue(c.end) - GetGValue(c.start)) / h,
                              (GetBValue(c.end) - GetBValue(c.start)) / h};
        for (int i = 1; i < h - 1; ++i) {
            const COLORREF want = RGB(GetRValue(c.start) + steps[0] * (i - 1), GetGValue(c.start) + steps[1] * (i - 1),
                                      GetBValue(c.start) + steps[2] * (i - 1));
            EXPECT_EQ(want, Pixel(dc, 6, 4 + i)) << i;
            EXPECT_EQ(want, Pixel(dc, 53, 4 + i)) << i;
            // The frame's columns stay.
            EXPECT_EQ(frame, Pixel(dc, 5, 4 + i));
            EXPECT_EQ(frame, Pixel(dc, 54, 4 + i));
        }
        for (int x = 5; x < 55; ++x) {
            EXPECT_EQ(frame, Pixel(dc, x, 4));
            EXPECT_EQ(frame, Pixel(dc, x, 4 + h - 1));
        }
    }
}

TEST(DashboardGradients, AlertRowsStepInDoublePrecisionByIcon) {
    MemoryBitmap picture(40, 30);
    HDC dc = picture.dc;
    struct Case {
        int icon;
        COLORREF start, end;
    } const cases[] = {{1, RGB(255, 230, 238), RGB(255, 195, 215)},
                       {2, RGB(255, 255, 225), RGB(255, 255, 200)},
                       {3, RGB(220, 235, 255), RGB(180, 215, 255)},
                       {4, RGB(220, 235, 255), RGB(180, 215, 255)},
                       {0, RGB(250, 250, 250), RGB(240, 240, 240)},
                       {5, RGB(250, 250, 250), RGB(240, 240, 240)}};
    for (const Case& c : cases) {
        const GradientColors colours = AlertRowColors(c.icon);
        EXPECT_EQ(c.start, colours.start) << c.icon;
        EXPECT_EQ(c.end, colours.end) << c.icon;
        const int h = 23;
        RECT row{0, 2, 40, 2 + h};
        DrawAlertRowGradient(dc, row, colours.start, colours.end);
        double channel[3] = {double(GetRValue(c.start)), double(GetGValue(c.start)), double(GetBValue(c.start))};
        const double step[3] = {(GetRValue(c.end) - GetRValue(c.start)) / double(h),
                                (GetGValue(c.end) - GetGValue(c.start)) / double(h),
                                (GetBValue(c.end) - GetBValue(c.start)) / double(h)};
        for (int i = 1; i < h - 1; ++i) {
            EXPECT_EQ(RGB(int(channel[0]), int(channel[1]), int(channel[2])), Pixel(dc, 0, 2 + i)) << c.icon << " " << i;
            EXPECT_EQ(Pixel(dc, 0, 2 + i), Pixel(dc, 39, 2 + i));
            for (int k = 0; k < 3; ++k) channel[k] += step[k];
        }
    }
}

TEST_F(Dashboard, PollsLoadNewAlertsAndOpenAPopupOnlyForLaterDetections) {
    Open();
    StartPolling();
    Poll();  // empty table
    EXPECT_EQ(0, page->LastAlertKey());
    // The first rows after an empty table still count as the first load.
    Evaluated(1);
    const int quarantined = Quarantined();
    Poll();
    EXPECT_EQ(2, AlertRows());
    EXPECT_EQ(quarantined, page->LastAlertKey());
    EXPECT_TRUE(page->OpenPopups().empty());

    Evaluated(3);
    Poll();
    EXPECT_EQ(3, AlertRows());
    EXPECT_EQ(1u, page->OpenPopups().size());

    Quarantined();
    ProfileChanged(TESSIK_PROFILE_NORMAL, TESSIK_PROFILE_OFF);
    Poll();
    EXPECT_EQ(5, AlertRows());
    EXPECT_EQ(1u, page->OpenPopups().size());

    Deleted(0);
    const int last = Deleted(1);
    Poll();
    EXPECT_EQ(5, AlertRows());
    EXPECT_EQ(last, page->LastAlertKey());
    // The poll is armed again a second later each time.
    EXPECT_EQ(6, timers.ArmsOf(TIMER_ALERT_POLL, 1000));

    // A second detection: a second pop-up beside the first.
    Evaluated(7);
    Poll();
    EXPECT_EQ(2u, page->OpenPopups().size());
}

TEST_F(Dashboard, AlertRowsTextsIconsAndOrderByKey) {
    Open();
    StartPolling();
    const std::wstring type = GetLoadPointLocationText(1, L"S-1-5-21-0-0-0-1000", TRVUtilities::GetCurrentControlSet());
    struct Expect {
        int key;
        int icon;
        std::wstring text;
    };
    std::vector<Expect> expected;
    auto fill = [&](UINT id, std::initializer_list<std::wstring> values) { return FillText(LoadText(id), values); };
    expected.push_back({Evaluated(1, L"Bad"), 1, fill(IDS_ALERT_MALICIOUS, {L"Bad", type})});
    expected.push_back({Evaluated(3, L"Odd"), 2, fill(IDS_ALERT_SUSPICIOUS, {L"Odd", type})});
    expected.push_back({Evaluated(7, L"Fine"), 0, fill(IDS_ALERT_DETECTED, {L"Fine", type})});
    expected.push_back({Quarantined(0), 3, fill(IDS_ALERT_QUARANTINED, {L"Tool", type})});
    expected.push_back({Quarantined(1), 3, fill(IDS_ALERT_QUARANTINED_BY_CONSOLE, {L"Tool", type})});
    {
        VostrelAutorunAlert alert;
        alert.SetEvalValues(7, 1, 9, L"S-1-5-21-0-0-0-1000", L"Back", 1);  // type 6
        alert.Save(writer.get());
        expected.push_back({LastKey(), 0, fill(IDS_ALERT_RESTORED, {L"Back", type})});
        alert.SetQuarantineDeleteValues(7, 1, L"S-1-5-21-0-0-0-1000", L"Gone", 0);  // type 8
        alert.Save(writer.get());
        expected.push_back({LastKey(), 4, fill(IDS_ALERT_QUARANTINE_ERASED, {L"Gone", type})});
        alert.SetQuarantineDeleteValues(7, 1, L"S-1-5-21-0-0-0-1000", L"Gone", 1);  // type 9
        alert.Save(writer.get());
        expected.push_back({LastKey(), 4, fill(IDS_ALERT_QUARANTINE_ERASED_BY_CONSOLE, {L"Gone", type})});
    }
    expected.push_back({ProfileChanged(TESSIK_PROFILE_NORMAL, TESSIK_PROFILE_OFF), 0,
                        L"ヴォストレル テシック プロファイル変更 ノーマル から オフ へ"});
    {
        VostrelTarvoAlert alert;
        alert.SetTarvoAttachValues(L"acme");
        alert.Save(writer.get());
        expected.push_back({LastKey(), 5, L"Tarvo アカウント  'acme' へ接続"});
        alert.SetTarvoDetachValues(L"acme", 1);
        alert.Save(writer.get());
        expected.push_back({LastKey(), 5, L"ユーザーによって  Tarvo アカウント 'acme' から消去"});
        alert.SetTarvoDetachValues(L"acme", 0);
        alert.Save(writer.get());
        expected.push_back({LastKey(), 5, L"Tarvo によって  Tarvo アカウント 'acme' から消去"});
    }
    // The stored times run against the keys: the order is by key.
    EXPECT_EQ(SQLITE_OK, sqlite3_exec(WriterConnection::Of(*writer),
                                      "UPDATE Alert SET ALERT_TIME = printf('2026-01-01 00:00:%02d', 60 - KEY)",
                                      nullptr, nullptr, nullptr));
    Poll();
    ASSERT_EQ(static_cast<int>(expected.size()), AlertRows());
    for (size_t i = 0; i < expected.size(); ++i) {
        // Newest key first.
        const Expect& e = expected[expected.size() - 1 - i];
        const ReportRecord* record = page->AlertReport().RecordAt(static_cast<int>(i));
        ASSERT_TRUE(record);
        EXPECT_EQ(e.key, DashboardDlg::AlertOfRow(record)->GetAlertKey());
        EXPECT_EQ(e.icon, record->Cell(kAlertColumnIcon)->icon) << e.text;
        EXPECT_EQ(e.text, record->Cell(kAlertColumnMessage)->value);
        EXPECT_EQ(0, page->AlertReport().Model().Compare(*record, *record));
    }
    EXPECT_NE(std::wstring::npos, expected[2].text.find(L"検出\u3000 Fine"));
}

TEST_F(Dashboard, PollKeepsTheRowsInViewOrShowsTheNewOnesAtTheTop) {
    Open();
    StartPolling();
    for (int i = 0; i < 40; ++i) Quarantined();
    Poll();
    ReportView& view = page->AlertReport();
    ASSERT_EQ(40, view.RowCount());
    view.ScrollToTop(5);
    ASSERT_EQ(5, view.TopRow());
    const int looked = DashboardDlg::AlertOfRow(view.RecordAt(5))->GetAlertKey();
    for (int i = 0; i < 3; ++i) Quarantined();
    Deleted(0);
    Deleted(1);
    Poll();
    EXPECT_EQ(8, view.TopRow());
    EXPECT_EQ(looked, DashboardDlg::AlertOfRow(view.RecordAt(8))->GetAlertKey());

    view.ScrollToTop(0);
    const int newest = Quarantined();
    Poll();
    EXPECT_EQ(0, view.TopRow());
    EXPECT_EQ(newest, DashboardDlg::AlertOfRow(view.RecordAt(0))->GetAlertKey());
}

TEST_F(Dashboard, PopupFadesInAndOutAndTellsTheMainWindowOfAClick) {
    ASSERT_NO_FATAL_FAILURE(OpenOnePopup());
    ChangeNotifyDlg* popup = page->OpenPopups()[0];
    HWND window = popup->Handle();
    ASSERT_TRUE(IsWindow(window));
    BYTE alpha = 99;
    DWORD flags = 0;
    ASSERT_TRUE(GetLayeredWindowAttributes(window, nullptr, &alpha, &flags));
    EXPECT_EQ(0, alpha);
    EXPECT_TRUE(flags & LWA_ALPHA);
    // The position above a bottom task bar.
    RECT client{}, frame{};
    GetClientRect(window, &client);
    GetWindowRect(window, &frame);
    EXPECT_EQ(1024 - client.right - 3, frame.left);
    EXPECT_EQ(740 - client.bottom - 3, frame.top);

    // A click goes to the main window; the pop-up goes on.
    SendMessageW(window, WM_LBUTTONUP, 0, 0);
    MSG message{};
    ASSERT_TRUE(PeekMessageW(&message, host->Handle(), WM_USER + 2, WM_USER + 2, PM_REMOVE));
    EXPECT_EQ(0u, message.wParam);
    EXPECT_EQ(0, message.lParam);

    double expected = 0;
    bool falling = false;
    for (int tick = 1; tick <= 102; ++tick) {
        ASSERT_TRUE(IsWindow(window)) << tick;
        ASSERT_EQ(1u, timers.armed.count(VostrelWindow::FadingPopup::kFadeTimer)) << tick;
        SendMessageW(window, WM_TIMER, VostrelWindow::FadingPopup::kFadeTimer, 0);
        expected += falling ? -5.1 : 5.1;
        if (expected >= 255.0) {
            expected = 255.0;
            falling = true;
        }
        if (expected <= 0.0) break;
        ASSERT_TRUE(GetLayeredWindowAttributes(window, nullptr, &alpha, &flags)) << tick;
        EXPECT_EQ(static_cast<int>(expected), alpha) << tick;
        if (tick == 1) {
            EXPECT_EQ(5, alpha);
        } else if (tick == 51) {
            EXPECT_EQ(255, alpha);
        } else if (tick == 52) {
            EXPECT_EQ(249, alpha);
        }
    }
    EXPECT_FALSE(IsWindow(window));
    // The next poll lets the closed pop-up go.
    Poll();
    EXPECT_TRUE(page->OpenPopups().empty());
}

TEST(DashboardPopup, TaskBarsAtEveryEdgeKeepThePopupInsideTheWorkArea) {
    const SIZE size{264, 66};
    struct Case {
        UINT edge;
        RECT bar, work;
        POINT at;
    } const cases[] = {
        // A bottom bar: above it at its right end.
        {ABE_BOTTOM, {0, 728, 1024, 768}, {0, 0, 1024, 728}, {1024 - 264 - 3, 728 - 66 - 3}},
        {ABE_TOP, {0, 0, 1024, 40}, {0, 40, 1024, 768}, {1024 - 264 - 3, 768 - 66 - 3}},
        {ABE_LEFT, {0, 0, 60, 768}, {60, 0, 1024, 768}, {1024 - 264 - 3, 768 - 66 - 3}},
        {ABE_RIGHT, {964, 0, 1024, 768}, {0, 0, 964, 768}, {964 - 264 - 3, 768 - 66 - 3}},
    };
    for (const Case& c : cases) {
        VostrelWindow::TaskBarPlace place{c.bar, c.edge, c.work};
        POINT at = VostrelWindow::PopupPosition(&place, RECT{}, size);
        EXPECT_EQ(c.at.x, at.x) << c.edge;
        EXPECT_EQ(c.at.y, at.y) << c.edge;
        EXPECT_GE(at.x, c.work.left);
        EXPECT_GE(at.y, c.work.top);
        EXPECT_LE(at.x + size.cx, c.work.right);
        EXPECT_LE(at.y + size.cy, c.work.bottom);
    }
    // Nothing known of the bar: the work area given.
    POINT at = VostrelWindow::PopupPosition(nullptr, RECT{0, 0, 800, 600}, size);
    EXPECT_EQ(800 - 264 - 3, at.x);
    EXPECT_EQ(600 - 66 - 3, at.y);
}

TEST_F(Dashboard, PopupAtATopTaskBarOpensInsideTheWorkArea) {
    taskBar.place = VostrelWindow::TaskBarPlace{RECT{0, 0, 1024, 40}, ABE_TOP, RECT{0, 40, 1024, 768}};
    ASSERT_NO_FATAL_FAILURE(OpenOnePopup());
    RECT frame{};
    GetWindowRect(page->OpenPopups()[0]->Handle(), &frame);
    EXPECT_GE(frame.top, 40);
    EXPECT_LE(frame.bottom, 768);
    EXPECT_LE(frame.right, 1024);
}

TEST_F(Dashboard, SystemSectionFillsTheWanCellWhenTheEchoAnswers) {
    Open([](std::wstring& address) {
        address = L"192.0.2.7";
        return 1;
    });
    ReportModel& model = page->SystemReport().Model();
    ASSERT_EQ(9u, model.RecordCount());
    ASSERT_TRUE(MessagePump::RunUntil([&] { return !model.Record(7)->Cell(2)->value.empty(); }, 30s));
    EXPECT_EQ(L"192.0.2.7", model.Record(7)->Cell(2)->value);
    EXPECT_EQ(L"WAN IPv4:", model.Record(7)->Cell(1)->value);

    // The facts of the prefix.
    const std::wstring os = model.Record(0)->Cell(2)->value;
    const std::wstring bits = LoadText(IDS_SYSTEM_64BIT);
    ASSERT_GT(os.size(), bits.size());
    EXPECT_EQ(L" " + bits, os.substr(os.size() - bits.size() - 1)) << os;
    std::wstring processor;
    TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0",
                                     L"ProcessorNameString", processor);
    EXPECT_EQ(TRVUtilities::TrimW(processor), model.Record(1)->Cell(2)->value);
    EXPECT_EQ(LoadText(IDS_SYSTEM_WORKGROUP), model.Record(4)->Cell(1)->value);
    EXPECT_EQ(L"Workgroup", model.Record(4)->Cell(2)->value);
    EXPECT_NE(L"127.0.0.1", model.Record(6)->Cell(2)->value);
    EXPECT_FALSE(model.Record(2)->Cell(2)->value.empty());
    wchar_t name[16] = {};
    DWORD size = 16;
    ASSERT_TRUE(GetComputerNameW(name, &size));
    EXPECT_EQ(name, VostrelWindow::WindowText(page->SystemCaption().Handle()));
}

TEST_F(Dashboard, StalledEchoLeavesTheWanCellEmptyAndThePageOpen) {
    struct Gate {
        HANDLE release = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        std::atomic<bool> asked{false};
        ~Gate() { CloseHandle(release); }
    };
    auto gate = std::make_shared<Gate>();
    // The page is open and answering while the echo has not answered.
    Open([gate](std::wstring&) {
        gate->asked = true;
        WaitForSingleObject(gate->release, INFINITE);
        return 0;
    });
    ASSERT_TRUE(MessagePump::RunUntil([&] { return gate->asked.load(); }, 30s));
    ReportModel& model = page->SystemReport().Model();
    EXPECT_TRUE(model.Record(7)->Cell(2)->value.empty());
    parent.loggerRunning = 0;
    page->RefreshServiceStatus();
    EXPECT_EQ(1, StatusIcon(0));
    SetEvent(gate->release);
}

TEST_F(Dashboard, UpdateButtonHomeTabAndWidening) {
    Open();
    HWND button = page->Item(IDC_DASHBOARD_UPDATE);
    EXPECT_FALSE(Shown(button));
    page->ShowUpdateButton(true);
    EXPECT_TRUE(Shown(button));
    SendMessageW(page->Handle(), WM_COMMAND, MAKEWPARAM(IDC_DASHBOARD_UPDATE, BN_CLICKED),
                 reinterpret_cast<LPARAM>(button));
    EXPECT_EQ(1, parent.updateChecks);

    // Home chosen twice asks once for the autorun tool bar to go.
    page->SetActive(true);
    page->SetActive(true);
    EXPECT_EQ(std::vector<int>{0}, parent.toolbarCalls);
    page->SetActive(false);
    EXPECT_FALSE(Shown(page->Handle()));
    page->SetActive(true);
    EXPECT_EQ((std::vector<int>{0, 0}), parent.toolbarCalls);

    HWND alerts = page->AlertReport().Handle();
    int before[4];
    for (int c = 0; c < 4; ++c) before[c] = ListView_GetColumnWidth(alerts, c);
    RECT rc{};
    GetClientRect(page->Handle(), &rc);
    SetWindowPos(page->Handle(), nullptr, 0, 0, rc.right + 120, rc.bottom, SWP_NOZORDER | SWP_NOMOVE);
    for (int c = 0; c < 3; ++c) EXPECT_EQ(before[c], ListView_GetColumnWidth(alerts, c)) << c;
    EXPECT_EQ(before[3] + 120, ListView_GetColumnWidth(alerts, 3));
    EXPECT_EQ(5 + 22 + 125 + ListView_GetColumnWidth(alerts, 3), [&] {
        RECT client{};
        GetClientRect(alerts, &client);
        return static_cast<int>(client.right);
    }());
}

TEST_F(Dashboard, ScreenshotOfRedStatusCountsAndAlertRows) {
    Open([](std::wstring& address) {
        address = L"192.0.2.7";
        return 1;
    });
    ShowWindow(host->Handle(), SW_SHOWNOACTIVATE);
    parent.loggerRunning = 0;
    parent.profile = 0;
    parent.counts[0] = 2, parent.counts[1] = 41, parent.counts[2] = 3, parent.counts[3] = 1;
    StartPolling();
    Evaluated(1, L"Updater");
    Evaluated(3, L"Helper");
    Quarantined();
    ProfileChanged(TESSIK_PROFILE_NORMAL, TESSIK_PROFILE_OFF);
    page->RefreshDashboard();
    ASSERT_TRUE(MessagePump::RunUntil(
        [&] { return !page->SystemReport().Model().Record(7)->Cell(2)->value.empty(); }, 30s));
    EXPECT_EQ(RGB(237, 28, 36), page->StatusCaption().StartColor());
    EXPECT_EQ(4, AlertRows());
    EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(host->Handle(), testsupport::ScreenshotPath(L"ui_dashboard.png")));
}

namespace {

class DashboardInWindow : public MainWindowTest {};

}  // namespace

TEST_F(DashboardInWindow, HomePageFillsTheTabAtDefaultAndLargerSizes) {
    TRVUtilities::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    {
        VostrelDatabase db(&settings, L"VostrelUI_Test_DB_Log.txt");
        ASSERT_EQ(1, db.OpenDatabase(data / L"Vostrel.data", 0));
        VostrelAutorunAlert alert;
        alert.SetEvalValues(7, 1, 1, L"S-1-5-21-0-0-0-1000", L"Updater", 0);
        alert.Save(&db);
        alert.SetQuarantineValues(7, 1, L"S-1-5-21-0-0-0-1000", L"Updater", 0);
        alert.Save(&db);
    }
    VostrelWindow::ScriptedTimerService timers, pageTimers;
    MainWindowOptions options = LocalWindowOptions(mutexName, data.Path());
    options.seams.timers = &timers;
    options.dashboard.timers = &pageTimers;
    auto window = std::make_unique<CVostrelUIDlg>(&settings, false, std::move(options));
    ASSERT_TRUE(window->Create());
    ASSERT_TRUE(MessagePump::RunUntil([&] { return window->GetState() == CVostrelUIDlg::State::Running; }, 60s));
    DashboardDlg* page = window->GetDashboardPage();
    ASSERT_TRUE(page);
    EXPECT_TRUE(IsWindowVisible(page->Handle()));
    EXPECT_EQ(2, page->AlertReport().RowCount());
    EXPECT_EQ(1u, pageTimers.armed.count(TIMER_ALERT_POLL));

    for (SIZE size : {SIZE{900, 600}, SIZE{1200, 800}}) {
        // At the desktop's corner, so the larger size lies whole on the screen
        // the picture is taken from.
        SetWindowPos(window->Handle(), nullptr, 0, 0, size.cx, size.cy, SWP_NOZORDER);
        MessagePump::RunUntil([] { return false; }, 200ms);
        // Every section lies inside the page, the alert list with rows' room.
        RECT pageRect{};
        GetClientRect(page->Handle(), &pageRect);
        for (HWND part : {page->AlertReport().Handle(), page->SystemReport().Handle(), page->EntryReport().Handle(),
                          page->StatusReport().Handle()}) {
            RECT rc{};
            GetWindowRect(part, &rc);
            MapWindowPoints(nullptr, page->Handle(), reinterpret_cast<POINT*>(&rc), 2);
            EXPECT_LE(rc.right, pageRect.right) << size.cx;
            EXPECT_LE(rc.bottom, pageRect.bottom) << size.cx;
        }
        RECT alerts{};
        GetClientRect(page->AlertReport().Handle(), &alerts);
        EXPECT_GE(alerts.bottom, 60) << size.cx;
        const std::wstring name = L"ui_dashboard_" + std::to_wstring(size.cx) + L"x" + std::to_wstring(size.cy) + L".png";
        EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(window->Handle(), testsupport::ScreenshotPath(name)));
    }
    // The autorun tab hides the page, home shows it again.
    SelectMainTab(*window, 1);
    EXPECT_FALSE(IsWindowVisible(page->Handle()));
    SelectMainTab(*window, 0);
    EXPECT_TRUE(IsWindowVisible(page->Handle()));
    window.reset();
}
