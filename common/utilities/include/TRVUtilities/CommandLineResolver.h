#pragma once
// Which file does a load point's command line start? The resolver splits the
// line into tokens (quotes, backslashes before quotes and the caret escape are
// honoured), finds the program (absolute, or searched in the system folder, the
// Windows folder and PATH, trying the PATHEXT extensions; an unquoted program
// path with spaces as Windows starts it, the text up to each blank, shortest
// first, the first that exists), and looks through the
// launchers that only host another file: rundll32 (the DLL of its first
// argument), regsvr32 (its last argument), cmd /c or /k and the shell word
// "start" (the command that follows).
//
// Each resolver serves one view: the native one, or the 32-bit one in which
// System32 means SysWOW64. It reads folders and environment once, when it is
// built, and is read-only afterwards, so threads may share it.

#include <list>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace TRVUtilities {

// Splits a command line: the first token becomes program (assigned), every
// further token is appended to arguments. Blank tokens are dropped.
void TokenizeCommandLine(const std::wstring& text, std::wstring& program,
                         std::list<std::wstring>& arguments);
void TokenizeCommandLine(const std::wstring& text, std::wstring& program,
                         std::vector<std::wstring>& arguments);

// Replaces %SystemRoot%, %windir%, %SystemDrive%, %ProgramFiles% and
// %ProgramFiles(x86)% (names compared ignoring case) by the given folders, and
// nothing else; an unknown name, or a known one whose folder is empty, stays as
// written.
std::wstring ExpandLayoutVariables(const std::wstring& text, const std::wstring& windowsFolder,
                                   const std::wstring& systemDrive,
                                   const std::wstring& programFilesFolder,
                                   const std::wstring& programFilesX86Folder);

// 1 when path lies in folder: it starts with the folder (ASCII case ignored)
// and the folder's name ends there. An empty folder contains nothing.
int IsPathInFolder(const std::wstring& path, const std::wstring& folder);

// True for a full path on a drive: a letter's place, ":" and "\" (C:\x).
bool IsAbsoluteDrivePath(const std::wstring& path);

class TRVCommandLineResolverPair;

class TRVCommandLineResolver {
public:
    // From the running system's folders and environment.
    explicit TRVCommandLineResolver(int is32BitView);
    // From a given layout: the Windows folder, the PATH and PATHEXT texts. Only
    // the layout's own folder variables are expanded; the environment is not read.
    TRVCommandLineResolver(const std::wstring& windowsFolder, const std::wstring& pathText,
                           const std::wstring& pathExtText, int is32BitView);
    ~TRVCommandLineResolver();
    TRVCommandLineResolver(const TRVCommandLineResolver&) = delete;
    TRVCommandLineResolver& operator=(const TRVCommandLineResolver&) = delete;

    // The file the command line starts, or the empty text.
    std::wstring ResolveText(const std::wstring& commandLine) const;
    std::wstring Resolve(const std::wstring& commandLine) const;
    // Full path of the file a program name designates, or the empty text.
    std::wstring FindFile(const std::wstring& name) const;
    // The path, the path with one of the extensions appended, or the empty text.
    std::wstring TryExtensions(const std::wstring& path) const;
    // Lower-cased text from the last "." to the end, or the empty text.
    static std::wstring GetExtension(const std::wstring& path);
    std::wstring ExpandVariables(const std::wstring& name) const;
    int IsInSystemFolder(const std::wstring& path) const;
    // In the 32-bit view a path in System32 moves to SysWOW64; else unchanged.
    std::wstring RedirectToSysWow64(const std::wstring& path) const;

    int Is32BitView() const { return is32BitView_; }
    const std::wstring& GetWindowsFolder() const { return windowsFolder_; }
    const std::wstring& GetSystemFolder() const { return systemFolder_; }
    const std::wstring& GetSysWow64Folder() const { return sysWow64Folder_; }
    const std::wstring& GetRundll32Path() const { return rundll32Path_; }
    const std::wstring& GetRegsvr32Path() const { return regsvr32Path_; }
    const std::wstring& GetCmdPath() const { return cmdPath_; }
    const std::list<std::wstring>& GetSearchFolders() const { return searchFolders_; }
    const std::list<std::wstring>& GetExtensions() const { return extensions_; }

    // The process-wide pair (native and 32-bit view), built on the first call.
    // Pointers obtained here are invalid after ReleaseInstances.
    static TRVCommandLineResolverPair* Instance();
    // Destroys the pair, if any; a later Instance builds a new one.
    static void ReleaseInstances();
    // The library's own resolver for a view, for its load-point functions;
    // built on first use and kept for the life of the process.
    static const TRVCommandLineResolver& LibraryResolver(int is32BitView);

private:
    void BuildLaunchers(const std::wstring& viewSystemFolder);
    void AddPathFolders(const std::wstring& pathText);
    void AddExtensions(const std::wstring& pathExtText);
    std::wstring ResolveNested(const std::wstring& commandLine, int depth) const;
    // For an unquoted program path with spaces whose first token names no
    // file: the longer candidates Windows tries (up to each blank, then the
    // whole line), the first found; arguments become the tokens after it.
    std::wstring FindUnquotedProgram(const std::wstring& commandLine,
                                     std::vector<std::wstring>& arguments) const;

    int is32BitView_ = 0;
    int explicitLayout_ = 0;
    std::wstring systemDrive_;
    std::wstring windowsFolder_;
    std::wstring systemFolder_;
    std::wstring sysWow64Folder_;
    std::wstring rundll32Path_;
    std::wstring regsvr32Path_;
    std::wstring cmdPath_;
    std::wstring programFilesFolder_;
    std::wstring programFilesX86Folder_;
    std::set<std::wstring> dllHosts_;
    std::set<std::wstring> shellCommands_;
    std::list<std::wstring> searchFolders_;
    std::list<std::wstring> extensions_;
    std::set<std::wstring> extensionSet_;
};

// One resolver per view; the native one is built (and destroyed) first.
class TRVCommandLineResolverPair {
public:
    TRVCommandLineResolverPair();
    ~TRVCommandLineResolverPair();
    TRVCommandLineResolverPair(const TRVCommandLineResolverPair&) = delete;
    TRVCommandLineResolverPair& operator=(const TRVCommandLineResolverPair&) = delete;

    std::wstring Resolve(const std::wstring& commandLine, int is32BitView) const;
    const TRVCommandLineResolver& Native() const { return *native_; }
    const TRVCommandLineResolver& Wow64() const { return *wow64_; }

private:
    std::unique_ptr<TRVCommandLineResolver> native_;
    std::unique_ptr<TRVCommandLineResolver> wow64_;
};

}  // namespace TRVUtilities
