// The profile map and the control-set list against the prefix's registry.

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>

#include "engine/ControlSets.h"
#include "engine/Engine.h"
#include "engine/UserProfiles.h"

namespace {

const wchar_t kProfileList[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";

// A subkey created for one test and removed again.
class ScopedKey {
public:
    ScopedKey(HKEY root, const std::wstring& path) : root_(root), path_(path) {
        HKEY key = nullptr;
        ok_ = RegCreateKeyExW(root, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr) == ERROR_SUCCESS;
        if (key) RegCloseKey(key);
    }
    ~ScopedKey() { RegDeleteKeyW(root_, path_.c_str()); }
    bool ok() const { return ok_; }

private:
    HKEY root_;
    std::wstring path_;
    bool ok_ = false;
};

std::wstring CurrentUserSid() {
    // The profile whose hive is loaded and whose folder is this user's.
    HKEY key = nullptr;
    std::wstring found;
    if (RegOpenKeyExW(HKEY_USERS, L"", 0, KEY_READ, &key) != ERROR_SUCCESS) return found;
    wchar_t name[261];
    for (DWORD i = 0;; ++i) {
        DWORD length = 261;
        if (RegEnumKeyExW(key, i, name, &length, nullptr, nullptr, nullptr, nullptr) !=
            ERROR_SUCCESS)
            break;
        std::wstring n(name, length);
        if (n.rfind(L"S-1-5-21-", 0) == 0 && n.find(L"_Classes") == std::wstring::npos) found = n;
    }
    RegCloseKey(key);
    return found;
}

}  // namespace

TEST(UserProfiles, ListsThePrefixUsersAndFindsClassesHives) {
    std::wstring user = CurrentUserSid();
    ASSERT_FALSE(user.empty());
    // A profile whose hive is not loaded (its user is not logged on).
    ScopedKey absent(HKEY_LOCAL_MACHINE, std::wstring(kProfileList) + L"\\S-1-5-21-1-2-3-1000");
    ASSERT_TRUE(absent.ok());

    UserProfileMap map;
    map.Insert(L"stale", 1);
    ASSERT_EQ(map.Load(), 1);
    EXPECT_EQ(map.Find(L"stale"), 0) << "Load starts from an empty map";

    uint32_t loaded = 7;
    ASSERT_EQ(map.Find(user, &loaded), 1);
    EXPECT_EQ(loaded, 1u);
    loaded = 7;
    ASSERT_EQ(map.Find(user + L"_Classes", &loaded), 1);
    EXPECT_EQ(loaded, 1u);
    ASSERT_EQ(map.Find(L"S-1-5-21-1-2-3-1000_Classes", &loaded), 1);
    EXPECT_EQ(loaded, 0u);
    EXPECT_EQ(map.Find(L"S-1-5-21-1-2-3-1000"), 1);  // no flag wanted
    loaded = 7;
    EXPECT_EQ(map.Find(L"S-1-5-21-9-9-9-1000", &loaded), 0);
    EXPECT_EQ(loaded, 7u);
    EXPECT_EQ(map.Find(L".DEFAULT"), 0);
}

TEST(UserProfiles, SidOfAHiveKeyName) {
    const std::pair<std::wstring, std::wstring> rows[] = {
        {L"S-1-5-21-1-2-3-1000_Classes", L"S-1-5-21-1-2-3-1000"},
        {L"S-1-5-21-1-2-3-1000", L"S-1-5-21-1-2-3-1000"},
        {L"S-1-5-18_Classes_Classes", L"S-1-5-18"},
        {L"_Classes", L""},
        {L"S-1-5-21-1-2-3-1000_classes", L"S-1-5-21-1-2-3-1000_classes"},  // exact spelling only
    };
    for (const auto& [name, sid] : rows) EXPECT_EQ(UserProfileMap::ProfileSidOf(name), sid);
}

TEST(ControlSets, NameTest) {
    const std::pair<const wchar_t*, int> rows[] = {
        {L"ControlSet001", 1},    {L"ControlSet", 1},
        {L"ControlSetBackup", 1}, {L"CurrentControlSet", 0},
        {L"controlset001", 0},    {L"CONTROLSET002", 0},
        {L"ControlSe", 0},        {L"", 0},
        {L"Select", 0},
    };
    for (const auto& [name, expected] : rows) {
        SCOPED_TRACE(testing::PrintToString(std::wstring(name)));
        EXPECT_EQ(IsControlSetName(name), expected);
    }
}

TEST(ControlSets, FollowsCreatedKeysNeverCurrentControlSet) {
    // A run that crashed inside this test left its keys: they go first.
    // Control sets other tests made are no business of this one: only what
    // it adds is counted.
    for (const wchar_t* name : {L"SYSTEM\\ControlSet097", L"SYSTEM\\ControlSet098",
                                L"SYSTEM\\controlSet099"})
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, name);
    ControlSetList before;
    ASSERT_EQ(AppendControlSets(before), 1);
    EXPECT_EQ(std::count(before.begin(), before.end(), L"CurrentControlSet"), 0);
    for (const std::wstring& name : before) EXPECT_EQ(IsControlSetName(name), 1) << name.size();

    {
        ScopedKey a(HKEY_LOCAL_MACHINE, L"SYSTEM\\ControlSet097");
        ScopedKey b(HKEY_LOCAL_MACHINE, L"SYSTEM\\ControlSet098");
        ScopedKey wrongCase(HKEY_LOCAL_MACHINE, L"SYSTEM\\controlSet099");
        ASSERT_TRUE(a.ok() && b.ok() && wrongCase.ok());
        LoadPointEngine engine;
        ASSERT_EQ(engine.LoadControlSets(), 1);
        ASSERT_EQ(engine.LoadControlSets(), 1);  // appends again: the list is not cleared
        const ControlSetList& sets = engine.GetControlSets();
        EXPECT_EQ(sets.size(), 2 * (before.size() + 2));
        EXPECT_EQ(std::count(sets.begin(), sets.end(), L"ControlSet097"), 2);
        EXPECT_EQ(std::count(sets.begin(), sets.end(), L"ControlSet098"), 2);
        EXPECT_EQ(std::count(sets.begin(), sets.end(), L"controlSet099"), 0);
        auto first97 = std::find(sets.begin(), sets.end(), L"ControlSet097");
        EXPECT_EQ(*std::next(first97), L"ControlSet098") << "enumeration order";
    }
    ControlSetList after;
    AppendControlSets(after);
    EXPECT_EQ(after, before);
}
