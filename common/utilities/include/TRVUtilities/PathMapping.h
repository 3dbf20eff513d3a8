#pragma once
// Tools for paths of a Windows installation that may sit on another drive,
// paths taken apart into components, indirect resource references and dotted
// version texts.

#include <map>
#include <string>
#include <vector>

namespace TRVUtilities {

// The running system's drive ("C:" for C:\Windows); empty when the Windows
// folder is unknown or holds no backslash.
std::wstring GetSystemDriveRoot();

// Maps the paths an installation writes about itself (with variables, with its
// own drive letter, or as bare DLL names) onto its folders under `root`.
class TRVSystemDrivePaths {
public:
    // The running system's drive.
    TRVSystemDrivePaths();
    // An installation whose drive is `root` ("E:" or "E:\").
    explicit TRVSystemDrivePaths(const std::wstring& root);
    ~TRVSystemDrivePaths();

    // Fills the table of the six variables and the System32 folder under the root.
    void BuildTable();
    // The path under the root; empty for an unknown variable, a variable not at
    // the start, or an unclosed quote.
    std::wstring MapPath(const std::wstring& path) const;

    const std::wstring& GetRoot() const { return root; }
    const std::wstring& GetSystemFolder() const { return systemFolder; }

private:
    std::wstring root;
    std::wstring systemFolder;
    std::map<std::wstring, std::wstring> table;  // "%systemroot%" -> E:\Windows
};

// A path as its list of components, cut at "\" and "/"; empty ones are kept.
class TRVPathParts {
public:
    TRVPathParts();
    explicit TRVPathParts(const std::wstring& path);

    void Split(const std::wstring& path);
    // The non-empty components joined with "\", one in front of every component
    // but the first: \\server\share gives \server\share.
    std::wstring Join() const;
    // 1 after replacing the component; 0 (nothing changed) for an index out of range.
    int SetPart(size_t index, const std::wstring& text);
    // The component, or an empty text for an index out of range.
    const std::wstring& GetPart(size_t index) const;
    size_t GetCount() const { return parts.size(); }

private:
    std::vector<std::wstring> parts;
    std::wstring emptyPart;
};

// "@file,-number" (the indirect-string form): 1 with the file (without "@") and
// the number negated (so -100 gives 100); 0, outputs untouched, when the text
// does not start with "@" or has no comma.
int ParseResourceReference(const std::wstring& text, std::wstring& file, int& number);

// Compares dotted version texts piece by piece as decimal numbers (missing or
// non-numeric pieces count as 0): negative, 0 or positive.
int CompareVersionText(const std::wstring& a, const std::wstring& b);

}  // namespace TRVUtilities
