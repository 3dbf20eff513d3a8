#include "TRVUtilities/FileInfo.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Text.h"
#include "TRVUtilities/Time.h"

#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

using namespace TRVUtilities;

namespace {

// The version strings of utilities_helper_versioned.exe as python3-pefile reads
// them from the built file (StringTable entries by language block). The German
// block has no LegalTrademarks.
const std::vector<std::wstring> kEnglish040904b0 = {
    L"3.1.4.1",
    L"Vostrel version fixture",
    L"Copyright (C) Kelmar Verozaru",
    L"English strings",
    L"Kelmar Verozaru",
    L"versioned",
    L"Vostrel is a mark of Kelmar Verozaru",
    L"versioned.exe",
    L"Vostrel",
    L"3.1",
};
const std::vector<std::wstring> kGerman040704e4 = {
    L"3.1.4.1 (de)",
    L"Vostrel Pr\u00fcfdatei f\u00fcr Versionsangaben",
    L"\u00a9 Kelmar Verozaru",
    L"Deutsche Texte",
    L"Kelmar Verozaru GmbH",
    L"versioned-de",
    L"",
    L"versioned.exe",
    L"Vostrel (Deutsch)",
    L"3.1 de",
};

std::wstring VersionedProgram() {
    return testsupport::ProgramDir() + L"\\utilities_helper_versioned.exe";
}

FILETIME MakeFileTime(WORD year, WORD month, WORD day, WORD hour, WORD minute, WORD second) {
    SYSTEMTIME st = {year, month, 0, day, hour, minute, second, 0};
    FILETIME ft = {};
    SystemTimeToFileTime(&st, &ft);
    return ft;
}

}  // namespace

// Runs in every language the build tests under (see CMakeLists: LC_ALL on the
// wine command): the block whose language is the system's, else the first.
TEST(FileInfoLanguage, VersionStringsFollowTheSystemLanguage) {
    LANGID system = GetSystemDefaultLangID();
    if (const char* expected = std::getenv("VOSTREL_TEST_LANGID")) {
        ASSERT_EQ(system, static_cast<LANGID>(std::strtoul(expected, nullptr, 16)))
            << "the run was meant for another system language";
    }
    const auto& strings = system == 0x0407 ? kGerman040704e4 : kEnglish040904b0;

    int ok = -1;
    TRVFileInfo info(VersionedProgram(), &ok);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(info.HasVersionInfo(), 1);
    for (int i = 0; i < kVersionKeyCount; ++i)
        EXPECT_EQ(info.GetVersionString(i), strings[i])
            << "index " << i << ", system language " << std::hex << system;
}

TEST(FileInfoTests, VersionStringIndexBounds) {
    TRVFileInfo info(VersionedProgram());
    ASSERT_EQ(info.HasVersionInfo(), 1);
    EXPECT_EQ(info.GetVersionString(-1), L"");
    EXPECT_EQ(info.GetVersionString(10), L"");
    EXPECT_FALSE(info.GetVersionString(0).empty());
    EXPECT_EQ(TRVFileInfo::GetVersionKeyFormat(9), L"\\StringFileInfo\\%04x%04x\\ProductVersion");
    EXPECT_EQ(TRVFileInfo::GetVersionKeyFormat(10), L"");
}

TEST(FileInfoTests, PathNameAndExtensionInLowerCase) {
    testsupport::TempDir dir;
    struct Case {
        std::wstring name, lowerName, extension;
    };
    const std::vector<Case> cases = {
        {L"Setup.EXE", L"setup.exe", L"exe"},
        {L"a.b.DLL", L"a.b.dll", L"dll"},
        {L"NoDot", L"nodot", L"nodot"},
        {L"\u00c4rger.Txt", L"\u00c4rger.txt", L"txt"},  // only ASCII letters change case
    };
    for (const auto& c : cases) {
        std::wstring path = dir / c.name;
        ASSERT_TRUE(testsupport::WriteFileBytes(path, "12345"));
        int ok = 0;
        TRVFileInfo info(path, ok, 0);
        ASSERT_EQ(ok, 1) << c.name;
        EXPECT_EQ(info.GetFileName(), c.lowerName);
        EXPECT_EQ(info.GetExtension(), c.extension);
        EXPECT_EQ(info.GetPath(), ToLowerW(path));
        EXPECT_EQ(info.GetFileSizeLow(), 5u);
        EXPECT_EQ(info.GetFileSizeHigh(), 0u);
    }
}

TEST(FileInfoTests, ShortPathIsExpandedAndRelativePathCompleted) {
    testsupport::TempDir dir;
    std::wstring path = dir / L"A Long File Name For Vostrel.Extension";
    ASSERT_TRUE(testsupport::WriteFileBytes(path, "x"));
    wchar_t shortPath[MAX_PATH];
    DWORD n = GetShortPathNameW(path.c_str(), shortPath, MAX_PATH);
    ASSERT_GT(n, 0u);
    ASSERT_NE(std::wstring(shortPath, n).find(L'~'), std::wstring::npos) << shortPath;
    TRVFileInfo info(std::wstring(shortPath, n));
    EXPECT_EQ(info.GetPath(), ToLowerW(path));
    EXPECT_EQ(info.GetFileName(), L"a long file name for vostrel.extension");
    EXPECT_EQ(info.GetExtension(), L"extension");

    wchar_t saved[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, saved);
    ASSERT_TRUE(SetCurrentDirectoryW(dir.Path().c_str()));
    TRVFileInfo relative(L"A Long File Name For Vostrel.Extension");
    SetCurrentDirectoryW(saved);
    EXPECT_EQ(relative.GetPath(), ToLowerW(path));
}

TEST(FileInfoTests, FileWithoutVersionBlockKeepsTimesAndSize) {
    testsupport::TempDir dir;
    std::wstring path = dir / L"plain.txt";
    ASSERT_TRUE(testsupport::WriteFileBytes(path, std::string(3000, 'p')));
    // Different times, so a mixed-up field shows (Wine keeps no creation time of
    // its own: it is compared with what the system reports).
    const FILETIME created = MakeFileTime(2021, 3, 7, 14, 5, 9);
    const FILETIME accessed = MakeFileTime(2022, 11, 30, 1, 2, 3);
    const FILETIME written = MakeFileTime(2023, 7, 1, 23, 59, 58);
    {
        HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr,
                               OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);
        EXPECT_TRUE(SetFileTime(h, &created, &accessed, &written));
        CloseHandle(h);
    }
    WIN32_FILE_ATTRIBUTE_DATA data;
    ASSERT_TRUE(GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data));
    int ok = 0;
    TRVFileInfo info(path, &ok);
    ASSERT_EQ(ok, 1);
    EXPECT_EQ(info.HasVersionInfo(), 0);
    for (int i = 0; i < kVersionKeyCount; ++i) EXPECT_EQ(info.GetVersionString(i), L"") << i;
    EXPECT_EQ(info.GetFileSizeLow(), 3000u);
    EXPECT_EQ(info.GetCreationTime(), FormatFileTime(data.ftCreationTime, 0));
    EXPECT_EQ(info.GetLastAccessTime(), FormatFileTime(accessed, 0));
    EXPECT_EQ(info.GetLastWriteTime(), FormatFileTime(written, 0));
    EXPECT_EQ(info.GetCreationTime().size(), 19u) << info.GetCreationTime();
    std::wstring sizeText;
    EXPECT_EQ(info.GetSizeText(sizeText), FormatByteSize(3000));
    EXPECT_EQ(sizeText, FormatByteSize(3000));
}

TEST(FileInfoTests, MissingFilesAndFoldersFailAndChangeNothing) {
    testsupport::TempDir dir;
    const std::vector<std::wstring> bad = {dir.Path(), dir / L"missing.exe", L"",
                                           dir / L"missing\\x~1.exe"};
    for (const auto& path : bad) {
        int ok = 7;
        TRVFileInfo info(path, &ok);
        EXPECT_EQ(ok, 0) << path;
        EXPECT_EQ(info.GetPath(), L"");
        EXPECT_EQ(info.GetCreationTime(), L"");
    }
    TRVFileInfo filled(VersionedProgram());
    ASSERT_EQ(filled.HasVersionInfo(), 1);
    const std::wstring path = filled.GetPath();
    const std::wstring version = filled.GetVersionString(0);
    EXPECT_EQ(filled.Fill(dir.Path()), 0);
    EXPECT_EQ(filled.Fill(dir / L"missing.exe"), 0);
    EXPECT_EQ(filled.GetPath(), path);
    EXPECT_EQ(filled.GetVersionString(0), version);
    EXPECT_EQ(filled.HasVersionInfo(), 1);

    TRVFileInfo nullOut(dir.Path(), nullptr);
    EXPECT_EQ(nullOut.GetFileName(), L"");
}

TEST(FileInfoTests, IconsOnlyOnRequest) {
    TRVFileInfo without(VersionedProgram());
    for (int kind : {0, 1, 2, 5}) EXPECT_EQ(without.GetIcon(kind), nullptr) << kind;

    int ok = 0;
    TRVFileInfo with(VersionedProgram(), &ok, 1);
    ASSERT_EQ(ok, 1);
    EXPECT_NE(with.GetIcon(0), nullptr);
    EXPECT_NE(with.GetIcon(1), nullptr);
    EXPECT_NE(with.GetIcon(2), nullptr);
    EXPECT_NE(with.GetIcon(2), with.GetIcon(1)) << "the third icon is a handle of its own";
    EXPECT_EQ(with.GetIcon(-3), with.GetIcon(1));

    TRVFileInfo copy(with);
    EXPECT_NE(copy.GetIcon(1), nullptr);
    EXPECT_NE(copy.GetIcon(1), with.GetIcon(1)) << "a copy owns its own icons";
    TRVFileInfo moved(std::move(copy));
    EXPECT_NE(moved.GetIcon(0), nullptr);
    EXPECT_EQ(copy.GetIcon(0), nullptr);
    EXPECT_EQ(moved.GetVersionString(0), with.GetVersionString(0));
}

TEST(FileInfoTests, ModuleStringsAreReadWithoutRunningTheModule) {
    std::wstring text = L"untouched";
    EXPECT_EQ(LoadModuleString(VersionedProgram(), 101, text), 1);
    EXPECT_EQ(text, L"Vostrel module string");
    EXPECT_EQ(LoadModuleString(VersionedProgram(), 102, text), 1);
    EXPECT_EQ(text, L"Gr\u00f6\u00dfe: \u00e4");
    text = L"untouched";
    EXPECT_EQ(LoadModuleString(VersionedProgram(), 999, text), 0);
    EXPECT_EQ(LoadModuleString(testsupport::ProgramDir() + L"\\missing.dll", 101, text), 0);
    EXPECT_EQ(text, L"untouched");
}
