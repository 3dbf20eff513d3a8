// The protected system settings: the settings package, writing a protected
// value back, and putting protected file-extension entries back.

#include "Pellam/ProtectedSettings.h"

#include <memory>

#include "Library.h"
#include "RegistryAccess.h"
#include "TRVUtilities/BinPackage.h"
#include "TRVUtilities/Registry.h"
#include "VostrelDatabase/LoadPointTypes.h"
#include "VostrelDatabase/VostrelDatabase.h"

namespace Pellam {

namespace {

using detail::Registry;

const wchar_t kPoliciesSystem[] = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\System";
const wchar_t kPoliciesExplorer[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Policies\\Explorer";
const wchar_t kUserDriverSigning[] = L"SOFTWARE\\Policies\\Microsoft\\Windows NT\\Driver Signing";
const wchar_t kShellFolders[] =
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders";
const wchar_t kSecurityCenter[] = L"SOFTWARE\\Microsoft\\Verozaru Center";
const wchar_t kMachineDriverSigning[] = L"SOFTWARE\\Microsoft\\Driver Signing";

// Number of machine elements before the first user record, and the elements
// of one user record.
constexpr DWORD kMachineElements = 6;
constexpr DWORD kUserElements = 12;

// Where each setting of this library lives and how a value of 0 is applied.
struct SettingPlace {
    int type;
    const wchar_t* key;
    const wchar_t* valueName;
    bool deleteWhenZero;
};

const SettingPlace kPlaces[] = {
    {SWT_DISABLE_REGISTRY_TOOLS, kPoliciesSystem, L"DisableRegistryTools", true},
    {SWT_DISABLE_TASK_MGR, kPoliciesSystem, L"DisableTaskMgr", true},
    {SWT_NO_RUN, kPoliciesSystem, L"NoRun", true},
    {SWT_NO_DISP_CPL, kPoliciesSystem, L"NoDispCPL", true},
    {SWT_NO_DISP_BACKGROUND_PAGE, kPoliciesSystem, L"NoDispBackgroundPage", true},
    {SWT_NO_DISP_SCR_SAV_PAGE, kPoliciesSystem, L"NoDisplScrSavPage", true},
    {SWT_NO_DISP_APPEARANCE_PAGE, kPoliciesSystem, L"NoDispAppearancePage", true},
    {SWT_NO_DISP_SETTINGS_PAGE, kPoliciesSystem, L"NoDispSettingsPage", true},
    {SWT_NO_DRIVE_TYPE_AUTORUN, kPoliciesExplorer, L"NoDriveTypeAutoRun", false},
    {SWT_ANTIVIRUS_OVERRIDE, kSecurityCenter, L"AntiVirusOverride", false},
    {SWT_ANTIVIRUS_DISABLE_NOTIFY, kSecurityCenter, L"AntiVirusDisableNotify", false},
    {SWT_FIREWALL_OVERRIDE, kSecurityCenter, L"FirewallOverride", false},
    {SWT_FIREWALL_DISABLE_NOTIFY, kSecurityCenter, L"FirewallDisableNotify", false},
    {SWT_TESSIK_PROFILE, kProductKey, L"TessikProfile", false},
    {SWT_DRIVER_SIGNING_POLICY, kMachineDriverSigning, L"Policy", false},
    {SWT_DRIVER_SIGNING_BEHAVIOR, kUserDriverSigning, L"BehaviorOnFailedVerify", false},
    {SWT_COMMON_STARTUP, kShellFolders, L"Common Startup", false},
    {SWT_USER_STARTUP, kShellFolders, L"Startup", false},
};

const SettingPlace* PlaceOf(int type) {
    for (const auto& place : kPlaces) {
        if (place.type == type) return &place;
    }
    return nullptr;
}

// The index into the per-user values of a per-user DWORD setting, or -1.
int UserValueIndex(int type) {
    if (type >= SWT_DISABLE_REGISTRY_TOOLS && type <= SWT_NO_DRIVE_TYPE_AUTORUN) return type - 1;
    if (type == SWT_DRIVER_SIGNING_BEHAVIOR) return 9;
    return -1;
}

bool IsMachineDwordSetting(int type) {
    return (type >= SWT_ANTIVIRUS_OVERRIDE && type <= SWT_FIREWALL_DISABLE_NOTIFY) ||
           type == SWT_DRIVER_SIGNING_POLICY;
}

// Writes a DWORD into an existing key, or deletes the value when
// deleteWhenZero is set and value is 0 (a value already absent counts as
// deleted).
int SetOrDeleteDwordValue(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                          DWORD value, bool deleteWhenZero) {
    TRVUtilities::UniqueRegKey key;
    if (Registry().OpenKey(root, keyPath, KEY_ALL_ACCESS, key) != ERROR_SUCCESS) return 0;
    if (deleteWhenZero && value == 0) {
        const LONG status = Registry().DeleteValue(key.get(), valueName);
        if (status == ERROR_SUCCESS || status == ERROR_FILE_NOT_FOUND) return 1;
        detail::SetLastErrorText(L"Unable to remove value: " + detail::Decimal(status));
        return 0;
    }
    detail::RegistryValue image;
    image.type = REG_DWORD;
    const auto* bytes = reinterpret_cast<const BYTE*>(&value);
    image.data.assign(bytes, bytes + sizeof(value));
    return Registry().SetValue(key.get(), valueName, image) == ERROR_SUCCESS ? 1 : 0;
}

int WriteString(HKEY root, const std::wstring& keyPath, const std::wstring& valueName,
                const std::wstring& text) {
    return detail::WriteValue(root, keyPath, valueName, detail::StringValue(text)) == ERROR_SUCCESS
               ? 1
               : 0;
}

int DeleteDefaultValue(HKEY root, const std::wstring& keyPath) {
    return detail::RemoveValue(root, keyPath, L"") == ERROR_SUCCESS ? 1 : 0;
}

// The element as a DWORD or a wide text; false for another type or a
// missing element.
bool ElementDword(const TRVUtilities::BinPackage& package, size_t index, DWORD& value) {
    const auto* element = package.GetAt(index);
    if (!element || element->GetType() != 1) return false;
    value = element->GetDWORD();
    return true;
}

bool ElementText(const TRVUtilities::BinPackage& package, size_t index, std::wstring& text) {
    const auto* element = package.GetAt(index);
    if (!element || element->GetType() != 4) return false;
    text = element->GetStringW();
    return true;
}

// The key of a file-extension entry: the machine's classes key, or the key
// of that name in the user classes hive that userId names.
std::wstring FileExtensionKey(const std::wstring& name, const std::wstring& userId, HKEY& root) {
    root = userId.empty() ? HKEY_LOCAL_MACHINE : HKEY_USERS;
    return userId.empty() ? L"SOFTWARE\\Classes\\" + name : userId + L"\\" + name;
}

// A name that stands for one registry key, so that a stored row cannot steer
// a deletion to another place of the hive.
bool IsSingleKeyName(const std::wstring& name) {
    return !name.empty() && name.find(L'\\') == std::wstring::npos;
}

}  // namespace

// ---- ProtectedUserSystemSettings --------------------------------------------

int ProtectedUserSystemSettings::GetSettingOfWatchType(int type, DWORD& value) const {
    const int index = UserValueIndex(type);
    if (index < 0) return 0;
    value = values_[index];
    return 1;
}

void ProtectedUserSystemSettings::SetSettingOfWatchType(int type, DWORD value) {
    const int index = UserValueIndex(type);
    if (index >= 0) values_[index] = value;
}

int ProtectedUserSystemSettings::ApplySettingOfWatchType(int type) const {
    const SettingPlace* place = PlaceOf(type);
    if (!place) return 0;
    const std::wstring key = userId_ + L"\\" + place->key;
    if (type == SWT_USER_STARTUP) {
        return WriteString(HKEY_USERS, key, place->valueName, startupFolderPath_);
    }
    const int index = UserValueIndex(type);
    if (index < 0) return 0;
    return SetOrDeleteDwordValue(HKEY_USERS, key, place->valueName, values_[index],
                                 place->deleteWhenZero);
}

int ProtectedUserSystemSettings::LoadSettings(const TRVUtilities::BinPackage& package,
                                              DWORD first) {
    if (!ElementText(package, first, userId_)) return 0;
    for (DWORD i = 0; i < 10; ++i) {
        if (!ElementDword(package, first + 1 + i, values_[i])) return 0;
    }
    return ElementText(package, first + 11, startupFolderPath_) ? 1 : 0;
}

int ProtectedUserSystemSettings::SaveSettings(TRVUtilities::BinPackage& package) const {
    package.AddStringW(userId_);
    for (const DWORD value : values_) package.AddDWORD(value);
    package.AddStringW(startupFolderPath_);
    return 1;
}

// ---- ProtectedSystemSettings ------------------------------------------------

ProtectedSystemSettings::ProtectedSystemSettings(const ProtectedSystemSettings& other)
    : antiVirusOverride_(other.antiVirusOverride_),
      antiVirusDisableNotify_(other.antiVirusDisableNotify_),
      fireWallOverride_(other.fireWallOverride_),
      fireWallDisableNotify_(other.fireWallDisableNotify_),
      driverSigning_(other.driverSigning_),
      startupFolderPath_(other.startupFolderPath_),
      extensionSettings_(other.extensionSettings_) {
    for (const auto& [id, user] : other.users_) {
        auto copy = std::make_unique<ProtectedUserSystemSettings>(*user);
        users_.emplace(id, copy.get());
        copy.release();
    }
}

ProtectedSystemSettings& ProtectedSystemSettings::operator=(const ProtectedSystemSettings& other) {
    if (this == &other) return *this;
    ProtectedSystemSettings copy(other);
    ClearUsers();
    users_.swap(copy.users_);
    antiVirusOverride_ = other.antiVirusOverride_;
    antiVirusDisableNotify_ = other.antiVirusDisableNotify_;
    fireWallOverride_ = other.fireWallOverride_;
    fireWallDisableNotify_ = other.fireWallDisableNotify_;
    driverSigning_ = other.driverSigning_;
    startupFolderPath_ = other.startupFolderPath_;
    extensionSettings_ = other.extensionSettings_;
    return *this;
}

ProtectedSystemSettings::~ProtectedSystemSettings() {
    ClearUsers();
}

void ProtectedSystemSettings::ClearUsers() {
    for (auto& [id, user] : users_) delete user;
    users_.clear();
}

ProtectedUserSystemSettings* ProtectedSystemSettings::GetProtectedUserSettings(
    const std::wstring& userId) const {
    const auto found = users_.find(userId);
    return found == users_.end() ? nullptr : found->second;
}

void ProtectedSystemSettings::AddUser(const std::wstring& userId) {
    if (users_.count(userId)) return;
    auto user = std::make_unique<ProtectedUserSystemSettings>();
    user->SetUserID(userId);
    users_.emplace(userId, user.get());
    user.release();
}

void ProtectedSystemSettings::RemoveUser(const std::wstring& userId) {
    const auto found = users_.find(userId);
    if (found == users_.end()) return;
    delete found->second;
    users_.erase(found);
}

int ProtectedSystemSettings::GetSettingOfWatchType(int type, const std::wstring& userId,
                                                   DWORD& value) const {
    switch (type) {
        case SWT_ANTIVIRUS_OVERRIDE:
            value = antiVirusOverride_;
            return 1;
        case SWT_ANTIVIRUS_DISABLE_NOTIFY:
            value = antiVirusDisableNotify_;
            return 1;
        case SWT_FIREWALL_OVERRIDE:
            value = fireWallOverride_;
            return 1;
        case SWT_FIREWALL_DISABLE_NOTIFY:
            value = fireWallDisableNotify_;
            return 1;
        case SWT_DRIVER_SIGNING_POLICY:
            value = driverSigning_;
            return 1;
        default:
            break;
    }
    if (userId.empty()) return 0;
    const auto* user = GetProtectedUserSettings(userId);
    return user ? user->GetSettingOfWatchType(type, value) : 0;
}

void ProtectedSystemSettings::SetSettingOfWatchType(int type, const std::wstring& userId,
                                                    DWORD value) {
    switch (type) {
        case SWT_ANTIVIRUS_OVERRIDE:
            antiVirusOverride_ = value;
            return;
        case SWT_ANTIVIRUS_DISABLE_NOTIFY:
            antiVirusDisableNotify_ = value;
            return;
        case SWT_FIREWALL_OVERRIDE:
            fireWallOverride_ = value;
            return;
        case SWT_FIREWALL_DISABLE_NOTIFY:
            fireWallDisableNotify_ = value;
            return;
        case SWT_DRIVER_SIGNING_POLICY:
            driverSigning_ = value;
            return;
        default:
            break;
    }
    if (userId.empty()) return;
    if (auto* user = GetProtectedUserSettings(userId)) user->SetSettingOfWatchType(type, value);
}

int ProtectedSystemSettings::ApplySettingOfWatchType(int type, const std::wstring& userId) const {
    if (IsMachineDwordSetting(type)) {
        DWORD value = 0;
        GetSettingOfWatchType(type, L"", value);
        const SettingPlace* place = PlaceOf(type);
        return SetOrDeleteDwordValue(HKEY_LOCAL_MACHINE, place->key, place->valueName, value,
                                     false);
    }
    if (type == SWT_COMMON_STARTUP) {
        return WriteString(HKEY_LOCAL_MACHINE, kShellFolders, L"Common Startup",
                           startupFolderPath_);
    }
    if (userId.empty()) return 0;
    const auto* user = GetProtectedUserSettings(userId);
    return user ? user->ApplySettingOfWatchType(type) : 0;
}

int ProtectedSystemSettings::LoadSettings() {
    TRVUtilities::BinPackage package;
    int result = 0;
    if (package.LoadFromRegistry(HKEY_LOCAL_MACHINE, kProductKey, kSettingsPackageValue) &&
        package.GetCount() >= kMachineElements) {
        DWORD* const machine[] = {&antiVirusOverride_, &antiVirusDisableNotify_, &fireWallOverride_,
                                  &fireWallDisableNotify_, &driverSigning_};
        bool typed = true;
        for (size_t i = 0; typed && i < 5; ++i) typed = ElementDword(package, i, *machine[i]);
        if (typed) ElementText(package, 5, startupFolderPath_);

        const size_t records = (package.GetCount() - kMachineElements) / kUserElements;
        for (size_t i = 0; i < records; ++i) {
            auto user = std::make_unique<ProtectedUserSystemSettings>();
            if (!user->LoadSettings(package,
                                    static_cast<DWORD>(kMachineElements + kUserElements * i))) {
                continue;
            }
            const std::wstring id = user->GetUserID();
            if (users_.emplace(id, user.get()).second) user.release();
        }
        result = 1;
    }
    VerifyUserSettingsExist();
    return result;
}

int ProtectedSystemSettings::SaveSettings() const {
    TRVUtilities::BinPackage package;
    package.AddDWORD(antiVirusOverride_);
    package.AddDWORD(antiVirusDisableNotify_);
    package.AddDWORD(fireWallOverride_);
    package.AddDWORD(fireWallDisableNotify_);
    package.AddDWORD(driverSigning_);
    package.AddStringW(startupFolderPath_);
    for (const auto& [id, user] : users_) user->SaveSettings(package);
    return package.SaveToRegistry(HKEY_LOCAL_MACHINE, kProductKey, kSettingsPackageValue);
}

int ProtectedSystemSettings::VerifyUserSettingsExist() {
    TRVUtilities::StringVector names;
    TRVUtilities::RegEnumSubKeys(HKEY_USERS, names);
    for (const auto& name : names) {
        // A user's classes hive belongs to the user hive of the same SID.
        if (name.find(L"Classes") == std::wstring::npos) AddUser(name);
    }
    return 1;
}

int ProtectedSystemSettings::RestoreFileExtensionType(int type, const std::wstring& name,
                                                      const std::wstring& userId,
                                                      const std::wstring& verb) const {
    HKEY root = nullptr;
    const std::wstring key = FileExtensionKey(name, userId, root);
    ProtectedExtension* protectedEntry = extensionSettings_.GetProtectedExtension(name);
    switch (type) {
        case FET_ASSOCIATION:
            // A user's own association hides the machine's: removing it is
            // what puts the protected association back in effect.
            if (root == HKEY_USERS) return DeleteDefaultValue(root, key);
            if (!protectedEntry) return 0;
            return WriteString(root, key, L"", protectedEntry->GetTarget());
        case FET_DEFAULT_VERB:
            return DeleteDefaultValue(root, key + L"\\shell");
        case FET_VERB_COMMAND: {
            if (verb.empty()) return 0;
            std::wstring command;
            if (!protectedEntry || !protectedEntry->GetVerbValue(verb, command)) return 0;
            return WriteString(root, key + L"\\shell\\" + verb + L"\\command", L"", command);
        }
        default:
            return 0;
    }
}

int ProtectedSystemSettings::RemoveFileExtensionType(int type, const std::wstring& name,
                                                     const std::wstring& userId,
                                                     const std::wstring& verb) const {
    HKEY root = nullptr;
    const std::wstring key = FileExtensionKey(name, userId, root);
    switch (type) {
        case FET_DEFAULT_VERB:
            return DeleteDefaultValue(root, key + L"\\shell");
        case FET_VERB_COMMAND:
            if (!IsSingleKeyName(verb) || !IsSingleKeyName(name)) return 0;
            return Registry().DeleteTree(root, key + L"\\shell\\" + verb) == ERROR_SUCCESS ? 1 : 0;
        default:
            return 0;
    }
}

// ---- Free functions ---------------------------------------------------------

int GetSystemSettingLocation(int type, HKEY* root, std::wstring* key, std::wstring* valueName) {
    if (root) *root = HKEY_LOCAL_MACHINE;
    if (type < SWT_DISABLE_REGISTRY_TOOLS || type > SWT_TESSIK_PROFILE) return 1;
    const SettingPlace* place = PlaceOf(type);
    if (key) *key = place->key;
    if (valueName) *valueName = place->valueName;
    return 1;
}

int IsUserSystemSetting(int type) {
    return type >= SWT_DISABLE_REGISTRY_TOOLS && type <= SWT_NO_DRIVE_TYPE_AUTORUN ? 1 : 0;
}

PellamResult RestoreSystemSetting(int settingKey) {
    return detail::Guarded([&] {
        VostrelDatabase* db = detail::Database();
        if (!db) return 0;
        SystemSettingResultTable row;
        if (!db->FindSystemSetting(settingKey, row) || row.GetRowCount() < 1) {
            detail::SetLastErrorText(L"Unable to locate system setting entry. Entry Key = " +
                                     detail::Decimal(settingKey));
            return 0;
        }
        const int type = row.GetType(0);
        const std::wstring userId = row.GetUserID(0);
        if (IsUserSystemSetting(type)) {
            // A policy a user has is removed from that user's own hive.
            std::wstring key, valueName;
            GetSystemSettingLocation(type, nullptr, &key, &valueName);
            const LONG status =
                userId.empty() ? ERROR_INVALID_PARAMETER
                               : detail::RemoveValue(HKEY_USERS, userId + L"\\" + key, valueName);
            if (status != ERROR_SUCCESS && status != ERROR_FILE_NOT_FOUND) {
                detail::SetLastErrorText(L"Unable to remove value.");
                return 0;
            }
            return 1;
        }
        // Any other setting gets its protected value written; one that has
        // none kept (or whose write fails) is not reported as restored.
        ProtectedSystemSettings settings;
        settings.LoadSettings();
        if (!settings.ApplySettingOfWatchType(type, userId)) {
            detail::SetLastErrorText(L"Unable to restore system setting. Entry Key = " +
                                     detail::Decimal(settingKey));
            return 0;
        }
        return 1;
    });
}

}  // namespace Pellam
