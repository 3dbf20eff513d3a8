#include "testsupport/Arguments.h"

#include <windows.h>

#include <cstdio>
#include <map>

namespace testsupport {

namespace {

// Past 18 digits a number is beyond every range here and beyond what a
// long long holds.
constexpr size_t kMaxDigits = 18;

// The text as a message shows it: UTF-8, control characters written out.
std::string Shown(std::wstring_view text) {
    std::wstring visible;
    for (wchar_t c : text) {
        if (c == L'\n') {
            visible += L"\\n";
        } else if (c == L'\t') {
            visible += L"\\t";
        } else if (c == L'\r') {
            visible += L"\\r";
        } else if (c < 0x20 || c == 0x7F) {
            wchar_t code[8];
            std::swprintf(code, 8, L"\\x%02X", static_cast<unsigned>(c));
            visible += code;
        } else {
            visible += c;
        }
    }
    if (visible.empty()) return {};
    const int size = WideCharToMultiByte(CP_UTF8, 0, visible.data(),
                                         static_cast<int>(visible.size()), nullptr, 0, nullptr,
                                         nullptr);
    std::string narrow(static_cast<size_t>(size > 0 ? size : 0), '\0');
    if (size > 0)
        WideCharToMultiByte(CP_UTF8, 0, visible.data(), static_cast<int>(visible.size()),
                            narrow.data(), size, nullptr, nullptr);
    return narrow;
}

}  // namespace

bool ReadWholeNumber(std::wstring_view text, long long min, long long max, long long& value) {
    if (text.empty() || text.size() > kMaxDigits) return false;
    if (text.size() > 1 && text[0] == L'0') return false;
    long long read = 0;
    for (wchar_t c : text) {
        if (c < L'0' || c > L'9') return false;
        read = read * 10 + (c - L'0');
    }
    if (read < min || read > max) return false;
    value = read;
    return true;
}

std::string WholeNumberRefusal(const std::string& name, std::wstring_view text, long long min,
                               long long max) {
    std::string why = name + " must be a whole number from " + std::to_string(min) + " to " +
                      std::to_string(max);
    bool leadingZero = text.size() > 1 && text[0] == L'0';
    for (wchar_t c : text) leadingZero = leadingZero && c >= L'0' && c <= L'9';
    if (leadingZero) why += ", written without a leading zero";
    return why + ", not \"" + Shown(text) + "\"";
}

std::string ReadOptions(const std::vector<std::wstring>& arguments,
                        const std::vector<NumberOption>& numbers,
                        const std::vector<SwitchOption>& switches) {
    std::map<int*, int> numbersRead;
    std::vector<bool*> switchesRead;
    for (size_t i = 0; i < arguments.size(); ++i) {
        const std::wstring& argument = arguments[i];
        bool known = false;
        for (const SwitchOption& option : switches) {
            if (argument != option.name) continue;
            switchesRead.push_back(option.set);
            known = true;
        }
        for (const NumberOption& option : numbers) {
            if (known || argument != option.name) continue;
            known = true;
            if (i + 1 == arguments.size())
                return Shown(option.name) + " must be followed by a whole number from " +
                       std::to_string(option.min) + " to " + std::to_string(option.max);
            long long value = 0;
            if (!ReadWholeNumber(arguments[++i], option.min, option.max, value))
                return WholeNumberRefusal(Shown(option.name), arguments[i], option.min,
                                          option.max);
            numbersRead[option.value] = static_cast<int>(value);
        }
        if (!known) return "unknown argument \"" + Shown(argument) + "\"";
    }
    for (const auto& [target, value] : numbersRead) *target = value;
    for (bool* target : switchesRead) *target = true;
    return {};
}

bool ReadProgramOptions(const char* program, int argc, wchar_t** argv, int first,
                        const std::vector<NumberOption>& numbers,
                        const std::vector<SwitchOption>& switches) {
    std::vector<std::wstring> arguments;
    for (int i = first; i < argc; ++i) arguments.emplace_back(argv[i]);
    const std::string why = ReadOptions(arguments, numbers, switches);
    if (why.empty()) return true;
    std::fprintf(stderr, "%s: %s\n", program, why.c_str());
    std::fflush(stderr);
    return false;
}

}  // namespace testsupport
