// Operations that fail half-way leave the entry where it was and no
// Quarantine row or registry copy of their own making; a restore whose row
// cannot be deleted reports the warning result.

#include "ProtectionTesting.h"

using namespace pellamtest;
using namespace std::string_literals;
using Step = FailingRegistry::Step;

class HalfWay : public ProtectionTest {
protected:
    std::wstring Rdp() const {
        return L"SYSTEM\\" + controlSet_ + L"\\Control\\Terminal Server\\Wds\\rdpwd";
    }
    // A Run value, a list value and a key load point, each with its row.
    struct Entries {
        int value, item, key;
        std::wstring keyPath;
        Tree tree;
    };
    Entries Make() {
        Entries e;
        SetValue(HKEY_LOCAL_MACHINE, kRun, name_, Value(REG_EXPAND_SZ, L"%x%\\run.exe\0"s));
        CleanupValue(HKEY_LOCAL_MACHINE, kRun, name_);
        e.value = AddLoadPoint(LP_RUN, L"", name_, L"%x%\\run.exe");
        SetValue(HKEY_LOCAL_MACHINE, Rdp(), L"StartupPrograms", Value(REG_SZ, L"a,evil\0"s));
        e.item = AddLoadPoint(LP_RDP_STARTUP_PROGRAMS, controlSet_, L"evil", L"evil");
        e.keyPath = kBho + L"\\{" + name_ + L"}";
        SetValue(HKEY_LOCAL_MACHINE, e.keyPath, L"", Value(REG_SZ, L"helper\0"s));
        SetValue(HKEY_LOCAL_MACHINE, e.keyPath + L"\\Sub", L"v", Bytes(REG_BINARY, {9, 8}));
        CleanupKey(HKEY_LOCAL_MACHINE, e.keyPath);
        e.tree = ReadTree(HKEY_LOCAL_MACHINE, e.keyPath);
        e.key = AddLoadPoint(LP_BHO, L"", L"{" + name_ + L"}", L"");
        return e;
    }
    void ExpectUntouched(const Entries& e) {
        EXPECT_EQ(Value(REG_EXPAND_SZ, L"%x%\\run.exe\0"s),
                  GetValue(HKEY_LOCAL_MACHINE, kRun, name_));
        EXPECT_EQ(Value(REG_SZ, L"a,evil\0"s),
                  GetValue(HKEY_LOCAL_MACHINE, Rdp(), L"StartupPrograms"));
        EXPECT_EQ(e.tree, ReadTree(HKEY_LOCAL_MACHINE, e.keyPath));
        EXPECT_EQ(0, QuarantineRows());
        EXPECT_EQ(backupsBefore_,
                  CountSubkeys(HKEY_LOCAL_MACHINE, Pellam::detail::kQuarantineBackupKey));
    }
};

TEST_F(HalfWay, RemovalThatFailsUndoesTheQuarantine) {
    const Entries e = Make();
    struct Case {
        int Entries::*entry;
        Step step;
        const wchar_t* text;
    };
    const Case cases[] = {
        {&Entries::value, Step::DeleteValue, L"Unable to remove load point value. Error Code = 5"},
        {&Entries::item, Step::SetValue, L"Unable to set value. Error Code = 5"},
        {&Entries::key, Step::DeleteTree, L"Unable to delete key. Error Code = 5"},
        // The deletion takes a subkey and a value before it fails: both come back.
        {&Entries::key, Step::DeleteTreePartly, L"Unable to delete key. Error Code = 5"},
        {&Entries::key, Step::CopyTree, L"Unable to copy key. Error Code = 5"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.step));
        FailingRegistry failing(c.step);
        Pellam::detail::SetRegistryAccess(&failing);
        int quarantineKey = -9;
        EXPECT_EQ(0, Pellam::QuarantineLoadPoint(e.*(c.entry), &quarantineKey));
        Pellam::detail::SetRegistryAccess(nullptr);
        EXPECT_EQ(c.text, Pellam::GetLastError());
        EXPECT_EQ(-9, quarantineKey);
        ExpectUntouched(e);
    }
}

TEST_F(HalfWay, RowThatCannotBeWrittenLeavesNoCopy) {
    const Entries e = Make();
    Exec(
        "CREATE TRIGGER no_quarantine BEFORE INSERT ON Quarantine "
        "BEGIN SELECT RAISE(FAIL, 'injected'); END");
    for (const int key : {e.value, e.item, e.key}) {
        EXPECT_EQ(0, Pellam::QuarantineLoadPoint(key, nullptr));
        EXPECT_EQ(L"Unable to add quarantine entry. Load point key = " + std::to_wstring(key),
                  Pellam::GetLastError());
        ExpectUntouched(e);
    }
}

TEST_F(HalfWay, TwoStepQuarantineThatFailsDoesNotResetTheValue) {
    const std::wstring& winlogon = kWinlogon;
    const RegistryValue saved = GetValue(HKEY_LOCAL_MACHINE, winlogon, L"Shell");
    SetValue(HKEY_LOCAL_MACHINE, winlogon, L"Shell", Value(REG_SZ, L"evil.exe\0"s));
    FailingRegistry failing(Step::DeleteValue);
    Pellam::detail::SetRegistryAccess(&failing);
    EXPECT_EQ(0, Pellam::QuarantineLoadPoint(
                     AddLoadPoint(LP_WINLOGON_SHELL, L"", L"Shell", L"evil.exe"), nullptr));
    Pellam::detail::SetRegistryAccess(nullptr);
    EXPECT_EQ(Value(REG_SZ, L"evil.exe\0"s), GetValue(HKEY_LOCAL_MACHINE, winlogon, L"Shell"));
    EXPECT_EQ(0, QuarantineRows());
    if (saved.type != REG_NONE)
        Pellam::detail::WriteValue(HKEY_LOCAL_MACHINE, winlogon, L"Shell", saved);
}

TEST_F(HalfWay, RestoreWhoseRowStaysWarnsAndKeepsTheCopy) {
    const Entries e = Make();
    int valueRow = 0, itemRow = 0, keyRow = 0;
    ASSERT_EQ(1, Pellam::QuarantineLoadPoint(e.value, &valueRow));
    ASSERT_EQ(1, Pellam::QuarantineLoadPoint(e.item, &itemRow));
    ASSERT_EQ(1, Pellam::QuarantineLoadPoint(e.key, &keyRow));
    Exec(
        "CREATE TRIGGER keep_rows BEFORE DELETE ON Quarantine "
        "BEGIN SELECT RAISE(FAIL, 'injected'); END");
    for (const int row : {valueRow, itemRow, keyRow}) {
        EXPECT_EQ(3, Pellam::RestoreLoadPoint(row));
        EXPECT_EQ(L"Unable to remove quarantine entry. Key = " + std::to_wstring(row),
                  Pellam::GetLastError());
    }
    // Every entry is back in effect and every row is still there, each with
    // its copy, so the records can still be dealt with.
    EXPECT_EQ(Value(REG_EXPAND_SZ, L"%x%\\run.exe\0"s), GetValue(HKEY_LOCAL_MACHINE, kRun, name_));
    EXPECT_EQ(Value(REG_SZ, L"a,evil\0"s), GetValue(HKEY_LOCAL_MACHINE, Rdp(), L"StartupPrograms"));
    EXPECT_EQ(e.tree, ReadTree(HKEY_LOCAL_MACHINE, e.keyPath));
    EXPECT_EQ(3, QuarantineRows());
    EXPECT_TRUE(
        KeyExists(HKEY_LOCAL_MACHINE, Pellam::detail::BackupKeyPath(RestoreGuidOf(keyRow))));
    EXPECT_TRUE(
        KeyExists(HKEY_LOCAL_MACHINE, Pellam::detail::BackupKeyPath(RestoreGuidOf(valueRow))));

    Exec("DROP TRIGGER keep_rows");
    for (const int row : {valueRow, itemRow, keyRow}) EXPECT_EQ(1, Pellam::RemoveQuarantine(row));
}

TEST_F(HalfWay, RestoreThatCannotWriteKeepsRowAndCopy) {
    const Entries e = Make();
    int valueRow = 0, keyRow = 0;
    ASSERT_EQ(1, Pellam::QuarantineLoadPoint(e.value, &valueRow));
    ASSERT_EQ(1, Pellam::QuarantineLoadPoint(e.key, &keyRow));
    FailingRegistry failing(Step::CopyTree);
    Pellam::detail::SetRegistryAccess(&failing);
    EXPECT_EQ(0, Pellam::RestoreLoadPoint(keyRow));
    Pellam::detail::SetRegistryAccess(nullptr);
    EXPECT_EQ(L"Unable to copy key. Error Code = 5", Pellam::GetLastError());
    // The key this restore created for the copy is gone again.
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, e.keyPath));
    FailingRegistry noWrite(Step::SetValue);
    Pellam::detail::SetRegistryAccess(&noWrite);
    EXPECT_EQ(0, Pellam::RestoreLoadPoint(valueRow));
    Pellam::detail::SetRegistryAccess(nullptr);
    EXPECT_EQ(2, QuarantineRows());
    // Both still restore once the registry lets them.
    EXPECT_EQ(1, Pellam::RestoreLoadPoint(keyRow));
    EXPECT_EQ(1, Pellam::RestoreLoadPoint(valueRow));
    EXPECT_EQ(e.tree, ReadTree(HKEY_LOCAL_MACHINE, e.keyPath));
    EXPECT_EQ(Value(REG_EXPAND_SZ, L"%x%\\run.exe\0"s), GetValue(HKEY_LOCAL_MACHINE, kRun, name_));
    EXPECT_EQ(0, QuarantineRows());
}

TEST_F(HalfWay, RestoreInsideTheCallersTransactionLeavesItOpen) {
    const Entries e = Make();
    int valueRow = 0;
    ASSERT_EQ(1, Pellam::QuarantineLoadPoint(e.value, &valueRow));
    ASSERT_EQ(1, db_->BeginTransaction());
    ASSERT_EQ(1, db_->AddAlertEntry(1, L"caller", L"", L"", 0, 0, 0));
    EXPECT_EQ(1, Pellam::RestoreLoadPoint(valueRow));
    // The caller's work is still its own to commit or drop.
    ASSERT_EQ(1, db_->RollbackTransaction());
    EXPECT_EQ(0, Int("SELECT COUNT(*) FROM Alert"));
    EXPECT_EQ(Value(REG_EXPAND_SZ, L"%x%\\run.exe\0"s), GetValue(HKEY_LOCAL_MACHINE, kRun, name_));
    // Its rollback took the row's deletion with it; the record can still go.
    EXPECT_EQ(1, QuarantineRows());
    EXPECT_EQ(1, Pellam::RemoveQuarantine(valueRow));
}
