#include "TaskDefinition.h"

namespace {

// "true" with ASCII letters folded, as the scheduler accepts it. Kept here
// rather than taken from the utilities' text helpers, whose header brings in
// windows.h: this file also builds on the host as a fuzz target.
bool IsTrueText(const wchar_t* text) {
    const wchar_t expected[] = L"true";
    for (int i = 0; i < 4; ++i) {
        wchar_t c = text[i];
        if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c - L'A' + L'a');
        if (c != expected[i]) return false;
    }
    return text[4] == 0;
}

}  // namespace

int TaskDefinition::LoadBytes(const void* data, std::size_t size) {
    document_.reset();
    return ReadDocument(document_.load_buffer(data, size, pugi::parse_default, pugi::encoding_auto));
}

int TaskDefinition::ReadDocument(const pugi::xml_parse_result& result) {
    if (!result) return 0;
    const pugi::xml_node task = document_.child(L"Task");
    if (!task) return 0;
    std::uint32_t isEnabled = 0;
    std::uint32_t comHandler = 0;
    std::wstring readCommand;
    std::wstring readArguments;
    std::wstring readCommandLine;
    if (const pugi::xml_node settings = task.child(L"Settings")) {
        if (IsTrueText(settings.child_value(L"Enabled"))) isEnabled = 1;
    }
    if (const pugi::xml_node actions = task.child(L"Actions")) {
        if (const pugi::xml_node exec = actions.child(L"Exec")) {
            readCommand = exec.child_value(L"Command");
            readArguments = exec.child_value(L"Arguments");
            readCommandLine = readCommand;
            if (!readArguments.empty()) readCommandLine += L" " + readArguments;
        } else if (const pugi::xml_node handler = actions.child(L"ComHandler")) {
            comHandler = 1;
            readCommand = handler.child_value(L"ClassId");
        }
    }
    enabled = isEnabled;
    isComHandler = comHandler;
    command = readCommand;
    arguments = readArguments;
    commandLine = readCommandLine;
    return 1;
}
