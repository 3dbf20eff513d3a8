// The invitation file and the console's answer, as pure functions and on
// files of the test's own.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>

#include "Invitation.h"
#include "InviteCheck.h"
#include "InviteConnectDlg.h"
#include "TRVUtilities/Handles.h"
#include "TarvoAssistantApp.h"
#include "resource.h"
#include "testsupport/TestSupport.h"

using namespace TarvoAssistant;

TEST(InvitationFile, OnlyOneDollarInOneTo1023BytesIsAnInvitation) {
    struct Case {
        std::string bytes;
        bool valid;
        std::wstring name, code;
    } cases[] = {
        {"Example$CODE-1", true, L"Example", L"CODE-1"},
        {"$CODE-2", true, L"", L"CODE-2"},
        {"\xE3\x82\xB1\xE3\x83\xAB\xE3\x83\x9E\xE3\x83\xBC$x", true, L"ケルマー", L"x"},
        // Taken as it is: blanks and line ends stay part of the code.
        {"A$ code \r\n", true, L"A", L" code \r\n"},
        {"A$", true, L"A", L""},
        {std::string(1021, 'n') + "$c", true, std::wstring(1021, L'n'), L"c"},
        {std::string(1022, 'n') + "$c", false, L"", L""},  // 1,024 bytes
        {"", false, L"", L""},
        {"no dollar", false, L"", L""},
        {"a$b$c", false, L"", L""},
        {"$$", false, L"", L""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes.substr(0, 40));
        Invitation invitation{L"before", L"before"};
        EXPECT_EQ(ParseInvitation(c.bytes, invitation), c.valid ? 1 : 0);
        EXPECT_EQ(invitation.accountName, c.valid ? c.name : L"before");
        EXPECT_EQ(invitation.inviteCode, c.valid ? c.code : L"before");

        // The same bytes as a file, which stays as it was.
        testsupport::TempDir dir;
        ASSERT_TRUE(testsupport::WriteFileBytes(dir / L"invite.tvi", c.bytes));
        Invitation read;
        EXPECT_EQ(ReadInvitationFile(dir / L"invite.tvi", read), c.valid ? 1 : 0);
        EXPECT_EQ(read.inviteCode, c.valid ? c.code : L"");
        EXPECT_EQ(testsupport::ReadFileBytes(dir / L"invite.tvi"), c.bytes);
    }
    Invitation none;
    testsupport::TempDir dir;
    EXPECT_EQ(ReadInvitationFile(dir / L"missing.tvi", none), 0);
    EXPECT_EQ(ReadInvitationFile(dir.Path(), none), 0);
}

// A name that opens no file on a disk is unreadable, however well it would
// read: a device such as COM1 may give bytes, or keep the reader waiting, for
// good. A pipe that hands out a well-formed invitation stands for it.
TEST(InvitationFile, OnlyAFileOnADiskIsRead) {
    const std::wstring pipe =
        L"\\\\.\\pipe\\vostrel-invitation-" + std::to_wstring(GetCurrentProcessId());
    TRVUtilities::UniqueFile server(CreateNamedPipeW(pipe.c_str(), PIPE_ACCESS_OUTBOUND,
                                                     PIPE_TYPE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0,
                                                     nullptr));
    ASSERT_TRUE(server) << GetLastError();
    std::thread writer([&] {
        if (ConnectNamedPipe(server.get(), nullptr) || GetLastError() == ERROR_PIPE_CONNECTED) {
            DWORD written = 0;
            WriteFile(server.get(), "Account$CODE-7", 14, &written, nullptr);
        }
    });
    Invitation read{L"before", L"before"};
    EXPECT_EQ(ReadInvitationFile(pipe, read), 0);
    EXPECT_EQ(L"before", read.inviteCode);
    // Should the reader not have connected, the writer is let go.
    TRVUtilities::UniqueFile release(CreateFileW(pipe.c_str(), GENERIC_READ, 0, nullptr,
                                                 OPEN_EXISTING, 0, nullptr));
    writer.join();
    Invitation none{L"before", L"before"};
    EXPECT_EQ(ReadInvitationFile(L"NUL", none), 0);
    EXPECT_EQ(L"before", none.inviteCode);
}

TEST(InviteAnswer, ANumberOfOneToFourIsItselfAndEverythingElseAnErrorOrABadAnswer) {
    struct Case {
        std::string answer;
        int result;
    } cases[] = {
        {"1", 1},     {"01", 1},    {"2", 2},          {"3", 3},          {"4", 4},
        {"7", 4},     {"0", 4},     {"-1", 4},         {"abc", 4},        {" 2", 2},
        {"3\n", 3},   {"1abc", 1},  {"000000000001", 1}, {"0000000000001", 6},
        {"", 6},      {std::string("2\0", 2), 2},
    };
    for (const Case& c : cases)
        EXPECT_EQ(InviteResultOfAnswer(c.answer), c.result) << testing::PrintToString(c.answer);
}

TEST(InviteAnswer, EachResultHasItsTextAndIcon) {
    struct Case {
        int result;
        bool stored;
        UINT text;
        int icon;
    } cases[] = {
        {1, true, IDS_INVITE_ACCEPTED, IDI_ACCEPTED}, {1, false, IDS_UNEXPECTED_ERROR, IDI_FAILED},
        {2, false, IDS_CODE_NOT_VALID, IDI_FAILED},  {3, false, IDS_TOO_MANY_ATTEMPTS, IDI_FAILED},
        {4, false, IDS_SERVER_ERROR, IDI_FAILED},    {5, false, IDS_CANNOT_OPEN, IDI_FAILED},
        {6, false, IDS_BAD_ANSWER, IDI_FAILED},      {-1, false, IDS_NO_CONNECTION, IDI_FAILED},
    };
    for (const Case& c : cases) {
        const ResultView view = ViewOfResult(c.result, c.stored);
        EXPECT_EQ(view.text, c.text) << c.result;
        EXPECT_EQ(view.icon, c.icon) << c.result;
    }
    EXPECT_EQ(CheckingText(L"招待を確認中", 0), L"招待を確認中");
    EXPECT_EQ(CheckingText(L"招待を確認中", 3), L"招待を確認中...");
}

TEST(AssistantCommandLine, TheFirstArgumentIsTheInvitationPath) {
    EXPECT_EQ(InvitationPathOf(L"TarvoAssistant.exe \"C:\\a b\\x.tvi\" more"), L"C:\\a b\\x.tvi");
    EXPECT_EQ(InvitationPathOf(L"\"C:\\Program Files\\TarvoAssistant.exe\""), L"");
    EXPECT_EQ(InvitationPathOf(L"TarvoAssistant.exe \"\""), L"");
}
