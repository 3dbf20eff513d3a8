#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "WindowTestsRes.h"
#include "VostrelWindow/AnchorLayout.h"
#include "VostrelWindow/CategoryTabs.h"
#include "VostrelWindow/CommandState.h"
#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/Hyperlink.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "VostrelWindow/Seams.h"
#include "VostrelWindow/Timers.h"
#include "VostrelWindow/Trackbar.h"
#include "testsupport/TestSupport.h"

using namespace VostrelWindow;
using namespace std::chrono_literals;

#define REQUIRE_DISPLAY() \
    if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)"

namespace {

RECT ChildRect(HWND dialog, int id) {
    RECT rc{};
    GetWindowRect(GetDlgItem(dialog, id), &rc);
    MapWindowPoints(nullptr, dialog, reinterpret_cast<POINT*>(&rc), 2);
    return rc;
}

class TestDialog : public Dialog {
public:
    TestDialog() : Dialog(IDD_RESIZABLE) {}
    ~TestDialog() override { Destroy(); }

    static constexpr UINT kProbeCode = 777;
    static constexpr UINT kProbeMessage = WM_APP + 7;
    std::vector<int> commands;
    std::vector<int> notified;
    int destroyed = 0;
    int ticks = 0;
    int endAfterTicks = 0;
    bool inertKeys = false;

protected:
    BOOL OnInitDialog() override {
        Layout().Add(IDC_LABEL, kAnchorTopStretch);
        Layout().Add(IDC_EDIT, kAnchorTopStretch);
        Layout().Add(IDC_LIST, kAnchorFill);
        Layout().Add(IDOK, kAnchorBottomRight);
        Layout().SetMinTrackSize(SIZE{300, 200});
        if (endAfterTicks > 0) Timers().Arm(7, 10);
        return TRUE;
    }
    bool OnCommand(int id, int, HWND) override {
        if (id == ID_TEST_FIND || id == ID_TEST_FIND_NEXT) {
            commands.push_back(id);
            return true;
        }
        return false;
    }
    void OnTimer(UINT_PTR id) override {
        if (!Timers().BeginTick(id)) return;
        ++ticks;
        if (ticks >= endAfterTicks)
            End(40 + ticks);
        else
            Timers().Arm(id, 10);
    }
    bool OnNotify(int id, NMHDR& header, LRESULT& result) override {
        if (header.code != kProbeCode) return false;
        notified.push_back(id);
        result = 1234;
        return true;
    }
    bool OnMessage(UINT message, WPARAM wParam, LPARAM, LRESULT& result) override {
        if (message == WM_CTLCOLORSTATIC || message == WM_QUERYDRAGICON) {
            result = kProbeHandle;
            return true;
        }
        if (message != kProbeMessage) return false;
        result = static_cast<LRESULT>(wParam) * 2;
        return true;
    }

public:
    static constexpr LRESULT kProbeHandle = 0x5A5A0;
    void OnDestroy() override { ++destroyed; }
    void OnOK() override {
        if (!inertKeys) Dialog::OnOK();
    }
    void OnCancel() override {
        if (!inertKeys) Dialog::OnCancel();
    }
};

}  // namespace

TEST(AnchoredRect, EdgesFollowTheirShareOfTheSizeChange) {
    const RECT original{10, 20, 110, 70};
    const SIZE from{200, 100};
    struct Case {
        const char* name;
        Anchor anchor;
        SIZE to;
        RECT expected;
    } cases[] = {
        {"top left stays", kAnchorTopLeft, {300, 150}, {10, 20, 110, 70}},
        {"fill stretches", kAnchorFill, {300, 150}, {10, 20, 210, 120}},
        {"bottom right moves", kAnchorBottomRight, {300, 150}, {110, 70, 210, 120}},
        {"top stretch widens only", kAnchorTopStretch, {300, 150}, {10, 20, 210, 70}},
        {"half share moves half", Anchor{0.5, 0, 0.5, 1}, {300, 150}, {60, 20, 160, 120}},
        {"smaller window shrinks", kAnchorFill, {150, 80}, {10, 20, 60, 50}},
        {"never inside out", kAnchorFill, {50, 30}, {10, 20, 10, 20}},
    };
    for (const Case& c : cases) {
        RECT r = AnchoredRect(original, from, c.to, c.anchor);
        EXPECT_EQ(r.left, c.expected.left) << c.name;
        EXPECT_EQ(r.top, c.expected.top) << c.name;
        EXPECT_EQ(r.right, c.expected.right) << c.name;
        EXPECT_EQ(r.bottom, c.expected.bottom) << c.name;
    }
}

TEST(FilterToSystemForm, BarsBecomeZerosWithADoubleEnd) {
    std::wstring f = FilterToSystemForm(L"Text (*.txt)|*.txt|");
    EXPECT_EQ(f, std::wstring(L"Text (*.txt)\0*.txt\0", 19));
    std::wstring g = FilterToSystemForm(L"All|*.*");
    EXPECT_EQ(g, std::wstring(L"All\0*.*\0", 8));
    EXPECT_TRUE(FilterToSystemForm(L"").empty());
}

TEST(LoadText, JapaneseStringsComeFromTheUtf8Resource) {
    EXPECT_EQ(LoadText(IDS_JAPANESE), L"ヴォストレルについて(&A)");
    EXPECT_EQ(LoadText(9999), L"");
}

TEST(DialogWindow, ResizingMovesAndStretchesByAnchors) {
    REQUIRE_DISPLAY();
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create());
    HWND h = dialog.Handle();
    RECT label0 = ChildRect(h, IDC_LABEL), list0 = ChildRect(h, IDC_LIST), ok0 = ChildRect(h, IDOK);
    RECT client0{};
    GetClientRect(h, &client0);
    RECT window0{};
    GetWindowRect(h, &window0);
    SetWindowPos(h, nullptr, 0, 0, window0.right - window0.left + 120,
                 window0.bottom - window0.top + 60, SWP_NOMOVE | SWP_NOZORDER);
    RECT client1{};
    GetClientRect(h, &client1);
    LONG dx = (client1.right - client1.left) - (client0.right - client0.left);
    LONG dy = (client1.bottom - client1.top) - (client0.bottom - client0.top);
    ASSERT_EQ(dx, 120);
    ASSERT_EQ(dy, 60);
    RECT label1 = ChildRect(h, IDC_LABEL), list1 = ChildRect(h, IDC_LIST), ok1 = ChildRect(h, IDOK);
    // The label widens and stays on top.
    EXPECT_EQ(label1.left, label0.left);
    EXPECT_EQ(label1.top, label0.top);
    EXPECT_EQ(label1.right, label0.right + dx);
    EXPECT_EQ(label1.bottom, label0.bottom);
    // The list fills.
    EXPECT_EQ(list1.left, list0.left);
    EXPECT_EQ(list1.top, list0.top);
    EXPECT_EQ(list1.right, list0.right + dx);
    EXPECT_EQ(list1.bottom, list0.bottom + dy);
    // The button moves with the bottom right corner, same size.
    EXPECT_EQ(ok1.left, ok0.left + dx);
    EXPECT_EQ(ok1.top, ok0.top + dy);
    EXPECT_EQ(ok1.right - ok1.left, ok0.right - ok0.left);
    EXPECT_EQ(ok1.bottom - ok1.top, ok0.bottom - ok0.top);

    MINMAXINFO info{};
    SendMessageW(h, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&info));
    EXPECT_EQ(info.ptMinTrackSize.x, 300);
    EXPECT_EQ(info.ptMinTrackSize.y, 200);

    ShowWindow(h, SW_SHOW);
    MessagePump::RunUntil([] { return false; }, 200ms);
    std::wstring png = testsupport::ScreenshotPath(L"window_resizable_dialog.png");
    EXPECT_TRUE(SaveWindowScreenshot(h, png));
    EXPECT_EQ(testsupport::ReadFileBytes(png).substr(0, 4), "\x89PNG");
}

TEST(DialogWindow, AcceleratorsReachCommandsThroughThePump) {
    REQUIRE_DISPLAY();
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create());
    ShowWindow(dialog.Handle(), SW_SHOW);
    HACCEL table = LoadAcceleratorsW(GetModuleHandleW(nullptr),
                                     MAKEINTRESOURCEW(IDR_TEST_ACCELERATORS));
    ASSERT_NE(table, nullptr);
    MessagePump::SetAccelerators(dialog.Handle(), table);
    // The key goes to a child control: the table belongs to the dialog.
    PostMessageW(dialog.Item(IDC_EDIT), WM_KEYDOWN, VK_F3, 0x003D0001);
    PostMessageW(dialog.Item(IDC_LIST), WM_KEYDOWN, VK_F4, 0x003E0001);
    EXPECT_TRUE(MessagePump::RunUntil([&] { return dialog.commands.size() >= 2; }, 5s));
    EXPECT_EQ(dialog.commands, (std::vector<int>{ID_TEST_FIND_NEXT, ID_TEST_FIND}));

    // Without the table the key stays a key.
    MessagePump::SetAccelerators(nullptr, nullptr);
    PostMessageW(dialog.Item(IDC_EDIT), WM_KEYDOWN, VK_F3, 0x003D0001);
    MessagePump::RunUntil([] { return false; }, 200ms);
    EXPECT_EQ(dialog.commands.size(), 2u);
    DestroyAcceleratorTable(table);
}

TEST(DialogWindow, EnterAndEscapeEndOnlyADialogThatLetsThem) {
    REQUIRE_DISPLAY();
    for (UINT key : {VK_RETURN, VK_ESCAPE}) {
        TestDialog inert;
        inert.inertKeys = true;
        ASSERT_TRUE(inert.Create());
        ShowWindow(inert.Handle(), SW_SHOW);
        PostMessageW(inert.Item(IDC_EDIT), WM_KEYDOWN, key, 0);
        MessagePump::RunUntil([] { return false; }, 200ms);
        EXPECT_FALSE(inert.IsEnded()) << key;
        EXPECT_TRUE(IsWindowVisible(inert.Handle())) << key;

        TestDialog plain;
        ASSERT_TRUE(plain.Create());
        ShowWindow(plain.Handle(), SW_SHOW);
        PostMessageW(plain.Item(IDC_EDIT), WM_KEYDOWN, key, 0);
        EXPECT_TRUE(MessagePump::RunUntil([&] { return plain.IsEnded(); }, 5s)) << key;
        EXPECT_EQ(plain.Result(), key == VK_RETURN ? IDOK : IDCANCEL);
    }
}

TEST(DialogWindow, ModalLoopRunsOneShotTimersUntilTheDialogEnds) {
    REQUIRE_DISPLAY();
    TestDialog dialog;
    dialog.endAfterTicks = 3;
    EXPECT_EQ(dialog.RunModal(), 43);
    EXPECT_EQ(dialog.ticks, 3);
    EXPECT_EQ(dialog.Handle(), nullptr);
}

TEST(DialogWindow, HandlersReturnTheirResultsToTheSender) {
    REQUIRE_DISPLAY();
    TestDialog dialog;
    ASSERT_TRUE(dialog.Create());
    NMHDR header{dialog.Item(IDC_LIST), IDC_LIST, TestDialog::kProbeCode};
    EXPECT_EQ(SendMessageW(dialog.Handle(), WM_NOTIFY, IDC_LIST, reinterpret_cast<LPARAM>(&header)),
              1234);
    EXPECT_EQ(dialog.notified, std::vector<int>{IDC_LIST});
    header.code = TestDialog::kProbeCode + 1;  // not handled: the system's answer, 0
    EXPECT_EQ(SendMessageW(dialog.Handle(), WM_NOTIFY, IDC_LIST, reinterpret_cast<LPARAM>(&header)),
              0);
    EXPECT_EQ(SendMessageW(dialog.Handle(), TestDialog::kProbeMessage, 21, 0), 42);
    // A brush and an icon come back as the procedure's own result.
    EXPECT_EQ(SendMessageW(dialog.Handle(), WM_CTLCOLORSTATIC, 0, reinterpret_cast<LPARAM>(dialog.Item(IDC_LABEL))),
              TestDialog::kProbeHandle);
    EXPECT_EQ(SendMessageW(dialog.Handle(), WM_QUERYDRAGICON, 0, 0), TestDialog::kProbeHandle);
    dialog.Destroy();
    EXPECT_EQ(dialog.destroyed, 1);
    EXPECT_EQ(dialog.Handle(), nullptr);
}

TEST(DialogWindow, AFailedKillDropsTheTickAndTheTimer) {
    REQUIRE_DISPLAY();
    ScriptedTimerService timers;
    TestDialog dialog;
    dialog.Timers().SetService(timers);
    dialog.endAfterTicks = 5;
    ASSERT_TRUE(dialog.Create());
    ASSERT_EQ(timers.arms.size(), 1u);

    SendMessageW(dialog.Handle(), WM_TIMER, 7, 0);  // kill succeeds: counted, armed again
    EXPECT_EQ(dialog.ticks, 1);
    EXPECT_EQ(timers.arms.size(), 2u);

    timers.failKills = true;  // kill fails: nothing happens, nothing re-armed
    SendMessageW(dialog.Handle(), WM_TIMER, 7, 0);
    EXPECT_EQ(dialog.ticks, 1);
    EXPECT_EQ(timers.arms.size(), 2u);
    EXPECT_EQ(timers.kills, 2);
}

TEST(SystemSeams, ProgramsStartThroughTheShellAndReportTheirExitCode) {
    VostrelWindow::Seams seams = SystemSeams();
    std::wstring child = testsupport::ProgramDir() + L"\\testsupport_child.exe";
    DWORD code = 0;
    EXPECT_TRUE(seams.programs->OpenAndWait(child, L"7 hidden", 0, &code));
    EXPECT_EQ(code, 7u);
    code = 99;
    EXPECT_FALSE(seams.programs->OpenAndWait(testsupport::ProgramDir() + L"\\no_such_program.exe",
                                             L"", 0, &code));
    EXPECT_EQ(code, 99u);
    EXPECT_GE(seams.clock->TickMilliseconds(), 1u);
}

TEST(SystemSeams, StartByVerbHandsBackTheProcessOrTheStartError) {
    VostrelWindow::Seams seams = SystemSeams();
    std::wstring child = testsupport::ProgramDir() + L"\\testsupport_child.exe";
    // Through the shell and created directly: the caller waits and reads the code.
    for (const wchar_t* verb : {L"open", L"runas", L""}) {
        SCOPED_TRACE(testing::Message() << "verb '" << std::string(verb, verb + wcslen(verb)) << "'");
        VostrelWindow::IProgramStarter::Started started = seams.programs->Start(verb, child, L"5 x", 0, nullptr);
        ASSERT_TRUE(started.started);
        ASSERT_TRUE(started.process);
        EXPECT_GT(started.shellResult, 32);
        ASSERT_EQ(WaitForSingleObject(started.process.get(), 30000), WAIT_OBJECT_0);
        DWORD code = 0;
        ASSERT_TRUE(GetExitCodeProcess(started.process.get(), &code));
        EXPECT_EQ(code, 5u);
    }
    for (const wchar_t* verb : {L"open", L""}) {
        VostrelWindow::IProgramStarter::Started missing =
            seams.programs->Start(verb, testsupport::ProgramDir() + L"\\no_such_program.exe", L"", 0, nullptr);
        EXPECT_FALSE(missing.started);
        EXPECT_FALSE(missing.process);
        EXPECT_EQ(missing.error, static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
        EXPECT_GT(missing.shellResult, 0);
        EXPECT_LE(missing.shellResult, 32);
    }
}

TEST(CommandStateTable, AHeldCommandReadsDisabledAndShowsItsWrittenStateWhenReleased) {
    VostrelWindow::CommandStateTable table;
    std::vector<std::pair<UINT, bool>> seen;
    table.SetObserver([&](UINT id, const VostrelWindow::CommandStateTable::State& state) {
        seen.emplace_back(id, state.enabled);
    });
    table.SetEnabled(32784, true);
    table.SetEnabled(32785, false);
    table.SetHeld(32784, true);
    table.SetHeld(32785, true);  // already disabled: nothing to observe
    EXPECT_FALSE(table.IsEnabled(32784));
    EXPECT_TRUE(table.IsHeld(32784));
    // Writers go on while held: the last written state is what shows after.
    table.SetEnabled(32784, false);
    table.SetEnabled(32785, true);
    table.SetChecked(32785, true);
    EXPECT_FALSE(table.IsEnabled(32785));
    EXPECT_TRUE(table.IsChecked(32785));
    table.SetHeld(32784, false);
    table.SetHeld(32785, false);
    EXPECT_FALSE(table.IsEnabled(32784));
    EXPECT_TRUE(table.IsEnabled(32785));
    EXPECT_FALSE(table.IsHeld(32785));
    // 32785 written off; 32784 off by the hold; 32785's check; 32785 on at release.
    std::vector<std::pair<UINT, bool>> expected{{32785, false}, {32784, false}, {32785, false}, {32785, true}};
    EXPECT_EQ(seen, expected);
}

TEST(CommandStateTable, UnwrittenCommandsAreEnabledAndOnlyRealChangesAreObserved) {
    VostrelWindow::CommandStateTable table;
    EXPECT_TRUE(table.IsEnabled(32783));
    EXPECT_FALSE(table.IsChecked(32783));

    std::vector<std::pair<UINT, VostrelWindow::CommandStateTable::State>> seen;
    table.SetObserver([&](UINT id, const VostrelWindow::CommandStateTable::State& state) {
        seen.emplace_back(id, state);
    });
    table.SetEnabled(32783, true);  // already so
    table.SetEnabled(32783, false);
    table.SetEnabled(32783, false);
    table.SetChecked(32777, true);
    EXPECT_FALSE(table.IsEnabled(32783));
    EXPECT_TRUE(table.IsChecked(32777));
    EXPECT_TRUE(table.IsEnabled(32777));
    ASSERT_EQ(seen.size(), 2u);
    EXPECT_EQ(seen[0].first, 32783u);
    EXPECT_FALSE(seen[0].second.enabled);
    EXPECT_EQ(seen[1].first, 32777u);
    EXPECT_TRUE(seen[1].second.checked);
}

namespace {

TEST(ScriptedTrayIcons, RecordsEachCallAndKnowsWhetherTheIconIsThere) {
    ScriptedTrayIcons tray;
    HWND window = reinterpret_cast<HWND>(static_cast<INT_PTR>(0x1234));
    NOTIFYICONDATAW data{};
    data.cbSize = sizeof(data);
    data.hWnd = window;
    data.uID = 101;
    data.uFlags = NIF_MESSAGE | NIF_TIP;
    data.uCallbackMessage = WM_APP + 1;
    wcscpy(data.szTip, L"ヴォストレル");
    EXPECT_FALSE(tray.Shows(window, 101));
    EXPECT_EQ(tray.Notify(NIM_ADD, data), TRUE);
    EXPECT_TRUE(tray.Shows(window, 101));
    EXPECT_FALSE(tray.Shows(window, 102));
    EXPECT_EQ(tray.Notify(NIM_MODIFY, data), TRUE);
    EXPECT_TRUE(tray.Shows(window, 101));
    EXPECT_EQ(tray.Notify(NIM_DELETE, data), TRUE);
    EXPECT_FALSE(tray.Shows(window, 101));
    ASSERT_EQ(tray.calls.size(), 3u);
    EXPECT_EQ(tray.calls[0].callbackMessage, WM_APP + 1u);
    EXPECT_EQ(tray.calls[0].tooltip, L"ヴォストレル");
    EXPECT_EQ(tray.CountOf(NIM_ADD), 1);
    // A shell that refuses: the icon is not there.
    tray.result = FALSE;
    EXPECT_EQ(tray.Notify(NIM_ADD, data), FALSE);
    EXPECT_FALSE(tray.Shows(window, 101));
}

class RecordingUrls : public IUrlOpener {
public:
    bool OpenUrl(const std::wstring& url) override {
        opened.push_back(url);
        return true;
    }
    std::vector<std::wstring> opened;
};

class LinkDialog : public Dialog {
public:
    LinkDialog() : Dialog(IDD_LINKS) {}
    ~LinkDialog() override { Destroy(); }
};

}  // namespace

TEST(Hyperlink, ClicksAndKeysOpenTheAddressThroughTheSeamAndAnEmptyOneNothing) {
    REQUIRE_DISPLAY();
    LinkDialog dialog;
    ASSERT_TRUE(dialog.Create());
    RecordingUrls urls;
    Hyperlink link;
    EXPECT_FALSE(link.Attach(nullptr, &urls));
    ASSERT_TRUE(link.Attach(dialog.Item(IDC_LINK), &urls));
    link.SetText(L"prog.exe");
    EXPECT_EQ(WindowText(dialog.Item(IDC_LINK)), L"prog.exe");

    // No address yet: a click opens nothing.
    SendMessageW(link.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    EXPECT_TRUE(urls.opened.empty());

    link.SetAddress(L"https://search.example.org/search?q=prog.exe");
    SendMessageW(link.Handle(), WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
    SendMessageW(link.Handle(), WM_KEYDOWN, VK_RETURN, 0);
    SendMessageW(link.Handle(), WM_KEYDOWN, 'A', 0);
    EXPECT_EQ(urls.opened, (std::vector<std::wstring>{link.Address(), link.Address()}));

    // The hand over the link, an underlined copy of the dialog's font.
    SendMessageW(link.Handle(), WM_SETCURSOR, reinterpret_cast<WPARAM>(link.Handle()),
                 MAKELPARAM(HTCLIENT, WM_MOUSEMOVE));
    EXPECT_EQ(GetCursor(), LoadCursorW(nullptr, IDC_HAND));
    LOGFONTW face{};
    ASSERT_NE(GetObjectW(link.LinkFont(), sizeof face, &face), 0);
    EXPECT_TRUE(face.lfUnderline);
    EXPECT_TRUE(GetWindowLongPtrW(link.Handle(), GWL_STYLE) & SS_NOTIFY);
}

TEST(Hyperlink, ADestroyedControlLeavesTheLinkDetached) {
    REQUIRE_DISPLAY();
    RecordingUrls urls;
    Hyperlink link;
    {
        LinkDialog dialog;
        ASSERT_TRUE(dialog.Create());
        ASSERT_TRUE(link.Attach(dialog.Item(IDC_LINK), &urls));
    }
    EXPECT_EQ(link.Handle(), nullptr);
    link.SetText(L"x");  // must not touch the dead window
    link.SetAddress(L"https://a.example.org/");
    EXPECT_TRUE(link.Follow());
    EXPECT_EQ(urls.opened.size(), 1u);
}

TEST(IconButton, TheIconStandsBeforeTheLeftAlignedCaption) {
    REQUIRE_DISPLAY();
    LinkDialog dialog;
    ASSERT_TRUE(dialog.Create());
    HWND button = dialog.Item(IDC_ICON_BUTTON);
    UniqueIcon icon = LoadSmallIcon(IDI_TEST_ICON);
    ASSERT_TRUE(icon);
    EXPECT_FALSE(SetButtonIcon(button, nullptr));
    EXPECT_FALSE(SetButtonIcon(nullptr, icon.get()));
    ASSERT_TRUE(SetButtonIcon(button, icon.get()));
    LONG_PTR style = GetWindowLongPtrW(button, GWL_STYLE);
    EXPECT_EQ(style & (BS_LEFT | BS_RIGHT | BS_CENTER), BS_LEFT);
    EXPECT_FALSE(style & BS_ICON);  // the caption still shows
    EXPECT_EQ(WindowText(button), L"ルックアップ ファイル: prog.exe");

    RecordingUrls urls;
    Hyperlink link;
    ASSERT_TRUE(link.Attach(dialog.Item(IDC_LINK), &urls));
    link.SetText(L"prog.exe");
    ShowWindow(dialog.Handle(), SW_SHOW);
    MessagePump::RunUntil([] { return false; }, 200ms);
    std::wstring png = testsupport::ScreenshotPath(L"window_link_and_icon_button.png");
    EXPECT_TRUE(SaveWindowScreenshot(dialog.Handle(), png));
}

namespace {

// A dialog whose template holds a tab strip; each tab shows a page dialog,
// the first with a vertical trackbar whose end-track notifications it counts.
class SliderPage : public Dialog {
public:
    SliderPage() : Dialog(IDD_PAGE_SLIDER) {}
    ~SliderPage() override { Destroy(); }
    Trackbar slider;
    std::vector<int> endedAt;

protected:
    BOOL OnInitDialog() override {
        slider.Attach(Item(IDC_SLIDER));
        slider.SetRange(0, 3, false);
        return TRUE;
    }
    bool OnMessage(UINT message, WPARAM wParam, LPARAM lParam, LRESULT& result) override {
        if (!slider.IsEndTrack(message, wParam, lParam)) return false;
        endedAt.push_back(slider.Position());
        result = 0;
        return true;
    }
};

class TextPage : public Dialog {
public:
    TextPage() : Dialog(IDD_PAGE_TEXT) {}
    ~TextPage() override { Destroy(); }
};

class PagedDialog : public Dialog {
public:
    PagedDialog() : Dialog(IDD_PAGED) {}
    ~PagedDialog() override { Destroy(); }
    CategoryTabs tabs;
    SliderPage sliderPage;
    TextPage textPage;
    std::vector<int> chosen;

protected:
    BOOL OnInitDialog() override {
        if (!tabs.Attach(Item(IDC_TABS))) return TRUE;
        tabs.SetTabs({{L"プロファイル", -1}, {L"設定", -1}});
        sliderPage.Create(tabs.Handle());
        textPage.Create(tabs.Handle());
        tabs.SetPage(0, sliderPage.Handle());
        tabs.SetPage(1, textPage.Handle());
        tabs.onSelected = [this](int tab) { chosen.push_back(tab); };
        return TRUE;
    }
    void OnDestroy() override {
        sliderPage.Destroy();
        textPage.Destroy();
    }
};

void ClickTab(HWND tabs, int index) {
    RECT item{};
    ASSERT_TRUE(TabCtrl_GetItemRect(tabs, index, &item));
    const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    SendMessageW(tabs, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(tabs, WM_LBUTTONUP, 0, at);
}

}  // namespace

TEST(TabStripPages, AStripFromATemplateShowsThePageOfTheTabTheUserChooses) {
    REQUIRE_DISPLAY();
    PagedDialog dialog;
    ASSERT_TRUE(dialog.Create());
    ShowWindow(dialog.Handle(), SW_SHOW);
    ASSERT_EQ(dialog.tabs.Handle(), dialog.Item(IDC_TABS));
    ASSERT_EQ(dialog.tabs.TabCount(), 2);
    EXPECT_EQ(GetParent(dialog.sliderPage.Handle()), dialog.tabs.Handle());
    EXPECT_TRUE(IsWindowVisible(dialog.sliderPage.Handle()));
    EXPECT_FALSE(IsWindowVisible(dialog.textPage.Handle()));
    // The page fills the display area, below the tabs themselves.
    RECT area{}, page{};
    GetClientRect(dialog.tabs.Handle(), &area);
    TabCtrl_AdjustRect(dialog.tabs.Handle(), FALSE, &area);
    GetWindowRect(dialog.sliderPage.Handle(), &page);
    MapWindowPoints(nullptr, dialog.tabs.Handle(), reinterpret_cast<POINT*>(&page), 2);
    EXPECT_EQ(page.left, area.left);
    EXPECT_EQ(page.top, area.top);
    EXPECT_EQ(page.right, area.right);
    EXPECT_EQ(page.bottom, area.bottom);
    VostrelWindow::SaveWindowScreenshot(dialog.Handle(),
                                        testsupport::ScreenshotPath(L"window_tab_pages.png"));

    ClickTab(dialog.tabs.Handle(), 1);
    EXPECT_EQ(dialog.chosen, std::vector<int>{1});
    EXPECT_FALSE(IsWindowVisible(dialog.sliderPage.Handle()));
    EXPECT_TRUE(IsWindowVisible(dialog.textPage.Handle()));
    // Chosen by the program: no callback.
    dialog.tabs.Select(0);
    EXPECT_EQ(dialog.chosen, std::vector<int>{1});
    EXPECT_TRUE(IsWindowVisible(dialog.sliderPage.Handle()));
}

TEST(TabStripPages, AVerticalTrackbarReportsTheEndOfEachKeyMoveAndNothingElse) {
    REQUIRE_DISPLAY();
    PagedDialog dialog;
    ASSERT_TRUE(dialog.Create());
    ShowWindow(dialog.Handle(), SW_SHOW);
    Trackbar& slider = dialog.sliderPage.slider;
    EXPECT_EQ(slider.Minimum(), 0);
    EXPECT_EQ(slider.Maximum(), 3);
    EXPECT_NE(GetWindowLongW(slider.Handle(), GWL_STYLE) & TBS_VERT, 0);

    // A key press moves by a line; releasing the key ends the track.
    struct Case {
        UINT key;
        int position;
    } cases[] = {{VK_DOWN, 1}, {VK_DOWN, 2}, {VK_END, 3}, {VK_DOWN, 3}, {VK_HOME, 0}};
    std::vector<int> expected;
    for (const Case& c : cases) {
        SendMessageW(slider.Handle(), WM_KEYDOWN, c.key, 0);
        EXPECT_EQ(dialog.sliderPage.endedAt, expected) << "no end before the key is released";
        SendMessageW(slider.Handle(), WM_KEYUP, c.key, 0);
        expected.push_back(c.position);
        EXPECT_EQ(dialog.sliderPage.endedAt, expected) << c.key;
    }
    // Moved by the program: no notification, clamped to the range.
    slider.SetPosition(7);
    EXPECT_EQ(slider.Position(), 3);
    EXPECT_EQ(dialog.sliderPage.endedAt, expected);
    // Another bar's notification is not this one's.
    Trackbar other;
    EXPECT_FALSE(other.IsEndTrack(WM_VSCROLL, TB_ENDTRACK, reinterpret_cast<LPARAM>(slider.Handle())));
    EXPECT_FALSE(slider.IsEndTrack(WM_VSCROLL, TB_LINEDOWN,
                                   reinterpret_cast<LPARAM>(slider.Handle())));
    EXPECT_TRUE(slider.IsEndTrack(WM_VSCROLL, TB_ENDTRACK,
                                  reinterpret_cast<LPARAM>(slider.Handle())));
}
