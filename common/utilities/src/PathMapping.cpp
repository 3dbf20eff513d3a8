#include "TRVUtilities/PathMapping.h"

#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Text.h"

#include <shlobj.h>

#include <algorithm>
#include <climits>
#include <cwchar>

namespace TRVUtilities {

namespace {

// Leading blanks, an optional sign, the digits up to the first other
// character; 0 without digits. Saturates at the 32-bit limits.
long long DecimalValue(const std::wstring& text) {
    return wcstol(text.c_str(), nullptr, 10);  // long is 32 bits here
}

int Clamp(long long value) {
    return static_cast<int>(std::clamp<long long>(value, INT_MIN, INT_MAX));
}

}  // namespace

std::wstring GetSystemDriveRoot() {
    std::wstring windows = GetSpecialFolder(CSIDL_WINDOWS);
    size_t slash = windows.find(L'\\');
    if (slash == std::wstring::npos) return std::wstring();
    return windows.substr(0, slash);
}

// ---- TRVSystemDrivePaths ------------------------------------------------------

TRVSystemDrivePaths::TRVSystemDrivePaths() : root(GetSystemDriveRoot()) {
    BuildTable();
}

TRVSystemDrivePaths::TRVSystemDrivePaths(const std::wstring& root) : root(root) {
    BuildTable();
}

TRVSystemDrivePaths::~TRVSystemDrivePaths() = default;

void TRVSystemDrivePaths::BuildTable() {
    table.clear();
    const std::wstring windows = JoinPath(root, L"Windows");
    const std::wstring programs = JoinPath(root, L"Program Files");
    // Like the variable itself ("C:"): a root given as "E:\" would otherwise
    // double the backslash that follows the variable in a path.
    table[L"%systemdrive%"] = JoinPath(root, L"");
    table[L"%systemroot%"] = windows;
    table[L"%windir%"] = windows;
    table[L"%programfiles%"] = programs;
    table[L"%programw6432%"] = programs;
    table[L"%programfiles(x86)%"] = JoinPath(root, L"Program Files (x86)");
    systemFolder = JoinPath(table[L"%windir%"], L"\\System32");
}

std::wstring TRVSystemDrivePaths::MapPath(const std::wstring& path) const {
    if (path.find(L'%') != std::wstring::npos) {
        if (path[0] != L'%') return std::wstring();
        size_t close = path.find(L'%', 1);
        if (close == std::wstring::npos) return std::wstring();
        auto found = table.find(ToLowerW(path.substr(0, close + 1)));
        if (found == table.end()) return std::wstring();
        return found->second + path.substr(close + 1);
    }
    std::wstring bare = path;
    if (!path.empty() && path.front() == L'"') {
        if (path.size() >= 2 && path.back() == L'"')
            bare = path.substr(1, path.size() - 2);
        else
            bare.clear();  // an unclosed quote names nothing
    }
    if (bare.size() > 2 && bare[1] == L':') return JoinPath(root, bare.substr(2));
    if (bare.find(L'\\') == std::wstring::npos) {
        size_t dot = bare.rfind(L'.');
        if (dot != std::wstring::npos && bare.compare(dot + 1, std::wstring::npos, L"dll") == 0)
            return JoinPath(systemFolder, bare);
        return bare;
    }
    return JoinPath(root, bare);
}

// ---- TRVPathParts -------------------------------------------------------------

TRVPathParts::TRVPathParts() = default;

TRVPathParts::TRVPathParts(const std::wstring& path) {
    Split(path);
}

void TRVPathParts::Split(const std::wstring& path) {
    parts.clear();
    SplitString(path, L"\\/", parts);
}

std::wstring TRVPathParts::Join() const {
    std::wstring result;
    for (size_t i = 0; i < parts.size(); ++i) {
        if (parts[i].empty()) continue;
        if (i != 0) result += L'\\';
        result += parts[i];
    }
    return result;
}

int TRVPathParts::SetPart(size_t index, const std::wstring& text) {
    if (index >= parts.size()) return 0;
    parts[index] = text;
    return 1;
}

const std::wstring& TRVPathParts::GetPart(size_t index) const {
    return index < parts.size() ? parts[index] : emptyPart;
}

// ---- Resource references and versions -----------------------------------------

int ParseResourceReference(const std::wstring& text, std::wstring& file, int& number) {
    if (text.empty() || text[0] != L'@') return 0;
    std::vector<std::wstring> pieces;
    SplitString(text, L",", pieces);
    if (pieces.size() < 2) return 0;
    // Negated as a 32-bit value: the most negative number stays itself.
    number = static_cast<int>(0u - static_cast<unsigned int>(DecimalValue(pieces[1])));
    file = pieces[0].substr(1);
    return 1;
}

int CompareVersionText(const std::wstring& a, const std::wstring& b) {
    std::vector<std::wstring> left, right;
    SplitString(a, L".", left);
    SplitString(b, L".", right);
    size_t count = std::max(left.size(), right.size());
    for (size_t i = 0; i < count; ++i) {
        long long x = i < left.size() ? DecimalValue(left[i]) : 0;
        long long y = i < right.size() ? DecimalValue(right[i]) : 0;
        if (x != y) return Clamp(x - y);
    }
    return 0;
}

}  // namespace TRVUtilities
