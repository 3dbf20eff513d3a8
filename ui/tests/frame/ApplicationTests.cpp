#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "../../res/resource.h"
#include "frame/Application.h"
#include "frame/LoggerBarrier.h"
#include "TRVUtilities/Handles.h"
#include "VostrelWindow/Screenshot.h"
#include "testsupport/TestSupport.h"

using namespace std::chrono_literals;
using TRVUtilities::UniqueHandle;

TEST(HideSwitch, CountsOnlyTheExactSwitchInAnyPosition) {
    struct Case {
        const wchar_t* commandLine;
        bool hidden;
    } cases[] = {
        {L"VostrelUI.exe", false},
        {L"VostrelUI.exe -hide", true},
        {L"\"C:\\Program Files\\Kelmar Verozaru\\Vostrel\\VostrelUI.exe\" -hide", true},
        {L"VostrelUI.exe -x -hide -y", true},
        {L"VostrelUI.exe -hide extra", true},
        {L"-hide", true},  // the program path counts as an element too
        {L"VostrelUI.exe -HIDE", false},
        {L"VostrelUI.exe /hide", false},
        {L"VostrelUI.exe --hide", false},
        {L"VostrelUI.exe -hidden", false},
        {L"VostrelUI.exe \"-hide \"", false},
        {L"VostrelUI.exe \"-hide\"", true},
        {L"VostrelUI.exe -hide,", false},
    };
    for (const Case& c : cases) EXPECT_EQ(HasHideSwitch(c.commandLine), c.hidden) << c.commandLine;
}

namespace {

struct ProcessInfo {
    UniqueHandle process;
    UniqueHandle thread;
};

bool Start(const std::wstring& commandLine, ProcessInfo& info) {
    STARTUPINFOW si{};
    si.cb = sizeof(si);
    PROCESS_INFORMATION pi{};
    std::wstring line = commandLine;
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return false;
    info.process.reset(pi.hProcess);
    info.thread.reset(pi.hThread);
    return true;
}

template <typename Predicate>
bool WaitFor(Predicate predicate, std::chrono::milliseconds timeout) {
    auto end = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        if (std::chrono::steady_clock::now() > end) return false;
        std::this_thread::sleep_for(50ms);
    }
    return true;
}

}  // namespace

TEST(SingleInstance, ASecondStartShowsTheFirstWindowAndExits) {
    if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)";
    // Without the logging service the first instance stays in its barrier.
    UniqueHandle logger(OpenMutexW(SYNCHRONIZE, FALSE, kLoggerMutexName));
    if (logger) GTEST_SKIP() << "a logging service runs in this prefix";
    ASSERT_EQ(FindWindowW(kMainWindowClass, nullptr), nullptr);

    std::wstring program = L"\"" + testsupport::ProgramDir() + L"\\VostrelUI.exe\"";
    ProcessInfo first;
    ASSERT_TRUE(Start(program + L" -hide", first));
    HWND window = nullptr;
    ASSERT_TRUE(WaitFor([&] { return (window = FindWindowW(kMainWindowClass, nullptr)) != nullptr; },
                        30s));
    std::this_thread::sleep_for(300ms);
    EXPECT_FALSE(IsWindowVisible(window));

    // The second instance hands over and ends at once; the first stays.
    EXPECT_EQ(testsupport::RunProgram(program, 30000), 0);
    EXPECT_EQ(WaitForSingleObject(first.process.get(), 0), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_TRUE(WaitFor([&] { return IsWindowVisible(window) != FALSE; }, 10s));
    std::this_thread::sleep_for(300ms);
    VostrelWindow::SaveWindowScreenshot(window,
                                        testsupport::ScreenshotPath(L"ui_second_start_waiting.png"));

    // The exit command still works while the window waits for the service.
    PostMessageW(window, WM_COMMAND, MAKEWPARAM(ID_TRAY_EXIT, 0), 0);
    EXPECT_EQ(WaitForSingleObject(first.process.get(), 20000), static_cast<DWORD>(WAIT_OBJECT_0));
    DWORD code = 1;
    GetExitCodeProcess(first.process.get(), &code);
    EXPECT_EQ(code, 0u);
}

TEST(SingleInstance, TheMutexMarksTheRunningInstance) {
    std::wstring name = testsupport::UniqueName(L"VostrelUIInstance");
    SingleInstanceMutex first(name.c_str());
    ASSERT_TRUE(first.handle);
    EXPECT_FALSE(first.IsSecondInstance());
    SingleInstanceMutex second(name.c_str());
    EXPECT_TRUE(second.IsSecondInstance());
    first.handle.reset();
    second.handle.reset();
    SingleInstanceMutex third(name.c_str());
    EXPECT_FALSE(third.IsSecondInstance());
}
