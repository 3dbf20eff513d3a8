// The library frame: InitPellam, the dispatch by LoadPointType with its
// messages, IsLoadPointQuarantined, RemoveQuarantine and the privilege switch.

#include <set>

#include "Dispatch.h"
#include "ProtectionTesting.h"

using namespace pellamtest;

namespace {

bool PrivilegeEnabled(const wchar_t* name) {
    TRVUtilities::UniqueHandle token;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, token.put())) return false;
    LUID luid;
    if (!LookupPrivilegeValueW(nullptr, name, &luid)) return false;
    DWORD size = 0;
    GetTokenInformation(token.get(), TokenPrivileges, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    if (!GetTokenInformation(token.get(), TokenPrivileges, buffer.data(), size, &size))
        return false;
    const auto* privileges = reinterpret_cast<const TOKEN_PRIVILEGES*>(buffer.data());
    for (DWORD i = 0; i < privileges->PrivilegeCount; ++i) {
        const auto& entry = privileges->Privileges[i];
        if (entry.Luid.LowPart == luid.LowPart && entry.Luid.HighPart == luid.HighPart) {
            return (entry.Attributes & SE_PRIVILEGE_ENABLED) != 0;
        }
    }
    return false;
}

// Records whether both privileges were on while a key tree was copied.
class PrivilegeProbe : public Pellam::detail::RegistryAccess {
public:
    LONG CopyTree(HKEY root, const std::wstring& path, HKEY target) override {
        ++copies;
        enabledDuringCopy =
            PrivilegeEnabled(L"SeBackupPrivilege") && PrivilegeEnabled(L"SeRestorePrivilege");
        return RegistryAccess::CopyTree(root, path, target);
    }
    int copies = 0;
    bool enabledDuringCopy = false;
};

}  // namespace

class Dispatch : public ProtectionTest {};

TEST_F(Dispatch, MissingRowsAndUnhandledTypesGiveThePartsMessages) {
    int quarantineKey = -7;
    EXPECT_EQ(0, Pellam::QuarantineLoadPoint(12, &quarantineKey));
    EXPECT_EQ(L"Unable to locate load point entry. Key = 12", Pellam::GetLastError());
    EXPECT_EQ(-7, quarantineKey);
    EXPECT_EQ(0, Pellam::RemoveLoadPoint(4711));
    EXPECT_EQ(L"Unable to locate load point entry. Key = 4711", Pellam::GetLastError());
    EXPECT_EQ(0, Pellam::RestoreLoadPoint(33));
    EXPECT_EQ(L"Unable to locate quarantine entry. Key = 33", Pellam::GetLastError());

    const int serviceDll = AddLoadPoint(LP_SERVICE_DLL, L"ControlSet001", L"x", L"x.dll");
    EXPECT_EQ(0, Pellam::QuarantineLoadPoint(serviceDll, &quarantineKey));
    EXPECT_EQ(L"Unhandled load point type. Type = 13", Pellam::GetLastError());
    Pellam::detail::SetLastErrorText(L"");
    EXPECT_EQ(0, Pellam::RemoveLoadPoint(serviceDll));
    EXPECT_EQ(L"Unhandled load point type. Type = 13", Pellam::GetLastError());
    Pellam::detail::SetLastErrorText(L"");
    EXPECT_EQ(0, Pellam::SetLoadPointToDefault(serviceDll));
    EXPECT_EQ(L"Unhandled load point type. Type = 13", Pellam::GetLastError());
    EXPECT_EQ(-7, quarantineKey);

    const int run = AddLoadPoint(LP_RUN, L"", name_, L"x.exe");
    EXPECT_EQ(0, Pellam::SetLoadPointToDefault(run));
    EXPECT_EQ(L"Unhandled load point type. Type = 1", Pellam::GetLastError());

    const int unknown = AddLoadPoint(99, L"", name_, L"x.exe");
    EXPECT_EQ(0, Pellam::QuarantineLoadPoint(unknown, nullptr));
    EXPECT_EQ(L"Unhandled load point type. Type = 99", Pellam::GetLastError());

    LoadPointResultTable table;
    ASSERT_EQ(1, db_->FindLoadPointEntry(serviceDll, table));
    ASSERT_GT(db_->AddQuarantineEntry(table, L""), 0);
    Exec("UPDATE Quarantine SET KEY = 5");
    EXPECT_EQ(0, Pellam::RestoreLoadPoint(5));
    EXPECT_EQ(L"Unhandled quarantine type. Type = 13", Pellam::GetLastError());
    EXPECT_EQ(1, QuarantineRows());
}

TEST_F(Dispatch, EachTypeHasTheOperationsOfItsFamily) {
    using Pellam::detail::FamilyOfType;
    std::set<int> withDefault, unhandled;
    for (int type = 0; type <= 66; ++type) {
        const auto* family = FamilyOfType(type);
        if (!family) {
            unhandled.insert(type);
            continue;
        }
        // Every handled type can be quarantined, removed and restored.
        EXPECT_TRUE(family->quarantine && family->remove && family->restore) << type;
        if (family->setToDefault) withDefault.insert(type);
    }
    EXPECT_EQ((std::set<int>{7, 8, 19, 20, 34, 35, 37, 39, 59}), withDefault);
    EXPECT_EQ((std::set<int>{0, 13, 66}), unhandled);
}

TEST_F(Dispatch, InitWithoutDatabaseFailsAndKeepsTheText) {
    Pellam::detail::SetLastErrorText(L"earlier text");
    EXPECT_EQ(0, Pellam::InitPellam(nullptr, L"C:\\q"));
    EXPECT_EQ(L"earlier text", Pellam::GetLastError());
    EXPECT_EQ(0, Pellam::QuarantineLoadPoint(1, nullptr));
    EXPECT_EQ(L"ERROR: Library not initialized.", Pellam::GetLastError());
    LoadPointResultTable empty;
    EXPECT_EQ(0, Pellam::IsLoadPointQuarantined(empty, nullptr));
    ASSERT_EQ(1, Pellam::InitPellam(db_.get(), L"C:\\q"));
}

TEST_F(Dispatch, PrivilegesAreOnOnlyWhileKeysAreCopied) {
    const bool backupBefore = PrivilegeEnabled(L"SeBackupPrivilege");
    const bool restoreBefore = PrivilegeEnabled(L"SeRestorePrivilege");
    ASSERT_FALSE(backupBefore && restoreBefore) << "the test needs them off to start with";
    ASSERT_EQ(1, Pellam::InitPellam(db_.get(), L"C:\\q"));
    EXPECT_EQ(backupBefore, PrivilegeEnabled(L"SeBackupPrivilege"));
    EXPECT_EQ(restoreBefore, PrivilegeEnabled(L"SeRestorePrivilege"));

    const std::wstring entry = L"{" + name_ + L"}";
    const std::wstring path = kBho + L"\\" + entry;
    SetValue(HKEY_LOCAL_MACHINE, path, L"", Value(REG_SZ, std::wstring(L"x", 2)));
    CleanupKey(HKEY_LOCAL_MACHINE, path);
    PrivilegeProbe probe;
    Pellam::detail::SetRegistryAccess(&probe);
    int quarantineKey = 0;
    ASSERT_EQ(1,
              Pellam::QuarantineLoadPoint(AddLoadPoint(LP_BHO, L"", entry, L""), &quarantineKey));
    EXPECT_EQ(1, probe.copies);
    EXPECT_TRUE(probe.enabledDuringCopy);
    EXPECT_EQ(backupBefore, PrivilegeEnabled(L"SeBackupPrivilege"));
    EXPECT_EQ(restoreBefore, PrivilegeEnabled(L"SeRestorePrivilege"));
    ASSERT_EQ(1, Pellam::RestoreLoadPoint(quarantineKey));
    EXPECT_EQ(2, probe.copies);
    EXPECT_TRUE(probe.enabledDuringCopy);
    EXPECT_EQ(backupBefore, PrivilegeEnabled(L"SeBackupPrivilege"));
}

TEST_F(Dispatch, IsLoadPointQuarantinedMatchesCommandLinesWithoutCase) {
    const int key = AddLoadPoint(LP_RUN, L"", name_, L"C:\\Tools\\App.exe");
    LoadPointResultTable table;
    ASSERT_EQ(1, db_->FindLoadPointEntry(key, table));
    int found = -5;
    EXPECT_EQ(0, Pellam::IsLoadPointQuarantined(table, &found));
    EXPECT_EQ(-5, found);
    const int quarantineKey = db_->AddQuarantineEntry(table, L"");
    ASSERT_GT(quarantineKey, 0);
    // The stored copy differs in case only: it still stands for the load point.
    Exec("UPDATE Quarantine SET COMMAND_LINE = 'c:\\tools\\APP.EXE'");
    EXPECT_EQ(1, Pellam::IsLoadPointQuarantined(table, &found));
    EXPECT_EQ(quarantineKey, found);
    EXPECT_EQ(1, Pellam::IsLoadPointQuarantined(table, nullptr));
    Exec("UPDATE Quarantine SET COMMAND_LINE = 'c:\\tools\\APP.EXE '");
    EXPECT_EQ(0, Pellam::IsLoadPointQuarantined(table, nullptr));

    // Winsock entries are matched by command line, scope and display name,
    // whatever their catalog position.
    const int provider =
        AddLoadPoint(LP_NAMESPACE_PROVIDER, controlSet_, L"000000000003", L"%SystemRoot%\\ns.dll");
    LoadPointResultTable providerRow;
    ASSERT_EQ(1, db_->FindLoadPointEntry(provider, providerRow));
    const int providerCopy = db_->AddQuarantineEntry(providerRow, L"");
    ASSERT_GT(providerCopy, 0);
    Exec(
        "UPDATE Quarantine SET ENTRY_NAME = '000000000007', DISPLAY_NAME = 'SHOWN 000000000003'"
        " WHERE LP_TYPE = 62");
    EXPECT_EQ(1, Pellam::IsLoadPointQuarantined(providerRow, &found));
    EXPECT_EQ(providerCopy, found);
}

TEST_F(Dispatch, RemoveQuarantineDeletesTheRowAndItsRegistryCopy) {
    const std::wstring entry = L"{" + name_ + L"}";
    const std::wstring path = kBho + L"\\" + entry;
    SetValue(HKEY_LOCAL_MACHINE, path, L"x", Value(REG_SZ, std::wstring(L"y", 2)));
    CleanupKey(HKEY_LOCAL_MACHINE, path);
    int quarantineKey = 0;
    ASSERT_EQ(1,
              Pellam::QuarantineLoadPoint(AddLoadPoint(LP_BHO, L"", entry, L""), &quarantineKey));
    const std::wstring backup = Pellam::detail::BackupKeyPath(RestoreGuidOf(quarantineKey));
    ASSERT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, backup));

    EXPECT_EQ(1, Pellam::RemoveQuarantine(quarantineKey));
    EXPECT_EQ(0, QuarantineRows());
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, backup));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, path));

    // A missing row: 0, text unchanged.
    Pellam::detail::SetLastErrorText(L"kept");
    EXPECT_EQ(0, Pellam::RemoveQuarantine(quarantineKey));
    EXPECT_EQ(L"kept", Pellam::GetLastError());

    // A row whose copy name is a path addresses nothing of ours: the row goes,
    // the backup key's other subkeys stay.
    const int run = AddLoadPoint(LP_RUN, L"", name_, L"x.exe");
    LoadPointResultTable table;
    ASSERT_EQ(1, db_->FindLoadPointEntry(run, table));
    const int odd = db_->AddQuarantineEntry(table, L"x\\..");
    ASSERT_GT(odd, 0);
    EXPECT_EQ(1, Pellam::RemoveQuarantine(odd));
    EXPECT_EQ(0, QuarantineRows());
}

TEST_F(Dispatch, QuarantiningAnEntryThatIsAlreadyGoneIsNoSuccess) {
    // Nothing was taken out of effect and there is nothing to restore: the
    // result has bit 0 clear, and no Quarantine row or copy is made.
    struct Case {
        const char* what;
        int type;
        std::wstring user;
        std::wstring entry;
        std::wstring commandLine;
    };
    const std::wstring gone = name_ + L"Gone";
    const std::vector<Case> cases = {
        {"a Run value", LP_RUN, L"", gone, L"C:\\gone.exe"},
        {"a user's Run value", LP_USER_RUN, kUserSid, gone, L"C:\\gone.exe"},
        {"an AppInit_DLLs item", LP_APPINIT_DLLS, L"", gone + L".dll", gone + L".dll"},
        {"a service of a control set", LP_SERVICE, controlSet_, gone, L"C:\\gone.exe"},
        {"a browser helper object", LP_BHO, L"", L"{00000000-0000-0000-0000-00000000D0E5}",
         L""},
        {"an icon overlay", LP_ICON_OVERLAY, L"", gone, L"{00000000-0000-0000-0000-00000000D0E6}"},
        {"an image debugger", LP_IMAGE_DEBUGGER, L"", gone + L".exe", L"C:\\debugger.exe"},
        {"an Active Setup component", LP_ACTIVE_SETUP, L"", gone, L"C:\\stub.exe"},
        {"a file of the common Startup folder", LP_COMMON_STARTUP_FOLDER, L"", gone + L".lnk",
         (dir_ / gone) + L".lnk"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int key = AddLoadPoint(c.type, c.user, c.entry, c.commandLine);
        const long long rows = QuarantineRows();
        int quarantineKey = -7;
        const int result = Pellam::QuarantineLoadPoint(key, &quarantineKey);
        EXPECT_EQ(result & 1, 0) << "result " << result;
        EXPECT_EQ(QuarantineRows(), rows);
        EXPECT_EQ(quarantineKey, -7);
        EXPECT_FALSE(Pellam::GetLastError().empty());
    }
}
