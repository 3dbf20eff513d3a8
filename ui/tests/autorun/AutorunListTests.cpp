#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <chrono>
#include <string>
#include <vector>

#include "autorun/AutorunList.h"
#include "views/LoadPointLabels.h"
#include "TRVUtilities/FileInfo.h"
#include "frame/UISettings.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "testsupport/TestSupport.h"

namespace {

// A shortcut file at `path` that starts `target`.
bool MakeShortcut(const std::wstring& path, const std::wstring& target) {
    IShellLinkW* link = nullptr;
    bool saved = false;
    if (SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                   reinterpret_cast<void**>(&link)))) {
        link->SetPath(target.c_str());
        IPersistFile* file = nullptr;
        if (SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file)))) {
            saved = SUCCEEDED(file->Save(path.c_str(), TRUE));
            file->Release();
        }
        link->Release();
    }
    return saved;
}

// Keys of the fixture's load points, by what each one shows.
struct FixtureKeys {
    int run = 0;             // signed changing process, rated safe
    int runB = 0;            // same type and user, entry name sorts first, rated malicious
    int defaultUser = 0;     // .DEFAULT, downloaded changer, rated malicious with a verdict
    int systemUser = 0;      // S-1-5-18 Run
    int service = 0;         // ControlSet001 service, two reports: the newest counts
    int otherSet = 0;        // ControlSet002 service, no report
    int lnk = 0;             // common startup .LNK with a target
    int brokenLnk = 0;       // user startup .lnk that does not resolve
    int indirect = 0;        // empty command line, indirection row found
    int lostIndirect = 0;    // indirection key whose row is gone
    int unlisted = 0;        // empty command line, no indirection
    int resourceName = 0;    // display name "@file,-id"
    int unknownType = 0;     // type 0
    std::wstring changerPath;
};

class AutorunRows : public ::testing::Test {
protected:
    void SetUp() override {
        // The program's thread has COM for the shortcut lookups; so has the test's.
        comStarted = SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED));
        settings.Init(L"Kelmar Verozaru Tests", L"", L"VostrelUI");
        settings.File().Init(L"VostrelUI", data.Path(), L"VostrelUI.ini");
        BuildFixture();
        reader = std::make_unique<VostrelDatabase>(&settings, L"VostrelUI_Rows_DB_Log.txt");
        ASSERT_EQ(reader->OpenDatabase(data / L"Vostrel.data", 1), 1);
    }

    void TearDown() override {
        reader.reset();
        if (comStarted) CoUninitialize();
    }

    void BuildFixture() {
        VostrelDatabase db(&settings, L"VostrelUI_Fixture_DB_Log.txt");
        ASSERT_EQ(db.OpenDatabase(data / L"Vostrel.data", 0), 1);
        k.changerPath = testsupport::ProgramDir() + L"\\ui_tests.exe";
        TRVUtilities::TRVFileInfo changer(k.changerPath);
        int validSigner = db.AddDigitalSignatureEntry(L"Kelmar Verozaru Inc.", L"", L"2026-01-01 00:00:00", 1);
        int signedProcess = db.AddProcessEntry(changer, validSigner, 0);
        int downloadedProcess = db.AddProcessEntry(changer, 0, 1);
        db.AddDownloadDataToProcessFile(downloadedProcess, L"http://dl.example.jp/tool.exe\nC:\\dl\\tool.exe\n2026");

        auto add = [&](int type, const wchar_t* user, const wchar_t* entry, const std::wstring& command,
                       const std::wstring& display = L"") {
            return db.AddLoadPointEntry(type, user, entry, command, display);
        };
        auto change = [&](int key, int process, const wchar_t* time) {
            int event = db.AddChangeEventEntry(time, key, process, 1);
            db.UpdateLoadPointEntry(key, event);
        };
        k.run = add(LP_RUN, L"", L"Updater", L"C:\\Program Files\\Upd\\upd.exe");
        change(k.run, signedProcess, L"2026-12-01 10:00:00");
        db.AddEvalReportEntry(k.run, 0, 8, 0, L"");
        k.runB = add(LP_RUN, L"", L"Agent", L"C:\\agent.exe");
        db.AddEvalReportEntry(k.runB, 0, 1, 0, L"");
        k.defaultUser = add(LP_USER_RUN, L".DEFAULT", L"Helper", L"helper.exe");
        change(k.defaultUser, downloadedProcess, L"2026-12-02 11:00:00");
        db.AddEvalReportEntry(k.defaultUser, 0, 1, 0, L"");
        db.UpdateEvalReportVResult(k.defaultUser, L"トロイの木馬");
        k.systemUser = add(LP_USER_RUN, L"S-1-5-18", L"SysHelper", L"syshelper.exe");
        k.service = add(LP_SERVICE, L"ControlSet001", L"VostrelSvc", L"C:\\svc.exe");
        db.AddEvalReportEntry(k.service, 0, 2, 0, L"");
        db.AddEvalReportEntry(k.service, 0, 4, 0, L"");
        k.otherSet = add(LP_SERVICE, L"ControlSet002", L"OldSvc", L"C:\\old.exe");

        std::wstring shortcut = data / L"Tool.LNK";
        EXPECT_TRUE(MakeShortcut(shortcut, L"C:\\windows\\notepad.exe"));
        k.lnk = add(LP_COMMON_STARTUP_FOLDER, L"", L"Tool.LNK", shortcut);
        k.brokenLnk = add(LP_USER_STARTUP_FOLDER, L"Hanako", L"gone.lnk", L"C:\\nowhere\\gone.lnk");
        k.indirect = add(LP_SHELL_DELAY_LOAD, L"", L"{0000-1111}", L"");
        db.AddIndirectionEntry(k.indirect, L"Indirect name", L"rundll32.exe shext.dll");
        k.lostIndirect = add(LP_BHO, L"", L"{2222-3333}", L"");
        int lost = db.AddIndirectionEntry(k.lostIndirect, L"gone", L"gone.dll");
        db.RemoveIndirectionEntry(lost);
        k.unlisted = add(LP_BHO, L"", L"{4444}", L"");
        k.resourceName = add(LP_RUN, L"", L"Res", L"res.exe", L"@" + k.changerPath + L",-119");
        k.unknownType = add(0, L"", L"Odd", L"odd.exe");
    }

    // These tests look at rows and their order, not at the filter.
    static AutorunList::Hooks EveryRowShown() {
        AutorunList::Hooks hooks;
        hooks.isVisible = [](const ReportRecord&) { return true; };
        return hooks;
    }

    // The list over the read-only connection, its model set up, all rows in.
    void Fill(AutorunList& list) {
        list.SetUpColumns();
        ASSERT_EQ(list.LoadAllLoadPoints(), 1);
    }

    const ReportCell& Cell(AutorunList& list, int key, int column) {
        ReportRecord* record = list.FindRecordByKey(key);
        EXPECT_NE(record, nullptr) << key;
        static ReportCell none;
        return record ? *record->Cell(column) : none;
    }

    // Entry names of the display, group headers as "#caption".
    static std::vector<std::wstring> Display(AutorunList& list) {
        std::vector<std::wstring> lines;
        for (const ReportRow& row : list.View().Model().Rows())
            lines.push_back(row.record ? row.record->Cell(kColumnEntryName)->value : L"#" + row.group->caption);
        return lines;
    }

    bool comStarted = false;
    testsupport::TempDir data;
    VostrelUISettings settings;
    FixtureKeys k;
    std::unique_ptr<VostrelDatabase> reader;
};

}  // namespace

TEST_F(AutorunRows, EveryCellShowsItsSource) {
    AutorunList list(reader.get(), L"ControlSet001", EveryRowShown());
    Fill(list);
    const std::wstring link = L"[参照] ";

    // Rating icons per evaluation result; the newest report counts.
    EXPECT_EQ(Cell(list, k.run, kColumnRating).icon, kImageSafe);
    EXPECT_EQ(Cell(list, k.runB, kColumnRating).icon, kImageMalicious);
    EXPECT_EQ(Cell(list, k.defaultUser, kColumnRating).icon, kImageMalicious);
    EXPECT_EQ(Cell(list, k.defaultUser, kColumnRating).Tooltip(), L"トロイの木馬");
    EXPECT_EQ(Cell(list, k.service, kColumnRating).icon, kImageUndetermined);
    EXPECT_EQ(Cell(list, k.otherSet, kColumnRating).icon, -1);

    // Location texts and entry names.
    EXPECT_EQ(Cell(list, k.run, kColumnType).value, L"[全ユーザー] 実行");
    EXPECT_EQ(Cell(list, k.defaultUser, kColumnType).value, L"[DEFAULT] 実行");
    EXPECT_EQ(Cell(list, k.service, kColumnType).value, L"[CurrentControlSet] サービス");
    EXPECT_EQ(Cell(list, k.otherSet, kColumnType).value, L"[ControlSet002] サービス");
    EXPECT_EQ(Cell(list, k.unknownType, kColumnType).value, L"<0>");
    EXPECT_EQ(Cell(list, k.run, kColumnEntryName).value, L"Updater");
    EXPECT_EQ(Cell(list, k.resourceName, kColumnEntryName).value, L"実行");
    EXPECT_EQ(Cell(list, k.indirect, kColumnEntryName).value, L"Indirect name");
    EXPECT_EQ(Cell(list, k.lostIndirect, kColumnEntryName).value, L"{2222-3333}");

    // The command line: its text value, the caption with the link over "参照".
    const ReportCell& command = Cell(list, k.run, kColumnCommandLine);
    EXPECT_EQ(command.value, L"C:\\Program Files\\Upd\\upd.exe");
    EXPECT_EQ(command.Caption(), link + L"C:\\Program Files\\Upd\\upd.exe");
    ASSERT_EQ(command.LinkCount(), 1);
    EXPECT_EQ(command.Caption().substr(command.Link(0).start, command.Link(0).length), L"参照");
    EXPECT_EQ(Cell(list, k.lnk, kColumnCommandLine).value, L"C:\\windows\\notepad.exe");
    EXPECT_EQ(Cell(list, k.brokenLnk, kColumnCommandLine).value, L"C:\\nowhere\\gone.lnk");
    EXPECT_EQ(Cell(list, k.indirect, kColumnCommandLine).value, L"rundll32.exe shext.dll");
    EXPECT_EQ(Cell(list, k.lostIndirect, kColumnCommandLine).value, L"");
    EXPECT_EQ(list.FindRecordByKey(k.unlisted), nullptr);

    // The last change and its process: link, signature or download icon.
    EXPECT_EQ(Cell(list, k.run, kColumnLastChange).value, L"2026-12-01 10:00:00");
    const ReportCell& changer = Cell(list, k.run, kColumnChangedBy);
    EXPECT_EQ(changer.Caption(), L"[参照] " + changer.value);
    EXPECT_FALSE(changer.value.empty());
    ASSERT_EQ(changer.LinkCount(), 1);
    EXPECT_EQ(changer.Caption().substr(changer.Link(0).start, changer.Link(0).length), L"参照");
    EXPECT_EQ(changer.icon, kImageValidSignature);
    EXPECT_EQ(changer.Tooltip(), L"プロセス ファイルのデジタル署名は有効です。");
    EXPECT_EQ(Cell(list, k.defaultUser, kColumnChangedBy).icon, kImageDownloaded);
    EXPECT_EQ(Cell(list, k.defaultUser, kColumnChangedBy).Tooltip(), L"http://dl.example.jp/tool.exe");
    EXPECT_EQ(Cell(list, k.otherSet, kColumnLastChange).value, L"");
    EXPECT_EQ(Cell(list, k.otherSet, kColumnChangedBy).LinkCount(), 0);

    // Row data.
    const LoadPointRowData* data = AutorunList::GetRowLoadPoint(list.FindRecordByKey(k.run));
    ASSERT_NE(data, nullptr);
    EXPECT_EQ(data->type, LP_RUN);
    EXPECT_EQ(data->key, k.run);
    EXPECT_GT(data->changeEventKey, 0);
    EXPECT_GT(data->processKey, 0);
    const LoadPointRowData* indirect = AutorunList::GetRowLoadPoint(list.FindRecordByKey(k.indirect));
    ASSERT_TRUE(indirect && indirect->indirection);
    EXPECT_EQ(indirect->indirection->second, L"rundll32.exe shext.dll");
    LoadPointRowData copy = *indirect;
    ASSERT_TRUE(copy.indirection);
    EXPECT_NE(copy.indirection.get(), indirect->indirection.get());
    for (int c = kColumnType; c < kAutorunColumnCount; ++c)
        EXPECT_EQ(Cell(list, k.run, c).background, RGB(255, 255, 255)) << c;
}

TEST_F(AutorunRows, RowsFollowTheTypeOrderThenUserThenTheSortColumn) {
    AutorunList list(reader.get(), L"ControlSet001", EveryRowShown());
    Fill(list);
    ASSERT_TRUE(list.IsGroupedByType());
    std::vector<std::wstring> expected = {
        L"#[全ユーザー] 実行", L"Agent", L"Updater", L"実行",
        L"#[DEFAULT] 実行", L"Helper",
        L"#[SYSTEM] 実行", L"SysHelper",
        L"#[全ユーザー] BHO", L"{2222-3333}",
        L"#[全ユーザー] スタートアップ フォルダー", L"Tool.LNK",
        L"#[Hanako] スタートアップ フォルダー", L"gone.lnk",
        L"#[全ユーザー] シェル サービス 遅延 ロード", L"Indirect name",
        L"#[CurrentControlSet] サービス", L"VostrelSvc",
        L"#[ControlSet002] サービス", L"OldSvc",
        L"#<0>", L"Odd",
    };
    EXPECT_EQ(Display(list), expected);

    // Sorted by rating while grouped: malicious before safe within one group.
    list.View().Model().SetSortColumns({ReportSortColumn{kColumnRating, true}});
    list.ApplySortMode();  // the lock is off: the rating comparison, no groups
    EXPECT_FALSE(list.IsGroupedByType());
    list.OnLockSortByType();  // lock on: grouped again, rating inside the groups
    ASSERT_TRUE(list.IsGroupedByType());
    std::vector<std::wstring> lines = Display(list);
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(lines[1], L"Agent");    // malicious
    EXPECT_EQ(lines[2], L"Updater");  // safe
    EXPECT_EQ(lines[3], L"実行");     // no rating last

    // Lock off while sorted by entry name: ungrouped and the type column shown.
    list.View().Model().SetSortColumns({ReportSortColumn{kColumnEntryName, false}});
    list.OnLockSortByType();
    EXPECT_FALSE(list.IsGroupedByType());
    EXPECT_TRUE(list.View().Model().Column(kColumnType)->visible);
    lines = Display(list);
    EXPECT_EQ(lines.front(), L"実行");
    EXPECT_EQ(lines.back(), L"Agent");
    // Sorting by the type column groups again even with the lock off.
    list.View().Model().SetSortColumns({ReportSortColumn{kColumnType, true}});
    list.OnSortChanged();
    EXPECT_TRUE(list.IsGroupedByType());
    EXPECT_FALSE(list.View().Model().Column(kColumnType)->visible);
}

TEST_F(AutorunRows, TypeOrderRanksEveryTypeOnce) {
    std::vector<int> seen(70, 0);
    for (int type = 0; type <= 65; ++type) {
        int rank = TypeSortOrder(type);
        ASSERT_GE(rank, 2) << type;
        ASSERT_LE(rank, 67) << type;
        ++seen[rank];
    }
    for (int rank = 2; rank <= 67; ++rank) EXPECT_EQ(seen[rank], 1) << rank;
    EXPECT_EQ(TypeSortOrder(0), 67);
    EXPECT_EQ(TypeSortOrder(1), 2);
    EXPECT_EQ(TypeSortOrder(66), -1);
    EXPECT_EQ(TypeSortOrder(-1), -1);
}

TEST_F(AutorunRows, ARowRefillsInPlace) {
    AutorunList list(reader.get(), L"ControlSet001", EveryRowShown());
    Fill(list);
    ReportRecord* record = list.FindRecordByKey(k.run);
    ASSERT_NE(record, nullptr);
    size_t records = list.View().Model().RecordCount();
    record->Cell(kColumnEntryName)->background = RGB(255, 255, 128);  // a new mark

    {
        VostrelDatabase writer(&settings, L"VostrelUI_Writer_DB_Log.txt");
        ASSERT_EQ(writer.OpenDatabase(data / L"Vostrel.data", 0), 1);
        ASSERT_EQ(writer.UpdateLoadPointEntry(k.run, std::wstring(L"C:\\Program Files\\Upd\\upd2.exe")), 1);
        writer.AddEvalReportEntry(k.run, 0, 3, 0, L"");
    }
    LoadPointResultTable table;
    ASSERT_EQ(reader->FindLoadPointEntry(k.run, table), 1);
    ASSERT_EQ(list.FillLoadPointRow(*record, table, 0), 1);
    EXPECT_EQ(list.UpdateRowRating(k.run), 1);
    EXPECT_EQ(list.UpdateRowRating(999999), 0);

    EXPECT_EQ(list.FindRecordByKey(k.run), record);
    EXPECT_EQ(list.View().Model().RecordCount(), records);
    EXPECT_EQ(record->Cell(kColumnCommandLine)->value, L"C:\\Program Files\\Upd\\upd2.exe");
    EXPECT_EQ(record->Cell(kColumnCommandLine)->LinkCount(), 1);  // not a second link
    EXPECT_EQ(record->Cell(kColumnEntryName)->background, RGB(255, 255, 255));
    EXPECT_EQ(record->Cell(kColumnRating)->icon, kImageSuspicious);
}

TEST(AutorunRowHelpers, DisplayNamesAndDownloadSources) {
    std::wstring self = testsupport::ProgramDir() + L"\\ui_tests.exe";
    struct Case {
        std::wstring text;
        std::wstring expected;
    } cases[] = {
        {L"@" + self + L",-119", L"実行"},
        // Only a negative number names a string resource.
        {L"@" + self + L",119", L"@" + self + L",119"},
        {L"@" + self + L",-9999", L"@" + self + L",-9999"},  // no such string
        {L"@C:\\nowhere\\none.dll,-1", L"@C:\\nowhere\\none.dll,-1"},
        {L"@" + self + L",-abc", L"@" + self + L",-abc"},
        {L"Plain name", L"Plain name"},
        {L"@", L"@"},
    };
    for (const Case& c : cases) EXPECT_EQ(ResolveDisplayName(c.text), c.expected) << c.text;

    std::wstring source = L"unchanged";
    EXPECT_FALSE(DownloadSource(L"http://a\nb", source));
    EXPECT_EQ(source, L"unchanged");
    EXPECT_TRUE(DownloadSource(L"http://a\nb\nc\nd", source));
    EXPECT_EQ(source, L"http://a");
}

#include "../../res/resource.h"
#include "../MainWindowTestSupport.h"
#include "TRVUtilities/Handles.h"
#include "frame/VostrelUIDlg.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"

namespace {

class AutorunListWindow : public AutorunRows {
protected:
    void SetUp() override {
        if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)";
        ASSERT_TRUE(PrepareMainWindowTests());
        AutorunRows::SetUp();
    }
};

}  // namespace

TEST_F(AutorunListWindow, TheMainWindowListsGroupedRowsWithIconsAndLinks) {
    std::wstring mutexName = L"Local\\" + testsupport::UniqueName(L"VostrelLoggerBarrier");
    TRVUtilities::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    CVostrelUIDlg window(&settings, false, LocalWindowOptions(mutexName, data.Path()));
    ASSERT_TRUE(window.Create());
    ASSERT_TRUE(VostrelWindow::MessagePump::RunUntil(
        [&] { return window.GetState() == CVostrelUIDlg::State::Running; }, std::chrono::seconds(10)));

    AutorunList* list = window.GetAutorunList();
    ASSERT_NE(list, nullptr);
    ReportView& view = list->View();
    EXPECT_EQ(GetDlgCtrlID(view.Handle()), 1000);
    EXPECT_EQ(GetParent(view.Handle()), window.GetCategoryTabs().Handle());
    EXPECT_EQ(window.GetCategoryTabs().TabCount(), kCategoryCount);
    // Twelve listed load points; the unlisted one has no row. On "全て" with
    // other control sets shown, all but the indirection without command
    // line show, in nine groups.
    EXPECT_EQ(view.Model().RecordCount(), 12u);
    window.GetCategoryTabs().Select(kCategoryAll);
    list->OnCategoryTabChanged(kCategoryAll);
    SendMessageW(window.Handle(), WM_COMMAND, ID_VIEW_OTHER_CONTROL_SETS, 0);
    EXPECT_EQ(view.RowCount(), 11 + 9);
    EXPECT_EQ(ListView_GetItemCount(view.Handle()), view.RowCount());
    // The type column is the hidden group column: six list columns.
    EXPECT_EQ(Header_GetItemCount(ListView_GetHeader(view.Handle())), 6);

    // The autorun page shown, wide enough for the command lines.
    SelectMainTab(window, 1);
    SetWindowPos(window.Handle(), nullptr, 0, 0, 1100, 540, SWP_NOMOVE | SWP_NOZORDER);
    EXPECT_TRUE(IsWindowVisible(view.Handle()));
    int row = view.RowOf(list->FindRecordByKey(k.run));
    RECT span{};
    ASSERT_TRUE(view.GetLinkRect(row, kColumnCommandLine, 0, span));
    std::vector<int> clicked;
    view.On().linkClicked = [&](ReportRecord* record, int column, int link) {
        clicked = {AutorunList::GetRowLoadPoint(record)->key, column, link};
    };
    POINT center{(span.left + span.right) / 2, (span.top + span.bottom) / 2};
    SendMessageW(view.Handle(), WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(center.x, center.y));
    SendMessageW(view.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(center.x, center.y));
    EXPECT_EQ(clicked, (std::vector<int>{k.run, kColumnCommandLine, 0}));

    VostrelWindow::MessagePump::RunUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(
        window.Handle(), testsupport::ScreenshotPath(L"ui_autorun_list.png")));
    SendMessageW(window.Handle(), WM_COMMAND, ID_TRAY_EXIT, 0);
}
