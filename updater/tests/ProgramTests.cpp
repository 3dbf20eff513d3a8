// VostrelUpdater.exe itself against the stand-in as the update server over
// HTTPS: the patches it starts or refuses, the failures it shows, stop and
// close during the transfer, and the command lines it ends on silently.

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <string>
#include <vector>

#include "../res/resource.h"
#include "UpdaterApp.h"
#include "UpdaterTesting.h"
#include "VostrelUtil/FileSignatures.h"
#include "VostrelWindow/Screenshot.h"
#include "standins/HttpStandinTest.h"

using namespace updatertest;
using standins::HttpAnswer;

namespace {

::testing::Environment* const kPins = ::testing::AddGlobalTestEnvironment(new PinEnvironment);

constexpr wchar_t kTitle[] = L"ヴォストレル アップデータ";
// The message boxes have no caption of their own: the program's name.
constexpr wchar_t kBoxTitle[] = L"VostrelUpdater";
// The failed transfer's bar.
constexpr LRESULT kRed = RGB(0xD0, 0x10, 0x10);

// One run of the real program.
class UpdaterProcess {
public:
    explicit UpdaterProcess(const std::wstring& arguments) {
        std::wstring commandLine =
            L"\"" + testsupport::ProgramDir() + L"\\VostrelUpdater.exe\" " + arguments;
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                           testsupport::ProgramDir().c_str(), &startup, &info)) {
            CloseHandle(info.hThread);
            process_.reset(info.hProcess);
            id_ = info.dwProcessId;
        }
    }
    ~UpdaterProcess() {
        if (process_ && WaitForSingleObject(process_.get(), 0) == WAIT_TIMEOUT) {
            TerminateProcess(process_.get(), 9);
            WaitForSingleObject(process_.get(), 10000);
        }
    }
    bool Started() const { return process_.valid(); }
    bool Ended(DWORD ms = 60000) const {
        return process_ && WaitForSingleObject(process_.get(), ms) == WAIT_OBJECT_0;
    }
    HWND Window(const wchar_t* title, std::chrono::milliseconds wait = 60s) const {
        HWND found = nullptr;
        testsupport::WaitFor(
            [&] {
                found = testsupport::FindProgramWindow(id_, title);
                return found != nullptr || Ended(0);
            },
            wait);
        return found;
    }

private:
    TRVUtilities::UniqueHandle process_;
    DWORD id_ = 0;
};

std::wstring Text(HWND window) {
    wchar_t text[512] = {};
    SendMessageTimeoutW(window, WM_GETTEXT, 512, reinterpret_cast<LPARAM>(text), SMTO_BLOCK, 5000,
                        nullptr);
    return text;
}

// The longest static text of a message box: its message.
std::wstring BoxMessage(HWND box) {
    std::wstring message;
    EnumChildWindows(
        box,
        [](HWND child, LPARAM data) -> BOOL {
            wchar_t cls[32] = {};
            GetClassNameW(child, cls, 32);
            if (_wcsicmp(cls, L"Static") == 0) {
                std::wstring text = Text(child);
                auto* best = reinterpret_cast<std::wstring*>(data);
                if (text.size() > best->size()) *best = text;
            }
            return TRUE;
        },
        reinterpret_cast<LPARAM>(&message));
    return message;
}

std::wstring LoadString(UINT id) {
    return VostrelWindow::LoadText(id);
}

class Updater : public UpdaterStandinTest {
protected:
    void SetUp() override {
        UpdaterStandinTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        folder_ = VostrelUpdater::PatchesFolderPath();
        // The installed product's data folder is there before the updater
        // first runs (the services write their logs in it); only the patch
        // folder is the updater's own to make. On a fresh prefix no service
        // may have run yet.
        const std::wstring data = folder_.substr(0, folder_.find_last_of(L'\\'));
        CreateDirectoryW(data.substr(0, data.find_last_of(L'\\')).c_str(), nullptr);
        CreateDirectoryW(data.c_str(), nullptr);
    }

    std::wstring Patch(const std::wstring& name) const { return folder_ + L"\\" + name; }
    // A name no other run of the program used.
    std::wstring NewName(const wchar_t* stem) const {
        return testsupport::UniqueName(stem) + L".exe";
    }
    size_t Asked(const std::wstring& name) {
        return Server().Records("/updates/" + TRVUtilities::WideToNarrow(name)).size();
    }
    // Waits for the dialog's status text; the last text read.
    std::wstring WaitStatus(HWND dialog, const std::wstring& wanted) {
        std::wstring status;
        testsupport::WaitFor(
            [&] {
                status = Text(GetDlgItem(dialog, IDC_STATUS));
                return status == wanted;
            },
            60s);
        return status;
    }
    // The dialog once it shows a transfer under way.
    HWND WaitTransfer(UpdaterProcess& run) {
        HWND dialog = run.Window(kTitle);
        if (!dialog) return nullptr;
        const std::wstring prefix = LoadString(IDS_DOWNLOADING).substr(0, 5);
        testsupport::WaitFor(
            [&] { return Text(GetDlgItem(dialog, IDC_STATUS)).compare(0, 5, prefix) == 0; }, 60s);
        return dialog;
    }

    std::wstring folder_;
};

}  // namespace

TEST_F(Updater, TheProgramAsksForAdministratorRightsAndCarriesTheMakersSignature) {
    const std::wstring program = testsupport::ProgramDir() + L"\\VostrelUpdater.exe";
    HMODULE module = LoadLibraryExW(program.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(nullptr, module);
    HRSRC resource = FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24));
    ASSERT_NE(nullptr, resource);
    const char* bytes = static_cast<const char*>(LockResource(LoadResource(module, resource)));
    const std::string manifest(bytes, SizeofResource(module, resource));
    FreeLibrary(module);
    EXPECT_NE(std::string::npos, manifest.find("level=\"requireAdministrator\""));
    TRVUtilities::UniqueFile held(CreateFileW(program.c_str(), GENERIC_READ, FILE_SHARE_READ,
                                              nullptr, OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(held);
    EXPECT_EQ(VostrelUpdater::PatchVerdict::Makers,
              VostrelUpdater::CheckPatch(held.get(), program));
}

TEST_F(Updater, AMakerSignedPatchIsStartedOnceAndTheDialogCloses) {
    const std::wstring name = NewName(L"maker");
    Serve(name, HttpAnswer::Ok(testsupport::ReadFileBytes(PatchFixture(L"maker.exe"))));
    UpdaterProcess run(L"-patch " + name);
    ASSERT_TRUE(run.Started());
    EXPECT_TRUE(run.Ended());
    const std::wstring record = Patch(name) + L".started";
    ASSERT_TRUE(testsupport::WaitFor([&] { return Exists(record); }, 30s));
    Sleep(500);
    EXPECT_EQ("started\n", testsupport::ReadFileBytes(record));
    EXPECT_EQ(1u, Asked(name));
    EXPECT_EQ(testsupport::ReadFileBytes(PatchFixture(L"maker.exe")),
              testsupport::ReadFileBytes(Patch(name)));
}

TEST_F(Updater, APatchNotTheMakersIsRefusedAndKept) {
    struct Case {
        const wchar_t* fixture;
        UINT message;
    } cases[] = {
        // The maker's name copied by an authority nobody pinned.
        {L"lookalike.exe", IDS_PATCH_UNEXPECTED_SIGNER},
        {L"other.exe", IDS_PATCH_UNEXPECTED_SIGNER},
        {L"unsigned.exe", IDS_PATCH_NOT_SIGNED},
        // The maker's name outside an intermediate's name constraints, and
        // with an alternative name that cannot be decoded: no valid signature.
        {L"nc-maker.exe", IDS_PATCH_NOT_SIGNED},
        {L"undecodable-maker.exe", IDS_PATCH_NOT_SIGNED},
    };
    for (const auto& c : cases) {
        const std::wstring name = NewName(L"refused");
        Serve(name, HttpAnswer::Ok(testsupport::ReadFileBytes(PatchFixture(c.fixture))));
        UpdaterProcess run(L"-patch " + name);
        HWND box = run.Window(kBoxTitle);
        ASSERT_NE(nullptr, box) << c.fixture;
        EXPECT_EQ(LoadString(c.message), BoxMessage(box)) << c.fixture;
        PostMessageW(box, WM_COMMAND, IDOK, 0);
        EXPECT_TRUE(run.Ended()) << c.fixture;
        EXPECT_TRUE(Exists(Patch(name))) << c.fixture;
        EXPECT_FALSE(Exists(Patch(name) + L".started")) << c.fixture;
    }
}

TEST_F(Updater, FailedDownloadsShowTheirTextARedBarAndLeaveNoFile) {
    const std::string body = testsupport::ReadFileBytes(PatchFixture(L"maker.exe"));
    HttpAnswer notFound = HttpAnswer::Ok(body);
    notFound.status = "404 Not Found";
    HttpAnswer unannounced = HttpAnswer::Ok(body);
    unannounced.contentLength = false;
    struct Case {
        const char* what;
        HttpAnswer answer;
        UINT status;
    } cases[] = {
        {"404", notFound, IDS_SERVER_UNREACHABLE},
        {"no Content-Length", unannounced, IDS_SERVER_UNREACHABLE},
        {"zero length", HttpAnswer::Ok(""), IDS_SERVER_UNREACHABLE},
        {"dropped mid-transfer", HttpAnswer::Cut(body, body.size() / 2), IDS_DOWNLOAD_FAILED},
    };
    bool shot = false;
    for (const auto& c : cases) {
        const std::wstring name = NewName(L"failed");
        Serve(name, c.answer);
        UpdaterProcess run(L"-patch " + name);
        HWND dialog = run.Window(kTitle);
        ASSERT_NE(nullptr, dialog) << c.what;
        EXPECT_EQ(LoadString(c.status), WaitStatus(dialog, LoadString(c.status))) << c.what;
        EXPECT_TRUE(IsWindowVisible(GetDlgItem(dialog, IDC_CLOSE))) << c.what;
        EXPECT_FALSE(IsWindowVisible(GetDlgItem(dialog, IDC_STOP))) << c.what;
        EXPECT_EQ(kRed, SendMessageW(GetDlgItem(dialog, IDC_PROGRESS), PBM_GETBARCOLOR, 0, 0))
            << c.what;
        EXPECT_EQ(L"", Text(GetDlgItem(dialog, IDC_PERCENT))) << c.what;
        EXPECT_FALSE(Exists(Patch(name))) << c.what;
        if (!shot) {
            Sleep(300);
            EXPECT_TRUE(VostrelWindow::SaveWindowScreenshot(
                dialog, testsupport::ScreenshotPath(L"updater_failure.png")));
            shot = true;
        }
        PostMessageW(dialog, WM_COMMAND, IDC_CLOSE, 0);
        EXPECT_TRUE(run.Ended()) << c.what;
    }
}

TEST_F(Updater, StopAndTheCloseBoxEndTheTransferAndLeaveNoFile) {
    // Far more than any test waits for, announced and streamed.
    const HttpAnswer endless = HttpAnswer::Flood(std::string(4096, 'z'), 230000, true);
    {
        const std::wstring name = NewName(L"stopped");
        Serve(name, endless);
        UpdaterProcess run(L"-patch " + name);
        HWND dialog = WaitTransfer(run);
        ASSERT_NE(nullptr, dialog);
        EXPECT_TRUE(IsWindowEnabled(GetDlgItem(dialog, IDC_STOP)));
        PostMessageW(dialog, WM_COMMAND, IDC_STOP, 0);
        EXPECT_EQ(LoadString(IDS_DOWNLOAD_CANCELLED),
                  WaitStatus(dialog, LoadString(IDS_DOWNLOAD_CANCELLED)));
        EXPECT_EQ(kRed, SendMessageW(GetDlgItem(dialog, IDC_PROGRESS), PBM_GETBARCOLOR, 0, 0));
        EXPECT_FALSE(Exists(Patch(name)));
        PostMessageW(dialog, WM_COMMAND, IDC_CLOSE, 0);
        EXPECT_TRUE(run.Ended());
    }
    {
        const std::wstring name = NewName(L"closed");
        Serve(name, endless);
        UpdaterProcess run(L"-patch " + name);
        HWND dialog = WaitTransfer(run);
        ASSERT_NE(nullptr, dialog);
        PostMessageW(dialog, WM_SYSCOMMAND, SC_CLOSE, 0);
        EXPECT_TRUE(run.Ended());
        EXPECT_FALSE(Exists(Patch(name)));
    }
}

TEST_F(Updater, ASecondUpdaterAndABadCommandLineEndWithoutAWindow) {
    const std::wstring name = NewName(L"silent");
    Serve(name, HttpAnswer::Ok(testsupport::ReadFileBytes(PatchFixture(L"maker.exe"))));
    const size_t before = Server().Records().size();
    {
        TRVUtilities::UniqueHandle first(
            CreateMutexW(nullptr, FALSE, VostrelUpdater::kUpdaterMutexName));
        ASSERT_TRUE(first.valid());
        UpdaterProcess second(L"-patch " + name);
        EXPECT_TRUE(second.Ended(30000));
    }
    for (const std::wstring& arguments :
         {L"-PATCH " + name, L"-patch sub\\" + name, L"-patch sub/" + name, std::wstring(L"-patch"),
          std::wstring()}) {
        UpdaterProcess run(arguments);
        ASSERT_TRUE(run.Started());
        EXPECT_TRUE(run.Ended(30000)) << TRVUtilities::WideToNarrow(arguments);
    }
    EXPECT_EQ(before, Server().Records().size());
    EXPECT_FALSE(Exists(Patch(name)));
}
