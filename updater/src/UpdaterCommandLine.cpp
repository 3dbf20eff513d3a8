#include "UpdaterCommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include "TRVUtilities/PatchFolder.h"

namespace VostrelUpdater {

std::wstring ReadPatchName(const std::vector<std::wstring>& arguments) {
    std::wstring name;
    for (size_t i = 0; i + 1 < arguments.size(); ++i) {
        if (arguments[i] == L"-patch") name = arguments[i + 1];
    }
    return name;
}

std::vector<std::wstring> SplitArguments(const wchar_t* commandLine) {
    std::vector<std::wstring> arguments;
    if (!commandLine) return arguments;
    int count = 0;
    LPWSTR* argv = CommandLineToArgvW(commandLine, &count);
    if (!argv) return arguments;
    for (int i = 1; i < count; ++i) arguments.emplace_back(argv[i]);
    LocalFree(argv);
    return arguments;
}

bool IsAcceptedPatchName(const std::wstring& name) {
    return TRVUtilities::IsPlainUpdateFileName(name);
}

}  // namespace VostrelUpdater
