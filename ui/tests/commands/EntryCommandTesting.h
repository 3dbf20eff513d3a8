#pragma once
// What the tests of the entry commands share: stand-ins for the pages and
// services around the main window, and the steps a user takes on it.

#include <windows.h>
#include <commctrl.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "../MainWindowTestSupport.h"
#include "../RecordingPrograms.h"
#include "frame/VostrelUIDlg.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Services.h"
#include "VostrelWindow/MessagePump.h"

namespace entrycommandtest {

using namespace std::chrono_literals;
using TRVUtilities::UniqueHandle;
using VostrelWindow::MessagePump;

class FakeServices final : public IServiceStates {
public:
    int Query(const std::wstring&) override { return 4; }
};

// The quarantine tab's selected entry, as the test sets it.
class FakeQuarantinePage final : public IQuarantinePage {
public:
    void SetActive(bool) override {}
    int CountRows() override { return selectedKey ? 1 : 0; }
    bool GetSelectedEntry(int& key, std::wstring& name) override {
        if (!selectedKey) return false;
        key = selectedKey;
        name = selectedName;
        return true;
    }
    int selectedKey = 0;
    std::wstring selectedName;
};

class NoPage final : public IMainPage {
public:
    void SetActive(bool) override {}
};

class NoDashboard final : public IDashboardPage {
public:
    void SetActive(bool) override {}
    void RefreshServiceStatus() override {}
    void RefreshEntryCounts() override {}
};

// Lets a stand-in control panel end after a long time, so that a window
// that waits for it on its own thread fails its test instead of hanging it.
class Watchdog {
public:
    explicit Watchdog(StandInControlPanel& control)
        : done_(CreateEventW(nullptr, TRUE, FALSE, nullptr)), thread_([this, &control] {
              if (WaitForSingleObject(done_.get(), 90000) == WAIT_TIMEOUT) control.Release();
          }) {}
    ~Watchdog() {
        SetEvent(done_.get());
        thread_.join();
    }

private:
    UniqueHandle done_;
    std::thread thread_;
};

// The autorun tab with every category shown and the row of the entry focused.
inline void Focus(CVostrelUIDlg& window, int key) {
    SelectMainTab(window, 1);
    AutorunList& list = *window.GetAutorunList();
    list.OnCategoryTabChanged(kCategoryAll);
    ReportView& view = list.View();
    ListView_SetItemState(view.Handle(), -1, 0, LVIS_SELECTED);
    int row = view.RowOf(list.FindRecordByKey(key));
    ASSERT_GE(row, 0) << key;
    view.SetFocusedRow(row);
    ASSERT_EQ(view.FocusedRow(), row);
}

inline void Command(CVostrelUIDlg& window, UINT id, bool posted) {
    if (posted) {
        PostMessageW(window.Handle(), WM_COMMAND, id, 0);
        MessagePump::RunUntil([] { return false; }, 100ms);
    } else {
        SendMessageW(window.Handle(), WM_COMMAND, id, 0);
    }
}

inline void WaitUntilIdle(CVostrelUIDlg& window) {
    ASSERT_TRUE(MessagePump::RunUntil([&] { return !window.EntryCommands().IsRunning(); }, 60s));
}

// The stand-ins around the main window of an entry-command test, and the
// window started among them.
struct WindowSurroundings {
    MainWindowOptions Options(const std::wstring& mutexName, const std::wstring& dataFolder) {
        MainWindowOptions options = LocalWindowOptions(mutexName, dataFolder);
        options.seams.timers = &timers;
        options.seams.messageBoxes = &boxes;
        options.services = &services;
        options.consoleRoot = HKEY_CURRENT_USER;
        options.consoleKey = registry.SubPath();
        options.commandLog = &log;
        options.osVersionCode = TRVUtilities::OSCodeWin10;
        return options;
    }

    std::unique_ptr<CVostrelUIDlg> StartWindow(VostrelUISettings& settings,
                                               MainWindowOptions options) {
        auto window = std::make_unique<CVostrelUIDlg>(&settings, false, std::move(options));
        window->SetPages(&dashboard, &events, realQuarantinePage ? nullptr : &quarantine);
        EXPECT_TRUE(window->Create());
        EXPECT_TRUE(MessagePump::RunUntil(
            [&] { return window->GetState() == CVostrelUIDlg::State::Running; }, 10s));
        return window;
    }

    testsupport::TempRegKey registry;
    TRVUtilities::TRVLog log;
    VostrelWindow::ScriptedMessageBoxes boxes;
    VostrelWindow::ScriptedTimerService timers;
    FakeServices services;
    NoDashboard dashboard;
    NoPage events;
    FakeQuarantinePage quarantine;
    // The window's own quarantine tab instead of the stand-in.
    bool realQuarantinePage = false;
};

}  // namespace entrycommandtest
