#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/KeyPaths.h"

namespace {

using Segments = std::vector<std::wstring>;

Segments SegmentsOf(const KeyPath& path) {
    Segments out;
    for (int i = 0; i < path.GetSegmentCount(); ++i) out.push_back(path.GetSegment(i));
    return out;
}

}  // namespace

TEST(KeyPath, NativePathsParseToRootUserIdAndSegments) {
    struct Case {
        const wchar_t* path;
        unsigned wildcards;
        int result;
        unsigned root;
        const wchar_t* userId;
        Segments segments;
    };
    const Case cases[] = {
        {L"\\REGISTRY\\MACHINE\\SOFTWARE\\Microsoft", 0, 1, 1, L"", {L"SOFTWARE", L"Microsoft"}},
        {L"\\registry\\machine\\software\\x", 0, 1, 1, L"", {L"software", L"x"}},
        {L"\\REGISTRY\\USER\\S-1-5-21-1-2-3-1000\\Software\\Run", 0, 1, 2, L"S-1-5-21-1-2-3-1000",
         {L"Software", L"Run"}},
        {L"\\REGISTRY\\USER\\S-1-5-21-1-2-3-1000_Classes\\CLSID\\{x}", 0, 1, 3,
         L"S-1-5-21-1-2-3-1000", {L"CLSID", L"{x}"}},
        {L"\\registry\\user\\s-1-5-21-1-2-3-1000_classes\\.exe", 0, 1, 3, L"s-1-5-21-1-2-3-1000",
         {L".exe"}},
        {L"\\REGISTRY\\USER\\.DEFAULT\\Software", 0, 1, 2, L".DEFAULT", {L"Software"}},
        {L"\\REGISTRY\\USER\\S-1-5-18\\Software", 0, 1, 2, L"S-1-5-18", {L"Software"}},
        {L"\\REGISTRY\\USER\\S-1-5-19\\Software", 0, 1, 2, L"S-1-5-19", {L"Software"}},
        {L"\\REGISTRY\\USER\\S-1-5-20\\Software", 0, 1, 2, L"S-1-5-20", {L"Software"}},
        {L"\\REGISTRY\\USER\\S-1-5-18_Classes\\x", 0, 1, 3, L"S-1-5-18", {L"x"}},
        // A service SID is no user hive: its keys are never watched.
        {L"\\REGISTRY\\USER\\S-1-5-80-1-2-3-4-5\\Software", 0, 1, 4, L"S-1-5-80-1-2-3-4-5",
         {L"Software"}},
        {L"\\REGISTRY\\USER\\S-1-5-21-1-2-3-1000_Other\\x", 0, 1, 4, L"S-1-5-21-1-2-3-1000_Other",
         {L"x"}},
        // An empty user id stands for every user only in a pattern.
        {L"\\REGISTRY\\USER\\\\Software", 1, 1, 2, L"", {L"Software"}},
        {L"\\REGISTRY\\USER\\\\Software", 0, 1, 4, L"", {L"Software"}},
        // Empty pieces between separators are segments.
        {L"\\REGISTRY\\MACHINE\\A\\\\B", 0, 1, 1, L"", {L"A", L"", L"B"}},
        // No key below the hive, or a trailing separator: 0.
        {L"\\REGISTRY\\USER\\S-1-5-21-1-2-3-1000", 0, 0, 0, L"", {}},
        {L"\\REGISTRY\\USER\\", 0, 0, 0, L"", {}},
        {L"\\REGISTRY\\MACHINE\\SOFTWARE\\", 0, 0, 1, L"", {L"SOFTWARE"}},
        {L"\\REGISTRY\\MACHINE\\", 0, 0, 1, L"", {}},
        {L"\\REGISTRY\\MACHINE", 0, 0, 1, L"", {}},
        // Other roots and names that only start like a hive.
        {L"\\REGISTRY\\MACHINEX\\SOFTWARE", 0, 0, 0, L"", {}},
        {L"\\REGISTRY\\USERS\\S-1-5-18\\x", 0, 0, 0, L"", {}},
        {L"\\REGISTRY\\A\\B", 0, 0, 0, L"", {}},
        {L"\\Device\\HarddiskVolume1\\x", 0, 0, 0, L"", {}},
        {L"", 0, 0, 0, L"", {}},
    };
    for (const Case& c : cases) {
        KeyPath path;
        // A parse starts from nothing, whatever the object held.
        path.SetPath(KEY_ROOT_USER, L"stale", L"old\\segments", 1);
        EXPECT_EQ(path.ParseNativePath(c.path, c.wildcards), c.result) << c.path;
        EXPECT_EQ(path.GetRoot(), c.root) << c.path;
        EXPECT_EQ(path.GetUserId(), c.userId) << c.path;
        EXPECT_EQ(SegmentsOf(path), c.segments) << c.path;
        EXPECT_EQ(path.GetAllowWildcards(), c.wildcards) << c.path;
    }
}

TEST(KeyPath, SetPathSplitsAtEverySeparator) {
    struct Case {
        const wchar_t* text;
        Segments segments;
    };
    const Case cases[] = {
        {L"SOFTWARE\\*\\Run", {L"SOFTWARE", L"*", L"Run"}},
        {L"\\SOFTWARE", {L"", L"SOFTWARE"}},
        {L"\\\\SOFTWARE", {L"", L"", L"SOFTWARE"}},
        {L"SOFTWARE\\", {L"SOFTWARE"}},
        {L"A\\\\B\\", {L"A", L"", L"B"}},
        {L"", {}},
    };
    for (const Case& c : cases) {
        KeyPath path;
        EXPECT_EQ(path.SetPath(KEY_ROOT_MACHINE, c.text, 1), 1);
        EXPECT_EQ(SegmentsOf(path), c.segments) << c.text;
        EXPECT_EQ(path.GetRoot(), 1u);
        EXPECT_EQ(path.GetAllowWildcards(), 1u);
    }
    KeyPath user;
    user.SetPath(KEY_ROOT_USER_CLASSES, L"S-1-5-18", L"x", 0);
    EXPECT_EQ(user.GetUserId(), L"S-1-5-18");
    EXPECT_EQ(user.GetAllowWildcards(), 0u);
}

TEST(KeyPath, ToStringNamesTheRootHive) {
    struct Case {
        unsigned root;
        const wchar_t* userId;
        const wchar_t* path;
        const wchar_t* withRoot;
        const wchar_t* withoutRoot;
    };
    const Case cases[] = {
        {1, L"", L"SOFTWARE\\Microsoft", L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft", L"SOFTWARE\\Microsoft"},
        {2, L"S-1-5-18", L"Software", L"HKEY_USERS\\S-1-5-18\\Software", L"Software"},
        {3, L"S-1-5-21-1-2-3-1000", L"Software", L"HKEY_USERS\\S-1-5-21-1-2-3-1000_Classes\\Software",
         L"Software"},
        {4, L"S-1-5-80-1", L"Software\\x", L"\\Software\\x", L"Software\\x"},
        {0, L"", L"a\\b", L"\\a\\b", L"a\\b"},
        {1, L"", L"", L"HKEY_LOCAL_MACHINE\\", L""},
    };
    for (const Case& c : cases) {
        KeyPath path;
        path.SetPath(c.root, c.userId, c.path, 0);
        EXPECT_EQ(path.ToString(1), c.withRoot);
        EXPECT_EQ(path.ToString(0), c.withoutRoot);
    }
    KeyPath parsed;
    parsed.ParseNativePath(L"\\REGISTRY\\USER\\S-1-5-80-1-2\\Software\\x", 0);
    EXPECT_EQ(parsed.ToString(1), L"\\Software\\x");
}

TEST(KeyPath, SegmentsOutsideThePathAreEmpty) {
    KeyPath path;
    path.SetPath(KEY_ROOT_MACHINE, L"A\\B", 0);
    EXPECT_EQ(path.GetSegment(-1), L"");
    EXPECT_EQ(path.GetSegment(2), L"");
    EXPECT_EQ(path.GetLastSegment(), L"B");
    KeyPath empty;
    EXPECT_EQ(empty.GetSegmentCount(), 0);
    EXPECT_EQ(empty.GetLastSegment(), L"");
    EXPECT_EQ(empty.GetRoot(), 0u);
}

TEST(KeyPath, SubPathTakesAnInclusiveRangeAndDropsRootAndUser) {
    KeyPath path;
    path.SetPath(KEY_ROOT_USER, L"S-1-5-18", L"SYSTEM\\ControlSet001\\Services\\x", 1);
    struct Case {
        int first, last;
        Segments segments;
    };
    const Case cases[] = {
        {0, 2, {L"SYSTEM", L"ControlSet001", L"Services"}},
        {1, 1, {L"ControlSet001"}},
        {2, 10, {L"Services", L"x"}},
        {3, 3, {L"x"}},
        {2, 1, {}},
        {-1, 2, {}},
        {0, -1, {}},
        {4, 5, {}},
    };
    for (const Case& c : cases) {
        const KeyPath sub = path.SubPath(c.first, c.last);
        EXPECT_EQ(SegmentsOf(sub), c.segments) << c.first << ".." << c.last;
        EXPECT_EQ(sub.GetRoot(), 0u);
        EXPECT_EQ(sub.GetUserId(), L"");
        EXPECT_EQ(sub.GetAllowWildcards(), 0u);
    }
}

TEST(KeyPath, HiveHandlesGiveTheirRoot) {
    EXPECT_EQ(KeyRootOfHive(HKEY_LOCAL_MACHINE), 1u);
    EXPECT_EQ(KeyRootOfHive(HKEY_USERS), 2u);
    EXPECT_EQ(KeyRootOfHive(HKEY_CURRENT_USER), 0u);
    EXPECT_EQ(KeyRootOfHive(HKEY_CLASSES_ROOT), 0u);
    EXPECT_EQ(KeyRootOfHive(nullptr), 0u);
}
