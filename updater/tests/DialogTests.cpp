// The updater's dialog inside the test program: the patch folder it refuses,
// the checked patch held against change until its process started, and the
// close box during the transfer.

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>
#include <aclapi.h>
#include <sddl.h>

#include <string>

#include "../res/resource.h"
#include "UpdaterTesting.h"
#include "VostrelWindow/MessagePump.h"
#include "standins/HttpStandinTest.h"

using namespace updatertest;
using standins::HttpAnswer;
using VostrelWindow::MessagePump;

namespace {

::testing::Environment* const kPins = ::testing::AddGlobalTestEnvironment(new PinEnvironment);

class UpdaterDialog : public UpdaterStandinTest {
protected:
    void SetUp() override {
        UpdaterStandinTest::SetUp();
        INITCOMMONCONTROLSEX controls{sizeof(controls), 0xFF};
        InitCommonControlsEx(&controls);
    }

    std::wstring Status(VostrelUpdater::CVostrelUpdaterDlg& dialog) {
        return VostrelWindow::WindowText(dialog.Item(IDC_STATUS));
    }

    testsupport::TempDir temp_;
    VostrelWindow::ScriptedMessageBoxes boxes_;
};

}  // namespace

TEST_F(UpdaterDialog, ALinkedPatchFolderIsNeverWrittenTo) {
    const std::wstring target = temp_ / L"elsewhere";
    const std::wstring link = temp_ / L"patches";
    ASSERT_TRUE(CreateDirectoryW(target.c_str(), nullptr));
    ASSERT_TRUE(testsupport::MakeDirectoryLink(link, target));
    Serve(L"p.exe", HttpAnswer::Ok(testsupport::ReadFileBytes(PatchFixture(L"maker.exe"))));
    const size_t before = Server().Records().size();

    VostrelUpdater::UpdaterOptions options;
    options.folder = link;
    options.messageBoxes = &boxes_;
    VostrelUpdater::CVostrelUpdaterDlg dialog(L"p.exe", options);
    ASSERT_TRUE(dialog.Create(nullptr));
    EXPECT_FALSE(dialog.Downloading());
    EXPECT_EQ(VostrelWindow::LoadText(IDS_DOWNLOAD_FAILED), Status(dialog));
    EXPECT_NE(0, GetWindowLongPtrW(dialog.Item(IDC_CLOSE), GWL_STYLE) & WS_VISIBLE);
    EXPECT_EQ(0, GetWindowLongPtrW(dialog.Item(IDC_STOP), GWL_STYLE) & WS_VISIBLE);
    EXPECT_EQ(static_cast<LRESULT>(RGB(0xD0, 0x10, 0x10)),
              SendMessageW(dialog.Item(IDC_PROGRESS), PBM_GETBARCOLOR, 0, 0));
    MessagePump::RunUntil([] { return false; }, 200ms);
    EXPECT_EQ(before, Server().Records().size());
    EXPECT_FALSE(Exists(target + L"\\p.exe"));
    dialog.Destroy();
    testsupport::RemoveDirectoryLink(link);
}

TEST_F(UpdaterDialog, AFolderOfAnotherOwnerIsRefused) {
    const std::wstring folder = temp_ / L"patches";
    ASSERT_TRUE(CreateDirectoryW(folder.c_str(), nullptr));
    PSID users = nullptr;
    ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-545", &users));
    const DWORD set = SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                            OWNER_SECURITY_INFORMATION, users, nullptr, nullptr,
                                            nullptr);
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    const bool readBack = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                                                OWNER_SECURITY_INFORMATION, &owner, nullptr,
                                                nullptr, nullptr, &descriptor) == ERROR_SUCCESS &&
                          EqualSid(owner, users);
    LocalFree(descriptor);
    LocalFree(users);
    if (set != ERROR_SUCCESS || !readBack)
        GTEST_SKIP() << "the platform keeps no other owner for a folder";

    VostrelUpdater::UpdaterOptions options;
    options.folder = folder;
    options.messageBoxes = &boxes_;
    VostrelUpdater::CVostrelUpdaterDlg dialog(L"p.exe", options);
    ASSERT_TRUE(dialog.Create(nullptr));
    EXPECT_FALSE(dialog.Downloading());
    EXPECT_EQ(VostrelWindow::LoadText(IDS_DOWNLOAD_FAILED), Status(dialog));
    dialog.Destroy();
}

TEST_F(UpdaterDialog, TheCheckedPatchCannotBeChangedBeforeItStarts) {
    Serve(L"held.exe", HttpAnswer::Ok(testsupport::ReadFileBytes(PatchFixture(L"maker.exe"))));
    VostrelUpdater::UpdaterOptions options;
    options.folder = temp_ / L"patches";
    options.messageBoxes = &boxes_;
    DWORD writeError = 0, moveError = 0, deleteError = 0;
    bool hookRan = false;
    options.beforeStart = [&](const std::wstring& path) {
        hookRan = true;
        // Another program's try, with every sharing it could ask for.
        HANDLE writer = CreateFileW(path.c_str(), GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, 0, nullptr);
        writeError = writer == INVALID_HANDLE_VALUE ? GetLastError() : 0;
        if (writer != INVALID_HANDLE_VALUE) CloseHandle(writer);
        moveError = MoveFileW(path.c_str(), (path + L".moved").c_str()) ? 0 : GetLastError();
        deleteError = DeleteFileW(path.c_str()) ? 0 : GetLastError();
    };
    VostrelUpdater::CVostrelUpdaterDlg dialog(L"held.exe", options);
    ASSERT_TRUE(dialog.Create(nullptr));
    ASSERT_TRUE(MessagePump::RunUntil([&] { return dialog.IsEnded(); }, 60s));
    ASSERT_TRUE(hookRan);
    EXPECT_EQ(static_cast<DWORD>(ERROR_SHARING_VIOLATION), writeError);
    EXPECT_NE(0u, moveError);
    EXPECT_NE(0u, deleteError);
    EXPECT_TRUE(boxes_.asked.empty());
    const std::wstring record = dialog.Target() + L".started";
    EXPECT_TRUE(testsupport::WaitFor([&] { return Exists(record); }, 30s));
    EXPECT_FALSE(Exists(dialog.Target() + L".moved"));
}

// Here a folder that holds an open file can be renamed and another file put
// under the old path: the file there is then not the one checked and held.
TEST_F(UpdaterDialog, AFileSwappedInUnderTheCheckedPathIsNotStarted) {
    Serve(L"swap.exe", HttpAnswer::Ok(testsupport::ReadFileBytes(PatchFixture(L"maker.exe"))));
    const std::wstring folder = temp_ / L"patches";
    const std::wstring moved = temp_ / L"patches.moved";
    VostrelUpdater::UpdaterOptions options;
    options.folder = folder;
    options.messageBoxes = &boxes_;
    DWORD renameError = 0;
    bool swapped = false;
    options.beforeStart = [&](const std::wstring& path) {
        if (!MoveFileW(folder.c_str(), moved.c_str())) {
            renameError = GetLastError();
            return;
        }
        // Even another copy of the maker's own patch is not the file checked.
        swapped = CreateDirectoryW(folder.c_str(), nullptr) &&
                  CopyFileW(PatchFixture(L"maker.exe").c_str(), path.c_str(), TRUE);
    };
    VostrelUpdater::CVostrelUpdaterDlg dialog(L"swap.exe", options);
    ASSERT_TRUE(dialog.Create(nullptr));
    ASSERT_TRUE(MessagePump::RunUntil([&] { return dialog.IsEnded(); }, 60s));
    if (renameError != 0)
        GTEST_SKIP() << "the platform refuses to rename a folder that holds an open file ("
                     << renameError << ")";
    ASSERT_TRUE(swapped);
    ASSERT_EQ(1u, boxes_.asked.size());
    EXPECT_EQ(VostrelWindow::LoadText(IDS_PATCH_NOT_STARTED), boxes_.asked[0].text);
    EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONERROR), boxes_.asked[0].flags);
    // Both files stay; neither ran.
    EXPECT_TRUE(Exists(dialog.Target()));
    EXPECT_TRUE(Exists(moved + L"\\swap.exe"));
    EXPECT_FALSE(testsupport::WaitFor(
        [&] {
            return Exists(dialog.Target() + L".started") ||
                   Exists(moved + L"\\swap.exe.started");
        },
        2s));
}

// The check reads the held file itself: a maker's copy put under the path
// while the check runs, and taken away again before the start, is never what
// the verdict speaks of.
TEST_F(UpdaterDialog, AMakersCopySwappedInAroundTheCheckDoesNotPassTheHeldFile) {
    Serve(L"around.exe", HttpAnswer::Ok(testsupport::ReadFileBytes(PatchFixture(L"unsigned.exe"))));
    const std::wstring folder = temp_ / L"patches";
    const std::wstring moved = temp_ / L"patches.moved";
    VostrelUpdater::UpdaterOptions options;
    options.folder = folder;
    options.messageBoxes = &boxes_;
    DWORD renameError = 0;
    bool swappedIn = false, swappedBack = false;
    auto swapBack = [&](const std::wstring& path) {
        if (!swappedIn || swappedBack) return;
        swappedBack = DeleteFileW(path.c_str()) && RemoveDirectoryW(folder.c_str()) &&
                      MoveFileW(moved.c_str(), folder.c_str());
    };
    options.beforeCheck = [&](const std::wstring& path) {
        if (!MoveFileW(folder.c_str(), moved.c_str())) {
            renameError = GetLastError();
            return;
        }
        swappedIn = CreateDirectoryW(folder.c_str(), nullptr) &&
                    CopyFileW(PatchFixture(L"maker.exe").c_str(), path.c_str(), TRUE);
    };
    // Reached only by a check that read the maker's copy.
    options.beforeStart = swapBack;
    VostrelUpdater::CVostrelUpdaterDlg dialog(L"around.exe", options);
    ASSERT_TRUE(dialog.Create(nullptr));
    ASSERT_TRUE(MessagePump::RunUntil([&] { return dialog.IsEnded(); }, 60s));
    if (renameError != 0)
        GTEST_SKIP() << "the platform refuses to rename a folder that holds an open file ("
                     << renameError << ")";
    ASSERT_TRUE(swappedIn);
    swapBack(dialog.Target());
    ASSERT_TRUE(swappedBack);
    // Nothing ran: neither the held file nor the copy.
    EXPECT_FALSE(testsupport::WaitFor(
        [&] {
            return Exists(dialog.Target() + L".started") || Exists(moved + L"\\around.exe.started");
        },
        2s));
    ASSERT_EQ(1u, boxes_.asked.size());
    EXPECT_EQ(VostrelWindow::LoadText(IDS_PATCH_NOT_SIGNED), boxes_.asked[0].text);
}

// A patch that another program holds open cannot be read: the user is told
// that it cannot be started, not that it carries no signature.
TEST_F(UpdaterDialog, APatchThatCannotBeOpenedIsNotCalledUnsigned) {
    Serve(L"locked.exe", HttpAnswer::Ok(testsupport::ReadFileBytes(PatchFixture(L"maker.exe"))));
    VostrelUpdater::UpdaterOptions options;
    options.folder = temp_ / L"patches";
    options.messageBoxes = &boxes_;
    TRVUtilities::UniqueFile locker;
    options.beforeHold = [&](const std::wstring& path) {
        locker.reset(
            CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    };
    VostrelUpdater::CVostrelUpdaterDlg dialog(L"locked.exe", options);
    ASSERT_TRUE(dialog.Create(nullptr));
    ASSERT_TRUE(MessagePump::RunUntil([&] { return dialog.IsEnded(); }, 60s));
    ASSERT_TRUE(locker) << "the patch could not be locked: " << GetLastError();
    locker.reset();
    ASSERT_EQ(1u, boxes_.asked.size());
    EXPECT_EQ(VostrelWindow::LoadText(IDS_PATCH_NOT_STARTED), boxes_.asked[0].text);
    EXPECT_EQ(static_cast<UINT>(MB_OK | MB_ICONERROR), boxes_.asked[0].flags);
    EXPECT_TRUE(Exists(dialog.Target()));
    EXPECT_FALSE(testsupport::WaitFor([&] { return Exists(dialog.Target() + L".started"); }, 2s));
}

TEST_F(UpdaterDialog, TheCloseBoxStopsAndJoinsTheTransfer) {
    Serve(L"big.exe", HttpAnswer::Flood(std::string(4096, 'z'), 230000, true));
    VostrelUpdater::UpdaterOptions options;
    options.folder = temp_ / L"patches";
    options.messageBoxes = &boxes_;
    VostrelUpdater::CVostrelUpdaterDlg dialog(L"big.exe", options);
    ASSERT_TRUE(dialog.Create(nullptr));
    const std::wstring prefix = VostrelWindow::LoadText(IDS_DOWNLOADING).substr(0, 5);
    ASSERT_TRUE(MessagePump::RunUntil([&] { return Status(dialog).compare(0, 5, prefix) == 0; }, 60s));
    EXPECT_TRUE(dialog.Downloading());
    EXPECT_TRUE(IsWindowEnabled(dialog.Item(IDC_STOP)));
    SendMessageW(dialog.Handle(), WM_COMMAND, IDCANCEL, 0);
    // Joined before the close returned.
    EXPECT_FALSE(dialog.Downloading());
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_FALSE(Exists(dialog.Target()));
}

// A server may give a dead worker's half a Content-Length equal to the half:
// the download then ends "whole". The patch's own headers show the cut: the
// download failed, its file goes, nothing is checked, asked or started. The
// whole patch is still started.
TEST_F(UpdaterDialog, APatchCutShortUnderALengthOfItsOwnIsAFailedDownload) {
    const std::string maker = testsupport::ReadFileBytes(PatchFixture(L"maker.exe"));
    const std::string unsigned_ = testsupport::ReadFileBytes(PatchFixture(L"unsigned.exe"));
    struct Case {
        const wchar_t* name;
        std::string bytes;
    } cases[] = {
        {L"half.exe", maker.substr(0, maker.size() / 2)},
        {L"all-but-one.exe", maker.substr(0, maker.size() - 1)},
        {L"unsigned-half.exe", unsigned_.substr(0, unsigned_.size() / 2)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(c.name)));
        Serve(c.name, HttpAnswer::Ok(c.bytes));
        VostrelUpdater::UpdaterOptions options;
        options.folder = temp_ / L"patches";
        options.messageBoxes = &boxes_;
        bool checked = false;
        options.beforeCheck = [&](const std::wstring&) { checked = true; };
        VostrelUpdater::CVostrelUpdaterDlg dialog(c.name, options);
        ASSERT_TRUE(dialog.Create(nullptr));
        ASSERT_TRUE(
            MessagePump::RunUntil([&] { return dialog.LastResult() != -1 || dialog.IsEnded(); },
                                  60s));
        EXPECT_EQ(VostrelUpdater::kDownloadFailed, dialog.LastResult());
        EXPECT_FALSE(dialog.IsEnded());
        EXPECT_EQ(VostrelWindow::LoadText(IDS_DOWNLOAD_FAILED), Status(dialog));
        EXPECT_NE(0, GetWindowLongPtrW(dialog.Item(IDC_CLOSE), GWL_STYLE) & WS_VISIBLE);
        EXPECT_FALSE(checked);
        EXPECT_TRUE(boxes_.asked.empty());
        EXPECT_FALSE(Exists(dialog.Target()));
        EXPECT_FALSE(Exists(dialog.Target() + L".started"));
        dialog.Destroy();
    }
    Serve(L"whole.exe", HttpAnswer::Ok(maker));
    VostrelUpdater::UpdaterOptions options;
    options.folder = temp_ / L"patches";
    options.messageBoxes = &boxes_;
    VostrelUpdater::CVostrelUpdaterDlg dialog(L"whole.exe", options);
    ASSERT_TRUE(dialog.Create(nullptr));
    ASSERT_TRUE(MessagePump::RunUntil([&] { return dialog.IsEnded(); }, 60s));
    EXPECT_TRUE(boxes_.asked.empty());
    EXPECT_TRUE(testsupport::WaitFor([&] { return Exists(dialog.Target() + L".started"); }, 30s));
}

// A patch that came whole but is no program at all (the server handed out
// another file under its name) is no cut download: it is checked, and the
// user hears that it carries no signature; nothing starts.
TEST_F(UpdaterDialog, AWholePatchThatIsNoProgramIsCalledUnsignedNotAFailedDownload) {
    Serve(L"text.exe", HttpAnswer::Ok("Not a program: a page the server gave instead.\r\n"));
    VostrelUpdater::UpdaterOptions options;
    options.folder = temp_ / L"patches";
    options.messageBoxes = &boxes_;
    bool checked = false;
    options.beforeCheck = [&](const std::wstring&) { checked = true; };
    VostrelUpdater::CVostrelUpdaterDlg dialog(L"text.exe", options);
    ASSERT_TRUE(dialog.Create(nullptr));
    ASSERT_TRUE(MessagePump::RunUntil(
        [&] { return dialog.IsEnded() || dialog.LastResult() == VostrelUpdater::kDownloadFailed; },
        60s));
    EXPECT_EQ(VostrelUpdater::kDownloaded, dialog.LastResult());
    EXPECT_TRUE(dialog.IsEnded());
    EXPECT_TRUE(checked);
    ASSERT_EQ(1u, boxes_.asked.size());
    EXPECT_EQ(VostrelWindow::LoadText(IDS_PATCH_NOT_SIGNED), boxes_.asked[0].text);
    EXPECT_FALSE(testsupport::WaitFor([&] { return Exists(dialog.Target() + L".started"); }, 2s));
}
