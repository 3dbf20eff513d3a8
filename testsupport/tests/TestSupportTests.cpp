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

TEST(KeyKeptAside, PutsBackTheTreeAsItWasOrRemovesAKeyThatWasNot) {
    const std::wstring path = L"SOFTWARE\\VostrelTests\\" + UniqueName(L"kept");
    auto dword = [&](const std::wstring& key, const wchar_t* name) {
        DWORD value = 0, size = sizeof(value);
        if (RegGetValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, RRF_RT_REG_DWORD, nullptr, &value,
                         &size) != ERROR_SUCCESS)
            return -1;
        return static_cast<int>(value);
    };
    auto set = [&](const std::wstring& key, const wchar_t* name, DWORD value) {
        return RegSetKeyValueW(HKEY_LOCAL_MACHINE, key.c_str(), name, REG_DWORD, &value,
                               sizeof(value));
    };
    ASSERT_EQ(ERROR_SUCCESS, set(path + L"\\sub", L"deep", 7));
    ASSERT_EQ(ERROR_SUCCESS, set(path, L"top", 1));
    {
        KeyKeptAside kept(path);
        ASSERT_TRUE(kept.Kept());
        set(path, L"top", 2);
        set(path, L"added", 3);
        RegDeleteTreeW(HKEY_LOCAL_MACHINE, (path + L"\\sub").c_str());
        RegDeleteKeyW(HKEY_LOCAL_MACHINE, (path + L"\\sub").c_str());
    }
    EXPECT_EQ(dword(path, L"top"), 1);
    EXPECT_EQ(dword(path, L"added"), -1);
    EXPECT_EQ(dword(path + L"\\sub", L"deep"), 7);
    RegDeleteTreeW(HKEY_LOCAL_MACHINE, path.c_str());
    RegDeleteKeyW(HKEY_LOCAL_MACHINE, path.c_str());

    {
        KeyKeptAside kept(path);  // no such key
        EXPECT_TRUE(kept.Kept());
        set(path, L"top", 4);
    }
    HKEY key = nullptr;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key));
}

TEST(RunProgram, ReportsExitCodeAndOutput) {
    std::wstring child = L"\"" + ProgramDir() + L"\\testsupport_child.exe\"";
    std::string out;
    EXPECT_EQ(RunProgram(child + L" 7 hello world", 60000, &out), 7);
    EXPECT_EQ(out.find("hello"), 0u) << out;
    EXPECT_NE(out.find("world"), std::string::npos);
    EXPECT_EQ(RunProgram(L"\"" + ProgramDir() + L"\\no-such-program.exe\""), -1);
}

namespace {

// Fills the stack below the caller's frame with the handle's number, where
// the locals of the next calls will lie before they are written.
__attribute__((noinline)) void LeaveOnStack(HANDLE handle) {
    volatile HANDLE area[16384];
    for (auto& slot : area) slot = handle;
}

}  // namespace

// Wine starts a host program without opening handles for it; what the
// process information then holds must not be taken for handles of ours.
TEST(RunHostTool, LeavesTheCallersHandlesOpen) {
    testsupport::TempDir dir;
    for (int round = 0; round < 3; ++round) {
        HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(event, nullptr);
        const std::wstring marker = dir / (L"ran" + std::to_wstring(round));
        LeaveOnStack(event);
        const std::string host = HostPath(marker);  // a temporary folder's path: ASCII
        ASSERT_FALSE(host.empty());
        ASSERT_TRUE(RunHostTool("/usr/bin/touch", L"\"" + std::wstring(host.begin(), host.end()) + L"\""));
        DWORD flags = 0;
        EXPECT_TRUE(GetHandleInformation(event, &flags)) << "round " << round;
        EXPECT_TRUE(WaitFor(
            [&] { return GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES; },
            std::chrono::milliseconds(10000)));
        CloseHandle(event);
    }
}

TEST(ImportRegistryFile, WritesAndRemovesValuesAsTheFileSays) {
    TempRegKey key;
    const std::wstring path = L"HKEY_CURRENT_USER\\" + key.SubPath();
    ASSERT_EQ(RegSetValueExW(key.Key(), L"Old", 0, REG_SZ, reinterpret_cast<const BYTE*>(L"x"), 4),
              ERROR_SUCCESS);
    TempDir dir;
    // Names and data with the characters the file format escapes.
    ASSERT_TRUE(WriteFileBytes(dir / L"f.reg",
                               RegistryFileText(path,
                                                {{L"Plain", L"C:\\tools\\a.exe"},
                                                 {L"Q\"uote\\d", L"say \"hi\" \\\\server"}},
                                                {L"Old"})));
    ASSERT_EQ(ImportRegistryFile(dir / L"f.reg"), 0);
    auto read = [&](const wchar_t* name) {
        wchar_t data[64] = {};
        DWORD size = sizeof(data) - sizeof(wchar_t);
        if (RegQueryValueExW(key.Key(), name, nullptr, nullptr, reinterpret_cast<BYTE*>(data),
                             &size) != ERROR_SUCCESS)
            return std::wstring(L"<none>");
        return std::wstring(data);
    };
    EXPECT_EQ(read(L"Plain"), L"C:\\tools\\a.exe");
    EXPECT_EQ(read(L"Q\"uote\\d"), L"say \"hi\" \\\\server");
    EXPECT_EQ(read(L"Old"), L"<none>");
}
