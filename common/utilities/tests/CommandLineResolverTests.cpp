// The command-line file resolvers, over a small Windows tree built for each test
// and, for the process-wide objects, over the prefix's own folders.
#include "TRVUtilities/CommandLineResolver.h"
#include "TRVUtilities/LegacyResolver.h"

#include "TRVUtilities/Text.h"
#include "testsupport/TestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace TRVUtilities;
using ::testing::ElementsAre;

namespace {

void MakeFile(const std::wstring& path) {
    for (size_t slash = path.find(L'\\', 3); slash != std::wstring::npos;
         slash = path.find(L'\\', slash + 1))
        CreateDirectoryW(path.substr(0, slash).c_str(), nullptr);
    testsupport::WriteFileBytes(path, "MZ");
}

// {T} stands for the tree's root as written, {t} for it lower-cased.
std::wstring Fill(const std::wstring& pattern, const std::wstring& root) {
    std::wstring out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern.compare(i, 3, L"{T}") == 0) {
            out += root;
            i += 2;
        } else if (pattern.compare(i, 3, L"{t}") == 0) {
            out += ToLowerW(root);
            i += 2;
        } else {
            out += pattern[i];
        }
    }
    return out;
}

std::wstring Repeat(const std::wstring& text, int times) {
    std::wstring out;
    for (int i = 0; i < times; ++i) out += text;
    return out;
}

// A Windows folder with System32 and SysWOW64, Program Files on both sides and a
// few program folders, all under one temporary root.
class WindowsTree : public ::testing::Test {
protected:
    void SetUp() override {
        root_ = dir_.Path();
        for (const wchar_t* file : {L"Windows\\System32\\rundll32.exe",
                                    L"Windows\\System32\\regsvr32.exe",
                                    L"Windows\\System32\\cmd.exe",
                                    L"Windows\\System32\\svchost.exe",
                                    L"Windows\\System32\\tool.dll",
                                    L"Windows\\System32\\agent.exe",
                                    L"Windows\\System32\\drivers\\flt.sys",
                                    L"Windows\\SysWOW64\\rundll32.exe",
                                    L"Windows\\SysWOW64\\regsvr32.exe",
                                    L"Windows\\SysWOW64\\cmd.exe",
                                    L"Windows\\SysWOW64\\tool.dll",
                                    L"Windows\\SysWOW64\\wowonly.exe",
                                    L"Windows\\notepad.exe",
                                    L"Program Files\\Vendor\\tool.exe",
                                    L"Program Files (x86)\\Vendor\\tool32.exe",
                                    L"Apps\\run.exe",
                                    L"Ext\\ext.dll",
                                    L"Ext\\my ext.dll",
                                    L"Bin\\pick.com",
                                    L"Bin\\pick.exe",
                                    L"Bin\\startup.exe",
                                    L"Bin\\startx.exe",
                                    L"Bin\\a b.exe",
                                    L"Bin\\odd.exe.exe",
                                    L"Bin\\readme.txt",
                                    L"Bin\\My.exe",
                                    L"Bin\\My Tool.exe",
                                    L"Bin\\both.dll",
                                    L"Bin\\both.exe"})
            MakeFile(root_ + L"\\" + file);
    }
    std::wstring Windows() const { return root_ + L"\\Windows"; }
    std::wstring Path() const {
        return root_ + L"\\Windows\\System32;" + root_ + L"\\Windows;" + root_ + L"\\Bin\\;" +
               root_ + L"\\Apps";
    }

    testsupport::TempDir dir_;
    std::wstring root_;
};

struct ResolveRow {
    const wchar_t* commandLine;
    const wchar_t* native;  // expected with the native resolver
    const wchar_t* wow64;   // expected with the 32-bit resolver
};

const ResolveRow kResolveRows[] = {
    // Quoting: a quoted path with spaces is one token; unquoted, the text up
    // to each blank is tried as Windows tries it, shortest first.
    {LR"("{T}\Program Files\Vendor\tool.exe" /quiet)", LR"({t}\program files\vendor\tool.exe)",
     LR"({t}\program files\vendor\tool.exe)"},
    {LR"({T}\Program Files\Vendor\tool.exe /quiet)", LR"({t}\program files\vendor\tool.exe)",
     LR"({t}\program files\vendor\tool.exe)"},
    {LR"({T}\Program Files\Vendor\tool /quiet)", LR"({t}\program files\vendor\tool.exe)",
     LR"({t}\program files\vendor\tool.exe)"},
    {LR"({T}\Program Files\Vendor\missing.exe /quiet)", L"", L""},
    // A quote in the unquoted part ends the candidates.
    {LR"({T}\Program Files\"Vendor"\tool.exe)", L"", L""},
    {L"", L"", L""},
    {L" \t  ", L"", L""},
    // Search order and extensions: PATHEXT order, a known extension that is
    // missing still gets every extension appended, a bare file of another kind.
    {L"pick", LR"({t}\bin\pick.com)", LR"({t}\bin\pick.com)"},
    {L"tool", LR"({t}\windows\system32\tool.dll)", LR"({t}\windows\syswow64\tool.dll)"},
    {L"odd.exe", LR"({t}\bin\odd.exe.exe)", LR"({t}\bin\odd.exe.exe)"},
    {L"readme.txt", LR"({t}\bin\readme.txt)", LR"({t}\bin\readme.txt)"},
    {L"notepad", LR"({t}\windows\notepad.exe)", LR"({t}\windows\notepad.exe)"},
    {L"startup /x", LR"({t}\bin\startup.exe)", LR"({t}\bin\startup.exe)"},
    {L"nosuchprogram.exe start", L"", L""},
    // Caret: escapes the next character outside quotes only.
    {L"a^ b", LR"({t}\bin\a b.exe)", LR"({t}\bin\a b.exe)"},
    {L"\"a^ b\"", L"", L""},
    // System32 in the 32-bit view is SysWOW64, for absolute paths only.
    {LR"({T}\Windows\System32\agent.exe)", LR"({t}\windows\system32\agent.exe)", L""},
    {LR"({T}\WINDOWS\system32\wowonly.exe)", L"", LR"({t}\windows\syswow64\wowonly.exe)"},
    // Variables of the layout.
    {LR"(%SystemRoot%\system32\svchost.exe -k group)", LR"({t}\windows\system32\svchost.exe)", L""},
    {LR"(%windir%\notepad.exe)", LR"({t}\windows\notepad.exe)", LR"({t}\windows\notepad.exe)"},
    {LR"(%WinDir%\notepad.exe)", LR"({t}\windows\notepad.exe)", LR"({t}\windows\notepad.exe)"},
    {LR"(%ProgramFiles%\Vendor\tool.exe)", LR"({t}\program files\vendor\tool.exe)",
     LR"({t}\program files\vendor\tool.exe)"},
    {LR"(%ProgramFiles(x86)%\Vendor\tool32.exe)", L"",
     LR"({t}\program files (x86)\vendor\tool32.exe)"},
    // rundll32: the DLL before the comma of the first non-switch argument.
    {L"rundll32.exe tool.dll,Start 5", LR"({T}\Windows\System32\tool.dll)",
     LR"({T}\Windows\SysWOW64\tool.dll)"},
    {L"RUNDLL32 /q tool.dll,Start", LR"({T}\Windows\System32\tool.dll)",
     LR"({T}\Windows\SysWOW64\tool.dll)"},
    {L"rundll32.exe missing.dll,Start", L"", L""},
    {L"rundll32.exe", LR"({t}\windows\system32\rundll32.exe)",
     LR"({t}\windows\syswow64\rundll32.exe)"},
    {L"rundll32.exe /x", LR"({t}\windows\system32\rundll32.exe)",
     LR"({t}\windows\syswow64\rundll32.exe)"},
    // regsvr32: its last argument, even a switch.
    {LR"(regsvr32 /s /i {T}\Ext\ext.dll)", LR"({T}\Ext\ext.dll)", LR"({T}\Ext\ext.dll)"},
    {LR"(regsvr32 /s /i {T}\Ext\missing.dll)", L"", L""},
    {LR"(regsvr32 {T}\Ext\ext.dll /s)", L"", L""},
    {L"regsvr32", LR"({t}\windows\system32\regsvr32.exe)", LR"({t}\windows\syswow64\regsvr32.exe)"},
    // cmd: the command after exactly one of /c and /k, without /s.
    {LR"(cmd.exe /c start "" "{T}\Apps\run.exe")", LR"({t}\apps\run.exe)", LR"({t}\apps\run.exe)"},
    {L"cmd.exe /C run", LR"({t}\apps\run.exe)", LR"({t}\apps\run.exe)"},
    {L"cmd.exe /K /q run", LR"({t}\apps\run.exe)", LR"({t}\apps\run.exe)"},
    {L"cmd.exe /s /c x.bat", LR"({t}\windows\system32\cmd.exe)",
     LR"({t}\windows\syswow64\cmd.exe)"},
    {L"cmd.exe /c /k run", LR"({t}\windows\system32\cmd.exe)", LR"({t}\windows\syswow64\cmd.exe)"},
    {L"cmd.exe run", LR"({t}\windows\system32\cmd.exe)", LR"({t}\windows\syswow64\cmd.exe)"},
    {L"cmd.exe /c: run", LR"({t}\windows\system32\cmd.exe)", LR"({t}\windows\syswow64\cmd.exe)"},
    {L"cmd.exe /c nosuchprogram", LR"({t}\windows\system32\cmd.exe)",
     LR"({t}\windows\syswow64\cmd.exe)"},
    {L"cmd.exe /c", LR"({t}\windows\system32\cmd.exe)", LR"({t}\windows\syswow64\cmd.exe)"},
    {L"cmd.exe /c /x", LR"({t}\windows\system32\cmd.exe)", LR"({t}\windows\syswow64\cmd.exe)"},
    // start: the command after its switches; the word alone names no file.
    {L"start notes.txt", L"", L""},
    {L"start", L"", L""},
    {L"START", L"", L""},
    {L"start /min", L"", L""},
    {LR"(start /min {T}\Apps\run.exe)", LR"({t}\apps\run.exe)", LR"({t}\apps\run.exe)"},
    // The quotes are gone once the arguments are joined again; the joined
    // path is then found like any unquoted path with spaces.
    {LR"(Start "{T}\Program Files\Vendor\tool.exe")", LR"({t}\program files\vendor\tool.exe)",
     LR"({t}\program files\vendor\tool.exe)"},
    {LR"(cmd.exe /c "{T}\Program Files\Vendor\tool.exe" /x)",
     LR"({t}\program files\vendor\tool.exe)", LR"({t}\program files\vendor\tool.exe)"},
    {L"start run", LR"({t}\apps\run.exe)", LR"({t}\apps\run.exe)"},
};

}  // namespace

TEST_F(WindowsTree, ResolverFindsTheStartedFileInBothViews) {
    const std::wstring pathExt = L".COM;.EXE;.BAT";
    TRVCommandLineResolver native(Windows(), Path(), pathExt, 0);
    TRVCommandLineResolver wow64(Windows(), Path(), pathExt, 1);
    for (const ResolveRow& row : kResolveRows) {
        const std::wstring line = Fill(row.commandLine, root_);
        SCOPED_TRACE(WideToUtf8(line));
        EXPECT_EQ(Fill(row.native, root_), native.ResolveText(line)) << "native view";
        EXPECT_EQ(Fill(row.wow64, root_), wow64.ResolveText(line)) << "32-bit view";
    }
}

// Launchers nest, but a hostile chain of them neither overflows the stack nor
// takes for ever.
TEST_F(WindowsTree, DeepLauncherChainsEnd) {
    TRVCommandLineResolver native(Windows(), Path(), L".EXE", 0);
    EXPECT_EQ(ToLowerW(root_ + L"\\Apps\\run.exe"),
              native.ResolveText(Repeat(L"cmd /c ", 3) + L"run"));
    EXPECT_EQ(native.GetCmdPath(), native.ResolveText(Repeat(L"cmd /c ", 5000) + L"run"));
    EXPECT_EQ(L"", native.ResolveText(Repeat(L"start ", 5000) + L"run"));
}

TEST_F(WindowsTree, LayoutGivesFoldersLaunchersAndSearchOrder) {
    TRVCommandLineResolver wow64(Windows(), L"A;B\\;;C", L".Com;;.EXE", 1);
    EXPECT_EQ(Windows() + L"\\System32", wow64.GetSystemFolder());
    EXPECT_EQ(Windows() + L"\\SysWOW64", wow64.GetSysWow64Folder());
    EXPECT_EQ(ToLowerW(Windows() + L"\\SysWOW64\\rundll32.exe"), wow64.GetRundll32Path());
    EXPECT_EQ(ToLowerW(Windows() + L"\\SysWOW64\\regsvr32.exe"), wow64.GetRegsvr32Path());
    EXPECT_THAT(
        wow64.GetSearchFolders(),
        ElementsAre(Windows() + L"\\SysWOW64\\", Windows() + L"\\", L"A\\", L"B\\", L"", L"C\\"));
    // An empty PATHEXT piece makes a name without a dot count as known.
    EXPECT_THAT(wow64.GetExtensions(), ElementsAre(L".com", L"", L".exe", L".dll", L".sys"));

    TRVCommandLineResolver native(Windows(), L"", L"", 0);
    EXPECT_EQ(L"", native.GetSysWow64Folder());
    EXPECT_THAT(native.GetSearchFolders(),
                ElementsAre(Windows() + L"\\System32\\", Windows() + L"\\"));
    EXPECT_THAT(native.GetExtensions(), ElementsAre(L".dll", L".sys"));
    // The native view moves nothing; the folder rule is the 32-bit view's.
    EXPECT_EQ(Windows() + L"\\System32\\x.exe", native.RedirectToSysWow64(Windows() + L"\\System32\\x.exe"));
}

// System32 is a folder, not a prefix of names: C:\Windows\System32Tools is
// not inside it, so the 32-bit view leaves it where it is.
TEST_F(WindowsTree, System32IsAFolderNotANamePrefix) {
    TRVCommandLineResolver wow64(Windows(), L"", L".EXE", 1);
    struct Row {
        std::wstring path, redirected;
    };
    const std::wstring sys = Windows() + L"\\System32", wow = Windows() + L"\\SysWOW64";
    const Row rows[] = {
        {sys + L"\\x.exe", wow + L"\\x.exe"},
        {sys, wow},
        {Windows() + L"\\SYSTEM32\\x.exe", wow + L"\\x.exe"},
        {sys + L"Tools\\x.exe", sys + L"Tools\\x.exe"},
        {sys + L"x.exe", sys + L"x.exe"},
        {Windows() + L"\\System3\\x.exe", Windows() + L"\\System3\\x.exe"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(row.redirected, wow64.RedirectToSysWow64(row.path)) << row.path;
        EXPECT_EQ(row.path != row.redirected ? 1 : 0, wow64.IsInSystemFolder(row.path)) << row.path;
    }
    EXPECT_EQ(1, IsPathInFolder(L"C:\\Windows\\System32\\x", L"C:\\Windows\\System32"));
    EXPECT_EQ(0, IsPathInFolder(L"C:\\Windows\\System32Tools\\x", L"C:\\Windows\\System32"));
    EXPECT_EQ(1, IsPathInFolder(L"C:\\Windows\\System32Tools\\x", L"C:\\Windows\\"));

    // The older resolver: a program there is looked for where it is written,
    // and a PATH folder there is not turned into a SysWOW64 folder.
    MakeFile(sys + L"Tools\\x.exe");
    TRVCommandLineParser parser(Windows(), sys + L"Tools;" + sys + L"\\Sub", L".EXE");
    EXPECT_EQ(sys + L"Tools\\x.exe", parser.GetFileFromCommandLine(sys + L"Tools\\x.exe", 1));
    EXPECT_THAT(parser.GetSearchFolders32(), ElementsAre(sys + L"Tools", wow + L"\\Sub"));
}

// An unquoted program path with spaces names the file that Windows starts:
// the text up to each space, shortest first, then the whole text. A planted
// file at a shorter candidate (the unquoted-path hijack) is what runs, and so
// the answer of both resolvers.
TEST(UnquotedProgramPaths, BothResolversAnswerWithTheFileWindowsStarts) {
    struct Case {
        std::vector<const wchar_t*> files;  // under the root
        const wchar_t* commandLine;         // {T} is the root
        const wchar_t* expected;            // relative to the root, empty for none
    };
    const Case cases[] = {
        {{L"Program Files\\App Dir\\app.exe"}, LR"({T}\Program Files\App Dir\app.exe -x)",
         LR"(Program Files\App Dir\app.exe)"},
        {{L"Program Files\\App Dir\\app.exe", L"Program.exe"},
         LR"({T}\Program Files\App Dir\app.exe -x)", L"Program.exe"},
        {{L"Program Files\\App Dir\\app.exe", L"Program Files\\App.exe"},
         LR"({T}\Program Files\App Dir\app.exe -x)", LR"(Program Files\App.exe)"},
        // Both a short and a long candidate exist: the short one runs.
        {{L"Program Files\\App Dir\\app.exe", L"Program Files\\App Dir\\app.exe -x.exe",
          L"Program.com"},
         LR"({T}\Program Files\App Dir\app.exe -x)", L"Program.com"},
        // The whole line is the last candidate.
        {{L"Program Files\\App Dir\\my app.exe"}, LR"({T}\Program Files\App Dir\my app)",
         LR"(Program Files\App Dir\my app.exe)"},
        {{L"Program Files\\App Dir\\app.exe"}, LR"({T}\Program Files\App Dir\none.exe -x)", L""},
    };
    for (const Case& c : cases) {
        testsupport::TempDir dir;
        const std::wstring root = dir.Path();
        for (const wchar_t* file : c.files) MakeFile(root + L"\\" + file);
        const std::wstring line = Fill(c.commandLine, root);
        const std::wstring expected = *c.expected ? root + L"\\" + c.expected : L"";
        SCOPED_TRACE(WideToUtf8(line));
        TRVCommandLineResolver resolver(root + L"\\Windows", L"", L".COM;.EXE", 0);
        EXPECT_EQ(ToLowerW(expected), resolver.ResolveText(line)) << "newer resolver";
        TRVCommandLineParser parser(root + L"\\Windows", L"", L".COM;.EXE");
        // The older resolver keeps the extension as the list writes it.
        EXPECT_EQ(ToLowerW(expected), ToLowerW(parser.GetFileFromCommandLine(line, 0)))
            << "older resolver";
    }
}

TEST(CommandLineTokens, SplitLikeTheShell) {
    struct Row {
        const wchar_t* text;
        const wchar_t* program;
        std::vector<std::wstring> arguments;
    } rows[] = {
        {LR"(prog "a b" c)", L"prog", {L"a b", L"c"}},
        {LR"(prog "" "  " x)", L"prog", {L"x"}},
        {L"a\tb  c", L"a", {L"b", L"c"}},
        {LR"("C:\Program Files\x.exe"-k)", L"C:\\Program Files\\x.exe-k", {}},
        {LR"(p a\\"b c")", L"p", {L"a\\b c"}},
        {LR"(p a\\\"b c)", L"p", {L"a\\\"b", L"c"}},
        {LR"(p a\b)", L"p", {L"a\\b"}},
        {LR"(p x\\)", L"p", {L"x\\\\"}},
        {L"a^ b c", L"a b", {L"c"}},
        {LR"("a^ b" c)", L"a^ b", {L"c"}},
        {L"a^^b", L"a^b", {}},
        {L"a^", L"a", {}},
        {L"p \" a b", L"p", {L" a b"}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(WideToUtf8(row.text));
        std::wstring program;
        std::vector<std::wstring> arguments{L"kept"};
        TokenizeCommandLine(row.text, program, arguments);
        EXPECT_EQ(row.program, program);
        std::vector<std::wstring> expected{L"kept"};
        expected.insert(expected.end(), row.arguments.begin(), row.arguments.end());
        EXPECT_EQ(expected, arguments);
    }
    std::wstring program = L"untouched";
    std::list<std::wstring> none;
    TokenizeCommandLine(L" \t ", program, none);
    EXPECT_EQ(L"untouched", program);
    EXPECT_TRUE(none.empty());
}

TEST(CommandLineTokens, LayoutVariables) {
    struct Row {
        const wchar_t* text;
        const wchar_t* native;
        const wchar_t* wow64;
    } rows[] = {
        {L"%windir%\\x", L"W\\x", L"W\\x"},
        {L"%SYSTEMROOT%\\x", L"W\\x", L"W\\x"},
        {L"%SystemDrive%\\x", L"D:\\x", L"D:\\x"},
        {L"%ProgramFiles%", L"PF", L"PF"},
        {L"%programfiles(x86)%\\y", L"%programfiles(x86)%\\y", L"PFX\\y"},
        {L"%", L"%", L"%"},
        {L"100% sure %windir%", L"100% sure W", L"100% sure W"},
        {L"%%windir%", L"%W", L"%W"},
        {L"%temp%\\x", L"%temp%\\x", L"%temp%\\x"},
        {L"a%windir", L"a%windir", L"a%windir"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(WideToUtf8(row.text));
        EXPECT_EQ(row.native, ExpandLayoutVariables(row.text, L"W", L"D:", L"PF", L""));
        EXPECT_EQ(row.wow64, ExpandLayoutVariables(row.text, L"W", L"D:", L"PF", L"PFX"));
    }
}

// ---- The older resolver ------------------------------------------------------

TEST_F(WindowsTree, LegacyParserFindsTheStartedFileInBothViews) {
    const ResolveRow rows[] = {
        {LR"({T}\Program Files\Vendor\tool.exe /quiet)", LR"({T}\Program Files\Vendor\tool.exe)",
         LR"({T}\Program Files\Vendor\tool.exe)"},
        {LR"("{T}\Program Files\Vendor\tool.exe" /quiet)", LR"({T}\Program Files\Vendor\tool.exe)",
         LR"({T}\Program Files\Vendor\tool.exe)"},
        {LR"("{T}\Program Files\Vendor\tool.exe /quiet")", L"", L""},
        {LR"("{T}\Apps\run.exe)", L"", L""},
        {L"", L"", L""},
        {L" \r\n\t ", L"", L""},
        {LR"(\SystemRoot\System32\drivers\flt.sys)", LR"({T}\Windows\System32\drivers\flt.sys)",
         LR"({T}\Windows\System32\drivers\flt.sys)"},
        {LR"(\systemroot\System32\drivers\flt.sys)", L"", L""},
        {LR"(\??\{T}\Apps\run.exe)", LR"({T}\Apps\run.exe)", LR"({T}\Apps\run.exe)"},
        {LR"(%ProgramFiles%\Vendor\tool32.exe)", L"",
         LR"({T}\Program Files (x86)\Vendor\tool32.exe)"},
        {LR"(%SystemRoot%\System32\agent.exe -x)", LR"({T}\Windows\System32\agent.exe)", L""},
        {LR"({T}\WINDOWS\system32\wowonly.exe)", L"", LR"({T}\Windows\SysWOW64\wowonly.exe)"},
        // A bare name: the 32-bit view searches only PATH, System32 turned into SysWOW64.
        {L"agent", LR"({T}\Windows\System32\agent.EXE)", L""},
        {L"wowonly", L"", LR"({T}\Windows\SysWOW64\wowonly.EXE)"},
        // The extension list starts with .dll.
        {L"both", LR"({T}\Bin\both.dll)", LR"({T}\Bin\both.dll)"},
        // Quoted relative names keep their first word only.
        {L"\"My Tool.exe\"", LR"({T}\Bin\My.EXE)", LR"({T}\Bin\My.EXE)"},
        // rundll32 and regsvr32 are looked into only as the System32 copies.
        {L"rundll32.exe tool.dll,Start", LR"({T}\Windows\System32\tool.dll)",
         LR"({T}\Windows\SysWOW64\rundll32.exe)"},
        {L"rundll32.exe missing.dll,Start", LR"({T}\Windows\System32\rundll32.exe)",
         LR"({T}\Windows\SysWOW64\rundll32.exe)"},
        {L"rundll32.exe tool.dll", LR"({T}\Windows\System32\rundll32.exe)",
         LR"({T}\Windows\SysWOW64\rundll32.exe)"},
        {L"rundll32.exe", LR"({T}\Windows\System32\rundll32.exe)",
         LR"({T}\Windows\SysWOW64\rundll32.exe)"},
        {LR"(start regsvr32 /s "{T}\Ext\my ext.dll")", LR"({T}\Ext\my ext.dll)",
         LR"({T}\Windows\SysWOW64\regsvr32.EXE)"},
        {LR"(regsvr32 /s {T}\Ext\ext.dll)", LR"({T}\Ext\ext.dll)",
         LR"({T}\Windows\SysWOW64\regsvr32.EXE)"},
        {LR"(regsvr32 {T}\Ext\ext.dll /s)", LR"({T}\Windows\System32\regsvr32.EXE)",
         LR"({T}\Windows\SysWOW64\regsvr32.EXE)"},
        {L"regsvr32 x\"", LR"({T}\Windows\System32\regsvr32.EXE)",
         LR"({T}\Windows\SysWOW64\regsvr32.EXE)"},
        // One "start " prefix, in any case; no other start word.
        {LR"(START {T}\Apps\run.exe)", LR"({T}\Apps\run.exe)", LR"({T}\Apps\run.exe)"},
        {L"startx.exe", LR"({T}\Bin\startx.exe)", LR"({T}\Bin\startx.exe)"},
        {LR"(start start {T}\Apps\run.exe)", L"", L""},
        {L"cmd.exe /c run", LR"({T}\Windows\System32\cmd.exe)", LR"({T}\Windows\SysWOW64\cmd.exe)"},
    };
    // PATH's last folder ends in a backslash and has no ";" after it.
    TRVCommandLineParser parser(
        Windows(), root_ + L"\\Windows\\System32;" + root_ + L"\\Windows;" + root_ + L"\\Bin\\",
        L".COM;.EXE;.BAT");
    for (const ResolveRow& row : rows) {
        const std::wstring line = Fill(row.commandLine, root_);
        SCOPED_TRACE(WideToUtf8(line));
        EXPECT_EQ(Fill(row.native, root_), parser.GetFileFromCommandLine(line, 0)) << "native";
        EXPECT_EQ(Fill(row.wow64, root_), parser.GetFileFromCommandLine(line, 1)) << "32-bit";
    }
}

TEST_F(WindowsTree, LegacyParserSearchFolders) {
    // Empty pieces are skipped; a lone "\\" (the drive's root) keeps its place.
    TRVCommandLineParser parser(Windows(), Windows() + L"\\system32\\Sub;;A\\;B;\\", L".COM;.EXE");
    EXPECT_THAT(parser.GetSearchFolders(),
                ElementsAre(Windows() + L"\\System32", Windows(), Windows() + L"\\system32\\Sub",
                            L"A", L"B", L""));
    EXPECT_THAT(parser.GetSearchFolders32(),
                ElementsAre(Windows() + L"\\SysWOW64\\Sub", L"A", L"B", L""));
    EXPECT_THAT(parser.GetExtensions(), ElementsAre(L".dll", L".COM", L".EXE"));
    std::wstring out = L"untouched";
    EXPECT_EQ(0, parser.ResolveFile(L"nosuchprogram", out, 0));
    EXPECT_EQ(0, parser.FindWithExtensions(root_ + L"\\Apps\\none", out));
    EXPECT_EQ(L"untouched", out);
}

// ---- Process-wide objects over the prefix's own folders ---------------------

namespace {

std::wstring SystemDirectory() {
    wchar_t buf[MAX_PATH];
    return std::wstring(buf, GetSystemDirectoryW(buf, MAX_PATH));
}

// A program file of a unique name in the real System32 folder, removed again.
class SystemFile {
public:
    SystemFile()
        : path_(SystemDirectory() + L"\\" + testsupport::UniqueName(L"vostrel") + L".exe") {
        testsupport::WriteFileBytes(path_, "MZ");
    }
    ~SystemFile() { DeleteFileW(path_.c_str()); }
    const std::wstring& Path() const { return path_; }

private:
    std::wstring path_;
};

}  // namespace

TEST(CommandLineResolverInstances, PairServesBothViewsAndIsRebuiltAfterRelease) {
    SystemFile file;
    const std::wstring viaVariable =
        L"%SystemRoot%\\system32\\" + file.Path().substr(file.Path().rfind(L'\\') + 1) + L" -x";
    TRVCommandLineResolverPair* pair = TRVCommandLineResolver::Instance();
    ASSERT_NE(nullptr, pair);
    EXPECT_EQ(pair, TRVCommandLineResolver::Instance());
    EXPECT_EQ(ToLowerW(file.Path()), pair->Resolve(viaVariable, 0));
    // SysWOW64 holds no such file.
    EXPECT_EQ(L"", pair->Resolve(viaVariable, 1));

    // The pair reads PATH once; only a rebuilt pair sees a new folder.
    testsupport::TempDir dir;
    const std::wstring program = testsupport::UniqueName(L"vostrelpath");
    ASSERT_TRUE(testsupport::WriteFileBytes(dir / (program + L".exe"), "MZ"));
    wchar_t oldPath[32767];
    DWORD oldLength = GetEnvironmentVariableW(L"PATH", oldPath, 32767);
    SetEnvironmentVariableW(L"PATH",
                            (dir.Path() + L";" + std::wstring(oldPath, oldLength)).c_str());
    std::wstring before = TRVCommandLineResolver::Instance()->Resolve(program, 0);
    TRVCommandLineResolver::ReleaseInstances();
    std::wstring after = TRVCommandLineResolver::Instance()->Resolve(program, 0);
    SetEnvironmentVariableW(L"PATH", std::wstring(oldPath, oldLength).c_str());
    TRVCommandLineResolver::ReleaseInstances();
    EXPECT_EQ(L"", before);
    EXPECT_EQ(ToLowerW(dir / (program + L".exe")), after);
}

TEST(CommandLineResolverInstances, LibraryObjectsUseThePrefixFolders) {
    const TRVCommandLineResolver& native = TRVCommandLineResolver::LibraryResolver(0);
    const TRVCommandLineResolver& wow64 = TRVCommandLineResolver::LibraryResolver(1);
    EXPECT_EQ(0, native.Is32BitView());
    EXPECT_EQ(1, wow64.Is32BitView());
    EXPECT_EQ(0, CompareNoCaseW(SystemDirectory(), native.GetSystemFolder()));
    wchar_t buf[MAX_PATH];
    std::wstring wowFolder(buf, GetSystemWow64DirectoryW(buf, MAX_PATH));
    EXPECT_EQ(0, CompareNoCaseW(wowFolder, wow64.GetSysWow64Folder()));
    EXPECT_EQ(ToLowerW(SystemDirectory() + L"\\cmd.exe"), native.GetCmdPath());
    EXPECT_EQ(ToLowerW(SystemDirectory() + L"\\svchost.exe"),
              native.ResolveText(L"%SystemRoot%\\system32\\svchost.exe -k netsvcs"));

    SystemFile file;
    const std::wstring line = file.Path() + L" /arg";
    const TRVCommandLineParser& parser = TRVCommandLineParser::LibraryInstance();
    EXPECT_EQ(0, CompareNoCaseW(file.Path(), parser.GetFileFromCommandLine(line)));
    EXPECT_EQ(L"", parser.GetFileFromCommandLine(line, 1));
    // A parser of the program's own makes the same decisions.
    TRVCommandLineParser own;
    EXPECT_EQ(parser.GetFileFromCommandLine(line), own.GetFileFromCommandLine(line));
}
