// The invitation dialog in this process against the HTTP stand-in over
// HTTPS, on the product's registry key (kept aside and put back): the
// question, the console's answers, what is stored, the dots, and a dialog
// that cannot be closed while the check runs. And once the real program,
// found by its title.

#include <gtest/gtest.h>
#include <windows.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ConsoleSecrets/ConsoleSecrets.h"
#include "InviteCheck.h"
#include "InviteConnectDlg.h"
#include "InvitationStore.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/ServerAddress.h"
#include "TRVUtilities/Text.h"
#include "TarvoAssistantApp.h"
#include "VostrelWindow/Dialog.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "resource.h"
#include "standins/HttpStandinTest.h"
#include "testsupport/TestSupport.h"

using namespace TarvoAssistant;
using namespace std::chrono_literals;
using VostrelWindow::LoadText;
using VostrelWindow::WindowText;

#define REQUIRE_DISPLAY() \
    if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)"

namespace {

const std::string kTarget = "/tarvo/tarvo_connect/invite_check.php";

std::optional<std::wstring> ReadString(const wchar_t* name) {
    std::wstring value;
    if (!TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, kProductKeyPath, name, value))
        return std::nullopt;
    return value;
}
bool HasValue(const wchar_t* name) {
    return RegGetValueW(HKEY_LOCAL_MACHINE, kProductKeyPath, name, RRF_RT_ANY, nullptr, nullptr,
                        nullptr) == ERROR_SUCCESS;
}
std::wstring SealedInviteCode() {
    std::wstring code;
    return ConsoleSecrets(kProductKeyPath).Read(ConsoleSecrets::InviteCode, code) ? code
                                                                                  : L"<none>";
}

// Whether any value of the key or its subkeys holds the text in the clear
// (as UTF-16 or as UTF-8).
bool HoldsInTheClear(HKEY root, const std::wstring& path, const std::wstring& text) {
    TRVUtilities::UniqueRegKey key;
    if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ | KEY_WOW64_64KEY, key.put()) !=
        ERROR_SUCCESS)
        return false;
    const std::string wide(reinterpret_cast<const char*>(text.data()), text.size() * 2);
    const std::string narrow = TRVUtilities::WideToUtf8(text);
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        DWORD nameLength = 512, size = 0;
        if (RegEnumValueW(key.get(), i, name, &nameLength, nullptr, nullptr, nullptr, &size) !=
            ERROR_SUCCESS)
            break;
        std::string data(size, '\0');
        nameLength = 512;
        RegEnumValueW(key.get(), i, name, &nameLength, nullptr, nullptr,
                      reinterpret_cast<BYTE*>(data.data()), &size);
        if (data.find(wide) != std::string::npos || data.find(narrow) != std::string::npos)
            return true;
    }
    for (DWORD i = 0;; ++i) {
        wchar_t name[512];
        DWORD nameLength = 512;
        if (RegEnumKeyExW(key.get(), i, name, &nameLength, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        if (HoldsInTheClear(root, path + L"\\" + name, text)) return true;
    }
    return false;
}

// The registry store, with a name write that fails on demand.
class TestStore final : public IInvitationStore {
public:
    void ForgetAttachment() override { real.ForgetAttachment(); }
    int StoreInviteCode(const std::wstring& code) override { return real.StoreInviteCode(code); }
    void RemoveInviteCode() override { real.RemoveInviteCode(); }
    int StoreAccountName(const std::wstring& name) override {
        return failNameWrite ? 0 : real.StoreAccountName(name);
    }
    RegistryInvitationStore real{kProductKeyPath};
    bool failNameWrite = false;
};

class AssistantDialog : public standins::HttpStandinTest {
protected:
    void SetUp() override {
        HttpStandinTest::SetUp();
        kept_ = std::make_unique<testsupport::KeyKeptAside>(kProductKeyPath);
        ASSERT_TRUE(kept_->Kept());
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, kProductKeyPath);
        ASSERT_TRUE(TRVUtilities::CreateRegistryKeyPath(HKEY_LOCAL_MACHINE, kProductKeyPath));
        seams_ = VostrelWindow::SystemSeams();
        seams_.messageBoxes = &boxes_;
        seams_.timers = &timers_;
        boxes_.defaultAnswer = IDYES;
    }
    void TearDown() override {
        dialog_.reset();
        kept_.reset();
    }

    // An earlier attachment, as the service leaves it.
    void PlantAttachment() {
        TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, kProductKeyPath, L"tarvo_uid",
                                          L"attached");
        TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, kProductKeyPath, L"tarvo_name",
                                          L"以前の会社");
        TRVUtilities::WriteRegistryDword(HKEY_LOCAL_MACHINE, kProductKeyPath, L"tarvo_access", 1);
        TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, kProductKeyPath,
                                          L"tarvo_last_update_time", L"2026-12-01 09:00:00");
        // A plain code an older assistant left behind.
        TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, kProductKeyPath, L"tarvo_invite_code",
                                          L"OLD-PLAIN");
    }

    std::wstring WriteInvitation(const std::string& bytes) {
        const std::wstring path = files_ / (L"invite" + std::to_wstring(++files) + L".tvi");
        EXPECT_TRUE(testsupport::WriteFileBytes(path, bytes));
        return path;
    }

    // A dialog on the invitation, checking with the console at `host`.
    InviteConnectDlg& Open(const std::wstring& path, const std::wstring& host) {
        dialog_.reset();
        dialog_ = std::make_unique<InviteConnectDlg>(path, host, store_, seams_);
        EXPECT_TRUE(dialog_->Create());
        if (!dialog_->IsEnded()) ShowWindow(dialog_->Handle(), SW_SHOW);
        return *dialog_;
    }
    bool WaitDone(InviteConnectDlg& dialog) {
        return VostrelWindow::MessagePump::RunUntil([&] { return !dialog.IsChecking(); }, 90s);
    }
    std::wstring Status() { return WindowText(dialog_->Item(IDC_STATUS_TEXT)); }
    bool DoneEnabled() { return IsWindowEnabled(dialog_->Item(IDC_DONE)) != FALSE; }

    std::unique_ptr<testsupport::KeyKeptAside> kept_;
    testsupport::TempDir files_;
    int files = 0;
    VostrelWindow::ScriptedMessageBoxes boxes_;
    VostrelWindow::ScriptedTimerService timers_;
    VostrelWindow::Seams seams_{};
    TestStore store_;
    std::unique_ptr<InviteConnectDlg> dialog_;
};

}  // namespace

TEST_F(AssistantDialog, AFileThatIsNoInvitationOpensNoWindowAndAnAnswerNoChecksNothing) {
    REQUIRE_DISPLAY();
    const size_t before = Server().Records().size();
    for (const std::string& bytes : {std::string(1022, 'n') + "$c", std::string(),
                                     std::string("no dollar"), std::string("a$b$c")}) {
        SCOPED_TRACE(bytes.substr(0, 20));
        boxes_.asked.clear();
        InviteConnectDlg& dialog = Open(WriteInvitation(bytes), Server().Host("localhost"));
        EXPECT_TRUE(dialog.IsEnded());
        EXPECT_EQ(dialog.Result(), 0);
        EXPECT_TRUE(boxes_.asked.empty());
    }
    InviteConnectDlg& missing = Open(files_ / L"missing.tvi", Server().Host("localhost"));
    EXPECT_TRUE(missing.IsEnded());

    // The question: with the account's name, or without one.
    struct Case {
        std::string bytes;
        std::wstring question;
    } cases[] = {
        {"$CODE", L"招待を受け付けますか？"},
        {"\xE3\x82\xB1\xE3\x83\xAB\xE3\x83\x9E\xE3\x83\xBC%s$CODE",
         L" アカウント\"ケルマー%s\"への招待を受け付けますか？"},
    };
    boxes_.defaultAnswer = IDNO;
    for (const Case& c : cases) {
        boxes_.asked.clear();
        InviteConnectDlg& dialog = Open(WriteInvitation(c.bytes), Server().Host("localhost"));
        ASSERT_EQ(boxes_.asked.size(), 1u);
        EXPECT_EQ(boxes_.asked[0].text, c.question);
        EXPECT_EQ(boxes_.asked[0].caption, L"ヴォストレル Tarvo");
        EXPECT_EQ(boxes_.asked[0].flags, static_cast<UINT>(MB_YESNO | MB_ICONQUESTION));
        EXPECT_EQ(boxes_.asked[0].owner, dialog.Handle());
        EXPECT_TRUE(dialog.IsEnded());
    }
    EXPECT_EQ(Server().Records().size(), before);
}

TEST_F(AssistantDialog, EachAnswerOfTheConsoleEndsInItsTextAndOnlyAnAcceptanceIsStored) {
    REQUIRE_DISPLAY();
    const std::wstring localhost = Server().Host("localhost");
    // Error pages whose body reads as an acceptance.
    standins::HttpAnswer failed = standins::HttpAnswer::Ok("1");
    failed.status = "500 Internal Server Error";
    standins::HttpAnswer missing = standins::HttpAnswer::Ok("1");
    missing.status = "404 Not Found";
    // Successes that are not the check's answer.
    standins::HttpAnswer created = standins::HttpAnswer::Ok("1");
    created.status = "201 Created";
    standins::HttpAnswer noContent = standins::HttpAnswer::Ok("1");
    noContent.status = "204 No Content";
    struct Case {
        const char* name;
        standins::HttpAnswer answer;
        std::wstring host;  // empty: the trusted listener
        bool failNameWrite;
        UINT text;
        int icon;
        bool requested;
    } cases[] = {
        {"accepted", standins::HttpAnswer::Ok("1"), L"", false, IDS_INVITE_ACCEPTED, IDI_ACCEPTED,
         true},
        {"accepted with a zero", standins::HttpAnswer::Ok("01"), L"", false, IDS_INVITE_ACCEPTED,
         IDI_ACCEPTED, true},
        {"not valid", standins::HttpAnswer::Ok("2"), L"", false, IDS_CODE_NOT_VALID, IDI_FAILED,
         true},
        {"too many", standins::HttpAnswer::Ok("3"), L"", false, IDS_TOO_MANY_ATTEMPTS, IDI_FAILED,
         true},
        {"server error", standins::HttpAnswer::Ok("4"), L"", false, IDS_SERVER_ERROR, IDI_FAILED,
         true},
        {"unknown number", standins::HttpAnswer::Ok("7"), L"", false, IDS_SERVER_ERROR, IDI_FAILED,
         true},
        {"letters", standins::HttpAnswer::Ok("abc"), L"", false, IDS_SERVER_ERROR, IDI_FAILED,
         true},
        {"13 bytes", standins::HttpAnswer::Ok("1000000000000"), L"", false, IDS_BAD_ANSWER,
         IDI_FAILED, true},
        {"empty", standins::HttpAnswer::Ok(""), L"", false, IDS_BAD_ANSWER, IDI_FAILED, true},
        {"500 with 1", failed, L"", false, IDS_SERVER_ERROR, IDI_FAILED, true},
        {"404 with 1", missing, L"", false, IDS_SERVER_ERROR, IDI_FAILED, true},
        {"201 with 1", created, L"", false, IDS_SERVER_ERROR, IDI_FAILED, true},
        {"204 with 1", noContent, L"", false, IDS_SERVER_ERROR, IDI_FAILED, true},
        {"refused port", standins::HttpAnswer::Ok("1"), L"localhost:1", false, IDS_NO_CONNECTION,
         IDI_FAILED, false},
        {"another authority", standins::HttpAnswer::Ok("1"), Server().Host("untrusted"), false,
         IDS_NO_CONNECTION, IDI_FAILED, false},
        {"name not stored", standins::HttpAnswer::Ok("1"), L"", true, IDS_UNEXPECTED_ERROR,
         IDI_FAILED, true},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        PlantAttachment();
        ConsoleSecrets(kProductKeyPath).EraseAll();
        store_.failNameWrite = c.failNameWrite;
        const std::string code = "INV-" + std::to_string(++n) + "-x7Q";
        const std::wstring wideCode = TRVUtilities::Utf8ToWide(code);
        ASSERT_TRUE(Server().Script(kTarget, c.answer));
        const size_t before = Server().Records().size();

        InviteConnectDlg& dialog =
            Open(WriteInvitation("ケルマー商事$" + code), c.host.empty() ? localhost : c.host);
        ASSERT_TRUE(WaitDone(dialog));
        EXPECT_EQ(Status(), LoadText(c.text));
        EXPECT_EQ(dialog.StateIcon(), c.icon);
        EXPECT_TRUE(DoneEnabled());
        EXPECT_FALSE(dialog.IsEnded());

        const auto records = Server().Records();
        ASSERT_EQ(records.size(), before + (c.requested ? 1 : 0));
        if (c.requested) {
            const standins::HttpRecord& request = records.back();
            EXPECT_EQ(request.listener, "localhost");
            EXPECT_EQ(request.method, "POST");
            EXPECT_EQ(request.target, kTarget);
            EXPECT_EQ(request.Header("User-Agent"), "Tarvo Assistant");
            EXPECT_EQ(request.body, "check=" + code);
        }

        const bool stored = c.text == IDS_INVITE_ACCEPTED;
        const bool forgotten = c.text == IDS_INVITE_ACCEPTED || c.text == IDS_UNEXPECTED_ERROR;
        EXPECT_EQ(SealedInviteCode(), stored ? wideCode : L"<none>");
        EXPECT_FALSE(HoldsInTheClear(HKEY_LOCAL_MACHINE, kProductKeyPath, wideCode));
        EXPECT_EQ(ReadString(L"tarvo_name"), stored ? std::optional<std::wstring>(L"ケルマー商事")
                                             : forgotten
                                                 ? std::nullopt
                                                 : std::optional<std::wstring>(L"以前の会社"));
        for (const wchar_t* value : {L"tarvo_uid", L"tarvo_access", L"tarvo_last_update_time"})
            EXPECT_EQ(HasValue(value), !forgotten) << value;
        // The plain code goes only with the sealed one that replaces it.
        EXPECT_EQ(ReadString(L"tarvo_invite_code"),
                  forgotten ? std::nullopt : std::optional<std::wstring>(L"OLD-PLAIN"));

        SendMessageW(dialog.Item(IDC_DONE), BM_CLICK, 0, 0);
        EXPECT_TRUE(dialog.IsEnded());
    }
    store_.failNameWrite = false;
}

// The check alone (no window): only a 200 answer that came whole is the
// console's word. Successes other than 200 are error pages whatever their
// body. The check asks in HTTP/1.0 and takes its answer in every framing a
// server uses for that; a chunked answer (which no server may send it, and
// whose cut "1" reads here like a whole one), one cut short or reset, a coded
// one and a head in a version that is not read are no answer.
TEST_F(AssistantDialog, OnlyAWhole200AnswerIsTheConsolesWord) {
    standins::HttpAnswer created = standins::HttpAnswer::Ok("1");
    created.status = "201 Created";
    standins::HttpAnswer noContent = standins::HttpAnswer::Ok("1");
    noContent.status = "204 No Content";
    std::vector<standins::AnswerShape> shapes = {
        {"201 with 1", created},
        {"204 with 1", noContent},
    };
    std::vector<int> results = {kInviteServerError, kInviteServerError};
    // Longer than any answer of the check, however long: a bad answer.
    for (const auto& [what, answer] :
         {std::pair{"13 bytes", standins::HttpAnswer::Ok("1000000000000")},
          std::pair{
              "13 bytes ended by the close",
              standins::HttpAnswer::Framed("1000000000000", standins::HttpAnswer::Framing::Close)},
          std::pair{"2 MB announced", standins::HttpAnswer::Flood("1", 2u << 20, true)},
          std::pair{"2 MB unannounced", standins::HttpAnswer::Flood("1", 2u << 20, false)}}) {
        shapes.push_back({what, answer});
        results.push_back(kInviteBadAnswer);
    }
    for (auto& shape : standins::WellFormedAnswers("1")) {
        shapes.push_back(shape);
        results.push_back(kInviteAccepted);
    }
    for (auto& shape : standins::AnswersNotToTake("1", "1")) {
        shapes.push_back(shape);
        results.push_back(kInviteNotReached);
    }
    for (size_t i = 0; i < shapes.size(); ++i) {
        ASSERT_TRUE(Server().Script(kTarget, shapes[i].answer));
        const ULONGLONG start = GetTickCount64();
        const int result = CheckInvitation(Server().Host("localhost"), L"INV-1", [](int) {});
        if (standins::ResetMayGoUnseen(shapes[i])) {
            // Nothing of "1" comes before the reset: a check that missed it
            // holds an empty answer, a bad one.
            EXPECT_TRUE(result == kInviteNotReached || result == kInviteBadAnswer)
                << shapes[i].what << ": " << result;
        } else {
            EXPECT_EQ(results[i], result) << shapes[i].what;
        }
        EXPECT_LT(GetTickCount64() - start, 5000u) << shapes[i].what;
        const std::vector<standins::HttpRecord> records = Server().Records(kTarget);
        ASSERT_FALSE(records.empty());
        EXPECT_EQ("HTTP/1.0", records.back().version) << shapes[i].what;
    }
}

TEST_F(AssistantDialog, WhileTheCheckRunsTheDotsCountAndNeitherCloseNorEscapeEndsTheDialog) {
    REQUIRE_DISPLAY();
    // A console of its own that answers nothing until the test lets it go.
    standins::HttpStandin stalled({"localhost"});
    ASSERT_TRUE(stalled.Started()) << stalled.Error();
    ASSERT_TRUE(stalled.Script(kTarget, standins::HttpAnswer::Stall(600000)));

    InviteConnectDlg& dialog =
        Open(WriteInvitation("ケルマー商事$STALL-1"), stalled.Host("localhost"));
    ASSERT_TRUE(dialog.IsChecking());
    EXPECT_FALSE(DoneEnabled());
    // Both stages arm the dots' timer for a second.
    ASSERT_TRUE(VostrelWindow::MessagePump::RunUntil(
        [&] { return timers_.ArmsOf(kDotTimer, kDotMilliseconds) >= 2; }, 30s));
    ASSERT_TRUE(VostrelWindow::MessagePump::RunUntil(
        [&] { return stalled.Records(kTarget).size() == 1; }, 30s));
    EXPECT_EQ(Status(), L"招待を確認中");
    for (const wchar_t* expected : {L"招待を確認中.", L"招待を確認中..", L"招待を確認中...",
                                    L"招待を確認中", L"招待を確認中."}) {
        SendMessageW(dialog.Handle(), WM_TIMER, kDotTimer, 0);
        EXPECT_EQ(Status(), expected);
        EXPECT_TRUE(timers_.armed.count(kDotTimer));
    }

    EXPECT_NE(SendDlgItemMessageW(dialog.Handle(), IDC_STATE_ICON, STM_GETICON, 0, 0), 0);
    VostrelWindow::MessagePump::RunUntil([] { return false; }, 300ms);
    EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(
        dialog.Handle(), testsupport::ScreenshotPath(L"assistant_checking.png")));

    // The close box, Escape and Enter do nothing while the worker runs.
    SendMessageW(dialog.Handle(), WM_CLOSE, 0, 0);
    PostMessageW(dialog.Handle(), WM_KEYDOWN, VK_ESCAPE, 0);
    PostMessageW(dialog.Handle(), WM_KEYDOWN, VK_RETURN, 0);
    VostrelWindow::MessagePump::RunUntil([] { return false; }, 300ms);
    EXPECT_FALSE(dialog.IsEnded());
    EXPECT_TRUE(IsWindowVisible(dialog.Handle()));
    EXPECT_TRUE(dialog.IsChecking());
    EXPECT_FALSE(DoneEnabled());

    // The console goes away: the check ends, the dots stop, the dialog closes.
    ASSERT_TRUE(stalled.Stop());
    ASSERT_TRUE(WaitDone(dialog));
    EXPECT_EQ(Status(), LoadText(IDS_NO_CONNECTION));
    EXPECT_FALSE(timers_.armed.count(kDotTimer));
    EXPECT_TRUE(DoneEnabled());
    EXPECT_EQ(SealedInviteCode(), L"<none>");
    SendMessageW(dialog.Handle(), WM_CLOSE, 0, 0);
    EXPECT_TRUE(VostrelWindow::MessagePump::RunUntil([&] { return dialog.IsEnded(); }, 10s));
}

namespace {}  // namespace

TEST_F(AssistantDialog, TheProgramAsksThenShowsTheConsolesAnswer) {
    REQUIRE_DISPLAY();
    const std::wstring program = testsupport::ProgramDir() + L"\\TarvoAssistant.exe";
    // Its manifest asks for administrator rights.
    {
        TRVUtilities::UniqueModule image(
            LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE));
        ASSERT_TRUE(image);
        HRSRC resource = FindResourceW(image.get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
        ASSERT_NE(resource, nullptr);
        const char* bytes =
            static_cast<const char*>(LockResource(LoadResource(image.get(), resource)));
        const std::string manifest(bytes, SizeofResource(image.get(), resource));
        EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos) << manifest;
    }
    ASSERT_TRUE(TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, kProductKeyPath,
                                                  TRVUtilities::ServerValue::Console,
                                                  Server().Host("localhost")));
    // Without an invitation the program ends at once.
    EXPECT_EQ(testsupport::RunProgram(L"\"" + program + L"\"", 60000), 0);

    struct Case {
        const char* answer;
        UINT text;
        const wchar_t* screenshot;
    } cases[] = {
        {"1", IDS_INVITE_ACCEPTED, L"assistant_accepted.png"},
        {"2", IDS_CODE_NOT_VALID, L"assistant_refused.png"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.answer);
        ConsoleSecrets(kProductKeyPath).EraseAll();
        TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, kProductKeyPath, L"tarvo_name");
        ASSERT_TRUE(Server().Script(kTarget, standins::HttpAnswer::Ok(c.answer)));
        std::wstring line = L"\"" + program + L"\" \"" +
                            WriteInvitation("ケルマー商事 東京支店$PROGRAM-CODE") + L"\"";
        STARTUPINFOW si{};
        si.cb = sizeof(si);
        PROCESS_INFORMATION pi{};
        ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   nullptr, &si, &pi));
        TRVUtilities::UniqueHandle process(pi.hProcess), thread(pi.hThread);

        HWND question = nullptr;
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                return (question = testsupport::FindProgramWindow(
                            pi.dwProcessId, L"ヴォストレル Tarvo")) != nullptr;
            },
            30s));
        std::this_thread::sleep_for(300ms);
        if (c.text == IDS_INVITE_ACCEPTED)
            VostrelWindow::SaveWindowScreenshot(
                question, testsupport::ScreenshotPath(L"assistant_question.png"));
        PostMessageW(question, WM_COMMAND, MAKEWPARAM(IDYES, BN_CLICKED), 0);

        HWND window = nullptr;
        ASSERT_TRUE(testsupport::WaitFor(
            [&] {
                return (window = testsupport::FindProgramWindow(
                            pi.dwProcessId, L"ヴォストレル Tarvo 接続アシスタント")) != nullptr;
            },
            30s));
        HWND status = GetDlgItem(window, IDC_STATUS_TEXT);
        EXPECT_TRUE(
            testsupport::WaitFor([&] { return WindowText(status) == LoadText(c.text); }, 60s))
            << testing::PrintToString(WindowText(status));
        EXPECT_TRUE(testsupport::WaitFor(
            [&] { return IsWindowEnabled(GetDlgItem(window, IDC_DONE)) != FALSE; }, 10s));
        std::this_thread::sleep_for(300ms);
        EXPECT_TRUE(
            VostrelWindow::SaveWindowScreenshot(window, testsupport::ScreenshotPath(c.screenshot)));
        PostMessageW(window, WM_COMMAND, MAKEWPARAM(IDC_DONE, BN_CLICKED),
                     reinterpret_cast<LPARAM>(GetDlgItem(window, IDC_DONE)));
        ASSERT_EQ(WaitForSingleObject(process.get(), 30000), static_cast<DWORD>(WAIT_OBJECT_0));
        DWORD code = 99;
        GetExitCodeProcess(process.get(), &code);
        EXPECT_EQ(code, 0u);
        const bool accepted = c.text == IDS_INVITE_ACCEPTED;
        EXPECT_EQ(SealedInviteCode(), accepted ? L"PROGRAM-CODE" : L"<none>");
        EXPECT_EQ(ReadString(L"tarvo_name"),
                  accepted ? std::optional<std::wstring>(L"ケルマー商事 東京支店") : std::nullopt);
    }
}
