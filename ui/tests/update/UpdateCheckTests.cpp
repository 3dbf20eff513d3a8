// The update check: the answer's rules, the whole check against the stand-in
// over HTTPS (worker, messages, timer, offer, the updater's start), the offer
// dialog and the main window's part in it.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <string>
#include <vector>

#include "../../res/resource.h"
#include "../MainWindowTestSupport.h"
#include "../RecordingPrograms.h"
#include "../process/RecordingUrls.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/ServerAddress.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "standins/HttpStandinTest.h"
#include "standins/ServerOverride.h"
#include "update/UpdateCheck.h"
#include "update/UpdateSoftwareDlg.h"
#include "views/WebAddress.h"

using namespace std::chrono_literals;
using standins::HttpAnswer;
using VostrelWindow::MessagePump;

namespace {

constexpr char kUpdateTarget[] = "/update_check?current_version=2.3.4&product_type=2&lang=jpn";

// Points the update server at the stand-in.
class UpdateServerOverride : public standins::ServerOverride {
public:
    explicit UpdateServerOverride(const std::wstring& host)
        : ServerOverride(TRVUtilities::ServerValue::Update, host) {}
};

// A hidden window that notes the worker's message.
class Receiver {
public:
    Receiver() {
        window_ = CreateWindowExW(0, L"STATIC", L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                                  nullptr);
        SetWindowSubclass(window_, Proc, 1, reinterpret_cast<DWORD_PTR>(this));
    }
    ~Receiver() {
        RemoveWindowSubclass(window_, Proc, 1);
        DestroyWindow(window_);
    }
    HWND Handle() const { return window_; }
    int arrived = 0;

private:
    static LRESULT CALLBACK Proc(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                                 DWORD_PTR data) {
        if (message == WM_APP + 9) {
            ++reinterpret_cast<Receiver*>(data)->arrived;
            return 0;
        }
        return DefSubclassProc(window, message, wParam, lParam);
    }
    HWND window_ = nullptr;
};

class UpdateCheck : public standins::HttpStandinTest {
protected:
    // One whole check against the stand-in's listener, the offer answered
    // with `accept`: what it asked, armed and started.
    struct Outcome {
        std::vector<std::wstring> messages;
        int arms = 0;
        int buttonShown = 0;
        std::vector<UpdateOffer> offers;
        std::vector<RecordingPrograms::Call> started;
    };
    Outcome Check(const std::string& listener, bool silent, INT_PTR accept = 1) {
        UpdateServerOverride server(Server().Host(listener));
        Outcome outcome;
        Receiver receiver;
        UpdateCheckWorker worker;
        EXPECT_TRUE(worker.Start(receiver.Handle(), WM_APP + 9, silent));
        // As long as the network library may take: a listener that never
        // answers the handshake ends by the client's time-outs, which a loaded
        // machine stretches; a wait shorter than the question's deadline would
        // leave its worker running into the next test.
        EXPECT_TRUE(MessagePump::RunUntil([&] { return receiver.arrived > 0; }, 150s));
        int asked = 0;
        std::wstring answer;
        bool wasSilent = false;
        EXPECT_TRUE(worker.Take(asked, answer, wasSilent));
        EXPECT_EQ(silent, wasSilent);

        VostrelWindow::ScriptedMessageBoxes boxes;
        boxes.defaultAnswer = IDOK;
        RecordingPrograms programs;
        VostrelWindow::ScriptedTimerService timerService;
        VostrelWindow::OneShotTimers timers(timerService);
        timers.Attach(receiver.Handle());
        UpdateCheckContext context;
        context.owner = receiver.Handle();
        context.messageBoxes = &boxes;
        context.programs = &programs;
        context.timers = &timers;
        context.showUpdateButton = [&] { ++outcome.buttonShown; };
        context.prompt = [&](HWND, const UpdateOffer& offer) {
            outcome.offers.push_back(offer);
            return accept;
        };
        context.programFolder = L"C:\\Program Files\\Kelmar Verozaru\\Vostrel";
        HandleUpdateAnswer(context, wasSilent, asked, answer);
        for (const auto& question : boxes.asked) {
            EXPECT_EQ(L"更新をチェック", question.caption);
            EXPECT_EQ(static_cast<UINT>(MB_OK), question.flags);
            outcome.messages.push_back(question.text);
        }
        outcome.arms = timerService.ArmsOf(kUpdateTimerId, kUpdateTimerMs);
        outcome.started = programs.Calls();
        return outcome;
    }
};

}  // namespace

TEST(UpdateAnswer, VersionsCompareNumberByNumber) {
    struct Case {
        const wchar_t* a;
        const wchar_t* b;
        bool valid;
        int order;
    } cases[] = {
        {L"2.3.4", L"2.3.4", true, 0},   {L"2.3.5", L"2.3.4", true, 1},
        {L"2.3.3", L"2.3.4", true, -1},  {L"2.3", L"2.3.4", true, -1},
        {L"2.3.4.0", L"2.3.4", true, 0}, {L"2.10.0", L"2.3.4", true, 1},
        {L"10", L"9.9.9", true, 1},      {L"002.3.4", L"2.3.4", true, 0},
        {L"", L"2.3.4", false, 0},       {L"2..4", L"2.3.4", false, 0},
        {L"2.3.", L"2.3.4", false, 0},   {L"v2.3.5", L"2.3.4", false, 0},
        {L"2.3.5 ", L"2.3.4", false, 0}, {L"2.-3.5", L"2.3.4", false, 0},
        {L"9999999999.0", L"2.3.4", false, 0}, {L"1.1.1.1.1.1.1.1.1", L"2", false, 0},
    };
    for (const auto& c : cases) {
        int order = 7;
        EXPECT_EQ(c.valid, CompareVersions(c.a, c.b, order)) << c.a;
        EXPECT_EQ(c.valid ? c.order : 7, order) << c.a;
    }
}

TEST(UpdateAnswer, OnlyAHigherVersionWithAPlainPatchNameIsOffered) {
    struct Case {
        const wchar_t* answer;
        UpdateVerdict verdict;
        bool offerNow;
    } cases[] = {
        {L"2.3.4|l|p.exe|1", UpdateVerdict::UpToDate, false},
        {L"2.3.3|l|p.exe|1", UpdateVerdict::UpToDate, false},
        {L"2.3|l|p.exe|1", UpdateVerdict::UpToDate, false},
        {L"2.3.5|l|p.exe|1", UpdateVerdict::Offer, true},
        {L"2.10.0|l|p.exe|1", UpdateVerdict::Offer, true},
        {L"2.3.5|l|p.exe| 1\r\n", UpdateVerdict::Offer, true},
        {L"2.3.5|l|p.exe|\t1 ", UpdateVerdict::Offer, true},
        {L"2.3.5|l|p.exe|0", UpdateVerdict::Offer, false},
        {L"2.3.5|l|p.exe|11", UpdateVerdict::Offer, false},
        {L"2.3.5|l|p.exe|", UpdateVerdict::Offer, false},
        {L"2.3.5|l|p.exe", UpdateVerdict::Malformed, false},
        {L"2.3.5|l|p.exe|1|x", UpdateVerdict::Malformed, false},
        {L"2.3.5|l|..\\x.exe|1", UpdateVerdict::Malformed, false},
        {L"2.3.5|l|a b.exe|1", UpdateVerdict::Malformed, false},
        {L"2.3.5|l|C:\\x.exe|1", UpdateVerdict::Malformed, false},
        {L"2.3.5|l||1", UpdateVerdict::Malformed, false},
        {L"newer|l|p.exe|1", UpdateVerdict::Malformed, false},
        {L"", UpdateVerdict::Malformed, false},
    };
    for (const auto& c : cases) {
        UpdateOffer offer;
        offer.version = L"untouched";
        EXPECT_EQ(c.verdict, ReadUpdateAnswer(c.answer, kCurrentVersion, offer)) << c.answer;
        if (c.verdict == UpdateVerdict::Offer) {
            EXPECT_EQ(c.offerNow, offer.offerNow) << c.answer;
            EXPECT_EQ(L"l", offer.link);
        } else {
            EXPECT_EQ(L"untouched", offer.version) << c.answer;
        }
    }
}

TEST(UpdateAnswer, OnlyWebAddressesAreOpened) {
    struct Case {
        const wchar_t* address;
        bool web;
    } cases[] = {
        {L"http://kelmarverozaru.com/r/1", true}, {L"HTTPS://x", true},
        {L"https://", false},                      {L"http:///etc", false},
        {L"file:///C:/Windows/notepad.exe", false}, {L"C:\\Windows\\notepad.exe", false},
        {L"javascript:alert(1)", false},           {L"http://a b", false},
        {L"http://a\r\nb", false},                 {L"", false},
    };
    for (const auto& c : cases) EXPECT_EQ(c.web, IsWebAddress(c.address)) << c.address;
}

TEST_F(UpdateCheck, AnswersOfTheServerGiveTheirMessagesTimerAndOffer) {
    struct Case {
        const char* what;
        const char* body;
        bool silent;
        const wchar_t* message;  // null: none
        int arms;
        int offers;
    } cases[] = {
        {"up to date", "2.3.4|l|p.exe|1", false, L"本製品は最新です。", 1, 0},
        {"up to date, silent", "2.3.4|l|p.exe|1", true, nullptr, 1, 0},
        {"older", "2.3.3|l|p.exe|1", false, L"本製品は最新です。", 1, 0},
        {"short version", "2.3|l|p.exe|1", false, L"本製品は最新です。", 1, 0},
        {"three fields", "2.3.5|l|p.exe", false, L"更新サーバーとの通信エラー", 0, 0},
        {"five fields", "2.3.5|l|p.exe|1|x", false, L"更新サーバーとの通信エラー", 0, 0},
        {"five fields, silent", "2.3.5|l|p.exe|1|x", true, nullptr, 0, 0},
        {"patch with a path", "2.3.5|l|..\\x.exe|1", false, L"更新サーバーとの通信エラー", 0, 0},
        {"patch with a blank", "2.3.5|l|a b.exe|1", false, L"更新サーバーとの通信エラー", 0, 0},
        {"newer", "2.3.5|l|p.exe|1", false, nullptr, 0, 1},
        {"newer by the second number", "2.10.0|l|p.exe|0", true, nullptr, 0, 1},
    };
    for (const auto& c : cases) {
        Server().Script(kUpdateTarget, HttpAnswer::Ok(c.body));
        Outcome outcome = Check("localhost", c.silent, 0);
        ASSERT_EQ(c.message ? 1u : 0u, outcome.messages.size()) << c.what;
        if (c.message) {
            EXPECT_EQ(c.message, outcome.messages[0]) << c.what;
        }
        EXPECT_EQ(c.arms, outcome.arms) << c.what;
        EXPECT_EQ(c.offers, static_cast<int>(outcome.offers.size())) << c.what;
        EXPECT_EQ(c.offers, outcome.buttonShown) << c.what;
        EXPECT_TRUE(outcome.started.empty()) << c.what;
    }
}

TEST_F(UpdateCheck, AnOfferCarriesTheFlagAndAcceptingStartsTheUpdaterWithTheQuotedName) {
    Server().Script(kUpdateTarget, HttpAnswer::Ok("2.3.5|http://x/dl|p.exe| 1\r\n"));
    Outcome accepted = Check("localhost", true, 1);
    ASSERT_EQ(1u, accepted.offers.size());
    EXPECT_EQ(L"2.3.5", accepted.offers[0].version);
    EXPECT_EQ(L"http://x/dl", accepted.offers[0].link);
    EXPECT_EQ(L"p.exe", accepted.offers[0].patchName);
    EXPECT_TRUE(accepted.offers[0].offerNow);
    EXPECT_EQ(0, accepted.arms);
    ASSERT_EQ(1u, accepted.started.size());
    EXPECT_EQ(L"\"C:\\Program Files\\Kelmar Verozaru\\Vostrel\\VostrelUpdater.exe\"",
              accepted.started[0].file);
    EXPECT_EQ(L"-patch \"p.exe\"", accepted.started[0].parameters);
    EXPECT_EQ(SW_SHOWNORMAL, accepted.started[0].show);

    Server().Script(kUpdateTarget, HttpAnswer::Ok("2.3.5|http://x/dl|p.exe|0"));
    Outcome later = Check("localhost", false, 0);
    ASSERT_EQ(1u, later.offers.size());
    EXPECT_FALSE(later.offers[0].offerNow);
    EXPECT_EQ(1, later.buttonShown);
    EXPECT_TRUE(later.started.empty());
    EXPECT_EQ(0, later.arms);
}

TEST_F(UpdateCheck, AServerThatCannotBeTrustedOrReachedIsAConnectionError) {
    Server().Script(kUpdateTarget, HttpAnswer::Ok("2.3.5|l|p.exe|1"));
    for (const char* listener : {"untrusted", "http"}) {
        Outcome outcome = Check(listener, false);
        ASSERT_EQ(1u, outcome.messages.size()) << listener;
        EXPECT_EQ(L"更新サーバーへの接続エラー", outcome.messages[0]) << listener;
        EXPECT_EQ(1, outcome.arms) << listener;
        EXPECT_TRUE(outcome.offers.empty()) << listener;
    }
    HttpAnswer missing = HttpAnswer::Ok("2.3.5|l|p.exe|1");
    missing.status = "404 Not Found";
    Server().Script(kUpdateTarget, missing);
    Outcome outcome = Check("localhost", true);
    EXPECT_TRUE(outcome.messages.empty());
    EXPECT_EQ(1, outcome.arms);
}

// ---- The offer dialog ---------------------------------------------------------

namespace {

class OfferDialog : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)";
        ASSERT_TRUE(PrepareMainWindowTests());
    }
};

}  // namespace

TEST_F(OfferDialog, ShowsTheVersionAndLinkAndEndsByItsButtons) {
    struct Case {
        bool offerNow;
        int button;
        INT_PTR result;
    } cases[] = {
        {true, IDC_UPDATE_NOW, 1},
        {true, IDC_UPDATE_LATER, 0},
        {false, IDC_UPDATE_NOW, -2},  // disabled: the dialog stays
    };
    bool shot = false;
    for (const auto& c : cases) {
        UpdateOffer offer{L"2.3.5", L"https://kelmarverozaru.example/dl", L"p.exe", c.offerNow};
        RecordingUrls urls;
        UpdateSoftwareDlg dialog(offer, nullptr, &urls);
        ASSERT_TRUE(dialog.Create(nullptr));
        ShowWindow(dialog.Handle(), SW_SHOW);
        MessagePump::PumpPending();
        EXPECT_EQ(L"バージョン 2.3.5 への更新が可能です。 Vostrel Tessik",
                  VostrelWindow::WindowText(dialog.Item(IDC_UPDATE_TEXT)));
        EXPECT_EQ(L"Vostrel Tessik 2.3.5", VostrelWindow::WindowText(dialog.Item(IDC_UPDATE_LINK)));
        EXPECT_EQ(c.offerNow, IsWindowEnabled(dialog.Item(IDC_UPDATE_NOW)) != FALSE);
        if (!shot) {
            MessagePump::RunUntil([] { return false; }, 300ms);
            EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(
                dialog.Handle(), testsupport::ScreenshotPath(L"ui_update_offer.png")));
            shot = true;
        }
        SendMessageW(dialog.Handle(), WM_COMMAND, MAKEWPARAM(c.button, BN_CLICKED),
                     reinterpret_cast<LPARAM>(dialog.Item(c.button)));
        EXPECT_EQ(c.result != -2, dialog.IsEnded());
        if (c.result != -2) {
            EXPECT_EQ(c.result, dialog.Result());
        }
        EXPECT_TRUE(urls.opened.empty());
    }
}

TEST_F(OfferDialog, TheLinkOpensOnlyAWebPageAndEndsTheDialog) {
    struct Case {
        const wchar_t* link;
        size_t opened;
    } cases[] = {{L"https://kelmarverozaru.example/dl", 1}, {L"file:///C:/x.exe", 0}};
    for (const auto& c : cases) {
        RecordingUrls urls;
        UpdateSoftwareDlg dialog(UpdateOffer{L"2.3.5", c.link, L"p.exe", true}, nullptr, &urls);
        ASSERT_TRUE(dialog.Create(nullptr));
        HWND link = dialog.Item(IDC_UPDATE_LINK);
        SendMessageW(link, WM_LBUTTONUP, 0, MAKELPARAM(2, 2));
        EXPECT_EQ(c.opened, urls.opened.size()) << c.link;
        EXPECT_TRUE(dialog.IsEnded());
        EXPECT_EQ(0, dialog.Result());
    }
}

// ---- The main window's part --------------------------------------------------------

namespace {

class CountingDashboard final : public IDashboardPage {
public:
    void SetActive(bool) override {}
    void RefreshServiceStatus() override {}
    void RefreshEntryCounts() override {}
    void ShowUpdateButton() override { ++updateButtonShown; }
    int updateButtonShown = 0;
};

class MainWindowUpdates : public MainWindowTest {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<standins::HttpStandin>(std::vector<std::string>{"localhost"});
    }
    static void TearDownTestSuite() { server_.reset(); }
    void SetUp() override {
        MainWindowTest::SetUp();
        if (IsSkipped()) return;
        ASSERT_TRUE(server_->Started()) << server_->Error();
        VostrelDatabase db(&settings, L"VostrelUI_Test_DB_Log.txt");
        ASSERT_EQ(db.OpenDatabase(data / L"Vostrel.data", 0), 1);
    }
    MainWindowOptions Options() {
        MainWindowOptions options = LocalWindowOptions(mutexName, data.Path());
        options.updateQuestion = SystemUpdateQuestion();
        options.seams.messageBoxes = &boxes;
        options.seams.timers = &timers;
        options.seams.programs = &programs;
        options.updateOfferPrompt = [this](HWND, const UpdateOffer& offer) {
            offers.push_back(offer);
            return INT_PTR{0};
        };
        return options;
    }
    static inline std::unique_ptr<standins::HttpStandin> server_;
    VostrelWindow::ScriptedMessageBoxes boxes;
    VostrelWindow::ScriptedTimerService timers;
    RecordingPrograms programs;
    std::vector<UpdateOffer> offers;
};

}  // namespace

TEST_F(MainWindowUpdates, AStalledServerDoesNotHoldTheFirstShowAndTheMenuCheckSpeaks) {
    UpdateServerOverride override(server_->Host("localhost"));
    // The silent check at the start meets a server that answers nothing.
    server_->Script(kUpdateTarget, HttpAnswer::Stall(20000));
    TRVUtilities::UniqueHandle mutex(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
    CVostrelUIDlg window(&settings, false, Options());
    ASSERT_TRUE(window.Create());
    EXPECT_TRUE(MessagePump::RunUntil([&] { return IsWindowVisible(window.Handle()) != FALSE; }, 5s));
    // Shown while the question is still out.
    EXPECT_TRUE(MessagePump::RunUntil([&] { return server_->Records(kUpdateTarget).size() == 1; }, 20s));
    EXPECT_EQ(0, timers.ArmsOf(TIMER_UPDATE_CHECK, kUpdateTimerMs));

    // The stalled question fails silently and the timer is armed again.
    EXPECT_TRUE(MessagePump::RunUntil(
        [&] { return timers.ArmsOf(TIMER_UPDATE_CHECK, kUpdateTimerMs) == 1; }, 60s));
    EXPECT_TRUE(boxes.asked.empty());

    // The help menu's check speaks, and the timer's tick checks silently.
    server_->Script(kUpdateTarget, HttpAnswer::Ok("2.3.4|l|p.exe|1"));
    SendMessageW(window.Handle(), WM_COMMAND, ID_HELP_CHECK_UPDATES, 0);
    ASSERT_TRUE(MessagePump::RunUntil([&] { return !boxes.asked.empty(); }, 60s));
    EXPECT_EQ(L"本製品は最新です。", boxes.asked[0].text);
    EXPECT_EQ(2, timers.ArmsOf(TIMER_UPDATE_CHECK, kUpdateTimerMs));

    CountingDashboard dashboard;
    window.SetPages(&dashboard, nullptr, nullptr);
    server_->Script(kUpdateTarget, HttpAnswer::Ok("2.3.5|l|p.exe|1"));
    timers.armed.insert(TIMER_UPDATE_CHECK);
    SendMessageW(window.Handle(), WM_TIMER, TIMER_UPDATE_CHECK, 0);
    ASSERT_TRUE(MessagePump::RunUntil([&] { return !offers.empty(); }, 60s));
    EXPECT_EQ(1, dashboard.updateButtonShown);
    EXPECT_EQ(1u, boxes.asked.size());
    // "後で": nothing starts, and the periodic check stops after an offer.
    EXPECT_TRUE(programs.Calls().empty());
    EXPECT_EQ(2, timers.ArmsOf(TIMER_UPDATE_CHECK, kUpdateTimerMs));
    window.SetPages(nullptr, nullptr, nullptr);
    window.Destroy();
}
