#pragma once
// The protected system settings: the accepted value of every watched Windows
// setting (policy switches, the AutoRun mask, the security-center overrides,
// driver signing, the Startup folders), machine-wide and per user hive. All
// of them are kept in one REG_BINARY value under the product key; a
// protected value is written back into the registry on request, and so are
// the protected file-extension associations and verb commands.

#include <windows.h>

#include <map>
#include <string>

#include "Pellam/Pellam.h"
#include "Pellam/ProtectedExtensions.h"

namespace TRVUtilities {
class BinPackage;
}

namespace Pellam {

// The value holding the settings package, under kProductKey in HKLM.
constexpr const wchar_t* kSettingsPackageValue = L"{D68CCC0C-E11D-478c-8F25-7DD494F75000}";
constexpr const wchar_t* kProductKey = L"SOFTWARE\\Kelmar Verozaru\\Vostrel";

// The protected values of one user hive (a subkey of HKEY_USERS).
class PELLAM_API ProtectedUserSystemSettings {
public:
    ProtectedUserSystemSettings() = default;
    ProtectedUserSystemSettings(const ProtectedUserSystemSettings&) = default;
    ProtectedUserSystemSettings& operator=(const ProtectedUserSystemSettings&) = default;
    ~ProtectedUserSystemSettings() = default;

    const std::wstring& GetUserID() const { return userId_; }
    void SetUserID(const std::wstring& value) { userId_ = value; }
    DWORD GetDisableRegistryTools() const { return values_[0]; }
    void SetDisableRegistryTools(DWORD value) { values_[0] = value; }
    DWORD GetDisableTaskManager() const { return values_[1]; }
    void SetDisableTaskManager(DWORD value) { values_[1] = value; }
    DWORD GetDisableRunCommand() const { return values_[2]; }
    void SetDisableRunCommand(DWORD value) { values_[2] = value; }
    DWORD GetDisableDisplayInControlPanel() const { return values_[3]; }
    void SetDisableDisplayInControlPanel(DWORD value) { values_[3] = value; }
    DWORD GetDisableBackgroundTab() const { return values_[4]; }
    void SetDisableBackgroundTab(DWORD value) { values_[4] = value; }
    DWORD GetDisableScreenSaverTab() const { return values_[5]; }
    void SetDisableScreenSaverTab(DWORD value) { values_[5] = value; }
    DWORD GetDisableAppearanceTab() const { return values_[6]; }
    void SetDisableAppearanceTab(DWORD value) { values_[6] = value; }
    DWORD GetDisableSettingsTab() const { return values_[7]; }
    void SetDisableSettingsTab(DWORD value) { values_[7] = value; }
    DWORD GetNoDriveTypeAutoRun() const { return values_[8]; }
    void SetNoDriveTypeAutoRun(DWORD value) { values_[8] = value; }
    DWORD GetDriverSigning() const { return values_[9]; }
    void SetDriverSigning(DWORD value) { values_[9] = value; }
    const std::wstring& GetStartupFolderPath() const { return startupFolderPath_; }
    void SetStartupFolderPath(const std::wstring& value) { startupFolderPath_ = value; }

    // Types 1-9 and 16 (SystemWatchType): 1 with the value; else 0, value untouched.
    int GetSettingOfWatchType(int type, DWORD& value) const;
    // Types 1-9 and 16; others are ignored.
    void SetSettingOfWatchType(int type, DWORD value);
    // Writes the setting into this user's hive (types 1-8 delete the value
    // for 0); 1 when written or deleted, 0 for another type or a failed write.
    int ApplySettingOfWatchType(int type) const;

    // Reads the user id, the ten values and the Startup path from elements
    // first to first + 11; 0 at the first element of another type (what was
    // read before stays).
    int LoadSettings(const TRVUtilities::BinPackage& package, DWORD first);
    // Appends those twelve elements.
    int SaveSettings(TRVUtilities::BinPackage& package) const;

private:
    std::wstring userId_;
    // In package order: registry tools, task manager, Run command, display
    // in control panel, background, screen saver, appearance and settings
    // tabs, the AutoRun mask, driver signing.
    DWORD values_[10] = {0, 0, 0, 0, 0, 0, 0, 0, 145, 0};
    std::wstring startupFolderPath_;
};

using ProtectedUserSettingsMap = std::map<std::wstring, ProtectedUserSystemSettings*>;

// The machine's protected values, one object per user hive and the
// protected file extensions. Each object owns its per-user objects; a copy
// gets copies of them, so none is deleted twice.
class PELLAM_API ProtectedSystemSettings {
public:
    ProtectedSystemSettings() = default;
    ProtectedSystemSettings(const ProtectedSystemSettings& other);
    ProtectedSystemSettings& operator=(const ProtectedSystemSettings& other);
    ~ProtectedSystemSettings();

    DWORD GetAntiVirusOverride() const { return antiVirusOverride_; }
    void SetAntiVirusOverride(DWORD value) { antiVirusOverride_ = value; }
    DWORD GetAntiVirusDisableNotify() const { return antiVirusDisableNotify_; }
    void SetAntiVirusDisableNotify(DWORD value) { antiVirusDisableNotify_ = value; }
    DWORD GetFireWallOverride() const { return fireWallOverride_; }
    void SetFireWallOverride(DWORD value) { fireWallOverride_ = value; }
    DWORD GetFireWallDisableNotify() const { return fireWallDisableNotify_; }
    void SetFireWallDisableNotify(DWORD value) { fireWallDisableNotify_ = value; }
    DWORD GetDriverSigning() const { return driverSigning_; }
    void SetDriverSigning(DWORD value) { driverSigning_ = value; }
    const std::wstring& GetStartupFolderPath() const { return startupFolderPath_; }
    void SetStartupFolderPath(const std::wstring& value) { startupFolderPath_ = value; }
    ProtectedExtensionSettings* GetProtectedExtensionSettings() { return &extensionSettings_; }
    const ProtectedUserSettingsMap& GetUsers() const { return users_; }

    // The object of that user id (exact, letter case included), or null.
    ProtectedUserSystemSettings* GetProtectedUserSettings(const std::wstring& userId) const;
    // Adds an object with the initial values unless the id has one.
    void AddUser(const std::wstring& userId);
    void RemoveUser(const std::wstring& userId);

    int GetSettingOfWatchType(int type, const std::wstring& userId, DWORD& value) const;
    void SetSettingOfWatchType(int type, const std::wstring& userId, DWORD value);
    // Writes the protected value of the setting: machine settings into HKLM,
    // per-user ones into that user's hive. 1 when written (or deleted).
    int ApplySettingOfWatchType(int type, const std::wstring& userId) const;

    // Reads the package value (0 and no field changed when it is missing or
    // too short), then adds an object for every user hive that has none.
    int LoadSettings();
    // Writes the package value; 0 when the product key is missing or the
    // write fails.
    int SaveSettings() const;

    // Writes the protected association or verb command back (FileExtenstionType
    // type; name, userId and verb of the FileExtension row); 1 when written.
    int RestoreFileExtensionType(int type, const std::wstring& name, const std::wstring& userId,
                                 const std::wstring& verb) const;
    // Deletes an injected default verb or verb; 1 when deleted.
    int RemoveFileExtensionType(int type, const std::wstring& name, const std::wstring& userId,
                                const std::wstring& verb) const;

protected:
    // Adds an object for every HKEY_USERS subkey whose name does not hold
    // "Classes"; 1 when the subkeys could be listed.
    int VerifyUserSettingsExist();

private:
    void ClearUsers();

    DWORD antiVirusOverride_ = 0;
    DWORD antiVirusDisableNotify_ = 0;
    DWORD fireWallOverride_ = 0;
    DWORD fireWallDisableNotify_ = 0;
    DWORD driverSigning_ = 0;
    std::wstring startupFolderPath_;
    ProtectedUserSettingsMap users_;
    ProtectedExtensionSettings extensionSettings_;
};

// Where a setting of types 1 to 14 lives (HKLM, key, value name); other types
// only set the root. Each out-parameter may be null. Always 1.
PELLAM_API int GetSystemSettingLocation(int type, HKEY* root, std::wstring* key,
                                        std::wstring* valueName);
// Types 1 to 9: the settings kept per user.
PELLAM_API int IsUserSystemSetting(int type);

// Reverts the setting of a SystemSetting row (by KEY) to its protected state:
// a per-user policy value is removed from that user's hive; any other
// setting gets its protected value written. A PellamResult.
PELLAM_API PellamResult RestoreSystemSetting(int settingKey);

}  // namespace Pellam
