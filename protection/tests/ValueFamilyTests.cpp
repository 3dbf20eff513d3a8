// The value family and the two-step logon families: quarantine, restore,
// remove and reset, with the value's own type and bytes kept.

#include <algorithm>

#include "ProtectionTesting.h"
#include "TRVUtilities/Registry.h"

using namespace pellamtest;
using namespace std::string_literals;

namespace {

const std::wstring kRunOnce = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce";
const std::wstring kToolbar = L"SOFTWARE\\Microsoft\\Internet Explorer\\Toolbar";

}  // namespace

class ValueFamily : public ProtectionTest {
protected:
    // Keeps a real value of the prefix and puts it back afterwards.
    void Preserve(HKEY root, const std::wstring& path, const std::wstring& name) {
        CreateKey(root, path);
        saved_.push_back({root, path, name, GetValue(root, path, name)});
    }
    void TearDown() override {
        for (const auto& s : saved_) {
            if (s.value.type == REG_NONE) {
                Pellam::detail::RemoveValue(s.root, s.path, s.name);
            } else {
                Pellam::detail::WriteValue(s.root, s.path, s.name, s.value);
            }
        }
        ProtectionTest::TearDown();
    }
    struct Saved {
        HKEY root;
        std::wstring path;
        std::wstring name;
        RegistryValue value;
    };
    std::vector<Saved> saved_;
};

TEST_F(ValueFamily, QuarantineThenRestoreGivesBackTheSameTypeAndBytes) {
    struct Case {
        int type;
        HKEY root;
        std::wstring path;
        std::wstring scope;
        RegistryValue value;
        std::wstring commandLine;
    };
    const std::wstring userRun = std::wstring(kUserSid) + L"\\" + kRun;
    const Case cases[] = {
        {LP_RUN, HKEY_LOCAL_MACHINE, kRun, L"", Value(REG_SZ, L"C:\\a b\\x.exe /q\0"s),
         L"C:\\a b\\x.exe /q"},
        {LP_RUN_ONCE, HKEY_LOCAL_MACHINE, kRunOnce, L"",
         Value(REG_EXPAND_SZ, L"%ProgramFiles%\\x.exe\0"s), L"%ProgramFiles%\\x.exe"},
        // Bytes as they are: no terminating NUL.
        {LP_USER_RUN, HKEY_USERS, userRun, kUserSid, Value(REG_SZ, L"y.exe"s), L"y.exe"},
        {LP_USER_RUN, HKEY_USERS, userRun, kUserSid, Value(REG_MULTI_SZ, L"a\0b\0\0"s), L"a\\0b"},
        {LP_IE_TOOLBAR, HKEY_LOCAL_MACHINE, kToolbar, L"", Bytes(REG_BINARY, {0x0A, 0x1B, 0x00}),
         L"0A1B00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.type);
        const std::wstring name = testsupport::UniqueName(L"{Value") + L"}";
        SetValue(c.root, c.path, name, c.value);
        CleanupValue(c.root, c.path, name);
        int quarantineKey = -1;
        ASSERT_EQ(1, Pellam::QuarantineLoadPoint(AddLoadPoint(c.type, c.scope, name, c.commandLine),
                                                 &quarantineKey));
        EXPECT_GT(quarantineKey, 0);
        EXPECT_FALSE(ValueExists(c.root, c.path, name));
        EXPECT_EQ(1, QuarantineRows());
        EXPECT_EQ(38u, RestoreGuidOf(quarantineKey).size());

        EXPECT_TRUE(RestoredEntriesNamed(name).empty());
        ASSERT_EQ(1, Pellam::RestoreLoadPoint(quarantineKey));
        EXPECT_EQ(c.value, GetValue(c.root, c.path, name));
        EXPECT_EQ(0, QuarantineRows());
        // The protection service is told that the entry's return is wanted.
        const auto restored = RestoredEntriesNamed(name);
        DeleteRestoredEntriesNamed(name);
        ASSERT_EQ(1u, restored.size());
        EXPECT_EQ(Bytes(REG_DWORD, {static_cast<BYTE>(c.type), 0, 0, 0}), restored[0].first);
        EXPECT_EQ(Pellam::detail::StringValue(c.commandLine), restored[0].second);
        EXPECT_EQ(backupsBefore_,
                  CountSubkeys(HKEY_LOCAL_MACHINE, Pellam::detail::kQuarantineBackupKey));
    }
}

TEST_F(ValueFamily, RowsWithoutACopyAreRestoredFromTheirCommandLine) {
    CreateKey(HKEY_LOCAL_MACHINE, kToolbar);
    const std::wstring name = L"{" + name_ + L"}";
    CleanupValue(HKEY_LOCAL_MACHINE, kToolbar, name);
    CleanupValue(HKEY_LOCAL_MACHINE, kRun, name);
    auto addRow = [&](int type, const std::wstring& scope, const std::wstring& commandLine) {
        Exec(
            "INSERT INTO Quarantine (OLD_LP_KEY, LP_TYPE, USER_ID, ENTRY_NAME, COMMAND_LINE, "
            "RESTORE_GUID) VALUES (" +
            std::to_string(100 + QuarantineRows()) + ", " + std::to_string(type) + ", '" +
            TRVUtilities::WideToUtf8(scope) + "', '" + TRVUtilities::WideToUtf8(name) + "', '" +
            TRVUtilities::WideToUtf8(commandLine) + "', '')");
        return static_cast<int>(Int("SELECT MAX(KEY) FROM Quarantine"));
    };

    ASSERT_EQ(1, Pellam::RestoreLoadPoint(addRow(LP_IE_TOOLBAR, L"", L"0A1b")));
    EXPECT_EQ(Bytes(REG_BINARY, {0x0A, 0x1B}), GetValue(HKEY_LOCAL_MACHINE, kToolbar, name));

    const int odd = addRow(LP_IE_TOOLBAR, L"", L"0A1");
    EXPECT_EQ(0, Pellam::RestoreLoadPoint(odd));
    EXPECT_EQ(L"Unable to convert byte string to binary value.", Pellam::GetLastError());

    ASSERT_EQ(1, Pellam::RestoreLoadPoint(addRow(LP_RUN, L"", L"%windir%\\x.exe")));
    EXPECT_EQ(Value(REG_SZ, L"%windir%\\x.exe\0"s), GetValue(HKEY_LOCAL_MACHINE, kRun, name));

    // The key is gone: nothing is written and the row stays.
    const int missingKey = addRow(LP_USER_RUN, L"S-1-5-21-9-9-9-9", L"x.exe");
    EXPECT_EQ(0, Pellam::RestoreLoadPoint(missingKey));
    EXPECT_EQ(2, QuarantineRows());
}

TEST_F(ValueFamily, RemoveDeletesTheValueWithoutACopy) {
    const std::wstring name = L"{" + name_ + L"}";
    SetValue(HKEY_LOCAL_MACHINE, kRun, name, Value(REG_SZ, L"x.exe\0"s));
    CleanupValue(HKEY_LOCAL_MACHINE, kRun, name);
    const int key = AddLoadPoint(LP_RUN, L"", name, L"x.exe");
    EXPECT_EQ(1, Pellam::RemoveLoadPoint(key));
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, kRun, name));
    EXPECT_EQ(0, QuarantineRows());
    Pellam::detail::SetLastErrorText(L"kept");
    EXPECT_EQ(0, Pellam::RemoveLoadPoint(key));
    EXPECT_EQ(L"kept", Pellam::GetLastError());
}

TEST_F(ValueFamily, AnEscapedNameActsOnItsOwnValueOrIsRefused) {
    // The logging service keeps a name with a NUL inside escaped ("\0"),
    // and a name holding the two characters "\0" as "\\0". Beside the value
    // with the NUL stand one of the name it begins with and one literally
    // named like its escaped form: neither is the row's value.
    const std::wstring stem = L"{" + name_ + L"}";
    const std::wstring withNul = stem + L"\0Tail"s;
    const std::wstring literal = stem + L"\\0Tail";
    auto rawValue = [&](const std::wstring& name) {
        // Counted, as the native call takes it; a name with a NUL inside
        // has no other way in.
        struct Text {
            USHORT length;
            USHORT maximum;
            const wchar_t* buffer;
        } text{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
               name.c_str()};
        using SetValueKey = LONG(NTAPI*)(HANDLE, Text*, ULONG, ULONG, const void*, ULONG);
        auto set = reinterpret_cast<SetValueKey>(reinterpret_cast<void*>(
            ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtSetValueKey")));
        TRVUtilities::UniqueRegKey key;
        ASSERT_EQ(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRun.c_str(), 0,
                                               KEY_ALL_ACCESS | KEY_WOW64_64KEY, key.put()));
        ASSERT_NE(set, nullptr);
        const std::wstring data = L"x.exe";
        ASSERT_EQ(0, set(key.get(), &text, 0, REG_SZ, data.c_str(), 12));
    };
    // Every value of the Run key whose name begins with the stem.
    auto namesThere = [&] {
        std::vector<std::wstring> names;
        TRVUtilities::UniqueRegKey key;
        if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRun.c_str(), 0, KEY_READ | KEY_WOW64_64KEY,
                          key.put()) != ERROR_SUCCESS)
            return names;
        wchar_t name[512];
        for (DWORD index = 0;; ++index) {
            DWORD chars = 512;
            if (RegEnumValueW(key.get(), index, name, &chars, nullptr, nullptr, nullptr, nullptr) !=
                ERROR_SUCCESS)
                break;
            const std::wstring found(name, chars);
            if (found.compare(0, stem.size(), stem) == 0) names.push_back(found);
        }
        std::sort(names.begin(), names.end());
        return names;
    };
    struct Cleanup {
        std::wstring path;
        std::vector<std::wstring> names;
        ~Cleanup() {
            TRVUtilities::UniqueRegKey key;
            if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY,
                              key.put()) != ERROR_SUCCESS)
                return;
            using DeleteValueKey = LONG(NTAPI*)(HANDLE, void*);
            auto remove = reinterpret_cast<DeleteValueKey>(reinterpret_cast<void*>(
                ::GetProcAddress(::GetModuleHandleW(L"ntdll.dll"), "NtDeleteValueKey")));
            for (const std::wstring& name : names) {
                struct {
                    USHORT length;
                    USHORT maximum;
                    const wchar_t* buffer;
                } text{static_cast<USHORT>(name.size() * 2), static_cast<USHORT>(name.size() * 2),
                       name.c_str()};
                if (remove) remove(key.get(), &text);
            }
        }
    } cleanup{kRun, {stem, withNul, literal}};
    for (const std::wstring& name : {stem, withNul, literal}) {
        SCOPED_TRACE(testing::PrintToString(name));
        ASSERT_NO_FATAL_FAILURE(rawValue(name));
    }
    std::vector<std::wstring> all = {stem, withNul, literal};
    std::sort(all.begin(), all.end());
    ASSERT_EQ(all, namesThere());

    // The row of the value with the NUL: refused, nothing touched.
    const int nulRow = AddLoadPoint(LP_RUN, L"", TRVUtilities::StoredValueName(withNul), L"x.exe");
    EXPECT_EQ(0, Pellam::RemoveLoadPoint(nulRow));
    int quarantineKey = -1;
    EXPECT_EQ(0, Pellam::QuarantineLoadPoint(nulRow, &quarantineKey));
    EXPECT_EQ(0, QuarantineRows());
    EXPECT_EQ(all, namesThere());

    // The row of the literal name acts on that value alone.
    const int literalRow =
        AddLoadPoint(LP_RUN, L"", TRVUtilities::StoredValueName(literal), L"x.exe");
    EXPECT_EQ(1, Pellam::RemoveLoadPoint(literalRow));
    std::vector<std::wstring> left = {stem, withNul};
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, namesThere());
}

TEST_F(ValueFamily, LogonShellIsKeptThenResetAndComesBack) {
    Preserve(HKEY_LOCAL_MACHINE, kWinlogon, L"Shell");
    const RegistryValue evil = Value(REG_SZ, L"evil.exe,explorer.exe\0"s);
    SetValue(HKEY_LOCAL_MACHINE, kWinlogon, L"Shell", evil);
    int quarantineKey = 0;
    ASSERT_EQ(1, Pellam::QuarantineLoadPoint(
                     AddLoadPoint(LP_WINLOGON_SHELL, L"", L"Shell", L"evil.exe,explorer.exe"),
                     &quarantineKey));
    EXPECT_EQ(Value(REG_SZ, L"Explorer.exe\0"s), GetValue(HKEY_LOCAL_MACHINE, kWinlogon, L"Shell"));
    EXPECT_EQ(1, QuarantineRows());
    ASSERT_EQ(1, Pellam::RestoreLoadPoint(quarantineKey));
    EXPECT_EQ(evil, GetValue(HKEY_LOCAL_MACHINE, kWinlogon, L"Shell"));
    EXPECT_EQ(0, QuarantineRows());
}

TEST_F(ValueFamily, LogonShellAtItsDefaultIsResetWithoutARow) {
    Preserve(HKEY_LOCAL_MACHINE, kWinlogon, L"Shell");
    SetValue(HKEY_LOCAL_MACHINE, kWinlogon, L"Shell", Value(REG_SZ, L"explorer.exe\0"s));
    int quarantineKey = -3;
    EXPECT_EQ(1,
              Pellam::QuarantineLoadPoint(
                  AddLoadPoint(LP_WINLOGON_SHELL, L"", L"Shell", L"explorer.exe"), &quarantineKey));
    EXPECT_EQ(L"Unable to quarantine entry set to it's default value.", Pellam::GetLastError());
    EXPECT_EQ(Value(REG_SZ, L"Explorer.exe\0"s), GetValue(HKEY_LOCAL_MACHINE, kWinlogon, L"Shell"));
    EXPECT_EQ(0, QuarantineRows());
    EXPECT_EQ(-3, quarantineKey);
}

TEST_F(ValueFamily, RemoveAndResetOfTheLogonValues) {
    Preserve(HKEY_LOCAL_MACHINE, kWinlogon, L"UIHost");
    Preserve(HKEY_LOCAL_MACHINE, kWinlogon, L"Shell");
    Preserve(HKEY_LOCAL_MACHINE, kWinlogon, L"Userinit");
    const int uiHost = AddLoadPoint(LP_UIHOST, L"", L"UIHost", L"other.exe");

    // Before Windows Vista the user interface goes back to "logonui.exe".
    Pellam::detail::SetOsVersionCodeForTests(6);
    SetValue(HKEY_LOCAL_MACHINE, kWinlogon, L"UIHost", Value(REG_SZ, L"other.exe\0"s));
    EXPECT_EQ(1, Pellam::RemoveLoadPoint(uiHost));
    EXPECT_EQ(Value(REG_EXPAND_SZ, L"logonui.exe\0"s),
              GetValue(HKEY_LOCAL_MACHINE, kWinlogon, L"UIHost"));
    // Later systems have no such default: the value goes.
    Pellam::detail::SetOsVersionCodeForTests(14);
    EXPECT_EQ(1, Pellam::RemoveLoadPoint(uiHost));
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, kWinlogon, L"UIHost"));
    EXPECT_EQ(1, Pellam::SetLoadPointToDefault(uiHost));
    EXPECT_EQ(Value(REG_EXPAND_SZ, L"logonui.exe\0"s),
              GetValue(HKEY_LOCAL_MACHINE, kWinlogon, L"UIHost"));

    SetValue(HKEY_LOCAL_MACHINE, kWinlogon, L"Shell", Value(REG_SZ, L"evil.exe\0"s));
    EXPECT_EQ(1,
              Pellam::RemoveLoadPoint(AddLoadPoint(LP_WINLOGON_SHELL, L"", L"Shell", L"evil.exe")));
    EXPECT_EQ(Value(REG_SZ, L"Explorer.exe\0"s), GetValue(HKEY_LOCAL_MACHINE, kWinlogon, L"Shell"));

    SetValue(HKEY_LOCAL_MACHINE, kWinlogon, L"Userinit", Value(REG_SZ, L"x.exe,evil.exe\0"s));
    EXPECT_EQ(
        1, Pellam::SetLoadPointToDefault(AddLoadPoint(LP_USERINIT, L"", L"evil.exe", L"evil.exe")));
    wchar_t system[MAX_PATH];
    GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_EQ(Value(REG_SZ, std::wstring(system) + L"\\userinit.exe,"s + L'\0'),
              GetValue(HKEY_LOCAL_MACHINE, kWinlogon, L"Userinit"));
}
