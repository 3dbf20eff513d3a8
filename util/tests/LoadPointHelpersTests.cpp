// The survey library's load-point helpers.

#include <gtest/gtest.h>

#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <set>

#include "VostrelUtil/LoadPointHelpers.h"
#include "testsupport/TestSupport.h"

namespace vu = VostrelUtil;

TEST(LoadPointHelpers, TypeSets) {
    const std::set<int> wow = {16, 17, 18, 19, 20, 21, 22, 23, 24, 26, 35,
                               39, 43, 45, 48, 52, 53, 55, 57, 60, 61, 65};
    const std::set<int> defaults = {7, 8, 19, 20, 34, 35, 37, 39, 59};
    const std::set<int> files = {27, 28};
    const std::set<int> indirection = {10, 11, 15, 22, 23, 24, 25, 26, 40,
                                       41, 42, 43, 44, 45, 46, 54, 60, 61};
    const std::set<int> controlSet = {12, 29, 30, 31, 32, 33, 36, 50, 53, 57, 58, 59, 62, 63};
    for (int type = -1; type <= 70; ++type) {
        EXPECT_EQ(vu::IsWOW6432Type(type), static_cast<int>(wow.count(type))) << type;
        EXPECT_EQ(vu::IsTypeWithDefaultSetting(type), static_cast<int>(defaults.count(type)))
            << type;
        EXPECT_EQ(vu::IsFileType(type), static_cast<int>(files.count(type))) << type;
        EXPECT_EQ(vu::IsIndirectionType(type), static_cast<int>(indirection.count(type))) << type;
        EXPECT_EQ(vu::IsControlSetType(type), static_cast<int>(controlSet.count(type))) << type;
    }
}

TEST(LoadPointHelpers, FactoryDefaults) {
    std::wstring text = L"unchanged";
    EXPECT_EQ(vu::GetLoadPointDefaultValue(8, text), 1);
    EXPECT_EQ(text, L"");
    text = L"unchanged";
    EXPECT_EQ(vu::GetLoadPointDefaultValueFor(34, 9, text), 0);
    EXPECT_EQ(text, L"unchanged");
    EXPECT_EQ(vu::GetLoadPointDefaultValueFor(35, 8, text), 1);
    EXPECT_EQ(text, L"logonui.exe");
    EXPECT_EQ(vu::GetLoadPointDefaultValue(59, text), 1);
    EXPECT_EQ(text, L"autocheck autochk *");
    EXPECT_EQ(vu::GetLoadPointDefaultValue(39, text), 1);
    EXPECT_EQ(text, L"Explorer.exe");
    wchar_t system[MAX_PATH];
    ::GetSystemDirectoryW(system, MAX_PATH);
    EXPECT_EQ(vu::GetLoadPointDefaultValue(19, text), 1);
    EXPECT_EQ(_wcsicmp(text.c_str(), (std::wstring(system) + L"\\userinit.exe,").c_str()), 0)
        << text;
    text = L"unchanged";
    EXPECT_EQ(vu::GetLoadPointDefaultValue(13, text), 0);
    EXPECT_EQ(text, L"unchanged");
}

TEST(LoadPointHelpers, DownloadDataPartsAndStream) {
    std::wstring a = L"-", b = L"-", c = L"-";
    EXPECT_EQ(vu::ParseDownloadData(L"only\ntwo", &a, &b, &c), 0);
    EXPECT_EQ(a, L"-");
    EXPECT_EQ(vu::ParseDownloadData(L"u\nv\nw\nx", &a, nullptr, &c), 1);
    EXPECT_EQ(a, L"u");
    EXPECT_EQ(b, L"-");
    EXPECT_EQ(c, L"w");

    testsupport::TempDir dir;
    const std::wstring file = dir / L"setup.exe";
    ASSERT_TRUE(testsupport::WriteFileBytes(file, "MZ"));
    EXPECT_EQ(vu::GetVostrelTrackerData(file, &a, &b, &c), 0);
    // A browser process without a known user: the stream keeps both separators.
    const std::wstring content =
        vu::ComposeDownloadData(L"http://localhost/setup.exe", L"", L"2026-12-14 10:11:12");
    std::string bytes(reinterpret_cast<const char*>(content.data()), content.size() * 2);
    EXPECT_EQ(bytes.size(), (26u + 1 + 0 + 1 + 19) * 2);
    ASSERT_TRUE(testsupport::WriteFileBytes(file + L":Vostrel.URL", bytes));
    EXPECT_EQ(vu::GetVostrelTrackerData(file, &a, &b, &c), 1);
    EXPECT_EQ(a, L"http://localhost/setup.exe");
    EXPECT_EQ(b, L"");
    EXPECT_EQ(c, L"2026-12-14 10:11:12");

    // Tagging again leaves only the new three lines.
    ASSERT_EQ(vu::WriteDownloadOriginStream(file, L"http://localhost/b.exe", L"PC\\root"), 1);
    const std::string again = testsupport::ReadFileBytes(file + L":Vostrel.URL");
    const std::wstring text(reinterpret_cast<const wchar_t*>(again.data()), again.size() / 2);
    EXPECT_EQ(text.rfind(L"http://localhost/b.exe\nPC\\root\n", 0), 0u);
    EXPECT_EQ(text.size(), 22u + 1 + 7 + 1 + 19);
    EXPECT_EQ(vu::GetVostrelTrackerData(file, &a, &b, &c), 1);
    EXPECT_EQ(b, L"PC\\root");
    EXPECT_EQ(c.size(), 19u);
    EXPECT_EQ(c[4], L'-');
    EXPECT_EQ(c[10], L' ');
}

TEST(LoadPointHelpers, CompressorRunWithQuotedPathsAndItsFailures) {
    testsupport::TempDir dir;
    // Blanks in every path: the arguments must arrive as two.
    const std::wstring tools = dir / L"tool folder";
    ASSERT_TRUE(::CreateDirectoryW(tools.c_str(), nullptr));
    ASSERT_TRUE(::CopyFileW((testsupport::ProgramDir() + L"\\util_helper_FakeZipperel.exe").c_str(),
                            (tools + L"\\Zipperel.exe").c_str(), FALSE));
    const std::wstring source = dir / L"my log.txt";
    ASSERT_TRUE(testsupport::WriteFileBytes(source, "content"));
    vu::GetLastError() = L"before";
    EXPECT_EQ(vu::CompressFile(source, tools), 1);
    EXPECT_EQ(testsupport::ReadFileBytes(source + L".gz"), "gz:content");
    EXPECT_EQ(vu::GetLastError(), L"before");

    const std::wstring failing = dir / L"fail me.txt";
    ASSERT_TRUE(testsupport::WriteFileBytes(failing, "fail"));
    EXPECT_EQ(vu::CompressFile(failing, dir / L"out.gz", tools), 0);
    EXPECT_EQ(vu::GetLastError(),
              L"Compression Failed: 2\nArg: \"" + failing + L"\" \"" + (dir / L"out.gz") + L"\"");

    EXPECT_EQ(vu::CompressFile(source, dir / L"x.gz", dir / L"no tools"), 0);
    EXPECT_EQ(vu::GetLastError().rfind(L"Compression Failed (WinError): ", 0), 0u)
        << vu::GetLastError();
    EXPECT_NE(vu::GetLastError().find(L"\nArg: \"" + source + L"\""), std::wstring::npos);
}

TEST(LoadPointHelpers, DisplayNamesFromStringResources) {
    std::wstring resolved = L"-";
    EXPECT_EQ(vu::ParseDisplayName(L"", &resolved), 0);
    EXPECT_EQ(resolved, L"-");
    // A string the module really has, read here on its own.
    wchar_t windows[MAX_PATH];
    ::GetWindowsDirectoryW(windows, MAX_PATH);
    const std::wstring module = std::wstring(windows) + L"\\system32\\user32.dll";
    HMODULE data = ::LoadLibraryExW(module.c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
    ASSERT_NE(data, nullptr);
    UINT id = 0;
    wchar_t text[260] = {};
    for (UINT i = 1; i < 5000 && !id; ++i)
        if (::LoadStringW(data, i, text, 260) > 0) id = i;
    ::FreeLibrary(data);
    ASSERT_NE(id, 0u);
    const std::wstring indirect = L"@%SystemRoot%\\system32\\user32.dll,-" + std::to_wstring(id);
    EXPECT_EQ(vu::ParseDisplayName(indirect, &resolved), 1);
    EXPECT_EQ(resolved, text);
    const std::wstring positive = L"@%SystemRoot%\\system32\\user32.dll," + std::to_wstring(id);
    EXPECT_EQ(vu::ParseDisplayName(positive, &resolved), 1);
    EXPECT_EQ(resolved, positive);
    EXPECT_EQ(vu::ParseDisplayName(L"Plain name", &resolved), 1);
    EXPECT_EQ(resolved, L"Plain name");
}

TEST(LoadPointHelpers, FileOfALoadPoint) {
    testsupport::TempDir dir;
    const std::wstring folder = dir / L"My Tools";
    ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
    const std::wstring program = folder + L"\\app.exe";
    ASSERT_TRUE(::CopyFileW((testsupport::ProgramDir() + L"\\util_helper_FakeZipperel.exe").c_str(),
                            program.c_str(), FALSE));
    std::wstring path;
    EXPECT_EQ(vu::GetProcessFilePathForLoadPoint(1, program + L" -minimized", L"", L"App", &path),
              1);
    EXPECT_EQ(_wcsicmp(path.c_str(), program.c_str()), 0) << path;

    // A driver below the Windows folder, written both ways.
    std::wstring relative, systemRoot;
    EXPECT_EQ(vu::GetProcessFilePathForLoadPoint(29, L"system32\\drivers\\mountmgr.sys",
                                                 L"ControlSet001", L"MountMgr", &relative),
              1);
    EXPECT_EQ(
        vu::GetProcessFilePathForLoadPoint(29, L"\\SystemRoot\\system32\\drivers\\mountmgr.sys",
                                           L"ControlSet001", L"MountMgr", &systemRoot),
        1);
    EXPECT_EQ(relative, systemRoot);
    // An absolute driver path stays absolute, also in quotation marks.
    std::wstring quoted;
    EXPECT_EQ(vu::GetProcessFilePathForLoadPoint(29, L"\"" + program + L"\"", L"ControlSet001",
                                                 L"App", &quoted),
              1);
    EXPECT_EQ(_wcsicmp(quoted.c_str(), program.c_str()), 0) << quoted;

    // A startup-folder shortcut resolves to its target.
    ASSERT_TRUE(SUCCEEDED(::CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
    const std::wstring link = dir / L"App.lnk";
    {
        IShellLinkW* shellLink = nullptr;
        ASSERT_TRUE(
            SUCCEEDED(::CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                         IID_IShellLinkW, reinterpret_cast<void**>(&shellLink))));
        shellLink->SetPath(program.c_str());
        IPersistFile* file = nullptr;
        ASSERT_TRUE(SUCCEEDED(
            shellLink->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
        ASSERT_TRUE(SUCCEEDED(file->Save(link.c_str(), TRUE)));
        file->Release();
        shellLink->Release();
    }
    ::CoUninitialize();
    path.clear();
    EXPECT_EQ(vu::GetProcessFilePathForLoadPoint(28, link, L"root", L"App.lnk", &path), 1);
    EXPECT_EQ(_wcsicmp(path.c_str(), program.c_str()), 0) << path;
    // The same shortcut under a name without extension is not followed.
    const std::wstring bare = dir / L"lnk";
    ASSERT_TRUE(::CopyFileW(link.c_str(), bare.c_str(), FALSE));
    path.clear();
    vu::GetProcessFilePathForLoadPoint(28, bare, L"root", L"lnk", &path);
    EXPECT_NE(_wcsicmp(path.c_str(), program.c_str()), 0) << path;
}
