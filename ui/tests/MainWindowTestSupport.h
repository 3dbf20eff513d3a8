#pragma once
// What every test of the main window starts with: the window class and
// common controls, and options with short logger-barrier tries.

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <string>

#include "frame/Application.h"
#include "frame/VostrelUIDlg.h"
#include "LocalWindowOptions.h"
#include "testsupport/TestSupport.h"

// False when the class cannot be registered.
inline bool PrepareMainWindowTests() {
    INITCOMMONCONTROLSEX controls{sizeof(controls), 0xFF};
    InitCommonControlsEx(&controls);
    return RegisterMainWindowClass(GetModuleHandleW(nullptr));
}

// Chooses a main tab as a click does: the strip's selection, then its
// change notification to the window.
inline void SelectMainTab(CVostrelUIDlg& window, int index) {
    HWND tabs = window.Item(1019);
    SendMessageW(tabs, TCM_SETCURSEL, index, 0);
    NMHDR header{tabs, 1019, static_cast<UINT>(TCN_SELCHANGE)};
    SendMessageW(window.Handle(), WM_NOTIFY, 1019, reinterpret_cast<LPARAM>(&header));
}

// The fixture of every main-window test: settings over a fresh data folder
// and a logger-barrier mutex name of the test's own. Derived fixtures call
// this SetUp first and stop when it skipped.
class MainWindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)";
        ASSERT_TRUE(PrepareMainWindowTests());
        settings.Init(L"Kelmar Verozaru Tests", L"", L"VostrelUI");
        settings.File().Init(L"VostrelUI", data.Path(), L"VostrelUI.ini");
        mutexName = L"Local\\" + testsupport::UniqueName(L"VostrelLoggerBarrier");
    }

    testsupport::TempDir data;
    VostrelUISettings settings;
    std::wstring mutexName;
};
