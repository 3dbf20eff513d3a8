// What the autorun list shows and does beyond its rows: categories, the
// filter and its switches, the new mark, the file-status and company cells,
// counts, the snapshot text and the focused row's commands.

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "../../res/resource.h"
#include "../MainWindowTestSupport.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "autorun/AutorunList.h"
#include "SnapshotReadBack.h"
#include "frame/UISettings.h"
#include "frame/VostrelUIDlg.h"
#include "testsupport/TestSupport.h"

using namespace std::chrono_literals;
using VostrelWindow::MessagePump;

namespace {

constexpr UINT kRowCommandIds[] = {ID_TESSIK_JUMP, ID_TESSIK_DELETE, ID_TESSIK_QUARANTINE,
                                   ID_TESSIK_RESTORE_DEFAULT};

// A record of a list without window or database: row data and cells as the
// fill would leave them.
ReportRecord* AddRow(AutorunList& list, int type, const std::wstring& user, const std::wstring& name,
                     int rating = -1, const std::wstring& command = L"C:\\tool.exe") {
    ReportRecord* record = list.View().Model().AddRecord();
    auto data = std::make_unique<LoadPointRowData>();
    data->type = type;
    data->key = static_cast<int>(list.View().Model().RecordCount());
    data->userId = user;
    data->entryName = name;
    data->commandLine = command;
    record->Cell(kColumnType)->itemData = std::move(data);
    record->Cell(kColumnType)->SetText(L"[全ユーザー] 実行");
    record->Cell(kColumnEntryName)->SetText(name);
    record->Cell(kColumnCommandLine)->value = command;
    record->Cell(kColumnCommandLine)->SetCaption(L"[参照] " + command);
    record->Cell(kColumnRating)->icon = rating;
    return record;
}

std::vector<std::wstring> DisplayedNames(AutorunList& list) {
    std::vector<std::wstring> names;
    for (const ReportRow& row : list.View().Model().Rows())
        if (row.record) names.push_back(row.record->Cell(kColumnEntryName)->value);
    return names;
}

}  // namespace

// ---- Without a window -------------------------------------------------------------

TEST(AutorunCategories, EveryTypeHasTheTabOfItsTable) {
    // The tabs' type lists; every other value is listed under 0.
    const std::map<int, std::vector<int>> tabs = {
        {1, {11, 23, 64, 65}},
        {2, {9, 21, 34, 35, 37, 38, 39, 49}},
        {3, {10, 22, 40, 41, 42, 43, 44, 45, 51, 52, 60, 61}},
        {4, {15, 24, 25, 26, 46, 54, 55, 56}},
        {5, {30, 31, 32, 33, 47, 48, 50, 53, 57, 58, 62, 63}},
        {6, {12}},
        {7, {29}},
        {8, {27, 28}},
    };
    std::map<int, int> expected;
    for (const auto& [tab, types] : tabs)
        for (int type : types) expected[type] = tab;
    int general = 0;
    for (int type = 0; type <= 66; ++type) {
        int want = expected.count(type) ? expected[type] : 0;
        EXPECT_EQ(GetTypeCategory(type), want) << type;
        general += want == 0;
    }
    // 1-8, 13, 14, 16-20, 36, 59, and 0 and 66.
    EXPECT_EQ(general, 8 + 2 + 5 + 2 + 2);
    for (int odd : {-1, 67, 1000}) EXPECT_EQ(GetTypeCategory(odd), 0) << odd;
}

TEST(AutorunRowCells, TheNewMarkColoursCellsOneToSixAndSetsTheFlag) {
    AutorunList list(nullptr, L"ControlSet001");
    list.SetUpColumns();
    ReportRecord* record = AddRow(list, LP_RUN, L"", L"Tool");
    record->Cell(kColumnRating)->background = RGB(1, 2, 3);

    list.SetRecordNew(record, true);
    for (int c = kColumnType; c < kAutorunColumnCount; ++c)
        EXPECT_EQ(record->Cell(c)->background, RGB(255, 255, 128)) << c;
    EXPECT_EQ(record->Cell(kColumnRating)->background, RGB(1, 2, 3));
    EXPECT_EQ(AutorunList::GetRowLoadPoint(record)->newFlag, 1);

    list.SetRecordNew(record, false);
    for (int c = kColumnType; c < kAutorunColumnCount; ++c)
        EXPECT_EQ(record->Cell(c)->background, RGB(255, 255, 255)) << c;
    EXPECT_EQ(record->Cell(kColumnRating)->background, RGB(1, 2, 3));
    EXPECT_EQ(AutorunList::GetRowLoadPoint(record)->newFlag, 0);

    // A key without a row, and no record at all, change nothing.
    list.MarkRowNew(424242, true);
    list.SetRecordNew(nullptr, true);
    EXPECT_EQ(record->Cell(kColumnEntryName)->background, RGB(255, 255, 255));
}

TEST(AutorunRowCells, TheSignatureCellFollowsTheFileStatus) {
    AutorunList list(nullptr, L"ControlSet001");
    list.SetUpColumns();
    const std::wstring valid = L"ターゲット ファイルの電子署名は有効です。";
    const std::wstring invalid = L"ターゲット ファイルの電子署名は無効です。";
    const std::wstring missing = L"ターゲット ファイルが見つかりません。";
    struct Case {
        int icon;
        std::wstring tooltip;
        int state;
        int expectedIcon;
        std::wstring expectedTooltip;
    } cases[] = {
        {-1, L"old", kFileNotSigned, kImageNoStatus, L""},
        {kImageNoStatus, L"", kFileSignatureValid, kImageValidSignature, valid},
        {kImageValidSignature, valid, kFileSignatureOther, kImageInvalidSignature, invalid},
        {kImageNoStatus, L"", kFileMissing, kImageFileMissing, missing},
        // Not signed but downloaded, and any other state: the tooltip goes,
        // the icon stays.
        {kImageFileMissing, missing, kFileNotSignedDownloaded, kImageFileMissing, L""},
        {kImageInvalidSignature, invalid, 7, kImageInvalidSignature, L""},
        // The icon already shows the state: nothing changes.
        {kImageValidSignature, L"kept", kFileSignatureValid, kImageValidSignature, L"kept"},
        {kImageNoStatus, L"kept", kFileNotSigned, kImageNoStatus, L"kept"},
    };
    for (const Case& c : cases) {
        ReportRecord* record = AddRow(list, LP_RUN, L"", L"Tool");
        ReportCell& cell = *record->Cell(kColumnCommandLine);
        cell.icon = c.icon;
        cell.SetTooltip(c.tooltip);
        list.UpdateSignatureCell(record, c.state);
        EXPECT_EQ(cell.icon, c.expectedIcon) << c.state << " from " << c.icon;
        EXPECT_EQ(cell.Tooltip(), c.expectedTooltip) << c.state << " from " << c.icon;
        EXPECT_EQ(cell.Caption(), L"[参照] C:\\tool.exe");
    }
    list.UpdateSignatureCell(nullptr, kFileSignatureValid);
}

TEST(AutorunRowCells, TheCompanyCellReadsTheTargetFilesVersionBlock) {
    AutorunList list(nullptr, L"ControlSet001");
    list.SetUpColumns();
    // A program built with a version block by windres.
    std::wstring versioned = testsupport::ProgramDir() + L"\\utilities_helper_versioned.exe";
    ASSERT_NE(GetFileAttributesW(versioned.c_str()), INVALID_FILE_ATTRIBUTES);

    ReportRecord* record = AddRow(list, LP_RUN, L"", L"Versioned", -1, L"\"" + versioned + L"\" /run");
    std::wstring path = L"untouched";
    ASSERT_TRUE(AutorunList::GetTargetFilePath(*AutorunList::GetRowLoadPoint(record), path));
    EXPECT_EQ(TRVUtilities::IsEqualNoCase(path, versioned), 0) << path;
    EXPECT_TRUE(AutorunList::UpdateCompanyCell(*record));
    EXPECT_EQ(record->Cell(kColumnCompany)->value, L"Kelmar Verozaru");

    // The indirection's command line names the file when there is one.
    ReportRecord* indirect = AddRow(list, LP_RUN, L"", L"Indirect", -1, L"");
    AutorunList::GetRowLoadPoint(indirect)->SetIndirection(L"Name", versioned);
    EXPECT_TRUE(AutorunList::UpdateCompanyCell(*indirect));
    EXPECT_EQ(indirect->Cell(kColumnCompany)->value, L"Kelmar Verozaru");

    // A file that is not there, and a row without data, leave the cell as it was.
    ReportRecord* gone = AddRow(list, LP_RUN, L"", L"Gone", -1, L"C:\\nowhere\\gone.exe");
    gone->Cell(kColumnCompany)->SetText(L"before");
    EXPECT_FALSE(AutorunList::UpdateCompanyCell(*gone));
    EXPECT_EQ(gone->Cell(kColumnCompany)->value, L"before");
    ReportRecord* bare = list.View().Model().AddRecord();
    bare->Cell(kColumnCompany)->SetText(L"before");
    EXPECT_FALSE(AutorunList::UpdateCompanyCell(*bare));
    EXPECT_EQ(bare->Cell(kColumnCompany)->value, L"before");
    path = L"untouched";
    LoadPointRowData empty;
    empty.type = LP_RUN;
    EXPECT_FALSE(AutorunList::GetTargetFilePath(empty, path));
    EXPECT_EQ(path, L"untouched");
}

TEST(AutorunRowOrder, TheRatingSortWithoutGroupsListsTheWorstFirst) {
    AutorunList list(nullptr, L"ControlSet001");
    list.SetUpColumns();
    AddRow(list, LP_RUN, L"", L"SafeB", kImageSafe);
    AddRow(list, LP_RUN, L"", L"None", -1);
    AddRow(list, LP_RUN, L"", L"Bad", kImageMalicious);
    AddRow(list, LP_RUN, L"", L"SafeA", kImageSafe);
    AddRow(list, LP_RUN, L"", L"Odd", kImageUndetermined);
    AddRow(list, LP_RUN, L"", L"Sus", kImageSuspicious);
    ReportModel& model = list.View().Model();
    struct Case {
        std::vector<ReportSortColumn> sort;
        std::vector<std::wstring> expected;
    } cases[] = {
        {{{kColumnRating, true}}, {L"Bad", L"Sus", L"Odd", L"SafeA", L"SafeB", L"None"}},
        // Equal ratings follow the entry name in column 2's own direction,
        // whichever way the ratings go.
        {{{kColumnRating, false}}, {L"None", L"SafeA", L"SafeB", L"Odd", L"Sus", L"Bad"}},
        {{{kColumnRating, true}, {kColumnEntryName, false}}, {L"Bad", L"Sus", L"Odd", L"SafeB", L"SafeA", L"None"}},
    };
    for (const Case& c : cases) {
        model.SetSortColumns(c.sort);
        list.ApplySortMode();  // the lock is off: no groups, the rating comparison
        EXPECT_FALSE(list.IsGroupedByType());
        list.View().Populate();
        EXPECT_EQ(DisplayedNames(list), c.expected);
    }
}

TEST(AutorunRowCommands, ResetToDefaultOnlyForTypesWithADefault) {
    const std::set<int> withDefault = {7, 8, 19, 20, 34, 35, 37, 39, 59};
    AutorunList list(nullptr, L"ControlSet001");
    list.SetUpColumns();
    VostrelWindow::CommandStateTable commands;
    list.SetCommandStates(&commands);
    std::vector<const ReportRecord*> locations;
    for (int type = 0; type <= 66; ++type) {
        ReportRecord* record = AddRow(list, type, L"", L"Entry");
        list.OnRowSelected(record);
        EXPECT_TRUE(commands.IsEnabled(ID_TESSIK_JUMP)) << type;
        EXPECT_TRUE(commands.IsEnabled(ID_TESSIK_DELETE)) << type;
        EXPECT_TRUE(commands.IsEnabled(ID_TESSIK_QUARANTINE)) << type;
        EXPECT_EQ(commands.IsEnabled(ID_TESSIK_RESTORE_DEFAULT), withDefault.count(type) == 1) << type;
    }
    // A record without row data allows nothing; neither does none.
    list.OnRowSelected(list.View().Model().AddRecord());
    for (UINT id : kRowCommandIds) EXPECT_FALSE(commands.IsEnabled(id)) << id;
    list.OnRowSelected(AddRow(list, LP_USERINIT, L"", L"Userinit"));
    list.OnRowSelected(nullptr);
    for (UINT id : kRowCommandIds) EXPECT_FALSE(commands.IsEnabled(id)) << id;
}

TEST(AutorunSnapshot, TwoRowsReadBackByAnotherProgram) {
    AutorunList list(nullptr, L"ControlSet001");
    list.SetUpColumns();
    ReportRecord* changed = AddRow(list, LP_RUN, L"", L"Updater", kImageSafe, L"C:\\upd.exe /quiet");
    changed->Cell(kColumnLastChange)->SetText(L"2026-12-01 10:00:00");
    changed->Cell(kColumnChangedBy)->value = L"C:\\Windows\\explorer.exe";
    changed->Cell(kColumnChangedBy)->SetCaption(L"[参照] C:\\Windows\\explorer.exe");
    ReportRecord* unchanged = AddRow(list, LP_SERVICE, L"ControlSet001", L"VostrelSvc", -1, L"C:\\svc.exe");
    unchanged->Cell(kColumnType)->SetText(L"[CurrentControlSet] サービス");
    unchanged->Cell(kColumnChangedBy)->SetText(L"no time: not written");

    testsupport::TempDir folder;
    std::wstring snapshot = folder / L"snapshot.txt";
    FILE* file = _wfopen(snapshot.c_str(), L"w, ccs=UNICODE");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(list.WriteSnapshotLine(file, changed), 1);
    EXPECT_EQ(list.WriteSnapshotLine(file, unchanged), 1);
    // Nothing to write: no file, no record, a record without row data.
    EXPECT_EQ(list.WriteSnapshotLine(nullptr, changed), 0);
    EXPECT_EQ(list.WriteSnapshotLine(file, nullptr), 0);
    EXPECT_EQ(list.WriteSnapshotLine(file, list.View().Model().AddRecord()), 0);
    fclose(file);

    std::vector<std::wstring> lines = ReadSnapshotBack(folder, snapshot);
    ASSERT_FALSE(lines.empty()) << "the host's reader did not run";
    std::vector<std::wstring> expected = {
        L"bom 1",
        L"bare-lf 0",
        L"[全ユーザー] 実行: {Updater} C:\\upd.exe /quiet",
        L" \t時間変更: 2026-12-01 10:00:00",
        L"\t変更者: C:\\Windows\\explorer.exe",
        L"",
        L"[CurrentControlSet] サービス: {VostrelSvc} C:\\svc.exe",
        L"",
    };
    EXPECT_EQ(lines, expected);
}

TEST(AutorunSnapshot, OtherControlSetsAndRowsWithoutDataAreNotExported) {
    AutorunList list(nullptr, L"ControlSet001");
    list.SetUpColumns();
    ReportRecord* current = AddRow(list, LP_SERVICE, L"ControlSet001", L"Current");
    ReportRecord* other = AddRow(list, LP_SERVICE, L"ControlSet002", L"Other");
    ReportRecord* otherDriver = AddRow(list, LP_DRIVER, L"ControlSet002", L"OtherDriver");
    ReportRecord* plain = AddRow(list, LP_USER_RUN, L"S-1-5-18", L"User");
    ReportRecord* bare = list.View().Model().AddRecord();
    EXPECT_TRUE(list.IsRowCountedForExport(current));
    EXPECT_FALSE(list.IsRowCountedForExport(other));
    EXPECT_FALSE(list.IsRowCountedForExport(otherDriver));
    EXPECT_TRUE(list.IsRowCountedForExport(plain));
    EXPECT_FALSE(list.IsRowCountedForExport(bare));
    EXPECT_FALSE(list.IsRowCountedForExport(nullptr));
    list.SetShowOtherControlSets(true);
    EXPECT_TRUE(list.IsRowCountedForExport(other));
    EXPECT_TRUE(list.IsRowCountedForExport(otherDriver));
    EXPECT_FALSE(list.IsRowCountedForExport(bare));
}

// ---- In the main window -----------------------------------------------------------

namespace {

// The main window with the hooks of later parts recorded.
class ProbedWindow : public CVostrelUIDlg {
public:
    using CVostrelUIDlg::CVostrelUIDlg;
    ~ProbedWindow() override { Destroy(); }
    int quarantined = 0;
    int countRefreshes = 0;
    std::vector<bool> searchResets;  // the redraw flag of each
    std::vector<const ReportRecord*> locations;

protected:
    int CountQuarantinedRows() override { return quarantined; }
    void RefreshEntryCounts() override { ++countRefreshes; }
    void ResetSearchPosition(bool redraw) override { searchResets.push_back(redraw); }
    void SetLocationText(const ReportRecord* record) override { locations.push_back(record); }
};

struct Counts {
    int all, quarantined, safe, undetermined, suspicious, malicious;
    bool operator==(const Counts&) const = default;
};

void PrintTo(const Counts& c, std::ostream* out) {
    *out << "{all " << c.all << ", quarantined " << c.quarantined << ", safe " << c.safe << ", undetermined "
         << c.undetermined << ", suspicious " << c.suspicious << ", malicious " << c.malicious << "}";
}

class AutorunViewWindow : public MainWindowTest {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        BuildFixture();
        mutex.reset(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
        window = std::make_unique<ProbedWindow>(&settings, false, LocalWindowOptions(mutexName, data.Path()));
        ASSERT_TRUE(window->Create());
        ASSERT_TRUE(MessagePump::RunUntil(
            [&] { return window->GetState() == CVostrelUIDlg::State::Running; }, 10s));
        list = window->GetAutorunList();
        ASSERT_NE(list, nullptr);
        ASSERT_EQ(window->GetCurrentControlSetName(), L"ControlSet001");
    }

    void TearDown() override {
        if (window && window->Handle()) SendMessageW(window->Handle(), WM_COMMAND, ID_TRAY_EXIT, 0);
        window.reset();
    }

    // One row per category with every rating, control-set rows of the
    // current and another set, and an indirection without command line.
    void BuildFixture() {
        VostrelDatabase db(&settings, L"VostrelUI_View_DB_Log.txt");
        ASSERT_EQ(db.OpenDatabase(data / L"Vostrel.data", 0), 1);
        // Evaluation results: 8 safe, 4 undetermined, 2 suspicious, 1 malicious; 0 none.
        auto add = [&](int type, const wchar_t* user, const wchar_t* name, int result,
                       const wchar_t* command = L"C:\\tool.exe") {
            int key = db.AddLoadPointEntry(type, user, name, command, L"");
            if (result) db.AddEvalReportEntry(key, 0, result, 0, L"");
            keys[name] = key;
            return key;
        };
        add(LP_RUN, L"", L"GenSafe", 8);
        add(LP_RUN_ONCE, L"", L"GenBad", 1);
        add(LP_NONE, L"", L"Odd", 0);
        add(LP_USERINIT, L"", L"Userinit", 4);
        add(LP_SCHEDULED_TASK, L"", L"Task", 2);
        add(LP_WINLOGON_SHELL, L"", L"Shell", 8);
        add(LP_SHELL_EXECUTE_HOOK, L"", L"Hook", 4);
        int empty = add(LP_SHELL_DELAY_LOAD, L"", L"Empty", 1, L"");
        db.AddIndirectionEntry(empty, L"", L"");
        add(LP_BHO, L"", L"BHO", 2);
        add(LP_SECURITY_PROVIDERS, L"ControlSet001", L"Provider", 1);
        add(LP_PRINT_MONITOR, L"ControlSet002", L"Monitor2", 0);
        add(LP_SERVICE, L"ControlSet001", L"Service1", 8);
        add(LP_SERVICE, L"ControlSet002", L"Service2", 1);
        add(LP_DRIVER, L"ControlSet001", L"Driver", 0);
        add(LP_COMMON_STARTUP_FOLDER, L"", L"Startup", 8);
    }

    Counts CountEntries() {
        Counts c{};
        window->CountEntries(c.all, c.quarantined, c.safe, c.undetermined, c.suspicious, c.malicious);
        return c;
    }

    // Chooses a category tab as the user does: the strip's selection and its notification.
    void ChooseCategory(int category) {
        HWND tabs = window->GetCategoryTabs().Handle();
        TabCtrl_SetCurSel(tabs, category);
        NMHDR header{tabs, static_cast<UINT_PTR>(IDC_CATEGORY_TABS), static_cast<UINT>(TCN_SELCHANGE)};
        SendMessageW(GetParent(tabs), WM_NOTIFY, IDC_CATEGORY_TABS, reinterpret_cast<LPARAM>(&header));
    }
    void Command(UINT id) { SendMessageW(window->Handle(), WM_COMMAND, id, 0); }
    // Sets 32777 and the switches through their commands.
    void SetSwitches(bool showOther, const std::set<UINT>& released) {
        if (window->ShowsOtherControlSets() != showOther) Command(ID_VIEW_OTHER_CONTROL_SETS);
        for (const DisplaySwitch& s : kDisplaySwitches)
            if (list->IsDisplaySwitchPressed(s.command) == (released.count(s.command) == 1)) Command(s.command);
    }

    std::set<std::wstring> VisibleNames() {
        std::set<std::wstring> names;
        ReportModel& model = list->View().Model();
        for (size_t i = 0; i < model.RecordCount(); ++i)
            if (model.Record(i)->IsVisible()) names.insert(model.Record(i)->Cell(kColumnEntryName)->value);
        return names;
    }
    std::set<std::wstring> ShownNames() {
        std::vector<std::wstring> shown = DisplayedNames(*list);
        return std::set<std::wstring>(shown.begin(), shown.end());
    }

    ReportRecord* Record(const wchar_t* name) { return list->FindRecordByKey(keys[name]); }
    // Focuses a row as a click does: the list's own state change, which the view reports.
    void FocusRow(const wchar_t* name) {
        int row = list->View().RowOf(Record(name));
        ASSERT_GE(row, 0) << "not shown: " << testing::PrintToString(std::wstring(name));
        UINT state = LVIS_FOCUSED | LVIS_SELECTED;
        ListView_SetItemState(list->View().Handle(), row, state, state);
    }
    bool CommandsEnabled(bool jump, bool quarantine, bool reset) {
        VostrelWindow::CommandStateTable& c = window->CommandStates();
        return c.IsEnabled(ID_TESSIK_JUMP) == jump && c.IsEnabled(ID_TESSIK_DELETE) == quarantine &&
               c.IsEnabled(ID_TESSIK_QUARANTINE) == quarantine && c.IsEnabled(ID_TESSIK_RESTORE_DEFAULT) == reset;
    }

    std::map<std::wstring, int> keys;
    TRVUtilities::UniqueHandle mutex;
    std::unique_ptr<ProbedWindow> window;
    AutorunList* list = nullptr;
};

}  // namespace

TEST_F(AutorunViewWindow, CategoriesSwitchesAndControlSetsChooseTheVisibleRowsButNotTheCounts) {
    window->quarantined = 5;
    const Counts current{4 + 2 + 2 + 3 + 5, 5, 4, 2, 2, 3};
    const Counts withOtherSets{current.all + 1, 5, 4, 2, 2, 4};
    const std::set<std::wstring> allCurrent = {L"GenSafe", L"GenBad", L"Odd",      L"Userinit", L"Task",
                                               L"Shell",   L"Hook",   L"BHO",      L"Provider", L"Service1",
                                               L"Driver",  L"Startup"};
    std::set<std::wstring> allSets = allCurrent;
    allSets.insert({L"Monitor2", L"Service2"});
    auto without = [](std::set<std::wstring> names, std::initializer_list<const wchar_t*> gone) {
        for (const wchar_t* name : gone) names.erase(name);
        return names;
    };
    struct Case {
        int category;
        bool showOther;
        std::set<UINT> released;
        std::set<std::wstring> visible;
    } cases[] = {
        {0, false, {}, {L"GenSafe", L"GenBad", L"Odd", L"Userinit"}},
        {1, false, {}, {L"Task"}},
        {2, false, {}, {L"Shell"}},
        {3, false, {}, {L"Hook"}},  // the indirection without command line never shows
        {4, false, {}, {L"BHO"}},
        {5, false, {}, {L"Provider"}},
        {6, false, {}, {L"Service1"}},
        {7, false, {}, {L"Driver"}},
        {8, false, {}, {L"Startup"}},
        {9, false, {}, allCurrent},
        {9, true, {}, allSets},
        {6, true, {}, {L"Service1", L"Service2"}},
        {5, true, {}, {L"Provider", L"Monitor2"}},
        {3, true, {}, {L"Hook"}},
        {9, false, {ID_DISPLAY_SAFE}, without(allCurrent, {L"GenSafe", L"Shell", L"Service1", L"Startup"})},
        {0, false, {ID_DISPLAY_SAFE}, {L"GenBad", L"Odd", L"Userinit"}},
        {9, true, {ID_DISPLAY_MALICIOUS}, without(allSets, {L"GenBad", L"Provider", L"Service2"})},
        {1, false, {ID_DISPLAY_SUSPICIOUS}, {}},
        {3, false, {ID_DISPLAY_UNDETERMINED}, {}},
        {0, false, {ID_DISPLAY_UNDETERMINED, ID_DISPLAY_MALICIOUS}, {L"GenSafe", L"Odd"}},
        // Every switch released: only unrated rows.
        {9, false, {ID_DISPLAY_SAFE, ID_DISPLAY_UNDETERMINED, ID_DISPLAY_SUSPICIOUS, ID_DISPLAY_MALICIOUS},
         {L"Odd", L"Driver"}},
        {9, true, {ID_DISPLAY_SAFE, ID_DISPLAY_UNDETERMINED, ID_DISPLAY_SUSPICIOUS, ID_DISPLAY_MALICIOUS},
         {L"Odd", L"Driver", L"Monitor2"}},
    };
    EXPECT_EQ(list->View().Model().RecordCount(), 15u);
    EXPECT_EQ(CountEntries(), current);
    int toggles = 0;
    for (const Case& c : cases) {
        std::string label = "category " + std::to_string(c.category) + (c.showOther ? ", other sets" : "") +
                            ", released " + testing::PrintToString(c.released);
        if (window->ShowsOtherControlSets() != c.showOther) ++toggles;
        ChooseCategory(c.category);
        SetSwitches(c.showOther, c.released);
        EXPECT_EQ(list->Category(), c.category) << label;
        EXPECT_EQ(VisibleNames(), c.visible) << label;
        EXPECT_EQ(ShownNames(), c.visible) << label;
        // Hidden rows stay in the model and in the counts; only 32777 changes these.
        EXPECT_EQ(list->View().Model().RecordCount(), 15u) << label;
        EXPECT_EQ(CountEntries(), c.showOther ? withOtherSets : current) << label;
        // Each 32777 asked the dashboard once for its counts; nothing else did.
        EXPECT_EQ(window->countRefreshes, toggles) << label;
        // The commands' states follow the switches.
        EXPECT_EQ(window->CommandStates().IsChecked(ID_VIEW_OTHER_CONTROL_SETS), c.showOther) << label;
        for (const DisplaySwitch& s : kDisplaySwitches)
            EXPECT_EQ(window->CommandStates().IsChecked(s.command), c.released.count(s.command) == 0) << label;
    }

    // The review picture: "サービス", two switches released, other sets shown.
    SelectMainTab(*window, 1);
    ChooseCategory(6);
    SetSwitches(true, {ID_DISPLAY_SAFE, ID_DISPLAY_UNDETERMINED});
    EXPECT_EQ(ShownNames(), (std::set<std::wstring>{L"Service2"}));
    MessagePump::RunUntil([] { return false; }, 200ms);
    EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(
        window->Handle(), testsupport::ScreenshotPath(L"ui_autorun_services_two_switches.png")));
}

TEST_F(AutorunViewWindow, TheFocusedRowDecidesTheLocationAndTheFourCommands) {
    VostrelWindow::CommandStateTable& commands = window->CommandStates();
    // At start the Home page is shown: nothing allowed, find off.
    EXPECT_FALSE(window->IsAutorunPageActive());
    EXPECT_TRUE(CommandsEnabled(false, false, false));
    EXPECT_FALSE(commands.IsEnabled(ID_EDIT_FIND));
    EXPECT_FALSE(commands.IsEnabled(ID_EDIT_FIND_NEXT));
    EXPECT_FALSE(commands.IsEnabled(ID_TESSIK_UNDO_QUARANTINE));

    // A focus change while the page is not shown changes nothing.
    ChooseCategory(kCategoryAll);
    list->MarkRowNew(keys[L"Userinit"], true);
    FocusRow(L"Userinit");
    EXPECT_TRUE(window->locations.empty());
    EXPECT_TRUE(window->searchResets.empty());
    EXPECT_TRUE(CommandsEnabled(false, false, false));
    EXPECT_EQ(AutorunList::GetRowLoadPoint(Record(L"Userinit"))->newFlag, 1);

    // Showing the page takes up the focused row: its location, its commands,
    // and its new mark is gone.
    SelectMainTab(*window, 1);
    EXPECT_TRUE(window->IsAutorunPageActive());
    EXPECT_TRUE(commands.IsEnabled(ID_EDIT_FIND));
    EXPECT_TRUE(commands.IsEnabled(ID_EDIT_FIND_NEXT));
    ASSERT_FALSE(window->locations.empty());
    EXPECT_EQ(window->locations.back(), Record(L"Userinit"));
    EXPECT_TRUE(CommandsEnabled(true, true, true));  // Userinit has a default
    EXPECT_EQ(AutorunList::GetRowLoadPoint(Record(L"Userinit"))->newFlag, 0);
    EXPECT_EQ(Record(L"Userinit")->Cell(kColumnEntryName)->background, RGB(255, 255, 255));

    // Selecting another row: the search starts again (with a redraw), the
    // location follows, reset to default is off for a Run value.
    list->MarkRowNew(keys[L"GenSafe"], true);
    EXPECT_EQ(Record(L"GenSafe")->Cell(kColumnCommandLine)->background, RGB(255, 255, 128));
    window->searchResets.clear();
    window->locations.clear();
    FocusRow(L"GenSafe");
    EXPECT_EQ(window->searchResets, std::vector<bool>{true});
    EXPECT_EQ(window->locations, std::vector<const ReportRecord*>{Record(L"GenSafe")});
    EXPECT_TRUE(CommandsEnabled(true, true, false));
    EXPECT_EQ(AutorunList::GetRowLoadPoint(Record(L"GenSafe"))->newFlag, 0);
    EXPECT_EQ(Record(L"GenSafe")->Cell(kColumnCommandLine)->background, RGB(255, 255, 255));

    // A category change with the focused row still shown refreshes its commands.
    commands.SetEnabled(ID_TESSIK_JUMP, false);
    window->locations.clear();
    ChooseCategory(0);
    EXPECT_EQ(window->locations, std::vector<const ReportRecord*>{Record(L"GenSafe")});
    EXPECT_TRUE(CommandsEnabled(true, true, false));

    // The focused row hidden by a filter: the location is cleared and all
    // four commands go off, once, and no row is focused afterwards.
    window->locations.clear();
    Command(ID_DISPLAY_SAFE);
    EXPECT_EQ(window->locations, std::vector<const ReportRecord*>{nullptr});
    EXPECT_TRUE(CommandsEnabled(false, false, false));
    EXPECT_EQ(list->View().FocusedRow(), -1);
    Command(ID_DISPLAY_SAFE);

    // A category that hides the focused row does the same.
    FocusRow(L"Userinit");
    EXPECT_TRUE(CommandsEnabled(true, true, true));
    window->locations.clear();
    ChooseCategory(6);
    EXPECT_EQ(window->locations, std::vector<const ReportRecord*>{nullptr});
    EXPECT_TRUE(CommandsEnabled(false, false, false));

    // Leaving the page clears the location and turns the commands and find off.
    ChooseCategory(kCategoryAll);
    FocusRow(L"Service1");
    EXPECT_TRUE(CommandsEnabled(true, true, false));
    window->locations.clear();
    SelectMainTab(*window, 3);
    EXPECT_FALSE(window->IsAutorunPageActive());
    EXPECT_EQ(window->locations, std::vector<const ReportRecord*>{nullptr});
    EXPECT_TRUE(CommandsEnabled(false, false, false));
    EXPECT_FALSE(commands.IsEnabled(ID_EDIT_FIND));
    // A filter that hides the focused row while the page is away leaves the
    // shown page's location and commands alone.
    commands.SetEnabled(ID_TESSIK_DELETE, true);  // as another page might
    Command(ID_DISPLAY_SAFE);
    EXPECT_EQ(window->locations.size(), 1u);
    EXPECT_TRUE(commands.IsEnabled(ID_TESSIK_DELETE));
    Command(ID_DISPLAY_SAFE);
    // Coming back takes up the row focused meanwhile.
    FocusRow(L"Service1");
    EXPECT_EQ(window->locations.size(), 1u);
    SelectMainTab(*window, 1);
    EXPECT_EQ(window->locations.back(), Record(L"Service1"));
    EXPECT_TRUE(CommandsEnabled(true, true, false));
}

TEST_F(AutorunViewWindow, ARefillKeepsTheNewFlagButNotItsColourAndARemovedRowIsGone) {
    ReportRecord* record = Record(L"GenSafe");
    ASSERT_NE(record, nullptr);
    list->MarkRowNew(keys[L"GenSafe"], true);
    LoadPointResultTable table;
    ASSERT_EQ(window->GetDatabase()->FindLoadPointEntry(keys[L"GenSafe"], table), 1);
    ASSERT_EQ(list->FillLoadPointRow(*record, table, 0), 1);
    for (int c = kColumnType; c < kAutorunColumnCount; ++c)
        EXPECT_EQ(record->Cell(c)->background, RGB(255, 255, 255)) << c;
    EXPECT_EQ(AutorunList::GetRowLoadPoint(record)->newFlag, 1);

    // Removing: the search position starts again without redraw, the key
    // leaves the row map and the record leaves the report.
    size_t records = list->View().Model().RecordCount();
    int rows = list->View().RowCount();
    EXPECT_EQ(list->RemoveLoadPointRow(nullptr), 0);
    EXPECT_TRUE(window->searchResets.empty());
    EXPECT_EQ(list->RemoveLoadPointRow(record), 1);
    EXPECT_EQ(window->searchResets, std::vector<bool>{false});
    EXPECT_EQ(list->FindRecordByKey(keys[L"GenSafe"]), nullptr);
    EXPECT_EQ(list->View().Model().RecordCount(), records - 1);
    // It was the only row of its group: the group's header goes with it.
    EXPECT_EQ(list->View().RowCount(), rows - 2);
    EXPECT_EQ(ListView_GetItemCount(list->View().Handle()), rows - 2);
    std::vector<std::wstring> names = DisplayedNames(*list);
    EXPECT_EQ(std::count(names.begin(), names.end(), L"GenSafe"), 0);
}

TEST_F(AutorunViewWindow, EveryCategoryTabIsWholeAtTheDefaultAndTheMinimumSize) {
    SelectMainTab(*window, 1);
    HWND tabs = window->GetCategoryTabs().Handle();
    HFONT font = reinterpret_cast<HFONT>(SendMessageW(tabs, WM_GETFONT, 0, 0));
    struct Size {
        const wchar_t* shot;
        int width, height;
    } sizes[] = {{L"ui_autorun_default_size.png", 900, 600}, {L"ui_autorun_minimum_size.png", 400, 300}};
    for (const Size& size : sizes) {
        SetWindowPos(window->Handle(), nullptr, 0, 0, size.width, size.height, SWP_NOMOVE | SWP_NOZORDER);
        MessagePump::RunUntil([] { return false; }, 200ms);
        RECT client{};
        GetClientRect(tabs, &client);
        // No scroll arrows: every tab is laid out in the strip.
        HWND arrows = FindWindowExW(tabs, nullptr, UPDOWN_CLASSW, nullptr);
        EXPECT_FALSE(arrows && IsWindowVisible(arrows)) << testing::PrintToString(std::wstring(size.shot));
        HDC dc = GetDC(tabs);
        HGDIOBJ old = SelectObject(dc, font);
        for (int tab = 0; tab < kCategoryCount; ++tab) {
            RECT item{};
            ASSERT_TRUE(TabCtrl_GetItemRect(tabs, tab, &item));
            EXPECT_GE(item.left, client.left) << tab;
            EXPECT_LE(item.right, client.right) << tab;
            EXPECT_GE(item.top, client.top) << tab;
            wchar_t text[64] = {};
            TCITEMW info{};
            info.mask = TCIF_TEXT;
            info.pszText = text;
            info.cchTextMax = 64;
            TabCtrl_GetItem(tabs, tab, &info);
            SIZE extent{};
            GetTextExtentPoint32W(dc, text, lstrlenW(text), &extent);
            // The icon and the whole label fit in the tab.
            EXPECT_GE(item.right - item.left, extent.cx + 16) << tab;
        }
        SelectObject(dc, old);
        ReleaseDC(tabs, dc);
        // The list lies below the last row of tabs.
        RECT last{}, page{};
        TabCtrl_GetItemRect(tabs, kCategoryCount - 1, &last);
        GetWindowRect(list->View().Handle(), &page);
        MapWindowPoints(nullptr, tabs, reinterpret_cast<POINT*>(&page), 2);
        EXPECT_GE(page.top, last.bottom);
        EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(window->Handle(), testsupport::ScreenshotPath(size.shot)));
    }
}

TEST(AutorunListAlone, AChangeOfGroupingKeepsTheFocusedRowInView) {
    if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)";
    INITCOMMONCONTROLSEX controls{sizeof(controls), ICC_LISTVIEW_CLASSES | ICC_TAB_CLASSES};
    InitCommonControlsEx(&controls);
    HWND host = CreateWindowExW(0, L"STATIC", L"list", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 640, 340, nullptr,
                                nullptr, GetModuleHandleW(nullptr), nullptr);
    ASSERT_NE(host, nullptr);
    HWND strip = CreateWindowExW(0, WC_TABCONTROLW, L"", WS_CHILD | WS_VISIBLE | WS_CLIPCHILDREN, 0, 0, 600, 300,
                                 host, nullptr, GetModuleHandleW(nullptr), nullptr);
    {
        AutorunList list(nullptr, L"ControlSet001");
        ASSERT_TRUE(list.CreateAutorunList(strip, GetModuleHandleW(nullptr)));
        ReportView& view = list.View();
        // Grouped: the Run group (Z00-Z29), then the RunOnce group (A00-A29).
        ReportRecord* last = nullptr;
        for (int i = 0; i < 60; ++i) {
            wchar_t name[8];
            swprintf(name, 8, L"%c%02d", i < 30 ? L'Z' : L'A', i % 30);
            last = AddRow(list, i < 30 ? LP_RUN : LP_RUN_ONCE, L"", name);
            last->Cell(kColumnType)->SetText(i < 30 ? L"[全ユーザー] 実行" : L"[全ユーザー] 1度だけ稼働");
        }
        view.Populate();
        ASSERT_TRUE(list.IsGroupedByType());
        int row = view.RowOf(last);
        ASSERT_EQ(row, 61);
        view.SetFocusedRow(row);
        view.EnsureVisible(row);
        int perPage = ListView_GetCountPerPage(view.Handle());
        ASSERT_LT(perPage, 30);

        // The header's click on the entry name: sorted by it, descending, no
        // groups; the focused row moves from the end to the middle and stays
        // in view (Wine's list view scrolls to it by itself, Windows' does not).
        NMLISTVIEW click{};
        click.hdr.hwndFrom = view.Handle();
        click.hdr.idFrom = IDC_AUTORUN_LIST;
        click.hdr.code = LVN_COLUMNCLICK;
        click.iItem = -1;
        click.iSubItem = 1;
        SendMessageW(strip, WM_NOTIFY, IDC_AUTORUN_LIST, reinterpret_cast<LPARAM>(&click));
        EXPECT_FALSE(list.IsGroupedByType());
        EXPECT_EQ(view.FocusedRecord(), last);
        row = view.FocusedRow();
        EXPECT_EQ(row, 30);
        EXPECT_GE(row, view.TopRow());
        EXPECT_LT(row, view.TopRow() + perPage);
    }
    DestroyWindow(host);
}

// Entries of one type whose names differ only at their ends ("AP lzdhtml
// encoding/..."), each with the time of its last change: at the default size
// and at the smallest every name is whole and every time keeps its seconds.
class AutorunColumnsWindow : public MainWindowTest {};

TEST_F(AutorunColumnsWindow, NamesAndWholeTimesTellTheRowsApartAtTheDefaultAndTheSmallestSize) {
    const std::vector<std::wstring> names = {L"AP lzdhtml encoding/gzip", L"AP lzdhtml encoding/deflate",
                                             L"AP lzdhtml encoding/x-gzip", L"AP lzdhtml encoding/x-compress"};
    std::vector<int> keys;
    {
        VostrelDatabase db(&settings, L"VostrelUI_Columns_DB_Log.txt");
        ASSERT_EQ(db.OpenDatabase(data / L"Vostrel.data", 0), 1);
        int second = 10;
        for (const std::wstring& name : names) {
            const int key = db.AddLoadPointEntry(LP_RUN, L"", name, L"C:\\Windows\\System32\\lzdhtml.dll", L"");
            ASSERT_GT(key, 0);
            const int change = db.AddChangeEventEntry(L"2026-12-15 05:41:" + std::to_wstring(second++), key, 0, 13);
            ASSERT_GT(change, 0);
            ASSERT_EQ(db.UpdateLoadPointEntry(key, change), 1);
            keys.push_back(key);
        }
    }
    TRVUtilities::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    auto window = std::make_unique<ProbedWindow>(&settings, false, LocalWindowOptions(mutexName, data.Path()));
    ASSERT_TRUE(window->Create());
    ASSERT_TRUE(MessagePump::RunUntil([&] { return window->GetState() == CVostrelUIDlg::State::Running; }, 10s));
    SelectMainTab(*window, 1);
    AutorunList& list = *window->GetAutorunList();
    ReportView& view = list.View();
    for (SIZE size : {SIZE{1024, 768}, SIZE{900, 600}}) {
        SCOPED_TRACE(testing::Message() << size.cx << "x" << size.cy);
        SetWindowPos(window->Handle(), nullptr, 0, 0, size.cx, size.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
        MessagePump::RunUntil([] { return false; }, 200ms);
        for (int key : keys) {
            ReportRecord* record = list.FindRecordByKey(key);
            ASSERT_NE(record, nullptr);
            const int row = view.RowOf(record);
            ASSERT_GE(row, 0);
            EXPECT_EQ(view.VisibleText(row, kColumnEntryName), record->Cell(kColumnEntryName)->value);
            EXPECT_FALSE(record->Cell(kColumnLastChange)->value.empty());
            EXPECT_EQ(view.VisibleText(row, kColumnLastChange), record->Cell(kColumnLastChange)->value);
        }
        EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(
            window->Handle(), testsupport::ScreenshotPath(L"ui_autorun_columns_" + std::to_wstring(size.cx) + L"x" +
                                                          std::to_wstring(size.cy) + L".png")));
    }
    SendMessageW(window->Handle(), WM_COMMAND, ID_TRAY_EXIT, 0);
}
