#include "SurveyLoadPoints.h"

#include <windows.h>
#include <shlobj.h>

#include <cstdlib>
#include <vector>

#include "TRVUtilities/CommandLineResolver.h"
#include "TRVUtilities/Environment.h"
#include "TRVUtilities/Files.h"
#include "TRVUtilities/Registry.h"
#include "TRVUtilities/Text.h"

namespace VostrelUtil {
namespace SurveyLoadPoints {

namespace {

constexpr int kService = 12;
constexpr int kDriver = 29;
constexpr int kBootExecute = 59;

bool InList(int type, std::initializer_list<int> values) {
    for (int v : values) {
        if (v == type) return true;
    }
    return false;
}

// One resolver per view for the whole process: building one reads the
// system's folders and search path.
const TRVUtilities::TRVCommandLineResolver& Resolver(int is32BitView) {
    static const TRVUtilities::TRVCommandLineResolver native(0);
    static const TRVUtilities::TRVCommandLineResolver wow(1);
    return is32BitView ? wow : native;
}

std::wstring DriverImagePath(const std::wstring& c) {
    if (TRVUtilities::StartsWithW(c, L"\\??\\", 0)) return c.substr(4);
    const std::wstring windows = TRVUtilities::GetSpecialFolder(CSIDL_WINDOWS);
    if (TRVUtilities::StartsWithW(c, L"\\SystemRoot\\", 0)) return windows + c.substr(11);
    if (c.size() >= 3 && c.compare(1, 2, L":\\") == 0) return c;
    return windows + L"\\" + c;
}

}  // namespace

int IsControlSetType(int type) {
    return InList(type, {12, 29, 30, 31, 32, 33, 36, 50, 53, 57, 58, 59, 62, 63}) ? 1 : 0;
}

int IsWOW6432Type(int type) {
    if (type >= 16 && type <= 24) return 1;
    return InList(type, {26, 35, 39, 43, 45, 48, 52, 53, 55, 57, 60, 61, 65}) ? 1 : 0;
}

int GetProcessFilePath(int type, const std::wstring& commandLine,
                       const std::wstring& userOrControlSet, const std::wstring& entryName,
                       std::wstring* filePath) {
    if (!filePath) return 0;
    int is32Bit = 0;
    if (type == kService) {
        DWORD wow64 = 0;
        is32Bit = TRVUtilities::RegReadDWORD(HKEY_LOCAL_MACHINE,
                                             L"SYSTEM\\" + userOrControlSet + L"\\Services\\" +
                                                 entryName,
                                             L"WOW64", wow64) &&
                          wow64 == 1
                      ? 1
                      : 0;
    } else {
        is32Bit = IsWOW6432Type(type);
    }

    std::wstring w = commandLine;
    if (type == kBootExecute) {
        if (TRVUtilities::StartsWithW(commandLine, L"autocheck", 0)) {
            w = commandLine.size() > 10 ? commandLine.substr(10) : std::wstring();
        }
    } else {
        std::wstring extension;
        TRVUtilities::SplitPath(commandLine, nullptr, nullptr, &extension, nullptr);
        if (TRVUtilities::CompareNoCaseW(extension, L"lnk") == 0) {
            std::wstring target;
            if (!TRVUtilities::GetShortcutTarget(commandLine, target)) return 0;
            w = target;
        }
    }
    if (type == kDriver) w = DriverImagePath(commandLine);

    const TRVUtilities::TRVCommandLineResolver& resolver = Resolver(is32Bit);
    std::wstring found;
    if (!w.empty() && (w[0] == L'"' || w.find(L' ') == std::wstring::npos)) {
        found = resolver.ResolveText(w);
    } else {
        // The longest quoted prefix that names a file wins: an unquoted path
        // with spaces followed by options.
        for (size_t at = 0; at <= w.size(); ++at) {
            if (at < w.size() && w[at] != L' ') continue;
            const std::wstring candidate = L"\"" + w.substr(0, at) + L"\"" + w.substr(at);
            std::wstring answer = resolver.ResolveText(candidate);
            if (!answer.empty()) found = answer;
        }
    }
    if (!found.empty()) *filePath = found;
    return filePath->empty() ? 0 : 1;
}

int ParseDisplayName(const std::wstring& displayName, std::wstring* resolved) {
    if (displayName.empty()) return 0;
    std::wstring text;
    if (displayName[0] == L'@') {
        std::vector<std::wstring> parts;
        TRVUtilities::SplitString(displayName, L",", parts);
        if (parts.size() >= 2) {
            std::wstring module = parts[0].substr(1);
            const long id = std::wcstol(parts[1].c_str(), nullptr, 10);
            if (!module.empty() && module[0] == L'%') {
                module = TRVUtilities::ExpandEnvironment(module);
            }
            if (id < 0) {
                TRVUtilities::LoadModuleString(module, static_cast<UINT>(-id), text);
            }
        }
    }
    if (resolved) *resolved = text.empty() ? displayName : text;
    return 1;
}

}  // namespace SurveyLoadPoints
}  // namespace VostrelUtil
