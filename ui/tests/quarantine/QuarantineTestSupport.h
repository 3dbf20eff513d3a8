#pragma once
// What the quarantine tests share: Quarantine rows written through the
// database layer as the protection library leaves them, and recording
// stand-ins for the main window, the browser and the process window.

#include <gtest/gtest.h>

#include <windows.h>
#include <commctrl.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "VostrelWindow/Seams.h"
#include "frame/ParentDlg.h"
#include "frame/UISettings.h"
#include "process/ListLinks.h"
#include "../process/RecordingUrls.h"
#include "testsupport/TestSupport.h"

namespace quarantinetest {

inline std::wstring SigningFixture(const wchar_t* name) {
    return testsupport::ProgramDir() + L"\\signing-fixtures\\" + name;
}

// Two spellings of one file (case, short or long form).
inline bool SamePath(const std::wstring& a, const std::wstring& b) {
    if (a.empty() || b.empty()) return a == b;
    auto longForm = [](const std::wstring& path) {
        wchar_t buffer[MAX_PATH * 2] = {};
        DWORD size = GetLongPathNameW(path.c_str(), buffer, static_cast<DWORD>(std::size(buffer)));
        return size > 0 && size < std::size(buffer) ? std::wstring(buffer) : path;
    };
    return lstrcmpiW(longForm(a).c_str(), longForm(b).c_str()) == 0;
}

// One quarantined entry: a Run value by default; score -1 writes no report.
struct Entry {
    std::wstring entryName;
    std::wstring displayName;
    std::wstring command;
    int score = -1;
    std::wstring vresult;
    int reason = 0;
    std::wstring indirectionName;
    std::wstring indirectionCommand;
    std::wstring restorePath;
    int type = LP_RUN;
    std::wstring userId;
};

class RecordingParent final : public IVostrelParentDlg {
public:
    void SetCommandState(int commandId, int enabled) override {
        ++calls;
        states[commandId] = enabled;
    }
    void ShowAutorunToolbar(int show) override {
        ++calls;
        toolbar.push_back(show);
    }
    HWND GetMainWindow() override { return nullptr; }
    int GetTessikProfile() override { return 0; }
    void CountEntries(int& total, int& quarantined, int& safe, int& undetermined, int& suspicious,
                      int& malicious) override {
        total = quarantined = safe = undetermined = suspicious = malicious = 0;
    }
    void CheckForUpdates() override {}
    void ShowTessikMenu() override { ++menus; }
    int IsLoggerServiceRunning() override { return 0; }
    int IsTessikServiceRunning() override { return 0; }

    // -1: never set.
    int State(int command) const {
        auto it = states.find(command);
        return it == states.end() ? -1 : it->second;
    }
    std::map<int, int> states;
    std::vector<int> toolbar;
    size_t calls = 0;
    int menus = 0;
};

class RecordingWindows final : public IProcessWindowOpener {
public:
    void ShowForPath(HWND owner, const std::wstring& path) override {
        owners.push_back(owner);
        paths.push_back(path);
    }
    void ShowForRecord(HWND, const ProcessResultTable&, const DigitalSignatureResultTable&,
                       const DigitalSignatureResultTable&) override {
        ++records;
    }
    std::vector<HWND> owners;
    std::vector<std::wstring> paths;
    int records = 0;
};

// Settings over a fresh data folder, Vostrel.data written through one
// connection and read through a read-only one, as the window reads it.
class QuarantineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!testsupport::HasDisplay()) GTEST_SKIP() << "no display (make test starts one)";
        INITCOMMONCONTROLSEX controls{sizeof(controls), 0xFF};
        InitCommonControlsEx(&controls);
        settings.Init(L"Kelmar Verozaru Tests", L"", L"VostrelUI");
        settings.File().Init(L"VostrelUI", data.Path(), L"VostrelUI.ini");
        writer = std::make_unique<VostrelDatabase>(&settings, L"VostrelUI_Quarantine_DB_Log.txt");
        ASSERT_EQ(writer->OpenDatabase(data / L"Vostrel.data", 0), 1);
    }
    void TearDown() override {
        reader.reset();
        writer.reset();
    }

    VostrelDatabase* Reader() {
        if (!reader) {
            reader = std::make_unique<VostrelDatabase>(&settings, L"VostrelUI_Quarantine_Reader_Log.txt");
            EXPECT_EQ(reader->OpenDatabase(data / L"Vostrel.data", 1), 1);
        }
        return reader.get();
    }

    static std::wstring Quoted(const std::wstring& path) { return L"\"" + path + L"\""; }

    void AddReport(int loadPointKey, int score, const std::wstring& vresult) {
        ASSERT_GT(writer->AddEvalReportEntry(loadPointKey, 0, score, 0, L""), 0);
        if (!vresult.empty()) {
            ASSERT_EQ(writer->UpdateEvalReportVResult(loadPointKey, vresult), 1);
        }
    }

    // The load point, its indirection and report, then its Quarantine row
    // with reason and restore path; the Quarantine KEY.
    int Quarantine(const Entry& entry) {
        int loadPoint =
            writer->AddLoadPointEntry(entry.type, entry.userId, entry.entryName, entry.command, entry.displayName);
        EXPECT_GT(loadPoint, 0);
        if (entry.score >= 0) AddReport(loadPoint, entry.score, entry.vresult);
        LoadPointResultTable row;
        EXPECT_EQ(writer->FindLoadPointEntry(loadPoint, row), 1);
        int key = -1;
        if (!entry.indirectionName.empty()) {
            EXPECT_GT(writer->AddIndirectionEntry(loadPoint, entry.indirectionName, entry.indirectionCommand), 0);
            IndirectionResultTable indirection;
            EXPECT_EQ(writer->FindIndirectionEntryByLoadPoint(loadPoint, indirection), 1);
            key = writer->AddQuarantineEntry(row, indirection, L"{guid}");
        } else {
            key = writer->AddQuarantineEntry(row, L"{guid}");
        }
        EXPECT_GT(key, 0);
        if (entry.reason) {
            EXPECT_EQ(writer->AddQuarantineReason(key, entry.reason, 0), 1);
        }
        if (!entry.restorePath.empty()) {
            EXPECT_EQ(writer->AddQuarantineRestoreTargetPath(key, entry.restorePath), 1);
        }
        oldKeys[key] = loadPoint;
        return key;
    }
    int OldKeyOf(int quarantineKey) { return oldKeys[quarantineKey]; }

    int Event(int loadPointKey, int type) {
        int key = writer->AddChangeEventEntry(loadPointKey, 0, type);
        EXPECT_GT(key, 0);
        return key;
    }
    int LastEventKey() {
        int key = 0;
        writer->RequestLastKeyFromTable(key, L"ChangeEvents");
        return key;
    }
    ChangeEventResultTable Events(int from) {
        ChangeEventResultTable events;
        Reader()->RequestChangeEvents(events, from);
        return events;
    }

    testsupport::TempDir data;
    VostrelUISettings settings;
    std::unique_ptr<VostrelDatabase> writer;
    std::unique_ptr<VostrelDatabase> reader;
    std::map<int, int> oldKeys;
};

}  // namespace quarantinetest
