#pragma once
// The fixture of the tests that start VostrelTessikControl.exe: the
// product's data folder with a fresh Vostrel.data, a program folder of the
// test's own (the quarantine folder lies below it), a Run value of the
// test's own, and readers of the rows, registry entries and log records the
// program leaves.

#include <gtest/gtest.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "VostrelTessikControlApp.h"
#include "ControlTesting.h"
#include "Pellam/Pellam.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Handles.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/TestSupport.h"

namespace controltest {

using namespace VostrelControl;
using namespace std::string_literals;

inline const std::wstring kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// A registry value as its type and raw text (REG_NONE when missing).
struct RegValue {
    DWORD type = REG_NONE;
    std::wstring text;
    bool operator==(const RegValue&) const = default;
};

inline RegValue ReadValue(const std::wstring& path, const std::wstring& name) {
    RegValue value;
    DWORD size = 0;
    if (RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                     &value.type, nullptr, &size) != ERROR_SUCCESS) {
        return {};
    }
    value.text.resize(size / sizeof(wchar_t));
    RegGetValueW(HKEY_LOCAL_MACHINE, path.c_str(), name.c_str(), RRF_RT_ANY | RRF_NOEXPAND,
                 &value.type, value.text.data(), &size);
    value.text.resize(size / sizeof(wchar_t));
    return value;
}

inline void WriteValue(const std::wstring& path, const std::wstring& name, DWORD type,
                       const std::wstring& text) {
    TRVUtilities::UniqueRegKey key;
    ASSERT_EQ(ERROR_SUCCESS,
              RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0,
                              KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr, key.put(), nullptr));
    ASSERT_EQ(ERROR_SUCCESS, RegSetValueExW(key.get(), name.c_str(), 0, type,
                                            reinterpret_cast<const BYTE*>(text.data()),
                                            static_cast<DWORD>(text.size() * sizeof(wchar_t))));
}

class ControlProgram : public ::testing::Test {
protected:
    void SetUp() override {
        settings_.Init(L"Kelmar Verozaru", L"", L"Vostrel");
        dataPath_ = settings_.GetDataFolder() + L"\\Vostrel.data";
        logPath_ = settings_.GetLogFolder() + L"\\" + kControlPanelLogName;
        // Whatever another program left in the product's data folder waits aside.
        aside_ = dataPath_ + L"." + testsupport::UniqueName(L"aside");
        hadData_ = MoveFileExW(dataPath_.c_str(), aside_.c_str(), 0) != 0;
        DeleteFileW((dataPath_ + L"-journal").c_str());
        {
            VostrelDatabase db(&settings_, L"Control_Test_DB_Log.txt");
            ASSERT_EQ(1, db.OpenDatabase(dataPath_, 0));
        }
        // The quarantine folder lies below the program folder.
        hadProgramPath_ = ReadValue(settings_.GetKeyPath(), L"ProgramPath");
        WriteValue(settings_.GetKeyPath(), L"ProgramPath", REG_SZ, program_.Path() + L'\0');
        runName_ = testsupport::UniqueName(L"VostrelControlTest");
        controlSet_ = testsupport::UniqueName(L"ControlSetTest");
        logStart_ = testsupport::ReadFileBytes(logPath_).size();
    }

    void TearDown() override {
        // Quarantine records left behind take their registry copies with them.
        {
            VostrelDatabase db(&settings_, L"Control_Test_DB_Log.txt");
            if (db.OpenDatabase(dataPath_, 0)) {
                Pellam::InitPellam(&db, program_.Path());
                QuarantineResultTable rows;
                db.RequestQuarantinedEntries(rows);
                for (int i = 0; i < static_cast<int>(rows.GetRowCount()); ++i) {
                    Pellam::RemoveQuarantine(rows.GetKey(i));
                }
                Pellam::InitPellam(nullptr, L"");
            }
        }
        RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kRunKey.c_str(), runName_.c_str());
        for (const std::wstring& item : RestoredItems())
            RegDeleteTreeW(HKEY_LOCAL_MACHINE, item.c_str());
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (L"SYSTEM\\" + controlSet_).c_str());
        if (hadProgramPath_.type == REG_NONE) {
            RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, settings_.GetKeyPath().c_str(), L"ProgramPath");
        } else {
            WriteValue(settings_.GetKeyPath(), L"ProgramPath", hadProgramPath_.type,
                       hadProgramPath_.text);
        }
        DeleteFileW(dataPath_.c_str());
        DeleteFileW((dataPath_ + L"-journal").c_str());
        if (hadData_) MoveFileExW(aside_.c_str(), dataPath_.c_str(), 0);
    }

    int Run(const std::wstring& arguments) {
        const std::wstring line =
            L"\"" + testsupport::ProgramDir() + L"\\VostrelTessikControl.exe\" " + arguments;
        return testsupport::RunProgram(line, 60000);
    }

    std::unique_ptr<VostrelDatabase> Open() {
        auto db = std::make_unique<VostrelDatabase>(&settings_, L"Control_Test_DB_Log.txt");
        EXPECT_EQ(1, db->OpenDatabase(dataPath_, 0));
        return db;
    }

    // A Run value of the test's own with its LoadPoints row.
    int AddRunEntry(const std::wstring& display,
                    const std::wstring& command = L"C:\\evil\\evil.exe") {
        WriteValue(kRunKey, runName_, REG_SZ, command + L'\0');
        const int key = Open()->AddLoadPointEntry(LP_RUN, L"", runName_, command, display);
        EXPECT_GT(key, 0);
        return key;
    }
    RegValue RunValue() { return ReadValue(kRunKey, runName_); }
    static RegValue RunValueAsWritten() { return {REG_SZ, L"C:\\evil\\evil.exe"s + L'\0'}; }

    std::wstring SessionManager() const {
        return L"SYSTEM\\" + controlSet_ + L"\\Control\\Session Manager";
    }

    Strings Events() { return controltest::EventsOf(*Open()); }
    Strings Alerts() { return controltest::AlertsOf(*Open()); }
    // Quarantine rows as "key,old load-point key,reason".
    Strings Quarantined() {
        Strings rows;
        QuarantineResultTable table;
        Open()->RequestQuarantinedEntries(table);
        for (int i = 0; i < static_cast<int>(table.GetRowCount()); ++i) {
            rows.push_back(std::to_wstring(table.GetKey(i)) + L"," +
                           std::to_wstring(table.GetOldLPKey(i)) + L"," +
                           std::to_wstring(table.GetReason(i)));
        }
        return rows;
    }
    int QuarantineKeyOf(int loadPointKey) {
        QuarantineResultTable table;
        Open()->FindQuarantineEntryWithOldLoadPointKey(loadPointKey, table);
        return table.GetKey(0);
    }

    // The restored-entry list's items naming the test's Run entry: how the
    // protection service learns that the entry's return is wanted.
    std::vector<std::wstring> RestoredItems() {
        const std::wstring list =
            settings_.GetKeyPath() + L"\\{3B4D7290-2304-4f7e-855B-818CD595A47F}";
        std::vector<std::wstring> items;
        HKEY key = nullptr;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, list.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
            return items;
        wchar_t name[256];
        for (DWORD i = 0;; ++i) {
            DWORD size = 256;
            if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            wchar_t entry[512] = {};
            DWORD bytes = sizeof(entry);
            if (RegGetValueW(key, name, L"Name", RRF_RT_REG_SZ, nullptr, entry, &bytes) ==
                    ERROR_SUCCESS &&
                runName_ == entry)
                items.push_back(list + L"\\" + name);
        }
        RegCloseKey(key);
        return items;
    }

    // The log's records written since the test began.
    Strings NewLogRecords() {
        return controltest::LogRecords(testsupport::ReadFileBytes(logPath_), logStart_);
    }

    TRVUtilities::TRVAppSettings settings_;
    testsupport::TempDir program_;
    std::wstring dataPath_, aside_, logPath_, runName_, controlSet_;
    bool hadData_ = false;
    RegValue hadProgramPath_;
    size_t logStart_ = 0;
};

}  // namespace controltest
