// The process information window over real files (signed, unsigned,
// tampered, downloaded, with and without version strings) and over stored
// process rows, opened as the list's links open it.

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <algorithm>
#include <chrono>
#include <cwctype>
#include <memory>
#include <string>
#include <vector>

#include "../../res/resource.h"
#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Text.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelUtil/LoadPointHelpers.h"
#include "VostrelWindow/Hyperlink.h"
#include "VostrelWindow/MessagePump.h"
#include "VostrelWindow/Screenshot.h"
#include "autorun/AutorunList.h"
#include "frame/UISettings.h"
#include "process/ListLinks.h"
#include "process/ProcessInfoDlg.h"
#include "process/WebLookups.h"
#include "RecordingUrls.h"
#include "testsupport/TestSupport.h"

using VostrelWindow::MessagePump;

namespace {

constexpr auto kReadDeadline = std::chrono::seconds(60);

// Reports one trust result for the verification; the system builds and
// closes the state, so the signer can still be read.
class OneTrustResult : public VostrelUtil::ITrustVerifier {
public:
    explicit OneTrustResult(LONG result) : result_(result) {}
    LONG Verify(GUID* action, WINTRUST_DATA* data) override {
        LONG real = VostrelUtil::SystemTrustVerifier().Verify(action, data);
        return data->dwStateAction == WTD_STATEACTION_VERIFY ? result_ : real;
    }

private:
    LONG result_;
};

std::wstring Fixture(const std::wstring& name) {
    return testsupport::ProgramDir() + L"\\signing-fixtures\\" + name;
}

std::wstring Versioned() { return testsupport::ProgramDir() + L"\\utilities_helper_versioned.exe"; }

std::wstring Text(HWND window) { return VostrelWindow::WindowText(window); }

std::vector<std::wstring> TabCaptions(HWND tabs) {
    std::vector<std::wstring> captions;
    int count = TabCtrl_GetItemCount(tabs);
    for (int i = 0; i < count; ++i) {
        wchar_t text[128] = {};
        TCITEMW item{};
        item.mask = TCIF_TEXT;
        item.pszText = text;
        item.cchTextMax = 128;
        SendMessageW(tabs, TCM_GETITEMW, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
        captions.push_back(text);
    }
    return captions;
}

std::vector<std::wstring> ListBoxTexts(HWND list) {
    std::vector<std::wstring> texts;
    int count = static_cast<int>(SendMessageW(list, LB_GETCOUNT, 0, 0));
    for (int i = 0; i < count; ++i) {
        std::wstring text(static_cast<size_t>(SendMessageW(list, LB_GETTEXTLEN, i, 0)), L'\0');
        SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        texts.push_back(text);
    }
    return texts;
}

std::vector<std::vector<std::wstring>> ListViewRows(HWND list) {
    std::vector<std::vector<std::wstring>> rows;
    int count = ListView_GetItemCount(list);
    for (int row = 0; row < count; ++row) {
        std::vector<std::wstring> cells;
        for (int column = 0; column < 3; ++column) {
            wchar_t text[256] = {};
            ListView_GetItemText(list, row, column, text, 256);
            cells.push_back(text);
        }
        rows.push_back(cells);
    }
    return rows;
}

// Chooses key `index` of the file page's list as a click does.
std::wstring SelectVersionKey(ProcessViewDlg& page, int index) {
    HWND list = page.Item(IDC_PROCESS_VERSION_KEYS);
    SendMessageW(list, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
    SendMessageW(page.Handle(), WM_COMMAND, MAKEWPARAM(IDC_PROCESS_VERSION_KEYS, LBN_SELCHANGE),
                 reinterpret_cast<LPARAM>(list));
    return Text(page.Item(IDC_PROCESS_VERSION_VALUE));
}

// The template's icon of a page's icon static, as the static control loads it.
HICON TemplateIcon(int id) {
    return static_cast<HICON>(LoadImageW(GetModuleHandleW(nullptr), MAKEINTRESOURCEW(id), IMAGE_ICON, 0, 0,
                                         LR_DEFAULTSIZE | LR_SHARED));
}

HICON ShownIcon(VostrelWindow::Dialog& page, int id) {
    return reinterpret_cast<HICON>(SendMessageW(page.Item(id), STM_GETICON, 0, 0));
}

// What the host's md5sum says of a file; empty when it did not run.
std::wstring HostMd5(const std::wstring& path, const testsupport::TempDir& folder) {
    std::wstring out = folder / (testsupport::UniqueName(L"md5") + L".txt");
    std::string file = testsupport::HostPath(path);
    std::string target = testsupport::HostPath(out);
    if (file.empty() || target.empty()) return {};
    if (!testsupport::RunHostTool("/bin/sh", L"-c \"md5sum '" + TRVUtilities::Utf8ToWide(file) + L"' > '" +
                                                 TRVUtilities::Utf8ToWide(target) + L".tmp' && mv '" +
                                                 TRVUtilities::Utf8ToWide(target) + L".tmp' '" +
                                                 TRVUtilities::Utf8ToWide(target) + L"'\""))
        return {};
    if (!testsupport::WaitFor([&] { return GetFileAttributesW(out.c_str()) != INVALID_FILE_ATTRIBUTES; },
                              std::chrono::seconds(30)))
        return {};
    std::string text = testsupport::ReadFileBytes(out);
    return TRVUtilities::Utf8ToWide(text.substr(0, text.find(' ')));
}

class ProcessInfo : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)";
        ASSERT_NE(GetFileAttributesW(Fixture(L"kelmar.exe").c_str()), INVALID_FILE_ATTRIBUTES)
            << "signing fixtures missing: run through ctest (fixture signing_fixtures)";
        INITCOMMONCONTROLSEX controls{sizeof(controls), 0xFF};
        InitCommonControlsEx(&controls);
    }

    // The window for a path, modeless, once the file has been read.
    std::unique_ptr<ProcessInfoDlg> OpenPath(const std::wstring& path, VostrelUtil::ITrustVerifier* trust = nullptr) {
        auto window = std::make_unique<ProcessInfoDlg>(path, ProcessWindowSeams{&urls, trust});
        if (!window->Create(nullptr)) return nullptr;
        ShowWindow(window->Handle(), SW_SHOW);
        if (!MessagePump::RunUntil([&] { return !window->IsReading(); }, kReadDeadline)) return nullptr;
        return window;
    }

    std::wstring Copy(const std::wstring& from, const std::wstring& name) {
        std::wstring to = folder / name;
        return CopyFileW(from.c_str(), to.c_str(), FALSE) ? to : std::wstring();
    }

    testsupport::TempDir folder;
    RecordingUrls urls;
};

}  // namespace

TEST_F(ProcessInfo, TabsFollowWhatTheFileHolds) {
    const std::wstring downloaded = Copy(Fixture(L"unsigned.exe"), L"fetched.exe");
    ASSERT_FALSE(downloaded.empty());
    ASSERT_EQ(VostrelUtil::WriteDownloadOriginStream(downloaded, L"https://downloads.example.test/fetched.exe",
                                                     L"HOST\\root"),
              1);
    const std::wstring signedDownload = Copy(Fixture(L"countersigned.exe"), L"signed-fetched.exe");
    ASSERT_EQ(VostrelUtil::WriteDownloadOriginStream(signedDownload, L"http://mirror.example.test/s.exe", L"u"), 1);

    // The time the counter-signature states, as osslsigncode read it when the
    // fixture was made (never the signer's own claim).
    const std::string stamp = testsupport::ReadFileBytes(Fixture(L"countersigned.stamp"));
    ASSERT_GE(stamp.size(), 19u);
    const std::wstring stamped(stamp.begin(), stamp.begin() + 19);
    const std::wstring general = L"一般", signature = L"電子署名", download = L"ダウンロード";
    struct Case {
        const char* what;
        std::wstring path;
        std::vector<std::wstring> tabs;
        std::wstring verdict, signer, email, source;
        std::vector<std::vector<std::wstring>> counterSigners;
    } cases[] = {
        {"signed", Fixture(L"kelmar.exe"), {general, signature}, L"本電子署名有効", L"Kelmar Verozaru Inc.",
         L"codesign@kelmar-verozaru.test", L"", {}},
        {"signer without e-mail", Fixture(L"other.exe"), {general, signature}, L"本電子署名有効",
         L"Brannock Test Software Ltd.", L"不可", L"", {}},
        {"counter-signed", Fixture(L"countersigned.exe"), {general, signature}, L"本電子署名有効",
         L"Kelmar Verozaru Inc.", L"codesign@kelmar-verozaru.test", L"",
         {{L"Vostrel Test Time Stamping", L"不可", stamped}}},
        {"unsigned", Fixture(L"unsigned.exe"), {general}, L"", L"", L"", L"", {}},
        {"tampered", Fixture(L"tampered.exe"), {general}, L"", L"", L"", L"", {}},
        {"downloaded", downloaded, {general, download}, L"", L"", L"", L"https://downloads.example.test/fetched.exe", {}},
        {"signed and downloaded", signedDownload, {general, signature, download}, L"本電子署名有効",
         L"Kelmar Verozaru Inc.", L"codesign@kelmar-verozaru.test", L"http://mirror.example.test/s.exe",
         {{L"Vostrel Test Time Stamping", L"不可", stamped}}},
        {"missing file", folder / L"gone.exe", {general}, L"", L"", L"", L"", {}},
        {"folder", folder.Path(), {general}, L"", L"", L"", L"", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto window = OpenPath(c.path);
        ASSERT_TRUE(window);
        EXPECT_EQ(TabCaptions(window->Tabs().Handle()), c.tabs);
        EXPECT_EQ(window->Tabs().Selected(), 0);
        EXPECT_TRUE(IsWindowVisible(window->FilePage()->Handle()));
        EXPECT_FALSE(IsWindowVisible(window->SignaturePage()->Handle()));
        EXPECT_FALSE(IsWindowVisible(window->DownloadPage()->Handle()));
        DigitalSignatureViewDlg& sig = *window->SignaturePage();
        EXPECT_EQ(Text(sig.Item(IDC_SIGNATURE_VERDICT)), c.verdict);
        EXPECT_EQ(Text(sig.Item(IDC_SIGNER_NAME)), c.signer);
        EXPECT_EQ(Text(sig.Item(IDC_SIGNER_EMAIL)), c.email);
        EXPECT_EQ(ListViewRows(sig.Item(IDC_COUNTER_SIGNERS)), c.counterSigners);
        EXPECT_EQ(ShownIcon(sig, IDC_SIGNATURE_ICON) == TemplateIcon(IDI_SIGNATURE_INVALID), c.verdict.empty());
        DownloadViewDlg& dl = *window->DownloadPage();
        EXPECT_EQ(Text(dl.Item(IDC_DOWNLOAD_SOURCE)), c.source);
        if (!c.source.empty()) {
            EXPECT_FALSE(Text(dl.Item(IDC_DOWNLOAD_USER)).empty());
            EXPECT_EQ(Text(dl.Item(IDC_DOWNLOAD_TIME)).size(), 19u);  // "MM/DD/YYYY hh:mm:ss"
        }
        bool blank = c.path == folder / L"gone.exe" || c.path == folder.Path();
        ProcessViewDlg& file = *window->FilePage();
        EXPECT_EQ(Text(file.Item(IDC_PROCESS_LOOKUP)),
                  blank ? L"ルックアップ プロセス ファイル"
                        : L"ルックアップ ファイル: " + ShownFileName(TRVUtilities::ToLowerW(FileNameOfPath(c.path))));
        EXPECT_EQ(Text(file.Item(IDC_PROCESS_FILE_NAME)).empty(), blank);
        EXPECT_EQ(Text(file.Item(IDC_PROCESS_LOCATION)).empty(), blank);
        window->Destroy();
    }
}

// The three pages of one window, as review artifacts.
TEST_F(ProcessInfo, ScreenshotsOfTheThreeTabs) {
    const std::wstring path = Copy(Fixture(L"countersigned.exe"), L"ダウンロード済み.exe");
    ASSERT_EQ(VostrelUtil::WriteDownloadOriginStream(path, L"https://downloads.example.test/setup/ダウンロード済み.exe",
                                                     L"HOST\\利用者"),
              1);
    auto window = OpenPath(path);
    ASSERT_TRUE(window);
    ASSERT_EQ(window->Tabs().TabCount(), 3);
    const wchar_t* names[] = {L"ui_process_window_general.png", L"ui_process_window_signature.png",
                              L"ui_process_window_download.png"};
    for (int tab = 0; tab < 3; ++tab) {
        window->Tabs().Select(tab);
        MessagePump::PumpPending();
        EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(window->Handle(), testsupport::ScreenshotPath(names[tab])));
    }
    window->Destroy();
}

// The lookup button names the file; a name too long for the button ends in
// "…" where it is cut, a short one is whole.
TEST_F(ProcessInfo, TheLookupButtonCutsALongNameWithAnEllipsis) {
    const struct {
        const wchar_t* name;
        bool cut;
    } cases[] = {{L"short.exe", false}, {L"VostrelRoadSample20261215054118-with-a-longer-name-than-fits.exe", true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        const std::wstring path = Copy(Fixture(L"unsigned.exe"), c.name);
        ASSERT_FALSE(path.empty());
        auto window = OpenPath(path);
        ASSERT_TRUE(window);
        HWND button = window->FilePage()->Item(IDC_PROCESS_LOOKUP);
        std::wstring caption = Text(button);
        std::transform(caption.begin(), caption.end(), caption.begin(), ::towlower);
        std::wstring name = c.name;
        std::transform(name.begin(), name.end(), name.begin(), ::towlower);
        EXPECT_EQ(caption, L"ルックアップ ファイル: " + name);
        const std::wstring shown = VostrelWindow::ShownButtonCaption(button);
        if (c.cut) {
            ASSERT_GT(shown.size(), 1u);
            EXPECT_EQ(shown.back(), L'\x2026');
            EXPECT_EQ(Text(button).compare(0, shown.size() - 1, shown, 0, shown.size() - 1), 0);
            EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(
                window->Handle(), testsupport::ScreenshotPath(L"ui_process_window_long_name.png")));
        } else {
            EXPECT_EQ(shown, Text(button));
        }
        window->Destroy();
    }
}

TEST_F(ProcessInfo, FilePageFromTheDisk) {
    const std::wstring plain = Copy(Fixture(L"unsigned.exe"), L"prog.exe");
    const std::wstring quarantined = Copy(Versioned(), L"prog.exe.vtg");
    const std::wstring bareSuffix = Copy(Fixture(L"unsigned.exe"), L".vtg");
    ASSERT_FALSE(plain.empty() || quarantined.empty() || bareSuffix.empty());
    const std::wstring md5 = HostMd5(quarantined, folder);
    ASSERT_EQ(md5.size(), 32u) << "md5sum did not run";

    TRVUtilities::TRVFileInfo versioned(quarantined);
    ASSERT_TRUE(versioned.HasVersionInfo());

    struct Case {
        const char* what;
        std::wstring path;
        std::wstring name;
        std::wstring md5;  // in the link's address
        bool versionKeys;
    } cases[] = {
        {"version strings, quarantined name", quarantined, L"prog.exe", md5, true},
        {"no version resource", plain, L"prog.exe", L"", false},
        {"the suffix alone", bareSuffix, L"", L"", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        auto window = OpenPath(c.path);
        ASSERT_TRUE(window);
        ProcessViewDlg& page = *window->FilePage();
        TRVUtilities::TRVFileInfo info(c.path);
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_FILE_NAME)), c.name);
        if (!c.md5.empty()) {
            EXPECT_EQ(page.NameLink().Address(), BuildWebSearchUrl(c.name, c.md5));
            EXPECT_NE(page.NameLink().Address().find(c.md5), std::wstring::npos);
        }
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_LOCATION)), info.GetPath());
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_SIZE)), info.GetSizeText());
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_CREATED)), info.GetCreationTime());
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_MODIFIED)), info.GetLastWriteTime());
        // Reading the file moves its access time: only its form is fixed.
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_ACCESSED)).size(), 19u);
        // Month first: "MM/DD/YYYY hh:mm:ss" with this year's number last in the date.
        std::wstring modified = Text(page.Item(IDC_PROCESS_MODIFIED));
        ASSERT_EQ(modified.size(), 19u);
        SYSTEMTIME now{};
        GetLocalTime(&now);
        EXPECT_EQ(std::stoi(modified.substr(0, 2)), now.wMonth);
        EXPECT_EQ(std::stoi(modified.substr(6, 4)), now.wYear);

        HWND keys = page.Item(IDC_PROCESS_VERSION_KEYS);
        EXPECT_EQ(IsWindowEnabled(keys) != FALSE, c.versionKeys);
        if (!c.versionKeys) {
            EXPECT_TRUE(ListBoxTexts(keys).empty());
            EXPECT_EQ(Text(page.Item(IDC_PROCESS_FILE_VERSION)), L"");
            continue;
        }
        EXPECT_EQ(ListBoxTexts(keys), (std::vector<std::wstring>{L"コメント", L"会社名", L"インターナル名", L"法的商標",
                                                                   L"オリジナル ファイル名", L"製品名", L"製品バージョン"}));
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_FILE_VERSION)), versioned.GetVersionString(0));
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_DESCRIPTION)), versioned.GetVersionString(1));
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_COPYRIGHT)), versioned.GetVersionString(2));
        for (int key = 0; key < 7; ++key)
            EXPECT_EQ(SelectVersionKey(page, key), versioned.GetVersionString(key + 3)) << key;
        EXPECT_FALSE(SelectVersionKey(page, 6).empty());
        EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(
            window->Handle(), testsupport::ScreenshotPath(L"ui_process_window_version.png")));
        // No selection changes nothing.
        EXPECT_EQ(SelectVersionKey(page, -1), versioned.GetVersionString(9));

        // The name link and the lookup button open their pages through the URL seam.
        urls.opened.clear();
        EXPECT_TRUE(page.NameLink().Follow());
        SendMessageW(page.Handle(), WM_COMMAND, MAKEWPARAM(IDC_PROCESS_LOOKUP, BN_CLICKED),
                     reinterpret_cast<LPARAM>(page.Item(IDC_PROCESS_LOOKUP)));
        EXPECT_EQ(urls.opened, (std::vector<std::wstring>{BuildWebSearchUrl(L"prog.exe", md5),
                                                           BuildFileReportUrl(L"prog.exe")}));
        window->Destroy();
    }
}

TEST_F(ProcessInfo, AFileHeldOpenExclusivelyIsLinkedByItsNameAlone) {
    const std::wstring path = Copy(Versioned(), L"held.exe");
    ASSERT_FALSE(path.empty());
    TRVUtilities::UniqueFile held(
        CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    ASSERT_TRUE(held);
    auto window = OpenPath(path);
    ASSERT_TRUE(window);
    ProcessViewDlg& page = *window->FilePage();
    EXPECT_EQ(Text(page.Item(IDC_PROCESS_FILE_NAME)), L"held.exe");
    EXPECT_EQ(page.NameLink().Address(), BuildWebSearchUrl(L"held.exe", L""));
    EXPECT_FALSE(Text(page.Item(IDC_PROCESS_LOCATION)).empty());
    EXPECT_FALSE(Text(page.Item(IDC_PROCESS_SIZE)).empty());
    window->Destroy();
}

TEST_F(ProcessInfo, InvalidVerdictsKeepTheirIcon) {
    OneTrustResult expired(static_cast<LONG>(0x800B0101));  // CERT_E_EXPIRED: status 3
    auto window = OpenPath(Fixture(L"kelmar.exe"), &expired);
    ASSERT_TRUE(window);
    DigitalSignatureViewDlg& sig = *window->SignaturePage();
    EXPECT_EQ(TabCaptions(window->Tabs().Handle()), (std::vector<std::wstring>{L"一般", L"電子署名"}));
    EXPECT_EQ(Text(sig.Item(IDC_SIGNATURE_VERDICT)), L"本電子署名無効");
    EXPECT_EQ(ShownIcon(sig, IDC_SIGNATURE_ICON), TemplateIcon(IDI_SIGNATURE_INVALID));
    EXPECT_EQ(Text(sig.Item(IDC_SIGNER_NAME)), L"Kelmar Verozaru Inc.");
    window->Destroy();
}

TEST(ProcessPages, SignatureVerdictsAndSigners) {
    VostrelUtil::SignerInfo signer;
    signer.name = L"Signer";
    signer.signingTime = L"01/02/2026 03:04:05";
    VostrelUtil::SignerList counters(2);
    counters.front().name = L"First";
    counters.back().name = L"Second";
    counters.back().email = L"ts@example.test";
    struct Case {
        int status;
        bool hasData;
        bool valid;
    } cases[] = {{0, false, false}, {1, false, false}, {2, true, true},  {3, true, false},
                 {4, true, false},  {5, true, false},  {6, true, false}, {7, true, false},
                 {8, false, false}, {-1, false, false}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.status);
        SignaturePageContent page = SignaturePageFromVerification(c.status, signer, counters);
        EXPECT_EQ(page.hasData, c.hasData);
        EXPECT_EQ(page.valid, c.valid);
        if (!c.hasData) {
            EXPECT_TRUE(page.signer.name.empty());
            EXPECT_TRUE(page.counterSigners.empty());
            continue;
        }
        EXPECT_EQ(page.signer.name, L"Signer");
        EXPECT_EQ(page.signer.signingTime, L"01/02/2026 03:04:05");
        ASSERT_EQ(page.counterSigners.size(), 2u);
        EXPECT_EQ(page.counterSigners[0].name, L"First");
        EXPECT_EQ(page.counterSigners[1].email, L"ts@example.test");
    }
}

TEST(ProcessPages, QuarantineSuffixAndDownloadText) {
    EXPECT_EQ(ShownFileName(L"prog.exe.vtg"), L"prog.exe");
    EXPECT_EQ(ShownFileName(L".vtg"), L"");
    EXPECT_EQ(ShownFileName(L"vtg"), L"vtg");
    EXPECT_EQ(ShownFileName(L"prog.vtg.exe"), L"prog.vtg.exe");
    EXPECT_EQ(ShownFileName(L"prog.exe"), L"prog.exe");
}

class ProcessInfoRecords : public ProcessInfo {
protected:
    void SetUp() override {
        ProcessInfo::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        settings.Init(L"Kelmar Verozaru Tests", L"", L"VostrelUI");
        settings.File().Init(L"VostrelUI", folder.Path(), L"VostrelUI.ini");
        db = std::make_unique<VostrelDatabase>(&settings, L"VostrelUI_ProcessInfo_DB_Log.txt");
        ASSERT_EQ(db->OpenDatabase(folder / L"Vostrel.data", 0), 1);
    }

    VostrelUISettings settings;
    std::unique_ptr<VostrelDatabase> db;
};

TEST_F(ProcessInfoRecords, StoredRowsWithoutTheFile) {
    const std::wstring path = Copy(Versioned(), L"changer.exe");
    ASSERT_FALSE(path.empty());
    TRVUtilities::TRVFileInfo info(path);
    ASSERT_TRUE(info.HasVersionInfo());
    int counter = db->AddDigitalSignatureEntry(L"Time Stamper", L"", L"2026-01-01 00:00:01", 1);
    int valid = db->AddDigitalSignatureEntry(L"Kelmar Verozaru Inc.", L"sign@kelmar.test", L"2026-01-01 00:00:00", 1);
    ASSERT_EQ(db->UpdateDigitalSignatureEntry(valid, counter), 1);
    int invalid = db->AddDigitalSignatureEntry(L"Someone", L"", L"2026-01-02 00:00:00", 0);
    int validProcess = db->AddProcessEntry(info, valid, 0);
    int invalidProcess = db->AddProcessEntry(info, invalid, 0);
    ASSERT_GT(invalidProcess, 0);
    ASSERT_EQ(db->AddDownloadDataToProcessFile(
                  validProcess, VostrelUtil::ComposeDownloadData(L"http://get.example.test/c.exe", L"HOST\\root",
                                                                 L"01/02/2026 10:11:12")),
              1);
    // The record variant never reads the file: it is gone before the window opens.
    ASSERT_TRUE(DeleteFileW(path.c_str()));

    struct Case {
        const char* what;
        int processKey;
        std::vector<std::wstring> tabs;
        std::wstring verdict, email;
        std::vector<std::vector<std::wstring>> counterSigners;
        bool validIcon;
    } cases[] = {
        {"valid signer with counter signer and download", validProcess,
         {L"一般", L"電子署名", L"ダウンロード"}, L"本電子署名有効", L"sign@kelmar.test",
         {{L"Time Stamper", L"不可", L"2026-01-01 00:00:01"}}, true},
        {"invalid signer without e-mail", invalidProcess, {L"一般", L"電子署名"}, L"本電子署名無効", L"不可", {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ProcessResultTable process;
        DigitalSignatureResultTable signature, counterSignature;
        ASSERT_EQ(db->FindProcessEntry(c.processKey, process, 0), 1);
        ASSERT_EQ(db->FindDigitalSignatureEntry(process.GetDigitalSignatureKey(0), signature), 1);
        if (signature.GetCounterSignerKey(0) > 0)
            db->FindDigitalSignatureEntry(signature.GetCounterSignerKey(0), counterSignature);
        ProcessInfoDlg window(&process, &signature, &counterSignature, ProcessWindowSeams{&urls, nullptr});
        ASSERT_TRUE(window.Create(nullptr));
        EXPECT_FALSE(window.IsReading());
        EXPECT_EQ(TabCaptions(window.Tabs().Handle()), c.tabs);
        EXPECT_EQ(window.Tabs().Selected(), 0);

        ProcessViewDlg& page = *window.FilePage();
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_FILE_NAME)), process.GetProcessFileName(0));
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_FILE_NAME)), L"changer.exe");
        EXPECT_EQ(page.NameLink().Address(), BuildWebSearchUrl(L"changer.exe", L""));
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_LOCATION)), process.GetProcessPath(0));
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_SIZE)), process.GetFileSize(0));
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_CREATED)), process.GetFileCreated(0));
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_MODIFIED)), process.GetFileModified(0));
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_ACCESSED)), process.GetFileAccessed(0));
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_FILE_VERSION)), process.GetVersion(0));
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_DESCRIPTION)), process.GetDescription(0));
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_COPYRIGHT)), process.GetCopyright(0));
        EXPECT_EQ(Text(page.Item(IDC_PROCESS_LOOKUP)), L"ルックアップ ファイル: changer.exe");
        EXPECT_EQ(SelectVersionKey(page, 6), process.GetProductVersion(0));
        EXPECT_FALSE(process.GetProductVersion(0).empty());
        EXPECT_EQ(SelectVersionKey(page, 1), process.GetCompanyName(0));
        EXPECT_EQ(ShownIcon(page, IDC_PROCESS_ICON), TemplateIcon(IDI_PROCESS_FILE));

        DigitalSignatureViewDlg& sig = *window.SignaturePage();
        EXPECT_EQ(Text(sig.Item(IDC_SIGNATURE_VERDICT)), c.verdict);
        EXPECT_EQ(Text(sig.Item(IDC_SIGNER_NAME)), signature.GetSignerName(0));
        EXPECT_EQ(Text(sig.Item(IDC_SIGNER_EMAIL)), c.email);
        EXPECT_EQ(Text(sig.Item(IDC_SIGNED_TIME)), signature.GetSignedTime(0));
        EXPECT_EQ(ListViewRows(sig.Item(IDC_COUNTER_SIGNERS)), c.counterSigners);
        EXPECT_EQ(ShownIcon(sig, IDC_SIGNATURE_ICON) != TemplateIcon(IDI_SIGNATURE_INVALID), c.validIcon);
        if (c.tabs.size() == 3) {
            DownloadViewDlg& dl = *window.DownloadPage();
            EXPECT_EQ(Text(dl.Item(IDC_DOWNLOAD_SOURCE)), L"http://get.example.test/c.exe");
            EXPECT_EQ(Text(dl.Item(IDC_DOWNLOAD_USER)), L"HOST\\root");
            EXPECT_EQ(Text(dl.Item(IDC_DOWNLOAD_TIME)), L"01/02/2026 10:11:12");
        }
        window.Destroy();
    }

    // An empty process table: a blank file page, and the window still opens.
    ProcessResultTable none;
    DigitalSignatureResultTable noSigner, noCounter;
    ProcessInfoDlg blank(&none, &noSigner, &noCounter, ProcessWindowSeams{&urls, nullptr});
    ASSERT_TRUE(blank.Create(nullptr));
    EXPECT_EQ(TabCaptions(blank.Tabs().Handle()), std::vector<std::wstring>{L"一般"});
    EXPECT_EQ(Text(blank.FilePage()->Item(IDC_PROCESS_FILE_NAME)), L"");
    EXPECT_EQ(Text(blank.FilePage()->Item(IDC_PROCESS_LOOKUP)), L"ルックアップ プロセス ファイル");
    EXPECT_FALSE(IsWindowEnabled(blank.FilePage()->Item(IDC_PROCESS_VERSION_KEYS)));
    blank.Destroy();
}

namespace {

// What a modal process window showed: its tab captions and its file name,
// read by a timer of the thread while the window runs, which then closes it.
struct ModalLook {
    std::vector<std::wstring> tabs;
    std::wstring name;
    bool seen = false;
    size_t expectedTabs = 1;
    // A window that never shows what is expected is closed all the same.
    ULONGLONG deadline = GetTickCount64() + 60000;
};
ModalLook* g_look = nullptr;

void CALLBACK LookAtModalWindow(HWND, UINT, UINT_PTR timer, DWORD) {
    HWND window = testsupport::FindProgramWindow(GetCurrentProcessId(), L"プロセス情報");
    if (!window || !g_look) return;
    HWND tabs = GetDlgItem(window, IDC_PROCESS_TABS);
    std::vector<std::wstring> captions = TabCaptions(tabs);
    // The path variant adds its tabs once the file has been read.
    bool late = GetTickCount64() > g_look->deadline;
    if (captions.size() < g_look->expectedTabs && !late) return;
    g_look->tabs = captions;
    HWND page = GetWindow(tabs, GW_CHILD);
    for (; page; page = GetWindow(page, GW_HWNDNEXT))
        if (GetDlgItem(page, IDC_PROCESS_FILE_NAME)) g_look->name = Text(GetDlgItem(page, IDC_PROCESS_FILE_NAME));
    g_look->seen = !late;
    KillTimer(nullptr, timer);
    PostMessageW(window, WM_COMMAND, IDOK, 0);
}

}  // namespace

// The links of the list open the real window, modally, for the target path
// (cell 3) and for the stored process (cell 6).
TEST_F(ProcessInfoRecords, ListLinksOpenTheWindow) {
    const std::wstring program = Copy(Fixture(L"kelmar.exe"), L"linked.exe");
    TRVUtilities::TRVFileInfo info(program);
    int signer = db->AddDigitalSignatureEntry(L"Kelmar Verozaru Inc.", L"", L"2026-01-01 00:00:00", 1);
    int processKey = db->AddProcessEntry(info, signer, 0);
    ASSERT_GT(processKey, 0);

    AutorunList list(nullptr, L"ControlSet001");
    list.SetUpColumns();
    ReportRecord* record = list.View().Model().AddRecord();
    auto data = std::make_unique<LoadPointRowData>();
    data->type = 1;
    data->key = 1;
    data->entryName = L"Entry";
    data->commandLine = L"\"" + program + L"\" /run";
    data->processKey = processKey;
    record->Cell(kColumnType)->itemData = std::move(data);

    ProcessWindows windows(ProcessWindowSeams{&urls, nullptr});
    VostrelWindow::ScriptedMessageBoxes boxes;
    ListLinkContext context{nullptr, db.get(), &windows, &boxes};
    for (int column : {kColumnCommandLine, kColumnChangedBy}) {
        SCOPED_TRACE(column);
        ModalLook look;
        look.expectedTabs = 2;
        g_look = &look;
        UINT_PTR timer = SetTimer(nullptr, 0, 100, LookAtModalWindow);
        ASSERT_NE(timer, 0u);
        EXPECT_EQ(OnListLinkClicked(record, column, 0, context), 1);
        KillTimer(nullptr, timer);
        g_look = nullptr;
        EXPECT_TRUE(look.seen);
        EXPECT_EQ(look.tabs, (std::vector<std::wstring>{L"一般", L"電子署名"}));
        EXPECT_EQ(look.name, L"linked.exe");
    }
    EXPECT_TRUE(boxes.asked.empty());
}
