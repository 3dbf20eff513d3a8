#pragma once
// The user profiles of the machine (ProfileList) and whether each one's hive
// is loaded under HKEY_USERS; rebuilt from the registry by every full scan.

#include <windows.h>

#include <cstdint>
#include <map>
#include <string>

class UserProfileMap {
public:
    // Clears the map and fills it from HKLM ...\ProfileList; 0 (map empty)
    // when that key cannot be opened.
    int Load();
    // keyName: a SID, or a SID followed by "_Classes" (a user's classes
    // hive). 1 when the profile is known; hiveLoaded (when given) receives
    // its flag.
    int Find(const std::wstring& keyName, uint32_t* hiveLoaded = nullptr) const;

    void Insert(const std::wstring& sid, uint32_t hiveLoaded) { profiles_[sid] = hiveLoaded; }
    const std::map<std::wstring, uint32_t>& GetProfiles() const { return profiles_; }

    // The SID part of a hive key name: cut at the first "_Classes".
    static std::wstring ProfileSidOf(const std::wstring& keyName);

private:
    std::map<std::wstring, uint32_t> profiles_;
};
