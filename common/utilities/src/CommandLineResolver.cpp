#include "TRVUtilities/CommandLineResolver.h"

#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Text.h"

#include <windows.h>
#include <shlobj.h>

#include <mutex>

namespace TRVUtilities {

namespace {

// Launchers may nest ("cmd /c start cmd /c ..."); past this depth a command line
// is treated as hostile and nothing further is looked into.
constexpr int kMaxNesting = 32;

const wchar_t kStartWord[] = L"start";

template <typename Container>
void Tokenize(const std::wstring& text, std::wstring& program, Container& arguments) {
    std::wstring token;
    bool inQuotes = false;
    bool caret = false;
    size_t backslashes = 0;
    bool programTaken = false;
    auto endToken = [&]() {
        if (!TrimW(token).empty()) {
            if (!programTaken) {
                program = token;
                programTaken = true;
            } else {
                arguments.push_back(token);
            }
        }
        token.clear();
    };
    for (wchar_t c : text) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        bool literalQuote = false;
        if (backslashes) {
            if (c == L'"') {
                token.append(backslashes / 2, L'\\');
                literalQuote = backslashes % 2 == 1;
            } else {
                token.append(backslashes, L'\\');
            }
            backslashes = 0;
        }
        if (c == L'"') {
            caret = false;
            if (literalQuote)
                token += c;
            else
                inQuotes = !inQuotes;
        } else if (inQuotes) {
            token += c;
        } else if (caret) {
            token += c;
            caret = false;
        } else if (c == L'^') {
            caret = true;
        } else if (c == L' ' || c == L'\t') {
            endToken();
        } else {
            token += c;
        }
    }
    token.append(backslashes, L'\\');
    endToken();
}

std::wstring Join(const std::vector<std::wstring>& parts, size_t from) {
    std::wstring joined;
    for (size_t i = from; i < parts.size(); ++i) {
        if (i > from) joined += L' ';
        joined += parts[i];
    }
    return joined;
}

size_t LeadingSwitches(const std::vector<std::wstring>& arguments) {
    size_t k = 0;
    while (k < arguments.size() && StartsWithW(arguments[k], L"/", 1)) ++k;
    return k;
}

}  // namespace

void TokenizeCommandLine(const std::wstring& text, std::wstring& program,
                         std::list<std::wstring>& arguments) {
    Tokenize(text, program, arguments);
}

void TokenizeCommandLine(const std::wstring& text, std::wstring& program,
                         std::vector<std::wstring>& arguments) {
    Tokenize(text, program, arguments);
}

std::wstring ExpandLayoutVariables(const std::wstring& text, const std::wstring& windowsFolder,
                                   const std::wstring& systemDrive,
                                   const std::wstring& programFilesFolder,
                                   const std::wstring& programFilesX86Folder) {
    auto lookup = [&](const std::wstring& name) -> const std::wstring* {
        if (CompareNoCaseW(name, L"systemroot") == 0 || CompareNoCaseW(name, L"windir") == 0)
            return &windowsFolder;
        if (CompareNoCaseW(name, L"systemdrive") == 0) return &systemDrive;
        if (CompareNoCaseW(name, L"programfiles") == 0) return &programFilesFolder;
        if (CompareNoCaseW(name, L"programfiles(x86)") == 0) return &programFilesX86Folder;
        return nullptr;
    };
    std::wstring out;
    size_t i = 0;
    for (;;) {
        size_t open = text.find(L'%', i);
        if (open == std::wstring::npos) {
            out.append(text, i, std::wstring::npos);
            break;
        }
        out.append(text, i, open - i);
        size_t close = text.find(L'%', open + 1);
        if (close == std::wstring::npos) {
            out.append(text, open, std::wstring::npos);
            break;
        }
        const std::wstring* folder = lookup(text.substr(open + 1, close - open - 1));
        if (folder && !folder->empty()) {
            out += *folder;
            i = close + 1;
        } else {
            // Not ours: the "%" is plain text and the closing one may open the next name.
            out += L'%';
            i = open + 1;
        }
    }
    return out;
}

bool IsAbsoluteDrivePath(const std::wstring& path) {
    return path.size() >= 3 && path.compare(1, 2, L":\\") == 0;
}

int IsPathInFolder(const std::wstring& path, const std::wstring& folder) {
    if (folder.empty() || !StartsWithW(path, folder, 0)) return 0;
    // C:\Windows\System32 must not claim C:\Windows\System32Tools.
    return path.size() == folder.size() || path[folder.size()] == L'\\' || folder.back() == L'\\'
               ? 1
               : 0;
}

// ---- Construction ----------------------------------------------------------

TRVCommandLineResolver::TRVCommandLineResolver(int is32BitView)
    : is32BitView_(is32BitView ? 1 : 0), explicitLayout_(0) {
    windowsFolder_ = GetSpecialFolder(CSIDL_WINDOWS);
    systemDrive_ = windowsFolder_.substr(0, 2);
    systemFolder_ = GetSpecialFolder(CSIDL_SYSTEM);
    if (is32BitView_) sysWow64Folder_ = GetSpecialFolder(CSIDL_SYSTEMX86);
    programFilesFolder_ = GetSpecialFolder(CSIDL_PROGRAM_FILES);
    if (is32BitView_) programFilesX86Folder_ = GetSpecialFolder(CSIDL_PROGRAM_FILESX86);
    const std::wstring viewSystem = is32BitView_ ? sysWow64Folder_ : systemFolder_;
    BuildLaunchers(viewSystem);
    searchFolders_.push_back(viewSystem + L"\\");
    searchFolders_.push_back(windowsFolder_ + L"\\");
    AddPathFolders(GetEnvironmentText(L"PATH"));
    AddExtensions(GetEnvironmentText(L"PATHEXT"));
}

TRVCommandLineResolver::TRVCommandLineResolver(const std::wstring& windowsFolder,
                                               const std::wstring& pathText,
                                               const std::wstring& pathExtText, int is32BitView)
    : is32BitView_(is32BitView ? 1 : 0), explicitLayout_(1) {
    windowsFolder_ = windowsFolder;
    size_t slash = windowsFolder.rfind(L'\\');
    if (slash != std::wstring::npos) systemDrive_ = windowsFolder.substr(0, slash);
    systemFolder_ = windowsFolder + L"\\System32";
    if (is32BitView_) sysWow64Folder_ = windowsFolder + L"\\SysWOW64";
    programFilesFolder_ = systemDrive_ + L"\\Program Files";
    if (is32BitView_) programFilesX86Folder_ = systemDrive_ + L"\\Program Files (x86)";
    const std::wstring viewSystem = is32BitView_ ? sysWow64Folder_ : systemFolder_;
    BuildLaunchers(viewSystem);
    searchFolders_.push_back(viewSystem + L"\\");
    searchFolders_.push_back(windowsFolder_ + L"\\");
    AddPathFolders(pathText);
    AddExtensions(pathExtText);
}

TRVCommandLineResolver::~TRVCommandLineResolver() = default;

void TRVCommandLineResolver::BuildLaunchers(const std::wstring& viewSystemFolder) {
    rundll32Path_ = ToLowerW(viewSystemFolder + L"\\rundll32.exe");
    regsvr32Path_ = ToLowerW(viewSystemFolder + L"\\regsvr32.exe");
    cmdPath_ = ToLowerW(viewSystemFolder + L"\\cmd.exe");
    dllHosts_ = {rundll32Path_, regsvr32Path_};
    shellCommands_ = {cmdPath_, kStartWord};
}

void TRVCommandLineResolver::AddPathFolders(const std::wstring& pathText) {
    if (pathText.empty()) return;
    std::vector<std::wstring> pieces;
    SplitString(pathText, L';', pieces);
    for (const std::wstring& piece : pieces) {
        // An empty piece stays empty: the name is then tried relative to the
        // current folder at that place in the order.
        if (piece.empty() || piece.back() == L'\\')
            searchFolders_.push_back(piece);
        else
            searchFolders_.push_back(piece + L"\\");
    }
}

void TRVCommandLineResolver::AddExtensions(const std::wstring& pathExtText) {
    if (!pathExtText.empty()) {
        std::vector<std::wstring> pieces;
        SplitString(pathExtText, L';', pieces);
        for (const std::wstring& piece : pieces) {
            std::wstring lower = ToLowerW(piece);
            extensionSet_.insert(lower);
            extensions_.push_back(lower);
        }
    }
    for (const wchar_t* extra : {L".dll", L".sys"}) {
        extensionSet_.insert(extra);
        extensions_.push_back(extra);
    }
}

// ---- Lookups ---------------------------------------------------------------

std::wstring TRVCommandLineResolver::GetExtension(const std::wstring& path) {
    size_t dot = path.rfind(L'.');
    if (dot == std::wstring::npos) return L"";
    return ToLowerW(path.substr(dot));
}

std::wstring TRVCommandLineResolver::ExpandVariables(const std::wstring& name) const {
    if (!explicitLayout_) return ExpandEnvironment(name);
    return ExpandLayoutVariables(name, windowsFolder_, systemDrive_, programFilesFolder_,
                                 programFilesX86Folder_);
}

int TRVCommandLineResolver::IsInSystemFolder(const std::wstring& path) const {
    return IsPathInFolder(path, systemFolder_);
}

std::wstring TRVCommandLineResolver::RedirectToSysWow64(const std::wstring& path) const {
    if (!is32BitView_ || !IsInSystemFolder(path)) return path;
    return sysWow64Folder_ + path.substr(systemFolder_.size());
}

std::wstring TRVCommandLineResolver::TryExtensions(const std::wstring& path) const {
    if (extensionSet_.count(GetExtension(path)) && FileExists(path)) return path;
    for (const std::wstring& extension : extensions_) {
        std::wstring candidate = path + extension;
        if (FileExists(candidate)) return candidate;
    }
    if (FileExists(path)) return path;
    return L"";
}

std::wstring TRVCommandLineResolver::FindFile(const std::wstring& name) const {
    std::wstring expanded = ExpandVariables(name);
    if (IsAbsoluteDrivePath(expanded)) {
        if (is32BitView_) expanded = RedirectToSysWow64(expanded);
        return TryExtensions(expanded);
    }
    for (const std::wstring& folder : searchFolders_) {
        std::wstring found = TryExtensions(folder + expanded);
        if (!found.empty()) return found;
    }
    return L"";
}

// ---- Resolution --------------------------------------------------------------

// An unquoted program path with spaces ("C:\Program Files\App Dir\app.exe -x",
// the commonest form of a service's image path) is started by Windows by
// trying the text up to each blank, shortest first, and the whole text last;
// the first candidate that exists runs. The first candidate is the first
// token, which the caller tried already. A planted C:\Program.exe is thus the
// answer for such a line: it is what runs. A quote or a caret ends the search,
// because from there on the tokens no longer follow the blanks.
std::wstring TRVCommandLineResolver::FindUnquotedProgram(
    const std::wstring& commandLine, std::vector<std::wstring>& arguments) const {
    const size_t begin = commandLine.find_first_not_of(L" \t");
    if (begin == std::wstring::npos) return L"";
    const size_t last = commandLine.find_last_not_of(L" \t");
    const std::wstring line = commandLine.substr(begin, last - begin + 1);
    size_t end = line.find_first_of(L" \t");
    if (end == std::wstring::npos) return L"";  // one token: tried already
    while (end != std::wstring::npos) {
        end = line.find_first_of(L" \t", end + 1);
        const size_t stop = end == std::wstring::npos ? line.size() : end;
        if (line[stop - 1] == L' ' || line[stop - 1] == L'\t') continue;
        const std::wstring candidate = line.substr(0, stop);
        if (candidate.find_first_of(L"\"^") != std::wstring::npos) return L"";
        std::wstring found = FindFile(candidate);
        if (found.empty()) continue;
        std::wstring first;
        std::vector<std::wstring> rest;
        if (stop < line.size()) Tokenize(line.substr(stop), first, rest);
        arguments.clear();
        if (!first.empty()) arguments.push_back(first);
        arguments.insert(arguments.end(), rest.begin(), rest.end());
        return found;
    }
    return L"";
}

std::wstring TRVCommandLineResolver::ResolveText(const std::wstring& commandLine) const {
    return Resolve(commandLine);
}

std::wstring TRVCommandLineResolver::Resolve(const std::wstring& commandLine) const {
    return ResolveNested(commandLine, 0);
}

std::wstring TRVCommandLineResolver::ResolveNested(const std::wstring& commandLine,
                                                   int depth) const {
    std::wstring program;
    std::vector<std::wstring> arguments;
    Tokenize(commandLine, program, arguments);
    if (program.empty()) return L"";

    const bool isStart = CompareNoCaseW(program, kStartWord) == 0;
    std::wstring current = isStart ? program : FindFile(program);
    if (current.empty()) current = FindUnquotedProgram(commandLine, arguments);
    if (current.empty()) return L"";
    MakeLowerW(current);
    const size_t n = arguments.size();
    const bool mayNest = depth < kMaxNesting;

    if (dllHosts_.count(current) && n > 0) {
        if (current == rundll32Path_) {
            // Switches only ("rundll32 /x"): no DLL named, the host itself is the answer.
            size_t k = LeadingSwitches(arguments);
            if (k < n) {
                std::vector<std::wstring> pieces;
                SplitString(arguments[k], L',', pieces);
                return FindFile(pieces.empty() ? L"" : pieces.front());
            }
        } else if (current == regsvr32Path_) {
            return FindFile(arguments[n - 1]);
        }
    }

    if (shellCommands_.count(current) && n > 0 && mayNest) {
        if (current == cmdPath_) {
            bool c = false, k = false, s = false;
            size_t index = 0;
            for (; index < n; ++index) {
                const std::wstring& a = arguments[index];
                if (CompareNoCaseW(a, L"/c") == 0)
                    c = true;
                else if (CompareNoCaseW(a, L"/k") == 0)
                    k = true;
                else if (CompareNoCaseW(a, L"/s") == 0)
                    s = true;
                else if (!StartsWithW(a, L"/", 1))
                    break;
            }
            // Nothing after the switches ("cmd.exe /c"): the shell itself.
            if (c != k && !s && index < n) {
                std::wstring nested = ResolveNested(Join(arguments, index), depth + 1);
                if (!nested.empty()) return nested;
            }
        } else if (current == kStartWord) {
            size_t index = LeadingSwitches(arguments);
            if (index < n) {
                std::wstring nested = ResolveNested(Join(arguments, index), depth + 1);
                if (!nested.empty()) return nested;
            }
        }
    }

    if (current == kStartWord) return L"";
    return current;
}

// ---- Process-wide resolvers ------------------------------------------------

TRVCommandLineResolverPair::TRVCommandLineResolverPair()
    : native_(new TRVCommandLineResolver(0)), wow64_(new TRVCommandLineResolver(1)) {}

TRVCommandLineResolverPair::~TRVCommandLineResolverPair() {
    native_.reset();
    wow64_.reset();
}

std::wstring TRVCommandLineResolverPair::Resolve(const std::wstring& commandLine,
                                                 int is32BitView) const {
    return is32BitView ? wow64_->ResolveText(commandLine) : native_->ResolveText(commandLine);
}

namespace {
std::mutex g_pairLock;
std::unique_ptr<TRVCommandLineResolverPair> g_pair;
}  // namespace

TRVCommandLineResolverPair* TRVCommandLineResolver::Instance() {
    std::lock_guard<std::mutex> lock(g_pairLock);
    if (!g_pair) g_pair.reset(new TRVCommandLineResolverPair());
    return g_pair.get();
}

void TRVCommandLineResolver::ReleaseInstances() {
    std::lock_guard<std::mutex> lock(g_pairLock);
    g_pair.reset();
}

const TRVCommandLineResolver& TRVCommandLineResolver::LibraryResolver(int is32BitView) {
    // Built on first use rather than at load: in a DLL, load time means the
    // loader lock, under which shell folder queries must not run.
    static const TRVCommandLineResolver native(0);
    static const TRVCommandLineResolver wow64(1);
    return is32BitView ? wow64 : native;
}

}  // namespace TRVUtilities
