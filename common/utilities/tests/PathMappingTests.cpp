#include "TRVUtilities/PathMapping.h"

#include "TRVUtilities/Environment.h"

#include <gtest/gtest.h>
#include <shlobj.h>

#include <climits>
#include <string>
#include <vector>

using namespace TRVUtilities;

namespace {

struct TextCase {
    std::wstring input;
    std::wstring expected;
};

}  // namespace

TEST(SystemDrivePaths, MapsPathsOntoAnotherDrive) {
    const std::vector<TextCase> cases = {
        {L"%SystemRoot%\\System32\\x.exe", L"E:\\Windows\\System32\\x.exe"},
        {L"%windir%\\x.exe", L"E:\\Windows\\x.exe"},
        {L"%SYSTEMDRIVE%\\boot.ini", L"E:\\boot.ini"},
        {L"%ProgramFiles%\\App\\a.exe", L"E:\\Program Files\\App\\a.exe"},
        {L"%ProgramW6432%\\App", L"E:\\Program Files\\App"},
        {L"%ProgramFiles(x86)%\\App", L"E:\\Program Files (x86)\\App"},
        {L"%TEMP%\\x", L""},
        {L"C:\\%windir%\\x", L""},
        {L"%windir\\x.exe", L""},
        {L"C:\\Tools\\x.exe", L"E:\\Tools\\x.exe"},
        {L"\"C:\\x\"", L"E:\\x"},
        {L"\"C:\\x", L""},
        {L"\"", L""},
        {L"X.DLL", L"X.DLL"},
        {L"x.dll", L"E:\\Windows\\System32\\x.dll"},
        {L"\"x.dll\"", L"E:\\Windows\\System32\\x.dll"},
        {L"x.exe", L"x.exe"},
        {L"dll", L"dll"},
        {L"\\Windows\\notepad.exe", L"E:\\Windows\\notepad.exe"},
        {L"Windows\\notepad.exe", L"E:\\Windows\\notepad.exe"},
        {L"C:", L"C:"},
        {L"", L""},
    };
    for (const wchar_t* root : {L"E:", L"E:\\"}) {
        TRVSystemDrivePaths paths(root);
        EXPECT_EQ(paths.GetSystemFolder(), L"E:\\Windows\\System32");
        for (const auto& c : cases) EXPECT_EQ(paths.MapPath(c.input), c.expected) << c.input;
    }
}

TEST(SystemDrivePaths, DefaultRootIsTheRunningSystemsDrive) {
    std::wstring windows = GetSpecialFolder(CSIDL_WINDOWS);
    ASSERT_GT(windows.size(), 3u);
    std::wstring drive = windows.substr(0, 2);
    EXPECT_EQ(GetSystemDriveRoot(), drive);
    TRVSystemDrivePaths paths;
    EXPECT_EQ(paths.GetRoot(), drive);
    EXPECT_EQ(paths.MapPath(L"%SystemRoot%\\notepad.exe"), drive + L"\\Windows\\notepad.exe");
}

TEST(PathParts, SplitJoinAndReplace) {
    struct Case {
        std::wstring path;
        std::vector<std::wstring> parts;
        std::wstring joined;
    };
    const std::vector<Case> cases = {
        {L"\\\\server\\share\\x", {L"", L"", L"server", L"share", L"x"}, L"\\server\\share\\x"},
        {L"C:\\\\x", {L"C:", L"", L"x"}, L"C:\\x"},
        {L"C:/Program Files/a.exe",
         {L"C:", L"Program Files", L"a.exe"},
         L"C:\\Program Files\\a.exe"},
        {L"a\\", {L"a", L""}, L"a"},
        {L"", {L""}, L""},
    };
    for (const auto& c : cases) {
        TRVPathParts parts(c.path);
        ASSERT_EQ(parts.GetCount(), c.parts.size()) << c.path;
        for (size_t i = 0; i < c.parts.size(); ++i) EXPECT_EQ(parts.GetPart(i), c.parts[i]);
        EXPECT_EQ(parts.Join(), c.joined) << c.path;
    }

    TRVPathParts parts(L"C:\\Users\\ann\\AppData");
    EXPECT_EQ(parts.SetPart(2, L"bob"), 1);
    EXPECT_EQ(parts.Join(), L"C:\\Users\\bob\\AppData");
    EXPECT_EQ(parts.GetPart(4), L"");
    EXPECT_EQ(parts.SetPart(4, L"x"), 0);
    EXPECT_EQ(parts.Join(), L"C:\\Users\\bob\\AppData");
    parts.Split(L"D:\\y");
    EXPECT_EQ(parts.GetCount(), 2u) << "Split replaces the components";
    EXPECT_EQ(TRVPathParts().GetCount(), 0u);
    EXPECT_EQ(TRVPathParts().Join(), L"");
}

TEST(ResourceReference, Parse) {
    struct Case {
        std::wstring text;
        int result;
        std::wstring file;
        int number;
    };
    const std::vector<Case> cases = {
        {L"@%SystemRoot%\\system32\\shell32.dll,-100", 1, L"%SystemRoot%\\system32\\shell32.dll",
         100},
        {L"@file.dll,-5,x", 1, L"file.dll", 5},
        {L"@file.dll,7", 1, L"file.dll", -7},
        {L"@file.dll, -12abc", 1, L"file.dll", 12},
        {L"@file.dll,", 1, L"file.dll", 0},
        {L"@file.dll,-2147483648", 1, L"file.dll", INT_MIN},
        {L"@file.dll", 0, L"kept", 99},
        {L"file.dll,-5", 0, L"kept", 99},
        {L"", 0, L"kept", 99},
    };
    for (const auto& c : cases) {
        std::wstring file = L"kept";
        int number = 99;
        EXPECT_EQ(ParseResourceReference(c.text, file, number), c.result) << c.text;
        EXPECT_EQ(file, c.file) << c.text;
        EXPECT_EQ(number, c.number) << c.text;
    }
}

TEST(VersionText, CompareNumerically) {
    struct Case {
        std::wstring a, b;
        int sign;
    };
    const std::vector<Case> cases = {
        {L"1.2", L"1.2.0", 0},
        {L"1.10", L"1.9", 1},
        {L"2.0", L"10.0", -1},
        {L"", L"", 0},
        {L"1.x", L"1.0", 0},
        {L"1.2.3.4", L"1.2.3.5", -1},
        {L"3", L"2.99", 1},
        {L"", L"0.0.0", 0},
        {L"01.002", L"1.2", 0},
        {L"-1", L"0", -1},
        {L"2147483647", L"-2147483648", 1},
    };
    for (const auto& c : cases) {
        int result = CompareVersionText(c.a, c.b);
        EXPECT_EQ((result > 0) - (result < 0), c.sign) << c.a << L" vs " << c.b;
    }
    EXPECT_EQ(CompareVersionText(L"2.0", L"10.0"), -8);
    EXPECT_EQ(CompareVersionText(L"1.10", L"1.9"), 1);
}
