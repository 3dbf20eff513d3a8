#include "VostrelTessikControlSettings.h"

#include "ConsoleSecrets/ConsoleSecrets.h"
#include "TRVUtilities/Handles.h"
#include "TRVUtilities/Registry.h"

namespace VostrelControl {

void VostrelTessikControlSettings::InitProduct() {
    Init(L"Kelmar Verozaru", L"", L"Vostrel");
}

int VostrelTessikControlSettings::LoadSettings(HKEY key) {
    DWORD profile = 0;
    if (QueryRegistryDword(key, kProfileValue, profile)) tessikProfile_ = static_cast<int>(profile);
    std::wstring name;
    tarvoName_ = QueryRegistryString(key, kTarvoNameValue, name) ? name : std::wstring();
    DWORD access = 0;
    tarvoAccess_ = QueryRegistryDword(key, kTarvoAccessValue, access) && access == 1 ? 1 : 0;
    std::wstring uid;
    tarvoRegistered_ = QueryRegistryString(key, kTarvoUidValue, uid) && !uid.empty() ? 1 : 0;
    return 1;
}

int VostrelTessikControlSettings::SaveSettings(HKEY key) {
    const int profile = SetRegistryDword(key, kProfileValue, static_cast<DWORD>(tessikProfile_));
    const int access = SetRegistryDword(key, kTarvoAccessValue, tarvoAccess_ ? 1 : 0);
    return profile && access ? 1 : 0;
}

int VostrelTessikControlSettings::Save() {
    const std::wstring path = GetKeyPath();
    if (path.empty()) return 0;
    TRVUtilities::UniqueRegKey key;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                        KEY_SET_VALUE | KEY_WOW64_64KEY, nullptr, key.put(),
                        nullptr) != ERROR_SUCCESS)
        return 0;
    return SaveSettings(key.get());
}

void VostrelTessikControlSettings::RemoveTarvoAccount() {
    const std::wstring path = GetKeyPath();
    for (const wchar_t* name : {kTarvoUidValue, kTarvoNameValue, kTarvoAccessValue,
                              kTarvoLastUpdateTimeValue})
        TRVUtilities::DeleteRegistryValue(HKEY_LOCAL_MACHINE, path, name);
    tarvoName_.clear();
    tarvoAccess_ = 0;
    tarvoRegistered_ = 0;
}

}  // namespace VostrelControl
