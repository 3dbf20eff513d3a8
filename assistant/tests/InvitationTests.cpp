// The invitation file and the console's answer, as pure functions and on
// files of the test's own.

#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <thread>
#include <vector>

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

namespace {

// The console's input: the process's own when its input opens, else that of
// a console made for the test (a test process under Wine may hold a console
// whose input does not open), let go at the end with the standard handles
// as they were. Whatever was typed into it and not read is dropped.
class ConsoleInput {
public:
    ConsoleInput() {
        input_ = Open();
        if (input_) return;
        for (size_t i = 0; i < std::size(kStandard); ++i) saved_[i] = GetStdHandle(kStandard[i]);
        FreeConsole();
        own_ = AllocConsole() != FALSE;
        input_ = Open();
    }
    ~ConsoleInput() {
        if (input_) FlushConsoleInputBuffer(input_.get());
        input_.reset();
        if (!own_) return;
        FreeConsole();
        for (size_t i = 0; i < std::size(kStandard); ++i) SetStdHandle(kStandard[i], saved_[i]);
    }
    ConsoleInput(const ConsoleInput&) = delete;
    ConsoleInput& operator=(const ConsoleInput&) = delete;

    HANDLE Get() const { return input_.get(); }

    // Types a line, as a user at the console's keyboard would.
    bool TypeLine(const std::wstring& line) const {
        std::vector<INPUT_RECORD> keys;
        for (wchar_t c : line + L"\r") {
            INPUT_RECORD key{};
            key.EventType = KEY_EVENT;
            key.Event.KeyEvent.bKeyDown = TRUE;
            key.Event.KeyEvent.wRepeatCount = 1;
            key.Event.KeyEvent.wVirtualKeyCode = c == L'\r' ? VK_RETURN : 0;
            key.Event.KeyEvent.uChar.UnicodeChar = c;
            keys.push_back(key);
            key.Event.KeyEvent.bKeyDown = FALSE;
            keys.push_back(key);
        }
        DWORD written = 0;
        return WriteConsoleInputW(input_.get(), keys.data(), static_cast<DWORD>(keys.size()),
                                  &written) &&
               written == keys.size();
    }

    DWORD Pending() const {
        DWORD events = 0;
        return GetNumberOfConsoleInputEvents(input_.get(), &events) ? events : 0;
    }

private:
    static constexpr DWORD kStandard[] = {STD_INPUT_HANDLE, STD_OUTPUT_HANDLE, STD_ERROR_HANDLE};
    static TRVUtilities::UniqueFile Open() {
        return TRVUtilities::UniqueFile(CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                                                    FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                                    OPEN_EXISTING, 0, nullptr));
    }
    TRVUtilities::UniqueFile input_;
    HANDLE saved_[3] = {};
    bool own_ = false;
};

}  // namespace

// The console's input is a character device too, and one that yields a
// well-formed invitation when a line was typed ahead: the name "CONIN$" is
// refused as a device, without a key taken from it.
TEST(InvitationFile, TheConsolesInputIsRefusedUnread) {
    ConsoleInput console;
    ASSERT_NE(console.Get(), INVALID_HANDLE_VALUE) << GetLastError();
    FlushConsoleInputBuffer(console.Get());

    // Read by hand, the device gives an invitation.
    ASSERT_TRUE(console.TypeLine(L"Account$CODE-7")) << GetLastError();
    std::string bytes(kMaxInvitationBytes + 1, '\0');
    DWORD read = 0;
    ASSERT_TRUE(ReadFile(console.Get(), bytes.data(), static_cast<DWORD>(bytes.size()), &read,
                         nullptr));
    bytes.resize(read);
    Invitation typed;
    EXPECT_EQ(ParseInvitation(bytes, typed), 1) << testing::PrintToString(bytes);
    EXPECT_EQ(typed.accountName, L"Account");

    // Typed again, and the assistant given the device's name.
    ASSERT_TRUE(console.TypeLine(L"Account$CODE-7"));
    const DWORD pending = console.Pending();
    ASSERT_GT(pending, 0u);
    Invitation refused{L"before", L"before"};
    EXPECT_EQ(ReadInvitationFile(L"CONIN$", refused), 0);
    EXPECT_EQ(L"before", refused.accountName);
    EXPECT_EQ(L"before", refused.inviteCode);
    EXPECT_EQ(console.Pending(), pending);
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
