#include "ControlCommandLine.h"

#include <windows.h>
#include <shellapi.h>

#include <map>

#include "TRVUtilities/Handles.h"

namespace VostrelControl {

namespace {

struct SwitchName {
    ControlOperation operation;
    const wchar_t* text;
};

// The order in which a line's switches are considered.
constexpr SwitchName kSwitches[] = {
    {ControlOperation::Restore, L"-restore"},
    {ControlOperation::Remove, L"-remove"},
    {ControlOperation::DeleteQuarantined, L"-removeq"},
    {ControlOperation::Quarantine, L"-quarantine"},
    {ControlOperation::SetToDefault, L"-default"},
};

}  // namespace

ControlCommand ParseControlCommandLine(const std::vector<std::wstring>& arguments) {
    std::map<std::wstring, std::wstring> options;
    for (const SwitchName& name : kSwitches) options[name.text] = std::wstring();

    bool pending = false;
    std::wstring pendingName;
    for (const std::wstring& argument : arguments) {
        if (pending) {
            options[pendingName] = argument;
            pending = false;
        } else if (!argument.empty() && argument[0] == L'-') {
            pendingName = argument;
            pending = true;
        }
    }

    ControlCommand command;
    if (pending) {
        command.status = ControlCommand::Status::MissingValue;
        return command;
    }
    for (const SwitchName& name : kSwitches) {
        const std::wstring& value = options[name.text];
        if (value.empty()) continue;
        command.status = ControlCommand::Status::Run;
        command.operation = name.operation;
        command.keyText = value;
        break;
    }
    return command;
}

std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine) {
    std::vector<std::wstring> arguments;
    int count = 0;
    LPWSTR* list = CommandLineToArgvW(commandLine.c_str(), &count);
    if (!list) return arguments;
    TRVUtilities::UniqueLocalMem memory(reinterpret_cast<HLOCAL>(list));
    arguments.assign(list, list + count);
    return arguments;
}

std::optional<int> ParseRowKey(const std::wstring& text) {
    constexpr long long kLargest = 2147483647LL;
    if (text.empty()) return std::nullopt;
    long long value = 0;
    for (const wchar_t c : text) {
        if (c < L'0' || c > L'9') return std::nullopt;
        value = value * 10 + (c - L'0');
        if (value > kLargest) return std::nullopt;
    }
    if (value < 1) return std::nullopt;
    return static_cast<int>(value);
}

const wchar_t* OperationSwitch(ControlOperation operation) {
    for (const SwitchName& name : kSwitches) {
        if (name.operation == operation) return name.text;
    }
    return L"";
}

std::wstring ArgumentForLog(const std::wstring& argument) {
    if (argument.size() <= kLoggedArgumentLimit) return L"\"" + argument + L"\"";
    std::size_t kept = kLoggedArgumentLimit;
    // A surrogate pair is kept whole or not at all.
    if (argument[kept - 1] >= 0xD800 && argument[kept - 1] <= 0xDBFF) --kept;
    return L"\"" + argument.substr(0, kept) + L"...\" (cut, " + std::to_wstring(argument.size()) +
           L" characters)";
}

}  // namespace VostrelControl
