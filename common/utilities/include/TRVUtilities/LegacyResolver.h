#pragma once
// The older answer to "which file does this command line start", kept for the
// programs that still ask it. It works on the raw text rather than on tokens:
// it knows the kernel forms "\SystemRoot\" and "\??\", maps %ProgramFiles% to
// the x86 folder for 32-bit load points, finds an unquoted program path with
// spaces as Windows starts it (the text up to each space, shortest first, then
// the whole text; the first that exists), removes one leading "start ", and
// looks into rundll32 and regsvr32 but not into cmd.exe. The view is chosen per
// call. Read-only after construction.

#include <list>
#include <string>

namespace TRVUtilities {

class TRVCommandLineParser {
public:
    // From the running system's folders and its PATH and PATHEXT.
    TRVCommandLineParser();
    // From a given layout: the Windows folder, the PATH and PATHEXT texts. Only
    // the layout's own folder variables are expanded; the environment is not read.
    TRVCommandLineParser(const std::wstring& windowsFolder, const std::wstring& pathText,
                         const std::wstring& pathExtText);
    ~TRVCommandLineParser();
    TRVCommandLineParser(const TRVCommandLineParser&) = delete;
    TRVCommandLineParser& operator=(const TRVCommandLineParser&) = delete;

    // The file the command line starts, or the empty text.
    std::wstring GetFileFromCommandLine(const std::wstring& commandLine, int is32BitView = 0) const;
    // 1 and output set when text names a file; else 0 and output untouched.
    int ResolveFile(const std::wstring& text, std::wstring& output, int is32BitView) const;
    // 1 when the path, or the path with one of the extensions, exists (output
    // set); else 0.
    int FindWithExtensions(const std::wstring& path, std::wstring& output) const;

    const std::list<std::wstring>& GetSearchFolders() const { return searchFolders_; }
    const std::list<std::wstring>& GetSearchFolders32() const { return searchFolders32_; }
    const std::list<std::wstring>& GetExtensions() const { return extensions_; }

    // The library's own instance, built on first use.
    static const TRVCommandLineParser& LibraryInstance();

private:
    void SetLayout(const std::wstring& windowsFolder, const std::wstring& systemFolder,
                   const std::wstring& programFilesFolder, const std::wstring& pathText,
                   const std::wstring& pathExtText);
    void AddPathFolders(const std::wstring& pathText);
    void AddExtensions(const std::wstring& pathExtText);
    std::wstring Expand(const std::wstring& text) const;

    int explicitLayout_ = 0;
    std::wstring systemDrive_;
    std::wstring rundll32Path_;
    std::wstring regsvr32Path_;
    std::wstring windowsFolder_;
    std::wstring systemFolder_;
    std::wstring sysWow64Folder_;
    std::wstring programFilesFolder_;
    std::list<std::wstring> searchFolders_;
    std::list<std::wstring> searchFolders32_;
    std::list<std::wstring> extensions_;
};

}  // namespace TRVUtilities
