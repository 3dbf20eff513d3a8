// The main window's entry commands with the real VostrelTessikControl.exe on
// the product's data folder (a fresh Vostrel.data) and Run values of the
// test's own: the exit code of each outcome, what the user is told, and the
// change events that reach the list at the next tick.

#include <gtest/gtest.h>

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "../../res/resource.h"
#include "EntryCommandTesting.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Log.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Services.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelWindow/Dialog.h"
#include "quarantine/QuarantineDlg.h"
#include "testsupport/TestSupport.h"

using namespace entrycommandtest;
using VostrelWindow::LoadText;

namespace {

const wchar_t kRunKey[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";
// The control panel's session mutex: held, a second control panel does nothing.
const wchar_t kControlPanelMutex[] = L"{F8C039ED-FBA4-41e8-9F26-B85F9466F1A4}";

bool WriteRunValue(const std::wstring& name, const std::wstring& command) {
    TRVUtilities::UniqueRegKey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, kRunKey, 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                        nullptr, key.put(), nullptr) != ERROR_SUCCESS)
        return false;
    return RegSetValueExW(
               key.get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(command.c_str()),
               static_cast<DWORD>((command.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
}

class ControlPanelRoad : public MainWindowTest, protected WindowSurroundings {
protected:
    void SetUp() override {
        MainWindowTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) return;
        prepared = true;
        product.Init(L"Kelmar Verozaru", L"", L"Vostrel");
        dataPath = product.GetDataFolder() + L"\\Vostrel.data";
        // Whatever another program left in the product's data folder waits aside.
        aside = dataPath + L"." + testsupport::UniqueName(L"aside");
        hadData = MoveFileExW(dataPath.c_str(), aside.c_str(), 0) != 0;
        DeleteFileW((dataPath + L"-journal").c_str());
        // The control panel's quarantine folder lies below its program folder.
        hadProgramPath = TRVUtilities::ReadRegistryString(HKEY_LOCAL_MACHINE, product.GetKeyPath(),
                                                          L"ProgramPath", oldProgramPath) != 0;
        ASSERT_TRUE(TRVUtilities::CreateRegistryKeyPath(HKEY_LOCAL_MACHINE, product.GetKeyPath()));
        ASSERT_TRUE(TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, product.GetKeyPath(),
                                                      L"ProgramPath", quarantineHome.Path()));
        mutex.reset(CreateMutexW(nullptr, FALSE, mutexName.c_str()));
        // The window starts the control panel the build made.
        settings.SetProgramPath(testsupport::ProgramDir());
        ASSERT_EQ(log.Open(data / L"VostrelUI_Log.txt", 1), 1);

        auto db = Open();
        ASSERT_TRUE(db);
        for (int i = 0; i < 3; ++i) {
            names.push_back(testsupport::UniqueName(L"VostrelRoad"));
            keys.push_back(
                db->AddLoadPointEntry(LP_RUN, L"", names[i], L"C:\\road\\tool.exe", L""));
            ASSERT_GT(keys[i], 0);
        }
        // The third entry's value is missing: the protection library cannot move it.
        ASSERT_TRUE(WriteRunValue(names[0], L"C:\\road\\tool.exe"));
        ASSERT_TRUE(WriteRunValue(names[1], L"C:\\road\\tool.exe"));
        ASSERT_EQ(db->AddVRStateEntry(1), 1);
    }

    void TearDown() override {
        if (!prepared) return;
        // Quarantine records left behind take their registry copies with them.
        if (auto db = Open()) {
            QuarantineResultTable rows;
            db->RequestQuarantinedEntries(rows);
            for (int i = 0; i < static_cast<int>(rows.GetRowCount()); ++i)
                testsupport::RunProgram(L"\"" + testsupport::ProgramDir() +
                                        L"\\VostrelTessikControl.exe\" -removeq " +
                                        std::to_wstring(rows.GetKey(i)));
        }
        for (const std::wstring& name : names)
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kRunKey, name.c_str());
        if (hadProgramPath)
            TRVUtilities::WriteRegistryString(HKEY_LOCAL_MACHINE, product.GetKeyPath(),
                                              L"ProgramPath", oldProgramPath);
        else
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, product.GetKeyPath().c_str(), L"ProgramPath");
        DeleteFileW(dataPath.c_str());
        DeleteFileW((dataPath + L"-journal").c_str());
        if (hadData) MoveFileExW(aside.c_str(), dataPath.c_str(), 0);
    }

    std::unique_ptr<VostrelDatabase> Open() {
        auto db = std::make_unique<VostrelDatabase>(&product, L"VostrelUI_Road_DB_Log.txt");
        if (!db->OpenDatabase(dataPath, 0)) return nullptr;
        return db;
    }

    std::unique_ptr<CVostrelUIDlg> Start() {
        return StartWindow(settings, Options(mutexName, product.GetDataFolder()));
    }

    // The command on the focused entry, to its end: the exit code logged.
    std::wstring Quarantine(CVostrelUIDlg& window, int key) {
        Focus(window, key);
        size_t before = testsupport::ReadLogLines(data / L"VostrelUI_Log.txt").size();
        Command(window, ID_TESSIK_QUARANTINE, false);
        WaitUntilIdle(window);
        std::vector<std::wstring> lines = testsupport::ReadLogLines(data / L"VostrelUI_Log.txt");
        return lines.size() == before + 1 ? lines.back() : L"<no line>";
    }

    std::wstring Line(int exitCode, const std::wstring& arguments) {
        return L"Quarantine (" + std::to_wstring(exitCode) + L"): " + testsupport::ProgramDir() +
               L"\\VostrelTessikControl.exe | " + arguments;
    }

    TRVUtilities::TRVAppSettings product;
    testsupport::TempDir quarantineHome;
    std::wstring dataPath, aside, oldProgramPath;
    bool prepared = false, hadData = false, hadProgramPath = false;
    UniqueHandle mutex;
    std::vector<std::wstring> names;
    std::vector<int> keys;
};

TEST_F(ControlPanelRoad, EachOutcomeOfTheControlPanelIsLoggedAndEveryFailureTold) {
    auto window = Start();
    AutorunList& list = *window->GetAutorunList();
    for (int key : keys) ASSERT_NE(list.FindRecordByKey(key), nullptr) << key;

    // Done: nothing told; the change events reach the list at the next tick.
    const std::wstring first = std::to_wstring(keys[0]);
    EXPECT_EQ(Quarantine(*window, keys[0]), Line(0, L"-quarantine " + first));
    EXPECT_TRUE(boxes.asked.empty());
    const int lastKey = window->GetLastChangeKey();
    int newest = 0;
    bool rowStays = false;
    {
        auto db = Open();
        ASSERT_TRUE(db);
        ChangeEventResultTable last;
        ASSERT_TRUE(db->RequestLastChangeEvent(last));
        ASSERT_EQ(last.GetRowCount(), 1u);
        newest = last.GetKey(0);
        LoadPointResultTable row;
        rowStays = db->FindLoadPointEntry(keys[0], row) && row.GetRowCount() > 0;
    }
    EXPECT_GT(newest, lastKey);
    SendMessageW(window->Handle(), WM_TIMER, TIMER_REFRESH, 0);
    EXPECT_EQ(window->GetLastChangeKey(), newest);
    EXPECT_EQ(list.FindRecordByKey(keys[0]) != nullptr, rowStays);

    // The row is gone from the database while the list still shows it.
    {
        auto db = Open();
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->RemoveLoadPointEntry(keys[1]));
    }
    EXPECT_EQ(Quarantine(*window, keys[1]), Line(2, L"-quarantine " + std::to_wstring(keys[1])));
    ASSERT_EQ(boxes.asked.size(), 1u);
    EXPECT_EQ(boxes.asked[0].text, LoadText(IDS_CONTROL_REFUSED));
    EXPECT_EQ(boxes.asked[0].owner, window->Handle());

    // Another control panel holds the session.
    {
        UniqueHandle other(CreateMutexW(nullptr, FALSE, kControlPanelMutex));
        ASSERT_TRUE(other);
        EXPECT_EQ(Quarantine(*window, keys[2]),
                  Line(3, L"-quarantine " + std::to_wstring(keys[2])));
    }
    ASSERT_EQ(boxes.asked.size(), 2u);
    EXPECT_EQ(boxes.asked[1].text, LoadText(IDS_CONTROL_NOT_RUN));

    // The entry's registry value is missing: the protection library fails.
    EXPECT_EQ(Quarantine(*window, keys[2]), Line(1, L"-quarantine " + std::to_wstring(keys[2])));
    ASSERT_EQ(boxes.asked.size(), 3u);
    EXPECT_EQ(boxes.asked[2].text, LoadText(IDS_CONTROL_LIBRARY_FAILED));

    // The quarantined entry deleted from the quarantine tab.
    QuarantineResultTable quarantined;
    {
        auto db = Open();
        ASSERT_TRUE(db);
        ASSERT_TRUE(db->FindQuarantineEntryWithOldLoadPointKey(keys[0], quarantined));
        ASSERT_EQ(quarantined.GetRowCount(), 1u);
    }
    SelectMainTab(*window, 2);
    quarantine.selectedKey = quarantined.GetKey(0);
    quarantine.selectedName = names[0];
    boxes.answers.assign(boxes.asked.size(), IDOK);
    boxes.answers.push_back(IDYES);
    Command(*window, ID_TESSIK_DELETE, false);
    WaitUntilIdle(*window);
    ASSERT_EQ(boxes.asked.size(), 4u);
    std::vector<std::wstring> lines = testsupport::ReadLogLines(data / L"VostrelUI_Log.txt");
    EXPECT_EQ(lines.back(), L"Remove (0): " + testsupport::ProgramDir() +
                                L"\\VostrelTessikControl.exe | -removeq " +
                                std::to_wstring(quarantined.GetKey(0)));
    auto db = Open();
    ASSERT_TRUE(db);
    QuarantineResultTable left;
    db->RequestQuarantinedEntries(left);
    EXPECT_EQ(left.GetRowCount(), 0u);
}

// The quarantine tab's own rows: restored, the row goes at the tick that
// reads change event 12; deleted, at the tick that reads event 15.
TEST_F(ControlPanelRoad, TheQuarantineTabsRowGoesWithTheRestoreOrDeleteItsChangeEventReports) {
    realQuarantinePage = true;
    auto window = Start();
    QuarantineDlg* page = window->GetQuarantinePage();
    ASSERT_NE(page, nullptr);
    auto tick = [&] { SendMessageW(window->Handle(), WM_TIMER, TIMER_REFRESH, 0); };
    auto lastEvent = [&](int& type) {
        auto db = Open();
        ChangeEventResultTable last;
        if (!db || !db->RequestLastChangeEvent(last) || last.GetRowCount() == 0) return 0;
        type = last.GetEventType(0);
        return last.GetKey(0);
    };
    auto quarantineKey = [&](int loadPoint) {
        auto db = Open();
        QuarantineResultTable row;
        if (!db || !db->FindQuarantineEntryWithOldLoadPointKey(loadPoint, row) || row.GetRowCount() == 0) return 0;
        return row.GetKey(0);
    };
    auto select = [&](int key) {
        SelectMainTab(*window, 2);
        ReportView& view = page->View();
        view.SetFocusedRow(view.RowOf(page->FindRecordByKey(key)));
        ASSERT_NE(page->GetSelectedData(), nullptr);
        ASSERT_EQ(page->GetSelectedData()->key, key);
    };

    struct Case {
        const char* name;
        int loadPoint;
        UINT command;
        int eventType;
    } cases[] = {{"restore", keys[0], ID_TESSIK_UNDO_QUARANTINE, 12}, {"delete", keys[1], ID_TESSIK_DELETE, 15}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(Quarantine(*window, c.loadPoint), Line(0, L"-quarantine " + std::to_wstring(c.loadPoint)));
        tick();
        const int key = quarantineKey(c.loadPoint);
        ASSERT_GT(key, 0);
        ASSERT_NE(page->FindRecordByKey(key), nullptr);
        select(key);
        if (HasFatalFailure()) return;
        boxes.answers.assign(boxes.asked.size(), IDOK);
        boxes.answers.push_back(IDYES);
        Command(*window, c.command, false);
        WaitUntilIdle(*window);
        // The row stays until the tick reads the control panel's change event.
        EXPECT_NE(page->FindRecordByKey(key), nullptr);
        int type = -1;
        const int newest = lastEvent(type);
        EXPECT_EQ(type, c.eventType);
        tick();
        EXPECT_EQ(window->GetLastChangeKey(), newest);
        EXPECT_EQ(page->FindRecordByKey(key), nullptr);
        EXPECT_EQ(page->CountRows(), 0);
    }
}

}  // namespace
