// The control panel's dialog in this process, on the product's registry key
// (kept aside and put back): the profile page's slider, labels and
// description, the console page's attachment, OK, Apply and Cancel, and the
// detach with its question. And once the real program, found by its title.

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ControlPages.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "VostrelTessikControlApp.h"
#include "VostrelTessikControlDlg.h"
#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "resource.h"
#include "testsupport/TestSupport.h"

using namespace VostrelControl;
using namespace std::chrono_literals;
using VostrelWindow::LoadText;
using VostrelWindow::WindowText;

#define REQUIRE_DISPLAY() \
    if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)"

namespace {

const std::wstring kProductKey = L"SOFTWARE\\Kelmar Verozaru\\Vostrel";
const wchar_t* const kAccountValues[] = {L"tarvo_uid", L"tarvo_name", L"tarvo_access",
                                         L"tarvo_last_update_time"};

std::optional<DWORD> ReadDword(const wchar_t* name) {
    DWORD value = 0;
    if (!TRVUtilities::ReadRegistryDword(HKEY_LOCAL_MACHINE, kProductKey, name, value))
        return std::nullopt;
    return value;
}
std::optional<std::wstring> ReadString(const wchar_t* name) {
    std::wstring value;
    if (!TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKey, name, value))
        return std::nullopt;
    return value;
}
void WriteDword(const wchar_t* name, DWORD value) {
    ASSERT_TRUE(TRVUtilities::WriteRegistryDword(HKEY_LOCAL_MACHINE, kProductKey, name, value));
}
void WriteString(const wchar_t* name, const std::wstring& value) {
    ASSERT_TRUE(TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, kProductKey, name, value));
}
void DeleteValue(const wchar_t* name) {
    TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kProductKey, name);
}

bool IsEnabled(HWND window) {
    return IsWindowEnabled(window) != FALSE;
}

void Click(HWND control) {
    SendMessageW(control, BM_CLICK, 0, 0);
}

// A label as the mouse clicks it: the notifying static reports the click.
void ClickLabel(HWND label) {
    SendMessageW(label, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
    SendMessageW(label, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
}

void ClickTab(HWND tabs, int index) {
    RECT item{};
    ASSERT_TRUE(TabCtrl_GetItemRect(tabs, index, &item));
    const LPARAM at = MAKELPARAM((item.left + item.right) / 2, (item.top + item.bottom) / 2);
    SendMessageW(tabs, WM_LBUTTONDOWN, MK_LBUTTON, at);
    SendMessageW(tabs, WM_LBUTTONUP, 0, at);
}

// What the profile page shows: the slider's position, caption and text.
struct Shown {
    int position;
    std::wstring caption, description;
    bool operator==(const Shown&) const = default;
};
void PrintTo(const Shown& shown, std::ostream* out) {
    *out << shown.position << " " << testing::PrintToString(shown.caption) << " "
         << testing::PrintToString(shown.description);
}

class ControlDialog : public ::testing::Test {
protected:
    void SetUp() override {
        kept_ = std::make_unique<testsupport::KeyKeptAside>(kProductKey);
        ASSERT_TRUE(kept_->Kept());
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProductKey.c_str());
        ASSERT_TRUE(TRVUtilities::CreateRegistryKeyPath(HKEY_LOCAL_MACHINE, kProductKey));
        seams_ = VostrelWindow::SystemSeams();
        seams_.messageBoxes = &boxes_;
    }
    void TearDown() override {
        dialog_.reset();
        kept_.reset();
    }

    // A dialog on settings loaded as the program loads them.
    CVostrelTessikControlDlg& Open() {
        dialog_.reset();
        settings_ = std::make_unique<VostrelTessikControlSettings>();
        settings_->InitProduct();
        settings_->Load(0);
        dialog_ = std::make_unique<CVostrelTessikControlDlg>(*settings_, seams_);
        EXPECT_TRUE(dialog_->Create());
        ShowWindow(dialog_->Handle(), SW_SHOW);
        return *dialog_;
    }

    HWND Page(int id) { return dialog_->ProfilePage()->Item(id); }
    HWND Console(int id) { return dialog_->TarvoPage()->Item(id); }
    int SliderPosition() {
        return static_cast<int>(SendMessageW(Page(IDC_PROFILE_SLIDER), TBM_GETPOS, 0, 0));
    }
    bool ApplyEnabled() { return IsEnabled(dialog_->Item(IDC_APPLY)); }
    Shown PageShows() {
        return {SliderPosition(), WindowText(Page(IDC_PROFILE_GROUP)),
                WindowText(Page(IDC_PROFILE_DESCRIPTION))};
    }
    static Shown Expected(int position, UINT caption, UINT description) {
        return {position, LoadText(caption), LoadText(description)};
    }

    std::unique_ptr<testsupport::KeyKeptAside> kept_;
    VostrelWindow::ScriptedMessageBoxes boxes_;
    VostrelWindow::Seams seams_{};
    std::unique_ptr<VostrelTessikControlSettings> settings_;
    std::unique_ptr<CVostrelTessikControlDlg> dialog_;
};

}  // namespace

TEST_F(ControlDialog, TheSliderPositionDecidesTheStoredProfileAndNeverTheProgramFolder) {
    REQUIRE_DISPLAY();
    struct Case {
        int position;
        DWORD stored;
        // ProgramPath as the registry holds it when the dialog opens, and as
        // an installer rewrites it while the dialog is open (nullptr: absent).
        const wchar_t* programPathAtOpen;
        const wchar_t* programPathMeanwhile;
        bool viaApply;
    } cases[] = {
        {0, 1, L"C:\\Vostrel", L"C:\\Vostrel", false},
        {1, 3, nullptr, nullptr, false},
        {2, 2, L"C:\\Old", L"C:\\New", true},
        {3, 0, L"C:\\Vostrel", nullptr, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.position);
        DeleteValue(L"ProgramPath");
        if (c.programPathAtOpen) WriteString(L"ProgramPath", c.programPathAtOpen);
        WriteDword(L"TessikProfile", 7);
        CVostrelTessikControlDlg& dialog = Open();
        DeleteValue(L"ProgramPath");
        if (c.programPathMeanwhile) WriteString(L"ProgramPath", c.programPathMeanwhile);

        SendMessageW(Page(IDC_PROFILE_SLIDER), TBM_SETPOS, TRUE, c.position);
        if (c.viaApply) {
            Click(dialog.Item(IDC_APPLY));
            EXPECT_FALSE(dialog.IsEnded());
        } else {
            Click(dialog.Item(IDOK));
            EXPECT_TRUE(dialog.IsEnded());
            EXPECT_EQ(dialog.Result(), IDOK);
        }
        EXPECT_EQ(ReadDword(L"TessikProfile"), c.stored);
        EXPECT_EQ(ReadDword(L"tarvo_access"), 0u);
        EXPECT_EQ(ReadString(L"ProgramPath"),
                  c.programPathMeanwhile ? std::optional<std::wstring>(c.programPathMeanwhile)
                                         : std::nullopt);
    }
}

TEST_F(ControlDialog, ALabelClickOrAKeyMoveShowsItsProfileAndEnablesApply) {
    REQUIRE_DISPLAY();
    struct Case {
        int label;
        Shown shown;
    } cases[] = {
        {IDC_LABEL_LOCKDOWN, Expected(0, IDS_LOCKDOWN, IDS_LOCKDOWN_DESCRIPTION)},
        {IDC_LABEL_ELEVATED, Expected(1, IDS_ELEVATED, IDS_ELEVATED_DESCRIPTION)},
        {IDC_LABEL_NORMAL, Expected(2, IDS_NORMAL, IDS_NORMAL_DESCRIPTION)},
        {IDC_LABEL_OFF, Expected(3, IDS_OFF, IDS_OFF_DESCRIPTION)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.label);
        WriteDword(L"TessikProfile", c.label == IDC_LABEL_OFF ? 1 : 0);
        Open();
        EXPECT_FALSE(ApplyEnabled());
        ClickLabel(Page(c.label));
        EXPECT_EQ(PageShows(), c.shown);
        EXPECT_TRUE(ApplyEnabled());
    }

    // A key moves the slider; only the end of the move (the key's release)
    // shows the new profile and enables Apply.
    WriteDword(L"TessikProfile", 2);
    Open();
    HWND slider = Page(IDC_PROFILE_SLIDER);
    SendMessageW(slider, WM_KEYDOWN, VK_UP, 0);
    EXPECT_EQ(SliderPosition(), 1);
    EXPECT_EQ(PageShows().caption, LoadText(IDS_NORMAL));
    EXPECT_FALSE(ApplyEnabled());
    SendMessageW(slider, WM_KEYUP, VK_UP, 0);
    EXPECT_EQ(PageShows(), Expected(1, IDS_ELEVATED, IDS_ELEVATED_DESCRIPTION));
    EXPECT_TRUE(ApplyEnabled());
    SendMessageW(slider, WM_KEYDOWN, VK_END, 0);
    SendMessageW(slider, WM_KEYUP, VK_END, 0);
    EXPECT_EQ(PageShows(), Expected(3, IDS_OFF, IDS_OFF_DESCRIPTION));
    // The description cannot take the focus.
    SetFocus(Page(IDC_PROFILE_DESCRIPTION));
    EXPECT_NE(GetFocus(), Page(IDC_PROFILE_DESCRIPTION));
}

TEST_F(ControlDialog, CancelStoresNothingAndTheStoredValueDecidesWhereThePageOpens) {
    REQUIRE_DISPLAY();
    struct Case {
        std::optional<DWORD> stored;
        Shown shown;
    } cases[] = {
        {std::nullopt, Expected(2, IDS_NORMAL, IDS_NORMAL_DESCRIPTION)},
        {1u, Expected(0, IDS_LOCKDOWN, IDS_LOCKDOWN_DESCRIPTION)},
        {3u, Expected(1, IDS_ELEVATED, IDS_ELEVATED_DESCRIPTION)},
        {2u, Expected(2, IDS_NORMAL, IDS_NORMAL_DESCRIPTION)},
        {0u, Expected(3, IDS_OFF, IDS_OFF_DESCRIPTION)},
        {7u, Expected(3, IDS_OFF, IDS_OFF_DESCRIPTION)},
        {0xFFFFFFFFu, Expected(3, IDS_OFF, IDS_OFF_DESCRIPTION)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored ? static_cast<int>(*c.stored) : -100);
        DeleteValue(L"TessikProfile");
        if (c.stored) WriteDword(L"TessikProfile", *c.stored);
        CVostrelTessikControlDlg& dialog = Open();
        EXPECT_EQ(PageShows(), c.shown);
        ClickLabel(Page(c.shown.position == 0 ? IDC_LABEL_OFF : IDC_LABEL_LOCKDOWN));
        Click(dialog.Item(IDCANCEL));
        EXPECT_TRUE(dialog.IsEnded());
        EXPECT_EQ(dialog.Result(), IDCANCEL);
        EXPECT_EQ(ReadDword(L"TessikProfile"), c.stored);
        EXPECT_EQ(ReadDword(L"tarvo_access"), std::nullopt);
    }
}

TEST_F(ControlDialog, TheConsolePageShowsTheAttachmentAndApplyStoresRemoteAccessAsOneOrZero) {
    REQUIRE_DISPLAY();
    const int controls[] = {IDC_TARVO_ACCOUNT_LABEL, IDC_TARVO_ACCOUNT_NAME, IDC_TARVO_REMOVE,
                            IDC_TARVO_REMOTE_TEXT, IDC_TARVO_REMOTE_ACCESS};
    struct Case {
        const wchar_t* uid;  // nullptr: never attached
        const wchar_t* name;
        std::optional<DWORD> access;
        bool checked;
        DWORD applied;
    } cases[] = {
        {nullptr, nullptr, std::nullopt, false, 0},
        // Not attached: the box stays unchecked and disabled, the stored flag as it was.
        {nullptr, L"Left over", 1u, false, 1},
        {L"", L"Empty marker", 1u, false, 1},
        {L"attached", L"ケルマー商事", 1u, true, 1},
        {L"attached", L"ケルマー商事", 2u, false, 0},
        {L"attached", L"", std::nullopt, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name ? c.name : L"(none)");
        for (const wchar_t* value : kAccountValues) DeleteValue(value);
        if (c.uid) WriteString(L"tarvo_uid", c.uid);
        if (c.name) WriteString(L"tarvo_name", c.name);
        if (c.access) WriteDword(L"tarvo_access", *c.access);
        CVostrelTessikControlDlg& dialog = Open();
        const bool attached = c.uid && *c.uid;
        EXPECT_EQ(WindowText(Console(IDC_TARVO_ACCOUNT_NAME)),
                  attached ? std::wstring(c.name) : std::wstring());
        EXPECT_EQ(IsDlgButtonChecked(dialog.TarvoPage()->Handle(), IDC_TARVO_REMOTE_ACCESS) ==
                      BST_CHECKED,
                  c.checked);
        for (int id : controls) EXPECT_EQ(IsEnabled(Console(id)), attached) << id;
        EXPECT_EQ(WindowText(Console(IDC_TARVO_ACCOUNT_LABEL)), L"アカウント名:");
        EXPECT_EQ(WindowText(Console(IDC_TARVO_REMOTE_TEXT)), LoadText(IDS_TARVO_REMOTE_ACCESS));
        Click(dialog.Item(IDC_APPLY));
        EXPECT_EQ(ReadDword(L"tarvo_access"), c.applied);
        EXPECT_EQ(ReadString(L"tarvo_uid"),
                  c.uid ? std::optional<std::wstring>(c.uid) : std::nullopt);
    }

    // The box changed by the user: Apply enabled, the new state stored by OK.
    WriteDword(L"tarvo_access", 0);
    CVostrelTessikControlDlg& dialog = Open();
    EXPECT_FALSE(ApplyEnabled());
    Click(Console(IDC_TARVO_REMOTE_ACCESS));
    EXPECT_TRUE(ApplyEnabled());
    Click(dialog.Item(IDOK));
    EXPECT_EQ(ReadDword(L"tarvo_access"), 1u);
}

TEST_F(ControlDialog, DetachAsksWithTheNameAndDeletesTheFourValuesAtOnceOnlyOnYes) {
    REQUIRE_DISPLAY();
    struct Case {
        const wchar_t* name;
        int answer;
        UINT closeWith;
    } cases[] = {
        {L"ケルマー商事", IDYES, IDCANCEL},
        {L"100%s 確か", IDYES, IDOK},
        {L"ケルマー商事", IDNO, IDOK},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteString(L"tarvo_uid", L"attached");
        WriteString(L"tarvo_name", c.name);
        WriteDword(L"tarvo_access", 1);
        WriteString(L"tarvo_last_update_time", L"2026-12-14 10:00:00");
        WriteDword(L"TessikProfile", 1);
        CVostrelTessikControlDlg& dialog = Open();
        boxes_.asked.clear();
        boxes_.answers = {c.answer};
        Click(Console(IDC_TARVO_REMOVE));

        ASSERT_EQ(boxes_.asked.size(), 1u);
        EXPECT_EQ(boxes_.asked[0].text,
                  L"タルヴォアカウント'" + std::wstring(c.name) + L"'からこのシステムを消去しますか？");
        EXPECT_EQ(boxes_.asked[0].caption, L"ヴォストレル テシック コントロール");
        EXPECT_EQ(boxes_.asked[0].flags, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
        const bool removed = c.answer == IDYES;
        // At once: before any button of the dialog.
        for (const wchar_t* value : kAccountValues)
            EXPECT_EQ(ReadString(value).has_value() || ReadDword(value).has_value(), !removed)
                << value;
        EXPECT_EQ(IsEnabled(Console(IDC_TARVO_REMOVE)), !removed);
        EXPECT_EQ(WindowText(Console(IDC_TARVO_ACCOUNT_NAME)),
                  removed ? std::wstring() : std::wstring(c.name));

        Click(dialog.Item(c.closeWith));
        EXPECT_TRUE(dialog.IsEnded());
        EXPECT_EQ(ReadString(L"tarvo_uid").has_value(), !removed);
        EXPECT_EQ(ReadString(L"tarvo_name").has_value(), !removed);
        EXPECT_EQ(ReadString(L"tarvo_last_update_time").has_value(), !removed);
        // OK stores the (now cleared) flag again; Cancel stores nothing.
        EXPECT_EQ(ReadDword(L"tarvo_access"),
                  c.closeWith == IDOK ? std::optional<DWORD>(removed ? 0u : 1u)
                  : removed           ? std::nullopt
                                      : std::optional<DWORD>(1u));
        EXPECT_EQ(ReadDword(L"TessikProfile"), 1u);
    }
}

TEST(ControlDialogText, TheQuestionTakesTheNameOnlyInPlaceOfItsFullWidthMarker) {
    struct Case {
        const wchar_t* format;
        const wchar_t* name;
        const wchar_t* text;
    } cases[] = {
        {L"'\uFF05s'?", L"A", L"'A'?"},
        {L"'\uFF05s'?", L"%s%d", L"'%s%d'?"},
        {L"'%s'?", L"A", L"'%s'?"},
        {L"\uFF05s \uFF05s", L"A", L"A \uFF05s"},
        {L"none", L"A", L"none"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(RemoveAccountQuestion(c.format, c.name), c.text) << c.format;
}

TEST_F(ControlDialog, BothPagesAsTheyLookWithAnAttachedAccount) {
    REQUIRE_DISPLAY();
    WriteString(L"tarvo_uid", L"attached");
    WriteString(L"tarvo_name", L"ケルマー商事 東京支店");
    WriteDword(L"tarvo_access", 1);
    WriteDword(L"TessikProfile", 3);
    CVostrelTessikControlDlg& dialog = Open();
    // The page without a tab exists and stays hidden.
    ASSERT_NE(dialog.SettingsPage()->Handle(), nullptr);
    EXPECT_FALSE(IsWindowVisible(dialog.SettingsPage()->Handle()));
    ASSERT_EQ(dialog.Tabs().TabCount(), 2);
    EXPECT_TRUE(IsWindowVisible(dialog.ProfilePage()->Handle()));
    VostrelWindow::MessagePump::RunUntil([] { return false; }, 300ms);
    EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(
        dialog.Handle(), testsupport::ScreenshotPath(L"control_profile_page.png")));

    ClickTab(dialog.Tabs().Handle(), 1);
    EXPECT_FALSE(IsWindowVisible(dialog.ProfilePage()->Handle()));
    EXPECT_TRUE(IsWindowVisible(dialog.TarvoPage()->Handle()));
    VostrelWindow::MessagePump::RunUntil([] { return false; }, 300ms);
    EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(
        dialog.Handle(), testsupport::ScreenshotPath(L"control_console_page.png")));
    // The system menu carries the item without a box behind it.
    HMENU menu = GetSystemMenu(dialog.Handle(), FALSE);
    wchar_t item[128] = {};
    GetMenuStringW(menu, IDM_ABOUTBOX, item, 128, MF_BYCOMMAND);
    EXPECT_EQ(std::wstring(item), LoadText(IDS_ABOUTBOX));
    SendMessageW(dialog.Handle(), WM_SYSCOMMAND, IDM_ABOUTBOX, 0);
    EXPECT_FALSE(dialog.IsEnded());
}

namespace {


std::wstring ControlPanelProgram() {
    return L"\"" + testsupport::ProgramDir() + L"\\VostrelTessikControl.exe\"";
}

}  // namespace

TEST_F(ControlDialog, TheProgramWithoutASwitchOpensTheDialogThatStoresTheChoice) {
    REQUIRE_DISPLAY();
    const wchar_t kTitle[] = L"ヴォストレル テシック コントロール";
    ASSERT_EQ(FindWindowW(L"#32770", kTitle), nullptr);
    WriteDword(L"TessikProfile", 2);
    WriteString(L"ProgramPath", L"C:\\Vostrel");

    std::wstring line = ControlPanelProgram();
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                               &si, &pi));
    TRVUtilities::UniqueHandle process(pi.hProcess), thread(pi.hThread);
    HWND window = nullptr;
    ASSERT_TRUE(testsupport::WaitFor(
        [&] { return (window = testsupport::FindProgramWindow(pi.dwProcessId, kTitle)) != nullptr; },
        30s));

    // A switch run while the dialog is open is lost: the session has its panel.
    EXPECT_EQ(testsupport::RunProgram(ControlPanelProgram() + L" -remove 1", 60000), kExitNotRun);

    HWND tabs = GetDlgItem(window, IDC_TABS);
    HWND profilePage = FindWindowExW(tabs, nullptr, L"#32770", nullptr);
    ASSERT_NE(profilePage, nullptr);
    EXPECT_FALSE(IsEnabled(GetDlgItem(window, IDC_APPLY)));
    ClickLabel(GetDlgItem(profilePage, IDC_LABEL_ELEVATED));
    EXPECT_TRUE(testsupport::WaitFor([&] { return IsEnabled(GetDlgItem(window, IDC_APPLY)); }, 10s));
    EXPECT_EQ(WindowText(GetDlgItem(profilePage, IDC_PROFILE_GROUP)), LoadText(IDS_ELEVATED));
    std::this_thread::sleep_for(300ms);
    EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(
        window, testsupport::ScreenshotPath(L"control_program_dialog.png")));

    WriteString(L"ProgramPath", L"C:\\Elsewhere");
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED),
                 reinterpret_cast<LPARAM>(GetDlgItem(window, IDOK)));
    ASSERT_EQ(WaitForSingleObject(process.get(), 30000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 99;
    GetExitCodeProcess(process.get(), &code);
    EXPECT_EQ(code, static_cast<DWORD>(kExitDone));
    EXPECT_EQ(ReadDword(L"TessikProfile"), 3u);
    EXPECT_EQ(ReadString(L"ProgramPath"), L"C:\\Elsewhere");
}
