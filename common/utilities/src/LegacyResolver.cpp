#include "TRVUtilities/LegacyResolver.h"

#include "TRVUtilities/CommandLineResolver.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Text.h"

#include <windows.h>
#include <shlobj.h>

#include <vector>

namespace TRVUtilities {

TRVCommandLineParser::TRVCommandLineParser() {
    SetLayout(GetSpecialFolder(CSIDL_WINDOWS), GetSpecialFolder(CSIDL_SYSTEM),
              GetSpecialFolder(CSIDL_PROGRAM_FILES), GetEnvironmentText(L"PATH"),
              GetEnvironmentText(L"PATHEXT"));
}

TRVCommandLineParser::TRVCommandLineParser(const std::wstring& windowsFolder,
                                           const std::wstring& pathText,
                                           const std::wstring& pathExtText)
    : explicitLayout_(1) {
    size_t slash = windowsFolder.rfind(L'\\');
    if (slash != std::wstring::npos) systemDrive_ = windowsFolder.substr(0, slash);
    SetLayout(windowsFolder, windowsFolder + L"\\System32", systemDrive_ + L"\\Program Files",
              pathText, pathExtText);
}

void TRVCommandLineParser::SetLayout(const std::wstring& windowsFolder,
                                     const std::wstring& systemFolder,
                                     const std::wstring& programFilesFolder,
                                     const std::wstring& pathText,
                                     const std::wstring& pathExtText) {
    windowsFolder_ = windowsFolder;
    systemFolder_ = systemFolder;
    programFilesFolder_ = programFilesFolder;
    rundll32Path_ = systemFolder_ + L"\\rundll32.exe";
    regsvr32Path_ = systemFolder_ + L"\\regsvr32.exe";
    sysWow64Folder_ = windowsFolder_ + L"\\SysWOW64";
    searchFolders_.push_back(systemFolder_);
    searchFolders_.push_back(windowsFolder_);
    extensions_.push_back(L".dll");
    AddPathFolders(pathText);
    AddExtensions(pathExtText);
}

TRVCommandLineParser::~TRVCommandLineParser() = default;

void TRVCommandLineParser::AddPathFolders(const std::wstring& pathText) {
    if (pathText.empty()) return;
    std::vector<std::wstring> pieces;
    SplitString(pathText, L';', pieces);
    for (std::wstring piece : pieces) {
        if (piece.empty()) continue;
        if (piece.back() == L'\\') piece.pop_back();
        searchFolders_.push_back(piece);
        if (IsPathInFolder(piece, systemFolder_))
            searchFolders32_.push_back(sysWow64Folder_ + piece.substr(systemFolder_.size()));
        else
            searchFolders32_.push_back(piece);
    }
}

void TRVCommandLineParser::AddExtensions(const std::wstring& pathExtText) {
    if (pathExtText.empty()) return;
    std::vector<std::wstring> pieces;
    SplitString(pathExtText, L';', pieces);
    for (const std::wstring& piece : pieces) extensions_.push_back(piece);
}

std::wstring TRVCommandLineParser::Expand(const std::wstring& text) const {
    if (!explicitLayout_) return ExpandEnvironment(text);
    return ExpandLayoutVariables(
        text, windowsFolder_, systemDrive_, programFilesFolder_,
        systemDrive_.empty() ? L"" : systemDrive_ + L"\\Program Files (x86)");
}

int TRVCommandLineParser::FindWithExtensions(const std::wstring& path, std::wstring& output) const {
    if (FileExists(path)) {
        output = path;
        return 1;
    }
    for (const std::wstring& extension : extensions_) {
        std::wstring candidate = path + extension;
        if (FileExists(candidate)) {
            output = candidate;
            return 1;
        }
    }
    return 0;
}

int TRVCommandLineParser::ResolveFile(const std::wstring& text, std::wstring& output,
                                      int is32BitView) const {
    if (text.empty()) return 0;
    std::wstring c;
    bool quoted = false;
    if (text[0] == L'"') {
        size_t close = text.find(L'"', 1);
        if (close == std::wstring::npos) return 0;
        c = text.substr(1, close - 1);
        quoted = true;
    } else {
        c = text;
    }
    if (c.compare(0, 12, L"\\SystemRoot\\") == 0)
        c.erase(0, 12);
    else if (c.compare(0, 4, L"\\??\\") == 0)
        c.erase(0, 4);

    std::wstring b = Expand(c);
    if (is32BitView) {
        if (IsPathInFolder(b, systemFolder_)) {
            b = sysWow64Folder_ + b.substr(systemFolder_.size());
        } else if (StartsWithW(c, L"%ProgramFiles%", 0) && IsPathInFolder(b, programFilesFolder_)) {
            // A 32-bit load point's Program Files is the x86 one.
            b.insert(programFilesFolder_.size(), L" (x86)");
        }
    }
    c = b;

    if (!IsAbsoluteDrivePath(c)) {
        const std::wstring word = c.substr(0, c.find(L' '));
        for (const std::wstring& folder : is32BitView ? searchFolders32_ : searchFolders_)
            if (FindWithExtensions(folder + L"\\" + word, output)) return 1;
        return 0;
    }
    if (quoted) return FindWithExtensions(c, output);
    // Unquoted with spaces: the candidates Windows itself tries when it starts
    // such a line, the text up to each space, shortest first, and the whole
    // text last. The first that exists is what runs, so a planted
    // C:\Program.exe is the answer for C:\Program Files\...: it is the file
    // that must be shown and rated.
    for (size_t space = c.find(L' '); space != std::wstring::npos; space = c.find(L' ', space + 1)) {
        if (space == 0 || c[space - 1] == L' ') continue;
        if (FindWithExtensions(c.substr(0, space), output)) return 1;
    }
    return FindWithExtensions(c, output);
}

std::wstring TRVCommandLineParser::GetFileFromCommandLine(const std::wstring& commandLine,
                                                          int is32BitView) const {
    std::wstring line = TrimW(commandLine);
    if (StartsWithW(line, L"start ", 0)) line.erase(0, 6);
    std::wstring file;
    if (!ResolveFile(line, file, is32BitView)) return L"";

    std::wstring hosted;
    if (CompareNoCaseW(file, rundll32Path_) == 0) {
        size_t space = line.find(L' ');
        size_t comma = space == std::wstring::npos ? space : line.find(L',', space + 1);
        if (comma != std::wstring::npos &&
            ResolveFile(line.substr(space + 1, comma - space - 1), hosted, is32BitView))
            return hosted;
    } else if (CompareNoCaseW(file, regsvr32Path_) == 0) {
        std::wstring last;
        bool found = true;
        if (!line.empty() && line.back() == L'"') {
            size_t open = line.size() >= 2 ? line.rfind(L'"', line.size() - 2) : std::wstring::npos;
            if (open == std::wstring::npos)
                found = false;  // a lone closing quote names nothing
            else
                last = line.substr(open);
        } else {
            size_t space = line.rfind(L' ');
            last = space == std::wstring::npos ? line : line.substr(space + 1);
        }
        if (found && ResolveFile(last, hosted, is32BitView)) return hosted;
    }
    return file;
}

const TRVCommandLineParser& TRVCommandLineParser::LibraryInstance() {
    // Built on first use: in a DLL, load time means the loader lock.
    static const TRVCommandLineParser instance;
    return instance;
}

}  // namespace TRVUtilities
