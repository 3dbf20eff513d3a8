// VostrelTessikControl.exe itself, each case a separate process on the
// product's data folder (a fresh Vostrel.data) and on registry entries of
// the test's own: exit code, ChangeEvents and Alert rows, the Quarantine row
// and its reason, the registry entry and the control panel's log.

#include <gtest/gtest.h>
#include <sqlite3.h>
#include <windows.h>

#include <string>

#include "ControlCommandLine.h"
#include "ControlProgramTesting.h"

using namespace VostrelControl;
using namespace controltest;
using namespace std::string_literals;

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
        // (No switch opens the dialog: the dialog tests start the program so.)
        // A huge argument is refused with only its start in the log.
        {L"-quarantine " + std::wstring(30000, L'7') + L"x", kExitRefused},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Run(c.arguments), c.exitCode) << testing::PrintToString(c.arguments);
    }
    EXPECT_EQ(Events(), Strings{});
    EXPECT_EQ(Alerts(), Strings{});
    EXPECT_EQ(Quarantined(), Strings{});
    EXPECT_EQ(RunValue(), RunValueAsWritten());
    const Strings records = NewLogRecords();
    ASSERT_EQ(records.size(), 13u);
    EXPECT_EQ(records[0], L"Error: Refused: \"" + K + L"abc\" is not a row key (-quarantine).");
    EXPECT_EQ(records[12], L"Error: Refused: \"" + std::wstring(kLoggedArgumentLimit, L'7') +
                               L"...\" (cut, 30001 characters) is not a row key (-quarantine).");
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
