#pragma once
// The control panel's command line: one of five switches with a row key.
// Pure functions over the split arguments, so every odd line is tested
// without starting the program.

#include <optional>
#include <string>
#include <vector>

namespace VostrelControl {

enum class ControlOperation { None, Restore, Remove, DeleteQuarantined, Quarantine, SetToDefault };

struct ControlCommand {
    enum class Status {
        // No switch with a value: nothing to do from the command line.
        NoOperation,
        // An option was left without its value (the last argument was an
        // option): the whole line is not run.
        MissingValue,
        // operation and keyText name the one thing to do.
        Run,
    };
    Status status = Status::NoOperation;
    ControlOperation operation = ControlOperation::None;
    // The value text as given; whether it is a usable key is ParseRowKey's.
    std::wstring keyText;
};

// Reads the arguments from the program path on: an argument starting with
// '-' becomes the pending option, the next argument (whatever it is) its
// value. Of "-restore", "-remove", "-removeq", "-quarantine" and "-default",
// in this order, the first with a non-empty value is the operation; the
// order on the line does not matter and the others are ignored.
ControlCommand ParseControlCommandLine(const std::vector<std::wstring>& arguments);

// CommandLineToArgvW's split of a whole command line; empty when it fails.
std::vector<std::wstring> SplitCommandLine(const std::wstring& commandLine);

// A row key: decimal digits only (no sign, no blank), 1 to 2,147,483,647.
// Anything else has no key, so a stray text never acts on another row.
std::optional<int> ParseRowKey(const std::wstring& text);

// An argument as the log records it, in double quotes: whole up to
// kLoggedArgumentLimit characters; a longer one is cut there and the record
// says so with its full length ("\"1234...\" (cut, 30000 characters)"), so a
// hostile command line cannot flood the log.
constexpr std::size_t kLoggedArgumentLimit = 64;
std::wstring ArgumentForLog(const std::wstring& argument);

// The switch as written on the command line ("-quarantine", ...).
const wchar_t* OperationSwitch(ControlOperation operation);

}  // namespace VostrelControl
