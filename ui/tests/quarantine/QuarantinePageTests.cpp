// The quarantine tab on its own: its rows from Quarantine rows written
// through the database layer, the change events that add and remove them,
// the selection and its two commands, the web search and the links.

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "../../res/resource.h"
#include "QuarantineTestSupport.h"
#include "VostrelDatabase/ExtendedEventData.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "quarantine/QuarantineDlg.h"
#include "testsupport/TestSupport.h"

namespace {

using quarantinetest::Entry;

class QuarantinePage : public quarantinetest::QuarantineFixture {
protected:
    void SetUp() override {
        QuarantineFixture::SetUp();
        if (IsSkipped()) return;
        host = CreateWindowExW(0, L"STATIC", L"", WS_OVERLAPPEDWINDOW | WS_CLIPCHILDREN, 0, 0, 1000, 500, nullptr,
                               nullptr, GetModuleHandleW(nullptr), nullptr);
        ASSERT_NE(host, nullptr);
    }
    void TearDown() override {
        page.reset();
        if (host) DestroyWindow(host);
        QuarantineFixture::TearDown();
    }

    // The page over the fixture's rows, built and filled as the main window
    // does; targets resolved on the spot unless `services` asks the worker.
    QuarantineDlg& Open(QuarantineDlg::Services services = {}) {
        services.urls = &urls;
        services.messageBoxes = &boxes;
        services.processWindows = &windows;
        page = std::make_unique<QuarantineDlg>(&parent, std::move(services));
        EXPECT_TRUE(page->Create(host));
        MoveWindow(page->Handle(), 0, 0, 980, 460, TRUE);
        page->Init(&settings, Reader(), nullptr);
        return *page;
    }
    ReportRecord* Row(int key) { return page->FindRecordByKey(key); }
    ReportCell& Cell(int key, int column) { return *Row(key)->Cell(column); }
    void Focus(int key) { page->View().SetFocusedRow(page->View().RowOf(Row(key))); }

    HWND host = nullptr;
    quarantinetest::RecordingParent parent;
    RecordingUrls urls;
    quarantinetest::RecordingWindows windows;
    VostrelWindow::ScriptedMessageBoxes boxes;
    std::unique_ptr<QuarantineDlg> page;
};

}  // namespace

TEST_F(QuarantinePage, AnEmptyTableGivesNoRowsAndTheCommandsStayOff) {
    QuarantineDlg& tab = Open();
    EXPECT_EQ(tab.CountRows(), 0);
    EXPECT_EQ(tab.View().RowCount(), 0);
    tab.SetActive(true);
    EXPECT_EQ(parent.State(ID_TESSIK_UNDO_QUARANTINE), 0);
    EXPECT_EQ(parent.State(ID_TESSIK_DELETE), 0);
    EXPECT_EQ(tab.GetSelectedData(), nullptr);
    // The columns, with the verdict column's header image and tooltip.
    const ReportModel& model = tab.View().Model();
    ASSERT_EQ(model.ColumnCount(), kQuarantineColumnCount);
    const wchar_t* captions[] = {L"", L"検疫時間", L"タイプ", L"エントリー名", L"コマンドライン", L"理由"};
    for (int c = 0; c < kQuarantineColumnCount; ++c) EXPECT_EQ(model.Column(c)->caption, captions[c]) << c;
    EXPECT_EQ(model.Column(0)->headerIcon, kQuarantineImageHeader);
    EXPECT_EQ(model.Column(0)->headerTooltip, L"エントリー ランキング");
    EXPECT_TRUE(model.Column(0)->fixedWidth);
    EXPECT_EQ(model.FirstSortColumn(), kQuarantineColumnTime);
    EXPECT_FALSE(model.IsAscending(kQuarantineColumnTime));
}

TEST_F(QuarantinePage, EachRowShowsItsOwnVerdictReasonNameAndCommandLine) {
    struct Case {
        const char* name;
        Entry entry;
        int verdictIcon;
        std::wstring tooltip;
        std::wstring shownName;
        std::wstring caption;
        std::wstring reason;
    };
    const std::wstring tool = L"C:\\Tools\\tool.exe /run";
    std::vector<Case> cases = {
        {"score 1: malicious with the verdict as tooltip",
         {L"Evil", L"", tool, 1, L"Trojan.Fake:Gen", 1}, kQuarantineImageMalicious, L"Trojan.Fake:Gen", L"Evil",
         L"[参照] " + tool, L"疑わしい自動実行エントリー"},
        {"score 2: suspicious", {L"Two", L"", tool, 2, L"ignored", 2}, kQuarantineImageSuspicious, L"", L"Two",
         L"[参照] " + tool, L"悪意のある自動実行エントリー"},
        {"score 3: suspicious", {L"Three", L"", tool, 3, L"", 3}, kQuarantineImageSuspicious, L"", L"Three",
         L"[参照] " + tool, L"ユーザーによって検疫"},
        {"score 4: undetermined", {L"Four", L"", tool, 4, L"", 4}, kQuarantineImageUndetermined, L"", L"Four",
         L"[参照] " + tool, L"Tarvoによって検疫"},
        {"score 5: undetermined", {L"Five", L"", tool, 5, L"", 5}, kQuarantineImageUndetermined, L"", L"Five",
         L"[参照] " + tool, L"プロファイルをロックダウンにセット"},
        {"score 6: safe, reason 0 empty", {L"Six", L"", tool, 6, L"", 0}, kQuarantineImageSafe, L"", L"Six",
         L"[参照] " + tool, L""},
        {"no report: no image, reason 9 empty", {L"None", L"", tool, -1, L"", 9}, -1, L"", L"None",
         L"[参照] " + tool, L""},
        {"a display name before the entry name", {L"Entry", L"表示名", tool, 7, L"", 0}, kQuarantineImageSafe,
         L"", L"表示名", L"[参照] " + tool, L""},
    };
    Entry indirect{L"Shell", L"Display", L"explorer.exe", 8, L"", 3};
    indirect.indirectionName = L"Inner";
    indirect.indirectionCommand = L"C:\\Inner\\inner.exe -x";
    cases.push_back({"an indirection: its name and command line, the entry's own value",
                     indirect, kQuarantineImageSafe, L"", L"Inner", L"[参照] C:\\Inner\\inner.exe -x",
                     L"ユーザーによって検疫"});

    std::vector<int> keys;
    for (const Case& c : cases) keys.push_back(Quarantine(c.entry));
    // Another report of the first load point, older: the newest decides.
    QuarantineDlg& tab = Open();
    ASSERT_EQ(tab.CountRows(), static_cast<int>(cases.size()));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        SCOPED_TRACE(c.name);
        ASSERT_NE(Row(keys[i]), nullptr);
        EXPECT_EQ(Cell(keys[i], kQuarantineColumnVerdict).icon, c.verdictIcon);
        EXPECT_EQ(Cell(keys[i], kQuarantineColumnVerdict).Tooltip(), c.tooltip);
        EXPECT_EQ(Cell(keys[i], kQuarantineColumnName).value, c.shownName);
        ReportCell& command = Cell(keys[i], kQuarantineColumnCommandLine);
        EXPECT_EQ(command.Caption(), c.caption);
        EXPECT_EQ(command.value, c.entry.command);
        ASSERT_EQ(command.LinkCount(), 1);
        EXPECT_EQ(command.Link(0).start, 1);
        EXPECT_EQ(command.Link(0).length, 2);
        EXPECT_EQ(command.Caption().substr(1, 2), L"参照");
        EXPECT_EQ(Cell(keys[i], kQuarantineColumnReason).value, c.reason);
        EXPECT_EQ(Cell(keys[i], kQuarantineColumnType).value, L"[全ユーザー] 実行");
        EXPECT_FALSE(Cell(keys[i], kQuarantineColumnTime).value.empty());
        const QuarantineRowData* data = QuarantineDlg::GetRowData(Row(keys[i]));
        ASSERT_NE(data, nullptr);
        EXPECT_EQ(data->key, keys[i]);
        EXPECT_EQ(data->entryName, c.entry.entryName);
        EXPECT_EQ(data->displayName, c.entry.displayName);
    }
}

TEST_F(QuarantinePage, TheNewestReportOfEachRowsOwnLoadPointGivesItsVerdict) {
    int first = Quarantine({L"First", L"", L"a.exe", 9, L"", 0});
    int second = Quarantine({L"Second", L"", L"b.exe", 9, L"", 0});
    // A newer report of the first load point only.
    AddReport(OldKeyOf(first), 1, L"Worm.Test:Variant");
    QuarantineDlg& tab = Open();
    ASSERT_EQ(tab.CountRows(), 2);
    EXPECT_EQ(Cell(first, kQuarantineColumnVerdict).icon, kQuarantineImageMalicious);
    EXPECT_EQ(Cell(first, kQuarantineColumnVerdict).Tooltip(), L"Worm.Test:Variant");
    EXPECT_EQ(Cell(second, kQuarantineColumnVerdict).icon, kQuarantineImageSafe);
    EXPECT_EQ(Cell(second, kQuarantineColumnVerdict).Tooltip(), L"");
}

TEST_F(QuarantinePage, TheTargetIsTheResolvedFileElseTheRestorePathElseNone) {
    const std::wstring gone = L"C:\\nowhere\\gone.exe";
    // The quarantined file as the protection library leaves it.
    const std::wstring held = data / L"gone.exe.vtg";
    ASSERT_TRUE(CopyFileW(quarantinetest::SigningFixture(L"unsigned.exe").c_str(), held.c_str(), FALSE));
    struct Case {
        const char* name;
        std::wstring command;
        std::wstring restorePath;
        std::wstring target;
        int image;
    } cases[] = {
        {"valid signature", Quoted(quarantinetest::SigningFixture(L"kelmar.exe")), L"",
         quarantinetest::SigningFixture(L"kelmar.exe"), kQuarantineImageValidSignature},
        {"not signed", Quoted(quarantinetest::SigningFixture(L"unsigned.exe")), L"",
         quarantinetest::SigningFixture(L"unsigned.exe"), kQuarantineImageNotSigned},
        {"tampered", Quoted(quarantinetest::SigningFixture(L"tampered.exe")), L"",
         quarantinetest::SigningFixture(L"tampered.exe"), kQuarantineImageInvalidSignature},
        {"expired", Quoted(quarantinetest::SigningFixture(L"expired.exe")), L"",
         quarantinetest::SigningFixture(L"expired.exe"), kQuarantineImageInvalidSignature},
        {"not found, the held .vtg file", gone, held, held, kQuarantineImageNotSigned},
        {"not found, the restore path missing", gone, data / L"missing.exe.vtg", L"", kQuarantineImageFileMissing},
        {"not found, the restore path a folder", gone, data.Path(), L"", kQuarantineImageFileMissing},
        {"not found, no restore path", gone, L"", L"", kQuarantineImageFileMissing},
    };
    std::vector<int> keys;
    for (const Case& c : cases) {
        Entry entry{L"Entry", L"", c.command, -1, L"", 3};
        entry.restorePath = c.restorePath;
        keys.push_back(Quarantine(entry));
    }
    Open();
    for (size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].name);
        const QuarantineRowData* data = QuarantineDlg::GetRowData(Row(keys[i]));
        ASSERT_NE(data, nullptr);
        EXPECT_TRUE(data->targetKnown);
        EXPECT_TRUE(quarantinetest::SamePath(data->targetPath, cases[i].target)) << data->targetPath;
        EXPECT_EQ(Cell(keys[i], kQuarantineColumnCommandLine).icon, cases[i].image);
    }
}

TEST_F(QuarantinePage, ChangeEventsAddAndRemoveRowsAndIgnoreTheRest) {
    int loaded = Quarantine({L"Loaded", L"", L"a.exe", -1, L"", 3});
    int other = Quarantine({L"Other", L"", L"b.exe", -1, L"", 3});
    QuarantineDlg& tab = Open();
    ASSERT_EQ(tab.CountRows(), 2);
    int from = LastEventKey() + 1;

    // Entries quarantined after the load: by the service (3) and by the user (11).
    int byService = Quarantine({L"ByService", L"", L"c.exe", 1, L"X:Y", 2});
    int byUser = Quarantine({L"ByUser", L"", L"d.exe", -1, L"", 3});
    Event(OldKeyOf(byService), EVENT_LP_QUARANTINED);
    Event(OldKeyOf(byUser), EVENT_LP_QUARANTINED_BY_USER);
    // A quarantine event of a load point without a Quarantine row adds nothing.
    int bare = writer->AddLoadPointEntry(LP_RUN, L"", L"Bare", L"e.exe", L"");
    Event(bare, EVENT_LP_QUARANTINED);
    // Restored (12) and deleted (15) take the Quarantine key; a key without
    // a row and other event types change nothing.
    Event(loaded, EVENT_LP_RESTORED);
    Event(9999, EVENT_QUARANTINE_DELETED);
    Event(other, EVENT_LP_CHANGED);
    Event(OldKeyOf(other), EVENT_LP_DELETED);
    // The same entry quarantined twice in one batch keeps one row.
    Event(OldKeyOf(byService), EVENT_LP_QUARANTINED);

    ChangeEventResultTable events = Events(from);
    tab.ApplyQuarantineEvents(events, static_cast<int>(events.GetRowCount()));
    EXPECT_EQ(tab.CountRows(), 3);
    EXPECT_EQ(Row(loaded), nullptr);
    ASSERT_NE(Row(other), nullptr);
    ASSERT_NE(Row(byService), nullptr);
    ASSERT_NE(Row(byUser), nullptr);
    EXPECT_EQ(Cell(byService, kQuarantineColumnVerdict).icon, kQuarantineImageMalicious);
    EXPECT_EQ(Cell(byService, kQuarantineColumnReason).value, L"悪意のある自動実行エントリー");
    // Newest first: the two added rows lead (equal times keep their order).
    EXPECT_EQ(tab.View().RowCount(), 3);

    // Only the first `count` events of a table are the tick's.
    from = LastEventKey() + 1;
    Event(other, EVENT_QUARANTINE_DELETED);
    Event(byUser, EVENT_QUARANTINE_DELETED);
    events = Events(from);
    tab.ApplyQuarantineEvents(events, 1);
    EXPECT_EQ(Row(other), nullptr);
    EXPECT_NE(Row(byUser), nullptr);
    EXPECT_EQ(tab.CountRows(), 2);
}

TEST_F(QuarantinePage, TheFocusedRowIsSelectedOnlyWhileThePageIsActive) {
    int first = Quarantine({L"First", L"", L"a.exe", -1, L"", 3});
    int second = Quarantine({L"Second", L"", L"b.exe", -1, L"", 3});
    QuarantineDlg& tab = Open();

    // Inactive: a focus change selects nothing.
    Focus(first);
    EXPECT_EQ(tab.SelectedRecord(), nullptr);
    EXPECT_EQ(parent.State(ID_TESSIK_UNDO_QUARANTINE), -1);

    // Coming to the front selects the focused row.
    tab.SetActive(true);
    EXPECT_EQ(tab.SelectedRecord(), Row(first));
    EXPECT_EQ(parent.State(ID_TESSIK_UNDO_QUARANTINE), 1);
    EXPECT_EQ(parent.State(ID_TESSIK_DELETE), 1);
    EXPECT_EQ(parent.toolbar.back(), 1);
    for (int c = 0; c < kQuarantineColumnCount; ++c) {
        EXPECT_EQ(Cell(first, c).background, kQuarantineSelectedColour) << c;
        EXPECT_EQ(Cell(first, c).textColor, RGB(0, 0, 0)) << c;
        EXPECT_EQ(Cell(second, c).background, kQuarantineRowColour) << c;
    }

    // The focus moves: the highlight follows.
    Focus(second);
    EXPECT_EQ(tab.SelectedRecord(), Row(second));
    EXPECT_EQ(tab.GetSelectedData()->key, second);
    EXPECT_EQ(Cell(first, 3).background, kQuarantineRowColour);
    EXPECT_EQ(Cell(second, 3).background, kQuarantineSelectedColour);

    // Leaving disables both commands and hides the autorun bar; the row stays selected.
    tab.SetActive(false);
    EXPECT_EQ(parent.State(ID_TESSIK_UNDO_QUARANTINE), 0);
    EXPECT_EQ(parent.State(ID_TESSIK_DELETE), 0);
    EXPECT_EQ(parent.toolbar.back(), 0);
    Focus(first);
    EXPECT_EQ(tab.SelectedRecord(), Row(second));
    // Only a change of the flag acts.
    size_t calls = parent.calls;
    tab.SetActive(false);
    EXPECT_EQ(parent.calls, calls);
    // Coming back enables them for the selected row.
    tab.SetActive(true);
    EXPECT_EQ(tab.SelectedRecord(), Row(second));
    EXPECT_EQ(parent.State(ID_TESSIK_UNDO_QUARANTINE), 1);
    EXPECT_EQ(parent.State(ID_TESSIK_DELETE), 1);
}

TEST_F(QuarantinePage, RemovingTheSelectedRowDisablesTheCommandsUnlessAnotherRowHasTheFocus) {
    int first = Quarantine({L"First", L"", L"a.exe", -1, L"", 3});
    int second = Quarantine({L"Second", L"", L"b.exe", -1, L"", 3});
    int third = Quarantine({L"Third", L"", L"c.exe", -1, L"", 3});
    QuarantineDlg& tab = Open();
    tab.SetActive(true);

    // The selected row has the focus: it goes, and with it the commands.
    Focus(first);
    ASSERT_EQ(tab.SelectedRecord(), Row(first));
    int from = LastEventKey() + 1;
    Event(first, EVENT_LP_RESTORED);
    ChangeEventResultTable events = Events(from);
    tab.ApplyQuarantineEvents(events, 1);
    EXPECT_EQ(Row(first), nullptr);
    EXPECT_EQ(tab.SelectedRecord(), nullptr);
    EXPECT_EQ(tab.GetSelectedData(), nullptr);
    EXPECT_EQ(parent.State(ID_TESSIK_UNDO_QUARANTINE), 0);
    EXPECT_EQ(parent.State(ID_TESSIK_DELETE), 0);

    // Selected while the page was in front, then the focus moved while it
    // was not: removing the selected row selects the focused one.
    // No row took over its focus.
    EXPECT_EQ(tab.View().FocusedRow(), -1);
    Focus(second);
    ASSERT_EQ(tab.SelectedRecord(), Row(second));
    tab.SetActive(false);
    Focus(third);
    tab.SetActive(true);
    ASSERT_EQ(tab.SelectedRecord(), Row(second));
    from = LastEventKey() + 1;
    Event(second, EVENT_QUARANTINE_DELETED);
    events = Events(from);
    tab.ApplyQuarantineEvents(events, 1);
    EXPECT_EQ(tab.SelectedRecord(), Row(third));
    EXPECT_EQ(Cell(third, 1).background, kQuarantineSelectedColour);
    EXPECT_EQ(parent.State(ID_TESSIK_UNDO_QUARANTINE), 1);
    EXPECT_EQ(parent.State(ID_TESSIK_DELETE), 1);

    // A hidden page's removals leave the commands to the page in front.
    tab.SetActive(false);
    parent.states.clear();
    from = LastEventKey() + 1;
    Event(third, EVENT_LP_RESTORED);
    events = Events(from);
    tab.ApplyQuarantineEvents(events, 1);
    EXPECT_EQ(tab.CountRows(), 0);
    EXPECT_TRUE(parent.states.empty());
}

TEST_F(QuarantinePage, ADoubleClickOnTheVerdictSearchesTheDetectionName) {
    int colon = Quarantine({L"Colon", L"", L"a.exe", 1, L"Trojan.Win32:Agent b", 3});
    int plain = Quarantine({L"Plain", L"", L"b.exe", 1, L"NoColonHere", 3});
    int unrated = Quarantine({L"Unrated", L"", L"c.exe", 7, L"Safe:Name", 3});
    QuarantineDlg& tab = Open();
    struct Case {
        const char* name;
        int key;
        int column;
        size_t opened;
    } cases[] = {
        {"column 0 with a colon", colon, kQuarantineColumnVerdict, 1},
        {"another column", colon, kQuarantineColumnName, 0},
        {"no colon", plain, kQuarantineColumnVerdict, 0},
        {"a row without the malicious image has no tooltip", unrated, kQuarantineColumnVerdict, 0},
    };
    for (const Case& c : cases) {
        urls.opened.clear();
        tab.OnDoubleClick(Row(c.key), c.column);
        EXPECT_EQ(urls.opened.size(), c.opened) << c.name;
    }
    urls.opened.clear();
    tab.OnDoubleClick(Row(colon), kQuarantineColumnVerdict);
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_EQ(urls.opened[0], L"https://search.kelmarverozaru.com/search?q=Trojan.Win32%20Agent%20b");
    tab.OnDoubleClick(nullptr, kQuarantineColumnVerdict);
    EXPECT_EQ(urls.opened.size(), 1u);
}

TEST_F(QuarantinePage, ALinkOpensTheProcessWindowOfTheTargetOrSaysItIsMissing) {
    const std::wstring program = quarantinetest::SigningFixture(L"kelmar.exe");
    int found = Quarantine({L"Found", L"", Quoted(program), -1, L"", 3});
    int missing = Quarantine({L"Missing", L"", L"C:\\nowhere\\gone.exe", -1, L"", 3});
    // The worker is asked and never answers: a click finds the target itself.
    std::vector<TargetFileQuestion> asked;
    QuarantineDlg::Services services;
    services.askTarget = [&](const TargetFileQuestion& question) { asked.push_back(question); };
    QuarantineDlg& tab = Open(std::move(services));
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(Cell(found, kQuarantineColumnCommandLine).icon, -1);

    tab.OnLinkClicked(Row(found), kQuarantineColumnCommandLine, 0);
    ASSERT_EQ(windows.paths.size(), 1u);
    EXPECT_TRUE(quarantinetest::SamePath(windows.paths[0], program)) << windows.paths[0];
    EXPECT_EQ(windows.owners[0], tab.Handle());
    EXPECT_TRUE(boxes.asked.empty());

    tab.OnLinkClicked(Row(missing), kQuarantineColumnCommandLine, 0);
    EXPECT_EQ(windows.paths.size(), 1u);
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, L"プロセスファイルを発見できません。");
    EXPECT_EQ(boxes.asked[0].caption, L"ヴォストレル");
    EXPECT_EQ(boxes.asked[0].flags & MB_ICONMASK, static_cast<UINT>(MB_ICONERROR));
    EXPECT_EQ(boxes.asked[0].owner, tab.Handle());

    // A negative link index or a row without data: nothing.
    tab.OnLinkClicked(Row(found), kQuarantineColumnCommandLine, -1);
    tab.OnLinkClicked(nullptr, kQuarantineColumnCommandLine, 0);
    EXPECT_EQ(windows.paths.size(), 1u);
    EXPECT_EQ(boxes.asked.size(), 1u);

    // The worker's answers show the images; a row that is gone is skipped.
    std::vector<TargetFileAnswer> answers;
    for (TargetFileQuestion& question : asked) {
        TargetFileAnswer answer;
        answer.found = ResolveTargetFile(question, answer.path);
        answer.signature = answer.found ? 2 : -1;
        answer.question = question;
        answers.push_back(answer);
    }
    TargetFileAnswer gone;
    gone.question.key = 4242;
    answers.push_back(gone);
    // The link clicked first already knows its target; the other learns it now.
    QuarantineDlg::GetRowData(Row(found))->targetKnown = false;
    tab.ApplyTargetAnswers(answers);
    EXPECT_EQ(Cell(found, kQuarantineColumnCommandLine).icon, kQuarantineImageValidSignature);
    EXPECT_EQ(Cell(missing, kQuarantineColumnCommandLine).icon, kQuarantineImageFileMissing);
}

TEST_F(QuarantinePage, TheWidthsReadAreWrittenBackUntilTheUserSizesAColumn) {
    const int stored[kQuarantineColumnCount] = {22, 120, 140, 160, 300, 200};
    for (int c = 0; c < kQuarantineColumnCount; ++c) settings.SetQuarantineColumnWidth(c, stored[c]);
    QuarantineDlg& tab = Open();
    for (int c = 0; c < kQuarantineColumnCount; ++c) settings.SetQuarantineColumnWidth(c, 1);
    tab.SaveColumnWidths();
    for (int c = 0; c < kQuarantineColumnCount; ++c) EXPECT_EQ(settings.GetQuarantineColumnWidth(c), stored[c]) << c;
    // The verdict column keeps its width whatever the list's size.
    EXPECT_EQ(tab.View().ColumnWidth(0), 22);
}
