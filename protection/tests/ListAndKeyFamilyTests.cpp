// The list-item and key families: quarantine, restore and remove, and the
// stored rows they refuse.

#include "ProtectionTesting.h"
#include "TRVUtilities/Registry.h"

using namespace pellamtest;
using namespace std::string_literals;

class ListFamily : public ProtectionTest {
protected:
    std::wstring Rdp() const {
        return L"SYSTEM\\" + controlSet_ + L"\\Control\\Terminal Server\\Wds\\rdpwd";
    }
    std::wstring SessionManager() const {
        return L"SYSTEM\\" + controlSet_ + L"\\Control\\Session Manager";
    }
};

TEST_F(ListFamily, QuarantineThenRestoreGivesBackTheSameList) {
    struct Case {
        int type;
        std::wstring path;
        std::wstring valueName;
        RegistryValue list;
        std::wstring item;
        RegistryValue without;
    };
    const Case cases[] = {
        {LP_RDP_STARTUP_PROGRAMS, Rdp(), L"StartupPrograms", Value(REG_SZ, L"rdpclip,evil\0"s),
         L"evil", Value(REG_SZ, L"rdpclip\0"s)},
        {LP_BOOT_EXECUTE, SessionManager(), L"BootExecute",
         Value(REG_MULTI_SZ, L"autocheck autochk *\0evil.exe\0\0"s), L"evil.exe",
         Value(REG_MULTI_SZ, L"autocheck autochk *\0\0"s)},
        {LP_RDP_STARTUP_PROGRAMS, Rdp(), L"StartupPrograms",
         Value(REG_EXPAND_SZ, L"%x%\\a.exe,b.exe\0"s), L"B.EXE",
         Value(REG_EXPAND_SZ, L"%x%\\a.exe\0"s)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        SetValue(HKEY_LOCAL_MACHINE, c.path, c.valueName, c.list);
        int quarantineKey = 0;
        ASSERT_EQ(1, Pellam::QuarantineLoadPoint(AddLoadPoint(c.type, controlSet_, c.item, c.item),
                                                 &quarantineKey));
        EXPECT_EQ(c.without, GetValue(HKEY_LOCAL_MACHINE, c.path, c.valueName));
        EXPECT_EQ(1, QuarantineRows());
        EXPECT_EQ(L"", RestoreGuidOf(quarantineKey));
        ASSERT_EQ(1, Pellam::RestoreLoadPoint(quarantineKey));
        if (c.item == L"B.EXE") {
            // The item comes back as the row holds it, at the end of the list.
            EXPECT_EQ(Value(REG_EXPAND_SZ, L"%x%\\a.exe,B.EXE\0"s),
                      GetValue(HKEY_LOCAL_MACHINE, c.path, c.valueName));
        } else {
            EXPECT_EQ(c.list, GetValue(HKEY_LOCAL_MACHINE, c.path, c.valueName));
        }
        EXPECT_EQ(0, QuarantineRows());
    }
}

TEST_F(ListFamily, RemoveResetAndRefusals) {
    SetValue(HKEY_LOCAL_MACHINE, Rdp(), L"StartupPrograms", Value(REG_SZ, L"evil\0"s));
    EXPECT_EQ(1, Pellam::RemoveLoadPoint(
                     AddLoadPoint(LP_RDP_STARTUP_PROGRAMS, controlSet_, L"evil", L"evil")));
    EXPECT_EQ(Value(REG_SZ, L"\0"s), GetValue(HKEY_LOCAL_MACHINE, Rdp(), L"StartupPrograms"));

    SetValue(HKEY_LOCAL_MACHINE, Rdp(), L"StartupPrograms", Value(REG_SZ, L"a,b\0"s));
    const int absent = AddLoadPoint(LP_RDP_STARTUP_PROGRAMS, controlSet_, L"c", L"c");
    EXPECT_EQ(0, Pellam::QuarantineLoadPoint(absent, nullptr));
    EXPECT_EQ(L"Entry does not exist in the load point. Entry = \"c\"", Pellam::GetLastError());
    EXPECT_EQ(Value(REG_SZ, L"a,b\0"s), GetValue(HKEY_LOCAL_MACHINE, Rdp(), L"StartupPrograms"));
    EXPECT_EQ(0, QuarantineRows());

    SetValue(HKEY_LOCAL_MACHINE, Rdp(), L"StartupPrograms", Bytes(REG_DWORD, {1, 0, 0, 0}));
    EXPECT_EQ(0, Pellam::RemoveLoadPoint(absent));
    EXPECT_EQ(L"Wrong registry value type.", Pellam::GetLastError());

    SetValue(HKEY_LOCAL_MACHINE, SessionManager(), L"BootExecute",
             Value(REG_MULTI_SZ, L"a\0b\0\0"s));
    EXPECT_EQ(
        1, Pellam::SetLoadPointToDefault(AddLoadPoint(LP_BOOT_EXECUTE, controlSet_, L"b", L"b")));
    EXPECT_EQ(Value(REG_MULTI_SZ, L"autocheck autochk *\0\0"s),
              GetValue(HKEY_LOCAL_MACHINE, SessionManager(), L"BootExecute"));
}

TEST_F(ListFamily, RestoreIntoAMissingKeyKeepsTheRow) {
    SetValue(HKEY_LOCAL_MACHINE, Rdp(), L"StartupPrograms", Value(REG_SZ, L"a,evil\0"s));
    int quarantineKey = 0;
    ASSERT_EQ(1, Pellam::QuarantineLoadPoint(
                     AddLoadPoint(LP_RDP_STARTUP_PROGRAMS, controlSet_, L"evil", L"evil"),
                     &quarantineKey));
    DeleteTree(HKEY_LOCAL_MACHINE, L"SYSTEM\\" + controlSet_);
    EXPECT_EQ(0, Pellam::RestoreLoadPoint(quarantineKey));
    EXPECT_EQ(L"Unable to open load point key. Path = \"" + Rdp() + L"\" Error Code = 2",
              Pellam::GetLastError());
    EXPECT_EQ(1, QuarantineRows());
}

TEST_F(ListFamily, RestoreAppendsTheItemAtTheEnd) {
    auto addRow = [&](int type, const std::wstring& item) {
        Exec(
            "INSERT INTO Quarantine (OLD_LP_KEY, LP_TYPE, USER_ID, ENTRY_NAME, COMMAND_LINE, "
            "RESTORE_GUID) VALUES (" +
            std::to_string(200 + type) + ", " + std::to_string(type) + ", '" +
            TRVUtilities::WideToUtf8(controlSet_) + "', '" + TRVUtilities::WideToUtf8(item) +
            "', '" + TRVUtilities::WideToUtf8(item) + "', '')");
        return static_cast<int>(Int("SELECT MAX(KEY) FROM Quarantine"));
    };
    // Also when the list holds the item already.
    SetValue(HKEY_LOCAL_MACHINE, Rdp(), L"StartupPrograms", Value(REG_SZ, L"x.dll\0"s));
    EXPECT_EQ(1, Pellam::RestoreLoadPoint(addRow(LP_RDP_STARTUP_PROGRAMS, L"x.dll")));
    EXPECT_EQ(Value(REG_SZ, L"x.dll,x.dll\0"s),
              GetValue(HKEY_LOCAL_MACHINE, Rdp(), L"StartupPrograms"));

    // An empty AppInit_DLLs text is one empty item.
    const std::wstring windows = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Windows";
    const RegistryValue saved = GetValue(HKEY_LOCAL_MACHINE, windows, L"AppInit_DLLs");
    SetValue(HKEY_LOCAL_MACHINE, windows, L"AppInit_DLLs", Value(REG_SZ, L"\0"s));
    const int row = addRow(LP_APPINIT_DLLS, L"x.dll");
    Exec("UPDATE Quarantine SET USER_ID = '' WHERE KEY = " + std::to_string(row));
    EXPECT_EQ(1, Pellam::RestoreLoadPoint(row));
    EXPECT_EQ(Value(REG_SZ, L",x.dll\0"s), GetValue(HKEY_LOCAL_MACHINE, windows, L"AppInit_DLLs"));
    if (saved.type == REG_NONE) {
        Pellam::detail::RemoveValue(HKEY_LOCAL_MACHINE, windows, L"AppInit_DLLs");
    } else {
        Pellam::detail::WriteValue(HKEY_LOCAL_MACHINE, windows, L"AppInit_DLLs", saved);
    }
    EXPECT_EQ(0, QuarantineRows());
}

class KeyFamily : public ProtectionTest {
protected:
    // A key load point with values of several types and a subkey.
    Tree MakeEntry(HKEY root, const std::wstring& path) {
        SetValue(root, path, L"", Value(REG_SZ, L"Helper\0"s));
        SetValue(root, path, L"NoExplorer", Bytes(REG_DWORD, {1, 0, 0, 0}));
        SetValue(root, path + L"\\InprocServer32", L"", Value(REG_EXPAND_SZ, L"%x%\\h.dll\0"s));
        SetValue(root, path + L"\\InprocServer32", L"Blob", Bytes(REG_BINARY, {0, 1, 2, 0xFF}));
        CleanupKey(root, path);
        return ReadTree(root, path);
    }
};

TEST_F(KeyFamily, QuarantineThenRestoreGivesBackTheWholeTree) {
    const std::wstring entry = L"{" + name_ + L"}";
    const std::wstring sibling = kBho + L"\\{" + name_ + L"-sibling}";
    SetValue(HKEY_LOCAL_MACHINE, sibling, L"", Value(REG_SZ, L"s\0"s));
    CleanupKey(HKEY_LOCAL_MACHINE, sibling);
    const Tree original = MakeEntry(HKEY_LOCAL_MACHINE, kBho + L"\\" + entry);
    ASSERT_EQ(5u, original.size());

    int quarantineKey = 0;
    ASSERT_EQ(1, Pellam::QuarantineLoadPoint(AddLoadPoint(LP_BHO, L"", entry, L"%x%\\h.dll"),
                                             &quarantineKey));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kBho + L"\\" + entry));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, sibling));
    const std::wstring backup = Pellam::detail::BackupKeyPath(RestoreGuidOf(quarantineKey));
    EXPECT_EQ(original, ReadTree(HKEY_LOCAL_MACHINE, backup));
    EXPECT_EQ(1, QuarantineRows());

    ASSERT_EQ(1, Pellam::RestoreLoadPoint(quarantineKey));
    EXPECT_EQ(original, ReadTree(HKEY_LOCAL_MACHINE, kBho + L"\\" + entry));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, backup));
    EXPECT_EQ(0, QuarantineRows());
}

TEST_F(KeyFamily, RestoreRecreatesMissingParentKeys) {
    const std::wstring services = L"SYSTEM\\" + controlSet_ + L"\\Services";
    const Tree original = MakeEntry(HKEY_LOCAL_MACHINE, services + L"\\" + name_);
    int quarantineKey = 0;
    ASSERT_EQ(1, Pellam::QuarantineLoadPoint(AddLoadPoint(LP_SERVICE, controlSet_, name_, L"x.sys"),
                                             &quarantineKey));
    DeleteTree(HKEY_LOCAL_MACHINE, L"SYSTEM\\" + controlSet_);
    ASSERT_EQ(1, Pellam::RestoreLoadPoint(quarantineKey));
    EXPECT_EQ(original, ReadTree(HKEY_LOCAL_MACHINE, services + L"\\" + name_));
    EXPECT_EQ(0, QuarantineRows());
}

TEST_F(KeyFamily, AServiceOfTheSelectedSetIsHandledWhereTheRegistryKeepsIt) {
    // The row names the selected set, as the logging service records it;
    // the registry keeps that set as CurrentControlSet itself (Wine) or as a
    // key of its own that CurrentControlSet links to (Windows). Either way
    // the service's key below CurrentControlSet is the one handled.
    const std::wstring set = TRVUtilities::GetCurrentControlSet();
    ASSERT_FALSE(set.empty());
    const std::wstring path = L"SYSTEM\\CurrentControlSet\\Services\\" + name_;
    const Tree original = MakeEntry(HKEY_LOCAL_MACHINE, path);
    int quarantineKey = 0;
    ASSERT_EQ(1, Pellam::QuarantineLoadPoint(AddLoadPoint(LP_SERVICE, set, name_, L"x.sys"),
                                             &quarantineKey))
        << testing::PrintToString(Pellam::GetLastError());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, path));
    ASSERT_EQ(1, Pellam::RestoreLoadPoint(quarantineKey));
    EXPECT_EQ(original, ReadTree(HKEY_LOCAL_MACHINE, path));
    EXPECT_EQ(1, Pellam::RemoveLoadPoint(AddLoadPoint(LP_DRIVER, set, name_, L"x.sys")))
        << testing::PrintToString(Pellam::GetLastError());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, path));
    EXPECT_EQ(0, QuarantineRows());
}

TEST_F(KeyFamily, RemoveDeletesOnlyTheEntrysKey) {
    const std::wstring entry = L"{" + name_ + L"}";
    const std::wstring sibling = kBho + L"\\{" + name_ + L"-sibling}";
    SetValue(HKEY_LOCAL_MACHINE, sibling, L"", Value(REG_SZ, L"s\0"s));
    CleanupKey(HKEY_LOCAL_MACHINE, sibling);
    MakeEntry(HKEY_LOCAL_MACHINE, kBho + L"\\" + entry);
    const int key = AddLoadPoint(LP_BHO, L"", entry, L"");
    EXPECT_EQ(1, Pellam::RemoveLoadPoint(key));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kBho + L"\\" + entry));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, sibling));
    EXPECT_EQ(0, QuarantineRows());
    EXPECT_EQ(0, Pellam::RemoveLoadPoint(key));
    EXPECT_EQ(L"Unable to delete key. Error Code = 2", Pellam::GetLastError());
}

TEST_F(KeyFamily, MalformedRowsAreRefusedBeforeAnythingIsTouched) {
    const std::wstring services = L"SYSTEM\\" + controlSet_ + L"\\Services";
    MakeEntry(HKEY_LOCAL_MACHINE, services + L"\\" + name_);
    const std::wstring sibling = kBho + L"\\{" + name_ + L"}";
    MakeEntry(HKEY_LOCAL_MACHINE, sibling);
    const Tree servicesBefore = ReadTree(HKEY_LOCAL_MACHINE, services);
    const Tree bhoBefore = ReadTree(HKEY_LOCAL_MACHINE, kBho);

    struct Bad {
        int type;
        std::wstring scope;
        std::wstring entry;
    };
    const Bad rows[] = {
        {LP_BHO, L"", L""},              // would be every browser helper
        {LP_SERVICE, controlSet_, L""},  // would be every service
        {LP_SERVICE, controlSet_, name_ + L"\\InprocServer32"},
        {LP_SERVICE, L"", name_},
        {LP_SERVICE, controlSet_ + L"\\Services", name_},
        {LP_BHO_WOW64, L"", L"\\"},
    };
    for (const auto& bad : rows) {
        SCOPED_TRACE(bad.type);
        const int key = AddLoadPoint(bad.type, bad.scope, bad.entry, L"");
        for (int pass = 0; pass < 2; ++pass) {
            Pellam::detail::SetLastErrorText(L"");
            EXPECT_EQ(0, pass == 0 ? Pellam::QuarantineLoadPoint(key, nullptr)
                                   : Pellam::RemoveLoadPoint(key));
            EXPECT_EQ(L"Unable to build load point registry info.", Pellam::GetLastError());
        }
    }
    EXPECT_EQ(servicesBefore, ReadTree(HKEY_LOCAL_MACHINE, services));
    EXPECT_EQ(bhoBefore, ReadTree(HKEY_LOCAL_MACHINE, kBho));
    EXPECT_EQ(0, QuarantineRows());

    // A Quarantine row of the same shape is refused on restore.
    Exec(
        "INSERT INTO Quarantine (OLD_LP_KEY, LP_TYPE, USER_ID, ENTRY_NAME, RESTORE_GUID) "
        "VALUES (1, 15, '', '', '{A}')");
    const int row = static_cast<int>(Int("SELECT MAX(KEY) FROM Quarantine"));
    EXPECT_EQ(0, Pellam::RestoreLoadPoint(row));
    EXPECT_EQ(L"Unable to build load point registry info.", Pellam::GetLastError());
    EXPECT_EQ(bhoBefore, ReadTree(HKEY_LOCAL_MACHINE, kBho));
    EXPECT_EQ(1, QuarantineRows());
}
