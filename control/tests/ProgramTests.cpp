// VostrelTessikControl.exe itself, each case a separate process on the
// product's data folder (a fresh Vostrel.data) and on registry entries of
// the test's own: exit code, ChangeEvents and Alert rows, the Quarantine row
// and its reason, the registry entry and the control panel's log.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "ControlPanel.h"
#include "ControlTesting.h"
#include "Pellam/Pellam.h"
#include "TRVUtilities/AppSettings.h"
#include "TRVUtilities/Handles.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"
#include "testsupport/TestSupport.h"

using namespace VostrelControl;
using controltest::Strings;
using namespace std::string_literals;

namespace {

const std::wstring kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// A registry value as its type and raw text (REG_NONE when missing).
struct RegValue {
    DWORD type = REG_NONE;
    std::wstring text;
    bool operator==(const RegValue&) const = default;
};

RegValue ReadValue(const std::wstring& path, const std::wstring& name) {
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

void WriteValue(const std::wstring& path, const std::wstring& name, DWORD type,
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

}  // namespace

TEST_F(ControlProgram, QuarantineThenRestoreRecordsBothAndPutsTheEntryBack) {
    const int k = AddRunEntry(L"Evil display");
    const std::wstring K = std::to_wstring(k);

    EXPECT_EQ(Run(L"-quarantine " + K), kExitDone);
    EXPECT_EQ(Events(), (Strings{K + L",0,0", K + L",0,11"}));
    const int q = QuarantineKeyOf(k);
    const std::wstring Q = std::to_wstring(q);
    EXPECT_EQ(Quarantined(), (Strings{Q + L"," + K + L",3"}));
    EXPECT_EQ(Alerts(), (Strings{L"2:" + K + L",1,0:|Evil display|"}));
    EXPECT_EQ(RunValue(), RegValue{});

    EXPECT_TRUE(RestoredItems().empty());
    EXPECT_EQ(Run(L"-restore " + Q), kExitDone);
    EXPECT_EQ(Events(), (Strings{K + L",0,0", K + L",0,11", Q + L",0,12"}));
    EXPECT_EQ(Quarantined(), Strings{});
    EXPECT_EQ(Alerts().size(), 1u);
    EXPECT_EQ(RunValue(), RunValueAsWritten());
    EXPECT_EQ(RestoredItems().size(), 1u);
    EXPECT_EQ(NewLogRecords(), Strings{});
}

TEST_F(ControlProgram, RemoveWinsOverQuarantineWhateverTheLineOrder) {
    const int k = AddRunEntry(L"");
    const std::wstring K = std::to_wstring(k);
    EXPECT_EQ(Run(L"-quarantine " + K + L" -remove " + K), kExitDone);
    EXPECT_EQ(Events(), (Strings{K + L",0,10"}));
    EXPECT_EQ(Quarantined(), Strings{});
    EXPECT_EQ(Alerts(), Strings{});
    EXPECT_EQ(RunValue(), RegValue{});
}

TEST_F(ControlProgram, DeletionFromQuarantineNamesTheRecordItDeleted) {
    const int k = AddRunEntry(L"");
    const std::wstring K = std::to_wstring(k);
    ASSERT_EQ(Run(L"-quarantine " + K), kExitDone);
    const std::wstring Q = std::to_wstring(QuarantineKeyOf(k));

    EXPECT_EQ(Run(L"-removeq " + Q), kExitDone);
    EXPECT_EQ(Events(), (Strings{K + L",0,0", K + L",0,11", Q + L"," + K + L",15"}));
    EXPECT_EQ(Alerts(), (Strings{L"2:" + K + L",1,0:|" + runName_ + L"|",
                                 L"8:" + Q + L",1,0:|" + runName_ + L"|"}));
    EXPECT_EQ(Quarantined(), Strings{});
    EXPECT_EQ(RunValue(), RegValue{});
    // With its record gone there is nothing left to restore.
    EXPECT_EQ(Run(L"-restore " + Q), kExitRefused);
}

TEST_F(ControlProgram, DefaultResetsOnlyTypesWithADefaultAndRecordsNothing) {
    WriteValue(SessionManager(), L"BootExecute", REG_MULTI_SZ, L"autocheck autochk *\0evil\0\0"s);
    const int boot = Open()->AddLoadPointEntry(LP_BOOT_EXECUTE, controlSet_, L"evil", L"evil", L"");
    const int run = AddRunEntry(L"");

    EXPECT_EQ(Run(L"-default " + std::to_wstring(boot)), kExitDone);
    EXPECT_EQ(ReadValue(SessionManager(), L"BootExecute"),
              (RegValue{REG_MULTI_SZ, L"autocheck autochk *\0\0"s}));

    EXPECT_EQ(Run(L"-default " + std::to_wstring(run)), kExitRefused);
    EXPECT_EQ(RunValue(), RunValueAsWritten());
    EXPECT_EQ(Events(), Strings{});
    EXPECT_EQ(Alerts(), Strings{});
    EXPECT_EQ(NewLogRecords(), (Strings{L"Error: Refused: load point " + std::to_wstring(run) +
                                        L" of type 1 has no default setting (-default)."}));
}

TEST_F(ControlProgram, KeysThatAreNoRowKeysOrNameNoRowAreRefusedWithNothingWritten) {
    const int k = AddRunEntry(L"");
    const std::wstring K = std::to_wstring(k);
    struct Case {
        std::wstring arguments;
        int exitCode;
    };
    const Case cases[] = {
        {L"-quarantine " + K + L"abc", kExitRefused},
        {L"-quarantine abc", kExitRefused},
        {L"-quarantine -5", kExitRefused},
        {L"-quarantine 0", kExitRefused},
        {L"-quarantine 99999999999", kExitRefused},
        // 2^32 + k: a 32-bit conversion would act on row k.
        {L"-quarantine " + std::to_wstring(4294967296LL + k), kExitRefused},
        {L"-quarantine " + std::to_wstring(k + 50), kExitRefused},
        {L"-remove " + std::to_wstring(k + 50), kExitRefused},
        {L"-restore " + K, kExitRefused},  // no Quarantine row has that key
        {L"-removeq " + K, kExitRefused},
        // An option left without its value: nothing runs.
        {L"-remove", kExitNotRun},
        {L"-quarantine " + K + L" -remove", kExitNotRun},
        // No switch: nothing to do from the command line.
        {L"", kExitDone},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.arguments), c.exitCode) << testing::PrintToString(c.arguments);
    }
    EXPECT_EQ(Events(), Strings{});
    EXPECT_EQ(Alerts(), Strings{});
    EXPECT_EQ(Quarantined(), Strings{});
    EXPECT_EQ(RunValue(), RunValueAsWritten());
    const Strings records = NewLogRecords();
    ASSERT_EQ(records.size(), 12u);
    EXPECT_EQ(records[0], L"Error: Refused: \"" + K + L"abc\" is not a row key (-quarantine).");
    EXPECT_EQ(records[8], L"Error: Refused: no quarantine record with key " + K + L" (-restore).");
    EXPECT_EQ(records[10], L"Error: An option has no value; nothing was done.");
}

TEST_F(ControlProgram, ALibraryFailureIsLoggedWithItsTextAndRecordsNothing) {
    const int k = AddRunEntry(L"");
    RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kRunKey.c_str(), runName_.c_str());
    EXPECT_EQ(Run(L"-quarantine " + std::to_wstring(k)), kExitLibraryFailed);
    EXPECT_EQ(Run(L"-remove " + std::to_wstring(k)), kExitLibraryFailed);
    EXPECT_EQ(Events(), Strings{});
    EXPECT_EQ(Alerts(), Strings{});
    EXPECT_EQ(Quarantined(), Strings{});
    // The removal fails without a text of the library's.
    EXPECT_EQ(NewLogRecords(),
              (Strings{L"Error: Unable to read load point value. Error Code = 2",
                       L"Error: The protection library failed without a reason."}));
}

TEST_F(ControlProgram, AWarningIsLoggedAndTheRestoreIsRecorded) {
    const int k = AddRunEntry(L"");
    ASSERT_EQ(Run(L"-quarantine " + std::to_wstring(k)), kExitDone);
    const int q = QuarantineKeyOf(k);
    const std::wstring Q = std::to_wstring(q);
    // The record cannot be deleted: the entry goes back, the library warns.
    sqlite3* raw = nullptr;
    ASSERT_EQ(SQLITE_OK, sqlite3_open16(dataPath_.c_str(), &raw));
    ASSERT_EQ(SQLITE_OK, sqlite3_exec(raw,
                                      "CREATE TRIGGER keep BEFORE DELETE ON Quarantine "
                                      "BEGIN SELECT RAISE(ABORT, 'kept'); END",
                                      nullptr, nullptr, nullptr));
    sqlite3_close(raw);
    EXPECT_EQ(Run(L"-restore " + Q), kExitDone);
    EXPECT_EQ(RunValue(), RunValueAsWritten());
    EXPECT_EQ(Events().back(), Q + L",0,12");
    EXPECT_EQ(NewLogRecords(),
              (Strings{L"Warning: Unable to remove quarantine entry. Key = " + Q}));
    ASSERT_EQ(SQLITE_OK, sqlite3_open16(dataPath_.c_str(), &raw));
    sqlite3_exec(raw, "DROP TRIGGER keep", nullptr, nullptr, nullptr);
    sqlite3_close(raw);
}

TEST_F(ControlProgram, ASecondControlPanelInTheSessionDoesNothing) {
    const int k = AddRunEntry(L"");
    TRVUtilities::UniqueHandle first(CreateMutexW(nullptr, FALSE, kControlPanelMutexName));
    ASSERT_TRUE(first);
    EXPECT_EQ(Run(L"-quarantine " + std::to_wstring(k)), kExitNotRun);
    first.reset();
    EXPECT_EQ(Events(), Strings{});
    EXPECT_EQ(Quarantined(), Strings{});
    EXPECT_EQ(RunValue(), RunValueAsWritten());
    EXPECT_EQ(NewLogRecords(), Strings{});
}

TEST_F(ControlProgram, WithoutItsDatabaseNothingRuns) {
    const int k = AddRunEntry(L"");
    ASSERT_TRUE(DeleteFileW(dataPath_.c_str()));
    ASSERT_TRUE(CreateDirectoryW(dataPath_.c_str(), nullptr));
    EXPECT_EQ(Run(L"-remove " + std::to_wstring(k)), kExitNotRun);
    RemoveDirectoryW(dataPath_.c_str());
    EXPECT_EQ(RunValue(), RunValueAsWritten());
    const Strings records = NewLogRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rfind(L"Error: Unable to open the database", 0), 0u);
}

// The strings of the system's pending-rename list that contain the text.
int PendingRenamesNaming(const std::wstring& text) {
    const RegValue list = ReadValue(L"SYSTEM\\CurrentControlSet\\Control\\Session Manager",
                                    L"PendingFileRenameOperations");
    int count = 0;
    size_t start = 0;
    while (start < list.text.size()) {
        size_t end = list.text.find(L'\0', start);
        if (end == std::wstring::npos) end = list.text.size();
        if (list.text.substr(start, end - start).find(text) != std::wstring::npos) ++count;
        start = end + 1;
    }
    return count;
}

TEST_F(ControlProgram, RestoreCancelsThePendingRenameOfTheTargetFile) {
    const std::wstring fileName = testsupport::UniqueName(L"evil") + L".exe";
    const std::wstring file = program_ / fileName;
    ASSERT_TRUE(testsupport::WriteFileBytes(file, "not signed"));
    const int k = AddRunEntry(L"", L"\"" + file + L"\" -start");
    const std::wstring K = std::to_wstring(k);

    EXPECT_EQ(Run(L"-quarantine " + K), kExitDone);
    const int q = QuarantineKeyOf(k);
    QuarantineResultTable row;
    Open()->FindQuarantineEntry(q, row);
    // The library keeps the path in lower case.
    EXPECT_EQ(_wcsicmp(row.GetRestoreTargetPath(0).c_str(), (file + L".vtg").c_str()), 0)
        << testing::PrintToString(row.GetRestoreTargetPath(0));
    EXPECT_EQ(PendingRenamesNaming(fileName), 2);  // the file and its new name

    EXPECT_EQ(Run(L"-restore " + std::to_wstring(q)), kExitDone);
    EXPECT_EQ(PendingRenamesNaming(fileName), 0);
    EXPECT_EQ(RunValue(), (RegValue{REG_SZ, L"\"" + file + L"\" -start" + L'\0'}));
    EXPECT_EQ(NewLogRecords(), Strings{});
}

TEST_F(ControlProgram, AFileTheLibraryKeepsOutOfQuarantineIsAWarningOnly) {
    // A file in the Windows folder stays where it is; the entry is quarantined.
    const int k = AddRunEntry(L"", L"C:\\windows\\system32\\notepad.exe");
    EXPECT_EQ(Run(L"-quarantine " + std::to_wstring(k)), kExitDone);
    EXPECT_EQ(RunValue(), RegValue{});
    EXPECT_EQ(Events().size(), 2u);
    const Strings records = NewLogRecords();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].rfind(L"Warning: Target file not quarantined: ", 0), 0u)
        << testing::PrintToString(records[0]);
    EXPECT_EQ(PendingRenamesNaming(L"notepad.exe"), 0);
}

TEST(ControlProgramFile, IsPE32PlusAndAsksForAdministratorRights) {
    const std::wstring path = testsupport::ProgramDir() + L"\\VostrelTessikControl.exe";
    const std::string bytes = testsupport::ReadFileBytes(path);
    ASSERT_GT(bytes.size(), 0x200u);
    DWORD peOffset = 0;
    memcpy(&peOffset, bytes.data() + 0x3C, sizeof(peOffset));
    ASSERT_LT(peOffset + 0x1A, bytes.size());
    EXPECT_EQ(bytes.compare(peOffset, 4, "PE\0\0"s), 0);
    WORD machine = 0, magic = 0;
    memcpy(&machine, bytes.data() + peOffset + 4, sizeof(machine));
    memcpy(&magic, bytes.data() + peOffset + 24, sizeof(magic));
    EXPECT_EQ(machine, IMAGE_FILE_MACHINE_AMD64);
    EXPECT_EQ(magic, IMAGE_NT_OPTIONAL_HDR64_MAGIC);  // PE32+

    TRVUtilities::UniqueModule module(LoadLibraryExW(
        path.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(module);
    HRSRC resource = FindResourceW(module.get(), MAKEINTRESOURCEW(1), RT_MANIFEST);
    ASSERT_NE(resource, nullptr);
    HGLOBAL loaded = LoadResource(module.get(), resource);
    const std::string manifest(static_cast<const char*>(LockResource(loaded)),
                               SizeofResource(module.get(), resource));
    EXPECT_NE(manifest.find("level=\"requireAdministrator\""), std::string::npos) << manifest;
}
