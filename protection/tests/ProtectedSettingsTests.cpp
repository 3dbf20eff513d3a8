// The protected system settings: the settings package, writing protected
// values into the machine and the user hives, putting file-extension entries
// back and the row-based restore.

#include <gtest/gtest.h>

#include <array>
#include <optional>
#include <string>

#include "Pellam/ProtectedSettings.h"
#include "ProtectionTesting.h"
#include "TRVUtilities/BinPackage.h"

namespace pellamtest {
namespace {

using Pellam::ProtectedSystemSettings;
using Pellam::ProtectedUserSystemSettings;

const std::wstring kPoliciesSystem =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
const std::wstring kPoliciesExplorer =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const std::wstring kUserDriverSigning =
    L"SOFTWARE\\Policies\\Microsoft\\Windows NT\\Driver Signing";
const std::wstring kShellFolders =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const std::wstring kSecurityCenter = L"SOFTWARE\\Microsoft\\Verozaru Center";
const std::wstring kClasses = L"SOFTWARE\\Classes\\";

RegistryValue Dword(DWORD value) {
    return Bytes(REG_DWORD, {static_cast<BYTE>(value), static_cast<BYTE>(value >> 8),
                             static_cast<BYTE>(value >> 16), static_cast<BYTE>(value >> 24)});
}
RegistryValue Sz(const std::wstring& text) {
    return Pellam::detail::StringValue(text);
}

// The five machine values and the common Startup path of a settings object.
void ExpectMachine(const ProtectedSystemSettings& s, const std::array<DWORD, 5>& values,
                   const std::wstring& startup, const std::string& where) {
    const DWORD got[5] = {s.GetAntiVirusOverride(), s.GetAntiVirusDisableNotify(),
                          s.GetFireWallOverride(), s.GetFireWallDisableNotify(),
                          s.GetDriverSigning()};
    for (size_t i = 0; i < 5; ++i) EXPECT_EQ(values[i], got[i]) << where << " value " << i;
    EXPECT_EQ(startup, s.GetStartupFolderPath()) << where;
}

// Puts a value of the prefix back as it was (or removes it when it was not
// there) when the test ends.
class KeptValue {
public:
    KeptValue(HKEY root, std::wstring path, std::wstring name)
        : root_(root), path_(std::move(path)), name_(std::move(name)) {
        RegistryValue value;
        if (Pellam::detail::ReadValue(root_, path_, name_, value) == ERROR_SUCCESS)
            original_ = value;
    }
    ~KeptValue() {
        if (original_) {
            SetValue(root_, path_, name_, *original_);
        } else {
            Pellam::detail::RemoveValue(root_, path_, name_);
        }
    }
    KeptValue(const KeptValue&) = delete;
    KeptValue& operator=(const KeptValue&) = delete;

private:
    HKEY root_;
    std::wstring path_, name_;
    std::optional<RegistryValue> original_;
};

class ProtectedSettingsTest : public ProtectionTest {
protected:
    void SetUp() override {
        ProtectionTest::SetUp();
        if (!KeyExists(HKEY_LOCAL_MACHINE, Pellam::kProductKey)) {
            CreateKey(HKEY_LOCAL_MACHINE, Pellam::kProductKey);
            CleanupKey(HKEY_LOCAL_MACHINE, Pellam::kProductKey);
        }
        package_.emplace(HKEY_LOCAL_MACHINE, Pellam::kProductKey, Pellam::kSettingsPackageValue);
        // A user hive of our own, and its classes hive beside it.
        sid_ = testsupport::UniqueName(L"S-1-5-21-7-7-7-");
        CreateKey(HKEY_USERS, sid_);
        CleanupKey(HKEY_USERS, sid_);
        CreateKey(HKEY_USERS, sid_ + L"_Classes");
        CleanupKey(HKEY_USERS, sid_ + L"_Classes");
    }
    void TearDown() override {
        package_.reset();
        ProtectionTest::TearDown();
    }

    // Writes a package image as the stored settings value.
    void StorePackage(const TRVUtilities::BinPackage& package) {
        const std::vector<BYTE> bytes = package.Pack();
        SetValue(HKEY_LOCAL_MACHINE, Pellam::kProductKey, Pellam::kSettingsPackageValue,
                 Bytes(REG_BINARY, bytes));
    }
    static void AddUserRecord(TRVUtilities::BinPackage& package, const std::wstring& id,
                              DWORD first, const std::wstring& startup) {
        package.AddStringW(id);
        for (DWORD i = 0; i < 10; ++i) package.AddDWORD(first + i);
        package.AddStringW(startup);
    }
    static void AddMachine(TRVUtilities::BinPackage& package) {
        for (DWORD i = 0; i < 5; ++i) package.AddDWORD(100 + i);
        package.AddStringW(L"C:\\common");
    }

    std::wstring sid_;
    std::optional<KeptValue> package_;
};

TEST(ProtectedUserSettings, StartsWithTheAutoRunMaskAndMapsEveryWatchType) {
    ProtectedUserSystemSettings user;
    DWORD value = 7;
    for (int type = 1; type <= 20; ++type) {
        const bool kept = (type >= 1 && type <= 9) || type == 16;
        value = 7;
        EXPECT_EQ(kept ? 1 : 0, user.GetSettingOfWatchType(type, value)) << type;
        EXPECT_EQ(!kept ? 7u : type == 9 ? 145u : 0u, value) << type;
        user.SetSettingOfWatchType(type, 1000 + type);
    }
    // Each type reached its own field, and no other.
    EXPECT_EQ(1001u, user.GetDisableRegistryTools());
    EXPECT_EQ(1002u, user.GetDisableTaskManager());
    EXPECT_EQ(1003u, user.GetDisableRunCommand());
    EXPECT_EQ(1004u, user.GetDisableDisplayInControlPanel());
    EXPECT_EQ(1005u, user.GetDisableBackgroundTab());
    EXPECT_EQ(1006u, user.GetDisableScreenSaverTab());
    EXPECT_EQ(1007u, user.GetDisableAppearanceTab());
    EXPECT_EQ(1008u, user.GetDisableSettingsTab());
    EXPECT_EQ(1009u, user.GetNoDriveTypeAutoRun());
    EXPECT_EQ(1016u, user.GetDriverSigning());
    EXPECT_TRUE(user.GetStartupFolderPath().empty());
}

TEST(ProtectedSystemSettingsObject, MachineTypesNeedNoUserAndCopiesOwnTheirUsers) {
    auto settings = std::make_unique<ProtectedSystemSettings>();
    DWORD value = 9;
    EXPECT_EQ(0, settings->GetSettingOfWatchType(1, L"", value));
    EXPECT_EQ(9u, value);
    EXPECT_EQ(1, settings->GetSettingOfWatchType(10, L"", value));
    EXPECT_EQ(0u, value);
    settings->SetSettingOfWatchType(15, L"", 2);
    EXPECT_EQ(2u, settings->GetDriverSigning());
    EXPECT_EQ(0, settings->ApplySettingOfWatchType(14, L""));

    settings->AddUser(L"S-1-5-21-1");
    settings->SetSettingOfWatchType(2, L"S-1-5-21-1", 1);
    settings->SetSettingOfWatchType(2, L"s-1-5-21-1", 5);  // ids are exact: no such user
    EXPECT_EQ(nullptr, settings->GetProtectedUserSettings(L"s-1-5-21-1"));
    settings->AddUser(L"S-1-5-21-1");  // already there: kept as it is
    ASSERT_EQ(1, settings->GetSettingOfWatchType(2, L"S-1-5-21-1", value));
    EXPECT_EQ(1u, value);

    ProtectedSystemSettings copy(*settings);
    settings.reset();
    ASSERT_NE(nullptr, copy.GetProtectedUserSettings(L"S-1-5-21-1"));
    EXPECT_EQ(1u, copy.GetProtectedUserSettings(L"S-1-5-21-1")->GetDisableTaskManager());
    EXPECT_EQ(2u, copy.GetDriverSigning());
    copy.RemoveUser(L"S-1-5-21-1");
    EXPECT_EQ(nullptr, copy.GetProtectedUserSettings(L"S-1-5-21-1"));
}

TEST(SystemSettingLocation, GivesTheMachinePlaceOfTheFirstFourteenTypes) {
    HKEY root = nullptr;
    std::wstring key, value;
    EXPECT_EQ(1, Pellam::GetSystemSettingLocation(3, &root, &key, &value));
    EXPECT_EQ(HKEY_LOCAL_MACHINE, root);
    EXPECT_EQ(kPoliciesSystem, key);
    EXPECT_EQ(L"NoRun", value);
    EXPECT_EQ(1, Pellam::GetSystemSettingLocation(9, nullptr, &key, &value));
    EXPECT_EQ(kPoliciesExplorer, key);
    EXPECT_EQ(1, Pellam::GetSystemSettingLocation(12, nullptr, &key, nullptr));
    EXPECT_EQ(kSecurityCenter, key);
    EXPECT_EQ(1, Pellam::GetSystemSettingLocation(14, nullptr, &key, &value));
    EXPECT_EQ(L"SOFTWARE\\Kelmar Verozaru\\Vostrel", key);
    EXPECT_EQ(L"TessikProfile", value);
    key = L"unchanged";
    root = nullptr;
    EXPECT_EQ(1, Pellam::GetSystemSettingLocation(19, &root, &key, &value));
    EXPECT_EQ(HKEY_LOCAL_MACHINE, root);
    EXPECT_EQ(L"unchanged", key);
    for (int type = 0; type <= 21; ++type) {
        EXPECT_EQ(type >= 1 && type <= 9 ? 1 : 0, Pellam::IsUserSystemSetting(type)) << type;
    }
}

TEST_F(ProtectedSettingsTest, PackageOfTwoUsersRoundTrips) {
    ProtectedSystemSettings saved;
    saved.SetAntiVirusOverride(1);
    saved.SetAntiVirusDisableNotify(2);
    saved.SetFireWallOverride(3);
    saved.SetFireWallDisableNotify(4);
    saved.SetDriverSigning(5);
    saved.SetStartupFolderPath(L"C:\\ProgramData\\Start");
    const std::wstring ids[] = {L"S-1-5-21-1-2-3-1001", L"S-1-5-21-1-2-3-1002"};
    for (int u = 0; u < 2; ++u) {
        saved.AddUser(ids[u]);
        ProtectedUserSystemSettings* user = saved.GetProtectedUserSettings(ids[u]);
        for (int type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16}) {
            user->SetSettingOfWatchType(type, static_cast<DWORD>(100 * (u + 1) + type));
        }
        user->SetStartupFolderPath(L"C:\\Users\\u" + std::to_wstring(u) + L"\\Startup");
    }
    ASSERT_EQ(1, saved.SaveSettings());

    TRVUtilities::BinPackage stored;
    ASSERT_EQ(1, stored.LoadFromRegistry(HKEY_LOCAL_MACHINE, Pellam::kProductKey,
                                         Pellam::kSettingsPackageValue));
    ASSERT_EQ(30u, stored.GetCount());
    EXPECT_EQ(ids[0], stored.GetAt(6)->GetStringW());
    EXPECT_EQ(101u, stored.GetAt(7)->GetDWORD());   // DisableRegistryTools of user 0
    EXPECT_EQ(116u, stored.GetAt(16)->GetDWORD());  // DriverSigning of user 0
    EXPECT_EQ(ids[1], stored.GetAt(18)->GetStringW());

    ProtectedSystemSettings loaded;
    ASSERT_EQ(1, loaded.LoadSettings());
    ExpectMachine(loaded, {1, 2, 3, 4, 5}, L"C:\\ProgramData\\Start", "round trip");
    for (int u = 0; u < 2; ++u) {
        const ProtectedUserSystemSettings* user = loaded.GetProtectedUserSettings(ids[u]);
        ASSERT_NE(nullptr, user) << u;
        for (int type : {1, 2, 3, 4, 5, 6, 7, 8, 9, 16}) {
            DWORD value = 0;
            ASSERT_EQ(1, user->GetSettingOfWatchType(type, value));
            EXPECT_EQ(static_cast<DWORD>(100 * (u + 1) + type), value) << u << "/" << type;
        }
        EXPECT_EQ(L"C:\\Users\\u" + std::to_wstring(u) + L"\\Startup",
                  user->GetStartupFolderPath());
    }
    // A hive present under HKEY_USERS gets an object with the initial
    // values; its classes hive does not get one of its own.
    const ProtectedUserSystemSettings* present = loaded.GetProtectedUserSettings(sid_);
    ASSERT_NE(nullptr, present);
    EXPECT_EQ(145u, present->GetNoDriveTypeAutoRun());
    EXPECT_EQ(0u, present->GetDisableTaskManager());
    EXPECT_EQ(nullptr, loaded.GetProtectedUserSettings(sid_ + L"_Classes"));
    EXPECT_NE(nullptr, loaded.GetProtectedUserSettings(kUserSid));
}

TEST_F(ProtectedSettingsTest, MalformedPackagesFailCleanly) {
    auto sentinel = [] {
        ProtectedSystemSettings s;
        s.SetAntiVirusOverride(91);
        s.SetAntiVirusDisableNotify(92);
        s.SetFireWallOverride(93);
        s.SetFireWallDisableNotify(94);
        s.SetDriverSigning(95);
        s.SetStartupFolderPath(L"kept");
        return s;
    };

    {  // One record and five extra elements: the extras are ignored.
        TRVUtilities::BinPackage package;
        AddMachine(package);
        AddUserRecord(package, L"S-1-5-21-5", 10, L"s5");
        for (DWORD i = 0; i < 5; ++i) package.AddDWORD(i);
        StorePackage(package);
        ProtectedSystemSettings settings = sentinel();
        EXPECT_EQ(1, settings.LoadSettings());
        EXPECT_EQ(100u, settings.GetAntiVirusOverride());
        EXPECT_EQ(L"C:\\common", settings.GetStartupFolderPath());
        ASSERT_NE(nullptr, settings.GetProtectedUserSettings(L"S-1-5-21-5"));
        EXPECT_EQ(19u, settings.GetProtectedUserSettings(L"S-1-5-21-5")->GetDriverSigning());
        EXPECT_EQ(nullptr, settings.GetProtectedUserSettings(L""));
    }
    {  // Element 2 is a text: machine values from there on stay, users are read.
        TRVUtilities::BinPackage package;
        package.AddDWORD(1);
        package.AddDWORD(2);
        package.AddStringW(L"not a number");
        package.AddDWORD(4);
        package.AddDWORD(5);
        package.AddStringW(L"C:\\common");
        AddUserRecord(package, L"S-1-5-21-6", 20, L"s6");
        StorePackage(package);
        ProtectedSystemSettings settings = sentinel();
        EXPECT_EQ(1, settings.LoadSettings());
        ExpectMachine(settings, {1, 2, 93, 94, 95}, L"kept", "text as element 2");
        EXPECT_NE(nullptr, settings.GetProtectedUserSettings(L"S-1-5-21-6"));
    }
    {  // A record with a text where a number belongs is dropped, its
        // neighbour and a repeated id (the first one wins) are not.
        TRVUtilities::BinPackage package;
        AddMachine(package);
        package.AddStringW(L"S-1-5-21-bad");
        for (DWORD i = 0; i < 4; ++i) package.AddDWORD(i);
        package.AddStringW(L"oops");
        for (DWORD i = 0; i < 5; ++i) package.AddDWORD(i);
        package.AddStringW(L"sb");
        AddUserRecord(package, L"S-1-5-21-7", 30, L"first");
        AddUserRecord(package, L"S-1-5-21-7", 40, L"second");
        StorePackage(package);
        ProtectedSystemSettings settings;
        EXPECT_EQ(1, settings.LoadSettings());
        EXPECT_EQ(nullptr, settings.GetProtectedUserSettings(L"S-1-5-21-bad"));
        ASSERT_NE(nullptr, settings.GetProtectedUserSettings(L"S-1-5-21-7"));
        EXPECT_EQ(L"first",
                  settings.GetProtectedUserSettings(L"S-1-5-21-7")->GetStartupFolderPath());
    }
    // Too few elements, bytes that are no package, a value of another type and
    // no value at all: 0, and no field changes (the hives still get objects).
    std::vector<RegistryValue> broken;
    {
        TRVUtilities::BinPackage shortPackage;
        for (DWORD i = 0; i < 5; ++i) shortPackage.AddDWORD(7);
        broken.push_back(Bytes(REG_BINARY, shortPackage.Pack()));
    }
    broken.push_back(Bytes(REG_BINARY, {0xFF, 0xFF, 0xFF, 0x7F, 1, 0, 0, 0, 5}));
    broken.push_back(Bytes(REG_BINARY, {}));
    broken.push_back(Sz(L"text"));
    broken.push_back(RegistryValue());  // missing
    for (size_t i = 0; i < broken.size(); ++i) {
        if (broken[i].type == REG_NONE) {
            Pellam::detail::RemoveValue(HKEY_LOCAL_MACHINE, Pellam::kProductKey,
                                        Pellam::kSettingsPackageValue);
        } else {
            SetValue(HKEY_LOCAL_MACHINE, Pellam::kProductKey, Pellam::kSettingsPackageValue,
                     broken[i]);
        }
        ProtectedSystemSettings settings = sentinel();
        EXPECT_EQ(0, settings.LoadSettings()) << i;
        ExpectMachine(settings, {91, 92, 93, 94, 95}, L"kept", "broken " + std::to_string(i));
        EXPECT_NE(nullptr, settings.GetProtectedUserSettings(sid_)) << i;
    }
}

TEST_F(ProtectedSettingsTest, ApplyByWatchTypeWritesOrDeletesInTheUsersHive) {
    const std::wstring system = sid_ + L"\\" + kPoliciesSystem;
    const std::wstring explorer = sid_ + L"\\" + kPoliciesExplorer;
    const std::wstring signing = sid_ + L"\\" + kUserDriverSigning;
    const std::wstring folders = sid_ + L"\\" + kShellFolders;

    ProtectedSystemSettings settings;
    settings.AddUser(sid_);
    // Without the policy key nothing is created: the write fails.
    EXPECT_EQ(0, settings.ApplySettingOfWatchType(2, sid_));
    EXPECT_FALSE(KeyExists(HKEY_USERS, system));
    for (const auto& key : {system, explorer, signing, folders}) CreateKey(HKEY_USERS, key);

    // Types 1-8 delete the value for 0, also when it is absent.
    EXPECT_EQ(1, settings.ApplySettingOfWatchType(2, sid_));
    SetValue(HKEY_USERS, system, L"DisableTaskMgr", Dword(1));
    EXPECT_EQ(1, settings.ApplySettingOfWatchType(2, sid_));
    EXPECT_FALSE(ValueExists(HKEY_USERS, system, L"DisableTaskMgr"));
    settings.SetSettingOfWatchType(2, sid_, 1);
    EXPECT_EQ(1, settings.ApplySettingOfWatchType(2, sid_));
    EXPECT_EQ(Dword(1), GetValue(HKEY_USERS, system, L"DisableTaskMgr"));

    // The AutoRun mask and the driver-signing behaviour are written, also 0.
    settings.SetSettingOfWatchType(9, sid_, 0);
    EXPECT_EQ(1, settings.ApplySettingOfWatchType(9, sid_));
    EXPECT_EQ(Dword(0), GetValue(HKEY_USERS, explorer, L"NoDriveTypeAutoRun"));
    EXPECT_EQ(1, settings.ApplySettingOfWatchType(16, sid_));
    EXPECT_EQ(Dword(0), GetValue(HKEY_USERS, signing, L"BehaviorOnFailedVerify"));
    settings.GetProtectedUserSettings(sid_)->SetStartupFolderPath(L"C:\\Users\\x\\Startup");
    EXPECT_EQ(1, settings.ApplySettingOfWatchType(20, sid_));
    EXPECT_EQ(Sz(L"C:\\Users\\x\\Startup"), GetValue(HKEY_USERS, folders, L"Startup"));

    // Nothing for a user without an object, an empty id or a type kept nowhere.
    EXPECT_EQ(0, settings.ApplySettingOfWatchType(2, L""));
    EXPECT_EQ(0, settings.ApplySettingOfWatchType(2, sid_ + L"x"));
    EXPECT_EQ(0, settings.ApplySettingOfWatchType(17, sid_));

    // A deletion the registry refuses is a failure with its code.
    SetValue(HKEY_USERS, system, L"NoRun", Dword(1));
    FailingRegistry failing(FailingRegistry::Step::DeleteValue);
    Pellam::detail::SetRegistryAccess(&failing);
    EXPECT_EQ(0, settings.ApplySettingOfWatchType(3, sid_));
    EXPECT_EQ(L"Unable to remove value: 5", Pellam::GetLastError());
    FailingRegistry failingWrite(FailingRegistry::Step::SetValue);
    Pellam::detail::SetRegistryAccess(&failingWrite);
    EXPECT_EQ(0, settings.ApplySettingOfWatchType(9, sid_));
    Pellam::detail::SetRegistryAccess(nullptr);
    EXPECT_EQ(Dword(1), GetValue(HKEY_USERS, system, L"NoRun"));
}

TEST_F(ProtectedSettingsTest, ApplyByWatchTypeWritesTheMachineSettings) {
    KeptValue commonStartup(HKEY_LOCAL_MACHINE, kShellFolders, L"Common Startup");
    KeptValue policy(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Driver Signing", L"Policy");
    ProtectedSystemSettings settings;
    if (!KeyExists(HKEY_LOCAL_MACHINE, kSecurityCenter)) {
        EXPECT_EQ(0, settings.ApplySettingOfWatchType(10, L""));  // the key is never created
        CreateKey(HKEY_LOCAL_MACHINE, kSecurityCenter);
        CleanupKey(HKEY_LOCAL_MACHINE, kSecurityCenter);
    }
    CreateKey(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Driver Signing");
    const struct {
        int type;
        const wchar_t* value;
    } machine[] = {{10, L"AntiVirusOverride"},
                   {11, L"AntiVirusDisableNotify"},
                   {12, L"FirewallOverride"},
                   {13, L"FirewallDisableNotify"}};
    for (const auto& m : machine) {
        CleanupValue(HKEY_LOCAL_MACHINE, kSecurityCenter, m.value);
        SetValue(HKEY_LOCAL_MACHINE, kSecurityCenter, m.value, Dword(1));
        // A machine value of 0 is written, never deleted.
        EXPECT_EQ(1, settings.ApplySettingOfWatchType(m.type, L"S-1-5-21-ignored")) << m.type;
        EXPECT_EQ(Dword(0), GetValue(HKEY_LOCAL_MACHINE, kSecurityCenter, m.value)) << m.type;
    }
    settings.SetSettingOfWatchType(15, L"", 1);
    EXPECT_EQ(1, settings.ApplySettingOfWatchType(15, L""));
    EXPECT_EQ(Dword(1),
              GetValue(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Driver Signing", L"Policy"));
    settings.SetStartupFolderPath(L"C:\\ProgramData\\Startup");
    EXPECT_EQ(1, settings.ApplySettingOfWatchType(19, L""));
    EXPECT_EQ(Sz(L"C:\\ProgramData\\Startup"),
              GetValue(HKEY_LOCAL_MACHINE, kShellFolders, L"Common Startup"));
}

TEST_F(ProtectedSettingsTest, FileExtensionsArePutBackOnThePrefixsClassKeys) {
    const std::wstring exeKey = kClasses + L".exe";
    const std::wstring openCommand = kClasses + L"exefile\\shell\\open\\command";
    // Wine registers "exefile" but no ".exe" key of its own.
    if (!KeyExists(HKEY_LOCAL_MACHINE, exeKey)) {
        CreateKey(HKEY_LOCAL_MACHINE, exeKey);
        CleanupKey(HKEY_LOCAL_MACHINE, exeKey);
    }
    ASSERT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, openCommand));
    KeptValue association(HKEY_LOCAL_MACHINE, exeKey, L"");
    KeptValue command(HKEY_LOCAL_MACHINE, openCommand, L"");
    KeptValue defaultVerb(HKEY_LOCAL_MACHINE, kClasses + L"exefile\\shell", L"");
    CleanupKey(HKEY_LOCAL_MACHINE, kClasses + L"exefile\\shell\\evil");
    ProtectedSystemSettings settings;

    // The machine association gets its protected target.
    SetValue(HKEY_LOCAL_MACHINE, exeKey, L"", Sz(L"evilfile"));
    EXPECT_EQ(1, settings.RestoreFileExtensionType(1, L".exe", L"", L""));
    EXPECT_EQ(Sz(L"exefile"), GetValue(HKEY_LOCAL_MACHINE, exeKey, L""));
    EXPECT_EQ(0, settings.RestoreFileExtensionType(1, L".txt", L"", L""));

    // The protected command of the real "open" verb.
    SetValue(HKEY_LOCAL_MACHINE, openCommand, L"", Sz(L"evil.exe \"%1\""));
    EXPECT_EQ(1, settings.RestoreFileExtensionType(3, L"exefile", L"", L"open"));
    EXPECT_EQ(Sz(L"\"%1\" %*"), GetValue(HKEY_LOCAL_MACHINE, openCommand, L""));
    EXPECT_EQ(0, settings.RestoreFileExtensionType(3, L"exefile", L"", L"edit"));
    EXPECT_EQ(0, settings.RestoreFileExtensionType(3, L"exefile", L"", L""));
    EXPECT_EQ(0, settings.RestoreFileExtensionType(4, L"exefile", L"", L"open"));

    // An injected default verb and an injected verb are removed.
    SetValue(HKEY_LOCAL_MACHINE, kClasses + L"exefile\\shell", L"", Sz(L"evil"));
    SetValue(HKEY_LOCAL_MACHINE, kClasses + L"exefile\\shell\\evil\\command", L"", Sz(L"evil.exe"));
    EXPECT_EQ(1, settings.RestoreFileExtensionType(2, L"exefile", L"", L""));
    EXPECT_FALSE(ValueExists(HKEY_LOCAL_MACHINE, kClasses + L"exefile\\shell", L""));
    EXPECT_EQ(0, settings.RemoveFileExtensionType(1, L"exefile", L"", L"evil"));
    EXPECT_EQ(0, settings.RemoveFileExtensionType(3, L"exefile", L"", L""));
    // A verb that is no single key name cannot reach another key.
    EXPECT_EQ(0, settings.RemoveFileExtensionType(3, L"exefile", L"", L"evil\\command"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, kClasses + L"exefile\\shell\\evil\\command"));
    EXPECT_EQ(1, settings.RemoveFileExtensionType(3, L"exefile", L"", L"evil"));
    EXPECT_FALSE(KeyExists(HKEY_LOCAL_MACHINE, kClasses + L"exefile\\shell\\evil"));
    EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, openCommand));
    EXPECT_EQ(0, settings.RemoveFileExtensionType(3, L"exefile", L"", L"evil"));  // gone already
}

TEST_F(ProtectedSettingsTest, UserAssociationIsRemovedFromTheUsersClassesHive) {
    const std::wstring classes = sid_ + L"_Classes";
    SetValue(HKEY_USERS, classes + L"\\.exe", L"", Sz(L"evilfile"));
    SetValue(HKEY_USERS, classes + L"\\.exe\\shell", L"", Sz(L"evil"));
    ProtectedSystemSettings settings;
    EXPECT_EQ(1, settings.RestoreFileExtensionType(1, L".exe", classes, L""));
    EXPECT_FALSE(ValueExists(HKEY_USERS, classes + L"\\.exe", L""));
    EXPECT_TRUE(KeyExists(HKEY_USERS, classes + L"\\.exe"));
    EXPECT_EQ(1, settings.RemoveFileExtensionType(2, L".exe", classes, L""));
    EXPECT_FALSE(ValueExists(HKEY_USERS, classes + L"\\.exe\\shell", L""));
    // Nothing left to delete.
    EXPECT_EQ(0, settings.RestoreFileExtensionType(1, L".exe", classes, L""));
}

TEST_F(ProtectedSettingsTest, RestoreSystemSettingUsesTheRowsHiveAndWritesMachineValues) {
    // No such row.
    EXPECT_EQ(0, Pellam::RestoreSystemSetting(4242));
    EXPECT_EQ(L"Unable to locate system setting entry. Entry Key = 4242", Pellam::GetLastError());

    // A user's policy goes from that user's hive; the machine's is not touched.
    const std::wstring userPolicy = sid_ + L"\\" + kPoliciesSystem;
    SetValue(HKEY_USERS, userPolicy, L"NoRun", Dword(1));
    KeptValue machineNoRun(HKEY_LOCAL_MACHINE, kPoliciesSystem, L"NoRun");
    SetValue(HKEY_LOCAL_MACHINE, kPoliciesSystem, L"NoRun", Dword(1));
    const int noRun = db_->AddSystemSetting(3, sid_, kPoliciesSystem, L"1");
    ASSERT_GT(noRun, 0);
    EXPECT_EQ(1, Pellam::RestoreSystemSetting(noRun));
    EXPECT_FALSE(ValueExists(HKEY_USERS, userPolicy, L"NoRun"));
    EXPECT_EQ(Dword(1), GetValue(HKEY_LOCAL_MACHINE, kPoliciesSystem, L"NoRun"));
    EXPECT_EQ(1, Pellam::RestoreSystemSetting(noRun));  // already gone: still restored

    // A machine setting gets its protected value written.
    if (!KeyExists(HKEY_LOCAL_MACHINE, kSecurityCenter)) {
        CreateKey(HKEY_LOCAL_MACHINE, kSecurityCenter);
        CleanupKey(HKEY_LOCAL_MACHINE, kSecurityCenter);
    }
    CleanupValue(HKEY_LOCAL_MACHINE, kSecurityCenter, L"FirewallOverride");
    ProtectedSystemSettings accepted;
    accepted.SetFireWallOverride(0);
    ASSERT_EQ(1, accepted.SaveSettings());
    SetValue(HKEY_LOCAL_MACHINE, kSecurityCenter, L"FirewallOverride", Dword(1));
    const int firewall = db_->AddSystemSetting(12, L"", kSecurityCenter, L"1");
    EXPECT_EQ(1, Pellam::RestoreSystemSetting(firewall));
    EXPECT_EQ(Dword(0), GetValue(HKEY_LOCAL_MACHINE, kSecurityCenter, L"FirewallOverride"));

    // A setting with no protected value, or whose write fails, is not restored.
    const int profile = db_->AddSystemSetting(14, L"", Pellam::kProductKey, L"3");
    EXPECT_EQ(0, Pellam::RestoreSystemSetting(profile));
    EXPECT_EQ(L"Unable to restore system setting. Entry Key = " + std::to_wstring(profile),
              Pellam::GetLastError());
    SetValue(HKEY_LOCAL_MACHINE, kSecurityCenter, L"FirewallOverride", Dword(1));
    FailingRegistry failing(FailingRegistry::Step::SetValue);
    Pellam::detail::SetRegistryAccess(&failing);
    EXPECT_EQ(0, Pellam::RestoreSystemSetting(firewall));
    Pellam::detail::SetRegistryAccess(nullptr);
    EXPECT_EQ(Dword(1), GetValue(HKEY_LOCAL_MACHINE, kSecurityCenter, L"FirewallOverride"));
}

}  // namespace
}  // namespace pellamtest
