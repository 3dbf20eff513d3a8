#include <gtest/gtest.h>

#include "testsupport/TestSupport.h"

using namespace testsupport;

TEST(TempDir, IsCreatedAndRemovedWithItsContents) {
    std::wstring path;
    {
        TempDir dir;
        path = dir.Path();
        ASSERT_NE(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
        CreateDirectoryW((dir / L"sub").c_str(), nullptr);
        ASSERT_TRUE(WriteFileBytes(dir / L"sub\\f.bin", std::string("a\0b", 3)));
        EXPECT_EQ(ReadFileBytes(dir / L"sub\\f.bin"), std::string("a\0b", 3));
    }
    EXPECT_EQ(GetFileAttributesW(path.c_str()), INVALID_FILE_ATTRIBUTES);
}

TEST(TempRegKey, IsCreatedAndRemovedWithItsSubtree) {
    std::wstring sub;
    {
        TempRegKey key;
        sub = key.SubPath();
        ASSERT_NE(key.Key(), nullptr);
        HKEY child = nullptr;
        ASSERT_EQ(RegCreateKeyExW(key.Key(), L"a\\b", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                                  &child, nullptr),
                  ERROR_SUCCESS);
        RegCloseKey(child);
    }
    HKEY probe = nullptr;
    EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, sub.c_str(), 0, KEY_READ, &probe),
              ERROR_FILE_NOT_FOUND);
}

TEST(RunProgram, ReportsExitCodeAndOutput) {
    std::wstring child = L"\"" + ProgramDir() + L"\\testsupport_child.exe\"";
    std::string out;
    EXPECT_EQ(RunProgram(child + L" 7 hello world", 60000, &out), 7);
    EXPECT_EQ(out.find("hello"), 0u) << out;
    EXPECT_NE(out.find("world"), std::string::npos);
    EXPECT_EQ(RunProgram(L"\"" + ProgramDir() + L"\\no-such-program.exe\""), -1);
}
