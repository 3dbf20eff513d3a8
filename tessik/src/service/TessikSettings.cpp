#include "TessikSettings.h"

#include "TRVUtilities/Handles.h"
#include "TRVUtilities/ServerAddress.h"

VostrelTessikSettings::VostrelTessikSettings()
    : zprPrimaryHost_(kDefaultZprPrimaryHost),
      zprPrimaryPath_(kZprPath),
      zprBackupHost_(kDefaultZprBackupHost),
      zprBackupPath_(kZprPath),
      tarvoHost_(kDefaultTarvoHost),
      tarvoPath_(kTarvoPath) {}

VostrelTessikSettings::~VostrelTessikSettings() = default;

void VostrelTessikSettings::InitProduct() {
    Init(L"Kelmar Verozaru", L"", L"Vostrel");
}

int VostrelTessikSettings::LoadSettings(HKEY key) {
    DWORD profile = 0;
    if (QueryRegistryDword(key, kProfileValue, profile)) tessikProfile_ = static_cast<int>(profile);
    zprPrimaryHost_ = TRVUtilities::ReadServerHost(TRVUtilities::ServerValue::RatingPrimary,
                                                   kDefaultZprPrimaryHost);
    zprBackupHost_ = TRVUtilities::ReadServerHost(TRVUtilities::ServerValue::RatingBackup,
                                                  kDefaultZprBackupHost);
    tarvoHost_ = TRVUtilities::ReadServerHost(TRVUtilities::ServerValue::Console, kDefaultTarvoHost);
    return 1;
}

int VostrelTessikSettings::SaveSettings(HKEY key) {
    return SetRegistryDword(key, kProfileValue, static_cast<DWORD>(tessikProfile_));
}

std::wstring VostrelTessikSettings::GetQuarantineFolder() const {
    return GetProgramPath() + L"\\" + kQuarantineFolderName;
}

namespace {

TRVUtilities::UniqueRegKey OpenSettingsKey(const std::wstring& path, REGSAM access) {
    HKEY key = nullptr;
    if (path.empty() || ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0,
                                        access | KEY_WOW64_64KEY, &key) != ERROR_SUCCESS)
        return TRVUtilities::UniqueRegKey();
    return TRVUtilities::UniqueRegKey(key);
}

}  // namespace

int VostrelTessikSettings::ReadLastChangeEventKey(int& key) const {
    TRVUtilities::UniqueRegKey settingsKey = OpenSettingsKey(GetKeyPath(), KEY_QUERY_VALUE);
    if (!settingsKey) return 0;
    DWORD type = 0, value = 0, size = sizeof(value);
    if (::RegQueryValueExW(settingsKey.get(), kLastChangeEventKeyValue, nullptr, &type,
                           reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
        type != REG_DWORD || size != sizeof(value))
        return 0;
    key = static_cast<int>(value);
    return 1;
}

int VostrelTessikSettings::WriteLastChangeEventKey(int key) const {
    TRVUtilities::UniqueRegKey settingsKey = OpenSettingsKey(GetKeyPath(), KEY_SET_VALUE);
    if (!settingsKey) return 0;
    return SetRegistryDword(settingsKey.get(), kLastChangeEventKeyValue, static_cast<DWORD>(key));
}
