// The report upload: the pure rules, the dialog against the stand-in as the
// report server over HTTPS with the compressor's stand-in, and the uploaded
// report as the host's Python reads it.

#include <gtest/gtest.h>

#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "../../res/resource.h"
#include "../MainWindowTestSupport.h"
#include "../process/RecordingUrls.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/IniSettings.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/ServerAddress.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/RatingDatabase.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "report/RapselDlg.h"
#include "report/RapselReport.h"
#include "standins/HttpStandin.h"
#include "standins/ServerOverride.h"

using namespace std::chrono_literals;
using standins::HttpAnswer;
using VostrelWindow::MessagePump;

namespace {

constexpr char kReportTarget[] = "/rapsel/index.php";

// Local times as the C run time shows them, in UTC for the test's length.
class UtcZone {
public:
    UtcZone() {
        _putenv("TZ=UTC0");
        _tzset();
    }
    ~UtcZone() {
        _putenv("TZ=");
        _tzset();
    }
};

class Rapsel : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server_ = std::make_unique<standins::HttpStandin>(std::vector<std::string>{"localhost"});
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)";
        ASSERT_TRUE(PrepareMainWindowTests());
        ASSERT_TRUE(server_->Started()) << server_->Error();
        reportServer_ = std::make_unique<standins::ServerOverride>(
            TRVUtilities::ServerValue::Report, server_->Host("localhost"));
        ASSERT_TRUE(reportServer_->Applied());
        settings.Init(L"Kelmar Verozaru Tests", L"", testsupport::UniqueName(L"Rapsel"));
        // The outside compressor: the survey library's stand-in, writing real gzip.
        ASSERT_TRUE(CopyFileW((testsupport::ProgramDir() + L"\\util_helper_FakeZipperel.exe").c_str(),
                              (tools / L"Zipperel.exe").c_str(), FALSE));
        ASSERT_TRUE(testsupport::WriteFileBytes(tools / L"Zipperel.gzip", ""));
        settings.SetProgramPath(tools.Path());
        VostrelDatabase history(&settings, L"Rapsel_Test_DB_Log.txt");
        ASSERT_EQ(1, history.OpenDatabase(Data(L"Vostrel.data"), 0));
        RatingDatabase ratings(&settings, L"Rapsel_Test_Rating_DB_Log.txt");
        ASSERT_EQ(1, ratings.OpenDatabase(Data(L"Ratings.data"), 0));
    }
    void TearDown() override {
        reportServer_.reset();
        if (!settings.GetDataFolder().empty()) testsupport::RemoveTree(settings.GetDataFolder());
    }

    // One load point: a report without any is never written.
    void AddLoadPoint() {
        VostrelDatabase history(&settings, L"Rapsel_Test_DB_Log.txt");
        ASSERT_EQ(1, history.OpenDatabase(Data(L"Vostrel.data"), 0));
        ASSERT_GT(history.AddLoadPointEntry(1, L"S-1-5-18", L"Tool", L"C:\\Tools\\tool.exe", L""), 0);
    }
    std::wstring Data(const wchar_t* name) const { return settings.GetDataFolder() + L"\\" + name; }
    bool Exists(const std::wstring& path) const {
        return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    }
    RapselOptions Options() {
        RapselOptions options;
        options.urls = &urls;
        options.messageBoxes = &boxes;
        return options;
    }
    std::wstring Cell(RapselDlg& dialog, int column) {
        const ReportRecord* record = dialog.View().Model().Record(0);
        return record->Cell(column)->Shown();
    }
    // Presses the upload button and runs the loop until the upload is over.
    void Upload(RapselDlg& dialog) {
        SendMessageW(dialog.Handle(), WM_COMMAND, MAKEWPARAM(IDC_RAPSEL_UPLOAD, BN_CLICKED), 0);
        ASSERT_TRUE(dialog.Uploading());
        // The worker waits on the window for its first progress message: the
        // three ways out are all refused meanwhile.
        SendMessageW(dialog.Handle(), WM_COMMAND, IDOK, 0);
        SendMessageW(dialog.Handle(), WM_COMMAND, IDCANCEL, 0);
        SendMessageW(dialog.Handle(), WM_CLOSE, 0, 0);
        EXPECT_FALSE(dialog.IsEnded());
        EXPECT_FALSE(IsWindowVisible(dialog.View().Handle()));
        EXPECT_FALSE(IsWindowEnabled(dialog.Item(IDOK)));
        ASSERT_TRUE(MessagePump::RunUntil([&] { return !dialog.Uploading(); }, 120s));
        EXPECT_FALSE(dialog.IsEnded());
        EXPECT_TRUE(IsWindowEnabled(dialog.Item(IDOK)));
    }
    std::wstring IniValue(const wchar_t* key) {
        std::wstring text;
        TRVUtilities::ReadIniString(Data(L"VostrelUI.ini"), L"Rapsel", key, text);
        return text;
    }

    static inline std::unique_ptr<standins::HttpStandin> server_;
    std::unique_ptr<standins::ServerOverride> reportServer_;
    VostrelUISettings settings;
    testsupport::TempDir tools;
    RecordingUrls urls;
    VostrelWindow::ScriptedMessageBoxes boxes;
};

}  // namespace

TEST(RapselRules, ScoresRateAndCodesNameTheNextReport) {
    const int scores[] = {-1, 1, 2, 3, 4, 5, 6, 10, 11, 99};
    const int ratings[] = {4, 4, 3, 3, 2, 2, 1, 1, 0, 0};
    for (size_t i = 0; i < std::size(scores); ++i)
        EXPECT_EQ(ratings[i], RatingOfScore(scores[i])) << scores[i];

    struct Case {
        const wchar_t* code;
        const wchar_t* path;
    } cases[] = {
        {L"", L"D:\\data\\rapsel.xml"},
        {L"a1_B-2", L"D:\\data\\_a1_B-2.xml"},
        {L"..\\x", L"D:\\data\\rapsel.xml"},
        {L"a/b", L"D:\\data\\rapsel.xml"},
        {L"x.y", L"D:\\data\\rapsel.xml"},
        {L"c d", L"D:\\data\\rapsel.xml"},
        {L"\u00e9", L"D:\\data\\rapsel.xml"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.path, NextReportPath(L"D:\\data", c.code)) << c.code;
    EXPECT_EQ(L"D:\\data\\_" + std::wstring(64, L'k') + L".xml",
              NextReportPath(L"D:\\data", std::wstring(64, L'k')));
    EXPECT_EQ(L"D:\\data\\rapsel.xml", NextReportPath(L"D:\\data", std::wstring(65, L'k')));

    UtcZone utc;
    EXPECT_EQ(L"Tue Nov 14 2023", ExpiryText(L"1700000000"));
    EXPECT_EQ(L"Thu Jan 01 1970", ExpiryText(L"soon"));
    EXPECT_EQ(L"Tue Nov 14 2023", ExpiryText(L"1700000000x"));
}

TEST_F(Rapsel, WithoutAnyLoadPointNoReportIsSentAndTheFailureIsShown) {
    server_->Script(kReportTarget, HttpAnswer::Ok("ok\nhttps://r.example/0\nx\nC0\n1700000000"));
    const size_t before = server_->Records(kReportTarget).size();
    RapselDlg dialog(&settings, nullptr, Options());
    ASSERT_TRUE(dialog.Create(nullptr));
    Upload(dialog);
    EXPECT_EQ(before, server_->Records(kReportTarget).size());
    ASSERT_EQ(1u, boxes.asked.size());
    EXPECT_EQ(L"レポートをアップロードできませんでした。", boxes.asked[0].text);
    EXPECT_EQ(L"", dialog.Settings().GetReportUrl());
    EXPECT_FALSE(Exists(Data(L"rapsel.xml")));
    EXPECT_FALSE(Exists(Data(L"rapsel.xml.gz")));
}

TEST_F(Rapsel, FirstUseShowsOneEmptyRowAndNothingToCopy) {
    RapselDlg dialog(&settings, nullptr, Options());
    ASSERT_TRUE(dialog.Create(nullptr));
    ASSERT_EQ(1u, dialog.View().Model().RecordCount());
    for (int column = 0; column < 3; ++column) EXPECT_EQ(L"", Cell(dialog, column));
    EXPECT_FALSE(IsWindowEnabled(dialog.View().Handle()));
    EXPECT_FALSE(IsWindowEnabled(dialog.Item(IDC_RAPSEL_COPY)));
    EXPECT_EQ(L"レポートをアップロード", VostrelWindow::WindowText(dialog.Item(IDC_RAPSEL_UPLOAD)));
    EXPECT_EQ(0, dialog.CopyReportUrl());
    EXPECT_FALSE(dialog.OpenReportUrl());
    EXPECT_EQ(L"ヴォストレル ラプセル", VostrelWindow::WindowText(dialog.Handle()));
}

TEST_F(Rapsel, AnswersOfTheServerAreKeptOnlyWhenWhole) {
    UtcZone utc;
    struct Case {
        const char* what;
        std::string answer;
        bool kept;
        const wchar_t* url;
        const wchar_t* code;
        const wchar_t* nextReport;
    } cases[] = {
        {"five lines", "ok\nhttps://r.example/1\nx\nCODE1\n1700000000", true,
         L"https://r.example/1", L"CODE1", L"_CODE1.xml"},
        {"with CR LF", "ok\r\nhttps://r.example/2\r\nx\r\nCODE2\r\n1700000000\r\n", true,
         L"https://r.example/2", L"CODE2", L"_CODE2.xml"},
        {"four lines", "ok\nhttps://r.example/3\nx\nCODE3", false, L"https://r.example/2", L"CODE2",
         L"_CODE2.xml"},
        {"six lines", "ok\nhttps://r.example/4\nunused\nCODE4\n1700000000\nextra", true,
         L"https://r.example/4", L"CODE4", L"_CODE4.xml"},
        {"a code with a path", "ok\nhttps://r.example/5\nx\n..\\x\n1700000000", true,
         L"https://r.example/5", L"..\\x", L"rapsel.xml"},
    };
    AddLoadPoint();
    RapselDlg dialog(&settings, nullptr, Options());
    ASSERT_TRUE(dialog.Create(nullptr));
    ShowWindow(dialog.Handle(), SW_SHOW);
    std::wstring expectedReport = Data(L"rapsel.xml");
    size_t failures = 0;
    for (const auto& c : cases) {
        server_->Script(kReportTarget, HttpAnswer::Ok(c.answer));
        const size_t before = server_->Records(kReportTarget).size();
        Upload(dialog);
        EXPECT_EQ(expectedReport, dialog.ReportPath()) << c.what;
        EXPECT_EQ(before + 1, server_->Records(kReportTarget).size()) << c.what;
        // Both files go whatever the outcome.
        EXPECT_FALSE(Exists(dialog.ReportPath())) << c.what;
        EXPECT_FALSE(Exists(dialog.ReportPath() + L".gz")) << c.what;
        if (!c.kept) ++failures;
        ASSERT_EQ(failures, boxes.asked.size()) << c.what;
        if (!c.kept) {
            EXPECT_EQ(L"レポートをアップロードできませんでした。", boxes.asked.back().text);
        }
        EXPECT_EQ(c.url, IniValue(L"report_url")) << c.what;
        EXPECT_EQ(c.code, IniValue(L"file_code")) << c.what;
        EXPECT_EQ(L"1700000000", IniValue(L"expire_date")) << c.what;
        EXPECT_EQ(c.url, Cell(dialog, 1)) << c.what;
        EXPECT_EQ(L"Tue Nov 14 2023", Cell(dialog, 2)) << c.what;
        EXPECT_EQ(1, dialog.View().Model().Record(0)->Cell(1)->LinkCount());
        EXPECT_EQ(L"新レポートをアップロード",
                  VostrelWindow::WindowText(dialog.Item(IDC_RAPSEL_UPLOAD)));
        EXPECT_TRUE(IsWindowEnabled(dialog.Item(IDC_RAPSEL_COPY)));
        expectedReport = Data(L"") + c.nextReport;
    }
    MessagePump::RunUntil([] { return false; }, 300ms);
    EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(
        dialog.Handle(), testsupport::ScreenshotPath(L"ui_rapsel_report.png")));

    // A later dialog shows what was kept.
    RapselDlg again(&settings, nullptr, Options());
    ASSERT_TRUE(again.Create(nullptr));
    EXPECT_EQ(L"https://r.example/5", Cell(again, 1));
}

TEST_F(Rapsel, CopyFillsTheClipboardAndOnlyAWebAddressOpens) {
    struct Case {
        const char* url;
        size_t opened;
    } cases[] = {{"https://r.example/view?id=7", 1}, {"file:///C:/Windows/notepad.exe", 0}};
    AddLoadPoint();
    for (const auto& c : cases) {
        server_->Script(kReportTarget,
                        HttpAnswer::Ok(std::string("ok\n") + c.url + "\nx\nC\n1700000000\n"));
        RapselDlg dialog(&settings, nullptr, Options());
        ASSERT_TRUE(dialog.Create(nullptr));
        Upload(dialog);
        const std::wstring url = TRVUtilities::Utf8ToWide(c.url);
        ASSERT_EQ(url, dialog.Settings().GetReportUrl());

        SendMessageW(dialog.Handle(), WM_COMMAND, MAKEWPARAM(IDC_RAPSEL_COPY, BN_CLICKED), 0);
        ASSERT_TRUE(OpenClipboard(nullptr));
        HANDLE text = GetClipboardData(CF_UNICODETEXT);
        ASSERT_NE(nullptr, text);
        EXPECT_EQ(url, std::wstring(static_cast<const wchar_t*>(GlobalLock(text))));
        GlobalUnlock(text);
        CloseClipboard();

        urls.opened.clear();
        RECT link{};
        ASSERT_TRUE(dialog.View().GetLinkRect(0, 1, 0, link));
        const LPARAM at = MAKELPARAM(link.left + 2, (link.top + link.bottom) / 2);
        SendMessageW(dialog.View().Handle(), WM_LBUTTONDOWN, MK_LBUTTON, at);
        SendMessageW(dialog.View().Handle(), WM_LBUTTONUP, 0, at);
        MessagePump::PumpPending();
        EXPECT_EQ(c.opened, urls.opened.size()) << c.url;
        if (c.opened) {
            EXPECT_EQ(url, urls.opened[0]);
        }
    }
}

TEST_F(Rapsel, TheUploadedReportHoldsEveryLoadPointWithItsRating) {
    {
        VostrelDatabase history(&settings, L"Rapsel_Test_DB_Log.txt");
        ASSERT_EQ(1, history.OpenDatabase(Data(L"Vostrel.data"), 0));
        RatingDatabase ratings(&settings, L"Rapsel_Test_Rating_DB_Log.txt");
        ASSERT_EQ(1, ratings.OpenDatabase(Data(L"Ratings.data"), 0));
        for (int score : {1, 3, 5, 10, 11}) {
            const int key = history.AddLoadPointEntry(
                1, L"S-1-5-18", L"Scored" + std::to_wstring(score),
                L"C:\\Tools\\s" + std::to_wstring(score) + L".exe", L"");
            ASSERT_GT(key, 0);
            // An older report of another score: the newest counts.
            ASSERT_GT(history.AddEvalReportEntry(key, 0, 7, 0, L""), 0);
            ASSERT_GT(history.AddEvalReportEntry(key, 0, score, 0, L""), 0);
        }
        const int rated = history.AddLoadPointEntry(1, L"S-1-5-18", L"Rated", L"C:\\r.exe", L"");
        ASSERT_GT(rated, 0);
        RatingEntry entry;
        entry.key = rated;
        entry.rating = 3;
        ASSERT_EQ(1, ratings.AddRatingEntry(entry));
        ASSERT_GT(history.AddLoadPointEntry(1, L"S-1-5-18", L"Unrated", L"C:\\u.exe", L""), 0);
        // A startup shortcut that cannot be resolved keeps its stored line.
        ASSERT_GT(history.AddLoadPointEntry(27, L"S-1-5-18", L"Gone.lnk",
                                            L"C:\\Nowhere\\Gone.lnk", L""),
                  0);
    }
    server_->Script(kReportTarget, HttpAnswer::Ok("ok\nhttps://r.example/9\nx\nC9\n1700000000"));
    RapselDlg dialog(&settings, nullptr, Options());
    ASSERT_TRUE(dialog.Create(nullptr));
    Upload(dialog);
    auto records = server_->Records(kReportTarget);
    ASSERT_FALSE(records.empty());
    EXPECT_TRUE(records.back().complete);
    EXPECT_EQ("localhost", records.back().listener);
    EXPECT_NE(std::string::npos, records.back().body.find("filename=\"rapsel.xml.gz\""));

    // The host's Python un-gzips and parses what the server received.
    const std::wstring body = tools / L"body.bin";
    const std::wstring out = tools / L"records.txt";
    ASSERT_TRUE(testsupport::WriteFileBytes(body, records.back().body));
    const std::string script = testsupport::HostPath(testsupport::ProgramDir() + L"\\rapsel_records.py");
    ASSERT_FALSE(script.empty());
    ASSERT_TRUE(testsupport::RunHostTool(
        "/usr/bin/python3", L"\"" + TRVUtilities::Utf8ToWide(script) + L"\" \"" +
                                TRVUtilities::Utf8ToWide(testsupport::HostPath(body)) + L"\" \"" +
                                TRVUtilities::Utf8ToWide(testsupport::HostPath(out)) + L"\""));
    ASSERT_TRUE(testsupport::WaitFor([&] { return Exists(out); }, 30s));
    ASSERT_TRUE(testsupport::WaitFor([&] {
        return testsupport::ReadFileBytes(out).find("Gone.lnk") != std::string::npos ||
               testsupport::ReadFileBytes(out).find("Nowhere") != std::string::npos;
    }, 10s));
    std::list<std::string> lines;
    TRVUtilities::SplitTextA(testsupport::ReadFileBytes(out), "\n", lines);
    std::vector<std::string> got(lines.begin(), lines.end());
    ASSERT_GE(got.size(), 9u);
    EXPECT_EQ("VostrelSurvey", got[0]);
    const std::vector<std::string> expected = {
        "1\t1\t4\tSYSTEM\tC:\\Tools\\s1.exe",  "2\t1\t3\tSYSTEM\tC:\\Tools\\s3.exe",
        "3\t1\t2\tSYSTEM\tC:\\Tools\\s5.exe",  "4\t1\t1\tSYSTEM\tC:\\Tools\\s10.exe",
        "5\t1\t0\tSYSTEM\tC:\\Tools\\s11.exe", "6\t1\t3\tSYSTEM\tC:\\r.exe",
        "7\t1\t0\tSYSTEM\tC:\\u.exe",          "8\t27\t0\tSYSTEM\tC:\\Nowhere\\Gone.lnk",
    };
    EXPECT_EQ(expected, std::vector<std::string>(got.begin() + 1, got.begin() + 9));
}
