// The platform's file-protection query. Wine's is a stub that protects
// nothing, so its answer here is no, also for a file of the system folder.

#include <gtest/gtest.h>
#include <shlobj.h>

#include "evaluation/FileProtection.h"

TEST(FileProtection, PlatformQueryAnswersNoUnderWine) {
    wchar_t system[MAX_PATH] = {};
    ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, system, CSIDL_SYSTEM, FALSE));
    IFileProtectionQuery& query = SystemFileProtection();
    EXPECT_EQ(query.IsFileProtected(std::wstring(system) + L"\\kernel32.dll"), 0);
    EXPECT_EQ(query.IsFileProtected(L""), 0);
    EXPECT_EQ(&query, &SystemFileProtection());
}
