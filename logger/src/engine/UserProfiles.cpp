#include "UserProfiles.h"

#include "RegistryNames.h"
#include "TRVUtilities/Handles.h"

int UserProfileMap::Load() {
    profiles_.clear();
    HKEY raw = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                      L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList", 0, KEY_READ,
                      &raw) != ERROR_SUCCESS)
        return 0;
    TRVUtilities::UniqueRegKey list(raw);
    ForEachSubkeyName(list.get(), [&](const std::wstring& sid) {
        HKEY hive = nullptr;
        uint32_t loaded =
            RegOpenKeyExW(HKEY_USERS, sid.c_str(), 0, KEY_READ, &hive) == ERROR_SUCCESS;
        TRVUtilities::UniqueRegKey close(hive);
        profiles_[sid] = loaded;
    });
    return 1;
}

std::wstring UserProfileMap::ProfileSidOf(const std::wstring& keyName) {
    size_t cut = keyName.find(L"_Classes");
    return cut == std::wstring::npos ? keyName : keyName.substr(0, cut);
}

int UserProfileMap::Find(const std::wstring& keyName, uint32_t* hiveLoaded) const {
    auto it = profiles_.find(ProfileSidOf(keyName));
    if (it == profiles_.end()) return 0;
    if (hiveLoaded) *hiveLoaded = it->second;
    return 1;
}
