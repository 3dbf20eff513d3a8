#include "TRVUtilities/Files.h"
#include "TRVUtilities/Text.h"

#include "testsupport/TestSupport.h"

#include <gtest/gtest.h>
#include <objbase.h>
#include <shlobj.h>

#include <cstdio>
#include <string>
#include <vector>

using namespace TRVUtilities;

namespace {

struct TextCase {
    std::wstring input;
    std::wstring expected;
};

bool Exists(const std::wstring& path) {
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

void Put(const std::wstring& path, const std::string& bytes = "x") {
    ASSERT_TRUE(testsupport::WriteFileBytes(path, bytes)) << path;
}

void MakeFolder(const std::wstring& path) {
    ASSERT_TRUE(CreateDirectoryW(path.c_str(), nullptr));
}

// COM for the shell-link tests, released when the test ends.
struct ComScope {
    ComScope() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }
    ~ComScope() { CoUninitialize(); }
};

}  // namespace

// ---- Path text ----------------------------------------------------------------

TEST(PathText, ParentNameAndExtension) {
    const std::vector<TextCase> parents = {
        {L"C:\\a\\b.txt", L"C:\\a"}, {L"file", L"file"}, {L"C:\\dir\\", L"C:\\dir"}, {L"\\x", L""},
        {L"C:/a/b", L"C:/a/b"},      {L"", L""},
    };
    for (const auto& c : parents) EXPECT_EQ(GetParentFolder(c.input), c.expected) << c.input;

    const std::vector<TextCase> names = {
        {L"C:\\a\\b.txt", L"b.txt"}, {L"C:\\dir\\", L""},   {L"file", L"file"},
        {L"C:/a/b", L"C:/a/b"},      {L"\\\\srv\\x", L"x"},
    };
    for (const auto& c : names) EXPECT_EQ(GetFileNamePart(c.input), c.expected) << c.input;

    const std::vector<TextCase> extensions = {
        {L"C:\\dir.old\\file", L"old\\file"},  // the dot search is not limited to the name
        {L"a.", L""},
        {L"noext", L""},
        {L"a.b.dll", L"dll"},
        {L".profile", L"profile"},
        {L"C:\\x\\Setup.EXE", L"EXE"},
    };
    for (const auto& c : extensions) EXPECT_EQ(GetExtension(c.input), c.expected) << c.input;
}

TEST(PathText, SplitPathWritesOnlyWhatItFinds) {
    struct Case {
        std::wstring path, folder, name, extension, drive;  // "-" : left as it was
    };
    const std::vector<Case> cases = {
        {L"C:\\dir.old\\file", L"C:\\dir.old", L"file", L"-", L"C"},
        {L"file.txt", L"", L"file.txt", L"txt", L"-"},
        {L"\\\\srv\\share\\a.", L"\\\\srv\\share", L"a.", L"", L"-"},
        {L"x:y\\z.tar.gz", L"x:y", L"z.tar.gz", L"gz", L"x"},
        {L"ab:c", L"", L"ab:c", L"-", L"-"},
        {L"C:/a/b.c", L"", L"C:/a/b.c", L"c", L"C"},
        {L"", L"", L"", L"-", L"-"},
    };
    for (const auto& c : cases) {
        std::wstring folder = L"-", name = L"-", extension = L"-", drive = L"-";
        EXPECT_EQ(SplitPath(c.path, &folder, &name, &extension, &drive), 1);
        EXPECT_EQ(folder, c.folder) << c.path;
        EXPECT_EQ(name, c.name) << c.path;
        EXPECT_EQ(extension, c.extension) << c.path;
        EXPECT_EQ(drive, c.drive) << c.path;
    }
    std::wstring name;
    EXPECT_EQ(SplitPath(L"C:\\a\\b.c", nullptr, &name, nullptr, nullptr), 1);
    EXPECT_EQ(name, L"b.c");
}

TEST(PathText, JoinPathUsesExactlyOneBackslash) {
    struct Case {
        std::wstring folder, name, expected;
    };
    const std::vector<Case> cases = {
        {L"C:\\a\\", L"\\b", L"C:\\a\\b"},
        {L"C:\\a", L"b", L"C:\\a\\b"},
        {L"C:\\a\\", L"", L"C:\\a"},
        {L"", L"b", L"\\b"},
        {L"C:\\a", L"b\\c.txt", L"C:\\a\\b\\c.txt"},
        // Only one backslash is dropped on either side.
        {L"C:\\a\\\\", L"b", L"C:\\a\\\\b"},
        {L"C:\\a", L"\\\\b", L"C:\\a\\\\b"},
        {L"C:", L"Windows", L"C:\\Windows"},
        {L"", L"", L""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(JoinPath(c.folder, c.name), c.expected) << c.folder << L" + " << c.name;
}

TEST(PathText, MatchPathPattern) {
    struct Case {
        std::wstring pattern, path;
        int isFile;
        int expected;
    };
    const std::vector<Case> cases = {
        {L"c:\\windows", L"c:\\windows\\system32\\a.dll", 1, 1},
        {L"c:\\windows", L"c:\\windows\\a.dll", 1, 0},
        {L"c:\\windows", L"c:\\windows", 1, -1},
        {L"c:\\windows", L"c:\\windows", 0, 0},
        {L"c:\\windows", L"c:\\windows\\system32", 0, 1},
        {L"c:\\windows", L"c:\\windows\\system32\\drivers", 0, 2},
        {L"c:\\users\\*\\appdata\\local", L"C:\\Users\\Ann\\AppData\\Local\\x.exe", 1, 0},
        {L"c:\\users\\*\\appdata\\local", L"C:\\Users\\Ann\\AppData\\Local\\Temp\\x.exe", 1, 1},
        {L"c:\\users\\*\\appdata\\local", L"c:\\users\\ann\\appdata\\x.exe", 1, -1},
        {L"c:\\windows", L"c:\\win\\a.dll", 1, -1},
        {L"c:\\windows", L"c:\\windowsold\\a.dll", 1, -1},
        {L"c:\\users\\*", L"c:\\users\\ann\\x.exe", 1, -1},
        {L"c:\\users\\*", L"c:\\users\\*\\x.exe", 1, 0},
        {L"c:\\program files", L"c:\\program files\\x", 1, 0},
        {L"c:\\windows", L"C:/windows/a.dll", 1, -1},
        {L"c:\\windows", L"d:\\windows\\a.dll", 1, -1},
        {L"c:\\windows\\", L"c:\\windows\\a.dll", 1, -1},
        {L"c:\\a\\b\\c", L"c:\\a", 1, -1},
        {L"c:\\a\\b\\c", L"c:\\a\\b", 0, -1},
        // A path component "*" also matches, whatever the pattern holds there.
        {L"c:\\users\\ann\\docs", L"c:\\*\\ann\\docs\\f.txt", 1, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(MatchPathPattern(c.pattern, c.path, c.isFile), c.expected)
            << c.pattern << L" / " << c.path << L" file=" << c.isFile;
}

TEST(FileTests, ExistenceOfFilesAndFolders) {
    testsupport::TempDir dir;
    Put(dir / L"f.txt");
    struct Case {
        std::wstring path;
        int isDirectory, fileExists;
    };
    const std::vector<Case> cases = {
        {dir.Path(), 1, 0},
        {dir / L"f.txt", 0, 1},
        {dir / L"missing", 0, 0},
        {dir / L"f.txt\\below", 0, 0},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(IsDirectory(c.path) != 0, c.isDirectory != 0) << c.path;
        EXPECT_EQ(FileExists(c.path) != 0, c.fileExists != 0) << c.path;
        EXPECT_EQ(IsDirectory(c.path.c_str()) != 0, c.isDirectory != 0) << c.path;
        EXPECT_EQ(FileExists(c.path.c_str()) != 0, c.fileExists != 0) << c.path;
    }
    EXPECT_EQ(IsDirectory(static_cast<const wchar_t*>(nullptr)), 0);
    EXPECT_EQ(FileExists(static_cast<const wchar_t*>(nullptr)), 0);
}

// ---- Folders ------------------------------------------------------------------

TEST(FolderTests, CreateDirectoryPathMakesEveryLevel) {
    testsupport::TempDir dir;
    EXPECT_EQ(CreateDirectoryPath(L"relative"), 0);
    EXPECT_FALSE(Exists(L"relative"));

    std::wstring deep = dir / L"x\\y\\z";
    EXPECT_EQ(CreateDirectoryPath(deep), 1);
    EXPECT_TRUE(IsDirectory(dir / L"x"));
    EXPECT_TRUE(IsDirectory(dir / L"x\\y"));
    EXPECT_TRUE(IsDirectory(deep));
    EXPECT_EQ(CreateDirectoryPath(deep), 1) << "an existing path is success";
    EXPECT_EQ(CreateDirectoryPath(dir / L"t\\u\\"), 1) << "a trailing backslash works";
    EXPECT_TRUE(IsDirectory(dir / L"t\\u"));

    // A file in the way stops the walk; the folders made before it stay.
    ASSERT_EQ(CreateDirectoryPath(dir / L"a"), 1);
    Put(dir / L"a\\blocker");
    EXPECT_EQ(CreateDirectoryPath(dir / L"a\\blocker\\b\\c"), 0);
    EXPECT_TRUE(IsDirectory(dir / L"a"));
    EXPECT_FALSE(Exists(dir / L"a\\blocker\\b"));

    // A file of the folder's own name is no folder: the path does not exist.
    EXPECT_EQ(CreateDirectoryPath(dir / L"a\\blocker"), 0);
    EXPECT_EQ(CreateDirectoryPath(dir / L"a\\blocker\\"), 0);
    EXPECT_FALSE(IsDirectory(dir / L"a\\blocker"));
}

TEST(FolderTests, FileListCountsAndIndexes) {
    testsupport::TempDir dir;
    Put(dir / L"One.txt", "abc");
    Put(dir / L"two.LOG", "12345");
    MakeFolder(dir / L"Sub.dir");
    Put(dir / L"Sub.dir\\inner.txt", "not listed");

    TRVFileList list;
    EXPECT_EQ(list.FindAll(dir.Path()), 3u);
    EXPECT_EQ(list.GetCount(), 3u);
    EXPECT_EQ(list.GetFileCount(), 2u);
    EXPECT_EQ(list.GetFolderCount(), 1u);
    EXPECT_EQ(list.GetTotalSize(), 8u);
    EXPECT_EQ(list.GetAt(3), nullptr);

    const TRVFileEntry* one = list.FindByName(L"ONE.TXT");
    ASSERT_NE(one, nullptr);
    EXPECT_EQ(one->GetName(), L"One.txt");
    EXPECT_EQ(one->GetFullPath(), dir / L"One.txt");
    EXPECT_EQ(one->GetExtension(), L"txt");
    EXPECT_EQ(one->GetSize(), 3u);
    EXPECT_EQ(one->IsDirectory(), 0u);
    const TRVFileEntry* sub = list.FindByName(L"sub.dir");
    ASSERT_NE(sub, nullptr);
    EXPECT_EQ(sub->IsDirectory(), static_cast<DWORD>(FILE_ATTRIBUTE_DIRECTORY));
    EXPECT_EQ(sub->GetExtension(), L"") << "folders carry no extension";
    EXPECT_EQ(list.FindByName(L"inner.txt"), nullptr);

    EXPECT_EQ(list.FindFiles(dir.Path(), L"*"), 2u);
    EXPECT_EQ(list.GetFolderCount(), 1u) << "folders are counted even when not added";
    EXPECT_EQ(list.FindByName(L"sub.dir"), nullptr);
    EXPECT_EQ(list.FindFiles(dir.Path(), L"*.txt"), 1u);
    EXPECT_EQ(list.GetTotalSize(), 3u);

    list.Clear();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.FindByName(L"one.txt"), nullptr);
    EXPECT_EQ(list.GetFileCount(), 1u) << "Clear keeps the counters";

    EXPECT_EQ(list.FindAll(dir / L"missing"), 0u);
    EXPECT_EQ(list.GetFileCount(), 0u);

    // A folder path with a trailing backslash gets no second one.
    ASSERT_EQ(list.FindFiles(dir.Path() + L"\\", L"one.txt"), 1u);
    EXPECT_EQ(list.GetAt(0)->GetFullPath(), dir / L"One.txt");
}

TEST(FolderTests, DeleteFolderTreeRemovesEverythingBelow) {
    testsupport::TempDir dir;
    EXPECT_EQ(DeleteFolderTree(dir / L"missing"), 0);

    std::wstring tree = dir / L"tree";
    ASSERT_EQ(CreateDirectoryPath(tree + L"\\a\\b\\c"), 1);
    MakeFolder(tree + L"\\empty");
    Put(tree + L"\\top.txt");
    Put(tree + L"\\a\\one.bin");
    Put(tree + L"\\a\\b\\c\\deep.txt");
    EXPECT_EQ(DeleteFolderTree(tree), 1);
    EXPECT_FALSE(Exists(tree));
    EXPECT_TRUE(IsDirectory(dir.Path()));
}

TEST(FolderTests, DeleteFolderTreeKeepsAReadOnlyFileAndItsFolders) {
    testsupport::TempDir dir;
    std::wstring tree = dir / L"tree";
    ASSERT_EQ(CreateDirectoryPath(tree + L"\\keep"), 1);
    ASSERT_EQ(CreateDirectoryPath(tree + L"\\gone"), 1);
    Put(tree + L"\\keep\\locked.txt");
    Put(tree + L"\\keep\\loose.txt");
    Put(tree + L"\\gone\\x.txt");
    ASSERT_TRUE(
        SetFileAttributesW((tree + L"\\keep\\locked.txt").c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(DeleteFolderTree(tree), 1);
    EXPECT_TRUE(Exists(tree + L"\\keep\\locked.txt"));
    EXPECT_FALSE(Exists(tree + L"\\keep\\loose.txt"));
    EXPECT_FALSE(Exists(tree + L"\\gone"));
    SetFileAttributesW((tree + L"\\keep\\locked.txt").c_str(), FILE_ATTRIBUTE_NORMAL);
}

TEST(FolderTests, DeleteFolderTreeNeverEntersADirectoryLink) {
    testsupport::TempDir dir;
    std::wstring outside = dir / L"outside";
    MakeFolder(outside);
    Put(outside + L"\\precious.txt", "keep me");
    std::wstring tree = dir / L"tree";
    ASSERT_EQ(CreateDirectoryPath(tree + L"\\sub"), 1);
    Put(tree + L"\\sub\\a.txt");
    std::wstring link = tree + L"\\sub\\link";
    ASSERT_TRUE(testsupport::MakeDirectoryLink(link, outside));

    // The listing shows the link for what it is.
    TRVFileList list;
    list.FindAll(tree + L"\\sub");
    const TRVFileEntry* entry = list.FindByName(L"link");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->IsReparsePoint(), static_cast<DWORD>(FILE_ATTRIBUTE_REPARSE_POINT));

    EXPECT_EQ(DeleteFolderTree(tree), 1);
    EXPECT_EQ(testsupport::ReadFileBytes(outside + L"\\precious.txt"), "keep me");
    EXPECT_FALSE(Exists(tree + L"\\sub\\a.txt"));
    if (Exists(link)) {
        // Only a system that cannot remove a linked folder at all (Wine 8) may
        // leave the link, and with it its two parent folders.
        EXPECT_FALSE(RemoveDirectoryW(link.c_str()) || DeleteFileW(link.c_str()));
        EXPECT_TRUE(testsupport::RemoveDirectoryLink(link));
        EXPECT_EQ(DeleteFolderTree(tree), 1);
    }
    EXPECT_FALSE(Exists(tree));
    EXPECT_EQ(testsupport::ReadFileBytes(outside + L"\\precious.txt"), "keep me");

    // Asked to delete a link itself, only the link goes.
    std::wstring direct = dir / L"direct";
    ASSERT_TRUE(testsupport::MakeDirectoryLink(direct, outside));
    EXPECT_EQ(DeleteFolderTree(direct), 1);
    EXPECT_EQ(testsupport::ReadFileBytes(outside + L"\\precious.txt"), "keep me");
    if (Exists(direct)) {
        EXPECT_TRUE(testsupport::RemoveDirectoryLink(direct));
    }
}

TEST(FolderTests, CopyFolderTreeCountsCopiedFilesAndSkipsLinks) {
    testsupport::TempDir dir;
    std::wstring source = dir / L"source";
    ASSERT_EQ(CreateDirectoryPath(source + L"\\sub\\deeper"), 1);
    Put(source + L"\\a.txt", "A");
    Put(source + L"\\sub\\b.txt", "B");
    Put(source + L"\\sub\\deeper\\c.txt", "C");
    std::wstring outside = dir / L"outside";
    MakeFolder(outside);
    Put(outside + L"\\d.txt", "D");
    std::wstring link = source + L"\\link";
    ASSERT_TRUE(testsupport::MakeDirectoryLink(link, outside));

    std::wstring all = dir / L"all";
    EXPECT_EQ(CopyFolderTree(source, all, 1, 1), 3);
    EXPECT_EQ(testsupport::ReadFileBytes(all + L"\\sub\\deeper\\c.txt"), "C");
    EXPECT_EQ(testsupport::ReadFileBytes(all + L"\\a.txt"), "A");
    EXPECT_FALSE(Exists(all + L"\\link")) << "a link is skipped, not followed";

    // Again: with fail-if-exists nothing is overwritten, without it all is.
    Put(all + L"\\a.txt", "changed");
    EXPECT_EQ(CopyFolderTree(source, all, 1, 1), 0);
    EXPECT_EQ(testsupport::ReadFileBytes(all + L"\\a.txt"), "changed");
    EXPECT_EQ(CopyFolderTree(source, all, 1, 0), 3);
    EXPECT_EQ(testsupport::ReadFileBytes(all + L"\\a.txt"), "A");

    std::wstring flat = dir / L"flat";
    EXPECT_EQ(CopyFolderTree(source, flat, 0, 0), 1) << "folders are not counted";
    EXPECT_FALSE(Exists(flat + L"\\sub"));

    EXPECT_EQ(CopyFolderTree(source, dir / L"no\\such\\parent", 1, 0), 0);
    EXPECT_EQ(CopyFolderTree(dir / L"missing", dir / L"empty", 1, 0), 0);
    EXPECT_TRUE(IsDirectory(dir / L"empty"));
    testsupport::RemoveDirectoryLink(link);
}

TEST(FolderTests, DeleteWithShell) {
    testsupport::TempDir dir;
    std::wstring tree = dir / L"shell tree";
    ASSERT_EQ(CreateDirectoryPath(tree + L"\\sub"), 1);
    Put(tree + L"\\sub\\x.txt");
    Put(dir / L"single.txt");
    EXPECT_EQ(DeleteWithShell(tree), 1);
    EXPECT_FALSE(Exists(tree));
    EXPECT_EQ(DeleteWithShell(dir / L"single.txt"), 1);
    EXPECT_FALSE(Exists(dir / L"single.txt"));
    EXPECT_EQ(DeleteWithShell(L""), 0);
    EXPECT_EQ(DeleteWithShell(dir / L"missing"), 0);
}

// ---- Streams, shell and resources ---------------------------------------------

TEST(StreamTests, ReadLineWHandlesShortLongAndEmptyLines) {
    testsupport::TempDir dir;
    std::wstring path = dir / L"lines.txt";
    std::wstring longLine(3000, L'\x3042');  // more than twice the read buffer
    std::wstring text = L"ab\ncd\n\n" + longLine + L"\nlast";
    std::string bytes = "\xFF\xFE";
    for (wchar_t c : text) {
        bytes.push_back(static_cast<char>(c & 0xFF));
        bytes.push_back(static_cast<char>(c >> 8));
    }
    Put(path, bytes);
    FILE* f = _wfopen(path.c_str(), L"r, ccs=UTF-16LE");
    ASSERT_NE(f, nullptr);
    std::wstring line = L"stale";
    const std::vector<std::wstring> expected = {L"ab", L"cd", L"", longLine, L"last"};
    for (const auto& e : expected) {
        EXPECT_EQ(ReadLineW(f, line), 1);
        EXPECT_EQ(line, e);
    }
    EXPECT_EQ(ReadLineW(f, line), 0);
    EXPECT_EQ(line, L"");
    fclose(f);
    line = L"stale";
    EXPECT_EQ(ReadLineW(nullptr, line), 0);
    EXPECT_EQ(line, L"");
}

TEST(StreamTests, ReadLineAKeepsACarriageReturnInBinaryMode) {
    testsupport::TempDir dir;
    std::wstring path = dir / L"lines.txt";
    std::string longLine(2500, 'q');
    Put(path, "ab\r\ncd\n" + longLine);
    struct Mode {
        const wchar_t* mode;
        const char* first;
    };
    for (const Mode& m : {Mode{L"rb", "ab\r"}, Mode{L"rt", "ab"}}) {
        FILE* f = _wfopen(path.c_str(), m.mode);
        ASSERT_NE(f, nullptr);
        std::string line;
        EXPECT_EQ(ReadLineA(f, line), 1);
        EXPECT_EQ(line, m.first);
        EXPECT_EQ(ReadLineA(f, line), 1);
        EXPECT_EQ(line, "cd");
        EXPECT_EQ(ReadLineA(f, line), 1);
        EXPECT_EQ(line, longLine);
        EXPECT_EQ(ReadLineA(f, line), 0);
        EXPECT_EQ(line, "");
        fclose(f);
    }
}

TEST(ShellTests, ShortcutTargetOfALinkMadeHere) {
    ComScope com;
    testsupport::TempDir dir;
    std::wstring target = dir / L"target program.exe";
    Put(target);
    std::wstring linkPath = dir / L"shortcut.lnk";
    {
        IShellLinkW* link = nullptr;
        ASSERT_TRUE(SUCCEEDED(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                               IID_IShellLinkW, reinterpret_cast<void**>(&link))));
        link->SetPath(target.c_str());
        link->SetArguments(L"-hide");
        IPersistFile* file = nullptr;
        ASSERT_TRUE(
            SUCCEEDED(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file))));
        HRESULT saved = file->Save(linkPath.c_str(), TRUE);
        file->Release();
        link->Release();
        ASSERT_TRUE(SUCCEEDED(saved));
    }
    std::wstring result = L"untouched";
    EXPECT_EQ(GetShortcutTarget(linkPath, result), 1);
    EXPECT_EQ(CompareNoCaseW(result, target), 0) << result;

    result = L"untouched";
    EXPECT_EQ(GetShortcutTarget(target, result), 0) << "a program is not a link";
    EXPECT_EQ(GetShortcutTarget(dir / L"missing.lnk", result), 0);
    EXPECT_EQ(result, L"untouched");
}

TEST(ShellTests, IconsGuidsAndSizes) {
    HICON icon = GetFileIcon(testsupport::ProgramDir() + L"\\utilities_tests.exe", 0);
    EXPECT_NE(icon, nullptr);
    if (icon) DestroyIcon(icon);
    icon = GetFileIcon(testsupport::ProgramDir() + L"\\utilities_tests.exe", 1);
    EXPECT_NE(icon, nullptr);
    if (icon) DestroyIcon(icon);
    EXPECT_EQ(GetFileIcon(L"Q:\\no\\such\\file.vostrel", 0), nullptr);

    std::wstring guid = NewGuidText();
    ASSERT_EQ(guid.size(), 38u) << guid;
    EXPECT_EQ(guid.front(), L'{');
    EXPECT_EQ(guid.back(), L'}');
    for (size_t i = 1; i < 37; ++i) {
        if (i == 9 || i == 14 || i == 19 || i == 24) {
            EXPECT_EQ(guid[i], L'-') << guid;
        } else {
            EXPECT_TRUE(iswxdigit(guid[i]) && !iswlower(guid[i])) << guid;
        }
    }
    EXPECT_NE(NewGuidText(), guid);

    EXPECT_EQ(FormatByteSize(1, 0), FormatByteSize(4294967296ULL));
    EXPECT_NE(FormatByteSize(1, 0), FormatByteSize(0, 1)) << "the halves are not swapped";
    if (GetUserDefaultLangID() == 0x0409) {
        EXPECT_EQ(FormatByteSize(1536), L"1.50 KB");
    }
}
